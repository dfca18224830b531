// The console on standard error: rendering, coalesced writes, the break check.
#include "console.h"

#include "error.h"
#include "host.h"
#include "runtime.h"

#include <array>
#include <cstring>

namespace vel {

namespace {

// Code page 437, the glyph the PC display showed for every code (0 shows as a blank).
// clang-format off
constexpr char16_t k_cp437[256] = {
    // 0x00
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 to 0x7E: ASCII
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

struct Glyph {
    // Number of bytes in use, 1 to 3; the rest of the array is zero filler that render doesn't
    // copy.
    unsigned char length;
    unsigned char bytes[3];
};

// Encodes the code page table as UTF-8 once, at compile time, so that render only copies bytes.
// Three bytes are enough, since the table holds no code point above U+FFFF.
constexpr std::array<Glyph, 256> make_glyphs() {
    std::array<Glyph, 256> glyphs{};
    for (int c = 0; c < 256; ++c) {
        unsigned point = k_cp437[c];
        Glyph& g = glyphs[static_cast<std::size_t>(c)];
        if (point < 0x80) {
            g = {1, {static_cast<unsigned char>(point), 0, 0}};
        } else if (point < 0x800) {
            // Two bytes, as for code 0x82: U+00E9 gives C3 A9.
            g = {2,
                 {static_cast<unsigned char>(0xC0 | (point >> 6)),
                  static_cast<unsigned char>(0x80 | (point & 0x3F)), 0}};
        } else {
            // Three bytes, as for code 0xB3: U+2502 gives E2 94 82.
            g = {3,
                 {static_cast<unsigned char>(0xE0 | (point >> 12)),
                  static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F)),
                  static_cast<unsigned char>(0x80 | (point & 0x3F))}};
        }
    }
    return glyphs;
}
constexpr std::array<Glyph, 256> k_glyphs = make_glyphs();

// Printable ASCII and the controls that act on the terminal: bell, backspace, line feed and
// carriage return. Other controls are shown as glyphs, TAB and ESC included, so text can't start
// an escape sequence.
constexpr bool passes_as_is(unsigned char c) {
    return (c >= 32 && c <= 126) || c == 7 || c == 8 || c == 10 || c == 13;
}

constexpr bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of a well-formed UTF-8 sequence at in for one code point from U+00A0 up, else 0.
std::size_t utf8_run(const unsigned char* in, std::size_t left) {
    unsigned char lead = in[0];
    std::size_t length;
    // Narrowing the second byte is what rejects overlong forms (E0, F0), surrogates (ED), code
    // points past U+10FFFF (F4) and the C1 controls U+0080 to U+009F (C2).
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    // clang-format off
    if (lead == 0xC2) { length = 2; low = 0xA0; }
    else if (lead >= 0xC3 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) { length = 3; low = 0xA0; }
    else if (lead == 0xED) { length = 3; high = 0x9F; } // no surrogates
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) { length = 4; low = 0x90; }
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) { length = 4; high = 0x8F; }
    else return 0;
    // clang-format on
    if (left < length || in[1] < low || in[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!continuation(in[i])) return 0;
    return length;
}

constexpr std::size_t k_console_size = 64 * 1024;
// The least time between two writes that console_flush or console_idle starts; a full buffer is
// written without regard to it.
constexpr std::int64_t k_coalesce_ms = 40;

// Rendered bytes waiting to be written; the first g_used of them count.
unsigned char g_console[k_console_size];
std::size_t g_used = 0;
std::int64_t g_last_write_ms = 0;
// False until the first write, which lets console_flush send the first output without waiting.
bool g_written_once = false;

void write_out() {
    if (g_used > 0) {
        long result = host::console_write(g_console, g_used);
        // Emptied before the result is looked at, so the error and break paths can't send the same
        // bytes again. After a failed write they are dropped, not retried.
        g_used = 0;
        // Ctrl-C during a write that waited (a reader that stopped reading) is a break during
        // a file operation: the stop with 255, at once; what the console held is lost.
        if (result < 0 && host::break_flag()) break_check_after_file_operation();
        if (result < 0) set_host_error(result, IoSide::write, nullptr);
    }
    // The time is taken after the write, and also when there was nothing to write or the write
    // failed.
    g_last_write_ms = host::clock_ms();
    g_written_once = true;
}

// Ensures size free bytes at g_used for a size up to the whole buffer. The write it may start can
// leave an error pending, but the buffer is empty then and the caller's copy still fits.
void make_room(std::size_t size) {
    if (g_used + size > k_console_size) write_out();
}

void append_rendered(const unsigned char* bytes, std::size_t size) {
    // Room is reserved for the worst growth before rendering, as render itself checks no bound. A
    // quarter of the buffer is the largest piece for which that worst case still fits.
    constexpr std::size_t chunk = k_console_size / 4;
    static_assert(k_render_growth * chunk <= k_console_size, "a rendered chunk fits the buffer");
    while (size > 0) {
        std::size_t part = size < chunk ? size : chunk;
        make_room(k_render_growth * part);
        g_used += render(bytes, part, g_console + g_used);
        bytes += part;
        size -= part;
    }
}

void append_blanks(int count) {
    while (count > 0) {
        // In pieces of at most 256, so that no count, however large, asks make_room for more than
        // the buffer holds.
        int part = count < 256 ? count : 256;
        make_room(static_cast<std::size_t>(part));
        std::memset(g_console + g_used, ' ', static_cast<std::size_t>(part));
        g_used += static_cast<std::size_t>(part);
        count -= part;
    }
}

// At the next console output after Ctrl-C: "^C", a line end, and the stop with 255 (the stop
// then writes the console out: the one call back up).
// Returns false when an earlier failure is pending, so the statement does nothing.
bool before_output() {
    if (host::break_flag()) [[unlikely]] {
        make_room(2 + 2);
        std::memcpy(g_console + g_used, "^C\r\n", 4);
        g_used += 4;
        stop(255);
    }
    return g_pending_error == 0;
}

// Right-justifies by putting blanks before the text: length 3 in width 8 gives 5 blanks. Longer
// text isn't cut, and a width of zero or less adds nothing. The length is in bytes of the
// unrendered text.
void field(std::size_t length, int width) {
    if (width > 0 && static_cast<std::size_t>(width) > length)
        append_blanks(width - static_cast<int>(length));
}

// Decimal digits with a leading '-' when negative; out holds 20 bytes. Returns the length.
std::size_t format_number(std::int64_t value, char* out) {
    // Digits come out lowest first and are reversed below. 19 digits and a sign, the longest case,
    // fill the 20 bytes of out exactly.
    char digits[20];
    std::size_t count = 0;
    // Works on the magnitude as unsigned, so the most negative value has its digits too.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Tests at the end, so that zero still yields one digit.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (value < 0) out[length++] = '-';
    while (count > 0) out[length++] = digits[--count];
    return length;
}

} // namespace

// Needs k_render_growth times size bytes at out and returns how many it used. Valid UTF-8 is
// copied whole; a byte that starts no valid sequence is taken alone as a code page 437 character,
// and the scan resumes at the very next byte.
std::size_t render(const unsigned char* in, std::size_t size, unsigned char* out) {
    unsigned char* start = out;
    for (std::size_t i = 0; i < size;) {
        unsigned char c = in[i];
        if (passes_as_is(c)) {
            *out++ = c;
            ++i;
            continue;
        }
        // Leads below 0xC2 are never valid, so utf8_run isn't called for them.
        if (std::size_t run = c >= 0xC2 ? utf8_run(in + i, size - i) : 0) {
            std::memcpy(out, in + i, run);
            out += run;
            i += run;
            continue;
        }
        const Glyph& g = k_glyphs[c];
        std::memcpy(out, g.bytes, g.length);
        out += g.length;
        ++i;
    }
    return static_cast<std::size_t>(out - start);
}

void console_start() {
    g_used = 0;
    g_written_once = false;
}

void console_write(std::string_view text, int width) {
    if (!before_output()) return;
    field(text.size(), width);
    append_rendered(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void console_write_number(std::int64_t value, int width) {
    if (!before_output()) return;
    char digits[20];
    std::size_t length = format_number(value, digits);
    field(length, width);
    // Digits and the minus sign are ASCII, so they're copied without render.
    make_room(length);
    std::memcpy(g_console + g_used, digits, length);
    g_used += length;
}

// Writes first to last, both included, each padded to width and followed by after. An empty range
// returns before the break check and does nothing.
void console_write_numbers(std::int64_t first, std::int64_t last, int width,
                           std::string_view after) {
    if (first > last || !before_output()) return;
    // The digits count up in place: no division per number.
    char digits[20];
    std::size_t length = format_number(first, digits);
    // Counting up in place works only on digits without a sign, and a long after could outgrow one
    // reservation; both cases go number by number.
    if (first < 0 || after.size() > 256) {
        for (std::int64_t n = first; n <= last; ++n) {
            console_write_number(n, width);
            console_write(after);
        }
        console_flush();
        return;
    }
    std::size_t field_width = width > 0 ? static_cast<std::size_t>(width) : 0;
    for (std::int64_t n = first;; ++n) {
        // Worked out anew for each number, since length grows on the way, as from 9 to 10.
        std::size_t blanks = field_width > length ? field_width - length : 0;
        make_room(blanks + length + k_render_growth * after.size());
        // make_room may just have written and failed; the rest of the range is then dropped.
        if (g_pending_error != 0) return;
        std::memset(g_console + g_used, ' ', blanks);
        g_used += blanks;
        std::memcpy(g_console + g_used, digits, length);
        g_used += length;
        g_used += render(reinterpret_cast<const unsigned char*>(after.data()), after.size(),
                         g_console + g_used);
        // Leaves before the count goes up, so n doesn't overflow when last is the largest value.
        if (n == last) break;
        // Adds one in decimal: trailing nines become zeros and the digit before them goes up, 1299
        // to 1200 to 1300.
        std::size_t at = length;
        while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
        // All were nines: 999 has become 000, which moves one place right and gets a leading 1,
        // making 1000.
        if (at == 0) {
            std::memmove(digits + 1, digits, length++);
            digits[0] = '1';
        } else {
            ++digits[at - 1];
        }
    }
    console_flush();
}

void console_line_end() {
    if (!before_output()) return;
    make_room(2);
    g_console[g_used++] = '\r';
    g_console[g_used++] = '\n';
    console_flush();
}

// Writes at once the first time, then only if 40 ms have passed since the last write. With a write
// at 1000 ms, a line ended at 1025 stays in the buffer and one ended at 1040 takes it along.
void console_flush() {
    if (g_pending_error != 0) return;
    if (!g_written_once || host::clock_ms() - g_last_write_ms >= k_coalesce_ms) write_out();
}

// Sends what console_flush held back, once the interval is over, so that the last lines don't wait
// for more output.
void console_idle() {
    if (g_used > 0 && g_pending_error == 0 && host::clock_ms() - g_last_write_ms >= k_coalesce_ms)
        write_out();
}

// Writes without regard to the interval, but not while an error is pending.
void console_write_out() {
    if (g_used > 0 && g_pending_error == 0) write_out();
}

// Writes what is left even when an error is pending. That error is set aside so that the returned
// value, 0 for none, belongs to this last write alone, and is put back afterwards.
std::uint16_t console_close() {
    std::uint16_t before = g_pending_error;
    g_pending_error = 0;
    write_out();
    std::uint16_t failure = g_pending_error;
    g_pending_error = before;
    return failure;
}

} // namespace vel
