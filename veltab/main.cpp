// VELTAB: expands the TABs of a VEL file in place, keeping the original as the .bak file.
#include "common/console.h"
#include "common/parse.h"
#include "common/runtime.h"
#include "common/startup.h"
#include "common/textfile.h"
#include "common/writer.h"
#include "expand.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

using namespace vel;

constexpr std::string_view k_banner[] = {
    "VELTAB V1.00 by Tovan Quarle",
    "Copyright (C) Tovan Quarle. All rights reserved.",
    "",
};

constexpr std::string_view k_usage[] = {
    "",
    "Usage :  VELTAB   [d:][path]filename xx",
    " Where:  d:  = Drive",
    "      path:  = Full path name",
    "  filename:  = Filename of the VEL file to proccess",
    "               (Default extension is .VEL",
    "        xx:  = How many spaces to expand tabs to.  (1-255)",
    "",
    "(Data in []s are optional)",
    "",
    "",
};

constexpr std::string_view k_backup_exists[] = {
    ".BAKup file allready exsits for this file.",
    "Aborting program.",
};

constexpr std::string_view k_expanding = "Expanding Tabs...";
constexpr std::string_view k_were_expanded = " tabs were expanded in file ";

constexpr Text<4> k_default_extension(".VEL");
constexpr Text<4> k_backup_extension(".bak");
constexpr std::int32_t k_widest_tab = 255;

Text<k_text_limit> g_file_argument;
PathParts g_parts;
Text<k_text_limit> g_input_name;
Text<k_text_limit> g_backup_name;
Text<k_text_limit> g_expansion;
std::int64_t g_tab_count = 0;
// A line a refill splits, with the expansion's slack; lines in the buffer have the buffer's.
char g_split_line[k_text_limit + k_read_slack];
static_assert(k_buffer_slack >= k_read_slack && k_buffer_slack >= k_run_slack,
              "the expansion reads past a line's end");
static_assert(k_write_overrun >= k_expand_overrun, "the expansion writes past a full buffer");
Text<k_text_limit> g_output_line;
// The file as it was: opened once, renamed to the backup name while held, then read.
TextFile g_backup;
TextFile g_output;

[[noreturn]] void usage_exit() {
    write_lines(k_usage);
    stop(1);
}

Text<k_text_limit> name_with(const Text<k_extension_limit>& extension) {
    return join(join(g_parts.directory, g_parts.name), extension);
}

// Nothing for an absent, malformed or out-of-range width.
std::optional<std::int32_t> tab_width() {
    Conversion width = convert_number(argument(2).view());
    if (width.error_position != 0 || width.value < 0 || width.value > k_widest_tab) return {};
    return width.value;
}

// Exactly width blanks; none for 0.
Text<k_text_limit> expansion_text(std::int32_t width) {
    Text<k_text_limit> text;
    std::fill_n(text.buffer(), width, ' ');
    text.set_length(static_cast<std::size_t>(width));
    return text;
}

void write_expanded(std::string_view line) {
    // Straight into the output buffer where the line fits before the buffer is full.
    if (char* out = write_space(g_output, k_expand_out_size)) {
        std::size_t length = expand_into(line, g_expansion.view(), out, g_tab_count);
        out[length] = '\r';
        out[length + 1] = '\n';
        wrote(g_output, length + 2);
    } else {
        g_tab_count += expand_line(line, g_expansion.view(), g_output_line);
        write_text(g_output, g_output_line.view());
        write_line_end(g_output);
    }
    io_check();
}

// Whole lines go straight into the output buffer; a device's output takes them line by line.
void write_expanded_lines(std::string_view run) {
    char* out = write_stretch(g_output);
    if (out == nullptr) {
        for_each_line(run, k_text_limit, write_expanded);
        return;
    }
    out = expand_lines(
        run, g_expansion.view(), out, full(g_output),
        [](char* end, char*& out_end) {
            char* next = stretch_wrote(g_output, end);
            out_end = full(g_output); // written behind: the next bytes go to the next buffer
            return next;
        },
        g_tab_count);
    if (out != nullptr) stretch_wrote(g_output, out);
    io_check();
}

void expand_file() {
    console_write(k_expanding);
    console_flush();
    io_check();

    // 12. The backup is the file opened before the rename, read from that open.
    g_tab_count = 0;
    // Every input line gives one output line; an empty file gives one empty line.
    read_every_line(
        g_backup, k_text_limit, write_expanded_lines, [] { return g_split_line; }, write_expanded);
    close(g_backup);
    io_check();
    close(g_output);
    io_check();
}

} // namespace

int main(int argc, char** argv) {
    vel::start(argc, argv);
    startup_switch();

    // 1. Without a file argument only the usage text, no banner.
    g_file_argument = argument(1);
    if (g_file_argument.empty()) usage_exit();
    // 2, 3. Banner and self-check.
    write_lines(k_banner);
    self_check_step();
    // 4. The parts of the name; no extension means ".VEL".
    g_parts = split_path(g_file_argument.view());
    if (g_parts.extension.empty()) g_parts.extension = k_default_extension;
    // 5. A backup that is already there stops everything before the disk changes.
    g_backup_name = name_with(k_backup_extension);
    if (existence_test(g_backup_name.view())) {
        write_lines(k_backup_exists);
        stop(1);
    }
    // 6. The file becomes the backup (renaming never replaces); only a file that can be read,
    // so that a directory, a FIFO, a device or a dangling link is never moved aside. It is
    // opened once and held: another user who swaps what the names hold between the steps
    // gets error 5 after the rename, and nothing swapped in is ever read.
    g_input_name = name_with(g_parts.extension);
    assign(g_backup, g_input_name.view());
    open_input(g_backup);
    io_check();
    // A large file is written behind, by a thread had now, before the disk changes.
    bool behind = worth_writing_behind(g_backup) && writer_start();
    rename(g_backup, g_backup_name.view());
    io_check();
    // 7. The new file under the input name, with no permission the original lacked.
    assign(g_output, g_input_name.view());
    create_for_writing_like(g_output, g_backup);
    io_check();
    if (behind) write_behind(g_output);
    // 8, 9. The tab width and its expansion text; without a valid width only the usage text.
    std::optional<std::int32_t> width = tab_width();
    if (!width) usage_exit();
    g_expansion = expansion_text(*width);
    // 10. The backup must open for reading and writing (not read-only).
    if (!existence_test(g_backup_name.view())) {
        write_not_found(g_backup_name.view());
        usage_exit();
    }
    // 11 to 14. The expansion, line by line.
    expand_file();
    // 15, 16. The end message, on the line of the progress text.
    console_write_number(g_tab_count);
    console_write(k_were_expanded);
    console_write(g_backup_name);
    console_line_end();
    io_check();
    stop(0);
}
