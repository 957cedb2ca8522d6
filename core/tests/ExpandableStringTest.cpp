/*
 * Tests two memory helpers: a growing text buffer and a block allocator that hands out pieces. The
 * text tests run appends on an ExpandableString and compare a copy of its contents with a
 * std::string, over several initial capacities and growth steps, so that reallocation happens at
 * different points. The StringBlock tests fill the pieces they receive and read them back after
 * all allocations, which reveals overlaps. Random sequences use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/ExpandableString.h"
#include "core/StringBlock.h"
#include "core/memalloc.h"

// A 2,000-character format must stay a literal so that its arguments are checked.
#define DASHES_10 "----------"
// Adjacent string literals are joined by the compiler, so the result can still be used as a format
// literal.
#define DASHES_100 DASHES_10 DASHES_10 DASHES_10 DASHES_10 DASHES_10 DASHES_10 DASHES_10 DASHES_10 DASHES_10 DASHES_10
#define DASHES_1000                                                                                                    \
    DASHES_100 DASHES_100 DASHES_100 DASHES_100 DASHES_100 DASHES_100 DASHES_100 DASHES_100 DASHES_100 DASHES_100

namespace {

// GetString returns a copy that the caller must release with memfree. The result is built from the
// length, not up to the first NUL, so inner NUL bytes take part in the comparison; the terminator
// behind them is checked separately.
std::string Contents(const ExpandableString& text)
{
    char* copy = text.GetString();
    std::string result(copy, text.GetLength());
    EXPECT_EQ(copy[text.GetLength()], 0);
    memfree(copy);
    return result;
}

TEST(ExpandableString, AppendsEachKindOfInput)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*apply)(ExpandableString&);
        std::string expected;
    };
    // The number format is worth tracing: 3.25 is exact in binary and rounds to the even digit,
    // 3.2, and the width of 5 with zero padding gives "003.2".
    const Case cases[] = {
        {"nothing", [](ExpandableString&) {}, ""},
        {"a NUL char is ignored",
         [](ExpandableString& s) {
             s.AddChar('a');
             s.AddChar(0);
             s.AddChar('b');
         },
         "ab"},
        {"bytes keep an inner NUL", [](ExpandableString& s) { s.AddBytes("a\0b", 3); }, std::string("a\0b", 3)},
        {"zero and negative byte counts add nothing",
         [](ExpandableString& s) {
             s.AddBytes("xyz", 0);
             s.AddBytes("xyz", -5);
         },
         ""},
        {"empty and null texts add nothing",
         [](ExpandableString& s) {
             s.AddString("");
             s.AddString(nullptr);
         },
         ""},
        {"a line ends in CR LF",
         [](ExpandableString& s) {
             s.AddLine("one");
             s.AddLine("");
         },
         "one\r\n\r\n"},
        {"format", [](ExpandableString& s) { s.AddFormat("%d-%s-%05.1f", 42, "x", 3.25); }, "42-x-003.2"},
        {"format giving an empty text", [](ExpandableString& s) { s.AddFormat("%s", ""); }, ""},
    };
    for (const Case& c : cases) {
        // Capacity 0 starts without room, 1 has to grow almost at once and 64 holds each expected
        // text without growing; the results must not differ.
        for (int initial : {0, 1, 64}) {
            ExpandableString text(initial, 3);
            c.apply(text);
            EXPECT_EQ(Contents(text), c.expected) << c.name << ", initial capacity " << initial;
        }
    }
}

TEST(ExpandableString, FormatsLongResultsAndFormatsInFull)
{
    // Results past 1,499 characters and formats past 980 characters are kept
    // whole: a cut would silently lose the end of a report or a request body.
    std::string big(5000, 'q');
    ExpandableString text(10, 10);
    // Text already present must survive the long formatted appends that follow.
    text.AddString("start:");
    text.AddFormat("%s", big.c_str());
    text.AddFormat(DASHES_1000 DASHES_1000 "%d|%s", 7, "end");
    EXPECT_EQ(Contents(text), "start:" + big + std::string(2000, '-') + "7|end");

    // Exactly at the edge of the first formatting attempt.
    for (size_t n : {1498u, 1499u, 1500u, 1501u}) {
        // A growth step of 0 must still yield enough room for the whole text.
        ExpandableString edge(0, 0);
        std::string s(n, 'e');
        edge.AddFormat("%s", s.c_str());
        EXPECT_EQ(Contents(edge), s) << n;
    }
}

TEST(ExpandableString, ClearEmptiesAndTheBufferCanBeReused)
{
    ExpandableString text(0, 8);
    EXPECT_EQ(Contents(text), "");  // no buffer yet: still an empty terminated text
    // Clearing before any buffer exists must be harmless.
    text.Clear();
    text.AddString("hello");
    text.Clear();
    EXPECT_EQ(text.GetLength(), 0u);
    EXPECT_EQ(Contents(text), "");
    // Longer than the first text, so the buffer has to grow again after Clear.
    text.AddString("again, and longer than before");
    EXPECT_EQ(Contents(text), "again, and longer than before");
}

TEST(ExpandableString, RandomAppendsMatchAStringModel)
{
    // The same steps run on the object and on a plain string, and the two must agree at the end.
    std::mt19937 random(99);
    for (int growth : {0, 1, 7, 1000}) {
        ExpandableString text(static_cast<int>(random() % 4), growth);
        std::string model;
        for (int step = 0; step < 3000; ++step) {
            switch (random() % 6) {
            case 0: {
                char c = static_cast<char>(random() % 256);
                text.AddChar(c);
                // The random byte can be 0, which AddChar ignores, so the model has to skip it as
                // well.
                if (c)
                    model += c;
                break;
            }
            case 1: {
                // The compiler may evaluate the two random calls in either order; that does not
                // matter, since buffer and model both receive this chunk.
                std::string chunk(random() % 300, static_cast<char>('a' + random() % 26));
                text.AddBytes(chunk.data(), static_cast<int64_t>(chunk.size()));
                model += chunk;
                break;
            }
            case 2: text.AddLine("L"), model += "L\r\n"; break;
            case 3: {
                unsigned v = static_cast<unsigned>(random());
                text.AddFormat("<%u>", v);
                model += "<" + std::to_string(v) + ">";
                break;
            }
            // Reserve may change the capacity but not the contents, so the model stays as it is.
            case 4: text.Reserve(random() % 100); break;
            case 5:
                // Clears about once in 300 steps, so the text can grow long between two clears.
                if (random() % 50 == 0) {
                    text.Clear();
                    model.clear();
                }
                break;
            }
        }
        EXPECT_EQ(Contents(text), model) << "growth " << growth;
    }
}

TEST(StringBlock, ALargeRequestGetsABlockOfItsOwnSize)
{
    StringBlock arena(4096);
    char* small = static_cast<char*>(arena.Alloc(100));
    char* large = static_cast<char*>(arena.Alloc(10000));
    std::memset(large, 'L', 10000);  // the sanitizer run catches a block too small
    char* next = static_cast<char*>(arena.Alloc(100));
    // The large piece used its block up, so the next piece starts a new block;
    // the rest of the first block is left over.
    EXPECT_FALSE(next >= small && next < small + 4096);
    EXPECT_FALSE(next >= large && next < large + 10000);
    // 100 + 10,000 + 100 bytes: the total counts what was asked for, not the unused rest of a
    // block.
    EXPECT_EQ(arena.GetBytesHandedOut(), 10200u);
    EXPECT_EQ(arena.GetPiecesHandedOut(), 3u);
}

TEST(StringBlock, PiecesFollowEachOtherInABlockAndNeverOverlap)
{
    StringBlock arena(1000);
    char* a = static_cast<char*>(arena.Alloc(10));
    char* b = static_cast<char*>(arena.Alloc(20));
    // Pieces are packed without padding, so a piece has no particular alignment.
    EXPECT_EQ(b, a + 10);

    std::mt19937 random(5);
    struct Piece
    {
        unsigned char* at;
        size_t size;
        unsigned char fill;
    };
    for (int round = 0; round < 2; ++round) {
        std::vector<Piece> pieces;
        for (int i = 0; i < 5000; ++i) {
            // About one request in 40 is for 1,000 to 3,999 bytes, at least a whole block; the
            // others are 0 to 59 bytes, zero included.
            size_t size = random() % 40 == 0 ? 1000 + random() % 3000 : random() % 60;
            auto* at = static_cast<unsigned char*>(arena.Alloc(size));
            // The value wraps after 256 pieces, but neighbouring pieces still differ, so a write
            // across a border shows.
            auto fill = static_cast<unsigned char>(i);
            std::memset(at, fill, size);
            pieces.push_back({at, size, fill});
        }
        // Checked after all 5,000 allocations, because a later piece is what could overwrite an
        // earlier one. It must also come before FreeAll, which ends the life of the pieces.
        for (const Piece& p : pieces)
            for (size_t k = 0; k < p.size; ++k)
                ASSERT_EQ(p.at[k], p.fill);
        arena.FreeAll();  // and the arena serves again afterwards
    }
}

}  // namespace
