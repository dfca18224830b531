// Record counting: the ring's save before a refill, and the reading of lines known by place.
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

namespace {

// Ten lines that lie close together are read at once.
constexpr std::size_t k_span_room = 4096;
char g_span[k_span_room];

} // namespace

bool LineRing::read_placed(Read read) {
    std::uint64_t from = ~std::uint64_t{0}, to = 0;
    for (const Slot& slot : m_slots) {
        if (!slot.placed) continue;
        from = std::min(from, slot.at);
        to = std::max(to, slot.at + slot.length);
    }
    if (from > to) return true;
    bool at_once = to - from <= k_span_room;
    long got = 0;
    if (at_once && (got = read(g_span, static_cast<std::size_t>(to - from), from)) < 0)
        return false;
    for (Slot& slot : m_slots) {
        if (!slot.placed) continue;
        std::size_t length = 0;
        if (at_once) {
            // A file cut short since it was scanned gives the bytes still there.
            auto offset = static_cast<std::size_t>(slot.at - from);
            auto have = static_cast<std::size_t>(got);
            length = offset >= have ? 0 : std::min(slot.length, have - offset);
            std::memcpy(slot.room, g_span + offset, length);
        } else if (slot.length > 0) {
            long n = read(slot.room, slot.length, slot.at);
            if (n < 0) return false;
            length = static_cast<std::size_t>(n);
        }
        slot.line = {slot.room, length};
        slot.placed = false;
    }
    return true;
}

} // namespace vel
