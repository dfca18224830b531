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
constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
constexpr char k_blanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The lowest set high bit marks the first TAB among eight bytes; 0 when there is none.
std::uint64_t tab_bits(std::uint64_t word) {
    std::uint64_t x = word ^ (k_ones * k_tab);
    return (x - k_ones) & ~x & (k_ones * 0x80);
}

} // namespace

// The blanks of one TAB at out + length; a word at a time where they fit.
inline std::size_t put_expansion(std::string_view expansion, char* out, std::size_t length) {
    if (length + 16 <= k_text_limit && expansion.size() <= 16) {
        std::memcpy(out + length, k_blanks, 16);
        return length + expansion.size();
    }
    std::size_t taken = std::min(expansion.size(), k_text_limit - length);
    std::memcpy(out + length, expansion.data(), taken);
    return length + taken;
}

std::size_t expand_into(std::string_view line, std::string_view expansion, char* out, std::int64_t& tabs) {
    const char* in = line.data();
    const std::size_t size = line.size();
    std::size_t i = 0, length = 0;
    while (i < size) {
#if defined(__SSE2__)
        // Sixteen bytes at a time while they fit: as the eight-byte step below.
        if (i + 16 <= size && length + 16 <= k_text_limit) {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + length), chunk);
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(k_tab))));
            if (bits == 0) {
                i += 16;
                length += 16;
                continue;
            }
            std::size_t before = static_cast<std::size_t>(std::countr_zero(bits));
            i += before + 1;
            ++tabs;
            length = put_expansion(expansion, out, length + before);
            continue;
        }
#endif
        // Eight bytes at a time while they fit: those before the first TAB among them are copied
        // at once, then the TAB becomes its blanks, stored a word at a time where they fit.
        if (i + 8 <= size && length + 8 <= k_text_limit) {
            std::uint64_t word;
            std::memcpy(&word, in + i, 8);
            std::memcpy(out + length, &word, 8);
            std::uint64_t bits = tab_bits(word);
            if (bits == 0) {
                i += 8;
                length += 8;
                continue;
            }
            std::size_t before = static_cast<std::size_t>(
                (std::endian::native == std::endian::little ? std::countr_zero(bits) : std::countl_zero(bits)) / 8);
            i += before + 1;
            ++tabs;
            length = put_expansion(expansion, out, length + before);
            continue;
        }
        char c = in[i++];
        if (c != k_tab) {
            if (length < k_text_limit) out[length++] = c;
            continue;
        }
        ++tabs;
        length = put_expansion(expansion, out, length);
    }
    return length;
}

std::int64_t expand_line(std::string_view line, std::string_view expansion, Text<k_text_limit>& out) {
    std::int64_t tabs = 0;
    out.set_length(expand_into(line, expansion, out.buffer(), tabs));
    return tabs;
}

} // namespace vel
