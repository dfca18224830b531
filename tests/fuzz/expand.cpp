// The line expansion as VELTAB calls it: a line in a buffer, other bytes after its end that may
// be read but never count, at most 255 characters out, every TAB of the line counted, as a model
// says.
#include "veltab/expand.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Input: the width, the line's length, then the bytes; those past the line follow its end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string expansion(data[0], ' ');
    std::size_t length = data[1];
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    std::size_t available = size - 2;
    if (length > available) length = available;
    std::vector<char> buffer(length + vel::k_read_slack, '\t');
    std::memcpy(buffer.data(), bytes, available < buffer.size() ? available : buffer.size());
    std::vector<char> out(vel::k_expand_out_size);
    std::int64_t tabs = 0;
    std::size_t written = vel::expand_into({buffer.data(), length}, expansion, out.data(), tabs);

    std::string line(buffer.data(), length), model;
    std::int64_t model_tabs = 0;
    for (char c : line) {
        std::string piece = c == '\t' ? expansion : std::string(1, c);
        model_tabs += c == '\t';
        model += piece.substr(0, 255 - model.size());
    }
    if (written > 255 || tabs != model_tabs || std::string(out.data(), written) != model)
        std::abort();
    return 0;
}
