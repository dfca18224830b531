// Console rendering, numbers and field widths, and the coalesced writes.
#include "support.h"

#include "host_fake.h"
#include "terminal_text.h"

#include "common/console.h"
#include "common/runtime.h"

#include <cerrno>
#include <string>
#include <vector>

using namespace vel;

namespace {

std::string rendered(std::string_view bytes) {
    std::string out(k_render_growth * bytes.size(), '\0');
    out.resize(render(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      reinterpret_cast<unsigned char*>(out.data())));
    return out;
}

// Printable ASCII and BEL, BS, LF, CR pass; every other byte shows as its code page 437 glyph
TEST(Render, Glyphs) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"Hello ~", "Hello ~"},
        {"\a\b\n\r", "\a\b\n\r"},
        {std::string(1, '\0'), " "},
        {"\x01", "\u263A"},
        {"\t", "\u25CB"},
        {"\x1b[2J", "\u2190[2J"},
        {"\x1a", "\u2192"},
        {"\x7f", "\u2302"},
        {"\x82", "\u00E9"},
        {"\xB0\xDB", "\u2591\u2588"},
        {"\xE0\xFF", "\u03B1\u00A0"},
        {"\x9B", "\u00A2"},
    };
    for (const Row& row : rows) EXPECT_BYTES(rendered(row.in), row.out);
}

// Every byte alone, row by row as code page 437 shows it: the control codes as the PC's
// symbols (0 as a blank), ASCII as itself, the upper half as the PC's letters, lines and signs
TEST(Render, EveryGlyphOfTheCodePage) {
    // clang-format off
    const char* const k_rows[16] = {
        " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼",   // 0x00
        "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",   // 0x10
        " !\"#$%&'()*+,-./",  // 0x20
        "0123456789:;<=>?",   // 0x30
        "@ABCDEFGHIJKLMNO",   // 0x40
        "PQRSTUVWXYZ[\\]^_", // 0x50
        "`abcdefghijklmno",   // 0x60
        "pqrstuvwxyz{|}~⌂",   // 0x70
        "ÇüéâäàåçêëèïîìÄÅ",   // 0x80
        "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",   // 0x90
        "áíóúñÑªº¿⌐¬½¼¡«»",   // 0xA0
        "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",   // 0xB0
        "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",   // 0xC0
        "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",   // 0xD0
        "αßΓπΣσµτΦΘΩδ∞φε∩",   // 0xE0
        "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0", // 0xF0
    };
    // clang-format on
    for (int row = 0; row < 16; ++row) {
        // The row's sixteen glyphs, one UTF-8 sequence each.
        std::vector<std::string> glyphs;
        for (const char* at = k_rows[row]; *at != '\0';) {
            std::size_t length = 1;
            auto lead = static_cast<unsigned char>(*at);
            if (lead >= 0xF0)
                length = 4;
            else if (lead >= 0xE0)
                length = 3;
            else if (lead >= 0xC0)
                length = 2;
            glyphs.emplace_back(at, length);
            at += length;
        }
        ASSERT_EQ(glyphs.size(), 16u) << "row " << row;
        for (int column = 0; column < 16; ++column) {
            int code = 16 * row + column;
            std::string byte(1, static_cast<char>(code));
            // BEL, BS, LF and CR reach the terminal as themselves.
            bool passes = code == 7 || code == 8 || code == 10 || code == 13;
            EXPECT_BYTES(rendered(byte), passes ? byte : glyphs[static_cast<std::size_t>(column)])
                << "code " << code;
        }
    }
}

// Well-formed UTF-8 for U+00A0 and up passes; anything else byte by byte as glyphs
TEST(Render, Utf8Runs) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},       // été
        {"\xC2\xA0", "\xC2\xA0"},                         // U+00A0 itself
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                 // €
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // an emoji
        {"\xC2\x9B", "\u252C\u00A2"},                     // U+009B (CSI) is a control
        {"\xC0\xAF", "\u2514\u00BB"},                     // overlong "/"
        {"\xED\xA0\x80", "\u03C6\u00E1\u00C7"},           // a surrogate
        {"\xC3", "\u251C"},                               // cut short
        {"\xE2\x82", "\u0393\u00E9"},                     // cut short
        {"\xF4\x90\x80\x80", "\u2320\u00C9\u00C7\u00C7"}, // beyond U+10FFFF
    };
    for (const Row& row : rows) EXPECT_BYTES(rendered(row.in), row.out) << test::hex(row.in);
}

// Whatever the bytes, what reaches the terminal is valid UTF-8 with no other control byte
TEST(Render, AnyBytesGiveSafeUtf8) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_TRUE(test::safe_for_terminal(rendered(all)));
    std::uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (int i = 0; i < 24; ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes += static_cast<char>(seed >> 24);
        }
        ASSERT_TRUE(test::safe_for_terminal(rendered(bytes))) << test::hex(bytes);
    }
}

struct ConsoleTest : ::testing::Test {
    void SetUp() override {
        fake::reset();
        g_pending_error = 0;
        console_start();
    }
    // Everything written so far, as the stop writes it out.
    std::string written() {
        console_close();
        return fake::console();
    }
};

// Numbers and texts right-aligned in their field; a short field never cuts
TEST_F(ConsoleTest, FieldWidths) {
    console_write_number(5, 10);
    console_write("|");
    console_write_number(-5, 0);
    console_write("|");
    console_write_number(123456, 3);
    console_write("|");
    console_write("ab", 4);
    console_write("c", 3);
    console_write_number(INT64_MIN);
    console_line_end();
    EXPECT_BYTES(written(), "         5|-5|123456|  ab  c-9223372036854775808\r\n");
}

// Held output is coalesced, never reordered, and all of it is out at the close
TEST_F(ConsoleTest, CoalescesWithoutLosingBytes) {
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        console_write_number(i, 10);
        console_write("\b\b\b\b\b\b\b\b\b\b");
        console_flush();
        char field[16];
        std::snprintf(field, sizeof field, "%10d", i);
        expected += field;
        expected += "\b\b\b\b\b\b\b\b\b\b";
    }
    EXPECT_LT(fake::calls(fake::Call::console_write), 20) << "one write per flush is too many";
    EXPECT_BYTES(written(), expected);
}

// A run of numbers in one go gives the bytes of one statement per number: digits carried past
// 9, 99 and more, numbers wider than their field, a buffer's worth and more
TEST_F(ConsoleTest, RunsOfNumbersAsOneStatementEach) {
    struct Row {
        std::int64_t first, last;
        int width;
        std::string after;
    } rows[] = {
        {1, 12, 10, "\b\b\b\b\b\b\b\b\b\b"},
        {95, 1005, 10, "\b"},
        {99998, 100001, 3, "|"},
        {0, 0, 0, ""},
        {9999999999, 10000000001, 10, "\t"},
        {7, 6, 10, "x"},
        {1, 30000, 10, "\b\b\b\b\b\b\b\b\b\b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.first) + " to " + std::to_string(row.last));
        SetUp();
        for (std::int64_t n = row.first; n <= row.last; ++n) {
            console_write_number(n, row.width);
            console_write(row.after);
            console_flush();
        }
        std::string one_by_one = written();
        SetUp();
        console_write_numbers(row.first, row.last, row.width, row.after);
        EXPECT_BYTES(written(), one_by_one);
    }
}

// A flush writes out held output once 40 ms have passed since the last write, not before
TEST_F(ConsoleTest, FlushWaitsFortyMilliseconds) {
    console_write("a");
    console_flush();
    EXPECT_EQ(fake::console(), "a") << "the first flush writes at once";
    console_write("b");
    fake::advance_clock(39);
    console_flush();
    console_idle();
    EXPECT_EQ(fake::console(), "a");
    fake::advance_clock(1);
    console_idle();
    EXPECT_EQ(fake::console(), "ab");
    console_write("c");
    fake::advance_clock(40);
    console_flush();
    EXPECT_EQ(fake::console(), "abc");
}

// A console write that fails leaves its error pending for the next check
TEST_F(ConsoleTest, FailedWriteIsPending) {
    fake::fail(fake::Call::console_write, 1, EPIPE);
    console_write("x");
    console_line_end();
    EXPECT_EQ(g_pending_error, 162);
    console_write("y");
    EXPECT_TRUE(fake::console().empty()) << "nothing is written while an error is pending";
    g_pending_error = 0;
    fake::reset();
    fake::fail(fake::Call::console_write, 1, ENOSPC);
    console_write("x");
    EXPECT_EQ(console_close(), 101) << "the write-out at the stop reports its failure";
}

// After Ctrl-C the next console output writes ^C and a line end and stops with 255
TEST_F(ConsoleTest, BreakStopsAtNextOutput) {
    console_write("before");
    fake::set_break(true);
    try {
        console_write("after");
        FAIL() << "no stop";
    } catch (const fake::Exit& exit) {
        EXPECT_EQ(exit.code, 255);
    }
    EXPECT_BYTES(fake::console(), "before^C\r\n");
    EXPECT_TRUE(fake::output().empty());
}

// Ctrl-C inside a console write that waits stops with 255 at once: the write is not issued
// again, so what the reader took before the break is all it gets, however much room it makes
// after it
TEST_F(ConsoleTest, BreakInsideAWriteStopsWithoutWritingAgain) {
    std::string text(100, 'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    int writes = 0;
    fake::on_console_write([&](const char* bytes, std::size_t size) -> long {
        if (++writes > 1) {
            // The reader drains the console now: a second write would get everything in.
            fake::console().append(bytes, size);
            return static_cast<long>(size);
        }
        // The reader takes the first 40 bytes, then the write waits, and Ctrl-C ends the wait.
        fake::console().append(bytes, 40);
        fake::set_break(true);
        return -EINTR;
    });
    console_write(text);
    try {
        console_line_end();
        FAIL() << "no stop";
    } catch (const fake::Exit& exit) {
        EXPECT_EQ(exit.code, 255);
    }
    EXPECT_EQ(writes, 1);
    EXPECT_BYTES(fake::console(), text.substr(0, 40));
    EXPECT_TRUE(fake::output().empty()) << "no error line";
}

} // namespace
