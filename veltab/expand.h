// The line expansion: every TAB becomes the expansion text, the result cut at 255 characters.
#pragma once

#include "common/scan.h"
#include "common/text.h"
#include "expand_avx512.h"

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
// line must stay readable for k_read_slack bytes after its end, and out must hold
// k_expand_out_size bytes: the expansion works 16 bytes at a time.
inline constexpr std::size_t k_read_slack = 16;
inline constexpr std::size_t k_expand_out_size = k_text_limit + 32;
std::size_t expand_into(std::string_view line, std::string_view expansion, char* out,
                        std::int64_t& tabs);

// Expands a run of whole lines (each ended by a CR, or a CR and a LF, the first starting the
// run) to out, each line as expand_into makes it and followed by CR LF, and adds their TABs to
// tabs. At some line ends where out has passed full, flush(out, full) takes the bytes and gives
// the new out (nullptr: stop), and moves full with it where the bytes go on in another buffer.
// Writes at most k_expand_overrun bytes past full; reads up to k_run_slack bytes past the run.
// Returns where the output ends (which may lie past full), nullptr after a stop.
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
        char* end_of_out = full;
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
        // The widening takes every block it can, however many TABs it holds: the TABs' own steps,
        // each with a branch that data fresh from a read does not let the processor foresee, cost
        // as much as its fixed steps.
        [[maybe_unused]] const bool widening = width <= k_widest;
        while (block < size) {
            if constexpr (k_widens<P>) {
                if (widening && !remake && copied == block) {
                    RunPosition at{block, o, line_start, line_out, tab_count, line_tabs};
                    widen_blocks(in, size, end_of_out, width, at);
                    if (at.block != block) {
                        block = copied = at.block;
                        o = at.o;
                        line_start = at.line_start;
                        line_out = at.line_out;
                        tab_count = at.tabs;
                        line_tabs = at.line_tabs;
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
            if (!remake && (m.second & ~before_lf) == 0 && o < end_of_out &&
                (o - line_out) +
                        static_cast<std::ptrdiff_t>(block_end - copied + tabs_here * width) <=
                    static_cast<std::ptrdiff_t>(k_text_limit) &&
                block_end - line_start <= k_text_limit) [[likely]] {
                const char* from = in + copied;
                char* to = o;
                if (width <= 32) {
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
                // What follows the last TAB: at most 64 bytes.
                std::memcpy(to, from, 32);
                std::memcpy(to + 32, from + 32, 32);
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
                if (o >= end_of_out) {
                    o = flush(o, end_of_out);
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
