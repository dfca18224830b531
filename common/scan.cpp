// The choice of the scan path.
#include "scan.h"

#if defined(VEL_SCAN_X86) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// A C header: its _Bool is C++'s bool (clang in standard mode has no _Bool of its own).
#if !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif
#endif
#if defined(VEL_SCAN_X86) && defined(__GLIBC__) && defined(CPU_FEATURE_ACTIVE)
#define VEL_FEATURES_FROM_LIBC 1
#elif defined(VEL_SCAN_X86)
#include <cpuid.h>
#endif

namespace vel::scan {

Path g_path = Path::portable;

namespace {

#if defined(VEL_SCAN_X86)
// Asked once: under a hypervisor every CPUID is a trip out of the guest, and the compiler's full
// feature survey cost a tenth of the start-up. Other C libraries take three CPUID queries and
// XGETBV.
int g_avx2_known = 0; // 1: usable, 2: not

bool avx2_usable() {
#if defined(VEL_FEATURES_FROM_LIBC)
    // The C library surveyed the processor at start and kept what it found, the system's
    // saving of the AVX registers included: asking it costs no CPUID.
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
#else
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
#endif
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
        // Asked once; a plain flag, not a guarded static, whose guard would link exception
        // support into the programs.
        if (g_avx2_known == 0) g_avx2_known = avx2_usable() ? 1 : 2;
        return g_avx2_known == 1;
    }
#endif
    default:
        return false;
    }
}

Path chosen_path() {
#if defined(VEL_SCAN_PATH)
    // A build for one path on every processor (one the processor lacks gives the portable).
    return Path::VEL_SCAN_PATH;
#else
    if (supported(Path::avx2)) return Path::avx2;
    return supported(Path::sse2) ? Path::sse2 : Path::portable;
#endif
}

void use_path(Path path) { g_path = supported(path) ? path : Path::portable; }

} // namespace vel::scan
