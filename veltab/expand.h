// The line expansion: every TAB becomes the expansion text, the result cut at 255 characters.
#pragma once

#include "common/scan.h"
#include "common/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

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
// tabs. At each line end where out has reached full, flush(out) takes the bytes and gives the
// new out (nullptr: stop). Writes at most k_expand_overrun bytes past full; reads up to
// k_run_slack bytes past the run. Returns where the output ends, nullptr after a stop.
inline constexpr std::size_t k_expand_overrun = 64 * 256 + 2 * k_text_limit + 64;
inline constexpr std::size_t k_run_slack = 32;
template <class Flush>
char* expand_lines(std::string_view run, std::string_view expansion, char* out, char* full,
                   Flush&& flush, std::int64_t& tabs);

namespace detail {

inline constexpr char k_blank_block[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                           ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                           ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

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
        const std::size_t width = expansion.size();
        char* o = out;
        std::size_t copied = 0;     // input up to here is in the output (or skipped)
        std::size_t line_start = 0; // the current line's first input byte
        char* line_out = o;         // and its first output byte
        std::int64_t line_tabs = tabs;
        // A line that may pass 255 characters, in or out, is made again at its end by
        // expand_into; until then nothing more of it is written.
        bool long_line = false;
        for (std::size_t block = 0; block < lines.size(); block += scan::k_block) {
            std::size_t valid = std::min(scan::k_block, lines.size() - block);
            scan::Masks m = scan::masks_of<P>(in + block, valid, k_tab, k_cr);
            std::uint64_t specials = m.first | m.second;
            while (specials != 0) {
                std::size_t bit = static_cast<std::size_t>(std::countr_zero(specials));
                specials &= specials - 1;
                std::size_t at = block + bit;
                if (!long_line) {
                    for (std::size_t k = 0; k < at - copied; k += 32)
                        std::memcpy(o + k, in + copied + k, 32);
                    o += at - copied;
                }
                if ((m.first >> bit) & 1) {
                    ++tabs;
                    copied = at + 1;
                    if (long_line) continue;
                    for (std::size_t k = 0; k < width; k += 32)
                        std::memcpy(o + k, k_blank_block, 32);
                    o += width;
                    continue;
                }
                if (long_line || o - line_out > static_cast<std::ptrdiff_t>(k_text_limit) ||
                    at - line_start > k_text_limit) {
                    std::string_view line(in + line_start, std::min(at - line_start, k_text_limit));
                    tabs = line_tabs;
                    o = line_out + expand_into(line, expansion, line_out, tabs);
                    long_line = false;
                }
                o[0] = k_cr;
                o[1] = k_lf;
                o += 2;
                copied = line_start = at + 1 + (in[at + 1] == k_lf ? 1 : 0);
                line_tabs = tabs;
                if (o >= full) {
                    o = flush(o);
                    if (o == nullptr) {
                        out = nullptr;
                        return;
                    }
                }
                line_out = o;
            }
            // The line's output so far, with its bytes not yet copied: it bounds what the next
            // block may write (the input's cut is tested at the line's end).
            std::size_t block_end = block + valid;
            if (!long_line && line_start<block_end&& static_cast<std::size_t>(o - line_out) +
                                         (block_end - copied)>
                                  k_text_limit)
                long_line = true;
        }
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
