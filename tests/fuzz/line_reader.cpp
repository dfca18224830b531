// The line reader, at any buffer size and any read size, against a byte-by-byte model of the rules.
#include "host_memory.h"

#include "common/runtime.h"
#include "common/scan.h"
#include "common/textfile.h"
#include "tests/line_model.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Input: the buffer's size and the way of reading, the read size, the longest line, the scan
// path, then the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::size_t capacity = 1 + (data[0] & 0x7F) % 100;
    std::size_t chunk = 1 + data[1] % 80;
    std::size_t maximum = 1 + data[2] % 255;
    vel::scan::use_path(static_cast<vel::scan::Path>(data[3] % 4));
    bool every_line = data[0] & 0x80;
    data += 4;
    size -= 4;

    vel::fuzz::serve(data, size, chunk);
    vel::TextFile file;
    file.capacity = capacity;
    vel::assign(file, "memory");
    vel::open_for_reading(file);
    std::vector<std::string> lines;
    char line[255];
    if (every_line) {
        // As the programs read: whole lines visited, the general read for the line a refill splits.
        vel::read_every_line(
            file, maximum, [&] { return line; },
            [&](std::string_view taken) { lines.emplace_back(taken); });
    } else {
        do lines.emplace_back(line, vel::read_line(file, line, maximum));
        while (!vel::end_of_file(file));
    }
    vel::close(file);
    if (vel::g_pending_error != 0 ||
        lines != test::model_lines({reinterpret_cast<const char*>(data), size}, maximum))
        std::abort();
    return 0;
}
