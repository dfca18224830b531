// Several readers for a large file: threads read it in stretches, each into a buffer of its own,
// scan each stretch where it lies into findings that hold everything the counting needs, and
// hand the findings back in file order. A reader's buffer is free again once it has scanned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vel {

struct ReadPlan {
    std::size_t stretch = 256 * 1024;    // bytes a reader reads at once
    std::uint64_t smallest = 8ull << 20; // a smaller file is read (and written) the one-thread way
    // Six readers took a 1 GiB file in tmpfs in four fifths of the time of four, and their
    // buffers and findings keep a run near 3 MiB.
    int most_readers = 6; // at most this many, and no more than processors
};
// Tests set a small plan, so that stretch edges fall everywhere in a small file.
extern ReadPlan g_read_plan;

inline constexpr std::size_t k_most_stretch = 256 * 1024;
inline constexpr int k_most_readers = 8;
// Each reader may run this many findings ahead of the counting before it waits.
inline constexpr std::size_t k_findings_per_reader = 64;
inline constexpr std::size_t k_most_findings = k_most_readers * k_findings_per_reader;
inline constexpr std::size_t k_stretch_slack = 64;
// finding_slot's answer when the readers are being stopped.
inline constexpr std::size_t k_no_slot = ~std::size_t{0};

// One stretch as read: data[-1] is the byte before it in the file (0 before the first), and
// data[size] and the bytes after it up to k_stretch_slack are 0.
struct Stretch {
    char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t offset = 0;
    bool last = false; // shorter than a full stretch: nothing after it is read
    int reader = 0;    // which reader read it
};

// The scan a reader runs on each stretch it has read. It fills one finding or more, in order:
// finding_slot gives the index of the next one to fill (k_no_slot when the run is stopping: the
// scan then returns), finding_done hands it over, the last of the stretch with ends_stretch.
using StretchScan = void (*)(const Stretch& stretch, void* context);
std::size_t finding_slot(const Stretch& stretch);
void finding_done(const Stretch& stretch, bool ends_stretch);

// Starts the readers on the open file (handle) when it is worth it: a regular file of at least
// the plan's smallest size, more than one processor, and every thread the system grants.
// False otherwise, with nothing read and no thread left: the caller reads the one-thread way.
bool readers_start(int handle, StretchScan scan, void* context);
// The index of the next finding in file order; waits for it. A break stops the run (as after a
// file operation); a stretch whose read failed leaves the failure pending.
std::size_t readers_next();
// The finding readers_next gave was taken: its bytes may be filled again.
void readers_release();
// Ends and joins the readers.
void readers_stop();

} // namespace vel
