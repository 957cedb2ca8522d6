#include "decoding/Uu.h"

#include <cstring>

#include "core/memalloc.h"
#include "decoding/Yenc.h"

namespace {

constexpr size_t kGatherSize = 64 * 1024;  // as the yEnc decoder's
constexpr size_t kLineRoom = 64;

inline uint32_t UuValue(const char* text, size_t length, size_t i)
{
    // A character past the line's end stands for a stripped blank: 0.
    return i < length ? (static_cast<uint32_t>(static_cast<uint8_t>(text[i])) - 32) & 63 : 0;
}

}  // namespace

int FindUuStart(const char* line, size_t length)
{
    size_t i = 0;
    while (i < length && line[i] == ' ')
        i++;
    if (length - i < 7 || memcmp(line + i, "begin ", 6) != 0 || line[i + 6] < '0' || line[i + 6] > '7')
        return -1;
    return static_cast<int>(i);
}

size_t GetUuFileName(const char* line, size_t length, int offset, char* out, size_t size)
{
    size_t i = static_cast<size_t>(offset) + 5;
    if (i > length)
        i = length;
    while (i < length && line[i] == ' ')
        i++;
    while (i < length && line[i] >= '0' && line[i] <= '9')
        i++;
    while (i < length && line[i] == ' ')
        i++;
    size_t end = length;
    while (end > i && static_cast<uint8_t>(line[end - 1]) < '!')
        end--;
    for (size_t k = end; k > i; k--) {
        if (line[k - 1] == '\\' || line[k - 1] == ':') {
            i = k;
            break;
        }
    }
    size_t n = end - i;
    if (n > 398)
        n = 398;
    if (size == 0)
        return 0;
    if (n > size - 1)
        n = size - 1;
    memcpy(out, line + i, n);
    out[n] = '\0';
    return n;
}

bool IsUuEndLine(const char* text, size_t length) { return length == 3 && memcmp(text, "end", 3) == 0; }

int DecodeUuLine(const char* text, size_t length, uint8_t* out)
{
    if (length == 0 || static_cast<uint8_t>(text[0]) <= ' ')
        return 0;
    int n = (static_cast<uint8_t>(text[0]) - 32) & 63;
    const char* p = text + 1;
    size_t avail = length - 1;
    int o = 0;
    size_t i = 0;
    // Whole groups that lie inside the line: no bounds checks per character.
    while (o + 3 <= n && i + 4 <= avail) {
        uint32_t a0 = (static_cast<uint8_t>(p[i]) - 32) & 63;
        uint32_t a1 = (static_cast<uint8_t>(p[i + 1]) - 32) & 63;
        uint32_t a2 = (static_cast<uint8_t>(p[i + 2]) - 32) & 63;
        uint32_t a3 = (static_cast<uint8_t>(p[i + 3]) - 32) & 63;
        uint32_t v = (a0 << 18) | (a1 << 12) | (a2 << 6) | a3;
        out[o] = static_cast<uint8_t>(v >> 16);
        out[o + 1] = static_cast<uint8_t>(v >> 8);
        out[o + 2] = static_cast<uint8_t>(v);
        o += 3;
        i += 4;
    }
    while (o < n) {
        uint32_t v = (UuValue(p, avail, i) << 18) | (UuValue(p, avail, i + 1) << 12) | (UuValue(p, avail, i + 2) << 6) |
                     UuValue(p, avail, i + 3);
        for (int k = 0; k < 3 && o < n; k++)
            out[o++] = static_cast<uint8_t>(v >> (16 - 8 * k));
        i += 4;
    }
    return n;
}

bool IsUuDataLine(const char* text, size_t length, int usualCount)
{
    if (length == 0 || static_cast<uint8_t>(text[0]) <= ' ')
        return true;
    for (size_t i = 0; i < length; i++) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < ' ' || c > '`')
            return false;
    }
    const int n = (static_cast<uint8_t>(text[0]) - 32) & 63;
    const size_t exact = static_cast<size_t>(4 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 + 1));
    const size_t full = static_cast<size_t>(4 * ((n + 2) / 3));
    const size_t have = length - 1;
    // Blanks stand for 0, so blanks a gateway added at the end change nothing.
    size_t written = have;
    while (written > 0 && text[written] == ' ')
        written--;
    if (written > full + 2)
        return false;
    return have + 2 >= exact || n == usualCount;
}

// --- UuFileDecoder ---

UuFileDecoder::UuFileDecoder(DecodeSink* sink) : m_sink(sink)
{
    m_buffer = static_cast<uint8_t*>(memalloc(kGatherSize, "uubuf"));
}

UuFileDecoder::~UuFileDecoder() { memfree(m_buffer); }

void UuFileDecoder::Flush()
{
    if (m_used == 0)
        return;
    m_result.bytes += static_cast<int64_t>(m_used);
    if (m_sink && !m_result.writeFailed && !m_sink->Write(m_buffer, m_used, m_pendingLines))
        m_result.writeFailed = true;
    m_used = 0;
    m_pendingLines = 0;
}

// The line and block paths share this, so both skip and count the same lines.
void UuFileDecoder::DecodeLine(const char* text, size_t length)
{
    if (!IsUuDataLine(text, length, m_fullCount > 0 ? m_fullCount : kUuUsualCount)) {
        m_result.skippedLines++;
        return;
    }
    if (m_used + kLineRoom > kGatherSize)
        Flush();
    int n = DecodeUuLine(text, length, m_buffer + m_used);
    if (n <= 0)
        return;
    // Encoders write every line but the last with the same count, so data after
    // a shorter line means lines were lost or parts joined out of order.
    if (m_shortSeen)
        m_result.shortLineInside = true;
    if (n > m_fullCount) {
        if (m_fullCount > 0)
            m_result.shortLineInside = true;
        m_fullCount = n;
    } else if (n < m_fullCount) {
        m_shortSeen = true;
    }
    m_used += static_cast<size_t>(n);
    m_pendingLines++;
    m_result.dataLines++;
}

UuFileDecoder::Line UuFileDecoder::FeedLine(const char* text, size_t length)
{
    if (IsUuEndLine(text, length)) {
        m_result.ended = true;
        return Line::End;
    }
    DecodeLine(text, length);
    return Line::Data;
}

UuFileDecoder::Progress UuFileDecoder::FeedBlock(const char* data, size_t length, int offset, bool atEnd)
{
    Progress progress;
    if (m_result.ended)
        return progress;
    size_t pos = 0;
    while (pos < length) {
        const char* s = data + pos;
        size_t remaining = length - pos;
        const char* lf = static_cast<const char*>(memchr(s, '\n', remaining));
        if (!lf && !atEnd)
            break;
        size_t raw = lf ? static_cast<size_t>(lf - s) : remaining;
        const char* text;
        size_t textLength = TrimDecodeLine(s, raw, &text);
        if (textLength <= static_cast<size_t>(offset)) {
            textLength = 0;
        } else {
            text += offset;
            textLength -= static_cast<size_t>(offset);
        }
        if (IsUuEndLine(text, textLength))
            break;
        DecodeLine(text, textLength);
        progress.lines++;
        pos += lf ? raw + 1 : raw;
    }
    progress.consumed = pos;
    return progress;
}

UuFileResult UuFileDecoder::Finish()
{
    Flush();
    return m_result;
}
