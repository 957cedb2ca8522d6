// fuzz-links: vantle_decoding
// The UU file decoder on raw bytes: the first byte picks the start offset (0
// to 3), the rest is the body after the start line. Fed line by line (as the
// message decoder's line reader does) and block by block at two chunk sizes
// (its fast path over raw article bytes), it must give the same bytes, counts
// and outcome; a difference is a crash. Each line also goes through the line
// rules alone, which must never write more than a line's count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "decoding/Uu.h"
#include "decoding/Yenc.h"

namespace {

struct CollectSink : DecodeSink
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

struct Decoded
{
    std::string bytes;
    UuFileResult result;
    uint32_t sinkLines = 0;
    uint32_t linesRead = 0;
};

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// A raw line (no LF) as the line reader hands it on: trimmed, from the offset on.
std::string FromOffset(const char* raw, size_t length, int offset)
{
    const char* text;
    const size_t n = TrimDecodeLine(raw, length, &text);
    return n <= static_cast<size_t>(offset) ? std::string() : std::string(text + offset, n - offset);
}

Decoded ByLines(const std::string& body, int offset)
{
    Decoded d;
    CollectSink sink;
    UuFileDecoder dec(&sink);
    for (size_t pos = 0; pos < body.size();) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos)
            end = body.size();
        const std::string t = FromOffset(body.data() + pos, end - pos, offset);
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

// The block path as the message decoder drives it: the bytes arrive chunk by
// chunk, and the lines the block reader leaves (the "end" line, a line not yet
// whole) go through FeedLine.
Decoded ByBlocks(const std::string& body, int offset, size_t chunk)
{
    Decoded d;
    CollectSink sink;
    UuFileDecoder dec(&sink);
    size_t pos = 0, avail = 0;
    for (;;) {
        const UuFileDecoder::Progress p = dec.FeedBlock(body.data() + pos, avail - pos, offset, avail == body.size());
        Check(p.consumed <= avail - pos);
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
        const std::string t = FromOffset(body.data() + pos, end - pos, offset);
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

bool Same(const Decoded& a, const Decoded& b)
{
    return a.bytes == b.bytes && a.sinkLines == b.sinkLines && a.linesRead == b.linesRead &&
           a.result.ended == b.result.ended && a.result.writeFailed == b.result.writeFailed &&
           a.result.bytes == b.result.bytes && a.result.dataLines == b.result.dataLines &&
           a.result.skippedLines == b.result.skippedLines && a.result.shortLineInside == b.result.shortLineInside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int offset = data[0] & 3;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The line rules on every line, each on a heap copy of exactly its length.
    for (size_t pos = 0; pos < body.size();) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos)
            end = body.size();
        const size_t length = end - pos;
        const std::unique_ptr<char[]> line(new char[length]);
        std::memcpy(line.get(), body.data() + pos, length);
        const int start = FindUuStart(line.get(), length);
        if (start >= 0) {
            char name[kUuNameSize];
            Check(GetUuFileName(line.get(), length, start, name, sizeof name) < sizeof name);
        }
        uint8_t out[64];
        const int n = DecodeUuLine(line.get(), length, out);
        Check(n >= 0 && n <= 63);
        (void)IsUuDataLine(line.get(), length, kUuUsualCount);
        (void)IsUuEndLine(line.get(), length);
        pos = end + 1;
    }

    const Decoded lines = ByLines(body, offset);
    Check(lines.result.bytes == static_cast<int64_t>(lines.bytes.size()));
    Check(Same(lines, ByBlocks(body, offset, 7)));
    Check(Same(lines, ByBlocks(body, offset, 4096)));
    return 0;
}
