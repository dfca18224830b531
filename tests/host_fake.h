// A host for layer tests: forwards to the real host, captures the console and standard
// output, fails the n-th call of a kind with a chosen errno, keeps a clock the test moves, and
// turns the exit into an exception the test can catch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace vel::fake {

enum class Call {
    open,
    create,
    open_input,
    read,
    write,
    close,
    rename,
    console_write,
    output_write,
    count
};

struct Exit {
    int code;
};

// No faults, no counts, nothing captured, break flag clear, the clock at 0.
void reset();
// The nth call (from 1) of that kind fails with error.
void fail(Call call, int nth, int error);
int calls(Call call);
void set_break(bool on);
// The host clock stands still until a test moves it.
void advance_clock(std::int64_t ms);

// Run in the thread that asks, before each wait and each wake the runtime asks of the host, so
// that a test can order two threads' steps around them; a wait hook that gives true ends that
// wait at once, as a wait may. reset() removes them.
using WaitHook = std::function<bool(const std::atomic<std::uint32_t>& word, std::uint32_t value)>;
using WakeHook = std::function<void(std::atomic<std::uint32_t>& word)>;
void on_wait(WaitHook hook);
void on_wake(WakeHook hook);

// Run in place of the console write that captures: it takes the bytes of each console write
// (adding what the reader takes to console()) and gives what the write returns, so that a test
// can deliver Ctrl-C inside a write. reset() removes it.
using ConsoleWriteHook = std::function<long(const char* bytes, std::size_t size)>;
void on_console_write(ConsoleWriteHook hook);
// The processors the host gives a run, in place of the machine's free ones (0: the machine's).
void set_processors(int count);

std::string& console();
std::string& output();

} // namespace vel::fake
