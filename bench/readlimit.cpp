// The parallel read limit the benchmark sets VELTALLY against: one pread loop for each processor
// the run may use, each over its own share of the file, counting LFs; it prints the count.
//   readlimit FILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t k_chunk = 256 * 1024;
constexpr int k_most_threads = 256;

// The LFs of a buffer, 16 bytes at a time where the processor has SSE2 (every x86-64), so that
// the count costs far less than the read it follows.
std::uint64_t count_lines(const unsigned char* data, std::size_t size) {
    std::uint64_t lines = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    while (size - i >= 16) {
        // Up to 255 blocks into byte counters, then their sum.
        __m128i counts = _mm_setzero_si128();
        for (int block = 0; block < 255 && size - i >= 16; ++block, i += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lf));
        }
        __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        lines += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < size; ++i) lines += data[i] == '\n';
    return lines;
}

struct Share {
    int handle;
    off_t from, to;
    std::uint64_t lines;
};

void* count_share(void* argument) {
    auto* share = static_cast<Share*>(argument);
    auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(64, k_chunk));
    if (buffer == nullptr) return argument;
    std::uint64_t lines = 0;
    for (off_t at = share->from; at < share->to;) {
        std::size_t want = share->to - at < static_cast<off_t>(k_chunk) ? share->to - at : k_chunk;
        ssize_t got = ::pread(share->handle, buffer, want, at);
        if (got <= 0) break;
        lines += count_lines(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    share->lines = lines;
    std::free(buffer);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: readlimit FILE\n");
        return 2;
    }
    int handle = ::open(argv[1], O_RDONLY);
    struct stat status;
    if (handle < 0 || ::fstat(handle, &status) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    cpu_set_t set;
    int threads = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (threads < 1) threads = 1;
    if (threads > k_most_threads) threads = k_most_threads;
    static Share shares[k_most_threads];
    static pthread_t ids[k_most_threads];
    // Shares of whole chunks, so that every read but the last is a full one.
    off_t chunks = (status.st_size + k_chunk - 1) / k_chunk;
    for (int i = 0; i < threads; ++i) {
        off_t from = chunks * i / threads * k_chunk, to = chunks * (i + 1) / threads * k_chunk;
        shares[i] = {handle, from, to < status.st_size ? to : status.st_size, 0};
    }
    for (int i = 1; i < threads; ++i)
        if (::pthread_create(&ids[i], nullptr, count_share, &shares[i]) != 0) return 1;
    count_share(&shares[0]);
    std::uint64_t lines = shares[0].lines;
    for (int i = 1; i < threads; ++i) {
        ::pthread_join(ids[i], nullptr);
        lines += shares[i].lines;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(lines));
    return 0;
}
