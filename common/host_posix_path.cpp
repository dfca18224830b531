// The POSIX host's own path on each system (from argument 0 where no call names the running
// file), and the mapping of a file, the self-check's way of reading the program.
#include "host_posix.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace vel::VEL_HOST_NAMESPACE {

namespace {

// Argument 0 as the program was started with it, for hosts that cannot name the running file.
const char* g_argument_zero = nullptr;

} // namespace

void arguments(int* count, char*** values) {
    if (*count > 0) g_argument_zero = (*values)[0];
}

namespace {

// The path with every link and every "." and ".." resolved, as /proc/self/exe names the file.
[[maybe_unused]] std::size_t resolved_path(const char* path, char* buffer, std::size_t size) {
    static char resolved[PATH_MAX];
    if (!::realpath(path, resolved)) return 0;
    std::size_t n = std::strlen(resolved);
    if (n >= size) return 0;
    std::memcpy(buffer, resolved, n + 1);
    return n;
}

// Argument 0 found as the shell found it: a name with a "/" from the working directory, a bare
// name along PATH (an empty entry is the working directory). It is only as true as the caller
// made it: a program started with another file's name as argument 0 checks that file instead.
[[maybe_unused]] std::size_t path_from_argument_zero(char* buffer, std::size_t size) {
    const char* name = g_argument_zero;
    if (!name || name[0] == '\0') return 0;
    if (std::strchr(name, '/')) return resolved_path(name, buffer, size);
    static char default_search[1024];
    const char* search = std::getenv("PATH");
    if (!search) {
        std::size_t needed = ::confstr(_CS_PATH, default_search, sizeof default_search);
        if (needed == 0 || needed > sizeof default_search) return 0;
        search = default_search;
    }
    for (const char* entry = search;;) {
        const char* end = std::strchr(entry, ':');
        if (!end) end = entry + std::strlen(entry);
        int length = static_cast<int>(end - entry);
        static char candidate[PATH_MAX];
        int n = length == 0
                    ? std::snprintf(candidate, sizeof candidate, "%s", name)
                    : std::snprintf(candidate, sizeof candidate, "%.*s/%s", length, entry, name);
        struct stat st {};
        if (n > 0 && static_cast<std::size_t>(n) < sizeof candidate &&
            ::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate, X_OK) == 0)
            return resolved_path(candidate, buffer, size);
        if (*end == '\0') return 0;
        entry = end + 1;
    }
}

} // namespace

std::size_t own_path(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    buffer[0] = '\0';
#if defined(VEL_GENERIC_POSIX)
    return path_from_argument_zero(buffer, size);
#elif defined(__linux__)
    ssize_t n = ::readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= size - 1) return 0;
    buffer[n] = '\0';
    return static_cast<std::size_t>(n);
#elif defined(__APPLE__)
    static char raw[PATH_MAX];
    uint32_t raw_size = sizeof raw;
    if (::_NSGetExecutablePath(raw, &raw_size) != 0) return 0;
    return resolved_path(raw, buffer, size);
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#if defined(__NetBSD__)
    int name[] = {CTL_KERN, KERN_PROC_ARGS, -1, KERN_PROC_PATHNAME};
#else
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
#endif
    std::size_t length = size;
    // Older NetBSD kernels cannot name the running file: argument 0 then leads to it, as on
    // hosts without the call.
    if (::sysctl(name, 4, buffer, &length, nullptr, 0) != 0 || length == 0 || length > size ||
        buffer[0] != '/') {
        buffer[0] = '\0';
        return path_from_argument_zero(buffer, size);
    }
    buffer[length - 1] = '\0';
    return std::strlen(buffer);
#else
    // No call names the running file here (OpenBSD).
    return path_from_argument_zero(buffer, size);
#endif
}

int map_file(int handle, const unsigned char** bytes, std::uint64_t* size) {
    struct stat st {};
    if (look_at(handle, &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return -ENODEV;
    if (st.st_size <= 0) return -EINVAL;
    if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max())
        return -EFBIG;
    // Without MAP_POPULATE: the pages come in as they are read, 16 at a fault, which is faster
    // than having every page at the call (docs/performance.md).
    void* mapped =
        ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, handle, 0);
    if (mapped == MAP_FAILED) return -errno;
    *bytes = static_cast<const unsigned char*>(mapped);
    *size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

namespace {

// A mapping given back stays until the run first starts a thread, or ends: taking a program's
// pages out of the address space costs more than a small file's whole run, and only a large
// file's run (several readers, a writer) wants the memory for more.
struct Mapping {
    const unsigned char* bytes = nullptr;
    std::uint64_t size = 0;
};
Mapping g_given_back;

} // namespace

void unmap_given_back() {
    if (!g_given_back.bytes) return;
    ::munmap(const_cast<unsigned char*>(g_given_back.bytes),
             static_cast<std::size_t>(g_given_back.size));
    g_given_back = {};
}

void unmap_file(const unsigned char* bytes, std::uint64_t size) {
    unmap_given_back();
    g_given_back = {bytes, size};
}

} // namespace vel::VEL_HOST_NAMESPACE
