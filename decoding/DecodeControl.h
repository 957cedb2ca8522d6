#pragma once
// The state of one message decode: the article being read, the message being
// built, the group that receives the files, the MIME state of the current part
// and the three line buffers. One DecodeControl lives for one DecodeMessage
// call on the caller's thread; every decoder of an encoding works on it.
//
// Lines: a line read from the article keeps at most kDecodeLineChars characters
// in the line buffer, without its line end. The rest of a longer line stays
// unread (lineCut): the text writers take it with AppendLineRest or TakeLineRest,
// so text keeps every line whole; for every other reader the next read drops it,
// and such a line counts as one line. linesRead counts
// the lines taken from the article; a pushed-back line is given back to that
// count, so at any time linesRead - 1 lines lie before the current line. The
// fallback to text finds a start line again by that count.
#include <cstddef>
#include <cstdint>
#include <string>

class Message;
class IgBase;

// Line buffers hold a line of at most kDecodeLineChars characters and its terminator,
// with a few bytes of room that line decoders may use.
constexpr int kDecodeLineSize = 4101;
constexpr int kDecodeLineChars = 4095;
// MIME parts nest no deeper than this; deeper content is read as plain text, so a
// hostile article cannot exhaust a thread's stack.
constexpr int kDecodeMaxDepth = 32;

constexpr int kBoundarySize = 251;  // 250 characters
constexpr int kPartNameSize = 400;
constexpr int kDecodeSubjectSize = 600;
constexpr int kDecodeFromSize = 150;

// Content kinds of the current part.
constexpr int kContentParsing = 0;    // while a content type is being read
constexpr int kContentText = 1;       // text, also the default
constexpr int kContentMultipart = 2;  // multipart/...
constexpr int kContentBinary = 3;     // image, audio, video, application
constexpr int kContentMessage = 4;    // message/...

// Subtypes; each names the extension a nameless part gets (AddTypeExtension).
constexpr uint32_t kSubtypeNone = 0;     // no Content-Type seen: ".dat"
constexpr uint32_t kSubtypePlain = 1;    // plain or unknown: no extension
constexpr uint32_t kSubtypeHtml = 2;     // ".htm"
constexpr uint32_t kSubtypeJpeg = 3;     // ".jpg"
constexpr uint32_t kSubtypeGif = 4;      // ".gif"
constexpr uint32_t kSubtypeMpeg = 5;     // ".mpg"
constexpr uint32_t kSubtypeAvi = 6;      // ".avi"
constexpr uint32_t kSubtypePartial = 7;  // ".dat"
constexpr uint32_t kSubtypeMp3 = 8;      // ".mp3"

constexpr int kDispositionInline = 1;
constexpr int kDispositionAttachment = 2;

constexpr int kEncodingNone = 0;  // none or unknown
constexpr int kEncodingQuotedPrintable = 1;
constexpr int kEncodingBase64 = 2;

struct DecodeControl
{
    Message* source = nullptr;  // the article, read from its start line by line
    Message* result = nullptr;  // the message being built
    IgBase* group = nullptr;    // receives the files
    uint32_t newsgroup = 0;     // the source's newsgroup number
    int linesRead = 0;          // lines taken from the source (see above)
    uint32_t partNumber = 1;    // n of a subject naming part n of m
    int partCount = 1;          // m of that subject
    uint32_t digestChoice = 0;  // 2 (SHA-1) when signatures are checked, else 0
    int mimeSeen = 0;
    int contentKind = kContentText;
    uint32_t subtype = kSubtypeNone;
    int disposition = kDispositionInline;
    int transferEncoding = kEncodingNone;
    int charPosition = 0;       // the BinHex character reader's place in line
    char* line = nullptr;       // "inrec": the current line
    char* work = nullptr;       // "outrec": a line decoder's output
    char* savedLine = nullptr;  // "saverec": a pushed-back line
    int lineLength = 0;         // length of the text in line after ReadDecodeLine into it
    int savedLength = 0;        // length of savedLine
    char boundary[kBoundarySize] = {};
    char partName[kPartNameSize] = {};
    char subject[kDecodeSubjectSize] = {};
    char from[kDecodeFromSize] = {};
    char subjectFileName[kPartNameSize] = {};
    int textOutput = 1;
    int storeFiles = 0;  // the group stores files (attachment choice 2 or 3)
    int savedLinePending = 0;
    int boundaryKept = 0;
    uint32_t checkDuplicates = 0;
    uint32_t duplicateFound = 0;
    uint32_t duplicateChecked = 0;
    int wholeFile = 0;
    int nzbStored = 0;
    int mp3Stored = 0;
    int depth = 0;             // nesting of header blocks and MIME parts now open
    bool textShown = false;    // the fallback showed the rest of the article: nothing more is decoded
    bool sourceEnded = false;  // a read found the end of the source
    // The block reader: once a UU or yEnc data loop starts on a plain article
    // (no part chain), the article's bytes come through this refill buffer, so
    // the file decoders can take many lines at once from memory. From then on
    // every line read takes its bytes from here too, until the source is rewound.
    char* raw = nullptr;      // kDecodeRawSize bytes, made on first use
    size_t rawStart = 0;      // first unread byte in raw
    size_t rawEnd = 0;        // end of the bytes read into raw
    bool rawActive = false;   // lines come from raw, not from the source's own reader
    bool rawDrained = false;  // the source has given its last byte
    // The rest of a line longer than the line buffer (see above): lineCut for the
    // line last read, savedCut for the pushed-back line (which is always that
    // line). The rest is in raw from rawStart when restInRaw, else in restCarry
    // from restCarryAt (bytes the source gave beyond what the buffer kept) and
    // then in the source.
    bool lineCut = false;
    bool savedCut = false;
    bool restInRaw = false;
    std::string restCarry;
    size_t restCarryAt = 0;
};

// Bytes of the block reader's refill buffer.
constexpr size_t kDecodeRawSize = 64 * 1024;

// The next line into buffer (kDecodeLineSize bytes): the saved line when one is
// pending, else the next line of the source without its trailing CR and LF and
// without leading CR characters. Returns true with *length (when given) set; false
// at the end of the source (buffer empty).
bool ReadDecodeLine(DecodeControl* dc, char* buffer, int* length = nullptr);
// The same into dc->line, setting dc->lineLength.
bool ReadDecodeLine(DecodeControl* dc);
// Whether the line last read has an unread rest. Not while a line is pushed
// back: the rest is then that line's, for when it is read again.
inline bool LineHasRest(const DecodeControl* dc) { return dc->lineCut && !dc->savedLinePending; }
// Appends the rest of the line last read to the result, when ReadDecodeLine cut
// it: the line's bytes after those in the buffer, without its trailing CR and LF
// characters. Nothing when the line was whole.
void AppendLineRest(DecodeControl* dc);
// The same rest appended to out.
void TakeLineRest(DecodeControl* dc, std::string* out);
// Reads past the rest of the line last read, when it was cut.
void DropLineRest(DecodeControl* dc);
// Appends the line last read (length bytes of text, its buffer), its rest and
// "\r\n" to the result: the whole line, however long.
void AppendWholeLine(DecodeControl* dc, const char* text, int length);
// Starts (or continues) block reading: true when raw holds the article's next
// bytes for a file decoder's FeedBlock, false when lines must come one at a
// time (a pushed-back line is pending, the text was shown, the source is a part
// chain, or no buffer could be had).
bool BeginBlockReading(DecodeControl* dc);
// Moves the unread bytes to the front of raw and reads more behind them. False
// when raw is full of one unfinished line (the line reader then cuts it, leaving
// its rest for the next refills) or block reading is off.
bool RefillBlock(DecodeControl* dc);
// Test seam: off makes every line go through the line reader one at a time, so
// tests can compare both paths; on (the default) allows block reading.
void SetDecodeBlockReading(bool on);
// Rewinds the source to its first line and stops block reading.
void RewindDecodeSource(DecodeControl* dc);
// Frees the line and refill buffers of a DecodeControl.
void FreeDecodeBuffers(DecodeControl* dc);
// Copies line to the saved line; the next read returns it. The line counts as not
// read yet.
void PushBackLine(DecodeControl* dc, const char* line);
// One logical header line into buffer: following lines that begin with a blank or
// a tab are appended after one blank, without their leading blanks and tabs, while
// the line stays below 4093 characters; the first other line is pushed back. With
// echo every physical line read is appended to the result followed by "\r\n".
// False at the end of the source.
bool ReadHeaderLine(DecodeControl* dc, char* buffer, bool echo);
// Appends text and "\r\n" to the result.
void AppendTextLine(DecodeControl* dc, const char* text);
// The line's first non-blank character.
const char* SkipBlanks(const char* text);
// Blanks before the first other character.
int CountLeadingBlanks(const char* text);
