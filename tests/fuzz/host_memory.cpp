// A host for fuzzing: one file, "memory", served from a buffer in reads of a chosen size.
#include "host_memory.h"

#include "common/host.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vel::real {
#include "common/host_calls.inc"
} // namespace vel::real

namespace vel::fuzz {

namespace {
const unsigned char* g_data = nullptr;
std::size_t g_size = 0;
// Stays at least 1, here and in serve, since a read limit of 0 would return 0 bytes and look like
// the end of the file.
std::size_t g_chunk = 1;
std::size_t g_position = 0;
} // namespace

// Keeps only the pointer, so the caller's bytes must outlive every read made of them.
void serve(const unsigned char* data, std::size_t size, std::size_t chunk) {
    g_data = data;
    g_size = size;
    g_chunk = chunk == 0 ? 1 : chunk;
    g_position = 0;
}

} // namespace vel::fuzz

namespace vel::host {

using namespace vel::fuzz;

int start() { return 0; }
void arguments(int*, char***) {}

// Any open that succeeds rewinds the one shared position, and every handle is the same 3, which
// the reads ignore.
int open(const char* name, Access, FileInfo* info) {
    if (std::strcmp(name, "memory") != 0) return -ENOENT;
    g_position = 0;
    if (info) *info = {};
    return 3;
}

int create(const char*, int, FileInfo*) { return -EROFS; }
int open_input(const char* name) { return open(name, Access::read, nullptr); }

// With 8 bytes served in chunks of 4, reads of 10 return 4, 4, then 0 for the end.
long read(int, void* buffer, std::size_t size) {
    std::size_t n = size < g_chunk ? size : g_chunk;
    if (n > g_size - g_position) n = g_size - g_position;
    std::memcpy(buffer, g_data + g_position, n);
    g_position += n;
    return static_cast<long>(n);
}

long write(int, const void*, std::size_t) { return -EROFS; }
int close(int) { return 0; }
int rename(const char*, const char*, int) { return -EROFS; }
bool name_may_wait(const char*) { return false; }
bool directory_of_exists(const char*) { return true; }
// A size of 0 leaves the buffer untouched, as there is no room even for the terminator.
std::size_t own_path(char* buffer, std::size_t size) {
    if (size) buffer[0] = '\0';
    return 0;
}
void window_size(int* columns, int* rows) {
    *columns = 80;
    *rows = 25;
}
bool break_flag() { return false; }
std::int64_t clock_ms() { return 0; }
// Drops the bytes but reports them all as written, so no caller sees a short write.
long console_write(const void*, std::size_t size) { return static_cast<long>(size); }
long output_write(const void*, std::size_t size) { return static_cast<long>(size); }
void exit(int) { std::abort(); } // nothing a fuzz target calls may stop

int map_file(int, const unsigned char**, std::uint64_t*) { return -ENOSYS; }
void unmap_file(const unsigned char*, std::uint64_t) {}
std::int64_t file_size(int) { return static_cast<std::int64_t>(g_size); }
// Leaves g_position alone, so reads at different offsets don't disturb each other or read.
long read_at(int, void* buffer, std::size_t size, std::uint64_t offset) {
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= g_size) return 0;
    std::size_t n = size < g_chunk ? size : g_chunk;
    if (n > g_size - offset) n = g_size - static_cast<std::size_t>(offset);
    std::memcpy(buffer, g_data + offset, n);
    return static_cast<long>(n);
}
long write_disk(int, const void*, std::size_t) { return -EROFS; }
#include "tests/host_threads_real.inc"

} // namespace vel::host
