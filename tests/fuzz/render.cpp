// The console rendering: always valid UTF-8 with no control byte but BEL, BS, LF and CR.
#include "common/console.h"
#include "tests/terminal_text.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> out(vel::k_render_growth * size + 1);
    std::size_t length = vel::render(data, size, out.data());
    if (length > vel::k_render_growth * size ||
        !test::safe_for_terminal({reinterpret_cast<const char*>(out.data()), length}))
        std::abort();
    return 0;
}
