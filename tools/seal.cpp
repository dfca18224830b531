// The seal step: writes the self-check's record into a freshly linked executable (ELF, PE or
// Mach-O, whatever machine the build is on), or checks one as the program itself would.
#include "common/seal/image.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

bool read_all(const char* path, Bytes& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    unsigned char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + n);
    bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

bool write_all(const char* path, const Bytes& bytes) {
    // Written in place, so that the file keeps its mode and its links, but emptied first and
    // written in one piece, so that the system caches it in large pages, not in the small ones
    // of the linker's writes, for the program's start to map (docs/performance.md).
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// The one place in what the seal covers where the record stands; 0 when there is none or
// more than one.
std::size_t find_record(const Bytes& bytes, vel::seal::Image& image, int& found) {
    std::size_t where = 0;
    found = 0;
    image.prepare();
    for (std::size_t i = 0; i < image.covered_count(); ++i) {
        const vel::seal::Range& range = image.covered(i);
        std::uint64_t end = range.end() < bytes.size() ? range.end() : bytes.size();
        for (std::uint64_t at = range.at; at + vel::seal::k_record_size <= end; ++at)
            if (bytes[at] == vel::seal::k_magic[0] &&
                std::memcmp(&bytes[at], vel::seal::k_magic, sizeof vel::seal::k_magic) == 0) {
                where = static_cast<std::size_t>(at);
                ++found;
            }
    }
    return where;
}

// What the program reads its headers from.
std::size_t head(const Bytes& bytes) {
    return bytes.size() < vel::seal::k_head_size ? bytes.size() : vel::seal::k_head_size;
}

struct Summed {
    bool ends_at_layout;
    std::uint64_t checksum;
};

Summed sum(const Bytes& bytes, std::uint64_t record) {
    static vel::seal::Image image;
    image = vel::seal::Image();
    image.parse(bytes.data(), head(bytes));
    image.zero_in_stream(record + vel::seal::k_record_checksum_at, 8);
    image.feed(bytes.data(), bytes.size());
    return {image.ends_at_layout(), image.checksum()};
}

// SHA-256, for a Mach-O's code signature: its page hashes must follow the record's bytes.
class Sha256 {
  public:
    static void digest(const unsigned char* data, std::size_t size, unsigned char out[32]) {
        std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::size_t whole = size / 64 * 64;
        for (std::size_t at = 0; at < whole; at += 64) block(h, data + at);
        unsigned char tail[128] = {};
        std::size_t rest = size - whole;
        std::memcpy(tail, data + whole, rest);
        tail[rest] = 0x80;
        std::size_t tail_size = rest + 9 <= 64 ? 64 : 128;
        std::uint64_t bits = std::uint64_t{size} * 8;
        for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
        for (std::size_t at = 0; at < tail_size; at += 64) block(h, tail + at);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
    }

  private:
    static std::uint32_t rotr(std::uint32_t v, int r) { return (v >> r) | (v << (32 - r)); }

    static void block(std::uint32_t h[8], const unsigned char* p) {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t{p[4 * i]} << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], x = h[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = x + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            x = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        std::uint32_t v[8] = {a, b, c, d, e, f, g, x};
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
};

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// A Mach-O signed when it was linked (the linker signs arm64 programs, ad hoc) carries the hash
// of every page: those the record lies in are hashed again, or the system would refuse to run
// the program. The signature's blobs are big endian.
bool rehash_code_signature(Bytes& bytes, const vel::seal::Range& signature) {
    if (signature.size == 0) return true;
    if (signature.end() > bytes.size() || signature.size < 12) return false;
    unsigned char* blob = &bytes[signature.at];
    if (be32(blob) != 0xfade0cc0U) return false;
    std::uint32_t count = be32(blob + 8);
    if (12 + std::uint64_t{count} * 8 > signature.size) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t type = be32(blob + 12 + 8 * i), offset = be32(blob + 16 + 8 * i);
        if (type != 0 && (type < 0x1000 || type >= 0x1005)) continue;
        if (offset + std::uint64_t{44} > signature.size) return false;
        unsigned char* directory = blob + offset;
        if (be32(directory) != 0xfade0c02U) return false;
        std::uint32_t hash_offset = be32(directory + 16), slots = be32(directory + 28);
        std::uint64_t limit = be32(directory + 32);
        unsigned hash_size = directory[36], hash_type = directory[37], page_shift = directory[39];
        // SHA-256 (type 2) is what linkers sign with; another hash cannot be kept right here.
        if (hash_type != 2 || hash_size != 32 || page_shift == 0 || page_shift > 20) return false;
        if (offset + hash_offset + std::uint64_t{slots} * 32 > signature.size || limit > bytes.size())
            return false;
        std::uint64_t page = std::uint64_t{1} << page_shift;
        for (std::uint32_t slot = 0; slot < slots; ++slot) {
            std::uint64_t at = slot * page;
            if (at >= limit) return false;
            std::uint64_t size = limit - at < page ? limit - at : page;
            Sha256::digest(&bytes[at], static_cast<std::size_t>(size), directory + hash_offset + 32 * slot);
        }
    }
    return true;
}

int fail(const char* path, const char* why) {
    std::fprintf(stderr, "vel_seal: %s: %s\n", path, why);
    return 1;
}

int seal(const char* path) {
    Bytes bytes;
    if (!read_all(path, bytes)) {
        std::perror(path);
        return 1;
    }
    static vel::seal::Image image;
    if (!image.parse(bytes.data(), head(bytes)))
        return fail(path, "not an executable whose headers the self-check reads");
    int found = 0;
    std::size_t record = find_record(bytes, image, found);
    if (found != 1) return fail(path, found == 0 ? "no seal record in what loads" : "more than one seal record");
    std::uint64_t place = image.stream_position(record);
    vel::seal::Checksum::store(place, &bytes[record + vel::seal::k_record_offset_at]);
    vel::seal::Checksum::store(0, &bytes[record + vel::seal::k_record_checksum_at]);
    Summed summed = sum(bytes, place);
    if (!summed.ends_at_layout) return fail(path, "the file does not end where its layout does");
    vel::seal::Checksum::store(summed.checksum, &bytes[record + vel::seal::k_record_checksum_at]);
    if (!rehash_code_signature(bytes, image.code_signature()))
        return fail(path, "a code signature whose page hashes cannot be renewed");
    if (!write_all(path, bytes)) {
        std::perror(path);
        return 1;
    }
    return 0;
}

// The program's own test, from the outside: 0 when the file passes it.
int check(const char* path) {
    Bytes bytes;
    if (!read_all(path, bytes)) {
        std::perror(path);
        return 1;
    }
    static vel::seal::Image image;
    if (!image.parse(bytes.data(), head(bytes))) return fail(path, "headers not readable");
    int found = 0;
    std::size_t record = find_record(bytes, image, found);
    if (found != 1) return fail(path, "no single seal record");
    std::uint64_t place = image.stream_position(record);
    Summed summed = sum(bytes, place);
    if (!summed.ends_at_layout) return fail(path, "the file does not end where its layout does");
    if (vel::seal::Checksum::load(&bytes[record + vel::seal::k_record_offset_at]) != place ||
        vel::seal::Checksum::load(&bytes[record + vel::seal::k_record_checksum_at]) != summed.checksum)
        return fail(path, "the checksum does not match");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2) return seal(argv[1]);
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2]);
    std::fprintf(stderr, "usage: vel_seal EXECUTABLE\n       vel_seal --check EXECUTABLE\n");
    return 2;
}
