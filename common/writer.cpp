// Writing behind: the writer thread, its buffers, and the hand-over of each full buffer.
#include "writer.h"

#include "error.h"
#include "handover.h"
#include "host.h"
#include "readers.h"
#include "runtime.h"
#include "textfile.h"

namespace vel {

namespace {

// The file's own buffer and the writer's take turns: while some are written, in order, the
// next are filled. A wake-up is dear next to a buffer's work (docs/performance.md), so a side
// that sleeps is woken only once it has several buffers' worth of work: the writer once several
// are full, the program once several are free; meanwhile the other side still has work of its
// own.
constexpr std::uint32_t k_buffers = 8;
constexpr std::uint32_t k_wake_writer_at = 3;  // buffers handed over and not yet written
constexpr std::uint32_t k_wake_program_at = 3; // buffers free
static_assert(k_wake_writer_at < k_buffers && k_wake_program_at < k_buffers);

struct Job {
    const char* data = nullptr;
    std::size_t size = 0;
};

// What the writer does with the buffers handed over: writes them, or, after a failure or at a
// stop, passes over them, so that no later buffer goes out.
enum Course : int { k_writing = 0, k_halted = 1 };

struct Writer {
    bool started = false;
    int handle = -1;
    Job jobs[k_buffers];
    // Moved on by the program, slept on by the writer: the buffers handed over.
    alignas(64) Count posted;
    // Moved on by the writer, slept on by the program: the buffers written or passed over.
    alignas(64) Count written;
    // The first failure (written by the writer before it counts that buffer), and the halt at a
    // stop (written by the program before it wakes the writer).
    alignas(64) std::atomic<long> failure{0};
    std::atomic<int> course{k_writing};
    // The program's own count of buffers handed over.
    std::uint32_t handed = 0;
};

Writer g_writer;
// Static, as every buffer: had before the disk changes; only the pages used take memory. All
// zeros and apart from the writer's state, so that they lie in .bss: neither in the program file
// nor written at start.
alignas(64) char g_buffers[k_buffers - 1][sizeof TextFile::buffer];

void run_writer(void*) {
    Writer& w = g_writer;
    for (std::uint32_t done = 0;;) {
        std::uint32_t posted = w.posted.count();
        if (posted == done) {
            w.posted.sleep_while_is(done, done + k_wake_writer_at);
            continue;
        }
        for (; done != posted; ++done) {
            const Job& job = w.jobs[done % k_buffers];
            if (w.failure.load(std::memory_order_relaxed) == 0 &&
                w.course.load(std::memory_order_acquire) == k_writing) {
                long result = host::write_disk(w.handle, job.data, job.size);
                if (result < 0) w.failure.store(result, std::memory_order_relaxed);
            }
            w.written.add(1);
        }
    }
}

// Sleeps until the writer has written (or passed over) count buffers. With OnBreak::stop, a
// break stops the run first (the stop then waits for the write under way only).
enum class OnBreak { stop, wait };

void wait_written(std::uint32_t count, Wake writer_wake, OnBreak on_break) {
    Writer& w = g_writer;
    if (reached(w.written.count(), count)) return;
    // The writer may be asleep until more is handed over: it has all there is.
    w.posted.add(0, writer_wake);
    for (;;) {
        std::uint32_t seen = w.written.count();
        if (reached(seen, count)) return;
        if (on_break == OnBreak::stop) break_check_after_file_operation();
        w.written.sleep_while_is(seen, count);
    }
}

// A failed write becomes the pending error (and stays the writer's: nothing more goes out).
bool written_well() {
    long failure = g_writer.failure.load(std::memory_order_relaxed);
    if (failure == 0) return true;
    set_host_error(failure, IoSide::write, nullptr);
    return false;
}

// An error stop waits for what was handed over: it is on the disk, as when the program wrote
// each full buffer itself. After Ctrl-C the stop waits for the write under way at most: the
// file holds whole buffers, in order, and the writer passes over the rest.
void wait_at_stop() {
    Writer& w = g_writer;
    if (host::break_flag()) w.course.store(k_halted, std::memory_order_release);
    wait_written(w.handed, Wake::now, OnBreak::wait);
}

// What the text file calls (its WriteBehind, textfile.h): the hand-over of a full buffer, and
// the wait for the last write at the close.
void hand_over(TextFile& file) {
    Writer& w = g_writer;
    // As when the program writes each buffer itself: the break first, then the failure of an
    // earlier write, which stops the run before this buffer goes out.
    break_check_after_file_operation();
    if (!written_well()) return;
    std::uint32_t posted = w.handed;
    w.jobs[posted % k_buffers] = {file.out, file.fill};
    w.handed = ++posted;
    w.posted.add(1);
    // The next buffer is free once the write that last used it is done; when it is not, the
    // program sleeps until several are.
    if (posted - w.written.count() >= k_buffers)
        wait_written(posted - (k_buffers - k_wake_program_at), Wake::now, OnBreak::stop);
    std::uint32_t next = posted % k_buffers;
    file.out = next == 0 ? file.buffer : g_buffers[next - 1];
}

void end(TextFile& file) {
    wait_written(g_writer.handed, Wake::now, OnBreak::stop);
    break_check_after_file_operation();
    written_well();
    file.behind = nullptr;
}

constexpr WriteBehind k_write_behind{hand_over, end};

} // namespace

#if defined(VEL_WITHOUT_WRITER)
constexpr bool without_writer = true;
#else
constexpr bool without_writer = false;
#endif

bool worth_writing_behind(const TextFile& input) {
    if (input.state != FileState::reading || input.kind != FileKind::disk) return false;
    std::int64_t size = host::file_size(input.handle);
    return !without_writer && size >= 0 &&
           static_cast<std::uint64_t>(size) >= g_read_plan.smallest && host::processors() >= 2;
}

bool writer_start() {
    if (g_writer.started) return true;
    if (host::thread_start(run_writer, nullptr) < 0) return false;
    g_writer.started = true;
    at_stop(wait_at_stop);
    return true;
}

void write_behind(TextFile& file) {
    if (g_writer.started && file.state == FileState::writing && file.kind == FileKind::disk) {
        file.behind = &k_write_behind;
        g_writer.handle = file.handle;
    }
}

} // namespace vel
