// Writing behind: the writer thread, its rooms, and the hand-over of each full buffer.
#include "writer.h"

#include "error.h"
#include "handover.h"
#include "host.h"
#include "readers.h"
#include "runtime.h"
#include "scan.h"
#include "textfile.h"

namespace vel {

namespace {

// The file's own buffer and the writer's rooms take turns: while some are written, in order,
// the next are filled. Waking a sleeping thread costs the waker tens of microseconds and the
// woken one up to a millisecond before it runs, so a side that sleeps is woken only once it
// has several buffers' worth of work: the writer once several are full, the program once
// several rooms are free; meanwhile the other side still has work of its own.
constexpr std::uint32_t k_rooms = 8;
constexpr std::uint32_t k_wake_writer_at = 3;  // buffers handed over and not yet written
constexpr std::uint32_t k_wake_program_at = 3; // rooms free
static_assert(k_wake_writer_at < k_rooms && k_wake_program_at < k_rooms);
// Before it sleeps, a side looks for as long as a wake can take here (about a millisecond): a
// wait that ends in that time costs no wake, and a longer one costs the looking at most as much
// again as the wake. The two sides keep to processors of their own, so the side that looks
// takes no time from the other. In stretches when the host itself was short of processors, a
// run at 1 GiB that looked for a tenth of a millisecond spent 0.9 s of its 1.25 s waiting for
// wakes, and took 0.83 s with this look; in other stretches the two measured alike.
#if defined(VEL_WITHOUT_SPIN)
constexpr int k_spins = 0;
#else
constexpr int k_spins = 30000;
#endif

struct Job {
    const char* data = nullptr;
    std::size_t size = 0;
};

struct Writer {
    bool started = false;
    int handle = -1;
    Job jobs[k_rooms];
    // Written by the program only: the buffers handed over, and how far the writer must go
    // without waiting to be woken (a close or a stop waits for everything handed over).
    alignas(64) std::atomic<std::uint32_t> posted{0};
    std::atomic<std::uint32_t> write_through{0};
    Signal writer_bell; // rung when the writer has work worth waking for
    // Written by the writer only: the buffers written, or passed over after a failure, and the
    // count the program waits for.
    alignas(64) std::atomic<std::uint32_t> written{0};
    std::atomic<std::uint32_t> program_wants{0};
    Signal program_bell; // rung when written reaches program_wants
    // The first failure: no later buffer goes out.
    alignas(64) std::atomic<long> failure{0};
    bool drops_rooms = false; // set before the writer starts
};

Writer g_writer;
// Static, as every buffer: had before the disk changes; only the pages used take memory. All
// zeros and apart from the writer's state, so that they lie in .bss: neither in the program file
// nor written at start.
alignas(64) char g_rooms[k_rooms - 1][sizeof TextFile::buffer];

// A room just written may leave the writer's caches. Its lines would otherwise stay there until
// the program fills the room again, and each store of that fill would wait for the writer's
// processor to give its line up: where the two processors share no cache (two dies, or virtual
// processors the host places apart), that took the program up to 40 ms more per 64 MiB than a
// fill of lines no other cache holds, and the writer then waited for it. Dropping costs the
// writer a few microseconds a room, up to a twentieth of a run where the program keeps ahead, so
// the writer drops its rooms only for a while (k_drop_run buffers) after it found the program
// behind: that measured as fast as never dropping where the fills did not wait, and as fast as
// always dropping where they did.
constexpr std::uint32_t k_drop_run = 64;
#if defined(VEL_SCAN_X86)
__attribute__((target("clflushopt"))) void drop_room(const char* data, std::size_t size) {
    auto line = reinterpret_cast<std::uintptr_t>(data) & ~std::uintptr_t{63};
    for (auto end = reinterpret_cast<std::uintptr_t>(data) + size; line < end; line += 64)
        __builtin_ia32_clflushopt(reinterpret_cast<const void*>(line));
}
#else
void drop_room(const char*, std::size_t) {}
#endif

// The writer sleeps only with nothing to write, and wakes once enough has been handed over.
bool writer_has_work(std::uint32_t done) {
    Writer& w = g_writer;
    std::uint32_t posted = w.posted.load();
    return posted - done >= k_wake_writer_at ||
           (posted != done && !reached(done, w.write_through.load()));
}

void run_writer(void*) {
    Writer& w = g_writer;
    std::uint32_t drop_until = 0;
    for (std::uint32_t done = 0;;) {
        for (int i = 0; i < k_spins && w.posted.load(std::memory_order_relaxed) == done; ++i)
            Signal::pause();
        std::uint32_t seen = w.writer_bell.count();
        if (w.posted.load() == done && !writer_has_work(done)) {
            w.writer_bell.wait_while_is(seen, 0);
            continue;
        }
        for (std::uint32_t posted = w.posted.load(std::memory_order_acquire); done != posted;) {
            const Job& job = w.jobs[done % k_rooms];
            if (w.failure.load() == 0) {
                long result = host::write(w.handle, job.data, job.size);
                if (result < 0) w.failure.store(result);
                if (w.drops_rooms) {
                    // The program is behind: its fills may be waiting for these lines.
                    if (w.posted.load(std::memory_order_relaxed) == done + 1)
                        drop_until = done + k_drop_run;
                    if (!reached(done, drop_until)) drop_room(job.data, job.size);
                }
            }
            w.written.store(++done);
            if (reached(done, w.program_wants.load())) w.program_bell.add(1);
        }
    }
}

// Rings the writer's bell when it may sleep and has work worth waking for.
void call_writer() {
    if (writer_has_work(g_writer.written.load())) g_writer.writer_bell.add(1);
}

// Waits until the writer has written (or passed over) count buffers.
void wait_written(std::uint32_t count) {
    Writer& w = g_writer;
    if (reached(w.written.load(), count)) return;
    w.program_wants.store(count);
    call_writer();
    for (;;) {
        std::uint32_t seen = w.program_bell.count();
        if (reached(w.written.load(std::memory_order_acquire), count)) return;
        w.program_bell.wait_while_is(seen, 0);
    }
}

// Everything handed over goes out without waiting for more.
void write_all() {
    Writer& w = g_writer;
    std::uint32_t posted = w.posted.load();
    w.write_through.store(posted);
    wait_written(posted);
}

// A failed write becomes the pending error (and stays the writer's: nothing more goes out).
bool written_well() {
    long failure = g_writer.failure.load();
    if (failure == 0) return true;
    set_host_error(failure, IoSide::write, nullptr);
    return false;
}

// Every stop waits for what was handed over: it is on the disk, as when the program wrote each
// full buffer itself.
void wait_at_stop() { write_all(); }

} // namespace

#if defined(VEL_WITHOUT_WRITER)
constexpr bool without_writer = true;
#else
constexpr bool without_writer = false;
#endif

bool worth_writing_behind(const TextFile& input) {
    if (input.state != FileState::reading || input.kind != FileKind::disk) return false;
    std::int64_t size = host::file_size(input.handle);
    return size >= 0 && static_cast<std::uint64_t>(size) >= g_read_plan.smallest &&
           host::processors() >= 2 && !without_writer;
}

bool writer_start() {
    if (g_writer.started) return true;
#if defined(VEL_WITHOUT_DROPS)
    g_writer.drops_rooms = false;
#else
    g_writer.drops_rooms = scan::drops_lines();
#endif
#if defined(VEL_WITHOUT_PINNING)
    constexpr host::Place place = host::Place::anywhere;
#else
    constexpr host::Place place = host::Place::apart;
#endif
    if (host::thread_start(run_writer, nullptr, place) < 0) return false;
    g_writer.started = true;
    at_stop(wait_at_stop);
    return true;
}

void write_behind(TextFile& file) {
    if (g_writer.started && file.state == FileState::writing && file.kind == FileKind::disk) {
        file.behind = true;
        g_writer.handle = file.handle;
    }
}

void write_behind_buffer(TextFile& file) {
    Writer& w = g_writer;
    // A write that failed stops the run before this buffer goes out.
    if (!written_well()) return;
    std::uint32_t posted = w.posted.load();
    w.jobs[posted % k_rooms] = {file.out, file.fill};
    w.posted.store(++posted);
    call_writer();
    // The next room is free once the write that last used it is done; when it is not, the
    // program sleeps until several are.
    for (int i = 0; i < k_spins && posted - w.written.load(std::memory_order_relaxed) >= k_rooms;
         ++i)
        Signal::pause();
    if (posted - w.written.load() >= k_rooms) wait_written(posted - (k_rooms - k_wake_program_at));
    break_check_after_file_operation();
    std::uint32_t next = posted % k_rooms;
    file.out = next == 0 ? file.buffer : g_rooms[next - 1];
}

void write_behind_end(TextFile& file) {
    write_all();
    break_check_after_file_operation();
    written_well();
    file.behind = false;
}

} // namespace vel
