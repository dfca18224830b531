// Bounded strings, the two copies, the integer conversion, the path split.
#include "support.h"

#include "common/parse.h"
#include "common/startup.h"
#include "common/text.h"

#include <string>

using namespace vel;

namespace {

// Storing cuts to the maximum; joining cuts at 255
TEST(Text, StoringAndJoiningCut) {
    EXPECT_EQ(Text<4>("ABCDEF").view(), "ABCD");
    // Copying from a larger maximum cuts just as storing a literal does: 12 characters become 8.
    EXPECT_EQ(Text<8>(Text<255>("LONGFILENAME")).view(), "LONGFILE");
    // Together 300 characters: all 200 of a fit, which leaves room for 55 of b.
    std::string a(200, 'a'), b(100, 'b');
    Text<255> joined = join(Text<255>(a), Text<255>(b));
    EXPECT_EQ(joined.length(), 255u);
    EXPECT_EQ(joined.view(), a + std::string(55, 'b'));
    Text<128> short_join = join(Text<128>("/P"), Text<2>("GP"));
    EXPECT_EQ(short_join.view(), "/PGP");
}

// Equality is exact and case-sensitive; position is 1-based and 0 when absent
TEST(Text, EqualityAndPosition) {
    EXPECT_TRUE(equal(Text<10>(".."), Text<2>("..")));
    // The trailing space counts, while the differing maxima in the line above do not.
    EXPECT_FALSE(equal(Text<10>(".."), Text<10>(".. ")));
    EXPECT_FALSE(equal(Text<10>("abc"), Text<10>("ABC")));
    // "/PGP" occurs in the first text at 2 and again at 7, and the first one counts. An empty
    // pattern is never found.
    struct Row {
        const char* pattern;
        const char* text;
        std::size_t at;
    } rows[] = {
        {"/PGP", "X/PGPY/PGP", 2}, {"/PGP", "/pgp", 0}, {"", "abc", 0},
        {"abcd", "abc", 0},        {"c", "abc", 3},     {"abc", "abc", 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(position(Text<255>(row.pattern), Text<255>(row.text)), row.at) << row.pattern;
    EXPECT_EQ(one_char('x').view(), "x");
    EXPECT_EQ(Text<5>("abc").char_at(3), 'c');
}

// Upper-case copy changes only a to z; complement copy inverts every bit
TEST(Text, UpperAndComplementCopies) {
    // The last byte lies outside ASCII and must come through unchanged.
    Text<255> mixed("abc-z 09\xE4");
    Text<255> upper_text = upper_copy(mixed);
    EXPECT_EQ(upper_text.view(), "ABC-Z 09\xE4");
    EXPECT_EQ(mixed.view(), "abc-z 09\xE4") << "the argument is never changed";
    EXPECT_TRUE(upper_copy(Text<255>()).empty());
    EXPECT_EQ(complement_copy(Text<255>("A")).view(), "\xBE");
    // The explicit length is needed: as a plain C string this would end at its null character and
    // be empty.
    EXPECT_EQ(complement_copy(Text<255>(std::string_view("\0", 1))).view(), "\xFF");
    // Bytes 0 to 254 fill the maximum of 255 exactly; inverting twice must restore each one.
    std::string all;
    for (int c = 0; c < 255; ++c) all += static_cast<char>(c);
    EXPECT_EQ(complement_copy(complement_copy(Text<255>(all))).view(), all);
    EXPECT_TRUE(complement_copy(Text<255>()).empty());
}

// The integer conversion, row by row
TEST(Parse, ConvertNumber) {
    // An error position of 0 means success; otherwise it is 1-based, the value is 0, and a text
    // that ends too early gives its length plus one, as "+" gives 2. Leading spaces are skipped,
    // but not a tab or trailing spaces. "2147483648" is refused only after its last digit, at 11,
    // while "9999999999" is refused at its tenth. Hex takes the full 32 bits, so $FFFFFFFF is -1,
    // and a ninth digit fails at 10, counting the $.
    struct Row {
        std::string text;
        std::int32_t value;
        std::uint16_t error_position;
    } rows[] = {
        {"12", 12, 0},
        {" 12", 12, 0},
        {"12 ", 0, 3},
        {"+7", 7, 0},
        {"-7", -7, 0},
        {"$1F", 31, 0},
        {"$1f", 31, 0},
        {"", 0, 1},
        {"   ", 0, 4},
        {"+", 0, 2},
        {"-", 0, 2},
        {"$", 0, 2},
        {"-$", 0, 3},
        {"x", 0, 1},
        {"1x", 0, 2},
        {"4x", 0, 2},
        {"+x", 0, 2},
        {"\t12", 0, 1},
        {"2147483647", 2147483647, 0},
        {"2147483648", 0, 11},
        {"-2147483648", INT32_MIN, 0},
        {"-2147483649", 0, 12},
        {"9999999999", 0, 10},
        {"65536", 65536, 0},
        {"255", 255, 0},
        {"256", 256, 0},
        {"-0", 0, 0},
        {"$FFFFFFFF", -1, 0},
        {"$FFFF", 65535, 0},
        {"$100000000", 0, 10},
        {"-$10", -16, 0},
        {"$1G", 0, 3},
        {"$1g", 0, 3},
        {"$fg", 0, 3},
        {"0004", 4, 0},
    };
    for (const Row& row : rows) {
        Conversion c = convert_number(row.text);
        EXPECT_EQ(c.value, row.value) << '"' << row.text << '"';
        EXPECT_EQ(c.error_position, row.error_position) << '"' << row.text << '"';
    }
}

// The path split with its 67/8/4 maxima; "/" separates as "\" and ":" do
TEST(Parse, SplitPath) {
    // The extension starts at the first dot after the last separator, so "A.B.C" gives "A" and
    // ".B.C", and the dot in "C:\V1.0\X" belongs to the directory. The extension's maximum of 4
    // includes its dot. In the last row the directory has 71 characters with its separator; the
    // cut to 67 drops the separator too, while the name and extension are still found whole.
    struct Row {
        std::string path, directory, name, extension;
    } rows[] = {
        {"C:\\DATA\\MAIL.VEL", "C:\\DATA\\", "MAIL", ".VEL"},
        {"MAIL", "", "MAIL", ""},
        {"MAIL.", "", "MAIL", "."},
        {"A.B.C", "", "A", ".B.C"},
        {"LONGFILENAME.TEXT", "", "LONGFILE", ".TEX"},
        {"D:X", "D:", "X", ""},
        {"C:\\V1.0\\X", "C:\\V1.0\\", "X", ""},
        {"lists/may", "lists/", "may", ""},
        {"a.b/LIST", "a.b/", "LIST", ""},
        {"/abs/dir/f.vel", "/abs/dir/", "f", ".vel"},
        {"", "", "", ""},
        {std::string(70, 'd').append("/x.v"), std::string(67, 'd'), "x", ".v"},
    };
    for (const Row& row : rows) {
        PathParts parts = split_path(row.path);
        EXPECT_EQ(parts.directory.view(), row.directory) << row.path;
        EXPECT_EQ(parts.name.view(), row.name) << row.path;
        EXPECT_EQ(parts.extension.view(), row.extension) << row.path;
    }
}

} // namespace
