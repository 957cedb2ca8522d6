/*
 * Checks a reader, writer and validator for lists of tag, length and value records that close with
 * a single 0 byte. Hand-made byte lists fix the code TioValidate gives for each kind of damage,
 * and the results of the two readers that take a size, TioGetIntChecked and TioReadTable. A fuzz
 * test then builds random lists, damages them and sends them through validation. The readers that
 * take no size run only on lists that came back as kTioValid. Lists under test mostly sit in heap
 * blocks of their exact size, so an address sanitizer build can catch a read past the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Tio.h"
#include "core/memalloc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The limits handed to TioValidate. Tag 600 still passes and 601 does not.
constexpr int kHighestTag = 600;
// Also the basis for buffer sizes below: ReadTag relies on no accepted value being longer than
// this.
constexpr int kLargestLength = 1000;

// A copy in a heap block of exactly the given size: the sanitizer reports any
// byte touched past it.
struct ExactList
{
    // An empty list still gets one byte of storage, so get() gives a real pointer while size stays
    // 0.
    explicit ExactList(const Bytes& bytes)
        : size(static_cast<int>(bytes.size())), data(new unsigned char[bytes.size() + (bytes.empty() ? 1 : 0)])
    {
        // data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty())
            std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    // The pointer is valid only as long as this ExactList lives.
    const unsigned char* get() const { return data.get(); }
    int size;
    std::unique_ptr<unsigned char[]> data;
};

// The size passed is that of the exact block, so a read beyond what the validator was told also
// leaves the allocation.
int Validate(const Bytes& bytes)
{
    ExactList list(bytes);
    return TioValidate(list.get(), kHighestTag, kLargestLength, list.size);
}

}  // namespace

TEST(TioValidate, CodesForDamagedLists)
{
    struct Case
    {
        const char* name;
        Bytes list;
        int code;
    };
    // Numbers hold 7 bits per byte, lowest first, and the top bit says that another byte follows.
    // 0xC8 0x01 is 72 + 1 * 128 = 200, 0xD8 0x04 is 88 + 4 * 128 = 600, and 0xE9 0x07 is 105 + 7 *
    // 128 = 1001, one over the length limit. The expected code also fixes which check wins: five
    // continuation bytes at the end of the buffer count as past the end, while a sixth byte makes
    // a bad number.
    const Case cases[] = {
        {"a valid list", {0x05, 0x01, 0x07, 0xC8, 0x01, 0x02, 0x61, 0x62, 0x00}, kTioValid},
        {"tag 600 is the highest allowed", {0xD8, 0x04, 0x00, 0x00}, kTioValid},
        {"tag 601", {0x05, 0x01, 0x07, 0xD9, 0x04, 0x01, 0x00, 0x00}, kTioTagTooHigh},
        {"a tag of 2^31 is above any highest tag", {0x80, 0x80, 0x80, 0x80, 0x08, 0x00, 0x00}, kTioTagTooHigh},
        {"a six-byte tag", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x01, 0x00, 0x00}, kTioBadNumber},
        {"a five-byte tag wider than 32 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00}, kTioBadNumber},
        {"a six-byte length", {0x05, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}, kTioBadNumber},
        {"a length over the limit", {0x05, 0xE9, 0x07, 0x00}, kTioBadNumber},
        {"a negative length", {0x05, 0x80, 0x80, 0x80, 0x80, 0x08, 0x00}, kTioBadNumber},
        {"a length at the limit that fits",
         [] {
             // 0xE8 0x07 is 104 + 7 * 128 = 1000. With 1000 value bytes and the end byte the list
             // takes 1004 bytes.
             Bytes b{0x05, 0xE8, 0x07};
             b.resize(b.size() + kLargestLength, 'x');
             b.push_back(0x00);
             return b;
         }(),
         kTioValid},
        {"no end byte", {0x05, 0x01, 0x07}, kTioPastEnd},
        {"value ends exactly at the buffer end", {0x05, 0x02, 0x07, 0x08}, kTioPastEnd},
        {"value runs past the buffer", {0x05, 0x09, 0x07, 0x00}, kTioPastEnd},
        {"buffer ends inside a tag", {0x05, 0x01, 0x07, 0x85}, kTioPastEnd},
        {"buffer ends inside a length", {0x05, 0x81}, kTioPastEnd},
        {"buffer ends before the length", {0x05}, kTioPastEnd},
        {"five continuation bytes then the end of the buffer", {0x80, 0x80, 0x80, 0x80, 0x80}, kTioPastEnd},
        {"an empty buffer", {}, kTioPastEnd},
        {"the empty list", {0x00}, kTioValid},
        {"an end written in two bytes", {0x05, 0x01, 0x07, 0x80, 0x00}, kTioBadNumber},
        {"an empty list whose end takes two bytes", {0x80, 0x00}, kTioBadNumber},
        {"bytes after the end byte are not looked at", {0x05, 0x01, 0x07, 0x00, 0xFF, 0xFF}, kTioValid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Validate(c.list), c.code) << c.name;
    // A null list is refused even when the given size claims 10 bytes.
    EXPECT_EQ(TioValidate(nullptr, kHighestTag, kLargestLength, 10), kTioPastEnd);
}

// TioGetIntChecked has to work on lists that were never validated. It walks record by record and
// gives up at the first one that does not fit, so a good record of the wanted tag behind a broken
// one is not found.
TEST(TioValidate, CheckedIntegerReaderStaysInsideTheSize)
{
    struct Case
    {
        const char* name;
        Bytes list;
        int tag;
        bool found;
        int32_t value;
    };
    // Values are stored low byte first: 0x2C 0x01 is 44 + 1 * 256 = 300. In the case of the
    // earlier crossing record, length 0x7F asks for 127 bytes where only 5 are left, so the intact
    // tag 6 inside them does not count.
    const Case cases[] = {
        {"found", {0x05, 0x01, 0x07, 0x06, 0x02, 0x2C, 0x01, 0x00}, 6, true, 300},
        {"value ends at the size (no end byte)", {0x05, 0x01, 0x07, 0x06, 0x02, 0x2C, 0x01}, 6, true, 300},
        {"record crosses the size", {0x05, 0x01, 0x07, 0x06, 0x04, 0x2C, 0x01}, 6, false, 0},
        {"an earlier record crosses the size", {0x05, 0x7F, 0x07, 0x06, 0x01, 0x01, 0x00}, 6, false, 0},
        {"tag cut by the size", {0x05, 0x01, 0x07, 0x86}, 6, false, 0},
        {"length cut by the size", {0x06, 0x82}, 6, false, 0},
        {"a tag wider than 32 bits stops the walk",
         {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x06, 0x01, 0x01, 0x00},
         6,
         false,
         0},
        {"a six-byte length stops the walk",
         {0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x06, 0x01, 0x01, 0x00},
         6,
         false,
         0},
        {"a record behind the end byte is not seen", {0x00, 0x06, 0x01, 0x01}, 6, false, 0},
        {"integer wider than 4 bytes takes the low 4", {0x06, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}, 6, true, 0x04030201},
        {"empty buffer", {}, 6, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactList list(c.list);
        // 99 is no expected value, so the 0 expected for a missing tag shows that the reader
        // writes its output on failure too.
        int32_t value = 99;
        const unsigned char* after = TioGetIntChecked(list.get(), c.tag, &value, list.size);
        EXPECT_EQ(after != nullptr, c.found);
        EXPECT_EQ(value, c.value);
        if (after != nullptr) {
            // Equality is allowed because a value may end exactly at the size, as in the case
            // without an end byte.
            EXPECT_LE(after, list.get() + list.size);
        }
    }
}

// Follows one table through a complete list, a cut one, a null one and one whose end byte is out
// of reach. The same destinations are used throughout, so each read has to overwrite what the last
// one left.
TEST(TioValidate, ReadTableFillsClearsAndCutsTexts)
{
    unsigned char buffer[128];
    // Each Put call returns the position for the next record, and TioPutEnd the position after the
    // end byte. The calls get no buffer size, so the buffer must be large enough beforehand.
    unsigned char* p = TioPutInt(buffer, 10, 300);
    p = TioPutString(p, 11, "a rather long text");
    p = TioPutDouble(p, 12, 2.5);
    p = TioPutInt(p, 10, 7);               // a second record of tag 10 is never seen
    p = TioPutBlob(p, 13, "\x01\x02", 2);  // a double of the wrong length
    p = TioPutEnd(p);
    ExactList list(Bytes(buffer, p));

    // The start values are neither the stored values nor the cleared ones, so the checks below can
    // tell a fill or a clear from an untouched destination.
    int32_t i = 5, absentInt = 5;
    double d = 5.0, shortDouble = 5.0;
    char text[8];
    char absentText[4] = "old";
    // The filler shows how far the text is written: the table allows 6 bytes of the 8, so text[6]
    // must still be '#'.
    std::memset(text, '#', sizeof text);
    // The last number is the size of a text destination, and an entry with tag 0 closes the table.
    TioTableEntry table[] = {
        {10, kTioTableInt, &i, 0},
        {11, kTioTableText, text, 6},
        {12, kTioTableDouble, &d, 0},
        {13, kTioTableDouble, &shortDouble, 0},
        {14, kTioTableInt, &absentInt, 0},
        {15, kTioTableText, absentText, 4},
        {0, 0, nullptr, 0},
    };
    // The result 1 says that the list was read to its end, not that every entry was found: tags 14
    // and 15 are absent here.
    EXPECT_EQ(TioReadTable(list.get(), table, list.size), 1);
    EXPECT_EQ(i, 300);
    // A destination of 6 bytes holds 5 characters and the terminator.
    EXPECT_STREQ(text, "a rat");
    EXPECT_EQ(text[6], '#') << "text ran past its destination size";
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(shortDouble, 0.0);
    EXPECT_EQ(absentInt, 0);
    EXPECT_STREQ(absentText, "");
    // Tag 13 is in the list, but its 2 bytes are no double, so it counts as not found and its
    // destination is cleared.
    const bool found[] = {true, true, true, false, false, false};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(table[k].found, found[k]) << "entry " << k;

    // Cut off inside the double: what came before is kept, the rest is cleared.
    ExactList cut(Bytes(list.get(), list.get() + (TioFind(list.get(), 12) - list.get()) + 3));
    // The first read left 2.5 here. With 5.0 put back, the 0.0 below can only come from this read.
    d = 5.0;
    EXPECT_EQ(TioReadTable(cut.get(), table, cut.size), 0);
    EXPECT_EQ(i, 300);
    EXPECT_STREQ(text, "a rat");
    EXPECT_EQ(d, 0.0);
    EXPECT_FALSE(table[2].found);

    // Even without a list the destinations are cleared: i goes from 300 to 0.
    EXPECT_EQ(TioReadTable(nullptr, table, 10), 0);
    EXPECT_EQ(i, 0);
    // A list whose end byte lies outside the size.
    EXPECT_EQ(TioReadTable(list.get(), table, list.size - 1), 0);
}

namespace {

// A valid list of random records (tags 1 to 620, some named fields, some nested
// lists) that the fuzz test damages.
Bytes RandomList(std::mt19937& rng)
{
    // Twelve records with 150 characters each, plus at most 4 bytes of tag and length, take 12 *
    // 154 = 1848 bytes. Raising the count or the text length means checking this size again, since
    // the Put calls cannot see it.
    std::vector<unsigned char> buffer(4096);
    unsigned char* p = buffer.data();
    // Tags go up to 620, above kHighestTag, so a list can be refused for its tag before any damage
    // is done.
    std::uniform_int_distribution<int> count(0, 12), kind(0, 9), tag(1, 620), small(1, 8), len(0, 150);
    const int n = count(rng);
    for (int k = 0; k < n; ++k) {
        // Three draws in ten take a tag from 1 to 8. The readers and editors below mostly ask for
        // these, so they often meet a record, and sometimes two of the same tag.
        const int t = kind(rng) < 3 ? small(rng) : tag(rng);
        switch (kind(rng)) {
        case 0: p = TioPutInt(p, t, static_cast<int32_t>(rng())); break;
        case 1: p = TioPutInt64(p, t, (static_cast<int64_t>(rng()) << 32) | rng()); break;
        case 2: p = TioPutDouble(p, t, 1.0 / (1 + static_cast<int>(rng() % 100))); break;
        // The temporary string lives until the end of the statement, so the pointer stays good
        // during the call.
        case 3: p = TioPutString(p, t, std::string(len(rng), static_cast<char>('a' + rng() % 26)).c_str()); break;
        case 4: p = putzenc(p, t, "Scrambled Text 42"); break;
        case 5: p = TioPutNamedInt(p, "count", static_cast<int32_t>(rng())); break;
        case 6: p = TioPutNamedText(p, "Name", "value"); break;
        case 7: p = TioPutNamedFlag(p, "flag", 1); break;
        case 8: p = TioPutNamedReal(p, "real", 0.5); break;
        default: {
            // The nested list carries its own end byte inside the value. An outer walk has to step
            // over it by length and must not stop there.
            unsigned char inner[64];
            unsigned char* q = TioPutEnd(TioPutInt(TioPutString(inner, 2, "in"), 3, 4));
            p = TioPutBlob(p, t, inner, static_cast<int>(q - inner));
        }
        }
    }
    p = TioPutEnd(p);
    return Bytes(buffer.data(), p);
}

void Damage(std::mt19937& rng, Bytes& b)
{
    // One to three edits are made, and the result may still be a valid list, for instance when a
    // byte is overwritten with its own value or the edit falls inside a text.
    std::uniform_int_distribution<int> how(0, 5);
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
        // The position is drawn anew for each edit because the size changes. For an empty list it
        // is 0, where cutting does nothing and inserting still works.
        const size_t at = b.empty() ? 0 : rng() % b.size();
        switch (how(rng)) {
        case 0:
            if (!b.empty())
                b[at] = static_cast<unsigned char>(rng());
            break;
        case 1:
            if (!b.empty())
                b[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
            break;
        // The position is below the size, so at least one byte goes. Position 0 leaves an empty
        // list.
        case 2: b.resize(at); break;  // cut short
        case 3: b.insert(b.begin() + static_cast<long>(at), static_cast<unsigned char>(rng())); break;
        case 4:
            if (!b.empty())
                b[at] |= 0x80;  // a continuation bit where none belongs
            break;
        default:
            if (!b.empty())
                b.erase(b.begin() + static_cast<long>(at));
        }
    }
}

// Every reader of one tag, on a list that passed validation.
void ReadTag(const unsigned char* l, int size, int tag)
{
    // Validation caps each value at kLargestLength, so one more byte leaves room for a terminator.
    // TioGetString gets no size and depends on this.
    std::vector<char> text(kLargestLength + 1);
    std::vector<unsigned char> block(kLargestLength + 1);
    int32_t i, checked;
    int64_t w;
    double d;
    bool f;
    int n;
    const unsigned char* found = TioFind(l, tag);
    const unsigned char* after = TioGetInt(l, tag, &i);
    // An ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ(after != nullptr, found != nullptr);
    // On a valid list the bounded and the unbounded reader must agree on both the position and the
    // value, also when the tag is absent.
    ASSERT_EQ(TioGetIntChecked(l, tag, &checked, size), after);
    ASSERT_EQ(checked, i);
    // The results from here on are mostly unchecked. The calls are made to see that a record of
    // another type or length does not lead a reader out of its block.
    TioGetInt64(l, tag, &w);
    TioGetDouble(l, tag, &d);
    TioGetBool(l, tag, &f);
    TioGetString(l, tag, text.data());
    TioGetStringN(l, tag, text.data(), 9);
    TioGetBlob(l, tag, block.data(), &n, 0);
    TioGetBlob(l, tag, block.data(), &n, 3);
    getzenc(l, tag, text.data(), 6);
    getzenc(l, tag, text.data(), static_cast<int>(text.size()));
    // The returned block belongs to the caller. It goes to memfree whether or not the tag was
    // found.
    memfree(getzmalloc(l, tag));
    memfree(getbmalloc(l, tag, &n));
    // The size counts the terminator: a value of 5 bytes gives 6, and an absent tag gives 0.
    ASSERT_EQ(TioStringSize(l, tag), found ? TioValueLength(l, tag) + 1 : 0);
    TioGetNamedInt(l, "count", &i);
    TioGetNamedReal(l, "real", &d);
    TioGetNamedText(l, "Name", text.data(), 8);
    // A number field is read as a blob, and below a real as a date, to try readers on fields
    // written as something else.
    TioGetNamedBlob(l, "count", block.data(), &n, 0);
    TioGetNamedDate(l, "real", &d);
    TioGetNamedFlag(l, "FLAG", &i);
}

// The walkers and the editors, on a list that passed validation.
void ReadWhole(const unsigned char* l, int size)
{
    char fields[64];
    TioListNamedFields(l, fields, sizeof fields);
    int records = 0;
    // The walk ends when TioNextRecord returns null. On a valid list that must happen without
    // leaving the block.
    for (const unsigned char* p = l; p != nullptr; p = TioNextRecord(p))
        ++records;
    // The length includes the end byte, so the end byte sits at length - 1. An empty list has
    // length 1.
    const int length = TioListLength(l);
    ASSERT_LE(length, size);
    ASSERT_EQ(TioFindEnd(l), l + length - 1);
    ASSERT_EQ(l[length - 1], 0) << "the reported end is not the end byte";

    // The editors on a copy with room to grow.
    std::vector<unsigned char> room(static_cast<size_t>(size) + 4 * kLargestLength);
    // TioCopy returns the address of the copied end byte, not the one after it.
    unsigned char* end = TioCopy(room.data(), l);
    ASSERT_EQ(std::memcmp(room.data(), l, static_cast<size_t>(length)), 0);
    ASSERT_EQ(end, room.data() + length - 1);
    unsigned char* r = room.data();
    // The setters get no buffer size and rely on the spare room above. Tags 3 to 8 are among those
    // RandomList favours, so the edits meet both present and absent records.
    TioSetInt(r, 3, 70000);
    TioSetDouble(r, 4, 1.5);
    TioSetString(r, 5, "edited");
    TioSetBlob(r, 6, "\x01\x02\x03", 3);
    TioSetInt4(r, 7, 1);
    TioDelete(r, 8);
    TioSetNamedInt(r, "count", 5);
    TioSetNamedText(r, "Name", "another value");
    TioSetNamedFlag(r, "Flag", 0);
    TioDeleteNamed(r, "real");
    // Validating with exactly the reported length shows that the edits left whole records and an
    // end byte as the last byte.
    const int edited = TioListLength(r);
    ASSERT_EQ(TioValidate(r, kHighestTag, kLargestLength, edited), kTioValid);
}

// Every reader on a list that passed validation, and again on a copy of
// exactly its reported length, as the message base keeps it.
void ReadEverything(const unsigned char* l, int size, std::mt19937& rng)
{
    // This can be less than size, since bytes behind the end byte are accepted.
    const int length = TioListLength(l);
    ASSERT_LE(length, size);
    const ExactList copy(Bytes(l, l + length));
    for (int k = 0; k < 8; ++k) {
        // Half the draws take tags 1 to 8, the other half the whole allowed range. The tag is
        // drawn once so that list and copy are asked the same.
        const int tag = k < 4 ? 1 + static_cast<int>(rng() % 8) : 1 + static_cast<int>(rng() % kHighestTag);
        ASSERT_NO_FATAL_FAILURE(ReadTag(l, size, tag));
        ASSERT_NO_FATAL_FAILURE(ReadTag(copy.get(), copy.size, tag));
    }
    ASSERT_NO_FATAL_FAILURE(ReadWhole(l, size));
    ASSERT_NO_FATAL_FAILURE(ReadWhole(copy.get(), copy.size));
}

}  // namespace

// The end of a list is the single byte 0. A zero tag written in more bytes is
// refused: the walkers would take its first byte for the end, and a copy of
// the reported length would then hold no end byte. Over-long tags and lengths
// of records are accepted, since every reader decodes them alike. Whatever is
// accepted is read, through every reader, from a copy of exactly the length
// TioListLength reports.
TEST(TioValidate, OverLongNumbersAtTheEndOfAList)
{
    struct Case
    {
        const char* name;
        Bytes list;
        int code;
    };
    // In the 2^32 case the fifth byte adds 16 << 28, so a reader keeping only 32 bits would see
    // tag 0. On a record, 0x85 0x00 is simply 5 and 0x82 0x80 0x00 is 2.
    const Case cases[] = {
        {"an end in two bytes", {0x05, 0x01, 0x41, 0x80, 0x00}, kTioBadNumber},
        {"the empty list with an end in two bytes", {0x80, 0x00}, kTioBadNumber},
        {"an end in three bytes", {0x05, 0x01, 0x41, 0x80, 0x80, 0x00}, kTioBadNumber},
        {"an end in five bytes", {0x05, 0x01, 0x41, 0x80, 0x80, 0x80, 0x80, 0x00}, kTioBadNumber},
        {"an end in six bytes", {0x05, 0x01, 0x41, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kTioBadNumber},
        {"an end tag of 2^32, 0 in its low 32 bits", {0x05, 0x01, 0x41, 0x80, 0x80, 0x80, 0x80, 0x10}, kTioBadNumber},
        {"an end in two bytes after a nested list", {0x06, 0x04, 0x05, 0x01, 0x41, 0x00, 0x80, 0x00}, kTioBadNumber},
        {"an end in two bytes cut by the buffer", {0x05, 0x01, 0x41, 0x80}, kTioPastEnd},
        {"an over-long tag on the last record", {0x85, 0x00, 0x01, 0x41, 0x00}, kTioValid},
        {"a five-byte tag on the last record", {0x85, 0x80, 0x80, 0x80, 0x00, 0x01, 0x41, 0x00}, kTioValid},
        {"an over-long length on the last record", {0x05, 0x81, 0x00, 0x41, 0x00}, kTioValid},
        {"a length 0 in five bytes on the last record", {0x05, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}, kTioValid},
        {"an over-long length ending right before the end", {0x05, 0x82, 0x80, 0x00, 0x41, 0x42, 0x00}, kTioValid},
        {"a continuation byte after the end byte", {0x05, 0x01, 0x41, 0x00, 0x80, 0x00}, kTioValid},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactList list(c.list);
        const int code = TioValidate(list.get(), kHighestTag, kLargestLength, list.size);
        EXPECT_EQ(code, c.code);
        // The bounded table reader agrees on where the list ends.
        int32_t i;
        TioTableEntry table[] = {{5, kTioTableInt, &i, 0}, {0, 0, nullptr, 0}};
        EXPECT_EQ(TioReadTable(list.get(), table, list.size), code == kTioValid ? 1 : 0);
        // The unbounded readers below may only see accepted lists.
        if (code != kTioValid)
            continue;
        const int length = TioListLength(list.get());
        ASSERT_LE(length, list.size);
        const ExactList copy(Bytes(list.get(), list.get() + length));
        // In the accepted cases 5 is present, while 6 and 7 try the path for an absent tag.
        for (int tag : {5, 6, 7})
            ASSERT_NO_FATAL_FAILURE(ReadTag(copy.get(), copy.size, tag));
        ASSERT_NO_FATAL_FAILURE(ReadWhole(copy.get(), copy.size));
        ASSERT_NO_FATAL_FAILURE(ReadEverything(list.get(), list.size, rng));
    }
}

// Damaged lists go through TioValidate, then through every reader its code
// allows: all of them for a valid list, else only the two bounded readers.
TEST(TioValidate, FuzzDamagedListsThroughTheAllowedReaders)
{
    // The fixed seed makes a failing round repeatable. Any added or removed draw changes all the
    // lists after it.
    std::mt19937 rng(20240611);
    // Counts the rounds for each code. The range checks below must come before the code is used as
    // an index.
    int codes[4] = {};
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = RandomList(rng);
        Damage(rng, bytes);
        ExactList list(bytes);
        const int code = TioValidate(list.get(), kHighestTag, kLargestLength, list.size);
        ASSERT_GE(code, 0);
        ASSERT_LE(code, 3);
        ++codes[code];

        int32_t value;
        // The bounded reader runs for every list, whatever its code, and only has to stay inside
        // the block.
        for (int tag = 1; tag <= 8; ++tag)
            TioGetIntChecked(list.get(), tag, &value, list.size);
        TioGetIntChecked(list.get(), 1 + static_cast<int>(rng() % 620), &value, list.size);
        int32_t i;
        double d;
        char text[6];
        // The destinations start unset, so the strlen below relies on TioReadTable terminating a
        // text even if nothing was found. The last entry shares text with size 1, which leaves
        // room for the terminator alone.
        TioTableEntry table[] = {{1, kTioTableInt, &i, 0},
                                 {2, kTioTableDouble, &d, 0},
                                 {3, kTioTableText, text, sizeof text},
                                 {static_cast<int>(1 + rng() % 620), kTioTableText, text, 1},
                                 {0, 0, nullptr, 0}};
        const int complete = TioReadTable(list.get(), table, list.size);
        ASSERT_LE(std::strlen(text), sizeof text - 1);
        if (code == kTioValid) {
            ASSERT_EQ(complete, 1);
            ReadEverything(list.get(), list.size, rng);
            // A fatal failure inside ReadEverything returns only from there. This check ends the
            // loop and names the round.
            if (HasFatalFailure())
                FAIL() << "round " << round;
        }
    }
    // The damage must reach every outcome, or the test proves little.
    for (int code = 0; code < 4; ++code)
        EXPECT_GT(codes[code], 100) << "code " << code;
}
