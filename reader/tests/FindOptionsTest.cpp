// The find options' text: UTF-8 cut on a character boundary, and the search
// over decoded text that the message windows run with them.
#include <gtest/gtest.h>

#include <string>

#include "reader/FindOptions.h"
#include "reader/TextSearch.h"

namespace {

// Counts copies, not bytes: Repeat("\xC3\xA9", 150) is 300 bytes long, and zero copies give an
// empty string.
std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

}  // namespace

TEST(FindOptions, TheFindTextIsCutOnACharacterBoundary)
{
    struct Case
    {
        const char* what;
        std::string text;
        // Handed to SetFindText as the limit. The smaller of it and the record's own room decides:
        // a limit of 500 still keeps 199 bytes.
        size_t maxBytes;
        std::string kept;
    };
    // The kept lengths follow from whole characters within 199 bytes: 99 two-byte letters take
    // 198, 66 three-byte signs 198, 49 four-byte signs 196. A leading "a" makes 99 letters fit
    // exactly, and with a limit of 198 it leaves room for 98, 197 bytes in all. A run of \xE9
    // bytes has no valid sequence to keep whole, so it is cut at the limit itself.
    const std::vector<Case> cases = {
        {"short text as it is", "owl", kFindTextBytes, "owl"},
        {"200 letters cut to 199", std::string(200, 'a'), kFindTextBytes, std::string(199, 'a')},
        {"two-byte letters: 99 fit in 199 bytes", Repeat("\xC3\xA9", 150), kFindTextBytes, Repeat("\xC3\xA9", 99)},
        {"three-byte signs: 66 fit", Repeat("\xE2\x82\xAC", 80), kFindTextBytes, Repeat("\xE2\x82\xAC", 66)},
        {"four-byte signs: 49 fit", Repeat("\xF0\x9F\xA6\x89", 60), kFindTextBytes, Repeat("\xF0\x9F\xA6\x89", 49)},
        {"one letter, then two-byte letters", "a" + Repeat("\xC3\xA9", 150), kFindTextBytes,
         "a" + Repeat("\xC3\xA9", 99)},
        {"the header search's 198 bytes", "a" + Repeat("\xC3\xA9", 150), 198, "a" + Repeat("\xC3\xA9", 98)},
        {"a limit above the record's is the record's", std::string(300, 'b'), 500, std::string(199, 'b')},
        {"Windows-1252 bytes are cut where the limit falls", std::string(250, '\xE9'), kFindTextBytes,
         std::string(199, '\xE9')},
        {"empty", "", kFindTextBytes, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FindOptions options;
        SetFindText(&options, c.text, c.maxBytes);
        // Reads findText up to its terminating null, so this also needs the cut text to be
        // terminated.
        EXPECT_EQ(c.kept, std::string(options.findText));
        // Among these rows just the empty text must report that there is nothing to find.
        EXPECT_EQ(!c.kept.empty(), HasFindText(options));
    }
}

TEST(FindOptions, OneRecordServesTheWholeProgram)
{
    FindOptions& shared = SharedFindOptions();
    // The record outlives this test, so its contents are copied first and put back at the end.
    // Otherwise "kestrel" would stay behind for later tests in the same process.
    const FindOptions saved = shared;
    SetFindText(&shared, "kestrel");
    // Compares addresses, not contents: a function that returned equal copies would fail here.
    EXPECT_EQ(&shared, &SharedFindOptions());
    EXPECT_STREQ("kestrel", SharedFindOptions().findText);
    shared = saved;
}

namespace {

// Decodes with the same function the find text goes through, so positions count UTF-16 units: é is
// two bytes in UTF-8 but one position here.
std::u16string U(const char* utf8) { return FindTextToUtf16(utf8); }

}  // namespace

TEST(TextSearch, FirstNextUpCaseAndWholeWord)
{
    // Positions:          0         1         2         3         4
    //                     0123456789012345678901234567890123456789012345
    const std::u16string text = U("Owl owl OWL owlet, the owl's café CAFÉ cafés");
    struct Case
    {
        const char* what;
        const char* needle;
        // The first flag asks for matching case, the second for whole words; {} leaves both off.
        TextSearchFlags flags;
        FindFrom from;
        // A search from TextStart ignores this: the first row passes 20 and still expects the
        // match at 0.
        size_t selection;
        long start;  // -1: no match
    };
    // AfterSelection begins one past the selection: from 8 the next "owl" is at 12 inside owlet,
    // and with whole words the e after it rejects it, so 23 is next. BeforeSelection needs the
    // whole match to end at or before the selection: from 6 the match at 4 would end at 7, so 0 is
    // taken.
    const std::vector<Case> cases = {
        {"first, any case", "owl", {}, FindFrom::TextStart, 20, 0},
        {"first, case matches", "owl", {true, false}, FindFrom::TextStart, 0, 4},
        {"next from a match moves on", "owl", {}, FindFrom::AfterSelection, 0, 4},
        {"next goes one character past the selection start", "owl", {}, FindFrom::AfterSelection, 4, 8},
        {"next finds part of a word", "owl", {}, FindFrom::AfterSelection, 8, 12},
        {"next, whole word skips owlet", "owl", {false, true}, FindFrom::AfterSelection, 8, 23},
        {"owl's apostrophe ends the word", "owl", {false, true}, FindFrom::TextStart, 0, 0},
        {"up finds the last match before the selection", "owl", {}, FindFrom::BeforeSelection, 12, 8},
        {"up, case matches", "owl", {true, false}, FindFrom::BeforeSelection, 23, 12},
        {"up from the start finds nothing", "owl", {}, FindFrom::BeforeSelection, 0, -1},
        {"up never takes a match that runs over the selection", "owl", {}, FindFrom::BeforeSelection, 6, 0},
        {"next after the last match finds nothing", "owl", {}, FindFrom::AfterSelection, 23, -1},
        {"accents fold with case", "CAFÉ", {}, FindFrom::TextStart, 0, 29},
        {"accents kept with case", "CAFÉ", {true, false}, FindFrom::TextStart, 0, 34},
        {"whole word: an accented letter continues the word", "caf", {false, true}, FindFrom::TextStart, 0, -1},
        {"whole word: cafés is another word", "café", {false, true}, FindFrom::AfterSelection, 34, -1},
        {"a selection past the end", "owl", {}, FindFrom::AfterSelection, 500, -1},
        {"an empty text never matches", "", {}, FindFrom::TextStart, 0, -1},
        {"a text longer than the message",
         "Owl owl OWL owlet, the owl's café CAFÉ cafés!",
         {},
         FindFrom::TextStart,
         0,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string needle = U(c.needle);
        const std::optional<TextMatch> match = FindInText(text, needle, c.flags, c.from, c.selection);
        if (c.start < 0) {
            EXPECT_FALSE(match.has_value());
            continue;
        }
        // Stops the test here, because the next lines read through the optional.
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(static_cast<size_t>(c.start), match->start);
        // The length counts units of the searched text. It equals the needle's because the letters
        // used here fold one unit to one unit.
        EXPECT_EQ(needle.size(), match->length);
    }
}

TEST(TextSearch, RepeatedFindNextWalksEveryMatchOnce)
{
    const std::u16string text = U("ab ab ab\nab");
    const std::u16string needle = U("ab");
    std::vector<size_t> down;
    size_t selection = 0;
    std::optional<TextMatch> match = FindInText(text, needle, {}, FindFrom::TextStart, 0);
    while (match) {
        down.push_back(match->start);
        selection = match->start;
        // The search must begin past the match just found. If it could return the same start
        // again, this loop would never end.
        match = FindInText(text, needle, {}, FindFrom::AfterSelection, selection);
    }
    EXPECT_EQ((std::vector<size_t>{0, 3, 6, 9}), down);
    std::vector<size_t> up;
    // Starting at the text's size, 11, lets the last match count, since it covers 9 and 10 and
    // ends exactly there. Each further step passes the start of the previous match, so from 9 the
    // next one is 6.
    match = FindInText(text, needle, {}, FindFrom::BeforeSelection, text.size());
    while (match) {
        up.push_back(match->start);
        match = FindInText(text, needle, {}, FindFrom::BeforeSelection, match->start);
    }
    EXPECT_EQ((std::vector<size_t>{9, 6, 3, 0}), up);
}

TEST(TextSearch, TheFindTextDecodesAsTheWindowsShowText)
{
    EXPECT_EQ(u"caf\u00e9", FindTextToUtf16("caf\xC3\xA9"));
    // A byte outside a valid sequence reads as Windows-1252.
    EXPECT_EQ(u"caf\u00e9 \u20ac", FindTextToUtf16("caf\xE9 \x80"));
    // U+1F989 lies above U+FFFF, so four bytes become a surrogate pair of two units.
    EXPECT_EQ(u"\U0001F989", FindTextToUtf16("\xF0\x9F\xA6\x89"));
    // \xC3 opens a two-byte sequence but "(" cannot continue it. The lead byte is then read alone
    // as Ã, and "(" is kept instead of being swallowed.
    EXPECT_EQ(u"\u00c3(", FindTextToUtf16("\xC3("));
}
