/*
 * Checks a record list format down to the byte, where a record is a tag, a length and the value
 * bytes, and a zero byte closes the list. Writers take a position and return the one after their
 * record, so calls chain and TioPutEnd must close the chain before a list can be read. Written
 * lists are compared as hex text and then read back from heap blocks of exactly their size. Later
 * tests cover absent and repeated tags, size limits, scrambled text, odd lengths, walking and
 * copying. The editing tests start from literal bytes in a larger buffer, since an edit may
 * lengthen the list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Scramble.h"
#include "core/Tio.h"
#include "core/memalloc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives two capital hex digits per byte, parted by single spaces, so the bytes 3 and 200 become
// "03 C8". No bytes give an empty string. The expected literals in the edit tests depend on
// exactly this spacing and case.
std::string Hex(const unsigned char* p, size_t n)
{
    std::string s;
    // Two digits and the terminator need three of these bytes.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        // The space goes in front of a byte once something precedes it, which leaves none at the
        // end.
        if (!s.empty())
            s += ' ';
        s += b;
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// A list in a heap block of exactly its own size, so that the sanitizer sees
// any read past the end.
struct ExactList
{
    // Both initializers ask the argument for its size, so they don't depend on the order of the
    // members. An empty input still gets a one-byte block, whose content is not set.
    explicit ExactList(const Bytes& bytes)
        : size(bytes.size()), data(new unsigned char[bytes.size() ? bytes.size() : 1])
    {
        // The data pointer of an empty vector may be null, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (!bytes.empty())
            std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    // The block stays owned by this object, so the pointer is valid only while the ExactList
    // lives.
    const unsigned char* get() const { return data.get(); }
    size_t size;
    std::unique_ptr<unsigned char[]> data;
};

// A list with room to grow for the in-place editors.
struct Buffer
{
    // The bytes must include their own end byte and must not exceed the 512 of the array, as
    // nothing here checks the size.
    explicit Buffer(const Bytes& bytes) { std::memcpy(data, bytes.data(), bytes.size()); }
    // Takes the end byte along, because TioListLength counts it. A list without records thus comes
    // back as the single byte 00.
    Bytes List() const { return Bytes(data, data + TioListLength(data)); }
    // Zeroed before the constructor body copies the list in, so the space behind the list has
    // known content.
    unsigned char data[512] = {};
};

// One row of the write and read table. The write function puts its record at the given position
// and returns the position after it; the test adds the end byte itself.
struct ByteExample
{
    const char* name;
    std::function<unsigned char*(unsigned char*)> write;
    Bytes expected;  // the record, without the end byte
    // Receives the finished list, end byte included, and makes its own expectations.
    std::function<void(const unsigned char*)> readBack;
};

}  // namespace

// Each record is written, compared byte for byte (with the end byte added) and
// read back from a buffer of exactly its size.
TEST(TioRecords, ByteExamplesWriteAndReadBack)
{
    const ByteExample examples[] = {
        {"tag 5",
         [](unsigned char* p) { return TioPutInt(p, 5, 9); },
         {0x05, 0x01, 0x09},
         [](const unsigned char* l) {
             int32_t v;
             EXPECT_NE(TioGetInt(l, 5, &v), nullptr);
             EXPECT_EQ(v, 9);
         }},
        {"tag 200",
         [](unsigned char* p) { return TioPutInt(p, 200, 7); },
         {0xC8, 0x01, 0x01, 0x07},
         [](const unsigned char* l) {
             // Tags are stored seven bits per byte, low group first, with the high bit set while
             // more follow. 200 is 72 + 1 * 128, so it becomes 0x48 | 0x80 = 0xC8 and then 0x01.
             int32_t v;
             EXPECT_NE(TioGetInt(l, 200, &v), nullptr);
             EXPECT_EQ(v, 7);
         }},
        {"integer 0",
         [](unsigned char* p) { return TioPutInt(p, 3, 0); },
         {0x03, 0x01, 0x00},
         [](const unsigned char* l) {
             // Starts at a value other than the expected one, so a reader that leaves its output
             // alone fails the check.
             int32_t v = 99;
             EXPECT_NE(TioGetInt(l, 3, &v), nullptr);
             EXPECT_EQ(v, 0);
         }},
        {"integer 300",
         [](unsigned char* p) { return TioPutInt(p, 3, 300); },
         {0x03, 0x02, 0x2C, 0x01},
         [](const unsigned char* l) {
             // Values are stored low byte first in as few bytes as they need: 300 is 1 * 256 + 44,
             // hence 2C 01.
             int32_t v;
             TioGetInt(l, 3, &v);
             EXPECT_EQ(v, 300);
         }},
        {"integer 0x00FFFFFF",
         [](unsigned char* p) { return TioPutInt(p, 3, 0xFFFFFF); },
         {0x03, 0x03, 0xFF, 0xFF, 0xFF},
         [](const unsigned char* l) {
             int32_t v;
             TioGetInt(l, 3, &v);
             EXPECT_EQ(v, 0xFFFFFF) << "no sign extension of a three-byte value";
         }},
        {"integer -1",
         [](unsigned char* p) { return TioPutInt(p, 3, -1); },
         {0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF},
         [](const unsigned char* l) {
             // The four bytes fill an int32_t completely, so the sign comes back. In the 64-bit
             // reader below the same four bytes leave the upper half zero and give 4294967295, so
             // the reader must match the writer for negative numbers.
             int32_t v;
             TioGetInt(l, 3, &v);
             EXPECT_EQ(v, -1);
             int64_t w;
             TioGetInt64(l, 3, &w);
             EXPECT_EQ(w, 0xFFFFFFFFll) << "64-bit reader takes the bytes unsigned";
         }},
        {"fixed integer 1",
         [](unsigned char* p) { return TioPutInt4(p, 3, 1); },
         {0x03, 0x04, 0x01, 0x00, 0x00, 0x00},
         [](const unsigned char* l) {
             // TioPutInt4 spends four bytes even on a 1, which would fit in one. That fixed width
             // is what TioSetInt4 needs to overwrite a value in place.
             int32_t v;
             TioGetInt(l, 3, &v);
             EXPECT_EQ(v, 1);
         }},
        {"64-bit 2^32",
         [](unsigned char* p) { return TioPutInt64(p, 7, int64_t{1} << 32); },
         {0x07, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01},
         [](const unsigned char* l) {
             // The lowest 32 bits are zero but still have to be stored, so the set bit lands in a
             // fifth byte.
             int64_t v;
             EXPECT_NE(TioGetInt64(l, 7, &v), nullptr);
             EXPECT_EQ(v, int64_t{1} << 32);
         }},
        {"64-bit 0",
         [](unsigned char* p) { return TioPutInt64(p, 7, 0); },
         {0x07, 0x01, 0x00},
         [](const unsigned char* l) {
             int64_t v = 5;
             TioGetInt64(l, 7, &v);
             EXPECT_EQ(v, 0);
         }},
        {"64-bit -2",
         [](unsigned char* p) { return TioPutInt64(p, 7, -2); },
         {0x07, 0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](const unsigned char* l) {
             int64_t v;
             TioGetInt64(l, 7, &v);
             EXPECT_EQ(v, -2);
         }},
        {"double 1.0",
         [](unsigned char* p) { return TioPutDouble(p, 4, 1.0); },
         {0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F},
         [](const unsigned char* l) {
             // The eight bytes are the IEEE pattern 0x3FF0000000000000, low byte first.
             double v;
             EXPECT_NE(TioGetDouble(l, 4, &v), nullptr);
             EXPECT_EQ(v, 1.0);
         }},
        {"flag",
         [](unsigned char* p) { return TioPutBool(p, 2, true); },
         {0x02, 0x01, 0x01},
         [](const unsigned char* l) {
             bool f = false;
             EXPECT_NE(TioGetBool(l, 2, &f), nullptr);
             EXPECT_TRUE(f);
         }},
        {"text abc",
         [](unsigned char* p) { return TioPutString(p, 130, "abc"); },
         {0x82, 0x01, 0x03, 0x61, 0x62, 0x63},
         [](const unsigned char* l) {
             // The record stores three characters and no terminator. The reader adds it, so the
             // target needs one byte more than the stored length.
             char t[8];
             EXPECT_NE(TioGetString(l, 130, t), nullptr);
             EXPECT_STREQ(t, "abc");
         }},
        {"empty text",
         [](unsigned char* p) { return TioPutString(p, 130, ""); },
         {0x82, 0x01, 0x00},
         [](const unsigned char* l) {
             char t[8] = "x";
             EXPECT_NE(TioGetString(l, 130, t), nullptr);
             EXPECT_STREQ(t, "");
         }},
        {"null text",
         [](unsigned char* p) { return TioPutString(p, 130, nullptr); },
         {0x82, 0x01, 0x00},
         [](const unsigned char* l) { EXPECT_EQ(TioValueLength(l, 130), 0); }},
        {"block",
         [](unsigned char* p) { return TioPutBlob(p, 9, "\x00\x01\xFF", 3); },
         {0x09, 0x03, 0x00, 0x01, 0xFF},
         [](const unsigned char* l) {
             unsigned char b[3];
             int n;
             // A limit of 0 means no limit here: all three bytes are copied and their count is put
             // in n.
             EXPECT_NE(TioGetBlob(l, 9, b, &n, 0), nullptr);
             EXPECT_EQ(Bytes(b, b + n), (Bytes{0x00, 0x01, 0xFF}));
         }},
        {"null block",
         [](unsigned char* p) { return TioPutBlob(p, 9, nullptr, 5); },
         {0x09, 0x00},
         [](const unsigned char* l) { EXPECT_EQ(TioValueLength(l, 9), 0); }},
        {"two-byte length", [](unsigned char* p) { return TioPutString(p, 1, std::string(200, 'x').c_str()); },
         [] {
             // Lengths use the same seven-bit groups as tags, so 200 is again C8 01. With the end
             // byte this list takes 204 bytes, the longest in the table, and TioStringSize gives
             // 201 because it counts a terminator.
             Bytes b{0x01, 0xC8, 0x01};
             b.insert(b.end(), 200, 'x');
             return b;
         }(),
         [](const unsigned char* l) { EXPECT_EQ(TioStringSize(l, 1), 201); }},
        {"largest tag",
         [](unsigned char* p) { return TioPutInt(p, 0x7FFFFFFF, 1); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01, 0x01},
         [](const unsigned char* l) {
             // The tag has 31 bits: four groups of seven give FF four times, and the remaining
             // three bits give 07.
             int32_t v;
             TioGetInt(l, 0x7FFFFFFF, &v);
             EXPECT_EQ(v, 1);
         }},
        {"empty list",
         [](unsigned char* p) { return p; },
         {},
         [](const unsigned char* l) { EXPECT_EQ(TioListLength(l), 1); }},
    };
    for (const ByteExample& e : examples) {
        SCOPED_TRACE(e.name);
        // Must hold the longest row with its end byte, which is 204 bytes.
        unsigned char buffer[300];
        // A nonzero fill keeps a byte that a writer skipped from passing as an expected zero.
        std::memset(buffer, 0xAA, sizeof buffer);
        // TioPutEnd returns the position after the end byte, so the distance from the buffer's
        // start is the full list size.
        unsigned char* end = TioPutEnd(e.write(buffer));
        Bytes expected = e.expected;
        expected.push_back(0x00);
        const Bytes written(buffer, end);
        EXPECT_EQ(Hex(written), Hex(expected));
        // From here the bytes actually written are used, not the expected ones, so a wrong
        // encoding can fail the read checks as well.
        ExactList list(written);
        EXPECT_EQ(TioListLength(list.get()), static_cast<int>(written.size()));
        e.readBack(list.get());
    }
}

// A null list and a list holding just the end byte must behave alike: readers return null and
// overwrite whatever the caller's variable held. The outputs therefore start with junk values and
// are set again before another reader uses the same variable.
TEST(TioRecords, EmptyAndNullListsReadAsAbsentWithClearedOutputs)
{
    ExactList empty(Bytes{0x00});
    // The cast gives both elements the same type, without which the type of the braced list could
    // not be deduced.
    for (const unsigned char* list : {empty.get(), static_cast<const unsigned char*>(nullptr)}) {
        int32_t i = 7;
        int64_t i64 = 7;
        double d = 7.0;
        bool f = true;
        char text[8] = "junk";
        unsigned char block[4];
        int length = 7;
        EXPECT_EQ(TioFind(list, 1), nullptr);
        EXPECT_EQ(TioGetInt(list, 1, &i), nullptr);
        EXPECT_EQ(i, 0);
        i = 7;
        // The last argument is the size of the list in bytes, here the lone end byte.
        EXPECT_EQ(TioGetIntChecked(list, 1, &i, 1), nullptr);
        EXPECT_EQ(i, 0);
        EXPECT_EQ(TioGetInt64(list, 1, &i64), nullptr);
        EXPECT_EQ(i64, 0);
        EXPECT_EQ(TioGetDouble(list, 1, &d), nullptr);
        EXPECT_EQ(d, 0.0);
        EXPECT_EQ(TioGetBool(list, 1, &f), nullptr);
        EXPECT_FALSE(f);
        EXPECT_EQ(TioGetString(list, 1, text), nullptr);
        EXPECT_STREQ(text, "");
        std::strcpy(text, "junk");
        EXPECT_EQ(TioGetStringN(list, 1, text, sizeof text), nullptr);
        EXPECT_STREQ(text, "");
        std::strcpy(text, "junk");
        EXPECT_EQ(getzenc(list, 1, text, sizeof text), nullptr);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(TioGetBlob(list, 1, block, &length, 0), nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(getzmalloc(list, 1), nullptr);
        EXPECT_EQ(getbmalloc(list, 1, &length), nullptr);
        // getbmalloc returns null for an absent block and for an empty one alike; the length tells
        // them apart, -1 for absent and 0 for empty. TioGetBlob above reports 0 for an absent
        // block.
        EXPECT_EQ(length, -1);
        // Absent gives 0 here, while an empty text gives 1 for its terminator. TioValueLength
        // marks absence with -1, since 0 is the length of an empty value.
        EXPECT_EQ(TioStringSize(list, 1), 0);
        EXPECT_EQ(TioValueLength(list, 1), -1);
        // Tag 0 reports the end of the list, and both output pointers may be null.
        EXPECT_EQ(TioIterate(list, nullptr, nullptr), 0);
        EXPECT_EQ(TioNextRecord(list), nullptr);
        EXPECT_EQ(TioFindEnd(list), list);
    }
    // The end byte counts towards the length; a null list has not even that.
    EXPECT_EQ(TioListLength(empty.get()), 1);
    EXPECT_EQ(TioListLength(nullptr), 0);
}

// Records of other tags are skipped by their length, whatever they hold, and
// the first of two records with one tag wins for every reader.
TEST(TioRecords, ReadersSkipOtherTagsAndTakeTheFirstRecord)
{
    unsigned char buffer[600];
    unsigned char* p = buffer;
    // A reader that looked for a zero byte instead of skipping by length would stop inside this
    // value. The temporary string lives until the full statement ends, so its pointer is good for
    // the call.
    p = TioPutBlob(p, 1000, std::string(300, '\0').c_str(), 300);  // long value of zero bytes
    // Tag 9 occurs three times with different types and widths, so picking a later record would
    // show up as a wrong value or length.
    p = TioPutInt(p, 9, 1);
    p = TioPutDouble(p, 9, 2.5);
    p = TioPutInt(p, 9, 2);
    p = TioPutString(p, 10, "first");
    p = TioPutString(p, 10, "second");
    p = TioPutDouble(p, 11, 1.5);
    p = TioPutDouble(p, 11, 2.5);
    p = TioPutEnd(p);
    ExactList list(Bytes(buffer, p));
    const unsigned char* l = list.get();

    int32_t i;
    EXPECT_NE(TioGetInt(l, 9, &i), nullptr);
    EXPECT_EQ(i, 1);
    EXPECT_NE(TioGetIntChecked(l, 9, &i, static_cast<int>(list.size)), nullptr);
    EXPECT_EQ(i, 1);
    bool f;
    TioGetBool(l, 9, &f);
    EXPECT_TRUE(f);
    // One byte belongs to the first record; the double stored under the same tag would give 8.
    EXPECT_EQ(TioValueLength(l, 9), 1);
    char text[16];
    TioGetString(l, 10, text);
    EXPECT_STREQ(text, "first");
    TioGetStringN(l, 10, text, sizeof text);
    EXPECT_STREQ(text, "first");
    // The returned copy belongs to the caller and is released with memfree.
    char* z = getzmalloc(l, 10);
    EXPECT_STREQ(z, "first");
    memfree(z);
    double d;
    TioGetDouble(l, 11, &d);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(TioValueLength(l, 1000), 300);
    // The result is the position after the value read.
    EXPECT_EQ(TioGetInt(l, 9, &i), TioFind(l, 9) + 1);
}

TEST(TioRecords, BoundedTextAndBlockReaders)
{
    unsigned char buffer[64];
    unsigned char* p = TioPutString(buffer, 1, "abcdefghijklmnopqrst");  // 20 characters
    p = TioPutBlob(p, 2, "0123456789AB", 12);
    p = TioPutString(p, 3, "");
    p = TioPutBlob(p, 4, nullptr, 0);
    TioPutEnd(p);

    char text[12];
    std::memset(text, '#', sizeof text);
    // The limit counts the terminator, so 8 leaves room for the seven characters "abcdefg". The
    // byte at index 8 is the first beyond the limit and must keep its fill.
    EXPECT_NE(TioGetStringN(buffer, 1, text, 8), nullptr);
    EXPECT_STREQ(text, "abcdefg");
    EXPECT_EQ(text[8], '#') << "wrote past the buffer size";

    unsigned char block[12];
    std::memset(block, '#', sizeof block);
    int n = 0;
    // A block over the limit is refused whole, not cut as a text is. The length is still reported
    // as 12, so a caller can learn the size it needs.
    EXPECT_EQ(TioGetBlob(buffer, 2, block, &n, 10), nullptr);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(block[0], '#') << "copied although over the limit";
    EXPECT_NE(TioGetBlob(buffer, 2, block, &n, 12), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 12), "0123456789AB");
    // The length output may be null. With limit 0 all 12 bytes are copied, so the target must be
    // large enough by itself.
    EXPECT_NE(TioGetBlob(buffer, 2, block, nullptr, 0), nullptr);

    EXPECT_EQ(TioStringSize(buffer, 1), 21);
    EXPECT_EQ(TioStringSize(buffer, 3), 1);

    char* empty = getzmalloc(buffer, 3);
    ASSERT_NE(empty, nullptr) << "an empty text is an allocated empty text";
    EXPECT_STREQ(empty, "");
    memfree(empty);

    unsigned char* b = getbmalloc(buffer, 2, &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(std::memcmp(b, "0123456789AB", 12), 0);
    memfree(b);
    // Unlike the empty text above, which yields an allocated string, a block of length 0 yields
    // null, so there is nothing to free.
    EXPECT_EQ(getbmalloc(buffer, 4, &n), nullptr) << "an empty block gives no allocation";
    EXPECT_EQ(n, 0);
}

TEST(TioRecords, ScrambledTexts)
{
    unsigned char buffer[128];
    std::memset(buffer, 0xAA, sizeof buffer);
    // The position comes back unchanged and not even an end byte is written, so the caller can go
    // on with the next record.
    EXPECT_EQ(putzenc(buffer, 5, nullptr), buffer) << "a null text writes nothing";
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(putzenc(nullptr, 5, "x"), nullptr);

    // Mixes both letter cases, digits, spaces and a byte above 0x7F.
    const char* plain = "secret Password 123 \xE9";
    unsigned char* p = putzenc(buffer, 5, plain);
    TioPutEnd(p);
    // Scrambling keeps the number of bytes, so the record is as long as the plain text.
    ASSERT_EQ(TioValueLength(buffer, 5), static_cast<int>(std::strlen(plain)));
    char stored[64];
    TioGetString(buffer, 5, stored);
    EXPECT_STRNE(stored, plain);
    std::string expected = plain;
    // ScrambleText changes the string in place, and its result must equal what putzenc stored.
    // TioGetString above returned those stored bytes without undoing the scrambling.
    ScrambleText(expected.data());
    EXPECT_EQ(std::string(stored), expected);

    char text[64];
    // The result is the position after the record, which here is where the end byte stands.
    EXPECT_EQ(getzenc(buffer, 5, text, sizeof text), p);
    EXPECT_STREQ(text, plain);
    // A cut text is the start of the plain text, not of a differently shifted one.
    EXPECT_NE(getzenc(buffer, 5, text, 7), nullptr);
    // The size 7 left room for six characters and the terminator.
    EXPECT_STREQ(text, "secret");
}

// Damaged or foreign records: a double must be exactly 8 bytes, and integers
// read at most 4 (8) bytes, never past their own record.
TEST(TioRecords, OddLengthsNeverReadPastTheirRecord)
{
    // One list with a single record of tag 4, and what the readers must make of it. The integer
    // fields hold the first four and the first eight value bytes, low byte first, with missing
    // bytes taken as zero.
    struct Case
    {
        const char* name;
        Bytes list;
        bool doubleFound;
        int32_t intValue;
        int64_t int64Value;
    };
    // In the six-byte row the 32-bit reader takes 01 02 03 04 and gives 0x04030201, while the
    // 64-bit reader takes all six. In the nine-byte row the 64-bit reader leaves the last byte,
    // 0x11, out, and the 32-bit reader sees four zeros.
    const Case cases[] = {
        {"double of 4 bytes at the end", {0x04, 0x04, 0x00, 0x00, 0x80, 0x3F, 0x00}, false, 0x3F800000, 0x3F800000},
        {"double of 0 bytes", {0x04, 0x00, 0x00}, false, 0, 0},
        {"double of 9 bytes",
         {0x04, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x11, 0x00},
         false,
         0,
         0x3FF0000000000000},
        {"integer of 6 bytes",
         {0x04, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00},
         false,
         0x04030201,
         0x060504030201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactList list(c.list);
        // Preset to a nonzero value, so the 0.0 below proves that a refused record clears the
        // output.
        double d = 9.0;
        EXPECT_EQ(TioGetDouble(list.get(), 4, &d) != nullptr, c.doubleFound);
        EXPECT_EQ(d, 0.0);
        int32_t i;
        // The returned position follows the record's stored length, not the bytes used. For the
        // six-byte row that is offset 8, although just four value bytes entered the result.
        EXPECT_EQ(TioGetInt(list.get(), 4, &i), TioNextRecord(list.get()));
        EXPECT_EQ(i, c.intValue);
        EXPECT_NE(TioGetIntChecked(list.get(), 4, &i, static_cast<int>(list.size)), nullptr);
        EXPECT_EQ(i, c.intValue);
        int64_t w;
        EXPECT_NE(TioGetInt64(list.get(), 4, &w), nullptr);
        EXPECT_EQ(w, c.int64Value);
        double table = 9.0;
        // No row count is passed to TioReadTable, so the all-zero row marks the end of the table.
        TioTableEntry entries[] = {{4, kTioTableDouble, &table, 0}, {0, 0, nullptr, 0}};
        // The call returns 1 even though the double is refused. The refusal shows in the row's
        // found mark and in the cleared target.
        EXPECT_EQ(TioReadTable(list.get(), entries, static_cast<int>(list.size)), 1);
        EXPECT_FALSE(entries[0].found);
        EXPECT_EQ(table, 0.0);
    }
}

TEST(TioWalk, IterateNextFindEndAndCopy)
{
    unsigned char buffer[64];
    // Tag 300 takes two bytes and the length one, so the value starts at offset 3 and the next
    // record at offset 4.
    unsigned char* p = TioPutInt(buffer, 300, 5);
    p = TioPutString(p, 2, "xy");
    // Kept before TioPutEnd, so it points at the end byte itself; TioFindEnd and the last step of
    // the walk must arrive there.
    unsigned char* end = p;
    TioPutEnd(p);

    const unsigned char* value = nullptr;
    const unsigned char* next = nullptr;
    EXPECT_EQ(TioIterate(buffer, &value, &next), 300);
    EXPECT_EQ(value, buffer + 3);
    EXPECT_EQ(next, buffer + 4);
    EXPECT_EQ(TioNextRecord(buffer), buffer + 4);
    // The same variable can be both the start and the output, because the start is passed by value
    // before the call fills it in.
    EXPECT_EQ(TioIterate(next, &value, &next), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), 2), "xy");
    EXPECT_EQ(next, end);
    const unsigned char* untouched = buffer;
    EXPECT_EQ(TioIterate(end, &untouched, nullptr), 0);
    EXPECT_EQ(untouched, buffer) << "outputs are filled only for a record";
    EXPECT_EQ(TioNextRecord(end), nullptr);
    EXPECT_EQ(TioFindEnd(buffer), end);
    EXPECT_EQ(TioListLength(buffer), static_cast<int>(end - buffer) + 1);

    unsigned char copy[64];
    // TioCopy returns the position of the copied end byte, not the one after it. A record appended
    // there overwrites that byte, so the list has to be closed again with TioPutEnd.
    unsigned char* copyEnd = TioCopy(copy, buffer);
    EXPECT_EQ(copyEnd, copy + (end - buffer));
    TioPutEnd(TioPutInt(copyEnd, 3, 1));
    int32_t v;
    TioGetInt(copy, 300, &v);
    EXPECT_EQ(v, 5);
    TioGetInt(copy, 3, &v);
    EXPECT_EQ(v, 1) << "appending at the copy's end byte";
    // A null source still produces a valid list: the end byte alone, at the start of the target.
    EXPECT_EQ(TioCopy(copy, nullptr), copy);
    EXPECT_EQ(TioListLength(copy), 1);
}

TEST(TioEdit, FixedIntegerOverwrite)
{
    Buffer b({0x03, 0x04, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x00});
    // Returns 1 when the value was overwritten and 0 when not, unlike the other setters, which
    // return the list length. -2 is stored as FE FF FF FF.
    EXPECT_EQ(TioSetInt4(b.data, 3, -2), 1);
    EXPECT_EQ(Hex(b.List()), "03 04 FE FF FF FF 05 01 02 00");
    EXPECT_EQ(TioSetInt4(b.data, 5, 9), 0) << "length is not 4";
    EXPECT_EQ(TioSetInt4(b.data, 6, 9), 0) << "absent";
    // The two refused calls left the list untouched.
    EXPECT_EQ(Hex(b.List()), "03 04 FE FF FF FF 05 01 02 00");
}

// A setter overwrites the value where it stands if the new one has the same length. Otherwise it
// removes the record and appends the new one before the end byte, so the order of the records
// changes: 5 to 200 stays in place at one byte, 5 to 300 needs two and moves behind tag 4.
TEST(TioEdit, Setters)
{
    struct Case
    {
        const char* name;
        Bytes before;
        // Returns the length of the edited list, end byte included.
        std::function<int(unsigned char*)> edit;
        const char* after;
    };
    // An empty text removes a record that is present but adds an empty one when the tag is absent.
    // A block of length 0 replaces the old record with an empty one.
    const Case cases[] = {
        {"int same width in place",
         {0x03, 0x01, 0x05, 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetInt(l, 3, 200); },
         "03 01 C8 04 01 01 00"},
        {"int wider moves to the end",
         {0x03, 0x01, 0x05, 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetInt(l, 3, 300); },
         "04 01 01 03 02 2C 01 00"},
        {"int narrower moves to the end",
         {0x03, 0x02, 0x2C, 0x01, 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetInt(l, 3, 1); },
         "04 01 01 03 01 01 00"},
        {"int absent appends",
         {0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetInt(l, 3, -1); },
         "04 01 01 03 04 FF FF FF FF 00"},
        {"double in place",
         {0x02, 0x08, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetDouble(l, 2, 2.0); },
         "02 08 00 00 00 00 00 00 00 40 04 01 01 00"},
        {"double over a short record is replaced",
         {0x02, 0x01, 0x07, 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetDouble(l, 2, 2.0); },
         "04 01 01 02 08 00 00 00 00 00 00 00 40 00"},
        {"double absent appends",
         {0x00},
         [](unsigned char* l) { return TioSetDouble(l, 2, 1.0); },
         "02 08 00 00 00 00 00 00 F0 3F 00"},
        {"text same length in place",
         {0x07, 0x02, 'a', 'b', 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetString(l, 7, "xy"); },
         "07 02 78 79 04 01 01 00"},
        {"text other length moves",
         {0x07, 0x02, 'a', 'b', 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetString(l, 7, "xyz"); },
         "04 01 01 07 03 78 79 7A 00"},
        {"empty text removes",
         {0x07, 0x02, 'a', 'b', 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetString(l, 7, ""); },
         "04 01 01 00"},
        {"null text removes",
         {0x07, 0x02, 'a', 'b', 0x00},
         [](unsigned char* l) { return TioSetString(l, 7, nullptr); },
         "00"},
        {"empty text removes an empty record",
         {0x07, 0x00, 0x00},
         [](unsigned char* l) { return TioSetString(l, 7, ""); },
         "00"},
        {"empty text appended when absent",
         {0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetString(l, 7, ""); },
         "04 01 01 07 00 00"},
        {"block same length in place",
         {0x08, 0x02, 0x01, 0x02, 0x00},
         [](unsigned char* l) { return TioSetBlob(l, 8, "\xAA\xBB", 2); },
         "08 02 AA BB 00"},
        {"block of length 0 replaces",
         {0x08, 0x02, 0x01, 0x02, 0x04, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioSetBlob(l, 8, nullptr, 0); },
         "04 01 01 08 00 00"},
        {"block absent appends", {0x00}, [](unsigned char* l) { return TioSetBlob(l, 8, "\x01", 1); }, "08 01 01 00"},
        {"delete the first of two",
         {0x09, 0x01, 0x01, 0x09, 0x01, 0x02, 0x00},
         [](unsigned char* l) { return TioDelete(l, 9); },
         "09 01 02 00"},
        {"delete absent", {0x09, 0x01, 0x01, 0x00}, [](unsigned char* l) { return TioDelete(l, 8); }, "09 01 01 00"},
        {"delete the only record",
         {0xC8, 0x01, 0x01, 0x01, 0x00},
         [](unsigned char* l) { return TioDelete(l, 200); },
         "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per row leaves the table unchanged and gives the edit room to append.
        Buffer b(c.before);
        const int length = c.edit(b.data);
        EXPECT_EQ(Hex(b.List()), c.after);
        // The length the editor returned must agree with the one found by walking the list.
        EXPECT_EQ(length, static_cast<int>(b.List().size()));
    }
}

// Pointers into the list survive an edit of equal width, while a change of width would move the
// record to the end.
TEST(TioEdit, InPlaceOverwriteKeepsThePosition)
{
    unsigned char buffer[64];
    // The innermost call runs first, so tag 1 is written, then tag 2, then the end byte.
    TioPutEnd(TioPutString(TioPutInt(buffer, 1, 7), 2, "abc"));
    const unsigned char* before = TioFind(buffer, 1);
    TioSetInt(buffer, 1, 9);
    EXPECT_EQ(TioFind(buffer, 1), before);
    TioSetString(buffer, 2, "xyz");
    // From the value of tag 1 it is one value byte, one tag byte and one length byte to the value
    // of tag 2.
    EXPECT_EQ(TioFind(buffer, 2), before + 3);
}
