// Both programs against a byte-by-byte model of the line rules, on random files that span
// several buffers: every way a line, a CR LF or a Ctrl-Z can fall on a buffer's end.
#include "line_model.h"
#include "support.h"
#include "texts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test::Result;

// What VELTALLY shows for these lines: the running count (when shown) at each record's end, the
// reports, the summary.
std::string model_tally(const std::vector<std::string>& lines, const std::string& name,
                        bool display = false) {
    std::string shown = "Counting records...";
    long long records = 0, count = 0;
    auto field = [](long long n) {
        std::string digits = std::to_string(n);
        return std::string(digits.size() < 10 ? 10 - digits.size() : 0, ' ') + digits;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ++count;
        if (lines[i] != "..") continue;
        ++records;
        if (display) shown += field(records) + std::string(10, '\b');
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
    return shown + field(records) + " records were found in " + name + "\r\n";
}

// The banner and the model's console, TABs shown as their glyph.
std::string shown_tally(const std::vector<std::string>& lines, const std::string& name,
                        bool display) {
    std::string expected = test::k_veltally_banner + model_tally(lines, name, display);
    std::string shown;
    for (char c : expected) shown += c == '\t' ? "\u25CB" : std::string(1, c);
    return shown;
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

constexpr const char* k_paths[] = {"portable", "sse2", "avx2", "avx512"};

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
            options.environment = {std::string("VEL_SCAN_PATH=") +
                                   k_paths[run++ % std::size(k_paths)]};
            return options;
        };

        Result tally =
            test::run(test::veltally_inject_path(), {"R.VEL", "x"}, dir.path(), on_next_path());
        EXPECT_EQ(tally.exit_code, 0);
        EXPECT_BYTES(tally.console, shown_tally(lines, "R.VEL", false));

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

// Several readers: a file of at least the plan's smallest size is read in stretches of S bytes by
// up to R threads (VEL_READ_PLAN=S:smallest:R, through the test host), and what the console
// shows must be the line-by-line reading's, count shown or hidden.
test::RunOptions read_plan(std::size_t stretch, int readers, std::vector<std::string> more = {}) {
    test::RunOptions options;
    options.environment = {"VEL_READ_PLAN=" + std::to_string(stretch) +
                           ":1:" + std::to_string(readers)};
    for (std::string& setting : more) options.environment.push_back(std::move(setting));
    return options;
}

TEST(Differential, SeveralReadersFollowTheLineRules) {
    test::Random random{0x2545F4914F6CDD1DULL};
    for (int round = 0; round < 8; ++round) {
        test::TempDir dir;
        std::string bytes = random_file(random, 100000 + random.below(150000), round % 3 == 0);
        std::vector<std::string> lines = test::model_lines(bytes);
        test::write_file(dir / "R.VEL", bytes);
        std::size_t stretch = 1 + random.below(round < 4 ? 600 : 20000);
        int readers = 2 + static_cast<int>(random.below(4));
        bool display = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) + ", stretch " + std::to_string(stretch) +
                     ", " + std::to_string(readers) + " readers");
        std::vector<std::string> arguments = {"R.VEL"};
        if (!display) arguments.push_back("x");
        Result tally = test::run(
            test::veltally_inject_path(), arguments, dir.path(),
            read_plan(stretch, readers,
                      {std::string("VEL_SCAN_PATH=") + k_paths[round % std::size(k_paths)]}));
        EXPECT_EQ(tally.exit_code, 0);
        EXPECT_BYTES(tally.console, shown_tally(lines, "R.VEL", display));
    }
}

// A small file with each thing a stretch's edge may fall into or next to: a CR LF, a lone CR,
// "..", lines of more than 255 characters, a record of more than 300 lines whose last ten lines
// are reported, one more whose lines are all short, and a Ctrl-Z; with every stretch size up
// to past the longest line, an edge falls at every position of each.
std::string edge_file() {
    std::string bytes = "ab\r\n..\r\n" + std::string(300, 'x') + "\r\n..\r..\r\n";
    for (int i = 0; i < 305; ++i) bytes += i % 7 == 0 ? "c\td\r" : "e\r\n";
    bytes += "..\r\n\r\n" + std::string(260, 'y') + "\r..\r\n";
    for (int i = 0; i < 302; ++i) bytes += "\r\n";
    bytes += "..\r\n. .\r\n...\r\n..";
    return bytes;
}

TEST(Differential, StretchEdgesFallEverywhere) {
    test::TempDir dir;
    const std::string plain = edge_file();
    const std::string cut = plain + "\r\n..\r\nz\x1a..\r\n";
    // The data ends right after a separator that no line end ends: the Ctrl-Z is not the line's.
    const std::string cut_after_separator = plain + "\r\n..\x1a\r\n..\r\n";
    for (const std::string* bytes : {&plain, &cut, &cut_after_separator}) {
        test::write_file(dir / "E.VEL", *bytes);
        std::vector<std::string> lines = test::model_lines(*bytes);
        for (std::size_t stretch = 1; stretch <= 320; stretch += stretch < 70 ? 1 : 25) {
            bool display = stretch % 2 == 1;
            SCOPED_TRACE("stretch " + std::to_string(stretch) + (display ? ", shown" : ""));
            std::vector<std::string> arguments = {"E.VEL"};
            if (!display) arguments.push_back("x");
            Result tally = test::run(test::veltally_inject_path(), arguments, dir.path(),
                                     read_plan(stretch, 2 + static_cast<int>(stretch % 3)));
            EXPECT_EQ(tally.exit_code, 0);
            EXPECT_BYTES(tally.console, shown_tally(lines, "E.VEL", display));
        }
    }
}

// Long records close together, so that a stretch holds several whole (each one a finding of its
// own), and reports whose last ten lines are long or far apart: a finding that keeps more bytes
// than its room holds goes on in the rooms of the findings after it.
std::string report_file() {
    std::string bytes = "lead\r\n..\r\n";
    for (int record = 0; record < 4; ++record) {
        for (int i = 0; i < 300 + record; ++i) bytes += record % 2 == 0 ? "\r\n" : "r\r";
        bytes += record == 2 ? "..\r" : "..\r\n";
    }
    for (int i = 0; i < 296; ++i) bytes += "s\r\n";
    for (std::size_t length : {300, 1000, 5000, 2, 0, 256, 255, 3, 1}) {
        bytes += std::string(length, static_cast<char>('A' + length % 26));
        bytes += "\r\n";
    }
    bytes += "..\r\nend\r\n..\r\n";
    // Ten lines of more than 255 characters end a long record, and twelve a short one: more
    // bytes to keep than one finding's room.
    for (int i = 0; i < 291; ++i) bytes += "u\r\n";
    for (int i = 0; i < 9; ++i) bytes += std::string(300, static_cast<char>('a' + i)) + "\r\n";
    bytes += "..\r\n";
    for (int i = 0; i < 12; ++i) bytes += std::string(256 + i, static_cast<char>('m' + i)) + "\r\n";
    bytes += "..\r\n";
    // A record of 301 lines: its 292nd is the first it shows.
    for (int i = 0; i < 300; ++i) bytes += "###\r\n";
    bytes += "..\r\n";
    for (int i = 0; i < 305; ++i) bytes += "t\r\n";
    return bytes + "..";
}

TEST(Differential, ReportsShowTheLinesAsRead) {
    test::TempDir dir;
    const std::string bytes = report_file();
    test::write_file(dir / "L.VEL", bytes);
    std::vector<std::string> lines = test::model_lines(bytes);
    // Stretches that end in the 292nd line of the record of 301, right after it, or in the 293rd.
    const std::size_t shown_first = bytes.find("###\r\n") + 291 * 5;
    for (std::size_t stretch :
         {std::size_t{603}, std::size_t{610}, std::size_t{700}, std::size_t{905}, std::size_t{1300},
          std::size_t{2000}, std::size_t{4096}, std::size_t{6000}, std::size_t{9000},
          std::size_t{20000}, std::size_t{70000}, shown_first + 3, shown_first + 5,
          shown_first + 7}) {
        bool display = stretch % 2 == 1;
        SCOPED_TRACE("stretch " + std::to_string(stretch) + (display ? ", shown" : ""));
        std::vector<std::string> arguments = {"L.VEL"};
        if (!display) arguments.push_back("x");
        Result tally = test::run(test::veltally_inject_path(), arguments, dir.path(),
                                 read_plan(stretch, 2 + static_cast<int>(stretch % 3)));
        EXPECT_EQ(tally.exit_code, 0);
        EXPECT_BYTES(tally.console, shown_tally(lines, "L.VEL", display));
    }
}

// The readers as the shipped plan starts them (only the processors lent by the test host): a
// file of 8 MiB or more takes them, a smaller one the one-thread reading, whose reads the test
// host's log shows; the readers' reads at an offset are not logged.
test::RunOptions shipped_plan(const test::TempDir& dir) {
    test::RunOptions options;
    options.environment = {"VEL_INJECT_PROCESSORS=4", "VEL_INJECT_LOG=" + dir / "log"};
    return options;
}

// The reads of the file: those after its open, the last open of the run.
std::size_t reads_of_the_file(const std::string& log) {
    std::string_view calls(log);
    calls.remove_prefix(calls.rfind('o'));
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), 'r'));
}

TEST(Differential, ReadersStartAtTheirSmallestSize) {
    constexpr std::size_t k_smallest = 8u << 20;
    test::TempDir dir;
    std::string bytes;
    bytes.reserve(k_smallest + 8);
    while (bytes.size() < k_smallest) bytes += "ab\r\n..\r\n";
    struct Case {
        std::size_t size;
        bool readers;
    };
    for (Case c : {Case{k_smallest, true}, Case{k_smallest - 1, false}}) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        test::write_file(dir / "S.VEL", std::string_view(bytes).substr(0, c.size));
        Result tally =
            test::run(test::veltally_inject_path(), {"S.VEL", "x"}, dir.path(), shipped_plan(dir));
        EXPECT_EQ(tally.exit_code, 0);
        EXPECT_NE(tally.console.find("   1048576 records were found in S.VEL\r\n"),
                  std::string::npos);
        std::size_t reads = reads_of_the_file(test::read_file(dir / "log"));
        if (c.readers)
            EXPECT_EQ(reads, 0u);
        else
            EXPECT_GE(reads, c.size / (256u << 10));
    }
}

// A separator right before a Ctrl-Z at a stretch's start, in the shipped plan: the data ends at
// the Ctrl-Z, which is no byte of the last line.
TEST(Differential, TheDataEndsAtTheCtrlZInAStretch) {
    test::TempDir dir;
    std::string bytes;
    bytes.reserve((9u << 20) + 8);
    while (bytes.size() < 9u << 20) bytes += "ab\r\n..\r\n";
    bytes += "..\x1a..\r\n";
    test::write_file(dir / "Z.VEL", bytes);
    Result tally =
        test::run(test::veltally_inject_path(), {"Z.VEL", "x"}, dir.path(), shipped_plan(dir));
    EXPECT_EQ(tally.exit_code, 0);
    EXPECT_BYTES(tally.console,
                 test::k_veltally_banner +
                     "Counting records...   1179649 records were found in Z.VEL\r\n");
    EXPECT_EQ(reads_of_the_file(test::read_file(dir / "log")), 0u) << "read by the readers";
}

// A file changed once the readers have read all of it (the test host's VEL_INJECT_REPLACE):
// cut short, or rewritten in place. The reports of the last stretch are written after the
// change, and they must still show the lines that were counted: those the reading found, not
// the changed file's. The last stretch begins inside the last ten lines of a long record, in a
// line longer than 255 characters, and a second long record follows whole.
std::string changed_file(std::size_t stretch) {
    std::string record;
    for (int i = 0; i < 296; ++i) record += "a" + std::to_string(i) + "\r\n";
    std::size_t edge = record.size() + 2 * 300 + 40; // inside the third line of 300
    for (int i = 0; i < 4; ++i) record += std::string(300, static_cast<char>('P' + i)) + "\r\n";
    record += "tenth\r\n..\r\n";
    for (int i = 0; i < 303; ++i) record += i % 2 ? "b\r\n" : "bb\r";
    record += "..\r\n";
    // Short records before it, up to where the stretch's edge falls at `edge`.
    std::size_t size = 3 * stretch - edge;
    std::string bytes;
    while (bytes.size() + 8 <= size) bytes += "r\r\n..\r\n";
    bytes += std::string(size - bytes.size() - 2, 'p') + "\r\n";
    return bytes + record;
}

TEST(Differential, AFileChangedWhileReadShowsWhatWasCounted) {
    constexpr std::size_t k_stretch = 4096;
    const std::string bytes = changed_file(k_stretch);
    ASSERT_LT(bytes.size(), 4 * k_stretch);
    std::string rewritten = bytes;
    for (char& c : rewritten)
        if (c != '\r' && c != '\n') c = c == '.' ? 'Z' : '#';
    struct Case {
        const char* what;
        std::string changed;
    };
    for (const Case& c : {Case{"cut to nothing", ""}, Case{"cut in half", bytes.substr(0, 6000)},
                          Case{"rewritten in place", rewritten}}) {
        for (bool display : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (display ? ", shown" : ""));
            test::TempDir dir;
            test::write_file(dir / "C.VEL", bytes);
            test::write_file(dir / "C.VEL.new", c.changed);
            std::vector<std::string> arguments = {"C.VEL"};
            if (!display) arguments.push_back("x");
            Result tally = test::run(
                test::veltally_inject_path(), arguments, dir.path(),
                read_plan(k_stretch, display ? 3 : 2, {"VEL_INJECT_REPLACE=" + (dir / "C.VEL")}));
            EXPECT_EQ(tally.exit_code, 0);
            EXPECT_BYTES(tally.console, shown_tally(test::model_lines(bytes), "C.VEL", display));
            EXPECT_BYTES(test::read_file(dir / "C.VEL"), c.changed) << "the change was made";
        }
    }
}

// When the system refuses a reader's thread, the run reads the one-thread way from the start:
// the same calls, the same bytes.
TEST(Differential, RefusedThreadsLeaveTheOneThreadRun) {
    test::TempDir dir;
    test::write_file(dir / "E.VEL", edge_file());
    auto logged = [&](std::vector<std::string> settings, std::string& log) {
        settings.push_back("VEL_INJECT_LOG=" + dir / "log");
        test::RunOptions options = read_plan(64, 4, settings);
        Result result = test::run(test::veltally_inject_path(), {"E.VEL"}, dir.path(), options);
        log = test::read_file(dir / "log");
        return result;
    };
    std::string one_thread_log;
    Result one_thread = logged({"VEL_READ_PLAN=64:100000000:4"}, one_thread_log);
    ASSERT_EQ(one_thread.exit_code, 0);
    for (const char* granted : {"0", "1", "3"}) {
        SCOPED_TRACE(std::string("threads granted: ") + granted);
        std::string log;
        Result refused = logged({std::string("VEL_INJECT_THREADS=") + granted}, log);
        EXPECT_EQ(refused.exit_code, 0);
        EXPECT_BYTES(refused.console, one_thread.console);
        EXPECT_EQ(log, one_thread_log);
    }
}

// A stretch whose read fails stops the run with the read fault, after every line that ended
// before that stretch has been counted and shown.
TEST(Differential, AFailedStretchReportsAfterEverythingBeforeIt) {
    test::TempDir dir;
    const std::string bytes = edge_file();
    test::write_file(dir / "E.VEL", bytes);
    constexpr std::size_t k_stretch = 97;
    for (std::size_t index : {1, 4, 7, 12, 18, 21}) {
        std::size_t start = index * k_stretch;
        ASSERT_LT(start, bytes.size());
        SCOPED_TRACE("stretch " + std::to_string(index));
        // The lines whose CR lies before the stretch.
        std::size_t last_cr = bytes.rfind('\r', start - 1);
        std::vector<std::string> lines = last_cr == std::string::npos
                                             ? std::vector<std::string>{}
                                             : test::model_lines(bytes.substr(0, last_cr + 1));
        std::string shown = shown_tally(lines, "E.VEL", true);
        shown = shown.substr(0, shown.rfind("         ")); // no summary
        Result tally = test::run(
            test::veltally_inject_path(), {"E.VEL"}, dir.path(),
            read_plan(k_stretch, 3,
                      {"VEL_INJECT_READ_AT=" + std::to_string(start + k_stretch / 2) + ":5"}));
        EXPECT_EQ(tally.exit_code, 161);
        EXPECT_BYTES(tally.console, shown);
        EXPECT_EQ(tally.output.substr(0, 21), "Runtime error 161 at ");
    }
}

// Ctrl-C while the readers read: one is enough (their threads never take it), and the run stops
// with 255 after what it had shown.
TEST(Differential, InterruptWhileReadersRead) {
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 40000; ++i) bytes += "ab\r\n..\r\n";
    test::write_file(dir / "I.VEL", bytes);
    // One-byte stretches: a slow run.
    test::RunOptions options = read_plan(1, 3);
    std::string head = test::k_veltally_banner + "Counting records..." + "         1";
    options.interrupt_once_shown = head;
    options.single_interrupt = true;
    Result result = test::run(test::veltally_inject_path(), {"I.VEL"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 255);
    ASSERT_GE(result.console.size(), head.size());
    EXPECT_BYTES(result.console.substr(0, head.size()), head);
    std::string_view rest = std::string_view(result.console).substr(head.size());
    if (rest.size() >= 4 && rest.substr(rest.size() - 4) == "^C\r\n") rest.remove_suffix(4);
    EXPECT_EQ(rest.find_first_not_of("\b 0123456789"), std::string_view::npos);
    EXPECT_BYTES(result.output, "");
}

// Writing behind: VELTAB's full buffers go out from a writer thread for an input of at least the
// plan's smallest size, each one whole, in order, as the one-thread run writes them.
constexpr std::size_t k_full_buffer = 256 * 1024;

struct TabRun {
    Result result;
    std::string written, backup, log;
};

TabRun run_veltab(const test::TempDir& dir, const std::string& bytes, const std::string& width,
                  std::vector<std::string> settings) {
    test::write_file(dir / "W.VEL", bytes);
    ::unlink((dir / "W.bak").c_str());
    settings.push_back("VEL_INJECT_LOG=" + dir / "log");
    test::RunOptions options;
    options.environment = settings;
    TabRun run;
    run.result = test::run(test::veltab_inject_path(), {"W", width}, dir.path(), options);
    run.written = test::read_file(dir / "W.VEL");
    run.backup = test::read_file(dir / "W.bak");
    run.log = test::read_file(dir / "log");
    return run;
}

const char* const k_behind = "VEL_READ_PLAN=4096:1:4";
// Writes that take their time, so that the program runs ahead of them.
const char* const k_slow_writes = "VEL_SLOW_WRITES=30";
const char* const k_one_thread = "VEL_READ_PLAN=4096:100000000000:4";

TEST(Differential, WritingBehindKeepsTheBytes) {
    test::Random random{0x9E3779B97F4A7C15ULL};
    test::TempDir dir;
    for (int round = 0; round < 3; ++round) {
        std::string bytes =
            random_file(random, 5 * k_full_buffer / 4 + random.below(k_full_buffer * 4), false);
        std::vector<std::string> lines = test::model_lines(bytes);
        std::size_t width = k_widths[random.below(std::size(k_widths))];
        SCOPED_TRACE("round " + std::to_string(round) + ", width " + std::to_string(width));
        long long tabs = 0;
        std::string expanded = model_expand(lines, width, tabs);
        TabRun run = run_veltab(dir, bytes, std::to_string(width), {k_behind});
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_EQ(run.result.console.substr(run.result.console.find("Expanding")),
                  "Expanding Tabs..." + std::to_string(tabs) +
                      " tabs were expanded in file W.bak\r\n");
        EXPECT_BYTES(run.written, expanded);
        EXPECT_BYTES(run.backup, bytes);
        // The writer's writes are its own: the main thread makes no write of the file.
        EXPECT_EQ(run.log.find('w'), std::string::npos);
    }
}

// A failed write stops the run with its number, and no buffer after it goes out: the file holds
// the full buffers before it.
TEST(Differential, AFailedWriteBehindStopsBeforeTheNextBuffer) {
    test::Random random{0xD1B54A32D192ED03ULL};
    test::TempDir dir;
    // More buffers than the writer has rooms: the program runs ahead of the slow writes until
    // every room is taken, and sleeps till the writer, failed, passes over the rest.
    const std::string bytes = random_file(random, 12 * k_full_buffer, false);
    long long tabs = 0;
    const std::string expanded = model_expand(test::model_lines(bytes), 4, tabs);
    struct Case {
        int write, error, exit_code;
    };
    for (Case c : {Case{1, 28, 101}, Case{2, 5, 160}, Case{4, 28, 101}, Case{6, 27, 101},
                   Case{11, 28, 101}}) {
        SCOPED_TRACE("write " + std::to_string(c.write) + " fails with errno " +
                     std::to_string(c.error));
        TabRun run = run_veltab(
            dir, bytes, "4",
            {k_behind, k_slow_writes,
             "VEL_INJECT_WRITE=" + std::to_string(c.write) + ":" + std::to_string(c.error)});
        EXPECT_EQ(run.result.exit_code, c.exit_code);
        EXPECT_EQ(run.result.output.substr(0, 14), "Runtime error ");
        EXPECT_EQ(run.result.console.find("tabs were expanded"), std::string::npos);
        EXPECT_BYTES(run.written, expanded.substr(0, (c.write - 1) * k_full_buffer));
        EXPECT_BYTES(run.backup, bytes);
    }
}

// Ctrl-C while the writer is behind: the stop waits for what was handed over, so the file holds
// whole buffers of the expansion, in order, and nothing else.
TEST(Differential, InterruptWhileWritingBehind) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "the Ctrl-C here is a SIGINT at a set time, which wine passes to a program "
                        "only through a console (the Windows host's own Ctrl-C cases run on a "
                        "terminal)";
    test::Random random{0xBF58476D1CE4E5B9ULL};
    test::TempDir dir;
    const std::string bytes = random_file(random, 12 * k_full_buffer, false);
    long long tabs = 0;
    const std::string expanded = model_expand(test::model_lines(bytes), 4, tabs);
    test::write_file(dir / "W.VEL", bytes);
    test::RunOptions options;
    options.environment = {k_behind, k_slow_writes};
    // The sixteen slow writes take half a second; Ctrl-C comes while they go on.
    options.interrupt_after_ms = 150;
    options.single_interrupt = true;
    Result result = test::run(test::veltab_inject_path(), {"W", "4"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_BYTES(result.output, "");
    std::string written = test::read_file(dir / "W.VEL");
    EXPECT_EQ(written.size() % k_full_buffer, 0u);
    EXPECT_LT(written.size(), expanded.size());
    EXPECT_BYTES(written, expanded.substr(0, written.size()));
    EXPECT_BYTES(test::read_file(dir / "W.bak"), bytes);
}

// Without the writer (the system refuses its thread) the run is the one-thread run, call for
// call; and a stop waits for what was handed over, so a read that fails leaves the file as the
// one-thread run leaves it.
TEST(Differential, WritingBehindStopsAsTheOneThreadRun) {
    test::Random random{0x94D049BB133111EBULL};
    test::TempDir dir;
    const std::string bytes = random_file(random, 5 * k_full_buffer, false);
    TabRun one_thread = run_veltab(dir, bytes, "8", {k_one_thread});
    ASSERT_EQ(one_thread.result.exit_code, 0);
    TabRun refused = run_veltab(dir, bytes, "8", {k_behind, "VEL_INJECT_THREADS=0"});
    EXPECT_EQ(refused.result.exit_code, 0);
    EXPECT_EQ(refused.log, one_thread.log);
    EXPECT_BYTES(refused.written, one_thread.written);

    TabRun behind = run_veltab(dir, bytes, "8", {k_behind});
    ASSERT_EQ(behind.result.exit_code, 0);
    // The call that is the n-th read of the input in each run (after the new file's create; the
    // self-check reads before).
    auto nth_read = [](const std::string& log, int n) {
        std::size_t at = log.find('c');
        for (int i = 0; i < n; ++i) at = log.find('r', at + 1);
        return std::to_string(at + 1);
    };
    for (int read : {2, 3, 5}) {
        SCOPED_TRACE("read " + std::to_string(read) + " fails");
        TabRun alone = run_veltab(
            dir, bytes, "8", {k_one_thread, "VEL_INJECT=" + nth_read(one_thread.log, read) + ":5"});
        TabRun written = run_veltab(
            dir, bytes, "8",
            {k_behind, k_slow_writes, "VEL_INJECT=" + nth_read(behind.log, read) + ":5"});
        EXPECT_EQ(alone.result.exit_code, 161);
        EXPECT_EQ(written.result.exit_code, 161);
        EXPECT_BYTES(written.result.console, alone.result.console);
        EXPECT_BYTES(written.written, alone.written);
    }
}

} // namespace
