// What the image readers share (image.cpp, elf.cpp, pe.cpp, macho.cpp): little-endian fields,
// whatever the host's byte order.
#pragma once

#include <cstdint>

namespace vel::seal::fields {

inline std::uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint64_t le64(const unsigned char* p) {
    return le32(p) | std::uint64_t{le32(p + 4)} << 32;
}
inline std::uint64_t max(std::uint64_t a, std::uint64_t b) { return a > b ? a : b; }

} // namespace vel::seal::fields
