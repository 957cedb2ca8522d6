// Edge cases of the text routines, one table per routine. Texts from news
// servers and mail reach these routines unchecked, so the tables lean on
// malformed input and on the output bounds.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "core/TextConvert.h"
#include "core/memalloc.h"

namespace {

// A tracked copy of text, as the routines that take over their input expect.
char* TrackedCopy(const std::string& text)
{
    // The extra byte carries the terminator. The type "string" differs from the types the tests
    // expect of a newly built result, such as "tabexpand", so a tracked block that was merely
    // passed through fails the type check.
    char* block = static_cast<char*>(memalloc(text.size() + 1, "string"));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

// The memory type is only visible while the allocator tracks its blocks.
void ExpectMemoryType(const void* block, const char* type)
{
    // When InspectTrackedBlock finds no record, the check passes without a word. The tests
    // therefore run unchanged with an allocator that does not track.
    TrackedBlockInfo info{};
    if (InspectTrackedBlock(block, &info)) {
        EXPECT_STREQ(info.type, type);
    }
}

// ---- Tabs, HTML lines and tidying ---------------------------------------------

TEST(TextConvertLayout, ExpandTabsStopsEveryFourColumns)
{
    // A tab advances to the next multiple of four and adds at least one blank. In "abc\t\td" the
    // first tab goes from column 3 to 4 with one blank and the second from 4 to 8 with four, so
    // five blanks stand before the d.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\tb", "a   b"},
        {"\tx", "    x"},
        {"abcd\te", "abcd    e"},
        {"abc\t\td", "abc     d"},
        {"ab\r\n\tc", "ab\r\n    c"},  // columns restart after a line end
        {"ab\r\tc", "ab\r    c"},
        {"\t", "    "},
    };
    for (const Case& c : cases) {
        // ExpandTabs takes over the copy, so only its result is freed. Freeing the argument as
        // well would release a block the test no longer owns.
        char* result = ExpandTabs(TrackedCopy(c.in));
        EXPECT_STREQ(result, c.out) << c.in;
        ExpectMemoryType(result, "tabexpand");
        memfree(result);
    }
}

TEST(TextConvertLayout, ExpandTabsReturnsATextWithoutTabsAsItIs)
{
    char* text = TrackedCopy("no tabs here\r\n");
    // Without a tab the very same block comes back, not a copy. There is still just one block to
    // free, and a null input gives null.
    EXPECT_EQ(ExpandTabs(text), text);
    EXPECT_STREQ(text, "no tabs here\r\n");
    memfree(text);
    EXPECT_EQ(ExpandTabs(nullptr), nullptr);
}

TEST(TextConvertLayout, HtmlLinesToTextFoldsLinesAndParagraphs)
{
    // A line end in the source is only a blank, while a tag makes the real line ends. Blanks
    // before a line end go, so "one \r\n two" keeps two blanks and not three: one for the fold and
    // one from the second line. A <p> after text leaves an empty line, a tag must match in full
    // ("<pre>" stays), and each result ends in CR LF.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"Hello<p>World", "Hello\r\n\r\nWorld\r\n"},
        {"<P>Hello", "\r\nHello\r\n"},
        {"a  <br>b", "a\r\nb\r\n"},
        {"<BR>a", "a\r\n"},
        {"one\r\ntwo", "one two\r\n"},
        {"one \r\n two", "one  two\r\n"},
        {"line<br>\r\nnext", "line\r\nnext\r\n"},
        {"a<p>\n\n<p>b", "a\r\n\r\n\r\nb\r\n"},
        {"text  \r\n\r\n", "text\r\n"},
        {"<pre>x", "<pre>x\r\n"},
        {"<p", "<p\r\n"},
        {"", "\r\n"},
    };
    for (const Case& c : cases) {
        char* result = HtmlLinesToText(TrackedCopy(c.in));
        EXPECT_STREQ(result, c.out) << c.in;
        ExpectMemoryType(result, "htmllines");
        memfree(result);
    }
    // Unlike ExpandTabs, which hands null back, a null text here yields a real block holding one
    // line end, and the caller must free it.
    char* empty = HtmlLinesToText(nullptr);
    EXPECT_STREQ(empty, "\r\n");
    memfree(empty);
}

TEST(TextConvertLayout, TidyTextLinesNormalisesLineEnds)
{
    // Empty lines at the start and the end go, and a run of them inside shrinks to one. A line of
    // blanks counts as empty, and several CRs before an LF count as one line end. A bare LF is
    // kept as it is, yet the line end added at the end is CR LF.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"\r\n\r\nHello  \r\nWorld", "Hello\r\nWorld\r\n"},
        {"a\r\r\r\nb", "a\r\nb\r\n"},
        {"a\r\n\r\n\r\n\r\nb", "a\r\n\r\nb\r\n"},
        {"a \r\n \r\n\r\nb", "a\r\n\r\nb\r\n"},
        {"a\r\n\r\n  \r\n", "a\r\n"},
        {"a\nb", "a\nb\r\n"},
        {"", "\r\n"},
    };
    for (const Case& c : cases) {
        // Three spare bytes are the most the routine needs: the CR LF it may add and the
        // terminator. "a\nb" grows from 3 to 5 characters and so fills its 6 bytes exactly.
        std::vector<char> buffer(std::strlen(c.in) + 3);
        std::strcpy(buffer.data(), c.in);
        EXPECT_EQ(TidyTextLines(buffer.data(), static_cast<int>(buffer.size())), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(buffer.data(), c.out) << c.in;
    }
}

TEST(TextConvertLayout, TidyTextLinesNeverGrowsPastItsBuffer)
{
    // Three characters and the terminator fill all four bytes, so the closing CR LF is left out
    // rather than cut in half. The next buffer, with 3 + 2 + 1 = 6 bytes, is the smallest that
    // takes it.
    char tight[4] = "abc";
    EXPECT_EQ(TidyTextLines(tight, 4), 3);
    EXPECT_STREQ(tight, "abc");
    char room[6] = "abc";
    EXPECT_EQ(TidyTextLines(room, 6), 5);
    EXPECT_STREQ(room, "abc\r\n");
    // No terminator lies within the size. The routine must not read on past it, so the last byte
    // becomes the terminator and the d is lost.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(TidyTextLines(unterminated, 4), 3);
    EXPECT_STREQ(unterminated, "abc");
}

// ---- HTML and escapes -----------------------------------------------------------

TEST(TextConvertHtml, StripHtmlTags)
{
    // A tag runs from '<' to the first '>', which is why "<<>>" leaves one '>'. An unclosed '<'
    // drops the rest of the text, along with the blank before it. Line ends around a removed tag
    // melt into a single blank, and none is left at the end.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<b>bold</b> text", "bold text"},
        {"a<br>\r\n\r\nb", "a b"},
        {"a\r\n<p>\r\nb", "a b"},
        {"keep <unclosed tag", "keep"},
        {"x > y", "x > y"},
        {"trail  \r\n", "trail"},
        {"<<>>", ">"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        // The text only shrinks in place, so the string's own storage is enough. Its size() still
        // gives the old length, hence the comparison through c_str().
        StripHtmlTags(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
}

TEST(TextConvertHtml, DecodeHtmlEntities)
{
    // These names of 49 and 50 letters are unknown, so both come back whole whatever their length.
    // The related row with 60 letters checks that after such a run the "&amp;" behind it is still
    // decoded.
    const std::string longName = "&" + std::string(49, 'a') + ";";
    const std::string tooLong = "&" + std::string(50, 'a') + ";";
    // Unknown names such as "&copy;" stay as written, and known ones match in any case. Here an
    // unclosed '<' is kept as text, whereas StripHtmlTags drops everything after it.
    struct Case
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"a &amp; b &copy; <b>c</b>", "a & b &copy; c"},
        {"&QUOT;x&Quot;", "\"x\""},
        {"&lt;b&gt;", "<b>"},  // decoded brackets are text, not tags
        {"a&nbsp;b", "a b"},
        {"&amp", "&amp"},
        {"&&amp;", "&&"},
        {"& then &gt;", "& then >"},
        {"1 < 2", "1 < 2"},  // no '>' follows: not a tag
        {"a<b>c<d", "ac<d"},
        {longName, longName},
        {tooLong, tooLong},
        {"&" + std::string(60, 'x') + "&amp;", "&" + std::string(60, 'x') + "&"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        DecodeHtmlEntities(text.data());
        EXPECT_STREQ(text.c_str(), c.out.c_str()) << c.in;
    }
}

TEST(TextConvertHtml, EscapeHtmlStopsWithEightBytesLeft)
{
    // A character is written only while at least eight bytes are free, which covers the longest
    // escape here, the six bytes of "&quot;", and the terminator. With size 10 there are 10, 9 and
    // 8 bytes free before a, b and c, then 7, so "abc" results. With size 14 two quotes take 12
    // bytes, and the 2 left end the text.
    struct Case
    {
        const char* in;
        int size;
        const char* out;
    } cases[] = {
        {"a<b>&\"c\"", 100, "a&lt;b&gt;&amp;&quot;c&quot;"},
        {"abcdefghij", 10, "abc"},
        {"abcdefghij", 8, "a"},
        {"abcdefghij", 7, ""},
        {"\"\"\"", 14, "&quot;&quot;"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        // The '#' filling keeps zeroed memory from standing in for a terminator that the routine
        // failed to write. The other tables with an output size do the same.
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(EscapeHtml(c.in, out.data(), c.size), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(out.data(), c.out) << c.in << " size " << c.size;
    }
}

TEST(TextConvertEscapes, UrlDecodeCleansFileNames)
{
    // Decoded characters pass the same filter as literal ones: "%3F" vanishes like '?', and "%7C"
    // becomes '-' like '|'. A '%' without two hex digits is dropped alone and its followers stay.
    // The output holds at most size - 2 characters, so size 5 gives "abc". Leading blanks use up
    // that room before they are trimmed: "  abcdef" fills it with two blanks and an a, and only
    // "a" remains.
    struct Case
    {
        const char* in;
        int size;
        const char* out;
    } cases[] = {
        {"my%20file%3F.txt", 100, "my file.txt"},
        {"100%", 100, "100"},
        {"%zz", 100, "zz"},
        {"%4", 100, "4"},
        {"a|b", 100, "a-b"},
        {"%7C%7c", 100, "--"},
        {"<a*b?>\"c\"", 100, "abc"},
        {"%25%22%3c", 100, ""},
        {"  %20name%09 ", 100, "name"},
        {"evil.txt%00.jpg", 100, "evil.txt.jpg"},
        {"%2e%2e", 100, ".."},
        {"abcdef", 5, "abc"},
        {"  abcdef", 5, "a"},
        {"abc", 1, ""},
        {"\xE9t\xE9%C3%A9", 100, "\xE9t\xE9\xC3\xA9"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        char* end = UrlDecode(text.data(), out.data(), c.size);
        EXPECT_STREQ(out.data(), c.out) << c.in;
        // The return value points at the terminator, so a caller can append there without
        // measuring the text again.
        EXPECT_EQ(end, out.data() + std::strlen(out.data()));
        EXPECT_EQ(text, c.in);  // the source is left alone
    }
}

TEST(TextConvertEscapes, UrlDecodeInPlace)
{
    char text[] = " my%20file%3F.txt ";
    // A null target means decoding within the source itself, and a size of 0 then sets no bound.
    // With a size given, the same limit of size - 2 applies as with a separate target, as the next
    // call shows.
    char* end = UrlDecode(text, nullptr, 0);
    EXPECT_STREQ(text, "my file.txt");
    EXPECT_EQ(end, text + 11);
    char bounded[] = "abcdefgh";
    UrlDecode(bounded, nullptr, 5);
    EXPECT_STREQ(bounded, "abc");
}

TEST(TextConvertEscapes, Base64KnownVectors)
{
    // The prefixes of "foobar" pass through each remainder of a length divided by three. One byte
    // over gives two '=', two bytes over give one, and none gives no padding.
    struct Case
    {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        char out[32];
        EXPECT_EQ(Base64Encode(c.plain, std::strlen(c.plain), out, sizeof out),
                  static_cast<int>(std::strlen(c.encoded)));
        EXPECT_STREQ(out, c.encoded);
        // Zeroing the buffer gives the string comparison a terminator whatever the decoder writes
        // after its last byte. The decoder's own result is the byte count.
        char back[32] = {};
        EXPECT_EQ(Base64Decode(c.encoded, back, sizeof back), static_cast<int>(std::strlen(c.plain)));
        EXPECT_STREQ(back, c.plain);
    }
}

TEST(TextConvertEscapes, Base64EncodeWritesWholeGroupsWithinSize)
{
    // Six bytes encode to two groups of four characters. Size 9 holds both and the terminator,
    // size 8 has room for just one group, and size 4 cannot hold a group plus its terminator. A
    // group is never cut, so what is written remains decodable.
    struct Case
    {
        int size;
        const char* out;
    } cases[] = {{9, "Zm9vYmFy"}, {8, "Zm9v"}, {5, "Zm9v"}, {4, ""}, {1, ""}};
    for (const Case& c : cases) {
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(Base64Encode("foobar", 6, out.data(), c.size), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(out.data(), c.out) << "size " << c.size;
    }
}

TEST(TextConvertEscapes, Base64DecodeRejectsBrokenGroups)
{
    // A broken group makes the whole result 0, even after good groups, while lack of room returns
    // the bytes decoded so far. A group needs more room than its three bytes: with size 8 the
    // second group finds 5 bytes free and is decoded, with size 7 it finds 4 and is not. A caller
    // must therefore size the output above the plain length.
    struct Case
    {
        const char* in;
        int size;
        int bytes;
    } cases[] = {
        {"Zm9vYmFy", 100, 6},   {"Zm9v\r\nYmFy", 100, 0},  // a line end is outside the alphabet
        {"Zm9vYmFy\n", 100, 6},                            // ... but a short final group is never looked at
        {"Zm9vY", 100, 3},      {"Zg=a", 100, 0},         {"Z===", 100, 0},   {"====", 100, 0}, {"Zm9v!mFy", 100, 0},
        {"Zm9vYmFy", 8, 6},     {"Zm9vYmFy", 7, 3},       {"Zm9vYmFy", 4, 0}, {"", 100, 0},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out(static_cast<size_t>(c.size));
        EXPECT_EQ(Base64Decode(c.in, out.data(), c.size), c.bytes) << c.in << " size " << c.size;
    }
}

TEST(TextConvertEscapes, NullEncodeEscapesZeroAndTheEscapeByte)
{
    const unsigned char data[] = {0x41, 0x00, 0x80, 0x42};
    char* encoded = NullEncode(data, sizeof data);
    ExpectMemoryType(encoded, "nullencode");
    // A zero byte becomes 0x80 0x80 and 0x80 becomes 0x80 0x81, so the encoded data holds no zero
    // before its terminator. The four input bytes grow to six, and the seventh compared is that
    // terminator.
    const unsigned char expected[] = {0x41, 0x80, 0x80, 0x80, 0x81, 0x42, 0x00};
    EXPECT_EQ(std::memcmp(encoded, expected, sizeof expected), 0);
    // Decoding works in place and the data may hold zeros again, so the returned count is the only
    // valid length. That is also why memcmp and not a string comparison follows.
    EXPECT_EQ(NullDecode(encoded), 4u);
    EXPECT_EQ(std::memcmp(encoded, data, sizeof data), 0);
    memfree(encoded);

    // Null data with length 0 still gives an allocated empty string, which has to be freed like
    // any other result.
    char* empty = NullEncode(nullptr, 0);
    EXPECT_STREQ(empty, "");
    memfree(empty);
}

TEST(TextConvertEscapes, NullDecodeStopsAtTheTerminatorAfterALoneEscapeByte)
{
    // The byte after the terminator belongs to someone else: it must neither be
    // decoded nor counted.
    char text[] = {'A', '\x80', '\0', 'Z', '\0'};
    EXPECT_EQ(NullDecode(text), 2u);
    EXPECT_EQ(static_cast<unsigned char>(text[1]), 0x80);
    EXPECT_EQ(text[3], 'Z');

    char other[] = {'\x80', 'q', 'b', '\0'};  // any byte after 0x80 but 0x80 gives 0x80
    EXPECT_EQ(NullDecode(other), 2u);
    EXPECT_EQ(static_cast<unsigned char>(other[0]), 0x80);
    EXPECT_EQ(other[1], 'b');
    EXPECT_EQ(NullDecode(nullptr), 0u);
}

TEST(TextConvertEscapes, Utf8ToAnsi)
{
    // The literals are split because a hex escape takes every hex digit that follows: "\x80b"
    // would be read as one number. On the output side a character takes one byte or becomes one
    // blank, even a six-byte sequence, and the result is cut at size - 1.
    struct Case
    {
        const char* in;
        int size;
        std::string out;
    } cases[] = {
        {"caf\xC3\xA9", 100, "caf\xE9"},
        {"\xE2\x82\xAC 5", 100, "  5"},  // beyond 255: a blank
        {"a\x80"
         "b",
         100, "a"},  // a continuation byte as lead ends the text
        {"a\xC3"
         "b",
         100,
         std::string("a\x03"
                     "b")},  // cut short: the bits so far
        {"a\xC3", 100, "a\x03"},
        {"\xC0\x80x", 100, ""},  // code point 0 ends the text
        {"x\xFE", 100, "x"},
        {"\xFC\x84\x80\x80\x80\x80!", 100, " !"},
        {"\xF0\x9F\x98\x80", 100, " "},
        {"abcdef", 4, "abc"},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(Utf8ToAnsi(c.in, out.data(), c.size), static_cast<int>(c.out.size()));
        EXPECT_EQ(std::string(out.data()), c.out) << c.in;
    }
}

TEST(TextConvertEscapes, Utf8Validity)
{
    // The input is a std::string so that a row can hold a zero byte within its length. Several
    // rows sit just outside a limit: "\xF4\x8F\xBF\xBF" is the last valid character, and
    // "\xF4\x90\x80\x80" is the first past it.
    struct Case
    {
        std::string in;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII\t", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"caf\xE9", false},           // Windows-1252 e acute
        {"\x80", false},              // a continuation byte as lead
        {"\xC0\xAF", false},          // overlong '/'
        {"\xC1\xBF", false},          // overlong two-byte form
        {"\xE0\x9F\xBF", false},      // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
        {"\xED\xA0\x80", false},      // a surrogate half
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82", false},             // cut short at the end
        {"\xE2\x82x", false},            // cut short inside
        {std::string("a\0b", 3), true},  // a NUL inside the length is a character
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.in.data(), c.in.size()), c.valid) << c.in;
    // A length of 0 makes the pointer irrelevant, so null counts as valid empty text.
    EXPECT_TRUE(IsValidUtf8(nullptr, 0));
}

TEST(TextConvertEscapes, Windows1252AndTextToUtf8)
{
    // Both routines get the same input. TextToUtf8 copies valid UTF-8 and converts anything else
    // like Windows1252ToUtf8, which would encode UTF-8 a second time. With size 5, "ab" leaves two
    // bytes beside the terminator: enough for the two-byte form of \xE2, but not for the three
    // bytes of the euro sign.
    struct Case
    {
        const char* in;
        int size;
        std::string windows;  // Windows1252ToUtf8
        std::string text;     // TextToUtf8
    } cases[] = {
        {"caf\xE9", 100, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"\x80 \x99 \x9F", 100, "\xE2\x82\xAC \xE2\x84\xA2 \xC5\xB8", "\xE2\x82\xAC \xE2\x84\xA2 \xC5\xB8"},
        {"\x81\x8D\x8F\x90\x9D", 100, "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"caf\xC3\xA9", 100, "caf\xC3\x83\xC2\xA9", "caf\xC3\xA9"},  // valid UTF-8 is kept by TextToUtf8
        {"ab\x80", 5, "ab", "ab"},                                   // the euro sign's 3 bytes do not fit in 4
        {"ab\xE2\x82\xAC", 5, "ab\xC3\xA2", "ab"},                   // a UTF-8 character is never cut
        {"ab\xE2\x82\xAC", 6, "ab\xC3\xA2", "ab\xE2\x82\xAC"},
        {"\t\x01x", 100, "\t\x01x", "\t\x01x"},  // controls pass unchanged
        {"", 1, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(Windows1252ToUtf8(c.in, out.data(), c.size), static_cast<int>(c.windows.size())) << c.in;
        EXPECT_EQ(std::string(out.data()), c.windows) << c.in;
        // The buffer is filled afresh because both routines often give the same text. Otherwise
        // the first result could pass for the second.
        std::fill(out.begin(), out.end(), '#');
        EXPECT_EQ(TextToUtf8(c.in, out.data(), c.size), static_cast<int>(c.text.size())) << c.in;
        EXPECT_EQ(std::string(out.data()), c.text) << c.in;
    }
    char none[1] = {'#'};
    EXPECT_EQ(TextToUtf8(nullptr, none, 1), 0);
    EXPECT_EQ(none[0], 0);
    // With size 0 there is no room even for a terminator, so only the returned 0 tells the
    // outcome.
    EXPECT_EQ(Windows1252ToUtf8("x", none, 0), 0);
}

TEST(TextConvertEscapes, Rot13TurnsLettersOnly)
{
    // A, M, N and Z are the edges of the two halves of the alphabet: A and M move up by 13, N and
    // Z down by 13. As 13 + 13 = 26, a second call restores the text.
    char text[] = "Hello, World! 123 \xE9 AMNZamnz";
    Rot13(text);
    EXPECT_STREQ(text, "Uryyb, Jbeyq! 123 \xE9 NZAMnzam");
    Rot13(text);
    EXPECT_STREQ(text, "Hello, World! 123 \xE9 AMNZamnz");
}

// ---- Cleaning ---------------------------------------------------------------

TEST(TextConvertCleaning, TrimWhite)
{
    // Control bytes at either end go along with blanks, but 0x7F stays. Where char is signed, 0xE9
    // is negative, and a plain signed comparison with ' ' would trim it as well.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {" \t\r\nabc \x01\x1f ", "abc"},
        {"", ""},
        {"   ", ""},
        {"a b", "a b"},
        {"\xE9x\xE9", "\xE9x\xE9"},  // bytes above 0x7F are text
        {"\x7f", "\x7f"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        char* end = TrimWhite(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
        // The remaining text is moved to the start of the buffer, so the end returned is counted
        // from there and not from where the text stood before.
        EXPECT_EQ(end, text.data() + std::strlen(c.out));
    }
    EXPECT_EQ(TrimWhite(nullptr), nullptr);
}

TEST(TextConvertCleaning, SqueezeBlanks)
{
    // Separators of any mix and length become one blank, and none is left at either end. Bytes
    // above 0x7F separate words here, whereas TrimWhite treats them as text. Letters keep their
    // case.
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"  JPG, gif;;mp3 \t", "JPG gif mp3"},
        {"***", ""},
        {"a\xE9"
         "b",
         "a b"},
        {"one", "one"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        SqueezeBlanks(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
}

TEST(TextConvertCleaning, IsBlank)
{
    EXPECT_TRUE(IsBlank(nullptr));
    EXPECT_TRUE(IsBlank(""));
    EXPECT_TRUE(IsBlank(" \t "));
    EXPECT_FALSE(IsBlank(" x"));
    // Only blanks and tabs count as blank. A line end is content here, although TrimWhite would
    // remove it.
    EXPECT_FALSE(IsBlank("\n"));
}

TEST(TextConvertCleaning, FileNamePart)
{
    // The name starts after the last '\\', '/' or ':', whichever comes latest, so mixed separators
    // work. A path that ends in a separator gives an empty name.
    struct Case
    {
        const char* in;
        int size;
        const char* out;
    } cases[] = {
        {"C:\\dir\\file.txt", 100, "file.txt"},
        {"/home/u/f.bin", 100, "f.bin"},
        {"dir\\sub/mixed.rar", 100, "mixed.rar"},
        {"news:abc", 100, "abc"},
        {"dir/", 100, ""},
        {"plain", 100, "plain"},
        {"/home/u/file.txt", 4, "fil"},
    };
    for (const Case& c : cases) {
        std::string path = c.in;
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(FileNamePart(path.data(), out.data(), c.size), out.data());
        EXPECT_STREQ(out.data(), c.out) << c.in;
        // With a null target the name is moved to the start of the path itself, with no bound. The
        // row with size 4 is left out because its expected "fil" holds only for the bounded copy.
        // This call must come second, since it overwrites the path.
        if (c.size == 100) {
            EXPECT_EQ(FileNamePart(path.data(), nullptr, 0), path.data());
            EXPECT_STREQ(path.c_str(), c.out);
        }
    }
}

TEST(TextConvertCleaning, AppendBoundedAndCopyAdvanceStayInTheirBuffer)
{
    char buffer[8] = "abc";
    // The result points at the terminator. In 8 bytes, "abc" leaves room for four more characters,
    // so the h is dropped, and a further append changes nothing.
    EXPECT_EQ(AppendBounded(buffer, "defgh", sizeof buffer), buffer + 7);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(AppendBounded(buffer, "x", sizeof buffer), buffer + 7);
    EXPECT_STREQ(buffer, "abcdefg");
    char unterminated[4] = {'x', 'x', 'x', 'x'};
    // A buffer without a terminator counts as full. Its last byte is overwritten to end the text,
    // and nothing is appended.
    AppendBounded(unterminated, "y", sizeof unterminated);
    EXPECT_STREQ(unterminated, "xxx");

    char chain[8] = {};
    // The size is that of the whole buffer, not of the space left, and the room is worked out from
    // the position. At chain + 3 there are 5 bytes, enough for "defg" and the terminator. Each
    // result is the position for the next call.
    char* p = CopyAdvance(chain, chain, "abc", sizeof chain);
    EXPECT_EQ(p, chain + 3);
    p = CopyAdvance(chain, p, "defgh", sizeof chain);
    EXPECT_EQ(p, chain + 7);
    EXPECT_STREQ(chain, "abcdefg");
    EXPECT_EQ(CopyAdvance(chain, p, "more", sizeof chain), chain + 7);
    EXPECT_STREQ(chain, "abcdefg");
    // A position outside the buffer writes nothing.
    char other[4] = "zz";
    EXPECT_EQ(CopyAdvance(chain, other, "abc", sizeof chain), other);
    EXPECT_STREQ(other, "zz");
}

// ---- Searching --------------------------------------------------------------

TEST(TextConvertSearch, FindNoCase)
{
    // The text has 1040 letters a in mixed case before its b, and the pattern wants 40 of them
    // first, so it matches at 1040 - 40 = 1000. Every earlier start agrees for 40 characters and
    // then fails, the costly case for a plain search. The absent pattern fails only at its last
    // character.
    const std::string longText = std::string(1000, 'a') + std::string(40, 'A') + "b tail";
    const std::string longPattern = std::string(40, 'a') + "B";
    const std::string absentPattern = longPattern + "x";
    struct Case
    {
        const char* text;
        const char* pattern;
        int at;  // -1: none
    } cases[] = {
        {"abcXYZ", "xyz", 3},
        {"Hello World", "WORLD", 6},
        {"ab", "abc", -1},
        {"aaa", "aab", -1},
        {"", "", 0},
        {"abc", "", 0},
        {"", "a", -1},
        {"\xE9t\xC9", "\xC9", 2},  // only ASCII letters fold
        {longText.c_str(), longPattern.c_str(), 1000 + 40 - 40},
        {longText.c_str(), absentPattern.c_str(), -1},
    };
    for (const Case& c : cases) {
        const char* found = FindNoCase(c.text, c.pattern);
        // Both searches must agree in each row, on the position as well as on a miss.
        const char* foundText = FindTextNoCase(c.text, c.pattern);
        if (c.at < 0) {
            EXPECT_EQ(found, nullptr) << c.text << " / " << c.pattern;
            EXPECT_EQ(foundText, nullptr);
        } else {
            EXPECT_EQ(found, c.text + c.at) << c.text << " / " << c.pattern;
            EXPECT_EQ(foundText, c.text + c.at);
        }
    }
    EXPECT_EQ(FindNoCase(static_cast<const char*>(nullptr), "a"), nullptr);
}

TEST(TextConvertSearch, GetHeaderValue)
{
    // The name includes its colon, which keeps "Subjects:" from matching. Blanks before the value
    // are skipped and those after it are kept. The third line without a colon ends the search, as
    // does the empty line. The return value tells an empty value (true) from a missing header
    // (false), since the output is empty in both cases.
    struct Case
    {
        const char* headers;
        const char* name;
        int size;
        bool found;
        const char* value;
    } cases[] = {
        {"From: a@b\r\nsubject:   Hello\r\n\r\nBody", "Subject:", 100, true, "Hello"},
        {"A: 1\r\n\r\nSubject: x", "Subject:", 100, false, ""},  // body is not searched
        {"A: 1\r\nfoo\r\nbar\r\nbaz\r\nSubject: x", "Subject:", 100, false, ""},
        {"A: 1\r\nfoo\r\nbar\r\nSubject: x", "Subject:", 100, true, "x"},  // two lines without ':' are fine
        {"Subject: Hello", "Subject:", 4, true, "Hel"},
        {"X-A: 1\nSubject: Hi\n", "Subject:", 100, true, "Hi"},
        {"Subjects: x\r\nSubject:x\r\n", "Subject:", 100, true, "x"},
        {"Subject: trailing \r\n", "Subject:", 100, true, "trailing "},
        {"Subject:", "Subject:", 100, true, ""},
        {"", "Subject:", 100, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        EXPECT_EQ(GetHeaderValue(c.headers, c.name, out.data(), c.size), c.found) << c.headers;
        EXPECT_STREQ(out.data(), c.value) << c.headers;
    }
}

// ---- E-mail addresses -----------------------------------------------------------

TEST(TextConvertAddress, IsAddressChar)
{
    for (char c : std::string("azAZ09#$%&*+,-./:;=?@_~"))
        EXPECT_TRUE(IsAddressChar(c)) << c;
    for (char c : std::string(" \"'()<>[]\\^`{|}!\x7f\xE9"))
        EXPECT_FALSE(IsAddressChar(c)) << c;
    EXPECT_FALSE(IsAddressChar('\0'));
}

TEST(TextConvertAddress, LooksLikeEmailAddress)
{
    // The rule is one '@' that is not the first character, with a '.' somewhere after it. Nothing
    // has to stand around that dot, so "a@." passes. This is a rough filter, not a check of the
    // address syntax.
    struct Case
    {
        const char* text;
        bool ok;
    } cases[] = {
        {"a@b.c", true},  {"@b.c", false}, {"a@b", false},   {"a@b@c.d", false},
        {"a.b@c", false}, {"", false},     {nullptr, false}, {"a@.", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LooksLikeEmailAddress(c.text), c.ok) << (c.text ? c.text : "(null)");
}

TEST(TextConvertAddress, ExtractEmailAddressAndSenderName)
{
    // The name is what remains once the address is taken out, without its quotes, parentheses or
    // brackets. When nothing remains, the address serves as the name. Without any address both
    // outputs are empty. Size 5 cuts each of them to four characters.
    struct Case
    {
        const char* from;
        int size;
        const char* address;
        const char* name;
    } cases[] = {
        {"John Smith <john@example.com>", 100, "john@example.com", "John Smith"},
        {"\"Smith, John\" <john@example.com>", 100, "john@example.com", "Smith, John"},
        {"\"a@b\" <real@example.com>", 100, "real@example.com", "a@b"},
        {"a@b <real@example.com>", 100, "a@b", "<real@example.com>"},  // without quotes the first '@' wins
        {"john@example.com (John Smith)", 100, "john@example.com", "John Smith"},
        {"john@example.com \"John\"", 100, "john@example.com", "John"},
        {"john@example.com", 100, "john@example.com", "john@example.com"},
        {"<john@example.com>", 100, "john@example.com", "john@example.com"},
        {"John<john@x.org>", 100, "john@x.org", "John"},
        {"x <weird!name#1@h.org>", 100, "weird!name#1@h.org", "x"},
        {"no address here", 100, "", ""},
        {"", 100, "", ""},
        {"John Smith <john@example.com>", 5, "john", "John"},
    };
    for (const Case& c : cases) {
        std::vector<char> out(static_cast<size_t>(c.size), '#');
        const char* at = ExtractEmailAddress(c.from, out.data(), c.size);
        EXPECT_STREQ(out.data(), c.address) << c.from;
        if (*c.address) {
            // The returned pointer leads to the '@' within the source text, not within the copy.
            // The assertion has to end the test on null, because the next line reads through the
            // pointer.
            ASSERT_NE(at, nullptr) << c.from;
            EXPECT_EQ(*at, '@');
            EXPECT_GE(at, c.from);
            EXPECT_LT(at, c.from + std::strlen(c.from));
        } else {
            EXPECT_EQ(at, nullptr) << c.from;
        }
        std::vector<char> name(static_cast<size_t>(c.size), '#');
        ExtractSenderName(c.from, name.data(), c.size);
        EXPECT_STREQ(name.data(), c.name) << c.from;
    }
}

}  // namespace
