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
    auto append = [&](const char* bytes, std::size_t size) {
        std::size_t taken = std::min(size, k_text_limit - length);
        std::memcpy(to + length, bytes, taken);
        length += taken;
    };
    const char* at = line.data();
    const char* end = at + line.size();
    while (at < end) {
        auto* tab = static_cast<const char*>(std::memchr(at, k_tab, static_cast<std::size_t>(end - at)));
        const char* run_end = tab ? tab : end;
        append(at, static_cast<std::size_t>(run_end - at));
        if (!tab) break;
        ++tabs;
        append(expansion.data(), expansion.size());
        at = tab + 1;
    }
    out.set_length(length);
    return tabs;
}

} // namespace vel
