// The line expansion.
#include "expand.h"

#include <algorithm>
#include <cstring>

namespace vel {

std::int64_t expand_line(std::string_view line, std::string_view expansion, Text<k_text_limit>& out) {
    constexpr char k_tab = 9;
    char* to = out.buffer();
    std::size_t length = 0;
    std::int64_t tabs = 0;
    // A plain byte loop: runs between TABs are short, too short for a call per run.
    for (char c : line) {
        if (c != k_tab) {
            if (length < k_text_limit) to[length++] = c;
            continue;
        }
        ++tabs;
        std::size_t taken = std::min(expansion.size(), k_text_limit - length);
        std::memcpy(to + length, expansion.data(), taken);
        length += taken;
    }
    out.set_length(length);
    return tabs;
}

} // namespace vel
