// Record counting: one line at a time.
#include "tally.h"

namespace vel {

LineKind RecordCounter::count_line() {
    ++lines;
    if (!equal(ring.slot(LineRing::k_slots), k_record_separator)) return LineKind::ordinary;
    ++records;
    record_lines = lines;
    lines = 0;
    return record_lines > k_long_record_lines ? LineKind::long_record_end : LineKind::record_end;
}

} // namespace vel
