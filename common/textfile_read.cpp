// Text files: reading, a buffer at a time, line by line.
#include "textfile.h"

#include "console.h"
#include "error.h"
#include "host.h"
#include "runtime.h"
#include "textfile_parts.h"

#include <algorithm>
#include <cstring>

namespace vel {

using namespace textfile_parts;

namespace {

// Refills an exhausted buffer; false when no data is left (end, Ctrl-Z or a failure).
bool refill(TextFile& file) {
    if (file.ctrl_z || file.all_read || g_pending_error != 0) return false;
    if (file.before_refill) file.before_refill(file.refill_context);
    // What the console holds goes out before a read that may wait, else now and then.
    if (file.kind == FileKind::disk)
        console_idle();
    else
        console_write_out();
    long n = host::read(file.handle, file.buffer, file.capacity);
    break_check_after_file_operation();
    if (n <= 0) {
        file.all_read = true;
        if (n < 0) set_host_error(n, IoSide::read, c_name(file.name).text);
        file.fill = file.pos = file.end = 0;
        return false;
    }
    file.fill = static_cast<std::size_t>(n);
    file.pos = 0;
    file.ctrl_z_unchecked = file.ctrl_z_in_runs;
    if (file.ctrl_z_unchecked) {
        file.end = file.fill;
        return true;
    }
    const void* z = std::memchr(file.buffer, k_ctrl_z, file.fill);
    file.ctrl_z = z != nullptr;
    file.end = z ? static_cast<std::size_t>(static_cast<const char*>(z) - file.buffer) : file.fill;
    return file.end > 0;
}

// Where no reader of runs has looked: the data ends at a Ctrl-Z in the next line, its CR or the
// byte after it, the bytes the line reader reads next.
void settle_end(TextFile& file) {
    if (!file.ctrl_z_unchecked) return;
    const char* from = file.buffer + file.pos;
    std::size_t left = file.end - file.pos;
    const void* cr = std::memchr(from, k_cr, left);
    std::size_t span =
        cr ? std::min(left, static_cast<std::size_t>(static_cast<const char*>(cr) - from) + 2)
           : left;
    if (const void* z = std::memchr(from, k_ctrl_z, span)) {
        file.end = static_cast<std::size_t>(static_cast<const char*>(z) - file.buffer);
        file.ctrl_z = true;
        file.ctrl_z_unchecked = false;
    } else if (span == left) {
        file.ctrl_z_unchecked = false;
    }
}

bool data_left(TextFile& file) {
    if (file.pos >= file.end && !refill(file)) return false;
    settle_end(file);
    return file.pos < file.end;
}

} // namespace

std::string_view read_line_view(TextFile& file, char* line_copy, std::size_t maximum) {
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
        std::memmove(line_copy, from, length); // the refill for the LF test overwrites the buffer
        if (data_left(file) && buffer[file.pos] == k_lf) ++file.pos;
        return {line_copy, length};
    }
    if (available >= maximum) {
        line = {from, maximum};
        file.pos += maximum;
    } else {
        // The buffer ends inside the line: it goes on after the refill, or ends with the data.
        std::size_t stored = available;
        std::memcpy(line_copy, from, stored);
        file.pos = file.end;
        while (stored < maximum && data_left(file)) {
            from = buffer + file.pos;
            available = std::min(file.end - file.pos, maximum - stored);
            cr = std::memchr(from, k_cr, available);
            std::size_t run =
                cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from) : available;
            std::memcpy(line_copy + stored, from, run);
            stored += run;
            file.pos += run;
            if (cr) break;
        }
        line = {line_copy, stored};
    }
    // The end-of-line step: past the next CR and one LF right after it; a Ctrl-Z or the end
    // of the data stops it without consuming anything.
    auto keep_line = [&] {
        if (line.data() != line_copy) {
            std::memmove(line_copy, line.data(), line.size());
            line = {line_copy, line.size()};
        }
    };
    for (;;) {
        if (file.pos == file.end) keep_line(); // the refill overwrites the buffer
        if (!data_left(file)) return line;
        from = buffer + file.pos;
        cr = std::memchr(from, k_cr, file.end - file.pos);
        if (!cr) {
            file.pos = file.end;
            continue;
        }
        file.pos = static_cast<std::size_t>(static_cast<const char*>(cr) - buffer) + 1;
        if (file.pos == file.end) keep_line();
        if (data_left(file) && buffer[file.pos] == k_lf) ++file.pos;
        return line;
    }
}

std::string_view whole_lines(const TextFile& file) {
    if (file.state != FileState::reading || g_pending_error != 0) return {};
    const char* buffer = file.buffer;
    // The last CR with a byte after it ends the run.
    for (std::size_t after = file.end; after > file.pos + 1; --after) {
        if (buffer[after - 2] != k_cr) continue;
        std::size_t stop = after - 1 + (buffer[after - 1] == k_lf ? 1 : 0);
        return {buffer + file.pos, stop - file.pos};
    }
    return {};
}

std::size_t read_line(TextFile& file, char* out, std::size_t maximum) {
    std::string_view line = read_line_view(file, out, maximum);
    if (line.data() != out && !line.empty()) std::memcpy(out, line.data(), line.size());
    return line.size();
}

bool end_of_file_at_buffer_end(TextFile& file) {
    if (file.state != FileState::reading) {
        set_pending_error(k_not_open_for_input);
        return true;
    }
    return !data_left(file);
}

} // namespace vel
