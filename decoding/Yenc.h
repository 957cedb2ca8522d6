#pragma once
// yEnc: the start and end lines, the data-line kernels and a file decoder that
// the message decoder drives line by line or, on the fast path, block by block
// from the article's memory.
//
// How the message decoder uses it (one file):
//   offset = FindYencStart(line)        // -1: not a yEnc start line
//   NormalizeYencHeader + ParseYencHeader on line + offset
//   YencFileDecoder dec(header, sink)   // sink null: file not kept
//   for each following line (text from the offset on, empty when shorter):
//       switch (dec.FeedLine(text, n)) ...    // or FeedBlock over raw memory
//   result = dec.Finish()               // CRC and size checks, warning text
// FeedLine returning NextFile means: finish this file (the checks run), then
// start the next file with the same line. When result.ended is false the
// article ended before any "=yend": the caller deletes what was written and
// falls back to text.
#include <cstddef>
#include <cstdint>

#include "core/Simd.h"
#include "decoding/UuYencSink.h"

// Characters of an article line that the decoders see; the rest is dropped.
constexpr size_t kDecodeLineMax = 4095;
// Name buffers of the start lines (398 characters and the terminator, plus room).
constexpr size_t kYencNameSize = 400;
constexpr size_t kYencWarningSize = 400;

// The line rule shared with the message decoder's line reader: of the bytes
// before a line's LF, the first kDecodeLineMax + 1 are looked at; trailing CR
// and LF characters and leading CR characters are removed, and the first
// kDecodeLineMax characters of what is left are kept. Sets *text and returns
// the length.
size_t TrimDecodeLine(const char* raw, size_t rawLength, const char** text);

// Start offset of a yEnc start line: the number of blanks before "=ybegin "
// when the line's first non-blank characters are exactly that (with the
// blank, lower case); -1 otherwise.
int FindYencStart(const char* line, size_t length);
// True when text (from the start offset) begins with "=ybegin ".
bool IsYencBeginLine(const char* text, size_t length);

// In place on a NUL-terminated line (from the start offset; buffer of at least
// kDecodeLineMax + 1 bytes): when it holds "name=" (any case), the text
// between the first 8 characters and "name=" loses its blanks, a blank is put
// after every run of digits followed by another character, and one blank and
// the text from "name=" follow. The result is cut at kDecodeLineMax
// characters. Returns the new length.
size_t NormalizeYencHeader(char* line);

struct YencHeader
{
    int lineLength = 255;           // "line="
    int64_t size = 0;               // "size=": the whole file's size, also on a part's start line
    int part = 1;                   // "part="
    char name[kYencNameSize] = {};  // raw: trimmed and cut, not yet cleaned
};
// Reads the keys from the ninth character on (see NormalizeYencHeader for the
// input). Numbers are decimal and saturate instead of overflowing. The name is
// the rest of the line after "name=", losing trailing blanks and double
// quotes, keeping what follows its last '"', ':' or '\', cut to 398
// characters. The caller runs the shared file-name cleaners on it.
void ParseYencHeader(const char* line, size_t length, YencHeader* out);

struct YencTrailer
{
    bool sizeGiven = false;
    int64_t size = 0;  // "size=" of "=yend": a part's size on a part, never the file's
    bool crcGiven = false;
    uint32_t crc = 0;  // "crc32=" (hexadecimal); "pcrc32=" is never taken
};
// Parses an "=yend" line; returns crcGiven.
bool ParseYencTrailer(const char* line, size_t length, YencTrailer* out);

// One data line (no line end): each character c gives (c - 42) mod 256, '='
// and c give (c - 106) mod 256, and an '=' at the very end ends the line.
// Writes at most length bytes to out and never reads past the line. Returns
// the bytes written. The kernel follows GetSimdLevel().
size_t DecodeYencLine(const char* line, size_t length, uint8_t* out);
// The same with a chosen kernel (tests, benchmarks); level must be supported.
size_t DecodeYencLineWith(SimdLevel level, const char* line, size_t length, uint8_t* out);

struct YencFileResult
{
    bool ended = false;        // an "=yend" line was seen; false: the article ended early
    bool writeFailed = false;  // the sink refused bytes
    int64_t bytes = 0;         // decoded bytes (also when not kept)
    uint32_t dataLines = 0;    // data lines that gave at least one byte
    uint32_t crc = 0;          // CRC-32 of the decoded bytes (zlib's value)
    int64_t declaredSize = 0;  // "size=" of the first start line
    bool crcGiven = false;     // an "=yend" carried "crc32="
    uint32_t expectedCrc = 0;  // the first "crc32=" value seen
    bool crcMismatch = false;
    bool sizeMismatch = false;            // only looked at when the CRC matched or was not given
    char warning[kYencWarningSize] = {};  // the warning line, empty when none
};

// Decodes one yEnc file (and its continuation parts in the same article).
class YencFileDecoder
{
public:
    enum class Line
    {
        Data,          // a data line, decoded
        PartLine,      // "=ypart " skipped
        End,           // "=yend" parsed; following lines are skipped until a start line
        Skipped,       // a line after "=yend" that is no start line
        Continuation,  // "=ybegin " with part 2 or more after "=yend": the same file goes on
        NextFile,      // another "=ybegin " after "=yend": Finish, then start a file with this line
    };

    // header: the parsed start line. sink null: the file is not kept; bytes
    // are still decoded, counted and checked.
    YencFileDecoder(const YencHeader& header, DecodeSink* sink);
    ~YencFileDecoder();
    YencFileDecoder(const YencFileDecoder&) = delete;
    YencFileDecoder& operator=(const YencFileDecoder&) = delete;

    // One line as the line reader gives it, from the start offset on.
    Line FeedLine(const char* text, size_t length);

    struct Progress
    {
        size_t consumed = 0;  // raw bytes used, always whole lines (LF included)
        uint32_t lines = 0;   // lines read, for the caller's lines-read count
    };
    // Fast path over raw article bytes (lines ending in LF, CR LF allowed):
    // decodes data lines, applying TrimDecodeLine and the offset itself, and
    // stops before the first line whose text begins with "=y" (or at once
    // after "=yend"), which the caller then reads and passes to FeedLine, and
    // before an unfinished last line unless atEnd. The bytes, CRC, counters
    // and line count equal those of FeedLine on the same lines.
    Progress FeedBlock(const char* data, size_t length, int offset, bool atEnd);

    // Writes what is gathered, runs the end checks and returns the outcome.
    // Call once; the decoder is spent afterwards.
    YencFileResult Finish();

    // Tests and benchmarks: decode with this level's kernel (Scalar also
    // takes the table CRC) instead of the process-wide choice. The level must
    // be supported.
    void SetSimdLevel(SimdLevel level);

private:
    void DecodeData(const char* text, size_t length);
    void Flush();

    DecodeSink* m_sink;
    size_t (*m_kernel)(const char*, size_t, uint8_t*, bool, size_t*);
    size_t (*m_linesKernel)(const char*, size_t, uint8_t*, size_t*, uint32_t*);
    uint32_t (*m_crcUpdate)(uint32_t, const void*, size_t);
    uint8_t* m_buffer;  // gathered output, written and CRC'd in blocks
    size_t m_used = 0;
    uint32_t m_pendingLines = 0;
    uint32_t m_crc = 0;
    bool m_afterEnd = false;
    YencFileResult m_result;
    YencTrailer m_lastTrailer;
};
