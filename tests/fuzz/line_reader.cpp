// The line reader, at any buffer size and any read size, against a byte-by-byte model of the rules.
#include "host_memory.h"

#include "common/runtime.h"
#include "common/textfile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned char k_cr = 13, k_lf = 10, k_ctrl_z = 26;

// Read, then test for the end, until the end: one byte at a time.
std::vector<std::string> model(const unsigned char* bytes, std::size_t size, std::size_t maximum) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    auto at_end = [&] { return at >= size || bytes[at] == k_ctrl_z; };
    do {
        std::string line;
        while (at < size && bytes[at] != k_cr && bytes[at] != k_ctrl_z && line.size() < maximum)
            line += static_cast<char>(bytes[at++]);
        while (at < size && bytes[at] != k_ctrl_z) {
            unsigned char c = bytes[at++];
            if (c == k_cr) {
                if (at < size && bytes[at] == k_lf) ++at;
                break;
            }
        }
        lines.push_back(line);
    } while (!at_end());
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::size_t capacity = 1 + (data[0] & 0x7F) % 100;
    std::size_t chunk = 1 + data[1] % 80;
    std::size_t maximum = 1 + data[2] % 255;
    data += 3;
    size -= 3;

    vel::fuzz::serve(data, size, chunk);
    vel::TextFile file;
    file.capacity = capacity;
    vel::assign(file, "memory");
    vel::open_for_reading(file);
    std::vector<std::string> lines;
    char line[255];
    if (data[-3] & 0x80) {
        // As the programs read: whole lines visited, the general read for the line a refill splits.
        vel::read_every_line(
            file, maximum, [&] { return line; },
            [&](std::string_view taken) { lines.emplace_back(taken); });
    } else {
        do lines.emplace_back(line, vel::read_line(file, line, maximum));
        while (!vel::end_of_file(file));
    }
    vel::close(file);
    if (vel::g_pending_error != 0 || lines != model(data, size, maximum)) std::abort();
    return 0;
}
