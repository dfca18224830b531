// The PE reader: the headers up to the section table and the sections that load are covered,
// what stripping and signing rewrite counts as zero, and the COFF symbols and the certificate
// table tell where the file ends.
#include "image.h"

#include "fields.h"

#include <cstring>

namespace vel::seal {

using namespace fields;

bool Image::parse_pe(const unsigned char* head, std::size_t size) {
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
        m_pe.certificates = {at, length};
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
        m_pe.symbol_table = {symbols, symbol_count * 18};
        capture({m_pe.symbol_table.end(), 4});
    }
    return true;
}

bool Image::pe_end(std::uint64_t& end) const {
    if (m_pe.symbol_table.size > 0) end = max(end, m_pe.symbol_table.end() + le32(m_capture));
    if (m_pe.certificates.size > 0) {
        // Signing appends the table, at the next multiple of 8 after the layout.
        if (m_pe.certificates.at < end || m_pe.certificates.at > ((end + 7) & ~std::uint64_t{7}))
            return false;
        end = m_pe.certificates.end();
    }
    return true;
}

} // namespace vel::seal
