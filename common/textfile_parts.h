// What the sources of the text file layer share: the codes, the names as the host takes them,
// the buffer's reset, and the write of a full buffer (textfile_write.cpp) that the close makes.
#pragma once

#include "text.h"
#include "textfile.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vel::textfile_parts {

inline constexpr char k_cr = 13;
inline constexpr char k_lf = 10;
inline constexpr char k_ctrl_z = 26;

inline constexpr std::uint16_t k_not_open_for_input = 104;
inline constexpr std::uint16_t k_not_open_for_output = 105;
inline constexpr std::uint16_t k_file_not_open = 103;

struct CName {
    char text[k_name_limit + 1];
};

template <std::size_t M> inline CName c_name(const Text<M>& name) {
    CName result{};
    std::memcpy(result.text, name.data(), name.length());
    result.text[name.length()] = '\0';
    return result;
}

inline Text<k_name_limit> name_of(std::string_view name) {
    std::size_t nul = name.find('\0');
    if (nul != std::string_view::npos) name = part(name, 0, nul);
    return Text<k_name_limit>(name);
}

// No capacity, or one the buffer cannot hold, is the whole buffer.
inline void fit_capacity(TextFile& file) {
    if (file.capacity == 0 || file.capacity > k_text_buffer_size)
        file.capacity = k_text_buffer_size;
}

inline void reset_buffer(TextFile& file) {
    file.fill = file.pos = file.end = 0;
    file.ctrl_z = file.all_read = false;
}

// Writes the buffer out (behind, when the file is written behind); the failure is pending.
void write_buffer(TextFile& file);

} // namespace vel::textfile_parts
