// Record counting: the line ring, the record and line counts, the long records.
#pragma once

#include "common/text.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vel {

inline constexpr Text<2> k_record_separator("..");
inline constexpr std::int64_t k_long_record_lines = 300;

// The last ten lines read: slot 1 the oldest, slot 10 the newest. Moving on by one line drops
// slot 1 and makes room in slot 10; it moves an index, not the texts.
class LineRing {
public:
    static constexpr std::size_t k_slots = 10;

    void empty() {
        for (auto& slot : m_slots) slot = {};
        m_newest = k_slots - 1;
    }
    // Moves the ring on; the next line is read into the slot returned, now slot 10.
    Text<k_text_limit>& move_on() {
        m_newest = (m_newest + 1) % k_slots;
        return m_slots[m_newest];
    }
    const Text<k_text_limit>& slot(std::size_t number) const {
        return m_slots[(m_newest + number) % k_slots];
    }

private:
    std::array<Text<k_text_limit>, k_slots> m_slots{};
    std::size_t m_newest = k_slots - 1;
};

enum class LineKind { ordinary, record_end, long_record_end };

// Counts are 64-bit: they never wrap.
struct RecordCounter {
    LineRing ring;
    std::int64_t records = 0;
    std::int64_t lines = 0;        // lines of the record so far, the line just read included
    std::int64_t record_lines = 0; // lines of the record that just ended

    // Counts the line now in slot 10.
    LineKind count_line();
};

} // namespace vel
