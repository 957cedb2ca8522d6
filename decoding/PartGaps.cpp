#include "decoding/PartGaps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/TextUtil.h"
#include "decoding/Uu.h"
#include "decoding/Yenc.h"
#include "storage/Message.h"

namespace {

// Full UU lines carry this many bytes; a yEnc filler line never more than this.
constexpr int64_t kUuLineBytes = 45;
// A base64 filler line: 76 characters, 57 bytes.
constexpr int64_t kBase64LineBytes = 57;
constexpr int kMaxYencLine = 997;

// The line without its line end.
size_t Trimmed(const char* line, size_t length)
{
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    return length;
}

// The decimal number after "key=" in text, or -1.
int64_t KeyValue(const char* text, size_t length, const char* key)
{
    const size_t keyLength = std::strlen(key);
    for (size_t i = 0; i + keyLength < length; ++i) {
        if ((i == 0 || text[i - 1] == ' ') && std::memcmp(text + i, key, keyLength) == 0) {
            int64_t value = 0;
            size_t j = i + keyLength;
            if (j >= length || text[j] < '0' || text[j] > '9')
                return -1;
            for (; j < length && text[j] >= '0' && text[j] <= '9'; ++j) {
                if (value > (INT64_MAX - 9) / 10)
                    return -1;
                value = value * 10 + (text[j] - '0');
            }
            return value;
        }
    }
    return -1;
}

// Whether text holds word, letters compared through the folding table.
bool ContainsNoCase(const char* text, const char* word)
{
    for (; *text != '\0'; ++text)
        if (HasPrefixNoCase(text, word))
            return true;
    return false;
}

// Whether a header line (of the article or of the message its body encloses)
// says that base64 MIME data follows. (A message/partial type does not:
// uuenview's UU parts carry it too.)
bool IsBase64Field(const char* line)
{
    return HasPrefixNoCase(line, "Content-Transfer-Encoding:") && ContainsNoCase(line, "base64");
}

// The bytes a base64 data line gives (its groups of four may run over into
// the next line), -1 when it is no data line: empty, or a character outside
// the alphabet, or an '=' before another character.
int64_t Base64LineBytes(const char* line, size_t length)
{
    int64_t characters = 0;
    int64_t padding = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = line[i];
        if (c == '=') {
            ++padding;
            continue;
        }
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet || padding > 0)
            return -1;
        ++characters;
    }
    if (characters == 0)
        return -1;
    return (characters + padding) / 4 * 3 - std::min<int64_t>(padding, 2) + (characters + padding) % 4 * 3 / 4;
}

}  // namespace

PartLayout ReadPartLayout(Message* part)
{
    PartLayout layout;
    if (part == nullptr)
        return layout;
    part->Rewind();
    std::vector<char> buffer(kDecodeLineMax + 2);
    bool inHeader = true;
    bool uuData = false;
    bool base64 = false;  // a field named base64 data
    int64_t base64Bytes = 0;
    int64_t otherLines = 0;  // lines of text that are neither base64 data nor a MIME boundary
    int n = 0;
    while ((n = part->ReadLine(buffer.data(), static_cast<int>(buffer.size()))) > 0) {
        char* line = buffer.data();
        const size_t length = Trimmed(line, static_cast<size_t>(n));
        line[length] = '\0';
        if (inHeader) {
            inHeader = length != 0;
            base64 = base64 || IsBase64Field(line);
            continue;
        }
        if (layout.encoding != PartEncoding::Yenc && !layout.uuBegin) {
            // Base64 data is counted beside the UU reading: which of the two
            // the post is shows at its end.
            if (IsBase64Field(line)) {
                base64 = true;
                continue;
            }
            if (base64Bytes == 0 && length > 2 && line[0] == '-' && line[1] == '-')
                layout.separator.assign(line, length);
            const int64_t bytes = Base64LineBytes(line, length);
            if (bytes > 0)
                base64Bytes += bytes;
            else if (length > 0 && !(length >= 2 && line[0] == '-' && line[1] == '-'))
                ++otherLines;
        }
        if (layout.encoding != PartEncoding::Uu) {
            const int start = FindYencStart(line, length);
            if (start >= 0) {
                char header[kDecodeLineMax + 1];
                std::snprintf(header, sizeof header, "%s", line + start);
                const size_t normalized = NormalizeYencHeader(header);
                YencHeader parsed;
                ParseYencHeader(header, normalized, &parsed);
                layout.encoding = PartEncoding::Yenc;
                layout.fileSize = parsed.size > 0 ? parsed.size : -1;
                layout.lineLength =
                    parsed.lineLength > 0 && parsed.lineLength <= kMaxYencLine ? parsed.lineLength : 128;
                layout.name = parsed.name;
                continue;
            }
            if (layout.encoding == PartEncoding::Yenc) {
                if (length >= 7 && std::memcmp(line, "=ypart ", 7) == 0) {
                    const int64_t begin = KeyValue(line, length, "begin=");
                    const int64_t end = KeyValue(line, length, "end=");
                    if (begin >= 1 && end >= begin) {
                        layout.begin = begin - 1;
                        layout.end = end;
                    }
                }
                // The place is all a yEnc part needs to tell.
                break;
            }
        }
        const int uuStart = FindUuStart(line, length);
        if (uuStart >= 0) {
            layout.encoding = PartEncoding::Uu;
            layout.uuBegin = true;
            uuData = true;
            continue;
        }
        if (IsUuEndLine(line, length)) {
            layout.uuEnd = layout.encoding == PartEncoding::Uu || uuData;
            if (layout.uuEnd)
                layout.encoding = PartEncoding::Uu;
            break;
        }
        // A line that gives bytes and passes the data test; in a later part
        // the data starts without a begin line.
        if (length > 1 && static_cast<uint8_t>(line[0]) > ' ' && IsUuDataLine(line, length, kUuUsualCount)) {
            const int count = (static_cast<uint8_t>(line[0]) - 32) & 63;
            if (count > 0) {
                layout.encoding = PartEncoding::Uu;
                layout.bytes += count;
                uuData = true;
            }
        }
    }
    part->Rewind();
    // A part that names base64 data is one, and so is one of nothing but data
    // lines that no other reading took (a later part of a MIME body split
    // over articles).
    if (!layout.uuBegin && !layout.uuEnd && layout.encoding != PartEncoding::Yenc &&
        (base64 || (layout.encoding == PartEncoding::Unknown && base64Bytes > 0 && otherLines == 0))) {
        layout.encoding = PartEncoding::Base64;
        layout.bytes = base64Bytes;
    }
    return layout;
}

std::string YencFillerBody(int part, int total, const std::string& name, int64_t fileSize, int64_t begin, int64_t end,
                           int lineLength)
{
    const int64_t bytes = std::max<int64_t>(0, end - begin);
    const int width = lineLength > 0 && lineLength <= kMaxYencLine ? lineLength : 128;
    std::string body;
    body.reserve(static_cast<size_t>(bytes + bytes / width * 2 + 256));
    char line[kDecodeLineMax + 1];
    std::snprintf(line, sizeof line, "=ybegin part=%d total=%d line=%d size=%lld name=%s\r\n", part, total, width,
                  static_cast<long long>(fileSize), name.c_str());
    body += line;
    std::snprintf(line, sizeof line, "=ypart begin=%lld end=%lld\r\n", static_cast<long long>(begin + 1),
                  static_cast<long long>(end));
    body += line;
    // A byte of 0 is written as '*' (0 + 42), which needs no escape.
    const std::string full(static_cast<size_t>(width), '*');
    for (int64_t left = bytes; left > 0; left -= width) {
        if (left >= width)
            body += full;
        else
            body.append(static_cast<size_t>(left), '*');
        body += "\r\n";
    }
    std::snprintf(line, sizeof line, "=yend size=%lld part=%d\r\n", static_cast<long long>(bytes), part);
    body += line;
    return body;
}

std::string UuFillerBody(int64_t bytes, bool withEnd)
{
    std::string body;
    // A byte of 0 is written as '`'; the count character comes first.
    const std::string full = "M" + std::string(60, '`') + "\r\n";
    for (int64_t left = std::max<int64_t>(0, bytes); left > 0; left -= kUuLineBytes) {
        if (left >= kUuLineBytes) {
            body += full;
        } else {
            body += static_cast<char>(' ' + left);
            body.append(static_cast<size_t>((left + 2) / 3 * 4), '`');
            body += "\r\n";
        }
    }
    if (withEnd)
        body += "`\r\nend\r\n";
    return body;
}

std::string Base64FillerBody(int64_t bytes)
{
    std::string body;
    // A byte of 0 is 'A'; a last group of one or two bytes is padded.
    const std::string full = std::string(static_cast<size_t>(kBase64LineBytes / 3 * 4), 'A') + "\r\n";
    for (int64_t left = std::max<int64_t>(0, bytes); left > 0; left -= kBase64LineBytes) {
        if (left >= kBase64LineBytes) {
            body += full;
            continue;
        }
        body.append(static_cast<size_t>(left / 3 * 4), 'A');
        if (left % 3 == 1)
            body += "AA==";
        else if (left % 3 == 2)
            body += "AAA=";
        body += "\r\n";
    }
    return body;
}

std::string MimeClosingLine(const std::string& separator) { return separator + "--\r\n"; }

std::string Base64FillerFields()
{
    return "MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
           "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n";
}
