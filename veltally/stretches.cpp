// Counting in stretches: the reader's scan of one stretch, and the counts put together in order.
#include "stretches.h"

#include "common/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vel {

namespace {

constexpr char k_cr = 13, k_lf = 10, k_dot = '.', k_ctrl_z = 26;

std::uint64_t below(unsigned bit) { return bit >= 64 ? ~0ULL : (1ULL << bit) - 1; }

struct StretchScanWork {
    const char* d;
    std::size_t size;
    StretchFinding& f;

    // A CR at cr after two dots ends a separator line when the dots begin their line: a CR, or
    // a CR and its LF, come right before them. Only body CRs are asked, so cr - 4 lies in the
    // stretch or is the byte before it.
    bool separator_at(std::size_t cr) const {
        char before = d[static_cast<std::ptrdiff_t>(cr) - 3];
        return before == k_cr || (before == k_lf && d[static_cast<std::ptrdiff_t>(cr) - 4] == k_cr);
    }

    void separator(std::size_t cr, std::int64_t line) {
        if (f.records == 0) {
            f.first_record_lines = line;
            f.first_end = cr;
        } else if (std::int64_t lines = line - f.last_record_line; lines > k_long_record_lines) {
            f.report[f.reports++] = {f.records + 1, lines, cr};
        }
        ++f.records;
        f.last_end = cr;
        f.last_record_line = line;
    }

    template <class P> VEL_SCAN_INLINE void run() {
        std::size_t n = size;
        std::uint64_t dots_before = 0;
        bool head = true;
        std::int64_t lines = 0;
        for (std::size_t at = f.start; at < n; at += scan::k_block) {
            std::size_t valid = std::min(scan::k_block, n - at);
            scan::Masks m = scan::masks_of<P>(d + at, valid, k_cr, k_dot, k_ctrl_z);
            std::uint64_t crs = m.first, dots = m.second;
            if (m.third != 0) [[unlikely]] {
                auto z = static_cast<unsigned>(std::countr_zero(m.third));
                crs &= below(z);
                dots &= below(z);
                n = at + z;
                f.ctrl_z = true;
            }
            std::uint64_t candidates =
                crs & (dots << 1 | dots_before >> 1) & (dots << 2 | dots_before);
            dots_before = dots >> 62;
            if (crs == 0) continue;
            if (head) [[unlikely]] {
                // The first CR ends the head: that line is put together by the main thread.
                auto first = static_cast<unsigned>(std::countr_zero(crs));
                f.head_end = at + first;
                f.has_cr = true;
                f.body = f.head_end + 1 + (d[f.head_end + 1] == k_lf ? 1 : 0);
                crs &= crs - 1;
                candidates &= ~(1ULL << first);
                head = false;
                if (crs == 0) continue;
            }
            while (candidates != 0) [[unlikely]] {
                    auto bit = static_cast<unsigned>(std::countr_zero(candidates));
                    candidates &= candidates - 1;
                    std::size_t cr = at + bit;
                    if (separator_at(cr)) separator(cr, lines + P::popcount(crs & below(bit)) + 1);
                }
            lines += P::popcount(crs);
            f.last_cr = at + 63 - static_cast<std::size_t>(std::countl_zero(crs));
        }
        f.size = n;
        f.lines = lines;
        if (head) f.head_end = n;
        if (f.records == 0) f.first_record_lines = lines;
        if (lines == 0)
            f.tail = f.has_cr ? f.body : n; // without a CR the whole stretch is the head
        else
            f.tail = f.last_cr + 1 + (f.last_cr + 1 < n && d[f.last_cr + 1] == k_lf ? 1 : 0);
        if (f.tail > n) f.tail = n;
    }
};

} // namespace

void find_in_stretch(const Stretch& stretch, StretchFinding& finding) {
    StretchFinding& f = finding;
    f.size = stretch.size;
    f.ctrl_z = false;
    f.start = stretch.size > 0 && stretch.data[-1] == k_cr && stretch.data[0] == k_lf ? 1 : 0;
    f.head_end = 0;
    f.has_cr = false;
    f.body = 0;
    f.lines = f.records = f.first_record_lines = f.last_record_line = 0;
    f.first_end = f.last_end = f.last_cr = f.tail = 0;
    f.reports = 0;
    StretchScanWork work{stretch.data, stretch.size, f};
    scan::dispatch(work);
}

void StretchTally::append_pending(const char* bytes, std::size_t size) {
    if (size > 0) m_pending_any = true;
    std::size_t room = LineRing::k_room_size - m_pending_size;
    std::size_t part = std::min(room, size);
    std::memcpy(m_pending + m_pending_size, bytes, part);
    m_pending_size += part;
}

void StretchTally::count_line(std::string_view line) {
    m_any_line = true;
    m_counter.ring.set_newest(line);
    LineKind kind = m_counter.count_line(line);
    if (kind == LineKind::long_record_end || (kind == LineKind::record_end && m_every_end))
        m_ended(kind, m_context);
}

// Counts the count lines that end at last_cr, the first of them no earlier than from: the last
// ten one by one, the others at once (no report can show them).
void StretchTally::feed(const char* data, std::size_t from, std::size_t last_cr,
                        std::int64_t count) {
    constexpr std::size_t k_slots = LineRing::k_slots;
    std::size_t fed =
        count < static_cast<std::int64_t>(k_slots) ? static_cast<std::size_t>(count) : k_slots;
    std::size_t starts[k_slots], ends[k_slots];
    std::size_t end = last_cr;
    for (std::size_t i = fed; i-- > 0;) {
        ends[i] = end;
        std::size_t start = from;
        for (std::size_t at = end; at > from; --at) {
            if (data[at - 1] == k_cr) {
                start = at + (data[at] == k_lf && at < end ? 1 : 0);
                end = at - 1;
                break;
            }
        }
        starts[i] = start;
    }
    m_any_line = true;
    m_counter.lines += count - static_cast<std::int64_t>(fed);
    for (std::size_t i = 0; i < fed; ++i) {
        m_counter.ring.move_on();
        std::size_t length = std::min(ends[i] - starts[i], LineRing::k_room_size);
        count_line({data + starts[i], length});
    }
}

bool StretchTally::take(const Stretch& stretch, const StretchFinding& f) {
    const char* d = stretch.data;
    // The head finishes the line the stretches before began.
    append_pending(d + f.start, f.head_end - f.start);
    if (f.has_cr) {
        char* room = m_counter.ring.move_on();
        std::memcpy(room, m_pending, m_pending_size);
        count_line({room, m_pending_size});
        m_pending_size = 0;
        m_pending_any = false;
    }
    if (f.lines > 0) {
        if (f.records == 0) {
            feed(d, f.body, f.last_cr, f.lines);
        } else {
            // Up to the first record's end, whose length the lines before the stretch decide.
            feed(d, f.body, f.first_end, f.first_record_lines);
            std::int64_t base = m_counter.records - 1; // the first record's number, less one
            std::size_t next_report = 0;
            for (std::int64_t record = 2; record <= f.records;) {
                std::int64_t report_at =
                    next_report < f.reports ? f.report[next_report].record : f.records + 1;
                std::int64_t run_end = std::min(report_at, f.records + 1);
                if (m_every_end && record < run_end) {
                    m_counter.records = base + run_end - 1;
                    m_ended_run(base + record, base + run_end - 1, m_context);
                }
                record = run_end;
                m_counter.records = base + record - 1;
                if (record > f.records) break;
                const StretchReport& report = f.report[next_report++];
                m_counter.records = base + record - 1;
                m_counter.lines = 0;
                feed(d, f.body, report.end, report.lines);
                ++record;
            }
            m_counter.records = base + f.records;
            m_counter.lines = 0;
            std::int64_t after = f.lines - f.last_record_line;
            if (after > 0) {
                std::size_t from = f.last_end + 1 + (d[f.last_end + 1] == k_lf ? 1 : 0);
                feed(d, from, f.last_cr, after);
            }
        }
    }
    append_pending(d + f.tail, f.size - f.tail);
    // The ring's lines may point into the stretch, whose room is read into again.
    m_counter.ring.keep();
    return f.ctrl_z || stretch.last;
}

void StretchTally::finish() {
    // The last line has no line end; an empty file still gives one empty line.
    if (!m_pending_any && m_any_line) return;
    char* room = m_counter.ring.move_on();
    std::memcpy(room, m_pending, m_pending_size);
    count_line({room, m_pending_size});
    m_pending_size = 0;
    m_pending_any = false;
}

} // namespace vel
