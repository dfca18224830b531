// Runs of whole lines counted and expanded at once, on every scan path this processor runs,
// against the line-by-line counting and expansion.
#include "tests/line_model.h"
#include "tests/run_model.h"

#include "common/scan.h"
#include "common/textfile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Input: the path, the width, the output buffer's size, the lines already in the record, then
// the bytes; the run is what of them a reader would hand over whole.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    vel::scan::Path path = static_cast<vel::scan::Path>(data[0] % 4);
    if (!vel::scan::supported(path)) return 0;
    vel::scan::use_path(path);
    constexpr std::size_t k_widths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 32, 33, 255};
    std::string expansion(k_widths[data[1] % std::size(k_widths)], ' ');
    std::size_t capacity = 1 + data[2] * 4;
    std::int64_t lines_before = data[3] + 50;
    std::string bytes(reinterpret_cast<const char*>(data + 4), size - 4);
    bytes = bytes.substr(0, bytes.find('\x1a'));
    // Up to the last CR that has a byte after it, and the LF there.
    std::size_t cr = bytes.size() < 2 ? std::string::npos : bytes.rfind('\r', bytes.size() - 2);
    if (cr == std::string::npos) return 0;
    std::size_t stop = cr + 1 + (bytes[cr + 1] == '\n' ? 1 : 0);
    bytes.append(vel::k_buffer_slack, '\t');
    std::string_view run(bytes.data(), stop);

    std::vector<std::string> lines = test::model_lines(run);
    if (test::bulk_count(run, lines_before) != test::model_count(lines, lines_before)) std::abort();
    if (test::bulk_count(run, lines_before, vel::RecordEnds::long_only) !=
        test::model_count(lines, lines_before, vel::RecordEnds::long_only))
        std::abort();
    test::RunExpansion made = test::bulk_expansion(run, expansion, capacity);
    if (made.overran || made != test::model_expansion(lines, expansion)) std::abort();
    return 0;
}
