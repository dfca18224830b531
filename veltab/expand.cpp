// The line expansion.
#include "expand.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vel {

namespace {

constexpr char k_tab = 9;
constexpr char k_blanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                               ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Bit i set when bytes[i] is a TAB, for 16 bytes.
unsigned tab_bits(const char* bytes) {
#if defined(__SSE2__)
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(k_tab))));
#else
    unsigned bits = 0;
    for (unsigned i = 0; i < 16; ++i) bits |= static_cast<unsigned>(bytes[i] == k_tab) << i;
    return bits;
#endif
}

} // namespace

std::size_t expand_into(std::string_view line, std::string_view expansion, char* out,
                        std::int64_t& tabs) {
    const char* in = line.data();
    const std::size_t size = line.size();
    const std::size_t width = expansion.size();
    std::size_t i = 0, length = 0;
    if (width <= 16) {
        // Branch-free steps, since TABs fall anywhere: copy 16 bytes, keep those before the first
        // TAB (or the line's end), store 16 blanks after them and keep width of those when a TAB
        // was there; the next step's copy overwrites the rest.
        while (i < size && length < k_text_limit) {
            unsigned valid = static_cast<unsigned>(std::min<std::size_t>(16, size - i));
            std::memcpy(out + length, in + i, 16);
            unsigned bits = tab_bits(in + i) | (1u << valid);
            std::size_t before = static_cast<std::size_t>(std::countr_zero(bits));
            std::size_t tab = before < valid ? 1 : 0;
            length += before;
            std::memcpy(out + length, k_blanks, 16);
            length += tab * width;
            i += before + tab;
            tabs += static_cast<std::int64_t>(tab);
        }
    } else {
        // Wider expansions: the same steps, the blanks copied as far as they fit.
        while (i < size && length < k_text_limit) {
            std::size_t valid = std::min<std::size_t>(16, size - i);
            std::memcpy(out + length, in + i, 16);
            unsigned bits = tab_bits(in + i) & ((1u << valid) - 1);
            if (bits == 0) {
                i += valid;
                length += valid;
                continue;
            }
            std::size_t before = static_cast<std::size_t>(std::countr_zero(bits));
            i += before + 1;
            length += before;
            ++tabs;
            if (length >= k_text_limit) break;
            std::size_t taken = std::min(width, k_text_limit - length);
            std::memcpy(out + length, expansion.data(), taken);
            length += taken;
        }
    }
    // The output is full: the TABs after it are dropped, and still counted.
    if (i < size) tabs += std::count(in + i, in + size, k_tab);
    return std::min(length, k_text_limit);
}

std::int64_t expand_line(std::string_view line, std::string_view expansion,
                         Text<k_text_limit>& out) {
    char padded[k_text_limit + k_read_slack] = {};
    char expanded[k_expand_out_size];
    std::size_t size = std::min(line.size(), k_text_limit);
    std::memcpy(padded, line.data(), size);
    std::int64_t tabs = 0;
    std::size_t length = expand_into({padded, size}, expansion, expanded, tabs);
    std::memcpy(out.buffer(), expanded, length);
    out.set_length(length);
    return tabs;
}

} // namespace vel
