// Several readers for a large file: the threads, their buffers, and the findings handed over in
// file order.
#include "readers.h"

#include "console.h"
#include "error.h"
#include "handover.h"
#include "host.h"
#include "runtime.h"

#include <cstring>

namespace vel {

ReadPlan g_read_plan;

namespace {

// The buffer keeps the byte before its stretch just in front of the stretch.
constexpr std::size_t k_lead = 64;
// A side that has to sleep sleeps until the other is an eighth of a ring further, so that a wake,
// which costs the waker tens of microseconds, comes once for several findings; a longer wait left
// the readers with full rings too often.
constexpr std::uint32_t k_ring = static_cast<std::uint32_t>(k_findings_per_reader);
constexpr std::uint32_t k_hysteresis = k_ring / 8;

struct Finding {
    long failure = 0; // the stretch's read failure (-errno or the host's form), else 0
    bool ends_stretch = false;
};

struct alignas(64) Reader {
    Count published;                       // findings handed over so far: moved on by the reader
    alignas(64) Count taken;               // findings taken so far: moved on by the main thread
    alignas(64) std::uint32_t filling = 0; // the reader's own count of findings begun
    Finding findings[k_findings_per_reader];
    Stretch stretch;
};

struct Buffer {
    alignas(64) char bytes[k_lead + k_most_stretch + k_stretch_slack] = {};
};

// Static, like every buffer of a run: there before anything is read, and only the pages the
// readers touch take memory.
Reader g_reader_state[k_most_readers];
Buffer g_buffers[k_most_readers];
int g_reader_threads[k_most_readers];

struct Readers {
    int handle = -1;
    StretchScan scan = nullptr;
    void* context = nullptr;
    std::size_t stretch = 0;
    int readers = 0;
    int current = 0;        // the reader whose finding the main thread takes next
    std::uint32_t next = 0; // that reader's finding taken next
    // Moved on once by the main thread when every thread has started: 1 read, 2 end without
    // reading. Every reader sleeps on it at its start, each for the same target, and a wake
    // wakes them all.
    Count go;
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

long read_stretch(Stretch& stretch, char* bytes, std::uint64_t index) {
    std::size_t size = g_readers.stretch;
    stretch.data = bytes + k_lead;
    stretch.offset = index * size;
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
    if (n < 0) return n;
    stretch.size = static_cast<std::size_t>(n);
    stretch.last = stretch.size < size;
    std::memset(stretch.data + stretch.size, 0, k_stretch_slack);
    return 0;
}

void run_reader(void* number) {
    auto reader = static_cast<int>(reinterpret_cast<std::uintptr_t>(number));
    std::uint32_t go;
    while ((go = g_readers.go.count()) == 0) g_readers.go.sleep_while_is(0, 1);
    if (go != 1) return;
    Reader& state = g_reader_state[reader];
    Stretch& stretch = state.stretch;
    stretch.reader = reader;
    auto readers = static_cast<std::uint64_t>(g_readers.readers);
    for (auto index = static_cast<std::uint64_t>(reader);; index += readers) {
        if (g_readers.stopping.load(std::memory_order_relaxed)) return;
        if (long failure = read_stretch(stretch, g_buffers[reader].bytes, index); failure != 0) {
            // The failure is handed over in the stretch's place; nothing after it is read.
            std::size_t slot = finding_slot(stretch);
            if (slot == k_no_slot) return;
            state.findings[slot % k_findings_per_reader].failure = failure;
            finding_done(stretch, true);
            return;
        }
        g_readers.scan(stretch, g_readers.context);
        if (stretch.last || g_readers.stopping.load(std::memory_order_relaxed)) return;
    }
}

void end_readers(int started) {
    g_readers.stopping.store(true, std::memory_order_relaxed);
    // A count moved on (after the stop, in its release) ends a wait that began before the stop
    // was seen, and a wait that begins after it does not sleep.
    if (g_readers.go.count() == 0) g_readers.go.add(2, Wake::now);
    for (int i = 0; i < g_readers.readers; ++i) g_reader_state[i].taken.add(1, Wake::now);
    for (int i = 0; i < started; ++i) host::thread_join(g_reader_threads[i]);
}

} // namespace

std::size_t finding_slot(const Stretch& stretch) {
    Reader& state = g_reader_state[stretch.reader];
    std::uint32_t wanted = state.filling;
    // Every finding of the ring is still to be taken: wait until half of them are.
    for (;;) {
        // The stop is looked at after the count: the count end_readers moved shows the stop.
        std::uint32_t taken = state.taken.count();
        if (g_readers.stopping.load(std::memory_order_relaxed)) return k_no_slot;
        if (wanted - taken < k_ring) break;
        state.taken.sleep_while_is(taken, wanted - k_ring + k_hysteresis);
    }
    Finding& finding = state.findings[wanted % k_ring];
    finding.failure = 0;
    finding.ends_stretch = false;
    return static_cast<std::size_t>(stretch.reader) * k_findings_per_reader + wanted % k_ring;
}

void finding_done(const Stretch& stretch, bool ends_stretch) {
    Reader& state = g_reader_state[stretch.reader];
    Finding& finding = state.findings[state.filling % k_ring];
    finding.ends_stretch = ends_stretch;
    ++state.filling;
    // The main thread is woken once the reader is well ahead, or at its last stretch.
    bool last = ends_stretch && (stretch.last || finding.failure != 0);
    state.published.add(1, last ? Wake::now : Wake::at_target);
}

bool readers_start(int handle, StretchScan scan, void* context) {
    const ReadPlan& plan = g_read_plan;
    std::int64_t size = host::file_size(handle);
    if (size < 0 || static_cast<std::uint64_t>(size) < plan.smallest) return false;
    int readers = host::processors();
    if (readers > plan.most_readers) readers = plan.most_readers;
    if (readers > k_most_readers) readers = k_most_readers;
#if defined(VEL_WITHOUT_READERS)
    readers = 1;
#endif
    if (readers < 2) return false;
    std::size_t stretch = plan.stretch;
    if (stretch == 0 || stretch > k_most_stretch) stretch = k_most_stretch;

    Readers& r = g_readers;
    r.handle = handle;
    r.scan = scan;
    r.context = context;
    r.stretch = stretch;
    r.readers = readers;
    r.current = 0;
    r.next = 0;
    r.go.reset();
    r.stopping.store(false, std::memory_order_relaxed);
    for (int i = 0; i < readers; ++i) {
        g_reader_state[i].published.reset();
        g_reader_state[i].taken.reset();
        g_reader_state[i].filling = 0;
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
    r.go.add(1, Wake::now);
    return true;
}

std::size_t readers_next() {
    Readers& r = g_readers;
    Reader& state = g_reader_state[r.current];
    console_idle();
    // The break is looked at before each sleep and after each wait: a Ctrl-C ends the wait
    // (where the host's wait ends at a signal), or the reader's next wake at most eight
    // findings later.
    for (;;) {
        break_check_after_file_operation();
        std::uint32_t published = state.published.count();
        if (published != r.next) break;
        state.published.sleep_while_is(published, r.next + k_hysteresis);
    }
    const Finding& finding = state.findings[r.next % k_ring];
    if (finding.failure != 0) set_host_error(finding.failure, IoSide::read, nullptr);
    return static_cast<std::size_t>(r.current) * k_findings_per_reader + r.next % k_ring;
}

void readers_release() {
    Readers& r = g_readers;
    Reader& state = g_reader_state[r.current];
    bool ends_stretch = state.findings[r.next % k_ring].ends_stretch;
    ++r.next;
    state.taken.add(1);
    if (ends_stretch) {
        // The next stretch is the next reader's; each reader has taken as many as the one before.
        if (++r.current == r.readers) r.current = 0;
        r.next = g_reader_state[r.current].taken.count();
    }
}

void readers_stop() { end_readers(g_readers.readers); }

} // namespace vel
