// The body file's output buffer, the attached file's input and the three
// encoders with their begin and end lines.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compose/EncodeKernels.h"
#include "compose/EncodeMessageBody.h"
#include "decoding/Crc32.h"

namespace {

// Input taken per kernel call: large enough that the per-call costs vanish,
// small enough that its encoded form fits the body buffer several times.
constexpr size_t kYencBlock = 256 << 10;
constexpr size_t kBase64Block = kBase64LineBytes * 4096;
// The read buffer holds two blocks, so a block is always contiguous.
constexpr size_t kReadBufferSize = 2 << 20;

// UU reads in blocks of 450 bytes (ten lines); once the limit is near, a read
// takes three quarters of what the limit still allows, so the post ends close
// to it. A full block writes 630 characters.
constexpr int64_t kUuBlock = 450;
// A UU line carries 45 bytes as 60 characters plus a length character and CR LF, 63 in all; ten
// lines make 630.
constexpr int64_t kUuBlockOutput = 630;
// 2000 blocks are 900,000 bytes, below the 2 MiB read buffer, so TakeInput can hand out a whole
// batch in one piece.
constexpr int64_t kUuMaxBatch = 2000;  // blocks encoded by one kernel call

}  // namespace

BodyWriter::BodyWriter() : m_buffer(kBodyBufferSize) {}

// Closes the file without flushing: a finished body has to go through Close, or the bytes still in
// the buffer never reach the file.
BodyWriter::~BodyWriter()
{
    if (m_file.IsOpen())
        m_file.Close();
}

bool BodyWriter::Open(const char* path, bool encrypt)
{
    m_used = 0;
    m_bytes = 0;
    m_lines = 0;
    m_failed = !m_file.Open(path, "wb", encrypt);
    return !m_failed;
}

// After a failed write nothing more is written, but the buffer is still emptied, so encoders can
// go on reserving room without checking; the failure shows in Close's result.
void BodyWriter::Flush()
{
    if (m_used && !m_failed && !m_file.Write(m_buffer.data(), static_cast<int64_t>(m_used)))
        m_failed = true;
    m_used = 0;
}

// Returns contiguous room for n bytes, flushing first when the rest of the buffer is too small. n
// must not exceed the buffer's size, since a flush gains no more than that. Nothing counts as
// written until Commit, which may take fewer bytes than were reserved.
uint8_t* BodyWriter::Reserve(size_t n)
{
    if (m_used + n > m_buffer.size())
        Flush();
    return m_buffer.data() + m_used;
}

void BodyWriter::Commit(size_t n, uint64_t lineFeeds)
{
    m_used += n;
    m_bytes += static_cast<int64_t>(n);
    m_lines += lineFeeds;
}

void BodyWriter::WriteCountedText(const void* bytes, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        // Reserve cannot serve more than one buffer's worth, so longer text goes in pieces.
        const size_t chunk = std::min(n, kBodyBufferSize);
        uint8_t* o = Reserve(chunk);
        std::memcpy(o, p, chunk);
        Commit(chunk, static_cast<uint64_t>(std::count(p, p + chunk, '\n')));
        p += chunk;
        n -= chunk;
    }
}

void BodyWriter::WriteCountedText(const char* text) { WriteCountedText(text, std::strlen(text)); }

void BodyWriter::Printf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, for example 1500, while the array holds
    // 1023 characters and the NUL; the smaller count is written. A negative result writes nothing.
    if (n > 0)
        WriteCountedText(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

bool BodyWriter::Close()
{
    Flush();
    const bool closed = m_file.Close();
    // The file is closed even after a failed write, and a failing close counts as a failure too,
    // so true means that every flush and the close succeeded.
    m_failed = m_failed || !closed;
    return !m_failed;
}

void EncodeState::Reset()
{
    CloseInput();
    textWritten = fileInProgress = beginWritten = false;
    nextAttachment = 0;
    totalParts = currentPart = 0;
    partSize = 0;
    fileCrc = 0;
    filesFinished = 0;
}

bool EncodeState::OpenInput(const OutgoingAttachment& attachment)
{
    CloseInput();
    if (!input.Open(attachment.path.c_str(), "rb", attachment.storedEncrypted, attachment.storedEncrypted))
        return false;
    inputPath = attachment.path;
    inputName = AttachmentName(attachment.path.c_str());
    // A negative length counts as an empty file.
    inputSize = std::max<int64_t>(input.GetLength(), 0);
    inputTaken = 0;
    readFailed = false;
    if (readBuffer.size() != kReadBufferSize)
        readBuffer.resize(kReadBufferSize);
    readStart = readEnd = 0;
    return true;
}

void EncodeState::CloseInput()
{
    if (input.IsOpen())
        input.Close();
    inputSize = inputTaken = 0;
    readStart = readEnd = 0;
}

// Points *data at up to want bytes inside readBuffer, valid until the next call may move or refill
// the buffer. Returns fewer than want at the end of the input or after a failed read, and 0 when
// nothing is left.
size_t EncodeState::TakeInput(size_t want, const uint8_t** data)
{
    want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), InputLeft()));
    size_t held = readEnd - readStart;
    if (held < want) {
        // The unread tail moves to the front so that the new bytes follow it directly; the ranges
        // may overlap, hence memmove.
        std::memmove(readBuffer.data(), readBuffer.data() + readStart, held);
        readStart = 0;
        readEnd = held;
        // Fill the buffer, never reading past the size the headers announce.
        const int64_t unread = InputLeft() - static_cast<int64_t>(held);
        // With 100,000 bytes held and 300,000 not yet taken, unread is 200,000 and the target
        // 300,000; a larger file stops at the buffer's size.
        size_t target = std::min(readBuffer.size(), held + static_cast<size_t>(unread));
        while (readEnd < target) {
            int64_t got = input.Read(readBuffer.data() + readEnd, static_cast<int64_t>(target - readEnd));
            // The target lies within the announced size, so an end of file here means the file is
            // shorter than announced and counts as a failed read. Bytes already read are still
            // handed out.
            if (got <= 0) {
                readFailed = true;
                break;
            }
            readEnd += static_cast<size_t>(got);
        }
        held = readEnd;
    }
    const size_t n = std::min(want, held);
    *data = readBuffer.data() + readStart;
    readStart += n;
    inputTaken += static_cast<int64_t>(n);
    return n;
}

void WriteUuBegin(BodyWriter* out, const char* name) { out->Printf("\r\n\r\nbegin 644 %s\r\n", name); }

// The lone backquote is a line of length zero, which ends the UU data.
void WriteUuEnd(BodyWriter* out) { out->WriteCountedText("`\r\nend\r\n"); }

void WriteMimeTextPart(BodyWriter* out, bool eightBit)
{
    out->Printf("%s\r\nContent-Type: text/plain; charset=%s\r\nContent-Transfer-Encoding: %s\r\n\r\n", kMimeDelimiter,
                eightBit ? "UTF-8" : "us-ascii", eightBit ? "8bit" : "7bit");
}

// Expects base64 data to follow directly: the last header ends with the blank line that separates
// headers from content.
void WriteMimePartHeader(BodyWriter* out, const char* name)
{
    const std::string quoted = QuotedParameter(name);
    out->Printf("\r\n%s\r\n", kMimeDelimiter);
    out->Printf("Content-type: %s; name=\"%s\"\r\n", MimeContentType(name), quoted.c_str());
    out->Printf("Content-disposition: %s; filename=\"%s\"\r\n", MimeDisposition(name), quoted.c_str());
    out->WriteCountedText("Content-Transfer-Encoding: base64\r\n\r\n");
}

// begin and end are offsets from 0 with end exclusive, while =ypart counts from 1 with end
// inclusive. So 0 to 500000 is written as begin=1 end=500000, and the next part starts at
// begin=500001. The name comes last because it runs to the end of the line.
void WriteYencBegin(BodyWriter* out, int32_t part, int32_t total, int64_t fileSize, const char* name, int64_t begin,
                    int64_t end)
{
    if (total > 1) {
        out->Printf("\r\n=ybegin part=%ld total=%ld line=%d size=%ld name=%s\r\n", static_cast<long>(part),
                    static_cast<long>(total), static_cast<int>(kYencLineLength), static_cast<long>(fileSize), name);
        out->Printf("=ypart begin=%ld end=%ld\r\n", static_cast<long>(begin + 1), static_cast<long>(end));
    } else {
        out->Printf("\r\n=ybegin line=%d size=%ld name=%s\r\n", static_cast<int>(kYencLineLength),
                    static_cast<long>(fileSize), name);
    }
}

// In a multipart post size is the part's own length, and only the last part carries crc32, because
// fileCrc covers the whole file only once every part has been encoded.
void WriteYencEnd(BodyWriter* out, int32_t part, int32_t total, int64_t fileSize, int64_t partBytes, uint32_t partCrc,
                  uint32_t fileCrc)
{
    if (total <= 1)
        out->Printf("=yend size=%ld crc32=%lx\r\n", static_cast<long>(fileSize), static_cast<unsigned long>(fileCrc));
    else if (part < total)
        out->Printf("=yend size=%ld part=%ld pcrc32=%lx\r\n", static_cast<long>(partBytes), static_cast<long>(part),
                    static_cast<unsigned long>(partCrc));
    else
        out->Printf("=yend size=%ld part=%ld pcrc32=%lx crc32=%lx\r\n", static_cast<long>(partBytes),
                    static_cast<long>(part), static_cast<unsigned long>(partCrc), static_cast<unsigned long>(fileCrc));
}

// Encodes until the input ends or the writer's total, headers included, reaches limit. Stopping at
// the limit also returns true and leaves the rest of the input for a later call; false means a
// read failed.
bool UuEncodeFile(EncodeState* state, BodyWriter* out, int64_t limit)
{
    const UuEncodeKernel kernel = ChosenUuEncodeKernel();
    bool first = true;
    while (state->InputLeft() > 0) {
        const int64_t allowed = limit - out->GetBytes();
        int64_t want = kUuBlock;
        // The first block ignores the limit, so every call with input left makes progress.
        if (!first) {
            // An allowance of 600 or more gives a full block, 400 gives 300 bytes, and 1 gives 0,
            // which ends the post.
            want = std::min<int64_t>(kUuBlock, allowed * 3 / 4);
            if (want <= 0)
                break;
        }
        first = false;
        if (want == kUuBlock) {
            // The blocks after this one that would be read whole as well:
            // encoding them together gives the same lines.
            const int64_t next = allowed - kUuBlockOutput;
            // 600 is the smallest allowance that still reads a full block. With allowed at 2000,
            // next is 1370 and more is 770 / 630 + 1 = 2, so three blocks go together; singly they
            // would see 2000, 1370 and 740, and the 110 then left would give a short read.
            const int64_t more = next >= 600 ? (next - 600) / kUuBlockOutput + 1 : 0;
            want = kUuBlock * std::min<int64_t>(1 + more, kUuMaxBatch);
        }
        const uint8_t* data;
        const size_t n = state->TakeInput(static_cast<size_t>(want), &data);
        if (n == 0)
            break;
        uint8_t* o = out->Reserve(UuEncodeBound(n));
        out->Commit(kernel(data, n, o), (n + kUuLineBytes - 1) / kUuLineBytes);
        if (out->GetBytes() >= limit)
            break;
    }
    return !state->readFailed;
}

bool Base64EncodeFile(EncodeState* state, BodyWriter* out)
{
    const Base64EncodeKernel kernel = ChosenBase64EncodeKernel();
    while (state->InputLeft() > 0) {
        const uint8_t* data;
        const size_t n = state->TakeInput(kBase64Block, &data);
        if (n == 0)
            break;
        uint8_t* o = out->Reserve(Base64EncodeBound(n));
        // Blocks hold whole lines, so only the last can end in a short one, which the rounding up
        // counts as a line.
        out->Commit(kernel(data, n, o), (n + kBase64LineBytes - 1) / kBase64LineBytes);
    }
    return !state->readFailed;
}

// Encodes the next partSize bytes, or what is left of the file. The checksum and column start
// afresh for each part, but column carries over between kernel calls so that lines run on across
// blocks.
bool YencEncodePart(EncodeState* state, BodyWriter* out, int64_t partSize, uint32_t* partCrc, int64_t* partBytes)
{
    const YencEncodeKernel kernel = ChosenYencEncodeKernel();
    uint32_t crc = 0;
    uint32_t column = 0;
    int64_t left = std::min(partSize, state->InputLeft());
    int64_t done = 0;
    while (left > 0) {
        const uint8_t* data;
        const size_t n = state->TakeInput(static_cast<size_t>(std::min<int64_t>(left, kYencBlock)), &data);
        if (n == 0)
            break;
        crc = Crc32Update(crc, data, n);
        left -= static_cast<int64_t>(n);
        done += static_cast<int64_t>(n);
        uint64_t lines = 0;
        uint8_t* o = out->Reserve(YencEncodeBound(n));
        const size_t written = kernel(data, n, o, &column, left == 0, &lines);
        out->Commit(written, lines);
    }
    // A nonzero column means the last line is still open; it is ended here so that =yend starts on
    // its own line.
    if (column > 0) {
        uint8_t* o = out->Reserve(2);
        o[0] = '\r';
        o[1] = '\n';
        out->Commit(2, 1);
    }
    // Joins the CRC of the earlier parts with this part's CRC and length, which avoids reading the
    // file again. Parts must be encoded in file order, and fileCrc must be 0 before a file's first
    // part; OpenInput does not clear it.
    state->fileCrc = static_cast<uint32_t>(crc32_combine(state->fileCrc, crc, static_cast<z_off_t>(done)));
    *partCrc = crc;
    *partBytes = done;
    return !state->readFailed;
}
