// The attribution line (every code, the default template, the buffer's
// limits) and the quoted text a paste inserts (rewrapping, prefixes, nothing
// cut, UTF-8 columns).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "compose/Quoting.h"
#include "core/Dates.h"

namespace {

// Drives ExpandAttributionTemplate and QuoteText through tables of inputs and exact outputs.
// Answered supplies one fixed message to answer, and Expand runs a template through a buffer of a
// chosen size and returns a plain string, so the tests of codes, line breaks and limits only
// compare strings. Quoting is first checked by exact text, then on long generated paragraphs by
// properties. There Words reduces source and result to their bare words, so that new line breaks
// and prefixes do not count as differences while a lost or moved word does.
AttributionInfo Answered(const std::string& from = "Jane Doe <jane@example.com>")
{
    AttributionInfo info;
    info.from = from;
    info.replyTo = "reply@example.com";
    info.organization = "Example Org";
    info.newsgroup = "alt.test";
    info.messageId = "<id1@example.com>";
    info.subject = "Weekly notes";
    info.date = DateTimeToSeconds(2009, 1, 5, 14, 3, 11);  // the tests run in UTC
    info.lines = 42;
    return info;
}

// The returned length must equal the distance to the terminating null; checking it here covers
// every pattern the tests expand. Only then is the string cut from the buffer size to that length.
std::string Expand(const char* pattern, const AttributionInfo& info, int size = kAttributionSize)
{
    std::string out(static_cast<size_t>(size), '\0');
    const int length = ExpandAttributionTemplate(pattern, info, out.data(), size);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(out.c_str())) << pattern;
    out.resize(static_cast<size_t>(length));
    return out;
}

TEST(ExpandAttribution, EveryCode)
{
    const std::string end = "\r\n\r\n";
    struct Case
    {
        const char* pattern;
        std::string from;
        std::string expected;
    };
    // The two senders separate the name codes: with a bare address %s, %1s and %2s write nothing,
    // not even empty brackets or quotes, and only %3s falls back to the address.
    const std::string named = "Jane Doe <jane@example.com>";
    const std::string bare = "jane@example.com";
    // Output that holds text ends in two line breaks, output without text gets none added: "%n"
    // stays one break and "%x" stays empty. Unknown codes vanish together with their number, as
    // does a code cut off by the end of the pattern ("a%", "%12"). In "%12d" both digits form one
    // number, which selects no special date form and gives the default one.
    const Case cases[] = {
        {"%%", named, "%" + end},
        {"%a", named, "jane@example.com" + end},
        {"%f", named, named + end},
        {"%F", named, named + end},
        {"%d", named, " 5-Jan-2009" + end},
        {"%0d", named, " 5-Jan-2009" + end},
        {"%1d", named, "Jan 5, 2009" + end},
        {"%2d", named, "Mon, 5 Jan 2009 14:03:11 GMT" + end},
        {"%3d", named, " 5-Jan-2009" + end},
        {"%12d", named, " 5-Jan-2009" + end},
        {"%g", named, "alt.test" + end},
        {"%i", named, "<id1@example.com>" + end},
        {"%l", named, "42" + end},
        {"%n", named, "\r\n"},
        {"%o", named, "Example Org" + end},
        {"%r", named, "reply@example.com" + end},
        {"%u", named, "Weekly notes" + end},
        {"%U", named, "Weekly notes" + end},
        {"%s", named, "Jane Doe" + end},
        {"%1s", named, "(Jane Doe)" + end},
        {"%2s", named, "\"Jane Doe\"" + end},
        {"%3s", named, "Jane Doe" + end},
        {"%s", "jane@example.com (Jane Doe)", "Jane Doe" + end},
        {"%1s", "\"Jane Doe\" <jane@example.com>", "(Jane Doe)" + end},
        {"%s", bare, ""},
        {"%1s", bare, ""},
        {"%2s", bare, ""},
        {"%3s", bare, bare + end},
        {"%3s", "Jane Doe", ""},  // no address in the From text
        {"%x", named, ""},
        {"%7q", named, ""},
        {"a%", named, "a" + end},
        {"100%", named, "100" + end},
        {"%12", named, ""},
        {"", named, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expand(c.pattern, Answered(c.from)), c.expected) << c.pattern << " with " << c.from;
}

// Only %d and %s read the number; every other code writes the same with any n.
TEST(ExpandAttribution, NumbersOnlyChangeDateAndName)
{
    const AttributionInfo info = Answered();
    // The letters are the codes in both cases, without d and s. For 'f' and "12" the pattern is
    // "%12f", which must expand like "%f"; the leading percent sign tests "%12%" against "%%" in
    // the same way.
    for (const char code : std::string("%afgilnoruAFGILNORU")) {
        const std::string plain = Expand((std::string("%") + code).c_str(), info);
        for (const char* n : {"0", "1", "2", "3", "12"}) {
            const std::string pattern = std::string("%") + n + code;
            EXPECT_EQ(Expand(pattern.c_str(), info), plain) << pattern;
        }
    }
}

TEST(ExpandAttribution, TrailingLineBreaks)
{
    // Breaks at the end are topped up to two after text, and further ones are kept: "Quote:%n"
    // gains one, "Quote:%n%n" none, and three stay three. Breaks in front of the text do not
    // count, so "%nQuote:" still gains both.
    const struct
    {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"Quote:", "Quote:\r\n\r\n"},           {"Quote:%n", "Quote:\r\n\r\n"}, {"Quote:%n%n", "Quote:\r\n\r\n"},
        {"Quote:%n%n%n", "Quote:\r\n\r\n\r\n"}, {"%n%n%n", "\r\n\r\n\r\n"},     {"%nQuote:", "\r\nQuote:\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expand(c.pattern, Answered()), c.expected) << c.pattern;
}

// The default template with a message dated 5 January 2009.
TEST(ExpandAttribution, DefaultTemplate)
{
    // One of the two blanks after "On" belongs to the date, whose day is padded to two places.
    EXPECT_EQ(Expand(kDefaultAttribution, Answered("F <f@example.com>")),
              "\r\nOn  5-Jan-2009, F <f@example.com> wrote:\r\n\r\n");
}

// Output stops 25 characters short of the buffer; a text that does not fit
// is left out whole, a date needing four characters more than its length.
TEST(ExpandAttribution, BufferLimits)
{
    const AttributionInfo info = Answered();
    // The From text has 27 characters: a buffer of 52 leaves exactly that much room, one of 51
    // leaves 26 and drops the text. The closing line breaks are written into the reserved 25.
    EXPECT_EQ(Expand("%f", info, 25 + 27), "Jane Doe <jane@example.com>\r\n\r\n");
    EXPECT_EQ(Expand("%f", info, 25 + 26), "");
    // A value that does not fit is skipped without ending the expansion, so "cd" still follows
    // "ab" within the room of four.
    EXPECT_EQ(Expand("ab%fcd", info, 25 + 4), "abcd\r\n\r\n");
    // The date is 11 characters long and so needs room for 15; with 14 it is left out.
    EXPECT_EQ(Expand("%d", info, 25 + 11 + 4), " 5-Jan-2009\r\n\r\n");
    EXPECT_EQ(Expand("%d", info, 25 + 11 + 3), "");
    // Literal characters, unlike a code's value, are cut where the room ends.
    EXPECT_EQ(Expand("abcdefgh", info, 25 + 3), "abc\r\n\r\n");
    // A buffer smaller than the reserve has no room at all and yields an empty string, without
    // line breaks.
    EXPECT_EQ(Expand("%f", info, 10), "");
}

// Joins numbered words with single blanks, as in "w0 w1 w2". The numbers make each word of a
// paragraph unique, so a dropped or swapped one shows in the comparison.
std::string Paragraph(int words, const std::string& word)
{
    std::string text;
    for (int i = 0; i < words; ++i)
        text += (i ? " " : "") + word + std::to_string(i);
    return text;
}

// Each whitespace-separated word of text that is not a quote mark, in order.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        // Marks written together, as in ">>", shrink to an empty word, which is then skipped. A
        // source word that begins with '>' would lose that character on both sides of a
        // comparison.
        while (!word.empty() && word[0] == '>')
            word.erase(0, 1);
        // "Quoted:" is a prefix used by NothingIsCut and would otherwise count as text, so source
        // texts must not contain that word.
        if (!word.empty() && word != "Quoted:")
            words.push_back(word);
    }
    return words;
}

TEST(QuoteText, Cases)
{
    // The lengths are chosen for the rewrap edge: 36 + 1 + 37 is 74, which fits column 76 less the
    // two characters of "> ". Column 75 leaves 73, so the second word moves down. In the line that
    // is already quoted, its own "> " takes two more characters, and the second word moves down
    // even at column 76.
    const std::string x36(36, 'x');
    const std::string y37(37, 'y');
    const std::string attribution = "\r\nOn  5-Jan-2009, F wrote:\r\n\r\n";
    struct Case
    {
        const char* name;
        std::string text;
        std::string prefix;
        int column;
        std::string attribution;
        std::string expected;
    };
    // In the UTF-8 case each word is three columns but five bytes. Column 22 leaves 20: five words
    // with their blanks take 19 and fit, a sixth would make 23. Counting bytes would break the
    // line after three words.
    const Case cases[] = {
        {"every line prefixed after the attribution", "one\ntwo", "> ", 0, attribution,
         attribution + "> one\r\n> two\r\n\r\n"},
        {"no attribution gives CR LF first", "one\r\ntwo", "> ", 0, "", "\r\n> one\r\n> two\r\n\r\n"},
        {"leading and trailing line ends and blanks go", "\r\n\nfirst  \n\n \r\n", "> ", 0, "", "\r\n> first\r\n\r\n"},
        {"an empty line keeps its prefix", "a\n\nb", "> ", 0, "", "\r\n> a\r\n> \r\n> b\r\n\r\n"},
        {"a quoted line is quoted again", "> old\nnew", "> ", 0, "", "\r\n> > old\r\n> new\r\n\r\n"},
        {"column 76 with \"> \" rewraps at 74", x36 + " " + y37 + " z", "> ", 76, "",
         "\r\n> " + x36 + " " + y37 + "\r\n> z\r\n\r\n"},
        {"column 75 rewraps at 73", x36 + " " + y37 + " z", "> ", 75, "",
         "\r\n> " + x36 + "\r\n> " + y37 + " z\r\n\r\n"},
        {"continued lines keep their quote marks", "> " + x36 + " " + y37 + " z", "> ", 76, "",
         "\r\n> > " + x36 + "\r\n> > " + y37 + " z\r\n\r\n"},
        {"UTF-8 sequences take one column",
         "\u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9", "> ", 22, "",
         "\r\n> \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9\r\n> \u00e9t\u00e9\r\n\r\n"},
        {"empty text", "", "> ", 76, "", "\r\n> \r\n\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteText(c.text, c.prefix, c.column, c.attribution), c.expected) << c.name;
}

// Long paragraphs with nested quotes, an 8-character prefix at a narrow
// column, and long texts: every word arrives, in order, and every line but
// those of a word longer than the column fits it.
TEST(QuoteText, NothingIsCut)
{
    // Each paragraph is one very long line at its own quote depth, two, one and none, so
    // rewrapping has to carry the right marks onto many continued lines.
    const std::string nested =
        ">> " + Paragraph(400, "deep") + "\n> " + Paragraph(300, "mid") + "\n" + Paragraph(500, "own") + "\n";
    const struct
    {
        std::string text;
        std::string prefix;
        int column;
    } cases[] = {
        {nested, "> ", 76},
        {nested, "Quoted: ", 20},
        {nested, "Quoted: ", 0},
        {Paragraph(20000, "w"), "Quoted: ", 20},
    };
    for (const auto& c : cases) {
        const std::string quoted = QuoteText(c.text, c.prefix, c.column, "Attribution\r\n\r\n");
        // The attribution goes through Words on both sides, so its own word cancels out.
        EXPECT_EQ(Words(quoted), Words("Attribution\n" + c.text)) << c.prefix << " at " << c.column;
        // This has to stop the test when it fails: with fewer than four characters the subtraction
        // below would wrap around and substr would throw.
        ASSERT_GE(quoted.size(), 4u);
        EXPECT_EQ(quoted.substr(quoted.size() - 4), "\r\n\r\n");
        // The attribution carries no prefix, so it is skipped before the lines are checked.
        std::istringstream lines(quoted.substr(std::strlen("Attribution\r\n\r\n")));
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;  // the empty line that ends the quote
            EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << line;
            // A line without a blank after the prefix holds a single word, which may be wider than
            // the column. With column 0 no width is checked.
            if (c.column > 0 && line.find(' ', c.prefix.size()) != std::string::npos) {
                // The quoted text keeps a width of at least 20 beside the prefix: "Quoted: " at
                // column 20 may reach 8 + 20 = 28, while "> " at 76 stays at 76. The words are
                // ASCII, so bytes equal columns here.
                EXPECT_LE(line.size(), static_cast<size_t>(std::max(c.column, 20 + static_cast<int>(c.prefix.size()))))
                    << line;
            }
        }
    }
}

}  // namespace
