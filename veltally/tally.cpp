// Record counting: the ring's save before a refill.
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

} // namespace vel
