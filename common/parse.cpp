// Integer conversion and path splitting.
#include "parse.h"

namespace vel {

namespace {

// Positions count from 1, so a 0 in the second field is left to mean success.
Conversion failure_at(std::size_t index) { return {0, static_cast<std::uint16_t>(index + 1)}; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// Only leading spaces are skipped; a trailing one fails as a bad digit. Text that ends before any
// digit fails one past its end.
Conversion convert_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return failure_at(i);
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        if (++i == text.size()) return failure_at(i);
    }
    if (text[i] == '$') {
        if (++i == text.size()) return failure_at(i);
        std::uint32_t value = 0;
        for (; i < text.size(); ++i) {
            int digit = hex_digit(text[i]);
            // A ninth significant digit would push bits out of the top, while leading zeros cost
            // nothing: $123456789 fails at the 9, position 10.
            if (digit < 0 || (value >> 28) != 0) return failure_at(i);
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        // The 32 bits are taken as they are: eight F digits give -1.
        if (negative) value = 0 - value;
        return {static_cast<std::int32_t>(value), 0};
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // Tested before multiplying, so the value stays below 2684354560 and cannot overflow 64
        // bits, however many digits follow.
        if (c < '0' || c > '9' || value >= 268435456) return failure_at(i);
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    // Checked after the sign is applied: -2147483648 converts, 2147483648 fails at position 11.
    if (value < INT32_MIN || value > INT32_MAX) return failure_at(text.size());
    return {static_cast<std::int32_t>(value), 0};
}

PathParts split_path(std::string_view path) {
    // "/" separates directories on this host, as "\" and ":" did on DOS.
    std::size_t separator = path.find_last_of("\\:/");
    std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
    // The first dot of the name splits it, so A.TAR.GZ gives A and .TAR.GZ; dots in directories
    // are passed over.
    std::size_t dot = path.find('.', name_start);
    if (dot == std::string_view::npos) dot = path.size();
    PathParts parts;
    // The directory keeps its last separator and the extension its dot.
    parts.directory = Text<k_directory_limit>(part(path, 0, name_start));
    parts.name = Text<k_name_part_limit>(part(path, name_start, dot - name_start));
    parts.extension = Text<k_extension_limit>(part(path, dot));
    return parts;
}

} // namespace vel
