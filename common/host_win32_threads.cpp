// The Windows host's threads: reading at an offset from any thread (each through a handle of its
// own), the processors a run may use, starting and joining threads, and the waitable count's
// waits and wakes.
#include "host_win32.h"

namespace vel::VEL_HOST_NAMESPACE {

std::int64_t file_size(int handle) {
    HANDLE file = to_handle(handle);
    if (GetFileType(file) != FILE_TYPE_DISK) return -dos(5);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return -failure_of(GetLastError());
    return static_cast<std::int64_t>(size.QuadPart);
}

namespace {

// Reads of one handle opened for synchronous use go one at a time, whichever thread makes them:
// each thread of the program's that reads at an offset opens the file once more for itself (its
// own file object, same sharing), so that the readers' reads overlap; the handle lasts as long
// as the thread. Where that cannot be done, and on the
// main thread, it reads through the handle it was given.
struct OwnReading {
    HANDLE from = nullptr;
    HANDLE handle = nullptr;
};
thread_local OwnReading t_own_reading;

HANDLE reading_handle(HANDLE from) {
    if (GetCurrentThreadId() == g_main_thread_id) return from;
    OwnReading& own = t_own_reading;
    if (own.from != from) {
        if (own.handle && own.handle != INVALID_HANDLE_VALUE) CloseHandle(own.handle);
        own.from = from;
        own.handle = ReOpenFile(from, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    }
    return own.handle && own.handle != INVALID_HANDLE_VALUE ? own.handle : from;
}

} // namespace

long read_at(int handle, void* buffer, std::size_t size, std::uint64_t offset) {
    DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(reading_handle(to_handle(handle)), buffer, part, &got, &at))
        return static_cast<long>(got);
    DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    return -failure_of(error);
}

// The processors the run may use; what runs on them now this host does not ask (Windows keeps
// no count of running threads that one call gives).
int processors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    return 1;
}

namespace {

constexpr int k_most_threads = 16;
constexpr SIZE_T k_thread_stack = 256 * 1024;

struct ThreadStart {
    void (*run)(void*);
    void* context;
};

HANDLE g_threads[k_most_threads];
ThreadStart g_thread_starts[k_most_threads];

DWORD WINAPI run_thread(LPVOID start) {
    auto* what = static_cast<ThreadStart*>(start);
    what->run(what->context);
    OwnReading& own = t_own_reading;
    if (own.handle && own.handle != INVALID_HANDLE_VALUE) CloseHandle(own.handle);
    own = {};
    return 0;
}

} // namespace

int thread_start(void (*run)(void*), void* context) {
    int number = 0;
    while (number < k_most_threads && g_threads[number]) ++number;
    if (number == k_most_threads) return -dos(8);
    g_thread_starts[number] = {run, context};
    HANDLE thread = CreateThread(nullptr, k_thread_stack, run_thread, &g_thread_starts[number],
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return -failure_of(GetLastError());
    g_threads[number] = thread;
    return number;
}

void thread_join(int thread) {
    if (thread < 0 || thread >= k_most_threads || !g_threads[thread]) return;
    WaitForSingleObject(g_threads[thread], INFINITE);
    CloseHandle(g_threads[thread]);
    g_threads[thread] = nullptr;
}

// A wait ends at the wake. The main thread's ends at a break too: the console handler wakes the
// word it names, and a break that came before it was named is seen here.
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    auto* address = const_cast<std::atomic<std::uint32_t>*>(&word);
    if (GetCurrentThreadId() != g_main_thread_id) {
        WaitOnAddress(address, &value, sizeof value, INFINITE);
        return;
    }
    g_main_waits_on.store(&word);
    if (g_break.load() == 0) WaitOnAddress(address, &value, sizeof value, INFINITE);
    g_main_waits_on.store(nullptr);
}

void wake(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }

} // namespace vel::VEL_HOST_NAMESPACE
