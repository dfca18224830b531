// The scan paths (portable, SSE2, AVX2, AVX-512: each one this processor runs) held to byte loops
// and to the line-by-line reading, counting and expansion, on random blocks and runs of whole
// lines.
#include "line_model.h"
#include "run_model.h"
#include "support.h"

#include "common/scan.h"
#include "common/textfile.h"

#include <cstring>
#include <string>
#include <vector>

using namespace vel;

namespace {

const char* path_name(scan::Path path) {
    constexpr const char* k_names[] = {"portable", "sse2", "avx2", "avx512"};
    return k_names[static_cast<int>(path)];
}

// Runs check(path) for every path this processor runs, with that path in use.
template <class Check> void on_every_path(Check&& check) {
    scan::Path before = scan::g_path;
    for (scan::Path path :
         {scan::Path::portable, scan::Path::sse2, scan::Path::avx2, scan::Path::avx512}) {
        if (!scan::supported(path)) continue;
        scan::use_path(path);
        SCOPED_TRACE(path_name(path));
        check(path);
    }
    scan::use_path(before);
}

// Bytes that the scans look for, often, among the others.
std::string random_bytes(test::Random& random, std::size_t size) {
    static const std::string often = "\r\n.\t\x1a a.\r\n";
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += random.below(3) == 0 ? static_cast<char>(random.below(256))
                                      : often[random.below(often.size())];
    return bytes;
}

struct MaskWork {
    const char* bytes;
    std::size_t count;
    const char* wanted; // three bytes
    scan::Masks masks{};
    int population = 0;
    template <class P> VEL_SCAN_INLINE void run() {
        masks = scan::masks_of<P>(bytes, count, wanted[0], wanted[1], wanted[2]);
        population = P::popcount(masks.first);
    }
};

// Masks and popcounts on random blocks, whole and cut short
TEST(ScanPaths, MasksOfRandomBlocks) {
    test::Random random{0x243F6A8885A308D3ULL};
    for (int round = 0; round < 3000; ++round) {
        std::string block = random_bytes(random, scan::k_block);
        std::size_t count = round % 3 == 0 ? random.below(scan::k_block) : scan::k_block;
        // Exactly count bytes on the heap: a read past them is a sanitizer finding.
        std::vector<char> exact(block.begin(), block.begin() + static_cast<long>(count));
        const char triples[][3] = {
            {'\r', '.', '.'}, {'\t', '\r', '\n'}, {'\r', '\r', '\r'}, {'\xff', '\x80', '\x1a'}};
        const char* wanted = triples[round % 4];
        std::uint64_t first = 0, second = 0, third = 0;
        for (std::size_t i = 0; i < count; ++i) {
            first |= std::uint64_t{block[i] == wanted[0]} << i;
            second |= std::uint64_t{block[i] == wanted[1]} << i;
            third |= std::uint64_t{block[i] == wanted[2]} << i;
        }
        on_every_path([&](scan::Path) {
            MaskWork work{exact.data(), count, wanted};
            scan::dispatch(work);
            ASSERT_EQ(work.masks.first, first) << test::hex(block.substr(0, count));
            ASSERT_EQ(work.masks.second, second) << test::hex(block.substr(0, count));
            ASSERT_EQ(work.masks.third, third) << test::hex(block.substr(0, count));
            ASSERT_EQ(work.population, __builtin_popcountll(first));
        });
    }
}

// A run of whole lines as the reader hands it over: records of a few lines and of around 300,
// ended by ".." lines; lines ended by CR or CR LF, near misses of "..", lines past 255
// characters and a few of thousands; then a byte that is not a LF, and the buffer's slack. It
// begins anywhere in a 64-byte block, after bytes that would end a record if they were its own.
struct RandomRun {
    std::string bytes;
    std::size_t offset = 0; // where the run begins
    std::string_view run() const {
        return {bytes.data() + offset, bytes.size() - offset - 1 - k_buffer_slack};
    }
};

std::string random_line(test::Random& random) {
    static const std::string near_misses[] = {" ..", "...", "x..", "..\t", ".", "\n..", ". ."};
    static const std::string alphabet = "abc xyz\t\t\n";
    std::size_t kind = random.below(100);
    if (kind < 3) return near_misses[random.below(std::size(near_misses))];
    // Around the 255-character cut, well past it, and far past it.
    std::size_t length = kind < 6   ? 250 + random.below(12)
                         : kind < 8 ? 256 + random.below(300)
                         : kind < 9 ? 2000 + random.below(20000)
                                    : random.below(70);
    // Some far too long lines hold no TAB: nothing in them moves the output on.
    if (length >= 2000 && random.below(2)) return std::string(length, 'x');
    std::string line;
    for (std::size_t k = 0; k < length; ++k) line += alphabet[random.below(alphabet.size())];
    return line;
}

RandomRun random_run(test::Random& random) {
    RandomRun result;
    std::string& bytes = result.bytes;
    result.offset = random.below(scan::k_block);
    for (std::size_t i = 0; i < result.offset; ++i) bytes += "\r\n.."[random.below(4)];
    auto line_end = [&] { bytes += random.below(4) == 0 ? "\r" : "\r\n"; };
    for (std::size_t records = 1 + random.below(6); records > 0; --records) {
        std::size_t lines = random.below(3) == 0 ? 285 + random.below(30) : random.below(15);
        for (std::size_t i = 0; i < lines; ++i) {
            bytes += random_line(random);
            line_end();
        }
        if (records > 1 || random.below(2)) bytes += "..";
        line_end();
    }
    bytes += 'z';
    bytes.append(k_buffer_slack, '\r');
    return result;
}

// Every path splits, counts and expands runs of whole lines as the line-by-line reading does
TEST(ScanPaths, RunsOfWholeLines) {
    test::Random random{0x13198A2E03707344ULL};
    constexpr std::size_t k_widths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 20, 31, 32, 33, 255};
    for (int round = 0; round < 300; ++round) {
        RandomRun input = random_run(random);
        std::string_view run = input.run();
        std::vector<std::string> lines = test::model_lines(run);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(lines.size()) +
                     " lines");
        // Counting from any count before the run; the same record ends, with the same ring.
        std::int64_t lines_before =
            random.below(2) ? 0 : static_cast<std::int64_t>(random.below(310));
        test::RunCount counted = test::model_count(lines, lines_before);
        std::string expansion(k_widths[random.below(std::size(k_widths))], ' ');
        test::RunExpansion expanded = test::model_expansion(lines, expansion);
        std::size_t capacity = 1 + random.below(random.below(2) ? 64 : 4096);

        on_every_path([&](scan::Path) {
            std::vector<std::string> split;
            for_each_line(run, k_text_limit,
                          [&](std::string_view line) { split.emplace_back(line); });
            EXPECT_EQ(split, lines);
            test::RunCount count = test::bulk_count(run, lines_before);
            EXPECT_EQ(count.log, counted.log);
            EXPECT_EQ(count, counted);
            // With the short records' ends passed over: the same counts and long reports.
            EXPECT_EQ(test::bulk_count(run, lines_before, RecordEnds::long_only),
                      test::model_count(lines, lines_before, RecordEnds::long_only));
            test::RunExpansion expansion_made = test::bulk_expansion(run, expansion, capacity);
            EXPECT_FALSE(expansion_made.overran);
            EXPECT_EQ(expansion_made.tabs, expanded.tabs) << "width " << expansion.size();
            EXPECT_BYTES(expansion_made.bytes, expanded.bytes);
        });
    }
}

// A Ctrl-Z in a run ends the data: the count stops after the last line end before it
TEST(ScanPaths, CtrlZEndsTheCountOfARun) {
    test::Random random{0xA4093822299F31D0ULL};
    for (int round = 0; round < 300; ++round) {
        RandomRun input = random_run(random);
        std::string_view run = input.run();
        // Often in the first block or right after a CR, a LF or two dots.
        std::size_t at = round % 4 == 0 ? random.below(std::min<std::size_t>(run.size(), 70))
                                        : random.below(run.size());
        if (round % 3 == 0) {
            std::size_t cr = run.rfind('\r', at);
            if (cr != std::string::npos) at = std::min(cr + 1 + random.below(2), run.size() - 1);
        }
        input.bytes[input.offset + at] = '\x1a';
        std::size_t cr = run.rfind('\r', at);
        std::size_t lines_end =
            cr == std::string::npos ? 0 : cr + 1 + (cr + 1 < at && run[cr + 1] == '\n' ? 1 : 0);
        std::vector<std::string> lines;
        if (lines_end > 0) lines = test::model_lines(run.substr(0, lines_end));
        std::int64_t lines_before = static_cast<std::int64_t>(random.below(310));
        SCOPED_TRACE("round " + std::to_string(round) + ", Ctrl-Z at " + std::to_string(at));
        on_every_path([&](scan::Path) {
            for (RecordEnds ends : {RecordEnds::every, RecordEnds::long_only}) {
                RecordCounter counter;
                counter.ring.clear();
                counter.lines = lines_before;
                test::RunCount count;
                std::size_t counted = count_whole_lines(
                    counter, run,
                    [&](LineKind kind) { count.log += test::record_end_log(counter, kind); }, ends);
                count.records = counter.records;
                count.lines = counter.lines;
                EXPECT_EQ(counted, lines_end);
                EXPECT_EQ(count, test::model_count(lines, lines_before, ends));
            }
        });
    }
}

// Text as most files hold it (short CR LF lines, a TAB in every few bytes, runs of TABs) takes
// the whole-block steps of every path at every width they have; the run ends anywhere in a
// block, and a small buffer puts flushes (and blocks that start after a line's LF) among them
TEST(ScanPaths, ExpandsShortCrLfLinesAsTheModel) {
    test::Random random{0x082EFA98EC4E6C89ULL};
    static const std::string alphabet = "abcdefgh \t\t";
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        for (std::size_t lines = 1 + random.below(60); lines > 0; --lines) {
            std::size_t length = random.below(4) == 0 ? random.below(8) : random.below(90);
            for (std::size_t k = 0; k < length; ++k)
                bytes += random.below(20) == 0
                             ? std::string(1 + random.below(9), '\t')
                             : std::string(1, alphabet[random.below(alphabet.size())]);
            bytes += "\r\n";
        }
        std::size_t size = bytes.size();
        bytes += 'z';
        bytes.append(k_buffer_slack, '\t');
        std::string_view run(bytes.data(), size);
        std::string expansion(random.below(11), ' ');
        SCOPED_TRACE("round " + std::to_string(round) + ", width " +
                     std::to_string(expansion.size()));
        test::RunExpansion expected = test::model_expansion(test::model_lines(run), expansion);
        std::size_t capacity = random.below(3) == 0 ? 1 + random.below(300) : 1 << 16;
        on_every_path([&](scan::Path) {
            test::RunExpansion made = test::bulk_expansion(run, expansion, capacity);
            EXPECT_FALSE(made.overran);
            EXPECT_EQ(made.tabs, expected.tabs);
            EXPECT_BYTES(made.bytes, expected.bytes);
        });
    }
}

// A line whose output ends near 255 characters (from 248 to 262), starting at every byte of a
// block, among TAB-dense lines that go out in whole blocks: it is made by the same steps, or cut
// as the model cuts it, at each width the whole blocks widen to
TEST(ScanPaths, ALineNear255AmongWholeBlocks) {
    for (std::size_t width = 0; width <= 4; ++width) {
        std::string expansion(width, ' ');
        for (std::size_t target = 248; target <= 262; ++target) {
            for (std::size_t shift = 0; shift < 64; ++shift) {
                std::string bytes;
                for (int k = 0; k < 6; ++k) bytes += "a\tb\t\tcd\te\r\n";
                bytes += std::string(shift, 'p') + "\r\n";
                // Letters with a TAB in every 16 bytes, then letters up to the target.
                std::size_t out = 0;
                for (std::size_t k = 0; out + width + 1 <= target; ++k) {
                    bytes += k % 16 == 5 ? '\t' : 'x';
                    out += k % 16 == 5 ? width : 1;
                }
                bytes += std::string(target - out, 'y') + "\r\n";
                for (int k = 0; k < 12; ++k) bytes += "q\tr\r\n";
                std::size_t size = bytes.size();
                bytes += 'z';
                bytes.append(k_buffer_slack, '\t');
                std::string_view run(bytes.data(), size);
                SCOPED_TRACE("width " + std::to_string(width) + ", output " +
                             std::to_string(target) + ", shift " + std::to_string(shift));
                test::RunExpansion expected =
                    test::model_expansion(test::model_lines(run), expansion);
                on_every_path([&](scan::Path) {
                    test::RunExpansion made = test::bulk_expansion(run, expansion, 1 << 16);
                    EXPECT_FALSE(made.overran);
                    EXPECT_EQ(made.tabs, expected.tabs);
                    EXPECT_BYTES(made.bytes, expected.bytes);
                });
            }
        }
    }
}

// Width 0: a line of TABs and then letters in whole blocks, whose input passes 255 characters while
// its output, the TABs gone, stays short: it is cut at 255 input characters, as the model cuts it,
// on every path and wherever the line starts in a block
TEST(ScanPaths, AWidthZeroLineIsCutByItsInput) {
    const std::string expansion;
    for (std::size_t tabs : {64, 150, 200, 255, 300}) {
        for (std::size_t shift = 0; shift < 64; ++shift) {
            std::string bytes;
            for (int k = 0; k < 6; ++k) bytes += "a\tb\t\tcd\te\r\n";
            bytes += std::string(shift, 'p') + "\r\n";
            bytes += std::string(tabs, '\t') + std::string(200, 'x') + "\r\n";
            for (int k = 0; k < 12; ++k) bytes += "q\tr\r\n";
            std::size_t size = bytes.size();
            bytes += 'z';
            bytes.append(k_buffer_slack, '\t');
            std::string_view run(bytes.data(), size);
            SCOPED_TRACE(std::to_string(tabs) + " TABs, shift " + std::to_string(shift));
            test::RunExpansion expected = test::model_expansion(test::model_lines(run), expansion);
            on_every_path([&](scan::Path) {
                test::RunExpansion made = test::bulk_expansion(run, expansion, 1 << 16);
                EXPECT_FALSE(made.overran);
                EXPECT_EQ(made.tabs, expected.tabs);
                EXPECT_BYTES(made.bytes, expected.bytes);
            });
        }
    }
}

} // namespace
