// The pending error code and the error-number table.
#include "error.h"

#include "host.h"

#include <cerrno>

namespace vel {

std::uint16_t g_pending_error = 0;

namespace {

// The error-number table, row by row; ENOENT and EIO depend on more than errno.
struct ErrnoRow {
    int error;
    std::uint16_t number;
};
// clang-format off
constexpr ErrnoRow k_errno_table[] = {
    {ELOOP, 2},         // file not found: a loop of links
    {ENOTDIR, 3},       // path not found
    {ENAMETOOLONG, 3},  //
    {EMFILE, 4},        // too many open files
    {ENFILE, 4},        //
    {EACCES, 5},        // file access denied
    {EPERM, 5},         //
    {EEXIST, 5},        //
    {EISDIR, 5},        //
    {ETXTBSY, 5},       //
    {EBUSY, 5},         //
    {ENOMEM, 8},        // not enough memory
    {ENOSPC, 101},      // disk write error
    {EFBIG, 101},       //
#ifdef EDQUOT
    {EDQUOT, 101},      //
#endif
    {EROFS, 150},       // write-protected
    {ENXIO, 152},       // not ready
    {ENODEV, 152},      //
#ifdef ENOMEDIUM
    {ENOMEDIUM, 152},   //
#endif
};
// clang-format on
constexpr std::uint16_t k_general_failure = 162;

} // namespace

std::uint16_t error_number(int error, IoSide side, Directory directory) {
    if (error >= host::k_dos_error) return static_cast<std::uint16_t>(error - host::k_dos_error);
    if (error == ENOENT) return directory == Directory::exists ? 2 : 3;
    if (error == EIO) return side == IoSide::write ? 160 : 161;
    for (const ErrnoRow& row : k_errno_table)
        if (row.error == error) return row.number;
    return k_general_failure;
}

void set_host_error(long result, IoSide side, const char* name) {
    int error = static_cast<int>(-result);
    bool known = error != ENOENT || !name || host::directory_of_exists(name);
    set_pending_error(error_number(error, side, known ? Directory::exists : Directory::missing));
}

std::uint16_t error_code_query() {
    std::uint16_t code = g_pending_error;
    g_pending_error = 0;
    return code;
}

} // namespace vel
