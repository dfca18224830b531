// The line expansion: every TAB becomes the expansion text, the result cut at 255 characters.
#pragma once

#include "common/scan.h"
#include "common/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace vel {

// Expands line into out and returns the number of TABs in line, those whose spaces no longer
// fit included.
std::int64_t expand_line(std::string_view line, std::string_view expansion,
                         Text<k_text_limit>& out);
// The same into out; returns the length written (at most 255) and adds the TABs to tabs. The
// line must stay readable for k_read_slack bytes after its end, and out must have room for
// k_expand_room bytes: the expansion works 16 bytes at a time.
inline constexpr std::size_t k_read_slack = 16;
inline constexpr std::size_t k_expand_room = k_text_limit + 32;
std::size_t expand_into(std::string_view line, std::string_view expansion, char* out,
                        std::int64_t& tabs);

// Expands a run of whole lines (each ended by a CR, or a CR and a LF, the first starting the
// run) to out, each line as expand_into makes it and followed by CR LF, and adds their TABs to
// tabs. At some line ends where out has passed full, flush(out, full) takes the bytes and gives
// the new out (nullptr: stop), and moves full with it where the bytes go on in another room. Writes
// at most k_expand_overrun bytes past full; reads up to k_run_slack bytes past the run. Returns
// where the output ends (which may lie past full), nullptr after a stop.
inline constexpr std::size_t k_expand_overrun = 64 * 256 + 2 * k_text_limit + 64;
inline constexpr std::size_t k_run_slack = 64;
template <class Flush>
char* expand_lines(std::string_view run, std::string_view expansion, char* out, char* full,
                   Flush&& flush, std::int64_t& tabs);

namespace detail {

inline constexpr char k_blank_block[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                           ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                           ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The bytes from 32 on of a copy whose first 32 are made.
inline void copy_rest(char* to, const char* from, std::size_t length) {
    for (std::size_t k = 32; k < length; k += 32) std::memcpy(to + k, from + k, 32);
}

// Where a stretch of widened blocks stands: the next block, the output, the current line's
// first input and output bytes, the TABs so far and those before the current line.
struct Stand {
    std::size_t block;
    char* o;
    std::size_t line_start;
    char* line_out;
    std::int64_t tabs;
    std::int64_t line_tabs;
};

#if defined(VEL_SCAN_X86)
#define VEL_WIDEN_TARGET gnu::target(VEL_AVX512_TARGET)

// The widening of a whole block in AVX-512, for widths up to 4. Each input byte has a slot of a
// few bits, its first bit set and, for a TAB, the next width - 1 bits too; gathering the bits of
// a row of 1-in-a-slot through the slots (pext) gives the output positions that take an input
// byte (each TAB made the first of its blanks), and the byte expansion puts the bytes there and
// blanks everywhere else, 64 output bytes at a time.
struct Widen {
    static constexpr std::size_t k_widest = 4;

    // Width 2: slots of 2 bits, 32 input bytes a step.
    [[VEL_WIDEN_TARGET]] VEL_SCAN_INLINE static void widen_halves(const char* from,
                                                                  std::uint64_t tabs, char* to) {
        constexpr std::uint64_t k_firsts = 0x5555555555555555ULL;
        const __m512i blanks = _mm512_set1_epi8(' ');
        for (unsigned at = 0; at < 64; at += 32) {
            std::uint64_t t = tabs >> at & 0xFFFFFFFF;
            std::uint64_t slots = k_firsts | _pdep_u64(t, k_firsts) << 1;
            __m512i bytes = _mm512_castsi256_si512(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at)));
            bytes = _mm512_mask_blend_epi8(t, bytes, blanks);
            _mm512_storeu_si512(to,
                                _mm512_mask_expand_epi8(blanks, _pext_u64(k_firsts, slots), bytes));
            to += __builtin_popcountll(slots);
        }
    }

    // Widths 3 and 4: slots of 4 bits, a 64-bit word of them for 16 input bytes; two words go
    // out in one expansion where their output fits in 64 bytes, as it does unless the 32 bytes
    // hold more than 10 TABs.
    [[VEL_WIDEN_TARGET]] VEL_SCAN_INLINE static void
    widen_quarters(const char* from, std::uint64_t tabs, std::size_t width, char* to) {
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
            __m512i bytes = _mm512_castsi256_si512(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at)));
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
                _mm512_storeu_si512(to + low_length,
                                    _mm512_mask_expand_epi8(blanks, high_taken, rest));
            }
            to += low_length + high_length;
        }
    }

    // Widens whole blocks from s.block on, each started before look_at, as long as each is a
    // usual one: every CR has its LF, the output has not reached end_of_room, and the current
    // line with the whole block (counted as the bytes and the TABs' blanks) stays within 255
    // characters. The first other block is left to the steps of the run. Reads the byte after
    // each block.
    template <std::size_t Width>
    [[VEL_WIDEN_TARGET]] static void widen_blocks(const char* in, std::size_t size,
                                                  std::size_t look_at, char* end_of_room,
                                                  Stand& s) {
        constexpr std::ptrdiff_t k_gain = static_cast<std::ptrdiff_t>(Width) - 1; // per TAB
        constexpr std::ptrdiff_t k_block = static_cast<std::ptrdiff_t>(scan::k_block);
        constexpr std::ptrdiff_t k_limit = static_cast<std::ptrdiff_t>(k_text_limit);
        const __m512i tab = _mm512_set1_epi8(9), cr = _mm512_set1_epi8(13),
                      lf = _mm512_set1_epi8(10);
        std::size_t block = s.block, line_start = s.line_start;
        char* o = s.o;
        char* line_out = s.line_out;
        std::int64_t tabs = s.tabs, line_tabs = s.line_tabs;
        while (block < look_at && size - block >= scan::k_block) {
            const char* p = in + block;
            const __m512i bytes = _mm512_loadu_si512(p);
            const std::uint64_t tab_bits = _mm512_cmpeq_epi8_mask(bytes, tab);
            const std::uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, cr);
            const std::uint64_t lfs_after = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 1), lf);
            const std::ptrdiff_t count = __builtin_popcountll(tab_bits);
            char* const o_next = o + k_block + count * k_gain;
            // Where TABs do not shrink the output, a line's output is never shorter than its
            // input, so this bound holds the input's too.
            if ((crs & ~lfs_after) != 0 || o >= end_of_room || o_next + count - line_out > k_limit)
                break;
            if constexpr (Width == 0) {
                if (block + scan::k_block - line_start > k_text_limit) break;
                _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(~tab_bits, bytes));
            } else if constexpr (Width == 1) {
                _mm512_storeu_si512(o,
                                    _mm512_mask_blend_epi8(tab_bits, bytes, _mm512_set1_epi8(' ')));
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

    [[VEL_WIDEN_TARGET]] static void widen_blocks(const char* in, std::size_t size,
                                                  std::size_t look_at, char* end_of_room,
                                                  std::size_t width, Stand& s) {
        switch (width) {
        case 0:
            return widen_blocks<0>(in, size, look_at, end_of_room, s);
        case 1:
            return widen_blocks<1>(in, size, look_at, end_of_room, s);
        case 2:
            return widen_blocks<2>(in, size, look_at, end_of_room, s);
        case 3:
            return widen_blocks<3>(in, size, look_at, end_of_room, s);
        default:
            return widen_blocks<4>(in, size, look_at, end_of_room, s);
        }
    }

    // The 64 bytes at from, each TAB of tabs made width blanks (width at most k_widest), stored
    // from to on; up to 64 bytes past the expanded block are written, and up to 63 bytes past the
    // block read.
    [[VEL_WIDEN_TARGET]] static void widen(const char* from, std::uint64_t tabs, std::size_t width,
                                           char* to) {
        const __m512i blanks = _mm512_set1_epi8(' ');
        switch (width) {
        case 0:
            _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(~tabs, _mm512_loadu_si512(from)));
            return;
        case 1:
            _mm512_storeu_si512(to, _mm512_mask_blend_epi8(tabs, _mm512_loadu_si512(from), blanks));
            return;
        case 2:
            return widen_halves(from, tabs, to);
        default:
            return widen_quarters(from, tabs, width, to);
        }
    }
};

template <class P> inline constexpr bool k_widens = std::is_same_v<P, scan::Avx512>;
#else
struct Widen {
    static constexpr std::size_t k_widest = 0;
    static void widen(const char*, std::uint64_t, std::size_t, char*) {}
    static void widen_blocks(const char*, std::size_t, std::size_t, char*, std::size_t, Stand&) {}
};
template <class P> inline constexpr bool k_widens = false;
#endif

// Whether the TABs of the last stretch expanded were dense: one in k_dense_every bytes or more.
inline bool g_dense_tabs = true;
inline constexpr std::size_t k_look_every = 4096;
inline constexpr std::size_t k_dense_every = 32;

template <class Flush> struct RunExpansion {
    std::string_view lines;
    std::string_view expansion;
    char* out;
    char* full;
    Flush& flush;
    std::int64_t& tabs;

    template <class P> VEL_SCAN_INLINE void run() {
        constexpr char k_tab = 9, k_cr = 13, k_lf = 10;
        const char* in = lines.data();
        const std::size_t size = lines.size();
        const std::size_t width = expansion.size();
        char* end_of_room = full;
        char* o = out;
        std::int64_t tab_count = tabs;
        std::size_t copied = 0;     // input up to here is in the output (or given up)
        std::size_t line_start = 0; // the current line's first input byte
        char* line_out = o;         // and its first output byte
        std::int64_t line_tabs = tab_count;
        bool remake = false; // the line passes 255 characters: expand_into makes it at its CR
        auto copy_to = [&](std::size_t at) {
            std::size_t length = at - copied;
            std::memcpy(o, in + copied, 32);
            if (length > 32) [[unlikely]]
                copy_rest(o, in + copied, length);
            o += length;
        };
        auto blanks = [&] {
            std::memcpy(o, k_blank_block, 32);
            if (width > 32) [[unlikely]]
                for (std::size_t k = 32; k < width; k += 32) std::memcpy(o + k, k_blank_block, 32);
            o += width;
        };
        std::size_t block = 0;
        // The widening's fixed steps cost about what a few TABs' steps do: it is taken while the
        // last stretch had a TAB in every 32 bytes or more (the first as the run before ended).
        [[maybe_unused]] bool widening = false;
        [[maybe_unused]] std::size_t look_at = 0;
        [[maybe_unused]] std::int64_t tabs_at_look = tab_count;
        while (block < size) {
            if constexpr (k_widens<P>) {
                if (block >= look_at) [[unlikely]] {
                    if (look_at != 0)
                        g_dense_tabs = tab_count - tabs_at_look >=
                                       static_cast<std::int64_t>((block - look_at + k_look_every) /
                                                                 k_dense_every);
                    widening = g_dense_tabs && width <= Widen::k_widest;
                    tabs_at_look = tab_count;
                    look_at = block + k_look_every;
                }
            }
            if constexpr (k_widens<P>) {
                if (widening && !remake && copied == block) {
                    Stand stand{block, o, line_start, line_out, tab_count, line_tabs};
                    Widen::widen_blocks(in, size, look_at, end_of_room, width, stand);
                    if (stand.block != block) {
                        block = copied = stand.block;
                        o = stand.o;
                        line_start = stand.line_start;
                        line_out = stand.line_out;
                        tab_count = stand.tabs;
                        line_tabs = stand.line_tabs;
                        continue;
                    }
                }
            }
            std::size_t valid = std::min(scan::k_block, size - block);
            std::size_t block_end = block + valid;
            scan::Masks m = scan::masks_of<P>(in + block, valid, k_tab, k_cr, k_lf);
            // The byte after the block's last byte lies in the buffer.
            std::uint64_t before_lf = m.third >> 1 | std::uint64_t{in[block_end] == k_lf}
                                                         << (valid - 1);
            std::size_t tabs_here = static_cast<std::size_t>(P::popcount(m.first));
            // The usual block: every CR has its LF, no line in it can pass 255 characters and
            // the buffer is not full, so only the TABs need a step each; the rest of the block,
            // CR LF included, goes out after the last TAB in one copy.
            if (!remake && (m.second & ~before_lf) == 0 && o < end_of_room &&
                (o - line_out) +
                        static_cast<std::ptrdiff_t>(block_end - copied + tabs_here * width) <=
                    static_cast<std::ptrdiff_t>(k_text_limit) &&
                block_end - line_start <= k_text_limit) [[likely]] {
                const char* from = in + copied;
                char* to = o;
                bool widened = false;
                if constexpr (k_widens<P>) {
                    // The whole block in a few fixed steps, whatever its TABs, where they are
                    // dense enough to gain from it (here only the run's last, partial block:
                    // whole ones took widen_blocks above); a block whose first byte (a LF) went
                    // out with the last one takes the steps below.
                    if (widening && copied == block) {
                        Widen::widen(in + block, m.first, width, o);
                        from = in + block_end;
                        to = o + valid + tabs_here * width - tabs_here;
                        widened = true;
                    }
                }
                if (widened) {
                    // Done above.
                } else if (width <= 32) {
                    // The step as short as it goes: one store of the bytes before the TAB (a
                    // second only for a long stretch), one of the blanks.
                    for (std::uint64_t t = m.first; t != 0; t &= t - 1) {
                        const char* tab = in + block + std::countr_zero(t);
                        std::size_t length = static_cast<std::size_t>(tab - from);
                        std::memcpy(to, from, 32);
                        if (length > 32) [[unlikely]]
                            copy_rest(to, from, length);
                        to += length;
                        std::memcpy(to, k_blank_block, 32);
                        to += width;
                        from = tab + 1;
                    }
                } else {
                    for (std::uint64_t t = m.first; t != 0; t &= t - 1) {
                        const char* tab = in + block + std::countr_zero(t);
                        std::size_t length = static_cast<std::size_t>(tab - from);
                        std::memcpy(to, from, 32);
                        copy_rest(to, from, length);
                        to += length;
                        for (std::size_t k = 0; k < width; k += 32)
                            std::memcpy(to + k, k_blank_block, 32);
                        to += width;
                        from = tab + 1;
                    }
                }
                if (!widened) {
                    // What follows the last TAB: at most 64 bytes.
                    std::memcpy(to, from, 32);
                    std::memcpy(to + 32, from + 32, 32);
                }
                o = to + (in + block_end - from);
                copied = block_end;
                tab_count += static_cast<std::int64_t>(tabs_here);
                if (m.second != 0) {
                    // The line after the block's last CR LF, where it starts in and out (its LF
                    // may be the next block's first byte, still to be copied).
                    std::size_t last = 63 - static_cast<std::size_t>(std::countl_zero(m.second));
                    line_start = block + last + 2;
                    std::int64_t tabs_after = P::popcount(m.first >> last);
                    line_out = o +
                               (static_cast<std::ptrdiff_t>(line_start) -
                                static_cast<std::ptrdiff_t>(block_end)) -
                               tabs_after * (static_cast<std::ptrdiff_t>(width) - 1);
                    line_tabs = tab_count - tabs_after;
                }
                block = block_end;
                continue;
            }
            // Any other block: a step for each TAB and each CR.
            for (std::uint64_t specials = m.first | m.second; specials != 0;
                 specials &= specials - 1) {
                std::size_t bit = static_cast<std::size_t>(std::countr_zero(specials));
                std::size_t at = block + bit;
                copy_to(at);
                if ((m.first >> bit) & 1) {
                    ++tab_count;
                    blanks();
                    copied = at + 1;
                    continue;
                }
                if (remake || o - line_out > static_cast<std::ptrdiff_t>(k_text_limit) ||
                    at - line_start > k_text_limit) {
                    std::string_view line(in + line_start, std::min(at - line_start, k_text_limit));
                    tab_count = line_tabs;
                    o = line_out + expand_into(line, expansion, line_out, tab_count);
                    remake = false;
                }
                o[0] = k_cr;
                o[1] = k_lf;
                o += 2;
                copied = line_start = at + 1 + (in[at + 1] == k_lf ? 1 : 0);
                line_tabs = tab_count;
                if (o >= end_of_room) {
                    o = flush(o, end_of_room);
                    if (o == nullptr) {
                        tabs = tab_count;
                        out = nullptr;
                        return;
                    }
                }
                line_out = o;
            }
            // The line's output so far, with its bytes not yet copied, bounds what the next
            // block may write. Past 255 the rest of the line up to its CR is given up, and the
            // next block starts at that CR.
            if (line_start < block_end &&
                (o - line_out) + static_cast<std::ptrdiff_t>(block_end - copied) >
                    static_cast<std::ptrdiff_t>(k_text_limit)) {
                block = static_cast<std::size_t>(
                    static_cast<const char*>(std::memchr(in + block_end, k_cr, size - block_end)) -
                    in);
                copied = block;
                o = line_out;
                remake = true;
                continue;
            }
            if (copied < block_end) {
                copy_to(block_end);
                copied = block_end;
            }
            block = block_end;
        }
        copy_to(size); // the last line ends of the run, copied as they are
        tabs = tab_count;
        out = o;
    }
};

} // namespace detail

template <class Flush>
char* expand_lines(std::string_view run, std::string_view expansion, char* out, char* full,
                   Flush&& flush, std::int64_t& tabs) {
    detail::RunExpansion<Flush> work{run, expansion, out, full, flush, tabs};
    scan::dispatch(work);
    return work.out;
}

} // namespace vel
