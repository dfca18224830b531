// Counting a large file in stretches that several readers scan at once: what each stretch holds
// (found where it lies, by the reader) and the counts and reports put together in file order.
#pragma once

#include "common/readers.h"
#include "tally.h"

#include <cstddef>
#include <cstdint>

namespace vel {

// A line as it lies in the file: where it begins and its first bytes, up to 255.
struct LineAt {
    std::uint64_t at = 0;
    std::uint32_t length = 0;
};

// Up to the last ten lines before a line end, oldest first.
struct LineGroup {
    std::uint32_t count = 0;
    LineAt line[LineRing::k_slots] = {};
};

// What a reader found in one piece of a stretch: the whole stretch, or a part of it that ends
// right after the line end of a record of more than 300 lines (so that a piece holds at most one
// report, with its lines, and a stretch of many reports gives several pieces). The head is the
// part of a line that began before the piece, up to the piece's first CR; the body the whole
// lines after it, each ended by a CR in the piece; the tail the part of a line after the body,
// which the next piece goes on. A finding holds the places of the lines a report may show, not
// their bytes: the reader's buffer is read into again as soon as it has been scanned.
struct StretchFinding {
    std::uint64_t begin = 0; // where the piece begins in the file
    std::size_t size = 0;    // its data's bytes: up to its end, or up to the first Ctrl-Z
    bool ctrl_z = false;     // the data ends in this piece
    bool last = false;       // the file ends in this piece
    bool has_cr = false;
    std::size_t head = 0;                // the bytes before the first CR (all of them without one)
    char head_bytes[2] = {};             // the first two of them
    std::int64_t lines = 0;              // the body's lines
    std::int64_t records = 0;            // separator lines among them
    std::int64_t first_record_lines = 0; // body lines up to the first record's end, or all
    std::int64_t last_record_line = 0;   // the body line that ends the last record
    std::int64_t report_lines = 0;       // the last record's lines when it is reported, else 0
    std::size_t tail = 0;                // where the tail begins
    char tail_bytes[2] = {};             // its first two bytes
    LineGroup first;  // the lines that end the first record, or the last lines of all
    LineGroup report; // the lines that end the reported record
    LineGroup after;  // the lines after the last record's end
};

// Scans a stretch into its findings (a reader runs it on each stretch it has read).
void find_in_stretch(const Stretch& stretch, StretchFinding* findings);

// The counts as the line-by-line reading makes them, put together from the findings in order.
// ended(kind) runs at each record's end as with count_line, or ended_run(first, last) for a run
// of record ends that are not long (records then stands at last); for those the ring and
// record_lines are not kept, and with every_end false neither is called for them at all
// (records moves past them). Before a long record's end the ring's lines are read again from
// the file (read); a failed read leaves its failure pending and counts nothing more.
class StretchTally {
  public:
    using Ended = void (*)(LineKind kind, void* context);
    using EndedRun = void (*)(std::int64_t first, std::int64_t last, void* context);
    using Read = long (*)(char* into, std::size_t size, std::uint64_t offset);
    StretchTally(RecordCounter& counter, bool every_end, Ended ended, EndedRun ended_run, Read read,
                 void* context)
        : m_counter(counter), m_every_end(every_end), m_ended(ended), m_ended_run(ended_run),
          m_read(read), m_context(context) {}

    // Takes the next finding; returns true when the data ended in it (a Ctrl-Z, the end of the
    // file) or a read of the ring's lines failed. A stretch whose read failed is not taken: the
    // caller reports the failure.
    bool take(const StretchFinding& finding);
    // The last line, when the data ends without a line end after it (or holds no line at all).
    void finish();

  private:
    void count_line(std::uint64_t at, std::uint64_t length, bool separator);
    void feed(const LineGroup& group, std::int64_t count, bool ends_record);
    void append_pending(std::uint64_t at, std::size_t size, const char* bytes);
    bool read_ring();

    RecordCounter& m_counter;
    bool m_every_end;
    Ended m_ended;
    EndedRun m_ended_run;
    Read m_read;
    void* m_context;
    bool m_failed = false;
    bool m_any_line = false;
    bool m_pending_any = false;
    std::uint64_t m_pending_at = 0;
    std::uint64_t m_pending_size = 0;
    char m_pending_bytes[2] = {};
};

} // namespace vel
