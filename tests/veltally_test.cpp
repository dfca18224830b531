// VELTALLY as a user runs it: console bytes, standard output, exit code, files left behind.
#include "support.h"
#include "texts.h"

#include "common/textfile.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using test::Result;

const std::string& k_banner = test::k_veltally_banner;
const std::string& k_usage = test::k_veltally_usage;
const std::string k_counting = "Counting records...";
const std::string k_back = "\b\b\b\b\b\b\b\b\b\b";

std::string field(long long n) {
    std::string digits = std::to_string(n);
    return std::string(digits.size() < 10 ? 10 - digits.size() : 0, ' ') + digits;
}

std::string summary(long long records, const std::string& name) {
    return field(records) + " records were found in " + name + "\r\n";
}

std::string lines(int count, const std::string& stem = "line ") {
    std::string text;
    for (int i = 1; i <= count; ++i) text += stem + std::to_string(i) + "\r\n";
    return text;
}

// Records of the given number of lines and "..", through fed.vel, a pipe that yes keeps full for
// as long as the run lasts (the program holds its only other reading end, so yes ends with it).
std::string fed(int lines) {
    return "mkfifo fed.vel; exec 4<>fed.vel\nrecord=$(printf 'x\\r\\n%.0s' $(seq " +
           std::to_string(lines) + R"sh(); printf '..\r')
(exec 4<&- 3<&- 2>/dev/null; yes "$record" >fed.vel) &
)sh";
}

// A watcher that, once ready has run, stops the program ($$, the shell that becomes it) while
// it runs its own code (running in /proc/$$/stat, and after the stop in no system call), runs
// stopped, writes a line to the file "stopped" and lets the program go on once the one Ctrl-C
// waits for it: the break comes while the program counts, not while it reads or writes.
std::string stop_while_counting(const std::string& ready, const std::string& stopped) {
    return "(exec 4<&- 3<&- 2>/dev/null\n" + ready + "\n" +
           R"sh(look() { cut -d' ' -f$1 /proc/$$/$2 2>/dev/null; }
wait_for() {
  i=0; while [ -d /proc/$$ ] && [ "$(look 3 stat)" != $1 ] && [ $i -lt 2000 ]; do
    sleep 0.01; i=$((i + 1)); done
}
tries=0
while [ -d /proc/$$ ] && [ $tries -lt 100 ]; do
  wait_for R; kill -STOP $$; wait_for T
  where=$(look 1 syscall)
  if [ "$where" = -1 ] || [ -z "$where" ]; then break; fi
  kill -CONT $$; tries=$((tries + 1))
done
)sh" + stopped +
           R"sh(
echo >stopped
i=0; while [ -d /proc/$$ ] && [ $i -lt 2000 ] &&
  ! grep -Eq '^(ShdPnd|SigPnd):.*[2367abef]$' /proc/$$/status; do sleep 0.01; i=$((i + 1)); done
kill -CONT $$) & :)sh";
}

struct Veltally : ::testing::Test {
    test::TempDir dir;
    Result run(const std::vector<std::string>& arguments) {
        return test::run(test::veltally_path(), arguments, dir.path());
    }
    void expect(const Result& result, int code, const std::string& console) {
        EXPECT_EQ(result.exit_code, code);
        EXPECT_BYTES(result.console, console);
        EXPECT_BYTES(result.output, "");
    }
};

// Without a file name: banner, then usage text, exit 1
TEST_F(Veltally, NoArguments) {
    expect(run({}), 1, k_banner + k_usage);
    EXPECT_TRUE(test::names_in(dir.path()).empty());
}

// A name the existence test does not find: the not-found line with the name as typed, then usage
TEST_F(Veltally, NotFound) {
    test::write_file(dir / "readonly.vel", "..\r\n", 0444);
    ::mkdir((dir / "folder").c_str(), 0755);
    for (std::string name : {"missing.VEL", "readonly.vel", "folder", "Missing", "nodir/x.vel"}) {
        expect(run({name}), 1, k_banner + test::not_found_line(name) + k_usage);
    }
    EXPECT_EQ(test::read_file(dir / "readonly.vel"), "..\r\n");
}

// Counting: the running count over the count field, the summary over it, as the screen shows it
TEST_F(Veltally, Counting) {
    struct Row {
        const char* what;
        std::string bytes;
        std::vector<long long> counts; // the running counts shown
    } rows[] = {
        {"empty file", "", {}},
        {"one separator", "..\r\n", {1}},
        {"one separator, no line end", "..", {1}},
        {"two in a row", "..\r\n..\r\n", {1, 2}},
        {"lone CRs", "a\r..\rb\r..\r", {1, 2}},
        {"near misses are ordinary", " ..\r\n.. \r\n...\r\n.\r\n", {}},
        {"unfinished record after the last", "a\r\n..\r\nb\r\nc\r\n", {1}},
        {"LF alone ends no line", "a\n..\n..\n", {}},
        {"Ctrl-Z ends the data", "..\r\n\x1a..\r\n..\r\n", {1}},
        {"NUL and high bytes", std::string("\0\xff\r\n..\r\n", 6), {1}},
    };
    for (const Row& row : rows) {
        test::write_file(dir / "f.vel", row.bytes);
        std::string shown = k_counting;
        for (long long count : row.counts) shown += field(count) + k_back;
        long long total = row.counts.empty() ? 0 : row.counts.back();
        SCOPED_TRACE(row.what);
        expect(run({"f.vel"}), 0, k_banner + shown + summary(total, "f.vel"));
        // Any second argument hides the running count; the summary stays the same.
        for (std::string hide : {"x", "0", "N"})
            expect(run({"f.vel", hide}), 0, k_banner + k_counting + summary(total, "f.vel"));
    }
}

// Records of more than 300 lines are reported with their last ten lines, the ".." last
TEST_F(Veltally, LongRecords) {
    std::string bytes = lines(299) + "..\r\n"        // 300 lines: not reported
                        + lines(300, "b") + "..\r\n" // 301 lines: reported
                        + "..\r\n"                   // a record of one line
                        + lines(400, "d") + "..\r\n" // 401 lines
                        + lines(500, "tail");        // unfinished: never reported
    test::write_file(dir / "Mixed.Vel", bytes);
    auto report = [](int record, int count, const std::string& stem, int last) {
        std::string text =
            "Record #" + std::to_string(record) + " is " + std::to_string(count) + ".\r\n";
        for (int i = last - 8; i <= last; ++i) text += stem + std::to_string(i) + "\r\n";
        return text + "..\r\n";
    };
    std::string shown = k_counting + field(1) + k_back + field(2) + k_back +
                        report(2, 301, "b", 300) + field(3) + k_back + field(4) + k_back +
                        report(4, 401, "d", 400);
    expect(run({"Mixed.Vel"}), 0, k_banner + shown + summary(4, "Mixed.Vel"));
    std::string hidden = k_counting + report(2, 301, "b", 300) + report(4, 401, "d", 400);
    expect(run({"Mixed.Vel", "x"}), 0, k_banner + hidden + summary(4, "Mixed.Vel"));
}

// A reported line shows its first 255 characters, control bytes as glyphs only
TEST_F(Veltally, ReportedLinesAreCutAndSafe) {
    std::string bytes =
        lines(299) + std::string(300, 'w') + "\r\n" + "\x1b]0;owned\x07\x1b[2J\tx\r\n..\r\n";
    test::write_file(dir / "f.vel", bytes);
    std::string report = "Record #1 is 302.\r\n";
    for (int i = 293; i <= 299; ++i) report += "line " + std::to_string(i) + "\r\n";
    report += std::string(255, 'w') + "\r\n";
    report += "\u2190]0;owned\a\u2190[2J\u25CBx\r\n..\r\n";
    expect(run({"f.vel", "x"}), 0, k_banner + k_counting + report + summary(1, "f.vel"));
}

// A line split by a buffer refill reads as one: separators and reported lines across it
TEST_F(Veltally, LinesAcrossBufferRefills) {
    constexpr std::size_t k_block = vel::k_text_buffer_size;
    for (std::size_t shift : {0, 1, 2, 3, 4}) {
        // Filler up to a separator that starts `shift` bytes before the first block ends, in
        // lines long enough that the first record stays short whatever the buffer's size.
        std::string bytes;
        const std::string filler = std::string(k_block / 256 + 246, 'f') + "\r\n";
        while (bytes.size() + filler.size() + 2 < k_block - shift) bytes += filler;
        bytes += std::string(k_block - shift - bytes.size() - 2, 'g') + "\r\n";
        bytes += "..\r\n";
        // A long record whose last ten lines cross the end of the second block.
        std::string record;
        for (int i = 1; i <= 310; ++i)
            record += "r" + std::to_string(i) + std::string(200, 'x') + "\r\n";
        std::size_t pad = 2 * k_block - (bytes.size() + record.size()) - shift % 3 - 12;
        bytes += "p" + std::string(pad, 'p') + "\r\n" + record + "..\r\n";
        test::write_file(dir / "big.vel", bytes);
        Result result = run({"big.vel", "x"});
        EXPECT_EQ(result.exit_code, 0);
        std::string report = "Record #2 is 312.\r\n";
        for (int i = 302; i <= 310; ++i)
            report += "r" + std::to_string(i) + std::string(200, 'x') + "\r\n";
        report += "..\r\n";
        EXPECT_BYTES(result.console, k_banner + k_counting + report + summary(2, "big.vel"))
            << "shift " << shift;
    }
}

// A long record longer than a buffer, its last ten lines across a refill and a whole buffer of
// other lines after it: the reported lines are the record's, not what the refill read
TEST_F(Veltally, ReportedLinesSurviveTheRefill) {
    constexpr std::size_t k_block = vel::k_text_buffer_size;
    auto record_line = [](std::size_t i) {
        std::string number = std::to_string(100000 + i);
        return "r" + number + std::string(200, 'x') + "\r\n";
    };
    const std::size_t line_size = record_line(0).size();
    // The refill comes `shift` bytes into the record's last ten lines, from the start of the
    // tenth last line to the separator's own bytes.
    for (std::size_t shift : {std::size_t{1}, line_size - 2, line_size - 1, 4 * line_size + 7,
                              9 * line_size, 9 * line_size + 1, 9 * line_size + 3}) {
        // The record's first line pads it to `before` bytes ahead of its tenth last line.
        std::size_t before = k_block - shift;
        std::size_t lines = before / line_size - 1;
        std::string bytes = std::string(before - lines * line_size - 2, 'p') + "\r\n";
        for (std::size_t i = 1; i <= lines + 9; ++i) bytes += record_line(i);
        bytes += "..\r\n";
        while (bytes.size() < 3 * k_block) bytes += "filler line, no record\r\n";
        test::write_file(dir / "ring.vel", bytes);
        Result result = run({"ring.vel", "x"});
        EXPECT_EQ(result.exit_code, 0);
        std::string report = "Record #1 is " + std::to_string(lines + 11) + ".\r\n";
        for (std::size_t i = lines + 1; i <= lines + 9; ++i) report += record_line(i);
        report += "..\r\n";
        EXPECT_BYTES(result.console, k_banner + k_counting + report + summary(1, "ring.vel"))
            << "shift " << shift;
    }
}

// Big counts use as many digits as they need
TEST_F(Veltally, ManyRecords) {
    std::string bytes;
    for (int i = 0; i < 120000; ++i) bytes += "a\r\n..\r\n";
    test::write_file(dir / "many.vel", bytes);
    Result result = run({"many.vel"});
    EXPECT_EQ(result.exit_code, 0);
    std::string tail = field(120000) + k_back + summary(120000, "many.vel");
    ASSERT_GE(result.console.size(), tail.size());
    EXPECT_BYTES(result.console.substr(result.console.size() - tail.size()), tail);
    EXPECT_EQ(result.console.size(),
              k_banner.size() + k_counting.size() + 120000 * 20 + summary(0, "many.vel").size());
}

// A device that opens for reading and writing is a file like any other
TEST_F(Veltally, DeviceName) {
    expect(run({"/dev/null"}), 0, k_banner + k_counting + summary(0, "/dev/null"));
    // Windows has its own, in every directory, as DOS had.
    if (test::k_windows_programs)
        expect(run({"NUL"}), 0, k_banner + k_counting + summary(0, "NUL"));
}

// A file that cannot be read ends in the error stop after what was already on the screen
TEST_F(Veltally, ReadFailure) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "/proc/self/mem is Linux's own; the Windows read faults (30 and 1117 "
                        "become 161) are held by HostWin32Errors";
    Result result = run({"/proc/self/mem"});
    EXPECT_EQ(result.exit_code, 161);
    EXPECT_BYTES(result.console, k_banner + k_counting);
    EXPECT_TRUE(test::is_error_line(result.output, 161)) << result.output;
}

// A console that cannot be written ends in the error stop, never in a silent success
TEST_F(Veltally, ConsoleFailure) {
    test::write_file(dir / "f.vel", "..\r\n");
    test::RunOptions options;
    options.stderr_path = "/dev/full";
    Result result = test::run(test::veltally_path(), {"f.vel"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_TRUE(test::is_error_line(result.output, 101)) << result.output;
}

// Ctrl-C while an open or a read waits stops with 255 and no message
TEST_F(Veltally, InterruptDuringFileOperation) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "wine cannot end an open or a read that waits on a pipe: the console "
                        "handler runs, but the wait goes on (InterruptWhileCounting holds it)";
    ASSERT_EQ(::mkfifo((dir / "pipe.vel").c_str(), 0644), 0);
    // No writer: the open waits. A writer that never writes (the program itself, holding the
    // pipe open from the shell): the first read waits.
    for (std::string prefix : {"", "exec 3<>pipe.vel"}) {
        test::RunOptions options;
        options.interrupt_once_shown = k_banner + k_counting;
        options.shell_prefix = prefix;
        Result result = test::run(test::veltally_path(), {"pipe.vel"}, dir.path(), options);
        EXPECT_EQ(result.exit_code, 255) << prefix;
        EXPECT_BYTES(result.console, k_banner + k_counting);
        EXPECT_BYTES(result.output, "");
    }
}

// Ctrl-C while a console write waits (its reader stopped reading) ends the run with 255 at once,
// and so does Ctrl-C while the program computes with a console that can take nothing more: the
// stop never waits to write out the console. One Ctrl-C is enough
TEST_F(Veltally, InterruptDuringStalledConsole) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "wine cannot end a write that waits on a full pipe: the console handler "
                        "runs and cancels it, but wine goes on waiting";
    std::string bytes;
    for (int i = 0; i < 40000; ++i) bytes += "..\r\n";
    // The program itself holds the reading end and never reads: the pipe fills and stays full.
    // A reader takes the first byte and goes. For the one Ctrl-C a watcher then waits until the
    // program ($$, the shell that becomes it) sleeps, which it does only in that write.
    const std::string stall = "mkfifo stalled; exec 3<>stalled 2>stalled; (head -c 1 stalled";
    const std::string wait_asleep =
        "i=0; while [ \"$(cut -d' ' -f3 /proc/$$/stat)\" != S ] && [ $i -lt " +
        std::to_string(test::k_patience_ms / 10) + " ]; do sleep 0.01; i=$((i + 1)); done";
    // The watcher takes the console as fast as it comes until the program is stopped, then ends
    // that reader and fills the console's pipe to the last byte: the next console output finds
    // nowhere to go.
    const std::string computing =
        "mkfifo stalled; exec 3<>stalled 2>stalled\n" + fed(200) +
        stop_while_counting("head -c 300 stalled >/dev/null; cat stalled >/dev/null & reader=$!",
                            "kill $reader; wait $reader\n"
                            "dd if=/dev/zero of=stalled bs=1 oflag=nonblock 2>/dev/null");
    struct Row {
        const char* what;
        std::string shell_prefix;
        std::string watch;
        bool single_interrupt;
        std::string input;
    } rows[] = {
        {"Ctrl-C once the program has written, again while it runs",
         stall + " >started) & :", "started", false, "f.vel"},
        {"one Ctrl-C while the write waits",
         stall + " >/dev/null; " + wait_asleep + "; echo >asleep) & :", "asleep", true, "f.vel"},
        {"one Ctrl-C while the program counts and the console is full", computing, "stopped", true,
         "fed.vel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir where;
        test::write_file(where / "f.vel", bytes);
        test::RunOptions options;
        options.shell_prefix = row.shell_prefix;
        options.interrupt_watch = where / row.watch;
        options.interrupt_once_shown = row.single_interrupt ? "\n" : k_banner.substr(0, 1);
        options.single_interrupt = row.single_interrupt;
        Result result = test::run(test::veltally_path(), {row.input}, where.path(), options);
        EXPECT_EQ(result.exit_code, 255);
        EXPECT_BYTES(result.output, "");
        EXPECT_EQ(test::read_file(where / "f.vel"), bytes);
    }
}

// Ctrl-C while the program counts, with a console that takes all it is given: every count so
// far goes out, in order and whole, then "^C" and a line end (or nothing more, should the break
// be found at the next read)
TEST_F(Veltally, InterruptWhileComputingWritesOutTheConsole) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "the watcher stops the program in its own code through /proc, where wine "
                        "shows its own threads";
    test::RunOptions options;
    options.stderr_path = dir / "console";
    options.shell_prefix =
        fed(20) + stop_while_counting(test::shell_wait_for_size("console", 300), ":");
    options.interrupt_watch = dir / "stopped";
    options.interrupt_once_shown = "\n";
    options.single_interrupt = true;
    Result result = test::run(test::veltally_path(), {"fed.vel"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_BYTES(result.output, "");
    std::string console = test::read_file(dir / "console");
    std::string expected = k_banner + k_counting;
    const std::string mark = "^C\r\n";
    bool marked = console.ends_with(mark);
    std::size_t shown = console.size() - (marked ? mark.size() : 0);
    // The break may be found between a count and the backspaces that follow it.
    for (long long n = 1; expected.size() < shown; ++n) {
        expected += field(n);
        if (expected.size() < shown) expected += k_back;
    }
    EXPECT_BYTES(console, expected + (marked ? mark : ""));
}

// Before a read that may wait, the console shows all the run wrote: here the counts of the
// records a pipe gave before its writer paused
TEST_F(Veltally, ConsoleWrittenOutBeforeAWaitingRead) {
    ASSERT_EQ(::mkfifo((dir / "pipe.vel").c_str(), 0644), 0);
    test::RunOptions options;
    options.stderr_path = dir / "console";
    std::string shown = k_banner + k_counting + field(1) + k_back + field(2) + k_back;
    // The writer holds the pipe open for reading too, so that its lines wait in the pipe whenever
    // the program opens it: a write between the existence test's close and the program's open
    // would otherwise find no reader and end the writer. It keeps the pipe open until the
    // console holds as many bytes as the counts end at (the program waits in a read then),
    // or for as long as a test waits, and takes what the console holds then.
    options.shell_prefix = "(exec 3<>pipe.vel; printf '..\\r\\n..\\r\\n' >&3; " +
                           test::shell_wait_for_size("console", shown.size()) +
                           "; cp console seen) & :";
    Result result = test::run(test::veltally_path(), {"pipe.vel"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_BYTES(test::read_file(dir / "seen"), shown);
    EXPECT_BYTES(test::read_file(dir / "console"), shown + summary(2, "pipe.vel"));
}

// An open that waits (a FIFO that has no writer yet) shows first what the console holds
TEST_F(Veltally, ConsoleWrittenOutBeforeAWaitingOpen) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "wine opens a FIFO that has no writer without waiting, and the run "
                        "finds no record";
    ASSERT_EQ(::mkfifo((dir / "pipe.vel").c_str(), 0644), 0);
    test::RunOptions options;
    options.stderr_path = dir / "console";
    std::string shown = k_banner + k_counting;
    // The writer comes once the console shows the line (or when a test stops waiting).
    options.shell_prefix = "(" + test::shell_wait_for_size("console", shown.size()) +
                           "; cp console seen; exec 3>pipe.vel; printf '..\\r\\n' >&3) & :";
    Result result = test::run(test::veltally_path(), {"pipe.vel"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_BYTES(test::read_file(dir / "seen"), shown);
    EXPECT_BYTES(test::read_file(dir / "console"),
                 shown + field(1) + k_back + summary(1, "pipe.vel"));
}

// Of a name only the first 79 characters reach the file system; the name shows as typed. Also
// over the host that ends a run at its first allocation: a long argument needs none
TEST_F(Veltally, NamesAreCutAt79) {
    std::string name(79, 'n');
    test::write_file(dir / name, "..\r\n");
    std::string typed = name + "more";
    for (const std::string& program : {test::veltally_path(), test::veltally_inject_path()})
        expect(test::run(program, {typed, "x"}, dir.path()), 0,
               k_banner + k_counting + summary(1, typed));
}

// Ctrl-C while records stream in stops with 255: the counts so far, then "^C" when the break is
// found at the console, or nothing more when a read was waiting; never an error line
TEST_F(Veltally, InterruptWhileCounting) {
    ASSERT_EQ(::mkfifo((dir / "pipe.vel").c_str(), 0644), 0);
    test::RunOptions options;
    // The writer holds the pipe open for reading too (see ConsoleWrittenOutBeforeAWaitingRead)
    // and writes for as long as the program runs ($$ is the shell that becomes the program).
    options.shell_prefix = "(exec 3<>pipe.vel; while kill -0 $$ 2>/dev/null; do "
                           "printf '..\\r\\n' >&3; sleep 0.01; done) & true";
    std::string head = k_banner + k_counting + field(1);
    options.interrupt_once_shown = head;
    Result result = test::run(test::veltally_path(), {"pipe.vel"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 255);
    ASSERT_GE(result.console.size(), head.size()) << result.console;
    EXPECT_BYTES(result.console.substr(0, head.size()), head);
    std::string_view rest = std::string_view(result.console).substr(head.size());
    if (rest.size() >= 4 && rest.substr(rest.size() - 4) == "^C\r\n") rest.remove_suffix(4);
    EXPECT_EQ(rest.find_first_not_of("\b 0123456789"), std::string_view::npos) << result.console;
    EXPECT_BYTES(result.output, "");
}

} // namespace
