// The line expansion: every TAB becomes the expansion text, the result cut at 255 characters.
#pragma once

#include "common/text.h"

#include <cstdint>
#include <string_view>

namespace vel {

// Expands line into out and returns the number of TABs in line, those whose spaces no longer
// fit included.
std::int64_t expand_line(std::string_view line, std::string_view expansion, Text<k_text_limit>& out);
// The same into out, which has room for 255 bytes; returns the length written.
std::size_t expand_into(std::string_view line, std::string_view expansion, char* out, std::int64_t& tabs);

} // namespace vel
