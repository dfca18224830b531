// The pending error code: the first failure of an operation, kept until the check after it,
// and the DOS error number each host failure becomes. The bottom of the runtime layer: it knows
// the host and nothing above it.
#pragma once

#include <cstdint>

namespace vel {

// Which way a failing operation went: EIO is a read fault on one side, a write fault on the other.
enum class IoSide { read, write };
// Whether the directory that would hold a missing name exists: file or path not found.
enum class Directory { exists, missing };

// The DOS error number for a host failure: an errno value, or a DOS number the host gave.
std::uint16_t error_number(int error, IoSide side, Directory directory);

extern std::uint16_t g_pending_error;

// The pending code keeps the first failure.
inline void set_pending_error(std::uint16_t number) {
    if (g_pending_error == 0) g_pending_error = number;
}
// Sets the pending code from a host call's -errno result; name is the file it was about.
void set_host_error(long result, IoSide side, const char* name);

// Returns the pending code and clears it.
std::uint16_t error_code_query();

} // namespace vel
