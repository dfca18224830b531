// memchr for the musl build: musl's looks at a machine word a step, and VELTAB's search of each
// buffer for the first Ctrl-Z took a twentieth of its time with it (glibc's, in vectors, under
// a hundredth). SSE2 is every x86-64's, so this needs no choice at start: 64 bytes a step,
// from aligned loads only, which never cross into a page the caller's bytes do not reach.
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace {

inline unsigned matches(const unsigned char* block, __m128i needle) {
    __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)));
}

} // namespace

extern "C" void* memchr(const void* start, int c, std::size_t n) {
    if (n == 0) return nullptr;
    auto* p = static_cast<const unsigned char*>(start);
    const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
    std::size_t skip = reinterpret_cast<std::uintptr_t>(p) & 15;
    const unsigned char* block = p - skip;
    // The first block's bytes before the start do not count, nor those past the end.
    unsigned mask = matches(block, needle) >> skip;
    std::size_t first = 16 - skip;
    if (n < first) mask &= (1u << n) - 1;
    if (mask) return const_cast<unsigned char*>(p + __builtin_ctz(mask));
    if (n <= first) return nullptr;
    n -= first;
    block += 16;
    for (; n >= 64; n -= 64, block += 64) {
        __m128i a = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), needle);
        __m128i b = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 16)), needle);
        __m128i d = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 32)), needle);
        __m128i e = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 48)), needle);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e))) == 0) continue;
        std::uint64_t found = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                              static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                              static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 32 |
                              static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(e))) << 48;
        return const_cast<unsigned char*>(block + __builtin_ctzll(found));
    }
    for (; n >= 16; n -= 16, block += 16)
        if (unsigned m = matches(block, needle)) return const_cast<unsigned char*>(block + __builtin_ctz(m));
    if (n == 0) return nullptr;
    mask = matches(block, needle) & ((1u << n) - 1);
    return mask ? const_cast<unsigned char*>(block + __builtin_ctz(mask)) : nullptr;
}
