// Writing behind: the writer thread, its rooms, and the hand-over of each full buffer.
#include "writer.h"

#include "error.h"
#include "handover.h"
#include "host.h"
#include "readers.h"
#include "runtime.h"
#include "textfile.h"

namespace vel {

namespace {

// The file's own buffer and the writer's rooms take turns: while some are written, in order,
// the next is filled. Several in flight absorb a write that takes longer than its turn.
constexpr std::uint32_t k_rooms = 4;
// A waiter sleeps at once: between two hand-overs each side has a buffer's worth of work, and
// looking first only took processor time from the other (measured on 1 GiB: as fast, less time).
constexpr int k_spins = 0;

struct Job {
    const char* data = nullptr;
    std::size_t size = 0;
};

struct Writer {
    bool started = false;
    int handle = -1;
    Signal posted;  // buffers handed over
    Signal written; // buffers written, or passed over after a failure
    Job jobs[k_rooms];
    // The first failure: no later buffer goes out.
    std::atomic<long> failure{0};
    // Static, as every buffer: had before the disk changes; only the pages used take memory.
    alignas(64) char rooms[k_rooms - 1][sizeof TextFile::buffer];
};

Writer g_writer;

void run_writer(void*) {
    Writer& w = g_writer;
    for (std::uint32_t done = 0;; ++done) {
        for (std::uint32_t posted;
             (posted = w.posted.value.load(std::memory_order_acquire)) == done;)
            w.posted.wait_while_is(posted, k_spins);
        const Job& job = w.jobs[done % k_rooms];
        if (w.failure.load() == 0) {
            long result = host::write(w.handle, job.data, job.size);
            if (result < 0) w.failure.store(result);
        }
        w.written.set(done + 1);
    }
}

// Waits until at most in_flight buffers handed over are not yet written.
void wait_written(std::uint32_t in_flight) {
    Writer& w = g_writer;
    std::uint32_t posted = w.posted.value.load();
    for (std::uint32_t written;
         posted - (written = w.written.value.load(std::memory_order_acquire)) > in_flight;)
        w.written.wait_while_is(written, k_spins);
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
void wait_at_stop() { wait_written(0); }

} // namespace

bool worth_writing_behind(const TextFile& input) {
    if (input.state != FileState::reading || input.kind != FileKind::disk) return false;
    std::int64_t size = host::file_size(input.handle);
    return size >= 0 && static_cast<std::uint64_t>(size) >= g_read_plan.smallest &&
           host::processors() >= 2;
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
        file.behind = true;
        g_writer.handle = file.handle;
    }
}

void write_behind_buffer(TextFile& file) {
    Writer& w = g_writer;
    // A write that failed stops the run before this buffer goes out.
    if (!written_well()) return;
    std::uint32_t posted = w.posted.value.load();
    w.jobs[posted % k_rooms] = {file.out, file.fill};
    w.posted.add(1);
    // The next room is free once the write that last used it is done.
    wait_written(k_rooms - 1 - 1);
    break_check_after_file_operation();
    std::uint32_t next = (posted + 1) % k_rooms;
    file.out = next == 0 ? file.buffer : w.rooms[next - 1];
}

void write_behind_end(TextFile& file) {
    wait_written(0);
    break_check_after_file_operation();
    written_well();
    file.behind = false;
}

} // namespace vel
