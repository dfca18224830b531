// Runs of whole lines counted and expanded at once (the scan paths) and line by line (the
// model they are held to), for the scan test and the fuzz target.
#pragma once

#include "veltab/expand.h"
#include "veltally/tally.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// What the program sees at each record's end, written down, with the counts after the run.
struct RunCount {
    std::string log;
    std::int64_t records = 0, lines = 0;
    bool operator==(const RunCount&) const = default;
};

inline std::string record_end_log(const vel::RecordCounter& counter, vel::LineKind kind) {
    std::string log = std::to_string(counter.records) + " " + std::to_string(counter.record_lines);
    if (kind != vel::LineKind::long_record_end) return log + "\n";
    log += " long:";
    for (std::size_t slot = 1; slot <= vel::LineRing::k_slots; ++slot)
        log += std::string(counter.ring.slot(slot)) + "|";
    return log + "\n";
}

// Counting starts lines_before lines into a record; with long_only only the long records' ends
// are written down.
inline RunCount model_count(const std::vector<std::string>& lines, std::int64_t lines_before,
                            vel::RecordEnds ends = vel::RecordEnds::every) {
    vel::RecordCounter counter;
    counter.ring.clear();
    counter.lines = lines_before;
    RunCount result;
    for (const std::string& line : lines) {
        counter.ring.move_on();
        counter.ring.set_newest(line);
        vel::LineKind kind = counter.count_line(line);
        if (kind == vel::LineKind::long_record_end ||
            (kind == vel::LineKind::record_end && ends == vel::RecordEnds::every))
            result.log += record_end_log(counter, kind);
    }
    result.records = counter.records;
    result.lines = counter.lines;
    return result;
}

inline RunCount bulk_count(std::string_view run, std::int64_t lines_before,
                           vel::RecordEnds ends = vel::RecordEnds::every) {
    vel::RecordCounter counter;
    counter.ring.clear();
    counter.lines = lines_before;
    RunCount result;
    vel::count_whole_lines(
        counter, run, [&](vel::LineKind kind) { result.log += record_end_log(counter, kind); },
        ends);
    result.records = counter.records;
    result.lines = counter.lines;
    return result;
}

struct RunExpansion {
    std::string bytes;
    std::int64_t tabs = 0;
    bool overran = false; // written past the room promised after a full buffer
    bool operator==(const RunExpansion&) const = default;
};

inline RunExpansion model_expansion(const std::vector<std::string>& lines,
                                    std::string_view expansion) {
    RunExpansion result;
    for (const std::string& line : lines) {
        vel::Text<vel::k_text_limit> out;
        result.tabs += vel::expand_line(line, expansion, out);
        result.bytes += std::string(out.view()) + "\r\n";
    }
    return result;
}

// Through an output buffer of capacity bytes: a small one puts many flushes inside the run.
inline RunExpansion bulk_expansion(std::string_view run, std::string_view expansion,
                                   std::size_t capacity) {
    RunExpansion result;
    std::vector<char> buffer(capacity + vel::k_expand_overrun);
    char* full = buffer.data() + capacity;
    auto flush = [&](char* end, char*&) {
        result.overran |= end - full > static_cast<std::ptrdiff_t>(vel::k_expand_overrun);
        while (end >= full) {
            std::size_t past = static_cast<std::size_t>(end - full);
            result.bytes.append(buffer.data(), capacity);
            std::memmove(buffer.data(), full, past);
            end = buffer.data() + past;
        }
        return end;
    };
    char* end = vel::expand_lines(run, expansion, buffer.data(), full, flush, result.tabs);
    result.overran |= end == nullptr;
    if (end == nullptr) return result;
    end = flush(end, full); // the rest past full, as the file takes it
    result.bytes.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    return result;
}

} // namespace test
