// The line expansion: one line in, the expanded line and its TAB count out.
#include "support.h"

#include "veltab/expand.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// The model: every TAB of the line becomes width blanks, the result cut at 255.
std::string model_expand(std::string_view line, std::size_t width, std::int64_t& tabs) {
    std::string out;
    for (char c : line) {
        tabs += c == '\t';
        out += c == '\t' ? std::string(width, ' ') : std::string(1, c);
    }
    return out.substr(0, 255);
}

// Expands line as the programs do: in a buffer followed by after (the next line's bytes, often
// a TAB) up to the slack the expansion may read, into out with guard bytes behind it.
std::string expand_in_buffer(std::string_view line, std::string_view after, std::size_t width,
                             std::int64_t& tabs) {
    std::vector<char> buffer(line.begin(), line.end());
    buffer.insert(buffer.end(), after.begin(), after.end());
    buffer.resize(line.size() + k_read_slack, '\t');
    constexpr std::size_t k_guard = 64;
    std::vector<char> out(k_expand_out_size + k_guard, '\x55');
    std::size_t length =
        expand_into({buffer.data(), line.size()}, std::string(width, ' '), out.data(), tabs);
    for (std::size_t i = k_expand_out_size; i < out.size(); ++i)
        if (out[i] != '\x55') ADD_FAILURE() << "written past the output at " << i;
    return std::string(out.data(), std::min<std::size_t>(length, out.size()));
}

// The bytes after a line's end never count, whatever the width: TABs there are no TABs of it
TEST(Expand, BytesAfterTheLineNeverCount) {
    struct Row {
        std::string line, after;
        std::size_t width;
        std::string expected;
        std::int64_t tabs;
    } rows[] = {
        {"a", "\r\n\tb", 20, "a", 0},
        {"a", "\r\n\t\t\t\t", 17, "a", 0},
        {"", "\t\t\t", 32, "", 0},
        {"x\ty", "\r\n\t", 31, "x" + std::string(31, ' ') + "y", 1},
        {"\t", "\t\t\t\t", 33, std::string(33, ' '), 1},
        {std::string(15, 'q'), "\t", 20, std::string(15, 'q'), 0},
        {std::string(16, 'q'), "\t", 18, std::string(16, 'q'), 0},
        {"\t\t", std::string("\0\0\0", 3), 24, std::string(48, ' '), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::hex(row.line) + " | " + test::hex(row.after) + ", width " +
                     std::to_string(row.width));
        std::int64_t tabs = 0;
        EXPECT_BYTES(expand_in_buffer(row.line, row.after, row.width, tabs), row.expected);
        EXPECT_EQ(tabs, row.tabs);
    }
}

// Random lines at every width the steps tell apart, random bytes after their ends
TEST(Expand, RandomLinesAgainstTheModel) {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<std::size_t> widths;
    for (std::size_t width = 0; width <= 40; ++width) widths.push_back(width);
    for (std::size_t width : {63, 64, 65, 100, 127, 128, 200, 254, 255}) widths.push_back(width);
    const std::string alphabet = "\t\t\t\tab \r\n";
    for (std::size_t width : widths) {
        for (int round = 0; round < 300; ++round) {
            std::size_t size = next() % 4 == 0 ? next() % 256 : next() % 40;
            std::string line, after;
            for (std::size_t i = 0; i < size; ++i) line += alphabet[next() % alphabet.size()];
            for (std::size_t i = 0; i < k_read_slack; ++i)
                after += next() % 2 ? '\t' : static_cast<char>(next());
            std::int64_t tabs = 0, model_tabs = 0;
            std::string out = expand_in_buffer(line, after, width, tabs);
            std::string expected = model_expand(line, width, model_tabs);
            ASSERT_TRUE(test::same_bytes(out, expected))
                << "width " << width << ", line " << test::hex(line) << ", after "
                << test::hex(after);
            ASSERT_EQ(tabs, model_tabs) << "width " << width << ", line " << test::hex(line);
        }
    }
}

} // namespace
