/*
 * Pins the exact results of the subject functions: names, counters, extension scores,
 * descriptions, made-up file names, similarities and reply prefixes. The tests mostly walk tables
 * of subjects and expected values, and fill the outputs beforehand with values that are not
 * expected, so that an unwritten output shows up. Functions that edit their text get a writable
 * copy through two small helpers. The last test takes its subjects from uuenview instead: it posts
 * files into a script that saves the articles, then compares each parsed subject with the yEnc
 * header below it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/SubjectMatch.h"
#include "core/tests/OutsideTools.h"

namespace {

// Runs an in-place editing function on a writable, terminated copy, since the table texts are
// literals that must not be written to. The returned string ends at the first zero byte, so it
// shows a shortened text at its new length. result may be null when the caller does not need the
// function's answer.
std::string Edited(const std::string& text, bool (*edit)(char*, bool), bool flag, bool* result = nullptr)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    bool r = edit(buffer.data(), flag);
    if (result)
        *result = r;
    return buffer.data();
}

std::string Description(const std::string& subject)
{
    // The return value becomes a std::string before buffer is destroyed, so the function is free
    // to return a pointer into it.
    std::vector<char> buffer(subject.begin(), subject.end());
    buffer.push_back(0);
    return SubjectDescription(buffer.data());
}

}  // namespace

TEST(SubjectMatch, TablesHaveTheirSizes)
{
    // Duplicates ("tv", "info", "bbs") are part of the table as it is matched.
    EXPECT_EQ(kNeverExtensions.size(), 65u);
    EXPECT_EQ(kSingleFileExtensions.size(), 12u);
    for (std::string_view negation : kYencNegations)
        EXPECT_EQ(negation.size(), 4u);
}

TEST(SubjectMatch, SubjectFileNameExamples)
{
    // A subject without a usable name is expected to give an empty name and the counter 1/1.
    // Unsafe characters are replaced, not dropped: in "../../etc/passwd.txt" the leading dot turns
    // into '_' and each '/' into '-', which gives "_.-..-etc-passwd.txt".
    struct Case
    {
        const char* subject;
        const char* name;
        int part;
        int total;
    } cases[] = {
        {"[12/40] - Holiday - \"beach.jpg\" yEnc (1/3)", "beach.jpg", 1, 3},
        {"Re: My.Movie.2005.part01.rar (05/99)", "My.Movie.2005.part01.rar", 5, 99},
        {"Visit www.example.com today", "", 1, 1},
        {"clip.003.ts (1/9)", "clip.003.ts", 1, 9},
        {"Version 1.5 released", "", 1, 1},
        {"(1/2) photo.jpg", "photo.jpg", 1, 1},
        // Only single files ignore a counter in front of their name.
        {"(1/2) movie.avi", "movie.avi", 1, 2},
        {"Price 2.25 today", "", 1, 1},
        {"mail me@host.org", "", 1, 1},
        {"", "", 1, 1},
        {"    ", "", 1, 1},
        {"x.vol00+01.par2 [1/3]", "x.vol00+01.par2", 1, 3},
        // A '(' counter wins over a '[' one; from the end the last '(' is found first.
        {"Holiday [1/5] - set.part02.rar (002/008)", "set.part02.rar", 2, 8},
        {"film.avi [3/7] yEnc", "film.avi", 3, 7},
        {"Some.Show.S01E02.720p.mkv (12/50)", "Some.Show.S01E02.720p.mkv", 12, 50},
        // A counter inside a quoted name is removed from the name.
        {"\"file (1/3) x.avi\" yEnc", "file x.avi", 1, 1},
        // Counters that read backwards (m < n) are no counters.
        {"movie.avi (9/3)", "movie.avi", 1, 1},
        {"\"../../etc/passwd.txt\" (1/1)", "_.-..-etc-passwd.txt", 1, 1},
        {"\".profile.txt\" yEnc (1/1)", "_profile.txt", 1, 1},
    };
    for (const Case& c : cases) {
        char name[kFileNameSize];
        // -7 appears in no row, so both counters must be written even when no name is found.
        int part = -7;
        int total = -7;
        bool found = SubjectFileName(c.subject, name, &part, &total);
        // The return value has to agree with the name: true exactly when the expected name is not
        // empty.
        EXPECT_EQ(found, c.name[0] != 0) << c.subject;
        EXPECT_STREQ(name, c.name) << c.subject;
        EXPECT_EQ(part, c.part) << c.subject;
        EXPECT_EQ(total, c.total) << c.subject;
    }
}

TEST(SubjectMatch, ScoresAndLocation)
{
    // ScoreExtension takes the subject and a pointer to a dot inside that same text, so the dots
    // are looked up in this array and not in separate literals. ".part01" scores 40 and ".rar" 24,
    // yet the located name still runs on to the end of ".rar".
    const char subject[] = "Re: My.Movie.2005.part01.rar (05/99)";
    const char* part = std::strstr(subject, ".part01");
    EXPECT_EQ(ScoreExtension(subject, part), 40);
    EXPECT_EQ(ScoreExtension(subject, std::strstr(subject, ".2005")), 0);
    EXPECT_EQ(ScoreExtension(subject, std::strstr(subject, ".rar")), 24);
    EXPECT_EQ(ScoreExtension(subject, subject), 0);  // not a dot
    const char lead[] = ".jpg";
    EXPECT_EQ(ScoreExtension(lead, lead), 0);  // the first character is never an extension dot
    const char vol[] = "x.vol12+04.par2";
    EXPECT_EQ(ScoreExtension(vol, vol + 1), 30);
    // The dot of ".html" scores 0 because it belongs to a web address, although the same kind of
    // ending could close a file name.
    const char web[] = "see http://a.b/c.html";
    EXPECT_EQ(ScoreExtension(web, std::strstr(web, ".html")), 0);

    const char* start = nullptr;
    const char* end = nullptr;
    ASSERT_TRUE(LocateFileName(subject, &start, &end));
    EXPECT_EQ(std::string(start, end), "My.Movie.2005.part01.rar");
    EXPECT_FALSE(IsQuotedFileName(subject));
    EXPECT_TRUE(IsQuotedFileName("[1/2] \"a b.avi\" yEnc"));
    EXPECT_FALSE(LocateFileName(nullptr, &start, &end));

    // A name longer than 399 characters keeps its last 399.
    std::string longName = "\"" + std::string(500, 'n') + ".avi\"";
    ASSERT_TRUE(LocateFileName(longName.c_str(), &start, &end));
    EXPECT_EQ(end - start, 399);
    EXPECT_EQ(std::string(end - 4, end), ".avi");

    // Best dot of a path: ties go to the later dot, or with fromEnd to the earlier one.
    const char path[] = "C:\\dl.x\\a.avi b.mkv";
    EXPECT_EQ(BestExtensionDot(path, false), std::strstr(path, ".mkv"));
    EXPECT_EQ(BestExtensionDot(path, true), std::strstr(path, ".avi"));
    const char number[] = "x.1";  // scores 0, but a name with a dot yields one
    EXPECT_EQ(BestExtensionDot(number, false), number + 1);
    // The sole dot stands in the folder part, before the '/', so there is no extension dot to
    // return.
    EXPECT_EQ(BestExtensionDot("dir.d/readme", false), nullptr);
}

TEST(SubjectMatch, PartCounters)
{
    // Compares the strict parser with the more tolerant one. The second also accepts a blank after
    // the opening bracket, as in "[ 2/5]", and a closing '}' as in "(1/2}", but not an opening
    // '{'. Numbers of nine digits pass and ten digits are refused, which keeps the values within a
    // 32-bit int. endOffset is the index of the closing bracket, not one past it: 4 for "(1/3)".
    struct Case
    {
        const char* text;
        bool plain;  // ParsePartCounter
        bool ex;     // ParsePartCounterEx
        int n;
        int m;
        int endOffset;
    } cases[] = {
        {"(1/3)", true, true, 1, 3, 4},
        {"[05/99] rest", true, true, 5, 99, 6},
        {"(2 / 5 )", true, true, 2, 5, 7},
        {"[ 2/5]", false, true, 2, 5, 5},
        {"(1/2}", false, true, 1, 2, 4},
        {"(3/2)", false, false, 1, 1, 0},
        {"(0/0)", true, true, 0, 0, 4},
        {"{1/2}", false, false, 1, 1, 0},
        {"(1/)", false, false, 1, 1, 0},
        {"(a/2)", false, false, 1, 1, 0},
        {"(1234567890/1234567891)", false, false, 1, 1, 0},
        {"(999999999/999999999)", true, true, 999999999, 999999999, 20},
        {"(", false, false, 1, 1, 0},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(ParsePartCounter(c.text, &end), c.plain) << c.text;
        // The end pointer is compared just for texts that parse; for the others the table holds a
        // placeholder 0.
        if (c.plain) {
            EXPECT_EQ(end - c.text, c.endOffset) << c.text;
        }
        // A failed parse has to report 1/1, as the rows "(3/2)" and "(1/)" expect, so -5 must be
        // overwritten in both outcomes.
        int n = -5;
        int m = -5;
        const char* start = nullptr;
        end = nullptr;
        EXPECT_EQ(ParsePartCounterEx(c.text, &n, &m, &start, &end), c.ex) << c.text;
        EXPECT_EQ(n, c.n) << c.text;
        EXPECT_EQ(m, c.m) << c.text;
        if (c.ex) {
            EXPECT_EQ(start, c.text);
            EXPECT_EQ(end - c.text, c.endOffset) << c.text;
        }
    }

    // A removed counter takes the blank before it along: "Set (3/4) movie.avi" becomes "Set
    // movie.avi", while "(3/4) movie.avi" keeps its blank because nothing stood before the
    // counter. Text without a file name stays as it is, and so does a counter in front of a single
    // file such as photo.jpg.
    struct Cut
    {
        const char* text;
        bool fromEnd;
        const char* result;
        bool removed;
    } cuts[] = {
        {"movie.avi (2/5)", true, "movie.avi", true},
        {"movie.avi (2/5) [1/9]", false, "movie.avi [1/9]", true},
        {"movie.avi [2/5] [1/9]", true, "movie.avi [2/5]", true},
        {"movie.avi [2/5] (1/9)", false, "movie.avi [2/5]", true},
        {"(3/4) movie.avi", true, " movie.avi", true},
        {"Set (3/4) movie.avi", true, "Set movie.avi", true},
        {"(3/4) photo.jpg", true, "(3/4) photo.jpg", false},
        {"no name (1/2)", true, "no name (1/2)", false},
    };
    for (const Cut& c : cuts) {
        bool removed = false;
        EXPECT_EQ(Edited(c.text, CutPartCounter, c.fromEnd, &removed), c.result) << c.text;
        EXPECT_EQ(removed, c.removed) << c.text;
    }
}

TEST(SubjectMatch, SubjectFileNameExTakesTwoCounters)
{
    // second is the expected return value and tells whether two counters were found, not whether
    // there is a name: "movie.avi (2/5)" has a name and still gives false. The counters are
    // reported in text order, and a missing one reads 1/1.
    struct Case
    {
        const char* subject;
        bool second;
        int part;
        int total;
        int part2;
        int total2;
    } cases[] = {
        {"x.vol00+01.par2 [1/3] (2/4)", true, 1, 3, 2, 4},
        {"- file.part01.rar - Holiday [1/5] (002/008)", true, 1, 5, 2, 8},
        {"movie.avi (2/5)", false, 2, 5, 1, 1},
        {"no name here", false, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        char name[kFileNameSize];
        int part = 0;
        int total = 0;
        int part2 = 0;
        int total2 = 0;
        EXPECT_EQ(SubjectFileNameEx(c.subject, name, &part, &total, &part2, &total2), c.second) << c.subject;
        EXPECT_EQ(part, c.part) << c.subject;
        EXPECT_EQ(total, c.total) << c.subject;
        EXPECT_EQ(part2, c.part2) << c.subject;
        EXPECT_EQ(total2, c.total2) << c.subject;
    }
}

TEST(SubjectMatch, DescriptionAndFileNameFromSubject)
{
    // Blanks left behind by removed counters belong to the expected text. "Trip (1/2) more (3/4) -
    // a.jpg" gives "Trip  more " with two blanks inside and one at the end, so these strings must
    // not be tidied up.
    struct Describe
    {
        const char* subject;
        const char* description;
    } describes[] = {
        {"Holiday pics [3/40] - beach.avi (1/3)", "Holiday pics"},
        {"Holiday pics - \"beach.avi\" yEnc (1/3)", "Holiday pics"},
        {"Trip (1/2) more (3/4) - a.jpg", "Trip  more "},
        {"[12/40] - Holiday - \"beach.jpg\" yEnc (1/3)", "  - Holiday"},
        {"no file at all (1/2)", "no file at all "},
    };
    for (const Describe& d : describes)
        EXPECT_EQ(Description(d.subject), d.description) << d.subject;

    // A name found in the subject wins and fileName is ignored, as in "  movie.avi (1/2)".
    // Otherwise the two are joined with " - ", after trailing dashes of the subject are dropped. A
    // '/' of the subject becomes a blank but a '/' of the file name becomes '-', and an empty
    // subject leaves the cleaned file name alone.
    struct Make
    {
        const char* subject;
        const char* fileName;
        const char* result;
    } makes[] = {
        // The apostrophe before the name breaks the name scan: the text is kept from its start.
        {"Re: Cats: a|b \"cat.jpg\" (1/1)", "x.jpg", "Cats a b 'cat.jpg"},
        {"Holiday pictures", "x.jpg", "Holiday pictures - x.jpg"},
        {"Holiday pictures --", "x.jpg", "Holiday pictures - x.jpg"},
        {"  movie.avi (1/2)", "x.jpg", "movie.avi"},
        {"Re: ../../etc/passwd", "x", "_. .. etc passwd - x"},
        {"", "../x.jpg", "_.-x.jpg"},
    };
    for (const Make& m : makes) {
        char out[kFileNameSize];
        MakeFileNameFromSubject(m.subject, m.fileName, out);
        EXPECT_STREQ(out, m.result) << m.subject;
    }
    // A long subject keeps its end and comes out as one name of at most 255 bytes.
    std::string longSubject = std::string(1500, 'w') + " end";
    char out[kFileNameSize];
    EXPECT_TRUE(MakeFileNameFromSubject(longSubject.c_str(), "f.bin", out));
    EXPECT_EQ(std::strlen(out), 255u);
}

TEST(SubjectMatch, MatchSubjectFileNames)
{
    // Different counters and filler words at the end of a description do not count as a
    // difference, so "Holiday 3 of 10" and "Holiday 4 of 10" score the same 20 as equal
    // descriptions. cutSplit matters for split files: "file.avi.001" and "file.avi.002" rise from
    // 10 to 20 with it. Extra text in front is forgiven for a long common description ("XX A very
    // long ..." keeps 38) but not for a short one ("Set A" against "A" gives 0).
    struct Case
    {
        const char* a;
        const char* b;
        bool cutSplit;
        int similarity;
    } cases[] = {
        {"Holiday [01/20] - \"a.jpg\" yEnc (1/1)", "Holiday [02/20] - \"b.jpg\" yEnc (1/1)", false, 10},
        {"Holiday set - a.jpg (1/1)", "Holiday set - b.jpg (1/1)", false, 20},
        {"Holiday set - a.jpg", "Party set - b.jpg", false, 0},
        {"Holiday repost - a.jpg", "Holiday - b.jpg", false, 20},
        {"Holiday 3 of 10 - a.jpg", "Holiday 4 of 10 - b.jpg", false, 20},
        {"Holiday 3/10 - a.jpg", "Holiday 4 / 10 - b.jpg", false, 20},
        {"Holiday FILL - a.jpg", "Holiday 4_yEnc_10 - b.jpg", false, 20},
        {"Holiday 3de10 - a.jpg", "Holiday PARS - b.jpg", false, 20},
        // One filler or counter per round.
        {"Holiday fill 3de10 - a.jpg", "Holiday - b.jpg", false, 0},
        {"A very long common description here - a.avi", "A very long common description here - b.avi", false, 38},
        {"XX A very long common description here - a.avi", "A very long common description here - b.avi", false, 38},
        {"\"file.avi.001\" yEnc", "\"file.avi.002\" yEnc", false, 10},
        {"\"file.avi.001\" yEnc", "\"file.avi.002\" yEnc", true, 20},
        {"no file here", "a.avi", false, 0},
        {"Set A - a.avi", "Set B - a.avi", false, 0},
        {"Set A - a.avi", "A - a.avi", false, 0},
    };
    for (const Case& c : cases) {
        // -9 is below the smallest permitted value, -1, so unwritten differences fail.
        int diff1 = -9;
        int diff2 = -9;
        EXPECT_EQ(MatchSubjectFileNames(c.a, c.b, &diff1, &diff2, c.cutSplit), c.similarity) << c.a << " | " << c.b;
        EXPECT_GE(diff1, -1);
        EXPECT_GE(diff2, -1);
    }
    // Exact difference positions are offsets into the texts. "Set A" and "Set B" part at offset 4
    // in both. With "XX " in front of the first text the offset is 2, the blank after "XX", and
    // the second text, which has nothing extra, gets -1. The second call overwrites both values,
    // so the first pair is checked before it.
    int diff1 = 0;
    int diff2 = 0;
    MatchSubjectFileNames("XX A very long common description here - a.avi",
                          "A very long common description here - b.avi", &diff1, &diff2, false);
    EXPECT_EQ(diff1, 2);
    EXPECT_EQ(diff2, -1);
    MatchSubjectFileNames("Set A - a.avi", "Set B - a.avi", &diff1, &diff2, false);
    EXPECT_EQ(diff1, 4);
    EXPECT_EQ(diff2, 4);
}

TEST(SubjectMatch, ReplyPrefixesAndYenc)
{
    bool hadRe = false;
    EXPECT_STREQ(StripRe("  Re:   topic", &hadRe), "topic");
    EXPECT_TRUE(hadRe);
    EXPECT_STREQ(StripRe("RE:x", &hadRe), "x");
    EXPECT_TRUE(hadRe);
    // hadRe is still true from the previous call, so this also proves that it is reset when no
    // prefix is found. The leading blank goes even then.
    EXPECT_STREQ(StripRe(" Rex: y", &hadRe), "Rex: y");
    EXPECT_FALSE(hadRe);

    // The flag decides whether a reply prefix is skipped after the leading white space. Unlike
    // StripRe, the blank behind the prefix stays.
    EXPECT_STREQ(SkipRe("\t\r re: topic", true), " topic");
    EXPECT_STREQ(SkipRe("\t\r re: topic", false), "re: topic");

    // A writable array, because source and destination are the same buffer. Skipping ends at the
    // first word that is no prefix, so the later "Re:" is kept.
    char text[] = " Re: re:RE:  Re: topic Re: kept";
    EXPECT_STREQ(SkipAllRe(text, text), "topic Re: kept");
    char out[16];
    EXPECT_STREQ(SkipAllRe("re:", out), "");

    // A negation has to stand directly before the word. In "not  yEnc" with two blanks the four
    // characters before it are "ot  ", which is no negation, so that subject counts as yEnc.
    struct Case
    {
        const char* subject;
        bool yenc;
    } cases[] = {
        {"Not yEnc encoded", false},  {"file yEnc", true},         {"non-yenc", false},
        {"no mention", false},        {"yEnc at start", true},     {"NON YENC", false},
        {"not-yEnc but yEnc", false}, {"photo - not  yEnc", true}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MentionsYenc(c.subject), c.yenc) << c.subject;
}

// Articles that uuenview posts: each subject gives the file name and the part counter
// that the yEnc header of the same article states.
TEST(SubjectMatch, SubjectsPostedByUuenview)
{
    REQUIRE_TOOL("uuenview");
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen folder name over the X characters, so it needs a modifiable
    // string, and folder may be built only after the call.
    std::string pattern = (fs::temp_directory_path() / "vantle-uuenview-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    // Stands in for inews: saves each article it receives on stdin.
    const fs::path saver = folder / "save-article";
    {
        // The inner scope closes the script before uuenview starts it: the text must be flushed,
        // and Linux refuses to execute a file that is still open for writing. The script numbers
        // articles by counting the existing "art-" files, so the first is art-0; its own name does
        // not start with "art-" and is not counted.
        std::ofstream script(saver);
        script << "#!/bin/sh\nn=$(ls \"" << folder.string() << "\" | grep -c '^art-')\n"
               << "cat > \"" << folder.string() << "/art-$n\"\n";
    }
    fs::permissions(saver, fs::perms::owner_all);
    const std::map<std::string, size_t> files = {
        {"holiday.part01.rar", 70000}, {"pic.jpg", 900}, {"clip.avi", 30000}, {"Some.Show.S01E02.mkv", 5000}};
    for (const auto& [name, size] : files) {
        std::ofstream out(folder / name, std::ios::binary);
        // 131 is odd, so any 256 consecutive bytes run through all byte values, including those
        // yEnc has to escape. For pic.jpg, whose name has 7 characters, the data starts 7, 138,
        // 13.
        for (size_t i = 0; i < size; ++i)
            out.put(static_cast<char>((i * 131 + name.size()) & 0xFF));
    }
    // Two runs: the first leaves the subject to uuenview, the second adds the text "Holiday
    // [1/5]", whose bracket counter must not be mistaken for the article's part counter.
    std::string command = "cd '" + folder.string() + "' && INEWS='" + saver.string() +
                          "' uuenview -y -200 -p alt.test holiday.part01.rar pic.jpg clip.avi >/dev/null 2>&1"
                          " && INEWS='" +
                          saver.string() +
                          "' uuenview -y -200 -s 'Holiday [1/5]' -p alt.test Some.Show.S01E02.mkv >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::map<std::string, int> articlesPerFile;
    struct Seen
    {
        std::string subject;
        std::string yName;
        int yPart;
    };
    std::vector<Seen> seen;
    // Directory order is unspecified, so articles are first collected and counted per file; a
    // total can be checked only once the whole folder has been read.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("art-", 0) != 0)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        // The part starts at 1 because a yEnc header of a single-part file carries no part field.
        Seen article{"", "", 1};
        while (std::getline(in, line)) {
            if (line.rfind("Subject: ", 0) == 0)
                article.subject = line.substr(9);
            if (line.rfind("=ybegin ", 0) == 0) {
                size_t part = line.find(" part=");
                if (part != std::string::npos)
                    article.yPart = std::atoi(line.c_str() + part + 6);
                // The name is the last field of the header and may contain blanks, so it runs to
                // the end of the line. Both " name=" and " part=" are 6 characters long, hence the
                // offsets.
                article.yName = line.substr(line.find(" name=") + 6);
                break;
            }
        }
        ASSERT_FALSE(article.subject.empty());
        ++articlesPerFile[article.yName];
        seen.push_back(article);
    }
    // An article without a yEnc header would be counted under an empty name and make one entry too
    // many here.
    ASSERT_EQ(articlesPerFile.size(), files.size());
    EXPECT_GE(articlesPerFile["holiday.part01.rar"], 3);
    for (const Seen& article : seen) {
        SCOPED_TRACE(article.subject);
        char name[kFileNameSize];
        int part = 0;
        int total = 0;
        EXPECT_TRUE(SubjectFileName(article.subject.c_str(), name, &part, &total));
        EXPECT_EQ(name, article.yName);
        EXPECT_EQ(part, article.yPart);
        EXPECT_EQ(total, articlesPerFile[article.yName]);
    }
    fs::remove_all(folder);
}
