// Finding the file name inside a free-text subject: every dot is scored as a
// possible extension, the best one wins, the name's start is found by walking
// back from it, and request and repost prefixes are cleaned off the front.
// Character classes and case folding are ASCII only, so the result never
// depends on the locale.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/SubjectMatch.h"
#include "nzbtool/NzbRequest.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool StartsNoCase(std::string_view text, std::string_view word)
{
    return text.size() >= word.size() && EqualNoCase(text.substr(0, word.size()), word);
}

// The character at i, or 0 outside the text (0 is neither a letter nor a digit).
char At(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }
// Takes a signed index so that a backward look such as p - 2 may fall before the text and simply
// read 0.
char AtSigned(std::string_view s, long i) { return i >= 0 ? At(s, static_cast<size_t>(i)) : '\0'; }

// strchr also finds the ending zero of set, so without the first test a 0 from At would count as a
// member.
bool OneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Blanks, dots and brackets are not among these, so a backward walk over name characters stops at
// them.
bool IsNameChar(char c) { return IsAlnum(c) || OneOf(c, "~-_#$'"); }

// An extension equal to one of these is no extension.
constexpr std::array<std::string_view, 62> kNotExtensions = {
    "com",  "org",  "edu", "irc",   "net", "gov",    "uk",     "co",     "dk",   "it",   "de",   "tv",   "sex",
    "free", "biz",  "all", "tia",   "xxx", "cum",    "us",     "htm",    "html", "info", "ws",   "tv",   "eu",
    "bz",   "bbs",  "cc",  "info",  "bbs", "vcd",    "svcd",   "cd1",    "cd2",  "cd3",  "cd4",  "cd5",  "nbs",
    "wwe",  "ppv",  "dvd", "yenc",  "enc", "2002",   "2003",   "2004",   "2005", "2006", "2007", "2008", "2009",
    "2010", "2011", "rip", "tvrip", "vhs", "vhsrip", "dvdrip", "ppvrip", "nfl",  "nl"};

// An extension in this list counts as recognised in NzbScoreExtension, which earns 4 points and
// survives several tests that reject unknown ones. The list is only searched, so its repeated
// entries have no effect.
constexpr std::array<std::string_view, 99> kNameExtensions = {
    "jpg", "gif", "mp3",  "mpg",     "zip",     "png",  "jp",  "mov", "avi", "wav", "ra",  "rm",  "exe", "jpeg", "mpeg",
    "rar", "par", "par2", "rev",     "sfv",     "mp4",  "bin", "cue", "qt",  "asf", "wm",  "wma", "mid", "midi", "wmv",
    "lqt", "shn", "m3u",  "bin",     "jpe",     "bmp",  "nfo", "txt", "mp2", "sit", "pdf", "csv", "m2v", "m2p",  "m1v",
    "nzb", "swf", "svg",  "mp3yenc", "flac",    "ape",  "ogg", "md5", "tar", "mht", "mpe", "mpc", "log", "qp2",  "m4a",
    "m4b", "iso", "cda",  "rmi",     "kar",     "miz",  "mod", "mdz", "stm", "stz", "s3m", "s3z", "mtm", "ult",  "mp2",
    "mp1", "voc", "au",   "snd",     "aif",     "aiff", "xm",  "img", "bup", "ifo", "vob", "ts",  "7z",  "mdf",  "mds",
    "mkv", "3gp", "flv",  "flv",     "torrent", "divx", "m4v", "url", "epub"};

// No right-hand value is itself a left-hand one, so a single look-up gives the final form.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNormalPairs = {{
    {"jpg", "jpeg"},
    {"jpe", "jpeg"},
    {"jp", "jpeg"},
    {"mpg", "mpeg"},
    {"htm", "html"},
    {"mpegv", "mpeg"},
    {"aif", "aiff"},
    {"tif", "tiff"},
}};

template <size_t N>
bool InList(const std::array<std::string_view, N>& list, std::string_view word)
{
    return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return EqualNoCase(w, word); });
}

// "vol", digits ('+' allowed after the first), ".par2": a PAR2 recovery volume.
bool IsPar2Volume(std::string_view e)
{
    if (!StartsNoCase(e, "vol") || !IsDigit(At(e, 3)))
        return false;
    // For "vol03+04.par2" i runs from 4 to 8, where ".par2" begins. Reading through At stops i at
    // the end of the text at the latest, which keeps the substr below in range.
    size_t i = 4;
    while (IsDigit(At(e, i)) || At(e, i) == '+')
        ++i;
    return StartsNoCase(e.substr(i), ".par2") && !IsAlnum(At(e, i + 5));
}

// After "part": digits, '_' and blanks, then ".rar", ".rev" or ".p" and two digits.
bool IsPartVolume(std::string_view e)
{
    if (!StartsNoCase(e, "part") || !IsDigit(At(e, 4)))
        return false;
    size_t i = 4;
    while (IsDigit(At(e, i)) || At(e, i) == '_' || At(e, i) == ' ')
        ++i;
    // "part2.rar", "part01.rev" and "part3.p07" all pass; what follows the matched piece is not
    // looked at.
    const std::string_view rest = e.substr(i);
    return StartsNoCase(rest, ".rar") || StartsNoCase(rest, ".rev") ||
           (StartsNoCase(rest, ".p") && IsDigit(At(rest, 2)) && IsDigit(At(rest, 3)));
}

enum class Kind
{
    Exact,  // the word only
    Colon,  // the word and one following ':'
    Alone,  // the word and the one character after it, which must not be alphanumeric
};

struct Prefix
{
    std::string_view word;
    Kind kind;
};

// Tried in order at the front of a subject; a match moves on past it and the
// table is tried again. Entries with rules of their own are handled by position.
constexpr Prefix kPrefixesBefore[] = {
    {"Re:", Kind::Exact},
    {"RE REQ", Kind::Exact},
    {"[request filled]", Kind::Exact},
    {"per req", Kind::Exact},
    {"Filled:", Kind::Exact},
    {"REQ filled", Kind::Colon},
    {"Filled request", Kind::Colon},
    {"As req in request group", Kind::Colon},
    {"A few reposts", Kind::Colon},
    {"Please post", Kind::Colon},
    {"Please repost", Kind::Colon},
    {"As requested in req group", Kind::Colon},
    {"Per request", Kind::Colon},
    {"Retry", Kind::Colon},
    {"REQ by", Kind::Colon},
    {"as req", Kind::Alone},
    {"REQ", Kind::Alone},
    {"re", Kind::Alone},
};
// Then: a non-alphanumeric character and "REQ" (alone, 5), "On re" (6).
constexpr Prefix kPrefixesMiddle[] = {
    {"FILLS PLEASE", Kind::Alone},
    {"FILLS PLZ", Kind::Alone},
    {"FILLS", Kind::Alone},
    {"FILL", Kind::Alone},
    {"clearing out", Kind::Alone},
    {"ATT", Kind::Alone},
    {"RP of", Kind::Alone},
    {"RP", Kind::Alone},
    {"UEST", Kind::Alone},
    {"RPST by rqst", Kind::Alone},
    {"2nd try", Kind::Alone},
    {"REQUEST", Kind::Colon},
    {"Your request", Kind::Colon},
    {"REPOSTING", Kind::Exact},
    {"REPOST of ", Kind::Exact},
    {"REPOST for ", Kind::Exact},
    {"REPOST", Kind::Colon},
    {"(REPOST)", Kind::Colon},
    {"RREPOST", Kind::Colon},
    {"new!", Kind::Exact},
    {"<new>", Kind::Exact},
    {"<all>", Kind::Exact},
    {"<group>", Kind::Exact},
    {"Subject:", Kind::Exact},
    {"ATTN", Kind::Colon},
    {"As requested", Kind::Colon},
    {"req.'ed repost", Kind::Colon},
    {"Filling req", Kind::Colon},
    {"REQ fill", Kind::Colon},
    {"Filling requests", Kind::Colon},
    {"By req", Kind::Colon},
    {"first posting", Kind::Colon},
    {"my first ever posting", Kind::Colon},
    {"my first ever post", Kind::Colon},
    {"all free all the time", Kind::Colon},
    {"Giving back", Kind::Colon},
};
// Then: "FILLING" (not followed by an alphanumeric character, 7).
constexpr Prefix kPrefixesAfter[] = {
    {"filled", Kind::Alone},
    {"spade:", Kind::Exact},
};
// Then: "for " up to a ':' at the 6th to 20th character.

bool MatchPrefix(std::string_view s, size_t& p, const Prefix& prefix)
{
    // p must not be past the end of s, or substr throws. It is changed only on a match.
    const std::string_view rest = s.substr(p);
    if (!StartsNoCase(rest, prefix.word))
        return false;
    const size_t after = p + prefix.word.size();
    switch (prefix.kind) {
    case Kind::Exact: p = after; return true;
    case Kind::Colon: p = At(s, after) == ':' ? after + 1 : after; return true;
    case Kind::Alone:
        if (IsAlnum(At(s, after)))
            return false;
        // The word may end the subject: for "REQ" alone, after is 3 and after + 1 would be 4, past
        // the end.
        p = std::min(s.size(), after + 1);
        return true;
    }
    return false;
}

}  // namespace

bool NzbIsRarExtension(std::string_view e)
{
    if (EqualNoCase(e, "rar"))
        return true;
    const char first = Lower(At(e, 0));
    // Covers numbered volumes from r00 to z99, such as "r15" or "s01".
    if (e.size() == 3 && first >= 'r' && first <= 'z' && IsDigit(e[1]) && IsDigit(e[2]))
        return true;
    // The whole tail "part01.rar" may be passed as one extension; 8 is the length of "part" plus
    // ".rar".
    return e.size() >= 8 && StartsNoCase(e, "part") && EqualNoCase(e.substr(e.size() - 4), ".rar");
}

bool NzbIsParExtension(std::string_view e)
{
    if (EqualNoCase(e, "par") || EqualNoCase(e, "par2"))
        return true;
    return e.size() == 3 && Lower(e[0]) == 'p' && IsDigit(e[1]) && IsDigit(e[2]);
}

void NzbNormalizeExtension(std::string& extension)
{
    // The volume tests go first because they cover whole families: "r15" becomes "rar" and "p03"
    // becomes "par", while "JPG" is found in the pair table. An extension that matches nothing
    // keeps its spelling and case.
    if (NzbIsRarExtension(extension)) {
        extension = "rar";
        return;
    }
    if (NzbIsParExtension(extension)) {
        extension = "par";
        return;
    }
    for (const auto& [from, to] : kNormalPairs)
        if (EqualNoCase(extension, from)) {
            extension = to;
            return;
        }
}

bool NzbIsTsName(std::string_view name)
{
    const size_t dot = name.rfind('.');
    // A name that is nothing but ".ts" does not count.
    return dot != std::string_view::npos && dot > 0 && EqualNoCase(name.substr(dot), ".ts");
}

std::string NzbGetExtension(std::string_view name, size_t size, bool normalise)
{
    // Only the part after the last separator is searched, so a dot in a folder name is never taken
    // for the extension's.
    const size_t separator = name.find_last_of("\\/");
    const std::string_view base = separator == std::string_view::npos ? name : name.substr(separator + 1);
    const size_t dot = base.rfind('.');
    // A size of 0 must leave here, as size - 1 below would wrap round.
    if (dot == std::string_view::npos || size == 0)
        return {};
    auto skipBlanks = [&](size_t i) {
        while (i < base.size() && (base[i] == ' ' || base[i] == '\t'))
            ++i;
        return i;
    };
    std::string_view extension = base.substr(skipBlanks(dot + 1));
    // Also true for an empty extension, so "name.rar." yields "rar" just as "movie.avi.001" yields
    // "avi". With a single dot, "file.001" keeps "001".
    const bool allDigits = std::all_of(extension.begin(), extension.end(), IsDigit);
    if (allDigits && std::count(base.begin(), base.end(), '.') >= 2) {
        // Two dots in base put the last one at position 1 or later, so dot - 1 cannot wrap.
        const size_t previous = base.rfind('.', dot - 1);
        const size_t from = skipBlanks(previous + 1);
        // When only blanks lie between the two dots, from has reached dot and the extension is
        // empty.
        extension = from < dot ? base.substr(from, dot - from) : std::string_view();
    }
    std::string out(extension.substr(0, size - 1));
    // Drops trailing blanks and control characters. The cast keeps bytes from 0x80, which would be
    // negative, and so below '!', where char is signed.
    while (!out.empty() && static_cast<unsigned char>(out.back()) < '!')
        out.pop_back();
    if (normalise)
        NzbNormalizeExtension(out);
    return out;
}

bool NzbSanitizeFileName(std::string& name)
{
    const size_t separator = name.find_last_of("\\/:");
    std::string_view rest =
        separator == std::string::npos ? std::string_view(name) : std::string_view(name).substr(separator + 1);
    while (!rest.empty() && rest.front() == '-')
        rest.remove_prefix(1);
    // Measured before the unwanted characters are dropped, so they count towards the limit.
    if (rest.size() >= kNzbNameSize)
        return false;
    std::string out;
    for (char c : rest) {
        if (OneOf(c, "\"%*;<>"))
            continue;
        out += c == '|' ? '-' : c;
    }
    if (out.size() > kNzbNameSize - 1)
        out.resize(kNzbNameSize - 1);
    // rest is a view into name, so name may be replaced only after the loop has finished reading
    // it.
    name = std::move(out);
    return true;
}

// Starts from 20, or 18 for a leading digit, then adds for known extensions and subtracts for
// doubtful surroundings; some findings end it at once with a fixed score. In "file.rar" the dot
// gets 20 + 4 = 24, in "name.r01" 20 + 8 = 28, in "name.001" 18. NzbLocateFileName only compares
// these scores with each other, so changing one weight can change which dot wins elsewhere.
int NzbScoreExtension(std::string_view s, size_t dot)
{
    if (dot == 0 || dot >= s.size() || s[dot] != '.' || !IsAlnum(At(s, dot + 1)))
        return 0;
    const std::string_view e = s.substr(dot + 1);
    size_t length = 0;
    while (IsAlnum(At(e, length)))
        ++length;
    const std::string_view extension = e.substr(0, length);
    // These two returns come before the look at the text in front of the dot, so nothing there can
    // lower or reject them.
    if (StartsNoCase(e, "3gp"))
        return 19;
    if (IsPar2Volume(e))
        return 30;
    int score = IsDigit(e[0]) ? 18 : 20;

    // A single character is more often an initial or part of a number, as in "v1.5"; only z is let
    // through.
    if (length == 1 && Lower(e[0]) != 'z')
        return 0;
    if (length >= 100)
        return 0;
    if (length > 4)
        --score;
    if (length <= 2 && !EqualNoCase(extension, "ts") && !EqualNoCase(extension, "jp"))
        --score;
    // A further dot suggests that the real extension is still to come: in "song.mp3.zip" mp3 gets
    // 23 and zip 24. A digit after that dot costs nothing, so in "a.rar.001" rar keeps its 24
    // against 18 for 001.
    if (At(e, length) == '.' && !IsDigit(At(e, length + 1)))
        --score;
    const bool upper = std::any_of(extension.begin(), extension.end(), IsUpper);
    const bool lower = std::any_of(extension.begin(), extension.end(), IsLower);
    if (upper && lower)
        --score;
    // Comes before the recognised list, so a word in both would be rejected.
    if (InList(kNotExtensions, extension))
        return 0;
    bool recognised = false;
    if (InList(kNameExtensions, extension)) {
        score += 4;
        recognised = true;
    } else if (NzbIsRarExtension(extension) || NzbIsParExtension(extension)) {
        score += 8;
        recognised = true;
    }
    if (length > 4) {
        // The highest score there is: in "x.part1.rar" the first dot gets 40 and the second 24, so
        // the name's stem ends before "part1".
        if (IsPartVolume(e) || (StartsNoCase(extension, "vol") && IsDigit(At(extension, 3))))
            return 40;
    }
    if (!recognised && length > 7)
        score -= 4;
    const bool quoteAfter = At(e, length) == '"';

    // Before the dot.
    long p = static_cast<long>(dot) - 1;
    // A known extension may stand apart from its name, as in "name .jpg": p moves back to the last
    // character of the name, at a cost of 2 however wide the gap.
    if (recognised && p > 0 && (s[p] == '.' || s[p] == ' ')) {
        score -= 2;
        while (p > 0 && (s[p] == '.' || s[p] == ' '))
            --p;
    }
    // A blank before an unknown extension is accepted only after two letters or digits; "a .xyz"
    // scores 0. AtSigned covers a p of 0 or 1.
    if (s[p] == ' ' && (!IsAlnum(AtSigned(s, p - 1)) || !IsAlnum(AtSigned(s, p - 2))))
        return 0;
    if (OneOf(s[p], "\\(.,/"))
        return 0;
    if (s[dot - 1] == ' ' && dot - 1 >= 3 && IsAlnum(s[dot - 2]) && IsAlnum(s[dot - 3])) {
        if (!recognised)
            return 0;
        score -= 2;
    }
    // q ends on the character before the word that leads up to the dot, or at -1. If it has not
    // moved, the dot follows something like a bracket, which costs 3.
    long q = p;
    while (q >= 0 && IsNameChar(s[q]))
        --q;
    if (q == p)
        score -= 3;
    if (q >= 0 && s[q] == '@') {
        if (!recognised)
            return 0;
        score -= 2;
    }
    size_t first = static_cast<size_t>(q + 1);
    while (first < dot && !IsNameChar(s[first]))
        ++first;
    if (first >= 3 && s.substr(first - 3, 3) == "://")
        return 0;
    if (!recognised && !quoteAfter && StartsNoCase(s.substr(first), "www."))
        return 0;
    // Rejects amounts and numbers: in "$12.50" the run covers the whole text, contains a dot and
    // is not followed by a name character. In "12.50mb" it stops at the m, so that dot is kept.
    size_t r = first;
    bool dotSeen = false;
    while (r < s.size() && (IsDigit(s[r]) || OneOf(s[r], "$.)"))) {
        dotSeen = dotSeen || s[r] == '.';
        ++r;
    }
    if (dotSeen && !recognised && !quoteAfter && !IsNameChar(At(s, r)))
        return 0;
    return std::max(score, 0);
}

size_t NzbCleanSubject(std::string_view s)
{
    const size_t n = s.size();
    size_t p = 0;
    // Each round drops punctuation, then at most one prefix, and ends when no prefix matches; p
    // grows on each match, so the loop terminates. In "Re: REQ: file.zip" p goes from 0 to 3 after
    // "Re:", to 4 past the blank, to 8 after "REQ:" and to 9, where the name starts.
    for (;;) {
        while (p < n) {
            const char c = s[p];
            // Of a doubled bracket only the first is skipped, so the last one is left for entries
            // such as "[request filled]" and for the tag test below.
            if (OneOf(c, " \t@*-\\>/:!.+$~=|^_,") || (OneOf(c, "<({[") && At(s, p + 1) == c))
                ++p;
            else
                break;
        }
        if (p >= n)
            break;
        // Skips a short tag of up to 20 letters, digits, blanks, '-' or '/', such as "<abc>",
        // provided that something follows it.
        if (s[p] == '<') {
            size_t i = p + 1;
            while (i < n && i - p <= 20 && (IsAlnum(s[i]) || OneOf(s[i], " -/")))
                ++i;
            if (At(s, i) == '>' && i + 1 < n) {
                p = i + 1;
                continue;
            }
        }
        bool moved = false;
        // The first match wins, so a longer phrase must stand before a shorter one that begins it,
        // as "REQ filled" does before "REQ".
        for (const Prefix& prefix : kPrefixesBefore)
            if ((moved = MatchPrefix(s, p, prefix)))
                break;
        // In "[REQ] name" this moves p from 0 to 5, past the closing bracket as well.
        if (!moved && !IsAlnum(s[p]) && StartsNoCase(s.substr(p + 1), "REQ") && !IsAlnum(At(s, p + 4))) {
            p = std::min(n, p + 5);
            moved = true;
        }
        if (!moved && StartsNoCase(s.substr(p), "On ") && !IsAlnum(At(s, p + 5))) {
            p = std::min(n, p + 6);
            moved = true;
        }
        if (!moved)
            for (const Prefix& prefix : kPrefixesMiddle)
                if ((moved = MatchPrefix(s, p, prefix)))
                    break;
        if (!moved && StartsNoCase(s.substr(p), "FILLING") && !IsAlnum(At(s, p + 7))) {
            p = std::min(n, p + 7);
            moved = true;
        }
        if (!moved)
            for (const Prefix& prefix : kPrefixesAfter)
                if ((moved = MatchPrefix(s, p, prefix)))
                    break;
        if (!moved && StartsNoCase(s.substr(p), "for ")) {
            // Searching from p + 5 requires at least one character between "for " and the colon.
            // In "for all: x" the colon is at 7; p stops on it and the next round skips it as
            // punctuation.
            const size_t colon = s.find(':', p + 5);
            if (colon == std::string_view::npos || colon > p + 19)
                break;
            p = colon;
            moved = true;
        }
        if (!moved)
            break;
    }
    // This set also holds closing brackets, which a removed prefix may have left behind and which
    // the loop above does not skip.
    while (p < n && OneOf(s[p], " @/-*~>)]+=_^,.$"))
        ++p;
    return p;
}

bool NzbLocateFileName(std::string_view s, size_t& start, size_t& end)
{
    start = end = 0;
    if (s.find_first_not_of(' ') == std::string_view::npos)
        return false;
    int best = 0;
    size_t dot = 0;
    for (size_t i = s.find('.'); i != std::string_view::npos; i = s.find('.', i + 1)) {
        const int score = NzbScoreExtension(s, i);
        // On a tie the later dot wins: in "a.zip b.zip" both get 24 and the second name is taken.
        if (score > 0 && score >= best) {
            best = score;
            dot = i;
        }
    }
    if (best == 0)
        return false;

    // Takes up to 17 characters after the dot, further dots included, so that endings such as
    // ".part1.rar" or ".vol03+04.par2" stay whole.
    size_t e = dot + 1;
    while (e < s.size() && e - dot - 1 < 17 && (IsAlnum(s[e]) || OneOf(s[e], "._+")))
        ++e;
    size_t after = e;
    while (after < s.size() && s[after] == ' ')
        ++after;
    long from = -1;
    // A quote after the name means that the opening one marks its start, so blanks inside are
    // kept: "my file.zip" in quotes is found whole, where the walk below would stop at the blank.
    if (At(s, after) == '"') {
        const size_t quote = s.rfind('"', dot);
        if (quote != std::string_view::npos) {
            from = static_cast<long>(quote) + 1;
            while (from < static_cast<long>(dot) && static_cast<unsigned char>(s[from]) < '!')
                ++from;
        }
    }
    if (from < 0) {
        // A closing bracket right before the dot belongs to the name, as in "name(1).jpg", so
        // brackets then no longer end the walk.
        const bool bracketed = OneOf(s[dot - 1], "])}");
        long p = static_cast<long>(dot) - 1;
        while (p > 1 && s[p] == '.')
            --p;
        if (s[p] == ' ' && p >= 2 && IsAlnum(s[p - 1]) && IsAlnum(s[p - 2]))
            --p;
        // Dots may also lie before the blank just passed, so they are skipped a second time.
        while (p > 1 && s[p] == '.')
            --p;
        bool doubtful = false;
        long q = p;
        for (; q >= 0; --q) {
            const char c = s[q];
            if (OneOf(c, " %*\"\\:<>") || (!bracketed && OneOf(c, "[]{}()")))
                break;
            if (!IsAlnum(c) && !OneOf(c, "~-_#$'.") && !(bracketed && OneOf(c, "[]{}()")))
                doubtful = true;
        }
        // In "Re: photo.jpg" the walk stops at the blank at 3 and the name starts at 4. When it
        // reaches the front of the subject, or met an unusual character, the start is whatever
        // remains after the prefixes are cleaned off.
        from = q > 0 && !doubtful ? q + 1 : static_cast<long>(NzbCleanSubject(s));
    }
    // A name never holds a folder: it starts after the last separator.
    const size_t separator = s.substr(0, dot).find_last_of("/\\");
    if (separator != std::string_view::npos && static_cast<long>(separator) >= from)
        from = static_cast<long>(separator) + 1;
    // The prefix cleaning may run past the extension; start and end are then still 0.
    if (from >= static_cast<long>(e))
        return false;
    start = static_cast<size_t>(from);
    end = e;
    // Shortened from the front, so that the extension survives.
    if (end - start > kNzbNameSize - 1)
        start = end - (kNzbNameSize - 1);
    return true;
}

void NzbStripPartCounter(std::string& text)
{
    size_t start = 0;
    size_t end = 0;
    if (!NzbLocateFileName(text, start, end))
        return;
    const std::string name = text.substr(start, std::min(end - start, kNzbNameSize - 1));
    int part = 1;
    int total = 1;
    const char* counterStart = nullptr;
    const char* counterEnd = nullptr;
    // The counter is returned as pointers into this buffer, so text must stay unchanged until both
    // have been turned into offsets.
    const char* base = text.c_str();
    if (!FindPartCounter(base, base + start, base + end, name.c_str(), &part, &total, &counterStart, &counterEnd, false,
                         false) ||
        !counterStart || !counterEnd)
        return;
    size_t cut = static_cast<size_t>(counterStart - base);
    // counterEnd is taken as the counter's last character, hence the + 1. For "file.zip (1/5)"
    // with the counter at 9 to 13, cut moves back to 8, stop is 14 and "file.zip" remains.
    const auto stop = static_cast<size_t>(counterEnd - base) + 1;
    while (cut > 0 && text[cut - 1] == ' ')
        --cut;
    text.erase(cut, stop - cut);
}

void NzbFileNameFromSubject(std::string_view subject, std::string& name, int& part, int& total)
{
    part = total = 1;
    name.clear();
    // The copy ends at the first zero byte because FindPartCounter is handed plain C strings; it
    // also supplies the ending zero that a string_view may lack.
    const std::string s(subject.substr(0, subject.find('\0')));
    size_t start = 0;
    size_t end = 0;
    if (!NzbLocateFileName(s, start, end))
        return;
    name = s.substr(start, std::min(end - start, kNzbNameSize - 2));
    // The counter is stripped before the clean-up, which drops everything up to the last '/' and
    // would otherwise cut "(1/5)" in the middle.
    NzbStripPartCounter(name);
    // A name of at most 248 characters always fits.
    if (!name.empty())
        (void)NzbSanitizeFileName(name);
    int n = 1;
    int m = 1;
    const char* counterStart = nullptr;
    const char* counterEnd = nullptr;
    // Searched in the whole subject, since a counter often stands outside the name. start and end
    // still fit s, as only the copy in name was changed. Without a counter part and total stay 1.
    if (FindPartCounter(s.c_str(), s.c_str() + start, s.c_str() + end, name.c_str(), &n, &m, &counterStart, &counterEnd,
                        false, false)) {
        part = n;
        total = m;
    }
}
