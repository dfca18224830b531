// The one seam between the runtime layer and the operating system.
//
// Every call returns a count or a handle, or -errno on failure; a host whose own error numbers
// are the DOS numbers (Windows) returns -(k_dos_error + number) instead. Nothing above this
// header includes an operating-system header; a port adds one source file behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel::host {

inline constexpr int k_dos_error = 0x10000;

enum class Access { read, read_write };

struct FileInfo {
    bool device = false; // a character device rather than a disk file
};

#include "host_calls.inc"

} // namespace vel::host
