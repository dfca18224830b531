// The test support's run of a program: a run whose status the wait cannot get fails the test
// that made it, and never passes for a run that ended with 0.
#include "support.h"

#include <gtest/gtest-spi.h>

#include <csignal>

namespace {

// With SIGCHLD ignored the system reaps the child itself and every wait for it fails (ECHILD):
// each way of waiting (to the end, while the console is watched, through pipes) says so
TEST(Support, ARunWithoutItsStatusFails) {
    test::TempDir where;
    struct Row {
        const char* what;
        test::RunOptions options;
    } rows[] = {{"a wait to the end", {}}, {"waits while the run goes on", {}}, {"through pipes", {}}};
    rows[1].options.interrupt_after_ms = test::k_patience_ms;
    rows[2].options.through_pipes = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::Result result;
        auto before = std::signal(SIGCHLD, SIG_IGN);
        EXPECT_NONFATAL_FAILURE(result = test::run(test::veltally_path(), {}, where.path(), row.options),
                                "gave no status");
        std::signal(SIGCHLD, before);
        EXPECT_EQ(result.exit_code, -1);
        // The same run, waited for as it should be, ends with the usage's 1.
        EXPECT_EQ(test::run(test::veltally_path(), {}, where.path(), row.options).exit_code, 1);
    }
}

} // namespace
