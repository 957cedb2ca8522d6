// What the group property pages make of typed texts: numbers, expressions,
// home folders and extension lists.
#include <gtest/gtest.h>

#include <string>

#include "shell/GroupSheetRules.h"

namespace {

TEST(GroupSheetRules, TypedNumbers)
{
    const struct
    {
        const char* typed;
        int32_t stored;
    } cases[] = {
        {"", 0},
        {"1200", 1200},
        {"  42", 42},
        {"12kb", 12},
        {"many", 0},
        {"-5", -5},
        {"+7", 7},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {" 0007 ", 7},
        {"1 000", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseTypedNumber(c.typed), c.stored) << c.typed;
    EXPECT_EQ(ParseTypedNumber(nullptr), 0);
}

TEST(GroupSheetRules, TypedTexts)
{
    const struct
    {
        const char* typed;
        const char* expression;  // TakeExpressionText
        const char* home;        // CleanHomeFolder
        const char* extensions;  // CleanExtensionList
    } cases[] = {
        {"", "", "", ""},
        {" \t\r\n ", "", " \t\r\n", ""},
        {" a b ", " a b ", " a b", "a b"},
        {"/data/news/ \t", "/data/news/ \t", "/data/news", "data news"},
        {"C:\\files\\\\", "C:\\files\\\\", "C:\\files", "C files"},
        {".jpg, .GIF;.png", ".jpg, .GIF;.png", ".jpg, .GIF;.png", "jpg GIF png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(TakeExpressionText(c.typed), c.expression);
        EXPECT_EQ(CleanHomeFolder(c.typed), c.home);
        char list[400];
        CleanExtensionList(c.typed, list, sizeof list);
        EXPECT_STREQ(list, c.extensions);
    }
}

TEST(GroupSheetRules, ExpressionsCompileWithTheirSyntax)
{
    const struct
    {
        const char* text;
        int syntax;
        bool compiles;
        const char* error;  // a part of the error text
    } cases[] = {
        {"", 1, true, ""},
        {"linux\\", 0, true, ""},
        {"linux\\", 1, false, ""},
        {"a AND (b OR c)", 0, true, ""},
        {"(spam", 0, false, "parentheses"},
        {"\"open", 0, false, "Quote"},
        {"linux", 1, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(CheckGroupExpression(c.text, c.syntax, &error), c.compiles);
        EXPECT_EQ(error.empty(), c.compiles);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_LE(error.size(), 90u);
    }
}

}  // namespace
