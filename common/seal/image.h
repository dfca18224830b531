// The self-check's reading of an executable's own headers (ELF, PE, Mach-O), shared by the
// programs and the build's seal step: which bytes the checksum covers, which of them count as
// zero, and where the file's own layout ends. One reader a format: elf.cpp, pe.cpp, macho.cpp;
// what they share is image.cpp.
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
#pragma once

#include "checksum.h"

#include <cstddef>
#include <cstdint>

namespace vel::seal {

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
    bool parse(const unsigned char* head, std::size_t size);

    // A range whose bytes count as zero (the record's checksum field); before the first feed.
    // With a mask, only the bits of each byte that the mask holds count.
    void zero(std::uint64_t at, std::uint64_t size, unsigned char kept = 0);

    // The record's checksum field, by its place in the stream of covered bytes (which
    // stripping may move in the file, never in that stream); before the first feed.
    void zero_in_stream(std::uint64_t at, std::uint64_t size) { m_stream_zero = {at, size}; }

    // Where a file offset in what the checksum covers lies in the stream of covered bytes.
    std::uint64_t stream_position(std::uint64_t at);

    // Sorts the covered ranges by offset and joins those that meet, so that the bytes count in
    // file order and each once, however the headers list them. The first feed does it too.
    void prepare();

    // The ranges of the file that the checksum covers, once prepared.
    std::size_t covered_count() const { return m_covered_count; }
    const Range& covered(std::size_t i) const { return m_covered[i]; }

    // The file's next bytes, in order from its start.
    void feed(const unsigned char* bytes, std::size_t size);

    // Whether the file fed so far ends exactly where its own layout ends.
    bool ends_at_layout() const;

    std::uint64_t checksum() const { return m_checksum.value(); }
    // A Mach-O's code signature (LC_CODE_SIGNATURE's data); empty elsewhere.
    const Range& code_signature() const { return m_signature; }
    Format format() const { return m_format; }

  private:
    struct Capture {
        Range range;
        std::size_t into = 0;
    };

    // Byte order and word size, and the section header table, whose sections end the file.
    struct ElfLayout {
        bool big_endian = false;
        std::size_t word_size = 0;
        Range section_table;
        std::uint64_t section_count = 0;
        std::uint64_t section_entry_size = 0;
    };

    // The COFF symbols (their string table follows them) and the certificate table.
    struct PeLayout {
        Range symbol_table;
        Range certificates;
    };

    // The readers (elf.cpp, pe.cpp, macho.cpp): the covered and zeroed ranges, the layout's
    // end as the headers give it, and what to capture of the rest.
    bool parse_elf(const unsigned char* head, std::size_t size);
    void leave_out_build_id(const unsigned char* head, std::size_t size, std::uint64_t at,
                            std::uint64_t length, std::uint64_t alignment);
    bool parse_pe(const unsigned char* head, std::size_t size);
    bool parse_mach_o(const unsigned char* head, std::size_t size);
    // Where the layout ends once the captured tables are in: past `end`, the headers' own.
    std::uint64_t elf_end(std::uint64_t end) const;
    // False for a certificate table where signing never puts one.
    bool pe_end(std::uint64_t& end) const;

    // ELF fields in the file's own byte order and word size.
    std::uint16_t u16(const unsigned char* p) const;
    std::uint32_t u32(const unsigned char* p) const;
    std::uint64_t u64(const unsigned char* p) const;
    std::uint64_t field(const unsigned char* p, std::size_t at) const;

    void add(Range* ranges, std::size_t& count, std::size_t limit, Range range);
    void cover(Range range) { add(m_covered, m_covered_count, k_max_ranges, range); }
    void capture(Range range);
    // Covered bytes, in order, into the checksum: the record's checksum field as zeros.
    void emit(const unsigned char* bytes, std::size_t size);
    void sum(const unsigned char* bytes, std::uint64_t at, std::uint64_t size);

    Format m_format = Format::unknown;
    bool m_overflow = false;
    bool m_prepared = false;
    Range m_covered[k_max_ranges];
    std::size_t m_covered_count = 0;
    Range m_zeroed[k_max_zeroed];
    unsigned char m_kept_bits[k_max_zeroed] = {};
    std::size_t m_zeroed_count = 0;
    Capture m_captures[2];
    std::size_t m_capture_count = 0;
    std::size_t m_capture_used = 0;
    unsigned char m_capture[k_capture_size] = {};
    std::uint64_t m_end = 0;
    ElfLayout m_elf;
    PeLayout m_pe;
    Range m_signature;
    std::uint64_t m_position = 0;
    std::uint64_t m_stream = 0;
    Range m_stream_zero;
    Checksum m_checksum;
};

} // namespace vel::seal
