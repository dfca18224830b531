// The runtime: arguments, the pending error code, the input/output check, the error stop and
// the one stop sequence every exit goes through.
#pragma once

#include "text.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vel {

// Sets up the host, the arguments and the console. Runs before anything else.
void start(int argc, char** argv);

// The command tail is the host's arguments joined with one blank, split into runs of bytes
// above 32. Argument 0 is the running executable's path; past the count an argument is empty.
std::size_t argument_count();
Text<k_text_limit> argument(std::size_t n);
const char* own_path();

// Which way a failing operation went: EIO is a read fault on one side, a write fault on the other.
enum class IoSide { read, write };

// The DOS error number for an errno value; directory_exists tells "file not found" (2) from
// "path not found" (3) for ENOENT.
std::uint16_t error_number(int error, IoSide side, bool directory_exists);

extern std::uint16_t g_pending_error;

// The pending code keeps the first failure.
inline void set_pending_error(std::uint16_t number) {
    if (g_pending_error == 0) g_pending_error = number;
}
// Sets the pending code from a host call's -errno result; name is the file it was about.
void set_host_error(long result, IoSide side, const char* name);

// Returns the pending code and clears it.
std::uint16_t error_code_query();

// The place in the program that checks or stops: by default, the caller's file and line.
struct CheckSite {
    constexpr CheckSite(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
        : file(file), line(line) {}
    const char* file;
    unsigned line;
};

// "XXXX:YYYY": a stable value for each place that checks.
std::string code_location(const CheckSite& where);

[[noreturn]] void stop(int exit_code, CheckSite where = {});
[[noreturn]] void error_stop(std::uint16_t number, CheckSite where = {});

inline void io_check(CheckSite where = {}) {
    if (g_pending_error != 0) [[unlikely]]
        error_stop(g_pending_error, where);
}

// A break during a file operation stops the program, without a message, when it returns.
void break_check_after_file_operation();

} // namespace vel
