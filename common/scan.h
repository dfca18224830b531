// Finding bytes 64 at a time: AVX-512, AVX2 or SSE2 where the processor has them, a plain loop
// elsewhere.
// The path is chosen once at start; every scan of the run then takes it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#define VEL_SCAN_X86 1
#include <immintrin.h>
#endif

// A scan's loop is inlined into the instance compiled for its path.
#define VEL_SCAN_INLINE [[gnu::always_inline]] inline

namespace vel::scan {

// avx512 stands for AVX-512 F, BW, VL and VBMI2 with BMI2 (and AVX2), all usable together.
enum class Path : std::uint8_t { portable, sse2, avx2, avx512 };

// Whether the path's processors run AVX2 (the wider paths include it).
constexpr bool has_avx2(Path path) { return path == Path::avx2 || path == Path::avx512; }

inline constexpr std::size_t k_block = 64;

// Bit i of each mask is set when bytes[i] is the first, the second or the third byte asked for.
struct Masks {
    std::uint64_t first, second, third;
};

// A block's CRs, those of them right after two dots, and its Ctrl-Zs.
struct CrMasks {
    std::uint64_t crs, after_dots, ctrl_zs;
};

// Whether this processor runs the path.
bool supported(Path path);
// The widest path this processor runs, or the one path a build names (VEL_SCAN_PATH).
Path chosen_path();
// The path the scans take from now on; one that the processor does not run is never taken.
void use_path(Path path);

extern Path g_path;

// Eight bytes at a time in plain integers; the high bit of each byte equal to c.
struct Portable {
    static std::uint64_t high_bits(std::uint64_t word, unsigned char c) {
        constexpr std::uint64_t k_low7 = 0x7F7F7F7F7F7F7F7FULL;
        std::uint64_t x = word ^ (0x0101010101010101ULL * c);
        return ~(((x & k_low7) + k_low7) | x | k_low7);
    }
    // The high bits of the eight bytes gathered into bits 0 to 7.
    static std::uint64_t gather(std::uint64_t high) {
        return ((high >> 7) * 0x0102040810204080ULL) >> 56;
    }
    static Masks masks(const char* bytes, char first, char second, char third) {
        Masks m{0, 0, 0};
        for (int i = 0; i < 8; ++i) {
            std::uint64_t word;
            std::memcpy(&word, bytes + 8 * i, 8);
            if constexpr (std::endian::native == std::endian::big) word = byte_swap(word);
            m.first |= gather(high_bits(word, static_cast<unsigned char>(first))) << (8 * i);
            m.second |= gather(high_bits(word, static_cast<unsigned char>(second))) << (8 * i);
            m.third |= gather(high_bits(word, static_cast<unsigned char>(third))) << (8 * i);
        }
        return m;
    }
    static int popcount(std::uint64_t x) {
        x -= (x >> 1) & 0x5555555555555555ULL;
        x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
        return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
    }
    static std::uint64_t byte_swap(std::uint64_t x) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r = r << 8 | ((x >> (8 * i)) & 0xFF);
        return r;
    }
};

#if defined(VEL_SCAN_X86)
struct Sse2 {
    static std::uint64_t bits(__m128i chunk, char c) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c))));
    }
    static Masks masks(const char* bytes, char first, char second, char third) {
        Masks m{0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
            m.first |= bits(chunk, first) << (16 * i);
            m.second |= bits(chunk, second) << (16 * i);
            m.third |= bits(chunk, third) << (16 * i);
        }
        return m;
    }
    // The processors without AVX2 include some without the popcount instruction.
    static int popcount(std::uint64_t x) { return Portable::popcount(x); }
};

struct Avx2 {
    [[gnu::target("avx2,popcnt")]] static std::uint64_t bits(__m256i low, __m256i high, char c) {
        const __m256i wanted = _mm256_set1_epi8(c);
        std::uint64_t low_bits =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
        std::uint64_t high_bits =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
        return low_bits | high_bits << 32;
    }
    [[gnu::target("avx2,popcnt")]] static Masks masks(const char* bytes, char first, char second,
                                                      char third) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
        return {bits(low, high, first), bits(low, high, second), bits(low, high, third)};
    }
    [[gnu::target("avx2,popcnt")]] static int popcount(std::uint64_t x) {
        return __builtin_popcountll(x);
    }
};

template <class Work> [[gnu::target("avx2,popcnt")]] void run_avx2(Work& work) {
    work.template run<Avx2>();
}

// One load and one compare for each byte asked: the masks come straight from the compares.
#define VEL_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,bmi,bmi2,popcnt"
struct Avx512 {
    [[gnu::target(VEL_AVX512_TARGET)]] static Masks masks(const char* bytes, char first,
                                                          char second, char third) {
        __m512i chunk = _mm512_loadu_si512(bytes);
        return {_mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8(first)),
                _mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8(second)),
                _mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8(third))};
    }
    // Fewer than 64 bytes: a masked load reads none past them (nor faults on the page after).
    [[gnu::target(VEL_AVX512_TARGET)]] static Masks
    masks_of_part(const char* bytes, std::size_t count, char first, char second, char third) {
        const __mmask64 kept = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count));
        __m512i chunk = _mm512_maskz_loadu_epi8(kept, bytes);
        return {_mm512_mask_cmpeq_epi8_mask(kept, chunk, _mm512_set1_epi8(first)),
                _mm512_mask_cmpeq_epi8_mask(kept, chunk, _mm512_set1_epi8(second)),
                _mm512_mask_cmpeq_epi8_mask(kept, chunk, _mm512_set1_epi8(third))};
    }
    [[gnu::target(VEL_AVX512_TARGET)]] static int popcount(std::uint64_t x) {
        return __builtin_popcountll(x);
    }
    // The block's CRs, those of them right after two dots, and its Ctrl-Zs, from three loads:
    // the two bytes before the block must be readable.
    [[gnu::target(VEL_AVX512_TARGET)]] static CrMasks cr_masks(const char* bytes) {
        const __m512i dot = _mm512_set1_epi8('.');
        const __m512i chunk = _mm512_loadu_si512(bytes);
        __mmask64 crs = _mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8(13));
        __mmask64 after_dot = _mm512_mask_cmpeq_epi8_mask(crs, _mm512_loadu_si512(bytes - 1), dot);
        return {crs, _mm512_mask_cmpeq_epi8_mask(after_dot, _mm512_loadu_si512(bytes - 2), dot),
                _mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8(26))};
    }
};

template <class Work> [[gnu::target(VEL_AVX512_TARGET)]] void run_avx512(Work& work) {
    work.template run<Avx512>();
}
#endif

// Runs work.run<P>() for the path in use; run is inlined into each path's instance
// (VEL_SCAN_INLINE), so that its loop is compiled for that path.
template <class Work> void dispatch(Work& work) {
#if defined(VEL_SCAN_X86)
    if (g_path == Path::avx512) return run_avx512(work);
    if (g_path == Path::avx2) return run_avx2(work);
    if (g_path == Path::sse2) return work.template run<Sse2>();
#endif
    work.template run<Portable>();
}

// The masks of the count (at most 64) bytes from bytes; no byte past them is read when fewer
// than 64 are asked for.
template <class P>
[[gnu::noinline]] Masks masks_of_part(const char* bytes, std::size_t count, char first, char second,
                                      char third) {
    char padded[k_block] = {};
    std::copy_n(bytes, count, padded);
    Masks m = P::masks(padded, first, second, third);
    const std::uint64_t kept = (std::uint64_t{1} << count) - 1;
    return {m.first & kept, m.second & kept, m.third & kept};
}

template <class P>
VEL_SCAN_INLINE Masks masks_of(const char* bytes, std::size_t count, char first, char second,
                               char third) {
    if (count >= k_block) [[likely]]
        return P::masks(bytes, first, second, third);
    if constexpr (requires { P::masks_of_part(bytes, count, first, second, third); })
        return P::masks_of_part(bytes, count, first, second, third);
    else
        return masks_of_part<P>(bytes, count, first, second, third);
}

} // namespace vel::scan
