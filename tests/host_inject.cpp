// A host for whole-program fault injection: forwards to the real host and fails the k-th
// host call, as the environment says.
//
//   VEL_INJECT=K:E           call K (counting every open, create, input check, read, write,
//                            close, rename and console or output write from 1) fails with
//                            errno E; E = 0 makes a write short: half of it goes out, then ENOSPC
//   VEL_INJECT_LOG=PATH      at the exit, PATH receives one letter per call made, in order
//   VEL_INJECT_STARTED=PATH  PATH is made as the run starts (the host's start), so a test can
//                            tell a run the system refused to load from one that died later
//   VEL_REFUSE_NOREPLACE=1   rename takes the link-and-unlink path (POSIX)
//   VEL_INJECT_INPUT_FSTAT=E the look at the input VELTAB opened (inside its input call) fails
//                            with errno E (POSIX)
//   VEL_SCAN_PATH=NAME       the scans take that path (portable, sse2, avx2, avx512) where it
//                            is no wider than the one chosen, so that every path runs on one
//                            machine
//   VEL_READ_PLAN=S:F:R      a file of F bytes or more is read in stretches of S bytes by up to
//                            R readers, as if the machine had R processors (small stretches put
//                            their edges everywhere in a small file)
//   VEL_INJECT_READ_AT=P:E   a read at an offset (by one of several readers) that takes in byte
//                            P fails with errno E; P:E:N only the N-th such read
//   VEL_INJECT_THREADS=N     the system grants N threads and refuses the next with EAGAIN
//   VEL_INJECT_WRITE=N:E     the N-th write made by a thread of the program's (writing behind)
//                            fails with errno E; those writes are neither counted nor logged
//   VEL_INJECT_MAP=E         mapping a file fails with errno E, so that the program reads it
//                            instead (the mapping is neither counted nor logged)
//   VEL_SLOW_WRITES=MS       each write of a program thread takes MS milliseconds more, as on a
//                            slow disk, so that the program runs ahead of its writes
//   VEL_INJECT_REPLACE=NAME  once the reads at an offset have taken in as many bytes as the file
//                            held at the first of them (every stretch is read), the bytes of
//                            NAME.new are written over the file NAME in place and NAME is cut
//                            to their size, as another program may change a file being counted
//   VEL_INJECT_PROCESSORS=N  the machine lends N processors (the read plan left as it is)
//
// Another user at work in the directory, at an exact step of the run (POSIX):
//   VEL_INJECT_RUN=K:COMMAND  just before call K (counted as VEL_INJECT counts them) the shell
//                            runs COMMAND in the run's directory
//   VEL_INJECT_STEP=S:COMMAND the shell runs COMMAND when the real host comes to its step S
//                            inside a call, the first time: "renamed" (the held file's new name
//                            made, not yet checked), "link refused" (a create's open that
//                            refuses a link failed, its failure not yet looked at)
//   VEL_INJECT_NEW_NAME=WHAT the check of a held file's new name sees another device (WHAT =
//                            device: another file system) or another inode number (inode: a file
//                            system whose inode numbers are not stable) under that name
// A command that fails ends the run at once with "hook failed" and exit code 98.
//
// The threads' edges, each made certain rather than likely (POSIX):
//   VEL_BREAK_AT_WRITE=N     the N-th write of a program thread sends SIGINT to the process
//                            first, and goes on only once the main thread has begun a wait with
//                            the break set (the stop's wait for the write under way), or after
//                            k_hold_ms
//   VEL_BREAK_AT_FAILED_WRITE=1  the break flag is set (without a signal, so that no wait
//                            ends early) as a program thread's write fails (VEL_INJECT_WRITE)
//   VEL_BREAK_AT_READ_AT=N   the N-th read at an offset sends SIGINT to the process first
//   VEL_REFUSE_THREAD=N      the N-th thread start is refused with EAGAIN, the others granted
//   VEL_THREAD_LOG=PATH      at the exit, PATH receives "reads R writes W\n": the reads at an
//                            offset and the writes of program threads made in the run
//
// The programs allocate nothing while they run: every buffer is static storage. An allocation
// ends the run at once with "allocation" on standard error and exit code 99, which no table has.
#include "common/host.h"
#include "common/readers.h"
#include "common/scan.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vel::real {
#include "common/host_calls.inc"
#ifndef _WIN32
extern bool g_refuse_noreplace;
extern int g_input_fstat_error;
#endif
} // namespace vel::real

#ifndef _WIN32
#include <csignal>
#include <unistd.h>
#endif

namespace {

long g_target = 0;
long long g_read_at_fault = -1;
int g_read_at_error = 0;
long g_read_at_only = 0;
std::atomic<long> g_read_at_hits{0};
long g_threads_granted = -1;
int g_processors = 0;
long g_thread_write_target = 0;
int g_thread_write_error = 0;
std::atomic<long> g_thread_writes{0};
long g_slow_writes_ms = 0;
int g_map_error = 0;
// The threads the program starts make calls of their own, in their own order: only the main
// thread's calls are counted and logged.
thread_local bool t_program_thread = false;
int g_error = 0;
long g_count = 0;
char g_log[1 << 20];
std::size_t g_logged = 0;

void configure_swaps();

// A file changed while it is read: the moment is the one at which the readers have read all of
// it, so that what the program shows after it can only come from the bytes it read before.
const char* g_replace_name = nullptr;
std::atomic<std::uint64_t> g_read_at_bytes{0};
std::atomic<std::int64_t> g_replace_size{-1};
std::atomic<bool> g_replaced{false};
int g_lent_processors = 0;

void configure_file_change() {
    g_replace_name = std::getenv("VEL_INJECT_REPLACE");
    if (const char* lent = std::getenv("VEL_INJECT_PROCESSORS"))
        g_lent_processors = static_cast<int>(std::strtol(lent, nullptr, 10));
}

// Writes NAME.new over NAME in place and cuts NAME to its size.
void replace_file() {
    static char s_new_name[4096];
    static char s_chunk[1 << 16];
    std::snprintf(s_new_name, sizeof s_new_name, "%s.new", g_replace_name);
    std::FILE* from = std::fopen(s_new_name, "rb");
    std::FILE* to = std::fopen(g_replace_name, "r+b");
    if (from == nullptr || to == nullptr) std::abort();
    long size = 0;
    for (std::size_t n; (n = std::fread(s_chunk, 1, sizeof s_chunk, from)) > 0;) {
        if (std::fwrite(s_chunk, 1, n, to) != n) std::abort();
        size += static_cast<long>(n);
    }
    if (std::fflush(to) != 0) std::abort();
#ifdef _WIN32
    if (_chsize_s(_fileno(to), size) != 0) std::abort();
#else
    if (::ftruncate(fileno(to), size) != 0) std::abort();
#endif
    std::fclose(to);
    std::fclose(from);
}

// After each read at an offset: the file is changed once the reads have taken in all of it.
void count_read_at(int handle, long got) {
    if (g_replace_name == nullptr || got <= 0) return;
    if (std::int64_t unset = -1; g_replace_size.load() < 0)
        g_replace_size.compare_exchange_strong(unset, vel::real::file_size(handle));
    std::uint64_t read = g_read_at_bytes += static_cast<std::uint64_t>(got);
    if (read >= static_cast<std::uint64_t>(g_replace_size.load()) && !g_replaced.exchange(true))
        replace_file();
}

// The threads' edges.
long g_break_at_write = 0;
long g_break_at_read_at = 0;
long g_refuse_thread = 0;
bool g_break_at_failed_write = false;
std::atomic<bool> g_break_set{false};
std::atomic<long> g_read_ats{0};
std::atomic<bool> g_main_waits_after_break{false};
constexpr std::int64_t k_hold_ms = 10000;

void send_break() {
#ifndef _WIN32
    // To the process: the thread that sends it blocks every signal, the main thread takes it.
    ::kill(::getpid(), SIGINT);
#endif
}

void configure() {
    static bool done = false;
    if (done) return;
    done = true;
    if (const char* fault = std::getenv("VEL_INJECT")) {
        char* rest = nullptr;
        g_target = std::strtol(fault, &rest, 10);
        if (rest && *rest == ':') g_error = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
    }
#ifndef _WIN32
    if (const char* refuse = std::getenv("VEL_REFUSE_NOREPLACE"))
        vel::real::g_refuse_noreplace = std::strcmp(refuse, "1") == 0;
    if (const char* look = std::getenv("VEL_INJECT_INPUT_FSTAT"))
        vel::real::g_input_fstat_error = static_cast<int>(std::strtol(look, nullptr, 10));
#endif
    if (const char* plan = std::getenv("VEL_READ_PLAN")) {
        char* rest = nullptr;
        vel::g_read_plan.stretch = std::strtoul(plan, &rest, 10);
        if (rest && *rest == ':') vel::g_read_plan.smallest = std::strtoull(rest + 1, &rest, 10);
        if (rest && *rest == ':') {
            g_processors = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
            vel::g_read_plan.most_readers = g_processors;
        }
    }
    if (const char* fault = std::getenv("VEL_INJECT_READ_AT")) {
        char* rest = nullptr;
        g_read_at_fault = std::strtoll(fault, &rest, 10);
        if (rest && *rest == ':')
            g_read_at_error = static_cast<int>(std::strtol(rest + 1, &rest, 10));
        if (rest && *rest == ':') g_read_at_only = std::strtol(rest + 1, nullptr, 10);
    }
    if (const char* fault = std::getenv("VEL_INJECT_WRITE")) {
        char* rest = nullptr;
        g_thread_write_target = std::strtol(fault, &rest, 10);
        if (rest && *rest == ':')
            g_thread_write_error = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
    }
    if (const char* map = std::getenv("VEL_INJECT_MAP"))
        g_map_error = static_cast<int>(std::strtol(map, nullptr, 10));
    if (const char* slow = std::getenv("VEL_SLOW_WRITES"))
        g_slow_writes_ms = std::strtol(slow, nullptr, 10);
    configure_file_change();
    if (const char* granted = std::getenv("VEL_INJECT_THREADS"))
        g_threads_granted = std::strtol(granted, nullptr, 10);
    configure_swaps();
    if (const char* at = std::getenv("VEL_BREAK_AT_WRITE"))
        g_break_at_write = std::strtol(at, nullptr, 10);
    if (const char* at = std::getenv("VEL_BREAK_AT_READ_AT"))
        g_break_at_read_at = std::strtol(at, nullptr, 10);
    if (const char* at = std::getenv("VEL_BREAK_AT_FAILED_WRITE"))
        g_break_at_failed_write = std::strcmp(at, "1") == 0;
    if (const char* nth = std::getenv("VEL_REFUSE_THREAD"))
        g_refuse_thread = std::strtol(nth, nullptr, 10);
    if (const char* name = std::getenv("VEL_SCAN_PATH")) {
        constexpr std::string_view k_names[] = {"portable", "sse2", "avx2", "avx512"};
        for (std::size_t i = 0; i < std::size(k_names); ++i) {
            auto named = static_cast<vel::scan::Path>(i);
            if (name == k_names[i] && named <= vel::scan::g_path) vel::scan::use_path(named);
        }
    }
}

void run_before(long call);

// True when this call is the one to fail.
bool hit(char kind) {
    configure();
    if (g_logged < sizeof g_log) g_log[g_logged++] = kind;
    run_before(++g_count);
    return g_count == g_target;
}

} // namespace

// Names changed at an exact step: the shell's commands, before a counted call or at a step
// inside one.
#ifndef _WIN32
namespace vel::real {
extern void (*g_at_step)(const char* step);
extern char g_new_name_differs;
} // namespace vel::real
#endif

namespace {

long g_run_call = 0;
const char* g_run_command = nullptr;
std::string_view g_step;
const char* g_step_command = nullptr;

[[noreturn]] void hook_failed() {
    static const char k_line[] = "hook failed\r\n";
    vel::real::console_write(k_line, sizeof k_line - 1);
    vel::real::exit(98);
}

// What the command prints goes nowhere: the run's console and output stay the run's own.
void run_command([[maybe_unused]] const char* command) {
#ifndef _WIN32
    static char line[8192];
    constexpr std::string_view quiet = "exec </dev/null >/dev/null 2>&1; ";
    std::size_t length = std::strlen(command);
    if (quiet.size() + length >= sizeof line) hook_failed();
    std::memcpy(line, quiet.data(), quiet.size());
    std::memcpy(line + quiet.size(), command, length + 1);
    if (std::system(line) != 0) hook_failed();
#else
    hook_failed();
#endif
}

[[maybe_unused]] void at_step(const char* step) {
    if (!g_step_command || step != g_step) return;
    const char* command = g_step_command;
    g_step_command = nullptr;
    run_command(command);
}

void configure_swaps() {
    if (const char* run = std::getenv("VEL_INJECT_RUN")) {
        char* rest = nullptr;
        g_run_call = std::strtol(run, &rest, 10);
        if (rest && *rest == ':') g_run_command = rest + 1;
    }
#ifndef _WIN32
    if (const char* step = std::getenv("VEL_INJECT_STEP")) {
        if (const char* colon = std::strchr(step, ':')) {
            g_step = std::string_view(step, static_cast<std::size_t>(colon - step));
            g_step_command = colon + 1;
            vel::real::g_at_step = at_step;
        }
    }
    if (const char* what = std::getenv("VEL_INJECT_NEW_NAME")) {
        std::string_view differs = what;
        vel::real::g_new_name_differs = differs == "device" ? 'd' : differs == "inode" ? 'i' : 0;
    }
#endif
}

void run_before(long call) {
    if (g_run_command && call == g_run_call) run_command(g_run_command);
}

} // namespace

namespace vel::host {

int start() {
    configure();
    int result = real::start();
    // The program's own code has begun: a run that dies from here on did not die at its load.
    if (const char* path = std::getenv("VEL_INJECT_STARTED")) {
        int handle = real::create(path, -1, nullptr);
        if (handle >= 0) real::close(handle);
    }
    return result;
}

void arguments(int* count, char*** values) { real::arguments(count, values); }

int open(const char* name, Access access, FileInfo* info) {
    if (hit(access == Access::read_write ? 'O' : 'o')) return -g_error;
    return real::open(name, access, info);
}

int create(const char* name, int model, FileInfo* info) {
    if (hit('c')) return -g_error;
    return real::create(name, model, info);
}

int open_input(const char* name) {
    if (hit('i')) return -g_error;
    return real::open_input(name);
}

long read(int handle, void* buffer, std::size_t size) {
    if (hit('r')) return -g_error;
    return real::read(handle, buffer, size);
}

long write(int handle, const void* buffer, std::size_t size) {
    if (hit('w')) {
        if (g_error != 0) return -g_error;
        real::write(handle, buffer, size / 2);
        return -ENOSPC;
    }
    return real::write(handle, buffer, size);
}

// The writes of program threads (writing behind) are neither counted nor logged.
long write_disk(int handle, const void* buffer, std::size_t size) {
    if (!t_program_thread) {
        if (hit('w')) return -(g_error ? g_error : ENOSPC);
        return real::write_disk(handle, buffer, size);
    }
    // The real host's clock, not the test host's own, which moves only when read.
    for (std::int64_t until = real::clock_ms() + g_slow_writes_ms; real::clock_ms() < until;) {}
    long nth = ++g_thread_writes;
    if (nth == g_break_at_write) {
        send_break();
        for (std::int64_t until = real::clock_ms() + k_hold_ms;
             !g_main_waits_after_break.load() && real::clock_ms() < until;) {}
    }
    if (nth == g_thread_write_target) {
        if (g_break_at_failed_write) g_break_set.store(true);
        return -g_thread_write_error;
    }
    return real::write_disk(handle, buffer, size);
}

int map_file(int handle, const unsigned char** bytes, std::uint64_t* size) {
    configure();
    if (g_map_error != 0) return -g_map_error;
    return real::map_file(handle, bytes, size);
}

void unmap_file(const unsigned char* bytes, std::uint64_t size) { real::unmap_file(bytes, size); }

int close(int handle) {
    int result = real::close(handle);
    if (hit('x')) return -(g_error ? g_error : EIO);
    return result;
}

int rename(const char* from, const char* to, int held) {
    if (hit('n')) return -g_error;
    return real::rename(from, to, held);
}

bool name_may_wait(const char* name) { return real::name_may_wait(name); }
bool directory_of_exists(const char* name) { return real::directory_of_exists(name); }
std::size_t own_path(char* buffer, std::size_t size) { return real::own_path(buffer, size); }
void window_size(int* columns, int* rows) { real::window_size(columns, rows); }
bool break_flag() { return g_break_set.load() || real::break_flag(); }

// A clock that moves one millisecond each time it is read, never with the wall: the calls a run
// makes, the console's timed writes included, are the same in every run, however slow the
// machine (an emulator, a loaded CI host), so call K is the same call in each.
std::int64_t clock_ms() {
    static std::int64_t s_now = 0;
    return ++s_now;
}

long console_write(const void* bytes, std::size_t size) {
    if (hit('e')) return -(g_error ? g_error : ENOSPC);
    return real::console_write(bytes, size);
}

long output_write(const void* bytes, std::size_t size) {
    if (hit('s')) return -(g_error ? g_error : ENOSPC);
    return real::output_write(bytes, size);
}

// The readers' calls come from their threads: they are neither counted nor logged.
std::int64_t file_size(int handle) { return real::file_size(handle); }

long read_at(int handle, void* buffer, std::size_t size, std::uint64_t offset) {
    if (++g_read_ats == g_break_at_read_at) send_break();
    if (g_read_at_fault >= 0 && offset <= static_cast<std::uint64_t>(g_read_at_fault) &&
        static_cast<std::uint64_t>(g_read_at_fault) < offset + size &&
        (g_read_at_only == 0 || ++g_read_at_hits == g_read_at_only))
        return -g_read_at_error;
    long got = real::read_at(handle, buffer, size, offset);
    count_read_at(handle, got);
    return got;
}

int processors() {
    configure();
    if (g_lent_processors > 0) return g_lent_processors;
    return g_processors > 0 ? g_processors : real::processors();
}

struct ThreadStart {
    void (*run)(void*);
    void* context;
};
ThreadStart g_thread_starts[64];

void run_program_thread(void* start) {
    t_program_thread = true;
    auto* what = static_cast<ThreadStart*>(start);
    what->run(what->context);
}

int thread_start(void (*run)(void*), void* context) {
    static long s_asked = 0;
    static long s_started = 0;
    if (++s_asked == g_refuse_thread) return -EAGAIN;
    if (g_threads_granted >= 0 && s_started >= g_threads_granted) return -EAGAIN;
    ThreadStart& start = g_thread_starts[s_started % 64];
    start = {run, context};
    ++s_started;
    return real::thread_start(run_program_thread, &start);
}

void thread_join(int thread) { real::thread_join(thread); }
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    if (!t_program_thread && real::break_flag()) g_main_waits_after_break.store(true);
    real::wait_while(word, value);
}
void wake(std::atomic<std::uint32_t>& word) { real::wake(word); }

void exit(int code) {
    if (const char* path = std::getenv("VEL_THREAD_LOG")) {
        char line[64];
        int length = std::snprintf(line, sizeof line, "reads %ld writes %ld\n", g_read_ats.load(),
                                   g_thread_writes.load());
        int handle = real::create(path, -1, nullptr);
        if (handle >= 0 && length > 0) {
            real::write(handle, line, static_cast<std::size_t>(length));
            real::close(handle);
        }
    }
    if (const char* path = std::getenv("VEL_INJECT_LOG")) {
        int handle = real::create(path, -1, nullptr);
        if (handle >= 0) {
            real::write(handle, g_log, g_logged);
            real::close(handle);
        }
    }
    real::exit(code);
}

} // namespace vel::host

namespace {

[[noreturn]] void allocated() {
    static const char k_line[] = "allocation\r\n";
    vel::real::console_write(k_line, sizeof k_line - 1);
    vel::real::exit(99);
}

} // namespace

void* operator new(std::size_t) { allocated(); }
void* operator new(std::size_t, std::align_val_t) { allocated(); }
void* operator new[](std::size_t) { allocated(); }
void* operator new[](std::size_t, std::align_val_t) { allocated(); }
void operator delete(void*) noexcept {}
void operator delete(void*, std::size_t) noexcept {}
void operator delete(void*, std::align_val_t) noexcept {}
void operator delete(void*, std::size_t, std::align_val_t) noexcept {}
void operator delete[](void*) noexcept {}
void operator delete[](void*, std::size_t) noexcept {}
void operator delete[](void*, std::align_val_t) noexcept {}
void operator delete[](void*, std::size_t, std::align_val_t) noexcept {}
