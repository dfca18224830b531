// Integer conversion with an error position, and splitting a path into its parts.
#pragma once

#include "text.h"

#include <cstdint>
#include <string_view>

namespace vel {

struct Conversion {
    std::int32_t value = 0;
    // 0 when the whole text converted, else the 1-based index of the failing character
    // (leading blanks counted); the value is then 0.
    std::uint16_t error_position = 0;
};

// Leading blanks, an optional sign, then decimal digits or "$" and hexadecimal digits.
Conversion convert_number(std::string_view text);

inline constexpr std::size_t k_directory_limit = 67;
inline constexpr std::size_t k_name_part_limit = 8;
inline constexpr std::size_t k_extension_limit = 4;

struct PathParts {
    Text<k_directory_limit> directory; // up to and with the last "\", ":" or "/"
    Text<k_name_part_limit> name;
    Text<k_extension_limit> extension; // from the first dot after the directory, dot included
};

PathParts split_path(std::string_view path);

} // namespace vel
