#include "compose/HeaderWords.h"

#include <algorithm>

#include "core/TextConvert.h"

namespace {

constexpr size_t kLineLength = 78;  // a header line is folded before passing this
constexpr size_t kWordLength = 75;  // the longest encoded word
constexpr char kWordOpen[] = "=?UTF-8?B?";
constexpr size_t kWordFrame = sizeof kWordOpen - 1 + 2;  // the opening and "?="
constexpr char kFold[] = "\r\n ";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes of the UTF-8 character that starts with lead (the text is valid UTF-8).
size_t CharLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

std::string AsUtf8(const std::string& text)
{
    if (IsValidUtf8(text.data(), text.size()))
        return text;
    std::string out(text.size() * 3 + 1, '\0');
    const int n = Windows1252ToUtf8(text.c_str(), out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

// The characters on the last line of out, which started column characters in.
size_t LastLineLength(const std::string& out, size_t column)
{
    const size_t fold = out.rfind("\r\n");
    return fold == std::string::npos ? column + out.size() : out.size() - fold - 2;
}

// How many bytes of text from at, whole characters only, an encoded word of at
// most room characters holds (0 when not even one character fits).
size_t BytesThatFit(const std::string& text, size_t at, size_t room)
{
    const size_t longest = std::min(room, kWordLength);
    if (longest < kWordFrame + 4)
        return 0;
    const size_t most = (longest - kWordFrame) / 4 * 3;
    size_t take = 0;
    while (at + take < text.size()) {
        const size_t n = CharLength(static_cast<unsigned char>(text[at + take]));
        if (take + n > most)
            break;
        take += n;
    }
    return take;
}

// Appends text (valid UTF-8) to out as encoded words. out holds what precedes
// them on the value (nothing, or plain text ending in a blank); the value
// started column characters into its line.
void AppendWords(const std::string& text, size_t column, std::string* out)
{
    bool first = true;
    for (size_t at = 0; at < text.size();) {
        const size_t line = LastLineLength(*out, column);
        const size_t separator = first ? 0 : 1;
        size_t take = line + separator < kLineLength ? BytesThatFit(text, at, kLineLength - line - separator) : 0;
        if (take > 0) {
            if (!first)
                *out += ' ';
        } else if (first && out->empty()) {
            // Nothing but the header name before it: a fold there would leave
            // the line empty.
            take = BytesThatFit(text, at, kWordLength);
        } else {
            // The fold takes the place of the blank before the word.
            if (first && !out->empty() && IsBlank(out->back()))
                out->pop_back();
            *out += kFold;
            take = BytesThatFit(text, at, kLineLength - 1);
        }
        char encoded[kWordLength + 8];
        Base64Encode(text.data() + at, take, encoded, sizeof encoded);
        *out += kWordOpen;
        *out += encoded;
        *out += "?=";
        at += take;
        first = false;
    }
}

}  // namespace

bool HasEightBitBytes(const char* text, size_t length)
{
    return std::any_of(text, text + length, [](char c) { return static_cast<unsigned char>(c) > 127; });
}

std::string EncodeHeaderWords(const std::string& original, size_t column, HeaderWordUse use)
{
    if (!HasEightBitBytes(original))
        return original;
    const std::string text = AsUtf8(original);
    size_t start = 0;
    size_t end = text.size();
    if (use == HeaderWordUse::Text) {
        // From the start of the first word holding such a byte to the end of the last.
        const auto eightBit = [](char c) { return static_cast<unsigned char>(c) > 127; };
        const size_t firstByte = static_cast<size_t>(std::find_if(text.begin(), text.end(), eightBit) - text.begin());
        const size_t lastByte =
            text.size() - 1 - static_cast<size_t>(std::find_if(text.rbegin(), text.rend(), eightBit) - text.rbegin());
        start = firstByte;
        while (start > 0 && !IsBlank(text[start - 1]))
            --start;
        end = lastByte + 1;
        while (end < text.size() && !IsBlank(text[end]))
            ++end;
        // Plain text that looks like an encoded word would be read as one.
        if (text.substr(0, start).find("=?") != std::string::npos || text.find("=?", end) != std::string::npos) {
            start = 0;
            end = text.size();
        }
    }
    std::string out = text.substr(0, start);
    AppendWords(text.substr(start, end - start), column, &out);
    out.append(text, end, std::string::npos);
    return out;
}

std::string EncodedMailbox(const std::string& name, const std::string& angleAddress, size_t column)
{
    std::string out;
    if (HasEightBitBytes(name)) {
        out = EncodeHeaderWords(name, column, HeaderWordUse::Phrase);
    } else {
        out = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += LastLineLength(out, column) + 1 + angleAddress.size() > kLineLength ? kFold : " ";
    out += angleAddress;
    return out;
}

std::string EncodeAddressValue(const std::string& value, size_t column)
{
    const size_t open = value.find('<');
    if (open == std::string::npos || !HasEightBitBytes(value.data(), open))
        return value;
    size_t from = 0;
    size_t to = open;
    while (from < to && IsBlank(value[from]))
        ++from;
    while (to > from && IsBlank(value[to - 1]))
        --to;
    std::string name;
    if (to - from >= 2 && value[from] == '"' && value[to - 1] == '"') {
        for (size_t i = from + 1; i + 1 < to; ++i) {
            if (value[i] == '\\' && i + 2 < to)
                ++i;
            name += value[i];
        }
    } else {
        name = value.substr(from, to - from);
    }
    return EncodedMailbox(name, value.substr(open), column);
}
