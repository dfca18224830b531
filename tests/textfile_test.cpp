// Text files: line reading at every buffer boundary, writing, the existence test, failures.
#include "support.h"

#include "host_fake.h"

#include "common/console.h"
#include "common/runtime.h"
#include "common/startup.h"
#include "common/textfile.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vel;

namespace {

// The two ways the programs read: one read_line after another, or read_every_line.
enum class ReadLoop { one_by_one, every_line };

struct TextFileTest : ::testing::Test {
    test::TempDir dir;
    void SetUp() override {
        fake::reset();
        g_pending_error = 0;
    }
    void TearDown() override { g_pending_error = 0; }

    // The lines a read-then-test loop yields, reading with the given buffer size.
    std::vector<std::string> lines_of(std::string_view bytes, std::size_t capacity,
                                      std::size_t maximum = 255,
                                      ReadLoop loop = ReadLoop::one_by_one) {
        test::write_file(dir / "f", bytes);
        TextFile file;
        file.capacity = capacity;
        assign(file, dir / "f");
        open_for_reading(file);
        EXPECT_EQ(g_pending_error, 0);
        std::vector<std::string> lines;
        std::string line(maximum, '\0');
        if (loop == ReadLoop::every_line) {
            read_every_line(
                file, maximum, [&] { return line.data(); },
                [&](std::string_view read) { lines.emplace_back(read); });
        } else {
            do {
                line.resize(read_line(file, line.data(), maximum));
                lines.push_back(line);
                line.resize(maximum);
            } while (!end_of_file(file));
        }
        close(file);
        EXPECT_EQ(g_pending_error, 0);
        return lines;
    }
};

using Lines = std::vector<std::string>;

// CR LF or a lone CR ends a line; LF alone is an ordinary character; Ctrl-Z ends the data
TEST_F(TextFileTest, LineRules) {
    struct Row {
        std::string bytes;
        Lines lines;
    } rows[] = {
        {"", {""}},
        {"abc\r\ndef", {"abc", "def"}},
        {"abc\ndef\r\n", {"abc\ndef"}},
        {"abc\rdef", {"abc", "def"}},
        {"abc\r\n", {"abc"}},
        {"abc\r\n\r\n", {"abc", ""}},
        {"\r\r\n\r", {"", "", ""}},
        {"a\r\nb\x1a"
         "c\r\nd\r\n",
         {"a", "b"}},
        {"\x1a"
         "abc",
         {""}},
        {"abc\r\x1a\n", {"abc"}},
        {"abc\r\n\x1a", {"abc"}},
        {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
        {"..\r\n..", {"..", ".."}},
        {"x\r\r\n", {"x", ""}},
    };
    for (ReadLoop loop : {ReadLoop::one_by_one, ReadLoop::every_line}) {
        for (std::size_t capacity :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, k_text_buffer_size}) {
            for (const Row& row : rows)
                EXPECT_EQ(lines_of(row.bytes, capacity, 255, loop), row.lines)
                    << test::hex(row.bytes) << " with a buffer of " << capacity
                    << (loop == ReadLoop::every_line ? ", read_every_line" : ", read_line");
        }
    }
}

// Of a longer line only the first characters are read; the rest up to its end is skipped
TEST_F(TextFileTest, LongLinesAreCut) {
    std::string long_line(300, 'x');
    for (ReadLoop loop : {ReadLoop::one_by_one, ReadLoop::every_line}) {
        for (std::size_t capacity :
             {std::size_t{1}, std::size_t{7}, std::size_t{256}, k_text_buffer_size}) {
            EXPECT_EQ(lines_of(long_line + "\r\nnext", capacity, 255, loop),
                      (Lines{std::string(255, 'x'), "next"}));
            EXPECT_EQ(lines_of(std::string(255, 'y').append("\r\nz"), capacity, 255, loop),
                      (Lines{std::string(255, 'y'), "z"}));
            EXPECT_EQ(lines_of(long_line + "\x1a"
                                           "more",
                               capacity, 255, loop),
                      (Lines{std::string(255, 'x')}));
            EXPECT_EQ(lines_of("abcdef\r\ngh", capacity, 4, loop), (Lines{"abcd", "gh"}));
        }
    }
}

// Writing: a full buffer goes out at once, the rest at close; lines end with CR LF
TEST_F(TextFileTest, WritesInBlocks) {
    TextFile file;
    file.capacity = 8;
    assign(file, dir / "out");
    create_for_writing(file);
    write_text(file, "abcdefghij");
    EXPECT_EQ(test::read_file(dir / "out"), "abcdefgh");
    write_line_end(file);
    write_text(file, "  -42");
    close(file);
    EXPECT_EQ(g_pending_error, 0);
    EXPECT_BYTES(test::read_file(dir / "out"), "abcdefghij\r\n  -42");
}

// The line end writes out a device's buffer at once; a disk file's waits until it is full
TEST_F(TextFileTest, LineEndFlushesADevice) {
    struct Row {
        std::string name;
        int writes;
    } rows[] = {{"/dev/null", 1}, {dir / "disk", 0}};
    for (const Row& row : rows) {
        fake::reset();
        TextFile file;
        assign(file, row.name);
        create_for_writing(file);
        write_text(file, "line");
        write_line_end(file);
        EXPECT_EQ(fake::calls(fake::Call::write), row.writes) << row.name;
        close(file);
        EXPECT_EQ(error_code_query(), 0);
    }
}

// A long read writes out what the console holds once 40 ms have passed, and a read that may
// wait (a FIFO here) writes it out first
TEST_F(TextFileTest, ConsoleWrittenOutDuringReads) {
    std::string big(5 * k_text_buffer_size, 'x');
    test::write_file(dir / "big", big);
    struct Row {
        std::string name;
        std::int64_t pause_ms;
        bool shown;
    } rows[] = {{dir / "big", 0, false},
                {dir / "big", 40, true},
#ifndef _WIN32 // Windows makes no FIFO in a directory
                {dir / "fifo", 0, true}
#endif
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " after " + std::to_string(row.pause_ms) + " ms");
        fake::reset();
        console_start();
        console_write("first");
        console_flush(); // the first flush writes at once
        console_write("held");
        fake::advance_clock(row.pause_ms);
        // The FIFO's writer is the test itself, holding it open for reading and writing.
        int writer = row.name == dir / "fifo" ? ::open(row.name.c_str(), O_RDWR) : -1;
        if (writer >= 0) {
            ASSERT_EQ(::write(writer, "ab\r\n", 4), 4);
        }
        TextFile file;
        assign(file, row.name);
        open_for_reading(file);
        Text<255> line;
        read_line(file, line);
        EXPECT_EQ(g_pending_error, 0);
        EXPECT_BYTES(fake::console(), row.shown ? "firstheld" : "first");
        close(file);
        if (writer >= 0) ::close(writer);
        console_close();
    }
}

// Creating over a read-only file fails with 5 and leaves it whole, also for root
TEST_F(TextFileTest, CreateRespectsReadOnly) {
    test::write_file(dir / "ro", "keep", 0444);
    TextFile file;
    assign(file, dir / "ro");
    create_for_writing(file);
    EXPECT_EQ(error_code_query(), 5);
    EXPECT_EQ(test::read_file(dir / "ro"), "keep");
    test::write_file(dir / "rw", "old", 0644);
    assign(file, dir / "rw");
    create_for_writing(file);
    close(file);
    EXPECT_EQ(error_code_query(), 0);
    EXPECT_EQ(test::read_file(dir / "rw"), "");
}

// A missing file is 2, a missing directory on the way 3, a directory 5
TEST_F(TextFileTest, OpenFailures) {
    test::write_file(dir / "plain", "x");
    test::make_directory(dir / "sub");
    struct Row {
        std::string name;
        std::uint16_t number;
    } rows[] = {
        {dir / "missing", 2},
        {dir / "nodir/missing", 3},
        {dir / "plain/below", 3},
        {dir / "sub", 5},
    };
    for (const Row& row : rows) {
        TextFile file;
        assign(file, row.name);
        open_for_reading(file);
        EXPECT_EQ(error_code_query(), row.number) << row.name;
    }
}

// Read and write failures become pending; later reads and writes then do nothing
TEST_F(TextFileTest, FailuresArePendingAndKeepTheFirst) {
    test::write_file(dir / "f", "line\r\n");
    TextFile in;
    assign(in, dir / "f");
    open_for_reading(in);
    fake::fail(fake::Call::read, 1, EIO);
    Text<255> line("stale");
    read_line(in, line);
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(g_pending_error, 161);
    set_pending_error(5);
    EXPECT_EQ(error_code_query(), 161) << "the first failure is kept";
    close(in);

    fake::reset();
    TextFile out;
    out.capacity = 4;
    assign(out, dir / "o");
    create_for_writing(out);
    fake::fail(fake::Call::write, 1, ENOSPC);
    write_text(out, "abcdef");
    EXPECT_EQ(g_pending_error, 101);
    write_text(out, "more");
    EXPECT_EQ(fake::calls(fake::Call::write), 1) << "nothing is written while an error is pending";
    g_pending_error = 0;
    fake::fail(fake::Call::write, 2, EIO);
    write_text(out, "wxyz");
    EXPECT_EQ(error_code_query(), 160);
    close(out);
    g_pending_error = 0;
}

// The existence test: true only for a name that opens for reading and writing
TEST_F(TextFileTest, ExistenceTest) {
    test::write_file(dir / "plain", "x");
    test::write_file(dir / "readonly", "x", 0444);
    test::make_directory(dir / "sub");
    struct Row {
        std::string name;
        bool present;
    } rows[] = {
        {dir / "plain", true},     {"", false},          {dir / "missing", false},
        {dir / "readonly", false}, {dir / "sub", false}, {"/dev/null", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(existence_test(row.name), row.present) << row.name;
        EXPECT_EQ(g_pending_error, 0) << "no failure is left behind: " << row.name;
    }
}

// Renaming never replaces: an existing target gives 5 and both files stay
TEST_F(TextFileTest, RenameNeverReplaces) {
    test::write_file(dir / "a", "A");
    test::write_file(dir / "b", "B", 0444);
    TextFile file;
    assign(file, dir / "a");
    rename(file, dir / "b");
    EXPECT_EQ(error_code_query(), 5);
    EXPECT_EQ(test::read_file(dir / "a"), "A");
    EXPECT_EQ(test::read_file(dir / "b"), "B");
    rename(file, dir / "c");
    EXPECT_EQ(error_code_query(), 0);
    EXPECT_EQ(file.name.view(), dir / "c");
    EXPECT_EQ(test::read_file(dir / "c"), "A");
}

} // namespace
