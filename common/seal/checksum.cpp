// The checksum's rounds: the plain loop, the same rounds two lanes to an SSE2 register, and four
// to an AVX2 one where the processor runs it. Every loop gives the same values.
#include "checksum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(VEL_SEAL_AVX2)
#include <immintrin.h>
#endif

namespace vel::seal {

namespace {

// Hashes a byte stream into 64 bits, in pieces of whatever size the caller has. Checksum::update
// holds back bytes short of a stripe and hands the whole stripes to one of the loops below, which
// carry the lanes and the round counter from call to call. Checksum::value then folds the lanes,
// the leftover bytes and the total length into one number without changing the object. The keys
// are built at compile time, and both the rounds and the final mix draw on them. A change to a
// constant, a shift or the key order changes the results, so records sealed before it no longer
// match.
constexpr std::size_t k_lanes = Checksum::k_lanes;
constexpr std::size_t k_stripe = Checksum::k_stripe;
constexpr std::size_t k_rounds = 16; // stripes in a block
// 8 + 16 - 1 = 23 keys: the last stripe of a block, round 15, reads keys 15 to 22, so the loops
// stay inside the table only while the round is below k_rounds.
constexpr std::size_t k_key_count = k_lanes + k_rounds - 1;
constexpr std::uint64_t k_prime_1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t k_prime_2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t k_prime_3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t k_prime_32 = 0x9E3779B1U;

// The checksum's keys: a splitmix64 sequence, one for each lane and each further stripe of a
// block (stripe r of a block takes keys r to r + 7).
struct ChecksumKeys {
    std::uint64_t values[k_key_count];
};

consteval ChecksumKeys make_checksum_keys() {
    ChecksumKeys keys{};
    std::uint64_t state = 0x165667B19E3779F9ULL;
    for (std::uint64_t& key : keys.values) {
        // The state steps first and the mixing works on a copy, so each key depends on the state
        // alone and not on the key before it.
        std::uint64_t z = state += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        key = z ^ (z >> 31);
    }
    return keys;
}

constexpr ChecksumKeys k_checksum_keys = make_checksum_keys();
constexpr const std::uint64_t* k_keys = k_checksum_keys.values;

#if defined(VEL_SEAL_AVX2)
// Shared by every Checksum in the process and not synchronized, so it must not be set while
// another thread is in update.
bool s_wide = false;
#endif

// r must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// One round on one stripe. It reads exactly 64 bytes and leaves the round alone, so a caller with
// more to add follows it with next_round.
void stripe(std::uint64_t* lanes, const unsigned char* bytes, std::size_t round) {
    const std::uint64_t* keys = k_keys + round;
    std::uint64_t words[k_lanes];
    // Copied out because the bytes may stand at any alignment.
    std::memcpy(words, bytes, sizeof words);
    if constexpr (std::endian::native == std::endian::big)
        for (std::uint64_t& word : words) word = __builtin_bswap64(word);
    std::uint64_t products[k_lanes];
    for (std::size_t i = 0; i < k_lanes; ++i) {
        std::uint64_t mixed = words[i] ^ keys[i];
        // Both halves are cut to 32 bits and the first is widened again before the multiply, so
        // the full 64-bit product is kept and cannot wrap.
        products[i] = std::uint64_t{static_cast<std::uint32_t>(mixed)} *
                      static_cast<std::uint32_t>(mixed >> 32);
    }
    // Lanes go in pairs, each taking the other's plain word: lane 0 adds word 1 and lane 1 adds
    // word 0. This needs an even number of lanes.
    for (std::size_t i = 0; i < k_lanes; i += 2) {
        lanes[i] += products[i] + words[i + 1];
        lanes[i + 1] += products[i + 1] + words[i];
    }
}

// Counts the stripe just added and, after the sixteenth, starts a new block and stirs the lanes.
void next_round(std::uint64_t* lanes, std::size_t& round) {
    if (++round < k_rounds) return;
    round = 0;
    for (std::size_t i = 0; i < k_lanes; ++i) {
        std::uint64_t v = lanes[i];
        // The shift brings the top 17 bits down to the bottom, since the multiply below carries
        // differences only upwards. Each step here can be undone (the multiplier is odd), so two
        // different lane values never become one.
        v ^= v >> 47;
        // Keys are taken from the end of the table backwards: lane 0 gets key 22 and lane 7 gets
        // key 15. Round 15 gave lane i key 15 + i, so no lane meets the same key twice in a row.
        v ^= k_keys[k_key_count - 1 - i];
        lanes[i] = v * k_prime_32;
    }
}

#if defined(__SSE2__)
// The same rounds, two lanes to a register: the compilers do not find the 32x32->64
// multiply (pmuludq) in the plain loop themselves.
void stripes(std::uint64_t* state, const unsigned char* bytes, std::size_t size,
             std::size_t& round) {
    // The lanes stay in registers for the whole call and go back to the state once, after the
    // loop. The size must be a multiple of 64, as the loop reads a full stripe each time; with 0
    // the state is written back unchanged.
    __m128i lanes[k_lanes / 2];
#pragma GCC unroll 4
    for (std::size_t j = 0; j < k_lanes / 2; ++j)
        lanes[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 2 * j));
    const __m128i multiplier = _mm_set1_epi64x(static_cast<long long>(k_prime_32));
    for (std::size_t at = 0; at < size; at += k_stripe) {
        const std::uint64_t* keys = k_keys + round;
#pragma GCC unroll 4
        for (std::size_t j = 0; j < k_lanes / 2; ++j) {
            __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16 * j));
            __m128i mixed = _mm_xor_si128(
                words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 2 * j)));
            // pmuludq multiplies the low 32 bits of each 64-bit lane, so shifting a copy down by
            // 32 supplies the other half.
            __m128i product = _mm_mul_epu32(mixed, _mm_srli_epi64(mixed, 32));
            // Exchanges the two 64-bit words of the register, which gives each lane its
            // neighbour's word.
            __m128i swapped = _mm_shuffle_epi32(words, _MM_SHUFFLE(1, 0, 3, 2));
            lanes[j] = _mm_add_epi64(lanes[j], _mm_add_epi64(product, swapped));
        }
        if (++round < k_rounds) continue;
        round = 0;
#pragma GCC unroll 4
        for (std::size_t j = 0; j < k_lanes / 2; ++j) {
            __m128i v = _mm_xor_si128(lanes[j], _mm_srli_epi64(lanes[j], 47));
            // _mm_set_epi64x takes the high lane first, so the lower key index comes first: for j
            // = 0, lane 1 gets key 21 and lane 0 key 22, as in next_round.
            v = _mm_xor_si128(
                v, _mm_set_epi64x(static_cast<long long>(k_keys[k_key_count - 2 - 2 * j]),
                                  static_cast<long long>(k_keys[k_key_count - 1 - 2 * j])));
            // SSE2 has no 64-bit multiply, so it is built from two: low half times the prime, plus
            // high half times the prime moved up by 32. What overflows past bit 63 drops out, as
            // in the plain multiply.
            __m128i low = _mm_mul_epu32(v, multiplier);
            __m128i high = _mm_mul_epu32(_mm_srli_epi64(v, 32), multiplier);
            lanes[j] = _mm_add_epi64(low, _mm_slli_epi64(high, 32));
        }
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < k_lanes / 2; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 2 * j), lanes[j]);
}
#else
void stripes(std::uint64_t* state, const unsigned char* bytes, std::size_t size,
             std::size_t& round) {
    std::uint64_t lanes[k_lanes];
    std::memcpy(lanes, state, sizeof lanes);
    for (std::size_t at = 0; at < size; at += k_stripe) {
        stripe(lanes, bytes + at, round);
        next_round(lanes, round);
    }
    std::memcpy(state, lanes, sizeof lanes);
}
#endif

#if defined(VEL_SEAL_AVX2)
// Inlined into stripes_avx2, which has the same target; the rest of the file keeps to the baseline
// instructions.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i add_stripe(__m256i lanes, __m256i words,
                                                                      __m256i keys) {
    __m256i mixed = _mm256_xor_si256(words, keys);
    __m256i product = _mm256_mul_epu32(mixed, _mm256_srli_epi64(mixed, 32));
    // This shuffle works within each 128-bit half, so it swaps words 0 with 1 and 2 with 3, the
    // same pairs as in stripe.
    __m256i swapped = _mm256_shuffle_epi32(words, _MM_SHUFFLE(1, 0, 3, 2));
    return _mm256_add_epi64(lanes, _mm256_add_epi64(product, swapped));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i stir(__m256i lanes, __m256i keys,
                                                                __m256i multiplier) {
    __m256i v = _mm256_xor_si256(lanes, _mm256_srli_epi64(lanes, 47));
    v = _mm256_xor_si256(v, keys);
    __m256i low = _mm256_mul_epu32(v, multiplier);
    __m256i high = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), multiplier);
    return _mm256_add_epi64(low, _mm256_slli_epi64(high, 32));
}

// The keys a lane is stirred with at a block's end, four lanes from the first one given.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i end_keys(std::size_t first) {
    // The highest lane comes first: with first = 0, lanes 3 to 0 get keys 19 to 22, and with first
    // = 4, lanes 7 to 4 get keys 15 to 18.
    return _mm256_set_epi64x(static_cast<long long>(k_keys[k_key_count - 4 - first]),
                             static_cast<long long>(k_keys[k_key_count - 3 - first]),
                             static_cast<long long>(k_keys[k_key_count - 2 - first]),
                             static_cast<long long>(k_keys[k_key_count - 1 - first]));
}

// The rounds of the SSE2 loop, four lanes to a register.
[[gnu::target("avx2")]] void stripes_avx2(std::uint64_t* state, const unsigned char* bytes,
                                          std::size_t size, std::size_t& round) {
    __m256i low_lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state));
    __m256i high_lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 4));
    const __m256i multiplier = _mm256_set1_epi64x(static_cast<long long>(k_prime_32));
    // The stirring keys are the same for every block, so they are put together once, outside the
    // loop.
    const __m256i low_end = end_keys(0), high_end = end_keys(4);
    for (std::size_t at = 0; at < size; at += k_stripe) {
        const std::uint64_t* keys = k_keys + round;
        low_lanes =
            add_stripe(low_lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys)));
        high_lanes = add_stripe(
            high_lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + 4)));
        if (++round < k_rounds) continue;
        round = 0;
        low_lanes = stir(low_lanes, low_end, multiplier);
        high_lanes = stir(high_lanes, high_end, multiplier);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state), low_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 4), high_lanes);
}
#endif

} // namespace

// How the input is cut into calls does not change the result. With 50 bytes pending and 100 coming
// in, 14 complete the held stripe, 64 go straight to the loop and 22 are held for later.
void Checksum::update(const unsigned char* bytes, std::size_t size) {
    m_total += size;
    if (m_pending > 0) {
        std::size_t step = k_stripe - m_pending < size ? k_stripe - m_pending : size;
        std::memcpy(m_stripe + m_pending, bytes, step);
        m_pending += step;
        bytes += step;
        size -= step;
        // The input ran out before the stripe was full; the bytes wait in m_stripe.
        if (m_pending < k_stripe) return;
        stripe(m_lanes, m_stripe, m_round);
        next_round(m_lanes, m_round);
        m_pending = 0;
    }
    std::size_t whole = size / k_stripe * k_stripe;
#if defined(VEL_SEAL_AVX2)
    if (s_wide) {
        stripes_avx2(m_lanes, bytes, whole, m_round);
    } else
#endif
        stripes(m_lanes, bytes, whole, m_round);
    // Nothing is pending at this point, so the tail, at most 63 bytes, goes to the start of
    // m_stripe.
    std::memcpy(m_stripe, bytes + whole, size - whole);
    m_pending = size - whole;
}

std::uint64_t Checksum::value() const {
    // Works on a copy, so more bytes may follow after a value has been read.
    std::uint64_t lanes[k_lanes];
    std::memcpy(lanes, m_lanes, sizeof lanes);
    // The last bytes, short of a stripe, as a stripe padded with zeros; the length tells
    // them from real zeros.
    unsigned char last[k_stripe] = {};
    std::memcpy(last, m_stripe, m_pending);
    // Runs even with nothing pending, then on a stripe of zeros. No next_round follows, as the
    // final mix takes over from here.
    stripe(lanes, last, m_round);
    std::uint64_t h = m_total * k_prime_1;
    for (std::size_t i = 0; i < k_lanes; ++i) {
        // h is rotated and multiplied after each lane, so the order of the lanes counts as well as
        // their values.
        h ^= rotl((lanes[i] ^ k_keys[k_key_count - 1 - i]) * k_prime_2, 31) * k_prime_1;
        h = rotl(h, 27) * k_prime_1 + k_prime_3;
    }
    // Folds high bits into low ones between the multiplies, so that differences reach the whole
    // result.
    h ^= h >> 33;
    h *= k_prime_2;
    h ^= h >> 29;
    h *= k_prime_3;
    h ^= h >> 32;
    return h;
}

#if defined(VEL_SEAL_AVX2)
// May be switched between two updates of one Checksum, since either loop leaves the lanes and the
// round as the other would.
void Checksum::use_avx2(bool wide) { s_wide = wide; }
#endif

} // namespace vel::seal
