// The POSIX host's threads: reading at an offset from any thread, the processors a run may take,
// starting and joining threads, and the waitable count's waits and wakes.
#include "host_posix.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#endif

namespace vel::VEL_HOST_NAMESPACE {

std::int64_t file_size(int handle) {
    struct stat st {};
    if (look_at(handle, &st) != 0) return -errno;
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -ESPIPE;
}

long read_at(int handle, void* buffer, std::size_t size, std::uint64_t offset) {
    // Where off_t is 32 bits, no offset past it is read (such a file does not open either).
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -EOVERFLOW;
    ssize_t n;
    do n = ::pread(handle, buffer, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : static_cast<long>(n);
}

namespace {

#if defined(__linux__)
// The threads running on the machine now, the caller among them: the fourth field of
// /proc/loadavg ("0.50 0.40 0.30 3/412 1234" gives 3); 0 when it cannot be read.
int running_now() {
    int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* at = text;
    for (int field = 0; field < 3; ++field) {
        while (*at && *at != ' ') ++at;
        while (*at == ' ') ++at;
    }
    int running = 0;
    for (; *at >= '0' && *at <= '9' && running < 1000000; ++at)
        running = running * 10 + (*at - '0');
    return *at == '/' ? running : 0;
}
#else
// The threads running on the machine lately: the last minute's load (in which a run that just
// began hardly shows), and the caller.
int running_now() {
    double load = 0;
    if (::getloadavg(&load, 1) != 1 || load < 0) return 0;
    return static_cast<int>(load + 0.5) + 1;
}
#endif

} // namespace

int processors() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    int usable = online > 0 ? static_cast<int>(online) : 1;
#if defined(__linux__)
    // What the run may use: a taskset or a container's cpuset narrows it.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        usable = CPU_COUNT(&set);
#endif
#if defined(VEL_WITHOUT_LOAD)
    return usable;
#else
    return ::vel::host::free_processors(usable, running_now());
#endif
}

namespace {

constexpr int k_most_threads = 16;
// Enough for a scan's frames; the pages a thread never touches cost nothing.
constexpr std::size_t k_thread_stack = 256 * 1024;

struct ThreadStart {
    void (*run)(void*);
    void* context;
};

pthread_t g_threads[k_most_threads];
ThreadStart g_thread_starts[k_most_threads];
bool g_thread_running[k_most_threads];

extern "C" void* run_thread(void* start) {
    auto* what = static_cast<ThreadStart*>(start);
    what->run(what->context);
    return nullptr;
}

} // namespace

int thread_start(void (*run)(void*), void* context) {
    unmap_given_back();
    int number = 0;
    while (number < k_most_threads && g_thread_running[number]) ++number;
    if (number == k_most_threads) return -EAGAIN;
    ThreadStart& start = g_thread_starts[number];
    start.run = run;
    start.context = context;
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes)) return -error;
    ::pthread_attr_setstacksize(&attributes, k_thread_stack);
    // The new thread starts with every signal blocked: SIGINT reaches the main thread, whose
    // waits it ends.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    int error = ::pthread_create(&g_threads[number], &attributes, run_thread, &start);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) return -error;
    g_thread_running[number] = true;
    return number;
}

void thread_join(int thread) {
    if (thread < 0 || thread >= k_most_threads || !g_thread_running[thread]) return;
    ::pthread_join(g_threads[thread], nullptr);
    g_thread_running[thread] = false;
}

void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
#if defined(__linux__)
    static_assert(sizeof word == sizeof(std::uint32_t));
    // Returns at a wake, at a change already made, or at a signal (the break).
    ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
              nullptr, nullptr, 0);
#else
    word.wait(value);
#endif
}

void wake(std::atomic<std::uint32_t>& word) {
#if defined(__linux__)
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX,
              nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

} // namespace vel::VEL_HOST_NAMESPACE
