// Arguments, the error numbers, the error stop and the stop.
#include "support.h"

#include "host_fake.h"

#include "common/console.h"
#include "common/host.h"
#include "common/runtime.h"
#include "common/textfile.h"

#include <cerrno>
#include <string>
#include <vector>

using namespace vel;

namespace {

struct RuntimeTest : ::testing::Test {
    void SetUp() override {
        fake::reset();
        g_pending_error = 0;
    }
    void TearDown() override { g_pending_error = 0; }

    // The arguments stay in the fixture: the runtime reads them where they are, as main's.
    std::vector<std::string> words;
    std::vector<char*> argv;
    void start_with(std::vector<std::string> host_words) {
        words = std::move(host_words);
        words.emplace(words.begin(), VEL_TEST_PROGRAM_PATH);
        argv.clear();
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        start(static_cast<int>(words.size()), argv.data());
    }

    template <class Step> int exit_code_of(Step step) {
        try {
            step();
        } catch (const fake::Exit& exit) {
            return exit.code;
        }
        return -1;
    }
};

// The host's arguments are joined with blanks and split into runs of bytes above 32
TEST_F(RuntimeTest, ArgumentSplitting) {
    struct Row {
        std::vector<std::string> host;
        std::vector<std::string> arguments;
    } rows[] = {
        {{"a  b\tc"}, {"a", "b", "c"}},
        {{"one", "two"}, {"one", "two"}},
        {{"\"my file\"", "x"}, {"\"my", "file\"", "x"}},
        {{"  lead", "trail  "}, {"lead", "trail"}},
        {{""}, {}},
        {{}, {}},
        {{"\x01x\x7f", "\xE9t\xE9"}, {"x\x7f", "\xE9t\xE9"}},
    };
    for (const Row& row : rows) {
        start_with(row.host);
        ASSERT_EQ(argument_count(), row.arguments.size());
        for (std::size_t n = 0; n < row.arguments.size(); ++n)
            EXPECT_EQ(argument(n + 1).view(), row.arguments[n]);
        EXPECT_TRUE(argument(row.arguments.size() + 1).empty());
    }
    start_with({std::string(300, 'x')});
    EXPECT_EQ(argument(1).length(), 255u) << "an argument is a bounded string";
    EXPECT_FALSE(argument(0).empty()) << "argument 0 is the executable's path";
#ifdef _WIN32
    EXPECT_EQ(argument(0).char_at(2), ':') << "an absolute path begins with its drive";
#else
    EXPECT_EQ(argument(0).char_at(1), '/');
#endif
}

// errno becomes the DOS error number, row by row
TEST_F(RuntimeTest, ErrorNumbers) {
    struct Row {
        int error;
        IoSide side;
        Directory directory;
        std::uint16_t number;
    } rows[] = {
        {ENOENT, IoSide::read, Directory::exists, 2},
        {ENOENT, IoSide::read, Directory::missing, 3},
        {ENOTDIR, IoSide::read, Directory::exists, 3},
        {ENAMETOOLONG, IoSide::read, Directory::exists, 3},
        {EMFILE, IoSide::read, Directory::exists, 4},
        {ENFILE, IoSide::read, Directory::exists, 4},
        {ENOMEM, IoSide::read, Directory::exists, 8},
        {EACCES, IoSide::read, Directory::exists, 5},
        {EPERM, IoSide::write, Directory::exists, 5},
        {EEXIST, IoSide::write, Directory::exists, 5},
        {EISDIR, IoSide::read, Directory::exists, 5},
        {ETXTBSY, IoSide::write, Directory::exists, 5},
        {EBUSY, IoSide::read, Directory::exists, 5},
        {ENOSPC, IoSide::write, Directory::exists, 101},
#ifdef EDQUOT // not on Windows
        {EDQUOT, IoSide::write, Directory::exists, 101},
#endif
        {EFBIG, IoSide::write, Directory::exists, 101},
        {EROFS, IoSide::write, Directory::exists, 150},
        {ENXIO, IoSide::read, Directory::exists, 152},
        {ENODEV, IoSide::read, Directory::exists, 152},
#ifdef ENOMEDIUM // Linux only
        {ENOMEDIUM, IoSide::read, Directory::exists, 152},
#endif
        {EIO, IoSide::write, Directory::exists, 160},
        {EIO, IoSide::read, Directory::exists, 161},
        {EPIPE, IoSide::write, Directory::exists, 162},
        {EINVAL, IoSide::read, Directory::exists, 162},
        {ELOOP, IoSide::read, Directory::exists, 2},
        // A host whose own numbers are DOS's hands them over as they are, whatever the side.
        {host::k_dos_error + 154, IoSide::read, Directory::missing, 154},
        {host::k_dos_error + 2, IoSide::write, Directory::missing, 2},
    };
    for (const Row& row : rows)
        EXPECT_EQ(error_number(row.error, row.side, row.directory), row.number)
            << "errno " << row.error;
}

// The errno of a failing host call reaches the error stop as its number and exit code
TEST_F(RuntimeTest, InjectedFailureEndsInTheErrorStop) {
    struct Row {
        int error;
        int number;
    } rows[] = {{EROFS, 150}, {ENXIO, 152}, {EIO, 161}, {EMFILE, 4}, {EACCES, 5}};
    for (const Row& row : rows) {
        fake::reset();
        fake::fail(fake::Call::open, 1, row.error);
        TextFile file;
        assign(file, "/dev/null");
        open_for_reading(file);
        EXPECT_EQ(exit_code_of([] { io_check(); }), row.number);
        EXPECT_TRUE(test::is_error_line(fake::output(), row.number)) << fake::output();
        g_pending_error = 0;
    }
}

// The error stop writes the console out first and its one line on standard output
TEST_F(RuntimeTest, ErrorStopMessage) {
    start_with({});
    fake::reset();
    TextFile file;
    assign(file, "surely-missing-file.VEL");
    open_for_reading(file);
    int code = exit_code_of([] { io_check(); });
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(test::is_error_line(fake::output(), 2)) << fake::output();
    EXPECT_EQ(fake::output().substr(0, 18), "Runtime error 002 ");
    EXPECT_TRUE(fake::console().empty());
}

// The code location is a stable value for each place that checks
TEST_F(RuntimeTest, CodeLocationIsStablePerSite) {
    auto here = [] { return std::string(code_location(CheckSite()).view()); };
    EXPECT_EQ(here(), here());
    std::string a(code_location(CheckSite()).view());
    std::string b(code_location(CheckSite()).view());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 5), b.substr(0, 5)) << "the same file gives the same segment";
}

// Only the low 8 bits of the exit code count
TEST_F(RuntimeTest, StopKeepsTheLow8Bits) {
    EXPECT_EQ(exit_code_of([] { stop(256); }), 0);
    EXPECT_EQ(exit_code_of([] { stop(1); }), 1);
    EXPECT_TRUE(fake::output().empty());
}

// A console that cannot take the last output turns the stop into the error stop
TEST_F(RuntimeTest, FailedLastConsoleWriteIsNoSuccess) {
    start_with({});
    console_write("summary");
    fake::reset();
    fake::fail(fake::Call::console_write, 1, ENOSPC);
    EXPECT_EQ(exit_code_of([] { stop(0); }), 101);
    EXPECT_TRUE(test::is_error_line(fake::output(), 101)) << fake::output();
}

// A break during a file operation stops with 255, without a message
TEST_F(RuntimeTest, BreakDuringFileOperation) {
    fake::set_break(true);
    TextFile file;
    assign(file, "/dev/null");
    EXPECT_EQ(exit_code_of([&] { open_for_reading(file); }), 255);
    EXPECT_TRUE(fake::output().empty());
    EXPECT_TRUE(fake::console().empty());
}

} // namespace
