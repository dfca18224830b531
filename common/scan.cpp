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
// Asked once, and of the C library where it keeps its own survey: under a hypervisor every CPUID
// is a trip out of the guest (docs/performance.md). Other C libraries take four CPUID queries and
// XGETBV.
enum Survey : int { k_unsurveyed = 0, k_surveyed = 1, k_avx2 = 2, k_avx512 = 4 };
int g_survey = k_unsurveyed;

int survey() {
    int found = k_surveyed;
#if defined(VEL_FEATURES_FROM_LIBC)
    // The C library surveyed the processor at start and kept what it found, the system's
    // saving of the AVX and AVX-512 registers included: asking it costs no CPUID.
    bool avx2 = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
    bool avx512 = avx2 && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
                  CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) &&
                  CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);
#else
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax < 7) return found;
    __cpuid(1, eax, ebx, ecx, edx);
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX) || !(ecx & bit_POPCNT)) return found;
    // The system saves the SSE and AVX registers on a switch (XCR0 bits 1 and 2), and for
    // AVX-512 the opmasks and both halves of the ZMM registers (bits 5 to 7).
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6) != 6) return found;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    bool avx2 = (ebx & bit_AVX2) != 0;
    constexpr unsigned k_avx512_ebx =
        bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI | bit_BMI2;
    bool avx512 = avx2 && (xcr0 & 0xE0) == 0xE0 && (ebx & k_avx512_ebx) == k_avx512_ebx &&
                  (ecx & bit_AVX512VBMI2) != 0;
#endif
    if (avx2) found |= k_avx2;
    if (avx512) found |= k_avx512;
    return found;
}

// A plain flag, not a guarded static, whose guard would link exception support into the
// programs.
bool surveyed_has(int feature) {
    if (g_survey == k_unsurveyed) g_survey = survey();
    return (g_survey & feature) != 0;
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
    case Path::avx2:
        return surveyed_has(k_avx2);
    case Path::avx512:
        return surveyed_has(k_avx512);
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
    if (supported(Path::avx512)) return Path::avx512;
    if (supported(Path::avx2)) return Path::avx2;
    return supported(Path::sse2) ? Path::sse2 : Path::portable;
#endif
}

void use_path(Path path) { g_path = supported(path) ? path : Path::portable; }

} // namespace vel::scan
