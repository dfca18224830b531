// The seal's reading of executables, on images made here: what each format's tools may change
// keeps the checksum, what changes what loads does not.
#include "common/seal.h"
#include "support.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

struct Summed {
    bool parsed;
    bool ends_at_layout;
    std::uint64_t checksum;
};

Summed sum(const std::string& bytes) {
    static vel::seal::Image image;
    image = vel::seal::Image();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    bool parsed = image.parse(data, bytes.size());
    // Fed in uneven pieces, as the program's reads may come.
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        image.feed(data + at, bytes.size() - at < 1000 ? bytes.size() - at : 1000);
    return {parsed, image.ends_at_layout(), image.checksum()};
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
void put64(std::string& bytes, std::size_t at, std::uint64_t v) {
    put32(bytes, at, static_cast<std::uint32_t>(v));
    put32(bytes, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// A Mach-O as a linker leaves it: __TEXT (the header and commands within it), __LINKEDIT of
// `linkedit` bytes; signed, the signature of `signature` bytes is the end of __LINKEDIT and
// its command follows the segments'.
std::string mach_o(std::size_t signature) {
    const std::size_t text = 0x1000, linkedit = 0x80;
    std::string bytes(text + linkedit + signature, '\0');
    put32(bytes, 0, 0xfeedfacfU);
    put32(bytes, 4, 0x01000007); // x86_64
    put32(bytes, 12, 2);         // an executable
    put32(bytes, 16, signature > 0 ? 3 : 2);
    put32(bytes, 20, 72 + 72 + (signature > 0 ? 16 : 0));
    std::size_t at = 32;
    for (const char* name : {"__TEXT", "__LINKEDIT"}) {
        bool text_segment = std::string(name) == "__TEXT";
        put32(bytes, at, 0x19);
        put32(bytes, at + 4, 72);
        bytes.replace(at + 8, std::string(name).size(), name);
        put64(bytes, at + 32, text_segment ? text : linkedit + signature);
        put64(bytes, at + 40, text_segment ? 0 : text);
        put64(bytes, at + 48, text_segment ? text : linkedit + signature);
        at += 72;
    }
    if (signature > 0) {
        put32(bytes, at, 0x1d);
        put32(bytes, at + 4, 16);
        put32(bytes, at + 8, text + linkedit);
        put32(bytes, at + 12, static_cast<std::uint32_t>(signature));
        for (std::size_t i = 0; i < signature; ++i) bytes[text + linkedit + i] = static_cast<char>(0xc0 + i % 7);
    }
    for (std::size_t i = 0x400; i < text; ++i) bytes[i] = static_cast<char>(i * 13);
    for (std::size_t i = text; i < text + linkedit; ++i) bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

// Signing after the build, and signing again, keep a Mach-O's checksum
TEST(Seal, MachOSignatureLeftOut) {
    Summed unsigned_image = sum(mach_o(0));
    ASSERT_TRUE(unsigned_image.parsed);
    EXPECT_TRUE(unsigned_image.ends_at_layout);
    std::string signed_image = mach_o(0x80);
    std::string resigned = signed_image;
    for (std::size_t i = 0x1080; i < resigned.size(); ++i) resigned[i] = static_cast<char>(~resigned[i]);
    for (const std::string& image : {signed_image, resigned, mach_o(0x1c0)}) {
        Summed summed = sum(image);
        ASSERT_TRUE(summed.parsed);
        EXPECT_TRUE(summed.ends_at_layout);
        EXPECT_EQ(summed.checksum, unsigned_image.checksum);
    }
}

// A changed byte of a segment or of a command, and bytes after the layout, are noticed
TEST(Seal, MachOChangesNoticed) {
    std::string image = mach_o(0x80);
    Summed sealed = sum(image);
    struct Row {
        const char* what;
        std::size_t at;
    } rows[] = {{"__TEXT", 0x800}, {"__LINKEDIT", 0x1010}, {"the file type", 12},
                {"__TEXT's command", 32 + 56}};
    for (const Row& row : rows) {
        std::string changed = image;
        changed[row.at] = static_cast<char>(changed[row.at] ^ 0x10);
        Summed summed = sum(changed);
        EXPECT_NE(summed.checksum, sealed.checksum) << row.what;
    }
    EXPECT_FALSE(sum(image + "x").ends_at_layout);
    EXPECT_FALSE(sum(image.substr(0, image.size() - 1)).ends_at_layout);
}

// What is no executable of a known kind, or whose headers lie beyond what was read, is refused
TEST(Seal, UnknownFilesRefused) {
    std::string elf = mach_o(0).substr(0, 64);
    elf.replace(0, 4, "\x7f" "ELF");
    elf[4] = 2;
    elf[5] = 1;
    elf[56] = 1;  // one program header
    elf[32] = 64; // right after the header, but not in what was read
    elf[54] = 56;
    for (const std::string& bytes : {std::string(100, 'x'), std::string("MZ").append(98, '\0'), elf,
                                     mach_o(0).substr(0, 100)}) {
        static vel::seal::Image image;
        image = vel::seal::Image();
        EXPECT_FALSE(image.parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
            << test::hex(bytes.substr(0, 8));
    }
}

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
