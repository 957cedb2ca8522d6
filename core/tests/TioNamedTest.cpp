/*
 * Writes lists of tagged records into byte buffers and checks their exact bytes, then looks fields
 * up, lists, replaces and deletes them by name. A named field is a kind byte, a length, the name
 * with its NUL, then the data; a zero byte ends the list. Each direct writer returns the position
 * after its record, so calls chain, and TioPutEnd must close the list before it is read or
 * measured. The builder tests collect the same records in a TioList and compare the finished block
 * with the direct writers' output or with its expected size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Tio.h"
#include "core/TioList.h"
#include "core/memalloc.h"

namespace {

// Gives two digits per byte with single spaces between them, so n bytes make 3n - 1 characters and
// no bytes an empty string.
std::string Hex(const unsigned char* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        if (!s.empty())
            s += ' ';
        s += b;
    }
    return s;
}

// The length comes from the list itself, so the list must be ended; the closing zero byte is part
// of the text.
std::string ListHex(const unsigned char* list) { return Hex(list, static_cast<size_t>(TioListLength(list))); }

}  // namespace

TEST(TioNamed, FieldBytes)
{
    struct Case
    {
        const char* name;
        std::function<unsigned char*(unsigned char*)> write;
        const char* bytes;
        bool whole = true;  // false: the bytes given are only the start of the record
    };
    // The length byte covers the name, its NUL and the data: "ab" with an integer is 2 + 1 + 4 =
    // 7. Numbers are stored low byte first, and text has no NUL of its own. The long name gives
    // 122 + 1 + 4 = 127, or 7F.
    const Case cases[] = {
        {"integer", [](unsigned char* p) { return TioPutNamedInt(p, "ab", 5); }, "01 07 61 62 00 05 00 00 00"},
        {"real", [](unsigned char* p) { return TioPutNamedReal(p, "r", 1.0); }, "02 0A 72 00 00 00 00 00 00 00 F0 3F"},
        {"text", [](unsigned char* p) { return TioPutNamedText(p, "t", "xyz"); }, "03 05 74 00 78 79 7A"},
        {"null text", [](unsigned char* p) { return TioPutNamedText(p, "t", nullptr); }, "03 02 74 00"},
        {"block", [](unsigned char* p) { return TioPutNamedBlob(p, "b", "\x00\xFF", 2); }, "04 04 62 00 00 FF"},
        {"date", [](unsigned char* p) { return TioPutNamedDate(p, "d", 2.0); }, "05 0A 64 00 00 00 00 00 00 00 00 40"},
        {"flag is written as 0 or 1", [](unsigned char* p) { return TioPutNamedFlag(p, "F", 7); },
         "06 06 46 00 01 00 00 00"},
        {"name of 122 characters keeps a one-byte length",
         [](unsigned char* p) { return TioPutNamedInt(p, std::string(122, 'n').c_str(), 0); }, "01 7F 6E", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buffer[256];
        unsigned char* end = c.write(buffer);
        const std::string expected = c.bytes;
        // Inverts the 3n - 1 characters of the hex form: the 8 characters of "01 7F 6E" stand for
        // 3 bytes.
        const size_t count = (expected.size() + 1) / 3;
        EXPECT_EQ(Hex(buffer, count), expected);
        if (c.whole) {
            EXPECT_EQ(static_cast<size_t>(end - buffer), count);
        }
    }
}

TEST(TioNamed, FindersMatchNamesAndKinds)
{
    unsigned char buffer[256];
    unsigned char* p = TioPutInt(buffer, 1, 77);  // a plain record under kind 1: its value has no name
    p = TioPutNamedInt(p, "Count", 11);
    p = TioPutNamedInt(p, "count", 12);
    p = TioPutNamedReal(p, "Count", 1.5);
    p = TioPutNamedText(p, "Count", "text value");
    p = TioPutNamedBlob(p, "Count", "\x01\x02\x03", 3);
    p = TioPutNamedDate(p, "When", 45000.25);
    p = TioPutNamedFlag(p, "Enabled", 1);
    p = TioPutNamedInt(p, "Count", 13);  // a second field of one name is never seen
    TioPutEnd(p);

    // Outputs start at 9, so a finder that leaves them untouched on a miss is told apart from one
    // that sets them to 0.
    int32_t i = 9;
    EXPECT_NE(TioGetNamedInt(buffer, "Count", &i), nullptr);
    EXPECT_EQ(i, 11);
    EXPECT_NE(TioGetNamedInt(buffer, "count", &i), nullptr);
    EXPECT_EQ(i, 12) << "names of kinds 1 to 5 match exactly";
    EXPECT_EQ(TioGetNamedInt(buffer, "COUNT", &i), nullptr);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(TioGetNamedInt(buffer, "Coun", &i), nullptr) << "a prefix is not the name";
    double d = 9;
    EXPECT_NE(TioGetNamedReal(buffer, "Count", &d), nullptr);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(TioGetNamedReal(buffer, "When", &d), nullptr) << "a date is not a real";
    EXPECT_EQ(d, 0.0);
    EXPECT_NE(TioGetNamedDate(buffer, "When", &d), nullptr);
    EXPECT_EQ(d, 45000.25);
    char text[16];
    EXPECT_NE(TioGetNamedText(buffer, "Count", text, sizeof text), nullptr);
    EXPECT_STREQ(text, "text value");
    // Text that does not fit is cut, not refused: size 5 keeps four characters and the NUL, and
    // the field still counts as found.
    EXPECT_NE(TioGetNamedText(buffer, "Count", text, 5), nullptr);
    EXPECT_STREQ(text, "text");
    unsigned char block[8];
    int n = 9;
    // A limit of 2 refuses the 3-byte block, yet the length is still reported. In the next call a
    // limit of 0 means no limit.
    EXPECT_EQ(TioGetNamedBlob(buffer, "Count", block, &n, 2), nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_NE(TioGetNamedBlob(buffer, "Count", block, &n, 0), nullptr);
    EXPECT_EQ(Hex(block, static_cast<size_t>(n)), "01 02 03");
    EXPECT_EQ(TioGetNamedBlob(buffer, "None", block, &n, 0), nullptr);
    EXPECT_EQ(n, 0);
    int32_t flag = 9;
    EXPECT_NE(TioGetNamedFlag(buffer, "eNABLED", &flag), nullptr) << "flags match ignoring case";
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(TioGetNamedFlag(buffer, "Count", &flag), nullptr);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(TioGetNamedInt(nullptr, "Count", &i), nullptr);
    // The result is the position after the value.
    EXPECT_EQ(TioGetNamedInt(buffer, "Count", &i), TioNextRecord(TioNextRecord(buffer)));

    char fields[128];
    // The plain record's value 77 is the letter M, so it is listed as "IM;". Repeated names are
    // listed again and the flag is left out, giving 3 + 5 * 7 + 6 + 7 = 51 characters.
    EXPECT_EQ(TioListNamedFields(buffer, fields, sizeof fields), 51);
    EXPECT_STREQ(fields, "IM;ICount;Icount;RCount;SCount;BCount;DWhen;ICount;");
}

TEST(TioNamed, OddValuesReadSafely)
{
    // A real of 4 bytes, an integer of 2 bytes, a name without its NUL.
    unsigned char buffer[64];
    unsigned char* p = buffer;
    // The records are "r" with four data bytes, "i" with two, then "abc" and "xy" with no NUL
    // inside their lengths. The end byte directly after "xy" would pass for its NUL if the length
    // were ignored.
    const unsigned char odd[] = {0x02, 0x06, 'r',  0x00, 0x00, 0x00, 0x80, 0x3F, 0x01, 0x04, 'i', 0x00,
                                 0x34, 0x12, 0x03, 0x03, 'a',  'b',  'c',  0x01, 0x02, 'x',  'y', 0x00};
    std::memcpy(p, odd, sizeof odd);
    double d = 9;
    // Four data bytes are not widened to a double: the field counts as missing and the output is
    // zeroed.
    EXPECT_EQ(TioGetNamedReal(buffer, "r", &d), nullptr);
    EXPECT_EQ(d, 0.0);
    int32_t i;
    EXPECT_NE(TioGetNamedInt(buffer, "i", &i), nullptr);
    // A short integer is accepted, and its bytes 34 12 are read low byte first.
    EXPECT_EQ(i, 0x1234);
    char text[8];
    EXPECT_EQ(TioGetNamedText(buffer, "abc", text, sizeof text), nullptr);
    EXPECT_EQ(TioGetNamedInt(buffer, "xy", &i), nullptr);
    char fields[32];
    TioListNamedFields(buffer, fields, sizeof fields);
    // Listing takes a name up to its NUL or the end of the value, so the two unfinished names
    // still appear.
    EXPECT_STREQ(fields, "Rr;Ii;Sabc;Ixy;");
}

TEST(TioNamed, ListingStopsBeforeAnEntryThatDoesNotFit)
{
    unsigned char buffer[64];
    // The innermost call runs first, so the order in the buffer is integer, text, flag, end.
    TioPutEnd(TioPutNamedFlag(TioPutNamedText(TioPutNamedInt(buffer, "abc", 1), "de", "x"), "flag", 1));
    // "Iabc;" is 5 characters and "Sde;" 4; flags are not listed.
    struct Case
    {
        int size;
        const char* text;
    };
    // An entry needs two bytes beyond its own characters: "Iabc;" is taken from size 7, not 6, and
    // both entries, 9 characters together, from size 11.
    for (const Case& c : {Case{0, nullptr}, Case{1, ""}, Case{6, ""}, Case{7, "Iabc;"}, Case{10, "Iabc;"},
                          Case{11, "Iabc;Sde;"}, Case{64, "Iabc;Sde;"}}) {
        char out[64];
        std::memset(out, '#', sizeof out);
        const int n = TioListNamedFields(buffer, out, c.size);
        // With size 0 not even a terminator is written, so the filler must still be there.
        if (c.text == nullptr) {
            EXPECT_EQ(out[0], '#');
            EXPECT_EQ(n, 0);
            continue;
        }
        EXPECT_STREQ(out, c.text) << "size " << c.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    }
}

TEST(TioNamed, ReplacersAndDelete)
{
    unsigned char buffer[256] = {};
    unsigned char* p = TioPutNamedInt(buffer, "n", 1);
    p = TioPutNamedText(p, "t", "abc");
    p = TioPutNamedFlag(p, "f", 0);
    p = TioPutNamedReal(p, "t", 0.5);
    TioPutEnd(p);
    // Remembers where the integer starts, to show that a value of equal length does not move its
    // record.
    const unsigned char* intAt = TioFind(buffer, kTioNamedInt);

    int length = TioSetNamedInt(buffer, "n", -1);
    EXPECT_EQ(TioFind(buffer, kTioNamedInt), intAt) << "overwritten in place";
    EXPECT_EQ(length, TioListLength(buffer));
    length = TioSetNamedText(buffer, "t", "xyz");
    // 44 characters are the first 15 bytes: the integer's 8 and the text's 7. The new text is as
    // long as the old one and keeps its place.
    EXPECT_EQ(ListHex(buffer).substr(0, 44), "01 06 6E 00 FF FF FF FF 03 05 74 00 78 79 7A");
    length = TioSetNamedText(buffer, "t", "longer");  // moves to the end
    // "F" finds the stored "f", whose spelling stays in the list (66), and 5 is stored as 1.
    length = TioSetNamedFlag(buffer, "F", 5);
    // Kind and name together pick the field, so the real "t" changes in place and the text "t" is
    // untouched.
    length = TioSetNamedReal(buffer, "t", 2.0);
    length = TioSetNamedDate(buffer, "d", 3.0);  // absent: appended
    length = TioSetNamedBlob(buffer, "b", "\x01", 1);
    EXPECT_EQ(length, TioListLength(buffer));
    EXPECT_EQ(ListHex(buffer), "01 06 6E 00 FF FF FF FF "
                               "06 06 66 00 01 00 00 00 "
                               "02 0A 74 00 00 00 00 00 00 00 00 40 "
                               "03 08 74 00 6C 6F 6E 67 65 72 "
                               "05 0A 64 00 00 00 00 00 00 00 08 40 "
                               "04 03 62 00 01 00");

    // Delete takes kinds 1 to 5 by exact name: the flag "f" stays.
    unsigned char copy[256];
    TioCopy(copy, buffer);
    // No field of kinds 1 to 5 is called "f", so nothing is removed and the unchanged length comes
    // back.
    EXPECT_EQ(TioDeleteNamed(copy, "f"), TioListLength(buffer));
    EXPECT_EQ(ListHex(copy), ListHex(buffer));
    // One call removes one field, the first with that name whatever its kind; the text "t" needs
    // the second call below.
    TioDeleteNamed(copy, "t");  // the real comes first
    double d;
    EXPECT_EQ(TioGetNamedReal(copy, "t", &d), nullptr);
    char text[16];
    EXPECT_NE(TioGetNamedText(copy, "t", text, sizeof text), nullptr);
    EXPECT_STREQ(text, "longer");
    TioDeleteNamed(copy, "n");
    TioDeleteNamed(copy, "d");
    TioDeleteNamed(copy, "b");
    length = TioDeleteNamed(copy, "t");
    EXPECT_EQ(ListHex(copy), "06 06 66 00 01 00 00 00 00");
    // What remains is the 8-byte flag record and the end byte.
    EXPECT_EQ(length, 9);
}

// Every node kind, written by the builder, gives the bytes the direct writers
// give, and reads back.
TEST(TioListBuilder, RoundTripMatchesTheDirectWriters)
{
    const std::string longText(9000, 't');
    std::vector<unsigned char> longBlock(70, 0x5A);
    // The first text is borrowed, so it must stay alive and unchanged until TioFinish; the second
    // is copied when it is added.
    char callerText[] = "caller";
    char copiedText[] = "copied";

    TioList builder;
    builder.TioPuti(1, -1);
    builder.TioPuti(0x7FFFFFFF, 300);
    builder.TioPutd(2, 0.25);
    builder.TioPutf(3, true);
    builder.TioPutz(4, callerText, false);
    builder.TioPutz(5, copiedText, true);
    builder.TioPutz(6, nullptr, false);
    builder.TioPutz(0x7FFFFFFE, longText.c_str(), false);
    builder.TioPutb(7, longBlock.data(), static_cast<int>(longBlock.size()), true);
    // A null block counts as empty whatever size is passed, which is why the expected record below
    // has length 0.
    builder.TioPutb(8, nullptr, 3, true);
    builder.TioPutui("ANameOfMoreThanNineteen", 42);
    builder.TioPutud("real", 1.5);
    builder.TioPutuf("Flag", true);
    builder.TioPutuz("text", "named text", true);
    builder.TioPutuz("none", nullptr, false);
    builder.TioPutub("blob", longBlock.data(), static_cast<int>(longBlock.size()), false);
    copiedText[0] = 'X';  // a copied value no longer depends on the caller

    int length = 0;
    // The finished block belongs to the caller, who releases it with memfree.
    unsigned char* list = builder.TioFinish(&length);

    std::vector<unsigned char> expected(20000);
    unsigned char* p = expected.data();
    p = TioPutInt(p, 1, -1);
    p = TioPutInt(p, 0x7FFFFFFF, 300);
    p = TioPutDouble(p, 2, 0.25);
    p = TioPutBool(p, 3, true);
    p = TioPutString(p, 4, "caller");
    p = TioPutString(p, 5, "copied");
    p = TioPutString(p, 6, "");
    p = TioPutString(p, 0x7FFFFFFE, longText.c_str());
    p = TioPutBlob(p, 7, longBlock.data(), static_cast<int>(longBlock.size()));
    p = TioPutBlob(p, 8, nullptr, 0);
    p = TioPutNamedInt(p, "ANameOfMoreThanNine", 42);
    p = TioPutNamedReal(p, "real", 1.5);
    p = TioPutNamedFlag(p, "Flag", 1);
    p = TioPutNamedText(p, "text", "named text");
    p = TioPutNamedText(p, "none", "");
    p = TioPutNamedBlob(p, "blob", longBlock.data(), static_cast<int>(longBlock.size()));
    p = TioPutEnd(p);
    // Stops the test on a length mismatch, because the memcmp below would otherwise compare beyond
    // the shorter list.
    ASSERT_EQ(length, static_cast<int>(p - expected.data()));
    EXPECT_EQ(std::memcmp(list, expected.data(), static_cast<size_t>(length)), 0);

    int32_t i;
    TioGetInt(list, 0x7FFFFFFF, &i);
    EXPECT_EQ(i, 300);
    char text[16];
    TioGetStringN(list, 5, text, sizeof text);
    EXPECT_STREQ(text, "copied");
    EXPECT_NE(TioGetNamedInt(list, "ANameOfMoreThanNine", &i), nullptr) << "names are cut to 19 characters";
    EXPECT_EQ(i, 42);
    EXPECT_NE(TioGetNamedFlag(list, "flag", &i), nullptr);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(TioValidate(list, 0x7FFFFFFF, 10000, length), kTioValid);
    memfree(list);

    // The builder is empty again.
    list = builder.TioFinish(&length);
    EXPECT_EQ(length, 1);
    // An empty list is just the end byte.
    EXPECT_EQ(list[0], 0);
    memfree(list);
}

// The output is sized from the nodes; records with the widest tags and
// lengths on each side of the size steps must fit exactly (the sanitizer
// checks the allocation).
TEST(TioListBuilder, OutputRoomCoversEveryValueSize)
{
    // Names shift the steps: at size 127 the empty name's NUL makes a value of 128 bytes, one more
    // than the largest length seen in a single byte, and the 19-character name adds 20.
    for (int size : {0, 1, 63, 64, 127, 128, 8191, 8192, 16383, 16384, 20000}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> value(static_cast<size_t>(size), 0x41);
        std::string text(static_cast<size_t>(size), 'q');
        TioList builder;
        // Each round adds the four variable-length kinds; the text is copied in the first round
        // and the named block in the second, otherwise values are borrowed.
        for (int k = 0; k < 3; ++k) {
            builder.TioPutb(0x7FFFFFFF - k, value.data(), size, false);
            builder.TioPutz(0x7FFFFFF0 - k, text.c_str(), k == 0);
            builder.TioPutub("nineteen-characters", value.data(), size, k == 1);
            builder.TioPutuz("", text.c_str(), false);
        }
        int length;
        unsigned char* list = builder.TioFinish(&length);
        EXPECT_EQ(TioListLength(list), length);
        // 0x7FFFFFFD is the block tag of the last round (k = 2), so finding it means the records
        // before it can be stepped over correctly.
        EXPECT_EQ(TioValueLength(list, 0x7FFFFFFD), size);
        memfree(list);
    }
}

TEST(TioListBuilder, ClearFreesWithoutWriting)
{
    TioList builder;
    builder.TioPutz(1, "owned", true);
    builder.TioPutb(2, "owned", 5, true);
    builder.TioPutuz("n", "owned", true);
    builder.TioPutub("n", nullptr, 0, false);
    builder.Clear();
    int length;
    unsigned char* list = builder.TioFinish(&length);
    // Only the end byte is left, so Clear dropped the copied and the borrowed nodes alike.
    EXPECT_EQ(length, 1);
    memfree(list);
    // This copy is never finished or cleared, which leaves its release to the destructor.
    builder.TioPutz(1, "left for the destructor", true);
}
