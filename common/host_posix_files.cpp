// The POSIX host's files: open, create, the held input, reads, writes, close, a name's directory.
#include "host_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace vel::VEL_HOST_NAMESPACE {

#ifdef VEL_HOST_TEST_HOOKS
// Tests set it to an errno that the look at an opened input then fails with.
int g_input_fstat_error = 0;
void (*g_at_step)(const char* step) = nullptr;
#endif

namespace {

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

} // namespace

int look_at(int fd, struct stat* st) {
    if (fd >= 0 && fd == g_look.handle) {
        *st = g_look.st;
        return 0;
    }
    return ::fstat(fd, st);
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

} // namespace vel::VEL_HOST_NAMESPACE
