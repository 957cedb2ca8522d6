/*
 * Checks small text helpers on literal inputs, together with the order in which a linked list
 * keeps its entries. The quote unescaping and the header word decoding rewrite the caller's
 * buffer, so their inputs sit in writable arrays and the result is read from the same place. The
 * prefix check only reads its two strings. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/HeaderWords.h"
#include "core/TextUtil.h"
#include "storage/AfdList.h"

namespace {

TEST(UnescapeQuotes, FoldsOnlyEscapedQuotes)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\\\"Joe\\\" <j@x.org>", "\"Joe\" <j@x.org>"},
        {"a\\b", "a\\b"},            // a lone backslash stays
        {"end\\", "end\\"},          // a trailing backslash stays, no read past the end
        {"\\\\\"", "\\\""},          // two backslashes and a quote: only the last pair folds
        {"\\\"\\\"\\\"", "\"\"\""},  // pairs in a row
        {"\"kept\"", "\"kept\""},    // unescaped quotes stay
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The helper edits in place, so the literal is copied first; a new case must fit 64 bytes
        // with its terminator.
        std::strcpy(buffer, c.in);
        UnescapeQuotes(buffer);
        EXPECT_STREQ(c.out, buffer) << "input: " << c.in;
    }
    // Passes if the call returns at all: null is accepted and ignored.
    UnescapeQuotes(nullptr);
}

TEST(DecodeHeaderWords, DecodesBase64Word)
{
    // The payload SGk= is base64 for the two bytes of "Hi"; the space after the encoded word stays
    // because plain text follows it.
    char buffer[64] = "=?UTF-8?B?SGk=?= there";
    DecodeHeaderWords(buffer, sizeof buffer);
    EXPECT_STREQ("Hi there", buffer);
}

TEST(HasPrefixNoCase, MimeHeaderLines)
{
    struct Case
    {
        const char* text;
        const char* word;
        bool expected;
    };
    const Case cases[] = {
        {"Content-Type: text/plain", "Content-Type:", true},
        {"content-type: text/plain", "Content-Type:", true},
        {"CONTENT-TRANSFER-ENCODING: base64", "Content-Transfer-Encoding:", true},
        {"MIME-Version: 1.0", "mime-version:", true},
        {"Content-Typ", "Content-Type:", false},  // text shorter than the word
        {"Content-Disposition", "Content-Disposition:", false},
        {"X-Content-Type:", "Content-Type:", false},
        {"anything", "", true},
        {"", "", true},
        {"\xC4Xyz", "\xE4xyz", false},  // bytes above 0x7F fold to themselves
        {"\xC4Xyz", "\xC4xyz", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, HasPrefixNoCase(c.text, c.word)) << c.text << " / " << c.word;
    // Null on either side gives false, unlike an empty word, which matches any text in the table.
    EXPECT_FALSE(HasPrefixNoCase(nullptr, "a"));
    EXPECT_FALSE(HasPrefixNoCase("a", nullptr));
}

TEST(AfdList, PushPutsEntriesAtTheHead)
{
    AfdList list;
    EXPECT_EQ(nullptr, list.GetHead());
    for (const char* name : {"a.jpg", "b.jpg", "c.rar"}) {
        auto* entry = new AfdEntry;
        EXPECT_EQ('\0', entry->name[0]);
        EXPECT_EQ(nullptr, entry->next);
        std::strcpy(entry->name, name);
        list.Push(entry);
    }
    // Walking from the head gives the reverse of the push order.
    std::string order;
    for (AfdEntry* e = list.GetHead(); e != nullptr; e = e->next)
        order += std::string(e->name) + ";";
    EXPECT_EQ("c.rar;b.jpg;a.jpg;", order);
    EXPECT_EQ(3, list.GetCount());
}

}  // namespace
