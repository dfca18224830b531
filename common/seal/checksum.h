// The self-check's checksum, and the record that carries it in the programs' read-only data:
// shared by the programs and the build's seal step.
//
// The record is 32 bytes: a magic, its own place in the stream of covered bytes and the
// checksum, all little endian. The checksum is of the covered bytes (image.h), in file order,
// with the record's checksum field counted as zero. It catches damage and patching by accident
// or by hand; it is no signature.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEL_SEAL_AVX2 1
#endif

namespace vel::seal {

// The headers are read from the file's first 64 KiB, by the program and the seal step alike.
inline constexpr std::size_t k_head_size = 64 * 1024;
inline constexpr std::size_t k_record_size = 32;
inline constexpr std::size_t k_record_offset_at = 16;
inline constexpr std::size_t k_record_checksum_at = 24;
inline constexpr unsigned char k_magic[16] = {'V',  'E',  'L',  'S',  'E',  'A',  'L',  '3',
                                              0x8f, 0x3a, 0x61, 0xd4, 0x07, 0xc2, 0x5e, 0xb9};

// Eight 64-bit lanes take a stripe of 64 bytes each round: each lane adds the product of its
// word's two halves, mixed with a key first, and its neighbour's word as it is; the key moves with
// the stripe's place in its block of 16, and after each block every lane is stirred. The rounds are
// 32x32->64 multiplies and additions with no lane waiting on another, so that the compiler runs
// them side by side in vector registers of the baseline instruction set. Every byte counts (the
// word itself goes into a lane, whatever the product), and so do its place (the keys, the stirring
// between blocks) and the length (in the last mix). The loops are checksum.cpp.
class Checksum {
  public:
    static constexpr std::size_t k_lanes = 8;
    static constexpr std::size_t k_stripe = 8 * k_lanes;

    void update(const unsigned char* bytes, std::size_t size);
    std::uint64_t value() const;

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
    // the same values, sooner (docs/performance.md).
    static void use_avx2(bool wide);
#endif

  private:
    // All zeros at first, so that a static Checksum (or one inside a static Image) takes no room
    // in the executable.
    std::uint64_t m_lanes[k_lanes] = {};
    std::uint64_t m_total = 0;
    std::size_t m_round = 0;
    unsigned char m_stripe[k_stripe] = {};
    std::size_t m_pending = 0;
};

} // namespace vel::seal
