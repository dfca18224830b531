// Record counting: the ring's save before a refill.
#include "tally.h"

#include <cstring>

namespace vel {

void LineRing::keep() {
    for (Slot& slot : m_slots) {
        if (slot.line.data() != slot.bytes && !slot.line.empty()) {
            std::memcpy(slot.bytes, slot.line.data(), slot.line.size());
            slot.line = {slot.bytes, slot.line.size()};
        }
    }
}

} // namespace vel
