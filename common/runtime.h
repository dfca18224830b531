// The runtime: arguments, the input/output check, the error stop and the one stop sequence every
// exit goes through.
#pragma once

#include "error.h"
#include "text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

// Sets up the host, the arguments and the console. Runs before anything else. The arguments
// are read where they are, so they must last the whole run (main's do).
void start(int argc, char** argv);

// The command tail is the host's arguments joined with one blank, split into runs of bytes
// above 32. Argument 0 is the running executable's path; past the count an argument is empty.
std::size_t argument_count();
Text<k_text_limit> argument(std::size_t n);
const char* own_path();

// The place in the program that checks or stops: by default, the caller's file and line.
struct CheckSite {
    constexpr CheckSite(const char* caller_file = __builtin_FILE(),
                        unsigned caller_line = __builtin_LINE())
        : file(caller_file), line(caller_line) {}
    const char* file;
    unsigned line;
};

// "XXXX:YYYY": a stable value for each place that checks.
struct Location {
    char text[10] = {};
    std::string_view view() const { return {text, 9}; }
    const char* data() const { return text; }
};
Location code_location(const CheckSite& where);

[[noreturn]] void stop(int exit_code, CheckSite where = {});
[[noreturn]] void error_stop(std::uint16_t number, CheckSite where = {});

inline void io_check(CheckSite where = {}) {
    if (g_pending_error != 0) [[unlikely]]
        error_stop(g_pending_error, where);
}

// What the stop waits for before the process ends: a write still under way (writer.h).
void at_stop(void (*wait)());

// A break during a file operation stops the program, without a message, when it returns.
void break_check_after_file_operation();

} // namespace vel
