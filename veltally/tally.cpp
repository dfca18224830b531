// Record counting: one line at a time.
#include "tally.h"

#include <cstring>

namespace vel {

void LineRing::keep() {
    for (Slot& slot : m_slots) {
        if (slot.line.data() != slot.room && !slot.line.empty()) {
            std::memcpy(slot.room, slot.line.data(), slot.line.size());
            slot.line = {slot.room, slot.line.size()};
        }
    }
}

LineKind RecordCounter::count_line() {
    ++lines;
    if (ring.slot(LineRing::k_slots) != k_record_separator.view()) return LineKind::ordinary;
    ++records;
    record_lines = lines;
    lines = 0;
    return record_lines > k_long_record_lines ? LineKind::long_record_end : LineKind::record_end;
}

} // namespace vel
