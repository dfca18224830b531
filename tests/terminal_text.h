// What may reach a terminal: well-formed UTF-8 for code points from U+00A0 up, and no control
// byte but BEL, BS, LF and CR. Shared by the console tests and the rendering fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace test {

inline bool safe_for_terminal(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            if ((c < 32 && c != 7 && c != 8 && c != 10 && c != 13) || c == 127) return false;
            ++i;
            continue;
        }
        std::uint32_t point;
        std::size_t n;
        // clang-format off
        if (c >= 0xC2 && c <= 0xDF) { n = 2; point = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 3; point = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 4; point = c & 0x07; }
        else return false;
        // clang-format on
        if (i + n > size) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            point = (point << 6) | (s[i + k] & 0x3F);
        }
        std::uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        if (point < 0xA0) return false; // the C1 controls
        i += n;
    }
    return true;
}

} // namespace test
