// The line expansion: every TAB becomes the expansion text, the result cut at 255 characters.
#pragma once

#include "common/text.h"

#include <cstdint>
#include <string_view>

namespace vel {

// Expands line into out and returns the number of TABs in line, those whose spaces no longer
// fit included.
std::int64_t expand_line(std::string_view line, std::string_view expansion,
                         Text<k_text_limit>& out);
// The same into out; returns the length written (at most 255) and adds the TABs to tabs. The
// line must stay readable for k_read_slack bytes after its end, and out must have room for
// k_expand_room bytes: the expansion works 16 bytes at a time.
inline constexpr std::size_t k_read_slack = 16;
inline constexpr std::size_t k_expand_room = k_text_limit + 32;
std::size_t expand_into(std::string_view line, std::string_view expansion, char* out,
                        std::int64_t& tabs);

} // namespace vel
