// Several readers for a large file: threads read it in stretches, each into a buffer of its own,
// scan each stretch where it lies, and hand the stretches back in file order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vel {

struct ReadPlan {
    std::size_t stretch = 256 * 1024;    // bytes a reader reads at once
    std::uint64_t smallest = 8ull << 20; // a smaller file is read (and written) the one-thread way
    // Four readers took a 1 GiB file in tmpfs as fast as six or eight did, and their rooms keep
    // a run under 3 MiB.
    int most_readers = 4; // at most this many, and no more than processors
};
// Tests set a small plan, so that stretch edges fall everywhere in a small file.
extern ReadPlan g_read_plan;

inline constexpr std::size_t k_most_stretch = 256 * 1024;
inline constexpr int k_most_readers = 8;
// Each reader fills one stretch while the one before it waits to be taken.
inline constexpr int k_stretches_per_reader = 2;
inline constexpr std::size_t k_stretch_slack = 64;

// One stretch as read: data[-1] is the byte before it in the file (0 before the first), and
// data[size] and the bytes after it up to k_stretch_slack are 0.
struct Stretch {
    char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t offset = 0;
    long failure = 0;  // the read's failure (-errno or the host's form), else 0
    bool last = false; // shorter than a full stretch, or failed: nothing after it is read
    int slot = 0;      // which of the stretch rooms: an index for the scan's own results
};

// The scan a reader runs on each stretch it has read, before the main thread takes it.
using StretchScan = void (*)(Stretch& stretch, void* context);

// Starts the readers on the open file (handle) when it is worth it: a regular file of at least
// the plan's smallest size, more than one processor, and every thread the system grants.
// False otherwise, with nothing read and no thread left: the caller reads the one-thread way.
bool readers_start(int handle, StretchScan scan, void* context);
// The next stretch in file order, scanned; waits for it. A break stops the run (as after a file
// operation); a stretch whose read failed leaves the failure pending.
Stretch& readers_next();
// The stretch was taken: its room may be read into again.
void readers_release(Stretch& stretch);
// Ends and joins the readers.
void readers_stop();

} // namespace vel
