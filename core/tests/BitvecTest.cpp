/*
 * Checks a resizable bit vector against literal expectations and against a second implementation
 * built on std::vector<bool>. Many cases build a vector with WithBits, change it, and compare the
 * result of Text, because the text form also shows the unused high bits of the last byte, which
 * the queries do not report. BitvecModel applies one random operation to both representations in
 * Step and compares them in Check. The last test alternates the two and stops at the first fatal
 * failure, since later steps mean nothing once the two have parted.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "core/Bitvec.h"
#include "core/memalloc.h"

namespace {

// ToText hands over a buffer that the caller must release with memfree, so the text is copied into
// a string first and the tests can compare it freely.
std::string Text(const Bitvec& bits)
{
    char* text = bits.ToText();
    std::string result = text;
    memfree(text);
    return result;
}

// Set does not grow the vector, so a position at or past size would be dropped without notice.
Bitvec WithBits(int size, std::initializer_list<int> set)
{
    Bitvec bits(size);
    for (int i : set)
        bits.Set(i);
    return bits;
}

// Bits of the last storage byte past the size, read from the text form (which shows every byte as stored).
int PaddingOf(const Bitvec& bits)
{
    // A size that fills its bytes has no padding. Without this exit a shift by 0 would return the
    // whole last byte, and a full 64-bit vector would seem to have 0xFF as padding. It also covers
    // size 0, which has no byte to read.
    if (bits.GetSize() % 8 == 0)
        return 0;
    std::string text = Text(bits);
    // Bytes are written in storage order, two digits each, so the final two characters are the
    // last byte. For 12 bits a stored 0x12 gives 0x12 >> 4 = 1, which reveals a stray bit 12,
    // while 0x02 gives 0.
    int last = std::stoi(text.substr(text.size() - 2), nullptr, 16);
    return last >> (bits.GetSize() % 8);
}

TEST(Bitvec, TextFormShowsSizeAndBytesInStorageOrder)
{
    // Bit i lives in byte i / 8 with the value 1 << (i % 8), so bit 0 is 01 in the first byte and
    // bit 9 is 02 in the second.
    EXPECT_EQ(Text(WithBits(12, {0, 9})), "B12:0102");
    EXPECT_EQ(Text(Bitvec()), "B0:");
    // The bits on both sides of a byte border: 7 is 80 in byte 0, 8 is 01 in byte 1, and 16 is 01
    // in byte 2.
    EXPECT_EQ(Text(WithBits(17, {7, 8, 16})), "B17:800101");

    Bitvec read;
    ASSERT_TRUE(read.FromText("B12:0102"));
    EXPECT_EQ(read.GetSize(), 12);
    EXPECT_TRUE(read.Test(0));
    EXPECT_TRUE(read.Test(9));
    // An end of -1 counts up to the size of the vector.
    EXPECT_EQ(read.CountSet(0, -1), 2);

    // Starts with a set bit, so a read that left the old contents in place would show.
    Bitvec empty = WithBits(8, {1});
    ASSERT_TRUE(empty.FromText("B0:"));
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.NextSet(-1), -1);
}

TEST(Bitvec, NextSetAtTheEnds)
{
    Bitvec bits = WithBits(30, {0});
    // The search begins after the given position, so -1 is the start that includes bit 0, and
    // starting at 0 skips it.
    EXPECT_EQ(bits.NextSet(-1), 0);
    EXPECT_EQ(bits.NextSet(-50), 0);
    EXPECT_EQ(bits.NextSet(0), -1);
    EXPECT_EQ(bits.NextSet(29), -1);
    // The position after INT_MAX does not fit an int, so this start has to be answered without
    // adding one to it.
    EXPECT_EQ(bits.NextSet(INT_MAX), -1);
    EXPECT_EQ(bits.NextClear(-1), 1);
    bits.SetAll();
    // 30 bits take four bytes, and the two padding bits are clear. The search must end at the size
    // and not report bit 30.
    EXPECT_EQ(bits.NextClear(-1), -1);
    EXPECT_EQ(Bitvec().NextSet(-1), -1);
    EXPECT_EQ(Bitvec().NextClear(-1), -1);
}

TEST(Bitvec, SetGrowGrowsByTheStep)
{
    Bitvec stepped;
    // The new size is the position plus the step, 100 + 64 = 164, and not 101 + 64.
    stepped.SetGrow(100, 64);
    EXPECT_EQ(stepped.GetSize(), 164);
    EXPECT_TRUE(stepped.Test(100));
    EXPECT_EQ(stepped.CountSet(0, -1), 1);

    Bitvec exact;
    // With a step of 0 the vector grows just enough to hold the bit: 100 + 1 = 101.
    exact.SetGrow(100, 0);
    EXPECT_EQ(exact.GetSize(), 101);
    exact.SetGrow(50, 1000);  // inside: no growth
    EXPECT_EQ(exact.GetSize(), 101);
    EXPECT_TRUE(exact.Test(50));
    exact.SetGrow(-1, 10);
    EXPECT_EQ(exact.GetSize(), 101);

    // Bit INT_MAX cannot exist in a vector of 32-bit size: ignored, nothing allocated.
    Bitvec top;
    top.SetGrow(INT_MAX, 8);
    EXPECT_EQ(top.GetSize(), 0);
}

TEST(Bitvec, RangesClipToTheVector)
{
    Bitvec bits(20);
    bits.SetAll();
    bits.ClearRange(0, 1000);
    EXPECT_EQ(bits.GetSize(), 20);
    EXPECT_EQ(Text(bits), "B20:000000");

    // SetRange takes its ends in either order and includes both. Clipped to 0..19 this fills two
    // bytes and the low four bits of the third, hence 0f.
    bits.SetRange(INT_MAX, INT_MIN);
    EXPECT_EQ(Text(bits), "B20:ffff0f");
    bits.ClearRange(9, 5);  // a > b: nothing
    EXPECT_EQ(bits.CountSet(0, -1), 20);
    // Both ends are inclusive: bits 0 to 3 go, which turns the first ff into f0, and bits 17 to 19
    // go, which leaves only bit 16 in the third byte.
    bits.ClearRange(INT_MIN, 3);
    bits.ClearRange(17, INT_MAX);
    EXPECT_EQ(Text(bits), "B20:f0ff01");
    // Sets bits 3 to 12. Only bit 3 was clear among them, so f0 becomes f8 and nothing else
    // changes.
    bits.SetRange(12, 3);  // reversed order
    EXPECT_EQ(Text(bits), "B20:f8ff01");
}

TEST(Bitvec, ShrinkDropsBitsForGood)
{
    Bitvec bits = WithBits(20, {3, 12});
    // Five bits need one byte, so the byte that held bit 12 is no longer part of the vector.
    // Growing back must supply a clear byte, not the old one.
    bits.Resize(5);
    EXPECT_TRUE(bits.Test(3));
    EXPECT_FALSE(bits.Test(12));
    bits.Resize(20);
    EXPECT_TRUE(bits.Test(3));
    EXPECT_FALSE(bits.Test(12));
    EXPECT_EQ(bits.NextSet(3), -1);

    // A shrink inside one byte: the dropped bit stays in the same storage byte
    // unless it is cleared, and would come back on regrowth.
    Bitvec inside = WithBits(8, {1, 6});
    // Bits 1 and 6 are stored as 42. Cutting to four bits must leave 02 in the byte.
    inside.Resize(4);
    EXPECT_EQ(Text(inside), "B4:02");
    inside.Resize(8);
    EXPECT_FALSE(inside.Test(6));
    EXPECT_EQ(inside.LastSet(), 1);

    inside.Resize(0);
    EXPECT_EQ(Text(inside), "B0:");
    // A negative size counts as 0.
    inside.Resize(-3);
    EXPECT_EQ(inside.GetSize(), 0);
}

TEST(Bitvec, WholeByteOperationsKeepPaddingClear)
{
    Bitvec all(12);
    all.SetAll();
    EXPECT_EQ(Text(all), "B12:ff0f");
    EXPECT_EQ(all.LastSet(), 11);
    EXPECT_EQ(all.CountSet(0, -1), 12);

    // Or with a shorter vector brings over only the bits it holds.
    Bitvec shorter(10);
    // If this vector had bits 10 to 15 of its second byte set, the byte-wise Or and And below
    // would carry them into the result.
    shorter.SetAll();
    Bitvec wide(16);
    wide.Or(shorter);
    EXPECT_EQ(wide.CountSet(0, -1), 10);
    EXPECT_EQ(wide.LastSet(), 9);

    // Or with a longer vector grows to its size.
    Bitvec small = WithBits(3, {0});
    // Bit 20 is bit 4 of the third byte, hence 10 at the end. The 3-bit vector keeps its own bit 0
    // while it grows to 21.
    small.Or(WithBits(21, {20}));
    EXPECT_EQ(Text(small), "B21:010010");

    // And with a shorter vector keeps only the bits both hold.
    Bitvec full(16);
    full.SetAll();
    // The size stays 16, and bits 10 to 15, which the shorter vector lacks, count as clear.
    full.And(shorter);
    EXPECT_EQ(Text(full), "B16:ff03");

    Bitvec fromBytes;
    const unsigned char ones[] = {0xFF, 0xFF};
    // The length is in bits. Ten bits take both bytes, but only the low two bits of the second may
    // be kept: ff becomes 03.
    fromBytes.SetBytes(ones, 10);
    EXPECT_EQ(Text(fromBytes), "B10:ff03");
    EXPECT_EQ(fromBytes.LastSet(), 9);

    Bitvec fromText;
    ASSERT_TRUE(fromText.FromText("B10:ffff"));
    EXPECT_EQ(Text(fromText), "B10:ff03");
    EXPECT_EQ(fromText.LastSet(), 9);
}

// Trim keeps the bytes up to the last set bit plus the slack rounded up to whole bytes, and
// shrinks only if that is fewer bytes than now. With bit 9 highest, two bytes are needed: slack 9
// adds two, giving 32 bits, while slack 41 adds six, giving the eight already there, so the size
// stays 64. A negative slack counts as 0.
TEST(Bitvec, TrimKeepsTheLastSetByteAndSlack)
{
    struct Case
    {
        int size;
        int highest;  // -1: all clear
        int slack;
        bool shrank;
        int newSize;
    };
    const Case cases[] = {
        {64, 9, 0, true, 16},        {64, -1, 0, true, 0},  {64, 9, 1, true, 24},   {64, 9, 8, true, 24},
        {64, 9, 9, true, 32},        {64, 9, 40, true, 56}, {64, 9, 41, false, 64}, {64, 63, 0, false, 64},
        {20, 17, 0, false, 20},      {9, 3, 0, true, 8},    {0, -1, 0, false, 0},   {64, 9, -5, true, 16},
        {64, 9, INT_MAX, false, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " highest " << c.highest << " slack " << c.slack);
        Bitvec bits(c.size);
        // SetRange(0, -1) would swap its ends and set bit 0, so the all-clear cases must skip the
        // call.
        if (c.highest >= 0)
            bits.SetRange(0, c.highest);
        EXPECT_EQ(bits.Trim(c.slack), c.shrank);
        EXPECT_EQ(bits.GetSize(), c.newSize);
        EXPECT_EQ(bits.LastSet(), c.highest);
    }
}

TEST(Bitvec, BytesInAndOutUseTheStoredLayout)
{
    const unsigned char in[] = {0x01, 0x02, 0xFF};
    Bitvec bits;
    // Twelve bits end inside the second byte, so the 0xFF that follows must not show up in the
    // count.
    bits.SetBytes(in, 12);
    EXPECT_EQ(bits.GetSize(), 12);
    EXPECT_TRUE(bits.Test(0));
    EXPECT_TRUE(bits.Test(9));
    EXPECT_EQ(bits.CountSet(0, -1), 2);

    unsigned char out[4];
    // A fill that is neither clear nor full tells bytes that were written from bytes left alone.
    std::fill(std::begin(out), std::end(out), 0xAA);
    bits.CopyTo(out, 32);  // longer buffer: the rest is cleared
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x00);

    Bitvec all(16);
    all.SetAll();
    std::fill(std::begin(out), std::end(out), 0xAA);
    // The second byte is written whole, with its six high bits clear, and the third byte keeps its
    // fill.
    all.CopyTo(out, 10);  // shorter buffer of 10 bits: nothing past bit 9
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x03);
    EXPECT_EQ(out[2], 0xAA);

    // A null source gives a clear vector of the requested size.
    bits.SetBytes(nullptr, 7);
    EXPECT_EQ(Text(bits), "B7:00");
    bits.SetBytes(in, 0);
    EXPECT_EQ(bits.GetSize(), 0);
}

TEST(Bitvec, CopiesAreDeep)
{
    Bitvec original = WithBits(40, {1, 39});
    Bitvec copy(original);
    Bitvec assigned(5);
    assigned = original;
    // Changing and shrinking the original would show in the copies if they shared its storage. Bit
    // 1 is 02 in the first byte and bit 39 is 80 in the fifth.
    original.Clear(1);
    original.Resize(8);
    EXPECT_EQ(Text(copy), "B40:0200000080");
    EXPECT_EQ(Text(assigned), "B40:0200000080");

    Bitvec& self = assigned;
    // An assignment that released the old storage before reading the source would lose the bits
    // here.
    assigned = self;
    EXPECT_EQ(Text(assigned), "B40:0200000080");
    assigned = Bitvec();
    EXPECT_EQ(Text(assigned), "B0:");

    // Create on a vector that already has storage starts over (no leak).
    copy.Create(3);
    EXPECT_EQ(Text(copy), "B3:00");
    copy.Create(-1);
    EXPECT_EQ(copy.GetSize(), 0);
}

// Bits past the shorter vector's size count as clear, so only set bits can make two vectors
// differ, in whichever order they are compared.
TEST(Bitvec, EqualsComparesSetBitsAcrossSizes)
{
    EXPECT_TRUE(WithBits(10, {2}).Equals(WithBits(30, {2})));
    EXPECT_FALSE(WithBits(10, {2}).Equals(WithBits(30, {2, 29})));
    EXPECT_FALSE(WithBits(30, {2, 29}).Equals(WithBits(10, {2})));
    EXPECT_TRUE(Bitvec().Equals(Bitvec(64)));
    EXPECT_FALSE(Bitvec().Equals(WithBits(64, {63})));
    Bitvec same = WithBits(9, {8});
    EXPECT_TRUE(same.Equals(same));

    // A bit dropped by a shrink does not make two vectors differ.
    Bitvec shrunk = WithBits(12, {2, 10});
    // Nine bits still take two bytes, so bit 10 would remain in the last one if the shrink did not
    // clear it, and a comparison by bytes would see it.
    shrunk.Resize(9);
    EXPECT_TRUE(shrunk.Equals(WithBits(9, {2})));
}

// The text form comes from files and other programs: anything that is not
// "B<digits>:<hex pairs>" leaves an empty vector and false.
TEST(Bitvec, FromTextRefusesMalformedText)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* result;  // text form afterwards
    };
    const Case cases[] = {
        {"B12:0102", true, "B12:0102"},
        {"B12:010203", true, "B12:0102"},  // pairs past the last byte are ignored
        {"B24:01", true, "B24:010000"},    // missing pairs stay clear
        {"B12:0AfF", true, "B12:0a0f"},    // upper case digits; bits past the size dropped
        {"B12:", true, "B12:0000"},
        {"B007:7f", true, "B7:7f"},
        {"B16777216:", true, nullptr},  // the largest size accepted
        {"B16777217:", false, "B0:"},
        {"B99999999999999999999999:00", false, "B0:"},
        {"B-5:00", false, "B0:"},
        {"B+5:00", false, "B0:"},
        {"B12", false, "B0:"},
        {"B:", false, "B0:"},
        {"B", false, "B0:"},
        {"", false, "B0:"},
        {nullptr, false, "B0:"},
        {"X12:0102", false, "B0:"},
        {" B12:0102", false, "B0:"},
        {"B12 :0102", false, "B0:"},
        {"B12:0g02", false, "B0:"},
        {"B12:010", false, "B0:"},  // half a pair
        {"B12:01 2", false, "B0:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Begins with content, so a refused text must also empty the vector and an accepted one
        // must replace what was there.
        Bitvec bits = WithBits(40, {5});
        EXPECT_EQ(bits.FromText(c.text), c.ok);
        // The row with the largest size has no expected text, as that would be over four million
        // digits.
        if (c.result) {
            EXPECT_EQ(Text(bits), c.result);
        }
        EXPECT_EQ(PaddingOf(bits), 0);
    }
    Bitvec largest;
    // One pair is enough for a text of any accepted size: 80 sets bit 7 and the other bytes stay
    // clear.
    ASSERT_TRUE(largest.FromText("B16777216:80"));
    EXPECT_EQ(largest.GetSize(), Bitvec::kMaxTextSize);
    EXPECT_EQ(largest.LastSet(), 7);
}

// A simple model: the vector's answers must match a std::vector<bool> after
// every random operation, and the padding must stay clear throughout.
class BitvecModel
{
public:
    explicit BitvecModel(unsigned seed) : m_random(seed) {}

    // Both ends can be drawn, so the ranges below reach just outside the vector on purpose.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    // Sets about one bit in three, in the vector and the model alike. The size must not be
    // negative, because assign would take it as a huge unsigned count. Drawing from the caller's
    // generator keeps the whole run tied to its seed.
    static void Fill(Bitvec& bits, std::vector<bool>& model, std::mt19937& random, int size)
    {
        bits.Resize(size);
        bits.ClearAll();
        model.assign(size, false);
        for (int i = 0; i < size; ++i) {
            if (random() % 3 == 0) {
                bits.Set(i);
                model[i] = true;
            }
        }
    }

    // Applies one random operation to both representations. A failed ASSERT returns only from this
    // method, so the caller has to ask HasFatalFailure afterwards.
    void Step()
    {
        int size = static_cast<int>(m_model.size());
        switch (Pick(0, 15)) {
        case 0: {
            int n = Pick(-2, 300);
            m_bits.Resize(n);
            m_model.resize(n > 0 ? n : 0, false);
            break;
        }
        case 1:
        case 2: {
            // Positions outside the vector are ignored and do not grow it, here and in Clear
            // below.
            int i = Pick(-3, size + 3);
            m_bits.Set(i);
            if (i >= 0 && i < size)
                m_model[i] = true;
            break;
        }
        case 3: {
            int i = Pick(-3, size + 3);
            m_bits.Clear(i);
            if (i >= 0 && i < size)
                m_model[i] = false;
            break;
        }
        case 4: {
            int i = Pick(-3, size + 40);
            int extra = Pick(-2, 30);
            m_bits.SetGrow(i, extra);
            if (i >= 0) {
                // The growth rule of SetGrow: the size becomes i + extra, or i + 1 when extra is
                // not positive. A position inside the vector leaves the size alone.
                if (i >= size)
                    m_model.resize(extra > 0 ? i + extra : i + 1, false);
                m_model[i] = true;
            }
            break;
        }
        case 5: {
            int a = Pick(-20, size + 20), b = Pick(-20, size + 20);
            m_bits.SetRange(a, b);
            for (int i = std::max(std::min(a, b), 0); i <= std::min(std::max(a, b), size - 1); ++i)
                m_model[i] = true;
            break;
        }
        case 6: {
            int a = Pick(-20, size + 20), b = Pick(-20, size + 20);
            m_bits.ClearRange(a, b);
            // The ends are not swapped as for SetRange. With a above b the loop does not run and
            // nothing may change.
            for (int i = std::max(a, 0); i <= std::min(b, size - 1); ++i)
                m_model[i] = false;
            break;
        }
        case 7:
            // Clears in one of five cases and fills in the others. On an empty vector the filled
            // case expects LastSet to give -1, which is size - 1.
            if (Pick(0, 4) == 0) {
                m_bits.ClearAll();
                m_model.assign(size, false);
            } else {
                m_bits.SetAll();
                m_model.assign(size, true);
                ASSERT_EQ(m_bits.LastSet(), size - 1);
            }
            break;
        case 8: {
            int slack = Pick(-8, 80);
            bool shrank = m_bits.Trim(slack);
            int bytes = (size + 7) / 8;
            int last = -1;
            for (int i = 0; i < size; ++i) {
                if (m_model[i])
                    last = i / 8;
            }
            // Bytes to keep, with last as the index of the last byte holding a set bit, or -1. If
            // bit 9 is highest and the slack is 9, that is 1 + 1 + 2 = 4.
            int wanted = last + 1 + (slack > 0 ? (slack + 7) / 8 : 0);
            ASSERT_EQ(shrank, bytes > 0 && wanted < bytes);
            // A shrink leaves a whole number of bytes even if the old size was not one: 9 bits
            // with bit 3 highest become 8.
            if (shrank)
                m_model.resize(wanted * 8, false);
            break;
        }
        case 9:
        case 10: {
            Bitvec other;
            std::vector<bool> otherModel;
            Fill(other, otherModel, m_random, Pick(0, 300));
            // Padding left set in the other would leak in through whole bytes.
            if (Pick(0, 1)) {
                other.SetAll();
                otherModel.assign(otherModel.size(), true);
            }
            if (Pick(0, 1)) {
                // Or takes the larger of the two sizes, while And below keeps its own and treats
                // bits missing from the other as clear.
                m_bits.Or(other);
                if (otherModel.size() > m_model.size())
                    m_model.resize(otherModel.size(), false);
                for (size_t i = 0; i < otherModel.size(); ++i)
                    m_model[i] = m_model[i] || otherModel[i];
            } else {
                m_bits.And(other);
                for (size_t i = 0; i < m_model.size(); ++i)
                    m_model[i] = m_model[i] && i < otherModel.size() && otherModel[i];
            }
            break;
        }
        case 11: {
            Bitvec other;
            std::vector<bool> otherModel;
            Fill(other, otherModel, m_random, Pick(0, 300));
            bool same = true;
            for (size_t i = 0; i < std::max(otherModel.size(), m_model.size()); ++i) {
                bool mine = i < m_model.size() && m_model[i];
                bool theirs = i < otherModel.size() && otherModel[i];
                same = same && mine == theirs;
            }
            ASSERT_EQ(m_bits.Equals(other), same);
            // Two random vectors seldom match, so a copy makes sure the equal answer is tested
            // too, in both directions.
            Bitvec copy(m_bits);
            ASSERT_TRUE(copy.Equals(m_bits));
            ASSERT_TRUE(m_bits.Equals(copy));
            break;
        }
        case 12: {
            char* text = m_bits.ToText();
            Bitvec read;
            ASSERT_TRUE(read.FromText(text));
            memfree(text);
            // Goes on with the vector that was read back, so later steps also work on storage
            // built from text.
            m_bits = read;
            break;
        }
        case 13: {
            // One spare byte keeps the buffer non-empty at size 0, and the fill would leak into
            // the vector if CopyTo left part of a byte unwritten.
            std::vector<unsigned char> bytes((size + 7) / 8 + 1, 0xCC);
            m_bits.CopyTo(bytes.data(), size);
            Bitvec read;
            read.SetBytes(bytes.data(), size);
            m_bits = read;
            break;
        }
        default: {
            int from = Pick(-3, size + 3), to = Pick(-3, size + 3);
            // The end is exclusive, and an end outside 0..size means the size: from 2 to 5 counts
            // bits 2, 3 and 4, from 2 to -1 counts all from bit 2.
            int end = (to >= 0 && to <= size) ? to : size;
            int expected = 0;
            for (int i = std::max(from, 0); i < end; ++i)
                expected += m_model[i];
            ASSERT_EQ(m_bits.CountSet(from, to), expected) << "from " << from << " to " << to;
            break;
        }
        }
    }

    // Compares every query with the model. It draws a start position from the same generator as
    // Step, so adding or removing a draw here changes the operations that follow for every seed.
    void Check()
    {
        int size = static_cast<int>(m_model.size());
        ASSERT_EQ(m_bits.GetSize(), size);
        ASSERT_EQ(PaddingOf(m_bits), 0);
        int last = -1;
        // Runs past both ends, where Test must answer false.
        for (int i = -2; i < size + 10; ++i) {
            bool expected = i >= 0 && i < size && m_model[i];
            ASSERT_EQ(m_bits.Test(i), expected) << "bit " << i;
            if (expected)
                last = i;
        }
        ASSERT_EQ(m_bits.LastSet(), last);
        ASSERT_EQ(m_bits.CountSet(0, -1), static_cast<int>(std::count(m_model.begin(), m_model.end(), true)));
        int start = Pick(-3, size + 2);
        int nextSet = -1, nextClear = -1;
        // A start below -1 begins at bit 0, and one at or past the last bit leaves both answers at
        // -1.
        for (int i = std::max(start, -1) + 1; i < size; ++i) {
            if (nextSet < 0 && m_model[i])
                nextSet = i;
            if (nextClear < 0 && !m_model[i])
                nextClear = i;
        }
        ASSERT_EQ(m_bits.NextSet(start), nextSet) << "after " << start;
        ASSERT_EQ(m_bits.NextClear(start), nextClear) << "after " << start;
    }

private:
    std::mt19937 m_random;
    Bitvec m_bits;
    std::vector<bool> m_model;
};

TEST(Bitvec, RandomOperationsMatchAModel)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        BitvecModel model(seed);
        for (int step = 0; step < 2000; ++step) {
            model.Step();
            // Has to come before Check, which would otherwise compare two states that a broken-off
            // step left out of line.
            ASSERT_FALSE(HasFatalFailure()) << "step " << step;
            model.Check();
            ASSERT_FALSE(HasFatalFailure()) << "step " << step;
        }
    }
}

}  // namespace
