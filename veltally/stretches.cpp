// Counting in stretches: the reader's scan of one stretch, and the counts put together in order.
#include "stretches.h"

#include "common/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vel {

namespace {

constexpr char k_cr = 13, k_lf = 10, k_dot = '.';

std::uint64_t below(unsigned bit) { return bit >= 64 ? ~0ULL : (1ULL << bit) - 1; }

// The first two of the size bytes at bytes.
void first_two(char* into, const char* bytes, std::size_t size) {
    into[0] = size > 0 ? bytes[0] : 0;
    into[1] = size > 1 ? bytes[1] : 0;
}

// One piece of a stretch, from `from` on: up to the data's end, or right after the line end of
// the first record of more than 300 lines that begins and ends in it.
struct PieceScan {
    const char* d;
    std::size_t size; // the stretch's bytes
    std::uint64_t offset;
    std::size_t from;
    StretchFinding& f;
    std::size_t end = 0; // where the piece ended
    bool split = false;  // a piece follows in the same stretch

    // A CR at cr after two dots ends a separator line when the dots begin their line: a CR, or
    // a CR and its LF, come right before them. Only body CRs are asked, so cr - 4 lies in the
    // stretch or is the byte before it.
    bool separator_at(std::size_t cr) const {
        char before = d[static_cast<std::ptrdiff_t>(cr) - 3];
        return before == k_cr || (before == k_lf && d[static_cast<std::ptrdiff_t>(cr) - 4] == k_cr);
    }

    std::size_t after_line_end(std::size_t cr, std::size_t n) const {
        return cr + 1 + (cr + 1 < n && d[cr + 1] == k_lf ? 1 : 0);
    }

    // The count lines (at most ten) that end at the CR at last, none beginning before lo.
    void collect(LineGroup& group, std::size_t lo, std::size_t last, std::int64_t count) const {
        auto fed = static_cast<std::uint32_t>(
            std::min<std::int64_t>(count, static_cast<std::int64_t>(LineRing::k_slots)));
        group.count = fed;
        std::size_t line_end = last;
        for (std::uint32_t i = fed; i-- > 0;) {
            std::size_t start = lo, next_end = lo;
            for (std::size_t at = line_end; at > lo; --at) {
                if (d[at - 1] == k_cr) {
                    start = at + (d[at] == k_lf && at < line_end ? 1 : 0);
                    next_end = at - 1;
                    break;
                }
            }
            std::size_t length = std::min(line_end - start, LineRing::k_room_size);
            group.line[i] = {offset + start, static_cast<std::uint32_t>(length)};
            line_end = next_end;
        }
    }

    // Where the scan stands between blocks.
    struct Walk {
        std::size_t n;                 // where the piece's data ends, as far as is known
        std::uint64_t dots_before = 0; // the dots of the two bytes before the block, bit 0 first
        bool head = true;              // no CR met yet
        std::size_t head_end, body, first_end = 0, last_end = 0, last_cr = 0;
        std::int64_t lines = 0;
    };

    // Scans one block; false when the piece ends in it (a Ctrl-Z, or a report that splits it).
    template <class P> VEL_SCAN_INLINE bool step(std::size_t at, scan::CrMasks m, Walk& w) {
        std::uint64_t crs = m.crs, candidates = m.after_dots;
        const bool data_ends = m.ctrl_zs != 0;
        if (data_ends) [[unlikely]] {
            auto z = static_cast<unsigned>(std::countr_zero(m.ctrl_zs));
            crs &= below(z);
            candidates &= below(z);
            w.n = at + z;
            f.ctrl_z = true;
        }
        if (crs == 0) return !data_ends;
        if (w.head) [[unlikely]] {
            // The first CR ends the head: that line is put together by the main thread.
            auto first = static_cast<unsigned>(std::countr_zero(crs));
            w.head_end = at + first;
            f.has_cr = true;
            w.body = after_line_end(w.head_end, w.n + 1);
            crs &= crs - 1;
            candidates &= ~(1ULL << first);
            w.head = false;
            if (crs == 0) return !data_ends;
        }
        while (candidates != 0) [[unlikely]] {
                auto bit = static_cast<unsigned>(std::countr_zero(candidates));
                candidates &= candidates - 1;
                std::size_t cr = at + bit;
                if (!separator_at(cr)) continue;
                std::int64_t line = w.lines + P::popcount(crs & below(bit)) + 1;
                if (f.records == 0) {
                    f.first_record_lines = line;
                    w.first_end = cr;
                } else if (line - f.last_record_line > k_long_record_lines) {
                    f.report_lines = line - f.last_record_line;
                }
                ++f.records;
                w.last_end = cr;
                f.last_record_line = line;
                if (f.report_lines != 0) {
                    std::size_t next = after_line_end(cr, w.n + 1);
                    if (next < w.n) {
                        // The piece ends with this report; the rest of the stretch is another.
                        w.lines = line;
                        w.last_cr = cr;
                        w.n = next;
                        split = true;
                        f.ctrl_z = false;
                        return false;
                    }
                }
            }
        w.lines += P::popcount(crs);
        w.last_cr = at + 63 - static_cast<std::size_t>(std::countl_zero(crs));
        return !data_ends;
    }

    template <class P> VEL_SCAN_INLINE void run() {
        Walk w{size, 0, true, size, size};
        f.ctrl_z = false;
        f.has_cr = false;
        f.records = f.first_record_lines = f.last_record_line = f.report_lines = 0;
        scan_blocks<P>(w);
        finish(w);
    }

    template <class P> VEL_SCAN_INLINE void scan_blocks(Walk& w) {
        const std::size_t n = size;
        std::size_t at = from;
        // Up to the first aligned block that has two bytes of the piece before it.
        while (at < n && (at < from + 2 || detail::to_aligned(d + at, n) < scan::k_block)) {
            std::size_t valid = detail::to_aligned(d + at, n - at);
            if (!step<P>(at, detail::cr_masks<P>(d + at, valid, w.dots_before), w)) return;
            at += valid;
            w.dots_before = detail::dots_before(d, at, from);
        }
        // Two blocks at a time while the head is done and neither ends a record nor the data.
        for (; at + 2 * scan::k_block <= n; at += 2 * scan::k_block) {
            scan::CrMasks low = detail::whole_block_masks<P>(d + at, w.dots_before);
            scan::CrMasks high =
                detail::whole_block_masks<P>(d + at + scan::k_block, w.dots_before);
            if (!w.head && (low.after_dots | high.after_dots | low.ctrl_zs | high.ctrl_zs) == 0)
                [[likely]] {
                w.lines += P::popcount(low.crs) + P::popcount(high.crs);
                std::size_t low_last =
                    at + 63 - static_cast<std::size_t>(std::countl_zero(low.crs));
                std::size_t high_last =
                    at + 127 - static_cast<std::size_t>(std::countl_zero(high.crs));
                w.last_cr = high.crs != 0 ? high_last : low.crs != 0 ? low_last : w.last_cr;
                continue;
            }
            if (!step<P>(at, low, w) || !step<P>(at + scan::k_block, high, w)) return;
        }
        for (; at < n; at += scan::k_block) {
            std::size_t valid = std::min(scan::k_block, n - at);
            if constexpr (requires { P::cr_masks(d); })
                w.dots_before = detail::dots_before(d, at, from);
            if (!step<P>(at, detail::cr_masks<P>(d + at, valid, w.dots_before), w)) return;
        }
    }

    void finish(Walk& w) {
        std::size_t n = w.n;
        bool head = w.head;
        std::size_t head_end = w.head_end, body = w.body, first_end = w.first_end,
                    last_end = w.last_end, last_cr = w.last_cr;
        std::int64_t lines = w.lines;
        if (head) head_end = n;
        end = n;
        f.begin = offset + from;
        f.size = n - from;
        f.lines = lines;
        f.head = head_end - from;
        first_two(f.head_bytes, d + from, f.head);
        if (f.records == 0) f.first_record_lines = lines;
        std::size_t tail;
        if (lines == 0)
            tail = f.has_cr ? std::min(body, n) : n; // without a CR the whole piece is the head
        else
            tail = std::min(after_line_end(last_cr, n), n);
        f.tail = tail - from;
        first_two(f.tail_bytes, d + tail, n - tail);
        f.first.count = f.report.count = f.after.count = 0;
        if (lines == 0) return;
        if (f.records == 0) {
            collect(f.first, body, last_cr, lines);
            return;
        }
        collect(f.first, body, first_end, f.first_record_lines);
        if (f.report_lines != 0) collect(f.report, body, last_end, f.report_lines);
        if (std::int64_t after = lines - f.last_record_line; after > 0)
            collect(f.after, after_line_end(last_end, n), last_cr, after);
    }
};

} // namespace

void find_in_stretch(const Stretch& stretch, StretchFinding* findings) {
    std::size_t from =
        stretch.size > 0 && stretch.data[-1] == k_cr && stretch.data[0] == k_lf ? 1 : 0;
    for (;;) {
        std::size_t slot = finding_slot(stretch);
        if (slot == k_no_slot) return;
        StretchFinding& f = findings[slot];
        PieceScan work{stretch.data, stretch.size, stretch.offset, from, f};
        scan::dispatch(work);
        f.last = !work.split && stretch.last;
        finding_done(stretch, !work.split);
        if (!work.split) return;
        from = work.end;
    }
}

void StretchTally::append_pending(std::uint64_t at, std::size_t size, const char* bytes) {
    if (m_pending_size == 0) m_pending_at = at;
    if (size == 0) return;
    m_pending_any = true;
    for (std::size_t i = 0; i < size && m_pending_size + i < 2; ++i)
        m_pending_bytes[m_pending_size + i] = bytes[i];
    m_pending_size += size;
}

void StretchTally::count_line(std::uint64_t at, std::uint64_t length, bool separator) {
    if (m_failed) return;
    m_any_line = true;
    m_counter.ring.set_newest_at(
        at, static_cast<std::size_t>(std::min<std::uint64_t>(length, LineRing::k_room_size)));
    LineKind kind = m_counter.count_line(separator);
    if (kind == LineKind::long_record_end) {
        // The report shows the ring's lines: they are read again from the file.
        if (!m_counter.ring.read_placed(m_read)) {
            m_failed = true;
            return;
        }
        m_ended(kind, m_context);
    } else if (kind == LineKind::record_end && m_every_end) {
        m_ended(kind, m_context);
    }
}

// Counts the count lines whose last ones the group holds: those one by one, the others at once
// (no report can show them). With ends_record the last of them is a record separator.
void StretchTally::feed(const LineGroup& group, std::int64_t count, bool ends_record) {
    m_any_line = true;
    m_counter.lines += count - static_cast<std::int64_t>(group.count);
    for (std::uint32_t i = 0; i < group.count; ++i) {
        m_counter.ring.move_on();
        count_line(group.line[i].at, group.line[i].length, ends_record && i + 1 == group.count);
    }
}

bool StretchTally::take(const StretchFinding& f) {
    // The head finishes the line the pieces before began.
    append_pending(f.begin, f.head, f.head_bytes);
    if (f.has_cr) {
        m_counter.ring.move_on();
        bool separator =
            m_pending_size == 2 && m_pending_bytes[0] == k_dot && m_pending_bytes[1] == k_dot;
        count_line(m_pending_at, m_pending_size, separator);
        m_pending_size = 0;
        m_pending_any = false;
    }
    if (f.lines > 0) {
        if (f.records == 0) {
            feed(f.first, f.lines, false);
        } else {
            // Up to the first record's end, whose length the lines before the piece decide.
            feed(f.first, f.first_record_lines, true);
            std::int64_t base = m_counter.records - 1; // the first record's number, less one
            // The records between are short but for a reported last one.
            std::int64_t short_last = f.records - (f.report_lines != 0 ? 1 : 0);
            if (m_every_end && short_last >= 2 && !m_failed) {
                m_counter.records = base + short_last;
                m_ended_run(base + 2, base + short_last, m_context);
            }
            m_counter.records = base + std::max<std::int64_t>(short_last, 1);
            if (f.report_lines != 0) {
                m_counter.lines = 0;
                feed(f.report, f.report_lines, true);
            }
            m_counter.records = base + f.records;
            m_counter.lines = 0;
            if (std::int64_t after = f.lines - f.last_record_line; after > 0)
                feed(f.after, after, false);
        }
    }
    append_pending(f.begin + f.tail, f.size - f.tail, f.tail_bytes);
    return f.ctrl_z || f.last || m_failed;
}

void StretchTally::finish() {
    // The last line has no line end; an empty file still gives one empty line.
    if (m_failed || (!m_pending_any && m_any_line)) return;
    m_counter.ring.move_on();
    bool separator =
        m_pending_size == 2 && m_pending_bytes[0] == k_dot && m_pending_bytes[1] == k_dot;
    count_line(m_pending_at, m_pending_size, separator);
    m_pending_size = 0;
    m_pending_any = false;
}

} // namespace vel
