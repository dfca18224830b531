// Test support: throwaway directories, running a built program, bytes shown as hex.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

  private:
    std::string m_path;
};

struct Result {
    int exit_code = -1; // -1 when the run's status could not be had (the test has failed then)
    std::string console; // standard error
    std::string output;  // standard output
};

// How long a test waits for what a run is to show before it takes the run as failed: long
// enough for a loaded machine, an emulator or wine.
inline constexpr int k_patience_ms = 20000;

struct RunOptions {
    std::string stderr_path;    // where standard error goes instead of being captured
    std::string shell_prefix;   // run through /bin/sh with this in front (ulimit and the like)
    int interrupt_after_ms = 0; // SIGINT when still running this long after the start
    // SIGINT as soon as the captured console (the file interrupt_watch names, when set) starts
    // with these bytes, or when k_patience_ms have passed without them. Either way SIGINT again
    // every half second while the run goes on (a second Ctrl-C), and SIGKILL 5 s later, unless
    // single_interrupt is set.
    std::string interrupt_once_shown;
    std::string interrupt_watch;
    // One SIGINT only: a run that does not end by itself within k_patience_ms is killed.
    bool single_interrupt = false;
    std::vector<std::string> environment; // NAME=VALUE added to the program's environment
    bool through_pipes = false;           // capture through pipes, which no file-size limit touches
    std::string argument_zero;            // the program's argument 0 in place of its path
};

// Runs program with arguments in directory, standard input from /dev/null.
Result run(const std::string& program, const std::vector<std::string>& arguments,
           const std::string& directory, const RunOptions& options = {});

// A shell command that waits until the file holds at least size bytes, k_patience_ms at most.
std::string shell_wait_for_size(const std::string& file, std::size_t size);

// Whether the programs run under an emulator (a cross build), which sets their argument 0.
bool under_emulator();

// Whether the programs under test are the Windows programs, run under wine: a case that cannot
// apply to them skips itself, saying why.
#ifdef VEL_TEST_WINDOWS
inline constexpr bool k_windows_programs = true;
#else
inline constexpr bool k_windows_programs = false;
#endif

std::string veltab_path();
std::string veltally_path();
// The same programs over the fault-injecting host.
std::string veltab_inject_path();
std::string veltally_inject_path();

// The smallest whole run of each program over the fault-injecting host: a file DATA.VEL holding
// k_small_run_text, the arguments, the console a whole run shows and the names it leaves.
struct SmallRun {
    std::string program;
    std::vector<std::string> arguments;
    std::string console;
    std::vector<std::string> names;
};
inline const std::string k_small_run_text = "a\tb\r\n..\r\n";
std::vector<SmallRun> small_runs();

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes, unsigned mode = 0644);
bool exists(const std::string& path);
unsigned mode_of(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& directory);
void copy_file(const std::string& from, const std::string& to);
void make_directory(const std::string& path);
#ifdef _WIN32
// UTF-8 and the system's UTF-16, both ways.
std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);
#endif

std::string hex(std::string_view bytes);

// Compares bytes; a mismatch shows the first differing offset and both sides in hex.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);

// A small fast generator, so that random cases are the same on every run.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// "Runtime error NNN at XXXX:YYYY.\r\n" for the number, with any location.
bool is_error_line(std::string_view output, int number);

} // namespace test

#define EXPECT_BYTES(actual, expected) EXPECT_TRUE(::test::same_bytes((actual), (expected)))
