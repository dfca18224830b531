// Writing behind: a thread of its own writes a text file's full buffers, each from a room of its
// own, while the program makes the next. The blocks go out as before: each full buffer in one
// write, in order, the rest at close, and nothing that was not yet handed over at an error stop.
#pragma once

#include <cstdint>

namespace vel {

struct TextFile;

// Whether the file open for reading is large enough to write its successor behind (the read
// plan's smallest, a disk file) on a machine that lends a second processor.
bool worth_writing_behind(const TextFile& input);
// Starts the writer thread (before the disk changes, like every buffer a run needs). False when
// the system refuses it: the file is then written by the program itself.
bool writer_start();
// From now on the file's full buffers are written behind (a disk file open for writing).
void write_behind(TextFile& file);

// For the text file layer: hands the full buffer over and gives the file the next room, once
// that room's last write is done; a failure of an earlier write is left pending, and this
// buffer is not handed over.
void write_behind_buffer(TextFile& file);
// Waits for the file's last write; its failure is left pending. The file is written by the
// program itself again.
void write_behind_end(TextFile& file);

} // namespace vel
