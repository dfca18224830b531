// The Windows host's own path, and its files' mapping, which it does not do.
#include "host_win32.h"

namespace vel::VEL_HOST_NAMESPACE {

std::size_t own_path(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    buffer[0] = '\0';
    static wchar_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0]) return 0;
    int length = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), buffer,
                                     static_cast<int>(size - 1), nullptr, nullptr);
    if (length <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return static_cast<std::size_t>(length);
}

// Files are read here, never mapped: a run on Windows reads its own executable.
int map_file(int, const unsigned char**, std::uint64_t*) { return -dos(1); }
void unmap_file(const unsigned char*, std::uint64_t) {}

} // namespace vel::VEL_HOST_NAMESPACE
