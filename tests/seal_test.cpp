// The seal's reading of executables, on images made here: what each format's tools may change
// keeps the checksum, what changes what loads does not.
#include "common/seal/image.h"
#include "support.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

struct Summed {
    bool parsed;
    bool ends_at_layout;
    std::uint64_t checksum;
};

// As the program reads itself: the headers from the first 64 KiB at most, then every byte.
Summed sum(const std::string& bytes) {
    static vel::seal::Image image;
    image = vel::seal::Image();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    bool parsed = image.parse(data, std::min(bytes.size(), vel::seal::k_head_size));
    // Fed in uneven pieces, as the program's reads may come.
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        image.feed(data + at, bytes.size() - at < 1000 ? bytes.size() - at : 1000);
    return {parsed, image.ends_at_layout(), image.checksum()};
}

void put16(std::string& bytes, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
void put64(std::string& bytes, std::size_t at, std::uint64_t v) {
    put32(bytes, at, static_cast<std::uint32_t>(v));
    put32(bytes, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Bytes that are no zeros, so that a changed byte is a change wherever it is.
std::string filled(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 29 + (i >> 8) + 1);
    return bytes;
}

// The checksum a changed byte gives, and whether the changed image still reads and ends right.
Summed changed(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return sum(bytes);
}

// A changed byte of an image, and whether its checksum counts it.
struct Change {
    const char* what;
    std::size_t at;
    bool counts = true;
};

void expect_changes(const std::string& image, std::initializer_list<Change> changes) {
    std::uint64_t sealed = sum(image).checksum;
    for (const Change& change : changes)
        EXPECT_EQ(changed(image, change.at).checksum != sealed, change.counts) << change.what;
}

struct Segment {
    std::uint32_t type;
    std::uint64_t at, size, alignment;
};

// A 64-bit little-endian ELF of `size` bytes, its program headers at `headers`, no sections.
std::string elf(std::size_t size, std::size_t headers, const std::vector<Segment>& segments) {
    std::string bytes = filled(size);
    bytes.replace(0, 64, std::string(64, '\0'));
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = 2; // 64 bits
    bytes[5] = 1; // little endian
    bytes[6] = 1;
    put16(bytes, 16, 2); // an executable
    put16(bytes, 18, 0x3e);
    put32(bytes, 20, 1);
    put64(bytes, 32, headers);
    put16(bytes, 52, 64);
    put16(bytes, 54, 56);
    put16(bytes, 56, static_cast<std::uint16_t>(segments.size()));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::size_t entry = headers + 56 * i;
        bytes.replace(entry, 56, std::string(56, '\0'));
        put32(bytes, entry, segments[i].type);
        put64(bytes, entry + 8, segments[i].at);
        put64(bytes, entry + 32, segments[i].size);
        put64(bytes, entry + 40, segments[i].size);
        put64(bytes, entry + 48, segments[i].alignment);
    }
    return bytes;
}

constexpr std::uint32_t k_pt_load = 1, k_pt_note = 4;

// An ELF note: the owner's name and the description, each padded to 4 bytes.
std::string note(std::uint32_t type, const std::string& owner, std::size_t description) {
    std::string bytes(12, '\0');
    put32(bytes, 0, static_cast<std::uint32_t>(owner.size() + 1));
    put32(bytes, 4, static_cast<std::uint32_t>(description));
    put32(bytes, 8, type);
    bytes += owner;
    bytes.resize((bytes.size() + 1 + 3) / 4 * 4, '\0');
    for (std::size_t i = 0; i < description; ++i) bytes += static_cast<char>(0xa0 + i);
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

// An ELF as a linker leaves it: one PT_LOAD of the whole file, and within it the notes of a
// PT_NOTE: the ABI tag, the GNU build ID, and a note of another owner with the build ID's type.
struct NotedElf {
    std::string bytes;
    std::size_t abi_tag, build_id, other;
};

NotedElf noted_elf() {
    const std::size_t notes = 0x100, size = 0x400;
    std::string abi_tag = note(1, "GNU", 16), build_id = note(3, "GNU", 20), other = note(3, "Xyz", 8);
    std::string all = abi_tag + build_id + other;
    NotedElf image{elf(size, 64, {{k_pt_load, 0, size, 0x1000}, {k_pt_note, notes, all.size(), 4}}),
                   notes, notes + abi_tag.size(), notes + abi_tag.size() + build_id.size()};
    image.bytes.replace(notes, all.size(), all);
    return image;
}

// The GNU build ID alone is left out of an ELF's checksum: every other note counts, its
// header and its description
TEST(Seal, ElfBuildIdAloneLeftOut) {
    NotedElf image = noted_elf();
    Summed sealed = sum(image.bytes);
    ASSERT_TRUE(sealed.parsed);
    EXPECT_TRUE(sealed.ends_at_layout);
    expect_changes(image.bytes, {
        {"the build ID's first byte", image.build_id + 16, false},
        {"the build ID's last byte", image.build_id + 16 + 19, false},
        {"the ABI tag's description", image.abi_tag + 16 + 4, true},
        {"the ABI tag's type", image.abi_tag + 8, true},
        {"the ABI tag's owner", image.abi_tag + 12, true},
        {"the build ID's type", image.build_id + 8, true},
        {"the build ID's owner", image.build_id + 13, true},
        {"another owner's note of the build ID's type", image.other + 16 + 2, true},
        {"the PT_NOTE entry", 64 + 56 + 8, true},
        {"code after the notes", 0x300, true},
    });
}

// As many covered ranges as the reader holds are read and counted, one more and the file is
// refused, never written past the end of what holds them
TEST(Seal, RangesUpToTheLimit) {
    constexpr std::size_t limit = vel::seal::Image::k_max_ranges;
    for (std::size_t count : {limit, limit + 1}) {
        SCOPED_TRACE(std::to_string(count) + " ranges");
        const std::size_t first = 0x2000;
        std::vector<Segment> segments;
        for (std::size_t i = 0; i < count; ++i) segments.push_back({k_pt_load, first + 2 * i, 1, 1});
        std::string bytes = elf(first + 2 * count - 1, 64, segments);
        Summed summed = sum(bytes);
        if (count > limit) {
            EXPECT_FALSE(summed.parsed);
            continue;
        }
        ASSERT_TRUE(summed.parsed);
        EXPECT_TRUE(summed.ends_at_layout);
        EXPECT_NE(changed(bytes, first).checksum, summed.checksum) << "the first range";
        EXPECT_NE(changed(bytes, bytes.size() - 1).checksum, summed.checksum) << "the last range";
        EXPECT_EQ(changed(bytes, first + 1).checksum, summed.checksum) << "between two ranges";
    }
}

// Headers that end at 64 KiB are read; a byte further they lie beyond what the program reads
TEST(Seal, HeadersWithinTheFirst64KiB) {
    const std::size_t limit = 64 * 1024;
    for (std::size_t end : {limit - 1, limit, limit + 1}) {
        std::size_t headers = end - 56, size = limit + 0x100;
        Summed summed = sum(elf(size, headers, {{k_pt_load, 0, size, 0x1000}}));
        EXPECT_EQ(summed.parsed, end <= limit) << "program headers up to byte " << end;
        EXPECT_EQ(summed.ends_at_layout, end <= limit) << "program headers up to byte " << end;
    }
}

struct Section {
    const char* name;
    std::uint32_t size;
    std::uint32_t characteristics;
};

constexpr std::uint32_t k_code = 0x60000020, k_data = 0xc0000040, k_discardable = 0x42000040;

// Where a PE's parts lie: the COFF header, the optional header, each section's raw data.
struct PeLayout {
    static constexpr std::size_t coff = 0x84, optional = 0x98, directories = optional + 112;
    static constexpr std::size_t table = optional + 240, headers = 0x400;
};

// A PE32+ as mingw's linker leaves it: the headers in 0x400 bytes, then the sections' raw data
// one after another; signed, the certificate table of `certificate` bytes at `certificate_at`.
std::string pe(const std::vector<Section>& sections, std::size_t certificate_at = 0,
               std::size_t certificate = 0) {
    using L = PeLayout;
    std::size_t end = L::headers;
    for (const Section& section : sections) end += section.size;
    std::string bytes = filled(certificate > 0 ? certificate_at + certificate : end);
    bytes.replace(0, L::headers, std::string(L::headers, '\0'));
    bytes.replace(0, 2, "MZ");
    put32(bytes, 0x3c, 0x80);
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    put16(bytes, L::coff, 0x8664);
    put16(bytes, L::coff + 2, static_cast<std::uint16_t>(sections.size()));
    put32(bytes, L::coff + 4, 0x5f000000); // the time stamp
    put16(bytes, L::coff + 16, 240);
    put16(bytes, L::coff + 18, 0x22);
    put16(bytes, L::optional, 0x20b);
    put32(bytes, L::optional + 60, L::headers);
    put32(bytes, L::optional + 64, 0x1234); // CheckSum
    put32(bytes, L::optional + 108, 16);
    if (certificate > 0) {
        put32(bytes, L::directories + 32, static_cast<std::uint32_t>(certificate_at));
        put32(bytes, L::directories + 36, static_cast<std::uint32_t>(certificate));
    }
    std::size_t raw = L::headers;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::size_t entry = L::table + 40 * i;
        bytes.replace(entry, std::string(sections[i].name).size(), sections[i].name);
        put32(bytes, entry + 8, sections[i].size);
        put32(bytes, entry + 12, static_cast<std::uint32_t>(0x1000 * (i + 1)));
        put32(bytes, entry + 16, sections[i].size);
        put32(bytes, entry + 20, static_cast<std::uint32_t>(raw));
        put32(bytes, entry + 36, sections[i].characteristics);
        raw += sections[i].size;
    }
    return bytes;
}

const std::vector<Section> k_sections = {
    {".text", 0x200, k_code}, {".data", 0x200, k_data}, {".reloc", 0x200, k_discardable},
    {".debug_a", 0x200, k_discardable}};

// What a PE loads counts, the base relocations among them, though discardable; other
// discardable sections and what stripping and signing rewrite do not
TEST(Seal, PeSectionsThatLoadCount) {
    std::string image = pe(k_sections);
    Summed sealed = sum(image);
    ASSERT_TRUE(sealed.parsed);
    EXPECT_TRUE(sealed.ends_at_layout);
    expect_changes(image, {
        {".text", 0x400 + 0x10, true},
        {".data", 0x600 + 0x1ff, true},
        {".reloc, first byte", 0x800, true},
        {".reloc, last byte", 0x800 + 0x1ff, true},
        {".reloc's section entry", PeLayout::table + 2 * 40 + 8, true},
        {"a discardable section", 0xa00 + 0x10, false},
        {"the discardable section's entry", PeLayout::table + 3 * 40 + 8, false},
        {"the machine", PeLayout::coff, true},
        {"the time stamp", PeLayout::coff + 4, false},
        {"CheckSum", PeLayout::optional + 64, false},
    });
    EXPECT_FALSE(sum(image + "x").ends_at_layout);
}

// Signing appends the certificate table at the next multiple of 8 after the layout, and it
// keeps the checksum; a table anywhere else is refused
TEST(Seal, PeCertificateTableAtTheNextMultipleOf8) {
    for (std::uint32_t extra : {0, 1, 7, 8}) {
        std::vector<Section> sections = k_sections;
        sections.back().size += extra;
        std::size_t end = 0x400 + 4 * 0x200 + extra, aligned = (end + 7) / 8 * 8;
        std::uint64_t checksum = sum(pe(sections)).checksum;
        for (std::size_t at = end - 1; at <= end + 16; ++at) {
            Summed summed = sum(pe(sections, at, 0x108));
            EXPECT_EQ(summed.ends_at_layout, at >= end && at <= aligned)
                << "a table at " << at << " after a layout that ends at " << end;
            EXPECT_EQ(summed.checksum, checksum) << "signed at " << at;
        }
    }
}

// A Mach-O as a linker leaves it: __TEXT (the header and commands within it), __DATA, and
// __LINKEDIT of `linkedit` bytes; signed, the signature of `signature` bytes is the end of
// __LINKEDIT and its command follows the segments'.
struct MachOLayout {
    static constexpr std::size_t text = 0x1000, data = 0x1000, linkedit = 0x80;
    static constexpr std::size_t data_at = text, linkedit_at = text + data;
    static constexpr std::size_t signature_at = linkedit_at + linkedit;
};

std::string mach_o(std::size_t signature) {
    using L = MachOLayout;
    std::string bytes(L::signature_at + signature, '\0');
    put32(bytes, 0, 0xfeedfacfU);
    put32(bytes, 4, 0x01000007); // x86_64
    put32(bytes, 12, 2);         // an executable
    put32(bytes, 16, signature > 0 ? 4 : 3);
    put32(bytes, 20, 3 * 72 + (signature > 0 ? 16 : 0));
    struct Named {
        const char* name;
        std::size_t at, size;
    } segments[] = {{"__TEXT", 0, L::text},
                    {"__DATA", L::data_at, L::data},
                    {"__LINKEDIT", L::linkedit_at, L::linkedit + signature}};
    std::size_t at = 32;
    for (const Named& segment : segments) {
        put32(bytes, at, 0x19);
        put32(bytes, at + 4, 72);
        bytes.replace(at + 8, std::string(segment.name).size(), segment.name);
        put64(bytes, at + 32, segment.size);
        put64(bytes, at + 40, segment.at);
        put64(bytes, at + 48, segment.size);
        at += 72;
    }
    if (signature > 0) {
        put32(bytes, at, 0x1d);
        put32(bytes, at + 4, 16);
        put32(bytes, at + 8, L::signature_at);
        put32(bytes, at + 12, static_cast<std::uint32_t>(signature));
        for (std::size_t i = 0; i < signature; ++i) bytes[L::signature_at + i] = static_cast<char>(0xc0 + i % 7);
    }
    for (std::size_t i = 0x400; i < L::signature_at; ++i) bytes[i] = static_cast<char>(i * 13 + (i >> 8));
    return bytes;
}

// Signing after the build, and signing again, keep a Mach-O's checksum
TEST(Seal, MachOSignatureLeftOut) {
    Summed unsigned_image = sum(mach_o(0));
    ASSERT_TRUE(unsigned_image.parsed);
    EXPECT_TRUE(unsigned_image.ends_at_layout);
    std::string signed_image = mach_o(0x80);
    std::string resigned = signed_image;
    for (std::size_t i = MachOLayout::signature_at; i < resigned.size(); ++i)
        resigned[i] = static_cast<char>(~resigned[i]);
    for (const std::string& image : {signed_image, resigned, mach_o(0x1c0)}) {
        Summed summed = sum(image);
        ASSERT_TRUE(summed.parsed);
        EXPECT_TRUE(summed.ends_at_layout);
        EXPECT_EQ(summed.checksum, unsigned_image.checksum);
    }
}

// A changed byte of every segment or of a command, and bytes after the layout, are noticed
TEST(Seal, MachOChangesNoticed) {
    using L = MachOLayout;
    std::string image = mach_o(0x80);
    expect_changes(image, {{"__TEXT", 0x800},
                           {"__DATA, first byte", L::data_at},
                           {"__DATA", L::data_at + 0x800},
                           {"__DATA, last byte", L::linkedit_at - 1},
                           {"__LINKEDIT", L::linkedit_at + 0x10},
                           {"the file type", 12},
                           {"__TEXT's command", 32 + 56},
                           {"__DATA's command", 32 + 72 + 56}});
    EXPECT_FALSE(sum(image + "x").ends_at_layout);
    EXPECT_FALSE(sum(image.substr(0, image.size() - 1)).ends_at_layout);
}

// What is no executable of a known kind, or whose headers lie beyond what was read, is refused
TEST(Seal, UnknownFilesRefused) {
    std::string cut_elf = mach_o(0).substr(0, 64);
    cut_elf.replace(0, 4, "\x7f" "ELF");
    cut_elf[4] = 2;
    cut_elf[5] = 1;
    cut_elf[56] = 1;  // one program header
    cut_elf[32] = 64; // right after the header, but not in what was read
    cut_elf[54] = 56;
    for (const std::string& bytes : {std::string(100, 'x'), std::string("MZ").append(98, '\0'), cut_elf,
                                     mach_o(0).substr(0, 100)}) {
        static vel::seal::Image image;
        image = vel::seal::Image();
        EXPECT_FALSE(image.parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
            << test::hex(bytes.substr(0, 8));
    }
}

} // namespace
