// Text files: writing, into the buffer, a full buffer at a time.
#include "textfile.h"

#include "error.h"
#include "host.h"
#include "runtime.h"
#include "textfile_parts.h"

#include <algorithm>
#include <cstring>

namespace vel {

namespace textfile_parts {

void write_buffer(TextFile& file) {
    if (file.fill == 0) return;
    if (file.behind) {
        // The hand-over reads fill and points out at the next buffer, so fill is zeroed only
        // afterwards.
        file.behind->hand_over(file);
        file.fill = 0;
        return;
    }
    long n = host::write(file.handle, file.out, file.fill);
    // Emptied whether or not the write succeeded, so the same bytes never go out twice.
    file.fill = 0;
    break_check_after_file_operation();
    if (n < 0) set_host_error(n, IoSide::write, c_name(file.name).text);
}

} // namespace textfile_parts

using namespace textfile_parts;

namespace {

bool writable(TextFile& file) {
    if (g_pending_error != 0) return false;
    if (file.state != FileState::writing) {
        set_pending_error(k_not_open_for_output);
        return false;
    }
    return true;
}

// Keeps fill below capacity between calls by writing as soon as the buffer is full. With capacity
// 128 and fill 120, 20 bytes split into 8, a write, then 12 at the start of the next buffer. The
// write may change file.out, so it is read afresh each turn.
void put(TextFile& file, const char* bytes, std::size_t size) {
    while (size > 0) {
        std::size_t part = std::min(size, file.capacity - file.fill);
        std::memcpy(file.out + file.fill, bytes, part);
        file.fill += part;
        bytes += part;
        size -= part;
        if (file.fill == file.capacity) {
            write_buffer(file);
            if (g_pending_error != 0) return;
        }
    }
}

} // namespace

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

// Lends room in the buffer without moving fill; the caller reports what it used through wrote.
char* write_space(TextFile& file, std::size_t size) {
    if (g_pending_error != 0 || file.state != FileState::writing || file.kind != FileKind::disk)
        return nullptr;
    return file.capacity - file.fill >= size ? file.out + file.fill : nullptr;
}

// The count must stay within the room lent, since only an exact match with capacity triggers the
// write.
void wrote(TextFile& file, std::size_t count) {
    file.fill += count;
    if (file.fill == file.capacity) write_buffer(file);
}

char* write_stretch(TextFile& file) {
    if (g_pending_error != 0 || file.state != FileState::writing || file.kind != FileKind::disk)
        return nullptr;
    return file.out + file.fill;
}

// Takes the position after the last byte stored, which may lie past capacity. With capacity 128
// and 300 bytes, two writes of 128 go out and 44 bytes move to the front.
char* stretch_wrote(TextFile& file, char* at) {
    file.fill = static_cast<std::size_t>(at - file.out);
    while (file.fill >= file.capacity) {
        std::size_t past = file.fill - file.capacity;
        file.fill = file.capacity;
        // Writing behind, the next bytes go to another buffer: the one the write leaves.
        char* written = file.out;
        write_buffer(file);
        if (g_pending_error != 0) return nullptr;
        // Without writing behind, both pointers are the same buffer and the ranges can overlap,
        // hence memmove.
        std::memmove(file.out, written + file.capacity, past);
        file.fill = past;
    }
    return file.out + file.fill;
}

} // namespace vel
