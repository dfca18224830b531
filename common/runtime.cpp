// The runtime: arguments, the checks and the stop sequence.
#include "runtime.h"

#include "console.h"
#include "host.h"
#include "scan.h"

#include <cstdio>
#include <string_view>

namespace vel {

namespace {

int g_exit_code = 0;
char g_own_path[4096] = {};
int g_host_count = 0;
char** g_host_arguments = nullptr;
std::size_t g_argument_count = 0;

// Visits the runs of bytes above 32 of the command tail in order, until visit returns false.
// The tail is never built: joined with blanks, the host's arguments split into the same runs
// as each of them does alone, and so the arguments need no memory of their own at any length.
template <class Visit> void each_run(Visit&& visit) {
    for (int i = 1; i < g_host_count; ++i) {
        std::string_view word = g_host_arguments[i];
        std::size_t at = 0;
        while (at < word.size()) {
            while (at < word.size() && static_cast<unsigned char>(word[at]) <= 32) ++at;
            std::size_t begin = at;
            while (at < word.size() && static_cast<unsigned char>(word[at]) > 32) ++at;
            if (at > begin && !visit(word.substr(begin, at - begin))) return;
        }
    }
}

enum class StopLine { none, runtime_error };

// The stop sequence. It writes out the console, and the console stops on a break: that loop
// is the one place where a lower layer calls back up.
[[noreturn]] void finish(int exit_code, StopLine line, const CheckSite& where) {
    g_exit_code = exit_code;
    // A console that could not take its last output is a failure like any other write.
    std::uint16_t console_error = console_close();
    if (console_error != 0 && line == StopLine::none) {
        g_exit_code = console_error;
        line = StopLine::runtime_error;
    }
    // Buffered output files are neither written out nor closed here.
    if (line == StopLine::runtime_error) {
        char text[64];
        int length = std::snprintf(text, sizeof text, "Runtime error %03d at %s.\r\n",
                                   g_exit_code & 0xFFFF, code_location(where).data());
        if (length > 0) host::output_write(text, static_cast<std::size_t>(length));
    }
    host::exit(g_exit_code & 0xFF);
}

} // namespace

void start(int argc, char** argv) {
    // Chosen before the host starts, so that a test host may narrow it.
    scan::use_path(scan::chosen_path());
    // A closed standard stream that cannot be filled would be taken over by the first file
    // opened, and console text or the error line would land in it: the run stops before it
    // opens anything, with the number of the failure (the error line goes out where standard
    // output is open).
    if (int failure = host::start(); failure < 0) {
        set_host_error(failure, IoSide::read, nullptr);
        io_check();
    }
    host::arguments(&argc, &argv);
    host::own_path(g_own_path, sizeof g_own_path);
    g_host_count = argc;
    g_host_arguments = argv;
    g_argument_count = 0;
    each_run([](std::string_view) {
        ++g_argument_count;
        return true;
    });
    console_start();
}

std::size_t argument_count() { return g_argument_count; }

Text<k_text_limit> argument(std::size_t n) {
    if (n == 0) return Text<k_text_limit>(g_own_path);
    Text<k_text_limit> found;
    std::size_t count = 0;
    each_run([&](std::string_view run) {
        if (++count < n) return true;
        found = Text<k_text_limit>(run);
        return false;
    });
    return found;
}

const char* own_path() { return g_own_path; }

Location code_location(const CheckSite& where) {
    std::string_view file = where.file;
    std::size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u; // FNV-1a over the file's own name, folded to 16 bits
    for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    Location location;
    std::snprintf(location.text, sizeof location.text, "%04X:%04X", (hash ^ (hash >> 16)) & 0xFFFF,
                  where.line & 0xFFFF);
    return location;
}

void stop(int exit_code, CheckSite where) { finish(exit_code, StopLine::none, where); }

void error_stop(std::uint16_t number, CheckSite where) {
    finish(number, StopLine::runtime_error, where);
}

void break_check_after_file_operation() {
    if (host::break_flag()) [[unlikely]]
        finish(255, StopLine::none, CheckSite());
}

} // namespace vel
