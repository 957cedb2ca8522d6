/*
 * Takes file names apart: it finds the extension, the longer suffix of a RAR or PAR set member and
 * the number of a volume, split part or .ts section, and it cleans names taken from outside. The
 * two span finders return pointers into the caller's name, and the functions that get, strip or
 * shorten a suffix build on them, so they agree on where it starts. Some functions expect a bare
 * suffix such as "part01.rar" (RarVolumeNumber, IsParFileName), others a whole name
 * (FileSetMemberNumber, IsSplitFileName). Nothing is remembered between calls.
 */
#include "core/FileNames.h"

#include <cstdio>
#include <cstring>

#include "core/CharClass.h"
#include "core/ConfigAccessors.h"
#include "core/TextUtil.h"

namespace {

// A table declared longer than its list would end in empty entries that match empty
// extensions.
template <typename Table>
constexpr bool NoEmptyEntry(const Table& table)
{
    for (const auto& entry : table)
        if (entry.empty())
            return false;
    return true;
}
static_assert(NoEmptyEntry(kKnownExtensions));

// Comparisons with '!' or 0x20 need the unsigned value: where char is signed, the bytes of a UTF-8
// letter are negative and would be trimmed as blanks.
unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// prefix is lower case.
bool StartsNoCase(const char* text, const char* prefix)
{
    // A text shorter than the prefix ends the loop at its terminator, which matches no prefix
    // character, so nothing beyond it is read.
    for (; *prefix; ++text, ++prefix)
        if (FoldLower(*text) != *prefix)
            return false;
    return true;
}

bool EqualsNoCase(const char* text, const char* lower)
{
    size_t n = std::strlen(lower);
    // text[n] may be read because the first n characters have just matched and so are not the
    // terminator.
    return StartsNoCase(text, lower) && text[n] == 0;
}

bool EqualsNoCase(const char* begin, const char* end, std::string_view lower)
{
    if (static_cast<size_t>(end - begin) != lower.size())
        return false;
    for (size_t i = 0; i < lower.size(); ++i)
        if (FoldLower(begin[i]) != lower[i])
            return false;
    return true;
}

bool IsPNN(const char* ext)
{
    // The tests run left to right and stop at the first mismatch, so a short ext is not read past
    // its end. "p01" passes, "p1" and "p001" do not.
    return FoldLower(ext[0]) == 'p' && IsDigitChar(ext[1]) && IsDigitChar(ext[2]) && ext[3] == 0;
}

// Value of the digits in [begin, end), other characters skipped; -1 when there are
// none or the value needs more than nine significant digits (no volume, section or
// part number is that large, and it keeps the arithmetic in range).
int NumberValue(const char* begin, const char* end)
{
    long value = 0;
    bool any = false;
    for (const char* p = begin; p < end; ++p) {
        if (!IsDigitChar(*p))
            continue;
        any = true;
        value = value * 10 + (*p - '0');
        // The limit applies to the value, not to the count of digits: "0000000012" gives 12, while
        // "1234567890" gives -1.
        if (value > 999999999)
            return -1;
    }
    return any ? static_cast<int>(value) : -1;
}

// Both slash styles end a folder, so a dot in a folder name is not taken for the start of an
// extension.
const char* NamePartOf(const char* name)
{
    const char* part = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\')
            part = p + 1;
    return part;
}

const char* TrimBelowBang(const char* begin, const char* end)
{
    while (end > begin && Byte(end[-1]) < '!')
        --end;
    return end;
}

const char* SkipBlanksTabs(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    return p;
}

bool AllDigits(const char* begin, const char* end)
{
    // An empty range is not a number. Without this test a name ending in '.' would be handled like
    // a split file.
    if (begin == end)
        return false;
    for (const char* p = begin; p < end; ++p)
        if (!IsDigitChar(*p))
            return false;
    return true;
}

// An extension inside a name: the dot before it and its text [begin, end).
struct ExtSpan
{
    const char* dot;
    const char* begin;
    const char* end;
};

// Gives the text after the last dot of the name part, without blanks around it; the span points
// into name and lives only as long as it. The result is false without a dot, but a name ending in
// '.' gives true and an empty span.
bool FindLastExtension(const char* name, ExtSpan* span)
{
    const char* base = NamePartOf(name);
    const char* stop = base + std::strlen(base);
    const char* last = std::strrchr(base, '.');
    if (!last)
        return false;
    span->dot = last;
    span->begin = SkipBlanksTabs(last + 1, stop);
    span->end = TrimBelowBang(span->begin, stop);
    // A split file's number says nothing about its type: "movie.avi.001" is an avi.
    if (AllDigits(span->begin, span->end)) {
        // Goes back one dot only. For "movie.avi.001" the span becomes "avi" and ends at the dot
        // before "001"; "movie.001" has no earlier dot and keeps "001".
        for (const char* p = last; p > base;) {
            if (*--p == '.') {
                span->dot = p;
                span->begin = SkipBlanksTabs(p + 1, last);
                span->end = TrimBelowBang(span->begin, last);
                break;
            }
        }
    }
    return true;
}

// Before the dot d: ".part" and then either nothing or a digit followed by digits,
// '_' or blanks. Returns the position of "part", or null.
const char* PartBefore(const char* base, const char* d)
{
    // In "x.part01.rar" d is the dot before "rar"; q moves back over "01" and stops after "part",
    // so q - 4 is the result. In "x.part 1.rar" q stops at the blank, which is not a digit, and
    // the answer is null.
    const char* q = d;
    while (q > base && (IsDigitChar(q[-1]) || q[-1] == '_' || q[-1] == ' '))
        --q;
    if (q < d && !IsDigitChar(*q))
        return nullptr;
    if (q - base < 5 || q[-5] != '.' || !StartsNoCase(q - 4, "part"))
        return nullptr;
    return q - 4;
}

// Before the dot d: ".part" and a number. Returns the position of "part", or null.
const char* PartNumberBefore(const char* base, const char* d)
{
    const char* q = d;
    while (q > base && IsDigitChar(q[-1]))
        --q;
    if (q == d || q - base < 5 || q[-5] != '.' || !StartsNoCase(q - 4, "part"))
        return nullptr;
    return q - 4;
}

// Widens the last extension to the suffix that marks a member of a set. Only the dot and the
// beginning move to the left; the end stays, so "x.part01.rar" gives "part01.rar". If no set
// pattern fits, the plain extension remains and the result is still true.
bool FindFileSetSpan(const char* name, ExtSpan* span)
{
    if (!FindLastExtension(name, span))
        return false;
    const char* base = NamePartOf(name);
    const char* ext = span->begin;
    // Members named "x.part01.rar" need the room for ".part" and a name before it.
    if (ext - base < 7)
        return true;
    bool pNN = span->end - ext == 3 && FoldLower(ext[0]) == 'p' && IsDigitChar(ext[1]) && IsDigitChar(ext[2]);
    if (StartsNoCase(ext, "rar") || StartsNoCase(ext, "rev") || StartsNoCase(ext, "par") || pNN) {
        if (const char* part = PartBefore(base, span->dot)) {
            span->begin = part;
            span->dot = part - 1;
            return true;
        }
    }
    // PartBefore cannot step over the '+' in "vol00+01", so recovery volumes get their own search.
    // "x.vol00+01.par2" gives "vol00+01.par2", and "x.part1.vol00+01.par2" gives
    // "part1.vol00+01.par2".
    if (StartsNoCase(ext, "par2")) {
        const char* prev = nullptr;
        for (const char* p = span->dot; p > base;) {
            if (*--p == '.') {
                prev = p;
                break;
            }
        }
        if (prev && span->dot - prev > 4 && StartsNoCase(prev + 1, "vol") && IsDigitChar(prev[4])) {
            span->begin = prev + 1;
            span->dot = prev;
            if (const char* part = PartNumberBefore(base, prev)) {
                span->begin = part;
                span->dot = part - 1;
            }
        }
    }
    return true;
}

// size must be at least 1, or size - 1 wraps to a huge limit; ExtensionInto checks this first.
// memmove allows the buffer to overlap the name that the span points into.
char* CopySpan(const char* begin, const char* end, char* buffer, int size)
{
    size_t n = static_cast<size_t>(end - begin);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    std::memmove(buffer, begin, n);
    buffer[n] = 0;
    char* e = buffer + n;
    // Cutting to size can leave a blank at the end that was inside the span before, so the copy is
    // trimmed again.
    while (e > buffer && Byte(e[-1]) < '!')
        *--e = 0;
    return buffer;
}

// Shared body of GetFileExtension and FileSetExtension. A null name or one without a dot gives an
// empty text; normalise then replaces the extension by its kind within the same buffer.
char* ExtensionInto(const char* name, char* buffer, int size, bool normalise, bool fileSet)
{
    if (!buffer || size < 1)
        return buffer;
    ExtSpan span;
    bool found = name && (fileSet ? FindFileSetSpan(name, &span) : FindLastExtension(name, &span));
    if (!found) {
        buffer[0] = 0;
        return buffer;
    }
    CopySpan(span.begin, span.end, buffer, size);
    if (normalise)
        FileSetKind(buffer, buffer, size);
    return buffer;
}

}  // namespace

bool IsKnownExtension(std::string_view ext)
{
    // ext need not be terminated: its length comes from the view, which lets CutKnownExtension
    // pass a piece of a name.
    for (std::string_view known : kKnownExtensions)
        if (EqualsNoCase(ext.data(), ext.data() + ext.size(), known))
            return true;
    return false;
}

char* GetFileExtension(const char* name, char* buffer, int size, bool normalise)
{
    return ExtensionInto(name, buffer, size, normalise, false);
}

char* FileSetExtension(const char* name, char* buffer, int size, bool normalise)
{
    return ExtensionInto(name, buffer, size, normalise, true);
}

// Cuts in place at the dot of the set suffix: "x.part01.rar" becomes "x", and "movie.avi.001"
// becomes "movie", because the split number goes together with the extension before it.
char* StripFileSetExtension(char* name)
{
    ExtSpan span;
    if (FindFileSetSpan(name, &span))
        name[span.dot - name] = 0;
    return name;
}

char* StripFileSetExtension(const char* name, char* out, int outSize)
{
    if (!out || outSize < 1)
        return out;
    ExtSpan span;
    // Without an extension the whole name is copied. name must not be null, unlike in the
    // functions that read an extension.
    const char* end = FindFileSetSpan(name, &span) ? span.dot : name + std::strlen(name);
    size_t n = static_cast<size_t>(end - name);
    if (n > static_cast<size_t>(outSize - 1))
        n = static_cast<size_t>(outSize - 1);
    std::memmove(out, name, n);
    out[n] = 0;
    return out;
}

// The result is either the argument itself or a constant text, so it must not be freed and may
// live only as long as the argument. The tests go from set patterns to the table: "r05" gives
// "rar" and "vol00+01.par2" gives "par".
const char* FileSetKind(const char* extension)
{
    // "part01.rar" keeps its volume number: the kind of a member is asked of the
    // whole set suffix, and callers tell the members of one set apart by it.
    if (StartsNoCase(extension, "part"))
        return extension;
    if (IsRarExtension(extension))
        return "rar";
    if (IsParFileName(extension, false))
        return "par";
    size_t n = std::strlen(extension);
    for (const FileKindPair& pair : kFileKinds)
        if (EqualsNoCase(extension, extension + n, pair.extension))
            return pair.kind.data();
    return extension;
}

char* FileSetKind(const char* extension, char* out, int outSize)
{
    const char* kind = FileSetKind(extension);
    // FileSetKind may return the very buffer that was passed in, as when ExtensionInto normalises
    // in place; copying it onto itself is skipped.
    if (kind != out)
        CopyString(out, kind, outSize);
    return out;
}

char* CutKnownExtension(char* name)
{
    size_t n = std::strlen(name);
    // The loop below looks at the last five characters, so it finds extensions of up to four
    // letters. The length test keeps p inside the name and leaves "a.jpg" as it is.
    if (n <= 5)
        return name;
    for (char* p = name + n - 1; p >= name + n - 5; --p) {
        if (*p == '.') {
            if (IsKnownExtension(std::string_view(p + 1, static_cast<size_t>(name + n - p - 1))))
                *p = 0;
            // Stops at the last dot even when its extension is unknown; an earlier dot is not
            // tried.
            break;
        }
    }
    return name;
}

char* CutKnownExtension(const char* name, char* out, int outSize)
{
    if (!out || outSize < 1)
        return out;
    CopyString(out, name, outSize);
    return CutKnownExtension(out);
}

// Tests whether the range [start, end), which need not be terminated, ends in a dot and a known
// extension, and returns that dot.
const char* FindKnownExtension(const char* start, const char* end)
{
    if (!start || !end || end <= start)
        return nullptr;
    for (std::string_view known : kKnownExtensions) {
        // The range must hold the extension and its dot, here 4 characters for "jpg"; otherwise
        // dot would lie before start.
        if (end - start < static_cast<ptrdiff_t>(known.size() + 1))
            continue;
        const char* dot = end - known.size() - 1;
        if (*dot == '.' && EqualsNoCase(dot + 1, end, known))
            return dot;
    }
    return nullptr;
}

bool IsJpegName(const char* name)
{
    // With the built-in picture viewer switched off the answer is false for every name, so this is
    // not a pure test of the name.
    if (!name || !GetUseBuiltInPictureViewer())
        return false;
    const char* last = std::strrchr(name, '.');
    if (!last)
        return false;
    const char* stop = last + std::strlen(last);
    const char* begin = SkipBlanksTabs(last + 1, stop);
    const char* end = stop;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    return EqualsNoCase(begin, end, "jpg") || EqualsNoCase(begin, end, "jpeg") || EqualsNoCase(begin, end, "jp") ||
           EqualsNoCase(begin, end, "jpe");
}

// Turns the whole name into upper case and then brings the ending to ".JPEG": "a.jpg" becomes
// "A.JPEG". The upper case has to come first, since the endings are compared exactly. size is the
// whole buffer, terminator included.
char* NormaliseJpegExtension(char* name, int size)
{
    size_t n = 0;
    for (; name[n]; ++n)
        name[n] = FoldUpper(name[n]);
    size_t cut = 0;
    if (n >= 4 && (std::strcmp(name + n - 4, ".JPG") == 0 || std::strcmp(name + n - 4, ".JPE") == 0))
        cut = n - 4;
    else if (n >= 3 && std::strcmp(name + n - 3, ".JP") == 0)
        cut = n - 3;
    else
        return name;
    // Growing the name must stay inside its buffer; without room it keeps its ending.
    if (cut + 5 < static_cast<size_t>(size))
        std::memcpy(name + cut, ".JPEG", 6);
    return name;
}

bool CleanFileName(char* text)
{
    if (!text)
        return false;
    // Anything up to the last '\\' or ':' is a folder or a drive, never part of the name.
    const char* start = text;
    for (const char* p = text; *p; ++p)
        if (*p == '\\' || *p == ':')
            start = p + 1;
    bool fits = std::strlen(start) < static_cast<size_t>(kFileNameSize);

    // The output never grows, so it is written over the text it is read from.
    char* w = text;
    for (const char* r = start; *r; ++r) {
        unsigned char c = Byte(*r);
        // Control characters vanish without leaving a blank, so a tab between two words joins
        // them.
        if (c < 0x20 || c == 0x7F)
            continue;
        if (c == ' ') {
            // Leading blanks are dropped and a run of blanks becomes one. w[-1] is the last
            // character written, so blanks on both sides of a removed '*' also merge.
            if (w > text && w[-1] != ' ')
                *w++ = ' ';
            continue;
        }
        if (c == '"' || c == '%' || c == '*' || c == '<' || c == '>' || c == '?')
            continue;
        if (c == '/' || c == '|')
            c = '-';
        // No name starts with '-' (it reads as an option), also not one made of a
        // '/' or '|' or found after blanks.
        if (c == '-' && w == text)
            continue;
        *w++ = static_cast<char>(c);
    }
    while (w > text && Byte(w[-1]) < '!')
        --w;
    *w = 0;

    // "." and ".." name folders, and a leading '.' hides the file: neither may come
    // from a subject or an attachment header.
    if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) {
        text[0] = 0;
        return false;
    }
    // Replacing the dot keeps the length, so w still marks the end when n is computed below.
    if (text[0] == '.')
        text[0] = '_';

    size_t n = static_cast<size_t>(w - text);
    if (n > static_cast<size_t>(kMaxSafeNameBytes)) {
        // Keep the whole set suffix (".part01.rar", ".vol00+01.par2") so that a
        // shortened member still belongs to its set; a "suffix" longer than any real
        // one is just more name.
        size_t keep = 0;
        ExtSpan span;
        // A suffix that starts at the first character would leave no stem, so it does not count as
        // one.
        if (FindFileSetSpan(text, &span) && span.dot > text)
            keep = n - static_cast<size_t>(span.dot - text);
        if (keep > 64)
            keep = 0;
        // keep is at most 64 here, so kMaxSafeNameBytes must stay above 64 or the subtraction
        // wraps. For a name ending in ".part01.rar" keep is 11, and the stem gets the limit less
        // 11 bytes.
        size_t stem = static_cast<size_t>(kMaxSafeNameBytes) - keep;
        // Do not end the stem inside a UTF-8 sequence.
        while (stem > 1 && (Byte(text[stem]) & 0xC0) == 0x80)
            --stem;
        // The suffix moves down behind the shortened stem; the extra byte is its terminator.
        std::memmove(text + stem, text + n - keep, keep + 1);
        char* e = text + stem + keep;
        while (e > text && Byte(e[-1]) < '!')
            *--e = 0;
    }
    return fits;
}

// Trims the name in place and then removes a last extension that repeats the one before it,
// ignoring case: "film.avi.AVI" becomes "film.avi". Different extensions, as in "film.avi.txt",
// stay.
char* DropDoubledExtension(char* name)
{
    size_t n = std::strlen(name);
    size_t begin = 0;
    while (begin < n && (Byte(name[begin]) <= ' ' || name[begin] == 0x7F))
        ++begin;
    while (n > begin && (Byte(name[n - 1]) <= ' ' || name[n - 1] == 0x7F))
        --n;
    std::memmove(name, name + begin, n - begin);
    n -= begin;
    name[n] = 0;
    char* last = std::strrchr(name, '.');
    if (!last || last == name)
        return name;
    // Walks back to the previous dot or to the start of the name; the test after the loop tells
    // the two apart.
    char* prev = last;
    while (prev > name && *--prev != '.') {
    }
    if (*prev != '.')
        return name;
    std::string_view before(prev + 1, static_cast<size_t>(last - prev - 1));
    const char* after = last + 1;
    const char* stop = name + n;
    if (!before.empty() && static_cast<size_t>(stop - after) == before.size()) {
        bool same = true;
        for (size_t i = 0; i < before.size(); ++i)
            if (FoldLower(before[i]) != FoldLower(after[i]))
                same = false;
        if (same)
            *last = 0;
    }
    return name;
}

bool IsRarExtension(const char* ext)
{
    if (!ext)
        return false;
    if (EqualsNoCase(ext, "rar"))
        return true;
    // "part.rar" is the shortest member suffix, with 8 characters; the length test also keeps ext
    // + n - 4 inside the text.
    size_t n = std::strlen(ext);
    if (StartsNoCase(ext, "part") && n >= 8 && EqualsNoCase(ext + n - 4, ".rar"))
        return true;
    char first = FoldLower(ext[0]);
    // Old-style volumes run from "r00" to "r99", then "s00" and so on up to "z99".
    return n == 3 && first >= 'r' && first <= 'z' && IsDigitChar(ext[1]) && IsDigitChar(ext[2]);
}

// Expects the suffix from "part" on, with a digit right after it: "part01.rar", "part1.p01" and
// "part2.par2" pass, "part.rar" does not.
bool IsRarPartName(const char* ext)
{
    if (!ext || !StartsNoCase(ext, "part") || !IsDigitChar(ext[4]))
        return false;
    const char* p = ext + 5;
    while (IsDigitChar(*p) || *p == '_' || *p == ' ')
        ++p;
    if (*p != '.')
        return false;
    ++p;
    return StartsNoCase(p, "rar") || FoldLower(*p) == 'p';
}

// Gives a number by which volumes can be ordered, or -1 when ext is no volume. "part03.rar" gives
// 3; in the old style "rar" is 0, "r00" is 1 and "s00" is 101. A "part" without digits counts as
// 0.
int RarVolumeNumber(const char* ext)
{
    if (!ext)
        return -1;
    if (*ext == '.')
        ++ext;
    if (StartsNoCase(ext, "part")) {
        const char* p = ext + 4;
        const char* q = p;
        while (IsDigitChar(*q))
            ++q;
        return q == p ? 0 : NumberValue(p, q);
    }
    if (EqualsNoCase(ext, "rar"))
        return 0;
    char first = FoldLower(ext[0]);
    if (first >= 'r' && first <= 'z' && IsDigitChar(ext[1])) {
        const char* q = ext + 1;
        while (IsDigitChar(*q))
            ++q;
        int n = NumberValue(ext + 1, q);
        if (n < 0 || n > 99999999)
            return -1;
        // The + 1 leaves 0 for "rar", and a letter stands for 100 volumes: "z99" gives 99 + 1 + 8
        // * 100 = 900.
        return n + 1 + (first - 'r') * 100;
    }
    return -1;
}

// The reverse of RarVolumeNumber. Part style gives "part07" without a dot or ".rar", while the old
// style includes the dot: 0 gives ".rar", 1 gives ".r00", 101 gives ".s00". A negative number, or
// one above 900 in the old style, gives an empty text.
char* RarVolumeExtension(int n, bool partStyle, char* out, int outSize)
{
    if (!out || outSize < 1)
        return out;
    out[0] = 0;
    if (n < 0)
        return out;
    if (partStyle) {
        if (n <= 9)
            std::snprintf(out, static_cast<size_t>(outSize), "part%02d", n);
        else
            std::snprintf(out, static_cast<size_t>(outSize), "part%d", n);
    } else if (n == 0) {
        CopyString(out, ".rar", outSize);
    } else if (n <= 900) {
        std::snprintf(out, static_cast<size_t>(outSize), ".%c%02d", 'r' + (n - 1) / 100, (n - 1) % 100);
    }
    return out;
}

// Takes an extension or set suffix, not a whole name. withRev also accepts "rev", alone or after
// "part01."; FileSetKind passes false, so "rev" is not turned into "par" here.
bool IsParFileName(const char* ext, bool withRev)
{
    if (!ext)
        return false;
    if (EqualsNoCase(ext, "par") || EqualsNoCase(ext, "par2"))
        return true;
    if (StartsNoCase(ext, "part") && (IsDigitChar(ext[4]) || ext[4] == '.')) {
        const char* last = std::strrchr(ext, '.');
        if (last && std::strlen(last + 1) >= 3) {
            const char* e = last + 1;
            if (EqualsNoCase(e, "par") || EqualsNoCase(e, "par2") || IsPNN(e) || (withRev && EqualsNoCase(e, "rev")))
                return true;
        }
    }
    if (IsPNN(ext))
        return true;
    if (withRev && EqualsNoCase(ext, "rev"))
        return true;
    if (StartsNoCase(ext, "vol") && IsDigitChar(ext[3])) {
        // The first dot must begin ".par2", so "vol00+01.par2" passes and a suffix with a further
        // dot in between does not.
        const char* dot = std::strchr(ext, '.');
        if (dot && EqualsNoCase(dot, ".par2"))
            return true;
    }
    return false;
}

// Reads the number of a recovery member from a whole name: "x.part02.rev" gives 2, "x.par" 0,
// "x.p00" 1 and "x.p01" 2. Other names, "x.rar" and "x.par2" among them, give -1.
int FileSetMemberNumber(const char* name)
{
    if (!name)
        return -1;
    for (const char* p = name; *p; ++p) {
        if (!StartsNoCase(p, "part"))
            continue;
        const char* q = p + 4;
        while (IsDigitChar(*q) || *q == '_' || *q == ' ')
            ++q;
        if (q > p + 4 && StartsNoCase(q, ".rev")) {
            const char* digitsEnd = q;
            // Between "part" and ".rev" the last run of digits counts: "part1_02.rev" gives 2. If
            // there are only blanks or '_', the search goes on with a later "part".
            while (digitsEnd > p + 4 && !IsDigitChar(digitsEnd[-1]))
                --digitsEnd;
            const char* digitsBegin = digitsEnd;
            while (digitsBegin > p + 4 && IsDigitChar(digitsBegin[-1]))
                --digitsBegin;
            int n = NumberValue(digitsBegin, digitsEnd);
            if (n >= 0)
                return n;
        }
    }
    const char* last = std::strrchr(name, '.');
    if (!last)
        return -1;
    const char* ext = last + 1;
    if (EqualsNoCase(ext, "par"))
        return 0;
    if (FoldLower(ext[0]) == 'p' && IsDigitChar(ext[1])) {
        const char* q = ext + 1;
        while (IsDigitChar(*q))
            ++q;
        int n = NumberValue(ext + 1, q);
        return n < 0 || n > 99999999 ? -1 : n + 1;
    }
    return -1;
}

bool IsSplitFileName(const char* name)
{
    if (!name)
        return false;
    const char* end = name + std::strlen(name);
    const char* p = end;
    bool digit = false;
    while (p > name && (IsDigitChar(p[-1]) || p[-1] == ' ')) {
        digit = digit || IsDigitChar(p[-1]);
        --p;
    }
    // "film.avi." has no split number; only digits make a split part.
    if (!digit || p == name || p[-1] != '.')
        return false;
    int dots = 0;
    for (const char* q = name; *q; ++q)
        dots += *q == '.';
    // A second dot is required, so that something with its own extension was split:
    // "movie.avi.001" passes, "movie.001" does not.
    return dots > 1;
}

namespace {
// The '.' before a trailing number (trailing blanks ignored), or null.
const char* NumericExtensionDot(const char* name, const char** digitsEnd)
{
    const char* end = name + std::strlen(name);
    while (end > name && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    const char* p = end;
    while (p > name && IsDigitChar(p[-1]))
        --p;
    // There must be digits with a dot right before them; "film12" and "film." both give null, and
    // digitsEnd is then left unset.
    if (p == end || p == name || p[-1] != '.')
        return nullptr;
    *digitsEnd = end;
    return p - 1;
}

// For a name ending in '.', a number and ".ts" (blanks allowed before ".ts" and among
// the digits): the dot before the number, and the dot of ".ts" in tsDot.
const char* TsNumberDot(const char* name, const char** tsDot)
{
    const char* last = std::strrchr(name, '.');
    if (!last || !StartsNoCase(last + 1, "ts"))
        return nullptr;
    // Trailing blanks are ignored and exactly ".ts" must remain, so ".tsx" is refused although it
    // starts with "ts".
    const char* end = TrimBelowBang(last, last + std::strlen(last));
    if (end - last != 3)
        return nullptr;
    const char* p = last;
    bool digit = false;
    while (p > name && (IsDigitChar(p[-1]) || p[-1] == ' ')) {
        digit = digit || IsDigitChar(p[-1]);
        --p;
    }
    if (!digit || p == name || p[-1] != '.')
        return nullptr;
    *tsDot = last;
    return p - 1;
}
}  // namespace

// "movie.avi.001" gives 1. The value is -1 without a numeric ending and also for a number above
// 999999999, which CutNumericExtension would still cut.
int NumericExtensionValue(const char* name)
{
    if (!name)
        return -1;
    const char* end = nullptr;
    const char* dot = NumericExtensionDot(name, &end);
    return dot ? NumberValue(dot + 1, end) : -1;
}

bool CutNumericExtension(char* name)
{
    if (!name)
        return false;
    const char* end = nullptr;
    const char* dot = NumericExtensionDot(name, &end);
    if (!dot)
        return false;
    // The dot comes back as a const pointer, so the write goes through the caller's own pointer at
    // the same offset.
    name[dot - name] = 0;
    return true;
}

bool IsTsFileName(const char* name)
{
    if (!name)
        return false;
    const char* last = std::strrchr(name, '.');
    // A name that is nothing but ".ts" has no stem and does not count.
    if (!last || last == name || !StartsNoCase(last + 1, "ts"))
        return false;
    return TrimBelowBang(last, last + std::strlen(last)) - last == 3;
}

// Expects text that begins at the section number, such as "012.ts", not a whole file name.
bool IsTsSectionName(const char* text)
{
    if (!text || !IsDigitChar(*text))
        return false;
    while (IsDigitChar(*text))
        ++text;
    return *text == '.' && StartsNoCase(text + 1, "ts");
}

// "show.012.ts" gives 12 and "show.ts" gives 0, while a name without a ".ts" ending gives -1.
// Since 0 also stands for an unusable number, it does not prove that the name has no section.
int TsSectionNumber(const char* name)
{
    if (!name || !*name)
        return -1;
    const char* last = std::strrchr(name, '.');
    if (!last || !StartsNoCase(last + 1, "ts"))
        return -1;
    const char* tsDot = nullptr;
    const char* numberDot = TsNumberDot(name, &tsDot);
    if (!numberDot)
        return 0;
    int n = NumberValue(numberDot + 1, tsDot);
    return n < 0 ? 0 : n;
}

// Takes out the section number but keeps the ending: "show.012.ts" becomes "show.ts". CutTsSection
// removes both and leaves "show". Names without a section number stay unchanged in both.
char* TsBaseName(char* name)
{
    const char* tsDot = nullptr;
    const char* numberDot = TsNumberDot(name, &tsDot);
    if (numberDot)
        std::memmove(name + (numberDot - name), tsDot, std::strlen(tsDot) + 1);
    return name;
}

char* CutTsSection(char* name)
{
    const char* tsDot = nullptr;
    const char* numberDot = TsNumberDot(name, &tsDot);
    if (numberDot)
        name[numberDot - name] = 0;
    return name;
}
