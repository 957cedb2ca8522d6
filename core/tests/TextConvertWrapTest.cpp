// Rewrapping: quotes, the signature separator, long words, reflowing and the
// CR LF form, plus properties that must hold for any paragraph.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/TextConvert.h"
#include "core/memalloc.h"

namespace {

// Runs WordWrapText and takes charge of the block it returns: the text is copied into a string
// before the block is freed, so the tables can compare values without any cleanup.
std::string Wrap(const std::string& text, int width, bool keepQuotes, bool crlf)
{
    char* block = WordWrapText(text.c_str(), width, keepQuotes, crlf);
    TrackedBlockInfo info{};
    if (InspectTrackedBlock(block, &info)) {
        EXPECT_STREQ(info.type, "string");
    }
    std::string result = block;
    memfree(block);
    return result;
}

struct WrapCase
{
    const char* name;
    std::string in;
    int width;
    bool keepQuotes;
    bool crlf;
    std::string out;
};

TEST(TextConvertWrap, Table)
{
    const std::string x50(50, 'x');
    // The quote prefix counts towards the width: "> aaaa bbbb cccc" has 16 columns, and " dddd"
    // would make 21, over 20. In valid UTF-8 a character is one column, so five words of three
    // characters and four blanks make 19, though they take 29 bytes. In the row with stray \xe9
    // bytes the count is 2 + 1 + 8 + 1 + 8 = 20 bytes, and the line ends there. The rows that keep
    // quotes also keep each source line end.
    const WrapCase cases[] = {
        {"width below 20 counts as 20", "aaaa bbbb cccc dddd eeee ffff", 10, false, false,
         "aaaa bbbb cccc dddd\neeee ffff\n"},
        {"single line ends reflow", "one two\nthree four\n", 40, false, false, "one two three four\n"},
        {"an empty line stays", "one\n\ntwo\n", 40, false, false, "one\n\ntwo\n"},
        {"an indented line stays", "one\n  two\n", 40, false, false, "one\n  two\n"},
        {"quote prefix carried", "> aaaa bbbb cccc dddd eeee ffff gggg\n", 20, true, false,
         "> aaaa bbbb cccc\n> dddd eeee ffff\n> gggg\n"},
        {"each line keeps its own prefix", ">> aaaa bbbb cccc dddd eeee\n> x\n", 20, true, false,
         ">> aaaa bbbb cccc\n>> dddd eeee\n> x\n"},
        {"a prefix blank is no break point", "> " + std::string(30, 'x') + "\n", 20, true, false,
         "> " + std::string(30, 'x') + "\n"},
        {"signature separator keeps its blank", "Regards\n-- \nJoe\n", 40, true, false, "Regards\n-- \nJoe\n"},
        {"signature separator in CR LF text", "Regards\r\n-- \r\nJoe\r\n", 40, true, true, "Regards\r\n-- \r\nJoe\r\n"},
        {"other trailing blanks go", "Regards   \nJoe\n", 40, true, false, "Regards\nJoe\n"},
        {"a long word overflows its own line", "short " + x50 + " end", 20, false, false, "short\n" + x50 + "\nend\n"},
        {"a long word alone", std::string(30, 'x'), 20, false, false, std::string(30, 'x') + "\n"},
        {"a blank at the width ends the line", std::string(20, 'a') + " b", 20, false, false,
         std::string(20, 'a') + "\nb\n"},
        {"a reflowed line end at the width", std::string(20, 'a') + "\nbb cc", 20, false, false,
         std::string(20, 'a') + "\nbb cc\n"},
        {"line ends near the end are hard", "a\nb", 40, false, true, "a\r\nb\r\n"},
        {"trailing line ends collapse", "abc\n\n\n\n", 40, false, false, "abc\n"},
        {"CRs are dropped", "ab\rcd", 40, false, false, "abcd\n"},
        {"UTF-8 sequences take one column each",
         "\u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9", 20, false, false,
         "\u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9\n\u00e9t\u00e9\n"},
        {"UTF-8 quote carried",
         "> \u20ac\u20ac\u20ac\u20ac \u20ac\u20ac\u20ac\u20ac \u20ac\u20ac\u20ac\u20ac \u20ac\u20ac\u20ac\u20ac\n", 20,
         true, false,
         "> \u20ac\u20ac\u20ac\u20ac \u20ac\u20ac\u20ac\u20ac \u20ac\u20ac\u20ac\u20ac\n> \u20ac\u20ac\u20ac\u20ac\n"},
        {"8-bit text that is not UTF-8 counts bytes",
         "\xe9\xe9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9", 20, false, false,
         "\xe9\xe9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9\n"},
        {"a long UTF-8 word is never split", std::string(30, 'x') + "\u00e9\u00e9 b", 20, false, false,
         std::string(30, 'x') + "\u00e9\u00e9\nb\n"},
        {"empty text", "", 40, false, false, "\n"},
        {"empty text, CR LF", "", 40, true, true, "\r\n"},
    };
    for (const WrapCase& c : cases)
        EXPECT_EQ(Wrap(c.in, c.width, c.keepQuotes, c.crlf), c.out) << c.name;
}

TEST(TextConvertWrap, NullTextGivesOneLineEnd)
{
    // Null behaves like empty text: the result is a block with one line end that the caller must
    // free.
    char* block = WordWrapText(nullptr, 40, true, false);
    EXPECT_STREQ(block, "\n");
    memfree(block);
}

TEST(TextConvertWrap, TheInputIsNotChanged)
{
    // The sample has a quote, a line to wrap and a signature separator, so the steps that rewrite
    // text all run while the source must stay as it was.
    const std::string original = "> quoted text that is long enough to be wrapped twice over\n-- \nsig\n";
    std::string text = original;
    Wrap(text, 20, true, true);
    EXPECT_EQ(text, original);
}

// Strips what wrapping may add or remove: blanks, line ends and quote marks.
std::string Visible(const std::string& text)
{
    // The generated words hold only lower-case letters, so nothing that belongs to a word is
    // stripped. Equal results mean the same letters in the same order.
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n' && c != '>')
            out += c;
    return out;
}

// Paragraphs of words no longer than 10 characters: every line fits the width,
// no word is lost, split or reordered, and the line ends have one form.
TEST(TextConvertWrap, ParagraphsFitTheWidthAndKeepEveryWord)
{
    // A fixed seed gives the same 2000 paragraphs on each run, so a failure can be repeated.
    std::mt19937 random(149);
    for (int round = 0; round < 2000; ++round) {
        // Widths run from 20 to 79. Anything below 20 would be raised to 20 by the routine, and
        // the length check further down would then fail. A word of 10 letters after "> " needs 12
        // columns, so no word has to overflow its line.
        const int width = 20 + static_cast<int>(random() % 60);
        const bool keepQuotes = random() % 2;
        const bool crlf = random() % 2;
        std::string text;
        // Zero words is a possible draw, which brings empty text and a lone quote mark into the
        // test.
        const int words = static_cast<int>(random() % 80);
        for (int w = 0; w < words; ++w) {
            const int length = 1 + static_cast<int>(random() % 10);
            for (int k = 0; k < length; ++k)
                text += static_cast<char>('a' + random() % 26);
            // Of ten values, 0 gives LF, 1 gives CR LF and the other eight a blank, so both line
            // ends occur mixed in one text. With quotes kept, each line end is followed by a new
            // "> ".
            const unsigned gap = random() % 10;
            const char* lineEnd = gap == 0 ? "\n" : "\r\n";
            text += gap > 1 ? " " : keepQuotes ? std::string(lineEnd) + "> " : std::string(lineEnd);
        }
        const std::string quoted = keepQuotes ? "> " + text : text;
        const std::string wrapped = Wrap(quoted, width, keepQuotes, crlf);

        EXPECT_EQ(Visible(wrapped), Visible(quoted));
        // An empty result would make the subtraction in the next check wrap round, so the test has
        // to stop here.
        ASSERT_FALSE(wrapped.empty());
        const std::string end = crlf ? "\r\n" : "\n";
        EXPECT_EQ(wrapped.compare(wrapped.size() - end.size(), end.size(), end), 0);
        size_t start = 0;
        while (start < wrapped.size()) {
            size_t lf = wrapped.find('\n', start);
            std::string line = wrapped.substr(start, lf - start);
            if (crlf) {
                // The assertion guards back(), which must not be called on an empty string. The CR
                // is then removed so that it does not count towards the width.
                ASSERT_FALSE(line.empty()) << "bare LF in " << wrapped;
                ASSERT_EQ(line.back(), '\r');
                line.pop_back();
            }
            EXPECT_EQ(line.find('\r'), std::string::npos);
            // All characters here are single bytes, so the size of a line is its number of
            // columns.
            EXPECT_LE(line.size(), static_cast<size_t>(width)) << line;
            if (keepQuotes) {
                // Searching backwards from position 0 can match only at the start of the line, so
                // this asks whether each line, wrapped ones included, begins with the prefix.
                EXPECT_EQ(line.rfind("> ", 0), 0u) << line;
            }
            start = lf + 1;
        }
    }
}

}  // namespace
