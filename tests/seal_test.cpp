// The seal's reading of executables, on images made here: what each format's tools may change
// keeps the checksum, what changes what loads does not.
#include "common/seal.h"
#include "support.h"

#include <cstdint>
#include <string>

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
    for (const std::string& bytes : {std::string(100, 'x'), std::string("MZ") + std::string(98, '\0'), elf,
                                     mach_o(0).substr(0, 100)}) {
        static vel::seal::Image image;
        image = vel::seal::Image();
        EXPECT_FALSE(image.parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
            << test::hex(bytes.substr(0, 8));
    }
}

} // namespace
