// The fuzzing host's one file.
#pragma once

#include <cstddef>

namespace vel::fuzz {
// "memory" serves these bytes, at most chunk of them per read.
void serve(const unsigned char* data, std::size_t size, std::size_t chunk);
} // namespace vel::fuzz
