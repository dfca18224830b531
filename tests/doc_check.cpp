// The man pages held to the programs. Run once after every program test: the status log they
// leave says which exit statuses the programs gave, and the programs run here print the texts
// the pages quote.
#include "support.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Statuses = std::set<int>;
using Lines = std::vector<std::string>;

const std::string k_programs[] = {"veltab", "veltally"};

std::string page_path(const std::string& program) {
    return std::string(VEL_DOCS_DIR) + "/" + program + ".1";
}

// The source lines of one section of a page, from its .Sh line to the next.
Lines section(const std::string& program, const std::string& title) {
    std::ifstream in(page_path(program));
    Lines lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".Sh "))
            inside = line == ".Sh " + title;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

// The statuses a page lists: every number on the .It lines of its EXIT STATUS.
Statuses listed(const std::string& program) {
    Statuses statuses;
    for (const std::string& line : section(program, "EXIT STATUS")) {
        if (!line.starts_with(".It ")) continue;
        std::istringstream words(line.substr(4));
        for (std::string word; words >> word;)
            if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])))
                statuses.insert(std::stoi(word));
    }
    return statuses;
}

// The status log: "run NAME STATUS" for every run of a program, "case SUITE.NAME" for every test
// case that ran. A run of a copy under another name (a damaged copy, say) tells nothing.
struct Log {
    std::map<std::string, Statuses> seen;
    std::set<std::string> cases;
};

Log read_log() {
    Log log;
    std::ifstream in(VEL_STATUS_LOG_FILE);
    for (std::string kind, word; in >> kind >> word;) {
        if (kind == "case") {
            log.cases.insert(word);
            continue;
        }
        int status = -1;
        in >> status;
        for (const char* suffix : {".exe", "_inject"})
            if (word.ends_with(suffix)) word.resize(word.size() - std::strlen(suffix));
        log.seen[word].insert(status);
    }
    return log;
}

std::string join(const Statuses& statuses) {
    std::string text;
    for (int status : statuses) text += " " + std::to_string(status);
    return text;
}

// Every case of the program tests, as they list themselves; empty when one cannot list.
std::set<std::string> every_case() {
    std::set<std::string> cases;
    std::istringstream files(VEL_PROGRAM_TEST_FILES);
    test::TempDir dir;
    for (std::string file; std::getline(files, file, '|');) {
        test::Result listing = test::run(file, {"--gtest_list_tests"}, dir.path());
        if (listing.exit_code != 0) return {};
        std::istringstream lines(listing.console.empty() ? listing.output : listing.console);
        std::string suite;
        for (std::string line; std::getline(lines, line);) {
            line = line.substr(0, line.find("  #"));
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
                line.pop_back();
            if (line.empty()) continue;
            if (line[0] != ' ')
                suite = line;
            else
                cases.insert(suite + line.substr(line.find_first_not_of(' ')));
        }
    }
    return cases;
}

// Every status a test saw is one the page lists
TEST(Pages, ListEveryStatusTheTestsSaw) {
    Log log = read_log();
    ASSERT_FALSE(log.seen.empty()) << "no program test left a status in " VEL_STATUS_LOG_FILE;
    for (const std::string& program : k_programs) {
        Statuses unlisted;
        for (int status : log.seen[program])
            if (!listed(program).contains(status)) unlisted.insert(status);
        EXPECT_TRUE(unlisted.empty())
            << program << ".1 lists no" << join(unlisted) << ", which the tests saw";
    }
}

// Every status a page lists is one that some test saw (after a run of every program test)
TEST(Pages, ListNoStatusTheTestsNeverSaw) {
    if (test::k_windows_programs)
        GTEST_SKIP() << "the pages are the POSIX programs'; some of their statuses cannot be "
                        "shown under wine";
    Log log = read_log();
    std::set<std::string> cases = every_case();
    ASSERT_FALSE(cases.empty()) << "the program tests could not list their cases";
    for (const std::string& name : cases)
        if (!log.cases.contains(name))
            GTEST_SKIP() << "not every program test ran (" << name << " did not)";
    // A start the system refuses (127, 139) shows only where the tests can limit the program's
    // address space: not under an emulator, nor with the sanitizers' reservations.
    bool refused_start_shown = !test::under_emulator();
#if defined(__SANITIZE_ADDRESS__)
    refused_start_shown = false;
#endif
    // glibc's start refuses with its TLS message and 127 under some limits; musl's has no message
    // of its own and dies by SIGSEGV only.
#if defined(VEL_TEST_MUSL_PROGRAMS)
    bool refused_with_message = false;
#else
    bool refused_with_message = refused_start_shown;
#endif
    for (const std::string& program : k_programs) {
        Statuses unseen;
        for (int status : listed(program))
            if (!log.seen[program].contains(status) &&
                (refused_start_shown || (status != 127 && status != 139)) &&
                (refused_with_message || status != 127))
                unseen.insert(status);
        EXPECT_TRUE(unseen.empty())
            << program << ".1 lists" << join(unseen) << ", which no test saw";
    }
}

// The footer names the package and its version, as the build has it
TEST(Pages, NameThePackageAndItsVersion) {
    for (const std::string& program : k_programs) {
        std::ifstream in(page_path(program));
        std::string line;
        while (std::getline(in, line) && !line.starts_with(".Os")) {}
        EXPECT_EQ(line, ".Os veltab " VEL_PACKAGE_VERSION) << program << ".1";
        bool history = false;
        for (const std::string& text : section(program, "HISTORY"))
            history =
                history || text.find("veltab " VEL_PACKAGE_VERSION " package") != std::string::npos;
        EXPECT_TRUE(history) << program << ".1: HISTORY does not name the package's version";
    }
}

// The text of a literal display as the reader sees it. Only the escapes a display here needs
// are known; any other makes the check fail rather than guess.
std::string unescape(const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            text += line[i];
        } else if (line.compare(i, 2, "\\&") == 0) {
            ++i;
        } else if (line.compare(i, 2, "\\e") == 0) {
            text += '\\';
            ++i;
        } else if (line.compare(i, 4, "\\(ci") == 0) {
            text += "\u25CB"; // the glyph the console shows for a TAB
            i += 3;
        } else if (line.compare(i, 4, "\\(dq") == 0) {
            text += '"';
            i += 3;
        } else {
            ADD_FAILURE() << "an escape the check does not know: " << line;
            return text;
        }
    }
    return text;
}

// The literal displays (.Bd -literal to .Ed) of a section, each as its lines.
std::vector<Lines> displays(const std::string& program, const std::string& title) {
    std::vector<Lines> blocks;
    bool inside = false;
    for (const std::string& line : section(program, title)) {
        if (line.starts_with(".Bd -literal")) {
            inside = true;
            blocks.emplace_back();
        } else if (line == ".Ed") {
            inside = false;
        } else if (inside) {
            blocks.back().push_back(unescape(line));
        }
    }
    return blocks;
}

Lines split(const std::string& text) {
    Lines lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back(text.substr(from, end - from));
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

// What a user sees in one case of a run: the console after the banner, and standard output.
struct Shown {
    std::string what;
    std::string banner;
    Lines console;
    Lines output;
};

Shown shown(const std::string& what, const test::Result& result) {
    Shown seen{what, "", {}, split(result.output)};
    std::string console = result.console;
    if (console.starts_with("VELTA")) {
        std::size_t end = console.find("\r\n\r\n");
        seen.banner = console.substr(0, end + 4);
        console.erase(0, end + 4);
    }
    seen.console = split(console);
    return seen;
}

// Every line each program can show apart from its work: the usage text, the not-found line,
// the backup-exists lines, the key-file lines, the self-check line and the error line.
std::vector<Shown> diagnostics(const std::string& program) {
    std::string path = program == "veltab" ? test::veltab_path() : test::veltally_path();
    std::string name = program == "veltab" ? "LIST" : "LIST.VEL";
    std::vector<Shown> cases;
    {
        test::TempDir dir;
        cases.push_back(shown("no arguments", test::run(path, {}, dir.path())));
        cases.push_back(shown("a missing file", test::run(path, {name, "4"}, dir.path())));
        cases.push_back(shown("/PGP", test::run(path, {"/PGP"}, dir.path())));
        // There are no options: each is a file name that is not there.
        for (const char* option : {"--help", "-h", "--version", "/?"})
            if (program == "veltab" || option == std::string("--help"))
                cases.push_back(shown(option, test::run(path, {option}, dir.path())));
    }
    if (program == "veltab") {
        test::TempDir dir;
        test::write_file(dir / "LIST.bak", "");
        cases.push_back(shown("a backup there", test::run(path, {"LIST", "4"}, dir.path())));
        test::TempDir read_only;
        test::write_file(read_only / "LIST.VEL", "", 0444);
        cases.push_back(
            shown("a read-only file", test::run(path, {"LIST", "4"}, read_only.path())));
    } else {
        test::TempDir dir;
        test::write_file(dir / "LIST.VEL", "..\r\n");
        test::RunOptions full;
        full.stderr_path = "/dev/full";
        cases.push_back(
            shown("a console that fails", test::run(path, {"LIST.VEL"}, dir.path(), full)));
    }
    test::TempDir dir;
    std::string damaged = dir / program;
    test::write_file(damaged, test::read_file(path) + "x", 0755);
    test::write_file(dir / "LIST.VEL", "..\r\n");
    cases.push_back(shown("a damaged copy", test::run(damaged, {"LIST.VEL", "4"}, dir.path())));
    return cases;
}

// A line of a display matches a line shown; the error line's number and place stand as NNN
// and XXXX:YYYY.
bool same_line(const std::string& quoted, const std::string& line) {
    if (quoted != "Runtime error NNN at XXXX:YYYY.") return quoted == line;
    return std::regex_match(line,
                            std::regex("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\."));
}

bool shows_run(const Lines& lines, const Lines& block) {
    for (std::size_t at = 0; at + block.size() <= lines.size(); ++at) {
        std::size_t n = 0;
        while (n < block.size() && same_line(block[n], lines[at + n])) ++n;
        if (n == block.size()) return true;
    }
    return false;
}

// The texts a page quotes are the programs' own, and it quotes every one of them
TEST(Pages, QuoteTheProgramsOwnTexts) {
    if (test::k_windows_programs) GTEST_SKIP() << "the pages are the POSIX programs'";
    for (const std::string& program : k_programs) {
        SCOPED_TRACE(program + ".1");
        std::vector<Lines> quoted = displays(program, "DIAGNOSTICS");
        ASSERT_FALSE(quoted.empty()) << "no literal display under DIAGNOSTICS";
        std::vector<Shown> cases = diagnostics(program);
        for (const Lines& block : quoted) {
            bool found = false;
            for (const Shown& seen : cases)
                found = found || shows_run(seen.console, block) || shows_run(seen.output, block);
            EXPECT_TRUE(found) << "the program shows no such lines:\n"
                               << test::hex(block.empty() ? "" : block[0]) << "\n"
                               << (block.empty() ? "" : block[0]);
        }
        for (const Shown& seen : cases) {
            for (const Lines* lines : {&seen.console, &seen.output}) {
                for (const std::string& line : *lines) {
                    if (line.empty()) continue;
                    bool found = false;
                    for (const Lines& block : quoted)
                        for (const std::string& quote : block)
                            found = found || same_line(quote, line);
                    EXPECT_TRUE(found)
                        << "DIAGNOSTICS does not quote what " << seen.what << " shows: " << line;
                }
            }
        }
        // The banner, with the program's version, stands in the examples as the program prints it.
        bool banner = false;
        for (const Lines& block : displays(program, "EXAMPLES"))
            for (const Shown& seen : cases)
                banner = banner || (!seen.banner.empty() && shows_run(block, split(seen.banner)));
        EXPECT_TRUE(banner) << "EXAMPLES never show the banner";
    }
}

} // namespace
