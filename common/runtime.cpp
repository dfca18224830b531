// The runtime: arguments, the checks and the stop sequence.
#include "runtime.h"

#include "console.h"
#include "host.h"

#include <cstdio>
#include <vector>

namespace vel {

namespace {

int g_exit_code = 0;
char g_own_path[4096] = {};
std::string g_tail;
struct Run {
    std::size_t start, length;
};
std::vector<Run> g_runs;

void split_tail() {
    g_runs.clear();
    std::size_t i = 0;
    while (i < g_tail.size()) {
        while (i < g_tail.size() && static_cast<unsigned char>(g_tail[i]) <= 32) ++i;
        std::size_t begin = i;
        while (i < g_tail.size() && static_cast<unsigned char>(g_tail[i]) > 32) ++i;
        if (i > begin) g_runs.push_back({begin, i - begin});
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
                                   g_exit_code & 0xFFFF, code_location(where).c_str());
        if (length > 0) host::output_write(text, static_cast<std::size_t>(length));
    }
    host::exit(g_exit_code & 0xFF);
}

} // namespace

void start(int argc, char** argv) {
    host::start();
    host::arguments(&argc, &argv);
    host::own_path(g_own_path, sizeof g_own_path);
    g_tail.clear();
    for (int i = 1; i < argc; ++i) {
        if (i > 1) g_tail += ' ';
        g_tail += argv[i];
    }
    split_tail();
    console_start();
}

std::size_t argument_count() { return g_runs.size(); }

Text<k_text_limit> argument(std::size_t n) {
    if (n == 0) return Text<k_text_limit>(g_own_path);
    if (n > g_runs.size()) return {};
    const Run& run = g_runs[n - 1];
    return Text<k_text_limit>(std::string_view(g_tail).substr(run.start, run.length));
}

const char* own_path() { return g_own_path; }

std::string code_location(const CheckSite& where) {
    std::string_view file = where.file;
    std::size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u; // FNV-1a over the file's own name, folded to 16 bits
    for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", (hash ^ (hash >> 16)) & 0xFFFF,
                  where.line & 0xFFFF);
    return text;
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
