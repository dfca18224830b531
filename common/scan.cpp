// The choice of the scan path.
#include "scan.h"

#if defined(VEL_SCAN_PATH_SETTING)
#include <cstdlib>
#include <string_view>
#endif

namespace vel::scan {

Path g_path = Path::portable;

bool supported(Path path) {
    switch (path) {
    case Path::portable:
        return true;
#if defined(VEL_SCAN_X86)
    case Path::sse2:
        return true;
    case Path::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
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
