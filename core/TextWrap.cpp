// Rewrapping, tab expansion and line-end tidying of message texts.
#include <cassert>
#include <cstring>

#include "core/TextConvert.h"
#include "core/memalloc.h"

namespace {

constexpr int kMinWrapWidth = 20;
// A quote prefix ("> > ", "  >") is repeated on continued lines up to this length.
constexpr size_t kMaxQuotePrefix = 7;

size_t QuotePrefixLength(const char* line, bool withTabs)
{
    size_t n = 0;
    while (n < kMaxQuotePrefix && (line[n] == ' ' || line[n] == '>' || (withTabs && line[n] == '\t')))
        ++n;
    return n;
}

}  // namespace

// Algorithm: one pass over the text with a running column (the length of the
// current output line, in characters: in valid UTF-8 a sequence is one column,
// and a line never breaks inside one; other text counts bytes).
// - A LF ends the line for good with keepQuotes, before a blank, tab, CR or
//   LF, or in the last two characters; otherwise it reflows as a blank. CRs
//   go; they come back at the end with crlf.
// - At a hard line end trailing blanks go (a blank after '-' stays, for the
//   signature separator "-- "), directly following LFs are kept as empty
//   lines, and with keepQuotes the next line's leading blanks, tabs and '>'
//   become the prefix repeated on its continued lines.
// - At the width a blank ends the line; any other character moves the text
//   after the line's last blank to a new line, provided a word stands before
//   that blank after the line's prefix. Words longer than a line overflow.
char* WordWrapText(const char* text, int width, bool keepQuotes, bool crlf)
{
    if (!text)
        text = "";
    if (width < kMinWrapWidth)
        width = kMinWrapWidth;
    const size_t wrapAt = static_cast<size_t>(width);
    const size_t length = std::strlen(text);
    const bool utf8 = IsValidUtf8(text, length);
    // Bytes that take no column of their own: UTF-8 continuation bytes.
    auto isTrail = [utf8](char c) { return utf8 && (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    auto columnsOf = [&](const char* from, size_t count) {
        size_t columns = 0;
        for (size_t k = 0; k < count; ++k)
            columns += isTrail(from[k]) ? 0 : 1;
        return columns;
    };

    // Every output byte comes from one input byte, except the prefix inserted
    // at a soft break and the final LF. Each soft break uses up one input
    // blank or LF (dropped at the width, or turned into the break itself), so
    // the count of those bounds the inserted prefixes. The CR LF form at most
    // doubles the LF form.
    size_t breakable = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == ' ' || text[i] == '\n')
            ++breakable;
    const size_t lfForm = length + breakable * kMaxQuotePrefix + 1;
    const size_t capacity = (crlf ? 2 * lfForm : lfForm) + 1;
    char* out = static_cast<char*>(memalloc(capacity, "string"));

    size_t o = 0;
    size_t lineStart = 0;
    size_t column = 0;  // columns of out[lineStart, o)
    char prefix[kMaxQuotePrefix];
    size_t prefixLength = 0;
    if (keepQuotes) {
        prefixLength = QuotePrefixLength(text, false);
        std::memcpy(prefix, text, prefixLength);
    }
    auto trimLine = [&](bool keepBlankAfterDash) {
        while (o > lineStart && out[o - 1] == ' ') {
            if (keepBlankAfterDash && o - 1 > lineStart && out[o - 2] == '-')
                break;
            --o;
            --column;
        }
    };
    auto newLineWithPrefix = [&] {
        out[o++] = '\n';
        lineStart = o;
        std::memcpy(out + o, prefix, prefixLength);
        o += prefixLength;
        column = prefixLength;
    };

    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r')
            continue;
        if (c == '\n') {
            const char next = text[i + 1];
            const bool hard =
                keepQuotes || next == '\t' || next == '\n' || next == '\r' || next == ' ' || i + 2 >= length;
            if (hard) {
                trimLine(true);
                out[o++] = '\n';
                for (; i + 1 < length && (text[i + 1] == '\n' || text[i + 1] == '\r'); ++i)
                    if (text[i + 1] == '\n')
                        out[o++] = '\n';
                lineStart = o;
                column = 0;
                if (keepQuotes) {
                    prefixLength = QuotePrefixLength(text + i + 1, true);
                    std::memcpy(prefix, text + i + 1, prefixLength);
                }
                continue;
            }
            c = ' ';
        }
        if (column >= wrapAt && !isTrail(c)) {
            if (c == ' ') {
                trimLine(false);
                newLineWithPrefix();
                continue;
            }
            const size_t textStart = lineStart + prefixLength;
            size_t blank = o;
            while (blank > textStart && out[blank - 1] != ' ')
                --blank;
            if (blank > textStart) {
                --blank;  // the last blank on the line
                bool wordBefore = false;
                for (size_t k = textStart; k < blank && !wordBefore; ++k)
                    wordBefore = out[k] != ' ';
                if (wordBefore) {
                    const size_t carried = o - (blank + 1);
                    assert(o + prefixLength < capacity);
                    std::memmove(out + blank + 1 + prefixLength, out + blank + 1, carried);
                    std::memcpy(out + blank + 1, prefix, prefixLength);
                    out[blank] = '\n';
                    lineStart = blank + 1;
                    o += prefixLength;
                    column = prefixLength + columnsOf(out + lineStart + prefixLength, carried);
                }
            }
        }
        out[o++] = c;
        column += isTrail(c) ? 0 : 1;
    }

    while (o && out[o - 1] == '\n')
        --o;
    out[o++] = '\n';
    assert(o <= lfForm);

    if (crlf) {
        size_t lines = 0;
        for (size_t k = 0; k < o; ++k)
            if (out[k] == '\n')
                ++lines;
        size_t w = o + lines;
        assert(w < capacity);
        for (size_t r = o; r-- > 0;) {
            out[--w] = out[r];
            if (out[r] == '\n')
                out[--w] = '\r';
        }
        o += lines;
    }
    out[o] = 0;
    return out;
}

char* ExpandTabs(char* text)
{
    if (!text)
        return nullptr;
    size_t tabs = 0;
    size_t length = 0;
    for (; text[length]; ++length)
        if (text[length] == '\t')
            ++tabs;
    if (!tabs)
        return text;
    char* out = static_cast<char*>(memalloc(length + 3 * tabs + 1, "tabexpand"));
    size_t o = 0;
    size_t column = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\t') {
            const size_t blanks = 4 - column % 4;
            std::memset(out + o, ' ', blanks);
            o += blanks;
            column += blanks;
            continue;
        }
        out[o++] = c;
        column = (c == '\r' || c == '\n') ? 0 : column + 1;
    }
    out[o] = 0;
    memfree(text);
    return out;
}

int TidyTextLines(char* text, int size)
{
    if (!text || size <= 0)
        return 0;
    const size_t capacity = static_cast<size_t>(size);
    size_t length = strnlen(text, capacity);
    if (length == capacity)
        length = capacity - 1;  // never terminated inside its buffer
    text[length] = 0;

    // Each step below only shrinks the text, so it runs in place.
    size_t r = 0;
    while (r < length && (text[r] == '\r' || text[r] == '\n'))
        ++r;

    size_t o = 0;
    for (; r < length; ++r) {
        const char c = text[r];
        if (c == '\r' && o && text[o - 1] == '\r')
            continue;  // runs of CR become one
        if (c == '\n' && o && text[o - 1] == '\r') {
            // A line end: no blanks before it, and never three in a row.
            size_t before = o - 1;
            while (before && text[before - 1] == ' ')
                --before;
            text[before] = '\r';
            o = before + 1;
            if (o >= 5 && std::memcmp(text + o - 5, "\r\n\r\n\r", 5) == 0) {
                --o;
                continue;
            }
        }
        text[o++] = c;
    }
    while (o && (text[o - 1] == '\r' || text[o - 1] == '\n' || text[o - 1] == ' '))
        --o;
    if (o + 3 <= capacity) {
        text[o++] = '\r';
        text[o++] = '\n';
    }
    text[o] = 0;
    return static_cast<int>(o);
}
