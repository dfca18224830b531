// The start-up unit in both programs: the /PGP switch and its key file, and the self-check.
#include "common/seal/image.h"
#include "support.h"
#include "texts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <span>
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

// Where a text first occurs in the program file: in what loads, which comes before the debug
// data (that may hold a constant's value once more).
std::size_t first(const std::string& image, const std::string& text) {
    std::size_t at = image.find(text);
    EXPECT_NE(at, std::string::npos) << test::hex(text);
    return at == std::string::npos ? 0 : at;
}

std::string complemented(std::string text) {
    for (char& c : text) c = static_cast<char>(~c);
    return text;
}

std::string scrambled(std::string text) {
    for (char& c : text) c = static_cast<char>(c ^ 0xA7);
    return text;
}

std::uint64_t field(const std::string& image, std::size_t at, std::size_t size, bool big_endian) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) {
        auto byte = static_cast<unsigned char>(image.at(at + (big_endian ? i : size - 1 - i)));
        v = v << 8 | byte;
    }
    return v;
}

// The file offset of the last byte of the code, which a failing run never reaches: the end of
// the executable segment (ELF; .fini, which _exit skips) or the padding after the code
// section's text (PE).
std::size_t last_code_byte(const std::string& image) {
    if (image.compare(0, 2, "MZ") == 0) {
        std::size_t pe = field(image, 0x3c, 4, false);
        std::size_t sections = field(image, pe + 6, 2, false);
        std::size_t table = pe + 24 + field(image, pe + 20, 2, false);
        for (std::size_t i = 0; i < sections; ++i) {
            std::size_t entry = table + 40 * i;
            std::size_t virtual_size = field(image, entry + 8, 4, false);
            std::size_t raw_size = field(image, entry + 16, 4, false);
            std::size_t raw_at = field(image, entry + 20, 4, false);
            if ((field(image, entry + 36, 4, false) & 0x20) && raw_size > virtual_size)
                return raw_at + raw_size - 1;
        }
    } else {
        bool wide = image.at(4) == 2, big = image.at(5) == 2;
        std::size_t phoff = field(image, wide ? 32 : 28, wide ? 8 : 4, big);
        std::size_t entry_size = field(image, wide ? 54 : 42, 2, big);
        std::size_t count = field(image, wide ? 56 : 44, 2, big);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t entry = phoff + i * entry_size;
            std::uint64_t flags = field(image, entry + (wide ? 4 : 24), 4, big);
            if (field(image, entry, 4, big) == 1 && (flags & 1))
                return field(image, entry + (wide ? 8 : 4), wide ? 8 : 4, big) +
                       field(image, entry + (wide ? 32 : 16), wide ? 8 : 4, big) - 1;
        }
    }
    ADD_FAILURE() << "no code found in the program file";
    return 0;
}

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

// A changed byte of what loads (code, the stored texts, the headers, the seal itself), bytes
// appended, a cut-off end: the self-check fails with exit 1 before the disk changes
TEST_P(Startup, SelfCheckRefusesAlteredFiles) {
    std::string image = test::read_file(program());
    ASSERT_GT(image.size(), 1000u);
    std::string seal(reinterpret_cast<const char*>(vel::seal::k_magic), sizeof vel::seal::k_magic);
    std::string usage = GetParam() == "veltab" ? "Usage :  VELTAB " : "Usage :  VELTALLY ";
    bool pe = image.compare(0, 2, "MZ") == 0;
    // Bytes the failing run never executes nor the loader checks, so that only the self-check
    // can notice them: the padding after the code, the stored texts, header bytes the loader
    // ignores (ELF's identification padding, the DOS stub's message).
    struct Row {
        const char* what;
        std::size_t at;
    } changed[] = {
        {"the end of the code", last_code_byte(image)},
        {"the self-check message", first(image, complemented("Program file is damaged"))},
        {"the key", first(image, scrambled("-----BEGIN PGP"))},
        {"the usage text", first(image, usage)},
        {pe ? "the DOS stub" : "the ELF identification's padding", pe ? 0x50u : 10u},
        {"the seal's magic", first(image, seal) + 3},
        {"the seal's place", first(image, seal) + vel::seal::k_record_offset_at},
        {"the seal's checksum", first(image, seal) + vel::seal::k_record_checksum_at + 7},
    };
    struct Case {
        std::string what;
        std::string bytes;
        std::string message = test::k_self_check_line;
        std::string usage = test::k_veltab_usage;
    };
    std::vector<Case> cases;
    for (const Row& row : changed) {
        std::string bytes = image;
        bytes[row.at] = static_cast<char>(bytes[row.at] ^ 0x01);
        cases.push_back({std::string("one changed byte of ") + row.what, bytes});
    }
    // The message and the usage text show their own change.
    cases[1].message[0] = 'Q';
    cases[3].usage[2] = 'T';
    cases.push_back({"one byte appended", image + "x"});
    cases.push_back({"a page appended", image + std::string(4096, '\0')});
    // A file cut short in what loads never starts; cut in what follows, the check fails.
    cases.push_back({"the last byte cut off", image.substr(0, image.size() - 1)});
    cases.push_back({"the last 100 bytes cut off", image.substr(0, image.size() - 100)});
    std::string where = work();
    test::write_file(where + "/DATA.VEL", "a\tb\r\n..\r\n");
    for (const Case& c : cases) {
        std::string copy = dir / "damaged";
        test::write_file(copy, c.bytes, 0755);
        // Without arguments too: VELTALLY checks itself before it asks for a name, and VELTAB
        // without a name shows its usage text alone, before the banner and the check.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"DATA.VEL", "4"}, std::vector<std::string>{}}) {
            SCOPED_TRACE(c.what + (arguments.empty() ? ", no arguments" : ""));
            Result result = test::run(copy, arguments, where);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_BYTES(result.console, arguments.empty() && GetParam() == "veltab"
                                             ? c.usage
                                             : banner() + c.message);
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

// Where the host will not map the program file, the self-check reads it, with the same verdicts
TEST_P(Startup, SelfCheckReadsWhatItCannotMap) {
    std::string sealed =
        GetParam() == "veltab" ? test::veltab_inject_path() : test::veltally_inject_path();
    std::string image = test::read_file(sealed);
    std::string seal(reinterpret_cast<const char*>(vel::seal::k_magic), sizeof vel::seal::k_magic);
    struct Case {
        const char* what;
        std::string bytes;
        bool passes;
    } cases[] = {
        {"the program as built", image, true},
        {"one changed byte of the code", image, false},
        {"one changed byte of the seal's checksum", image, false},
        {"one byte appended", image + "x", false},
        {"the last byte cut off", image.substr(0, image.size() - 1), false},
    };
    cases[1].bytes[last_code_byte(image)] ^= 0x01;
    cases[2].bytes[first(image, seal) + vel::seal::k_record_checksum_at] ^= 0x01;
    std::string where = work();
    test::RunOptions options;
    options.environment = {"VEL_INJECT_MAP=" + std::to_string(ENOMEM)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string copy = dir / "copy";
        test::write_file(copy, c.bytes, 0755);
        Result result = test::run(copy, {"missing.vel"}, where, options);
        EXPECT_EQ(result.exit_code, c.passes ? body_exit_code() : 1);
        EXPECT_EQ(result.console.find(test::k_self_check_line) == std::string::npos, c.passes)
            << result.console;
        EXPECT_EQ(test::names_in(where), Names{}) << "the disk is unchanged";
    }
}

// What distributions and publishers do to an installed program leaves it passing its
// self-check; one byte appended afterwards still fails it. Each tool that is not installed is
// left out, saying so.
TEST_P(Startup, SelfCheckSurvivesStrippingAndSigning) {
    std::string image = test::read_file(program());
    bool pe = image.compare(0, 2, "MZ") == 0;
    const std::string strip = VEL_TEST_STRIP, objcopy = VEL_TEST_OBJCOPY;
    std::string key = dir / "key.pem", certificate = dir / "certificate.pem";
    struct Row {
        const char* what;
        std::vector<std::string> tools;
        std::string command; // {P} is the program's copy
    } elf_rows[] = {
        {"strip --strip-all", {strip}, strip + " --strip-all {P}"},
        {"strip --strip-unneeded", {strip}, strip + " --strip-unneeded {P}"},
        {"strip --strip-debug", {strip}, strip + " --strip-debug {P}"},
        {"dh_strip's strip", {strip}, strip + " --remove-section=.comment --remove-section=.note --strip-unneeded {P}"},
        {"objcopy's debug split, strip and the debug link",
         {strip, objcopy},
         objcopy + " --only-keep-debug --compress-debug-sections {P} {P}.debug && " + strip +
             " --strip-debug {P} && " + objcopy + " --add-gnu-debuglink={P}.debug {P}"},
        // dwz leaves a file it cannot shrink as it was, with exit 1: that passes too.
        {"dwz", {"dwz"}, "dwz {P}; true"},
        {"dwz, then strip", {"dwz", strip}, "dwz {P}; " + strip + " --strip-all {P}"},
        // rpmbuild's find-debuginfo: a new build ID, then elfutils' strip keeping the debug data.
        {"debugedit's new build ID", {"debugedit"}, "debugedit --build-id --build-id-seed 1.0-1 {P}"},
        {"eu-strip with the debug data apart", {"eu-strip"}, "eu-strip --remove-comment -f {P}.debug {P}"},
    },
      pe_rows[] = {
          {"strip", {strip}, strip + " {P}"},
          {"strip --strip-debug", {strip}, strip + " --strip-debug {P}"},
          {"strip --strip-unneeded", {strip}, strip + " --strip-unneeded {P}"},
          {"osslsigncode sign", {"osslsigncode", "openssl"},
           "osslsigncode sign -certs " + certificate + " -key " + key + " -in {P} -out {P}.signed && mv {P}.signed {P}"},
          {"strip, then osslsigncode sign", {strip, "osslsigncode", "openssl"},
           strip + " {P} && osslsigncode sign -certs " + certificate + " -key " + key +
               " -in {P} -out {P}.signed && mv {P}.signed {P}"},
      };
    auto installed = [](const std::string& tool) {
        return !tool.empty() && std::system(("command -v '" + tool + "' >/dev/null 2>&1").c_str()) == 0;
    };
    if (pe && installed("openssl")) {
        // A throwaway certificate of the test's own, for Authenticode.
        std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=VEL-test -days 2 -keyout " +
                           key + " -out " + certificate + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    std::string where = work();
    int ran = 0;
    for (const Row& row : pe ? std::span<const Row>(pe_rows) : std::span<const Row>(elf_rows)) {
        bool missing = false;
        for (const std::string& tool : row.tools)
            if (!installed(tool)) {
                std::printf("[ left out ] %s: %s is not installed\n", row.what, tool.c_str());
                missing = true;
                break;
            }
        if (missing) continue;
        ++ran;
        std::string copy = dir / "tooled";
        test::write_file(copy, image, 0755);
        // {P}, and {P}.debug or {P}.signed beside it, name the copy.
        std::string command = row.command;
        for (std::size_t at; (at = command.find("{P}")) != std::string::npos;)
            command.replace(at, 3, "'" + copy + "'");
        command = "cd '" + dir.path() + "' && { " + command + "; } >'" + dir.path() + "/tool.log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << row.what << ": " << test::read_file(dir / "tool.log");
        std::string tooled = test::read_file(copy);
        Result result = test::run(copy, {"missing.vel"}, where);
        EXPECT_EQ(result.console.find(test::k_self_check_line), std::string::npos)
            << row.what << ": " << image.size() << " bytes, then " << tooled.size();
        EXPECT_EQ(result.exit_code, body_exit_code()) << row.what;
        test::write_file(copy, tooled + "x", 0755);
        result = test::run(copy, {"missing.vel"}, where);
        EXPECT_EQ(result.exit_code, 1) << row.what << ", then a byte appended";
        EXPECT_BYTES(result.console, banner() + test::k_self_check_line) << row.what;
    }
    if (ran == 0) GTEST_SKIP() << "none of the tools is installed";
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

using StackRun = test::SmallRun;
const std::string& k_stack_text = test::k_small_run_text;

// How a run under a stack limit ended: "whole", "8" (stopped before it began), "not started"
// (the system could not start it: none of its own code ran), or what is wrong with it.
std::string stack_outcome(const StackRun& program, int kb) {
    test::TempDir dir, marks;
    test::write_file(dir / "DATA.VEL", k_stack_text);
    // With no environment but the mark's, so that what the run has left below the limit does
    // not depend on the environment the tests were given.
    test::RunOptions options;
    options.shell_prefix = "ulimit -s " + std::to_string(kb) + "; exec env -i VEL_INJECT_STARTED='" +
                           (marks / "started") + "' \"$0\" \"$@\"";
    Result r = test::run(program.program, program.arguments, dir.path(), options);
    bool untouched = test::names_in(dir.path()) == Names{"DATA.VEL"} &&
                     test::read_file(dir / "DATA.VEL") == k_stack_text;
    std::string shown = "exit " + std::to_string(r.exit_code) + ", console " +
                        test::hex(r.console) + ", output " + test::hex(r.output);
    if (!test::exists(marks / "started")) {
        if (!untouched || !r.console.empty()) return "not started, yet it ran: " + shown;
        return "not started";
    }
    if (r.exit_code == 0) {
        if (r.console != program.console || !r.output.empty() ||
            test::names_in(dir.path()) != program.names)
            return "exit 0, not whole: " + shown;
        return "whole";
    }
    if (r.exit_code == 8 && r.console.empty() && test::is_error_line(r.output, 8) && untouched)
        return "8";
    return "died after its code began: " + shown;
}

bool stack_limits_apply() {
    if (test::k_windows_programs) return false; // a Windows program's stack is its own header's
    if (test::under_emulator()) return false;   // the limit would bind the emulator
#if defined(__SANITIZE_ADDRESS__)
    return false; // the sanitizers' frames are many times the programs' own
#endif
    return true;
}

// A stack limit that leaves a run less than it may need: the run stops where it starts, with
// error 8 and its line, before anything is written or changed; never a crash halfway
TEST(StackLimits, TooSmallAStackGivesEight) {
    if (!stack_limits_apply()) GTEST_SKIP() << "ulimit -s binds only a POSIX program run as it is";
    for (const StackRun& program : test::small_runs()) {
        SCOPED_TRACE(program.program);
        int stopped = 0;
        // Less than the 32 KiB a run is given below its start, whatever its arguments and
        // environment took.
        for (int run = 0; run < 5; ++run) {
            std::string outcome = stack_outcome(program, 32);
            EXPECT_TRUE(outcome == "8" || outcome == "not started") << outcome;
            stopped += outcome == "8";
        }
        EXPECT_GT(stopped, 0) << "no run under the limit started";
    }
}

// Under any stack limit a run is whole, or stops with 8 before the disk changes, or is not
// started at all: never a death once the program's own code has begun
TEST(StackLimits, EveryLimitEndsSoundly) {
    if (!stack_limits_apply()) GTEST_SKIP() << "ulimit -s binds only a POSIX program run as it is";
    for (const StackRun& program : test::small_runs()) {
        std::map<std::string, int> outcomes;
        for (int kb = 8; kb <= 96; kb += 4) {
            for (int run = 0; run < 4; ++run) {
                std::string outcome = stack_outcome(program, kb);
                EXPECT_TRUE(outcome == "whole" || outcome == "8" || outcome == "not started")
                    << program.program << " under " << kb << " KiB: " << outcome;
                ++outcomes[outcome];
            }
        }
        EXPECT_EQ(stack_outcome(program, 128), "whole") << program.program;
        std::cout << "[ outcomes ] " << program.program << ":";
        for (const auto& [outcome, count] : outcomes) std::cout << " " << outcome << " " << count << ";";
        std::cout << "\n";
    }
}

} // namespace
