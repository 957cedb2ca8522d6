/*
 * Feeds generated subjects to the functions of core/SubjectMatch.h and checks pointer ranges,
 * counter order, name safety and text lengths rather than exact answers. One helper makes the
 * calls for a subject and a second text; both tests drive it, the first with seeded random and
 * mutated text, the second with long repetitive text under a time limit. The subject is handed
 * over in heap copies that end right at their terminator, which gives the sanitizer an edge to
 * watch. The helper stops at its first failed assertion, so its callers look at HasFatalFailure
 * before they go on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/SubjectMatch.h"

// Subjects come from news servers: random and damaged ones must pass through every
// subject function without reading or writing outside their texts (the sanitizer
// build checks that) and with results inside their documented ranges.

namespace {

// Exactly as long as the text, so that any read past its end is caught.
std::unique_ptr<char[]> ExactCopy(const std::string& text)
{
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

bool IsSafeName(const char* name)
{
    size_t n = std::strlen(name);
    // An empty name passes: name[0] is then the terminator and the loop below does not run. The
    // dot test also rejects names such as ".profile.txt".
    if (n > static_cast<size_t>(kMaxSafeNameBytes) || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        name[0] == '.')
        return false;
    for (const char* p = name; *p; ++p) {
        // Without the cast a byte such as 0xC3 would be negative where char is signed, fall below
        // 0x20 and make a UTF-8 name look like one with control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

const char* const kSeeds[] = {
    "[12/40] - Holiday - \"beach.jpg\" yEnc (1/3)",
    "Re: My.Movie.2005.part01.rar (05/99)",
    "Visit www.example.com today",
    "clip.003.ts (1/9)",
    "Version 1.5 released",
    "(1/2) photo.jpg",
    "Re: Cats: a|b \"cat.jpg\" (1/1)",
    "x.part02.vol03+04.par2 [1/3] (2/4) yEnc",
    "- my file.part01.rar - Holiday [1/5] (002/008)",
    "\"../../etc/passwd\" yEnc (1/1)",
    "Not yEnc: film.avi.001 [ 3 / 7 ] {1/2}",
    "http://site.com/a.b/file.zip 2.25$ (x)",
};

// Rows are 8 bytes wide, so a new piece may have at most 7 characters; the longest ones here, such
// as "yEnc", have 4.
const char kPieces[][8] = {".",   "..",   "(",    ")",    "[",    "]",    "{",    "}",    "/",   "\"",   " ",
                           "  ",  "-",    "_",    "+",    "$",    "@",    ":",    "\\",   "Re:", "yEnc", "not ",
                           "of",  "de",   "part", "vol",  "par2", "rar",  "jpg",  "ts",   "001", "7",    "99",
                           "://", "www.", "\t",   "\x01", "\x7F", "\xC3", "\xA9", "\xFF", "z",   "3gp",  "fill"};

std::string RandomSubject(std::mt19937& rng)
{
    std::uniform_int_distribution<int> pick(0, 99);
    // About 95 of 100 subjects aim for 0 to 159 characters, the others for up to 1999. The aim is
    // a lower bound: a four-character piece added one short of it overshoots by 3.
    size_t length = pick(rng) < 95 ? rng() % 160 : rng() % 2000;
    std::string s;
    while (s.size() < length) {
        // Of 100 draws 55 add a piece, 30 a lower-case letter and 15 a byte from 1 to 255. Zero is
        // left out because it would end the C string early, and the checks against text.size()
        // need strlen to agree with it.
        int kind = pick(rng);
        if (kind < 55)
            s += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
        else if (kind < 85)
            s += static_cast<char>('a' + rng() % 26);
        else
            s += static_cast<char>(1 + rng() % 255);
    }
    return s;
}

std::string Mutated(std::mt19937& rng)
{
    std::string s = kSeeds[rng() % (sizeof kSeeds / sizeof kSeeds[0])];
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < edits; ++i) {
        // The position may equal the size: an insertion then appends, while the erase and
        // overwrite cases change nothing, as there is no character there.
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
        case 0: s.insert(at, kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])]); break;
        case 1:
            if (at < s.size())
                s.erase(at, 1 + rng() % 4);
            break;
        case 2:
            if (at < s.size())
                s[at] = static_cast<char>(1 + rng() % 255);
            break;
        default:
            s.insert(at, s.substr(0, rng() % (s.size() + 1)));  // repeat a prefix
            break;
        }
    }
    return s;
}

// Returns void because the ASSERT macros leave with a plain return. previous is the second subject
// of the comparison and the file name offered to MakeFileNameFromSubject.
void ExerciseEverySubjectFunction(const std::string& text, const std::string& previous)
{
    auto subject = ExactCopy(text);
    const char* s = subject.get();
    const size_t length = text.size();

    const char* start = nullptr;
    const char* end = nullptr;
    if (LocateFileName(s, &start, &end)) {
        ASSERT_TRUE(start >= s && start <= end && end <= s + length) << text;
        ASSERT_LE(end - start, kFileNameSize - 1) << text;
        int part = 0;
        int total = 0;
        const char* from = nullptr;
        const char* to = nullptr;
        if (FindPartCounter(s, start, end, nullptr, &part, &total, &from, &to, false, false)) {
            ASSERT_TRUE(from >= s && from < to && to < s + length) << text;
            ASSERT_LE(part, total) << text;
        }
    }
    IsQuotedFileName(s);
    for (bool fromEnd : {false, true}) {
        const char* dot = BestExtensionDot(s, fromEnd);
        ASSERT_TRUE(!dot || (dot >= s && dot < s + length && *dot == '.')) << text;
    }
    // One score costs up to the length of the subject; a few hundred dots are enough.
    int dots = 0;
    for (const char* d = std::strchr(s, '.'); d && dots < 300; d = std::strchr(d + 1, '.'), ++dots)
        ASSERT_GE(ScoreExtension(s, d), 0) << text;

    char name[kFileNameSize];
    // -1 lies outside the accepted range, so a counter left unwritten fails the checks below.
    int part = -1;
    int total = -1;
    SubjectFileName(s, name, &part, &total);
    ASSERT_TRUE(IsSafeName(name)) << text << " -> " << name;
    ASSERT_TRUE(part >= 0 && part <= total) << text;
    int part2 = -1;
    int total2 = -1;
    SubjectFileNameEx(s, name, &part, &total, &part2, &total2);
    ASSERT_TRUE(IsSafeName(name)) << text << " -> " << name;
    ASSERT_TRUE(part2 >= 0 && part2 <= total2) << text;

    for (bool fromEnd : {false, true}) {
        // CutPartCounter edits its argument, so each direction gets a fresh copy. The text may
        // shrink but not grow, as the copy has no spare room.
        auto copy = ExactCopy(text);
        CutPartCounter(copy.get(), fromEnd);
        ASSERT_LE(std::strlen(copy.get()), length);
    }
    {
        auto copy = ExactCopy(text);
        SubjectDescription(copy.get());
        ASSERT_LE(std::strlen(copy.get()), length);
    }
    char made[kFileNameSize];
    MakeFileNameFromSubject(s, previous.c_str(), made);
    ASSERT_TRUE(IsSafeName(made)) << text << " -> " << made;

    auto other = ExactCopy(previous);
    int diff1 = 0;
    int diff2 = 0;
    for (bool cut : {false, true}) {
        int similarity = MatchSubjectFileNames(s, other.get(), &diff1, &diff2, cut);
        ASSERT_GE(similarity, 0);
        ASSERT_TRUE(diff1 >= -1 && diff1 < 600 && diff2 >= -1 && diff2 < 600);
    }

    // Counters are tried at every position, not just at brackets. The reported end is the closing
    // bracket itself, offset 4 in "(1/3)", so it has to stay below s + length.
    for (const char* p = s; *p; ++p) {
        const char* counterEnd = nullptr;
        if (ParsePartCounter(p, &counterEnd)) {
            ASSERT_TRUE(counterEnd > p && counterEnd < s + length);
        }
        int n = 0;
        int m = 0;
        const char* counterStart = nullptr;
        if (ParsePartCounterEx(p, &n, &m, &counterStart, &counterEnd)) {
            ASSERT_TRUE(counterStart == p && counterEnd > p && counterEnd < s + length && n <= m);
        }
    }
    bool hadRe = false;
    // Equality is allowed: a subject that is nothing but a reply prefix may be skipped up to its
    // terminator.
    ASSERT_LE(SkipRe(s, true), s + length);
    ASSERT_LE(StripRe(s, &hadRe), s + length);
    auto copy = ExactCopy(text);
    SkipAllRe(copy.get(), copy.get());
    MentionsYenc(s);
}

}  // namespace

TEST(SubjectMatchFuzz, RandomAndMutatedSubjects)
{
    std::mt19937 rng(20240611u);
    std::string previous = kSeeds[0];
    for (int i = 0; i < 100000; ++i) {
        // Even rounds mutate a seed and odd rounds build random text, so from the second round on
        // the two compared subjects come from different generators.
        std::string subject = (i % 2) ? RandomSubject(rng) : Mutated(rng);
        ExerciseEverySubjectFunction(subject, previous);
        if (HasFatalFailure())
            return;
        previous.swap(subject);
    }
}

// Subjects built to make a careless scan quadratic: every function stays close to
// linear, so even 200,000 characters take far less than the limit.
TEST(SubjectMatchFuzz, LongHostileSubjectsStayBounded)
{
    auto repeat = [](const std::string& piece, size_t count) {
        std::string s;
        for (size_t i = 0; i < count; ++i)
            s += piece;
        return s;
    };
    // Counts are of pieces, not characters: 70000 times "11." gives 210000 characters. The first
    // entry is also the second text for the whole list, so it is compared with itself once.
    const std::vector<std::string> subjects = {
        repeat("11.", 70000),
        repeat("a.jpg ", 35000),
        "(" + std::string(200000, ' '),
        repeat("[1", 100000),
        repeat("( 1 /", 40000),
        repeat("part1", 40000) + ".rar",
        repeat("x.vol1+", 30000) + ".par2",
        std::string(200000, '"') + ".jpg",
        repeat(".jpg", 50000),
        std::string(100000, '(') + "a" + std::string(100000, ')') + ".avi",
        repeat("x)", 100000) + ".avi",
        repeat("1.1$", 50000) + " x",
        repeat("yenc not ", 20000),
        repeat(". ", 100000) + ".jpg",
    };
    const auto begin = std::chrono::steady_clock::now();
    for (const std::string& subject : subjects) {
        ExerciseEverySubjectFunction(subject, subjects[0]);
        if (HasFatalFailure())
            return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // A quadratic scan of these subjects takes minutes.
    EXPECT_LT(seconds, 60.0);
}
