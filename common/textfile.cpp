// Text files: buffered line reading and writing over the host seam.
#include "textfile.h"

#include "console.h"
#include "error.h"
#include "host.h"
#include "runtime.h"

#include <algorithm>
#include <cstring>

namespace vel {

namespace {

constexpr char k_cr = 13;
constexpr char k_lf = 10;
constexpr char k_ctrl_z = 26;

// Codes this unit raises itself, without asking the host, when an operation meets a file in the
// wrong state.
constexpr std::uint16_t k_not_open_for_input = 104;
constexpr std::uint16_t k_not_open_for_output = 105;
constexpr std::uint16_t k_file_not_open = 103;

// One byte more than the longest name, so that a name of 79 characters still has its terminator.
struct CName {
    char text[k_name_limit + 1];
};

// The name must fit k_name_limit, since nothing here cuts it. The result is returned by value, so
// the caller keeps it in a local for as long as the host uses the pointer.
template <std::size_t M> CName c_name(const Text<M>& name) {
    CName result{};
    std::memcpy(result.text, name.data(), name.length());
    result.text[name.length()] = '\0';
    return result;
}

Text<k_name_limit> name_of(std::string_view name) {
    std::size_t nul = name.find('\0');
    if (nul != std::string_view::npos) name = name.substr(0, nul);
    return Text<k_name_limit>(name);
}

// No capacity, or one the buffer cannot hold, is the whole buffer.
void fit_capacity(TextFile& file) {
    if (file.capacity == 0 || file.capacity > k_text_buffer_size)
        file.capacity = k_text_buffer_size;
}

// Forgets whatever the buffer holds, so unwritten bytes must have gone out before. Clearing ctrl_z
// and drained is what lets a file opened again read afresh.
void reset_buffer(TextFile& file) {
    file.fill = file.pos = file.end = 0;
    file.ctrl_z = file.drained = false;
}

void close_open(TextFile& file) {
    if (file.state != FileState::closed) close(file);
}

// Refills an exhausted buffer; false when no data is left (end, Ctrl-Z or a failure).
bool refill(TextFile& file) {
    // Ctrl-Z and the end of the data are lasting: once either is met the host is not read again
    // until the file is closed or reopened. A pending failure also stops reading, so the first
    // error is the one the caller's check sees.
    if (file.ctrl_z || file.drained || g_pending_error != 0) return false;
    // Must come before the read, which overwrites the buffer from its start and with it every view
    // handed out earlier.
    if (file.before_refill) file.before_refill(file.refill_context);
    // What the console holds goes out before a read that may wait, else now and then.
    if (file.kind == FileKind::disk)
        console_idle();
    else
        console_write_out();
    long n = host::read(file.handle, file.buffer, file.capacity);
    break_check_after_file_operation();
    if (n <= 0) {
        // A failed read counts as drained too, so a later call does not try the host again once
        // the error has been taken.
        file.drained = true;
        if (n < 0) set_host_error(n, IoSide::read, c_name(file.name).text);
        file.fill = file.pos = file.end = 0;
        return false;
    }
    file.fill = static_cast<std::size_t>(n);
    file.pos = 0;
    const void* z = std::memchr(file.buffer, k_ctrl_z, file.fill);
    file.ctrl_z = z != nullptr;
    // With "ab", Ctrl-Z, "cd" in the buffer, fill is 5 and end is 2: the reader gets "ab" and
    // never sees the rest. A Ctrl-Z as the first byte makes end 0, which the return reports as no
    // data.
    file.end = z ? static_cast<std::size_t>(static_cast<const char*>(z) - file.buffer) : file.fill;
    return file.end > 0;
}

// Refills only when the position has reached end, because a refill discards what is left in the
// buffer. A true result means that buffer[pos] may be read.
bool data_left(TextFile& file) { return file.pos < file.end || refill(file); }

void write_buffer(TextFile& file) {
    if (file.fill == 0) return;
    long n = host::write(file.handle, file.buffer, file.fill);
    // Emptied whether or not the write succeeds, so bytes of a failed write are dropped and not
    // sent a second time by a later flush or the close.
    file.fill = 0;
    break_check_after_file_operation();
    if (n < 0) set_host_error(n, IoSide::write, c_name(file.name).text);
}

// While a failure is pending, writes do nothing and raise no further error; they work again once
// the caller's check has taken the code.
bool writable(TextFile& file) {
    if (g_pending_error != 0) return false;
    if (file.state != FileState::writing) {
        set_pending_error(k_not_open_for_output);
        return false;
    }
    return true;
}

// The buffer goes out the moment it is full, so fill is below capacity on return and the next call
// has room. With capacity 512, fill 500 and 30 bytes to put, 12 complete the block, 512 are
// written, and the other 18 start the next one.
void put(TextFile& file, const char* bytes, std::size_t size) {
    while (size > 0) {
        std::size_t part = std::min(size, file.capacity - file.fill);
        std::memcpy(file.buffer + file.fill, bytes, part);
        file.fill += part;
        bytes += part;
        size -= part;
        if (file.fill == file.capacity) {
            write_buffer(file);
            if (g_pending_error != 0) return;
        }
    }
}

void open_with(TextFile& file, FileState state, int model) {
    // Closing comes first: it writes the unwritten bytes of an earlier use, which reset_buffer
    // would otherwise throw away.
    close_open(file);
    fit_capacity(file);
    reset_buffer(file);
    CName name = c_name(file.name);
    // An open that may wait (a FIFO without a writer) shows what the console holds first.
    if (state == FileState::reading && host::name_may_wait(name.text)) {
        console_write_out();
        if (g_pending_error != 0) return;
    }
    host::FileInfo info;
    int handle = state == FileState::reading ? host::open(name.text, host::Access::read, &info)
                                             : host::create(name.text, model, &info);
    break_check_after_file_operation();
    if (handle < 0) {
        set_host_error(handle, state == FileState::reading ? IoSide::read : IoSide::write,
                       name.text);
        return;
    }
    // Handle and state are set only after success, so a failed open leaves the file closed and a
    // later close does nothing.
    file.handle = handle;
    file.state = state;
    file.kind = info.device ? FileKind::device : info.may_wait ? FileKind::pipe : FileKind::disk;
}

} // namespace

// The file must not be open: the state is simply set to closed, with no flush and no close of the
// handle. The capacity is left alone, so it may be set before or after this call.
void assign(TextFile& file, std::string_view name) {
    file.name = name_of(name);
    file.state = FileState::closed;
}

void open_for_reading(TextFile& file) { open_with(file, FileState::reading, -1); }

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
    // A closed model has no handle to pass, and -1 makes this the same call as create_for_writing.
    open_with(file, FileState::writing, model.state == FileState::closed ? -1 : model.handle);
}

// Takes the line's bytes first and steps past its end second. The result points into the buffer
// while that is possible and into room once a refill is needed. A failure gives an empty line, the
// same as a blank line, so the caller must check the error code.
std::string_view read_line_view(TextFile& file, char* room, std::size_t maximum) {
    if (g_pending_error != 0) return {};
    if (file.state != FileState::reading) {
        set_pending_error(k_not_open_for_input);
        return {};
    }
    if (!data_left(file)) return {};
    char* buffer = file.buffer;
    // Most lines lie whole in the buffer: a view, no copy.
    const char* from = buffer + file.pos;
    std::size_t available = file.end - file.pos;
    // The search stops at maximum, so a CR just after a line of exactly that length is not found
    // here. For "abc", CR, LF and maximum 3, the line is taken as too long by the branch below,
    // and the end-of-line step then finds the CR at once.
    const void* cr = std::memchr(from, k_cr, std::min(available, maximum));
    std::string_view line;
    if (cr) {
        // The usual case: the line and its CR in the buffer; the LF too unless the buffer ends.
        std::size_t length = static_cast<std::size_t>(static_cast<const char*>(cr) - from);
        file.pos += length + 1;
        if (file.pos < file.end) {
            if (buffer[file.pos] == k_lf) ++file.pos;
            return {from, length};
        }
        std::memmove(room, from, length); // the refill for the LF test overwrites the buffer
        if (data_left(file) && buffer[file.pos] == k_lf) ++file.pos;
        return {room, length};
    }
    if (available >= maximum) {
        line = {from, maximum};
        file.pos += maximum;
    } else {
        // The buffer ends inside the line: it goes on after the refill, or ends with the data.
        std::size_t stored = available;
        std::memcpy(room, from, stored);
        file.pos = file.end;
        // May go through several refills when the capacity is small. A CR found here is left
        // unread, since the end-of-line step is what consumes it.
        while (stored < maximum && data_left(file)) {
            from = buffer + file.pos;
            available = std::min(file.end - file.pos, maximum - stored);
            cr = std::memchr(from, k_cr, available);
            std::size_t run =
                cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from) : available;
            std::memcpy(room + stored, from, run);
            stored += run;
            file.pos += run;
            if (cr) break;
        }
        line = {room, stored};
    }
    // The end-of-line step: past the next CR and one LF right after it; a Ctrl-Z or the end
    // of the data stops it without consuming anything.
    auto keep_line = [&] {
        if (line.data() != room) {
            std::memmove(room, line.data(), line.size());
            line = {room, line.size()};
        }
    };
    for (;;) {
        if (file.pos == file.end) keep_line(); // the refill overwrites the buffer
        if (!data_left(file)) return line;
        from = buffer + file.pos;
        cr = std::memchr(from, k_cr, file.end - file.pos);
        // The rest of an overlong line is dropped a buffer at a time until its CR turns up.
        if (!cr) {
            file.pos = file.end;
            continue;
        }
        file.pos = static_cast<std::size_t>(static_cast<const char*>(cr) - buffer) + 1;
        if (file.pos == file.end) keep_line();
        // The position may be at the start of a fresh buffer here, so a CR and LF split between
        // two reads still count as one line end.
        if (data_left(file) && buffer[file.pos] == k_lf) ++file.pos;
        return line;
    }
}

// Never refills, so it cannot disturb views. A CR that is the buffer's last byte does not end a
// run, because its LF may come with the next read; read_line_view takes that line.
std::string_view whole_lines(const TextFile& file) {
    if (file.state != FileState::reading || g_pending_error != 0) return {};
    const char* buffer = file.buffer;
    // The last CR with a byte after it ends the run.
    for (std::size_t after = file.end; after > file.pos + 1; --after) {
        if (buffer[after - 2] != k_cr) continue;
        // For "ab", CR, LF, "cd" from position 0, after stops at 4, where buffer[2] is the CR and
        // buffer[3] the LF. The run is then 4 bytes long and "cd" stays for the next read.
        std::size_t stop = after - 1 + (buffer[after - 1] == k_lf ? 1 : 0);
        return {buffer + file.pos, stop - file.pos};
    }
    return {};
}

std::size_t read_line(TextFile& file, char* out, std::size_t maximum) {
    std::string_view line = read_line_view(file, out, maximum);
    // A line that a refill split is already in out, and copying it onto itself is skipped.
    if (line.data() != out && !line.empty()) std::memcpy(out, line.data(), line.size());
    return line.size();
}

// May refill the buffer, which ends the life of views from read_line_view. A file not open for
// reading answers true, so that a loop on this test ends.
bool end_of_file_at_buffer_end(TextFile& file) {
    if (file.state != FileState::reading) {
        set_pending_error(k_not_open_for_input);
        return true;
    }
    return !data_left(file);
}

void write_text(TextFile& file, std::string_view text) {
    if (writable(file)) put(file, text.data(), text.size());
}

void write_char(TextFile& file, char c) {
    if (writable(file)) put(file, &c, 1);
}

void write_line_end(TextFile& file) {
    if (!writable(file)) return;
    put(file, "\r\n", 2);
    // The flush step writes out a character device's buffer; on a disk file it does nothing.
    if (file.kind == FileKind::device) write_buffer(file);
}

// An exact fit is allowed, since wrote() then sends the full buffer. The caller must report no
// more bytes than it asked for.
char* write_room(TextFile& file, std::size_t size) {
    if (g_pending_error != 0 || file.state != FileState::writing || file.kind != FileKind::disk)
        return nullptr;
    return file.capacity - file.fill >= size ? file.buffer + file.fill : nullptr;
}

void wrote(TextFile& file, std::size_t count) {
    file.fill += count;
    if (file.fill == file.capacity) write_buffer(file);
}

char* write_stretch(TextFile& file) {
    if (g_pending_error != 0 || file.state != FileState::writing || file.kind != FileKind::disk)
        return nullptr;
    return file.buffer + file.fill;
}

char* stretch_wrote(TextFile& file, char* at) {
    char* buffer = file.buffer;
    file.fill = static_cast<std::size_t>(at - buffer);
    // A small capacity can be passed more than once: with 512 and 1100 bytes, two blocks go out
    // and 76 bytes remain. The pieces may overlap when moved, hence memmove.
    while (file.fill >= file.capacity) {
        std::size_t past = file.fill - file.capacity;
        file.fill = file.capacity;
        write_buffer(file);
        if (g_pending_error != 0) return nullptr;
        std::memmove(buffer, buffer + file.capacity, past);
        file.fill = past;
    }
    return buffer + file.fill;
}

void close(TextFile& file) {
    if (file.state == FileState::closed) return;
    IoSide side = file.state == FileState::reading ? IoSide::read : IoSide::write;
    // With a failure pending the buffered bytes are discarded, but the handle is still closed.
    if (side == IoSide::write && g_pending_error == 0) write_buffer(file);
    int result = host::close(file.handle);
    file.handle = 0;
    // The file counts as closed even when the host reports a failure, so the same handle is not
    // closed twice.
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
    // Changed only after success, so after a failure the file still goes by its old name.
    file.name = target;
}

void assign(BlockFile& file, std::string_view name) {
    file.name = name_of(name);
    file.open = false;
}

void open_existing(BlockFile& file) {
    // Returns without an error code, so a caller that must tell this from success looks at open or
    // at the name.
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
    // Unlike a text file's close, which ignores a closed file, this raises an error; callers test
    // open first.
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
