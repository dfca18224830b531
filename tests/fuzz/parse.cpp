// The integer conversion and the path split, against their rules restated as slow models.
#include "common/parse.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Success is error position 0; a failure gives value 0 and the position where the conversion
// stopped.
vel::Conversion model_convert(const std::string& t) {
    auto fail = [](std::size_t position) {
        return vel::Conversion{0, static_cast<std::uint16_t>(position)};
    };
    std::size_t p = 1; // 1-based, as the error position counts
    auto at = [&](std::size_t q) { return t[q - 1]; };
    while (p <= t.size() && at(p) == ' ') ++p;
    // Text that runs out fails one past its end: an empty string at 1, three spaces at 4, a lone
    // sign at 2.
    if (p > t.size()) return fail(p);
    bool minus = false;
    if (at(p) == '+' || at(p) == '-') {
        minus = at(p) == '-';
        if (++p > t.size()) return fail(p);
    }
    // Wide enough that no check below can overflow before it is made.
    __int128 value = 0;
    if (at(p) == '$') {
        if (++p > t.size()) return fail(p);
        for (; p <= t.size(); ++p) {
            std::string digits = "0123456789abcdef";
            char c = at(p);
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            std::size_t digit = digits.find(c);
            if (digit == std::string::npos) return fail(p);
            // Eight significant digits fit, so "$FFFFFFFF" passes and a ninth digit fails at
            // position 10; leading zeros are free.
            if (value * 16 >= (static_cast<__int128>(1) << 32))
                return fail(p); // a set bit shifted out
            value = value * 16 + static_cast<__int128>(digit);
        }
        // Hexadecimal is taken as a 32-bit pattern, not range-checked: "$FFFFFFFF" is -1 and
        // "-$FFFFFFFF" is 1.
        std::uint32_t bits = static_cast<std::uint32_t>(minus ? -value : value);
        return {static_cast<std::int32_t>(bits), 0};
    }
    for (; p <= t.size(); ++p) {
        if (at(p) < '0' || at(p) > '9') return fail(p);
        // Checked before the digit is added, so "2684354560" fails at its tenth digit, while
        // "2147483648" gets through and fails below at 11, one past the end.
        if (value >= (1 << 28)) return fail(p);
        value = value * 10 + (at(p) - '0');
    }
    // The sign goes on before the range check, which lets "-2147483648" through.
    if (minus) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return fail(t.size() + 1);
    return {static_cast<std::int32_t>(value), 0};
}

void model_split(const std::string& path, std::string& directory, std::string& name,
                 std::string& extension) {
    std::size_t name_start = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i] == '\\' || path[i] == ':' || path[i] == '/') name_start = i + 1;
    std::size_t dot = path.size();
    // Going backwards, the last dot stored is the first one of the name: "dir/archive.tar.gz"
    // gives "dir/", "archive" and ".tar". Without a dot the extension is empty.
    for (std::size_t i = path.size(); i > name_start; --i)
        if (path[i - 1] == '.') dot = i - 1;
    directory = path.substr(0, name_start).substr(0, 67);
    name = path.substr(name_start, dot - name_start).substr(0, 8);
    extension = path.substr(dot).substr(0, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // At most 255 bytes take part, so the model's error position is at most 256 and fits its 16
    // bits.
    std::string text(reinterpret_cast<const char*>(data), size > 255 ? 255 : size);
    vel::Conversion got = vel::convert_number(text);
    vel::Conversion want = model_convert(text);
    if (got.value != want.value || got.error_position != want.error_position) std::abort();
    vel::PathParts parts = vel::split_path(text);
    std::string directory, name, extension;
    model_split(text, directory, name, extension);
    if (parts.directory.view() != directory || parts.name.view() != name ||
        parts.extension.view() != extension)
        std::abort();
    return 0;
}
