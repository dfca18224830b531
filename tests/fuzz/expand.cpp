// The line expansion: at most 255 characters out, every TAB of the line counted, as a model says.
#include "veltab/expand.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string expansion(data[0], ' ');
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1 > 255 ? 255 : size - 1);
    vel::Text<255> out;
    std::int64_t tabs = vel::expand_line(line, expansion, out);
    std::string model;
    std::int64_t model_tabs = 0;
    for (char c : line) {
        std::string piece = c == '\t' ? expansion : std::string(1, c);
        model_tabs += c == '\t';
        model += piece.substr(0, 255 - model.size());
    }
    if (out.length() > 255 || tabs != model_tabs || out.view() != model) std::abort();
    return 0;
}
