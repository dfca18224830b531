// Several readers for a large file: the threads, their stretch rooms and the hand-over in order.
#include "readers.h"

#include "console.h"
#include "error.h"
#include "host.h"
#include "runtime.h"
#include "handover.h"

#include <cstring>

namespace vel {

ReadPlan g_read_plan;

namespace {

constexpr int k_most_rooms = k_most_readers * k_stretches_per_reader;
// The room keeps the byte before its stretch just in front of the stretch.
constexpr std::size_t k_lead = 64;
// A few microseconds of looking before a wait sleeps.
constexpr int k_spins = 100;

struct Room {
    Signal filled;            // stretches put here so far
    alignas(64) Signal taken; // stretches taken from here so far
    Stretch stretch;
    alignas(64) char bytes[k_lead + k_most_stretch + k_stretch_slack];
};

// Static, like every buffer of a run: there before anything is read, and only the pages the
// readers touch take memory.
Room g_rooms[k_most_rooms];
int g_reader_threads[k_most_readers];

struct Readers {
    int handle = -1;
    StretchScan scan = nullptr;
    void* context = nullptr;
    std::size_t stretch = 0;
    int readers = 0;
    int rooms = 0;
    std::uint64_t next = 0;           // the stretch the main thread takes next
    int spins = 0;                    // looks before a wait sleeps
    std::atomic<std::uint32_t> go{0}; // 1: read; 2: end without reading
    std::atomic<bool> stopping{false};
};

Readers g_readers;

// Reads the whole stretch (a regular file gives it in one read but at the end).
long read_fully(char* into, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        long n = host::read_at(g_readers.handle, into + done, size - done, offset + done);
        if (n < 0) return n;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

void read_stretch(Room& room, std::uint64_t index) {
    Stretch& stretch = room.stretch;
    std::size_t size = g_readers.stretch;
    stretch.data = room.bytes + k_lead;
    stretch.offset = index * size;
    stretch.failure = 0;
    long n;
    if (index == 0) {
        stretch.data[-1] = 0;
        n = read_fully(stretch.data, size, 0);
    } else {
        // One byte more in front: whether the stretch begins with the LF of a CR before it.
        n = read_fully(stretch.data - 1, size + 1, stretch.offset - 1);
        if (n > 0)
            --n;
        else if (n == 0)
            stretch.data[-1] = 0;
    }
    if (n < 0) {
        stretch.failure = n;
        n = 0;
    }
    stretch.size = static_cast<std::size_t>(n);
    stretch.last = stretch.failure != 0 || stretch.size < size;
    std::memset(stretch.data + stretch.size, 0, k_stretch_slack);
}

void run_reader(void* number) {
    auto reader = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(number));
    for (std::uint32_t go; (go = g_readers.go.load()) == 0;) host::wait_while(g_readers.go, go);
    if (g_readers.go.load() != 1) return;
    auto readers = static_cast<std::uint64_t>(g_readers.readers);
    auto rooms = static_cast<std::uint64_t>(g_readers.rooms);
    for (std::uint64_t index = reader;; index += readers) {
        Room& room = g_rooms[index % rooms];
        auto round = static_cast<std::uint32_t>(index / rooms);
        // The room is free once the main thread has taken what was read into it before.
        for (;;) {
            std::uint32_t taken = room.taken.value.load(std::memory_order_acquire);
            if (taken == round || g_readers.stopping.load()) break;
            room.taken.wait_while_is(taken, g_readers.spins);
        }
        if (g_readers.stopping.load()) return;
        read_stretch(room, index);
        room.stretch.slot = static_cast<int>(index % rooms);
        g_readers.scan(room.stretch, g_readers.context);
        bool last = room.stretch.last;
        room.filled.set(round + 1);
        if (last) return;
    }
}

void end_readers(int started) {
    g_readers.stopping.store(true);
    g_readers.go.store(g_readers.go.load() == 1 ? 1 : 2);
    host::wake(g_readers.go);
    for (int i = 0; i < g_readers.rooms; ++i) {
        // A changed word ends a wait that began before the stop was seen.
        g_rooms[i].taken.value.fetch_add(1);
        host::wake(g_rooms[i].taken.value);
    }
    for (int i = 0; i < started; ++i) host::thread_join(g_reader_threads[i]);
}

} // namespace

bool readers_start(int handle, StretchScan scan, void* context) {
    const ReadPlan& plan = g_read_plan;
    std::int64_t size = host::file_size(handle);
    if (size < 0 || static_cast<std::uint64_t>(size) < plan.smallest) return false;
    int processors = host::processors();
    int readers = processors;
    if (readers > plan.most_readers) readers = plan.most_readers;
    if (readers > k_most_readers) readers = k_most_readers;
    if (readers < 2) return false;
    std::size_t stretch = plan.stretch;
    if (stretch == 0 || stretch > k_most_stretch) stretch = k_most_stretch;

    Readers& r = g_readers;
    r.handle = handle;
    r.scan = scan;
    r.context = context;
    r.stretch = stretch;
    r.readers = readers;
    r.rooms = readers * k_stretches_per_reader;
    // A thread that looks before it sleeps takes no processor from another only when there is
    // one for each.
    r.spins = processors > readers ? k_spins : 0;
    r.next = 0;
    r.go.store(0);
    r.stopping.store(false);
    for (int i = 0; i < r.rooms; ++i) {
        g_rooms[i].filled.value.store(0);
        g_rooms[i].taken.value.store(0);
    }
    // Every thread first, then the reading: a thread the system refuses leaves nothing read.
    for (int i = 0; i < readers; ++i) {
        int thread =
            host::thread_start(run_reader, reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)));
        if (thread < 0) {
            end_readers(i);
            return false;
        }
        g_reader_threads[i] = thread;
    }
    r.go.store(1);
    host::wake(r.go);
    return true;
}

Stretch& readers_next() {
    Readers& r = g_readers;
    Room& room = g_rooms[r.next % static_cast<std::uint64_t>(r.rooms)];
    auto round = static_cast<std::uint32_t>(r.next / static_cast<std::uint64_t>(r.rooms));
    console_idle();
    for (;;) {
        std::uint32_t filled = room.filled.value.load(std::memory_order_acquire);
        if (filled == round + 1) break;
        room.filled.wait_while_is(filled, r.spins);
        break_check_after_file_operation();
    }
    break_check_after_file_operation();
    ++r.next;
    if (room.stretch.failure != 0) set_host_error(room.stretch.failure, IoSide::read, nullptr);
    return room.stretch;
}

void readers_release(Stretch& stretch) {
    Room& room = g_rooms[stretch.slot];
    room.taken.add(1);
}

void readers_stop() { end_readers(g_readers.readers); }

} // namespace vel
