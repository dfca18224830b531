// Record counting: the line ring, the record and line counts, the long records.
#pragma once

#include "common/scan.h"
#include "common/text.h"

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
// A slot may instead hold only the place of its line in the file (set_newest_at), whose bytes
// read_placed() reads into the slot's room before the ring is shown.
class LineRing {
  public:
    static constexpr std::size_t k_slots = 10;
    // A slot's own room: the longest line the reader gives.
    static constexpr std::size_t k_room_size = k_text_limit;

    void clear() {
        for (Slot& slot : m_slots) {
            slot.line = {};
            slot.placed = false;
        }
        m_newest = k_slots - 1;
    }
    // Moves the ring on; returns the room for the next line, which set_newest then puts into
    // slot 10.
    char* move_on() {
        m_newest = m_newest + 1 == k_slots ? 0 : m_newest + 1;
        // The dropped line goes now: a keep() during the read must not save it over the room.
        m_slots[m_newest].line = {};
        m_slots[m_newest].placed = false;
        return m_slots[m_newest].room;
    }
    void set_newest(std::string_view line) { m_slots[m_newest].line = line; }
    // The newest line is the length bytes at offset at of the file (length at most the room's).
    void set_newest_at(std::uint64_t at, std::size_t length) {
        Slot& slot = m_slots[m_newest];
        slot.line = {};
        slot.at = at;
        slot.length = length;
        slot.placed = true;
    }
    // Reads every line set by its place into its slot's room; read(into, size, offset) gives
    // the bytes read, or less than 0 for a failure, which ends it with false.
    using Read = long (*)(char* into, std::size_t size, std::uint64_t offset);
    bool read_placed(Read read);
    std::string_view slot(std::size_t number) const {
        std::size_t index = m_newest + number;
        return m_slots[index >= k_slots ? index - k_slots : index].line;
    }
    void keep();

  private:
    struct Slot {
        char room[k_room_size];
        std::string_view line;
        std::uint64_t at;
        std::size_t length;
        bool placed;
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

// Counts a run of whole lines (each ended by a CR, or a CR and a LF, the first starting the run)
// as count_line would, line by line, into the ring; ended(kind) is called at each record's end,
// with the ring and the counts as count_line leaves them. The lines that no report can need go
// into neither the ring nor a call of their own: a 64-byte block counts its CRs at once, unless
// one of them may end a record separator line or the record may grow long.
template <class Ended>
void count_whole_lines(RecordCounter& counter, std::string_view run, Ended&& ended);

namespace detail {

// A reported record has more than 300 lines, and its report shows the last ten: the first 291
// lines of a record are never shown.
inline constexpr std::int64_t k_unshown_lines = k_long_record_lines - LineRing::k_slots + 1;

// Whether the CR at cr (after two dots) ends a record separator line: the dots begin their line,
// the run's first or one after a CR, or after a CR and its LF.
inline bool separator_ends_at(const char* bytes, std::size_t cr) {
    if (cr == 2) return true;
    char before = bytes[cr - 3];
    return before == 13 || (before == 10 && cr >= 4 && bytes[cr - 4] == 13);
}

template <class Ended> struct RecordScan {
    RecordCounter& counter;
    std::string_view lines;
    Ended& ended;

    template <class P> VEL_SCAN_INLINE void run() {
        constexpr char k_cr = 13, k_lf = 10, k_dot = '.';
        const char* bytes = lines.data();
        std::int64_t record_lines = counter.lines; // kept here while no line is visited
        std::size_t start = 0;                     // where the next visited line starts
        // The last CR counted at once, found only when a line is visited after it.
        std::size_t counted_block = 0;
        std::uint64_t counted_crs = 0;
        std::uint64_t dots_before = 0; // the last two bytes of the block before, as dot bits
        for (std::size_t block = 0; block < lines.size(); block += scan::k_block) {
            std::size_t valid = std::min(scan::k_block, lines.size() - block);
            scan::Masks m = scan::masks_of<P>(bytes + block, valid, k_cr, k_dot, k_dot);
            std::uint64_t crs = m.first;
            // Only a CR right after two dots may end a record separator line.
            std::uint64_t candidates =
                crs & (m.second << 1 | dots_before >> 1) & (m.second << 2 | dots_before);
            dots_before = m.second >> 62;
            if (crs == 0) continue;
            std::int64_t in_block = P::popcount(crs);
            if (record_lines + in_block <= k_unshown_lines) {
                // No line of the block can be shown: its records end without the ring.
                std::int64_t ended_lines = 0; // the block's lines in records that ended
                while (candidates != 0) [[unlikely]] {
                        auto bit = static_cast<unsigned>(std::countr_zero(candidates));
                        candidates &= candidates - 1;
                        std::size_t cr = block + bit;
                        if (!separator_ends_at(bytes, cr)) continue;
                        std::int64_t upto = P::popcount(crs & ((std::uint64_t{1} << bit) - 1)) + 1;
                        counter.lines = record_lines + upto - ended_lines;
                        ++counter.records;
                        counter.record_lines = counter.lines;
                        counter.lines = 0;
                        ended(LineKind::record_end);
                        record_lines = 0;
                        ended_lines = upto;
                    }
                record_lines += in_block - ended_lines;
                counted_block = block;
                counted_crs = crs;
                continue;
            }
            if (counted_crs != 0) {
                std::size_t last =
                    counted_block + 63 - static_cast<std::size_t>(std::countl_zero(counted_crs));
                start = last + 1 + (bytes[last + 1] == k_lf ? 1 : 0);
                counted_crs = 0;
            }
            counter.lines = record_lines;
            while (crs != 0) {
                std::size_t cr = block + static_cast<std::size_t>(std::countr_zero(crs));
                crs &= crs - 1;
                std::size_t length = cr - start;
                std::string_view line(bytes + start, std::min(length, LineRing::k_room_size));
                start = cr + 1 + (bytes[cr + 1] == k_lf ? 1 : 0);
                counter.ring.move_on();
                counter.ring.set_newest(line);
                if (LineKind kind = counter.count_line(line); kind != LineKind::ordinary)
                    ended(kind);
            }
            record_lines = counter.lines;
        }
        counter.lines = record_lines;
    }
};

} // namespace detail

template <class Ended>
void count_whole_lines(RecordCounter& counter, std::string_view run, Ended&& ended) {
    detail::RecordScan<Ended> work{counter, run, ended};
    scan::dispatch(work);
}

} // namespace vel
