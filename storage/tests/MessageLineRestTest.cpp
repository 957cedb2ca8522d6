// Reading a line longer than the caller's buffer without losing its rest:
// ReadLine with a cut flag leaves the rest for ReadLineRest, from memory, from
// the spill file and from a part chain; any other read drops what is left, as
// the plain ReadLine always does.
#include <gtest/gtest.h>

#include <string>

#include "core/MemCache.h"
#include "storage/Message.h"
#include "storage/tests/MessageFixture.h"

namespace {

using MessageLineRest = MessageFixture;

std::string Long(size_t n, char first)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + i % 26);
    return s;
}

// The next line read with ReadLine(..., cut) and, when cut, its rest: what the
// reader gets of it, LF included.
std::string ReadWhole(Message* m, int size)
{
    std::string buffer(static_cast<size_t>(size), '\0');
    bool cut = false;
    const int n = m->ReadLine(buffer.data(), size, &cut);
    std::string line(buffer.data(), static_cast<size_t>(n));
    bool ended = !cut;
    while (!ended) {
        char piece[1000];
        const int64_t got = m->ReadLineRest(piece, sizeof piece, &ended);
        line.append(piece, static_cast<size_t>(got));
    }
    return line;
}

// Every line whole, in memory and with the body spilled to its file.
TEST_F(MessageLineRest, RestComesWholeFromMemoryAndSpillFile)
{
    const std::string lines[] = {"short\r\n", Long(10000, 'a') + "\r\n", Long(99, 'A') + "\r\n",
                                 Long(200000, 'k') + "\r\n", "last without end"};
    std::string text;
    for (const std::string& line : lines)
        text += line;
    MemCache large;
    ASSERT_TRUE(large.AllocMemory(128 * (4096 + 4), 0, 0, 4096));
    MemCache tiny;
    ASSERT_TRUE(tiny.AllocMemory(3 * (1000 + 4), 0, 0, 1000));
    for (bool spilled : {false, true}) {
        SCOPED_TRACE(spilled ? "spilled" : "in memory");
        MessageFreeAll();
        SetMessageMemoryCache(spilled ? &tiny : &large);
        Message* m = MakeMessage(text);
        EXPECT_EQ(m->HasSpillFile(), spilled);
        for (const std::string& line : lines)
            EXPECT_TRUE(ReadWhole(m, 100) == line) << line.size();
        EXPECT_EQ(ReadWhole(m, 100), "");
        MessageRelease(m);
    }
    MessageFreeAll();
}

// A rest not taken is dropped by the next read of any kind.
TEST_F(MessageLineRest, OtherReadsDropTheRest)
{
    const std::string text = Long(500, 'a') + "\r\nnext\r\n";
    char buffer[100];
    bool cut = false;
    struct Case
    {
        const char* name;
        std::string (*next)(Message*);
        std::string expected;
    };
    const Case cases[] = {
        {"ReadLine",
         [](Message* m) {
             char b[100];
             return std::string(b, static_cast<size_t>(m->ReadLine(b, sizeof b)));
         },
         "next\r\n"},
        {"Read",
         [](Message* m) {
             char b[100];
             return std::string(b, static_cast<size_t>(m->Read(b, sizeof b)));
         },
         "next\r\n"},
        {"GetChar", [](Message* m) { return std::string(1, static_cast<char>(m->GetChar())); }, "n"},
        {"Rewind",
         [](Message* m) {
             m->Rewind();
             char b[6];
             return std::string(b, static_cast<size_t>(m->ReadLine(b, sizeof b)));
         },
         "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message* m = MakeMessage(text);
        EXPECT_EQ(m->ReadLine(buffer, sizeof buffer, &cut), 99);
        EXPECT_TRUE(cut);
        EXPECT_EQ(c.next(m), c.expected);
        bool ended = false;
        EXPECT_EQ(m->ReadLineRest(buffer, sizeof buffer, &ended), 0);
        EXPECT_TRUE(ended);
        MessageRelease(m);
    }
    // The plain ReadLine drops the rest at once.
    Message* m = MakeMessage(text);
    EXPECT_EQ(m->ReadLine(buffer, sizeof buffer), 99);
    bool ended = false;
    EXPECT_EQ(m->ReadLineRest(buffer, sizeof buffer, &ended), 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(ReadWhole(m, 100), "next\r\n");
    MessageRelease(m);
}

// A chain head gives the rest of a long line from the part it is reading.
TEST_F(MessageLineRest, ChainGivesTheRestFromItsPart)
{
    const std::string first = Long(5000, 'a') + "\r\n";
    const std::string second = Long(7000, 'b') + "\r\n";
    Message* head = MessageGet(1);
    head->LinkMulti(MakeMessage("Subject: t (1/2)\r\n\r\n" + first), 1);
    head->LinkMulti(MakeMessage("Subject: t (2/2)\r\n\r\n" + second), 2);
    head->EndChain();
    head->Rewind();
    // The first part's header is the article's.
    for (std::string line = ReadWhole(head, 100); line != "\r\n"; line = ReadWhole(head, 100))
        ASSERT_FALSE(line.empty());
    EXPECT_TRUE(ReadWhole(head, 100) == first);
    EXPECT_TRUE(ReadWhole(head, 100) == second);
    EXPECT_EQ(ReadWhole(head, 100), "");
    MessageRelease(head);
}

}  // namespace
