// The start-up unit both programs link: the /PGP switch and its key file, the self-check,
// the file-existence test and its not-found line, the fixed texts written line by line, and
// the upper-case and complement copies.
#pragma once

#include "text.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace vel {

// Looks for "/PGP" in the first 128 characters of the upper-cased arguments 0 to the count,
// joined without separators. When found it writes "Quarle.KEY" and stops with 0.
void startup_switch();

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

// The self-check of a program's start: on failure its message on a line, and the stop with 1.
void self_check_step();

// True when the name is not empty and the file opens for reading and writing together.
// Never stops the program and leaves no failure pending.
bool existence_test(std::string_view name);
// The line that says the file is not there, with its check.
void write_not_found(std::string_view name);

// Writes each text as a line, each followed by the input/output check.
void write_lines(std::span<const std::string_view> lines);

} // namespace vel
