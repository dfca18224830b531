// Finding CR bytes 64 at a time: SSE2 where the compiler has it, a plain loop elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vel::scan {

// Bit i is set when bytes[i] == c, for the 64 bytes from bytes (all readable).
inline std::uint64_t mask_of(const char* bytes, char c) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
        mask |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted))))
                << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(bytes[i] == c) << i;
    return mask;
#endif
}

// The same for the first count (< 64) bytes only.
inline std::uint64_t mask_of_part(const char* bytes, std::size_t count, char c) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) mask |= static_cast<std::uint64_t>(bytes[i] == c) << i;
    return mask;
}

} // namespace vel::scan
