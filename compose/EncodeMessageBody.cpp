// EncodeMessageBody: the loop over the text and the attached files of one
// body, the splitting of files into posts and the subject suffixes.
#include "compose/EncodeMessageBody.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compose/HeaderWords.h"
#include "core/NumberFormat.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"

namespace {

// One row of the extension table; extension has no dot and is matched without regard to case, and
// inlineShown chooses between the two dispositions.
struct ContentType
{
    const char* extension;
    const char* type;
    bool inlineShown;
};

constexpr ContentType kContentTypes[] = {
    {"au", "audio/basic", true},     {"avi", "video/msvideo", false},
    {"bmp", "image/x-MS-bmp", true}, {"gif", "image/gif", true},
    {"jpg", "image/jpeg", true},     {"jpeg", "image/jpeg", true},
    {"jpe", "image/jpeg", true},     {"jp", "image/jpeg", true},
    {"mpg", "video/mpeg", false},    {"mpeg", "video/mpeg", false},
    {"mid", "audio/x-midi", true},   {"sit", "application/x-stuffit", false},
    {"wav", "audio/wav", true},      {"zip", "application/x-zip-compressed", false},
};

// Gives null for a name without a dot or with an unlisted extension; MimeContentType and
// MimeDisposition turn that into their defaults.
const ContentType* FindContentType(const char* name)
{
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr)
        return nullptr;
    for (const ContentType& entry : kContentTypes)
        if (CompareNoCase(dot + 1, entry.extension) == 0)
            return &entry;
    return nullptr;
}

// Cuts blanks and control characters off the end in place. The cast to unsigned keeps bytes above
// 127, such as UTF-8 text, from counting as negative and being cut.
void TrimControlTail(char* text)
{
    size_t n = std::strlen(text);
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32)
        text[--n] = '\0';
}

// Why a body could not be written whole: the failing step and its file.
std::string FailureText(const char* what, const std::string& path)
{
    char text[600];
    // A path too long for the buffer is cut; snprintf still ends the text with a NUL.
    std::snprintf(text, sizeof text, "%s %s", what, path.c_str());
    return text;
}

}  // namespace

// Values under 100, zero and negative ones included, mean no splitting, as do those above the
// limit; 100 itself is kept.
int64_t SplitSizeFromSetting(int64_t value) { return value < 100 || value > kNoSplitLimit ? kNoSplitLimit : value; }

const char* MimeContentType(const char* name)
{
    const ContentType* entry = FindContentType(name);
    return entry ? entry->type : "application/octet-stream";
}

const char* MimeDisposition(const char* name)
{
    const ContentType* entry = FindContentType(name);
    return entry && entry->inlineShown ? "inline" : "attachment";
}

// Takes what follows the last slash, so a path ending in one gives an empty name. Control
// characters become '_', because a CR or LF would break the header or begin line the name is put
// into.
std::string AttachmentName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '_';
    return name;
}

// Puts a backslash before quotes and backslashes; the surrounding quotes are left to the caller.
std::string QuotedParameter(const std::string& name)
{
    std::string out;
    out.reserve(name.size() + 4);
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

void PartSubjectSuffix(int method, const char* name, int64_t size, int32_t part, int32_t total,
                       char out[kSubjectSuffixSize])
{
    char sizeText[64] = "";
    if (size != 0 && cfg.fileSizeInSubject != 0) {
        if (size <= 9999)
            std::snprintf(sizeText, sizeof sizeText, "%ld Bytes", static_cast<long>(size));
        else if (size <= 999999)
            std::snprintf(sizeText, sizeof sizeText, "%.1lf KBytes", static_cast<double>(size) / 1000.0);
        else
            std::snprintf(sizeText, sizeof sizeText, "%.1lf MBytes", static_cast<double>(size) / 1000000.0);
    }
    const char* tail = method == kEncodeMime ? " MIME" : method == kEncodeYenc ? " yEnc" : "";
    if (total > 1) {
        char counter[40];
        FormatPartCounter(counter, part, total);
        std::snprintf(out, kSubjectSuffixSize, " - \"%s\" %s %s%s", name, counter, sizeText, tail);
    } else {
        std::snprintf(out, kSubjectSuffixSize, " - \"%s\" %s%s", name, sizeText, tail);
    }
    // Without a size and a method tail the format leaves a blank at the end.
    TrimControlTail(out);
}

// An approximation for PlanParts, not a buffer bound. For yEnc it adds 2 percent for escapes and 2
// bytes per 128 characters: 100000 bytes give 102000 + 1592 + 300 = 103892.
int64_t EstimateEncodedSize(int method, int64_t n)
{
    switch (method) {
    case kEncodeUu: return 4 * n / 3 + 3 * (n / 45) + 200;
    case kEncodeMime: return 4 * n / 3 + 2 * (n / 57) + 200;
    default: {
        const int64_t m = n + n / 50;
        return m + 2 * (m / 128) + 300;
    }
    }
}

namespace {

// A line that starts an encoded file: UU's "begin NNN name", yEnc's "=ybegin",
// or the MIME delimiter (the text then has a part header of its own).
bool StartsEncodedFile(const std::string& line)
{
    if (line.compare(0, 8, "=ybegin ") == 0 || line == kMimeDelimiter)
        return true;
    // The length test comes first, as it covers the indexed characters up to line[9], and it asks
    // for at least one character of a name: "begin 644 a" has 11.
    return line.size() > 10 && line.compare(0, 6, "begin ") == 0 && line[6] >= '0' && line[6] <= '7' &&
           line[7] >= '0' && line[7] <= '7' && line[8] >= '0' && line[8] <= '7' && line[9] == ' ';
}

}  // namespace

// Looks only at the text before the first encoded file, whose data may hold eight-bit bytes of its
// own. A file that cannot be opened counts as having none.
bool BodyTextHasEightBit(const char* bodyPath, bool encrypt)
{
    eioclass file;
    if (!file.Open(bodyPath, "rb", encrypt))
        return false;
    // Kept across blocks, so a line cut by a block's end is still tested whole.
    std::string line;
    char block[16384];
    for (;;) {
        const int64_t got = file.Read(block, sizeof block);
        if (got <= 0)
            break;
        for (const char* c = block; c < block + got; ++c) {
            if (*c != '\n') {
                line += *c;
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Must precede the eight-bit test, or a begin line with a non-ASCII file name would
            // count as text.
            if (StartsEncodedFile(line))
                return false;
            if (HasEightBitBytes(line))
                return true;
            line.clear();
        }
    }
    // The last line may lack a newline and has not been tested in the loop.
    return !StartsEncodedFile(line) && HasEightBitBytes(line);
}

namespace {

// Splits the file just opened into parts when its estimate exceeds limit
// (never MIME, whose parts are never split).
void PlanParts(int method, int64_t limit, EncodeState* st)
{
    const int64_t size = st->inputSize;
    const int64_t estimate = EstimateEncodedSize(method, size);
    // One part then covers the whole file. An estimate up to 99 bytes over the limit also ends as
    // one part, through the 100 taken off in the division below.
    if (method == kEncodeMime || limit <= 0 || limit >= estimate) {
        st->totalParts = st->currentPart = 1;
        st->partSize = size;
        return;
    }
    // More parts than bytes would leave parts empty (and a part size of 0).
    const int64_t total = std::clamp<int64_t>((estimate + limit - 100) / limit, 1, std::max<int64_t>(size, 1));
    st->totalParts = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    // Rounded up: 100000 bytes of yEnc with a limit of 50000 are estimated at 103892, which makes
    // 3 parts of 33334 at first.
    int64_t partSize = (size + total - 1) / total;
    if (method == kEncodeUu)
        partSize = (partSize + 44) / 45 * 45;
    partSize = std::min(partSize, size);
    // Shrinks the part until the file holds total whole ones: 100000 / 33334 is 2, so 33333 is
    // taken and the last part gets the remaining byte too. Testing partSize > 1 first keeps an
    // empty file's 0 from being a divisor.
    while (partSize > 1 && size / partSize < total)
        partSize--;
    st->partSize = partSize;
    st->currentPart = 1;
}

}  // namespace

// Writes one body per call and keeps its place in st, so the caller repeats the call with the same
// st and attachments until it gets NothingLeft. A split file stays open between calls, one part
// going into each body.
BodyResult EncodeMessageBody(bool emailMode, const char* bodyPath, bool encrypt, const char* text, int method,
                             int64_t splitSize, const std::vector<OutgoingAttachment>& attachments, EncodeState* st,
                             BodyOutput* out, EncodeListener* listener)
{
    out->subjectSuffix[0] = '\0';
    out->bytes = out->lines = 0;
    out->error.clear();
    // Tested before the body is opened, so the closing call creates no file.
    if (st->textWritten && !st->fileInProgress && st->nextAttachment >= attachments.size())
        return BodyResult::NothingLeft;

    BodyWriter body;
    // Nothing in st has changed yet, so this return does not need fail().
    if (!body.Open(bodyPath, encrypt)) {
        out->error = FailureText("Error creating", bodyPath);
        return BodyResult::Failed;
    }
    // Removes the partial body and gives up the file in progress; nextAttachment is not set back.
    // The message is passed by value and so is built from st->inputPath before CloseInput runs.
    auto fail = [&](std::string error) {
        body.Close();
        unlink(bodyPath);
        st->CloseInput();
        st->fileInProgress = false;
        out->error = std::move(error);
        return BodyResult::Failed;
    };

    const bool mime = method == kEncodeMime;
    if (!st->textWritten) {
        const char* t = text ? text : "";
        const size_t length = std::strlen(t);
        if (mime && length > 0 && !attachments.empty())
            WriteMimeTextPart(&body, HasEightBitBytes(t, length));
        body.WriteCountedText(t, length);
        // Encoded data must start on a new line; testing for length 0 first avoids reading before
        // the text.
        if (length == 0 || t[length - 1] != '\n')
            body.WriteCountedText("\r\n", 2);
        st->textWritten = true;
    }
    int64_t limit = mime ? kNoSplitLimit : splitSize;
    // The file was left open by the previous call, which wrote the part before this one.
    if (st->fileInProgress) {
        st->currentPart++;
        PartSubjectSuffix(method, st->inputName.c_str(), st->inputSize, st->currentPart, st->totalParts,
                          out->subjectSuffix);
    }

    bool attachmentWritten = false;  // an attachment part is in this body
    for (;;) {
        if (st->nextAttachment >= attachments.size() && !st->fileInProgress)
            break;
        // Text that alone reaches the limit goes out as a body of its own; the attachments then
        // start with the next call.
        if (!mime && body.GetBytes() >= limit &&
            (!st->fileInProgress || st->currentPart < st->totalParts || st->totalParts == 1))
            break;
        if (!st->fileInProgress) {
            const OutgoingAttachment& attachment = attachments[st->nextAttachment++];
            // The index has already moved on, so a file that cannot be opened is reported and
            // skipped, not tried again.
            if (!st->OpenInput(attachment)) {
                if (listener)
                    listener->AttachmentNotOpened(attachment.path.c_str());
                else
                    ErrorMessageBox("Error opening %s", attachment.path.c_str());
                continue;
            }
            st->fileInProgress = true;
            st->beginWritten = false;
            // Reset per file, not per part: the trailer takes it beside the part's own CRC.
            st->fileCrc = 0;
            PlanParts(method, limit, st);
            if (st->totalParts > 1) {
                if (attachmentWritten) {
                    // A split file starts a post of its own: taken again by the next call.
                    st->CloseInput();
                    st->fileInProgress = false;
                    st->nextAttachment--;
                    break;
                }
                PartSubjectSuffix(method, st->inputName.c_str(), st->inputSize, 1, st->totalParts, out->subjectSuffix);
            } else if (!attachmentWritten) {
                // Only the first file of a body names it in the subject; files added later leave
                // the suffix alone.
                PartSubjectSuffix(method, st->inputName.c_str(), st->inputSize, 1, 1, out->subjectSuffix);
            }
        }
        const bool lastPart = st->currentPart >= st->totalParts;
        // The last part takes all the input left, which makes up for the rounding in PlanParts.
        // The limit stays lifted for files added after it in this call.
        if (lastPart) {
            st->partSize = st->InputLeft();
            limit = kNoSplitLimit;
        }
        const char* name = st->inputName.c_str();
        // yEnc needs a begin line with its byte range in each part, while UU and MIME write theirs
        // once per file. The start is taken before encoding; part 2 of the example in PlanParts
        // runs from 33333 to 66666.
        if (method == kEncodeYenc) {
            const int64_t begin = st->inputTaken;
            WriteYencBegin(&body, st->currentPart, st->totalParts, st->inputSize, name, begin,
                           std::min(begin + st->partSize, st->inputSize));
        } else if (!st->beginWritten) {
            if (method == kEncodeUu)
                WriteUuBegin(&body, name);
            else
                WriteMimePartHeader(&body, name);
        }
        st->beginWritten = true;

        bool read;
        if (method == kEncodeYenc) {
            uint32_t partCrc = 0;
            int64_t partBytes = 0;
            read = YencEncodePart(st, &body, st->partSize, &partCrc, &partBytes);
            WriteYencEnd(&body, st->currentPart, st->totalParts, st->inputSize, partBytes, partCrc, st->fileCrc);
        } else if (method == kEncodeUu) {
            read = UuEncodeFile(st, &body, limit);
            if (lastPart)
                WriteUuEnd(&body);
        } else {
            read = Base64EncodeFile(st, &body);
        }
        // A trailer may already have been written by now, but fail() removes the whole body.
        if (!read)
            return fail(FailureText("Error reading", st->inputPath));
        attachmentWritten = true;
        // Leaves the input open and fileInProgress set, from which the next call continues.
        if (!lastPart)
            break;
        st->CloseInput();
        st->fileInProgress = false;
        st->filesFinished++;
        // In a post each file gets its own body, and clearing textWritten repeats the text in the
        // next one. In email mode the loop goes on to put the remaining files in the same body.
        if (!emailMode) {
            if (st->nextAttachment < attachments.size()) {
                st->textWritten = false;
                break;
            }
        }
    }
    if (mime && attachmentWritten)
        body.Printf("%s\r\n", kMimeClosingDelimiter);
    const int64_t bytes = body.GetBytes();
    const int64_t lines = static_cast<int64_t>(body.GetLines());
    // The counts are read before closing and reach out only when Close succeeds; otherwise the
    // body is removed.
    if (!body.Close())
        return fail(FailureText("Error writing", bodyPath));
    out->bytes = bytes;
    out->lines = lines;
    return BodyResult::Written;
}
