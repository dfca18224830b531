// The POSIX host's rename, which never replaces: with the host's no-replace flag, else by a hard
// link and the unlink of the old name; and the check that the new name holds the held file.
#include "host_posix.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace vel::VEL_HOST_NAMESPACE {

#ifdef VEL_HOST_TEST_HOOKS
// Tests set it to take the path of a file system that refuses RENAME_NOREPLACE.
bool g_refuse_noreplace = false;
// Tests set it to 'd' or 'i': the check of a held file's new name then sees another device, or
// another inode number, under that name (another file system; one whose inode numbers are not
// stable).
char g_new_name_differs = 0;
#endif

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

} // namespace vel::VEL_HOST_NAMESPACE
