#pragma once
// The body writer of the outbox: EncodeMessageBody writes the body file of one
// outbox record, the message text and the attached files encoded as UU, MIME
// base64 or yEnc. For e-mail every file goes into one body; for news each
// call writes one post, a file larger than the split size going out in
// numbered parts, and gives the subject suffix that names the file and part.
// The caller calls it until it reports that nothing is left.
//
// Files are read in large blocks and encoded by the kernels of
// EncodeKernels.h into one output buffer. Every write, read and the close are
// checked: a body that could not be written whole fails the call.
//
// Runs on any thread; one EncodeState is used by one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "compose/OutgoingMessage.h"
#include "core/eioclass.h"

// Encoding methods (settings 52 for news, 53 for e-mail).
constexpr int kEncodeUu = 1;
constexpr int kEncodeMime = 2;
constexpr int kEncodeYenc = 3;

// The limit that means no splitting: e-mail bodies, MIME, a file's last part.
constexpr int64_t kNoSplitLimit = 599999999;
// The split size of setting 54: below 100 or above kNoSplitLimit means no splitting.
int64_t SplitSizeFromSetting(int64_t value);

// The MIME boundary: the header parameter, the delimiter lines in the body and
// the closing delimiter.
constexpr const char kMimeBoundary[] = "----------------Vantle042856";
constexpr const char kMimeDelimiter[] = "------------------Vantle042856";
constexpr const char kMimeClosingDelimiter[] = "------------------Vantle042856--";

// Subject suffix: up to 91 characters and the terminator.
constexpr int kSubjectSuffixSize = 92;

// Content type and disposition by the text after the first '.' of a file name
// (compared ignoring case): "image/jpeg" and "inline" for "jpg", ...;
// "application/octet-stream" and "attachment" for any other.
const char* MimeContentType(const char* name);
const char* MimeDisposition(const char* name);

// The name an attached file goes out under: the path after its last '/', each
// control character made '_' (a name reaches header lines and subjects).
std::string AttachmentName(const char* path);
// The same inside a quoted MIME parameter: '"' and '\' escaped with '\'.
std::string QuotedParameter(const std::string& name);

// The suffix of a post's subject: " - \"NAME\" SIZE" for one part, with the
// part counter "(07/12)" before the size for several, " MIME" or " yEnc"
// appended for those methods; the size text ("%ld Bytes", "%.1lf KBytes",
// "%.1lf MBytes") only for a size above 0 with setting 399 on; trailing
// characters of code 32 or less removed.
void PartSubjectSuffix(int method, const char* name, int64_t size, int32_t part, int32_t total,
                       char out[kSubjectSuffixSize]);

// The header lines of a message without MIME parts whose text holds a byte
// above 127: the composer's text is UTF-8 and goes out as it is.
constexpr const char kUtf8TextHeaderLines[] =
    "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n";

// True when the text at the start of a body file this writer made holds a
// byte above 127. The text is the lines before the first encoded file (UU's
// "begin NNN" line, yEnc's "=ybegin" line or the MIME delimiter): encoded
// data and the file names on those lines are not text. False when the file
// cannot be read (sending it fails then anyway).
bool BodyTextHasEightBit(const char* bodyPath, bool encrypt);

// Encoded sizes the splitting decisions assume.
int64_t EstimateEncodedSize(int method, int64_t size);

// The output of one body: one buffer over the body file, counting bytes and
// line feeds. The first failed write sticks; Close reports it.
class BodyWriter
{
public:
    BodyWriter();
    ~BodyWriter();
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    bool Open(const char* path, bool encrypt);
    // Writes text (counting its line feeds) or formatted text.
    void WriteCountedText(const void* bytes, size_t n);
    void WriteCountedText(const char* text);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Room for n bytes (at most kBodyBufferSize) at the end of the buffer; the
    // caller fills some and commits them with the line feeds they hold.
    uint8_t* Reserve(size_t n);
    void Commit(size_t n, uint64_t lineFeeds);
    // Writes the rest and closes; false when any write or the close failed.
    bool Close();

    int64_t GetBytes() const { return m_bytes; }
    uint64_t GetLines() const { return m_lines; }
    bool HasFailed() const { return m_failed; }

    static constexpr size_t kBodyBufferSize = 4 << 20;

private:
    void Flush();

    eioclass m_file;
    std::vector<uint8_t> m_buffer;
    size_t m_used = 0;
    int64_t m_bytes = 0;
    uint64_t m_lines = 0;
    bool m_failed = false;
};

// The writer's state between the calls for one message, and the attached file
// being encoded. Reset before the first call of a pass.
struct EncodeState
{
    bool textWritten = false;     // the text is in the current body
    bool fileInProgress = false;  // an attached file is open and not finished
    bool beginWritten = false;    // its begin line is written (UU)
    size_t nextAttachment = 0;    // the attachment cursor
    int32_t totalParts = 0;       // of the open file (1 when it fits)
    int32_t currentPart = 0;
    int64_t partSize = 0;  // input bytes per part (yEnc; the last part takes the rest)
    uint32_t fileCrc = 0;  // CRC-32 of the open file's bytes encoded so far (yEnc)
    int32_t filesFinished = 0;

    // The open file.
    eioclass input;
    std::string inputPath;
    std::string inputName;  // AttachmentName of the path
    int64_t inputSize = 0;  // its length when opened: the bytes that are encoded
    int64_t inputTaken = 0;
    bool readFailed = false;  // it ended or failed before inputSize bytes
    std::vector<uint8_t> readBuffer;
    size_t readStart = 0;
    size_t readEnd = 0;

    EncodeState() = default;
    EncodeState(const EncodeState&) = delete;
    EncodeState& operator=(const EncodeState&) = delete;
    // Closes the open file and clears everything.
    void Reset();
    // Opens path for encoding (a stored-encrypted file by its stored name,
    // deciphered); false when it cannot be opened.
    bool OpenInput(const OutgoingAttachment& attachment);
    void CloseInput();
    // Up to want bytes of the file (never past inputSize), contiguous; fewer
    // only at the end. A file that ends early sets readFailed.
    size_t TakeInput(size_t want, const uint8_t** data);
    int64_t InputLeft() const { return inputSize - inputTaken; }
};

// Hears of attached files that cannot be opened (skipped; the rest is still
// written). Without one the error box "Error opening %s" is shown.
class EncodeListener
{
public:
    virtual ~EncodeListener() = default;
    virtual void AttachmentNotOpened(const char* path) = 0;
};

// What EncodeMessageBody did.
enum class BodyResult
{
    NothingLeft,  // text written, no file in progress, no attachment left: no body made
    Written,      // a body file was written whole
    Failed,       // the body could not be written whole (error holds the text); its file is removed
};

struct BodyOutput
{
    int64_t bytes = 0;
    int64_t lines = 0;
    char subjectSuffix[kSubjectSuffixSize] = {};
    std::string error;
};

// Writes one body to bodyPath (enciphered with encrypt). emailMode puts every
// file into this body; in news mode one post is written. splitSize is the
// news limit (kNoSplitLimit in e-mail mode).
[[nodiscard]] BodyResult EncodeMessageBody(bool emailMode, const char* bodyPath, bool encrypt, const char* text,
                                           int method, int64_t splitSize,
                                           const std::vector<OutgoingAttachment>& attachments, EncodeState* state,
                                           BodyOutput* out, EncodeListener* listener = nullptr);

// ---- The pieces of a body (exposed for tests) ----
void WriteUuBegin(BodyWriter* out, const char* name);
void WriteUuEnd(BodyWriter* out);
// The text part's header: "charset=UTF-8" and "8bit" for a text holding a byte
// above 127 (the composer's text is UTF-8), else "charset=us-ascii" and "7bit".
void WriteMimeTextPart(BodyWriter* out, bool eightBit);
void WriteMimePartHeader(BodyWriter* out, const char* name);
void WriteYencBegin(BodyWriter* out, int32_t part, int32_t total, int64_t fileSize, const char* name, int64_t begin,
                    int64_t end);
// crc values as Crc32Update gives them.
void WriteYencEnd(BodyWriter* out, int32_t part, int32_t total, int64_t fileSize, int64_t partBytes, uint32_t partCrc,
                  uint32_t fileCrc);

// Encoders of the open file of state. UU: until the body's bytes reach limit
// or the file ends, the reads (450 bytes, then three quarters of what the
// limit still allows, at most 450) shaping the lines. Base64: to the file's
// end. yEnc: partSize bytes; *partCrc receives their CRC-32 and state's file
// CRC is extended. False when the file could not be read.
bool UuEncodeFile(EncodeState* state, BodyWriter* out, int64_t limit);
bool Base64EncodeFile(EncodeState* state, BodyWriter* out);
bool YencEncodePart(EncodeState* state, BodyWriter* out, int64_t partSize, uint32_t* partCrc, int64_t* partBytes);
