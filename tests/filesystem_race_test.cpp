// Another user at work in the same directory while a run goes on: names swapped between the
// steps of VELTAB, files planted under the key file's name. Every run must end soundly, however
// the swaps fall.
#include "support.h"
#include "texts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using test::Result;

const std::string k_public = "public\tline\r\n";
const std::string k_expanded = "public    line\r\n";
const std::string k_secret = "secret\tline\r\n";
// The owner of the file a run as root is given (another user's file in a shared directory).
constexpr uid_t k_other_user = 12345;
// Whether the programs rename by link and unlink whatever the file system gives.
#ifdef VEL_GENERIC_POSIX
constexpr bool k_rename_by_link_only = true;
#else
constexpr bool k_rename_by_link_only = false;
#endif

// A child that swaps the names of each pair with RENAME_EXCHANGE, pair after pair, at most
// `rounds` times, until it is told to stop. Where a FIFO lies under one of the names `release`
// lists, a reader that waits on it is given a line and the end of the data, so that a run that
// opened it ends and shows what it read instead of hanging.
class Swapper {
  public:
    Swapper(const std::string& dir, std::vector<std::pair<std::string, std::string>> pairs,
            std::vector<std::string> release, int rounds) {
        if (::pipe(m_stop) != 0) std::abort();
        m_pid = ::fork();
        if (m_pid != 0) {
            ::close(m_stop[0]);
            return;
        }
        ::close(m_stop[1]);
        ::fcntl(m_stop[0], F_SETFL, O_NONBLOCK);
        ::signal(SIGPIPE, SIG_IGN); // a reader that closed before the line came

        for (int round = 0; round < rounds; ++round) {
            char byte;
            if (::read(m_stop[0], &byte, 1) == 0) break; // the parent closed its end
            const auto& [a, b] = pairs[static_cast<std::size_t>(round) % pairs.size()];
            ::renameat2(AT_FDCWD, (dir + "/" + a).c_str(), AT_FDCWD, (dir + "/" + b).c_str(),
                        RENAME_EXCHANGE);
            for (const std::string& name : release) {
                // Opens for writing only when a reader waits; never a file but a FIFO.
                int fd = ::open((dir + "/" + name).c_str(),
                                O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) continue;
                struct stat st {};
                if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
                    ssize_t written = ::write(fd, "from the FIFO\r\n", 15);
                    (void)written;
                }
                ::close(fd);
            }
        }
        ::_exit(0);
    }
    ~Swapper() {
        ::close(m_stop[1]);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

  private:
    pid_t m_pid = -1;
    int m_stop[2] = {-1, -1};
};

struct Race {
    const char* what;
    // Makes the bait under the name X in the run's directory; beside is a directory of the
    // test's own that the run never names.
    void (*bait)(const std::string& dir, const std::string& beside);
    std::vector<std::pair<std::string, std::string>> swaps;
    // The input is a link to the file, which lies beside.
    bool link_input = false;
};

void secret_link(const std::string& dir, const std::string& beside) {
    if (::symlink((beside + "/SECRET").c_str(), (dir + "/X").c_str()) != 0) std::abort();
}
void fifo(const std::string& dir, const std::string&) {
    if (::mkfifo((dir + "/X").c_str(), 0644) != 0) std::abort();
}
void directory(const std::string& dir, const std::string&) {
    if (::mkdir((dir + "/X").c_str(), 0755) != 0) std::abort();
}

// The calls of an undisturbed run of VELTAB on a DATA.VEL of the given text, one letter each,
// as the test host logs them; empty when that run did not end in 0.
std::string call_log(const std::string& text) {
    test::TempDir logs;
    test::TempDir dir;
    test::write_file(dir / "DATA.VEL", text);
    test::RunOptions counting;
    counting.environment = {"VEL_INJECT_LOG=" + (logs / "log")};
    if (test::run(test::veltab_inject_path(), {"DATA", "4"}, dir.path(), counting).exit_code != 0)
        return "";
    return test::read_file(logs / "log");
}

// What is wrong with the run's outcome; empty when it is sound.
std::string fault_of(const Result& r, const std::string& dir, const std::string& beside,
                     ino_t original, bool input_swapped) {
    if (test::read_file(beside + "/SECRET") != k_secret) return "the other file changed";
    if (test::exists(beside + "/REAL") && test::read_file(beside + "/REAL") != k_public)
        return "the link's target changed";
    std::string console_done =
        test::k_veltab_banner + "Expanding Tabs...1 tabs were expanded in file DATA.bak\r\n";
    bool expanded_somewhere = false;
    bool made_a_file = false;
    for (const std::string& name : test::names_in(dir)) {
        std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string bytes = test::read_file(path);
        if (st.st_ino == original) {
            if (bytes != k_public) return "the original changed under " + name;
            continue;
        }
        made_a_file = true;
        if (bytes.find("secret") != std::string::npos)
            return "the other file's text was copied into " + name;
        if (bytes.find("FIFO") != std::string::npos)
            return "a FIFO swapped in was read into " + name;
        if (!bytes.empty() && bytes != k_expanded)
            return "unexpected bytes in " + name + ": " + test::hex(bytes);
        expanded_somewhere = expanded_somewhere || bytes == k_expanded;
        if ((st.st_mode & 07777 & ~0644u) != 0) return "a permission the original lacked";
        if (::geteuid() == 0 && st.st_uid != k_other_user)
            return "the new file is not the original's owner's";
    }
    switch (r.exit_code) {
    case 0:
        if (r.console != console_done) return "exit 0 with another console";
        if (!expanded_somewhere) return "exit 0 without the expanded text";
        return "";
    case 5:
        if (r.console != test::k_veltab_banner || !test::is_error_line(r.output, 5))
            return "exit 5 without its error line";
        if (made_a_file) return "exit 5 after the new file was made";
        // Only the input's name was swapped: the backup name is empty again after the stop (what
        // the rename moved is put back, or the link it made removed).
        if (input_swapped && test::exists(dir + "/DATA.bak"))
            return "exit 5 with something left under the backup name";
        return "";
    default:
        return "exit " + std::to_string(r.exit_code);
    }
}

// VELTAB reads the very file it checked and renamed, takes the new file's owner and mode from
// it, and stops with 5 before it writes when the backup name no longer holds it: another file's
// text is never copied, a FIFO never read or waited on, a directory never taken for the file
TEST(Races, VeltabKeepsTheFileItChecked) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "the baits are Unix links, FIFOs and RENAME_EXCHANGE; the Windows input is "
                        "held without sharing deletion, so no one renames it meanwhile "
                        "(HostWin32.HeldInputIsRenamedThroughItsHandle)";
    const Race races[] = {
        {"a link to another file swapped in for the backup", secret_link, {{"DATA.bak", "X"}}},
        {"a link input, a link to another file swapped in for the backup",
         secret_link,
         {{"DATA.bak", "X"}},
         true},
        {"a FIFO swapped in for the input", fifo, {{"DATA.VEL", "X"}}},
        {"a directory swapped in for the input", directory, {{"DATA.VEL", "X"}}},
    };
    const int runs = test::under_emulator() ? 60 : 300;
    // A run that hangs fails; it is not waited for.
    test::RunOptions options;
    options.interrupt_after_ms = test::k_patience_ms;
    for (const Race& race : races) {
        SCOPED_TRACE(race.what);
        std::map<std::string, int> outcomes;
        for (int run = 0; run < runs; ++run) {
            test::TempDir dir, beside;
            ::chmod(dir.path().c_str(), 01777); // a shared directory, as /tmp is
            std::string file = race.link_input ? beside / "REAL" : dir / "DATA.VEL";
            test::write_file(file, k_public, 0644);
            if (::geteuid() == 0 && ::chown(file.c_str(), k_other_user, k_other_user) != 0)
                FAIL() << "chown";
            if (race.link_input && ::symlink(file.c_str(), (dir / "DATA.VEL").c_str()) != 0)
                FAIL() << "symlink";
            struct stat original {};
            ::stat(file.c_str(), &original);
            test::write_file(beside / "SECRET", k_secret, 0600);
            race.bait(dir.path(), beside.path());
            Result r;
            {
                Swapper swapper(dir.path(), race.swaps, {"DATA.VEL", "DATA.bak", "X"}, 1000000);
                r = test::run(test::veltab_path(), {"DATA", "4"}, dir.path(), options);
            }
            bool input_swapped = race.swaps.size() == 1 && race.swaps[0].first == "DATA.VEL";
            std::string fault =
                fault_of(r, dir.path(), beside.path(), original.st_ino, input_swapped);
            ++outcomes[fault.empty() ? "exit " + std::to_string(r.exit_code) : fault];
            EXPECT_TRUE(fault.empty()) << "run " << run << ": " << fault << "\nconsole:\n"
                                       << r.console << "\noutput:\n"
                                       << r.output;
        }
        std::cout << "[ outcomes ] " << race.what << ":";
        for (const auto& [outcome, count] : outcomes)
            std::cout << " " << outcome << " " << count << ";";
        std::cout << "\n";
    }
}

// The key file never lands in a file that another name also reaches or that is another user's:
// the run stops with 5 after its first line, and that file keeps its bytes and its owner
TEST(KeyFile, NeverIntoAnotherFile) {
    struct Row {
        const char* what;
        bool hard_link;
        uid_t owner;
    } rows[] = {
        {"a hard link to a file elsewhere", true, 0},
        {"another user's file, open to all", false, k_other_user},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.owner != 0 && (test::k_windows_programs || ::geteuid() != 0)) {
            std::cout << "[ skipped  ] " << row.what << ": needs root and POSIX owners\n";
            continue;
        }
        test::TempDir dir, beside;
        std::string other = row.hard_link ? beside / "victim" : dir / "Quarle.KEY";
        test::write_file(other, "theirs\r\n", 0666);
        if (row.hard_link) {
            ASSERT_EQ(::link(other.c_str(), (dir / "Quarle.KEY").c_str()), 0);
        }
        if (row.owner != 0) {
            ASSERT_EQ(::chown(other.c_str(), row.owner, row.owner), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(other.c_str(), &before), 0);
        Result r = test::run(test::veltally_path(), {"/PGP"}, dir.path());
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_BYTES(r.console, test::k_writing_key_line);
        EXPECT_TRUE(test::is_error_line(r.output, 5)) << r.output;
        EXPECT_BYTES(test::read_file(other), "theirs\r\n");
        struct stat after {
        }, name{};
        ASSERT_EQ(::stat(other.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        ASSERT_EQ(::stat((dir / "Quarle.KEY").c_str(), &name), 0);
        EXPECT_EQ(name.st_ino, before.st_ino) << "the name holds the file it held";
    }
}

// With a hard link to another file swapped in and out under the name while /PGP runs, the other
// file never gets the key: each run writes its own file (exit 0) or stops with 5
TEST(KeyFile, SwappedHardLinkNeverWritten) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "RENAME_EXCHANGE is Linux's; the hard-link rule is held by "
                        "KeyFile.NeverIntoAnotherFile";
    constexpr int k_runs = 100;
    std::map<int, int> exits;
    for (int run = 0; run < k_runs; ++run) {
        test::TempDir dir, beside;
        test::write_file(dir / "Quarle.KEY", "own\r\n");
        test::write_file(beside / "victim", "theirs\r\n", 0666);
        ASSERT_EQ(::link((beside / "victim").c_str(), (dir / "X").c_str()), 0);
        Result r;
        {
            Swapper swapper(dir.path(), {{"Quarle.KEY", "X"}}, {}, 1000000);
            r = test::run(test::veltally_path(), {"/PGP"}, dir.path());
        }
        ++exits[r.exit_code];
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 5)
            << "run " << run << ": exit " << r.exit_code << "\n"
            << r.console << r.output;
        EXPECT_BYTES(test::read_file(beside / "victim"), "theirs\r\n");
    }
    std::cout << "[ outcomes ] /PGP with a hard link swapped in:";
    for (const auto& [code, count] : exits) std::cout << " exit " << code << " " << count << ";";
    std::cout << "\n";
}

// What a directory holds, name by name: "file:" and the bytes, "link:" and the target, "FIFO".
std::map<std::string, std::string> held_in(const std::string& dir) {
    std::map<std::string, std::string> held;
    for (const std::string& name : test::names_in(dir)) {
        std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            held[name] = "link:" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISFIFO(st.st_mode)) {
            held[name] = "FIFO";
        } else {
            held[name] = "file:" + test::read_file(path);
        }
    }
    return held;
}

std::string shown(const std::map<std::string, std::string>& held) {
    std::string text;
    for (const auto& [name, what] : held) text += "  " + name + " = " + test::hex(what) + "\n";
    return text;
}

// Another user swaps what a name holds at an exact step of VELTAB's run (the test host runs the
// swap itself, just before the call or inside it): the run stops with 5 before it writes, the
// text stays under its own name, and nothing someone else put under a name is destroyed
TEST(RacesAtAStep, VeltabStopsWithFiveAndDestroysNothing) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "the test host's swaps are the POSIX host's; the Windows input is held "
                        "without sharing deletion and renamed through its handle "
                        "(HostWin32.HeldInputIsRenamedThroughItsHandle)";
    std::string log = call_log(k_public);
    ASSERT_FALSE(log.empty());
    std::size_t rename = log.find('n');
    ASSERT_NE(rename, std::string::npos) << log;
    std::size_t create = log.find('c', rename);
    ASSERT_NE(create, std::string::npos) << log;
    const std::string before_rename = std::to_string(rename + 1) + ":";
    const std::string before_create = std::to_string(create + 1) + ":";
    const std::string original = "file:" + k_public;
    struct Row {
        const char* what;
        std::vector<std::string> settings;
        std::map<std::string, std::string> disk;
        bool by_link_too; // also where the rename is by link and unlink, not by the no-replace flag
    } rows[] = {
        {"a file of another file system with the same inode number under the backup name",
         {"VEL_INJECT_NEW_NAME=device"},
         {{"DATA.VEL", original}},
         true},
        {"a file system whose inode numbers are not stable",
         {"VEL_INJECT_NEW_NAME=inode"},
         {{"DATA.VEL", original}},
         true},
        {"a FIFO swapped in before the rename, a file made under the old name after it",
         {"VEL_INJECT_RUN=" + before_rename + "mv DATA.VEL HELD && mkfifo DATA.VEL",
          "VEL_INJECT_STEP=renamed:echo planted >DATA.VEL"},
         {{"DATA.VEL", "file:planted\n"}, {"DATA.bak", "FIFO"}, {"HELD", original}},
         false},
        {"a FIFO swapped in before the rename",
         {"VEL_INJECT_RUN=" + before_rename + "mv DATA.VEL HELD && mkfifo DATA.VEL"},
         {{"DATA.VEL", "FIFO"}, {"HELD", original}},
         true},
        {"a dangling link swapped in before the rename",
         {"VEL_INJECT_RUN=" + before_rename + "mv DATA.VEL HELD && ln -s nowhere DATA.VEL"},
         {{"DATA.VEL", "link:nowhere"}, {"HELD", original}},
         true},
        {"a file planted under the input name after the rename",
         {"VEL_INJECT_RUN=" + before_create + "echo planted >DATA.VEL"},
         {{"DATA.VEL", "file:planted\n"}, {"DATA.bak", original}},
         true},
    };
    for (const Row& row : rows) {
        for (bool by_link : {false, true}) {
            if (by_link ? !row.by_link_too : k_rename_by_link_only) continue;
            SCOPED_TRACE(std::string(row.what) + (by_link ? ", rename by link and unlink" : ""));
            test::TempDir dir;
            test::write_file(dir / "DATA.VEL", k_public);
            test::RunOptions options;
            options.environment = row.settings;
            if (by_link) options.environment.push_back("VEL_REFUSE_NOREPLACE=1");
            options.interrupt_after_ms = test::k_patience_ms; // a run that waits on a FIFO fails
            Result r = test::run(test::veltab_inject_path(), {"DATA", "4"}, dir.path(), options);
            EXPECT_EQ(r.exit_code, 5);
            EXPECT_BYTES(r.console, test::k_veltab_banner);
            EXPECT_TRUE(test::is_error_line(r.output, 5)) << r.output;
            std::map<std::string, std::string> disk = held_in(dir.path());
            EXPECT_TRUE(disk == row.disk) << "the disk holds\n"
                                          << shown(disk) << "where it should hold\n"
                                          << shown(row.disk);
        }
    }
}

// A closed standard error is filled so that writing to it still fails: the first console write
// ends the run with 162, its error line on standard output, before VELTAB changes the disk
TEST(ClosedStreams, ClosedStandardErrorFailsTheFirstConsoleWrite) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "a Windows file never takes a standard handle's place";
    struct Row {
        const char* what;
        std::string program;
        std::vector<std::string> arguments;
    } rows[] = {
        {"VELTALLY", test::veltally_path(), {"DATA.VEL", "x"}},
        {"VELTAB", test::veltab_path(), {"DATA", "4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        test::write_file(dir / "DATA.VEL", k_public);
        test::RunOptions options;
        options.shell_prefix = "exec 2>&-";
        Result r = test::run(row.program, row.arguments, dir.path(), options);
        EXPECT_EQ(r.exit_code, 162);
        EXPECT_TRUE(test::is_error_line(r.output, 162)) << r.output;
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"DATA.VEL"});
        EXPECT_EQ(test::read_file(dir / "DATA.VEL"), k_public);
    }
}

// A link under the key file's name that a regular file replaces just after the open that
// refuses the link: the name held a link when it was opened, so the run stops with 5, as for
// any link there, and neither file is written
TEST(KeyFile, LinkSwappedForAFileGivesFive) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "the test host's steps are the POSIX host's, and wine shows a Unix link as "
                        "the file it points to";
    test::TempDir dir, beside;
    test::write_file(beside / "victim", "theirs\r\n", 0666);
    ASSERT_EQ(::symlink((beside / "victim").c_str(), (dir / "Quarle.KEY").c_str()), 0);
    test::RunOptions options;
    options.environment = {"VEL_INJECT_STEP=link refused:rm Quarle.KEY && echo own >Quarle.KEY"};
    Result r = test::run(test::veltally_inject_path(), {"/PGP"}, dir.path(), options);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_BYTES(r.console, test::k_writing_key_line);
    EXPECT_TRUE(test::is_error_line(r.output, 5)) << r.output;
    EXPECT_BYTES(test::read_file(beside / "victim"), "theirs\r\n");
    EXPECT_BYTES(test::read_file(dir / "Quarle.KEY"), "own\n");
}

// A standard stream closed at start, where no null device can fill it (a minimal container):
// the run stops before it opens anything, with error 2, the failure of that open, and its
// line where standard output is open; no file is made and nothing lands in one. The run is
// given a read fault after its create, which would otherwise write an error line.
TEST(ClosedStreams, NoNullDeviceStopsBeforeTheDiskChanges) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "a Windows file never takes a standard handle's place";
    if (test::under_emulator()) GTEST_SKIP() << "the emulator itself needs the null device";
    if (std::system("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs the right to make a mount namespace (unshare -m)";
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line\t" + std::to_string(i) + "\r\n";
    std::string log = call_log(text);
    ASSERT_FALSE(log.empty());
    std::size_t read = log.find('r', log.find('c'));
    ASSERT_NE(read, std::string::npos) << log;
    struct Row {
        const char* closing;
        bool output_open;
    } rows[] = {{"0<&-", true}, {"1>&-", false}, {"2>&-", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.closing);
        test::TempDir dir;
        test::write_file(dir / "DATA.VEL", text);
        test::RunOptions options;
        options.environment = {"VEL_INJECT=" + std::to_string(read + 1) + ":" +
                               std::to_string(EIO)};
        std::string script =
            std::string("mount -t tmpfs none /dev && exec \"$0\" \"$@\" ") + row.closing;
        Result r = test::run("unshare",
                             {"-m", "--propagation", "private", "/bin/sh", "-c", script,
                              test::veltab_inject_path(), "DATA", "4"},
                             dir.path(), options);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_BYTES(r.console, "");
        if (row.output_open)
            EXPECT_TRUE(test::is_error_line(r.output, 2)) << r.output;
        else
            EXPECT_BYTES(r.output, "");
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"DATA.VEL"});
        EXPECT_TRUE(test::read_file(dir / "DATA.VEL") == text) << "the input changed";
    }
}

// The input's own failures, the look at what was opened and the close of what was read
// included: each gives its own number, never 5 for all or a success, and nothing changes
// before the rename
TEST(InputCheck, FailuresGiveTheirOwnNumbers) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "the test host's hook into the look at an opened file is the POSIX host's";
    const std::string text = "a\tb\r\n";
    std::string log = call_log(text);
    ASSERT_FALSE(log.empty());
    // The input's close: the first after the existence test that follows the create.
    std::size_t input_close = log.find('x', log.find("Ox", log.find('c')) + 2);
    ASSERT_NE(input_close, std::string::npos) << log;
    struct Row {
        const char* what;
        std::string setting;
        int number;
        bool renamed;
    } rows[] = {
        {"the look fails with EIO", "VEL_INJECT_INPUT_FSTAT=" + std::to_string(EIO), 161, false},
        {"the look fails with ENOMEM", "VEL_INJECT_INPUT_FSTAT=" + std::to_string(ENOMEM), 8,
         false},
        {"the close fails with EIO",
         "VEL_INJECT=" + std::to_string(input_close + 1) + ":" + std::to_string(EIO), 161, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        test::write_file(dir / "DATA.VEL", text);
        test::RunOptions options;
        options.environment = {row.setting};
        Result r = test::run(test::veltab_inject_path(), {"DATA", "4"}, dir.path(), options);
        EXPECT_EQ(r.exit_code, row.number);
        EXPECT_TRUE(test::is_error_line(r.output, row.number)) << r.output;
        if (row.renamed) {
            EXPECT_BYTES(r.console, test::k_veltab_banner + "Expanding Tabs...");
            EXPECT_EQ(test::read_file(dir / "DATA.bak"), text);
        } else {
            EXPECT_BYTES(r.console, test::k_veltab_banner);
            EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"DATA.VEL"});
            EXPECT_EQ(test::read_file(dir / "DATA.VEL"), text);
        }
    }
}

} // namespace
