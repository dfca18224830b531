// Both programs against a byte-by-byte model of the line rules, on random files that span
// several buffers: every way a line, a CR LF or a Ctrl-Z can fall on a buffer's end.
#include "line_model.h"
#include "support.h"
#include "texts.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test::Result;

std::string model_tally(const std::vector<std::string>& lines, const std::string& name) {
    std::string shown = "Counting records...";
    long long records = 0, count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ++count;
        if (lines[i] != "..") continue;
        ++records;
        if (count > 300) {
            shown +=
                "Record #" + std::to_string(records) + " is " + std::to_string(count) + ".\r\n";
            for (std::size_t k = i - 9; k <= i; ++k) {
                // The console shows control bytes as glyphs: the model keeps to bytes that pass.
                shown += lines[k] + "\r\n";
            }
        }
        count = 0;
    }
    std::string digits = std::to_string(records);
    return shown + std::string(10 - digits.size(), ' ') + digits + " records were found in " +
           name + "\r\n";
}

std::string model_expand(const std::vector<std::string>& lines, std::size_t width,
                         long long& tabs) {
    std::string out;
    tabs = 0;
    for (const std::string& line : lines) {
        std::string expanded;
        for (char c : line) {
            if (c == '\t') ++tabs;
            expanded += c == '\t' ? std::string(width, ' ') : std::string(1, c);
        }
        out += expanded.substr(0, 255) + "\r\n";
    }
    return out;
}

// Lines of printable bytes, TABs and LFs, ended by CR LF, CR or nothing; ".." lines often;
// records of more than 300 lines now and then; a Ctrl-Z near the end in some files.
std::string random_file(test::Random& random, std::size_t size, bool with_ctrl_z) {
    static const std::string alphabet = "abc xyz.\t\t\n~";
    std::string bytes;
    while (bytes.size() < size) {
        // Short records, and now and then one around the 300-line mark.
        std::size_t lines = random.below(30) == 0 ? 285 + random.below(30) : random.below(12);
        for (std::size_t i = 0; i < lines; ++i) {
            std::size_t length = random.below(50) == 0 ? 200 + random.below(300) : random.below(70);
            for (std::size_t k = 0; k < length; ++k)
                bytes += alphabet[random.below(alphabet.size())];
            bytes += random.below(6) == 0 ? "\r" : "\r\n";
        }
        bytes += random.below(5) == 0 ? "..\r" : "..\r\n";
    }
    if (with_ctrl_z) bytes.insert(bytes.size() - random.below(5000), 1, '\x1a');
    if (random.below(2))
        bytes.resize(bytes.size() - random.below(3)); // a last line without its end
    return bytes;
}

// Every width up to 20, the widths around 32, and the widest: the expansion takes other steps
// for wide TABs, and the bytes after a line's end (often a TAB) must never count.
constexpr std::size_t k_widths[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 31, 32, 33, 255};
constexpr int k_rounds = 13;
static_assert(2 * k_rounds >= std::size(k_widths));

constexpr const char* k_paths[] = {"portable", "sse2", "avx2"};

TEST(Differential, BothProgramsFollowTheLineRules) {
    test::Random random{0x5DEECE66DULL};
    for (int round = 0; round < k_rounds; ++round) {
        test::TempDir dir;
        std::string bytes = random_file(random, 150000 + random.below(200000), round % 3 == 0);
        std::vector<std::string> lines = test::model_lines(bytes);
        test::write_file(dir / "R.VEL", bytes);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(bytes.size()) +
                     " bytes");

        // Each run takes one of the scan paths in turn (a path the processor lacks gives the
        // widest it has), through the programs over the test host, which takes it from there.
        int run = round;
        auto on_next_path = [&] {
            test::RunOptions options;
            options.environment = {std::string("VEL_SCAN_PATH=") + k_paths[run++ % 3]};
            return options;
        };

        Result tally =
            test::run(test::veltally_inject_path(), {"R.VEL", "x"}, dir.path(), on_next_path());
        EXPECT_EQ(tally.exit_code, 0);
        std::string expected = test::k_veltally_banner + model_tally(lines, "R.VEL");
        // TAB and LF in a reported line show as their glyphs.
        std::string shown;
        for (char c : expected) shown += c == '\t' ? "\u25CB" : std::string(1, c);
        EXPECT_BYTES(tally.console, shown);

        // Two widths a round, so that every width of the table is drawn.
        for (std::size_t k : {2 * round, 2 * round + 1}) {
            std::size_t width = k_widths[static_cast<std::size_t>(k) % std::size(k_widths)];
            SCOPED_TRACE("width " + std::to_string(width));
            long long tabs = 0;
            std::string expanded = model_expand(lines, width, tabs);
            Result tab = test::run(test::veltab_inject_path(), {"R", std::to_string(width)},
                                   dir.path(), on_next_path());
            EXPECT_EQ(tab.exit_code, 0);
            EXPECT_EQ(tab.console.substr(tab.console.find("Expanding")),
                      "Expanding Tabs..." + std::to_string(tabs) +
                          " tabs were expanded in file R.bak\r\n");
            EXPECT_BYTES(test::read_file(dir / "R.VEL"), expanded);
            EXPECT_BYTES(test::read_file(dir / "R.bak"), bytes);
            ::unlink((dir / "R.VEL").c_str());
            ::rename((dir / "R.bak").c_str(), (dir / "R.VEL").c_str());
        }
    }
}

} // namespace
