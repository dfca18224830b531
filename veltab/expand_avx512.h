// The run expansion's AVX-512 widening: whole blocks in a few fixed steps, whatever their TABs.
// Its one entry is widen_blocks, which the run expansion's AVX-512 instance inlines.
#pragma once

#include "common/scan.h"
#include "common/text.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vel::detail {

// Where the run expansion stands: the next block, the output, the current line's first input and
// output bytes, the TABs so far and those before the current line.
struct RunPosition {
    std::size_t block;
    char* o;
    std::size_t line_start;
    char* line_out;
    std::int64_t tabs;
    std::int64_t line_tabs;
};

} // namespace vel::detail

#if defined(VEL_SCAN_X86)

#define VEL_WIDEN_TARGET gnu::target(VEL_AVX512_TARGET)

namespace vel::detail {

// The widest expansion the AVX-512 steps widen.
inline constexpr std::size_t k_widest = 4;

namespace widening {

// The widening of a block, for widths up to 4. Each input byte has a slot of a few bits, its
// first bit set and, for a TAB, the next width - 1 bits too; gathering the bits of a row of
// 1-in-a-slot through the slots (pext) gives the output positions that take an input byte (each
// TAB made the first of its blanks), and the byte expansion puts the bytes there and blanks
// everywhere else, 64 output bytes at a time.

// Width 2: slots of 2 bits, 32 input bytes a step.
[[VEL_WIDEN_TARGET]] VEL_SCAN_INLINE void widen_halves(const char* from, std::uint64_t tabs,
                                                       char* to) {
    constexpr std::uint64_t k_firsts = 0x5555555555555555ULL;
    const __m512i blanks = _mm512_set1_epi8(' ');
    for (unsigned at = 0; at < 64; at += 32) {
        std::uint64_t t = tabs >> at & 0xFFFFFFFF;
        std::uint64_t slots = k_firsts | _pdep_u64(t, k_firsts) << 1;
        __m512i bytes =
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at)));
        bytes = _mm512_mask_blend_epi8(t, bytes, blanks);
        _mm512_storeu_si512(to, _mm512_mask_expand_epi8(blanks, _pext_u64(k_firsts, slots), bytes));
        to += __builtin_popcountll(slots);
    }
}

// Widths 3 and 4: slots of 4 bits, a 64-bit word of them for 16 input bytes; two words go out in
// one expansion where their output fits in 64 bytes, as it does unless the 32 bytes hold more
// than 10 TABs.
[[VEL_WIDEN_TARGET]] VEL_SCAN_INLINE void widen_quarters(const char* from, std::uint64_t tabs,
                                                         std::size_t width, char* to) {
    constexpr std::uint64_t k_firsts = 0x1111111111111111ULL;
    const std::uint64_t tab_slot = (std::uint64_t{1} << width) - 2;
    const __m512i blanks = _mm512_set1_epi8(' ');
    for (unsigned at = 0; at < 64; at += 32) {
        std::uint64_t low = tabs >> at & 0xFFFF, high = tabs >> (at + 16) & 0xFFFF;
        std::uint64_t low_slots = k_firsts | _pdep_u64(low, k_firsts) * tab_slot;
        std::uint64_t high_slots = k_firsts | _pdep_u64(high, k_firsts) * tab_slot;
        std::uint64_t low_taken = _pext_u64(k_firsts, low_slots);
        std::uint64_t high_taken = _pext_u64(k_firsts, high_slots);
        unsigned low_length = static_cast<unsigned>(__builtin_popcountll(low_slots));
        unsigned high_length = static_cast<unsigned>(__builtin_popcountll(high_slots));
        __m512i bytes =
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at)));
        bytes = _mm512_mask_blend_epi8(low | high << 16, bytes, blanks);
        if (low_length + high_length <= 64) [[likely]] {
            // low_length is below 64 here: the high word's takes at least 16.
            __mmask64 taken = low_taken | high_taken << (low_length & 63);
            _mm512_storeu_si512(to, _mm512_mask_expand_epi8(blanks, taken, bytes));
        } else {
            _mm512_storeu_si512(to, _mm512_mask_expand_epi8(blanks, low_taken, bytes));
            __m512i rest = _mm512_castsi128_si512(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16)));
            rest = _mm512_mask_blend_epi8(high, rest, blanks);
            _mm512_storeu_si512(to + low_length, _mm512_mask_expand_epi8(blanks, high_taken, rest));
        }
        to += low_length + high_length;
    }
}

template <std::size_t Width>
[[VEL_WIDEN_TARGET]] void widen_blocks(const char* in, std::size_t size, char* end_of_out,
                                       RunPosition& s) {
    constexpr std::ptrdiff_t k_gain = static_cast<std::ptrdiff_t>(Width) - 1; // per TAB
    constexpr std::ptrdiff_t k_block = static_cast<std::ptrdiff_t>(scan::k_block);
    constexpr std::ptrdiff_t k_limit = static_cast<std::ptrdiff_t>(k_text_limit);
    const __m512i tab = _mm512_set1_epi8(9), cr = _mm512_set1_epi8(13), lf = _mm512_set1_epi8(10);
    std::size_t block = s.block, line_start = s.line_start;
    char* o = s.o;
    char* line_out = s.line_out;
    std::int64_t tabs = s.tabs, line_tabs = s.line_tabs;
    while (size - block >= scan::k_block) {
        const char* p = in + block;
        const __m512i bytes = _mm512_loadu_si512(p);
        const std::uint64_t tab_bits = _mm512_cmpeq_epi8_mask(bytes, tab);
        const std::uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, cr);
        const std::uint64_t lfs_after = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 1), lf);
        const std::ptrdiff_t count = __builtin_popcountll(tab_bits);
        char* const o_next = o + k_block + count * k_gain;
        // Where TABs do not shrink the output, a line's output is never shorter than its
        // input, so this bound holds the input's too.
        if ((crs & ~lfs_after) != 0 || o >= end_of_out || o_next + count - line_out > k_limit)
            break;
        if constexpr (Width == 0) {
            if (block + scan::k_block - line_start > k_text_limit) break;
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(~tab_bits, bytes));
        } else if constexpr (Width == 1) {
            _mm512_storeu_si512(o, _mm512_mask_blend_epi8(tab_bits, bytes, _mm512_set1_epi8(' ')));
        } else if constexpr (Width == 2) {
            widen_halves(p, tab_bits, o);
        } else {
            widen_quarters(p, tab_bits, Width, o);
        }
        if (crs != 0) {
            // The line after the block's last CR LF (its LF may be the next block's first
            // byte), where it starts in and out.
            const int last = 63 - std::countl_zero(crs);
            const std::ptrdiff_t after = __builtin_popcountll(tab_bits >> last);
            line_start = block + static_cast<std::size_t>(last) + 2;
            line_out = o_next + (last + 2 - k_block) - after * k_gain;
            line_tabs = tabs + count - after;
        }
        tabs += count;
        o = o_next;
        block += scan::k_block;
    }
    s = {block, o, line_start, line_out, tabs, line_tabs};
}

} // namespace widening

// Widens whole blocks from s.block on, for the width (at most k_widest), as long as each is a
// usual one: every CR has its LF, the output has not reached end_of_out, and the current line
// with the whole block (counted as the bytes and the TABs' blanks) stays within 255 characters.
// The first other block, and the run's last bytes when fewer than a block, are left to the steps
// of the run. Reads each block and the byte after it; writes up to 64 bytes past the widened
// output.
[[VEL_WIDEN_TARGET]] inline void widen_blocks(const char* in, std::size_t size, char* end_of_out,
                                              std::size_t width, RunPosition& s) {
    switch (width) {
    case 0:
        return widening::widen_blocks<0>(in, size, end_of_out, s);
    case 1:
        return widening::widen_blocks<1>(in, size, end_of_out, s);
    case 2:
        return widening::widen_blocks<2>(in, size, end_of_out, s);
    case 3:
        return widening::widen_blocks<3>(in, size, end_of_out, s);
    default:
        return widening::widen_blocks<4>(in, size, end_of_out, s);
    }
}

template <class P> inline constexpr bool k_widens = std::is_same_v<P, scan::Avx512>;

} // namespace vel::detail

#else

namespace vel::detail {
inline constexpr std::size_t k_widest = 0;
inline void widen_blocks(const char*, std::size_t, char*, std::size_t, RunPosition&) {}
template <class P> inline constexpr bool k_widens = false;
} // namespace vel::detail

#endif
