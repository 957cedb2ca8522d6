// Escapes, Base64, the null-byte escape, UTF-8 narrowing, trimming, bounded
// appending, case-insensitive search, header lookup and e-mail addresses.
// Wrapping lives in TextWrap.cpp, HTML handling in TextHtml.cpp.
#include "core/TextConvert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Base64Kernel.h"
#include "core/CharClass.h"
#include "core/memalloc.h"

namespace {

inline unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Blanks and control characters: everything trimmed at the ends of a text.
inline bool IsWhiteOrControl(char c) { return Byte(c) <= ' '; }

// Copies at most size-1 characters of [text, text + length) and terminates;
// source and destination may overlap.
void CopyRange(char* out, int size, const char* text, size_t length)
{
    if (!out || size <= 0)
        return;
    if (length > static_cast<size_t>(size - 1))
        length = static_cast<size_t>(size - 1);
    if (length)
        std::memmove(out, text, length);
    out[length] = 0;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Patterns up to this length are searched directly: the worst case costs this
// many comparisons per text byte. Longer ones use a prefix table so that a
// hostile text and pattern cannot make the search quadratic.
constexpr size_t kShortPattern = 32;

const char* SearchFolded(const char* text, const char* pattern, const uint8_t* fold)
{
    if (!text || !pattern)
        return nullptr;
    const size_t m = std::strlen(pattern);
    if (m == 0)
        return text;
    auto f = [fold](char c) { return fold[Byte(c)]; };

    if (m <= kShortPattern) {
        const uint8_t first = f(pattern[0]);
        for (const char* t = text; *t; ++t) {
            if (f(*t) != first)
                continue;
            size_t k = 1;
            while (k < m && t[k] && f(t[k]) == f(pattern[k]))
                ++k;
            if (k == m)
                return t;
            if (!t[k])
                return nullptr;  // the rest of the text is shorter than the pattern
        }
        return nullptr;
    }

    // Knuth-Morris-Pratt over folded bytes.
    size_t* border = static_cast<size_t*>(memalloc(m * sizeof(size_t), "string"));
    border[0] = 0;
    for (size_t i = 1, k = 0; i < m; ++i) {
        while (k && f(pattern[i]) != f(pattern[k]))
            k = border[k - 1];
        if (f(pattern[i]) == f(pattern[k]))
            ++k;
        border[i] = k;
    }
    const char* found = nullptr;
    size_t k = 0;
    for (const char* t = text; *t; ++t) {
        while (k && f(*t) != f(pattern[k]))
            k = border[k - 1];
        if (f(*t) == f(pattern[k]))
            ++k;
        if (k == m) {
            found = t + 1 - m;
            break;
        }
    }
    memfree(border);
    return found;
}

// Characters of the address run around an '@'.
bool IsMailboxChar(char c) { return IsAlnumChar(c) || (c && std::strchr("!#%+-./@_", c)); }

// The '@' of a From line's address, or null. A display name in quotes may
// itself hold an '@'; when the line has the form "name" <address> with the
// '@' inside the brackets, the search starts at the bracket.
const char* FindAddressAnchor(const char* from)
{
    int quotes = 0;
    int opens = 0;
    int closes = 0;
    const char* open = nullptr;
    const char* close = nullptr;
    for (const char* p = from; *p; ++p) {
        if (*p == '"') {
            ++quotes;
        } else if (*p == '<') {
            ++opens;
            open = p;
        } else if (*p == '>') {
            ++closes;
            close = p;
        }
    }
    const char* start = from;
    if (quotes == 2 && opens == 1 && closes == 1 && open < close &&
        std::memchr(open, '@', static_cast<size_t>(close - open)))
        start = open;
    return std::strchr(start, '@');
}

struct AddressRun
{
    const char* anchor = nullptr;
    const char* begin = nullptr;
    const char* end = nullptr;
};

AddressRun FindAddress(const char* from)
{
    AddressRun run;
    if (!from)
        return run;
    run.anchor = FindAddressAnchor(from);
    if (!run.anchor)
        return run;
    run.begin = run.anchor;
    while (run.begin > from && IsMailboxChar(run.begin[-1]))
        --run.begin;
    run.end = run.anchor + 1;
    while (IsMailboxChar(*run.end))
        ++run.end;
    return run;
}

bool EndsDisplayName(char c) { return c == ' ' || c == '"' || c == ')' || c == '<'; }

}  // namespace

// ---- Escapes ----------------------------------------------------------------

char* UrlDecode(char* text, char* out, int size)
{
    char* dest = out ? out : text;
    if (!dest)
        return nullptr;
    if (out && size <= 0)
        return out;  // no room even for a terminator
    if (!text) {
        *dest = 0;
        return dest;
    }
    // In place the result never outgrows the text, so size 0 means no limit.
    const size_t limit = size > 0 ? (size >= 2 ? static_cast<size_t>(size - 2) : 0) : SIZE_MAX;
    size_t n = 0;
    const char* p = text;
    while (*p && n < limit) {
        char c = *p;
        if (c == '%') {
            if (!IsHexChar(p[1]) || !IsHexChar(p[2])) {
                ++p;
                continue;
            }
            c = static_cast<char>(HexDigitValue(p[1]) * 16 + HexDigitValue(p[2]));
            p += 3;
            // A decoded NUL would cut the name short and hide what follows
            // it (an extension, say); it goes like a broken escape.
            if (c == 0)
                continue;
        } else {
            ++p;
        }
        switch (c) {
        case '"':
        case '%':
        case '*':
        case '<':
        case '>':
        case '?': continue;
        case '|': c = '-'; break;
        default: break;
        }
        dest[n++] = c;
    }
    dest[n] = 0;
    return TrimWhite(dest);
}

int Base64Encode(const void* data, size_t length, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (!p)
        length = 0;
    int n = 0;
    size_t i = 0;
    while (i < length && n < size - 4) {
        const size_t take = length - i >= 3 ? 3 : length - i;
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (take > 1)
            v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (take > 2)
            v |= p[i + 2];
        out[n++] = kBase64Alphabet[(v >> 18) & 63];
        out[n++] = kBase64Alphabet[(v >> 12) & 63];
        out[n++] = take > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out[n++] = take > 2 ? kBase64Alphabet[v & 63] : '=';
        i += take;
    }
    out[n] = 0;
    return n;
}

int Base64Decode(const char* text, void* out, int size)
{
    if (!text || !out || size <= 4)
        return 0;
    // The decoder's group kernel does the work. Groups are taken while the
    // bytes so far are below size-4, so each batch is as many groups as can
    // start below that mark even if every one gives three bytes; a padded
    // group gives fewer, and the next batch goes on from there. Every group a
    // batch decodes is one a group-by-group reading would reach.
    unsigned char* dest = static_cast<unsigned char*>(out);
    const size_t groups = std::strlen(text) / 4;  // a short final group is ignored
    size_t taken = 0;
    int n = 0;
    while (n < size - 4 && taken < groups) {
        const size_t batch = std::min(groups - taken, static_cast<size_t>((size - 4 - n + 2) / 3));
        const ptrdiff_t got = DecodeBase64Groups(text + 4 * taken, 4 * batch, dest + n);
        if (got < 0)
            return 0;
        n += static_cast<int>(got);
        taken += batch;
    }
    return n;
}

char* NullEncode(const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (!p)
        length = 0;
    size_t escaped = 0;
    for (size_t i = 0; i < length; ++i)
        if (p[i] == 0x00 || p[i] == 0x80)
            ++escaped;
    char* out = static_cast<char*>(memalloc(length + escaped + 1, "nullencode"));
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (p[i] == 0x00 || p[i] == 0x80) {
            out[n++] = static_cast<char>(0x80);
            out[n++] = static_cast<char>(p[i] ? 0x81 : 0x80);
        } else {
            out[n++] = static_cast<char>(p[i]);
        }
    }
    out[n] = 0;
    return out;
}

size_t NullDecode(char* text)
{
    if (!text)
        return 0;
    const char* r = text;
    char* w = text;
    while (*r) {
        if (Byte(*r) != 0x80) {
            *w++ = *r++;
            continue;
        }
        // A lone 0x80 at the end stands for itself; the terminator after it
        // is never taken as the second byte of a pair.
        if (!r[1]) {
            *w++ = *r;
            break;
        }
        *w++ = Byte(r[1]) == 0x80 ? 0 : static_cast<char>(0x80);
        r += 2;
    }
    return static_cast<size_t>(w - text);
}

int Utf8ToAnsi(const char* text, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    int n = 0;
    while (n < size - 1) {
        const unsigned char lead = *p;
        if (!lead)
            break;
        uint32_t code;
        int more;
        if (lead < 0x80) {
            code = lead;
            more = 0;
        } else if (lead < 0xC0) {
            break;  // a continuation byte cannot start a character
        } else if (lead < 0xE0) {
            code = lead & 0x1F;
            more = 1;
        } else if (lead < 0xF0) {
            code = lead & 0x0F;
            more = 2;
        } else if (lead < 0xF8) {
            code = lead & 0x07;
            more = 3;
        } else if (lead < 0xFC) {
            code = lead & 0x03;
            more = 4;
        } else if (lead < 0xFE) {
            code = lead & 0x01;
            more = 5;
        } else {
            break;
        }
        ++p;
        // A sequence cut short keeps the bits read so far; the byte that cut
        // it (possibly the terminator) is read again as the next lead.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more, ++p)
            code = (code << 6) | (*p & 0x3F);
        if (code == 0)
            break;
        out[n++] = code < 256 ? static_cast<char>(code) : ' ';
    }
    out[n] = 0;
    return n;
}

bool IsValidUtf8(const char* text, size_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p ? p + length : p;
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;
        int more;
        uint32_t code;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07;
        } else {
            return false;  // a continuation byte, an overlong two-byte lead or past U+10FFFF
        }
        if (end - p < more)
            return false;
        for (int k = 0; k < more; ++k, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*p & 0x3F);
        }
        // The shortest form of each length, and no surrogate halves.
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

namespace {

// The characters of bytes 0x80 to 0x9F in Windows-1252; the undefined ones
// keep their own value.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

int Windows1252ToUtf8(const char* text, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    int n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char byte = Byte(*p);
        const uint32_t code = byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte;
        char bytes[3];
        int length;
        if (code < 0x80) {
            bytes[0] = static_cast<char>(code);
            length = 1;
        } else if (code < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (code >> 6));
            bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
            length = 2;
        } else {
            bytes[0] = static_cast<char>(0xE0 | (code >> 12));
            bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
            length = 3;
        }
        if (n + length > size - 1)
            break;
        std::memcpy(out + n, bytes, static_cast<size_t>(length));
        n += length;
    }
    out[n] = 0;
    return n;
}

int TextToUtf8(const char* text, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    const char* source = text ? text : "";
    const size_t length = std::strlen(source);
    if (!IsValidUtf8(source, length))
        return Windows1252ToUtf8(source, out, size);
    // Cut back to the start of a character when the whole text does not fit.
    size_t n = std::min(length, static_cast<size_t>(size - 1));
    if (n < length)
        while (n > 0 && (Byte(source[n]) & 0xC0) == 0x80)
            --n;
    std::memmove(out, source, n);
    out[n] = 0;
    return static_cast<int>(n);
}

void Rot13(char* text)
{
    if (!text)
        return;
    for (char* p = text; *p; ++p) {
        const char c = *p;
        if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm'))
            *p = static_cast<char>(c + 13);
        else if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z'))
            *p = static_cast<char>(c - 13);
    }
}

// ---- Cleaning -----------------------------------------------------------------

char* TrimWhite(char* text)
{
    if (!text)
        return nullptr;
    const char* start = text;
    while (*start && IsWhiteOrControl(*start))
        ++start;
    size_t length = std::strlen(start);
    while (length && IsWhiteOrControl(start[length - 1]))
        --length;
    if (start != text)
        std::memmove(text, start, length);
    text[length] = 0;
    return text + length;
}

void SqueezeBlanks(char* text)
{
    if (!text)
        return;
    char* w = text;
    bool pendingBlank = false;
    for (const char* r = text; *r; ++r) {
        if (!IsAlnumChar(*r)) {
            pendingBlank = w != text;
            continue;
        }
        if (pendingBlank)
            *w++ = ' ';
        pendingBlank = false;
        *w++ = *r;
    }
    *w = 0;
}

bool IsBlank(const char* text)
{
    if (!text)
        return true;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t')
            return false;
    return true;
}

char* FileNamePart(char* path, char* out, int size)
{
    if (!path) {
        if (out && size > 0)
            *out = 0;
        return out;
    }
    const char* tail = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            tail = p + 1;
    if (!out) {
        std::memmove(path, tail, std::strlen(tail) + 1);
        return path;
    }
    CopyRange(out, size, tail, std::strlen(tail));
    return out;
}

char* AppendBounded(char* buffer, const char* text, int size)
{
    if (!buffer || size <= 0)
        return buffer;
    const size_t capacity = static_cast<size_t>(size);
    const size_t used = strnlen(buffer, capacity);
    if (used >= capacity - 1) {
        buffer[capacity - 1] = 0;  // full, or never terminated inside its size
        return buffer + capacity - 1;
    }
    const size_t n = text ? strnlen(text, capacity - 1 - used) : 0;
    if (n)
        std::memmove(buffer + used, text, n);
    buffer[used + n] = 0;
    return buffer + used + n;
}

char* CopyAdvance(char* bufferStart, char* position, const char* text, int bufferSize)
{
    if (!bufferStart || !position || bufferSize <= 0)
        return position;
    const uintptr_t start = reinterpret_cast<uintptr_t>(bufferStart);
    const uintptr_t at = reinterpret_cast<uintptr_t>(position);
    if (at < start || at - start >= static_cast<uintptr_t>(bufferSize))
        return position;
    const size_t room = static_cast<size_t>(bufferSize) - (at - start) - 1;
    const size_t n = text ? strnlen(text, room) : 0;
    if (n)
        std::memmove(position, text, n);
    position[n] = 0;
    return position + n;
}

// ---- Searching --------------------------------------------------------------

const char* FindNoCase(const char* text, const char* pattern) { return SearchFolded(text, pattern, kFoldLower.data()); }

char* FindNoCase(char* text, const char* pattern)
{
    return const_cast<char*>(SearchFolded(text, pattern, kFoldLower.data()));
}

const char* FindTextNoCase(const char* text, const char* pattern)
{
    return SearchFolded(text, pattern, kFoldUpper.data());
}

bool GetHeaderValue(const char* headers, const char* name, char* out, int size)
{
    if (!out || size <= 0)
        return false;
    *out = 0;
    if (!headers || !name)
        return false;
    const size_t nameLength = std::strlen(name);
    int linesWithoutColon = 0;
    const char* line = headers;
    while (*line) {
        const char* end = line;
        while (*end && *end != '\r' && *end != '\n')
            ++end;
        const size_t length = static_cast<size_t>(end - line);
        if (length == 0)
            break;  // the empty line that ends the headers
        // Past a few lines without a colon this is no header block at all.
        if (!std::memchr(line, ':', length) && ++linesWithoutColon >= 3)
            break;
        if (length >= nameLength) {
            size_t k = 0;
            while (k < nameLength && FoldUpper(line[k]) == FoldUpper(name[k]))
                ++k;
            if (k == nameLength) {
                const char* value = line + nameLength;
                while (value < end && *value == ' ')
                    ++value;
                CopyRange(out, size, value, static_cast<size_t>(end - value));
                return true;
            }
        }
        line = end;
        if (*line == '\r')
            ++line;
        if (*line == '\n')
            ++line;
    }
    return false;
}

// ---- E-mail addresses -----------------------------------------------------------

bool IsAddressChar(char c)
{
    if (IsAlnumChar(c))
        return true;
    return c && std::strchr("#$%&*+,-./:;=?@_~", c) != nullptr;
}

bool LooksLikeEmailAddress(const char* text)
{
    if (!text || !*text)
        return false;
    const char* at = std::strchr(text, '@');
    if (!at || at == text || std::strchr(at + 1, '@'))
        return false;
    return std::strchr(at + 1, '.') != nullptr;
}

const char* ExtractEmailAddress(const char* from, char* out, int size)
{
    const AddressRun run = FindAddress(from);
    if (!run.anchor) {
        if (out && size > 0)
            *out = 0;
        return nullptr;
    }
    CopyRange(out, size, run.begin, static_cast<size_t>(run.end - run.begin));
    return run.anchor;
}

void ExtractSenderName(const char* from, char* out, int size)
{
    if (!out || size <= 0)
        return;
    *out = 0;
    const AddressRun run = FindAddress(from);
    if (!run.anchor)
        return;

    // A display name before the address, quoted or not: everything up to the
    // blank, quote, ')' or '<' in front of the address, without those.
    const char* end = run.begin;
    while (end > from && !EndsDisplayName(end[-1]))
        --end;
    while (end > from && (EndsDisplayName(end[-1]) || IsWhiteOrControl(end[-1])))
        --end;
    const char* begin = from;
    while (begin < end && (IsWhiteOrControl(*begin) || *begin == '"'))
        ++begin;
    if (begin < end) {
        CopyRange(out, size, begin, static_cast<size_t>(end - begin));
        return;
    }

    // A name after the address: "address (Name)" or "address "Name"".
    const char* p = std::strchr(run.end, ' ');
    if (p) {
        while (*p == ' ' || *p == '"' || *p == '(')
            ++p;
        const char* stop = p;
        while (*stop && *stop != '"' && *stop != ')')
            ++stop;
        while (stop > p && IsWhiteOrControl(stop[-1]))
            --stop;
        if (stop > p) {
            CopyRange(out, size, p, static_cast<size_t>(stop - p));
            return;
        }
    }

    CopyRange(out, size, run.begin, static_cast<size_t>(run.end - run.begin));
}
