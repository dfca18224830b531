// What the image readers share: telling the format, the covered and zeroed ranges in file
// order, and the stream of covered bytes that the checksum takes.
#include "image.h"

#include "fields.h"

#include <cstring>

namespace vel::seal {

using namespace fields;

namespace {

// Recognizes an executable's format, gathers the ranges its reader reports, and passes the file
// through them into the checksum. The calls run in order: parse, then any extra zeroed ranges,
// then feed with the file's bytes from the start, and ends_at_layout and the checksum last. The
// first feed or stream_position sorts the ranges, so later additions would stand out of order.
// Each block fed is clipped to the covered ranges, masked in sum by file offset, and zeroed in
// emit by stream position. This insertion sort moves each mask in `with` along with its range and
// keeps equal offsets in their order.
void sort(Range* ranges, std::size_t count, unsigned char* with = nullptr) {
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

} // namespace

bool Image::parse(const unsigned char* head, std::size_t size) {
    // The least sizes let the readers take fixed header fields without a check of their own: 64
    // bytes hold a 64-bit ELF header or a DOS header, 32 a 64-bit Mach-O header.
    if (size >= 64 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        m_format = Format::elf;
    else if (size >= 64 && head[0] == 'M' && head[1] == 'Z')
        m_format = Format::pe;
    else if (size >= 32 && le32(head) == 0xfeedfacfU)
        m_format = Format::mach_o;
    bool ok = m_format == Format::elf      ? parse_elf(head, size)
              : m_format == Format::pe     ? parse_pe(head, size)
              : m_format == Format::mach_o ? parse_mach_o(head, size)
                                           : false;
    // A reader may succeed and still have dropped a range that did not fit, so the overflow flag
    // fails the parse too. The format goes back to unknown, which makes ends_at_layout false.
    if (!ok || m_overflow) {
        m_format = Format::unknown;
        return false;
    }
    return true;
}

void Image::zero(std::uint64_t at, std::uint64_t size, unsigned char kept) {
    // add skips empty ranges without counting them; returning here keeps masks and ranges paired
    // by index.
    if (size == 0) return;
    // Stored before add moves the count on, so the mask and its range share a slot.
    if (m_zeroed_count < k_max_zeroed) m_kept_bits[m_zeroed_count] = kept;
    add(m_zeroed, m_zeroed_count, k_max_zeroed, {at, size});
}

// With covered ranges of 100 bytes at 0 and 50 at 200, file offset 210 is stream position 110. An
// offset outside them gives all ones.
std::uint64_t Image::stream_position(std::uint64_t at) {
    if (!m_prepared) prepare();
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < m_covered_count; ++i) {
        if (at >= m_covered[i].at && at < m_covered[i].end())
            return before + (at - m_covered[i].at);
        before += m_covered[i].size;
    }
    return ~std::uint64_t{0};
}

void Image::prepare() {
    m_prepared = true;
    sort(m_covered, m_covered_count);
    sort(m_zeroed, m_zeroed_count, m_kept_bits);
    std::size_t joined = 0;
    for (std::size_t i = 0; i < m_covered_count; ++i) {
        // Touching ranges join as well as overlapping ones: 0 to 100 and 50 to 150 become 0 to
        // 150. The larger end is kept because a range may lie wholly inside the one before.
        if (joined > 0 && m_covered[i].at <= m_covered[joined - 1].end()) {
            std::uint64_t end = max(m_covered[joined - 1].end(), m_covered[i].end());
            m_covered[joined - 1].size = end - m_covered[joined - 1].at;
        } else {
            m_covered[joined++] = m_covered[i];
        }
    }
    m_covered_count = joined;
}

void Image::feed(const unsigned char* bytes, std::size_t size) {
    if (!m_prepared) prepare();
    std::uint64_t from = m_position, to = m_position + size;
    for (std::size_t i = 0; i < m_covered_count; ++i) {
        // The part of the range inside this block: at position 1000 with 500 bytes, a range from
        // 1200 to 2200 gives 1200 to 1500, which starts 200 bytes into the block.
        std::uint64_t at = m_covered[i].at > from ? m_covered[i].at : from;
        std::uint64_t end = m_covered[i].end() < to ? m_covered[i].end() : to;
        if (at < end) sum(bytes + (at - from), at, end - at);
    }
    for (std::size_t i = 0; i < m_capture_count; ++i) {
        const Capture& c = m_captures[i];
        std::uint64_t at = c.range.at > from ? c.range.at : from;
        std::uint64_t end = c.range.end() < to ? c.range.end() : to;
        // Each piece lands by its offset within its range, so a table split over several feeds
        // comes out whole.
        if (at < end)
            std::memcpy(m_capture + c.into + (at - c.range.at), bytes + (at - from), end - at);
    }
    m_position = to;
}

// Meaningful only after the whole file is fed, since the ELF end is read from the captured section
// headers. A file cut short fails just as one with bytes added.
bool Image::ends_at_layout() const {
    if (m_format == Format::unknown) return false;
    std::uint64_t end = m_end;
    if (m_format == Format::elf)
        end = elf_end(end);
    else if (m_format == Format::pe && !pe_end(end))
        return false;
    return m_position == end;
}

void Image::add(Range* ranges, std::size_t& count, std::size_t limit, Range range) {
    if (range.size == 0) return;
    // An end below the start means that offset plus size wrapped past 64 bits.
    if (range.end() < range.at || count == limit) {
        m_overflow = true;
        return;
    }
    ranges[count++] = range;
}

void Image::capture(Range range) {
    // Compared with the room left, not by adding, so a huge size from a header cannot wrap; the
    // used count never exceeds the buffer.
    if (range.size > k_capture_size - m_capture_used || m_capture_count == 2) {
        m_overflow = true;
        return;
    }
    m_captures[m_capture_count++] = {range, m_capture_used};
    m_capture_used += static_cast<std::size_t>(range.size);
}

void Image::emit(const unsigned char* bytes, std::size_t size) {
    const Range& z = m_stream_zero;
    std::uint64_t from = m_stream, to = m_stream + size;
    // Moves on before the early return, so the stream position counts each covered byte on either
    // path.
    m_stream = to;
    if (z.size == 0 || z.end() <= from || z.at >= to) {
        m_checksum.update(bytes, size);
        return;
    }
    // A block at stream position 100 with 50 bytes and a zeroed range of 8 at 120 splits into 20
    // bytes, 8 zeros and 22 bytes. The zeros keep the length and the place of what follows.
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

// Covered bytes of the file, the zeroed ranges' bits masked.
void Image::sum(const unsigned char* bytes, std::uint64_t at, std::uint64_t size) {
    constexpr std::size_t block = 64;
    std::uint64_t end = at + size;
    // Relies on the zeroed ranges being sorted, as `at` only moves forward. Where two overlap, the
    // shared bytes take the mask of the one that sorts first.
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
            // The caller's bytes are const, so they are masked in a small copy, 64 at a time; a
            // mask of 0 gives zeros and 0xF0 keeps the upper four bits.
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
    // What follows the last zeroed range, or the whole piece if none touches it.
    if (at < end) emit(bytes, static_cast<std::size_t>(end - at));
}

} // namespace vel::seal
