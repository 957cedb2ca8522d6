#include "decoding/DecodeMessageUuYenc.h"

#include <cstring>

#include "core/TextConvert.h"
#include "decoding/DecodeMessage.h"
#include "decoding/Uu.h"
#include "decoding/UuYencSink.h"
#include "decoding/Yenc.h"

namespace {

// Hands the file decoders' blocks to the decoded file.
class FileSink : public DecodeSink
{
public:
    FileSink(DecodeControl* dc, DecodedFile* file) : m_dc(dc), m_file(file) {}
    bool Write(const uint8_t* data, size_t size, uint32_t lines) override
    {
        return WriteDecodedBytes(m_dc, m_file, data, static_cast<int64_t>(size), static_cast<int>(lines));
    }

private:
    DecodeControl* m_dc;
    DecodedFile* m_file;
};

// The text of dc->line from offset on; empty when the line is shorter.
const char* FromOffset(const DecodeControl* dc, int offset, size_t* length)
{
    if (dc->lineLength <= offset) {
        *length = 0;
        return "";
    }
    *length = static_cast<size_t>(dc->lineLength - offset);
    return dc->line + offset;
}

// The end of a body that never ended: a written file goes and the article from
// the start line is shown; a file that was not kept leaves nothing.
void EndedEarly(DecodeControl* dc, DecodedFile* file, int linesBefore)
{
    if (file->state == kFileWriting) {
        DiscardDecodedFile(dc, file);
        ShowTextFrom(dc, linesBefore);
    }
}

// Feeds the file decoder whole runs of lines from the article's memory, the
// fast path of both encodings. Returns when the next line must go through the
// line rules one at a time (a start, part or end line, a line longer than the
// refill buffer, a pushed-back line) or the article is used up; the caller
// then reads that line with ReadDecodeLine and hands it to FeedLine.
template <class FileDecoder>
void FeedBlocks(DecodeControl* dc, FileDecoder* decoder, int offset)
{
    if (!BeginBlockReading(dc))
        return;
    for (;;) {
        const char* data = dc->raw + dc->rawStart;
        size_t available = dc->rawEnd - dc->rawStart;
        const auto progress = decoder->FeedBlock(data, available, offset, dc->rawDrained);
        dc->rawStart += progress.consumed;
        dc->linesRead += static_cast<int>(progress.lines);
        available -= progress.consumed;
        if (available == 0 && dc->rawDrained)
            return;
        if (available > 0 && (dc->rawDrained || std::memchr(data + progress.consumed, '\n', available) != nullptr))
            return;
        if (!RefillBlock(dc))
            return;
    }
}

}  // namespace

int TryUU(DecodeControl* dc)
{
    int offset = FindUuStart(dc->line, static_cast<size_t>(dc->lineLength));
    if (offset < 0)
        return 0;
    DecodeUU(dc, offset);
    return 1;
}

void DecodeUU(DecodeControl* dc, int offset)
{
    const int linesBefore = dc->linesRead - 1;
    char name[kUuNameSize];
    GetUuFileName(dc->line, static_cast<size_t>(dc->lineLength), offset, name, sizeof name);
    DecodedFile file;
    const int state = BeginDecodedFile(dc, &file, name);
    if (state == kFileCreateFailed) {
        ShowTextFrom(dc, linesBefore);
        return;
    }
    // A file that is not kept still goes through the sink, which counts its
    // bytes for the marker without writing them.
    FileSink sink(dc, &file);
    UuFileDecoder decoder(&sink);
    for (;;) {
        FeedBlocks(dc, &decoder, offset);
        if (!ReadDecodeLine(dc))
            break;
        size_t length = 0;
        const char* text = FromOffset(dc, offset, &length);
        if (decoder.FeedLine(text, length) == UuFileDecoder::Line::End)
            break;
    }
    const UuFileResult result = decoder.Finish();
    if (!result.ended) {
        EndedEarly(dc, &file, linesBefore);
        return;
    }
    // UU declares no size; what shows a damaged file is a line shorter than the
    // file's full lines with data after it (a part lost or joined out of order).
    const char* warning = result.shortLineInside
                              ? "Warning: Lines of this file are missing or out of order.  The file may be corrupt."
                              : nullptr;
    if (!FinishDecodedFile(dc, &file, warning))
        ShowTextFrom(dc, linesBefore);
}

int TryYenc(DecodeControl* dc)
{
    // Single parts of a multipart set stay text until they are combined.
    if (dc->partCount >= 2 && dc->wholeFile == 0)
        return 0;
    const int offset = FindYencStart(dc->line, static_cast<size_t>(dc->lineLength));
    if (offset < 0)
        return 0;
    do {
        DecodeYenc(dc, offset);
        if (dc->textShown)
            break;
    } while (dc->lineLength > offset &&
             IsYencBeginLine(dc->line + offset, static_cast<size_t>(dc->lineLength - offset)));
    return 1;
}

void DecodeYenc(DecodeControl* dc, int offset)
{
    const int linesBefore = dc->linesRead - 1;
    size_t length = 0;
    const char* start = FromOffset(dc, offset, &length);
    std::memcpy(dc->work, start, length);
    dc->work[length] = '\0';
    length = NormalizeYencHeader(dc->work);
    YencHeader header;
    ParseYencHeader(dc->work, length, &header);
    UrlDecode(header.name, nullptr, 0);
    DecodedFile file;
    const int state = BeginDecodedFile(dc, &file, header.name);
    if (state == kFileCreateFailed) {
        ShowTextFrom(dc, linesBefore);
        dc->lineLength = 0;
        dc->line[0] = '\0';
        return;
    }
    FileSink sink(dc, &file);
    YencFileDecoder decoder(header, &sink);
    bool nextFile = false;
    for (;;) {
        FeedBlocks(dc, &decoder, offset);
        if (!ReadDecodeLine(dc))
            break;
        const char* text = FromOffset(dc, offset, &length);
        if (decoder.FeedLine(text, length) == YencFileDecoder::Line::NextFile) {
            nextFile = true;
            break;
        }
    }
    if (!nextFile) {
        dc->lineLength = 0;
        dc->line[0] = '\0';
    }
    // The end checks run for each file, also before the next one starts.
    const YencFileResult result = decoder.Finish();
    if (!result.ended) {
        EndedEarly(dc, &file, linesBefore);
        return;
    }
    if (!FinishDecodedFile(dc, &file, result.warning))
        ShowTextFrom(dc, linesBefore);
}
