#pragma once
// UU: the start and end lines, the data-line decoder and a file decoder that
// the message decoder drives line by line or block by block, as for yEnc:
//   offset = FindUuStart(line)          // -1: not a UU start line
//   GetUuFileName(line, offset, ...)
//   UuFileDecoder dec(sink)             // sink null: file not kept
//   feed each following line (text from the offset on) until FeedLine says End
//   result = dec.Finish()               // result.ended false: no "end" line
#include <cstddef>
#include <cstdint>

#include "decoding/UuYencSink.h"

constexpr size_t kUuNameSize = 400;

// Start offset of a UU start line: the number of blanks before "begin "
// followed by a digit 0 to 7; -1 otherwise.
int FindUuStart(const char* line, size_t length);

// The file name of a start line: after "begin", the blanks, the mode digits
// and the blanks; characters below '!' at the end removed; what follows the
// last '\' or ':'; at most 398 characters, terminated. Not yet cleaned: the
// caller runs the shared file-name cleaners. Returns the name's length.
size_t GetUuFileName(const char* line, size_t length, int offset, char* out, size_t size);

// True when text (from the start offset) is exactly "end".
bool IsUuEndLine(const char* text, size_t length);

// One data line: the first character gives the count n = (c - 32) mod 64
// (0 for a character at or below the blank); the following characters give
// three bytes per four. A line too short for its count gives zeros for the
// missing characters (encoders strip trailing blanks, and a blank stands for
// 0). Writes exactly n bytes (at most 63) and never reads past the line.
// Returns n.
int DecodeUuLine(const char* text, size_t length, uint8_t* out);

// Whether a line inside a UU body is data. Its characters must all be UU
// characters (blank to grave accent; a first character at or below the blank
// gives an empty data line), and the characters after the first must number
// what its count needs, give or take what encoders and mail gateways do: up
// to two characters more (full last groups, grave-accent or blank padding, a
// check character; blanks at the end do not count) or fewer. A line much shorter than its count is data only
// when the count is usualCount, the file's full-line count: old encoders wrote
// blanks for zero and gateways stripped them at line ends, but a separator
// line such as uuenview's "_=_ " between parts must not pass as 63 bytes.
bool IsUuDataLine(const char* text, size_t length, int usualCount);

// The count of full lines assumed before a file's first full line: what
// uuencode, uuenview and most other encoders write.
constexpr int kUuUsualCount = 45;

struct UuFileResult
{
    bool ended = false;        // the "end" line was seen
    bool writeFailed = false;  // the sink refused bytes
    int64_t bytes = 0;
    uint32_t dataLines = 0;        // data lines that gave at least one byte
    uint32_t skippedLines = 0;     // lines in the body that were not data
    bool shortLineInside = false;  // a line shorter than the file's full lines was followed by more data
};

class UuFileDecoder
{
public:
    enum class Line
    {
        Data,  // a data line (possibly giving no bytes)
        End,   // "end": the file is complete; call Finish
    };

    explicit UuFileDecoder(DecodeSink* sink);
    ~UuFileDecoder();
    UuFileDecoder(const UuFileDecoder&) = delete;
    UuFileDecoder& operator=(const UuFileDecoder&) = delete;

    // One line as the line reader gives it, from the start offset on.
    Line FeedLine(const char* text, size_t length);

    struct Progress
    {
        size_t consumed = 0;  // raw bytes used, whole lines (LF included)
        uint32_t lines = 0;   // lines read
    };
    // Fast path over raw article bytes: decodes data lines (TrimDecodeLine and
    // the offset applied here) and stops before the "end" line, which the
    // caller reads and passes to FeedLine, and before an unfinished last line
    // unless atEnd.
    Progress FeedBlock(const char* data, size_t length, int offset, bool atEnd);

    // Writes what is gathered and returns the outcome. Call once.
    UuFileResult Finish();

private:
    void Flush();
    void DecodeLine(const char* text, size_t length);

    DecodeSink* m_sink;
    uint8_t* m_buffer;
    size_t m_used = 0;
    uint32_t m_pendingLines = 0;
    UuFileResult m_result;
    int m_fullCount = 0;       // the largest count of the file's data lines so far
    bool m_shortSeen = false;  // a data line with fewer bytes than m_fullCount was read
};
