// Text files: assigning, opening and closing, renaming, and the block file the existence test
// opens. Reading is textfile_read.cpp, writing textfile_write.cpp.
#include "textfile.h"

#include "console.h"
#include "error.h"
#include "host.h"
#include "runtime.h"
#include "textfile_parts.h"

#include <cstring>

namespace vel {

using namespace textfile_parts;

namespace {

void close_open(TextFile& file) {
    if (file.state != FileState::closed) close(file);
}

// The old file is closed before the buffer is reset, because that close still has to write out
// what the buffer holds. model is an open file's handle or -1 for none, and counts only when
// writing.
void open_with(TextFile& file, FileState state, int model) {
    close_open(file);
    fit_capacity(file);
    reset_buffer(file);
    CName name = c_name(file.name);
    // An open that may wait (a FIFO without a writer) shows what the console holds first.
    if (state == FileState::reading && host::name_may_wait(name.text)) {
        console_write_out();
        // With an error pending nothing is opened and the file stays closed.
        if (g_pending_error != 0) return;
    }
    host::FileInfo info;
    int handle = state == FileState::reading ? host::open(name.text, host::Access::read, &info)
                                             : host::create(name.text, model, &info);
    break_check_after_file_operation();
    // A negative handle is the host's error; the state is still closed here, so a later close does
    // nothing.
    if (handle < 0) {
        set_host_error(handle, state == FileState::reading ? IoSide::read : IoSide::write,
                       name.text);
        return;
    }
    file.handle = handle;
    file.state = state;
    file.out = file.buffer;
    // The device flag is tested first, so a device that may also wait counts as a device, not a
    // pipe.
    file.kind = info.device ? FileKind::device : info.may_wait ? FileKind::pipe : FileKind::disk;
}

} // namespace

// Only the fields change: a file still open must be closed first, as its handle and unwritten
// bytes are not dealt with here.
void assign(TextFile& file, std::string_view name) {
    file.name = name_of(name);
    file.state = FileState::closed;
}

void open_for_reading(TextFile& file) { open_with(file, FileState::reading, -1); }

// Needs no console write beforehand, unlike open_with, since this open does not wait.
void open_input(TextFile& file) {
    close_open(file);
    fit_capacity(file);
    reset_buffer(file);
    CName name = c_name(file.name);
    int handle = host::open_input(name.text);
    break_check_after_file_operation();
    if (handle < 0) {
        set_host_error(handle, IoSide::read, name.text);
        return;
    }
    file.handle = handle;
    file.state = FileState::reading;
    file.kind = FileKind::disk;
}

void create_for_writing(TextFile& file) { open_with(file, FileState::writing, -1); }

void create_for_writing_like(TextFile& file, const TextFile& model) {
    // A closed model gives -1, the same call as create_for_writing.
    open_with(file, FileState::writing, model.state == FileState::closed ? -1 : model.handle);
}

void close(TextFile& file) {
    if (file.state == FileState::closed) return;
    IoSide side = file.state == FileState::reading ? IoSide::read : IoSide::write;
    // With an error already pending the buffered bytes are dropped, but the handle is still closed
    // below.
    if (side == IoSide::write && g_pending_error == 0) write_buffer(file);
    // Must precede the host's close: the other thread may still be writing to this handle, and end
    // waits for it.
    if (file.behind) file.behind->end(file);
    file.out = file.buffer;
    int result = host::close(file.handle);
    file.handle = 0;
    // Set even when the host's close failed, so the handle is not closed twice.
    file.state = FileState::closed;
    reset_buffer(file);
    break_check_after_file_operation();
    if (result < 0) set_host_error(result, side, nullptr);
}

void rename(TextFile& file, std::string_view new_name) {
    Text<k_name_limit> target = name_of(new_name);
    CName from = c_name(file.name);
    CName to = c_name(target);
    int result =
        host::rename(from.text, to.text, file.state == FileState::closed ? -1 : file.handle);
    break_check_after_file_operation();
    if (result < 0) {
        set_host_error(result, IoSide::write, from.text);
        return;
    }
    // Reached only on success; after a failure the file keeps its old name.
    file.name = target;
}

void assign(BlockFile& file, std::string_view name) {
    file.name = name_of(name);
    file.open = false;
}

void open_existing(BlockFile& file) {
    // No error is left here, which is why existence_test checks the name as well.
    if (file.name.empty()) return;
    CName name = c_name(file.name);
    int handle = host::open(name.text, host::Access::read_write, nullptr);
    break_check_after_file_operation();
    if (handle < 0) {
        set_host_error(handle, IoSide::read, name.text);
        return;
    }
    file.handle = handle;
    file.open = true;
}

void close(BlockFile& file) {
    // Unlike a text file's close, which returns silently, this one reports a file that is not
    // open.
    if (!file.open) {
        set_pending_error(k_file_not_open);
        return;
    }
    int result = host::close(file.handle);
    file.handle = -1;
    file.open = false;
    break_check_after_file_operation();
    if (result < 0) set_host_error(result, IoSide::read, nullptr);
}

} // namespace vel
