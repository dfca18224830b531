// The POSIX host's console: the start (the break's signal, the standard streams, the stack),
// the window's size, the clock, the console's and standard output's writes, and the exit.
#include "host_posix.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif

extern "C" char** environ;

namespace vel::VEL_HOST_NAMESPACE {

// Set by the handler, looked at by the main thread (the only one that takes SIGINT): an atomic
// that is lock-free is safe in a handler, and any thread may look at it.
std::atomic<int> g_break{0};
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

extern "C" void on_interrupt(int) { g_break.store(1, std::memory_order_relaxed); }

// What a run may need of the main thread's stack below the host's start: several times the
// deepest path measured, so that a run never runs short halfway (docs/performance.md).
constexpr std::uint64_t k_stack_needed = 32 * 1024;

// The end (highest address) of the main thread's stack; 0 where the host cannot tell.
std::uintptr_t stack_end() {
#if defined(__linux__)
    // The kernel puts the executable's name last, one word below the stack's end.
    if (auto name = static_cast<std::uintptr_t>(::getauxval(AT_EXECFN)); name != 0)
        return name + std::strlen(reinterpret_cast<const char*>(name)) + 1 + sizeof(void*);
#endif
    // Elsewhere the environment's strings lie near the end; a page more for what lies above.
    std::uintptr_t end = 0;
    for (char** entry = environ; entry && *entry; ++entry) {
        auto last = reinterpret_cast<std::uintptr_t>(*entry) + std::strlen(*entry) + 1;
        if (last > end) end = last;
    }
    return end == 0 ? 0 : end + static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

// Whether the main thread's stack, as far as its limit (ulimit -s) lets it grow, has room below
// here for what a run needs. A run that would run out of it halfway stops before it begins.
bool stack_suffices() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t end = stack_end();
    std::uint64_t used = end > here ? end - here : 0;
    // The stack grows by whole pages.
    auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t allowed = static_cast<std::uint64_t>(limit.rlim_cur) & ~(page - 1);
    return allowed >= used + k_stack_needed;
}

} // namespace

int start() {
    if (!stack_suffices()) return -ENOMEM;
    // A standard stream that was closed gets /dev/null, read-only: no file the program opens
    // can take its number, and writing to it still fails as writing to a closed stream does.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
        if (opened < 0) return -errno;
        if (opened != fd) {
            ::close(opened);
            return -EBADF;
        }
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns when the break comes
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    return 0;
}

void window_size(int* columns, int* rows) {
    *columns = 80;
    *rows = 25;
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        *columns = size.ws_col;
        *rows = size.ws_row;
    }
}

bool break_flag() { return broken(); }

std::int64_t clock_ms() {
    struct timespec now {};
#if defined(CLOCK_MONOTONIC_COARSE)
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// After Ctrl-C no console write waits: the break has come and gone, and nothing would end the
// wait (a reader that stopped reading). What the console takes at once goes out, in parts no
// larger than the system writes whole, each only once the descriptor is ready; the rest is lost.
long write_at_once(int handle, const void* buffer, std::size_t size) {
    auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        struct pollfd ready {};
        ready.fd = handle;
        ready.events = POLLOUT;
        int n = ::poll(&ready, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (ready.revents & POLLOUT) == 0) return -EINTR;
        std::size_t left = size - done;
        ssize_t wrote = ::write(handle, bytes + done, left < PIPE_BUF ? left : PIPE_BUF);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (wrote == 0) return -ENOSPC;
        done += static_cast<std::size_t>(wrote);
    }
    return static_cast<long>(done);
}

#if defined(__linux__) || defined(__FreeBSD__)
// Whether the console is a pipe or a socket: a write there waits as long as its reader does not
// read. 0 not yet asked, 1 yes, 2 no.
int g_console_waits = 0;

bool console_may_wait() {
    if (g_console_waits == 0) {
        struct stat st {};
        bool waits =
            ::fstat(STDERR_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
        g_console_waits = waits ? 1 : 2;
    }
    return g_console_waits == 1;
}

// A console write into a pipe that may wait: the break is looked at with SIGINT held back, and
// the wait for room lets it in only while it waits (ppoll), so a Ctrl-C that comes just before
// the wait still ends it. Each write then takes no more than the room the pipe was seen to have,
// and never waits itself.
long write_waiting_for_room(int handle, const void* buffer, std::size_t size) {
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    long result = 0;
    while (done < size) {
        if (broken()) {
            result = -EINTR;
            break;
        }
        struct pollfd ready {};
        ready.fd = handle;
        ready.events = POLLOUT;
        int n = ::ppoll(&ready, 1, nullptr, &before);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = -errno;
            break;
        }
        if ((ready.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
        std::size_t left = size - done;
        ssize_t wrote = ::write(handle, bytes + done, left < PIPE_BUF ? left : PIPE_BUF);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            result = -errno;
            break;
        }
        if (wrote == 0) {
            result = -ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result < 0 ? result : static_cast<long>(done);
}
#endif

} // namespace

long console_write(const void* bytes, std::size_t size) {
    if (broken()) [[unlikely]]
        return write_at_once(STDERR_FILENO, bytes, size);
#if defined(__linux__) || defined(__FreeBSD__)
    if (console_may_wait()) return write_waiting_for_room(STDERR_FILENO, bytes, size);
#endif
    return write_all(STDERR_FILENO, bytes, size, OnBreak::stop);
}

long output_write(const void* bytes, std::size_t size) {
    return write_all(STDOUT_FILENO, bytes, size, OnBreak::stop);
}

void exit(int code) { ::_exit(code & 0xFF); }

} // namespace vel::VEL_HOST_NAMESPACE
