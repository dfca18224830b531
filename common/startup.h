// The start-up unit both programs link: the /PGP switch and its key file, the self-check,
// the file-existence test, and the upper-case and complement copies.
#pragma once

#include "text.h"

#include <cstddef>
#include <string_view>

namespace vel {

// Looks for "/PGP" in the first 128 characters of the upper-cased arguments 0 to the count,
// joined without separators. When found it writes "Quarle.KEY" and stops with 0.
void startup_switch();
void write_key_file();

template <std::size_t M> constexpr Text<M> upper_copy(Text<M> text) {
    for (std::size_t i = 0; i < text.length(); ++i) text.buffer()[i] = upper(text.buffer()[i]);
    return text;
}

// Every bit of every character inverted; twice gives the text back.
template <std::size_t M> constexpr Text<M> complement_copy(Text<M> text) {
    for (std::size_t i = 0; i < text.length(); ++i)
        text.buffer()[i] = static_cast<char>(~static_cast<unsigned char>(text.buffer()[i]));
    return text;
}

// Whether the executable file is untouched since the build sealed it.
bool self_check();
// The self-check of a program's start: on failure its message on a line, and the stop with 1.
void self_check_step();

// True when the name is not empty and the file opens for reading and writing together.
// Never stops the program and leaves no failure pending.
bool existence_test(std::string_view name);

} // namespace vel
