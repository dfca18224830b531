// Counting a large file in stretches that several readers scan at once: what each stretch holds
// (found where it lies, by the reader) and the counts and reports put together in file order.
#pragma once

#include "common/readers.h"
#include "tally.h"

#include <cstddef>
#include <cstdint>

namespace vel {

// A record of more than 300 lines that begins and ends inside one stretch.
struct StretchReport {
    std::int64_t record; // its number among the stretch's record ends, from 1
    std::int64_t lines;
    std::size_t end; // where its separator line's CR lies
};

// What a reader found in one stretch. The head is the part of a line that began before the
// stretch, up to the stretch's first CR; the body the whole lines after it, each ended by a CR
// in the stretch; the tail the part of a line after the body, which the next stretch goes on.
struct StretchFinding {
    std::size_t size = 0;     // the data's bytes: the stretch, or up to its first Ctrl-Z
    bool ctrl_z = false;      // the data ends in this stretch
    std::size_t start = 0;    // 1 when the stretch begins with the LF of a CR before it
    std::size_t head_end = 0; // the first CR, or size when there is none
    bool has_cr = false;
    std::size_t body = 0;   // where the body begins
    std::int64_t lines = 0; // the body's lines
    std::int64_t records = 0;
    std::int64_t first_record_lines = 0; // body lines up to the first record's end, or all
    std::size_t first_end = 0;           // the first separator line's CR
    std::size_t last_end = 0;            // the last separator line's CR
    std::int64_t last_record_line = 0;   // the body line that ends the last record
    std::size_t last_cr = 0;
    std::size_t tail = 0; // where the tail begins
    std::size_t reports = 0;
    // Each long record has more than 300 CRs in the stretch.
    static constexpr std::size_t k_most_reports = k_most_stretch / 301 + 1;
    StretchReport report[k_most_reports];
};

// Finds what the stretch holds (a reader runs it on each stretch as it is read).
void find_in_stretch(const Stretch& stretch, StretchFinding& finding);

// The counts as the line-by-line reading makes them, put together from the stretches in order.
// ended(kind) runs at each record's end as with count_line, or ended_run(first, last) for a run
// of record ends that are not long (records then stands at last); for those the ring and
// record_lines are not kept, and with every_end false neither is called for them at all
// (records moves past them).
class StretchTally {
  public:
    using Ended = void (*)(LineKind kind, void* context);
    using EndedRun = void (*)(std::int64_t first, std::int64_t last, void* context);
    StretchTally(RecordCounter& counter, bool every_end, Ended ended, EndedRun ended_run,
                 void* context)
        : m_counter(counter), m_every_end(every_end), m_ended(ended), m_ended_run(ended_run),
          m_context(context) {}

    // Takes the next stretch; returns true when the data ended in it (a Ctrl-Z, the end of the
    // file). A stretch whose read failed is not taken: the caller reports the failure.
    bool take(const Stretch& stretch, const StretchFinding& finding);
    // The last line, when the data ends without a line end after it (or holds no line at all).
    void finish();

  private:
    void count_line(std::string_view line);
    void feed(const char* data, std::size_t from, std::size_t last_cr, std::int64_t count);
    void append_pending(const char* bytes, std::size_t size);

    RecordCounter& m_counter;
    bool m_every_end;
    Ended m_ended;
    EndedRun m_ended_run;
    void* m_context;
    bool m_any_line = false;
    bool m_pending_any = false;
    std::size_t m_pending_size = 0;
    char m_pending[LineRing::k_room_size];
};

} // namespace vel
