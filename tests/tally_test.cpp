// Record counting: the line ring, the record and line counts, the long records.
#include "support.h"

#include "veltally/tally.h"

#include <string>
#include <vector>

using namespace vel;

namespace {

// The ring keeps the last ten lines; a record ends at a ".." line, counted in its lines
TEST(RecordCounter, RingAndRecords) {
    RecordCounter counter;
    counter.ring.clear();
    std::vector<std::string> lines; // stands for the file's buffer
    lines.reserve(1000);
    auto feed = [&](std::string_view line) {
        counter.ring.move_on();
        lines.emplace_back(line);
        counter.ring.set_newest(lines.back());
        return counter.count_line(lines.back());
    };
    for (int i = 1; i <= 299; ++i) EXPECT_EQ(feed("line " + std::to_string(i)), LineKind::ordinary);
    EXPECT_EQ(feed(".."), LineKind::record_end);
    EXPECT_EQ(counter.record_lines, 300);
    EXPECT_EQ(counter.lines, 0);
    for (int i = 1; i <= 300; ++i) feed("l" + std::to_string(i));
    EXPECT_EQ(feed(".."), LineKind::long_record_end);
    EXPECT_EQ(counter.records, 2);
    EXPECT_EQ(counter.record_lines, 301);
    for (std::size_t slot = 1; slot <= 9; ++slot)
        EXPECT_EQ(counter.ring.slot(slot), "l" + std::to_string(291 + slot));
    EXPECT_EQ(counter.ring.slot(10), "..");
    counter.ring.keep();
    for (std::string& line : lines) line.assign(line.size(), '#'); // the buffer refilled
    for (std::size_t slot = 1; slot <= 9; ++slot)
        EXPECT_EQ(counter.ring.slot(slot), "l" + std::to_string(291 + slot))
            << "kept before the refill";
    EXPECT_EQ(feed(".."), LineKind::record_end) << "a separator alone is a record";
    EXPECT_EQ(feed(" .."), LineKind::ordinary);
    EXPECT_EQ(feed("..."), LineKind::ordinary);
    EXPECT_EQ(counter.records, 3);
}

} // namespace
