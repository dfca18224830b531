// The seal's checksum: one value for the same bytes however they come, on every host and in
// every loop, and a different one for any change.
#include "common/seal/checksum.h"
#include "support.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::uint64_t checksum_of(const std::string& bytes, std::size_t piece = 0) {
    vel::seal::Checksum checksum;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (piece == 0) piece = bytes.size() + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        checksum.update(data + at, bytes.size() - at < piece ? bytes.size() - at : piece);
    return checksum.value();
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    test::Random random{seed};
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random.next());
    return bytes;
}

// The checksum is the same however the bytes come: in one piece, byte by byte, in pieces that
// end inside a stripe or a block and at their edges
TEST(Seal, ChecksumOfPiecesIsTheWhole) {
    std::string bytes = random_bytes(5000, 0x452821E638D01377ULL);
    std::uint64_t whole = checksum_of(bytes);
    for (std::size_t piece : {1, 7, 63, 64, 65, 100, 1023, 1024, 1025, 4096})
        EXPECT_EQ(checksum_of(bytes, piece), whole) << "pieces of " << piece;
}

// One value on every host, whatever its byte order and whichever of the loops it takes: the
// seal step of a cross build runs on the build machine, the check on the target
TEST(Seal, ChecksumIsTheSameEverywhere) {
    std::string bytes;
    for (std::size_t i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 131 + (i >> 7));
    struct Row {
        std::size_t size;
        std::uint64_t checksum;
    } rows[] = {{0, 0x05003A8E04BBA346},
                {1, 0x6145C59238F32390},
                {64, 0x8F45485A70FC05AA},
                {1024, 0x0BBC4D851940CC05},
                {3000, 0xB265E185DBF1C0A0}};
    for (const Row& row : rows)
        EXPECT_EQ(checksum_of(bytes.substr(0, row.size)), row.checksum)
            << "first " << row.size << " bytes";
}

#if defined(VEL_SEAL_AVX2)
// The wide loop the programs take on a processor with AVX2 gives the values of the seal step's
// loop, however the bytes come
TEST(Seal, ChecksumOfTheWideLoopIsTheSame) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
    std::string bytes = random_bytes(9000, 0x13198A2E03707344ULL);
    std::vector<std::pair<std::size_t, std::size_t>> cases;
    for (std::size_t size : {0, 1, 63, 64, 65, 1023, 1024, 1025, 4096, 9000})
        for (std::size_t piece : {0, 1, 7, 64, 100, 1024, 4097}) cases.emplace_back(size, piece);
    std::vector<std::uint64_t> narrow;
    for (auto [size, piece] : cases) narrow.push_back(checksum_of(bytes.substr(0, size), piece));
    vel::seal::Checksum::use_avx2(true);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(checksum_of(bytes.substr(0, cases[i].first), cases[i].second), narrow[i])
            << cases[i].first << " bytes in pieces of " << cases[i].second;
    vel::seal::Checksum::use_avx2(false);
}
#endif

// Every byte counts, and so do its place and the length: one changed bit anywhere, two
// stripes or two blocks swapped, a zero more or less at the end
TEST(Seal, ChecksumNoticesChanges) {
    std::string bytes = random_bytes(3 * 1024 + 40, 0xBE5466CF34E90C6CULL);
    std::uint64_t original = checksum_of(bytes);
    std::set<std::uint64_t> seen{original};
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (int bit : {0, 7}) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
            EXPECT_TRUE(seen.insert(checksum_of(changed)).second)
                << "bit " << bit << " of byte " << at;
        }
    auto swapped = [&](std::size_t a, std::size_t b, std::size_t size) {
        std::string changed = bytes;
        changed.replace(a, size, bytes, b, size);
        changed.replace(b, size, bytes, a, size);
        return checksum_of(changed);
    };
    EXPECT_NE(swapped(0, 64, 64), original) << "two stripes of a block";
    EXPECT_NE(swapped(64 * 15, 64 * 16, 64), original) << "the last stripe of a block and the next";
    EXPECT_NE(swapped(0, 1024, 1024), original) << "two blocks";
    EXPECT_NE(swapped(0, 8, 8), original) << "two words of a stripe";
    std::string zeros(200, '\0');
    std::set<std::uint64_t> lengths;
    for (std::size_t n = 0; n <= zeros.size(); ++n)
        EXPECT_TRUE(lengths.insert(checksum_of(zeros.substr(0, n))).second) << n << " zeros";
    EXPECT_NE(checksum_of(bytes + '\0'), original);
}

} // namespace
