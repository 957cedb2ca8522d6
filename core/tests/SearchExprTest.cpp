#include "core/SearchExpr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/cfgclass.h"

namespace {

// A message body read in blocks of a fixed size, as Find reads one.
class ChunkedBody
{
public:
    ChunkedBody(std::string text, size_t block) : m_text(std::move(text)), m_block(block) {}

    void Rewind()
    {
        m_pos = 0;
        ++m_rewinds;
    }
    int64_t Read(void* buffer, int64_t count)
    {
        const size_t n = std::min({static_cast<size_t>(count), m_block, m_text.size() - m_pos});
        std::memcpy(buffer, m_text.data() + m_pos, n);
        m_pos += n;
        m_bytesRead += n;
        return static_cast<int64_t>(n);
    }
    size_t GetPosition() const { return m_pos; }
    int GetRewinds() const { return m_rewinds; }
    size_t GetBytesRead() const { return m_bytesRead; }

private:
    std::string m_text;
    size_t m_block;
    size_t m_pos = 0;
    int m_rewinds = 0;
    size_t m_bytesRead = 0;
};

// The marked characters of text as '^', the others as ' '.
std::string MarkPattern(const SearchExpr& expr, const std::string& text, bool* matched)
{
    std::vector<unsigned char> marks(text.size() + 1, 0);
    *matched = expr.MarkText(text.c_str(), marks.data(), 0x4);
    std::string pattern;
    for (size_t i = 0; i < text.size(); ++i)
        pattern.push_back((marks[i] & 0x4) ? '^' : ' ');
    return pattern;
}

std::string ErrorText(int code)
{
    char buffer[100];
    GetSearchExprError(code, buffer, sizeof buffer);
    return buffer;
}

struct Case
{
    const char* expression;
    int parse;
    const char* text;
    bool find;
    bool marked;        // MarkText's result
    const char* marks;  // its marked characters as '^'
};

// Expressions and texts with their parse result, Find's and MarkText's results
// and MarkText's marked characters.
const Case kCases[] = {
    // A word matches the beginning of a text word; an upper-case letter makes it case-sensitive.
    {"car", 0, "Cars", true, true, "^^^^"},
    {"car", 0, "CAR", true, true, "^^^"},
    {"Car", 0, "cars", false, false, "    "},
    {"Car", 0, "Cars", true, true, "^^^^"},
    {"\"car\"", 0, "cars", false, false, "    "},
    {"\"car\"", 0, "a car", true, true, "  ^^^"},
    {"car", 0, "scar", false, false, "    "},
    // Adjacent words are a phrase; AND takes them anywhere.
    {"red car", 0, "the red car", true, true, "    ^^^^^^^"},
    {"red car", 0, "a red carpet", true, true, "  ^^^^^^^^^^"},
    {"red car", 0, "the car is red", false, false, "              "},
    {"red AND car", 0, "the car is red", true, true, "    ^^^    ^^^"},
    {"red and car", 0, "the car is red", true, true, "    ^^^    ^^^"},
    {"a a", 0, "a b a a", true, true, "    ^ ^"},
    // Separators inside a word split it; only some close a marked gap.
    {"file-name", 0, "file_name", true, true, "^^^^ ^^^^"},
    {"file-name", 0, "file.name", true, true, "^^^^^^^^^"},
    {"file*", 0, "files", true, true, "^^^^^"},
    // NEAR allows n words between (3 by default) on either side; BEFORE keeps the order.
    {"a NEAR b", 0, "a x y z b", true, true, "^       ^"},
    {"a NEAR b", 0, "a w x y z b", false, false, "           "},
    {"a NEAR(1) b", 0, "b q a", true, true, "^   ^"},
    {"a NEAR (2) b", 0, "a x y b", true, true, "^     ^"},
    {"a NEAR (2) b", 0, "a x y z b", false, false, "         "},
    {"a BEFORE b", 0, "b a", false, false, "   "},
    {"a BEFORE b", 0, "a b", true, true, "^ ^"},
    {"a BEFORE(0) b", 0, "x a b", true, true, "  ^ ^"},
    {"a BEFORE(0) b", 0, "a x b", false, false, "     "},
    {"a NEAR(0 words) b", 0, "b a", true, true, "^ ^"},
    // A word is its own NEAR partner for Find, never for marking.
    {"a NEAR a", 0, "a", true, false, " "},
    {"a NEAR a", 0, "a x a", true, true, "^   ^"},
    // A NEAR of anything but two words or phrases is an AND.
    {"a NEAR b NEAR c", 0, "c x x x x x x a b", true, true, "^             ^ ^"},
    {"a NEAR (b OR c)", 0, "a x x x x x x x c", true, true, "^               ^"},
    // A phrase in a NEAR must be present; its distance counts from any of its first words.
    {"red car NEAR blue", 0, "red bus blue", false, false, "            "},
    {"red car NEAR blue", 0, "red car and blue", true, true, "^^^         ^^^^"},
    {"red car NEAR blue", 0, "red car x red bus blue", true, true, "          ^^^     ^^^^"},
    // NOT never marks.
    {"NOT spam", 0, "eggs and ham", true, true, "            "},
    {"NOT spam", 0, "spammer here", false, false, "            "},
    {"spam AND NOT eggs", 0, "spam ham", true, true, "^^^^    "},
    {"spam OR eggs", 0, "spam and eggs", true, true, "^^^^     ^^^^"},
    {"(NOT spam)", 0, "ham", true, true, "   "},
    {"a AND NOT b", 0, "a c", true, true, "^  "},
    {"NOT NOT spam", 1, "ham", false, false, "   "},
    {"a NOT b", 1, "a", false, false, " "},
    // Quotes: whole words, operators are words, parentheses separate.
    {"\"rock and roll\"", 0, "rock and roll", true, true, "^^^^^^^^^^^^^"},
    {"\"rock and roll\"", 0, "rock roll", false, false, "         "},
    {"rock and roll", 0, "roll the rock", true, true, "^^^^     ^^^^"},
    {"\"a (b)\"", 0, "a b c", true, true, "^^^  "},
    // Errors, and what is dropped at the end.
    {"\"abc", 2, "abc", false, false, "   "},
    {"(a OR b", 3, "a", false, false, " "},
    {"a) b", 1, "a", false, false, " "},
    {"a)", 0, "a", true, true, "^"},
    {"a NOT", 0, "a", true, true, "^"},
    {"a (b)", 1, "a b", false, false, "   "},
    {"(a) b", 1, "a b", false, false, "   "},
    {"a (", 1, "a", false, false, " "},
    {"\"\"", 1, "a", false, false, " "},
    {"\"", 2, "a", false, false, " "},
    {"a AND \"\"", 1, "a", false, false, " "},
    {"AND a", 1, "a", false, false, " "},
    {")", 1, "a", false, false, " "},
    {"()", 1, "a", false, false, " "},
    {"((a))", 0, "a", true, true, "^"},
    {"(a OR b) AND (c OR d)", 0, "b d", true, true, "^ ^"},
    // The end of the text as an operand never matches.
    {"", 0, "anything", false, false, "        "},
    {"   ", 0, "anything", false, false, "        "},
    {"NOT", 0, "anything", true, true, "        "},
    {"a AND", 0, "a", false, false, " "},
    {"a NEAR", 0, "a", false, false, " "},
    {"a OR", 0, "a", true, true, "^"},
    // Find reads the text through the plain-text map; marking reads the raw bytes.
    {"cafe", 0, "Caf\xe9", true, false, "    "},
    {"naive", 0, "na\xefve", true, false, "     "},
    {"x", 0, "a\x01x", true, true, "  ^"},
};

TEST(SearchExpr, CasesParseFindAndMark)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "expression [" << c.expression << "] text [" << c.text << "]");
        SearchExpr expr;
        ASSERT_EQ(expr.Parse(c.expression), c.parse);
        EXPECT_EQ(expr.IsParsed(), c.parse == 0);
        EXPECT_EQ(expr.FindText(c.text), c.find);
        for (size_t block : {size_t{1}, size_t{3}, size_t{4096}}) {
            ChunkedBody body(c.text, block);
            EXPECT_EQ(expr.Find(body), c.find) << "blocks of " << block;
        }
        bool marked = false;
        EXPECT_EQ(MarkPattern(expr, c.text, &marked), c.marks);
        EXPECT_EQ(marked, c.marked);
    }
}

TEST(SearchExpr, ErrorTexts)
{
    EXPECT_EQ(ErrorText(kSearchExprOpenQuote), "Quote sign is not terminated");
    EXPECT_EQ(ErrorText(kSearchExprParentheses), "Mismatched parentheses");
    EXPECT_EQ(ErrorText(kSearchExprInvalid), "Invalid filter expression");
    EXPECT_EQ(ErrorText(0), "Invalid filter expression");
    EXPECT_EQ(ErrorText(99), "Invalid filter expression");
    char small[8];
    GetSearchExprError(kSearchExprParentheses, small, sizeof small);
    EXPECT_STREQ(small, "Mismatc");
}

TEST(SearchExpr, FailedParseLeavesNoTreeAndReparseReplacesIt)
{
    SearchExpr expr;
    EXPECT_FALSE(expr.FindText("a"));
    ASSERT_EQ(expr.Parse("a"), 0);
    EXPECT_TRUE(expr.FindText("a"));
    EXPECT_EQ(expr.Parse("(a"), kSearchExprParentheses);
    EXPECT_FALSE(expr.IsParsed());
    EXPECT_FALSE(expr.FindText("a"));
    unsigned char marks[2] = {};
    EXPECT_FALSE(expr.MarkText("a", marks, 1));
    EXPECT_EQ(marks[0], 0);
    ASSERT_EQ(expr.Parse("b"), 0);
    EXPECT_FALSE(expr.FindText("a"));
    EXPECT_TRUE(expr.FindText("b"));
    EXPECT_FALSE(expr.FindText(nullptr));
    EXPECT_EQ(expr.Parse(nullptr), 0);
    EXPECT_FALSE(expr.FindText("b"));
}

TEST(SearchExpr, FindRewindsAndStopsReadingWhenNothingCanChange)
{
    SearchExpr expr;
    ASSERT_EQ(expr.Parse("alpha OR beta"), 0);
    const std::string text = "alpha beta " + std::string(100000, 'x') + " gamma";
    ChunkedBody body(text, 16);
    EXPECT_TRUE(expr.Find(body));
    EXPECT_EQ(body.GetRewinds(), 2);
    EXPECT_EQ(body.GetPosition(), 0u);
    EXPECT_LT(body.GetBytesRead(), 100u);

    // A phrase needs every position, so the whole body is read.
    ASSERT_EQ(expr.Parse("x gamma"), 0);
    ChunkedBody whole(text, 16);
    EXPECT_TRUE(expr.Find(whole));
    EXPECT_EQ(whole.GetBytesRead(), text.size());
}

TEST(SearchExpr, WordsKeepTheirFirst80Or79Characters)
{
    const std::string w80(80, 'k');
    SearchExpr expr;
    // The search word keeps 80 characters and then is a prefix of any longer text word.
    ASSERT_EQ(expr.Parse((w80 + "zzz").c_str()), 0);
    EXPECT_TRUE(expr.FindText((w80 + "q").c_str()));
    EXPECT_FALSE(expr.FindText(std::string(79, 'k').c_str()));
    // A quoted word equals a longer text word cut to 80 characters.
    ASSERT_EQ(expr.Parse(("\"" + w80 + "\"").c_str()), 0);
    EXPECT_TRUE(expr.FindText((w80 + "more").c_str()));
    // Marking compares 79 characters, which an 80-character word never prefixes.
    bool marked = true;
    MarkPattern(expr, w80 + "more", &marked);
    EXPECT_FALSE(marked);
    ASSERT_EQ(expr.Parse(std::string(79, 'k').c_str()), 0);
    EXPECT_EQ(MarkPattern(expr, w80 + " k", &marked), std::string(80, '^') + "  ");
    EXPECT_TRUE(marked);
}

TEST(SearchExpr, MarkingKeepsOtherBitsAndClosesOneCharacterGaps)
{
    SearchExpr expr;
    ASSERT_EQ(expr.Parse("o AND reilly AND com"), 0);
    const std::string text = "o'reilly@x com/o";
    std::vector<unsigned char> marks(text.size(), 0x80);
    ASSERT_TRUE(expr.MarkText(text.c_str(), marks.data(), 0x1));
    std::string pattern;
    for (unsigned char m : marks) {
        EXPECT_EQ(m & 0x80, 0x80);
        pattern.push_back((m & 1) ? '^' : ' ');
    }
    // The apostrophe is closed; "x" is a word, not a gap; the slash before the
    // last character lies beyond the gaps looked at.
    EXPECT_EQ(pattern, "^^^^^^^^   ^^^ ^");
}

TEST(SearchExpr, ParenthesesNestTo256)
{
    SearchExpr expr;
    const std::string deep = std::string(256, '(') + "NOT a" + std::string(256, ')');
    ASSERT_EQ(expr.Parse(deep.c_str()), 0);
    EXPECT_TRUE(expr.FindText("b"));
    EXPECT_FALSE(expr.FindText("a"));
    const std::string deeper = std::string(257, '(') + "a" + std::string(257, ')');
    EXPECT_EQ(expr.Parse(deeper.c_str()), kSearchExprInvalid);
}

// Hostile expressions and texts follow: each must finish (the CTest time-out
// catches a hang) with the right result.

TEST(SearchExpr, HostileParenthesesAndQuotes)
{
    SearchExpr expr;
    EXPECT_EQ(expr.Parse(std::string(100000, '(').c_str()), kSearchExprInvalid);
    EXPECT_EQ(expr.Parse((std::string(100000, '(') + "a" + std::string(100000, ')')).c_str()), kSearchExprInvalid);
    EXPECT_EQ(expr.Parse(std::string(100001, '"').c_str()), kSearchExprOpenQuote);
    EXPECT_EQ(expr.Parse(std::string(100000, '"').c_str()), kSearchExprInvalid);
    EXPECT_EQ(expr.Parse((std::string(100001, '"') + "a").c_str()), kSearchExprOpenQuote);
}

TEST(SearchExpr, HostileMegabyteWord)
{
    SearchExpr expr;
    const std::string big(1 << 20, 'w');
    ASSERT_EQ(expr.Parse(big.c_str()), 0);
    EXPECT_TRUE(expr.FindText(big.c_str()));
    EXPECT_FALSE(expr.FindText(std::string(79, 'w').c_str()));
    ASSERT_EQ(expr.Parse("www"), 0);
    EXPECT_TRUE(expr.FindText(big.c_str()));
    bool marked = false;
    const std::string bigMarks = MarkPattern(expr, big, &marked);
    EXPECT_TRUE(marked);
    EXPECT_EQ(bigMarks, std::string(big.size(), '^'));
}

// A distance beyond 32 bits parses and is capped.
TEST(SearchExpr, HostileDistance)
{
    SearchExpr expr;
    bool marked = false;
    ASSERT_EQ(expr.Parse("a NEAR(99999999999) b"), 0);
    std::string apart = "b";
    for (int i = 0; i < 100000; ++i)
        apart += " x";
    apart += " a";
    EXPECT_TRUE(expr.FindText(apart.c_str()));
    EXPECT_EQ(MarkPattern(expr, apart, &marked), "^" + std::string(apart.size() - 2, ' ') + "^");
    EXPECT_TRUE(marked);
    ASSERT_EQ(expr.Parse("a BEFORE(99999999999) b"), 0);
    EXPECT_FALSE(expr.FindText(apart.c_str()));
    EXPECT_TRUE(expr.FindText("a x b"));
}

TEST(SearchExpr, HostileChainsOf50000Terms)
{
    SearchExpr expr;
    bool marked = false;
    std::string chain;
    for (int i = 0; i < 50000; ++i)
        chain += (i ? " OR t" : "t") + std::to_string(i) + "z";
    ASSERT_EQ(expr.Parse(chain.c_str()), 0);
    EXPECT_TRUE(expr.FindText("nothing but t49999z here"));
    EXPECT_FALSE(expr.FindText("nothing here t50000z"));
    EXPECT_EQ(MarkPattern(expr, "see t31415z", &marked), "    ^^^^^^^");
    EXPECT_TRUE(marked);
    std::string andChain;
    for (int i = 0; i < 50000; ++i)
        andChain += (i ? " AND NOT t" : "NOT t") + std::to_string(i) + "z";
    ASSERT_EQ(expr.Parse(andChain.c_str()), 0);
    EXPECT_TRUE(expr.FindText("t50000z"));
    EXPECT_FALSE(expr.FindText("t7z"));
}

// NEAR(1000000) over a 200,000-character body of one word: every word is
// within reach of every other.
TEST(SearchExpr, HostileNearOverALongBody)
{
    SearchExpr expr;
    bool marked = false;
    std::string body;
    for (int i = 0; i < 100000; ++i)
        body += "x ";
    ASSERT_EQ(expr.Parse("x NEAR(1000000) x"), 0);
    EXPECT_TRUE(expr.FindText(body.c_str()));
    // Every x and every blank between two of them is marked.
    const std::string allButLast = std::string(body.size() - 1, '^') + " ";
    EXPECT_EQ(MarkPattern(expr, body, &marked), allButLast);
    EXPECT_TRUE(marked);
    ASSERT_EQ(expr.Parse("x BEFORE(1000000) x"), 0);
    EXPECT_EQ(MarkPattern(expr, body, &marked), allButLast);
    EXPECT_TRUE(marked);

    // One 200,000-character word: a single word is no NEAR pair for marking.
    const std::string oneWord(200000, 'x');
    ASSERT_EQ(expr.Parse("x NEAR(1000000) x"), 0);
    EXPECT_TRUE(expr.FindText(oneWord.c_str()));
    MarkPattern(expr, oneWord, &marked);
    EXPECT_FALSE(marked);
}

TEST(SearchExpr, ThreadsSearchWhileTheExpressionIsParsedAgain)
{
    SearchExpr expr;
    ASSERT_EQ(expr.Parse("alpha NEAR beta"), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                // Both expressions match the first text and neither the second.
                if (!expr.FindText("one alpha two beta") || expr.FindText("gamma delta"))
                    wrong.fetch_add(1);
                unsigned char marks[32] = {};
                if (!expr.MarkText("one alpha two beta", marks, 1) || marks[4] != 1)
                    wrong.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(expr.Parse(i % 2 ? "alpha NEAR beta" : "alpha AND (beta OR epsilon)"), 0);
    stop.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The newsgroup exclusion (configuration tag 110) compiles as a search
// expression unless it is marked as a regular expression.
TEST(SearchExpr, ConfigurationExclusionCompilesAndMatches)
{
    cfg.exclusionIsRegex = 0;
    cfg.SetExclusionText("binaries AND NOT (pictures OR sounds)");
    EXPECT_TRUE(cfg.HasCompiledExclusion());
    EXPECT_TRUE(cfg.ExclusionMatches("alt.binaries.test"));
    EXPECT_FALSE(cfg.ExclusionMatches("alt.binaries.pictures.misc"));
    EXPECT_FALSE(cfg.ExclusionMatches("comp.lang.c"));
    cfg.SetExclusionText("(binaries");
    EXPECT_FALSE(cfg.HasCompiledExclusion());
    EXPECT_FALSE(cfg.ExclusionMatches("alt.binaries.test"));
    cfg.SetExclusionText(nullptr);
    EXPECT_FALSE(cfg.HasCompiledExclusion());
}

// A text that does not compile says why, in the words of its own kind; the
// text stays stored without a compiled form.
TEST(SearchExpr, ConfigurationExclusionGivesTheErrorText)
{
    struct Case
    {
        int regex;
        const char* text;
        bool compiles;
        const char* error;
    };
    const Case cases[] = {
        {0, "\"spam", false, "Quote sign is not terminated"},
        {0, "(spam", false, "Mismatched parentheses"},
        {0, "spam OR ham", true, ""},
        {0, "", true, ""},
        {1, "\"spam", false, nullptr},  // the regular expression's own text
        {1, "spam|ham", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        cfg.exclusionIsRegex = c.regex;
        std::string error = "unchanged";
        EXPECT_EQ(cfg.SetExclusionText(c.text, &error), c.compiles);
        EXPECT_EQ(cfg.exclusionText.Get(), c.text);
        EXPECT_EQ(cfg.HasCompiledExclusion(), c.compiles && c.text[0] != '\0');
        if (c.compiles) {
            EXPECT_EQ(error, "unchanged");
        } else if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_FALSE(error.empty() || error == "unchanged");
        }
    }
    cfg.exclusionIsRegex = 0;
    cfg.SetExclusionText("spam");
    cfg.DropCompiledExclusion();
    EXPECT_FALSE(cfg.HasCompiledExclusion());
    EXPECT_EQ(cfg.exclusionText.Get(), "spam");
    cfg.SetExclusionText(nullptr);
}

}  // namespace
