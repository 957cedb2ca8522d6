// Header values holding bytes above 127 as encoded words: plain values left
// alone byte for byte, words and lines within their lengths, no character
// split between words, and every value read back whole by the program's own
// header reader.
#include "compose/HeaderWords.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/HeaderWords.h"
#include "core/TextConvert.h"

namespace {

// The value as a reader sees it: folds undone, encoded words decoded.
std::string ReadBack(const std::string& value)
{
    std::string unfolded;
    for (size_t at = 0; at < value.size(); ++at) {
        if (value.compare(at, 2, "\r\n") == 0) {
            ++at;
            continue;
        }
        unfolded += value[at];
    }
    std::vector<char> buffer(unfolded.begin(), unfolded.end());
    buffer.resize(unfolded.size() * 2 + 16, '\0');
    DecodeHeaderWords(buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

// What every encoded value must be: 7-bit, lines of at most 78 characters
// (the first after column), words of at most 75 holding whole UTF-8
// characters, continuation lines starting with a blank.
void ExpectWellFormed(const std::string& value, size_t column)
{
    for (char c : value)
        ASSERT_LT(static_cast<unsigned char>(c), 128u) << value;
    size_t start = 0;
    bool first = true;
    for (;;) {
        const size_t end = value.find("\r\n", start);
        const std::string line = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(line.size() + (first ? column : 0), 78u) << line;
        if (!first) {
            EXPECT_EQ(line.compare(0, 1, " "), 0) << line;
        }
        if (end == std::string::npos)
            break;
        start = end + 2;
        first = false;
    }
    const std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=");
    for (auto it = std::sregex_iterator(value.begin(), value.end(), word); it != std::sregex_iterator(); ++it) {
        EXPECT_LE(it->length(), 75) << it->str();
        const std::string text = (*it)[1].str();
        std::string bytes(text.size(), '\0');
        bytes.resize(static_cast<size_t>(Base64Decode(text.c_str(), bytes.data(), static_cast<int>(bytes.size()))));
        EXPECT_FALSE(bytes.empty()) << it->str();
        EXPECT_TRUE(IsValidUtf8(bytes.data(), bytes.size())) << it->str();
    }
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(EncodeHeaderWords, ValuesGoOutAsWordsAndReadBackWhole)
{
    struct Case
    {
        const char* name;
        std::string text;
        size_t column;
        HeaderWordUse use;
        std::string want;      // the exact value, "" when only its form and read-back are checked
        std::string readBack;  // what the reader gives, "" for text itself
    };
    const std::string cjk = Repeat("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 12);  // 36 three-byte characters
    const std::string emoji = Repeat("\xF0\x9F\x8E\x89 \xF0\x9F\x98\x80\xF0\x9F\x91\x8D", 9);  // four-byte characters
    const Case cases[] = {
        {"plain text is left as it is", "Re: plain, \"quoted\" =?x?= text", 9, HeaderWordUse::Text,
         "Re: plain, \"quoted\" =?x?= text", ""},
        {"a plain name too", "Doe, \"J\"", 6, HeaderWordUse::Phrase, "Doe, \"J\"", ""},
        {"only the words holding UTF-8 are encoded", "Re: Caf\xC3\xA9 au lait", 9, HeaderWordUse::Text,
         "Re: =?UTF-8?B?Q2Fmw6k=?= au lait", ""},
        {"a name is encoded whole: its comma and quotes stay inside", "M\xC3\xBCller, \"Hans\"", 6,
         HeaderWordUse::Phrase, "=?UTF-8?B?TcO8bGxlciwgIkhhbnMi?=", ""},
        {"blanks between encoded words are inside the words",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         9, HeaderWordUse::Text, "", ""},
        {"CJK over several words and lines", "Re: " + cjk + " (1/2)", 9, HeaderWordUse::Text, "", ""},
        {"CJK at the end of a long plain start folds at its blank",
         "A rather long plain subject line that fills most of it " + cjk.substr(0, 9), 9, HeaderWordUse::Text, "", ""},
        {"emoji never split", emoji, 9, HeaderWordUse::Text, "", ""},
        {"a long name", Repeat("\xC3\x89tienne ", 10) + "Dupont", 6, HeaderWordUse::Phrase, "", ""},
        {"Windows-1252 is read as such", "Caf\xE9 cr\xE8me", 9, HeaderWordUse::Text,
         "=?UTF-8?B?Q2Fmw6kgY3LDqG1l?=", "Caf\xC3\xA9 cr\xC3\xA8me"},
        {"plain text that looks like a word is encoded with the rest", "=?x?Q?y?= \xC3\xA9", 9, HeaderWordUse::Text, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string value = EncodeHeaderWords(c.text, c.column, c.use);
        if (!c.want.empty()) {
            EXPECT_EQ(value, c.want);
        }
        ExpectWellFormed(value, c.column);
        EXPECT_EQ(ReadBack(value), c.readBack.empty() ? c.text : c.readBack) << value;
    }
}

TEST(EncodeHeaderWords, WordsFillTheLineAndFoldBeforeTheNext)
{
    // 45 bytes fill a word of 75 characters; the first line holds what fits after "Subject: ".
    const std::string text = Repeat("\xC3\xA9", 60);
    const std::string value = EncodeHeaderWords(text, 9, HeaderWordUse::Text);
    ExpectWellFormed(value, 9);
    const size_t fold = value.find("\r\n ");
    ASSERT_NE(fold, std::string::npos) << value;
    EXPECT_GE(fold + 9, 74u) << value;  // the first line is used, not folded early
    EXPECT_EQ(ReadBack(value), text);
}

TEST(EncodeHeaderWords, MailboxesAndTypedAddresses)
{
    struct Case
    {
        const char* name;
        std::string value;
        std::string want;
        std::string readBack;
    };
    // 43 two-byte characters: two words, the second too long to leave room for the address.
    const std::string longName = Repeat("\xC3\x89", 43);
    const Case cases[] = {
        {"an address alone", "zoe@example.org", "zoe@example.org", "zoe@example.org"},
        {"a plain name", "Zoe <zoe@example.org>", "Zoe <zoe@example.org>", "Zoe <zoe@example.org>"},
        {"a name with UTF-8", "Zo\xC3\xAB <zoe@example.org>", "=?UTF-8?B?Wm/Dqw==?= <zoe@example.org>",
         "Zo\xC3\xAB <zoe@example.org>"},
        {"a quoted name loses its quotes and escapes", "  \"M\xC3\xBCller, \\\"Hans\\\"\" <h@example.org>",
         "=?UTF-8?B?TcO8bGxlciwgIkhhbnMi?= <h@example.org>", "M\xC3\xBCller, \"Hans\" <h@example.org>"},
        {"UTF-8 only in the address part is left", "zo\xC3\xAB@example.org", "zo\xC3\xAB@example.org",
         "zo\xC3\xAB@example.org"},
        {"a long name puts the address on a line of its own", longName + " <dupont@example.org>", "",
         longName + " <dupont@example.org>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string value = EncodeAddressValue(c.value, 10);
        if (!c.want.empty()) {
            EXPECT_EQ(value, c.want);
        } else {
            ExpectWellFormed(value, 10);
            EXPECT_NE(value.find("\r\n <dupont@example.org>"), std::string::npos) << value;
        }
        EXPECT_EQ(ReadBack(value), c.readBack) << value;
    }
    // A plain display name given to EncodedMailbox is quoted.
    EXPECT_EQ(EncodedMailbox("Doe, \"J\"", "<j@example.org>", 6), "\"Doe, \\\"J\\\"\" <j@example.org>");
}

}  // namespace
