#pragma once
// The two ways the message decoder feeds a UU file's body to UuFileDecoder,
// written once for the tests and the fuzz target that compare them: line by
// line (the line reader) and block by block with the lines the block reader
// leaves going through FeedLine (the fast path over raw article bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoding/Uu.h"
#include "decoding/Yenc.h"

struct UuCollectSink : DecodeSink
{
    std::string bytes;
    uint32_t lines = 0;
    bool Write(const uint8_t* data, size_t size, uint32_t n) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
        lines += n;
        return true;
    }
};

struct UuDecoded
{
    std::string bytes;
    UuFileResult result;
    uint32_t sinkLines = 0;
    uint32_t linesRead = 0;
    bool consumedTooMuch = false;  // a block step said it used more bytes than it was given
};

// A raw line (no LF) as the line reader hands it on: trimmed, from the offset on.
inline std::string UuLineFromOffset(const char* raw, size_t length, int offset)
{
    const char* text;
    const size_t n = TrimDecodeLine(raw, length, &text);
    return n <= static_cast<size_t>(offset) ? std::string() : std::string(text + offset, n - offset);
}

inline bool SameUuDecode(const UuDecoded& a, const UuDecoded& b)
{
    return a.bytes == b.bytes && a.sinkLines == b.sinkLines && a.linesRead == b.linesRead &&
           a.result.ended == b.result.ended && a.result.writeFailed == b.result.writeFailed &&
           a.result.bytes == b.result.bytes && a.result.dataLines == b.result.dataLines &&
           a.result.skippedLines == b.result.skippedLines && a.result.shortLineInside == b.result.shortLineInside &&
           !a.consumedTooMuch && !b.consumedTooMuch;
}

// The body after the start line, line by line.
inline UuDecoded DecodeUuBodyByLines(const std::string& body, int offset)
{
    UuDecoded d;
    UuCollectSink sink;
    UuFileDecoder dec(&sink);
    for (size_t pos = 0; pos < body.size();) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos)
            end = body.size();
        const std::string t = UuLineFromOffset(body.data() + pos, end - pos, offset);
        pos = end + 1;
        d.linesRead++;
        if (dec.FeedLine(t.data(), t.size()) == UuFileDecoder::Line::End)
            break;
    }
    d.result = dec.Finish();
    d.bytes = sink.bytes;
    d.sinkLines = sink.lines;
    return d;
}

// The same body arriving chunk bytes at a time.
inline UuDecoded DecodeUuBodyByBlocks(const std::string& body, int offset, size_t chunk)
{
    UuDecoded d;
    UuCollectSink sink;
    UuFileDecoder dec(&sink);
    size_t pos = 0, avail = 0;
    for (;;) {
        const UuFileDecoder::Progress p = dec.FeedBlock(body.data() + pos, avail - pos, offset, avail == body.size());
        if (p.consumed > avail - pos) {
            d.consumedTooMuch = true;
            break;
        }
        pos += p.consumed;
        d.linesRead += p.lines;
        if (pos == body.size())
            break;
        const size_t lf = body.find('\n', pos);
        const size_t end = lf == std::string::npos ? body.size() : lf;
        if (end + 1 > avail && avail < body.size()) {
            avail = std::min(body.size(), avail + chunk);
            continue;
        }
        const std::string t = UuLineFromOffset(body.data() + pos, end - pos, offset);
        pos = std::min(body.size(), end + 1);
        d.linesRead++;
        if (dec.FeedLine(t.data(), t.size()) == UuFileDecoder::Line::End)
            break;
    }
    d.result = dec.Finish();
    d.bytes = sink.bytes;
    d.sinkLines = sink.lines;
    return d;
}
