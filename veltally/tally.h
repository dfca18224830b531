// Record counting: the line ring, the record and line counts, the long records.
#pragma once

#include "common/lines.h"
#include "common/scan.h"
#include "common/text.h"
#include "common/textfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

inline constexpr Text<2> k_record_separator("..");
inline constexpr std::int64_t k_long_record_lines = 300;

// The last ten lines read: slot 1 the oldest, slot 10 the newest. Moving on by one line drops
// slot 1 and makes room in slot 10; it moves an index, not the texts. A slot's line may point
// into the file's buffer; keep() copies such lines into the ring before the buffer is refilled.
class LineRing {
  public:
    static constexpr std::size_t k_slots = 10;
    // A slot's own bytes: the longest line the reader gives.
    static constexpr std::size_t k_slot_size = k_text_limit;

    void clear() {
        for (Slot& slot : m_slots) slot.line = {};
        m_newest = k_slots - 1;
    }
    // Moves the ring on; returns the slot's bytes for the next line, which set_newest then puts
    // into slot 10.
    char* move_on() {
        m_newest = m_newest + 1 == k_slots ? 0 : m_newest + 1;
        // The dropped line goes now: a keep() during the read must not save it over the slot's
        // bytes.
        m_slots[m_newest].line = {};
        return m_slots[m_newest].bytes;
    }
    void set_newest(std::string_view line) { m_slots[m_newest].line = line; }
    std::string_view slot(std::size_t number) const {
        std::size_t index = m_newest + number;
        return m_slots[index >= k_slots ? index - k_slots : index].line;
    }
    void keep();

  private:
    struct Slot {
        char bytes[k_slot_size];
        std::string_view line;
    };
    std::array<Slot, k_slots> m_slots{};
    std::size_t m_newest = k_slots - 1;
};

enum class LineKind { ordinary, record_end, long_record_end };

// Counts are 64-bit: they never wrap.
struct RecordCounter {
    LineRing ring;
    std::int64_t records = 0;
    std::int64_t lines = 0;        // lines of the record so far, the line just read included
    std::int64_t record_lines = 0; // lines of the record that just ended

    // Counts the line just put into slot 10.
    LineKind count_line(std::string_view line) {
        return count_line(line == k_record_separator.view());
    }
    // The same, told whether the line is a record separator.
    LineKind count_line(bool separator) {
        ++lines;
        if (!separator) return LineKind::ordinary;
        ++records;
        record_lines = lines;
        lines = 0;
        return record_lines > k_long_record_lines ? LineKind::long_record_end
                                                  : LineKind::record_end;
    }
};

// Which record ends a count calls ended for: every one, or only those of records of more than
// 300 lines (the others pass with records and lines moved on, and record_lines not kept).
enum class RecordEnds : std::uint8_t { every, long_only };

// Counts a run of whole lines (each ended by a CR, or a CR and a LF, the first starting the run)
// as count_line would, line by line, into the ring, up to a Ctrl-Z; ended(kind) is called at each
// record's end that ends asks for, with the ring and the counts as count_line leaves them. The
// lines that no report can need go into neither the ring nor a call of their own: a 64-byte
// block counts its CRs and its record ends at once, unless the record may grow long in it.
// Returns the bytes counted: the run's size, or less when a Ctrl-Z ends the data inside it.
template <class Ended>
std::size_t count_whole_lines(RecordCounter& counter, std::string_view run, Ended&& ended,
                              RecordEnds ends = RecordEnds::every);

// Counts every line of a file open for reading as read_every_line would give them to
// count_line, each operation followed by the check; the runs of whole lines are counted at once
// and looked through for a Ctrl-Z (the file may have ctrl_z_in_runs). The
// ring's lines that point into the buffer must be kept before a refill (before_refill).
template <class Ended>
void count_every_line(TextFile& file, RecordCounter& counter, Ended&& ended, RecordEnds ends);

namespace detail {

// A reported record has more than 300 lines, and its report shows the last ten: the first 291
// lines of a record are never shown.
inline constexpr std::int64_t k_unshown_lines = k_long_record_lines - LineRing::k_slots + 1;

template <class Ended> struct RecordScan {
    RecordCounter& counter;
    std::string_view lines;
    Ended& ended;
    RecordEnds ends;
    std::size_t data_end = lines.size();

    // Where the count stands between blocks.
    struct Place {
        std::int64_t record_lines; // kept here while no line is visited
        std::size_t start;         // where the next visited line starts, when visited_to is here
        std::size_t visited_to;    // the end of the last block whose lines were visited
    };

    template <class P> VEL_SCAN_INLINE void run() {
        Place place{counter.lines, 0, 0};
        Blocks blocks{*this, place};
        vel::lines::scan_blocks<P>(lines.data(), 0, lines.size(), blocks);
        counter.lines = place.record_lines;
    }

    // The block scan's visitor: a pair of blocks in which no record ends and no line can be
    // shown adds its CRs at once; any other block takes a step.
    struct Blocks {
        RecordScan& counting;
        Place& place;
        template <class P>
        VEL_SCAN_INLINE bool pair(std::size_t, const scan::CrMasks& low,
                                  const scan::CrMasks& high) {
            std::int64_t in_blocks = P::popcount(low.crs) + P::popcount(high.crs);
            if (((low.after_dots | high.after_dots | low.ctrl_zs | high.ctrl_zs) == 0) &
                (place.record_lines + in_blocks <= k_unshown_lines)) [[likely]] {
                place.record_lines += in_blocks;
                return true;
            }
            return false;
        }
        template <class P>
        VEL_SCAN_INLINE bool block(std::size_t at, std::size_t count, scan::CrMasks m) {
            return counting.template step<P>(at, count, m, place);
        }
    };

    // Counts the lines of the count bytes at block; false when a Ctrl-Z in them ended the data.
    template <class P>
    VEL_SCAN_INLINE bool step(std::size_t block, std::size_t count, scan::CrMasks m, Place& place) {
        const char* bytes = lines.data();
        std::uint64_t crs = m.crs;
        std::int64_t in_block = P::popcount(crs);
        bool unshown = place.record_lines + in_block <= k_unshown_lines;
        if (((m.after_dots | m.ctrl_zs) == 0) & unshown) [[likely]] {
            // No record ends in the block, and none of its lines can be shown.
            place.record_lines += in_block;
            return true;
        }
        if (m.ctrl_zs != 0) [[unlikely]] {
            // The data ends at the Ctrl-Z: the lines after it are not counted.
            auto z = static_cast<unsigned>(std::countr_zero(m.ctrl_zs));
            std::uint64_t before = (std::uint64_t{1} << z) - 1;
            data_end = block + z;
            crs &= before;
            m = {crs, m.after_dots & before, 0};
            in_block = P::popcount(crs);
            unshown = place.record_lines + in_block <= k_unshown_lines;
        }
        if (unshown) {
            // No record that ends in the block is long.
            std::int64_t ended_lines = 0; // the block's lines in records that ended
            for (std::uint64_t candidates = m.after_dots; candidates != 0;) {
                auto bit = static_cast<unsigned>(std::countr_zero(candidates));
                candidates &= candidates - 1;
                std::size_t cr = block + bit;
                if (!vel::lines::separator_ends_at(bytes, cr)) continue;
                std::int64_t upto = P::popcount(crs & ((std::uint64_t{1} << bit) - 1)) + 1;
                ++counter.records;
                if (ends == RecordEnds::every) {
                    counter.record_lines = place.record_lines + upto - ended_lines;
                    counter.lines = 0;
                    ended(LineKind::record_end);
                }
                place.record_lines = 0;
                ended_lines = upto;
            }
            place.record_lines += in_block - ended_lines;
            return data_end == lines.size();
        }
        // The record may grow long: each line goes into the ring and is counted.
        std::size_t start = place.visited_to == block
                                ? place.start
                                : vel::lines::line_start_before(bytes, block, place.start);
        counter.lines = place.record_lines;
        while (crs != 0) {
            std::size_t cr = block + static_cast<std::size_t>(std::countr_zero(crs));
            crs &= crs - 1;
            std::size_t length = cr - start;
            std::string_view line(bytes + start, std::min(length, LineRing::k_slot_size));
            start = vel::lines::after_line_end(bytes, cr);
            counter.ring.move_on();
            counter.ring.set_newest(line);
            LineKind kind = counter.count_line(line);
            if (kind == LineKind::long_record_end ||
                (kind == LineKind::record_end && ends == RecordEnds::every))
                ended(kind);
        }
        place.record_lines = counter.lines;
        place.start = start;
        place.visited_to = block + count;
        return data_end == lines.size();
    }
};

} // namespace detail

template <class Ended>
std::size_t count_whole_lines(RecordCounter& counter, std::string_view run, Ended&& ended,
                              RecordEnds ends) {
    detail::RecordScan<Ended> work{counter, run, ended, ends};
    scan::dispatch(work);
    if (work.data_end == run.size()) return run.size();
    return vel::lines::line_start_before(run.data(), work.data_end, 0);
}

template <class Ended>
void count_every_line(TextFile& file, RecordCounter& counter, Ended&& ended, RecordEnds ends) {
    bool at_end = false;
    do {
        if (std::string_view run = whole_lines(file); !run.empty()) {
            // Past a Ctrl-Z the line reader finds it again, and the data ends there.
            skip_whole_lines(file, {run.data(), count_whole_lines(counter, run, ended, ends)});
            at_end = end_of_file(file);
            io_check();
            if (at_end) return;
        }
        // The line a refill splits, or the last one, which no line end ends.
        std::string_view line = read_line_view(file, counter.ring.move_on(), LineRing::k_slot_size);
        io_check();
        counter.ring.set_newest(line);
        LineKind kind = counter.count_line(line);
        if (kind == LineKind::long_record_end ||
            (kind == LineKind::record_end && ends == RecordEnds::every))
            ended(kind);
        at_end = end_of_file(file);
        io_check();
    } while (!at_end);
}

} // namespace vel
