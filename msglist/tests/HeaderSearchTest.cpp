// The header search's text tests: whole words, case, the subjects already
// found, and the fields of a message descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/TextUtil.h"
#include "msglist/DisplayFilter.h"
#include "msglist/HeaderSearch.h"
#include "storage/Md.h"
#include "storage/MdList.h"

namespace {

// Runs the matcher over bare strings and over one message descriptor, and checks the filter that
// holds back repeated subjects. This helper packs a query into a HeaderSearchState, bounding the
// find text by kFindTextSize; left to its defaults it ignores case and looks in the subject. The
// tests share nothing, so their order is free.
HeaderSearchState State(const char* text, bool wholeWord, bool matchCase = false, int field = kFindSubject)
{
    HeaderSearchState state;
    CopyString(state.findText, text, kFindTextSize);
    state.wholeWord = wholeWord;
    state.matchCase = matchCase;
    state.field = field;
    return state;
}

TEST(HeaderSearch, FindTextMatchesWordsAndCase)
{
    struct Case
    {
        const char* find;
        bool wholeWord;
        bool matchCase;
        const char* text;
        bool expected;
    };
    // "smart art" matches as a whole word although the first "art" sits inside "smart": a rejected
    // hit must not end the scan. "art2" matches in "art2_x", so a digit belongs to the word and an
    // underscore ends it. An empty find text matches nothing.
    const Case cases[] = {
        {"art", true, false, "an article", false},
        {"art", true, false, "modern art.", true},
        {"art", true, false, "art", true},
        {"art", true, false, "smart art", true},
        {"art", true, false, "smart", false},
        {"art", false, false, "an article", true},
        {"art", false, false, "modern art.", true},
        {"ART", false, false, "an article", true},
        {"ART", false, true, "an article", false},
        {"Art", false, true, "Art show", true},
        {"art2", true, false, "art2_x", true},
        {"", false, false, "anything", false},
        {"longer than the text", false, false, "short", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindTextMatch(c.text, State(c.find, c.wholeWord, c.matchCase)), c.expected)
            << c.find << " in " << c.text;
}

TEST(HeaderSearch, SubjectsAlreadyFoundMatchOnlyWhenAsked)
{
    FoundSubjects found;
    EXPECT_TRUE(found.Admit("holiday", false));
    EXPECT_FALSE(found.Admit("holiday", false));
    EXPECT_TRUE(found.Admit("holiday", true));
    // The capital makes this a new subject, so the comparison heeds case.
    EXPECT_TRUE(found.Admit("Holiday", false));
    found.Clear();
    EXPECT_TRUE(found.Admit("holiday", false));
}

TEST(HeaderSearch, MessageFieldsAreSearched)
{
    MdList list;
    Md* md = MdGet(&list);
    // Tabs part the row's fields: the subject comes first and the sender fourth.
    md->rowText = list.CopyText("Re: the art show\t100\t10\tArtist <a@example.org>\t");
    DisplayFilter noise;
    noise.removeNoiseWords = 1;
    // "one art" can match this text only if the line end and the tab together compare as a single
    // blank.
    const auto body = [](std::string* text) {
        *text = "one\r\n\tart\n";
        return true;
    };
    EXPECT_TRUE(MessageMatchesFind(md, State("art", true), nullptr, nullptr));
    // With noise words removed the leading "Re:" is no longer there to find; the next check finds
    // it without the filter.
    EXPECT_FALSE(MessageMatchesFind(md, State("re", true), &noise, nullptr));
    EXPECT_TRUE(MessageMatchesFind(md, State("re", true), nullptr, nullptr));
    EXPECT_FALSE(MessageMatchesFind(md, State("art", true, false, kFindSender), nullptr, nullptr));
    EXPECT_TRUE(MessageMatchesFind(md, State("artist", true, false, kFindSender), nullptr, nullptr));
    EXPECT_FALSE(MessageMatchesFind(md, State("one art", false, false, kFindSubject), nullptr, body));
    EXPECT_TRUE(MessageMatchesFind(md, State("one art", false, false, kFindBodies), nullptr, body));
    EXPECT_FALSE(MessageMatchesFind(md, State("one art", false, false, kFindBodies), nullptr, nullptr));
    MdRelease(md);
}

}  // namespace
