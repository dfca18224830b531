// Every host call of a run failed in turn: each run must end as described, and the user's text
// must be whole afterwards, under its own name or under the backup name.
#include "support.h"
#include "texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using test::Result;

// The errno values each kind of call can meet; 0 is a short write.
// 'O' is an open for reading and writing, which only the existence test makes.
const std::map<char, std::vector<int>> k_errors = {
    {'o', {ENOENT, EACCES, EMFILE, EIO, ENXIO, EROFS, ENOMEM}},
    {'O', {ENOENT, EACCES, EMFILE, EIO, ENXIO, EROFS, ENOMEM}},
#ifndef VEL_TEST_WINDOWS
    {'i', {ENOENT, ELOOP, EISDIR, EACCES, EMFILE, EIO}},
#else
    {'i', {ENOENT, EISDIR, EACCES, EMFILE, EIO}}, // Windows' ELOOP is not 40 (a loop is error 1921)
#endif
// Windows has no EDQUOT: its own quota error (1295 becomes 101) is held by HostWin32Errors.
#ifndef VEL_TEST_WINDOWS
    {'c', {EACCES, EROFS, ENOSPC, EIO, EDQUOT, ENOENT}},
#else
    {'c', {EACCES, EROFS, ENOSPC, EIO, ENOENT}},
#endif
    {'r', {EIO, EINVAL}},
    {'w', {0, ENOSPC, EIO, EFBIG, EROFS}},
    {'x', {EIO, ENOSPC}},
    {'n', {EEXIST, EXDEV, EACCES, ENOENT}},
    {'e', {EPIPE, EIO, ENOSPC}},
    {'s', {EPIPE}},
};

// The error numbers an errno can become (ENOENT depends on the name); EIO is a write fault on a
// file being written or the console, a read fault on any other.
std::set<int> numbers_for(int error, bool writing) {
    switch (error) {
    case 0:
        return {101};
    case ENOENT:
        return {2, 3};
    case ELOOP:
        return {2};
    case EACCES:
    case EEXIST:
    case EISDIR:
        return {5};
    case ENOMEM:
        return {8};
    case EMFILE:
        return {4};
    case EIO:
        return {writing ? 160 : 161};
    case ENXIO:
        return {152};
    case EROFS:
        return {150};
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return {101};
    default:
        return {162};
    }
}

struct Scenario {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::function<void(const test::TempDir&)> prepare;
    // The consoles a run that stops with exit code 1 may show.
    std::vector<std::string> usage_consoles;
    // Whether the disk afterwards keeps the user's text whole; a message says what is wrong.
    std::function<std::string(const test::TempDir&)> disk_fault;
};

struct Outcome {
    Result result;
    std::string log;
};

Outcome run(const Scenario& scenario, const test::TempDir& dir, const std::string& inject) {
    test::TempDir logs;
    test::RunOptions options;
    options.environment = scenario.environment;
    options.environment.push_back("VEL_INJECT_LOG=" + (logs / "log"));
    if (!inject.empty()) options.environment.push_back("VEL_INJECT=" + inject);
    Outcome outcome;
    outcome.result = test::run(scenario.program, scenario.arguments, dir.path(), options);
    outcome.log = test::read_file(logs / "log");
    return outcome;
}

std::map<std::string, std::string> disk_of(const test::TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : test::names_in(dir.path()))
        files[name] = test::read_file(dir / name);
    return files;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The existence test alone survives a failure: its open for reading and writing, and the close
// right after it.
bool inside_existence_test(const std::string& log, std::size_t k) {
    return log[k - 1] == 'O' || (log[k - 1] == 'x' && k >= 2 && log[k - 2] == 'O');
}

// Which calls of a log work on the side of writing: a create, writes, the console and standard
// output, and the close of a file that was created. The existence test closes what it opened at
// once; other files close in the order of their opening (VELTAB's input, opened before the new
// file, closes first).
std::vector<bool> writing_calls(const std::string& log) {
    std::vector<bool> writing(log.size());
    std::deque<bool> open;
    for (std::size_t i = 0; i < log.size(); ++i) {
        char kind = log[i];
        writing[i] = kind == 'c' || kind == 'w' || kind == 'e' || kind == 's';
        if (kind == 'o' || kind == 'i' || kind == 'c') open.push_back(kind == 'c');
        if (kind == 'x' && (i == 0 || log[i - 1] != 'O') && !open.empty()) {
            writing[i] = open.front();
            open.pop_front();
        }
    }
    return writing;
}

// Runs the scenario once to learn its calls, then fails each call with each errno it can meet.
void fail_every_call(const Scenario& scenario) {
    test::TempDir clean;
    scenario.prepare(clean);
    Outcome normal = run(scenario, clean, "");
    ASSERT_EQ(normal.result.exit_code, 0) << normal.result.console << normal.result.output;
    ASSERT_FALSE(normal.log.empty());
    std::map<std::string, std::string> normal_disk = disk_of(clean);
    std::vector<bool> writing = writing_calls(normal.log);

    int points = 0;
    for (std::size_t k = 1; k <= normal.log.size(); ++k) {
        char kind = normal.log[k - 1];
        for (int error : k_errors.at(kind)) {
            test::TempDir dir;
            scenario.prepare(dir);
            std::string inject = std::to_string(k) + ":" + std::to_string(error);
            Outcome outcome = run(scenario, dir, inject);
            const Result& r = outcome.result;
            ++points;
            SCOPED_TRACE(scenario.name + ": call " + std::to_string(k) + " (" + kind +
                         ") fails with errno " + std::to_string(error) + ", exit " +
                         std::to_string(r.exit_code) + "\nconsole:\n" + r.console + "\noutput:\n" +
                         r.output);
            std::string fault = scenario.disk_fault(dir);
            EXPECT_TRUE(fault.empty()) << fault;
            if (r.exit_code == 0) {
                EXPECT_TRUE(inside_existence_test(normal.log, k))
                    << "a failure outside the existence test ended in success";
                EXPECT_BYTES(r.console, normal.result.console);
                EXPECT_TRUE(disk_of(dir) == normal_disk)
                    << "a success that left other bytes on disk";
                EXPECT_BYTES(r.output, "");
            } else if (r.exit_code == 1) {
                bool known = false;
                for (const std::string& console : scenario.usage_consoles)
                    known = known || r.console == console;
                EXPECT_TRUE(known) << "an exit 1 with a console no table describes";
                EXPECT_BYTES(r.output, "");
            } else {
                EXPECT_TRUE(numbers_for(error, writing[k - 1]).count(r.exit_code))
                    << "unexpected exit code";
                EXPECT_TRUE(starts_with(normal.result.console, r.console))
                    << "the console holds more than the run showed up to the failure";
                if (kind == 's')
                    EXPECT_BYTES(r.output, "");
                else
                    EXPECT_TRUE(test::is_error_line(r.output, r.exit_code)) << "not one error line";
            }
        }
    }
    std::cout << "[ points   ] " << scenario.name << ": " << normal.log.size() << " host calls ("
              << normal.log << "), " << points << " injection points checked\n";
}

std::string vel_text() {
    std::string text;
    for (int record = 0; record < 900; ++record) {
        for (int line = 0; line < 8; ++line)
            text += "KEY\tvalue " + std::to_string(record) + "\t" + std::to_string(line) + "\r\n";
        text += (record % 3 == 0) ? "..\r" : "..\r\n";
    }
    for (int line = 0; line < 320; ++line)
        text += "long\trecord line " + std::to_string(line) + "\r\n";
    text += "..\r\nafter\x1athe end of the data\r\n";
    return text;
}

Scenario tally_scenario() {
    Scenario s;
    s.name = "VELTALLY, long records, count shown";
    s.program = test::veltally_inject_path();
    s.arguments = {"DATA.VEL"};
    s.prepare = [](const test::TempDir& dir) { test::write_file(dir / "DATA.VEL", vel_text()); };
    s.usage_consoles = {test::k_veltally_banner + test::k_self_check_line,
                        test::k_veltally_banner + test::not_found_line("DATA.VEL") +
                            test::k_veltally_usage};
    s.disk_fault = [](const test::TempDir& dir) -> std::string {
        if (test::read_file(dir / "DATA.VEL") != vel_text()) return "the VEL file changed";
        if (test::names_in(dir.path()) != std::vector<std::string>{"DATA.VEL"})
            return "another file appeared";
        return "";
    };
    return s;
}

Scenario tab_scenario(bool refuse_noreplace) {
    Scenario s;
    s.name =
        refuse_noreplace ? "VELTAB, rename by link and unlink" : "VELTAB, TABs, CR, CR LF, Ctrl-Z";
    s.program = test::veltab_inject_path();
    s.arguments = {"DATA", "4"};
    if (refuse_noreplace) s.environment = {"VEL_REFUSE_NOREPLACE=1"};
    s.prepare = [](const test::TempDir& dir) {
        test::write_file(dir / "DATA.VEL", vel_text(), 0640);
    };
    s.usage_consoles = {test::k_veltab_banner + test::k_self_check_line,
                        test::k_veltab_banner + test::not_found_line("DATA.bak") +
                            test::k_veltab_usage};
    s.disk_fault = [](const test::TempDir& dir) -> std::string {
        std::vector<std::string> names = test::names_in(dir.path());
        for (const std::string& name : names)
            if (name != "DATA.VEL" && name != "DATA.bak") return "an unexpected file " + name;
        if (test::exists(dir / "DATA.bak")) {
            if (test::read_file(dir / "DATA.bak") != vel_text())
                return "the backup is not the original text";
            // Windows files have no permission bits to compare.
            if (!test::k_windows_programs && test::exists(dir / "DATA.VEL") &&
                (test::mode_of(dir / "DATA.VEL") & ~0640u) != 0)
                return "the new file has a permission the original lacked";
            return "";
        }
        if (test::read_file(dir / "DATA.VEL") != vel_text())
            return "the text is lost: no backup, input changed";
        return "";
    };
    return s;
}

Scenario key_scenario() {
    Scenario s;
    s.name = "/PGP key file";
    s.program = test::veltally_inject_path();
    s.arguments = {"DATA.VEL", "/pgp"};
    s.prepare = [](const test::TempDir& dir) { test::write_file(dir / "DATA.VEL", "..\r\n"); };
    s.disk_fault = [](const test::TempDir& dir) -> std::string {
        if (test::read_file(dir / "DATA.VEL") != "..\r\n") return "the VEL file changed";
        for (const std::string& name : test::names_in(dir.path()))
            if (name != "DATA.VEL" && name != "Quarle.KEY") return "an unexpected file " + name;
        return "";
    };
    return s;
}

TEST(FailEveryCall, Veltally) { fail_every_call(tally_scenario()); }
TEST(FailEveryCall, Veltab) { fail_every_call(tab_scenario(false)); }
TEST(FailEveryCall, VeltabWithoutNoReplaceFlag) { fail_every_call(tab_scenario(true)); }
TEST(FailEveryCall, KeyFile) { fail_every_call(key_scenario()); }
// The self-check reads the program file where the host will not map it: every read fails too.
TEST(FailEveryCall, VeltallyReadingItsOwnFile) {
    Scenario s = tally_scenario();
    s.name += ", its own file read, not mapped";
    s.environment = {"VEL_INJECT_MAP=" + std::to_string(ENOMEM)};
    fail_every_call(s);
}

// Where the file system refuses the no-replace flag, the link fallback never replaces either
TEST(RenameFallback, NeverReplaces) {
    test::TempDir dir;
    test::write_file(dir / "DATA.VEL", "text\r\n");
    test::write_file(dir / "DATA.bak", "older", 0444);
    test::RunOptions options;
    options.environment = {"VEL_REFUSE_NOREPLACE=1"};
    Result result = test::run(test::veltab_inject_path(), {"DATA", "4"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_TRUE(test::is_error_line(result.output, 5)) << result.output;
    EXPECT_EQ(test::read_file(dir / "DATA.VEL"), "text\r\n");
    EXPECT_EQ(test::read_file(dir / "DATA.bak"), "older");
}

// Each failure is reported at the check that follows the failing operation: the error line's
// place is that check's file (the part before the colon) and line (after it). Here the steps
// that write the key file, found in the source by the operation they check.
TEST(ErrorPlaces, KeyFileSteps) {
    std::vector<std::string> source;
    {
        std::string text = test::read_file(std::string(VEL_SOURCE_DIR) + "/common/startup.cpp");
        for (std::size_t at = 0; at <= text.size();) {
            std::size_t end = std::min(text.find('\n', at), text.size());
            source.push_back(text.substr(at, end - at));
            at = end + 1;
        }
    }
    auto trimmed = [](const std::string& line) {
        std::size_t first = line.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : line.substr(first);
    };
    // The line (from 1) of the first check after the operation's line.
    auto check_after = [&](const std::string& operation) -> std::size_t {
        std::size_t at = 0;
        while (at < source.size() && trimmed(source[at]) != operation) ++at;
        while (++at < source.size())
            if (trimmed(source[at]) == "io_check();") return at + 1;
        return 0;
    };
    Scenario scenario = key_scenario();
    test::TempDir clean;
    scenario.prepare(clean);
    std::string log = run(scenario, clean, "").log;
    std::size_t create = log.find('c');
    ASSERT_NE(create, std::string::npos) << log;
    struct Row {
        std::string operation;
        std::size_t call; // in the log, from 0
    } rows[] = {
        {"create_for_writing(key);", create},
        {"close(key);", log.find('x', create)},
    };
    std::string file_part;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        ASSERT_LT(row.call, log.size()) << log;
        std::size_t line = check_after(row.operation);
        ASSERT_NE(line, 0u) << "no check after it in common/startup.cpp";
        test::TempDir dir;
        scenario.prepare(dir);
        Result r =
            run(scenario, dir, std::to_string(row.call + 1) + ":" + std::to_string(EIO)).result;
        EXPECT_EQ(r.exit_code, 160);
        ASSERT_TRUE(test::is_error_line(r.output, 160)) << r.output;
        std::string place = r.output.substr(std::string("Runtime error 160 at ").size(), 9);
        char expected_line[8];
        std::snprintf(expected_line, sizeof expected_line, "%04X", static_cast<unsigned>(line));
        EXPECT_EQ(place.substr(5), expected_line) << place;
        if (file_part.empty()) file_part = place.substr(0, 4);
        EXPECT_EQ(place.substr(0, 4), file_part) << "both checks lie in one file";
    }
}

} // namespace

namespace {

// Real faults, as far as this machine allows.

// A file-size limit while the key file is written: 101, and "Done, exiting." is not written
TEST(RealFaults, KeyFileOverTheSizeLimit) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "ulimit is POSIX; a full Windows disk (errors 39 and 112 become 101) is "
                        "held by HostWin32Errors";
    test::TempDir dir;
    test::RunOptions options;
    options.shell_prefix = "ulimit -f 0";
    options.through_pipes = true;
    Result result = test::run(test::veltally_path(), {"/PGP"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_BYTES(result.console, test::k_writing_key_line);
    EXPECT_TRUE(test::is_error_line(result.output, 101)) << result.output;
}

// A console whose reader has gone: the error stop, not a silent death by SIGPIPE
TEST(RealFaults, ConsoleReaderGone) {
    test::TempDir dir;
    test::write_file(dir / "f.vel", "..\r\n");
    test::RunOptions options;
    options.shell_prefix = "mkfifo gone; (exec 3<gone) & exec 2>gone; wait";
    Result result = test::run(test::veltally_path(), {"f.vel"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 162);
    EXPECT_TRUE(test::is_error_line(result.output, 162)) << result.output;
}

// With standard output closed, the error line never lands in a file the program opened
TEST(RealFaults, ClosedStandardOutput) {
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line\t" + std::to_string(i) + "\r\n";
    test::write_file(dir / "DATA.VEL", text);
    test::TempDir logs;
    test::RunOptions counting;
    counting.environment = {"VEL_INJECT_LOG=" + (logs / "log")};
    ASSERT_EQ(test::run(test::veltab_inject_path(), {"DATA", "4"}, dir.path(), counting).exit_code,
              0);
    std::string log = test::read_file(logs / "log");
    std::size_t create = log.find('c');
    std::size_t read = log.find('r', create + 1);
    ASSERT_NE(read, std::string::npos) << log;

    ::rename((dir / "DATA.bak").c_str(), (dir / "DATA.VEL").c_str());
    test::RunOptions options;
    options.shell_prefix = "exec 1>&-";
    options.environment = {"VEL_INJECT=" + std::to_string(read + 1) + ":" + std::to_string(EIO)};
    Result result = test::run(test::veltab_inject_path(), {"DATA", "4"}, dir.path(), options);
    EXPECT_EQ(result.exit_code, 161);
    EXPECT_EQ(test::read_file(dir / "DATA.VEL").find("Runtime error"), std::string::npos);
    EXPECT_EQ(test::read_file(dir / "DATA.bak"), text);
}

// A read-only file system: 150, and the text stays where it was
TEST(RealFaults, ReadOnlyMount) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "a mount is Linux's own (wine reports the read-only one as access denied); "
                        "a write-protected Windows disk (error 19 becomes 150) is held by "
                        "HostWin32Errors";
    test::TempDir dir;
    std::string mount_point = dir / "ro";
    ::mkdir(mount_point.c_str(), 0755);
    std::string mount = "mount -t tmpfs -o size=1m tmpfs '" + mount_point + "' 2>/dev/null";
    if (::geteuid() != 0 || std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "needs root and the right to mount a tmpfs";
    test::write_file(mount_point + "/DATA.VEL", "a\tb\r\n");
    std::string remount = "mount -o remount,ro '" + mount_point + "'";
    ASSERT_EQ(std::system(remount.c_str()), 0);
    Result tab = test::run(test::veltab_path(), {"DATA", "4"}, mount_point);
    Result key = test::run(test::veltally_path(), {"/PGP"}, mount_point);
    EXPECT_EQ(std::system(("umount '" + mount_point + "'").c_str()), 0);
    // The existence test cannot open a file of a read-only file system for writing, so the
    // rename is reached only when no backup is there: it fails with 150.
    EXPECT_EQ(tab.exit_code, 150);
    EXPECT_TRUE(test::is_error_line(tab.output, 150)) << tab.output;
    EXPECT_EQ(key.exit_code, 150);
    EXPECT_TRUE(test::is_error_line(key.output, 150)) << key.output;
}

// Under any address-space limit a run is whole, or ends in the error stop with 8 before the disk
// changes, or never starts: the system cannot load the program, and none of the program's own
// code runs (the test host's start never comes: no mark, none of its bytes on the console, the
// disk untouched). A death once the program's code has begun is a failure, like a death
// halfway with the file renamed and nothing new.
TEST(RealFaults, MemoryLimits) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "ulimit -v is POSIX, and wine itself needs more address space than any "
                        "limit the sweep tries";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
    if (test::under_emulator())
        GTEST_SKIP() << "the limit would bind the emulator, not the program";
    const std::string& text = test::k_small_run_text;
    for (const test::SmallRun& program : test::small_runs()) {
        int whole = 0; // runs that went through, at the highest limits tried
        int refused = 0;
        for (int kb = 256; kb < 256 * 1024 && whole < 4; kb += 32) {
            test::TempDir dir, marks;
            test::write_file(dir / "DATA.VEL", text);
            test::RunOptions options;
            options.shell_prefix = "ulimit -v " + std::to_string(kb);
            options.environment = {"VEL_INJECT_STARTED=" + (marks / "started")};
            Result r = test::run(program.program, program.arguments, dir.path(), options);
            SCOPED_TRACE(program.program + " under " + std::to_string(kb) + " KiB: exit " +
                         std::to_string(r.exit_code) + "\nconsole:\n" + r.console + "\noutput:\n" +
                         r.output);
            std::vector<std::string> names = test::names_in(dir.path());
            bool untouched = names == std::vector<std::string>{"DATA.VEL"} &&
                             test::read_file(dir / "DATA.VEL") == text;
            bool began = test::exists(marks / "started");
            if (r.exit_code == 0) {
                ++whole;
                EXPECT_TRUE(began);
                EXPECT_BYTES(r.console, program.console);
                EXPECT_EQ(names, program.names);
                EXPECT_BYTES(r.output, "");
            } else if (!began) {
                whole = 0;
                ++refused;
                EXPECT_EQ(r.console.find("VELTA"), std::string::npos);
                EXPECT_TRUE(untouched) << "the program did not start, yet the disk changed";
                EXPECT_BYTES(r.output, "");
            } else {
                whole = 0;
                EXPECT_EQ(r.exit_code, 8) << "a death after the program's code began";
                EXPECT_TRUE(test::is_error_line(r.output, 8)) << r.output;
                EXPECT_TRUE(untouched) << "memory refused after the disk changed";
            }
        }
        EXPECT_EQ(whole, 4) << program.program << " never ran to its end";
        std::cout << "[ limits   ] " << program.program << ": refused at load under " << refused
                  << " of the limits tried\n";
    }
}

} // namespace
