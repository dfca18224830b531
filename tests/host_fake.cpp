// The fault-injecting host; the real host is compiled into vel::real beside it.
#include "host_fake.h"

#include "common/host.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vel::real {
#include "common/host_calls.inc"
}

namespace vel::fake {

// A planned failure. It stays in g_faults after it fires, but since counts only grow, it matches
// one call at most until reset() clears both.
struct Fault {
    Call call;
    int nth;
    int error;
};

// One counter per kind, indexed by the enum's value; Call::count is last in the enum, so it gives
// the size.
int g_counts[static_cast<int>(Call::count)] = {};
std::vector<Fault> g_faults;
bool g_break = false;
std::int64_t g_clock_ms = 0;
std::string g_console;
std::string g_output;
// A thread of the program's (the writer) may outlive a test and wait while the next sets its
// hooks: each call takes its own copy.
std::mutex g_hooks;
WaitHook g_on_wait;
WakeHook g_on_wake;
ConsoleWriteHook g_on_console_write;
int g_processors = 0;

// Returns a copy made under the lock, so the hook itself runs with the lock free: it may block, or
// set another hook, without a deadlock.
WaitHook wait_hook() {
    std::lock_guard lock(g_hooks);
    return g_on_wait;
}
WakeHook wake_hook() {
    std::lock_guard lock(g_hooks);
    return g_on_wake;
}

// The errno this call is to fail with, or 0.
int injected(Call call) {
    // The count goes up before the comparison, so the first call is 1. With fail(Call::write, 2,
    // ENOSPC), write 1 goes through, write 2 gets ENOSPC and write 3 goes through again.
    int n = ++g_counts[static_cast<int>(call)];
    // If two faults name the same call and number, the one added first wins.
    for (const Fault& fault : g_faults)
        if (fault.call == call && fault.nth == n) return fault.error;
    return 0;
}

void reset() {
    for (int& count : g_counts) count = 0;
    g_faults.clear();
    g_break = false;
    g_clock_ms = 0;
    g_console.clear();
    g_output.clear();
    // Set through the locking setters, as a thread left from an earlier test may be copying a hook
    // now. g_hooks is not recursive, so reset() must not hold it here.
    on_wait(nullptr);
    on_wake(nullptr);
    g_processors = 0;
    g_on_console_write = nullptr;
}

// nth counts from the last reset(), not from here: after three reads, nth = 1 for read no longer
// matches.
void fail(Call call, int nth, int error) { g_faults.push_back({call, nth, error}); }
// Includes the calls that were made to fail.
int calls(Call call) { return g_counts[static_cast<int>(call)]; }
void set_break(bool on) { g_break = on; }
void advance_clock(std::int64_t ms) { g_clock_ms += ms; }
void on_wait(WaitHook hook) {
    std::lock_guard lock(g_hooks);
    g_on_wait = std::move(hook);
}
void on_wake(WakeHook hook) {
    std::lock_guard lock(g_hooks);
    g_on_wake = std::move(hook);
}
void set_processors(int count) { g_processors = count; }
void on_console_write(ConsoleWriteHook hook) { g_on_console_write = std::move(hook); }
std::string& console() { return g_console; }
std::string& output() { return g_output; }

} // namespace vel::fake

namespace vel::host {

using fake::Call;
using fake::injected;

int start() { return 0; }
// The real host sees the arguments (it may look up argument 0 in them), but what start() was
// handed stays: on Windows the real host would take the test's own command line instead.
void arguments(int* count, char*** values) {
    int real_count = *count;
    char** real_values = *values;
    real::arguments(&real_count, &real_values);
}

int open(const char* name, Access access, FileInfo* info) {
    // An injected failure returns before the real host is reached, so no file is opened and info
    // is left untouched.
    if (int error = injected(Call::open)) return -error;
    return real::open(name, access, info);
}

int create(const char* name, int model, FileInfo* info) {
    if (int error = injected(Call::create)) return -error;
    return real::create(name, model, info);
}

int open_input(const char* name) {
    if (int error = injected(Call::open_input)) return -error;
    return real::open_input(name);
}

long read(int handle, void* buffer, std::size_t size) {
    if (int error = injected(Call::read)) return -error;
    return real::read(handle, buffer, size);
}

long write(int handle, const void* buffer, std::size_t size) {
    if (int error = injected(Call::write)) return -error;
    return real::write(handle, buffer, size);
}

int close(int handle) {
    // The real close comes first, so an injected failure does not leak the handle. The injected
    // error replaces the real result.
    int result = real::close(handle);
    if (int error = injected(Call::close)) return -error;
    return result;
}

int rename(const char* from, const char* to, int held) {
    if (int error = injected(Call::rename)) return -error;
    return real::rename(from, to, held);
}

bool name_may_wait(const char* name) { return real::name_may_wait(name); }
bool directory_of_exists(const char* name) { return real::directory_of_exists(name); }
std::size_t own_path(char* buffer, std::size_t size) { return real::own_path(buffer, size); }

void window_size(int* columns, int* rows) {
    *columns = 80;
    *rows = 25;
}

bool break_flag() { return fake::g_break; }
std::int64_t clock_ms() { return fake::g_clock_ms; }

long console_write(const void* bytes, std::size_t size) {
    // Faults come before the hook, so the hook never sees a write that was made to fail.
    if (int error = injected(Call::console_write)) return -error;
    // The hook's result goes back unchanged, so it can stand for a short or failed write; nothing
    // reaches g_console unless the hook adds it.
    if (fake::g_on_console_write) return fake::g_on_console_write(static_cast<const char*>(bytes), size);
    fake::g_console.append(static_cast<const char*>(bytes), size);
    return static_cast<long>(size);
}

long output_write(const void* bytes, std::size_t size) {
    if (int error = injected(Call::output_write)) return -error;
    fake::g_output.append(static_cast<const char*>(bytes), size);
    return static_cast<long>(size);
}

// Unwinds only the calling thread, so a test catches it only around calls made on its own thread.
void exit(int code) { throw fake::Exit{code}; }

int map_file(int handle, const unsigned char** bytes, std::uint64_t* size) {
    return real::map_file(handle, bytes, size);
}
void unmap_file(const unsigned char* bytes, std::uint64_t size) { real::unmap_file(bytes, size); }
std::int64_t file_size(int handle) { return real::file_size(handle); }
long read_at(int handle, void* buffer, std::size_t size, std::uint64_t offset) {
    return real::read_at(handle, buffer, size, offset);
}
// Not counted: a fault set for Call::write leaves these writes alone.
long write_disk(int handle, const void* buffer, std::size_t size) {
    return real::write_disk(handle, buffer, size);
}
// Both macros must be defined before the include for its text to see them; processors, wait_while
// and wake are defined below.
#define VEL_TEST_HOST_WAITS 1
#define VEL_TEST_HOST_PROCESSORS 1
#include "tests/host_threads_real.inc"
int processors() { return fake::g_processors > 0 ? fake::g_processors : real::processors(); }
// The waits and wakes pass the test's hooks first.
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    // On true the word may still hold value, so the caller must check it again after this returns.
    if (fake::WaitHook hook = fake::wait_hook(); hook && hook(word, value)) return;
    real::wait_while(word, value);
}
void wake(std::atomic<std::uint32_t>& word) {
    // The hook runs before the real wake and cannot cancel it.
    if (fake::WakeHook hook = fake::wake_hook()) hook(word);
    real::wake(word);
}

} // namespace vel::host
