#include <gtest/gtest.h>

#include <cstring>

#include "core/ParseOverviewField.h"

namespace {

TEST(ParseOverviewField, FieldsOfAnOverviewLine)
{
    const char* line = "1234\tSubject here\tJoe <j@x.org>\tMon, 05 Jan 2009 14:03:11 -0500\t<id@x>\t\t5000\t40\r\n";
    struct Case
    {
        int n;
        int size;
        const char* expected;
    };
    const Case cases[] = {
        {0, 100, "1234"},
        {1, 100, "Subject here"},
        {2, 100, "Joe <j@x.org>"},
        {4, 100, "<id@x>"},
        {5, 100, ""},    // empty field between two tabs
        {7, 100, "40"},  // last field: the line ending is not part of it
        {8, 100, ""},    // past the last field
        {99, 100, ""},
        {-1, 100, ""},
        {1, 8, "Subject"},  // cut to size - 1
        {1, 1, ""},
    };
    for (const Case& c : cases) {
        char buffer[100];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_STREQ(c.expected, ParseOverviewField(line, buffer, c.size, c.n)) << "field " << c.n;
    }
}

TEST(ParseOverviewField, NullAndTinyBuffers)
{
    char buffer[4] = "abc";
    EXPECT_STREQ("", ParseOverviewField(nullptr, buffer, 4, 0));
    buffer[0] = 'z';
    ParseOverviewField("a\tb", buffer, 0, 1);
    EXPECT_EQ('z', buffer[0]);  // size 0 writes nothing
    EXPECT_EQ(nullptr, ParseOverviewField("a", nullptr, 4, 0));
}

}  // namespace
