/*
 * Pins down how a post's subject line is turned into a file name, part number and total, and how
 * the helper routines score dots, skip prefixes, find extensions and clean names. The table tests
 * compare exact results row by row, and each row runs under a trace naming its input, because all
 * rows of a table share the same expectation lines. The last test generates 100,000 subjects and
 * checks only limits, since no exact result is known for them. The tests share no state, so their
 * order doesn't matter.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nzbtool/NzbRequest.h"

namespace {

// One subject with the results expected for it. A subject without a counter expects part 1 of 1,
// and one without a usable name expects an empty name.
struct NameCase
{
    const char* subject;
    const char* name;
    int part;
    int total;
};

TEST(NzbSubject, FileNameFromSubject)
{
    const NameCase cases[] = {
        // The dot before part01 scores 40; the counter after the name is its own.
        {"Re: [REQ] beach.part01.rar (01/15)", "beach.part01.rar", 1, 15},
        // "com" is no extension and a name right after "www." is a web address.
        {"www.example.com presents beach.jpg (1/1)", "beach.jpg", 1, 1},
        {"no dot in here at all", "", 1, 1},
        {"", "", 1, 1},
        {"     ", "", 1, 1},
        // Posted by uuenview: the name in quotes, the counter before yEnc.
        {"x.bin.001 [1/3] - \"x.bin.001\" yEnc (1/4)", "x.bin.001", 1, 4},
        {"[123]-[FULL]-[#a.b.teevee]-[ Show.S01E02.720p ]-[03/40] - \"show.s01e02.r01\" yEnc (1/50)", "show.s01e02.r01",
         1, 50},
        // As uuenview writes them when posting (without and with -s).
        {"[ x.bin ] (001/001)", "x.bin", 1, 1},
        {"- My_File.part01.rar - Holiday set (002/003)", "My_File.part01.rar", 2, 3},
        // Unquoted, a name ends at a blank.
        {"- My File.part01.rar - Holiday set (001/003)", "File.part01.rar", 1, 3},
        {"(Holiday) [01/12] - \"holiday.vol00+01.par2\" yEnc (1/3)", "holiday.vol00+01.par2", 1, 3},
        {"Check www.pics.net for beach.jpg (1/2)", "beach.jpg", 1, 2},
        {"http://www.example.com/x.html beach.jpg", "beach.jpg", 1, 1},
        {"FILLS PLZ stuff.zip (2/3)", "stuff.zip", 2, 3},
        {"REPOST: holiday photos - img_0042.jpg [5/9]", "img_0042.jpg", 5, 9},
        {"Here is \"My Movie.avi\" (003/120)", "My Movie.avi", 3, 120},
        // Names start after the last folder separator of either kind.
        {"C:\\pics\\sea.gif (1/2)", "sea.gif", 1, 2},
        {"pics/2009/sea.gif", "sea.gif", 1, 1},
        // A one-character extension other than "z" never counts.
        {"look at file.q now", "", 1, 1},
        {"packed.z (1/1)", "packed.z", 1, 1},
        {"movie.ts.001 (1/9)", "movie.ts.001", 1, 9},
        // Characters a file name cannot hold are dropped or replaced.
        {"\"bad|name.mp3\"", "bad-name.mp3", 1, 1},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.subject);
        // The outputs start with values that no row expects, so a row wanting "" and 1/1 passes
        // only if the call itself writes all three.
        std::string name = "stale";
        int part = 0;
        int total = 0;
        NzbFileNameFromSubject(c.subject, name, part, total);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(part, c.part);
        EXPECT_EQ(total, c.total);
    }
}

TEST(NzbSubject, ScoreExtension)
{
    const struct
    {
        const char* subject;
        int score;
    } cases[] = {
        {"beach.part01.rar", 40},
        {"set.vol03+04.par2", 30},
        {"clip.3gp", 19},
        {"a.jpg", 24},
        {"a.JPG", 24},
        {"a.JpG", 23},  // mixed case costs one
        {"a.q", 0},
        {"a.z", 19},
        {"www.com", 0},  // reject word
        {".jpg", 0},     // a dot at the first character
        {"a.", 0},
        {"a. jpg", 0},  // nothing alphanumeric right after the dot
        {"http://x.org/y.html", 0},
        {"caf\xe9.jpg", 21},  // bytes from 0x80 are no name characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const std::string s = c.subject;
        // The first dot is scored, even when it isn't the one before the real extension:
        // "beach.part01.rar" is scored at index 5. The web address needs its last dot, as its
        // first belongs to the host. Comparing with a std::string compares the characters, not the
        // pointers.
        const size_t dot = c.subject == std::string("http://x.org/y.html") ? s.rfind('.') : s.find('.');
        EXPECT_EQ(NzbScoreExtension(s, dot), c.score);
    }
    // Not a dot, or out of range.
    EXPECT_EQ(NzbScoreExtension("abc.jpg", 1), 0);
    // Index 99 lies past the 7 characters of the text and must give 0 like any position that holds
    // no dot.
    EXPECT_EQ(NzbScoreExtension("abc.jpg", 99), 0);
}

TEST(NzbSubject, CleanSubject)
{
    const struct
    {
        const char* subject;
        const char* rest;
    } cases[] = {
        {"FILLS PLZ stuff.zip", "stuff.zip"},
        {"FILLSTUFF.zip", "FILLSTUFF.zip"},  // "FILLS" followed by a letter
        {"Re: Re: [REQ] beach.rar", "beach.rar"},
        {"REPOST: a.jpg", "a.jpg"},
        {"<new> a.jpg", "a.jpg"},
        {"[[REQ]] a.jpg", "a.jpg"},
        {"<<< a.jpg", "< a.jpg"},  // only the first of two equal brackets goes
        {"<Some group> a.jpg", "a.jpg"},
        {"for Bob: here.jpg", "here.jpg"},
        {"for you here.jpg", "for you here.jpg"},  // no ':' near: the loop ends
        {"On re: x.jpg", "x.jpg"},
        {"FILLING x.jpg", "x.jpg"},
        {"REQ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const std::string s = c.subject;
        // The routine returns an offset, not a text: 10 for "FILLS PLZ stuff.zip". An offset equal
        // to the length gives "", as for "REQ"; a larger one would make substr throw.
        EXPECT_EQ(s.substr(NzbCleanSubject(s)), c.rest);
    }
}

TEST(NzbSubject, ExtensionsAndKinds)
{
    const struct
    {
        const char* name;
        // The extension as written, asked for with the last argument false.
        const char* plain;
        // The same extension with the last argument true: lower case, with related spellings
        // folded into one, so "r07" and "S01" both become "rar".
        const char* normal;
    } cases[] = {
        {"movie.ts.001", "ts", "ts"},
        {"movie.001", "001", "001"},
        {"beach.part01.rar", "rar", "rar"},
        {"a.r07", "r07", "rar"},
        {"a.S01", "S01", "rar"},
        {"a.p12", "p12", "par"},
        {"a.PAR2", "PAR2", "par"},
        {"a.JPG", "JPG", "jpeg"},
        {"a.jp", "jp", "jpeg"},
        {"a.htm", "htm", "html"},
        {"a.tif", "tif", "tiff"},
        {"a.ext   ", "ext", "ext"},
        {"a. \tdoc", "doc", "doc"},
        {"dir.x\\noext", "", ""},
        {"dir.x/noext", "", ""},
        {"plain", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NzbGetExtension(c.name, kNzbNameSize, false), c.plain);
        EXPECT_EQ(NzbGetExtension(c.name, kNzbNameSize, true), c.normal);
    }
    // The size counts room for a terminator, so 4 leaves three characters.
    EXPECT_EQ(NzbGetExtension("a.abcdef", 4, false), "abc");
    EXPECT_TRUE(NzbIsRarExtension("part01.rar"));
    // One letter below the accepted range, which starts at r.
    EXPECT_FALSE(NzbIsRarExtension("q01"));
    // Two digits must follow the letter; a third makes it something else.
    EXPECT_FALSE(NzbIsRarExtension("r001"));
    EXPECT_FALSE(NzbIsParExtension("p1"));
    EXPECT_TRUE(NzbIsTsName("movie.TS"));
    // A dot in first place leaves no name in front of the extension.
    EXPECT_FALSE(NzbIsTsName(".ts"));
    EXPECT_FALSE(NzbIsTsName("movie.tsx"));
}

TEST(NzbSubject, SanitizeFileName)
{
    // One name covers several rules: the folders and leading dashes go, the quote, %, *, ;, < and
    // > vanish, and | turns into a dash.
    std::string name = "C:\\x\\--a\"b%c*d;e<f>g|h.txt";
    EXPECT_TRUE(NzbSanitizeFileName(name));
    EXPECT_EQ(name, "abcdefg-h.txt");
    name = "dir/sub/file.bin";
    EXPECT_TRUE(NzbSanitizeFileName(name));
    EXPECT_EQ(name, "file.bin");
    // 250 characters remain after the folder. The refusal must leave the text untouched, folder
    // included.
    const std::string tooLong = "d/" + std::string(250, 'x');
    name = tooLong;
    EXPECT_FALSE(NzbSanitizeFileName(name));
    EXPECT_EQ(name, tooLong);
    // The length limit counts the name before characters are dropped.
    name = std::string(249, 'y') + "%";
    // 249 letters and the % make 250, which is refused although only 249 would be left.
    EXPECT_FALSE(NzbSanitizeFileName(name));
    // One letter fewer makes 249 with the %, which is accepted.
    name = std::string(248, 'y') + "%";
    EXPECT_TRUE(NzbSanitizeFileName(name));
    EXPECT_EQ(name, std::string(248, 'y'));
}

TEST(NzbSubject, StripPartCounter)
{
    // The three blanks before the counter go with it, while the one after it stays and separates
    // the words.
    std::string text = "beach.jpg   (01/15) more";
    NzbStripPartCounter(text);
    EXPECT_EQ(text, "beach.jpg more");
    text = "beach.jpg";
    NzbStripPartCounter(text);
    EXPECT_EQ(text, "beach.jpg");
}

TEST(NzbSubject, LongNamesKeepTheirEnd)
{
    const std::string subject = std::string(400, 'n') + ".jpg";
    size_t start = 0;
    size_t end = 0;
    ASSERT_TRUE(NzbLocateFileName(subject, start, end));
    EXPECT_EQ(end, subject.size());
    // The 404 characters don't fit, so the start moves forward and the end stays, which keeps
    // ".jpg" in the range.
    EXPECT_EQ(end - start, kNzbNameSize - 1);
    std::string name;
    int part = 0;
    int total = 0;
    NzbFileNameFromSubject(subject, name, part, total);
    EXPECT_LE(name.size(), kNzbNameSize - 1);
}

// Random and mutated subjects through every routine: nothing may read outside
// the text (the sanitizer builds catch it) and every result stays in bounds.
TEST(NzbSubject, RandomAndMutatedSubjects)
{
    const std::vector<std::string> seeds = {
        "Re: [REQ] beach.part01.rar (01/15)",       "x.bin.001 [1/3] - \"x.bin.001\" yEnc (1/4)",
        "www.example.com presents beach.jpg (1/1)", "FILLS PLZ stuff.zip",
        "for Bob: set.vol03+04.par2 [2/9]",         "<new> \"My Movie.avi\" (003/120)",
    };
    // Mixes quotes, brackets, both folder separators and counter characters with bytes from 0x80,
    // which are negative where char is signed.
    const std::string alphabet = "ab.Z09 \"'()[]{}<>/\\:@$#~-_+|%*;,!=^\t\x80\xff";
    // The fixed seed repeats the same subjects on every run, so a failure can be reproduced. Plain
    // remainders are used because the standard distributions may differ between libraries.
    std::mt19937 random(20261215);
    for (int round = 0; round < 100'000; ++round) {
        std::string s;
        // Even rounds edit a realistic subject; odd rounds build one from nothing.
        if (round % 2 == 0) {
            s = seeds[random() % seeds.size()];
            const int edits = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < edits; ++i) {
                // The position may equal the length, so an insertion can also append. Erasing and
                // overwriting need an existing character and skip that position.
                const size_t at = s.empty() ? 0 : random() % (s.size() + 1);
                const char c = alphabet[random() % alphabet.size()];
                switch (random() % 3) {
                case 0: s.insert(s.begin() + static_cast<long>(at), c); break;
                case 1:
                    if (at < s.size())
                        s.erase(at, 1);
                    break;
                default:
                    if (at < s.size())
                        s[at] = c;
                }
            }
        } else {
            // Rounds 1, 1001, 2001 and so on may reach 599 characters, to exercise the name limit;
            // the other odd rounds stop at 59.
            const size_t length = random() % (round % 1000 == 1 ? 600 : 60);
            for (size_t i = 0; i < length; ++i)
                s += alphabet[random() % alphabet.size()];
        }
        std::string name;
        int part = 0;
        int total = 0;
        NzbFileNameFromSubject(s, name, part, total);
        ASSERT_LE(name.size(), kNzbNameSize - 1) << s;
        size_t start = 0;
        size_t end = 0;
        // The range is checked only on success, where it must not be empty.
        if (NzbLocateFileName(s, start, end)) {
            ASSERT_LT(start, end) << s;
            ASSERT_LE(end, s.size()) << s;
            ASSERT_LE(end - start, kNzbNameSize - 1) << s;
        }
        ASSERT_LE(NzbCleanSubject(s), s.size()) << s;
        // Every position is tried, not just the dots.
        for (size_t i = 0; i < s.size(); ++i)
            ASSERT_GE(NzbScoreExtension(s, i), 0) << s;
        std::string text = s;
        NzbStripPartCounter(text);
        ASSERT_LE(text.size(), s.size());
        // Size 20 allows 19 characters. Even rounds also fold the spelling.
        const std::string extension = NzbGetExtension(s, 20, round % 2 == 0);
        ASSERT_LE(extension.size(), 19u);
        (void)NzbIsTsName(s);
        std::string sanitized = s;
        (void)NzbSanitizeFileName(sanitized);
    }
}

}  // namespace
