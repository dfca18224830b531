// The one seam between the runtime layer and the operating system.
//
// Every call returns a count or a handle, or -errno on failure; a host whose own error numbers
// are the DOS numbers (Windows) returns -(k_dos_error + number) instead. Nothing above this
// header includes an operating-system header; a port adds its host's parts behind it (files,
// console, threads, own path).
// No call allocates memory: what a run needs is static storage, or is had in start() and
// arguments() before the disk changes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vel::host {

inline constexpr int k_dos_error = 0x10000;

enum class Access { read, read_write };

struct FileInfo {
    bool device = false;   // a character device rather than a disk file
    bool may_wait = false; // no regular disk file: a read may wait (a FIFO, a terminal, a device)
};

#include "host_calls.inc"

// The processors a run may take for threads of its own: of those it may use (usable), the ones
// that nothing else runs on now (running counts the threads running on the machine, the caller
// among them), and at least the one it runs on. The others are taken to run on the processors
// this run may use: the host tells how many run, not where, and a batch kept to a few
// processors (a taskset, a container's cpuset) must not take threads that those processors do
// not have; work elsewhere on a larger machine then costs such a run its threads, never more.
constexpr int free_processors(int usable, int running) {
    int idle = running > 0 ? usable - (running - 1) : usable;
    return idle < 1 ? 1 : idle;
}

} // namespace vel::host
