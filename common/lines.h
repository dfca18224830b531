// The line rule, and the block scan that finds its events 64 bytes at a time.
//
// A CR ends a line, and a LF right after it belongs to that line end; a LF anywhere else is an
// ordinary character. A Ctrl-Z ends the data: nothing from it on is read. A line whose CR comes
// right after two dots that begin the line (the data's first bytes, or bytes right after a CR
// or a CR LF) is a record separator. Readers keep at most the first 255 characters of a line.
// docs/lines.md maps each reader to this rule.
#pragma once

#include "scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vel::lines {

inline constexpr char k_cr = 13, k_lf = 10, k_ctrl_z = 26, k_dot = '.';

// Where the line after the CR at cr begins: past the CR and a LF right after it. The byte after
// the CR must be readable.
inline std::size_t after_line_end(const char* bytes, std::size_t cr) {
    return cr + 1 + (bytes[cr + 1] == k_lf ? 1 : 0);
}

// Whether the two dots before the CR at cr follow a line end: a CR, or a CR and its LF, right
// before them. The four bytes before the CR must be readable.
inline bool dots_follow_line_end(const char* bytes, std::ptrdiff_t cr) {
    char before = bytes[cr - 3];
    return before == k_cr || (before == k_lf && bytes[cr - 4] == k_cr);
}

// Whether the CR at cr (after two dots) of a run that starts at a line start ends a record
// separator: the dots begin their line, the run's first or one after a line end.
inline bool separator_ends_at(const char* bytes, std::size_t cr) {
    if (cr == 2) return true;
    if (cr == 3) return bytes[0] == k_cr;
    return dots_follow_line_end(bytes, static_cast<std::ptrdiff_t>(cr));
}

// Where the line that goes on at `at` begins: after the last CR before it (and its LF), or at
// from when none lies between them.
inline std::size_t line_start_before(const char* bytes, std::size_t at, std::size_t from) {
    for (std::size_t i = at; i > from; --i)
        if (bytes[i - 1] == k_cr) return i + (bytes[i] == k_lf ? 1 : 0);
    return from;
}

// A block's line events: its CRs, those of them right after two dots, and its Ctrl-Zs, from the
// path's masks; dots_before holds the dots of the two bytes before the block (bit 0 the first of
// them) and is moved on.
template <class P>
VEL_SCAN_INLINE scan::CrMasks block_events(const char* bytes, std::size_t count,
                                           std::uint64_t& dots_before) {
    scan::Masks m = scan::masks_of<P>(bytes, count, k_cr, k_dot, k_ctrl_z);
    std::uint64_t after_dots =
        m.first & (m.second << 1 | dots_before >> 1) & (m.second << 2 | dots_before);
    dots_before = m.second >> 62;
    return {m.first, after_dots, m.third};
}

// The bytes of the block at bytes: up to where the memory's 64-byte blocks begin, so that the
// blocks after it are aligned loads.
inline std::size_t to_aligned(const char* bytes, std::size_t size) {
    auto misaligned = reinterpret_cast<std::uintptr_t>(bytes) % scan::k_block;
    return std::min(size, scan::k_block - static_cast<std::size_t>(misaligned));
}

// The dots of the two bytes before at as a carry (bit 0 the first), of those from `from` on.
inline std::uint64_t dots_before(const char* bytes, std::size_t at, std::size_t from) {
    return std::uint64_t{at >= from + 2 && bytes[at - 2] == k_dot} |
           std::uint64_t{at >= from + 1 && bytes[at - 1] == k_dot} << 1;
}

// The events of a whole block with two bytes of the scan before it.
template <class P>
VEL_SCAN_INLINE scan::CrMasks whole_block_events(const char* bytes, std::uint64_t& dots_before) {
    if constexpr (requires { P::cr_masks(bytes); })
        return P::cr_masks(bytes); // it reads the two bytes before the block itself
    else
        return block_events<P>(bytes, scan::k_block, dots_before);
}

// Scans the bytes from `from` up to size a block at a time and hands each block's events to the
// visitor: first the blocks up to the first aligned one with two bytes of the scan before it,
// then two whole blocks at a time, then the rest. visitor.pair<P>(at, low, high) may take two
// whole blocks at once (true: the scan goes on after them); otherwise, and for every other
// block, visitor.block<P>(at, count, events) takes its count bytes, false to stop the scan.
// Events past a Ctrl-Z are the visitor's to drop. The two bytes before `from` need not be
// readable, and no byte past size is read.
template <class P, class Visitor>
VEL_SCAN_INLINE void scan_blocks(const char* bytes, std::size_t from, std::size_t size,
                                 Visitor& visitor) {
    constexpr std::size_t k_block = scan::k_block;
    std::uint64_t dots = 0;
    std::size_t at = from;
    while (at < size && (at < from + 2 || to_aligned(bytes + at, size) < k_block)) {
        std::size_t valid = to_aligned(bytes + at, size - at);
        if (!visitor.template block<P>(at, valid, block_events<P>(bytes + at, valid, dots))) return;
        at += valid;
        dots = dots_before(bytes, at, from); // a block cut short carries no last two bytes
    }
    for (; at + 2 * k_block <= size; at += 2 * k_block) {
        scan::CrMasks low = whole_block_events<P>(bytes + at, dots);
        scan::CrMasks high = whole_block_events<P>(bytes + at + k_block, dots);
        if (visitor.template pair<P>(at, low, high)) [[likely]]
            continue;
        if (!visitor.template block<P>(at, k_block, low) ||
            !visitor.template block<P>(at + k_block, k_block, high))
            return;
    }
    for (; at < size; at += k_block) {
        std::size_t valid = std::min(k_block, size - at);
        if constexpr (requires { P::cr_masks(bytes); }) dots = dots_before(bytes, at, from);
        if (!visitor.template block<P>(at, valid, block_events<P>(bytes + at, valid, dots))) return;
    }
}

} // namespace vel::lines
