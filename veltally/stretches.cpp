// Counting in stretches: the reader's scan of one stretch, and the counts put together in order.
#include "stretches.h"

#include "common/error.h"
#include "common/lines.h"
#include "common/scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vel {

namespace {

using lines::k_cr, lines::k_dot, lines::k_lf;

std::uint64_t below(unsigned bit) { return bit >= 64 ? ~0ULL : (1ULL << bit) - 1; }

constexpr std::size_t k_shown = LineRing::k_slot_size;

std::size_t shown(std::size_t length) { return std::min(length, k_shown); }

// The most a piece keeps: its head, three groups of ten lines and its tail, 255 bytes each.
constexpr std::size_t k_most_kept = (3 * LineRing::k_slots + 2) * k_shown;
constexpr std::size_t k_most_continuations = (k_most_kept - 1) / k_finding_bytes;
static_assert(k_most_kept <= 0xFFFF && k_most_continuations <= 0xFF);

enum Group { k_first, k_report, k_after, k_groups };

// A line is shown only as one of the last ten of a record of more than 300 lines: the first 291
// lines of a record never are, and their bytes are neither kept nor copied.
constexpr std::int64_t k_unshown = detail::k_unshown_lines;

// The bytes kept of a line whose number in its record is `number`: only the first two, which
// tell a separator, of one that is never shown.
std::size_t kept_of(std::size_t length, std::int64_t number) {
    return std::min(length, number > k_unshown ? k_shown : 2);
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
    // Where the lines of each group begin in the stretch.
    std::size_t starts[k_groups][LineRing::k_slots] = {};

    std::size_t after_line_end(std::size_t cr, std::size_t n) const {
        return cr + 1 + (cr + 1 < n && d[cr + 1] == k_lf ? 1 : 0);
    }

    // The count lines (at most ten) that end at the CR at last, none beginning before lo.
    void collect(Group which, std::size_t lo, std::size_t last, std::int64_t count) {
        LineGroup& group = which == k_first ? f.first : which == k_report ? f.report : f.after;
        auto fed = static_cast<std::uint8_t>(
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
            group.length[i] = static_cast<std::uint8_t>(shown(line_end - start));
            starts[which][i] = start;
            line_end = next_end;
        }
    }

    // Where the scan stands between blocks.
    struct ScanState {
        std::size_t n;    // where the piece's data ends, as far as is known
        bool head = true; // no CR met yet
        std::size_t head_end, body, first_end = 0, last_end = 0, last_cr = 0;
        std::int64_t lines = 0;
    };

    // Scans one block; false when the piece ends in it (a Ctrl-Z, or a report that splits it).
    template <class P> VEL_SCAN_INLINE bool step(std::size_t at, scan::CrMasks m, ScanState& w) {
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
                // Only body CRs are asked, so cr - 4 lies in the stretch or is the byte before it.
                if (!lines::dots_follow_line_end(d, static_cast<std::ptrdiff_t>(cr))) continue;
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
        ScanState w{size, true, size, size};
        f.ctrl_z = false;
        f.has_cr = false;
        f.records = f.first_record_lines = f.last_record_line = f.report_lines = 0;
        Blocks blocks{*this, w};
        lines::scan_blocks<P>(d, from, size, blocks);
        finish(w);
    }

    // The block scan's visitor: a pair of blocks after the head in which neither a record nor
    // the data ends adds its CRs at once; any other block takes a step.
    struct Blocks {
        PieceScan& piece;
        ScanState& w;
        template <class P>
        VEL_SCAN_INLINE bool pair(std::size_t at, const scan::CrMasks& low,
                                  const scan::CrMasks& high) {
            if (w.head || (low.after_dots | high.after_dots | low.ctrl_zs | high.ctrl_zs) != 0)
                return false;
            w.lines += P::popcount(low.crs) + P::popcount(high.crs);
            std::size_t low_last = at + 63 - static_cast<std::size_t>(std::countl_zero(low.crs));
            std::size_t high_last = at + 127 - static_cast<std::size_t>(std::countl_zero(high.crs));
            w.last_cr = high.crs != 0 ? high_last : low.crs != 0 ? low_last : w.last_cr;
            return true;
        }
        template <class P>
        VEL_SCAN_INLINE bool block(std::size_t at, std::size_t, const scan::CrMasks& m) {
            return piece.step<P>(at, m, w);
        }
    };

    void finish(const ScanState& w) {
        const std::size_t n = w.n;
        end = n;
        f.begin = offset + from;
        f.size = n - from;
        f.lines = w.lines;
        f.head = (w.head ? n : w.head_end) - from;
        if (f.records == 0) f.first_record_lines = w.lines;
        // Without a CR the whole piece is the head.
        std::size_t tail = w.lines != 0 ? after_line_end(w.last_cr, n) : f.has_cr ? w.body : n;
        f.tail = std::min(tail, n) - from;
        f.first.count = f.report.count = f.after.count = 0;
        if (w.lines == 0) return;
        if (f.records == 0) {
            collect(k_first, w.body, w.last_cr, w.lines);
            return;
        }
        collect(k_first, w.body, w.first_end, f.first_record_lines);
        if (f.report_lines != 0) collect(k_report, w.body, w.last_end, f.report_lines);
        // The lines after the last record's end are its first: shown only past the 291st.
        if (std::int64_t after = w.lines - f.last_record_line; after > k_unshown)
            collect(k_after, after_line_end(w.last_end, n), w.last_cr, after);
    }
};

// Copies a piece's kept bytes into the findings: its own, then each continuation's, each
// handed over once it is full (the last with ends_stretch). False when the run is stopping.
class Keeper {
  public:
    Keeper(const Stretch& stretch, StretchFinding* findings, StretchFinding& f, bool ends_stretch)
        : m_stretch(stretch), m_findings(findings), m_bytes(f.bytes), m_ends_stretch(ends_stretch) {
    }

    bool keep(const char* bytes, std::size_t size) {
        while (size > 0) {
            if (m_used == k_finding_bytes && !next_finding()) return false;
            std::size_t part = std::min(size, k_finding_bytes - m_used);
            std::memcpy(m_bytes + m_used, bytes, part);
            m_used += part;
            bytes += part;
            size -= part;
        }
        return true;
    }
    void done() { finding_done(m_stretch, m_ends_stretch); }

  private:
    bool next_finding() {
        finding_done(m_stretch, false);
        std::size_t slot = finding_slot(m_stretch);
        if (slot == k_no_slot) return false;
        m_bytes = m_findings[slot].bytes;
        m_used = 0;
        return true;
    }

    const Stretch& m_stretch;
    StretchFinding* m_findings;
    char* m_bytes;
    std::size_t m_used = 0;
    bool m_ends_stretch;
};

// Hands the scanned piece over with the bytes it keeps; false when the run is stopping.
bool hand_over(const PieceScan& work, const Stretch& stretch, StretchFinding* findings,
               StretchFinding& f) {
    const char* d = stretch.data;
    std::size_t from = work.from;
    const LineGroup* groups[k_groups] = {&f.first, &f.report, &f.after};
    // Where a record ended in the piece, the number of the tail's line in its record is known.
    std::size_t tail = f.records == 0 ? shown(f.size - f.tail)
                                      : kept_of(f.size - f.tail, f.lines - f.last_record_line + 1);
    std::size_t kept = shown(f.head) + tail;
    for (const LineGroup* group : groups)
        for (std::uint8_t i = 0; i < group->count; ++i) kept += group->length[i];
    f.kept = static_cast<std::uint16_t>(kept);
    f.continuations =
        static_cast<std::uint8_t>(kept <= k_finding_bytes ? 0 : (kept - 1) / k_finding_bytes);
    Keeper keeper(stretch, findings, f, !work.split);
    if (!keeper.keep(d + from, shown(f.head))) return false;
    for (int which = 0; which < k_groups; ++which) {
        const LineGroup& group = *groups[which];
        for (std::uint8_t i = 0; i < group.count; ++i)
            if (!keeper.keep(d + work.starts[which][i], group.length[i])) return false;
    }
    if (!keeper.keep(d + from + f.tail, tail)) return false;
    keeper.done();
    return true;
}

// A piece with continuations, and its kept bytes, as the main thread gathers them.
StretchFinding g_gathered;
char g_gathered_bytes[k_most_kept];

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
        if (!hand_over(work, stretch, findings, f) || !work.split) return;
        from = work.end;
    }
}

void StretchTally::append_pending(std::size_t size, const char* bytes, std::size_t kept) {
    if (size == 0) return;
    m_pending_any = true;
    std::size_t wanted = kept_of(k_shown, m_counter.lines + 1);
    if (m_pending_size < wanted) {
        std::size_t free = wanted - static_cast<std::size_t>(m_pending_size);
        std::memcpy(m_pending_bytes + m_pending_size, bytes, std::min({size, free, kept}));
    }
    m_pending_size += size;
}

void StretchTally::count_pending() {
    bool separator =
        m_pending_size == 2 && m_pending_bytes[0] == k_dot && m_pending_bytes[1] == k_dot;
    count_line(m_pending_bytes, shown(m_pending_size), separator);
    m_pending_size = 0;
    m_pending_any = false;
}

void StretchTally::count_line(const char* bytes, std::size_t length, bool separator) {
    m_any_line = true;
    char* slot = m_counter.ring.move_on();
    if (m_counter.lines + 1 > k_unshown) {
        std::memcpy(slot, bytes, length);
        m_counter.ring.set_newest({slot, length});
    }
    LineKind kind = m_counter.count_line(separator);
    if (kind == LineKind::long_record_end || (kind == LineKind::record_end && m_every_end))
        m_ended(kind, m_context);
}

// Counts the count lines whose last ones the group holds: those one by one, the others at once
// (no report can show them). With ends_record the last of them is a record separator. Returns
// where the bytes after the group's begin.
const char* StretchTally::feed(const LineGroup& group, std::int64_t count, bool ends_record,
                               const char* bytes) {
    m_any_line = true;
    m_counter.lines += count - static_cast<std::int64_t>(group.count);
    for (std::uint8_t i = 0; i < group.count; ++i) {
        count_line(bytes, group.length[i], ends_record && i + 1 == group.count);
        bytes += group.length[i];
    }
    return bytes;
}

bool StretchTally::take_next(const StretchFinding* findings) {
    const StretchFinding* f = &findings[readers_next()];
    if (g_pending_error != 0) return true;
    if (f->continuations == 0) {
        bool at_end = take(*f, f->bytes);
        readers_release();
        return at_end;
    }
    // The findings are given back as they are copied: the reader fills them again meanwhile.
    std::memcpy(static_cast<void*>(&g_gathered), f, offsetof(StretchFinding, bytes));
    std::size_t copied = 0;
    for (int taken = 0;; ++taken) {
        std::size_t part = std::min<std::size_t>(g_gathered.kept - copied, k_finding_bytes);
        std::memcpy(g_gathered_bytes + copied, f->bytes, part);
        copied += part;
        readers_release();
        if (taken == g_gathered.continuations) break;
        f = &findings[readers_next()];
    }
    return take(g_gathered, g_gathered_bytes);
}

bool StretchTally::take(const StretchFinding& f, const char* bytes) {
    const char* kept_end = bytes + f.kept;
    // The head finishes the line the pieces before began.
    append_pending(f.head, bytes);
    bytes += shown(f.head);
    if (f.has_cr) count_pending();
    if (f.lines > 0) {
        if (f.records == 0) {
            bytes = feed(f.first, f.lines, false, bytes);
        } else {
            // Up to the first record's end, whose length the lines before the piece decide.
            bytes = feed(f.first, f.first_record_lines, true, bytes);
            std::int64_t base = m_counter.records - 1; // the first record's number, less one
            // The records between are short but for a reported last one.
            std::int64_t short_last = f.records - (f.report_lines != 0 ? 1 : 0);
            if (m_every_end && short_last >= 2) {
                m_counter.records = base + short_last;
                m_ended_run(base + 2, base + short_last, m_context);
            }
            m_counter.records = base + std::max<std::int64_t>(short_last, 1);
            if (f.report_lines != 0) {
                m_counter.lines = 0;
                bytes = feed(f.report, f.report_lines, true, bytes);
            }
            m_counter.records = base + f.records;
            m_counter.lines = 0;
            if (std::int64_t after = f.lines - f.last_record_line; after > 0)
                bytes = feed(f.after, after, false, bytes);
        }
    }
    append_pending(f.size - f.tail, bytes, static_cast<std::size_t>(kept_end - bytes));
    return f.ctrl_z || f.last;
}

void StretchTally::finish() {
    // The last line has no line end; an empty file still gives one empty line.
    if (!m_pending_any && m_any_line) return;
    count_pending();
}

} // namespace vel
