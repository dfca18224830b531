// The seal step: appends the self-check trailer to a freshly linked executable, and seals an
// installed copy again after the install step stripped it.
#include "common/seal.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool read_all(std::FILE* file, std::vector<unsigned char>& bytes) {
    unsigned char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + n);
    return std::ferror(file) == 0;
}

bool carries_valid_trailer(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < vel::seal::k_trailer_size) return false;
    std::size_t body = bytes.size() - vel::seal::k_trailer_size;
    vel::seal::Checksum checksum;
    checksum.update(bytes.data(), body);
    return vel::seal::trailer_matches(bytes.data() + body, checksum);
}

// A file that already carries a valid trailer is left as it is.
bool seal(const char* path) {
    std::FILE* file = std::fopen(path, "r+b");
    if (!file) return false;
    std::vector<unsigned char> bytes;
    bool ok = read_all(file, bytes);
    if (ok && !carries_valid_trailer(bytes)) {
        vel::seal::Checksum checksum;
        checksum.update(bytes.data(), bytes.size());
        unsigned char trailer[vel::seal::k_trailer_size];
        vel::seal::make_trailer(checksum, trailer);
        ok = std::fseek(file, 0, SEEK_END) == 0 &&
             std::fwrite(trailer, 1, sizeof trailer, file) == sizeof trailer;
    }
    return std::fclose(file) == 0 && ok;
}

bool is_sealed(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::vector<unsigned char> bytes;
    bool ok = read_all(file, bytes) && carries_valid_trailer(bytes);
    std::fclose(file);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    bool installing = argc == 4 && std::strcmp(argv[2], "--installed-from") == 0;
    if (argc != 2 && !installing) {
        std::fprintf(stderr, "usage: vel_seal EXECUTABLE [--installed-from SEALED_EXECUTABLE]\n");
        return 2;
    }
    // An installed copy is sealed again only when the program it was made from passes its own
    // check: installing never blesses a program that was altered after the build sealed it.
    if (installing && !is_sealed(argv[3])) {
        std::fprintf(stderr, "vel_seal: %s fails its self-check; not sealing %s\n", argv[3],
                     argv[1]);
        return 1;
    }
    if (!seal(argv[1])) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
