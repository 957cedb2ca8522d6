#include "decoding/DecodeControl.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/memalloc.h"
#include "decoding/Yenc.h"
#include "storage/Message.h"

namespace {

std::atomic<bool> g_blockReading{true};

// Message::ReadLine keeps size - 1 bytes of a line with its LF; one byte more
// than the kept characters lets a full-length line end in its CR.
constexpr int kReadSize = kDecodeLineChars + 2;

// The line rule (TrimDecodeLine) on a line the source's reader gave, LF included.
int TrimLine(char* buffer, int n)
{
    const char* text;
    const size_t kept = TrimDecodeLine(buffer, static_cast<size_t>(n), &text);
    if (text != buffer)
        std::memmove(buffer, text, kept);
    buffer[kept] = '\0';
    return static_cast<int>(kept);
}

void EndOfSource(DecodeControl* dc, char* buffer, int* length)
{
    dc->sourceEnded = true;
    buffer[0] = '\0';
    if (length)
        *length = 0;
}

// The next line from the refill buffer, by the same rule as the source's reader.
// A line longer than the buffer keeps its rest in raw (restInRaw).
bool ReadBlockLine(DecodeControl* dc, char* buffer, int* length)
{
    for (;;) {
        const char* s = dc->raw + dc->rawStart;
        const size_t available = dc->rawEnd - dc->rawStart;
        const char* lf = static_cast<const char*>(std::memchr(s, '\n', available));
        if (lf != nullptr || (dc->rawDrained && available > 0) || available == kDecodeRawSize) {
            const size_t rawLength = lf ? static_cast<size_t>(lf - s) : available;
            const char* text;
            const size_t kept = TrimDecodeLine(s, rawLength, &text);
            std::memcpy(buffer, text, kept);
            buffer[kept] = '\0';
            const size_t used = static_cast<size_t>(text - s) + kept;
            bool cut = true;
            if (lf != nullptr || dc->rawDrained) {
                size_t end = rawLength;
                while (end > used && (s[end - 1] == '\r' || s[end - 1] == '\n'))
                    --end;
                cut = end > used;
            }
            if (cut) {
                dc->rawStart += used;
                dc->lineCut = true;
                dc->restInRaw = true;
            } else {
                dc->rawStart += lf != nullptr ? rawLength + 1 : available;
            }
            ++dc->linesRead;
            if (length)
                *length = static_cast<int>(kept);
            return true;
        }
        if (dc->rawDrained || !RefillBlock(dc))
            return false;
    }
}

// Up to n raw bytes of the rest of the line last read, its LF included; *ended
// once the line's end is reached (then lineCut is cleared).
size_t NextRestBytes(DecodeControl* dc, char* out, size_t n, bool* ended)
{
    *ended = false;
    if (!LineHasRest(dc)) {
        *ended = true;
        return 0;
    }
    if (dc->restCarryAt < dc->restCarry.size()) {
        const size_t take = std::min(n, dc->restCarry.size() - dc->restCarryAt);
        std::memcpy(out, dc->restCarry.data() + dc->restCarryAt, take);
        dc->restCarryAt += take;
        return take;
    }
    size_t got = 0;
    if (dc->restInRaw) {
        if (dc->rawStart == dc->rawEnd && !dc->rawDrained)
            RefillBlock(dc);
        const size_t available = dc->rawEnd - dc->rawStart;
        if (available == 0) {
            *ended = true;
        } else {
            const char* s = dc->raw + dc->rawStart;
            got = std::min(n, available);
            if (const void* lf = std::memchr(s, '\n', got)) {
                got = static_cast<size_t>(static_cast<const char*>(lf) - s) + 1;
                *ended = true;
            }
            std::memcpy(out, s, got);
            dc->rawStart += got;
        }
    } else {
        got = static_cast<size_t>(dc->source->ReadLineRest(out, static_cast<int64_t>(n), ended));
    }
    if (*ended) {
        dc->lineCut = false;
        dc->restInRaw = false;
        dc->restCarry.clear();
        dc->restCarryAt = 0;
    }
    return got;
}

// Hands the rest of the line last read to put in pieces, without the line's
// trailing CR and LF characters (a run of CRs is held until a later byte shows
// it lies inside the line).
template <class Put>
void StreamLineRest(DecodeControl* dc, Put put)
{
    char returns[64];
    std::memset(returns, '\r', sizeof returns);
    char piece[16384];
    size_t heldReturns = 0;
    bool ended = !LineHasRest(dc);
    while (!ended) {
        size_t end = NextRestBytes(dc, piece, sizeof piece, &ended);
        if (ended && end > 0 && piece[end - 1] == '\n')
            --end;
        size_t trailing = 0;
        while (trailing < end && piece[end - 1 - trailing] == '\r')
            ++trailing;
        if (trailing < end) {
            for (size_t k; heldReturns > 0; heldReturns -= k) {
                k = std::min(heldReturns, sizeof returns);
                put(returns, k);
            }
            put(piece, end - trailing);
        }
        heldReturns += trailing;
    }
}

}  // namespace

bool ReadDecodeLine(DecodeControl* dc, char* buffer, int* length)
{
    if (dc->savedLinePending) {
        dc->savedLinePending = 0;
        std::memcpy(buffer, dc->savedLine, static_cast<size_t>(dc->savedLength) + 1);
        dc->lineCut = dc->savedCut;
        ++dc->linesRead;
        if (length)
            *length = dc->savedLength;
        return true;
    }
    DropLineRest(dc);
    if (dc->textShown || dc->source == nullptr) {
        EndOfSource(dc, buffer, length);
        return false;
    }
    if (dc->rawActive) {
        if (ReadBlockLine(dc, buffer, length))
            return true;
        if (!dc->source->IsChain()) {
            EndOfSource(dc, buffer, length);
            return false;
        }
        // A chain's block of lines has ended (at a part's end, say): its own
        // reader goes on from there.
        dc->rawActive = false;
        dc->rawStart = dc->rawEnd = 0;
        dc->rawDrained = false;
    }
    bool cut = false;
    int n = dc->source->ReadLine(buffer, kReadSize, &cut);
    if (n <= 0) {
        EndOfSource(dc, buffer, length);
        return false;
    }
    if (cut) {
        // The bytes read beyond what the line rule keeps begin the line's rest.
        const char* text;
        const size_t kept = TrimDecodeLine(buffer, static_cast<size_t>(n), &text);
        const size_t used = static_cast<size_t>(text - buffer) + kept;
        dc->restCarry.assign(buffer + used, static_cast<size_t>(n) - used);
        dc->restCarryAt = 0;
        dc->restInRaw = false;
        dc->lineCut = true;
        if (text != buffer)
            std::memmove(buffer, text, kept);
        buffer[kept] = '\0';
        n = static_cast<int>(kept);
    } else {
        n = TrimLine(buffer, n);
    }
    ++dc->linesRead;
    if (length)
        *length = n;
    return true;
}

void AppendLineRest(DecodeControl* dc)
{
    if (dc->result == nullptr) {
        DropLineRest(dc);
        return;
    }
    StreamLineRest(dc, [dc](const char* bytes, size_t n) { dc->result->Append(bytes, static_cast<int64_t>(n)); });
}

void TakeLineRest(DecodeControl* dc, std::string* out)
{
    StreamLineRest(dc, [out](const char* bytes, size_t n) { out->append(bytes, n); });
}

void DropLineRest(DecodeControl* dc)
{
    char scrap[4096];
    bool ended = !LineHasRest(dc);
    while (!ended)
        NextRestBytes(dc, scrap, sizeof scrap, &ended);
}

void AppendWholeLine(DecodeControl* dc, const char* text, int length)
{
    if (dc->result == nullptr) {
        DropLineRest(dc);
        return;
    }
    if (text != nullptr && length > 0)
        dc->result->Append(text, length);
    AppendLineRest(dc);
    dc->result->Append("\r\n", 2);
}

bool ReadDecodeLine(DecodeControl* dc) { return ReadDecodeLine(dc, dc->line, &dc->lineLength); }

bool BeginBlockReading(DecodeControl* dc)
{
    if (dc->savedLinePending || dc->textShown || dc->source == nullptr ||
        !g_blockReading.load(std::memory_order_relaxed))
        return false;
    // The file decoders' blocks start at a line's beginning.
    DropLineRest(dc);
    if (!dc->rawActive) {
        // A part chain gives blocks only of one part's encoded data
        // (ReadChainData); the rest goes through its own line reader, which
        // joins the parts.
        if (dc->raw == nullptr) {
            dc->raw = static_cast<char*>(memalloc(kDecodeRawSize, "decraw"));
            if (dc->raw == nullptr)
                return false;
        }
        dc->rawStart = dc->rawEnd = 0;
        dc->rawDrained = false;
        dc->rawActive = true;
    }
    return true;
}

bool RefillBlock(DecodeControl* dc)
{
    if (!dc->rawActive)
        return false;
    const size_t kept = dc->rawEnd - dc->rawStart;
    if (kept == kDecodeRawSize)
        return false;
    if (dc->rawStart > 0) {
        std::memmove(dc->raw, dc->raw + dc->rawStart, kept);
        dc->rawStart = 0;
        dc->rawEnd = kept;
    }
    if (!dc->rawDrained) {
        const auto space = static_cast<int64_t>(kDecodeRawSize - dc->rawEnd);
        const int64_t got = dc->source->IsChain() ? dc->source->ReadChainData(dc->raw + dc->rawEnd, space, kReadSize)
                                                  : dc->source->Read(dc->raw + dc->rawEnd, space);
        if (got <= 0)
            dc->rawDrained = true;
        else
            dc->rawEnd += static_cast<size_t>(got);
    }
    return true;
}

void SetDecodeBlockReading(bool on) { g_blockReading.store(on, std::memory_order_relaxed); }

void RewindDecodeSource(DecodeControl* dc)
{
    dc->lineCut = dc->savedCut = dc->restInRaw = false;
    dc->restCarry.clear();
    dc->restCarryAt = 0;
    dc->rawActive = false;
    dc->rawStart = dc->rawEnd = 0;
    dc->rawDrained = false;
    if (dc->source != nullptr)
        dc->source->Rewind();
}

void FreeDecodeBuffers(DecodeControl* dc)
{
    memfree(dc->line);
    memfree(dc->work);
    memfree(dc->savedLine);
    memfree(dc->raw);
    dc->line = dc->work = dc->savedLine = dc->raw = nullptr;
}

void PushBackLine(DecodeControl* dc, const char* line)
{
    size_t n = std::strlen(line);
    if (n > static_cast<size_t>(kDecodeLineChars))
        n = kDecodeLineChars;
    if (line != dc->savedLine)
        std::memmove(dc->savedLine, line, n);
    dc->savedLine[n] = '\0';
    dc->savedLength = static_cast<int>(n);
    dc->savedLinePending = 1;
    // The pushed-back line is the line last read: its rest, if any, is still unread.
    dc->savedCut = dc->lineCut;
    --dc->linesRead;
}

void AppendTextLine(DecodeControl* dc, const char* text)
{
    if (dc->result == nullptr)
        return;
    if (text != nullptr && text[0] != '\0')
        dc->result->AppendString(text);
    dc->result->Append("\r\n", 2);
}

bool ReadHeaderLine(DecodeControl* dc, char* buffer, bool echo)
{
    int length = 0;
    if (!ReadDecodeLine(dc, buffer, &length))
        return false;
    if (echo)
        AppendWholeLine(dc, buffer, length);
    if (length == 0)
        return true;
    char* next = dc->work;
    int nextLength = 0;
    while (ReadDecodeLine(dc, next, &nextLength)) {
        if (next[0] != ' ' && next[0] != '\t') {
            PushBackLine(dc, next);
            break;
        }
        if (echo)
            AppendWholeLine(dc, next, nextLength);
        const char* rest = next;
        while (*rest == ' ' || *rest == '\t')
            ++rest;
        // A folded line grows only while it stays below 4093 characters.
        int restLength = nextLength - static_cast<int>(rest - next);
        if (length + 1 + restLength < 4093) {
            buffer[length++] = ' ';
            std::memcpy(buffer + length, rest, static_cast<size_t>(restLength));
            length += restLength;
            buffer[length] = '\0';
        }
    }
    return true;
}

const char* SkipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

int CountLeadingBlanks(const char* text)
{
    int n = 0;
    while (text[n] == ' ' || text[n] == '\t')
        ++n;
    return n;
}
