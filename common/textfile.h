// Text files read and written line by line, and the block file the existence test opens.
#pragma once

#include "runtime.h"
#include "scan.h"
#include "text.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

// Larger than the PC's 128 characters; the rules are the same: a full buffer is written at
// once, the rest at close, nothing at an error stop.
inline constexpr std::size_t k_text_buffer_size = 64 * 1024;
inline constexpr std::size_t k_name_limit = 79;
// A text file's buffer holds this many bytes more than its capacity: readers may look that far
// past the data.
inline constexpr std::size_t k_buffer_slack = 16;

enum class FileState : std::uint8_t { closed, reading, writing };
enum class FileKind : std::uint8_t { disk, device };

struct TextFile {
    Text<k_name_limit> name;
    FileState state = FileState::closed;
    FileKind kind = FileKind::disk;
    int handle = -1;
    std::size_t capacity = k_text_buffer_size; // may be set smaller before opening
    std::size_t fill = 0;                      // bytes in the buffer
    std::size_t pos = 0;                       // next byte to read
    std::size_t end = 0;  // where the data stops in the buffer: fill, or the first Ctrl-Z
    bool ctrl_z = false;  // a Ctrl-Z was met: the data ends at end, for good
    bool drained = false; // the host has no more bytes
    // Called just before the buffer is refilled, so that views into it can be saved.
    void (*before_refill)(void* context) = nullptr;
    void* refill_context = nullptr;
    // The buffer is part of the file, so that a program's files are static storage: every byte
    // a run needs is there before the disk changes, and nothing is allocated while it runs.
    alignas(64) char buffer[k_text_buffer_size + k_buffer_slack] = {};
};

struct BlockFile {
    Text<k_name_limit> name;
    bool open = false;
    int handle = -1;
};

// Each operation below leaves a failure in the pending error code; the caller checks.
// Assigning takes the first 79 characters of the name (a NUL ends it early); nothing on disk.
void assign(TextFile& file, std::string_view name);
void open_for_reading(TextFile& file);
void create_for_writing(TextFile& file);
// As create_for_writing; a newly made file gets no permission bit that the model file lacks.
void create_for_writing_like(TextFile& file, std::string_view model);

// Reads up to maximum bytes, up to the next CR or Ctrl-Z, then skips past that CR and one LF
// after it. A LF alone is an ordinary character; the rest of a longer line is skipped.
std::size_t read_line(TextFile& file, char* out, std::size_t maximum);
// The same line without copying it where it lies whole in the buffer: the view is valid until
// the next operation on the file (or the before_refill call). A line that a refill splits is
// copied into room, which holds maximum bytes.
std::string_view read_line_view(TextFile& file, char* room, std::size_t maximum);
template <std::size_t M> void read_line(TextFile& file, Text<M>& line) {
    line.set_length(read_line(file, line.buffer(), M));
}
// Visits, in order, the lines that lie whole in the buffer from the current position, each as
// read_line_view gives it (and each view as long-lived), and stops before the first line that
// is not whole: its CR (with the byte after it) not in the buffer. Returns the count visited.
// The visitor must not touch the file; the position moves on when the visit is over.
// A loop of this, then the end test, then read_line_view for the split line, reads the same
// lines as a loop of read_line_view alone.
template <class Visit>
std::size_t visit_whole_lines(TextFile& file, std::size_t maximum, Visit&& visit);

// Reads every line as a loop of read_line_view, then the end test, reads them (an empty file
// gives one empty line), each operation followed by the check. begin_line() is called exactly
// once for each line, before it is read, and gives the room (maximum bytes) for a line that a
// refill splits; then take(line) has the line.
template <class BeginLine, class Take>
void read_every_line(TextFile& file, std::size_t maximum, BeginLine&& begin_line, Take&& take);

// True when nothing is left or the next byte is Ctrl-Z. Consumes nothing.
bool end_of_file_at_buffer_end(TextFile& file);
inline bool end_of_file(TextFile& file) {
    if (file.pos < file.end && file.state == FileState::reading) return false;
    return end_of_file_at_buffer_end(file);
}

void write_text(TextFile& file, std::string_view text);
void write_char(TextFile& file, char c);
void write_line_end(TextFile& file);
// Room for size bytes at the buffer's fill point of a disk file open for writing, when they
// fit before the buffer is full; nullptr otherwise (then write_text as usual). wrote() takes
// the bytes put there, so blocks go out exactly as with write_text.
char* write_room(TextFile& file, std::size_t size);
void wrote(TextFile& file, std::size_t count);
void close(TextFile& file);
// Renames the closed file to new_name (first 79 characters); never replaces.
void rename(TextFile& file, std::string_view new_name);

void assign(BlockFile& file, std::string_view name);
// Opens an existing file for reading and writing together; an empty name opens nothing.
void open_existing(BlockFile& file);
// 103 when it is not open.
void close(BlockFile& file);

template <class Visit>
std::size_t visit_whole_lines(TextFile& file, std::size_t maximum, Visit&& visit) {
    constexpr char k_cr = 13, k_lf = 10;
    if (file.state != FileState::reading || file.pos >= file.end) return 0;
    const char* buffer = file.buffer;
    const std::size_t end = file.end;
    std::size_t pos = file.pos;
    std::size_t count = 0;
    // The CR bits of the 64-byte block at block, from pos on.
    std::size_t block = pos;
    auto load = [&] {
        return end - block >= 64 ? scan::mask_of(buffer + block, k_cr)
                                 : scan::mask_of_part(buffer + block, end - block, k_cr);
    };
    std::uint64_t mask = load();
    for (;;) {
        while (mask == 0) {
            block += 64;
            if (block >= end) break;
            mask = load();
        }
        if (mask == 0) break;
        std::size_t cr = block + static_cast<std::size_t>(std::countr_zero(mask));
        mask &= mask - 1;
        if (cr + 1 >= end) break; // the LF test would need the next buffer
        std::size_t length = cr - pos;
        std::string_view line(buffer + pos, length < maximum ? length : maximum);
        pos = cr + 1 + (buffer[cr + 1] == k_lf ? 1 : 0);
        visit(line);
        ++count;
    }
    file.pos = pos;
    return count;
}

template <class BeginLine, class Take>
void read_every_line(TextFile& file, std::size_t maximum, BeginLine&& begin_line, Take&& take) {
    // The lines that lie whole in the buffer go without a call each; the general read takes
    // the line a refill splits.
    bool at_end = false;
    do {
        auto whole = [&](std::string_view line) {
            begin_line();
            take(line);
        };
        if (visit_whole_lines(file, maximum, whole) > 0) {
            at_end = end_of_file(file);
            io_check();
            if (at_end) return;
        }
        std::string_view line = read_line_view(file, begin_line(), maximum);
        io_check();
        take(line);
        at_end = end_of_file(file);
        io_check();
    } while (!at_end);
}

} // namespace vel
