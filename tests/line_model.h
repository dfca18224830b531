// The line rules, one byte at a time: the model the real readers are held to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// Read a line (up to maximum bytes, up to a CR or Ctrl-Z, the rest of a longer line skipped, then
// past the CR and one LF after it), then test for the end (nothing left, or a Ctrl-Z), until the
// end. An empty file gives one empty line.
inline std::vector<std::string> model_lines(std::string_view bytes, std::size_t maximum = 255) {
    constexpr char k_cr = 13, k_lf = 10, k_ctrl_z = 26;
    std::vector<std::string> lines;
    std::size_t at = 0;
    auto ends = [&] { return at >= bytes.size() || bytes[at] == k_ctrl_z; };
    do {
        std::string line;
        while (!ends() && bytes[at] != k_cr && line.size() < maximum) line += bytes[at++];
        while (!ends()) {
            char c = bytes[at++];
            if (c == k_cr) {
                if (at < bytes.size() && bytes[at] == k_lf) ++at;
                break;
            }
        }
        lines.push_back(line);
    } while (!ends());
    return lines;
}

} // namespace test
