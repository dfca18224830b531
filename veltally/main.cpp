// VELTALLY: counts the records of a VEL file, shows the running count, and reports every record
// of more than 300 lines with its last ten lines.
#include "common/console.h"
#include "common/readers.h"
#include "common/runtime.h"
#include "common/startup.h"
#include "common/textfile.h"
#include "stretches.h"
#include "tally.h"

#include <string_view>

namespace {

using namespace vel;

constexpr std::string_view k_banner[] = {
    "VELTALLY V1.01 by Tovan Quarle",
    "Copyright (C) Tovan Quarle. All rights reserved.",
    "",
};

constexpr std::string_view k_usage[] = {
    "",
    "Usage :  VELTALLY [d:][path]filename xx",
    " Where:  d:  = Drive",
    "      path:  = Full path name",
    "  filename:  = Filename of the VEL file to proccess",
    "        xx:  = If anything is here, VELT will not display the",
    "               current record count.",
    "",
    "(Data in []s are optional)",
    "",
    "",
};

constexpr std::string_view k_counting = "Counting records...";
constexpr std::string_view k_backspaces = "\b\b\b\b\b\b\b\b\b\b";
constexpr std::string_view k_were_found = " records were found in ";
constexpr std::string_view k_record_number = "Record #";
constexpr std::string_view k_record_is = " is ";
constexpr std::string_view k_record_lines_end = ".";
constexpr int k_count_field = 10;

Text<k_text_limit> g_file_name;
bool g_display = true;
TextFile g_vel_file;
RecordCounter g_counter;
// What the readers found, in the findings they hand over.
StretchFinding g_findings[k_most_findings];

[[noreturn]] void usage_exit() {
    write_lines(k_usage);
    stop(1);
}

[[noreturn]] void not_found_exit() {
    write_not_found(g_file_name.view());
    usage_exit();
}

void write_running_count() {
    console_write_number(g_counter.records, k_count_field);
    console_write(k_backspaces);
    console_flush();
    io_check();
}

void write_long_record_report() {
    console_write(k_record_number);
    console_write_number(g_counter.records);
    console_write(k_record_is);
    console_write_number(g_counter.record_lines);
    console_write(k_record_lines_end);
    console_line_end();
    io_check();
    for (std::size_t slot = 1; slot <= LineRing::k_slots; ++slot) {
        console_write(g_counter.ring.slot(slot));
        console_line_end();
        io_check();
    }
}

// What a record's end asks for: the running count, and the report of a long record.
void record_ended(LineKind kind) {
    if (g_display) write_running_count();
    if (kind == LineKind::long_record_end) write_long_record_report();
}

// A large file is read by several readers, each stretch scanned where it lies and the counts
// put together in order: the same counts, console bytes and reports as line by line. False when
// the file is read the one-thread way instead (small, one processor, a thread refused).
bool count_in_stretches() {
    if (g_vel_file.kind != FileKind::disk) return false;
    auto scan = [](const Stretch& stretch, void*) { find_in_stretch(stretch, g_findings); };
    if (!readers_start(g_vel_file.handle, scan, nullptr)) return false;
    StretchTally tally(
        g_counter, g_display, [](LineKind kind, void*) { record_ended(kind); },
        [](std::int64_t first, std::int64_t last, void*) {
            // The running counts of a run of records, as write_running_count writes each.
            console_write_numbers(first, last, k_count_field, k_backspaces);
            io_check();
        },
        nullptr);
    for (bool at_end = false; !at_end;) {
        at_end = tally.take_next(g_findings);
        if (g_pending_error != 0) {
            // A failed read: everything before it has been counted and shown.
            readers_stop();
            io_check();
        }
    }
    readers_stop();
    tally.finish();
    io_check();
    return true;
}

void count_records() {
    g_counter.ring.clear();
    console_write(k_counting);
    console_flush();
    io_check();

    assign(g_vel_file, g_file_name.view());
    // The ring's lines point into the file's buffer until a refill would overwrite them.
    g_vel_file.before_refill = [](void* ring) { static_cast<LineRing*>(ring)->keep(); };
    g_vel_file.refill_context = &g_counter.ring;
    // The count finds the Ctrl-Z in its own pass over each buffer.
    g_vel_file.ctrl_z_in_runs = true;
    open_for_reading(g_vel_file);
    io_check();
    if (!count_in_stretches()) {
        // Hidden counts: only a long record's end shows anything.
        count_every_line(g_vel_file, g_counter, record_ended,
                         g_display ? RecordEnds::every : RecordEnds::long_only);
    }
    close(g_vel_file);
    io_check();
}

void write_summary() {
    console_write_number(g_counter.records, k_count_field);
    console_write(k_were_found);
    console_write(g_file_name);
    console_line_end();
    io_check();
}

} // namespace

int main(int argc, char** argv) {
    vel::start(argc, argv);
    startup_switch();

    // 1. The name as typed.
    g_file_name = argument(1);
    // 2, 3. Banner and self-check, before any argument check.
    write_lines(k_banner);
    self_check_step();
    // 4. Without a name only the usage text; any second argument hides the running count.
    if (g_file_name.empty()) usage_exit();
    g_display = argument(2).empty();
    // 5. The file must be there (and open for reading and writing).
    if (!existence_test(g_file_name.view())) not_found_exit();
    // 6 to 8. The count, the summary, the stop.
    count_records();
    write_summary();
    stop(0);
}
