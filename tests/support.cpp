// Test support.
#include "support.h"
#include "emulator.h"
#include "texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// On Windows only the layer tests are built; support_win32.cpp has their files and directories.
#ifndef _WIN32
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace test {

#ifndef _WIN32

namespace {

// Directories a test made read-only or unreadable are opened up, top down, before anything in
// them goes. Only directories: chmod follows a symbolic link, and a link may lead out of the
// temporary directory (to /dev/null, say).
int open_up(const char* path, const struct stat*, int kind, struct FTW*) {
    // FTW_DNR marks a directory that nftw could not read; opening it here lets the second walk
    // list it and empty it.
    if (kind == FTW_D || kind == FTW_DNR) ::chmod(path, 0700);
    // Any other value would stop the walk and leave the remaining directories closed.
    return 0;
}

// The result of remove goes back to nftw, so the first entry that cannot be removed ends the walk
// and the rest stays.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Two walks are needed because their orders differ: a directory must be opened before its entries
// are reached, but can be removed only after they are gone (FTW_DEPTH). FTW_PHYS keeps both from
// following links. The root is opened separately first, so that the first walk can read it.
void remove_tree(const std::string& path) {
    struct stat status;
    // With lstat a symbolic link standing at the path is not taken for a directory, so neither it
    // nor its target is touched.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    ::chmod(path.c_str(), 0700);
    ::nftw(path.c_str(), open_up, 16, FTW_PHYS);
    ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// With the status log, each test case that ran says so, so that the check can tell a whole run
// of the suite from a part of it.
struct CaseLog : ::testing::EmptyTestEventListener {
    // The stream is a temporary, opened and closed for each case, so the line is in the file
    // before the next case starts. The variable is known to be set, as the listener is added only
    // then.
    void OnTestEnd(const ::testing::TestInfo& info) override {
        std::ofstream(std::getenv("VEL_STATUS_LOG"), std::ios::app)
            << "case " << info.test_suite_name() << '.' << info.name() << '\n';
    }
};
// The initializer runs before main, so the listener is in place when the tests start. GoogleTest
// owns the appended object and deletes it; the bool only gives the lambda a place to run.
const bool g_case_log = [] {
    const char* log = std::getenv("VEL_STATUS_LOG");
    if (log && *log) ::testing::UnitTest::GetInstance()->listeners().Append(new CaseLog);
    return true;
}();

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vel-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable copy that ends with
    // a null character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) std::abort();
    m_path = name.data();
}

TempDir::~TempDir() { remove_tree(m_path); }

// The child sets up its directory, descriptors and environment and then executes the program; the
// parent drains the pipes if there are any, waits or interrupts, and builds the result. Exit code
// 126 means that the child's setup failed and 127 that the program could not be executed, unless
// the program itself returned these.
Result run(const std::string& program, const std::vector<std::string>& arguments,
           const std::string& directory, const RunOptions& options) {
    TempDir capture;
    std::string out_path = capture / "stdout";
    // The child opens this path after its chdir, so a relative stderr_path is taken from the run's
    // directory.
    std::string err_path = options.stderr_path.empty() ? capture / "stderr" : options.stderr_path;
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (options.through_pipes && (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0)) std::abort();
    pid_t child = ::fork();
    if (child == 0) {
        // _exit leaves out the exit handlers and stream buffers copied from the test process,
        // which would otherwise run or be written a second time.
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        int in = ::open("/dev/null", O_RDONLY);
        int out = options.through_pipes
                      ? out_pipe[1]
                      : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = options.through_pipes
                      ? err_pipe[1]
                      : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // putenv keeps the pointer it is given; the strings belong to options, which lives on
        // until execvp replaces the process.
        for (const std::string& setting : options.environment)
            ::putenv(const_cast<char*>(setting.c_str()));
        std::vector<std::string> words;
        // After -c and its script, the shell takes the next word as $0 and the rest as $@, so the
        // command passes through without further quoting. exec keeps the process number, so the
        // signals sent below reach the command and not a shell in front of it.
        if (!options.shell_prefix.empty())
            words = {"/bin/sh", "-c", options.shell_prefix + "; exec \"$0\" \"$@\""};
        for (const char* const* word = k_emulator; *word; ++word) words.push_back(*word);
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The file to execute is kept before argument 0 may be replaced. With a shell prefix or an
        // emulator, the first word is that one's name, and the replacement goes there.
        std::string file = words[0];
        if (!options.argument_zero.empty()) words[0] = options.argument_zero;
        // These pointers lead into words, which must not change from here on.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(file.c_str(), argv.data());
        ::_exit(127);
    }
    std::string piped_out, piped_err;
    // The parent's copies of the write ends must be closed, or the reads below would never see the
    // end of the output.
    if (options.through_pipes) {
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        // Both pipes are watched together: reading one to its end first could leave the child
        // blocked on the other once that is full.
        struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&piped_out, &piped_err};
        int open_count = 2;
        // The waiting below starts only after this loop, so in this mode interrupt_after_ms counts
        // from the end of the output, not from the start.
        while (open_count > 0 && ::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char block[4096];
                ssize_t n = ::read(fds[i].fd, block, sizeof block);
                if (n > 0) {
                    sinks[i]->append(block, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    // poll passes over a negative descriptor and gives it no events, so the closed
                    // pipe is not read again.
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
    }
    int status = 0;
    // Whether the child has ended, waiting for it unless at_once; once it has, its status is
    // kept and never asked for again. A wait that fails (the status went elsewhere: SIGCHLD
    // ignored, another wait took it) leaves the run's end unknown: the test fails, and the run
    // counts as ended, with no status.
    bool child_ended = false, status_lost = false;
    auto reaped = [&](bool at_once) {
        while (!child_ended && !status_lost) {
            pid_t got = ::waitpid(child, &status, at_once ? WNOHANG : 0);
            if (got == child) {
                child_ended = true;
                break;
            }
            // Zero comes only with WNOHANG and means that the child still runs.
            if (got == 0) return false;
            if (got < 0 && errno == EINTR) continue;
            ADD_FAILURE() << "the wait for " << program << " (process " << child
                          << ") gave no status: "
                          << (got < 0 ? std::strerror(errno) : "another process");
            status_lost = true;
        }
        return true;
    };
    // Waits up to ms for the child to end; false when it still runs.
    auto ended_within = [&](int ms) {
        // The state is checked before the limit, so 0 ms means one check without a sleep. For 500
        // ms there are up to 101 checks with 100 sleeps between them.
        for (int waited = 0; !reaped(true); waited += 5) {
            if (waited >= ms) return false;
            ::usleep(5 * 1000);
        }
        return true;
    };
    // Waits up to ms for the file to start with the bytes, or for the child to end.
    auto shown_within = [&](const std::string& path, const std::string& bytes, int ms) {
        // A file not yet created reads as empty and simply counts as not shown. The check for the
        // child's end saves waiting out the time for output that can no longer come.
        for (int waited = 0; waited < ms; waited += 5) {
            if (read_file(path).starts_with(bytes) || ended_within(0)) return;
            ::usleep(5 * 1000);
        }
    };
    // Without an interrupt asked for, the wait has no time limit.
    if (options.interrupt_after_ms == 0 && options.interrupt_once_shown.empty()) {
        reaped(false);
    } else {
        if (options.interrupt_once_shown.empty())
            ended_within(options.interrupt_after_ms);
        else
            shown_within(options.interrupt_watch.empty() ? err_path : options.interrupt_watch,
                         options.interrupt_once_shown, k_patience_ms);
        // Ctrl-C, and again while the run goes on; a program that Ctrl-C does not end is
        // killed after a while, so the test fails.
        bool ended = ended_within(0);
        if (!ended && options.single_interrupt) {
            ::kill(child, SIGINT);
            ended = ended_within(k_patience_ms);
        }
        // Ten rounds of 500 ms make up the 5 s before SIGKILL.
        for (int sent = 0; !ended && !options.single_interrupt && sent < 10; ++sent) {
            ::kill(child, SIGINT);
            ended = ended_within(500);
        }
        // SIGKILL cannot be caught, so the blocking wait returns; the exit code is then 128 + 9 =
        // 137.
        if (!ended) {
            ::kill(child, SIGKILL);
            reaped(false);
        }
    }
    // A normal exit gives its own code and a signal 128 plus its number, so a run ended by SIGINT
    // (2) gives 130.
    Result result;
    if (!status_lost)
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The status log that ctest names for the program tests: the check after them holds the man
    // pages' EXIT STATUS lists to the statuses the runs gave.
    if (const char* log = std::getenv("VEL_STATUS_LOG"); log && *log && !status_lost)
        std::ofstream(log, std::ios::app)
            << "run " << program.substr(program.find_last_of("/\\") + 1) << ' ' << result.exit_code
            << '\n';
    // The capture files were never opened in this mode, so the result must come from the pipes.
    if (options.through_pipes) {
        result.output = piped_out;
        result.console = piped_err;
        return result;
    }
    result.output = read_file(out_path);
    if (options.stderr_path.empty()) result.console = read_file(err_path);
    return result;
}

#endif

// With k_patience_ms at 20000 the loop makes at most 2000 rounds of about 10 ms. The file name
// goes in unquoted, so a name with spaces must come already quoted for the shell.
std::string shell_wait_for_size(const std::string& file, std::size_t size) {
    return "i=0; while [ \"$(wc -c <" + file + ")\" -lt " + std::to_string(size) +
           " ] && [ $i -lt " + std::to_string(k_patience_ms / 10) +
           " ]; do sleep 0.01; i=$((i + 1)); done";
}

bool under_emulator() { return k_emulator[0] != nullptr; }

std::string veltab_path() { return VEL_VELTAB_PATH; }
std::string veltally_path() { return VEL_VELTALLY_PATH; }
std::string veltab_inject_path() { return VEL_VELTAB_INJECT_PATH; }
std::string veltally_inject_path() { return VEL_VELTALLY_INJECT_PATH; }

// The counts of 1 follow from k_small_run_text, which holds one tab and one ".." line. The names
// stand in the byte order that names_in gives: 'V' sorts before 'b'.
std::vector<SmallRun> small_runs() {
    return {
        {veltab_inject_path(),
         {"DATA", "4"},
         k_veltab_banner + "Expanding Tabs...1 tabs were expanded in file DATA.bak\r\n",
         {"DATA.VEL", "DATA.bak"}},
        {veltally_inject_path(),
         {"DATA.VEL", "x"},
         k_veltally_banner + "Counting records...         1 records were found in DATA.VEL\r\n",
         {"DATA.VEL"}},
    };
}

#ifndef _WIN32
// A file that cannot be opened gives an empty string, not a failure; run relies on this while it
// watches for output. Binary mode keeps CR LF as it is.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The old name is unlinked first, so a read-only file or a link there is replaced, not written
// through. The mode is set last and by fchmod, which allows read-only results and is not narrowed
// by the umask.
void write_file(const std::string& path, std::string_view bytes, unsigned mode) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

// lstat makes a symbolic link count even when its target is missing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    // 0xFFFF cannot be mistaken for a mode, since the mask lets through at most 0xFFF.
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order, so sorting makes the list comparable with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

void make_directory(const std::string& path) { ::mkdir(path.c_str(), 0755); }
#endif

// The permission bits go along with the bytes, so a read-only file gives a read-only copy.
void copy_file(const std::string& from, const std::string& to) {
    write_file(to, read_file(from), mode_of(from));
}

std::string hex(std::string_view bytes) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a byte from 0x80 up could be sign-extended and print as FFFFFFE4
        // instead of E4.
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[i]));
        // Sixteen bytes go on a row: "a\tb" gives "61 09 62", and a 17th byte starts a new line.
        if (i > 0) text += (i % 16 == 0) ? '\n' : ' ';
        text += pair;
    }
    return text;
}

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // When one side is the beginning of the other, this stops at the shorter length, which is then
    // the offset reported.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // Shows up to 48 bytes from 16 before the difference: for offset 20, bytes 4 to 51.
    auto around = [at](std::string_view bytes) {
        std::size_t from = at >= 16 ? at - 16 : 0;
        return hex(bytes.substr(std::min(from, bytes.size()), 48));
    };
    return ::testing::AssertionFailure()
           << "bytes differ at offset " << at << " (actual " << actual.size() << " bytes, expected "
           << expected.size() << ")\nactual   from offset " << (at >= 16 ? at - 16 : 0) << ":\n"
           << around(actual) << "\nexpected from offset " << (at >= 16 ? at - 16 : 0) << ":\n"
           << around(expected);
}

bool is_error_line(std::string_view output, int number) {
    char head[32];
    std::snprintf(head, sizeof head, "Runtime error %03d at ", number);
    std::string_view prefix = head;
    // For number 5 the prefix "Runtime error 005 at " has 21 characters, so only a text of 21 + 9
    // + 3 = 33 can match. Checking the size first keeps the later indexes in range and rules out
    // anything after the line.
    if (output.size() != prefix.size() + 9 + 3 || output.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view location = output.substr(prefix.size(), 9);
    for (std::size_t i = 0; i < 9; ++i) {
        char c = location[i];
        // Index 4 is the colon in XXXX:YYYY; lower-case hex digits are refused.
        bool ok = i == 4 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok) return false;
    }
    return output.substr(prefix.size() + 9) == ".\r\n";
}

} // namespace test
