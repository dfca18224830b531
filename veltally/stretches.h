// Counting a large file in stretches that several readers scan at once: what each stretch holds
// (found where it lies, by the reader) and the counts and reports put together in file order.
#pragma once

#include "common/readers.h"
#include "tally.h"

#include <cstddef>
#include <cstdint>

namespace vel {

// Up to the last ten lines before a line end, oldest first: the length of each as a report
// shows it (at most 255 bytes), the bytes themselves kept with the finding.
struct LineGroup {
    std::uint8_t count = 0;
    std::uint8_t length[LineRing::k_slots] = {};
};

// The bytes a finding keeps of its own; a piece that keeps more goes on in the bytes of the
// findings after it (continuations, which hold nothing else). These hold the lines at both
// ends of a stretch of lines up to about 60 characters, so that most pieces need no
// continuation, and makes a finding 1.5 KiB.
inline constexpr std::size_t k_finding_bytes = 1408;

// What a reader found in one piece of a stretch: the whole stretch, or a part of it that ends
// right after the line end of a record of more than 300 lines (so that a piece holds at most one
// report, with its lines, and a stretch of many reports gives several pieces). The head is the
// part of a line that began before the piece, up to the piece's first CR; the body the whole
// lines after it, each ended by a CR in the piece; the tail the part of a line after the body,
// which the next piece goes on. A finding keeps the bytes that a report may show, taken from the
// same read as its counts: the first 255 of the head, of each line of its groups, and of the
// tail, in that order. The first 291 lines of a record are never shown: of a tail among them
// only the two bytes that tell a separator are kept, and the lines after the last record's end
// keep nothing unless there are more than 291. The reader's buffer is read into again as soon
// as it has been scanned.
struct StretchFinding {
    std::uint64_t begin = 0; // where the piece begins in the file
    std::size_t size = 0;    // its data's bytes: up to its end, or up to the first Ctrl-Z
    bool ctrl_z = false;     // the data ends in this piece
    bool last = false;       // the file ends in this piece
    bool has_cr = false;
    std::uint8_t continuations = 0;      // findings after this one that hold the rest of its bytes
    std::uint16_t kept = 0;              // the bytes it keeps
    std::size_t head = 0;                // the bytes before the first CR (all of them without one)
    std::int64_t lines = 0;              // the body's lines
    std::int64_t records = 0;            // separator lines among them
    std::int64_t first_record_lines = 0; // body lines up to the first record's end, or all
    std::int64_t last_record_line = 0;   // the body line that ends the last record
    std::int64_t report_lines = 0;       // the last record's lines when it is reported, else 0
    std::size_t tail = 0;                // where the tail begins
    LineGroup first;  // the lines that end the first record, or the last lines of all
    LineGroup report; // the lines that end the reported record
    LineGroup after;  // the lines after the last record's end
    char bytes[k_finding_bytes] = {};
};

// Scans a stretch into its findings (a reader runs it on each stretch it has read).
void find_in_stretch(const Stretch& stretch, StretchFinding* findings);

// The counts as the line-by-line reading makes them, put together from the findings in order.
// ended(kind) runs at each record's end as with count_line, or ended_run(first, last) for a run
// of record ends that are not long (records then stands at last); for those the ring and
// record_lines are not kept, and with every_end false neither is called for them at all
// (records moves past them). The ring's lines are the bytes the findings kept.
class StretchTally {
  public:
    using Ended = void (*)(LineKind kind, void* context);
    using EndedRun = void (*)(std::int64_t first, std::int64_t last, void* context);
    StretchTally(RecordCounter& counter, bool every_end, Ended ended, EndedRun ended_run,
                 void* context)
        : m_counter(counter), m_every_end(every_end), m_ended(ended), m_ended_run(ended_run),
          m_context(context) {}

    // Takes the next finding from the readers, with the continuations that hold the rest of its
    // bytes, and gives them back; returns true when the data ended in it (a Ctrl-Z, the
    // end of the file) or its stretch's read failed, whose failure is then left pending (nothing
    // of that stretch is taken).
    bool take_next(const StretchFinding* findings);
    // The last line, when the data ends without a line end after it (or holds no line at all).
    void finish();

  private:
    // Takes one finding whose kept bytes are at bytes; returns true when the data ended in it.
    bool take(const StretchFinding& finding, const char* bytes);
    void count_line(const char* bytes, std::size_t length, bool separator);
    // Counts the line not yet ended, as its kept bytes show it, and starts the next.
    void count_pending();
    const char* feed(const LineGroup& group, std::int64_t count, bool ends_record,
                     const char* bytes);
    // The size bytes that go on the line not yet ended, of which bytes holds the first ones
    // kept (up to kept of them).
    void append_pending(std::size_t size, const char* bytes,
                        std::size_t kept = LineRing::k_slot_size);

    RecordCounter& m_counter;
    bool m_every_end;
    Ended m_ended;
    EndedRun m_ended_run;
    void* m_context;
    bool m_any_line = false;
    bool m_pending_any = false;
    std::uint64_t m_pending_size = 0;
    char m_pending_bytes[LineRing::k_slot_size] = {}; // its first bytes, where it may be shown
};

} // namespace vel
