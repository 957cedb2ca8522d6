#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/RexClass.h"

namespace {

struct MatchCase
{
    std::string pattern;
    std::string subject;
    bool expected;
};

void ExpectMatches(const std::vector<MatchCase>& cases)
{
    for (const MatchCase& c : cases) {
        RexClass rex;
        ASSERT_EQ(rex.rex_parse(c.pattern.c_str()), kRexOk) << c.pattern << ": " << rex.ErrorText(-1);
        EXPECT_EQ(rex.rex_cmp(c.subject.c_str()), c.expected) << "pattern " << c.pattern << " subject " << c.subject;
    }
}

// The examples of the engine's documentation, as pattern, subject and result.
TEST(RexClassTest, DocumentedExamples)
{
    ExpectMatches({
        {"abc", "ABCDEF", true},
        {"abc", "xabc", false},
        {"%D+x", "12x", true},
        {"%D+x", "12y", false},
        {"(a|ab)c", "abc", false},  // a is taken, and c then fails against b
        {"~a", "b", true},
        {"~a", "a", false},
        {"~(a|b)", "c", true},
        {"~(a|b)d", "cd", true},  // ~(a|b) consumed the c
        {"~(a|b)d", "d", false},  // ... so it never matches without consuming
        {"[^a-c]", "d", true},
        {"[^a-c]", "b", false},
        {"%(", "(a(b)c)", true},
        {"%(x", "(a(b)c)x", true},
        {"%(", "(abc", false},
        {"x{2,3}", "xx", true},
        {"\"a*b\"", "a*bc", true},
        {"\"a*b\"", "aab", false},
        {"abc   \r\ndef", "abcdef", true},
        {"abc   \ndef", "abc   def", false},
    });
}

struct ErrorCase
{
    std::string pattern;
    int code;
    const char* text;
};

TEST(RexClassTest, CompileErrorsGiveCodeAndText)
{
    const char* syntax = "Syntax error in regular expression pattern";
    const std::vector<ErrorCase> cases = {
        {"\"" + std::string(10000, 'q') + "\"", 1, "Regular expression string is too long"},
        {"a)", 2, syntax},
        {"~", 2, syntax},
        {"a~*", 2, syntax},
        {"*a", 2, syntax},
        {"a|", 2, syntax},
        {"a,b", 2, syntax},
        {"a**", 2, syntax},
        {"()", 2, syntax},
        {"x{2", 3, "Invalid repetition range in regular expression"},
        {"x{2,3", 3, "Invalid repetition range in regular expression"},
        {"x{a}", 3, "Invalid repetition range in regular expression"},
        {"(a", 4, "Mismatched parentheses in regular expression"},
        {"((a)", 4, "Mismatched parentheses in regular expression"},
        {"(a|", 4, "Mismatched parentheses in regular expression"},
        {"%Z", 5, "Invalid character class specification in regular expression"},
        {"a%", 5, "Invalid character class specification in regular expression"},
        {"[abc", 6, "Invalid character set specification in regular expression"},
        {"[c-a]", 6, "Invalid character set specification in regular expression"},
        {"abc\\", 7, "Regular expression is improperly terminated"},
        {"[a\\", 7, "Regular expression is improperly terminated"},
        {"\"abc", 8, "Unterminated string in regular expression"},
        {"[0-za-zA-Z01]", 9, "Regular expression character set contains too many characters"},
        {"[a*]", 10, "Operator character appears in regular expression character set"},
        {"[a(]", 10, "Operator character appears in regular expression character set"},
    };
    for (const ErrorCase& c : cases) {
        RexClass rex;
        EXPECT_EQ(rex.rex_parse(c.pattern.c_str()), c.code) << c.pattern;
        EXPECT_STREQ(rex.ErrorText(c.code), c.text) << c.pattern;
        EXPECT_STREQ(rex.ErrorText(-1), c.text) << c.pattern;
        // A failed compile leaves no pattern: nothing matches.
        EXPECT_FALSE(rex.rex_cmp(c.pattern.c_str())) << c.pattern;
        EXPECT_FALSE(rex.rex_cmp("")) << c.pattern;
    }
}

TEST(RexClassTest, ErrorTextsOutsideTheCompilerCodes)
{
    RexClass rex;
    EXPECT_STREQ(rex.ErrorText(11), "No regular expression has been specified");
    EXPECT_STREQ(rex.ErrorText(12), "Syntax error in regular expression");
    EXPECT_STREQ(rex.ErrorText(0), "Syntax error in regular expression");
    EXPECT_STREQ(rex.ErrorText(99), "Syntax error in regular expression");
}

TEST(RexClassTest, LimitsAtTheirEdgesCompile)
{
    RexClass rex;
    const std::string longest = "\"" + std::string(9999, 'q') + "\"";
    EXPECT_EQ(rex.rex_parse(longest.c_str()), kRexOk);
    EXPECT_TRUE(rex.rex_cmp((std::string(9999, 'Q') + "!").c_str()));
    EXPECT_FALSE(rex.rex_cmp(std::string(9998, 'q').c_str()));
    EXPECT_EQ(rex.rex_parse("[0-za-zA-Z0]"), kRexOk);  // exactly 128 members
    EXPECT_EQ(rex.rex_parse("[$#]"), kRexOk);
    EXPECT_EQ(rex.rex_parse("[\\]\\-]"), kRexOk);
}

TEST(RexClassTest, EmptyPatternsAndNoPatternMatchNothing)
{
    RexClass rex;
    EXPECT_FALSE(rex.rex_cmp("abc"));  // nothing compiled yet
    for (const char* pattern : std::initializer_list<const char*>{"", "   ", " \r\n  ", nullptr}) {
        EXPECT_EQ(rex.rex_parse(pattern), kRexOk);
        EXPECT_FALSE(rex.rex_cmp(""));
        EXPECT_FALSE(rex.rex_cmp("abc"));
    }
    EXPECT_EQ(rex.rex_parse("a"), kRexOk);
    EXPECT_FALSE(rex.rex_cmp(nullptr));
}

TEST(RexClassTest, NewPatternReplacesTheOldOne)
{
    RexClass rex;
    ASSERT_EQ(rex.rex_parse("abc"), kRexOk);
    EXPECT_TRUE(rex.rex_cmp("abc"));
    ASSERT_EQ(rex.rex_parse("x.*z"), kRexOk);
    EXPECT_FALSE(rex.rex_cmp("abc"));
    EXPECT_TRUE(rex.rex_cmp("xyz"));
    EXPECT_EQ(rex.rex_parse("(x"), kRexParentheses);
    EXPECT_FALSE(rex.rex_cmp("xyz"));
}

TEST(RexClassTest, MatchingRules)
{
    ExpectMatches({
        // Anchored at the first character; need not reach the end.
        {"b", "ab", false},
        {"ab", "abzzz", true},
        // Reading past the end never matches, so a repetition cannot spin there.
        {".*z", "abc", false},
        {".*z", "abcz", true},
        {"a~b", "a", false},
        {"a[^b]", "a", false},
        {"a%T", "a", false},
        {"a~\"bc\"", "a", false},
        // A pattern that is one item alone must match it at least once.
        {"a*", "b", false},
        {"a*", "ab", true},
        {"(a.)*", "xy", false},
        {"(a.)*", "ay", true},
        // Lazy repetition: the rest is tried before each further turn.
        {"a*ab", "aaab", true},
        {"x{2,3}y", "xxxy", true},
        {"x{2,3}y", "xxxxy", false},
        {"x{2}y", "xxy", true},
        {"x{2}y", "xxxy", false},
        {"x{,2}y", "y", true},
        {"x{,2}y", "xxy", true},
        {"x{,2}y", "xxxy", false},
        {"x{3,2}y", "xxxy", true},  // a maximum below the minimum allows the minimum only
        {"x{3,2}y", "xxxxy", false},
        {"x{0}y", "y", true},
        {"x{0}y", "xy", false},
        {"a?b", "b", true},
        {"a?b", "ab", true},
        {"a+b", "b", false},
        {"(a.)+c", "axayc", true},
        {"(a{2}){3}b", "aaaaaab", true},  // counts of a group around one item multiply
        {"(a{2}){3}b", "aaaaab", false},
        // Earlier items are never matched again.
        {"(ab|a)bc", "abc", false},
        {"(a|ab)(c|bcd)", "abcd", true},
        // Conjunction: both from the same start, continuing after the second.
        {"[a-c]&b", "b", true},
        {"[a-c]&d", "d", false},
        {"(a&abc)d", "abcd", true},
        {"(abc&a)d", "abcd", false},
        {"(a.c&.b)c", "abc", true},
        // Negation.
        {"~[^a]", "a", true},
        {"~[^a]", "b", false},
        {"~\"ab\"c", "xc", true},  // a negated text that does not match consumes one character
        {"~\"ab\"c", "abc", false},
        {"a~(b.c)", "a", true},  // a negated group consumes nothing, even at the end
        {"a~(b.c)", "ab", true},
        {"a~(b.c)", "abxc", false},
        {"a~(b.c)d", "ad", true},
        {"(~(b.c))*x", "x", true},
        {"(~(b.c))*x", "yx", false},  // a turn that consumed nothing ends the repetition
        {"~(a|b)", "", false},
        // Case is ignored in literals and sets, not in the case classes.
        {"AbC", "aBc", true},
        {"[a-c]", "B", true},
        {"[Z]", "z", true},
        {"%L", "A", false},
        {"%U", "A", true},
        // Escapes and quoted text.
        {"a\\*", "a*", true},
        {"a\\*", "aa", false},
        {"\\(x\\)", "(x)", true},
        {"\"(|)\"", "(|)", true},
        {"a b", "a b", true},
        {"a#b", "a b", true},
        // Balanced groups count nested pairs of their own kind only.
        {"%[x", "[a[b]c]x", true},
        {"%[x", "[a(]x", true},
        {"%{x", "{a{b}x", false},
        {"%<x", "<<>>x", true},
        {"~%(x", "ax", true},
        {"~%(", "(a", true},
        {"~%(", "()", false},
        {".*%(x", "((a)x", true},
        {".*%(x", "(a))x", false},
        {"%(*x", "(a)(b(c))x", true},
        {"%(*x", "(a)(b(c)x", false},
        // Lines joined: blanks before a line break go; others stay.
        {"ab  \n  cd", "ab  cd", true},
        {"ab\r\n cd", "ab cd", true},
    });
}

TEST(RexClassTest, ClassesAndSpecialItems)
{
    struct ClassCase
    {
        const char* pattern;
        std::string yes;
        std::string no;
    };
    const std::vector<ClassCase> cases = {
        {"%A", "q", "1"},       {"%C", "\x01", "\x04"}, {"%C", "\x7f", "\t"},
        {"%C", "\x80", "\x19"}, {"%C", "\xff", "a"},    {"%D", "7", "a"},
        {"%H", "F", "g"},       {"%L", "z", "Z"},       {"%N", "5", "_"},
        {"%P", "\t", "\x01"},   {"%P", "~", "\x7f"},    {"%Q", "\"", "'"},
        {"%T", "\x01", "\x04"}, {"%T", "\xfe", "\x19"}, {"%U", "Q", "q"},
        {"%W", "\t", "\n"},     {"%X", "\x04", "\x19"}, {".", "\x04", "\x19"},
        {"#", "\x04", "\t"},    {"[#]", "\x04", "\t"},  {"[$]", "\x04", "\x19"},
        {"x$", "x\x19", "xy"},  {"x$", "x\x04", "x"},   {"%a", "q", "1"},  // the class letter in either case
    };
    for (const ClassCase& c : cases) {
        RexClass rex;
        ASSERT_EQ(rex.rex_parse(c.pattern), kRexOk) << c.pattern;
        EXPECT_TRUE(rex.rex_cmp(c.yes.c_str())) << c.pattern;
        EXPECT_FALSE(rex.rex_cmp(c.no.c_str())) << c.pattern;
    }
    // "$" matches at the start of the text without consuming.
    ExpectMatches({{"$abc", "abc", true}, {"$", "", true}, {"~$", "a", false}, {"a~$", "ab", true}});
}

std::string ManyOptional(const char* item, int count)
{
    std::string pattern;
    for (int i = 0; i < count; ++i)
        pattern += item;
    return pattern + "z";
}

// Patterns that ran for hours (or forever) on long subjects end quickly with
// the result the rules give.
TEST(RexClassTest, LongSubjectsEndQuickly)
{
    const std::string as(65536, 'a');
    const std::string bs(65536, 'b');
    const std::string opens(65536, '(');
    auto endingIn = [](char fill, char last) { return std::string(65535, fill) + last; };
    const std::vector<MatchCase> cases = {
        {".*.*.*.*.*z", as, false},
        {".*.*.*.*.*z", endingIn('a', 'z'), true},
        {"(a*)*b", as, false},
        {"(a*)*b", endingIn('a', 'b'), true},
        {"(.*)*z", as, false},
        {"(.*)*z", endingIn('a', 'z'), true},
        {"~a*z", as, false},
        {"~a*z", bs, false},
        {"~a*z", endingIn('b', 'z'), true},
        {"%T*z", as, false},
        {"%T*z", endingIn('a', 'z'), true},
        {"[^q]*z", as, false},
        {"[^q]*z", endingIn('a', 'z'), true},
        {"[^q]*z", std::string(30000, 'a') + "q" + endingIn('a', 'z'), false},
        {"(a|aa)*b", as, false},
        {"(a|aa)*b", endingIn('a', 'b'), true},
        {"((a*)*)*c", as, false},
        {"((a*)*)*c", endingIn('a', 'c'), true},
        {"(~(a))*z", as, false},
        {"(~(a))*z", bs, false},
        {"(~(a))*z", endingIn('b', 'z'), true},
        // Nested repetitions that stay nested after compiling.
        {".*(.*y)*z", as, false},
        {".*(.*y)*z", endingIn('a', 'z'), true},
        {"((ab*)*)*c", as, false},
        {"((ab*)*)*c", endingIn('a', 'c'), true},
        {".*(a|b)*(a|b)*c", as, false},
        {".*(.a|a.)*.*(a.&.a)*c", as, false},
        {".*(~(xy))*%D+z", as, false},
        {".*%(z", opens, false},
        {".*%(*z", opens, false},
        {"%(*z", opens, false},
        {".*a.{0,3}z", as, false},
        {".*a.{0,300}z", as, false},
        {".*a.{0,300}z", endingIn('a', 'z'), true},
        {"(.*.*)*z", endingIn('a', 'z'), false},  // the group matches empty, so only z at the start counts
        // Many narrow ranges in a row would try every combination of their turns.
        {ManyOptional("a?", 300), as, false},
        {ManyOptional("a?", 300), std::string(200, 'a') + "z", true},
        {ManyOptional("(a|b){0,2}", 200), as, false},
        {ManyOptional(".{1,3}", 200), as, false},
    };
    for (const MatchCase& c : cases) {
        RexClass rex;
        ASSERT_EQ(rex.rex_parse(c.pattern.c_str()), kRexOk) << c.pattern;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rex.rex_cmp(c.subject.c_str()), c.expected) << c.pattern;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A guard against a hang, not a speed figure: without the memo these
        // subjects take years, with it milliseconds, so a busy machine's
        // slowness never comes near the bound.
        EXPECT_LT(seconds, 30.0) << c.pattern;
    }
}

// A wide finite range remembers, for each position, how many turns away the
// rest first matches; a later question from another start must still respect
// its own maximum.
TEST(RexClassTest, WideFiniteRangesCountTheirTurns)
{
    const std::string b100(100, 'b');
    const std::string b101(101, 'b');
    ExpectMatches({
        {".*a.{0,100}z", "a" + b100 + "z", true},
        {".*a.{0,100}z", "a" + b101 + "z", false},
        {".*a.{0,100}z", "a" + b101 + b101 + "a" + std::string(50, 'b') + "z", true},
        {".*a.{0,100}z", "a" + std::string(30, 'b') + "a" + b100 + "z", true},
        {".*a.{0,100}z", "a" + std::string(30, 'b') + "a" + b101 + "z", false},
        {".*a.{2,100}z", "a" + std::string(99, 'b') + "z", true},
        {".*a.{2,100}z", "abz", false},
        {"(a.{0,100}z|x)y", "a" + b100 + "zy", true},
        {"(a.{0,100}z|x)y", "a" + b101 + "zy", false},
    });
}

// A straightforward matcher of the rules, without any remembering, over a
// small tree. Patterns are generated in a form that compiling leaves alone in
// meaning: no negated groups, and a group holds several items or one item
// matched once.
struct RefItem
{
    enum Kind
    {
        kChar,
        kSet,
        kAny,
        kGroup,
        kAlt,
        kConj,
    } kind = kChar;
    char ch = 0;
    unsigned set = 0;  // bit 0 for a, 1 for b, 2 for c
    bool negated = false;
    int minimum = 1;
    int maximum = 1;  // -1: no limit
    std::vector<RefItem> first;
    std::vector<RefItem> second;
};

class RefMatcher
{
public:
    explicit RefMatcher(const std::string& s) : m_s(s) {}

    int Sequence(const std::vector<RefItem>& items, size_t i, int pos) const
    {
        if (i == items.size())
            return pos;
        const RefItem& item = items[i];
        for (int n = 0; n < item.minimum; ++n) {
            pos = Once(item, pos);
            if (pos < 0)
                return -1;
        }
        if (item.minimum == 1 && item.maximum == 1)
            return Sequence(items, i + 1, pos);
        if (i + 1 == items.size())
            return pos;
        for (int count = item.minimum;; ++count) {
            const int rest = Sequence(items, i + 1, pos);
            if (rest >= 0)
                return rest;
            if (item.maximum >= 0 && count >= item.maximum)
                return -1;
            const int next = Once(item, pos);
            if (next < 0 || next == pos)
                return -1;
            pos = next;
        }
    }

    int Once(const RefItem& item, int pos) const
    {
        switch (item.kind) {
        case RefItem::kChar:
        case RefItem::kSet:
        case RefItem::kAny: {
            if (pos >= static_cast<int>(m_s.size()))
                return -1;
            const char c = m_s[static_cast<size_t>(pos)];
            bool in = item.kind == RefItem::kAny;
            if (item.kind == RefItem::kChar)
                in = c == item.ch;
            if (item.kind == RefItem::kSet)
                in = (item.set >> (c - 'a')) & 1;
            return in != item.negated ? pos + 1 : -1;
        }
        case RefItem::kGroup: return Sequence(item.first, 0, pos);
        case RefItem::kAlt: {
            const int end = Sequence(item.first, 0, pos);
            return end >= 0 ? end : Sequence(item.second, 0, pos);
        }
        case RefItem::kConj: {
            const int end = Sequence(item.first, 0, pos);
            return end >= 0 ? Sequence(item.second, 0, pos) : -1;
        }
        }
        return -1;
    }

private:
    const std::string& m_s;
};

class PatternMaker
{
public:
    explicit PatternMaker(uint32_t seed) : m_random(seed) {}

    std::vector<RefItem> Sequence(int depth, int length, std::string* text)
    {
        std::vector<RefItem> items;
        for (int i = 0; i < length; ++i)
            items.push_back(Item(depth, text));
        return items;
    }

private:
    int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }

    RefItem Item(int depth, std::string* text)
    {
        RefItem item;
        const int kind = depth > 0 ? Pick(6) : Pick(3);
        if (kind == 0) {
            item.kind = RefItem::kChar;
            item.ch = static_cast<char>('a' + Pick(3));
            item.negated = Pick(5) == 0;
            *text += item.negated ? "~" : "";
            *text += item.ch;
        } else if (kind == 1) {
            item.kind = RefItem::kSet;
            item.set = static_cast<unsigned>(1 + Pick(7));
            item.negated = Pick(4) == 0;
            *text += item.negated ? "[^" : "[";
            for (int b = 0; b < 3; ++b)
                if ((item.set >> b) & 1)
                    *text += static_cast<char>('a' + b);
            *text += "]";
        } else if (kind == 2) {
            item.kind = RefItem::kAny;
            *text += ".";
        } else if (kind == 3) {
            item.kind = RefItem::kGroup;
            *text += "(";
            item.first = Sequence(depth - 1, 2 + Pick(2), text);
            *text += ")";
        } else {
            item.kind = kind == 4 ? RefItem::kAlt : RefItem::kConj;
            *text += "(";
            item.first = Sequence(depth - 1, 1 + Pick(2), text);
            *text += kind == 4 ? "|" : "&";
            item.second = Sequence(depth - 1, 1 + Pick(2), text);
            *text += ")";
        }
        static const struct
        {
            const char* text;
            int minimum, maximum;
        } kQuantifiers[] = {{"", 1, 1},  {"", 1, 1},    {"*", 0, -1},    {"+", 1, -1},
                            {"?", 0, 1}, {"{2}", 2, 2}, {"{1,3}", 1, 3}, {"{0,2}", 0, 2}};
        const auto& q = kQuantifiers[Pick(8)];
        *text += q.text;
        item.minimum = q.minimum;
        item.maximum = q.maximum;
        return item;
    }

    std::mt19937 m_random;
};

TEST(RexClassTest, AgreesWithPlainMatcherOnRandomPatterns)
{
    PatternMaker maker(20240611);
    std::mt19937 random(7);
    int matched = 0;
    for (int round = 0; round < 10000; ++round) {
        std::string text;
        const std::vector<RefItem> items = maker.Sequence(2, 2 + static_cast<int>(random() % 3), &text);
        RexClass rex;
        ASSERT_EQ(rex.rex_parse(text.c_str()), kRexOk) << text;
        // One compiled pattern against many subjects: nothing of one call may
        // leak into the next.
        for (int n = 0; n < 20; ++n) {
            std::string subject;
            const size_t length = random() % 12;
            for (size_t i = 0; i < length; ++i)
                subject += static_cast<char>('a' + random() % 3);
            const bool expected = RefMatcher(subject).Sequence(items, 0, 0) >= 0;
            matched += expected;
            ASSERT_EQ(rex.rex_cmp(subject.c_str()), expected) << "pattern " << text << " subject " << subject;
        }
    }
    EXPECT_GT(matched, 10000);  // the comparison is not one-sided
}

TEST(RexClassTest, OneCompiledFilterServesSeveralThreads)
{
    RexClass rex;
    ASSERT_EQ(rex.rex_parse(".*(sample|proof).*%D+/%D+"), kRexOk);
    const std::string yes = std::string(500, 'x') + " sample (12/34)";
    const std::string no = std::string(500, 'x') + " sample (12 34)";
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                if (!rex.rex_cmp(yes.c_str()) || rex.rex_cmp(no.c_str()))
                    ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RexClassTest, OversizedPatternsAreRefused)
{
    RexClass rex;
    std::string deep(300, '(');
    deep += "a" + std::string(300, ')');
    EXPECT_EQ(rex.rex_parse(deep.c_str()), kRexTooLong);
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "a|";
    many += "a";
    EXPECT_EQ(rex.rex_parse(many.c_str()), kRexTooLong);
    // Long literal text is not limited by this.
    const std::string literal(20000, 'k');
    EXPECT_EQ(rex.rex_parse(literal.c_str()), kRexOk);
    EXPECT_TRUE(rex.rex_cmp((literal + "!").c_str()));
}

}  // namespace
