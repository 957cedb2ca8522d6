// HTML handling: paragraphs to lines, tag stripping, entities and escaping.
// Web pages and HTML mail are outside input: an unclosed tag or a stray '&'
// must never read or write past the text.
#include <cstring>

#include "core/CharClass.h"
#include "core/TextConvert.h"
#include "core/memalloc.h"

namespace {

// True when text starts with word (ASCII case ignored); never reads past
// the terminator of text.
bool StartsWithNoCase(const char* text, const char* word)
{
    for (; *word; ++text, ++word)
        if (!*text || FoldLower(*text) != FoldLower(*word))
            return false;
    return true;
}

bool EqualsNoCase(const char* text, size_t length, const char* word)
{
    if (std::strlen(word) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (FoldLower(text[i]) != FoldLower(word[i]))
            return false;
    return true;
}

struct Entity
{
    const char* name;
    char value;
};
constexpr Entity kEntities[] = {{"quot", '"'}, {"amp", '&'}, {"gt", '>'}, {"lt", '<'}, {"nbsp", ' '}};

// Names longer than this are not looked up; the '&' then stays as it is.
constexpr size_t kMaxEntityName = 49;

}  // namespace

char* HtmlLinesToText(char* text)
{
    const char* in = text ? text : "";
    const size_t length = std::strlen(in);
    // "<p>" is the only construct that grows (3 bytes to 4); twice the length
    // plus the closing CR LF and terminator always holds the result.
    char* out = static_cast<char*>(memalloc(2 * length + 3, "htmllines"));
    size_t o = 0;
    auto trimBlanks = [&] {
        while (o && out[o - 1] == ' ')
            --o;
    };
    auto put = [&](const char* s) {
        for (; *s; ++s)
            out[o++] = *s;
    };
    // Markup line ends carry no meaning; a blank is only needed between
    // words, so none is written at the start or right after a line end.
    auto afterText = [&] { return o && out[o - 1] != '\n'; };

    for (size_t i = 0; i < length;) {
        const char c = in[i];
        if (c == '\r' || c == '\n') {
            if (afterText() && out[o - 1] != ' ')
                out[o++] = ' ';
            ++i;
        } else if (c == '<' && StartsWithNoCase(in + i, "<p>")) {
            trimBlanks();
            put(afterText() ? "\r\n\r\n" : "\r\n");
            i += 3;
        } else if (c == '<' && StartsWithNoCase(in + i, "<br>")) {
            trimBlanks();
            if (afterText())
                put("\r\n");
            i += 4;
        } else {
            out[o++] = c;
            ++i;
        }
    }
    while (o && (out[o - 1] == '\r' || out[o - 1] == '\n' || out[o - 1] == ' '))
        --o;
    put("\r\n");
    out[o] = 0;
    if (text)
        memfree(text);
    return out;
}

void StripHtmlTags(char* text)
{
    if (!text)
        return;
    char* w = text;
    bool inLineBreak = false;
    for (const char* r = text; *r;) {
        if (*r == '<') {
            const char* close = std::strchr(r, '>');
            if (!close)
                break;  // an unclosed tag swallows the rest
            r = close + 1;
        } else if (*r == '\r' || *r == '\n') {
            if (!inLineBreak)
                *w++ = ' ';
            inLineBreak = true;
            ++r;
        } else {
            inLineBreak = false;
            *w++ = *r++;
        }
    }
    while (w > text && w[-1] == ' ')
        --w;
    *w = 0;
}

void DecodeHtmlEntities(char* text)
{
    if (!text)
        return;
    char* w = text;
    // Once no '>' is left, a '<' is plain text; remembering that keeps a
    // page full of '<' from costing a scan per bracket.
    bool closeLeft = true;
    for (const char* r = text; *r;) {
        if (*r == '<' && closeLeft) {
            const char* close = std::strchr(r, '>');
            if (close) {
                r = close + 1;
                continue;
            }
            closeLeft = false;
        }
        if (*r == '&') {
            size_t k = 1;
            while (k <= kMaxEntityName + 1 && r[k] && r[k] != ';')
                ++k;
            if (r[k] == ';' && k <= kMaxEntityName + 1) {
                const char* name = r + 1;
                const size_t nameLength = k - 1;
                const Entity* match = nullptr;
                for (const Entity& e : kEntities)
                    if (EqualsNoCase(name, nameLength, e.name))
                        match = &e;
                if (match) {
                    *w++ = match->value;
                    r += k + 1;
                    continue;
                }
            }
        }
        *w++ = *r++;
    }
    *w = 0;
}

int EscapeHtml(const char* text, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    int n = 0;
    // The longest entity is 6 bytes; stopping while 8 bytes remain leaves
    // room for it and the terminator.
    for (const char* p = text ? text : ""; *p && size - n >= 8; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '"': entity = "&quot;"; break;
        case '&': entity = "&amp;"; break;
        case '>': entity = "&gt;"; break;
        case '<': entity = "&lt;"; break;
        default: out[n++] = *p; continue;
        }
        for (; *entity; ++entity)
            out[n++] = *entity;
    }
    out[n] = 0;
    return n;
}
