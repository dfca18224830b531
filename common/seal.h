// The self-check's seal, shared by the programs and the build's seal step: the checksum, the
// record that carries it, and the reading of an executable's own headers (ELF, PE, Mach-O).
//
// The seal covers what the system loads and nothing that stripping, splitting off debug data,
// dwz or signing may rewrite:
// - ELF: the bytes of every PT_LOAD segment; of the ELF header, the section header fields
//   (e_shoff, e_shnum, e_shstrndx) count as zero, and so does the GNU build ID.
// - PE: the headers up to the section table, the entries and the raw data of the sections that
//   load (every section but the discardable ones, .reloc excepted), in file order wherever
//   they stand; the fields that stripping and signing rewrite (the section and symbol counts,
//   the time stamp, the stripped flags, the image's and headers' sizes, CheckSum, the
//   certificate entry, each section's raw data offset) count as zero.
// - Mach-O: the header and load commands and every segment's bytes, the code signature left
//   out: its data, and as zeros its load command and the fields that signing changes (the load
//   commands' count and size, __LINKEDIT's sizes), so that signing after the build, which
//   puts the command in the zeros after the others and the data at __LINKEDIT's end, keeps
//   the seal valid.
// The file must also end where its own layout ends: the section headers, the sections, the
// segments, the COFF symbols; after a PE, exactly the certificate table its entry names.
//
// The record is 32 bytes in the program's read-only data: a magic, its own place in the stream
// of covered bytes and the checksum, all little endian. The checksum is of the covered bytes, in
// file order, with the record's checksum field counted as zero. It catches damage and patching by accident or by hand; it is no
// signature.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEL_SEAL_AVX2 1
#include <immintrin.h>
#endif

namespace vel::seal {

// The headers are read from the file's first 64 KiB, by the program and the seal step alike.
inline constexpr std::size_t k_head_size = 64 * 1024;
inline constexpr std::size_t k_record_size = 32;
inline constexpr std::size_t k_record_offset_at = 16;
inline constexpr std::size_t k_record_checksum_at = 24;
inline constexpr unsigned char k_magic[16] = {'V', 'E', 'L', 'S', 'E', 'A', 'L', '3',
                                              0x8f, 0x3a, 0x61, 0xd4, 0x07, 0xc2, 0x5e, 0xb9};

// The checksum's keys: a splitmix64 sequence, one for each lane and each further stripe of a
// block (stripe r of a block takes keys r to r + 7).
struct ChecksumKeys {
    std::uint64_t values[23];
};

consteval ChecksumKeys make_checksum_keys() {
    ChecksumKeys keys{};
    std::uint64_t state = 0x165667B19E3779F9ULL;
    for (std::uint64_t& key : keys.values) {
        std::uint64_t z = state += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        key = z ^ (z >> 31);
    }
    return keys;
}

inline constexpr ChecksumKeys k_checksum_keys = make_checksum_keys();

// Eight 64-bit lanes take a stripe of 64 bytes each round: each lane adds the product of its
// word's two halves, mixed with a key first, and its neighbour's word as it is; the key moves with
// the stripe's place in its block of 16, and after each block every lane is stirred. The rounds are
// 32x32->64 multiplies and additions with no lane waiting on another, so that the compiler runs
// them side by side in vector registers of the baseline instruction set. Every byte counts (the
// word itself goes into a lane, whatever the product), and so do its place (the keys, the stirring
// between blocks) and the length (in the last mix).
class Checksum {
  public:
    // Out of line: inlined at each of its callers, its loops would only make the program larger.
    [[gnu::noinline]] void update(const unsigned char* bytes, std::size_t size) {
        m_total += size;
        if (m_pending > 0) {
            std::size_t step = k_stripe - m_pending < size ? k_stripe - m_pending : size;
            std::memcpy(m_stripe + m_pending, bytes, step);
            m_pending += step;
            bytes += step;
            size -= step;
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
        std::memcpy(m_stripe, bytes + whole, size - whole);
        m_pending = size - whole;
    }

    std::uint64_t value() const {
        std::uint64_t lanes[k_lanes];
        std::memcpy(lanes, m_lanes, sizeof lanes);
        // The last bytes, short of a stripe, as a stripe padded with zeros; the length tells
        // them from real zeros.
        unsigned char last[k_stripe] = {};
        std::memcpy(last, m_stripe, m_pending);
        stripe(lanes, last, m_round);
        std::uint64_t h = m_total * k_prime_1;
        for (std::size_t i = 0; i < k_lanes; ++i) {
            h ^= rotl((lanes[i] ^ k_keys[k_key_count - 1 - i]) * k_prime_2, 31) * k_prime_1;
            h = rotl(h, 27) * k_prime_1 + k_prime_3;
        }
        h ^= h >> 33;
        h *= k_prime_2;
        h ^= h >> 29;
        h *= k_prime_3;
        h ^= h >> 32;
        return h;
    }

    // Little endian whatever the host: the record and the checksum read the same everywhere.
    static std::uint64_t load(const unsigned char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        return v;
    }

    static void store(std::uint64_t v, unsigned char* p) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }

#if defined(VEL_SEAL_AVX2)
    // Four lanes to a register where the processor runs AVX2 (the caller asks the processor):
    // the same values, in about half the time.
    static void use_avx2(bool wide) { s_wide = wide; }
#endif

  private:
#if defined(VEL_SEAL_AVX2)
    static inline bool s_wide = false;
#endif
    static constexpr std::size_t k_lanes = 8;
    static constexpr std::size_t k_stripe = 8 * k_lanes;
    static constexpr std::size_t k_rounds = 16; // stripes in a block
    static constexpr std::size_t k_key_count = k_lanes + k_rounds - 1;
    static_assert(k_key_count == sizeof k_checksum_keys.values / sizeof k_checksum_keys.values[0]);
    static constexpr std::uint64_t k_prime_1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t k_prime_2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t k_prime_3 = 0x165667B19E3779F9ULL;
    static constexpr std::uint64_t k_prime_32 = 0x9E3779B1U;

    static constexpr std::uint64_t rotl(std::uint64_t v, int r) {
        return (v << r) | (v >> (64 - r));
    }

    static constexpr const std::uint64_t* k_keys = k_checksum_keys.values;

    static void stripe(std::uint64_t* lanes, const unsigned char* bytes, std::size_t round) {
        const std::uint64_t* keys = k_keys + round;
        std::uint64_t words[k_lanes];
        std::memcpy(words, bytes, sizeof words);
        if constexpr (std::endian::native == std::endian::big)
            for (std::uint64_t& word : words) word = __builtin_bswap64(word);
        std::uint64_t products[k_lanes];
        for (std::size_t i = 0; i < k_lanes; ++i) {
            std::uint64_t mixed = words[i] ^ keys[i];
            products[i] = std::uint64_t{static_cast<std::uint32_t>(mixed)} *
                          static_cast<std::uint32_t>(mixed >> 32);
        }
        for (std::size_t i = 0; i < k_lanes; i += 2) {
            lanes[i] += products[i] + words[i + 1];
            lanes[i + 1] += products[i + 1] + words[i];
        }
    }

    static void next_round(std::uint64_t* lanes, std::size_t& round) {
        if (++round < k_rounds) return;
        round = 0;
        for (std::size_t i = 0; i < k_lanes; ++i) {
            std::uint64_t v = lanes[i];
            v ^= v >> 47;
            v ^= k_keys[k_key_count - 1 - i];
            lanes[i] = v * k_prime_32;
        }
    }

#if defined(__SSE2__)
    // The same rounds, two lanes to a register: the compilers do not find the 32x32->64
    // multiply (pmuludq) in the plain loop themselves.
    static void stripes(std::uint64_t* state, const unsigned char* bytes, std::size_t size,
                        std::size_t& round) {
        __m128i lanes[k_lanes / 2];
#pragma GCC unroll 4
        for (std::size_t j = 0; j < k_lanes / 2; ++j)
            lanes[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 2 * j));
        const __m128i multiplier = _mm_set1_epi64x(static_cast<long long>(k_prime_32));
        for (std::size_t at = 0; at < size; at += k_stripe) {
            const std::uint64_t* keys = k_keys + round;
#pragma GCC unroll 4
            for (std::size_t j = 0; j < k_lanes / 2; ++j) {
                __m128i words =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16 * j));
                __m128i mixed = _mm_xor_si128(
                    words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 2 * j)));
                __m128i product = _mm_mul_epu32(mixed, _mm_srli_epi64(mixed, 32));
                __m128i swapped = _mm_shuffle_epi32(words, _MM_SHUFFLE(1, 0, 3, 2));
                lanes[j] = _mm_add_epi64(lanes[j], _mm_add_epi64(product, swapped));
            }
            if (++round < k_rounds) continue;
            round = 0;
#pragma GCC unroll 4
            for (std::size_t j = 0; j < k_lanes / 2; ++j) {
                __m128i v = _mm_xor_si128(lanes[j], _mm_srli_epi64(lanes[j], 47));
                v = _mm_xor_si128(
                    v, _mm_set_epi64x(static_cast<long long>(k_keys[k_key_count - 2 - 2 * j]),
                                      static_cast<long long>(k_keys[k_key_count - 1 - 2 * j])));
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
    static void stripes(std::uint64_t* state, const unsigned char* bytes, std::size_t size,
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
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i add_stripe(__m256i lanes,
                                                                             __m256i words,
                                                                             __m256i keys) {
        __m256i mixed = _mm256_xor_si256(words, keys);
        __m256i product = _mm256_mul_epu32(mixed, _mm256_srli_epi64(mixed, 32));
        __m256i swapped = _mm256_shuffle_epi32(words, _MM_SHUFFLE(1, 0, 3, 2));
        return _mm256_add_epi64(lanes, _mm256_add_epi64(product, swapped));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i stir(__m256i lanes,
                                                                       __m256i keys,
                                                                       __m256i multiplier) {
        __m256i v = _mm256_xor_si256(lanes, _mm256_srli_epi64(lanes, 47));
        v = _mm256_xor_si256(v, keys);
        __m256i low = _mm256_mul_epu32(v, multiplier);
        __m256i high = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), multiplier);
        return _mm256_add_epi64(low, _mm256_slli_epi64(high, 32));
    }

    // The rounds of the SSE2 loop, four lanes to a register.
    [[gnu::target("avx2")]] static void stripes_avx2(std::uint64_t* state,
                                                     const unsigned char* bytes, std::size_t size,
                                                     std::size_t& round) {
        __m256i low_lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state));
        __m256i high_lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 4));
        const __m256i multiplier = _mm256_set1_epi64x(static_cast<long long>(k_prime_32));
        // The keys of the block's end, in lane order.
        const __m256i low_end = _mm256_set_epi64x(
            static_cast<long long>(k_keys[k_key_count - 4]), static_cast<long long>(k_keys[k_key_count - 3]),
            static_cast<long long>(k_keys[k_key_count - 2]), static_cast<long long>(k_keys[k_key_count - 1]));
        const __m256i high_end = _mm256_set_epi64x(
            static_cast<long long>(k_keys[k_key_count - 8]), static_cast<long long>(k_keys[k_key_count - 7]),
            static_cast<long long>(k_keys[k_key_count - 6]), static_cast<long long>(k_keys[k_key_count - 5]));
        for (std::size_t at = 0; at < size; at += k_stripe) {
            const std::uint64_t* keys = k_keys + round;
            low_lanes = add_stripe(
                low_lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at)),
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

    // All zeros at first, so that a static Checksum (or one inside a static Image) takes no room
    // in the executable.
    std::uint64_t m_lanes[k_lanes] = {};
    std::uint64_t m_total = 0;
    std::size_t m_round = 0;
    unsigned char m_stripe[k_stripe] = {};
    std::size_t m_pending = 0;
};

enum class Format { unknown, elf, pe, mach_o };

struct Range {
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    std::uint64_t end() const { return at + size; }
};

// Reads an executable's headers from its first bytes, then takes the whole file in order, as
// a stream, and tells whether it ends where its layout does and what its checksum is. It
// allocates nothing, so that the programs can check themselves from static storage.
class Image {
  public:
    static constexpr std::size_t k_max_ranges = 96;
    static constexpr std::size_t k_max_zeroed = 64;
    // ELF section headers (or a PE's string table size) kept as they stream past.
    static constexpr std::size_t k_capture_size = 32 * 1024;

    // The headers must lie in the first `size` bytes; false for a file this cannot read. Once
    // for each Image.
    bool parse(const unsigned char* head, std::size_t size) {
        if (size >= 64 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
            m_format = Format::elf;
        else if (size >= 64 && head[0] == 'M' && head[1] == 'Z')
            m_format = Format::pe;
        else if (size >= 32 && le32(head) == 0xfeedfacfU)
            m_format = Format::mach_o;
        bool ok = m_format == Format::elf    ? parse_elf(head, size)
                  : m_format == Format::pe   ? parse_pe(head, size)
                  : m_format == Format::mach_o ? parse_mach_o(head, size)
                                               : false;
        if (!ok || m_overflow) {
            m_format = Format::unknown;
            return false;
        }
        return true;
    }

    // A range whose bytes count as zero (the record's checksum field); before the first feed.
    // With a mask, only the bits of each byte that the mask holds count.
    void zero(std::uint64_t at, std::uint64_t size, unsigned char kept = 0) {
        if (size == 0) return;
        if (m_zeroed_count < k_max_zeroed) m_kept_bits[m_zeroed_count] = kept;
        add(m_zeroed, m_zeroed_count, k_max_zeroed, {at, size});
    }

    // The record's checksum field, by its place in the stream of covered bytes (which
    // stripping may move in the file, never in that stream); before the first feed.
    void zero_in_stream(std::uint64_t at, std::uint64_t size) { m_stream_zero = {at, size}; }

    // Where a file offset in what the checksum covers lies in the stream of covered bytes.
    std::uint64_t stream_position(std::uint64_t at) {
        if (!m_prepared) prepare();
        std::uint64_t before = 0;
        for (std::size_t i = 0; i < m_covered_count; ++i) {
            if (at >= m_covered[i].at && at < m_covered[i].end()) return before + (at - m_covered[i].at);
            before += m_covered[i].size;
        }
        return ~std::uint64_t{0};
    }

    // The ranges of the file that the checksum covers, once prepared.
    std::size_t covered_count() const { return m_covered_count; }
    const Range& covered(std::size_t i) const { return m_covered[i]; }

    // The file's next bytes, in order from its start.
    void feed(const unsigned char* bytes, std::size_t size) {
        if (!m_prepared) prepare();
        std::uint64_t from = m_position, to = m_position + size;
        for (std::size_t i = 0; i < m_covered_count; ++i) {
            std::uint64_t at = m_covered[i].at > from ? m_covered[i].at : from;
            std::uint64_t end = m_covered[i].end() < to ? m_covered[i].end() : to;
            if (at < end) sum(bytes + (at - from), at, end - at);
        }
        for (std::size_t i = 0; i < m_capture_count; ++i) {
            const Capture& c = m_captures[i];
            std::uint64_t at = c.range.at > from ? c.range.at : from;
            std::uint64_t end = c.range.end() < to ? c.range.end() : to;
            if (at < end) std::memcpy(m_capture + c.into + (at - c.range.at), bytes + (at - from), end - at);
        }
        m_position = to;
    }

    // Whether the file fed so far ends exactly where its own layout ends.
    bool ends_at_layout() const {
        if (m_format == Format::unknown) return false;
        std::uint64_t end = m_end;
        if (m_format == Format::elf) {
            std::uint64_t count = m_section_count;
            if (m_section_table.at > 0) end = max(end, m_section_table.at + count * m_section_entry_size);
            for (std::uint64_t i = 0; i < count; ++i) {
                const unsigned char* entry = m_capture + i * m_section_entry_size;
                std::uint64_t offset = field(entry, m_word_size == 8 ? 24 : 16);
                std::uint64_t size = field(entry, m_word_size == 8 ? 32 : 20);
                if (u32(entry + 4) != k_sht_nobits && u32(entry + 4) != 0) end = max(end, offset + size);
            }
        } else if (m_format == Format::pe) {
            if (m_symbol_table.size > 0) end = max(end, m_symbol_table.end() + le32(m_capture));
            if (m_certificates.size > 0) {
                // Signing appends the table, at the next multiple of 8 after the layout.
                if (m_certificates.at < end || m_certificates.at > ((end + 7) & ~std::uint64_t{7}))
                    return false;
                end = m_certificates.end();
            }
        }
        return m_position == end;
    }

    std::uint64_t checksum() const { return m_checksum.value(); }
    // A Mach-O's code signature (LC_CODE_SIGNATURE's data); empty elsewhere.
    const Range& code_signature() const { return m_signature; }
    Format format() const { return m_format; }

  private:
    struct Capture {
        Range range;
        std::size_t into = 0;
    };

    static constexpr std::uint32_t k_sht_nobits = 8;

    static std::uint64_t max(std::uint64_t a, std::uint64_t b) { return a > b ? a : b; }
    static std::uint32_t le32(const unsigned char* p) {
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    static std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
    static std::uint64_t le64(const unsigned char* p) { return le32(p) | std::uint64_t{le32(p + 4)} << 32; }

    // ELF fields in the file's own byte order and word size.
    std::uint16_t u16(const unsigned char* p) const {
        return m_big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : le16(p);
    }
    std::uint32_t u32(const unsigned char* p) const {
        return m_big_endian ? static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                            : le32(p);
    }
    std::uint64_t u64(const unsigned char* p) const {
        return m_big_endian ? std::uint64_t{u32(p)} << 32 | u32(p + 4) : le64(p);
    }
    std::uint64_t field(const unsigned char* p, std::size_t at) const {
        return m_word_size == 8 ? u64(p + at) : u32(p + at);
    }

    void add(Range* ranges, std::size_t& count, std::size_t limit, Range range) {
        if (range.size == 0) return;
        if (range.end() < range.at || count == limit) {
            m_overflow = true;
            return;
        }
        ranges[count++] = range;
    }
    void cover(Range range) { add(m_covered, m_covered_count, k_max_ranges, range); }
    void capture(Range range) {
        if (range.size > k_capture_size - m_capture_used || m_capture_count == 2) {
            m_overflow = true;
            return;
        }
        m_captures[m_capture_count++] = {range, m_capture_used};
        m_capture_used += static_cast<std::size_t>(range.size);
    }

  public:
    // Sorts the covered ranges by offset and joins those that meet, so that the bytes count in
    // file order and each once, however the headers list them. The first feed does it too.
    void prepare() {
        m_prepared = true;
        sort(m_covered, m_covered_count);
        sort(m_zeroed, m_zeroed_count, m_kept_bits);
        std::size_t joined = 0;
        for (std::size_t i = 0; i < m_covered_count; ++i) {
            if (joined > 0 && m_covered[i].at <= m_covered[joined - 1].end()) {
                std::uint64_t end = max(m_covered[joined - 1].end(), m_covered[i].end());
                m_covered[joined - 1].size = end - m_covered[joined - 1].at;
            } else {
                m_covered[joined++] = m_covered[i];
            }
        }
        m_covered_count = joined;
    }

  private:
    static void sort(Range* ranges, std::size_t count, unsigned char* with = nullptr) {
        for (std::size_t i = 1; i < count; ++i)
            for (std::size_t j = i; j > 0 && ranges[j].at < ranges[j - 1].at; --j) {
                Range t = ranges[j];
                ranges[j] = ranges[j - 1];
                ranges[j - 1] = t;
                if (with) {
                    unsigned char k = with[j];
                    with[j] = with[j - 1];
                    with[j - 1] = k;
                }
            }
    }

    // Covered bytes, in order, into the checksum: the record's checksum field as zeros.
    void emit(const unsigned char* bytes, std::size_t size) {
        const Range& z = m_stream_zero;
        std::uint64_t from = m_stream, to = m_stream + size;
        m_stream = to;
        if (z.size == 0 || z.end() <= from || z.at >= to) {
            m_checksum.update(bytes, size);
            return;
        }
        std::size_t head = z.at > from ? static_cast<std::size_t>(z.at - from) : 0;
        std::size_t tail = z.end() < to ? static_cast<std::size_t>(to - z.end()) : 0;
        static constexpr unsigned char zeros[64] = {};
        m_checksum.update(bytes, head);
        for (std::size_t n = size - head - tail; n > 0;) {
            std::size_t step = n < sizeof zeros ? n : sizeof zeros;
            m_checksum.update(zeros, step);
            n -= step;
        }
        m_checksum.update(bytes + size - tail, tail);
    }

    void sum(const unsigned char* bytes, std::uint64_t at, std::uint64_t size) {
        constexpr std::size_t block = 64;
        std::uint64_t end = at + size;
        for (std::size_t i = 0; i < m_zeroed_count && at < end; ++i) {
            const Range& z = m_zeroed[i];
            if (z.end() <= at || z.at >= end) continue;
            if (z.at > at) {
                emit(bytes, static_cast<std::size_t>(z.at - at));
                bytes += z.at - at;
                at = z.at;
            }
            std::uint64_t stop = z.end() < end ? z.end() : end;
            for (std::uint64_t n = stop - at, done = 0; n > 0;) {
                std::size_t step = n < block ? static_cast<std::size_t>(n) : block;
                unsigned char masked[block];
                for (std::size_t k = 0; k < step; ++k)
                    masked[k] = static_cast<unsigned char>(bytes[done + k] & m_kept_bits[i]);
                emit(masked, step);
                n -= step;
                done += step;
            }
            bytes += stop - at;
            at = stop;
        }
        if (at < end) emit(bytes, static_cast<std::size_t>(end - at));
    }

    bool parse_elf(const unsigned char* head, std::size_t size) {
        if (head[4] != 1 && head[4] != 2) return false;
        if (head[5] != 1 && head[5] != 2) return false;
        m_word_size = head[4] == 2 ? 8 : 4;
        m_big_endian = head[5] == 2;
        bool wide = m_word_size == 8;
        std::uint64_t phoff = field(head, wide ? 32 : 28);
        std::uint64_t shoff = field(head, wide ? 40 : 32);
        std::size_t at = wide ? 52 : 40;
        std::uint16_t ehsize = u16(head + at), phentsize = u16(head + at + 2), phnum = u16(head + at + 4);
        std::uint16_t shentsize = u16(head + at + 6), shnum = u16(head + at + 8);
        if (ehsize > size || phentsize < (wide ? 56 : 32) || phnum == 0 || phoff > size ||
            std::uint64_t{phnum} * phentsize > size - phoff)
            return false;
        // The section header fields, which strip and objcopy rewrite.
        zero(wide ? 40 : 32, m_word_size);
        zero(at + 8, 2);
        zero(at + 10, 2);
        m_end = max(ehsize, phoff + std::uint64_t{phnum} * phentsize);
        for (std::size_t i = 0; i < phnum; ++i) {
            const unsigned char* entry = head + phoff + i * phentsize;
            std::uint64_t offset = field(entry, wide ? 8 : 4);
            std::uint64_t filesz = field(entry, wide ? 32 : 16);
            if (u32(entry) == 1) cover({offset, filesz});
            if (u32(entry) == 4) leave_out_build_id(head, size, offset, filesz, field(entry, wide ? 48 : 28));
            m_end = max(m_end, offset + filesz);
        }
        if (shoff > 0) {
            // More sections than e_shnum holds (the count in the first section header) is a
            // layout the programs never have.
            if (shentsize < (wide ? 64 : 40) || shnum == 0) return false;
            m_section_entry_size = shentsize;
            m_section_count = shnum;
            m_section_table = {shoff, std::uint64_t{shnum} * shentsize};
            capture(m_section_table);
        }
        return m_covered_count > 0;
    }

    // The GNU build ID names the build for debuggers and the loader never reads it; rpm's
    // debugedit computes it again when it rewrites the debug data's paths.
    void leave_out_build_id(const unsigned char* head, std::size_t size, std::uint64_t at,
                            std::uint64_t length, std::uint64_t alignment) {
        if (at > size || length > size - at) return;
        std::uint64_t pad = alignment == 8 ? 7 : 3;
        for (std::uint64_t end = at + length; end - at >= 12;) {
            std::uint64_t name = u32(head + at), desc = u32(head + at + 4);
            std::uint64_t desc_at = at + 12 + ((name + pad) & ~pad);
            if (desc_at > end || desc > end - desc_at) return;
            if (u32(head + at + 8) == 3 && name == 4 && std::memcmp(head + at + 12, "GNU", 4) == 0)
                zero(desc_at, desc);
            at = desc_at + ((desc + pad) & ~pad);
            if (at > end) return;
        }
    }

    bool parse_pe(const unsigned char* head, std::size_t size) {
        std::uint64_t pe = le32(head + 0x3c);
        if (pe + 24 > size || std::memcmp(head + pe, "PE\0\0", 4) != 0) return false;
        const unsigned char* coff = head + pe + 4;
        std::uint16_t sections = le16(coff + 2);
        std::uint16_t optional_size = le16(coff + 16);
        std::uint64_t optional = pe + 24;
        std::uint64_t table = optional + optional_size;
        if (optional_size < 96 || table + std::uint64_t{sections} * 40 > size) return false;
        std::uint16_t magic = le16(head + optional);
        if (magic != 0x10b && magic != 0x20b) return false;
        std::uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
        std::uint32_t directory_count = le32(head + directories - 4);
        // What stripping and signing rewrite: the section count, the time stamp, the symbol
        // table's place, the flags that say what was stripped, the initialised data's, the
        // image's and the headers' sizes, the checksum, the certificate entry.
        zero(pe + 4 + 2, 2);
        zero(pe + 4 + 4, 12);
        zero(pe + 4 + 18, 1, static_cast<unsigned char>(~0x0cU));
        zero(pe + 4 + 19, 1, static_cast<unsigned char>(~0x02U));
        zero(optional + 8, 4);
        zero(optional + 56, 8);
        zero(optional + 64, 4);
        if (directory_count > 4 && directories + 40 <= table) {
            zero(directories + 32, 8);
            std::uint64_t at = le32(head + directories + 32), length = le32(head + directories + 36);
            m_certificates = {at, length};
        }
        std::uint64_t headers = le32(head + optional + 60);
        cover({0, table});
        m_end = max(headers, table + std::uint64_t{sections} * 40);
        for (std::size_t i = 0; i < sections; ++i) {
            const unsigned char* entry = head + table + i * 40;
            std::uint64_t raw_size = le32(entry + 16), raw_at = le32(entry + 20);
            std::uint32_t characteristics = le32(entry + 36);
            bool discardable = (characteristics & 0x02000000U) != 0;
            // Base relocations are discardable once loaded, but the loader applies them.
            if (!discardable || std::memcmp(entry, ".reloc\0\0", 8) == 0) {
                // Stripping moves the raw data when the section table shrinks.
                cover({table + i * 40, 40});
                zero(table + i * 40 + 20, 4);
                cover({raw_at, raw_size});
            }
            if (raw_size > 0) m_end = max(m_end, raw_at + raw_size);
        }
        std::uint64_t symbols = le32(coff + 8), symbol_count = le32(coff + 12);
        if (symbols > 0) {
            // The COFF symbols, then their string table, whose first 4 bytes give its size.
            m_symbol_table = {symbols, symbol_count * 18};
            capture({m_symbol_table.end(), 4});
        }
        return true;
    }

    bool parse_mach_o(const unsigned char* head, std::size_t size) {
        std::uint32_t count = le32(head + 16), commands_size = le32(head + 20);
        std::uint64_t commands_end = 32 + std::uint64_t{commands_size};
        if (commands_end > size) return false;
        zero(16, 8);
        Range signature;
        std::uint64_t at = 32;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (at + 8 > commands_end) return false;
            std::uint32_t command = le32(head + at), command_size = le32(head + at + 4);
            if (command_size < 8 || at + command_size > commands_end) return false;
            if (command == 0x1d && command_size >= 16) {
                // One signature; its command counts as the zeros it stands on before signing.
                if (m_signature.size > 0) return false;
                signature = {le32(head + at + 8), le32(head + at + 12)};
                m_signature = signature;
                zero(at, command_size);
            }
            at += command_size;
        }
        m_end = commands_end;
        cover({0, commands_end});
        at = 32;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t command = le32(head + at), command_size = le32(head + at + 4);
            if (command == 0x19 && command_size >= 72) {
                std::uint64_t offset = le64(head + at + 40), length = le64(head + at + 48);
                m_end = max(m_end, offset + length);
                if (std::memcmp(head + at + 8, "__LINKEDIT\0", 11) == 0) {
                    // Its sizes grow with the signature; its bytes count up to the signature.
                    zero(at + 32, 8);
                    zero(at + 48, 8);
                    if (signature.size > 0 && signature.at >= offset && signature.at < offset + length)
                        length = signature.at - offset;
                }
                cover({offset, length});
            }
            at += command_size;
        }
        if (signature.size > 0) m_end = max(m_end, signature.end());
        return true;
    }

    Format m_format = Format::unknown;
    bool m_overflow = false;
    bool m_prepared = false;
    bool m_big_endian = false;
    std::size_t m_word_size = 0;
    Range m_covered[k_max_ranges];
    std::size_t m_covered_count = 0;
    Range m_zeroed[k_max_zeroed];
    unsigned char m_kept_bits[k_max_zeroed] = {};
    std::size_t m_zeroed_count = 0;
    Range m_signature;
    Capture m_captures[2];
    std::size_t m_capture_count = 0;
    std::size_t m_capture_used = 0;
    unsigned char m_capture[k_capture_size] = {};
    std::uint64_t m_end = 0;
    Range m_section_table;
    std::uint64_t m_section_count = 0;
    std::uint64_t m_section_entry_size = 0;
    Range m_symbol_table;
    Range m_certificates;
    std::uint64_t m_position = 0;
    std::uint64_t m_stream = 0;
    Range m_stream_zero;
    Checksum m_checksum;
};

} // namespace vel::seal
