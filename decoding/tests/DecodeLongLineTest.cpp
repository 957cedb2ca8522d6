// Text lines longer than the decoder's line buffer: the text it keeps holds
// every line whole, from a plain article, through a part chain, around
// attachments (where the lines come from the block reader) and in
// quoted-printable text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoding/tests/DecodeTestSupport.h"
#include "storage/tests/PartChainSupport.h"

using namespace decodetest;

namespace {

// A line of n characters, the same for the same n and seed, without CR or LF.
std::string TextLine(size_t n, unsigned seed)
{
    std::string line(n, ' ');
    for (size_t i = 0; i < n; ++i) {
        line[i] = static_cast<char>('!' + (i * 7 + seed) % 90);
        if (line[i] == '=')  // no quoted-printable escapes by chance
            line[i] = '-';
    }
    return line;
}

// The lines joined by CR LF, each ended by it; as kept, without the leading
// CRs that the decoder's line rule takes from every line.
std::string Lines(const std::vector<std::string>& lines, bool asKept = false)
{
    std::string out;
    for (const std::string& line : lines)
        out += (asKept ? line.substr(std::min(line.find_first_not_of('\r'), line.size())) : line) + "\r\n";
    return out;
}

// The lines that catch the fault and the ones around the buffer's edges: a
// line of exactly the buffer's length and one more, a line longer than the
// block reader's buffer, CRs inside a line where the buffer cuts it.
std::vector<std::string> LongLines()
{
    return {".",
            "x",
            TextLine(10000, 1),
            TextLine(200000, 2),
            TextLine(4095, 3),
            TextLine(4096, 4),
            TextLine(4097, 5),
            TextLine(4094, 6) + "\r\r" + TextLine(3000, 7),
            TextLine(4095, 8) + "\r" + TextLine(10, 9),
            "\r\r" + TextLine(5000, 10),
            TextLine(70000, 11),
            "",
            "last"};
}

// Where two texts first differ, for a failure message.
std::string FirstDifference(const std::string& got, const std::string& want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    const size_t from = i < 20 ? 0 : i - 20;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + " (expected " +
           std::to_string(want.size()) + "): got \"" + got.substr(from, 40) + "\", expected \"" +
           want.substr(from, 40) + "\"";
}

// The body the decoder keeps after the header: the text from the first empty line.
std::string BodyOf(const std::string& text)
{
    const size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : text.substr(at + 4);
}

class DecodeLongLineTest : public DecoderTest
{
protected:
    void TearDown() override
    {
        SetDecodeBlockReading(true);
        DecoderTest::TearDown();
    }
};

// A plain text article keeps its body byte for byte; a long header line is
// shown whole too.
TEST_F(DecodeLongLineTest, PlainTextKeepsEveryLineWhole)
{
    const std::string body = Lines(LongLines(), true);
    const std::string header = "Subject: long lines\r\nX-Long: " + TextLine(9000, 12) + "\r\n";
    Decoded d;
    Decode(header + "\r\n" + Lines(LongLines()), &d);
    ASSERT_NE(d.result, nullptr);
    EXPECT_TRUE(d.text.compare(0, header.size(), header) == 0) << FirstDifference(d.text, header);
    const std::string kept = BodyOf(d.text);
    EXPECT_TRUE(kept == body) << FirstDifference(kept, body);
}

// Text around a UU and a yEnc file: both files decode intact and every text
// line before and between them stays whole, with block reading on (the text
// after the UU file then comes from the block reader) and off. (Lines after a
// yEnc file's end line belong to it: they are not shown.)
TEST_F(DecodeLongLineTest, TextAroundAttachmentsKeepsLinesAndFiles)
{
    const std::string uuBytes = RandomBytes(20000, 61);
    const std::string yBytes = RandomBytes(90000, 62, true);
    const std::string uu = UuArticle("one.bin", uuBytes);
    const std::string yenc = YencArticle("two.bin", yBytes);
    const std::string before = Lines({TextLine(10000, 20), "before"});
    const std::string between = Lines({TextLine(200000, 21), TextLine(4096, 22), "", TextLine(70000, 23), "x"});
    const std::string article = "Subject: files and text\r\n\r\n" + before + BodyOf(uu) + between + BodyOf(yenc);
    for (bool blocks : {true, false}) {
        SCOPED_TRACE(blocks ? "block reading" : "line reading");
        SetDecodeBlockReading(blocks);
        std::filesystem::remove_all(FilesFolder());
        Decoded d;
        Decode(article, &d);
        ASSERT_NE(d.result, nullptr);
        EXPECT_TRUE(ReadAll(FilePath("one.bin")) == uuBytes);
        EXPECT_TRUE(ReadAll(FilePath("two.bin")) == yBytes);
        const std::string expected = before + Marker("one.bin", WithCommas(20000).c_str()) + "\r\n" + between +
                                     Marker("two.bin", WithCommas(90000).c_str()) + "\r\n";
        const std::string kept = BodyOf(d.text);
        EXPECT_TRUE(kept == expected) << FirstDifference(kept, expected);
    }
}

// Text parts linked in a chain read as one article: each part's body whole.
TEST_F(DecodeLongLineTest, TextThroughAPartChainKeepsLinesWhole)
{
    const std::string first = Lines({"x", TextLine(10000, 30), TextLine(200000, 31)});
    const std::string second = Lines({".", TextLine(4097, 32), TextLine(70000, 33), "end of text"});
    Message* head = partchain::ChainOf({"Subject: long (1/2)\r\n\r\n" + first, "Subject: long (2/2)\r\n\r\n" + second},
                                       static_cast<int>(group.number));
    Decoded d;
    d.result = DecodeMessage(head, &group, 1, 1);
    MessageRelease(head);
    ASSERT_NE(d.result, nullptr);
    char* body = d.result->GetText(0);
    d.text = body ? body : "";
    memfree(body);
    const std::string kept = BodyOf(d.text);
    EXPECT_EQ(kept.size(), first.size() + second.size());
    EXPECT_TRUE(kept == first + second) << FirstDifference(kept, first + second);
}

// Quoted-printable text decodes a long line as one line: escapes and a soft
// break where the buffer would cut it are decoded as in a short line.
TEST_F(DecodeLongLineTest, QuotedPrintableLongLineDecodesWhole)
{
    struct Case
    {
        const char* name;
        std::string encoded;  // one body line
        std::string decoded;  // what the text holds for it
    };
    const std::string a = TextLine(4094, 40);
    const std::string b = TextLine(6000, 41);
    const std::string plain = TextLine(10000, 42);
    const Case cases[] = {
        {"escape across the cut", a + "=3D" + b, a + "=" + b + "\r\n"},
        {"soft break after the cut", a + "=41" + b + "=", a + "A" + b},
        {"trailing blanks after the cut", plain + "   ", plain + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        Decode("Subject: qp\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                   c.encoded + "\r\nnext\r\n",
               &d);
        ASSERT_NE(d.result, nullptr);
        const std::string expected = c.decoded + "next\r\n";
        const std::string kept = BodyOf(d.text);
        EXPECT_TRUE(kept == expected) << FirstDifference(kept, expected);
    }
}

// An HTML page keeps its long lines, and its end tag is found past the cut.
TEST_F(DecodeLongLineTest, HtmlPageKeepsLongLinesWhole)
{
    const std::string first = TextLine(10000, 50);
    const std::string second = TextLine(200000, 51);
    Decoded d;
    Decode("Subject: page\r\n\r\n<HTML><body>" + first + "\r\n" + second + "</body></HTML>\r\nafter\r\n", &d);
    ASSERT_NE(d.result, nullptr);
    std::vector<std::string> pages;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(FilesFolder(), ignored))
        pages.push_back(entry.path().string());
    ASSERT_EQ(pages.size(), 1u);
    const std::string page = ReadAll(pages[0]);
    const std::string expected = "<body>" + first + "\n" + second + "</body></HTML>\n";
    ASSERT_GE(page.size(), expected.size());
    EXPECT_TRUE(page.compare(page.size() - expected.size(), expected.size(), expected) == 0)
        << FirstDifference(page.substr(page.size() - expected.size()), expected);
    EXPECT_NE(d.text.find("\r\nafter\r\n"), std::string::npos);
}

}  // namespace
