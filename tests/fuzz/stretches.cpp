// Counting in stretches by several readers, at any stretch size, and in one thread through a
// buffer of that size, against the line-by-line model.
#include "host_memory.h"

#include "common/error.h"
#include "common/readers.h"
#include "common/scan.h"
#include "common/textfile.h"
#include "tests/line_model.h"
#include "veltally/stretches.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

vel::StretchFinding g_findings[vel::k_most_findings];
vel::RecordCounter g_counter;
std::string g_log;

// A record's end as the console shows it: its number, and for a long record its length and
// the ring's ten lines.
void log_end(vel::LineKind kind, void*) {
    g_log += std::to_string(g_counter.records);
    if (kind == vel::LineKind::long_record_end) {
        g_log += " " + std::to_string(g_counter.record_lines) + ":";
        for (std::size_t slot = 1; slot <= vel::LineRing::k_slots; ++slot)
            g_log += std::string(g_counter.ring.slot(slot)) + "|";
    }
    g_log += "\n";
}

void log_ends(std::int64_t first, std::int64_t last, void*) {
    if (g_counter.records != last) std::abort();
    for (std::int64_t record = first; record <= last; ++record)
        g_log += std::to_string(record) + "\n";
}

std::string model_log(const std::vector<std::string>& lines, bool every_end) {
    std::string log;
    long long records = 0, count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ++count;
        if (lines[i] != "..") continue;
        ++records;
        if (count > 300) {
            log += std::to_string(records) + " " + std::to_string(count) + ":";
            for (std::size_t k = i - 9; k <= i; ++k) log += lines[k] + "|";
            log += "\n";
        } else if (every_end) {
            log += std::to_string(records) + "\n";
        }
        count = 0;
    }
    return log + "records " + std::to_string(records) + "\n";
}

// The one-thread count: runs of whole lines counted at once, the Ctrl-Z found by the count.
void count_in_one_thread(std::size_t capacity, bool every_end) {
    vel::TextFile file;
    file.capacity = capacity;
    file.before_refill = [](void* ring) { static_cast<vel::LineRing*>(ring)->keep(); };
    file.refill_context = &g_counter.ring;
    file.ctrl_z_in_runs = true;
    vel::assign(file, "memory");
    vel::open_for_reading(file);
    vel::count_every_line(
        file, g_counter, [](vel::LineKind kind) { log_end(kind, nullptr); },
        every_end ? vel::RecordEnds::every : vel::RecordEnds::long_only);
    vel::close(file);
}

void check(const std::string& expected, const char* how) {
    if (vel::g_pending_error != 0) std::abort(); // the memory host never fails a read
    g_log += "records " + std::to_string(g_counter.records) + "\n";
    if (g_log == expected) return;
    std::fprintf(stderr, "%s:\n%s\nline by line:\n%s\n", how, g_log.c_str(), expected.c_str());
    std::abort();
}

void reset_count() {
    g_counter = {};
    g_counter.ring.clear();
    g_log.clear();
}

} // namespace

// Input: the stretch size (1 to 200, or 300 to 2500), the readers, the read size, the scan path and
// whether every record's end is asked for, then the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    // Stretches of up to 200 bytes put an edge everywhere; longer ones hold whole long records.
    vel::g_read_plan.stretch = data[0] < 200 ? 1 + data[0] : 300 + (data[0] - 200) * 40u;
    vel::g_read_plan.smallest = 0;
    vel::g_read_plan.most_readers = 2 + data[1] % 3;
    std::size_t chunk = 1 + data[2] % 300;
    vel::scan::use_path(static_cast<vel::scan::Path>(data[3] % 4));
    bool every_end = data[4] & 1;
    data += 5;
    size -= 5;

    std::vector<std::string> lines = test::model_lines({reinterpret_cast<const char*>(data), size});
    std::string expected = model_log(lines, every_end);

    vel::fuzz::serve(data, size, chunk);
    reset_count();
    count_in_one_thread(vel::g_read_plan.stretch, every_end);
    check(expected, "one thread");

    vel::fuzz::serve(data, size, chunk);
    reset_count();
    auto scan = [](const vel::Stretch& stretch, void*) {
        vel::find_in_stretch(stretch, g_findings);
    };
    // The host lends no thread in a machine of one processor: nothing to hold to the model.
    if (!vel::readers_start(3, scan, nullptr)) return 0;
    vel::StretchTally tally(g_counter, every_end, log_end, log_ends, nullptr);
    for (bool at_end = false; !at_end;) {
        at_end = tally.take_next(g_findings);
        if (vel::g_pending_error != 0) std::abort(); // the memory host never fails a read
    }
    vel::readers_stop();
    tally.finish();
    check(expected, "in stretches");
    return 0;
}
