/*
 * Finds a needle in UTF-16 text by trying the start positions of a window one after another, and
 * turns find strings kept as bytes into that same UTF-16 form. FindInText picks the window and
 * direction from the selection and hands them to SearchText, which tests a start with MatchesAt
 * and, if asked, WholeWordAt. Both read one shared character table, built by the first search that
 * gets past the empty and too-short checks. FindTextToUtf16 stands apart: it walks the bytes with
 * DecodeUtf8At and falls back to FromCp1252.
 */
#include "reader/TextSearch.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <wctype.h>

namespace {

// Lower-case form and word-character flag of every UTF-16 unit, made once
// from the C library's Unicode tables (the "C.UTF-8" locale). Without that
// locale only ASCII and Latin-1 letters fold. Surrogate halves are neither
// folded nor word characters.
struct CharTable
{
    char16_t lower[0x10000];
    bool word[0x10000];

    CharTable()
    {
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        for (uint32_t c = 0; c < 0x10000; ++c) {
            lower[c] = static_cast<char16_t>(c);
            word[c] = false;
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            if (utf8 != static_cast<locale_t>(nullptr)) {
                const wint_t folded = towlower_l(static_cast<wint_t>(c), utf8);
                // A fold outside the 16-bit range, or onto a surrogate, cannot be stored here, so
                // such a unit stays its own lower form.
                if (folded < 0x10000 && !(folded >= 0xD800 && folded <= 0xDFFF))
                    lower[c] = static_cast<char16_t>(folded);
                word[c] = iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
            } else {
                const bool upperAscii = c >= 'A' && c <= 'Z';
                // 0xD7 and 0xF7 are the multiplication and division signs, so the Latin-1 letter
                // ranges leave them out. 0xC0 folds to 0xE0.
                const bool upperLatin1 = c >= 0xC0 && c <= 0xDE && c != 0xD7;
                if (upperAscii || upperLatin1)
                    lower[c] = static_cast<char16_t>(c + 0x20);
                word[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || upperAscii ||
                          (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) || c == 0xAA || c == 0xB5 || c == 0xBA;
            }
        }
        if (utf8 != static_cast<locale_t>(nullptr))
            freelocale(utf8);
    }
};

const CharTable& Table()
{
    // At 192 KB the table belongs on the heap. The static initialiser runs once even when several
    // threads search first at the same time.
    static const std::unique_ptr<CharTable> table = std::make_unique<CharTable>();
    return *table;
}

bool IsWordAt(std::u16string_view text, size_t at, const CharTable& table)
{
    return at < text.size() && table.word[text[at]];
}

// The caller must make sure that at + needle.size() does not pass the end of text; nothing is
// checked here.
bool MatchesAt(std::u16string_view text, size_t at, std::u16string_view needle, bool matchCase, const CharTable& table)
{
    for (size_t k = 0; k < needle.size(); ++k) {
        const char16_t a = text[at + k];
        const char16_t b = needle[k];
        if (a != b && (matchCase || table.lower[a] != table.lower[b]))
            return false;
    }
    return true;
}

// Looks at the neighbours in the whole text, not in the searched window, so "cat" in "cats" fails
// even when the window ends after the "t". The start and end of the text count as word borders.
bool WholeWordAt(std::u16string_view text, size_t at, size_t length, const CharTable& table)
{
    if (at > 0 && IsWordAt(text, at - 1, table))
        return false;
    return !IsWordAt(text, at + length, table);
}

// Windows-1252's characters for the bytes 0x80 to 0x9F; the five bytes it
// leaves undefined stand for themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t FromCp1252(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c; }

// The code point of the valid UTF-8 sequence at text[at], and its length;
// length 0 when none starts there.
char32_t DecodeUtf8At(std::string_view text, size_t at, size_t* length)
{
    *length = 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t need = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // at + need is the index of the last byte, so a sequence cut off by the end of the text is
    // invalid.
    if (at + need >= text.size())
        return 0;
    for (size_t k = 1; k <= need; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(at + k) & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 80 gives 0, below 0x800; F4 90 80 80 gives
    // 0x110000; ED A0 80 gives the surrogate 0xD800.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *length = need + 1;
    return c;
}

}  // namespace

std::optional<TextMatch> SearchText(std::u16string_view text, std::u16string_view needle, TextSearchFlags flags,
                                    size_t begin, size_t end, bool up)
{
    end = std::min(end, text.size());
    const size_t m = needle.size();
    // Also keeps the unsigned end - m below from wrapping.
    if (m == 0 || begin >= end || end - begin < m)
        return std::nullopt;
    const CharTable& table = Table();
    const size_t last = end - m;  // the last start that fits
    const auto found = [&](size_t at) {
        return MatchesAt(text, at, needle, flags.matchCase, table) &&
               (!flags.wholeWord || WholeWordAt(text, at, m, table));
    };
    if (up) {
        // The test comes before the decrement, so begin itself is tried and the loop ends properly
        // when begin is 0.
        for (size_t at = last + 1; at-- > begin;)
            if (found(at))
                return TextMatch{at, m};
    } else {
        for (size_t at = begin; at <= last; ++at)
            if (found(at))
                return TextMatch{at, m};
    }
    return std::nullopt;
}

std::optional<TextMatch> FindInText(std::u16string_view text, std::u16string_view needle, TextSearchFlags flags,
                                    FindFrom from, size_t selectionStart)
{
    selectionStart = std::min(selectionStart, text.size());
    switch (from) {
    case FindFrom::TextStart: return SearchText(text, needle, flags, 0, text.size(), false);
    case FindFrom::AfterSelection:
        // One past the selection start, not its end, so overlapping matches are found: "aa" in
        // "aaa" selected at 0 is next found at 1.
        return SearchText(text, needle, flags, std::min(selectionStart + 1, text.size()), text.size(), false);
    case FindFrom::BeforeSelection: return SearchText(text, needle, flags, 0, selectionStart, true);
    }
    return std::nullopt;
}

std::u16string FindTextToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        size_t length = 0;
        const char32_t c = DecodeUtf8At(utf8, at, &length);
        // Only the length tells failure: a zero byte also decodes to 0, but with length 1. One
        // byte is consumed, then decoding is tried again at the next.
        if (length == 0) {
            out += FromCp1252(static_cast<unsigned char>(utf8[at]));
            ++at;
            continue;
        }
        if (c >= 0x10000) {
            // U+1F989 less 0x10000 is 0xF989: its upper bits 0x3E give 0xD83E, its low ten bits
            // 0x189 give 0xDD89.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        at += length;
    }
    return out;
}
