// The musl build's memchr against a plain loop: every start alignment, short lengths and long
// ones, and the byte in several places (none, first, last, twice), with the bytes ending just
// before a page that cannot be read, so that a look past the end crashes. No GoogleTest: the musl build links no C++ library.
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void* (*volatile g_memchr)(const void*, int, std::size_t) = std::memchr;

const void* plain(const unsigned char* p, unsigned char c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == c) return p + i;
    return nullptr;
}

} // namespace

int main() {
    long page = ::sysconf(_SC_PAGESIZE);
    // Readable pages enough for the longest search, then one that cannot be read.
    std::size_t readable = (4096 + 256 + page - 1) / page * page;
    auto* pages = static_cast<unsigned char*>(::mmap(nullptr, readable + page, PROT_READ | PROT_WRITE,
                                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (pages == MAP_FAILED || ::mprotect(pages + readable, page, PROT_NONE) != 0) return 2;
    unsigned char* end = pages + readable;
    int failures = 0;
    // Short searches, and long ones, which take the wide loop where the processor has AVX2.
    std::size_t lengths[300 + 200];
    for (std::size_t i = 0; i < 300; ++i) lengths[i] = i;
    for (std::size_t i = 0; i < 200; ++i) lengths[300 + i] = 4096 - 8 + i;
    for (std::size_t n : lengths)
        for (std::size_t shift = 0; shift < 64; ++shift) {
            // The bytes end at the page's end or up to 63 bytes before it: both ends take every
            // alignment. The byte just before them and the one just after are the sought byte too,
            // and must not count.
            unsigned char* p = end - n - shift;
            const long places[] = {-1, 0, 1, 2, static_cast<long>(n / 2), static_cast<long>(n) - 2,
                                   static_cast<long>(n) - 1};
            for (long place : places)
                for (int twice = 0; twice < 2; ++twice) {
                    if (place < -1 || place >= static_cast<long>(n)) continue;
                    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(0x41 + i % 7);
                    if (p > pages) p[-1] = 0x1A;
                    if (shift > 0) p[n] = 0x1A;
                    if (place >= 0) p[place] = 0x1A;
                    if (twice && place >= 0 && place + 5 < static_cast<long>(n)) p[place + 5] = 0x1A;
                    const void* want = plain(p, 0x1A, n);
                    const void* got = g_memchr(p, 0x1A, n);
                    if (got != want && failures++ < 10)
                        std::fprintf(stderr, "memchr(n=%zu, shift=%zu, place=%ld): %td, want %td\n", n,
                                     shift, place,
                                     got ? static_cast<const unsigned char*>(got) - p : -1,
                                     want ? static_cast<const unsigned char*>(want) - p : -1);
                    if (p > pages) p[-1] = 0x41;
                    if (shift > 0) p[n] = 0x41;
                }
        }
    // A length that reaches past what can be read, the byte found before it: the search stops at
    // the byte, as strnlen's does at the end of a string that lies just before such a page.
    const std::size_t past_lengths[] = {4000, std::size_t{1} << 20};
    for (std::size_t n : past_lengths)
        for (std::size_t before = 1; before <= 300; ++before)
            for (std::size_t place = 0; place < before; place += place < 70 ? 1 : 37) {
                unsigned char* p = end - before;
                for (std::size_t i = 0; i < before; ++i) p[i] = 0x41;
                p[place] = 0x1A;
                if (g_memchr(p, 0x1A, n) != p + place && failures++ < 10)
                    std::fprintf(stderr, "memchr(n=%zu, %zu before the end, place=%zu) missed\n", n,
                                 before, place);
                p[place] = 0x41;
            }
    // The byte as an int: only its low 8 bits count.
    unsigned char row[3] = {0x10, 0xFF, 0x20};
    if (g_memchr(row, 0x1FF, sizeof row) != row + 1) ++failures;
    if (failures) std::fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
