// The host seam on POSIX systems (Linux first; macOS and the BSDs build too).
#include "host.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#endif

extern "C" char** environ;

// VEL_GENERIC_POSIX builds what hosts without the Linux calls take (argument 0 for the own
// path, link and unlink for rename), so that those paths are compiled and tested on Linux too.

// A test build compiles this file into another namespace and puts a fault-injecting host in
// front of it.
#ifndef VEL_HOST_NAMESPACE
#define VEL_HOST_NAMESPACE host
#endif

namespace vel::VEL_HOST_NAMESPACE {

#ifdef VEL_HOST_TEST_HOOKS
// Tests set it to take the path of a file system that refuses RENAME_NOREPLACE.
bool g_refuse_noreplace = false;
// Tests set it to an errno that the look at an opened input then fails with.
int g_input_fstat_error = 0;
// Tests set it to change what a name holds at a named step inside a call: "renamed" (the held
// file's new name made, before it is checked) and "link refused" (a create's open that refuses
// a link failed, before its failure is looked at).
void (*g_at_step)(const char* step) = nullptr;
// Tests set it to 'd' or 'i': the check of a held file's new name then sees another device, or
// another inode number, under that name (another file system; one whose inode numbers are not
// stable).
char g_new_name_differs = 0;
#endif

namespace {

void at_step([[maybe_unused]] const char* step) {
#ifdef VEL_HOST_TEST_HOOKS
    if (g_at_step) g_at_step(step);
#endif
}

// Set by the handler, looked at by the main thread (the only one that takes SIGINT): an atomic
// that is lock-free is safe in a handler, and any thread may look at it.
std::atomic<int> g_break{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) { g_break.store(1, std::memory_order_relaxed); }

bool broken() { return g_break.load(std::memory_order_relaxed) != 0; }

constexpr mode_t k_write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

// A call the break interrupted returns at once; any other interruption is retried.
bool retry_after(int error) { return error == EINTR && !broken(); }

// Refuses a directory, and the read-only attribute where writing is asked for. The look taken
// goes to seen when it is asked for.
int check_opened(int fd, ::vel::host::Access access, ::vel::host::FileInfo* info,
                 struct stat* seen = nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return -error;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -EISDIR;
    }
    if (access == ::vel::host::Access::read_write && (st.st_mode & k_write_bits) == 0) {
        ::close(fd);
        return -EACCES;
    }
    if (info) {
        info->device = S_ISCHR(st.st_mode);
        info->may_wait = !S_ISREG(st.st_mode);
    }
    if (seen) *seen = st;
    return fd;
}

// The look taken when a file was opened for reading, for the last such handle still open. An
// open file's device and inode never change, and its kind, size, mode and owner are then those
// of the file as it was checked: the calls that follow the open (the self-check's mapping, the
// rename's check, the new file's model, the plan for a large file) take them from here rather
// than asking the system again. Only the main thread opens and closes files.
struct Look {
    int handle = -1;
    struct stat st {};
    bool through_link = false; // the name that was opened held a symbolic link
};
Look g_look;

void remember_look(int fd, const struct stat& st, bool through_link = false) {
    g_look = {fd, st, through_link};
}

bool opened_through_link(int fd) { return fd >= 0 && fd == g_look.handle && g_look.through_link; }

// What an open with O_NOFOLLOW fails with where the name holds a symbolic link.
bool refused_as_link(int error) {
#if defined(__FreeBSD__) || defined(__DragonFly__)
    return error == ELOOP || error == EMLINK;
#elif defined(__NetBSD__)
    return error == ELOOP || error == EFTYPE;
#else
    return error == ELOOP;
#endif
}

int look_at(int fd, struct stat* st) {
    if (fd >= 0 && fd == g_look.handle) {
        *st = g_look.st;
        return 0;
    }
    return ::fstat(fd, st);
}

int input_fstat(int fd, struct stat* st) {
#ifdef VEL_HOST_TEST_HOOKS
    if (g_input_fstat_error != 0) {
        errno = g_input_fstat_error;
        return -1;
    }
#endif
    return ::fstat(fd, st);
}

// musl follows every open with O_CLOEXEC by an fcntl that sets the flag again, for kernels before
// 2.6.23, which ignored it: every kernel the programs run on honours it, so the system call is
// made directly there, and an open costs one call.
int open_file(const char* name, int flags, mode_t mode = 0) {
#if defined(__linux__) && !defined(__GLIBC__) && defined(SYS_openat)
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, name, flags | O_LARGEFILE, mode));
#else
    return ::open(name, flags, mode);
#endif
}

// Reads and writes on the descriptor wait again, as on any file.
int clear_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return -errno;
    return 0;
}

// What a run may need of the main thread's stack below the host's start, with room to spare:
// the deepest path measured (x86-64, a dynamically linked program whose first calls are
// resolved on the stack) took under 5 KiB.
constexpr std::uint64_t k_stack_needed = 32 * 1024;

// The end (highest address) of the main thread's stack; 0 where the host cannot tell.
std::uintptr_t stack_end() {
#if defined(__linux__)
    // The kernel puts the executable's name last, one word below the stack's end.
    if (auto name = static_cast<std::uintptr_t>(::getauxval(AT_EXECFN)); name != 0)
        return name + std::strlen(reinterpret_cast<const char*>(name)) + 1 + sizeof(void*);
#endif
    // Elsewhere the environment's strings lie near the end; a page more for what lies above.
    std::uintptr_t end = 0;
    for (char** entry = environ; entry && *entry; ++entry) {
        auto last = reinterpret_cast<std::uintptr_t>(*entry) + std::strlen(*entry) + 1;
        if (last > end) end = last;
    }
    return end == 0 ? 0 : end + static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

// Whether the main thread's stack, as far as its limit (ulimit -s) lets it grow, has room below
// here for what a run needs. A run that would run out of it halfway stops before it begins.
bool stack_suffices() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t end = stack_end();
    std::uint64_t used = end > here ? end - here : 0;
    // The stack grows by whole pages.
    auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t allowed = static_cast<std::uint64_t>(limit.rlim_cur) & ~(page - 1);
    return allowed >= used + k_stack_needed;
}

} // namespace

int start() {
    if (!stack_suffices()) return -ENOMEM;
    // A standard stream that was closed gets /dev/null, read-only: no file the program opens
    // can take its number, and writing to it still fails as writing to a closed stream does.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
        if (opened < 0) return -errno;
        if (opened != fd) {
            ::close(opened);
            return -EBADF;
        }
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns when the break comes
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    return 0;
}

namespace {

// Argument 0 as the program was started with it, for hosts that cannot name the running file.
const char* g_argument_zero = nullptr;

} // namespace

void arguments(int* count, char*** values) {
    if (*count > 0) g_argument_zero = (*values)[0];
}

int open(const char* name, ::vel::host::Access access, ::vel::host::FileInfo* info) {
    int flags = (access == ::vel::host::Access::read ? O_RDONLY : O_RDWR) | O_NOCTTY | O_CLOEXEC;
    int fd;
    do fd = open_file(name, flags);
    while (fd < 0 && retry_after(errno));
    if (fd < 0) return -errno;
    struct stat seen {};
    fd = check_opened(fd, access, info, &seen);
    if (fd >= 0 && access == ::vel::host::Access::read) remember_look(fd, seen);
    return fd;
}

bool name_may_wait(const char* name) {
    struct stat st {};
    return ::stat(name, &st) == 0 && !S_ISREG(st.st_mode);
}

int create(const char* name, int model, ::vel::host::FileInfo* info) {
    mode_t mode = 0666;
    struct stat model_stat {};
    bool model_known = false;
    if (model >= 0) {
        model_known = look_at(model, &model_stat) == 0;
        mode = model_known ? (mode & model_stat.st_mode) : (S_IRUSR | S_IWUSR);
        // A file reached through a link may lie in a directory that keeps others out, and the
        // new file lies where the link lay: it is its owner's alone to read.
        if (opened_through_link(model)) mode &= S_IRUSR | S_IWUSR;
    }
    // Made new with O_EXCL, or opened without truncating so that the read-only attribute is
    // seen before anything is lost.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open_file(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (model_known && ::geteuid() == 0) {
                // Keeping the owner and group is a courtesy where the host allows it.
                if (::fchown(fd, model_stat.st_uid, model_stat.st_gid) != 0) {}
            }
            if (info) *info = {};
            return fd;
        }
        if (errno != EEXIST) {
            if (retry_after(errno)) continue;
            return -errno;
        }
        // A file made after a model takes the name the model's rename freed: whatever holds it
        // now was put there by someone else.
        if (model >= 0) return -EEXIST;
        // Never through a link: one planted under the name must not redirect the write. Never
        // waiting either: a FIFO that no one reads fails with ENXIO at once.
        fd = open_file(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            int error = errno;
            at_step("link refused");
            if (error == ENOENT) continue; // gone in between: make it anew
            // The name held a link when it was opened, whatever it holds by now.
            if (refused_as_link(error)) return -EACCES;
            struct stat link {};
            if (::lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) return -EACCES;
            return -error;
        }
        ::vel::host::FileInfo opened;
        struct stat seen {};
        fd = check_opened(fd, ::vel::host::Access::read_write, &opened, &seen);
        if (fd < 0) return fd;
        // Never into a file that another name also reaches, or that is another user's: what
        // is written there would be theirs to read and change.
        if (S_ISREG(seen.st_mode) && (seen.st_nlink > 1 || seen.st_uid != ::geteuid())) {
            ::close(fd);
            return -EACCES;
        }
        // Written as any file is, with writes that wait.
        if (int error = clear_nonblocking(fd); error < 0) {
            ::close(fd);
            return error;
        }
        // Only a regular file is emptied; the look at it was taken when it was opened.
        if (!opened.may_wait && ::ftruncate(fd, 0) != 0) {
            int error = errno;
            ::close(fd);
            return -error;
        }
        if (info) *info = opened;
        return fd;
    }
    return -EEXIST;
}

int open_input(const char* name) {
    // A first look refuses what is no file without opening it: opening a device may act on it.
    struct stat st {};
    if (::stat(name, &st) != 0) return -errno;
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    if (!S_ISREG(st.st_mode)) return -EACCES;
    // Without waiting, should a FIFO have taken the name since the look. Not through a link
    // first, so that whether the file was reached through one is known for certain: only where
    // that open finds a link is the link followed.
    int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    bool through_link = false;
    int fd;
    do fd = open_file(name, flags | O_NOFOLLOW);
    while (fd < 0 && retry_after(errno));
    if (fd < 0 && refused_as_link(errno)) {
        through_link = true;
        do fd = open_file(name, flags);
        while (fd < 0 && retry_after(errno));
    }
    if (fd < 0) return -errno;
    // What counts is what was opened: the run reads it, and nothing else under the name.
    struct stat opened {};
    int result = 0;
    if (input_fstat(fd, &opened) != 0)
        result = -errno;
    else if (S_ISDIR(opened.st_mode))
        result = -EISDIR;
    else if (!S_ISREG(opened.st_mode))
        result = -EACCES;
    else
        result = clear_nonblocking(fd);
    if (result < 0) {
        ::close(fd);
        return result;
    }
    remember_look(fd, opened, through_link);
    return fd;
}

long read(int handle, void* buffer, std::size_t size) {
    ssize_t n;
    do n = ::read(handle, buffer, size);
    while (n < 0 && retry_after(errno));
    return n < 0 ? -errno : static_cast<long>(n);
}

int map_file(int handle, const unsigned char** bytes, std::uint64_t* size) {
    struct stat st {};
    if (look_at(handle, &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return -ENODEV;
    if (st.st_size <= 0) return -EINVAL;
    if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max())
        return -EFBIG;
    // Without MAP_POPULATE: the faults as it is read take each 16 pages at once, and came out
    // faster than having every page at the call (measured on Linux, a 900 KB program).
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

void unmap_given_back() {
    if (!g_given_back.bytes) return;
    ::munmap(const_cast<unsigned char*>(g_given_back.bytes),
             static_cast<std::size_t>(g_given_back.size));
    g_given_back = {};
}

} // namespace

void unmap_file(const unsigned char* bytes, std::uint64_t size) {
    unmap_given_back();
    g_given_back = {bytes, size};
}

namespace {

// Whether a write looks at the break: one that may wait does; a disk file's, from any thread,
// does not.
enum class OnBreak { stop, ignore };

// Writes everything or fails. A write that waits (a full pipe, a reader that stopped reading)
// ends when the break comes, where it looks at it.
long write_all(int handle, const void* buffer, std::size_t size, OnBreak on_break) {
    auto* bytes = static_cast<const char*>(buffer);
    bool stops = on_break == OnBreak::stop;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(handle, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR && !(stops && broken())) continue;
            return -errno;
        }
        if (n == 0) return -ENOSPC;
        done += static_cast<std::size_t>(n);
        // The break came while the write waited, after some of it went out.
        if (stops && done < size && broken()) return -EINTR;
    }
    return static_cast<long>(done);
}

} // namespace

long write(int handle, const void* buffer, std::size_t size) {
    return write_all(handle, buffer, size, OnBreak::stop);
}

long write_disk(int handle, const void* buffer, std::size_t size) {
    return write_all(handle, buffer, size, OnBreak::ignore);
}

int close(int handle) {
    if (handle == g_look.handle) g_look.handle = -1;
    // The descriptor is released even when close reports an error; it is never retried.
    return ::close(handle) == 0 ? 0 : -errno;
}

namespace {

constexpr int k_flag_refused = 1;

#if defined(__linux__) && !defined(VEL_GENERIC_POSIX) &&                                           \
    (defined(RENAME_NOREPLACE) || defined(SYS_renameat2))
#define VEL_RENAME_NOREPLACE 1
// musl has no renameat2 of its own (glibc's came with 2.28): there it is the system call, with
// the kernel's value of the flag.
int rename_noreplace(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    constexpr unsigned k_rename_noreplace = 1; // RENAME_NOREPLACE in <linux/fs.h>
    return static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, k_rename_noreplace));
#endif
}
#endif

// Renames with the host's no-replace flag: 0, -errno, or k_flag_refused where the file system
// (or the host) has no such flag.
int rename_with_flag(const char* from, const char* to) {
#if defined(VEL_RENAME_NOREPLACE)
#ifdef VEL_HOST_TEST_HOOKS
    if (g_refuse_noreplace) return k_flag_refused;
#endif
    if (rename_noreplace(from, to) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -errno;
#elif defined(__APPLE__) && !defined(VEL_GENERIC_POSIX)
    if (::renamex_np(from, to, RENAME_EXCL) == 0) return 0;
    if (errno != EINVAL && errno != ENOTSUP) return -errno;
#else
    (void)from;
    (void)to;
#endif
    return k_flag_refused;
}

// Whether the name leads to the file that is held: 0, EACCES when it leads elsewhere or
// nowhere, else the failure of the look.
int holds(const char* name, int held) {
    struct stat kept {};
    struct stat now {};
    if (look_at(held, &kept) != 0) return -errno;
    if (::stat(name, &now) != 0) {
        int error = errno;
        return error == ENOENT || error == ELOOP || error == ENOTDIR ? -EACCES : -error;
    }
#ifdef VEL_HOST_TEST_HOOKS
    if (g_new_name_differs == 'd') now.st_dev = ~now.st_dev;
    if (g_new_name_differs == 'i') now.st_ino = ~now.st_ino;
#endif
    return now.st_dev == kept.st_dev && now.st_ino == kept.st_ino ? 0 : -EACCES;
}

// Where the flag is refused, a hard link never replaces either. linkat without
// AT_SYMLINK_FOLLOW links a symbolic link itself, where the BSDs' link() follows it.
// With a held file, the new name must lead to it before the old name goes: where that cannot
// be confirmed (something swapped in under the old name, or a file system that gives the new
// link an inode number of its own), the link just made goes again and the old name keeps
// what it held.
int rename_by_link(const char* from, const char* to, int held) {
    if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return -errno;
    if (held >= 0) {
        at_step("renamed");
        if (int check = holds(to, held); check < 0) {
            ::unlink(to);
            return check;
        }
    }
    if (::unlink(from) != 0) {
        int error = errno;
        ::unlink(to);
        return -error;
    }
    return 0;
}

} // namespace

int rename(const char* from, const char* to, int held) {
    int result = rename_with_flag(from, to);
    if (result == k_flag_refused) return rename_by_link(from, to, held);
    if (result < 0 || held < 0) return result;
    at_step("renamed");
    // Another user who can write the directory may have swapped what the name held between
    // the open and the rename: the new name must lead to the very file that is held.
    int check = holds(to, held);
    // What was swapped in goes back under its own name, never replacing what took it since.
    if (check < 0) rename_with_flag(to, from);
    return check;
}

bool directory_of_exists(const char* name) {
    const char* slash = std::strrchr(name, '/');
    if (!slash) return true;
    std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    // Static, as every buffer of a run: the main thread's stack may be small (ulimit -s).
    static char directory[4096];
    if (length >= sizeof directory) return false;
    std::memcpy(directory, name, length);
    directory[length] = '\0';
    struct stat st {};
    return ::stat(directory, &st) == 0 && S_ISDIR(st.st_mode);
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

void window_size(int* columns, int* rows) {
    *columns = 80;
    *rows = 25;
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        *columns = size.ws_col;
        *rows = size.ws_row;
    }
}

bool break_flag() { return broken(); }

std::int64_t clock_ms() {
    struct timespec now {};
#if defined(CLOCK_MONOTONIC_COARSE)
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// After Ctrl-C no console write waits: the break has come and gone, and nothing would end the
// wait (a reader that stopped reading). What the console takes at once goes out, in parts no
// larger than the system writes whole, each only once the descriptor is ready; the rest is lost.
long write_at_once(int handle, const void* buffer, std::size_t size) {
    auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        struct pollfd ready {};
        ready.fd = handle;
        ready.events = POLLOUT;
        int n = ::poll(&ready, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (ready.revents & POLLOUT) == 0) return -EINTR;
        std::size_t left = size - done;
        ssize_t wrote = ::write(handle, bytes + done, left < PIPE_BUF ? left : PIPE_BUF);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (wrote == 0) return -ENOSPC;
        done += static_cast<std::size_t>(wrote);
    }
    return static_cast<long>(done);
}

#if defined(__linux__) || defined(__FreeBSD__)
// Whether the console is a pipe or a socket: a write there waits as long as its reader does not
// read. 0 not yet asked, 1 yes, 2 no.
int g_console_waits = 0;

bool console_may_wait() {
    if (g_console_waits == 0) {
        struct stat st {};
        bool waits =
            ::fstat(STDERR_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
        g_console_waits = waits ? 1 : 2;
    }
    return g_console_waits == 1;
}

// A console write into a pipe that may wait: the break is looked at with SIGINT held back, and
// the wait for room lets it in only while it waits (ppoll), so a Ctrl-C that comes just before
// the wait still ends it. Each write then takes no more than the room the pipe was seen to have,
// and never waits itself.
long write_waiting_for_room(int handle, const void* buffer, std::size_t size) {
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    long result = 0;
    while (done < size) {
        if (broken()) {
            result = -EINTR;
            break;
        }
        struct pollfd ready {};
        ready.fd = handle;
        ready.events = POLLOUT;
        int n = ::ppoll(&ready, 1, nullptr, &before);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = -errno;
            break;
        }
        if ((ready.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
        std::size_t left = size - done;
        ssize_t wrote = ::write(handle, bytes + done, left < PIPE_BUF ? left : PIPE_BUF);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            result = -errno;
            break;
        }
        if (wrote == 0) {
            result = -ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result < 0 ? result : static_cast<long>(done);
}
#endif

} // namespace

long console_write(const void* bytes, std::size_t size) {
    if (broken()) [[unlikely]]
        return write_at_once(STDERR_FILENO, bytes, size);
#if defined(__linux__) || defined(__FreeBSD__)
    if (console_may_wait()) return write_waiting_for_room(STDERR_FILENO, bytes, size);
#endif
    return write_all(STDERR_FILENO, bytes, size, OnBreak::stop);
}

long output_write(const void* bytes, std::size_t size) {
    return write_all(STDOUT_FILENO, bytes, size, OnBreak::stop);
}

void exit(int code) { ::_exit(code & 0xFF); }

std::int64_t file_size(int handle) {
    struct stat st {};
    if (look_at(handle, &st) != 0) return -errno;
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -ESPIPE;
}

long read_at(int handle, void* buffer, std::size_t size, std::uint64_t offset) {
    // Where off_t is 32 bits, no offset past it is read (such a file does not open either).
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -EOVERFLOW;
    ssize_t n;
    do n = ::pread(handle, buffer, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : static_cast<long>(n);
}

namespace {

#if defined(__linux__)
// The threads running on the machine now, the caller among them: the fourth field of
// /proc/loadavg ("0.50 0.40 0.30 3/412 1234" gives 3); 0 when it cannot be read.
int running_now() {
    int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* at = text;
    for (int field = 0; field < 3; ++field) {
        while (*at && *at != ' ') ++at;
        while (*at == ' ') ++at;
    }
    int running = 0;
    for (; *at >= '0' && *at <= '9' && running < 1000000; ++at)
        running = running * 10 + (*at - '0');
    return *at == '/' ? running : 0;
}
#else
// The threads running on the machine lately: the last minute's load (in which a run that just
// began hardly shows), and the caller.
int running_now() {
    double load = 0;
    if (::getloadavg(&load, 1) != 1 || load < 0) return 0;
    return static_cast<int>(load + 0.5) + 1;
}
#endif

} // namespace

int processors() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    int usable = online > 0 ? static_cast<int>(online) : 1;
#if defined(__linux__)
    // What the run may use: a taskset or a container's cpuset narrows it.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        usable = CPU_COUNT(&set);
#endif
#if defined(VEL_WITHOUT_LOAD)
    return usable;
#else
    return ::vel::host::free_processors(usable, running_now());
#endif
}

namespace {

constexpr int k_most_threads = 16;
// Enough for a scan's frames; the pages a thread never touches cost nothing.
constexpr std::size_t k_thread_stack = 256 * 1024;

struct ThreadStart {
    void (*run)(void*);
    void* context;
};

pthread_t g_threads[k_most_threads];
ThreadStart g_thread_starts[k_most_threads];
bool g_thread_running[k_most_threads];

extern "C" void* run_thread(void* start) {
    auto* what = static_cast<ThreadStart*>(start);
    what->run(what->context);
    return nullptr;
}

} // namespace

int thread_start(void (*run)(void*), void* context) {
    unmap_given_back();
    int number = 0;
    while (number < k_most_threads && g_thread_running[number]) ++number;
    if (number == k_most_threads) return -EAGAIN;
    ThreadStart& start = g_thread_starts[number];
    start.run = run;
    start.context = context;
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes)) return -error;
    ::pthread_attr_setstacksize(&attributes, k_thread_stack);
    // The new thread starts with every signal blocked: SIGINT reaches the main thread, whose
    // waits it ends.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    int error = ::pthread_create(&g_threads[number], &attributes, run_thread, &start);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) return -error;
    g_thread_running[number] = true;
    return number;
}

void thread_join(int thread) {
    if (thread < 0 || thread >= k_most_threads || !g_thread_running[thread]) return;
    ::pthread_join(g_threads[thread], nullptr);
    g_thread_running[thread] = false;
}

void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
#if defined(__linux__)
    static_assert(sizeof word == sizeof(std::uint32_t));
    // Returns at a wake, at a change already made, or at a signal (the break).
    ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
              nullptr, nullptr, 0);
#else
    word.wait(value);
#endif
}

void wake(std::atomic<std::uint32_t>& word) {
#if defined(__linux__)
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX,
              nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

} // namespace vel::VEL_HOST_NAMESPACE
