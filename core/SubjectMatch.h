#pragma once
// Finding the file name and the part counter in the subject of a binary post,
// comparing two subjects, and turning a subject into a file name.
//
// Subjects come from news servers and may be anything: every function reads only
// inside its text and does work close to linear in its length. Name buffers hold
// kFileNameSize characters. All functions are pure and safe on any thread.
#include <array>
#include <string_view>

#include "core/FileNames.h"

// Words that look like extensions in subjects but never end a file name.
inline constexpr std::array<std::string_view, 65> kNeverExtensions = {
    "com",  "org",  "edu",  "irc",  "net",  "gov",  "uk",    "co",   "dk",     "it",     "de",     "tv",   "sex",
    "free", "biz",  "all",  "tia",  "xxx",  "cum",  "us",    "htm",  "html",   "info",   "ws",     "tv",   "eu",
    "bz",   "bbs",  "cc",   "info", "bbs",  "vcd",  "svcd",  "cd1",  "cd2",    "cd3",    "cd4",    "cd5",  "nbs",
    "wwe",  "ppv",  "dvd",  "yenc", "enc",  "2002", "2003",  "2004", "2005",   "2006",   "2007",   "2008", "2009",
    "2010", "2011", "2012", "2013", "2014", "rip",  "tvrip", "vhs",  "vhsrip", "dvdrip", "ppvrip", "nfl",  "nl"};

// Files that are posted whole: no part counter is looked for in front of their name.
inline constexpr std::array<std::string_view, 12> kSingleFileExtensions = {"jpg", "jpeg", "jpe", "jp",  "gif", "png",
                                                                           "nfo", "srr",  "txt", "pdf", "nzb", "log"};

// "not yEnc" and the like say the post is not yEnc.
inline constexpr std::array<std::string_view, 4> kYencNegations = {"not ", "not-", "non-", "non "};

// Similarity MatchSubjectFileNames reports when both texts end together.
inline constexpr int kMinSubjectSimilarity = 20;
// Rounds of counter and filler skipping before a plain comparison.
inline constexpr int kSubjectMatchRounds = 20;

// Scores the '.' at dot as the start of a file extension in subject; 0 when it
// starts none, higher is more likely.
int ScoreExtension(const char* subject, const char* dot);
// In the file-name part of path, the '.' with the highest score (ties: the later one,
// with fromEnd the earlier one). A name with a dot always yields one; null without.
const char* BestExtensionDot(const char* path, bool fromEnd);
// The file name in subject as [*start, *end), at most 399 characters.
bool LocateFileName(const char* subject, const char** start, const char** end);
// The located name stands in double quotes.
bool IsQuotedFileName(const char* subject);

// At text: "(" or "[", n, "/", m, ")" or "]" with m >= n (blanks allowed after the
// numbers and after '/'). *end is the closing bracket.
bool ParsePartCounter(const char* text, const char** end);
// As ParsePartCounter, also with blanks after the opening bracket and '}' to close;
// n and m are set to 1 before trying. The counter spans [*start, *end].
bool ParsePartCounterEx(const char* text, int* n, int* m, const char** start, const char** end);
// The part counter of the name [nameStart, nameEnd) of subject: after the name
// (forwards, or with fromEnd backwards from the subject's end), a '(' counter
// preferred, else the first found; when there is none after it and name is not a
// single-file name, before the name. Nothing is written when there is none.
bool FindPartCounter(const char* subject, const char* nameStart, const char* nameEnd, const char* name, int* part,
                     int* total, const char** ctrStart, const char** ctrEnd, bool fromEnd, bool firstOnly);

// The cleaned file name of subject into name (kFileNameSize; empty when none) and its
// part counter (1 of 1 when none). True when a name was found.
bool SubjectFileName(const char* subject, char* name, int* part, int* total);
// As SubjectFileName with the first counter after the name in part/total and a second
// counter after that one in part2/total2; true when the second exists.
bool SubjectFileNameEx(const char* subject, char* name, int* part, int* total, int* part2, int* total2);
// Removes the part counter of the text's file name and the blanks before it.
bool CutPartCounter(char* text, bool fromEnd);
// In place: the subject before its file name, with every part counter removed.
char* SubjectDescription(char* subject);
// A safe file name (out holds kFileNameSize) made from subject; fileName is appended
// when the subject names no file. Returns CleanFileName's result.
bool MakeFileNameFromSubject(const char* subject, const char* fileName, char* out);
// Similarity of the texts before the file names of two subjects: 0 when they
// differ, else the number of characters that agree (at least kMinSubjectSimilarity
// when both end together; 10 when both names are quoted). diff1 and diff2 receive
// the offsets of the first difference in the working copies (-1 when used up).
int MatchSubjectFileNames(const char* subject1, const char* subject2, int* diff1, int* diff2, bool cutSplitNumber);

// Past leading characters up to blank and, with skipRe, one "Re:".
const char* SkipRe(const char* text, bool skipRe);
// Past leading blanks and one "Re:" with the blanks after it.
const char* StripRe(const char* text, bool* hadRe);
// Skips blanks and every "Re:" and moves the rest to out (out may be text).
char* SkipAllRe(const char* text, char* out);
// The first "yEnc" in subject is not negated ("not yEnc", "non-yEnc").
bool MentionsYenc(const char* subject);
