// The host seam on POSIX systems (Linux first; macOS and the BSDs build too) is in parts, a job
// each: files, rename, console, threads, own path. This is what they share, and nothing above
// the host includes it: the break flag, the look taken at an opened file, the one write loop,
// the mapping given back, the tests' hook for a named step.
#pragma once

#include "host.h"

#include <atomic>
#include <cstddef>
#include <sys/stat.h>

// VEL_GENERIC_POSIX builds what hosts without the Linux calls take (argument 0 for the own
// path, link and unlink for rename), so that those paths are compiled and tested on Linux too.

// A test build compiles the host into another namespace and puts a fault-injecting host in
// front of it.
#ifndef VEL_HOST_NAMESPACE
#define VEL_HOST_NAMESPACE host
#endif

namespace vel::VEL_HOST_NAMESPACE {

// Set by the SIGINT handler (host_posix_console.cpp).
extern std::atomic<int> g_break;

inline bool broken() { return g_break.load(std::memory_order_relaxed) != 0; }

#ifdef VEL_HOST_TEST_HOOKS
// Tests set it to change what a name holds at a named step inside a call: "renamed" (the held
// file's new name made, before it is checked) and "link refused" (a create's open that refuses
// a link failed, before its failure is looked at).
extern void (*g_at_step)(const char* step);
#endif

inline void at_step([[maybe_unused]] const char* step) {
#ifdef VEL_HOST_TEST_HOOKS
    if (g_at_step) g_at_step(step);
#endif
}

// The look taken when the file open on the handle was opened for reading, where it is the last
// such handle still open; else the system's look now (host_posix_files.cpp).
int look_at(int fd, struct stat* st);

// Whether a write looks at the break: one that may wait does; a disk file's, from any thread,
// does not.
enum class OnBreak { stop, ignore };

// Writes everything or fails. A write that waits (a full pipe, a reader that stopped reading)
// ends when the break comes, where it looks at it.
long write_all(int handle, const void* buffer, std::size_t size, OnBreak on_break);

// Gives back the mapping that unmap_file kept (host_posix_path.cpp).
void unmap_given_back();

} // namespace vel::VEL_HOST_NAMESPACE
