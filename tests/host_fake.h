// A host for layer tests: forwards to the real host, captures the console and standard
// output, fails the n-th call of a kind with a chosen errno, keeps a clock the test moves, and
// turns the exit into an exception the test can catch.
#pragma once

#include <cstdint>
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

std::string& console();
std::string& output();

} // namespace vel::fake
