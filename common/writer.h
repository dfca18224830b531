// Writing behind: a thread of its own writes a text file's full buffers, each from a buffer of
// its own, while the program makes the next. The blocks go out as before: each full buffer in one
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
// From now on the file's full buffers are written behind (a disk file open for writing): the
// text file hands each over through its WriteBehind (textfile.h), which the writer fills in.
void write_behind(TextFile& file);

} // namespace vel
