// Text files read and written line by line, and the block file the existence test opens.
#pragma once

#include "lines.h"
#include "runtime.h"
#include "scan.h"
#include "text.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

// Larger than the PC's 128 characters; the rules are the same: a full buffer is written at
// once, the rest at close, nothing at an error stop. The size is the one that reads and writes
// fastest for both programs (docs/performance.md).
inline constexpr std::size_t k_text_buffer_size = 256 * 1024;
inline constexpr std::size_t k_name_limit = 79;
// A text file's buffer holds this many bytes more than its capacity: readers may look that far
// past the data.
inline constexpr std::size_t k_buffer_slack = 64;
// A stretch written straight into the buffer may run this far past its capacity (write_stretch).
inline constexpr std::size_t k_write_overrun = 17 * 1024;

enum class FileState : std::uint8_t { closed, reading, writing };

struct TextFile;

// Writing behind: another thread writes a file's full buffers (writer.h sets it up, and fills
// this in). The text file layer only calls it.
struct WriteBehind {
    // Hands the full buffer over and points the file's out at the next buffer, once that
    // buffer's last write is done; a failure of an earlier write is left pending, and this
    // buffer is not handed over.
    void (*hand_over)(TextFile& file);
    // Waits for the file's last write; its failure is left pending. The file is written by the
    // program itself again.
    void (*end)(TextFile& file);
};
// A read from a device or a pipe (a FIFO, a socket) may wait for its data.
enum class FileKind : std::uint8_t { disk, device, pipe };

// Every member starts as zero, so that a program's files lie in zero-filled static storage and
// not, a quarter of a megabyte each, in the executable file the self-check reads.
struct TextFile {
    Text<k_name_limit> name;
    FileState state = FileState::closed;
    FileKind kind = FileKind::disk;
    int handle = 0;            // while open
    std::size_t capacity = 0; // the whole buffer; may be set smaller before opening
    std::size_t fill = 0;                      // bytes in the buffer
    std::size_t pos = 0;                       // next byte to read
    std::size_t end = 0;  // where the data stops in the buffer: fill, or the first Ctrl-Z
    bool ctrl_z = false;  // a Ctrl-Z was met: the data ends at end, for good
    bool all_read = false; // the host has no more bytes
    const WriteBehind* behind = nullptr; // set while the full buffers are written behind
    char* out = nullptr;  // where written bytes go while open for writing: the buffer, or one
                          // of the writer's buffers that take turns with it
    // Called just before the buffer is refilled, so that views into it can be saved.
    void (*before_refill)(void* context) = nullptr;
    void* refill_context = nullptr;
    // Set before reading: a refill does not look for a Ctrl-Z; the reader of whole_lines' runs
    // does, and stops before it, so that a buffer is looked through once.
    bool ctrl_z_in_runs = false;
    // A Ctrl-Z may lie before end: it is looked for where the line reader reads.
    bool ctrl_z_unchecked = false;
    // The buffer is part of the file, so that a program's files are static storage: every byte
    // a run needs is there before the disk changes, and nothing is allocated while it runs.
    alignas(64) char buffer[k_text_buffer_size + k_write_overrun + k_buffer_slack] = {};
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
// Opens for reading a file that is renamed and read while it is held: the name must hold a
// regular disk file that can be read, a link to one followed; a directory, a FIFO, a device or
// a socket gives 5, a dangling link or a link loop 2, and nothing waits or stays open then.
void open_input(TextFile& file);
void create_for_writing(TextFile& file);
// As create_for_writing, but the file is made new (5 when the name is taken) and gets no
// permission bit that the model, a file open for reading, lacks.
void create_for_writing_like(TextFile& file, const TextFile& model);

// Reads up to maximum bytes, up to the next CR or Ctrl-Z, then skips past that CR and one LF
// after it. A LF alone is an ordinary character; the rest of a longer line is skipped.
std::size_t read_line(TextFile& file, char* out, std::size_t maximum);
// The same line without copying it where it lies whole in the buffer: the view is valid until
// the next operation on the file (or the before_refill call). A line that a refill splits is
// copied into line_copy, which holds maximum bytes.
std::string_view read_line_view(TextFile& file, char* line_copy, std::size_t maximum);
template <std::size_t M> void read_line(TextFile& file, Text<M>& line) {
    line.set_length(read_line(file, line.buffer(), M));
}
// The lines that lie whole in the buffer from the position on, as one run of bytes: each line's
// CR and the byte after it are in the buffer, and the run ends after the last such line, its LF
// included. Empty when no line lies whole there. The run is valid as read_line_view's views are;
// skip_whole_lines moves the position past it. With ctrl_z_in_runs the run may hold a Ctrl-Z:
// its reader stops before it, and the line reader then finds it.
std::string_view whole_lines(const TextFile& file);
inline void skip_whole_lines(TextFile& file, std::string_view run) { file.pos += run.size(); }
// Visits, in order, the lines of a run of whole lines, each as read_line_view gives it. Returns
// the count visited.
template <class Visit>
std::size_t for_each_line(std::string_view run, std::size_t maximum, Visit&& visit);

// Reads every line as a loop of read_line_view, then the end test, reads them (an empty file
// gives one empty line), each operation followed by the check. begin_line() is called exactly
// once for each line, before it is read, and gives the bytes (maximum of them) that hold a line
// that a refill splits; then take(line) has the line.
template <class BeginLine, class Take>
void read_every_line(TextFile& file, std::size_t maximum, BeginLine&& begin_line, Take&& take);
// The same, with each run of whole lines handed whole to take_run(run) instead (whole_lines); the
// lines a refill splits go through begin_line() and take(line) as above.
template <class TakeRun, class BeginLine, class Take>
void read_every_line(TextFile& file, std::size_t maximum, TakeRun&& take_run,
                     BeginLine&& begin_line, Take&& take);

// True when nothing is left or the next byte is Ctrl-Z. Consumes nothing.
bool end_of_file_at_buffer_end(TextFile& file);
inline bool end_of_file(TextFile& file) {
    if (file.pos < file.end && file.state == FileState::reading && !file.ctrl_z_unchecked)
        return false;
    return end_of_file_at_buffer_end(file);
}

void write_text(TextFile& file, std::string_view text);
void write_char(TextFile& file, char c);
void write_line_end(TextFile& file);
// Space for size bytes at the buffer's fill point of a disk file open for writing, when they
// fit before the buffer is full; nullptr otherwise (then write_text as usual). wrote() takes
// the bytes put there, so blocks go out exactly as with write_text.
char* write_space(TextFile& file, std::size_t size);
void wrote(TextFile& file, std::size_t count);
// Output written straight into the buffer of a disk file open for writing, a stretch at a time:
// write_stretch gives the fill point (nullptr where write_text must take the bytes: a device, a
// failure pending). The stretch may run up to k_write_overrun bytes past full(); stretch_wrote
// then takes the bytes up to at, writes the full buffer out and moves what lies past it to the
// start, so blocks go out exactly as with write_text. It returns the new fill point, nullptr
// after a failure (the caller checks).
char* write_stretch(TextFile& file);
inline char* full(TextFile& file) { return file.out + file.capacity; }
char* stretch_wrote(TextFile& file, char* at);
void close(TextFile& file);
// Renames the file to new_name (first 79 characters); never replaces. A file held open
// (open_input) must be the one under new_name afterwards, else 5.
void rename(TextFile& file, std::string_view new_name);

void assign(BlockFile& file, std::string_view name);
// Opens an existing file for reading and writing together; an empty name opens nothing.
void open_existing(BlockFile& file);
// 103 when it is not open.
void close(BlockFile& file);

namespace detail {

template <class Visit> struct LineSplit {
    std::string_view lines;
    std::size_t maximum;
    Visit& visit;
    std::size_t count = 0;

    // The block scan's visitor: each CR ends a line (a run holds no Ctrl-Z that this reader
    // stops at).
    struct Blocks {
        LineSplit& split;
        std::size_t start = 0; // where the next line begins
        template <class P>
        VEL_SCAN_INLINE bool pair(std::size_t, const scan::CrMasks&, const scan::CrMasks&) {
            return false;
        }
        template <class P>
        VEL_SCAN_INLINE bool block(std::size_t at, std::size_t, const scan::CrMasks& m) {
            const char* bytes = split.lines.data();
            for (std::uint64_t crs = m.crs; crs != 0; crs &= crs - 1) {
                std::size_t cr = at + static_cast<std::size_t>(std::countr_zero(crs));
                std::size_t length = cr - start;
                std::string_view line(bytes + start, std::min(length, split.maximum));
                // The byte after a CR lies in the buffer, in the run or just after it.
                start = vel::lines::after_line_end(bytes, cr);
                split.visit(line);
                ++split.count;
            }
            return true;
        }
    };

    template <class P> VEL_SCAN_INLINE void run() {
        Blocks blocks{*this};
        vel::lines::scan_blocks<P>(lines.data(), 0, lines.size(), blocks);
    }
};

} // namespace detail

template <class Visit>
std::size_t for_each_line(std::string_view run, std::size_t maximum, Visit&& visit) {
    detail::LineSplit<Visit> split{run, maximum, visit};
    scan::dispatch(split);
    return split.count;
}

template <class TakeRun, class BeginLine, class Take>
void read_every_line(TextFile& file, std::size_t maximum, TakeRun&& take_run,
                     BeginLine&& begin_line, Take&& take) {
    // The lines that lie whole in the buffer go without a call each; the general read takes
    // the line a refill splits.
    bool at_end = false;
    do {
        if (std::string_view run = whole_lines(file); !run.empty()) {
            take_run(run);
            skip_whole_lines(file, run);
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

template <class BeginLine, class Take>
void read_every_line(TextFile& file, std::size_t maximum, BeginLine&& begin_line, Take&& take) {
    auto take_run = [&](std::string_view run) {
        for_each_line(run, maximum, [&](std::string_view line) {
            begin_line();
            take(line);
        });
    };
    read_every_line(file, maximum, take_run, begin_line, take);
}

} // namespace vel
