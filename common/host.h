// The one seam between the runtime layer and the operating system.
//
// Every call returns a count or a handle, or -errno on failure. Nothing above this header
// includes an operating-system header; a port adds one source file behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vel::host {

enum class Access { read, read_write };

struct FileInfo {
    bool device = false; // a character device rather than a disk file
};

// SIGINT sets the break flag; SIGPIPE and SIGXFSZ are ignored.
void start();

// Opens an existing file. A directory is refused with EISDIR; a file carrying the read-only
// attribute (no write permission bit) is refused for read_write with EACCES, root included.
int open(const char* name, Access access, FileInfo* info);

// Creates a file, or empties an existing one that does not carry the read-only attribute.
// With a model name, a newly made file gets no permission bit that the model lacks
// (owner read and write only when the model's mode cannot be read), and its owner and group
// where the host allows it.
int create(const char* name, const char* model, FileInfo* info);

long read(int handle, void* buffer, std::size_t size);
// Writes everything or fails; a write the disk took only in part fails with ENOSPC.
long write(int handle, const void* buffer, std::size_t size);
int close(int handle);

// Renames without ever replacing: EEXIST when the new name is taken.
int rename(const char* from, const char* to);

// Whether the directory that would hold the name exists (for telling "file not found" from
// "path not found").
bool directory_of_exists(const char* name);

// The absolute path of the running executable, NUL-terminated; 0 when the host cannot tell.
std::size_t own_path(char* buffer, std::size_t size);

void window_size(int* columns, int* rows);
bool break_flag();
std::int64_t clock_ms();

// Standard error carries the console, standard output only the error stop's line.
long console_write(const void* bytes, std::size_t size);
long output_write(const void* bytes, std::size_t size);

[[noreturn]] void exit(int code);

} // namespace vel::host
