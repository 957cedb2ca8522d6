// A compiled filter tested against a whole message body, in memory chunks or
// spilled to a file; the body stays readable afterwards.
#include <string>

#include "core/MemCache.h"
#include "core/RexClass.h"
#include "storage/RexMessage.h"
#include "storage/tests/MessageFixture.h"

namespace {

// Longer than the spill file's buffer, a memory chunk and any line buffer.
const std::string kLongRun(300000, 'x');

using RexMessage = MessageFixture;

TEST_F(RexMessage, MatchesTheWholeBody)
{
    struct Case
    {
        const char* name;
        const char* pattern;
        std::string body;
        bool spill;  // the body goes to a spill file, not memory chunks
        bool matched;
    };
    const Case cases[] = {
        {"matching body", "hello", "Hello world\r\nsecond line\r\n", false, true},
        {"other body", "hello", "Goodbye\r\n", false, false},
        {"across lines", "%A+%W%A+..second", "Hello world\r\nsecond line\r\n", false, true},
        // Only a prefix is matched: nothing is searched for further on.
        {"text further on", "world", "Hello world\r\n", false, false},
        // An empty body is an empty text, which only a pattern that consumes nothing matches.
        {"empty body, start of text", "$", "", false, true},
        {"empty body", "hello", "", false, false},
        // The tail is found only when the whole body was read.
        {"long body", "x*\"END\"", kLongRun + "END\r\n", false, true},
        {"long body without the tail", "x*\"END\"", kLongRun + "\r\n", false, false},
        {"long spilled body", "x*\"END\"", kLongRun + "END\r\n", true, true},
        {"long spilled body without the tail", "x*\"END\"", kLongRun + "\r\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RexClass rex;
        ASSERT_EQ(rex.rex_parse(c.pattern), kRexOk);
        // Room for the longest body in memory, or for two chunks of 1,000
        // bytes before the rest goes to the spill file.
        MemCache cache;
        ASSERT_TRUE(c.spill ? cache.AllocMemory(2 * 1004, 0, 0, 1000) : cache.AllocMemory(100 * 4100, 0, 0, 4096));
        SetMessageMemoryCache(&cache);
        Message* m = MakeMessage(c.body);
        EXPECT_EQ(m->HasSpillFile(), c.spill);
        EXPECT_EQ(MatchMessageBody(rex, m), c.matched);
        // The body was read, not used up: a second test and a reader see all of it.
        EXPECT_EQ(MatchMessageBody(rex, m), c.matched);
        EXPECT_TRUE(ReadAllLines(m, static_cast<int>(c.body.size()) + 2) == c.body);
        MessageRelease(m);
        MessageFreeAll();
        SetMessageMemoryCache(nullptr);
    }
}

TEST_F(RexMessage, NoMessageOrNoPatternMatchesNothing)
{
    RexClass rex;
    Message* m = MakeMessage("hello\r\n");
    EXPECT_FALSE(MatchMessageBody(rex, m));  // nothing compiled
    ASSERT_EQ(rex.rex_parse("hello"), kRexOk);
    EXPECT_FALSE(MatchMessageBody(rex, nullptr));
    EXPECT_TRUE(MatchMessageBody(rex, m));
    MessageRelease(m);
}

}  // namespace
