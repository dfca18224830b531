// The self-check's trailer and checksum, shared by the programs and the build's seal step.
//
// The trailer is the magic "VELSEAL1" and the 64-bit checksum of every byte before it, little
// endian. The checksum catches damage and patching by accident or by hand; it is no signature.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vel::seal {

inline constexpr unsigned char k_magic[8] = {'V', 'E', 'L', 'S', 'E', 'A', 'L', '1'};
inline constexpr std::size_t k_trailer_size = sizeof k_magic + 8;

class Checksum {
  public:
    void update(const unsigned char* bytes, std::size_t size) {
        m_total += size;
        if (m_pending > 0) {
            while (m_pending < k_stripe && size > 0) {
                m_stripe[m_pending++] = *bytes++;
                --size;
            }
            if (m_pending < k_stripe) return;
            consume(m_stripe);
            m_pending = 0;
        }
        // The four lanes are independent, so the processor runs their rounds side by side.
        std::uint64_t a = m_lanes[0], b = m_lanes[1], c = m_lanes[2], d = m_lanes[3];
        while (size >= k_stripe) {
            a = round(a, load(bytes));
            b = round(b, load(bytes + 8));
            c = round(c, load(bytes + 16));
            d = round(d, load(bytes + 24));
            bytes += k_stripe;
            size -= k_stripe;
        }
        m_lanes[0] = a;
        m_lanes[1] = b;
        m_lanes[2] = c;
        m_lanes[3] = d;
        while (size > 0) {
            m_stripe[m_pending++] = *bytes++;
            --size;
        }
    }

    std::uint64_t value() const {
        std::uint64_t h =
            rotl(m_lanes[0], 1) + rotl(m_lanes[1], 7) + rotl(m_lanes[2], 12) + rotl(m_lanes[3], 18);
        h ^= m_total * k_prime_1;
        for (std::size_t i = 0; i < m_pending; ++i)
            h = rotl(h ^ (m_stripe[i] * k_prime_3), 11) * k_prime_1;
        h ^= h >> 33;
        h *= k_prime_2;
        h ^= h >> 29;
        h *= k_prime_3;
        h ^= h >> 32;
        return h;
    }

    // Little endian whatever the host: the trailer and the checksum read the same everywhere.
    static std::uint64_t load(const unsigned char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        return v;
    }

    static void store(std::uint64_t v, unsigned char* p) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }

  private:
    static constexpr std::size_t k_stripe = 32;
    static constexpr std::uint64_t k_prime_1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t k_prime_2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t k_prime_3 = 0x165667B19E3779F9ULL;

    static std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

    static std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
        return rotl(lane + input * k_prime_2, 31) * k_prime_1;
    }

    void consume(const unsigned char* stripe) {
        for (int lane = 0; lane < 4; ++lane)
            m_lanes[lane] = round(m_lanes[lane], load(stripe + 8 * lane));
    }

    std::uint64_t m_lanes[4] = {k_prime_1 + k_prime_2, k_prime_2, 0, 0 - k_prime_1};
    std::uint64_t m_total = 0;
    unsigned char m_stripe[k_stripe] = {};
    std::size_t m_pending = 0;
};

// Whether a trailer holds the magic and the checksum of what came before it.
inline bool trailer_matches(const unsigned char* trailer, const Checksum& checksum) {
    return std::memcmp(trailer, k_magic, sizeof k_magic) == 0 &&
           Checksum::load(trailer + sizeof k_magic) == checksum.value();
}

inline void make_trailer(const Checksum& checksum, unsigned char* trailer) {
    std::memcpy(trailer, k_magic, sizeof k_magic);
    Checksum::store(checksum.value(), trailer + sizeof k_magic);
}

} // namespace vel::seal
