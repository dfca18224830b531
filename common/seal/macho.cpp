// The Mach-O reader: the header, the load commands and every segment are covered; the code
// signature is left out, so that signing after the build keeps the seal valid.
#include "image.h"

#include "fields.h"

#include <cstring>

namespace vel::seal {

using namespace fields;

bool Image::parse_mach_o(const unsigned char* head, std::size_t size) {
    std::uint32_t count = le32(head + 16), commands_size = le32(head + 20);
    std::uint64_t commands_end = 32 + std::uint64_t{commands_size};
    if (commands_end > size) return false;
    zero(16, 8);
    Range signature;
    std::uint64_t at = 32;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 8 > commands_end) return false;
        std::uint32_t command = le32(head + at), command_size = le32(head + at + 4);
        if (command_size < 8 || at + command_size > commands_end) return false;
        if (command == 0x1d && command_size >= 16) {
            // One signature; its command counts as the zeros it stands on before signing.
            if (m_signature.size > 0) return false;
            signature = {le32(head + at + 8), le32(head + at + 12)};
            m_signature = signature;
            zero(at, command_size);
        }
        at += command_size;
    }
    m_end = commands_end;
    cover({0, commands_end});
    at = 32;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t command = le32(head + at), command_size = le32(head + at + 4);
        if (command == 0x19 && command_size >= 72) {
            std::uint64_t offset = le64(head + at + 40), length = le64(head + at + 48);
            m_end = max(m_end, offset + length);
            if (std::memcmp(head + at + 8, "__LINKEDIT\0", 11) == 0) {
                // Its sizes grow with the signature; its bytes count up to the signature.
                zero(at + 32, 8);
                zero(at + 48, 8);
                if (signature.size > 0 && signature.at >= offset && signature.at < offset + length)
                    length = signature.at - offset;
            }
            cover({offset, length});
        }
        at += command_size;
    }
    if (signature.size > 0) m_end = max(m_end, signature.end());
    return true;
}

} // namespace vel::seal
