// The ELF reader: every PT_LOAD segment is covered, the section header fields of the ELF header
// and the GNU build ID count as zero, and the section headers (captured as they stream past)
// tell where the sections end.
#include "image.h"

#include "fields.h"

#include <cstring>

namespace vel::seal {

using namespace fields;

namespace {

constexpr std::uint32_t k_sht_nobits = 8;

} // namespace

std::uint16_t Image::u16(const unsigned char* p) const {
    return m_elf.big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : le16(p);
}
std::uint32_t Image::u32(const unsigned char* p) const {
    return m_elf.big_endian ? static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                            : le32(p);
}
std::uint64_t Image::u64(const unsigned char* p) const {
    return m_elf.big_endian ? std::uint64_t{u32(p)} << 32 | u32(p + 4) : le64(p);
}
std::uint64_t Image::field(const unsigned char* p, std::size_t at) const {
    return m_elf.word_size == 8 ? u64(p + at) : u32(p + at);
}

bool Image::parse_elf(const unsigned char* head, std::size_t size) {
    if (head[4] != 1 && head[4] != 2) return false;
    if (head[5] != 1 && head[5] != 2) return false;
    m_elf.word_size = head[4] == 2 ? 8 : 4;
    m_elf.big_endian = head[5] == 2;
    bool wide = m_elf.word_size == 8;
    std::uint64_t phoff = field(head, wide ? 32 : 28);
    std::uint64_t shoff = field(head, wide ? 40 : 32);
    std::size_t at = wide ? 52 : 40;
    std::uint16_t ehsize = u16(head + at), phentsize = u16(head + at + 2),
                  phnum = u16(head + at + 4);
    std::uint16_t shentsize = u16(head + at + 6), shnum = u16(head + at + 8);
    if (ehsize > size || phentsize < (wide ? 56 : 32) || phnum == 0 || phoff > size ||
        std::uint64_t{phnum} * phentsize > size - phoff)
        return false;
    // The section header fields, which strip and objcopy rewrite.
    zero(wide ? 40 : 32, m_elf.word_size);
    zero(at + 8, 2);
    zero(at + 10, 2);
    m_end = max(ehsize, phoff + std::uint64_t{phnum} * phentsize);
    for (std::size_t i = 0; i < phnum; ++i) {
        const unsigned char* entry = head + phoff + i * phentsize;
        std::uint64_t offset = field(entry, wide ? 8 : 4);
        std::uint64_t filesz = field(entry, wide ? 32 : 16);
        if (u32(entry) == 1) cover({offset, filesz});
        if (u32(entry) == 4)
            leave_out_build_id(head, size, offset, filesz, field(entry, wide ? 48 : 28));
        m_end = max(m_end, offset + filesz);
    }
    if (shoff > 0) {
        // More sections than e_shnum holds (the count in the first section header) is a
        // layout the programs never have.
        if (shentsize < (wide ? 64 : 40) || shnum == 0) return false;
        m_elf.section_entry_size = shentsize;
        m_elf.section_count = shnum;
        m_elf.section_table = {shoff, std::uint64_t{shnum} * shentsize};
        capture(m_elf.section_table);
    }
    return m_covered_count > 0;
}

// The GNU build ID names the build for debuggers and the loader never reads it; rpm's
// debugedit computes it again when it rewrites the debug data's paths.
void Image::leave_out_build_id(const unsigned char* head, std::size_t size, std::uint64_t at,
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

std::uint64_t Image::elf_end(std::uint64_t end) const {
    std::uint64_t count = m_elf.section_count;
    if (m_elf.section_table.at > 0)
        end = max(end, m_elf.section_table.at + count * m_elf.section_entry_size);
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = m_capture + i * m_elf.section_entry_size;
        std::uint64_t offset = field(entry, m_elf.word_size == 8 ? 24 : 16);
        std::uint64_t size = field(entry, m_elf.word_size == 8 ? 32 : 20);
        if (u32(entry + 4) != k_sht_nobits && u32(entry + 4) != 0) end = max(end, offset + size);
    }
    return end;
}

} // namespace vel::seal
