// Random and mutated texts through every routine with small output sizes.
// Inputs and outputs live in heap buffers of their exact size, so the
// sanitizer build reports any read or write past them; each call is also
// checked against the properties its callers rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/TextConvert.h"
#include "core/memalloc.h"

namespace {

const char* const kSeeds[] = {
    "John Smith <john@example.com>",
    "\"Smith, John\" <john@example.com>",
    "john@example.com (John Smith)",
    "\"a@b\" <x@y.org>",
    "From: a@b\r\nSubject:   Hello\r\nX: 1\r\n\r\nBody",
    "a &amp; b &copy; <b>c</b> &lt;&gt;&quot;&nbsp;",
    "Hello<p>World<br>\r\nnext<P><BR>",
    "my%20file%3F.txt|%zz%4%00%7c",
    "Zm9vYmFy Zg== Zm8= ====",
    "> quoted text that goes on and on\n> > deeper\n-- \nsig\n",
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3 \x80 \xFC\x84\x80\x80\x80\x80",
    "C:\\dir\\sub/file.txt",
    "\t\tcol\tumns\r\n\tx",
};

const char kInteresting[] = "<>&;%\"()@ \t\r\n=+/:\\|?*-.>#!abpBrR0123456789AFaf\x80\xC3\xE2\xFF\x81\x01";

std::string RandomText(std::mt19937& random)
{
    std::string text;
    const unsigned kind = random() % 4;
    size_t length = random() % 200;
    if (random() % 50 == 0)
        length = random() % 5000;
    if (kind == 0) {
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>(1 + random() % 255);
    } else if (kind == 1) {
        for (size_t i = 0; i < length; ++i)
            text += kInteresting[random() % (sizeof kInteresting - 1)];
    } else {
        text = kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            switch (random() % 5) {
            case 0: text.insert(at, 1, kInteresting[random() % (sizeof kInteresting - 1)]); break;
            case 1:
                if (at < text.size())
                    text.erase(at, 1 + random() % 4);
                break;
            case 2:
                if (at < text.size())
                    text[at] = static_cast<char>(1 + random() % 255);
                break;
            case 3: text.resize(at); break;
            default: text += text.substr(at); break;
            }
        }
    }
    return text;
}

// A heap buffer of exactly size bytes (at least one, so data() is valid).
struct Buffer
{
    explicit Buffer(int size) : bytes(static_cast<size_t>(std::max(size, 1)), '#'), size(size) {}
    char* data() { return bytes.data(); }
    std::vector<char> bytes;
    int size;
};

Buffer Copy(const std::string& text)
{
    Buffer b(static_cast<int>(text.size() + 1));
    std::memcpy(b.data(), text.c_str(), text.size() + 1);
    return b;
}

char* TrackedCopy(const std::string& text)
{
    char* block = static_cast<char*>(memalloc(text.size() + 1, "string"));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

const char* NaiveFind(const char* text, const char* pattern)
{
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(pattern);
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m && fold(text[i + k]) == fold(pattern[k]))
            ++k;
        if (k == m)
            return text + i;
    }
    return nullptr;
}

std::string Visible(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n')
            out += c;
    return out;
}

// Checks a bounded output: terminated inside its size and untouched beyond.
void ExpectBounded(Buffer& out, int reported)
{
    if (out.size <= 0) {
        EXPECT_EQ(out.bytes[0], '#');
        return;
    }
    const size_t length = strnlen(out.data(), static_cast<size_t>(out.size));
    ASSERT_LT(length, static_cast<size_t>(out.size));
    if (reported >= 0) {
        EXPECT_EQ(static_cast<size_t>(reported), length);
    }
}

void RunEverything(const std::string& text, std::mt19937& random)
{
    auto smallSize = [&random] { return static_cast<int>(random() % 18); };
    SCOPED_TRACE(::testing::PrintToString(text));

    {  // WordWrapText
        const int width = static_cast<int>(random() % 45);
        const bool keepQuotes = random() % 2;
        const bool crlf = random() % 2;
        Buffer in = Copy(text);
        char* wrapped = WordWrapText(in.data(), width, keepQuotes, crlf);
        const std::string result = wrapped;
        memfree(wrapped);
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(result.back(), '\n');
        const bool prefixIsBlanks = text.find_first_of(">\t") == std::string::npos;
        if (!keepQuotes || prefixIsBlanks) {
            EXPECT_EQ(Visible(result), Visible(text));
        }
    }
    {  // ExpandTabs, HtmlLinesToText, TidyTextLines
        char* expanded = ExpandTabs(TrackedCopy(text));
        EXPECT_EQ(std::strchr(expanded, '\t'), nullptr);
        memfree(expanded);
        char* lines = HtmlLinesToText(TrackedCopy(text));
        const size_t linesLength = std::strlen(lines);
        EXPECT_GE(linesLength, 2u);
        memfree(lines);
        const int slack = static_cast<int>(random() % 4);
        Buffer tidy(static_cast<int>(text.size()) + 1 + slack);
        std::memcpy(tidy.data(), text.c_str(), text.size() + 1);
        ExpectBounded(tidy, TidyTextLines(tidy.data(), tidy.size));
    }
    {  // in place: tags, entities, trimming, squeezing, ROT13
        Buffer strip = Copy(text);
        StripHtmlTags(strip.data());
        EXPECT_EQ(std::strchr(strip.data(), '<'), nullptr);
        Buffer entities = Copy(text);
        DecodeHtmlEntities(entities.data());
        EXPECT_LE(std::strlen(entities.data()), text.size());
        Buffer trim = Copy(text);
        char* end = TrimWhite(trim.data());
        EXPECT_EQ(end, trim.data() + std::strlen(trim.data()));
        Buffer squeeze = Copy(text);
        SqueezeBlanks(squeeze.data());
        EXPECT_EQ(std::strstr(squeeze.data(), "  "), nullptr);
        Buffer rot = Copy(text);
        Rot13(rot.data());
        Rot13(rot.data());
        EXPECT_STREQ(rot.data(), text.c_str());
        IsBlank(text.c_str());
        LooksLikeEmailAddress(text.c_str());
    }
    {  // bounded copies
        Buffer out(smallSize());
        ExpectBounded(out, EscapeHtml(text.c_str(), out.data(), out.size));

        Buffer in = Copy(text);
        Buffer url(smallSize());
        char* end = UrlDecode(in.data(), url.size > 0 ? url.data() : nullptr, url.size);
        if (url.size > 0) {
            ExpectBounded(url, -1);
            EXPECT_EQ(end, url.data() + std::strlen(url.data()));
            EXPECT_EQ(std::strpbrk(url.data(), "\"%*<>?|"), nullptr);
        } else {
            EXPECT_EQ(end, in.data() + std::strlen(in.data()));  // in place, unbounded
        }

        Buffer utf(smallSize());
        ExpectBounded(utf, Utf8ToAnsi(text.c_str(), utf.data(), utf.size));
        // The UTF-8 makers give valid UTF-8 within any bound.
        Buffer wide(smallSize());
        const int wideLength = Windows1252ToUtf8(text.c_str(), wide.data(), wide.size);
        ExpectBounded(wide, wideLength);
        if (wide.size > 0)
            EXPECT_TRUE(IsValidUtf8(wide.data(), static_cast<size_t>(wideLength)));
        Buffer any(smallSize());
        const int anyLength = TextToUtf8(text.c_str(), any.data(), any.size);
        ExpectBounded(any, anyLength);
        if (any.size > 0)
            EXPECT_TRUE(IsValidUtf8(any.data(), static_cast<size_t>(anyLength)));

        Buffer path = Copy(text);
        Buffer name(smallSize());
        FileNamePart(path.data(), name.data(), name.size);
        ExpectBounded(name, -1);
        FileNamePart(path.data(), nullptr, 0);
        EXPECT_EQ(std::strpbrk(path.data(), "/\\:"), nullptr);

        Buffer append(smallSize());
        if (append.size > 0) {
            const size_t pre = random() % static_cast<size_t>(append.size);
            std::memset(append.data(), 'p', pre);
            append.data()[pre] = 0;
        }
        AppendBounded(append.data(), text.c_str(), append.size);
        ExpectBounded(append, -1);

        Buffer chain(smallSize());
        char* p = chain.data();
        if (chain.size > 0)
            *p = 0;
        for (int k = 0; k < 3; ++k)
            p = CopyAdvance(chain.data(), p, text.c_str(), chain.size);
        ExpectBounded(chain, chain.size > 0 ? static_cast<int>(p - chain.data()) : -1);
    }
    {  // Base64 and the null escape over the text's bytes
        Buffer encoded(smallSize() * 3);
        const int n = Base64Encode(text.data(), text.size(), encoded.data(), encoded.size);
        ExpectBounded(encoded, n);
        EXPECT_EQ(n % 4, 0);
        const int size = smallSize();
        std::vector<unsigned char> decoded(static_cast<size_t>(std::max(size, 1)));
        const int bytes = Base64Decode(text.c_str(), decoded.data(), size);
        EXPECT_GE(bytes, 0);
        EXPECT_LE(bytes, std::max(size - 2, 0));

        char* escaped = NullEncode(text.data(), text.size());
        EXPECT_EQ(NullDecode(escaped), text.size());
        EXPECT_EQ(std::memcmp(escaped, text.data(), text.size()), 0);
        memfree(escaped);
        Buffer raw = Copy(text);  // arbitrary text as a stored field
        EXPECT_LE(NullDecode(raw.data()), text.size());
    }
    {  // searching
        std::string pattern;
        if (!text.empty() && random() % 2) {
            const size_t at = random() % text.size();
            pattern = text.substr(at, random() % 60);
            for (char& c : pattern)
                if (random() % 3 == 0 && c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 32);
        } else {
            const size_t length = random() % 45;
            for (size_t k = 0; k < length; ++k)
                pattern += "aAbB<>"[random() % 6];
        }
        Buffer in = Copy(text);
        Buffer pat = Copy(pattern);
        const char* expected = NaiveFind(in.data(), pat.data());
        EXPECT_EQ(FindNoCase(static_cast<const char*>(in.data()), pat.data()), expected);
        EXPECT_EQ(FindTextNoCase(in.data(), pat.data()), expected);

        static const char* const names[] = {"Subject:", "From:", "X:", "", "a"};
        Buffer value(smallSize());
        GetHeaderValue(in.data(), names[random() % 5], value.data(), value.size);
        ExpectBounded(value, -1);
    }
    {  // addresses
        Buffer from = Copy(text);
        Buffer address(smallSize());
        const char* at = ExtractEmailAddress(from.data(), address.data(), address.size);
        ExpectBounded(address, -1);
        if (at) {
            EXPECT_GE(at, from.data());
            EXPECT_LT(at, from.data() + text.size());
            EXPECT_EQ(*at, '@');
        }
        Buffer name(smallSize());
        ExtractSenderName(from.data(), name.data(), name.size);
        ExpectBounded(name, -1);
    }
}

TEST(TextConvertFuzz, EveryRoutineStaysInsideItsBuffers)
{
    std::mt19937 random(0x1149);
    for (int round = 0; round < 30000; ++round) {
        RunEverything(RandomText(random), random);
        if (HasFatalFailure() || testing::Test::HasFailure())
            break;  // one reported input is enough
    }
}

TEST(TextConvertFuzz, EveryByteIsHandled)
{
    std::mt19937 random(0x2149);
    for (int c = 1; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        RunEverything(one, random);
        RunEverything(one + one, random);
        RunEverything("a" + one + "\r\n" + one, random);
    }
}

// Inputs shaped to hit the worst cases: the longest quote prefix before
// every blank at the narrowest width, and patterns that defeat a simple search.
TEST(TextConvertFuzz, WorstCases)
{
    std::string blanks = ">>>>>>>";
    for (int i = 0; i < 2000; ++i)
        blanks += i % 2 ? " " : "x";
    for (bool crlf : {false, true}) {
        char* wrapped = WordWrapText(blanks.c_str(), 1, true, crlf);
        EXPECT_GT(std::strlen(wrapped), blanks.size());
        memfree(wrapped);
    }
    std::string words = ">>>>>>>" + std::string(13, 'y');
    for (int i = 0; i < 2000; ++i)
        words += " " + std::string(i % 30, 'z');
    for (bool keepQuotes : {false, true}) {
        char* wrapped = WordWrapText(words.c_str(), 20, keepQuotes, true);
        memfree(wrapped);
    }

    const std::string text(200000, 'a');
    const std::string pattern = std::string(5000, 'A') + "b";
    EXPECT_EQ(FindNoCase(text.c_str(), pattern.c_str()), nullptr);
    EXPECT_EQ(FindTextNoCase(text.c_str(), pattern.c_str()), nullptr);
    const std::string tail = text + "b";
    EXPECT_EQ(FindNoCase(tail.c_str(), pattern.c_str()), tail.c_str() + tail.size() - pattern.size());

    std::string lt(100000, '<');
    DecodeHtmlEntities(lt.data());
    EXPECT_EQ(lt.size(), std::strlen(lt.c_str()));
    std::string amp(100000, '&');
    DecodeHtmlEntities(amp.data());
    EXPECT_EQ(std::strlen(amp.c_str()), 100000u);
}

}  // namespace
