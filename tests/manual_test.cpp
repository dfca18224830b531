// What the man pages promise and no other test shows: VELTAB's exit statuses.
#include "support.h"
#include "texts.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using test::Result;
using Names = std::vector<std::string>;

// Ctrl-C while VELTAB's banner waits for a console that stopped reading: 255, nothing on disk
TEST(ManualVeltab, InterruptWhileTheConsoleWaits) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "wine cannot end a write that waits on a full pipe";
    test::TempDir dir;
    const std::string text = "a\tb\r\n..\r\n";
    test::write_file(dir / "DATA.VEL", text);
    // The test holds the pipe open and never reads, and fills it before the program starts:
    // the program's first console write waits. Ctrl-C comes then, or before it (the break is
    // then seen at that write), and again every half second.
    std::string stalled = dir / "stalled";
    ASSERT_EQ(::mkfifo(stalled.c_str(), 0644), 0);
    int pipe = ::open(stalled.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    static const char block[4096] = {};
    while (::write(pipe, block, sizeof block) > 0) {}
    test::RunOptions options;
    options.stderr_path = stalled;
    options.interrupt_after_ms = 500;
    Result result = test::run(test::veltab_path(), {"DATA", "4"}, dir.path(), options);
    ::close(pipe);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_BYTES(result.output, "");
    EXPECT_EQ(test::names_in(dir.path()), (Names{"DATA.VEL", "stalled"}));
    EXPECT_BYTES(test::read_file(dir / "DATA.VEL"), text);
}

} // namespace
