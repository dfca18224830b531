// The threads' edges, each made certain by the test host rather than likely by timing: Ctrl-C
// while the readers read or the writer writes, a failed write together with Ctrl-C, a thread the
// system refuses.
#include "support.h"
#include "texts.h"

#include <string>
#include <vector>

namespace {

using test::Result;

constexpr std::size_t k_full_buffer = 256 * 1024;

// "x<TAB>y" lines: at width 4 each becomes "x    y", so the expansion is plain to write down.
std::string tab_lines(std::size_t lines) {
    std::string bytes;
    for (std::size_t i = 0; i < lines; ++i) bytes += "x\ty\r\n";
    return bytes;
}
std::string expanded_lines(std::size_t lines) {
    std::string bytes;
    for (std::size_t i = 0; i < lines; ++i) bytes += "x    y\r\n";
    return bytes;
}
// Twelve and a half full buffers of output.
constexpr std::size_t k_tab_lines = 12 * k_full_buffer / 8 + k_full_buffer / 16;

// Written behind from the first byte; the writer's writes slowed, so that the program runs
// ahead of them until its rooms are taken and then waits.
const char* const k_behind = "VEL_READ_PLAN=4096:1:4";

struct TabRun {
    Result result;
    std::string written, backup, thread_log;
};

TabRun run_veltab(const test::TempDir& dir, std::vector<std::string> settings) {
    test::write_file(dir / "W.VEL", tab_lines(k_tab_lines));
    settings.push_back("VEL_THREAD_LOG=" + dir / "threads");
    test::RunOptions options;
    options.environment = settings;
    TabRun run;
    run.result = test::run(test::veltab_inject_path(), {"W", "4"}, dir.path(), options);
    run.written = test::read_file(dir / "W.VEL");
    run.backup = test::read_file(dir / "W.bak");
    run.thread_log = test::read_file(dir / "threads");
    return run;
}

#define SKIP_WITHOUT_SIGINT()                                                                      \
    if (test::k_windows_programs)                                                                  \
    GTEST_SKIP()                                                                                   \
        << "the test host sends the break as SIGINT, which wine passes to a program only "         \
           "through a console"

// Ctrl-C while the writer writes: the stop waits for the write under way and for no other
// buffer handed over, and the file holds the whole buffers written, in order. The break comes
// at the n-th write, which goes on only once the main thread waits with the break seen.
TEST(ThreadsWriter, InterruptStopsAfterTheWriteUnderWay) {
    SKIP_WITHOUT_SIGINT();
    const std::string expanded = expanded_lines(k_tab_lines);
    for (int nth : {1, 2, 5}) {
        SCOPED_TRACE("Ctrl-C at write " + std::to_string(nth));
        test::TempDir dir;
        TabRun run = run_veltab(
            dir, {k_behind, "VEL_SLOW_WRITES=20", "VEL_BREAK_AT_WRITE=" + std::to_string(nth)});
        EXPECT_EQ(run.result.exit_code, 255);
        EXPECT_BYTES(run.result.output, "");
        EXPECT_EQ(run.written.size(), nth * k_full_buffer);
        EXPECT_BYTES(run.written, expanded.substr(0, nth * k_full_buffer));
        EXPECT_BYTES(run.backup, tab_lines(k_tab_lines));
    }
}

// Ctrl-C together with a failed write stops with 255, as when the program writes each buffer
// itself and looks at the break after each write: at a hand-over the break is looked at before
// the failure. The program waits for a room; the n-th write fails and the break comes with it;
// the writer passes over the rest and wakes the program, which fills the room it waited for
// (from the one read of a short input) and hands it over.
TEST(ThreadsWriter, InterruptWithAFailedWriteStopsWith255) {
    constexpr std::size_t k_lines = 12 * k_full_buffer / 257;
    std::string input, expanded;
    for (std::size_t i = 0; i < k_lines; ++i) {
        input += "\t\r\n";
        expanded += std::string(255, ' ') + "\r\n";
    }
    for (int nth : {2, 3}) {
        SCOPED_TRACE("write " + std::to_string(nth) + " fails");
        test::TempDir dir;
        test::write_file(dir / "W.VEL", input);
        test::RunOptions options;
        options.environment = {k_behind, "VEL_SLOW_WRITES=20", "VEL_BREAK_AT_FAILED_WRITE=1",
                               "VEL_INJECT_WRITE=" + std::to_string(nth) + ":28"};
        Result result = test::run(test::veltab_inject_path(), {"W", "255"}, dir.path(), options);
        EXPECT_EQ(result.exit_code, 255);
        EXPECT_BYTES(result.output, "");
        EXPECT_BYTES(test::read_file(dir / "W.VEL"), expanded.substr(0, (nth - 1) * k_full_buffer));
    }
}

// A write of the writer's that the disk takes only in part while Ctrl-C is pending (a file-size
// limit) is a failed write like any other, and the break still stops the run with 255: the
// writer's writes never look at the break flag, which only the main thread acts on.
TEST(ThreadsWriter, AShortWriteWithCtrlCPendingStopsWith255) {
    SKIP_WITHOUT_SIGINT();
    test::TempDir dir;
    test::write_file(dir / "W.VEL", tab_lines(k_tab_lines));
    test::RunOptions options;
    // 640 KiB in the shell's blocks of 512 bytes: the third write goes out in part.
    options.shell_prefix = "ulimit -f 1280";
    options.through_pipes = true;
    options.environment = {k_behind, "VEL_BREAK_AT_WRITE=3"};
    Result result = test::run(test::veltab_inject_path(), {"W", "4"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_BYTES(result.output, "");
    std::string written = test::read_file(dir / "W.VEL");
    EXPECT_GT(written.size(), 2 * k_full_buffer);
    EXPECT_LT(written.size(), 3 * k_full_buffer);
    EXPECT_BYTES(written, expanded_lines(k_tab_lines).substr(0, written.size()));
}

// A refused writer thread leaves the one-thread run: the same bytes, written by the program.
TEST(ThreadsWriter, ARefusedWriterLeavesTheOneThreadRun) {
    test::TempDir dir;
    TabRun run = run_veltab(dir, {k_behind, "VEL_REFUSE_THREAD=1"});
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_BYTES(run.written, expanded_lines(k_tab_lines));
    EXPECT_EQ(run.thread_log, "reads 0 writes 0\n");
}

// A hidden count of many stretches, read by two readers that may each run 64 findings ahead.
struct TallyRun {
    Result result;
    long reads = -1;
};

TallyRun run_veltally(const test::TempDir& dir, std::vector<std::string> settings) {
    settings.push_back("VEL_THREAD_LOG=" + dir / "threads");
    test::RunOptions options;
    options.environment = settings;
    TallyRun run;
    run.result = test::run(test::veltally_inject_path(), {"T.VEL", "x"}, dir.path(), options);
    std::string log = test::read_file(dir / "threads");
    if (log.rfind("reads ", 0) == 0) run.reads = std::stol(log.substr(6));
    return run;
}

constexpr std::size_t k_stretch = 4096;
constexpr long k_stretches = 1024;

std::string records(std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += "ab\r\n..\r\n";
    return bytes;
}

// Ctrl-C early in a hidden count: the main thread looks at the break at each hand-over, so the
// run ends while the readers are at most their rings ahead, long before the file is read.
TEST(ThreadsReaders, InterruptEndsTheCountLongBeforeTheEnd) {
    SKIP_WITHOUT_SIGINT();
    test::TempDir dir;
    test::write_file(dir / "T.VEL", records(k_stretches * k_stretch));
    const std::string plan = "VEL_READ_PLAN=" + std::to_string(k_stretch) + ":1:2";
    TallyRun whole = run_veltally(dir, {plan});
    ASSERT_EQ(whole.result.exit_code, 0);
    ASSERT_GE(whole.reads, k_stretches);
    for (int nth : {1, 10, 40}) {
        SCOPED_TRACE("Ctrl-C at read " + std::to_string(nth));
        TallyRun run = run_veltally(dir, {plan, "VEL_BREAK_AT_READ_AT=" + std::to_string(nth)});
        EXPECT_EQ(run.result.exit_code, 255);
        EXPECT_BYTES(run.result.output, "");
        // Each reader's ring of 64 findings, and the stretch each had under way.
        EXPECT_LE(run.reads, nth + 2 * (64 + 2));
    }
}

// A thread the system refuses, whichever it is: the run counts the one-thread way, never
// taking it as started (which would wait for it for ever).
TEST(ThreadsReaders, ARefusedThreadLeavesTheOneThreadRun) {
    test::TempDir dir;
    std::string bytes = records(64 * k_stretch);
    test::write_file(dir / "T.VEL", bytes);
    const std::string plan = "VEL_READ_PLAN=" + std::to_string(k_stretch) + ":1:4";
    TallyRun threaded = run_veltally(dir, {plan});
    ASSERT_EQ(threaded.result.exit_code, 0);
    EXPECT_GE(threaded.reads, 64);
    for (int nth : {1, 2, 3, 4}) {
        SCOPED_TRACE("thread " + std::to_string(nth) + " refused");
        TallyRun run = run_veltally(dir, {plan, "VEL_REFUSE_THREAD=" + std::to_string(nth)});
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_BYTES(run.result.console, threaded.result.console);
        EXPECT_EQ(run.reads, 0);
    }
}

} // namespace
