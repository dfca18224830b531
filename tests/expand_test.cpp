// The line expansion: one line in, the expanded line and its TAB count out.
#include "support.h"

#include "veltab/expand.h"

#include <string>

using namespace vel;

namespace {

// Each TAB becomes the expansion text wherever it stands; the output stops at 255
TEST(Expand, Lines) {
    struct Row {
        std::string line;
        int width;
        std::string expected;
        std::int64_t tabs;
    } rows[] = {
        {"\ta\t", 4, "    a    ", 2},
        {"no tabs", 8, "no tabs", 0},
        {"\t\t", 0, "", 2},
        {"", 4, "", 0},
        {"\x01\x1b[31m\n", 4, "\x01\x1b[31m\n", 0},
        {std::string(30, '\t'), 10, std::string(255, ' '), 30},
        {std::string(250, 'x') + "\tyz", 4, std::string(250, 'x') + "    y", 1},
        {"\t", 255, std::string(255, ' '), 1},
    };
    for (const Row& row : rows) {
        Text<255> out("stale");
        std::int64_t tabs =
            expand_line(row.line, std::string(static_cast<std::size_t>(row.width), ' '), out);
        EXPECT_BYTES(out.view(), row.expected);
        EXPECT_EQ(tabs, row.tabs);
    }
}

} // namespace
