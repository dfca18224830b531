// The copy limits VELTAB is set against where its goals miss: what copying a file into a new one
// costs with no expansion at all, the way VELTAB's two paths move the bytes.
//   copylimit FROM TO one     one thread: read 256 KiB, copy it into the output buffer, write it
//   copylimit FROM TO behind  the same reads and copies, and a second thread that writes the
//                             buffers (seven of them) in order, as VELTAB's writer does
// TO must not exist. The copy into a buffer stands for the expansion's output, so that the bytes
// a write takes were made by the thread that read them, in both forms.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr std::size_t k_chunk = 256 * 1024;
constexpr unsigned k_buffers = 7;

alignas(64) char g_in[k_chunk];
alignas(64) char g_out[k_buffers][k_chunk];
std::size_t g_sizes[k_buffers];

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
unsigned g_made = 0, g_written = 0;
bool g_done = false;
bool g_failed = false;
int g_to = -1;

bool write_all(int handle, const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(handle, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void* write_behind(void*) {
    for (;;) {
        pthread_mutex_lock(&g_lock);
        while (g_written == g_made && !g_done) pthread_cond_wait(&g_changed, &g_lock);
        if (g_written == g_made) {
            pthread_mutex_unlock(&g_lock);
            return nullptr;
        }
        unsigned slot = g_written % k_buffers;
        pthread_mutex_unlock(&g_lock);
        bool wrote = write_all(g_to, g_out[slot], g_sizes[slot]);
        pthread_mutex_lock(&g_lock);
        g_failed |= !wrote;
        ++g_written;
        pthread_cond_broadcast(&g_changed);
        pthread_mutex_unlock(&g_lock);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[3], "one") != 0 && std::strcmp(argv[3], "behind") != 0)) {
        std::fprintf(stderr, "usage: copylimit FROM TO one|behind\n");
        return 2;
    }
    int from = ::open(argv[1], O_RDONLY);
    g_to = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (from < 0 || g_to < 0) {
        std::perror("copylimit");
        return 1;
    }
    const bool behind = argv[3][0] == 'b';
    pthread_t writer;
    if (behind && pthread_create(&writer, nullptr, write_behind, nullptr) != 0) return 1;
    bool failed = false;
    for (;;) {
        ssize_t n = ::read(from, g_in, k_chunk);
        if (n < 0) failed = true;
        if (n <= 0) break;
        auto size = static_cast<std::size_t>(n);
        if (!behind) {
            std::memcpy(g_out[0], g_in, size);
            if (!write_all(g_to, g_out[0], size)) failed = true;
            continue;
        }
        pthread_mutex_lock(&g_lock);
        while (g_made - g_written == k_buffers) pthread_cond_wait(&g_changed, &g_lock);
        unsigned slot = g_made % k_buffers;
        pthread_mutex_unlock(&g_lock);
        std::memcpy(g_out[slot], g_in, size);
        g_sizes[slot] = size;
        pthread_mutex_lock(&g_lock);
        ++g_made;
        pthread_cond_broadcast(&g_changed);
        pthread_mutex_unlock(&g_lock);
    }
    if (behind) {
        pthread_mutex_lock(&g_lock);
        g_done = true;
        pthread_cond_broadcast(&g_changed);
        pthread_mutex_unlock(&g_lock);
        pthread_join(writer, nullptr);
        failed |= g_failed;
    }
    if (::close(g_to) != 0 || failed) {
        std::fprintf(stderr, "copylimit: the copy failed\n");
        return 1;
    }
    return 0;
}
