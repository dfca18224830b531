// The seal step: appends the self-check trailer to a freshly linked executable.
#include "common/seal.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vel_seal EXECUTABLE\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "r+b");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + n);

    // A file that already carries a valid trailer is left as it is.
    if (bytes.size() >= vel::seal::k_trailer_size) {
        std::size_t body = bytes.size() - vel::seal::k_trailer_size;
        vel::seal::Checksum checksum;
        checksum.update(bytes.data(), body);
        if (vel::seal::trailer_matches(bytes.data() + body, checksum)) {
            std::fclose(file);
            return 0;
        }
    }
    vel::seal::Checksum checksum;
    checksum.update(bytes.data(), bytes.size());
    unsigned char trailer[vel::seal::k_trailer_size];
    vel::seal::make_trailer(checksum, trailer);
    bool ok = std::fseek(file, 0, SEEK_END) == 0 &&
              std::fwrite(trailer, 1, sizeof trailer, file) == sizeof trailer;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
