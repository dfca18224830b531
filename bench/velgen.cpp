// Makes a deterministic VEL file for the benchmark, or the exact text VELTAB must make of it.
//
// clang-format off
//   velgen MIB [SEED]                 the VEL file on standard output, its figures on standard error
//   velgen MIB [SEED] --expanded N    the expected expansion with tab width N on standard output
//   velgen ... --tab-every N          a TAB for about every N characters (12), not the usual 12
// clang-format on
//
// CR LF lines of 20 to 80 characters with TABs, records of 5 to 40 lines, now and then a record
// of more than 300 lines and a line of more than 255 characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint64_t g_state = 0x9E3779B97F4A7C15ULL;

std::uint64_t next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

int between(int low, int high) {
    return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
}

std::string g_out;

void flush_out() {
    std::fwrite(g_out.data(), 1, g_out.size(), stdout);
    g_out.clear();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velgen MIB [SEED] [--expanded N] [--tab-every N]\n");
        return 2;
    }
    long long target = std::atoll(argv[1]) * 1024 * 1024;
    int width = -1;
    std::uint64_t tab_every = 12;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--expanded") == 0 && i + 1 < argc)
            width = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--tab-every") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
            tab_every = static_cast<std::uint64_t>(std::atoi(argv[++i]));
        else
            g_state ^= static_cast<std::uint64_t>(std::atoll(argv[i])) * 0x2545F4914F6CDD1DULL;
    }
    if (target <= 0) target = 1024; // "0" makes a file of about one KiB
    const std::string expansion(width > 0 ? static_cast<std::size_t>(width) : 0, ' ');
    static const char k_words[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;-";

    long long written = 0, records = 0, long_records = 0, tabs = 0, lines = 0;
    std::string line;
    while (written < target) {
        int count = (next() % 500 == 0) ? between(301, 400) : between(5, 40);
        for (int i = 0; i < count; ++i) {
            line.clear();
            int length = (next() % 1000 == 0) ? between(256, 600) : between(20, 80);
            while (static_cast<int>(line.size()) < length) {
                line += (next() % tab_every == 0) ? '\t' : k_words[next() % (sizeof k_words - 1)];
            }
            if (line == "..") line = "x.";
            ++lines;
            // VELTAB reads the first 255 characters; TABs there are counted and expanded.
            std::string read = line.substr(0, 255);
            std::string expanded;
            for (char c : read) {
                if (c == '\t') {
                    ++tabs;
                    expanded += expansion;
                } else {
                    expanded += c;
                }
            }
            g_out += width >= 0 ? expanded.substr(0, 255) : line;
            g_out += "\r\n";
            written += static_cast<long long>(line.size()) + 2;
        }
        g_out += "..\r\n";
        written += 4;
        ++lines;
        ++records;
        if (count + 1 > 300) ++long_records;
        if (g_out.size() > (1 << 20)) flush_out();
    }
    flush_out();
    if (width < 0)
        std::fprintf(stderr, "bytes=%lld records=%lld long=%lld tabs=%lld lines=%lld\n", written,
                     records, long_records, tabs, lines);
    return 0;
}
