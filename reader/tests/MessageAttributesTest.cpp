/*
 * Checks how message text is turned into one attribute byte per character for links, addresses,
 * quotes, file markers and keywords. BuildAttributes may shorten the text it is given by taking
 * out mailto: prefixes, so the tests pass a local string and compare positions with the text as it
 * stands afterwards. The table test turns the bytes into a row of letters that lines up with the
 * text, then collects spans from the same bytes and checks their ends. Other tests cover the
 * address length limit, a very long text, finding the body and finding the span around a position.
 */
#include "reader/MessageAttributes.h"

#include <gtest/gtest.h>

#include <string>

#include "core/SearchExpr.h"

namespace {

// One letter per character: the kinds it carries.
char KindLetter(uint8_t a)
{
    // The mask drops the flags for a span's first and last character, which would otherwise keep
    // those bytes from matching a case.
    switch (a & attr::kKinds) {
    case 0: return '.';
    case attr::kWeb: return 'W';
    case attr::kNews: return 'N';
    case attr::kEmail: return 'E';
    case attr::kMarker: return 'M';
    case attr::kQuote: return 'Q';
    case attr::kKeyword: return 'K';
    case attr::kQuote | attr::kWeb: return 'w';
    case attr::kQuote | attr::kEmail: return 'e';
    case attr::kQuote | attr::kKeyword: return 'k';
    // No expected string holds a '?', so a combination of kinds not listed above fails the
    // comparison.
    default: return '?';
    }
}

// The length is passed separately because attrs has one entry more than the text.
std::string Kinds(const std::vector<uint8_t>& attrs, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += KindLetter(attrs[i]);
    return out;
}

struct Case
{
    const char* name;
    // The variants differ in two ways here. The pane takes out a capital MAILTO: while the reading
    // window leaves it as plain text, and a reading-window quote runs on to the empty line where a
    // pane quote may stop earlier.
    AttrVariant variant;
    const char* text;
    const char* findText;  // keywords, or null
    const char* shown;     // the text after building (null: unchanged)
    const char* kinds;
};

constexpr AttrVariant P = AttrVariant::Pane;
constexpr AttrVariant R = AttrVariant::ReadingWindow;

// The letters line up with the text after building. In the row closed by '>', the seven bytes of
// mailto: are gone, and 6 dots, 28 E and 5 dots cover the 39 bytes left; the blank in "Hi there"
// belongs to the link because '>' closes it. Without '>' the link ends at that blank, after 22
// bytes. Quotes mark the line ends inside them too: "> a\nb\n> c" gives nine Q, as b is joined by
// the quoted line after it.
const Case kCases[] = {
    {"web link without its final full stop", P, "see http://a.example/x. ok", nullptr, nullptr,
     "....WWWWWWWWWWWWWWWWWW...."},
    {"https and news links", P, "a https://h.example b news://n.example c", nullptr, nullptr,
     "..WWWWWWWWWWWWWWWWW...NNNNNNNNNNNNNNNN.."},
    {"mailto with a subject closed by '>'", P, "write mailto:x@y.example?subject=Hi there> now", nullptr,
     "write x@y.example?subject=Hi there> now", "......EEEEEEEEEEEEEEEEEEEEEEEEEEEE....."},
    {"mailto with a subject ending at a blank", P, "write MailTo:x@y.example?subject=Hi there", nullptr,
     "write x@y.example?subject=Hi there", "......EEEEEEEEEEEEEEEEEEEEEE......"},
    {"capital MAILTO is plain text in a reading window", R, "write MAILTO:x@y.example now", nullptr, nullptr,
     ".............EEEEEEEEEEE...."},
    {"capital MAILTO is a link in the pane", P, "write MAILTO:x@y.example now", nullptr, "write x@y.example now",
     "......EEEEEEEEEEE...."},
    {"attribution line", P, "x\nIn <a@b.example>, X wrote:\n", nullptr, nullptr, "............................."},
    {"attribution with article", P, "In article <a@b.example> X wrote", nullptr, nullptr,
     "................................"},
    {"references line", P, "x\nReferences: <a@b.example>\nz", nullptr, nullptr, "............................."},
    {"message-id line after a quote sign", P, "x\n>Message-ID: <a@b.example>\n", nullptr, nullptr,
     "..QQQQQQQQQQQQQQQQQQQQQQQQQQ."},
    {"address inside a link", P, "go http://u@h.example/p now", nullptr, nullptr, "...WWWWWWWWWWWWWWWWWWWW...."},
    {"bare address", P, "mail me at joe.b@host.example. Thanks", nullptr, nullptr,
     "...........EEEEEEEEEEEEEEEEEE........"},
    {"stop character before the local part", P, "x a$b@c.example yy zz", nullptr, nullptr, "....................."},
    {"stop character after the address", P, "x ab@c.example! yy zz", nullptr, nullptr, "....................."},
    {"keyword inside a link keeps the link", P, "an owl at http://owl.example/ go", "OWL", nullptr,
     "...KKK....WWWWWWWWWWWWWWWWWWW..."},
    {"pane quote joins a line followed by a quoted one", P, "x\n> a\nb\n> c\n\nd", nullptr, nullptr, "..QQQQQQQQQ..."},
    {"pane quote ends at a line not followed by a quote", P, "x\n> a\nb\nc\n\nd", nullptr, nullptr, "..QQQ......."},
    {"reading-window quote runs to the empty line", R, "x\n> a\nb\nc\n\nd", nullptr, nullptr, "..QQQQQQQ..."},
    {"colon quote", P, "x\n  :> a\nz", nullptr, nullptr, "....QQQQ.."},
    {"attached-file marker", P, "x\n<< Attached file: a.txt  (1 bytes) >>\n", nullptr, nullptr,
     "..MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM."},
    {"marker prefix cut by the text end", R, "ab<< Attached fi", nullptr, nullptr, "................"},
    {"open marker closed at the line end", R, "x<< Attached file: ab\nyz", nullptr, nullptr,
     ".MMMMMMMMMMMMMMMMMMMM..."},
    {"www link", P, "go www.a.example, now", nullptr, nullptr, "...WWWWWWWWWWWWW....."},
    {"www marks at least seven characters", P, "x www.ab. and more text", nullptr, nullptr, "..WWWWWWW.............."},
    {"www inside a link", P, "x http://www.a.example y", nullptr, nullptr, "..WWWWWWWWWWWWWWWWWWWW.."},
    {"link in a quote", P, "x\n> see http://a.example\n", nullptr, nullptr, "..QQQQQQwwwwwwwwwwwwwwww."},
};

TEST(MessageAttributesTest, EdgeCasesMarkTheRightCharacters)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row, since BuildAttributes edits the string in place and the table
        // must stay as it is.
        std::string text = c.text;
        // BuildAttributes gets a plain pointer to the keywords, so this owner has to live through
        // the call.
        std::unique_ptr<SearchExpr> keywords = MakeFindTextKeywords(c.findText);
        const std::vector<uint8_t> attrs = BuildAttributes(text, c.variant, keywords.get());
        EXPECT_EQ(text, c.shown != nullptr ? c.shown : c.text);
        // Kinds indexes attrs up to the text's length, so a wrong size must stop the test first.
        ASSERT_EQ(attrs.size(), text.size() + 1);
        EXPECT_EQ(attrs.back(), 0);
        EXPECT_EQ(Kinds(attrs, text.size()), c.kinds);
        // Every span is closed: first and last bytes carry their flags.
        for (const AttrSpan& span : CollectSpans(attrs, text.size())) {
            // span.end is the index of the span's last character, not one past it, so both can
            // index attrs directly.
            EXPECT_NE(attrs[span.begin] & attr::kFirst, 0) << span.begin;
            EXPECT_NE(attrs[span.end] & attr::kLast, 0) << span.end;
        }
    }
}

TEST(MessageAttributesTest, AddressesOverEightyCharactersAreNotMarked)
{
    for (size_t total : {80u, 81u}) {
        // "@b.example" is 10 characters, so the run of a's brings the address to exactly the
        // total.
        const std::string address = std::string(total - 10, 'a') + "@b.example";
        std::string text = "to " + address + " now";
        const std::vector<uint8_t> attrs = BuildAttributes(text, P, nullptr);
        // Index 3 is the address's first character, after "to ". At 80 it is marked, at 81 not.
        EXPECT_EQ((attrs[3] & attr::kEmail) != 0, total == 80) << total;
    }
}

TEST(MessageAttributesTest, AHundredThousandMailtoLinksAreCompactedInOnePass)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "mailto:a@b.cd ";
    const std::vector<uint8_t> attrs = BuildAttributes(text, P, nullptr);
    ASSERT_EQ(text.size(), 100000u * 7);
    std::string expected;
    for (int i = 0; i < 100000; ++i)
        expected += "a@b.cd ";
    EXPECT_EQ(text, expected);
    const std::vector<AttrSpan> spans = CollectSpans(attrs, text.size());
    ASSERT_EQ(spans.size(), 100000u);
    EXPECT_EQ(spans[99999].begin, 99999u * 7);
    // The six characters of the last address lie at offsets 0 to 5 from its begin, and end is
    // inclusive.
    EXPECT_EQ(spans[99999].end, 99999u * 7 + 5);
    EXPECT_EQ(spans[99999].kinds, attr::kEmail);
}

TEST(MessageAttributesTest, TheBodyStartsAfterTheHeadersEmptyLine)
{
    // The first empty line does not settle it: "Xref:" and "Path:" lines still follow, so the body
    // begins after the later empty lines, all of which are passed over.
    const std::string message = "Subject: a\n\nNot yet\nXref: h g:1\nPath: x\n\n\n\nBody\n";
    EXPECT_EQ(FindBodyStart(message.data(), message.size()), message.find("Body"));
    const std::string plain = "Subject: a\nFrom: b\n\n\nHello";
    EXPECT_EQ(FindBodyStart(plain.data(), plain.size()), plain.find("Hello"));
    const std::string none = "just one line\nand another";
    EXPECT_EQ(FindBodyStart(none.data(), none.size()), std::string::npos);
}

TEST(MessageAttributesTest, SpanAtFindsTheWholeSpan)
{
    std::string text = "see http://a.example/x now";
    const std::vector<uint8_t> attrs = BuildAttributes(text, P, nullptr);
    size_t begin = 0;
    size_t end = 0;
    // Position 10 is inside the link, whose 18 characters cover 4 to 21. Position 2, in "see",
    // belongs to no span.
    ASSERT_TRUE(SpanAt(attrs, text.size(), 10, &begin, &end));
    EXPECT_EQ(begin, 4u);
    EXPECT_EQ(end, 21u);
    EXPECT_FALSE(SpanAt(attrs, text.size(), 2, &begin, &end));
}

}  // namespace
