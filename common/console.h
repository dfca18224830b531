// The console: write statements with field widths, the line end, the flush step, the break
// check, and the rendering that lets a terminal show every byte as the PC display did.
#pragma once

#include "text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

void console_start();

// Field widths: max(0, width - length) blanks come first.
void console_write(std::string_view text, int width = 0);
template <std::size_t M> void console_write(const Text<M>& text, int width = 0) {
    console_write(text.view(), width);
}
void console_write_number(std::int64_t value, int width = 0);
// The statements "number in the field, then after, then the flush step" for every number from
// first to last, in one go: the bytes of those statements, the break checked once.
void console_write_numbers(std::int64_t first, std::int64_t last, int width,
                           std::string_view after);
// CR LF, then the flush step.
void console_line_end();
// Makes what the statement wrote visible; held output goes out at most every 40 ms.
void console_flush();
// Writes out held output once 40 ms have passed; long file operations call it.
void console_idle();
// Writes out held output now; a read that may wait calls it first.
void console_write_out();
// Writes out everything; returns the error number when that failed, else 0.
std::uint16_t console_close();

// Rendering of bytes for a terminal: printable ASCII, BEL, BS, LF and CR as they are,
// well-formed UTF-8 for a code point from U+00A0 up as it is, every other byte as the UTF-8
// of its code page 437 glyph. out must hold k_render_growth * size bytes; returns the bytes
// written.
inline constexpr std::size_t k_render_growth = 3;
std::size_t render(const unsigned char* in, std::size_t size, unsigned char* out);

} // namespace vel
