// memchr for the musl build: musl's looks at a machine word a step, and the programs' search of
// each buffer for the first Ctrl-Z took a twentieth of VELTAB's time with it. This one looks at 64
// bytes a step in SSE2, which every x86-64 has, and at 128 in AVX2 for a long search where the
// processor has it (asked once, at the first such search: a small file's run never pays for the
// question). It reads aligned blocks only, which never reach a page the caller's bytes do not,
// and stops at the line that holds the first match: as the C library's memchr, it may be given
// a length past the end of what can be read when the byte comes first (strnlen does so).
#include <atomic>
#include <cpuid.h>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace {

// From this length on a search asks for AVX2.
constexpr std::size_t k_wide_from = 4096;

inline unsigned matches(const unsigned char* block, __m128i needle) {
    __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)));
}

void* at(const unsigned char* p) { return const_cast<unsigned char*>(p); }

// The first block's bytes before the start do not count, nor, in the last block, those past
// the end.
void* narrow(const unsigned char* p, int c, std::size_t n) {
    const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
    std::size_t skip = reinterpret_cast<std::uintptr_t>(p) & 15;
    const unsigned char* block = p - skip;
    unsigned mask = matches(block, needle) >> skip;
    std::size_t first = 16 - skip;
    if (n < first) mask &= (1u << n) - 1;
    if (mask) return at(p + __builtin_ctz(mask));
    if (n <= first) return nullptr;
    n -= first;
    block += 16;
    // Single blocks up to a 64-byte line, so that no group of four reaches past the line that
    // holds a match: the bytes after a match may lie in a page that cannot be read.
    for (; n >= 16 && (reinterpret_cast<std::uintptr_t>(block) & 63) != 0; n -= 16, block += 16)
        if (unsigned m = matches(block, needle)) return at(block + __builtin_ctz(m));
    for (; n >= 64; n -= 64, block += 64) {
        __m128i a = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), needle);
        __m128i b =
            _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 16)), needle);
        __m128i d =
            _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 32)), needle);
        __m128i e =
            _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block + 48)), needle);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e))) == 0) continue;
        std::uint64_t found = std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(a))} |
                              std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(b))} << 16 |
                              std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(d))} << 32 |
                              std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(e))} << 48;
        return at(block + __builtin_ctzll(found));
    }
    for (; n >= 16; n -= 16, block += 16)
        if (unsigned m = matches(block, needle)) return at(block + __builtin_ctz(m));
    if (n == 0) return nullptr;
    mask = matches(block, needle) & ((1u << n) - 1);
    return mask ? at(block + __builtin_ctz(mask)) : nullptr;
}

[[gnu::target("avx2")]] inline unsigned matches_wide(const unsigned char* block, __m256i needle) {
    __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, needle)));
}

// The same for n of at least 32, a 32-byte block a look.
[[gnu::target("avx2")]] void* wide(const unsigned char* p, int c, std::size_t n) {
    const __m256i needle = _mm256_set1_epi8(static_cast<char>(c));
    std::size_t skip = reinterpret_cast<std::uintptr_t>(p) & 31;
    const unsigned char* block = p - skip;
    if (unsigned mask = matches_wide(block, needle) >> skip) return at(p + __builtin_ctz(mask));
    n -= 32 - skip;
    block += 32;
    // Single blocks up to a 128-byte pair of lines, as in narrow: a group never reaches past it.
    for (; n >= 32 && (reinterpret_cast<std::uintptr_t>(block) & 127) != 0; n -= 32, block += 32)
        if (unsigned m = matches_wide(block, needle)) return at(block + __builtin_ctz(m));
    for (; n >= 128; n -= 128, block += 128) {
        __m256i a =
            _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(block)), needle);
        __m256i b = _mm256_cmpeq_epi8(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 32)), needle);
        __m256i d = _mm256_cmpeq_epi8(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 64)), needle);
        __m256i e = _mm256_cmpeq_epi8(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 96)), needle);
        if (_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(d, e)),
                               _mm256_set1_epi8(-1)))
            continue;
        const __m256i* parts[] = {&a, &b, &d, &e};
        for (int i = 0; i < 4; ++i)
            if (unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(*parts[i])))
                return at(block + 32 * i + __builtin_ctz(m));
    }
    for (; n >= 32; n -= 32, block += 32)
        if (unsigned m = matches_wide(block, needle)) return at(block + __builtin_ctz(m));
    if (n == 0) return nullptr;
    unsigned mask = matches_wide(block, needle) & ((1u << n) - 1);
    return mask ? at(block + __builtin_ctz(mask)) : nullptr;
}

// AVX2 and the operating system's saving of its registers: 1 yes, 2 no, 0 not yet asked.
std::atomic<int> g_avx2{0};

bool has_avx2() {
    int known = g_avx2.load(std::memory_order_relaxed);
    if (known == 0) {
        unsigned a, b, c, d;
        bool yes = false;
        if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
            unsigned low, high;
            __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            yes = (low & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
        }
        known = yes ? 1 : 2;
        g_avx2.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

} // namespace

extern "C" void* memchr(const void* start, int c, std::size_t n) {
    if (n == 0) return nullptr;
    auto* p = static_cast<const unsigned char*>(start);
    if (n >= k_wide_from && has_avx2()) return wide(p, c, n);
    return narrow(p, c, n);
}
