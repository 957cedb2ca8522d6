// The printed page layout: lines of a number of characters, pages of a
// number of lines, TAB stops, form feeds, and the rewrap counted in
// characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/PrintLayout.h"

namespace {

using Pages = std::vector<std::vector<std::string>>;

// Keeps just the lines of each page, so a whole layout can be compared as nested lists.
Pages Lay(const std::string& text, int lineLength, int linesPerPage)
{
    Pages out;
    for (const PrintedPage& page : LayOutPages(text, lineLength, linesPerPage))
        out.push_back(page.lines);
    return out;
}

// Characters (code points) of a UTF-8 text.
size_t Characters(const std::string& utf8)
{
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are skipped: é is C3 A9 and counts once,
    // for C3.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace

TEST(PrintLayout, LinesAndPages)
{
    struct Case
    {
        const char* what;
        std::string text;
        int lineLength;
        int linesPerPage;
        // {{}} is one page without lines, which is not the same as a layout without pages.
        Pages pages;
    };
    // A TAB moves to the next multiple of four: x is printed at column 4, and two more TABs take y
    // to 12. From column 3 that is a single blank, and in a line of 3 characters the line's end
    // stops it first. A line end or form feed right after a full line adds no empty line, so
    // "abcd\nef" in 4 columns is two lines. An empty page between two form feeds holds one empty
    // line, while empty lines and form feeds at the text's end are dropped.
    const std::vector<Case> cases = {
        {"an empty text is one page without lines", "", 10, 3, {{}}},
        {"only line ends and form feeds print nothing", "\n\n\f\r\n  \n", 10, 3, {{}}},
        {"lines fill pages in order", "a\nb\nc\nd\ne\n", 10, 2, {{"a", "b"}, {"c", "d"}, {"e"}}},
        {"a text that fills its last page leaves no empty page", "a\nb\nc\nd\n", 10, 2, {{"a", "b"}, {"c", "d"}}},
        {"a form feed ends the page", "a\fb\nc", 10, 5, {{"a"}, {"b", "c"}}},
        {"form feeds in a row give a page each", "a\f\fb", 10, 5, {{"a"}, {""}, {"b"}}},
        {"a form feed at the end adds no page", "a\nb\f\n\n", 10, 5, {{"a", "b"}}},
        {"TABs stop at columns 4, 8 and 12", "\tx\t\ty\n\t\t\tz", 40, 5, {{"    x       y", "            z"}}},
        {"a TAB is at least one blank", "abc\td", 40, 5, {{"abc d"}}},
        {"a long line continues on the next", "abcdefghij", 4, 5, {{"abcd", "efgh", "ij"}}},
        {"no empty line after a full line", "abcd\nef\nghij\r\nk", 4, 5, {{"abcd", "ef", "ghij", "k"}}},
        {"a form feed right after a full line ends its page", "abcd\fef", 4, 5, {{"abcd"}, {"ef"}}},
        {"an empty line after a full one stays", "abcd\n\nef", 4, 5, {{"abcd", "", "ef"}}},
        {"a TAB near the end of a line fills it", "ab\tc", 3, 5, {{"ab ", "c"}}},
        {"other control characters are dropped", "a\x01\x1b[b\rc\x7f", 10, 5, {{"a[bc\x7f"}}},
        {"columns count characters, not bytes",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x",
         4,
         5,
         {{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "x"}}},
        {"a page of no lines still takes one", "a\nb\nc", 10, 0, {{"a"}, {"b"}, {"c"}}},
        {"a line of no characters still takes one", "ab", 0, 5, {{"a", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.pages, Lay(c.text, c.lineLength, c.linesPerPage));
    }
}

TEST(PrintLayout, ManyPagesKeepEveryLineAndTheLimits)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "line " + std::to_string(i) + (i % 7 == 0 ? std::string(70, 'x') : std::string()) + "\n";
    // A line with the added x's is 76 to 78 characters long, so at 60 columns it takes two printed
    // lines and no more.
    const std::vector<PrintedPage> pages = LayOutPages(text, 60, 55);
    size_t lines = 0;
    for (const PrintedPage& page : pages) {
        EXPECT_LE(page.lines.size(), 55u);
        // No page may be left without lines when the text has some.
        EXPECT_FALSE(page.lines.empty());
        for (const std::string& line : page.lines)
            EXPECT_LE(Characters(line), 60u);
        lines += page.lines.size();
    }
    // Every seventh line runs over 60 characters and takes two.
    EXPECT_EQ(1000u + 143u, lines);
    // Division rounded up: 1143 lines at 55 a page fill 20 pages and need a 21st for the other 43.
    EXPECT_EQ((lines + 54) / 55, pages.size());
}

TEST(PrintLayout, BothEncodingsDecodeLineByLine)
{
    // The encoding is decided for each line: the first is valid UTF-8 and stays, while \xE9 and
    // \x80 in the second are read as Windows-1252 and become é and €. The CRLF line ends come
    // through unchanged.
    const std::string stored = "UTF-8: caf\xC3\xA9\r\nCP1252: caf\xE9 \x80\n\nend";
    EXPECT_EQ("UTF-8: caf\xC3\xA9\r\nCP1252: caf\xC3\xA9 \xE2\x82\xAC\n\nend", DecodePrintText(stored));
    EXPECT_EQ("", DecodePrintText(""));
}

TEST(PrintLayout, TheRewrapCountsCharacters)
{
    // Twenty words of four accented letters: by bytes a line of 24 columns
    // would hold only two of them.
    std::string word = "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB";
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += (i ? " " : "") + word;
    text += "\n> quoted \xC3\xA9 line that is long enough to be wrapped at least once here\n";
    const std::string wrapped = WrapPrintText(text, 24);
    std::vector<std::string> lines;
    size_t start = 0;
    // Collects each line that ends in a line feed, without it.
    for (size_t end; (end = wrapped.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(wrapped.substr(start, end - start));
    // Twenty words at five a line make four lines, and the quoted line adds at least two. The
    // check also guards lines[0] and lines.back() below.
    ASSERT_GE(lines.size(), 6u);
    // 24 columns hold five words and their blanks (24 characters).
    EXPECT_EQ(word + " " + word + " " + word + " " + word + " " + word, lines[0]);
    for (const std::string& line : lines)
        EXPECT_LE(Characters(line), 24u) << line;
    // Quoted lines keep their prefix when continued; no character is lost.
    EXPECT_EQ(0u, lines.back().rfind("> ", 0));
    // Wrapping may change blanks, line ends and quote signs, so these are left out on both sides;
    // the other bytes must be the same and in the same order.
    std::string squeezed;
    for (char c : wrapped)
        if (c != ' ' && c != '\n' && c != '>')
            squeezed += c;
    std::string expected;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '>')
            expected += c;
    EXPECT_EQ(expected, squeezed);
}

TEST(PrintLayout, Heading) { EXPECT_EQ("Owl talk -- Page 12", PageHeading("Owl talk", 12)); }
