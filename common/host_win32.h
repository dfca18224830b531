// The host seam on Windows, the wide-character calls with names and arguments in UTF-8 above,
// is in parts, a job each: files, console, threads, own path. This is what they share, and
// nothing above the host includes it: the Windows header, the DOS numbers of failures, handles
// as the seam's numbers, names in UTF-16, the one write loop, and the break and the main
// thread's waits that the console handler ends.
#pragma once

#include "host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// A test build compiles the host into another namespace and puts a fault-injecting host in
// front of it.
#ifndef VEL_HOST_NAMESPACE
#define VEL_HOST_NAMESPACE host
#endif

namespace vel::VEL_HOST_NAMESPACE {

// The seam's failure for a Windows error number (also walked row by row by the tests).
int failure_of(unsigned long error);

inline constexpr int dos(int number) { return ::vel::host::k_dos_error + number; }

// Handles of files are 32-bit values on 64-bit Windows too, so they pass through the seam as int.
inline int to_int(HANDLE handle) { return static_cast<int>(reinterpret_cast<INT_PTR>(handle)); }
inline HANDLE to_handle(int handle) {
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle));
}

// Set by the console handler's thread (host_win32_console.cpp), looked at by the main thread.
extern std::atomic<int> g_break;
// The main thread's, taken at the start.
extern DWORD g_main_thread_id;
// The word the main thread waits on, while it waits: the handler wakes it.
extern std::atomic<const std::atomic<std::uint32_t>*> g_main_waits_on;

// A UTF-8 name as UTF-16, long enough for any name the layers above can hold. The buffers are
// static, as every buffer of a run, and only the main thread names files; a call that needs two
// names at once gives the second a buffer of its own (which 1).
struct WideName {
    wchar_t text[4096];
    bool valid;
};

WideName& wide(const char* name, int which = 0);

// A name that is not well-formed UTF-8 (cut inside a letter, say) names no file.
inline int bad_name() { return -dos(2); }

// Writes everything or fails (host_win32_files.cpp).
long write_all(HANDLE handle, const void* buffer, std::size_t size);

} // namespace vel::VEL_HOST_NAMESPACE
