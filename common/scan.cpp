// The choice of the scan path.
#include "scan.h"

#if defined(VEL_SCAN_X86)
#include <cpuid.h>
#endif
#if defined(VEL_SCAN_PATH_SETTING)
#include <cstdlib>
#include <string_view>
#endif

namespace vel::scan {

Path g_path = Path::portable;

namespace {

#if defined(VEL_SCAN_X86)
// Three CPUID queries and XGETBV, asked once: under a hypervisor every CPUID is a trip out of
// the guest, and the compiler's full feature survey cost a tenth of the start-up.
bool avx2_usable() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX) || !(ecx & bit_POPCNT)) return false;
    // The system saves the SSE and AVX registers on a switch (XCR0 bits 1 and 2).
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6) != 6) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
}
#endif

} // namespace

bool supported(Path path) {
    switch (path) {
    case Path::portable:
        return true;
#if defined(VEL_SCAN_X86)
    case Path::sse2:
        return true;
    case Path::avx2: {
        static const bool usable = avx2_usable();
        return usable;
    }
#endif
    default:
        return false;
    }
}

Path chosen_path() {
    Path widest = supported(Path::avx2)   ? Path::avx2
                  : supported(Path::sse2) ? Path::sse2
                                          : Path::portable;
#if defined(VEL_SCAN_PATH_SETTING)
    // Test builds only: every path must be reachable on one machine.
    if (const char* setting = std::getenv("VEL_SCAN_PATH")) {
        constexpr std::string_view k_names[] = {"portable", "sse2", "avx2"};
        for (std::size_t i = 0; i < 3; ++i) {
            Path named = static_cast<Path>(i);
            if (setting == k_names[i] && named <= widest) return named;
        }
    }
#endif
    return widest;
}

void use_path(Path path) { g_path = supported(path) ? path : Path::portable; }

} // namespace vel::scan
