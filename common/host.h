// The one seam between the runtime layer and the operating system.
//
// Every call returns a count or a handle, or -errno on failure. Nothing above this header
// includes an operating-system header; a port adds one source file behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel::host {

enum class Access { read, read_write };

struct FileInfo {
    bool device = false; // a character device rather than a disk file
};

#include "host_calls.inc"

} // namespace vel::host
