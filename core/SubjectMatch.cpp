/*
 * Finds the file name and the part counters in the subject line of a post, and compares two
 * subjects to tell whether they belong together. Score rates a dot as the start of a file
 * extension, BestDot picks the winner, and LocateFileName grows it into the span of the name, on
 * which the higher functions build. Counters such as "(03/12)" are looked for behind that span
 * first, then before it. No state is kept between calls. Spans and counter positions are pointers
 * into the caller's text, so they hold only while that text is unchanged.
 */
#include "core/SubjectMatch.h"

#include <cstddef>
#include <cstring>

#include "core/CharClass.h"
#include "core/TextUtil.h"

namespace {

// An empty entry would equal an empty extension in InTable, so a name without an extension would
// count as listed. The assertion below stops the build in that case.
template <typename Table>
constexpr bool NoEmptyEntry(const Table& table)
{
    for (const auto& entry : table)
        if (entry.empty())
            return false;
    return true;
}
static_assert(NoEmptyEntry(kNeverExtensions) && NoEmptyEntry(kSingleFileExtensions) && NoEmptyEntry(kYencNegations));

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// prefix is lower case.
bool StartsNoCase(const char* text, const char* prefix)
{
    // A text that ends early fails on its terminating null, so nothing behind it is read.
    for (; *prefix; ++text, ++prefix)
        if (FoldLower(*text) != *prefix)
            return false;
    return true;
}

// n bounds text, which needs no terminating null. Only text is folded, so lower must already be
// lower case.
bool EqualsNoCase(const char* text, size_t n, std::string_view lower)
{
    if (n != lower.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (FoldLower(text[i]) != lower[i])
            return false;
    return true;
}

template <size_t N>
bool InTable(const std::array<std::string_view, N>& table, const char* text, size_t n)
{
    for (std::string_view entry : table)
        if (EqualsNoCase(text, n, entry))
            return true;
    return false;
}

bool IsBracket(char c) { return HasCharClass(c, kCcOpen | kCcClose); }
bool IsClose(char c) { return HasCharClass(c, kCcClose); }

const char* SkipBlanks(const char* p)
{
    while (*p == ' ')
        ++p;
    return p;
}

// The walk of the last scoring rule (forwards over digits, '$', ')' and dots)
// ends at the same place for every start inside one run, and the starts never move
// back from one dot of a subject to the next; remembering the last run keeps
// scoring all dots of a subject linear in its length.
struct RunCache
{
    const char* begin = nullptr;
    const char* end = nullptr;
    // Null when the run has no dot. Compared with a later start, it tells whether that start still
    // has a dot ahead of it.
    const char* lastDot = nullptr;
};

bool InNumberRun(char c) { return IsDigitChar(c) || c == '$' || c == ')' || c == '.'; }

// Rates one dot: 0 rules it out, and a higher score marks a likelier extension. The base is 20, or
// 18 when the extension begins with a digit; the extension itself and then the text before the dot
// change it. A known three-letter extension gets 24, an unknown one stays at 20. cache may be
// null.
int Score(const char* s, const char* dotPointer, RunCache* cache)
{
    if (!s || !dotPointer || dotPointer <= s || *dotPointer != '.')
        return 0;
    const ptrdiff_t dot = dotPointer - s;
    const char* e = dotPointer + 1;
    if (!IsAlnumChar(*e))
        return 0;
    const char* q = e;
    // Stops after 31 characters at the latest, enough to see that a run is too long. The 30 that
    // are accepted fit into ext with their null.
    while (IsAlnumChar(*q) && q - e <= 30)
        ++q;
    const size_t len = static_cast<size_t>(q - e);
    if (len > 30)
        return 0;
    char ext[32];
    for (size_t i = 0; i < len; ++i)
        ext[i] = FoldLower(e[i]);
    ext[len] = 0;

    // In "a.vol03+04.par2" the dot before vol03 gets 30 whatever stands before it, more than the
    // 28 the dot before par2 can reach, so the name keeps both endings.
    if (StartsNoCase(e, "vol")) {
        const char* r = e + 3;
        while (IsDigitChar(*r) || *r == '+')
            ++r;
        if (r > e + 3 && StartsNoCase(r, ".par2"))
            return 30;
    }
    // Likewise for "clip.001.ts": the dot before 001 must win, or the number would count as part
    // of the name's body.
    if (IsDigitChar(*e)) {
        const char* r = e;
        while (IsDigitChar(*r))
            ++r;
        if (StartsNoCase(r, ".ts"))
            return 30;
    }

    int score = IsDigitChar(*e) ? 18 : 20;
    const bool quoted = *q == '"';
    const std::string_view view(ext, len);
    if (len == 1 && view != "z")
        return 0;
    if (len <= 2 && view != "ts" && view != "jp")
        --score;
    if (len > 4)
        --score;
    // A further ending follows, so this one is less likely to be the last: "tar" in "a.tar.gz"
    // loses a point.
    if (*q == '.' && !IsDigitChar(q[1]))
        --score;
    if (InTable(kNeverExtensions, ext, len))
        return 0;
    bool known = false;
    if (IsKnownExtension(view)) {
        score += 4;
        known = true;
    } else if (IsRarExtension(ext) || IsParFileName(ext, false)) {
        score += 8;
        known = true;
    }
    if (len > 4) {
        // A volume of a set, such as "part01.rar". Its score is set, not added, so earlier
        // deductions vanish, and 40 beats the 28 that the dot before rar can reach. The name then
        // runs on through ".rar".
        bool member = false;
        if (StartsNoCase(e, "part") && IsDigitChar(e[4])) {
            const char* r = e + 5;
            while (IsDigitChar(*r) || *r == '_' || *r == ' ')
                ++r;
            member = StartsNoCase(r, ".rar") || StartsNoCase(r, ".rev") ||
                     (r[0] == '.' && FoldLower(r[1]) == 'p' && IsDigitChar(r[2]) && IsDigitChar(r[3]));
        } else if (StartsNoCase(e, "vol") && IsDigitChar(e[3])) {
            member = true;
        }
        if (member)
            score = 40;
        else if (!known && len > 7)
            score -= 4;
    }
    // Comes after the other extension rules and replaces whatever they gave. The deductions for
    // the text before the dot still apply.
    if (StartsNoCase(ext, "3gp"))
        score = 19;

    // The text before the dot.
    ptrdiff_t reached = dot - 1;
    // Before a known extension, dots and blanks are tolerated for 2 points. If they reach back to
    // a blank at the very start, there is no name and the dot is out.
    if (known) {
        if (s[reached] == '.' || s[reached] == ' ') {
            score -= 2;
            while (reached > 0 && (s[reached] == '.' || s[reached] == ' '))
                --reached;
            if (reached == 0 && s[0] == ' ')
                return 0;
        }
    } else if (s[reached] == ' ') {
        if (!(reached >= 2 && IsAlnumChar(s[reached - 1]) && IsAlnumChar(s[reached - 2])))
            return 0;
    }
    const char r0 = s[reached];
    if (r0 == '\\' || r0 == '(' || r0 == '.' || r0 == ',' || r0 == '/')
        return 0;
    // With a blank right before the dot, an unknown extension is refused and a known one loses 2
    // more. "name .ext" with a known three-letter extension thus gets 24 - 2 - 2 = 20.
    if (s[dot - 1] == ' ' && dot >= 3 && IsAlnumChar(s[dot - 2]) && IsAlnumChar(s[dot - 3])) {
        if (!known)
            return 0;
        score -= 2;
    }

    // Walk back over the name.
    ptrdiff_t start = dot - 1;
    // One blank is stepped over so that the walk begins inside the name. If w then does not move,
    // no name character stands before the dot, which costs 3.
    if (s[start] == ' ' && start > 0)
        --start;
    ptrdiff_t w = start;
    while (w >= 0 && (IsNameChar(s[w]) || (known && IsBracket(s[w]))))
        --w;
    if (w == start)
        score -= 3;
    // Text after an '@' looks like a mail address, so only a known extension survives it.
    if (w >= 0 && s[w] == '@') {
        if (!known)
            return 0;
        score -= 2;
    }

    // The first name character: not an address.
    ptrdiff_t first = w + 1;
    while (s[first] && !IsNameChar(s[first]))
        ++first;
    // "://" right before the first name character marks a web address and rules out even a known
    // extension.
    if (first >= 3 && s[first - 3] == ':' && s[first - 2] == '/' && s[first - 1] == '/')
        return 0;
    if (!known && !quoted && StartsNoCase(s + first, "www."))
        return 0;

    // A number such as 2.25 is no file name.
    const char* from = s + first;
    // In "2.25 GB" the run from 2 passes a dot and ends at a blank, so the dot is out unless the
    // extension is known or a quote follows it directly. A start inside the remembered run reuses
    // its end, and lastDot then tells whether a dot lies at or after this start.
    const char* runEnd;
    bool passedDot;
    if (cache && cache->begin && from >= cache->begin && from < cache->end) {
        runEnd = cache->end;
        passedDot = cache->lastDot && cache->lastDot >= from;
    } else {
        const char* t = from;
        const char* lastDot = nullptr;
        while (InNumberRun(*t)) {
            if (*t == '.')
                lastDot = t;
            ++t;
        }
        runEnd = t;
        passedDot = lastDot != nullptr;
        if (cache && t > from) {
            cache->begin = from;
            cache->end = t;
            cache->lastDot = lastDot;
        }
    }
    if (passedDot && !IsNameChar(*runEnd) && !known && !quoted)
        return 0;
    return score < 0 ? 0 : score;
}

// Finds the best-scoring dot of subject; null when none scores above 0.
const char* BestDot(const char* subject)
{
    RunCache cache;
    int best = 0;
    const char* bestDot = nullptr;
    for (const char* d = std::strchr(subject, '.'); d; d = std::strchr(d + 1, '.')) {
        int score = Score(subject, d, &cache);
        // Ties go to the later dot, so of two equally good names in a subject the last one is
        // taken.
        if (score > 0 && score >= best) {
            best = score;
            bestDot = d;
        }
    }
    return bestDot;
}

// Brackets end the walk back over a name, except when a closing bracket stands right before the
// extension, as in "name(1).jpg".
bool IsWalkStop(char c, bool bracketed)
{
    return c == ' ' || c == '"' || c == '%' || c == '*' || c == ':' || c == '<' || c == '>' || c == '\\' ||
           (!bracketed && IsBracket(c));
}

// Cuts the text to size - 1 characters. size must be at least 1 and end must not lie before begin,
// because both differences are taken as unsigned values.
void CopyName(const char* begin, const char* end, char* out, size_t size)
{
    size_t n = static_cast<size_t>(end - begin);
    if (n > size - 1)
        n = size - 1;
    std::memmove(out, begin, n);
    out[n] = 0;
}

bool IsSingleFileName(const char* name)
{
    char ext[kFileNameSize];
    GetFileExtension(name, ext, kFileNameSize, true);
    return InTable(kSingleFileExtensions, ext, std::strlen(ext));
}

// Reads as part 1 of 1 until a counter is found. start is the opening bracket and end the closing
// bracket itself, not the place behind it.
struct Counter
{
    int n = 1;
    int m = 1;
    const char* start = nullptr;
    const char* end = nullptr;
};

// Looks for a counter at every position from lo to hi (inclusive offsets into s),
// forwards or backwards. A '(' counter wins at once; else the first one found.
bool ScanCounters(const char* s, ptrdiff_t lo, ptrdiff_t hi, bool backwards, bool firstOnly, Counter* found)
{
    if (lo < 0)
        lo = 0;
    // Also catches a text too short to hold a counter, for which the callers' hi falls below lo.
    if (hi < lo)
        return false;
    bool have = false;
    for (ptrdiff_t i = 0; i <= hi - lo; ++i) {
        ptrdiff_t p = backwards ? hi - i : lo + i;
        if (s[p] != '(' && s[p] != '[')
            continue;
        Counter c;
        if (!ParsePartCounterEx(s + p, &c.n, &c.m, &c.start, &c.end))
            continue;
        if (s[p] == '(') {
            *found = c;
            return true;
        }
        // A '[' counter is held back while the scan goes on for a '(' one. Forwards over "[1/5]
        // (02/10)" the result is 2 of 10, but 1 of 5 with firstOnly.
        if (!have) {
            *found = c;
            have = true;
            if (firstOnly)
                return true;
        }
    }
    return have;
}

// Removes [from, to] of text together with the blanks before from.
void RemoveSpan(char* text, char* from, char* to)
{
    while (from > text && from[-1] == ' ')
        --from;
    // The ranges overlap, hence memmove, and the last + 1 takes the terminating null along.
    // "photo.jpg (1/2)" becomes "photo.jpg".
    std::memmove(from, to + 1, std::strlen(to + 1) + 1);
}

// Moves *p back over one filler word whose last letter is at *p, in either case. Without a match
// *p stays as it was.
bool SkipFillerWord(const char* t, ptrdiff_t* p)
{
    static constexpr std::array<std::string_view, 6> kFillers = {"reposts", "repost", "fills", "fill", "pars", "par"};
    for (std::string_view word : kFillers) {
        ptrdiff_t len = static_cast<ptrdiff_t>(word.size());
        if (*p + 1 >= len && EqualsNoCase(t + *p + 1 - len, word.size(), word)) {
            *p -= len;
            return true;
        }
    }
    return false;
}

// Two numbers joined by " of ", "/" and the like ("3 of 10", "3/10"), ending at *p.
bool SkipNumberPair(const char* t, ptrdiff_t* p)
{
    static constexpr std::array<std::string_view, 7> kJoiners = {" of ", " yenc ", "_yenc_", " van ",
                                                                 " de ", "of",     "de"};
    // For "3 of 10" with *p at 6, d stops at 4, the joiner " of " puts k at 0 on the 3, and *p
    // ends at -1. On failure *p is unchanged.
    ptrdiff_t d = *p;
    while (d >= 0 && IsDigitChar(t[d]))
        --d;
    if (d == *p || d < 0)
        return false;
    ptrdiff_t k = -1;
    for (std::string_view joiner : kJoiners) {
        ptrdiff_t len = static_cast<ptrdiff_t>(joiner.size());
        if (d + 1 >= len && EqualsNoCase(t + d + 1 - len, joiner.size(), joiner)) {
            k = d - len;
            break;
        }
    }
    // No joining word fits, so a slash is tried, with blanks allowed on both sides as in "3 / 10".
    if (k < 0) {
        ptrdiff_t j = d;
        while (j >= 0 && t[j] == ' ')
            --j;
        if (j >= 0 && t[j] == '/') {
            --j;
            while (j >= 0 && t[j] == ' ')
                --j;
            k = j;
        }
    }
    if (k < 0 || !IsDigitChar(t[k]))
        return false;
    while (k >= 0 && IsDigitChar(t[k]))
        --k;
    *p = k;
    return true;
}

// Returns the position of the next letter, digit or closing bracket at or before p, passing at
// most one filler word or number pair on the way. -1 means the text is used up.
ptrdiff_t SkipNoise(const char* t, ptrdiff_t p)
{
    while (p >= 0 && !IsAlnumChar(t[p]) && !IsClose(t[p]))
        --p;
    if (p >= 0 && (SkipFillerWord(t, &p) || SkipNumberPair(t, &p)))
        while (p >= 0 && !IsAlnumChar(t[p]) && !IsClose(t[p]))
            --p;
    return p;
}

// Outside double quotes: drops bracketed runs of digits, blanks, '-', '.', '/' and
// '?' ("(01/20)", "[1-5]") and the blanks and '-' after them.
void DropBracketedCounters(char* t)
{
    bool inQuotes = false;
    // The write position never passes the read position, so the text can shrink in place.
    char* w = t;
    const char* r = t;
    while (*r) {
        if (*r == '"')
            inQuotes = !inQuotes;
        if (!inQuotes && HasCharClass(*r, kCcOpen)) {
            const char* j = r + 1;
            while (IsDigitChar(*j) || *j == ' ' || *j == '-' || *j == '.' || *j == '/' || *j == '?')
                ++j;
            // Something must stand between the brackets, so "()" stays. "Set (01/20) - name"
            // becomes "Set name": the blank before the bracket is kept, those behind it go.
            if (j > r + 1 && IsClose(*j)) {
                r = j + 1;
                while (*r == ' ' || *r == '-')
                    ++r;
                continue;
            }
        }
        *w++ = *r++;
    }
    *w = 0;
}

}  // namespace

int ScoreExtension(const char* subject, const char* dot) { return Score(subject, dot, nullptr); }

const char* BestExtensionDot(const char* path, bool fromEnd)
{
    if (!path)
        return nullptr;
    // Scoring starts behind the last slash, so neither dots nor other characters of folder names
    // have an influence.
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    // Scanning back from the end and letting an earlier dot win ties picks the same
    // dot as scanning forwards and keeping the first of the best.
    int best = -1;
    // As best starts at -1, even a dot scoring 0 is returned, unlike in BestDot. Null means that
    // the last path element has no dot.
    const char* bestDot = nullptr;
    RunCache cache;
    for (const char* d = std::strchr(base, '.'); d; d = std::strchr(d + 1, '.')) {
        int score = Score(base, d, &cache);
        if (score > best || (score == best && !fromEnd)) {
            best = score;
            bestDot = d;
        }
    }
    return bestDot;
}

// The best dot fixes the end of the name; its start comes from an opening quote or, failing that,
// from a walk back. *end is the place behind the name. Either output may be null, and on false
// both are untouched.
bool LocateFileName(const char* subject, const char** start, const char** end)
{
    if (!subject)
        return false;
    const char* p = subject;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!*p)
        return false;
    const char* dot = BestDot(subject);
    if (!dot)
        return false;

    // The end of the name.
    const char* e = dot + 1;
    const char* nameEnd = nullptr;
    if (IsDigitChar(*e)) {
        const char* q = e;
        while (IsDigitChar(*q))
            ++q;
        if (StartsNoCase(q, ".ts"))
            nameEnd = q + 3;
    }
    if (!nameEnd) {
        const char* q = e;
        // The limit of 17 characters, dots included, leaves room for double endings: "part01.rar"
        // takes 10 and "vol03+04.par2" takes 13.
        while ((IsAlnumChar(*q) || *q == '+' || *q == '.' || *q == '_') && q - e < 17)
            ++q;
        nameEnd = q;
    }

    // A quoted name may hold anything but a quote.
    const char* nameStart = nullptr;
    // A quote behind the name, after blanks if need be, starts the search for the opening one. If
    // there is none before the dot, nameStart stays null and the unquoted walk takes over.
    if (*SkipBlanks(nameEnd) == '"') {
        for (const char* b = dot; b > subject;) {
            if (*--b == '"') {
                nameStart = b + 1;
                while (nameStart < dot && Byte(*nameStart) <= ' ')
                    ++nameStart;
                break;
            }
        }
    }

    if (!nameStart) {
        const ptrdiff_t d = dot - subject;
        ptrdiff_t q = d - 1;
        // "name.avi.001": the name is read from before the known extension.
        if (const char* known = FindKnownExtension(subject, dot))
            q = known - subject - 1;
        const bool bracketed = q >= 0 && IsClose(subject[q]);
        // Goes back to the partner of the closing bracket, with depth counting nested pairs, so
        // for "name(1).jpg" the walk resumes at the final e of "name". Without a partner q reaches
        // -1.
        if (bracketed) {
            int depth = 0;
            for (; q >= 0; --q) {
                if (IsClose(subject[q])) {
                    ++depth;
                } else if (HasCharClass(subject[q], kCcOpen) && --depth == 0) {
                    break;
                }
            }
            if (q >= 0)
                --q;
        }
        while (q >= 0 && subject[q] == '.')
            --q;
        // One blank is passed if two letters or digits stand before it, as in "name .jpg".
        // Otherwise it ends the walk below at once.
        if (q >= 2 && subject[q] == ' ' && IsAlnumChar(subject[q - 1]) && IsAlnumChar(subject[q - 2]))
            --q;
        while (q >= 0 && subject[q] == '.')
            --q;
        bool other = false;
        for (; q >= 0; --q) {
            const char c = subject[q];
            if (IsWalkStop(c, bracketed))
                break;
            if (IsNameChar(c) || c == '.' || (bracketed && IsBracket(c)))
                continue;
            other = true;
            break;
        }
        // A stop character starts the name right behind it. An unexpected character, or reaching
        // the front, makes the whole text up to the dot part of the name, less a leading "re:".
        if (other || q < 0) {
            bool hadRe = false;
            nameStart = StripRe(subject, &hadRe);
        } else {
            nameStart = subject + q + 1;
        }
        if (nameStart > dot)
            nameStart = dot;
    }
    // A name that is too long loses its front, so the extension survives.
    if (nameEnd - nameStart > kFileNameSize - 1)
        nameStart = nameEnd - (kFileNameSize - 1);
    if (start)
        *start = nameStart;
    if (end)
        *end = nameEnd;
    return true;
}

bool IsQuotedFileName(const char* subject)
{
    const char* start = nullptr;
    const char* end = nullptr;
    if (!LocateFileName(subject, &start, &end))
        return false;
    // Both quotes must touch the name. LocateFileName passes over blanks inside the quotes, but
    // such a name returns false here.
    return start > subject && start[-1] == '"' && *end == '"';
}

// Accepts "(03/12)" and "[03/12]", with blanks around the slash and before the closing bracket, as
// long as the first number is not above the second; 0 is allowed. The two brackets need not be of
// one kind. *end is the closing bracket, so a caller continues at end + 1.
bool ParsePartCounter(const char* text, const char** end)
{
    if (!text || (*text != '(' && *text != '['))
        return false;
    const char* p = text + 1;
    const char* a = p;
    while (IsDigitChar(*p))
        ++p;
    // Nine digits at most keep the value within a 32-bit long.
    if (p == a || p - a > 9)
        return false;
    long n = 0;
    for (const char* q = a; q < p; ++q)
        n = n * 10 + (*q - '0');
    p = SkipBlanks(p);
    if (*p != '/')
        return false;
    p = SkipBlanks(p + 1);
    const char* b = p;
    while (IsDigitChar(*p))
        ++p;
    if (p == b || p - b > 9)
        return false;
    long m = 0;
    for (const char* q = b; q < p; ++q)
        m = m * 10 + (*q - '0');
    p = SkipBlanks(p);
    if ((*p != ')' && *p != ']') || m < n)
        return false;
    if (end)
        *end = p;
    return true;
}

// Besides returning the numbers, it is laxer than ParsePartCounter: blanks may follow the opening
// bracket and '}' may close. After a failure n and m are 1, while start and end are untouched.
bool ParsePartCounterEx(const char* text, int* n, int* m, const char** start, const char** end)
{
    if (n)
        *n = 1;
    if (m)
        *m = 1;
    if (!text || (*text != '(' && *text != '['))
        return false;
    // Nine digits at most: no post has more parts, and the value stays an int.
    auto number = [](const char*& p, long* value) {
        const char* first = p;
        while (IsDigitChar(*p))
            ++p;
        if (p == first || p - first > 9)
            return false;
        *value = 0;
        for (const char* q = first; q < p; ++q)
            *value = *value * 10 + (*q - '0');
        return true;
    };
    const char* p = SkipBlanks(text + 1);
    long a = 0;
    long b = 0;
    if (!number(p, &a))
        return false;
    p = SkipBlanks(p);
    if (*p != '/')
        return false;
    p = SkipBlanks(p + 1);
    if (!number(p, &b))
        return false;
    p = SkipBlanks(p);
    if ((*p != ')' && *p != ']' && *p != '}') || b < a)
        return false;
    if (n)
        *n = static_cast<int>(a);
    if (m)
        *m = static_cast<int>(b);
    if (start)
        *start = text;
    if (end)
        *end = p;
    return true;
}

// Searches behind the name in the direction of fromEnd, then before it, there always backwards
// from the name. name serves only for its extension and is copied from the span when null. On
// false no output is written, so callers set their defaults first.
bool FindPartCounter(const char* subject, const char* nameStart, const char* nameEnd, const char* name, int* part,
                     int* total, const char** ctrStart, const char** ctrEnd, bool fromEnd, bool firstOnly)
{
    if (!subject || !nameStart || !nameEnd)
        return false;
    const ptrdiff_t len = static_cast<ptrdiff_t>(std::strlen(subject));
    Counter found;
    // The shortest counter, "(1/2)", has five characters, so none can begin after len - 5.
    bool have = ScanCounters(subject, nameEnd - subject, len - 5, fromEnd, firstOnly, &found);
    if (!have) {
        char own[kFileNameSize];
        if (!name) {
            CopyName(nameStart, nameEnd, own, sizeof own);
            name = own;
        }
        // For an extension in the single-file table, a counter before the name is not accepted.
        if (!IsSingleFileName(name))
            have = ScanCounters(subject, 0, (nameStart - subject) - 5, true, firstOnly, &found);
    }
    if (!have)
        return false;
    if (part)
        *part = found.n;
    if (total)
        *total = found.m;
    if (ctrStart)
        *ctrStart = found.start;
    if (ctrEnd)
        *ctrEnd = found.end;
    return true;
}

// Removes one counter per call, so callers repeat it for a second. A text without a file name or
// counter stays unchanged and gives false.
bool CutPartCounter(char* text, bool fromEnd)
{
    const char* start = nullptr;
    const char* end = nullptr;
    if (!text || !LocateFileName(text, &start, &end))
        return false;
    char name[kFileNameSize];
    CopyName(start, end, name, sizeof name);
    const char* from = nullptr;
    const char* to = nullptr;
    if (!FindPartCounter(text, start, end, name, nullptr, nullptr, &from, &to, fromEnd, false))
        return false;
    // Adding the offsets to text gives writable pointers without casting away const.
    RemoveSpan(text, text + (from - text), text + (to - text));
    return true;
}

// The result tells only whether a name was found; a missing counter leaves part and total at 1.
// "photo.jpg (03/12)" gives part 3 and total 12.
bool SubjectFileName(const char* subject, char* name, int* part, int* total)
{
    if (part)
        *part = 1;
    if (total)
        *total = 1;
    if (!name)
        return false;
    name[0] = 0;
    const char* start = nullptr;
    const char* end = nullptr;
    if (!LocateFileName(subject, &start, &end))
        return false;
    CopyName(start, end, name, kFileNameSize - 1);
    // A quoted name can itself begin with a counter, which is cut here unless the extension is a
    // single-file one.
    CutPartCounter(name, true);
    CleanFileName(name);
    // start and end still refer to the uncut subject, so the cuts made in name do not disturb this
    // search.
    FindPartCounter(subject, start, end, name, part, total, nullptr, nullptr, true, false);
    return name[0] != 0;
}

// True only when two counters are found, but name and the first counter are filled in even if the
// second is missing. "photo.jpg [1/5] (02/10)" gives 1 of 5 and 2 of 10.
bool SubjectFileNameEx(const char* subject, char* name, int* part, int* total, int* part2, int* total2)
{
    for (int* value : {part, total, part2, total2})
        if (value)
            *value = 1;
    if (!name)
        return false;
    name[0] = 0;
    const char* start = nullptr;
    const char* end = nullptr;
    if (!LocateFileName(subject, &start, &end))
        return false;
    CopyName(start, end, name, kFileNameSize - 1);
    CutPartCounter(name, false);
    CutPartCounter(name, false);
    CleanFileName(name);
    const char* ctrEnd = nullptr;
    if (!FindPartCounter(subject, start, end, name, part, total, nullptr, &ctrEnd, false, true))
        return false;
    Counter second;
    const ptrdiff_t len = static_cast<ptrdiff_t>(std::strlen(subject));
    // Resumes behind the first counter's closing bracket, so the same counter is not found twice.
    if (!ScanCounters(subject, ctrEnd + 1 - subject, len - 5, false, true, &second))
        return false;
    if (part2)
        *part2 = second.n;
    if (total2)
        *total2 = second.m;
    return true;
}

// Changes subject itself. From 'Holiday - "photo.jpg" (1/3)' the counter goes first, then the name
// with the quote, blanks and '-' before it, leaving "Holiday".
char* SubjectDescription(char* subject)
{
    if (!subject)
        return subject;
    CutPartCounter(subject, true);
    CutPartCounter(subject, true);
    const char* start = nullptr;
    if (LocateFileName(subject, &start, nullptr)) {
        char* cut = subject + (start - subject);
        while (cut > subject && (cut[-1] == ' ' || cut[-1] == '"' || cut[-1] == '-'))
            --cut;
        *cut = 0;
    }
    // Every remaining counter, with the separators before it, becomes one blank.
    char* w = subject;
    // A counter has at least five characters and becomes one blank, so writing never overtakes
    // reading.
    const char* r = subject;
    while (*r) {
        const char* end = nullptr;
        if ((*r == '(' || *r == '[') && ParsePartCounter(r, &end)) {
            while (w > subject && (w[-1] == ' ' || w[-1] == '-' || w[-1] == '.'))
                --w;
            *w++ = ' ';
            r = end + 1;
            continue;
        }
        *w++ = *r++;
    }
    *w = 0;
    return subject;
}

bool MakeFileNameFromSubject(const char* subject, const char* fileName, char* out)
{
    if (!out)
        return false;
    constexpr int kTextSize = 1000;
    char text[kTextSize];
    CopyString(text, SkipRe(subject ? subject : "", true), kTextSize);

    char* w = text;
    for (const char* r = text; *r; ++r) {
        unsigned char c = Byte(*r);
        // The loop ends at the null, so c is never 0, which strchr would find in every string.
        if (c < 32 || c > 126 || std::strchr("\\/:*?<>|", c))
            c = ' ';
        else if (c == '"')
            c = '\'';
        if (c == ' ' && w > text && w[-1] == ' ')
            continue;
        *w++ = static_cast<char>(c);
    }
    while (w > text && (w[-1] == ' ' || w[-1] == '-'))
        --w;
    *w = 0;

    const char* start = nullptr;
    const char* end = nullptr;
    if (LocateFileName(text, &start, &end)) {
        // Only the text behind the name is dropped. What stands before it stays, giving a
        // description followed by the name.
        text[end - text] = 0;
    } else if (fileName && *fileName) {
        // No name in the subject, so the given one is appended after " - ". w marks the end of the
        // trimmed text, and the room left shrinks by its length.
        size_t n = static_cast<size_t>(w - text);
        CopyString(text + n, " - ", kTextSize - static_cast<int>(n));
        n = std::strlen(text);
        CopyString(text + n, fileName, kTextSize - static_cast<int>(n));
    }
    size_t n = std::strlen(text);
    // The front is cut when the text is too long, since the file name and its extension stand at
    // the end.
    const char* from = n >= static_cast<size_t>(kFileNameSize) ? text + n - (kFileNameSize - 1) : text;
    CopyString(out, from, kFileNameSize);
    return CleanFileName(out);
}

// Returns 0 for no match, 10 when both names are quoted, and otherwise how many characters before
// the first name agree, read backwards. The names themselves are not compared. diff1 and diff2
// receive the positions where the walk ended, or stay -1 if it never began.
int MatchSubjectFileNames(const char* subject1, const char* subject2, int* diff1, int* diff2, bool cutSplitNumber)
{
    if (diff1)
        *diff1 = -1;
    if (diff2)
        *diff2 = -1;
    if (!subject1 || !subject2)
        return 0;
    constexpr int kCopySize = 600;
    char a[kCopySize];
    char b[kCopySize];
    CopyString(a, subject1, kCopySize);
    CopyString(b, subject2, kCopySize);
    // Counters are dropped before the names are located, so diff1 and diff2 are offsets into these
    // shortened copies, not into the callers' subjects.
    DropBracketedCounters(a);
    DropBracketedCounters(b);
    const char* start1 = nullptr;
    const char* end1 = nullptr;
    const char* start2 = nullptr;
    const char* end2 = nullptr;
    if (!LocateFileName(a, &start1, &end1) || !LocateFileName(b, &start2, &end2))
        return 0;
    if (cutSplitNumber) {
        // "file.avi.001" and "file.avi.002" are pieces of one file.
        auto cut = [](const char* start, const char*& end) {
            int dots = 0;
            for (const char* p = start; p < end; ++p) {
                if (*p == '.' && ++dots == 2) {
                    // Exactly three digits must follow the second dot. The end then lies on the
                    // first of them, so the quoted test below fails for such a name and the pair
                    // is decided by the walk.
                    if (end - p >= 4 && IsDigitChar(p[1]) && IsDigitChar(p[2]) && IsDigitChar(p[3]) &&
                        (p + 4 == end || !IsDigitChar(p[4])))
                        end = p + 1;
                    return;
                }
            }
        };
        cut(start1, end1);
        cut(start2, end2);
    }
    auto quoted = [](const char* text, const char* start, const char* end) {
        return start > text && start[-1] == '"' && *end == '"';
    };
    if (quoted(a, start1, end1) && quoted(b, start2, end2))
        return 10;

    const ptrdiff_t s1 = start1 - a;
    ptrdiff_t p1 = s1 - 1;
    ptrdiff_t p2 = start2 - b - 1;
    auto finish = [&](int result) {
        if (diff1)
            *diff1 = static_cast<int>(p1);
        if (diff2)
            *diff2 = static_cast<int>(p2);
        return result;
    };
    // Each of these first rounds skips noise on both sides and then compares one character. A
    // difference this close to the names means no match at all.
    for (int round = 0; round < kSubjectMatchRounds; ++round) {
        p1 = SkipNoise(a, p1);
        p2 = SkipNoise(b, p2);
        // Both texts ran out together, so nothing before the names differs. The result is raised
        // to the minimum similarity, which lets subjects made of just a name match.
        if (p1 < 0 && p2 < 0) {
            p1 = p2 = -1;
            int walked = static_cast<int>(s1);
            return finish(walked > kMinSubjectSimilarity ? walked : kMinSubjectSimilarity);
        }
        if (p1 < 0 || p2 < 0 || FoldUpper(a[p1]) != FoldUpper(b[p2]))
            return finish(0);
        --p1;
        --p2;
    }
    // From here noise is no longer skipped, and a difference merely ends the count instead of
    // making it 0.
    while (p1 >= 0 && p2 >= 0 && FoldUpper(a[p1]) == FoldUpper(b[p2])) {
        --p1;
        --p2;
    }
    // Skipped noise counts too. If the name starts at 13 and everything before it agrees, p1 ends
    // at -1 and walked is 13 - 1 + 1 = 13.
    int walked = static_cast<int>(s1 - 1 - p1);
    if (p1 < 0 && p2 < 0 && walked < kMinSubjectSimilarity)
        walked = kMinSubjectSimilarity;
    return finish(walked);
}

// Skips blanks and control characters in front and at most one "re:". Blanks behind the "re:"
// stay, unlike in StripRe.
const char* SkipRe(const char* text, bool skipRe)
{
    if (!text)
        return text;
    // The unsigned value keeps characters above 127 from comparing as negative and being skipped
    // like blanks.
    while (*text && Byte(*text) <= ' ')
        ++text;
    if (skipRe && StartsNoCase(text, "re:"))
        text += 3;
    return text;
}

const char* StripRe(const char* text, bool* hadRe)
{
    if (hadRe)
        *hadRe = false;
    if (!text)
        return text;
    text = SkipBlanks(text);
    if (StartsNoCase(text, "re:")) {
        if (hadRe)
            *hadRe = true;
        text = SkipBlanks(text + 3);
    }
    return text;
}

// Drops every leading "re:", so "Re: re: x" gives "x". memmove lets out be the same buffer as
// text; it must have room for the remaining text and its null.
char* SkipAllRe(const char* text, char* out)
{
    if (!text || !out)
        return out;
    const char* p = text;
    for (;;) {
        p = SkipBlanks(p);
        if (!StartsNoCase(p, "re:"))
            break;
        p += 3;
    }
    std::memmove(out, p, std::strlen(p) + 1);
    return out;
}

bool MentionsYenc(const char* subject)
{
    if (!subject)
        return false;
    for (const char* p = subject; *p; ++p) {
        if (!StartsNoCase(p, "yenc"))
            continue;
        // The first "yenc" decides. Four characters must stand before it for the comparison to
        // stay inside subject, and only table entries of exactly four characters can match.
        if (p - subject >= 4 && InTable(kYencNegations, p - 4, 4))
            return false;
        return true;
    }
    return false;
}
