// The start-up unit in both programs: the /PGP switch and its key file, and the self-check.
#include "support.h"
#include "texts.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using test::Result;
using Names = std::vector<std::string>;

const std::string k_switch_lines = test::k_writing_key_line + test::k_done_line;
const std::string k_key_head = "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n";
const std::string k_key_tail = "-----END PGP PUBLIC KEY BLOCK-----\r\n";

struct Startup : ::testing::TestWithParam<std::string> {
    test::TempDir dir;
    // A copy of the program in a short path of its own, so argument 0 stays well under the
    // 128 characters the switch looks at.
    std::string program() {
        std::string copy = dir / "bin";
        ::mkdir(copy.c_str(), 0755);
        copy += "/" + GetParam();
        if (!test::exists(copy))
            test::copy_file(GetParam() == "veltab" ? test::veltab_path() : test::veltally_path(),
                            copy);
        return copy;
    }
    std::string work() {
        std::string path = dir / "work";
        ::mkdir(path.c_str(), 0755);
        return path;
    }
    // What the body gives for a name that is not there: usage exit, or the failed rename.
    int body_exit_code() { return GetParam() == "veltab" ? 2 : 1; }
    std::string banner() {
        return GetParam() == "veltab" ? test::k_veltab_banner : test::k_veltally_banner;
    }
};

// The switch anywhere in the joined, upper-cased arguments writes the key and stops with 0
TEST_P(Startup, SwitchFires) {
    std::vector<std::vector<std::string>> cases = {
        {"/PGP"},  {"/pgp"},     {"/PgP"},     {"file.vel", "x", "/PGP"}, {"name/PGP"},
        {"/PGPx"}, {"/P", "GP"}, {"/", "PGP"}, {"a", "/pg", "p"},
    };
    for (const auto& arguments : cases) {
        std::string where = work();
        Result result = test::run(program(), arguments, where);
        EXPECT_EQ(result.exit_code, 0) << arguments[0];
        EXPECT_BYTES(result.console, k_switch_lines);
        EXPECT_BYTES(result.output, "");
        EXPECT_EQ(test::names_in(where), (Names{"Quarle.KEY"}));
        std::string key = test::read_file(where + "/Quarle.KEY");
        EXPECT_EQ(key.size(), 322u);
        EXPECT_EQ(key.substr(0, k_key_head.size()), k_key_head);
        EXPECT_EQ(key.substr(key.size() - k_key_tail.size()), k_key_tail);
        ::unlink((where + "/Quarle.KEY").c_str());
    }
}

// Other signs before PGP, or a switch beyond the 128th character, leave the body to run
TEST_P(Startup, SwitchDoesNotFire) {
    std::vector<std::vector<std::string>> cases = {
        {"-PGP"},
        {"\\PGP"},
        {"/PG"},
        {std::string(130, 'x'), "/PGP"},
    };
    for (const auto& arguments : cases) {
        std::string where = work();
        Result result = test::run(program(), arguments, where);
        EXPECT_EQ(result.exit_code, body_exit_code()) << arguments[0];
        EXPECT_EQ(result.console.substr(0, banner().size()), banner());
        EXPECT_TRUE(test::names_in(where).empty());
    }
}

// The program's path and the arguments are looked at up to the 128th character: a switch
// ending there fires, one ending a character later does not
TEST_P(Startup, SwitchLooksAt128Characters) {
    char real[4096];
    ASSERT_NE(::realpath(program().c_str(), real), nullptr);
    std::size_t path_length = std::strlen(real);
    if (test::k_windows_programs) path_length += 2; // wine names it Z:\..., the root's drive
    ASSERT_LT(path_length, 120u) << "argument 0 is the program's real path: " << real;
    for (std::size_t end : {128, 129}) {
        std::string where = work();
        std::string argument = std::string(end - 4 - path_length, 'x') + "/PGP";
        Result result = test::run(program(), {argument}, where);
        if (end == 128) {
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_BYTES(result.console, k_switch_lines);
            EXPECT_EQ(test::names_in(where), (Names{"Quarle.KEY"}));
        } else {
            EXPECT_EQ(result.exit_code, body_exit_code());
            EXPECT_TRUE(test::names_in(where).empty());
        }
        ::unlink((where + "/Quarle.KEY").c_str());
    }
}

// Argument 0 takes part: a program path with the switch in it fires on every run
TEST_P(Startup, ProgramPathTakesPart) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "Windows names the running program with \\ between directories, so a "
                        "folder pgp puts \\PGP into argument 0, never /PGP";
    std::string folder = dir / "pgp";
    ::mkdir(folder.c_str(), 0755);
    std::string copy = folder + "/" + GetParam();
    test::copy_file(program(), copy);
    Result result = test::run(copy, {}, work());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_BYTES(result.console, k_switch_lines);
}

// An existing key file is replaced; a read-only one stops the switch with error 5
TEST_P(Startup, KeyFileReplacedOrRefused) {
    std::string where = work();
    test::write_file(where + "/Quarle.KEY", "old content that is longer than nothing");
    Result result = test::run(program(), {"/PGP"}, where);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(test::read_file(where + "/Quarle.KEY").size(), 322u);

    test::write_file(where + "/Quarle.KEY", "keep", 0444);
    result = test::run(program(), {"/PGP"}, where);
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_BYTES(result.console, test::k_writing_key_line);
    EXPECT_TRUE(test::is_error_line(result.output, 5)) << result.output;
    EXPECT_EQ(test::read_file(where + "/Quarle.KEY"), "keep");
}

// The key file is never written through a link planted under its name: error 5, nothing written
TEST_P(Startup, KeyFileNeverThroughALink) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "wine shows a Unix symbolic link as the file it points to, never as a "
                        "reparse point, so no Windows program can see it (HostWin32 holds the "
                        "refusal of a link where the system makes one)";
    std::string where = work();
    test::write_file(dir / "victim", "precious");
    for (std::string target : {dir / "victim", dir / "absent"}) {
        ASSERT_EQ(::symlink(target.c_str(), (where + "/Quarle.KEY").c_str()), 0);
        Result result = test::run(program(), {"/PGP"}, where);
        EXPECT_EQ(result.exit_code, 5) << target;
        EXPECT_BYTES(result.console, test::k_writing_key_line);
        EXPECT_TRUE(test::is_error_line(result.output, 5)) << result.output;
        EXPECT_EQ(test::read_file(dir / "victim"), "precious");
        EXPECT_FALSE(test::exists(dir / "absent"));
        char read_back[4096] = {};
        EXPECT_GT(::readlink((where + "/Quarle.KEY").c_str(), read_back, sizeof read_back - 1), 0)
            << "the link stays a link";
        ::unlink((where + "/Quarle.KEY").c_str());
    }
}

// A FIFO under the key file's name that no one reads stops the switch at once with error 152
// (not ready): the switch never waits for a reader
TEST_P(Startup, KeyFileNeverWaitsOnAFifo) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "a Unix FIFO is no Windows file, and wine cannot end an open that waits "
                        "on a pipe";
    std::string where = work();
    ASSERT_EQ(::mkfifo((where + "/Quarle.KEY").c_str(), 0644), 0);
    test::RunOptions options;
    options.interrupt_after_ms = test::k_patience_ms; // a run that waits is ended, so that it fails
    Result result = test::run(program(), {"/PGP"}, where, options);
    EXPECT_EQ(result.exit_code, 152);
    EXPECT_BYTES(result.console, test::k_writing_key_line);
    EXPECT_TRUE(test::is_error_line(result.output, 152)) << result.output;
    struct stat st {};
    ASSERT_EQ(::lstat((where + "/Quarle.KEY").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is where it was";
}

// The key file is a public key block that gpg reads without complaint
TEST_P(Startup, GpgReadsTheKey) {
    if (std::system("command -v gpg >/dev/null 2>&1") != 0) GTEST_SKIP() << "gpg is not installed";
    std::string where = work();
    ASSERT_EQ(test::run(program(), {"/PGP"}, where).exit_code, 0);
    std::string command = "GNUPGHOME='" + dir.path() + "/gnupg' gpg --batch --list-packets '" +
                          where + "/Quarle.KEY' >'" + dir.path() + "/packets' 2>&1";
    ::mkdir((dir / "gnupg").c_str(), 0700);
    EXPECT_EQ(std::system(command.c_str()), 0) << test::read_file(dir / "packets");
    std::string packets = test::read_file(dir / "packets");
    EXPECT_NE(packets.find(":public key packet:"), std::string::npos) << packets;
    EXPECT_NE(packets.find(":user ID packet: \"Tovan Quarle\""), std::string::npos) << packets;
}

// The key's text and the self-check message are not stored plainly in the executable
TEST_P(Startup, TextsAreStoredScrambled) {
    std::string image = test::read_file(program());
    EXPECT_EQ(image.find("BEGIN PGP"), std::string::npos);
    EXPECT_EQ(image.find("mI0EL0ocAAEE"), std::string::npos);
    EXPECT_EQ(image.find("damaged"), std::string::npos);
}

// The programs read none of the test hosts' variables: their names are not in them, as they are
// in the same programs over the fault-injecting host
TEST_P(Startup, NoTestHookInThePrograms) {
    std::string image = test::read_file(program());
    std::string hooked = test::read_file(GetParam() == "veltab" ? test::veltab_inject_path()
                                                                : test::veltally_inject_path());
    for (const char* name : {"VEL_SCAN_PATH", "VEL_INJECT"}) {
        EXPECT_EQ(image.find(name), std::string::npos) << name;
        EXPECT_NE(hooked.find(name), std::string::npos) << name;
    }
}

// A changed byte, an appended byte, a cut-off end: the self-check fails with exit 1
TEST_P(Startup, SelfCheck) {
    std::string image = test::read_file(program());
    ASSERT_GT(image.size(), 1000u);
    // Changed bytes the loader never reads (the section headers at the end of the file, and the
    // trailer), so that only the self-check can notice them.
    auto changed_at = [&](std::size_t at) {
        std::string bytes = image;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Row {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"one changed byte", changed_at(image.size() - 17)},
        {"one changed byte of the checksum", changed_at(image.size() - 1)},
        {"one byte appended", image + "x"},
        {"trailer cut off", image.substr(0, image.size() - 16)},
        {"last byte cut off", image.substr(0, image.size() - 1)},
    };
    std::string where = work();
    test::write_file(where + "/DATA.VEL", "a\tb\r\n..\r\n");
    for (const Row& row : rows) {
        std::string copy = dir / "damaged";
        test::write_file(copy, row.bytes, 0755);
        // Without arguments too: VELTALLY checks itself before it asks for a name, and VELTAB
        // without a name shows its usage text alone, before the banner and the check.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"DATA.VEL", "4"}, std::vector<std::string>{}}) {
            SCOPED_TRACE(std::string(row.what) + (arguments.empty() ? ", no arguments" : ""));
            Result result = test::run(copy, arguments, where);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_BYTES(result.console, arguments.empty() && GetParam() == "veltab"
                                             ? test::k_veltab_usage
                                             : banner() + test::k_self_check_line);
            EXPECT_BYTES(result.output, "");
            EXPECT_EQ(test::names_in(where), (Names{"DATA.VEL"})) << "the disk is unchanged";
            EXPECT_EQ(test::read_file(where + "/DATA.VEL"), "a\tb\r\n..\r\n");
        }
    }
    // The untouched copy passes and goes on to the argument checks.
    Result result = test::run(program(), {"missing.vel"}, where);
    EXPECT_EQ(result.exit_code, body_exit_code());
    EXPECT_EQ(result.console.find(test::k_self_check_line), std::string::npos);
}

// Argument 0 as a shell passes it, relative or a bare name, still leads the self-check to the file
TEST_P(Startup, SelfCheckFromArgumentZero) {
    if (test::under_emulator()) GTEST_SKIP() << "the emulator sets argument 0";
    std::string copy = program();
    std::string bin = dir / "bin";
    ASSERT_EQ(::symlink(bin.c_str(), (dir / "link").c_str()), 0);
    struct Row {
        const char* what;
        std::string argument_zero;
        std::string search;
        std::string directory;
    } rows[] = {
        {"a path from the working directory", "../bin/" + GetParam(), "/nowhere", work()},
        {"a path through a linked directory", "../link/" + GetParam(), "/nowhere", work()},
        {"a bare name along PATH", GetParam(), "/nowhere:" + bin, work()},
        {"a bare name, PATH's empty entry", GetParam(), "/nowhere:", bin},
    };
    for (const Row& row : rows) {
        test::RunOptions options;
        options.argument_zero = row.argument_zero;
        options.environment = {"PATH=" + row.search};
        Result result = test::run(copy, {"missing.vel"}, row.directory, options);
        EXPECT_EQ(result.exit_code, body_exit_code()) << row.what;
        EXPECT_EQ(result.console.find(test::k_self_check_line), std::string::npos) << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Startup, ::testing::Values("veltally", "veltab"));

} // namespace
