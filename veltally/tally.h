// Record counting: the line ring, the record and line counts, the long records.
#pragma once

#include "common/text.h"

#include <array>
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
    // A slot's own room: the longest line the reader gives.
    static constexpr std::size_t k_room_size = k_text_limit;

    void clear() {
        for (Slot& slot : m_slots) slot.line = {};
        m_newest = k_slots - 1;
    }
    // Moves the ring on; returns the room for the next line, which set_newest then puts into
    // slot 10.
    char* move_on() {
        m_newest = m_newest + 1 == k_slots ? 0 : m_newest + 1;
        // The dropped line goes now: a keep() during the read must not save it over the room.
        m_slots[m_newest].line = {};
        return m_slots[m_newest].room;
    }
    void set_newest(std::string_view line) { m_slots[m_newest].line = line; }
    std::string_view slot(std::size_t number) const {
        std::size_t index = m_newest + number;
        return m_slots[index >= k_slots ? index - k_slots : index].line;
    }
    void keep();

  private:
    struct Slot {
        char room[k_room_size];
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
        ++lines;
        if (line != k_record_separator.view()) return LineKind::ordinary;
        ++records;
        record_lines = lines;
        lines = 0;
        return record_lines > k_long_record_lines ? LineKind::long_record_end
                                                  : LineKind::record_end;
    }
};

} // namespace vel
