// VELTAB as a user runs it: console, standard output, exit code, and every file's bytes and
// permission bits afterwards.
#include "support.h"
#include "texts.h"

#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using test::Result;
using Names = std::vector<std::string>;

const std::string& k_banner = test::k_veltab_banner;
const std::string& k_usage = test::k_veltab_usage;
const std::string k_exists = ".BAKup file allready exsits for this file.\r\nAborting program.\r\n";
const std::string k_sample = "name\tvalue\r\n\tindented\r\n..\r\n";

std::string done(long long tabs, const std::string& backup) {
    return "Expanding Tabs..." + std::to_string(tabs) + " tabs were expanded in file " + backup +
           "\r\n";
}

struct Veltab : ::testing::Test {
    test::TempDir dir;
    Result run(const std::vector<std::string>& arguments, const test::RunOptions& options = {}) {
        return test::run(test::veltab_path(), arguments, dir.path(), options);
    }
    void expect(const Result& result, int code, const std::string& console) {
        EXPECT_EQ(result.exit_code, code);
        EXPECT_BYTES(result.console, console);
        EXPECT_BYTES(result.output, "");
    }
    std::string file(const std::string& name) { return test::read_file(dir / name); }
};

// Expansion: every input line one output line with CR LF; TABs counted
TEST_F(Veltab, Expands) {
    struct Row {
        const char* what;
        std::string in;
        std::string width;
        std::string out;
        long long tabs;
    } rows[] = {
        {"TAB anywhere", "\ta\t\r\nx\ty\r\n", "4", "    a    \r\nx    y\r\n", 3},
        {"empty file", "", "4", "\r\n", 0},
        {"last line without end", "a\tb", "2", "a  b\r\n", 1},
        {"width 0 deletes TABs", "\ta\t\tb\r\n", "0", "ab\r\n", 3},
        {"width 255", "\t", "255", std::string(255, ' ') + "\r\n", 1},
        {"hexadecimal width", "\t.\r\n", "$3", "   .\r\n", 1},
        {"blank before the width", "\t.\r\n", " 1", " .\r\n", 1},
        {"lone CR ends a line", "a\rb\r", "1", "a\r\nb\r\n", 0},
        {"LF alone is a character", "a\tb\nc\td\n", "1", "a b\nc d\n\r\n", 2},
        {"Ctrl-Z ends the data", "a\tb\r\nc\x1a\td\r\n", "1", "a b\r\nc\r\n", 1},
        {"long lines cut at 255",
         std::string(254, 'x') + "\t\t" + std::string(50, 'y') + "\t\r\nz\r\n", "3",
         std::string(254, 'x') + " \r\nz\r\n", 1},
        {"expansion cut at 255", std::string(30, '\t') + "\r\n", "10",
         std::string(255, ' ') + "\r\n", 30},
        {"control bytes and NUL copied", std::string("\0\x01\x1b[m\xff\r\n", 8), "4",
         std::string("\0\x01\x1b[m\xff\r\n", 8), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::write_file(dir / "DATA.VEL", row.in);
        expect(run({"DATA", row.width}), 0, k_banner + done(row.tabs, "DATA.bak"));
        EXPECT_BYTES(file("DATA.VEL"), row.out);
        EXPECT_BYTES(file("DATA.bak"), row.in);
        EXPECT_EQ(test::names_in(dir.path()), (Names{"DATA.VEL", "DATA.bak"}));
        ::unlink((dir / "DATA.bak").c_str());
    }
}

// Without a file argument only the usage text, no banner, and nothing touched
TEST_F(Veltab, NoArguments) {
    test::write_file(dir / "A.VEL", k_sample);
    expect(run({}), 1, k_usage);
    EXPECT_EQ(test::names_in(dir.path()), (Names{"A.VEL"}));
}

// A bad width takes the usage exit after the rename and the empty new file
TEST_F(Veltab, BadWidth) {
    for (std::vector<std::string> arguments : {std::vector<std::string>{"A"},
                                               {"A", "256"},
                                               {"A", "-1"},
                                               {"A", "4x"},
                                               {"A", "$"},
                                               {"A", "$g"},
                                               {"A", "99999999999"}}) {
        test::write_file(dir / "A.VEL", k_sample, 0640);
        expect(run(arguments), 1, k_banner + k_usage);
        EXPECT_EQ(file("A.bak"), k_sample);
        EXPECT_EQ(file("A.VEL"), "");
        EXPECT_EQ(test::names_in(dir.path()), (Names{"A.VEL", "A.bak"}));
        // A second attempt then stops at the backup, changing nothing.
        expect(run({"A", "4"}), 1, k_banner + k_exists);
        EXPECT_EQ(file("A.bak"), k_sample);
        EXPECT_EQ(file("A.VEL"), "");
        ::unlink((dir / "A.bak").c_str());
    }
}

// The names: ".VEL" added to an empty extension, kept otherwise; "/" separates directories
TEST_F(Veltab, Names) {
    ::mkdir((dir / "lists").c_str(), 0755);
    ::mkdir((dir / "a.b").c_str(), 0755);
    struct Row {
        std::string argument, input, backup;
    } rows[] = {
        {"LIST", "LIST.VEL", "LIST.bak"},
        // Windows drops the dot that ends a name, as DOS did: "LIST." names the file LIST.
        {"LIST.", test::k_windows_programs ? "LIST" : "LIST.", "LIST.bak"},
        {"list.txt", "list.txt", "list.bak"},
        {"lists/may", "lists/may.VEL", "lists/may.bak"},
        {"a.b/LIST", "a.b/LIST.VEL", "a.b/LIST.bak"},
        {"LONGFILENAME.TEXT", "LONGFILE.TEX", "LONGFILE.bak"},
    };
    // Also over the host that ends a run at its first allocation: a long argument needs none.
    for (const std::string& program : {test::veltab_path(), test::veltab_inject_path()}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(program + " " + row.argument);
            test::write_file(dir / row.input, "\t\r\n");
            expect(test::run(program, {row.argument, "2"}, dir.path()), 0,
                   k_banner + done(1, row.backup));
            EXPECT_EQ(file(row.input), "  \r\n");
            EXPECT_EQ(file(row.backup), "\t\r\n");
            ::unlink((dir / row.input).c_str());
            ::unlink((dir / row.backup).c_str());
        }
    }
    EXPECT_TRUE(test::names_in(dir / "lists").empty());
}

// The backup name taken: the backup-exists lines, exit 1, nothing changed
TEST_F(Veltab, BackupExists) {
    test::write_file(dir / "LIST.VEL", k_sample);
    test::write_file(dir / "LIST.bak", "older");
    expect(run({"LIST", "4"}), 1, k_banner + k_exists);
    expect(run({"LIST.bak", "4"}), 1, k_banner + k_exists);
    EXPECT_EQ(file("LIST.VEL"), k_sample);
    EXPECT_EQ(file("LIST.bak"), "older");
    EXPECT_EQ(test::names_in(dir.path()), (Names{"LIST.VEL", "LIST.bak"}));
}

// A backup the existence test cannot open is never replaced: the rename fails with 5
TEST_F(Veltab, ReadOnlyBackupSurvives) {
    test::write_file(dir / "LIST.VEL", k_sample);
    test::write_file(dir / "LIST.bak", "older", 0444);
    Result result = run({"LIST", "4"});
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_BYTES(result.console, k_banner);
    EXPECT_TRUE(test::is_error_line(result.output, 5)) << result.output;
    EXPECT_EQ(file("LIST.VEL"), k_sample);
    EXPECT_EQ(file("LIST.bak"), "older");
    EXPECT_EQ(test::mode_of(dir / "LIST.bak"), 0444u);
}

// The rename fails for a missing file (2) or a missing directory (3): nothing changes
TEST_F(Veltab, RenameFailures) {
    struct Row {
        std::string argument;
        int number;
    } rows[] = {{"MISSING", 2}, {"nodir/LIST", 3}};
    // With both streams on one pipe (2>&1), the console's bytes come first, then the line.
    test::RunOptions one_pipe;
    one_pipe.shell_prefix = "exec 2>&1";
    one_pipe.through_pipes = true;
    for (const Row& row : rows) {
        Result result = run({row.argument, "4"});
        EXPECT_EQ(result.exit_code, row.number);
        EXPECT_BYTES(result.console, k_banner);
        EXPECT_TRUE(test::is_error_line(result.output, row.number)) << result.output;
        EXPECT_TRUE(test::names_in(dir.path()).empty());
        Result joined = run({row.argument, "4"}, one_pipe);
        EXPECT_EQ(joined.exit_code, row.number);
        EXPECT_BYTES(joined.console, "");
        EXPECT_TRUE(joined.output.starts_with(k_banner) &&
                    test::is_error_line(std::string_view(joined.output).substr(k_banner.size()),
                                        row.number))
            << joined.output;
    }
}

// A read-only input is renamed, the new file made, then the backup fails the existence test;
// a bad width is found before that test, and shows the usage text alone
TEST_F(Veltab, ReadOnlyInput) {
    struct Row {
        std::vector<std::string> arguments;
        std::string console;
    } rows[] = {
        {{"RO", "4"}, k_banner + test::not_found_line("RO.bak") + k_usage},
        {{"RO"}, k_banner + k_usage},
        {{"RO", "256"}, k_banner + k_usage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.size() > 1 ? row.arguments[1] : "no width");
        test::write_file(dir / "RO.VEL", k_sample, 0444);
        expect(run(row.arguments), 1, row.console);
        EXPECT_EQ(file("RO.bak"), k_sample);
        EXPECT_EQ(file("RO.VEL"), "");
        EXPECT_EQ(test::mode_of(dir / "RO.VEL") & 0222, 0u) << "no write bit the original lacked";
        ::unlink((dir / "RO.bak").c_str());
        ::unlink((dir / "RO.VEL").c_str());
    }
}

// The new file gets no permission bit that the original lacked
TEST_F(Veltab, KeepsPermissionsTight) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "Windows files have no permission bits; the read-only attribute, which "
                        "they have, is held by ReadOnlyInput and HostWin32";
    std::vector<unsigned> modes = {0600u, 0640u, 0604u, 0644u};
    // Only a file without any write bit is read-only: run as root, one that only its group or
    // the others may write is expanded as well (anyone else is refused by the system).
    if (::geteuid() == 0) modes.insert(modes.end(), {0460u, 0406u});
    for (unsigned mode : modes) {
        test::write_file(dir / "P.VEL", k_sample, mode);
        expect(run({"P", "1"}), 0, k_banner + done(2, "P.bak"));
        EXPECT_EQ(test::mode_of(dir / "P.VEL") & ~mode, 0u) << std::oct << mode;
        EXPECT_EQ(test::mode_of(dir / "P.bak"), mode);
        ::unlink((dir / "P.bak").c_str());
    }
}

// Run as root, the new file keeps the original's owner and group
TEST_F(Veltab, KeepsOwnerAndGroup) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "Windows files have no POSIX owner and group: wine makes every file as "
                        "the user who runs it";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    test::write_file(dir / "O.VEL", k_sample, 0640);
    ASSERT_EQ(::chown((dir / "O.VEL").c_str(), 12345, 23456), 0);
    expect(run({"O", "1"}), 0, k_banner + done(2, "O.bak"));
    struct stat made {};
    ASSERT_EQ(::stat((dir / "O.VEL").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 12345u);
    EXPECT_EQ(made.st_gid, 23456u);
}

// A name that holds no file VELTAB can read stops it before the disk changes: a directory, a
// FIFO, a device or a socket with 5, a dangling link or a link loop with 2
TEST_F(Veltab, RefusesWhatIsNoReadableFile) {
    ::mkdir((dir / "DIR.VEL").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "FIFO.VEL").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/null", (dir / "DEV.VEL").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "GONE.VEL").c_str()), 0);
    ASSERT_EQ(::symlink("LOOP.VEL", (dir / "LOOP.VEL").c_str()), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string sock_path = dir / "SOCK.VEL";
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    sock_path.copy(address.sun_path, sock_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Names before = test::names_in(dir.path());
    struct Row {
        const char* name;
        int number;
    } rows[] = {{"DIR", 5}, {"FIFO", 5}, {"DEV", 5}, {"SOCK", 5}, {"GONE", 2}, {"LOOP", 2}};
    // A run that waits on the FIFO is ended, so that it fails rather than hangs.
    test::RunOptions options;
    options.interrupt_after_ms = test::k_patience_ms;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // wine shows a Unix socket as a device that does not exist (Windows error 433).
        if (test::k_windows_programs && std::string_view(row.name) == "SOCK") continue;
        Result result = run({row.name, "4"}, options);
        EXPECT_EQ(result.exit_code, row.number);
        EXPECT_BYTES(result.console, k_banner);
        EXPECT_TRUE(test::is_error_line(result.output, row.number)) << result.output;
        EXPECT_EQ(test::names_in(dir.path()), before);
    }
    ::close(sock);
    struct stat link {};
    ASSERT_EQ(::lstat((dir / "GONE.VEL").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link is where it was";
}

// A link to a regular file may be the input: the link becomes the backup, and its target is
// read and never written; also where the file system refuses the no-replace flag and the rename
// is a new link and an unlink. The new file is its owner's alone to read: the target may lie
// where others cannot reach it, the new file lies where the link lay
TEST_F(Veltab, LinkToAFile) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "wine shows a Unix symbolic link as the file it points to: its rename "
                        "copies the target and leaves the link, which the new file then writes "
                        "through; Windows renames the link itself";
    test::RunOptions fallback;
    fallback.environment = {"VEL_REFUSE_NOREPLACE=1"};
    for (const auto& [program, options] : {std::pair{test::veltab_path(), test::RunOptions{}},
                                           std::pair{test::veltab_inject_path(), fallback}}) {
        SCOPED_TRACE(program);
        test::TempDir where;
        ::mkdir((where / "elsewhere").c_str(), 0755);
        test::write_file(where / "elsewhere/REAL.VEL", k_sample, 0644);
        ASSERT_EQ(::symlink("elsewhere/REAL.VEL", (where / "L.VEL").c_str()), 0);
        expect(test::run(program, {"L", "1"}, where.path(), options), 0,
               k_banner + done(2, "L.bak"));
        char target[64] = {};
        EXPECT_GT(::readlink((where / "L.bak").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "elsewhere/REAL.VEL");
        EXPECT_EQ(test::read_file(where / "elsewhere/REAL.VEL"), k_sample);
        EXPECT_EQ(test::read_file(where / "L.VEL"), "name value\r\n indented\r\n..\r\n");
        struct stat made {};
        ASSERT_EQ(::lstat((where / "L.VEL").c_str(), &made), 0);
        EXPECT_TRUE(S_ISREG(made.st_mode)) << "the new file is a file of its own";
        EXPECT_EQ(made.st_mode & ~0600u & 07777, 0u) << std::oct << made.st_mode;
        // The same file named as itself keeps what its bits give.
        ::unlink((where / "L.bak").c_str());
        ::unlink((where / "L.VEL").c_str());
        test::RunOptions plain = options;
        plain.shell_prefix = "umask 022";
        expect(test::run(program, {"elsewhere/REAL", "1"}, where.path(), plain), 0,
               k_banner + done(2, "elsewhere/REAL.bak"));
        EXPECT_EQ(test::mode_of(where / "elsewhere/REAL.VEL"), 0644u);
    }
}

// A disk that fills up gives error 101; the backup stays whole
TEST_F(Veltab, FileSizeLimit) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "ulimit is POSIX; a full Windows disk (errors 39 and 112 become 101) is "
                        "held by HostWin32Errors";
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line\t" + std::to_string(i) + "\r\n";
    test::write_file(dir / "BIG.VEL", big);
    test::RunOptions options;
    options.shell_prefix = "ulimit -f 16";
    options.through_pipes = true;
    Result result = run({"BIG", "4"}, options);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_BYTES(result.console, k_banner + "Expanding Tabs...");
    EXPECT_TRUE(test::is_error_line(result.output, 101)) << result.output;
    EXPECT_EQ(file("BIG.bak"), big);
    std::string partial = file("BIG.VEL");
    EXPECT_LT(partial.size(), big.size());
    EXPECT_EQ(test::names_in(dir.path()), (Names{"BIG.VEL", "BIG.bak"}));
}

// The Windows rules for names: found whatever their case, non-ASCII letters included; "\"
// between directories; a drive letter; the new file and the backup under the name as typed
TEST_F(Veltab, WindowsNames) {
    if (!test::k_windows_programs)
        GTEST_SKIP() << "names in any case, \\ between directories and drive letters are the "
                        "Windows programs' rules";
    test::make_directory(dir / "Sub");
    test::write_file(dir / "Sub/Grüße.VEL", k_sample);
    std::string typed = "sUB\\GRÜßE";
    expect(run({typed, "1"}), 0, k_banner + done(2, typed + ".bak"));
    EXPECT_EQ(test::names_in(dir / "Sub"), (Names{"GRÜßE.VEL", "GRÜßE.bak"}));
    EXPECT_EQ(file("Sub/GRÜßE.VEL"), "name value\r\n indented\r\n..\r\n");
    EXPECT_EQ(file("Sub/GRÜßE.bak"), k_sample);
    // The backup is found in any case too, so a second run stops at it.
    expect(run({"sub/grüße", "1"}), 1, k_banner + k_exists);
    // wine shows the root as the drive Z:.
    std::string drive_path = "Z:" + dir.path() + "/sub/grüße.vel";
    for (char& c : drive_path)
        if (c == '/') c = '\\';
    Result counted = test::run(test::veltally_path(), {drive_path, "x"}, dir.path());
    EXPECT_EQ(counted.exit_code, 0);
    std::string summary = "         1 records were found in " + drive_path + "\r\n";
    EXPECT_BYTES(counted.console, test::k_veltally_banner + "Counting records..." + summary);
}

} // namespace
