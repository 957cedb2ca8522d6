// Encoded words of header texts ("=?charset?Q?...?=" and "=?charset?B?...?=").
#include "core/HeaderWords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CharClass.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"

namespace {

// The general rule stops decoding a base64 word at this many bytes.
constexpr int kMaxWordBytes = 76;
// The charset rule needs more than this many characters left at its '='.
constexpr int kCharsetRuleMinimum = 12;

bool StartsWithCharsetWord(const char* p)
{
    return HasPrefixNoCase(p, "=?ISO-8859") || HasPrefixNoCase(p, "=?UTF-") || HasPrefixNoCase(p, "=?KOI8-") ||
           HasPrefixNoCase(p, "=?big");
}

void DecodeBase64Into(const char* text, int length, std::string& out, int limit)
{
    std::string copy(text, static_cast<size_t>(length));
    std::string bytes(static_cast<size_t>(length) + 8, '\0');
    int n = Base64Decode(copy.c_str(), bytes.data(), static_cast<int>(bytes.size()));
    if (limit > 0 && n > limit)
        n = limit;
    if (n > 0)
        out.append(bytes.data(), static_cast<size_t>(n));
}

}  // namespace

void DecodeHeaderWords(char* text, int size)
{
    if (text == nullptr || size <= 0)
        return;
    const int length = static_cast<int>(strnlen(text, static_cast<size_t>(size)));
    const char* end = text + length;
    std::string out;
    out.reserve(static_cast<size_t>(length));
    bool decoded = false;
    // Where the last decoded word ended, in the text and in out: blanks and
    // folding between two encoded words belong to neither and are dropped,
    // so a text split into several words reads back whole. Beside plain text
    // they stay.
    const char* afterWord = nullptr;
    size_t outAfterWord = 0;
    const auto startWord = [&](const char* at) {
        if (afterWord != nullptr &&
            std::all_of(afterWord, at, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
            out.resize(outAfterWord);
    };
    const auto endWord = [&](const char* at) {
        afterWord = at;
        outAfterWord = out.size();
    };
    const char* p = text;
    while (p < end) {
        const int left = static_cast<int>(end - p);
        if (*p == '=' && left > kCharsetRuleMinimum && StartsWithCharsetWord(p)) {
            // Charset rule: the known character sets decode up to "?=" or the end.
            const char* q = static_cast<const char*>(std::memchr(p + 4, '?', static_cast<size_t>(end - (p + 4))));
            if (q == nullptr) {
                p += 6;
                continue;
            }
            ++q;
            while (q < end && *q == ' ')
                ++q;
            char encoding = 'Q';
            if (q + 1 < end && (*q == 'Q' || *q == 'q' || *q == 'B' || *q == 'b') && q[1] == '?') {
                encoding = FoldUpper(*q);
                q += 2;
            }
            const char* stop = q;
            while (stop < end && !(stop[0] == '?' && stop + 1 < end && stop[1] == '='))
                ++stop;
            startWord(p);
            if (encoding == 'B') {
                DecodeBase64Into(q, static_cast<int>(stop - q), out, 0);
            } else {
                for (const char* c = q; c < stop;) {
                    // An '=' without two hex digits after it stays as it stands.
                    if (*c == '=' && stop - c >= 3 && IsHexChar(c[1]) && IsHexChar(c[2])) {
                        out.push_back(static_cast<char>(HexDigitValue(c[1]) * 16 + HexDigitValue(c[2])));
                        c += 3;
                    } else {
                        out.push_back(*c++);
                    }
                }
            }
            decoded = true;
            p = stop < end ? stop + 2 : end;
            endWord(p);
            continue;
        }
        if (p[0] == '=' && left > 1 && p[1] == '?') {
            // General rule: a whole word "=?cs?e?text?=" within 76 characters.
            const char* marks[4] = {p + 1, nullptr, nullptr, nullptr};
            int found = 1;
            const char* limit = p + kMaxWordBytes < end ? p + kMaxWordBytes : end;
            for (const char* c = p + 2; c < limit && found < 4; ++c)
                if (*c == '?')
                    marks[found++] = c;
            if (found == 4 && marks[3] + 1 < end && marks[3][1] == '=') {
                const char* encoded = marks[2] + 1;
                const char letter = marks[1] + 1 < marks[2] ? FoldUpper(marks[1][1]) : '\0';
                std::string word;
                if (letter == 'Q') {
                    for (const char* c = encoded; c < marks[3];) {
                        if (*c == '=' && marks[3] - c >= 3 && IsHexChar(c[1]) && IsHexChar(c[2])) {
                            char byte = static_cast<char>(HexDigitValue(c[1]) * 16 + HexDigitValue(c[2]));
                            if (byte != '\0')
                                word.push_back(byte);
                            c += 3;
                        } else {
                            word.push_back(*c++);
                        }
                    }
                } else {
                    DecodeBase64Into(encoded, static_cast<int>(marks[3] - encoded), word, kMaxWordBytes);
                }
                if (word.empty()) {
                    out.append(p, static_cast<size_t>(marks[3] + 2 - p));
                } else {
                    for (char& c : word)
                        if (c == '\t')
                            c = ' ';
                    startWord(p);
                    out += word;
                    decoded = true;
                    endWord(marks[3] + 2);
                }
                p = marks[3] + 2;
                continue;
            }
        }
        out.push_back(*p++);
    }
    if (decoded)
        for (char& c : out)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
    size_t keep = out.size();
    if (keep > static_cast<size_t>(size) - 1)
        keep = static_cast<size_t>(size) - 1;
    std::memcpy(text, out.data(), keep);
    text[keep] = '\0';
}

void UnescapeQuotes(char* text)
{
    if (text == nullptr)
        return;
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        // Only the pair is folded; a lone backslash and "\\\"" keep every
        // backslash but the one that escapes the quote.
        if (in[0] == '\\' && in[1] == '"')
            ++in;
        *out++ = *in;
    }
    *out = '\0';
}
