// MIME fields, boundaries, base64 parts and part names.
#include "decoding/Mime.h"

#include <cstdio>
#include <cstring>

#include "core/Base64Kernel.h"
#include "core/CharClass.h"
#include "core/FileNames.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/i4id.h"
#include "decoding/DecodeMessage.h"
#include "storage/Message.h"

namespace {

// Counter of the names given to nameless parts.
constexpr int kPartNameCounter = 4;

// The value of a header line after its field name; empty past the line's end.
const char* ValueAfter(const char* line, size_t nameLength)
{
    return std::strlen(line) >= nameLength ? line + nameLength : "";
}

const char* SkipBlanksAndQuotes(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '"')
        ++text;
    return text;
}

// The part name from "name", else "filename", cleaned; a name the cleaner refuses
// counts as none.
void TakePartName(DecodeControl* dc, const char* value)
{
    char name[kPartNameSize];
    if (GetHeaderParam("name", value, name, sizeof name) || GetHeaderParam("filename", value, name, sizeof name)) {
        if (!CleanFileName(name))
            name[0] = '\0';
        CopyString(dc->partName, name, sizeof dc->partName);
    }
}

uint32_t SubtypeOf(const char* text)
{
    struct Entry
    {
        const char* word;
        uint32_t subtype;
    };
    // Checked in this order; the first word the text begins with decides.
    static const Entry kSubtypes[] = {{"plain", kSubtypePlain}, {"partial", kSubtypePartial}, {"jpeg", kSubtypeJpeg},
                                      {"jpg", kSubtypeJpeg},    {"jpe", kSubtypeJpeg},        {"jp", kSubtypeJpeg},
                                      {"html", kSubtypeHtml},   {"htm", kSubtypeHtml},        {"gif", kSubtypeGif},
                                      {"mpeg", kSubtypeMpeg},   {"mpg", kSubtypeMpeg},        {"avi", kSubtypeAvi},
                                      {"mp3", kSubtypeMp3}};
    for (const Entry& e : kSubtypes)
        if (HasPrefixNoCase(text, e.word))
            return e.subtype;
    return kSubtypePlain;
}

bool IsSkippedLine(const char* line) { return line[0] == '\0' || line[0] == ' ' || line[0] == '\t'; }

}  // namespace

bool GetHeaderParam(const char* name, const char* text, char* out, int size)
{
    if (size <= 0)
        return false;
    out[0] = '\0';
    const size_t nameLength = std::strlen(name);
    const char* hit = text;
    while ((hit = FindNoCase(hit, name)) != nullptr) {
        const char* p = hit + nameLength;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != '=') {
            hit += 1;
            continue;
        }
        ++p;
        while (*p == ' ' || *p == '\t')
            ++p;
        int n = 0;
        if (*p == '"') {
            ++p;
            while (p[n] != '\0' && p[n] != '"' && n < size - 2)
                ++n;
        } else {
            while (p[n] != '\0' && n < size - 1)
                ++n;
            while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
                --n;
        }
        std::memcpy(out, p, static_cast<size_t>(n));
        out[n] = '\0';
        return n > 0;
    }
    return false;
}

void ParseContentType(DecodeControl* dc)
{
    const char* value = ValueAfter(dc->line, 13);
    TakePartName(dc, value);
    dc->contentKind = kContentParsing;
    dc->subtype = kSubtypeNone;
    if (!dc->boundaryKept)
        dc->boundary[0] = '\0';
    const char* type = SkipBlanksAndQuotes(value);
    if (HasPrefixNoCase(type, "text")) {
        dc->contentKind = kContentText;
    } else if (HasPrefixNoCase(type, "multipart")) {
        dc->contentKind = kContentMultipart;
        dc->boundaryKept = 1;
        char boundary[kBoundarySize];
        if (GetHeaderParam("boundary", value, boundary, sizeof boundary))
            CopyString(dc->boundary, boundary, sizeof dc->boundary);
    } else if (HasPrefixNoCase(type, "message")) {
        dc->contentKind = kContentMessage;
    } else if (HasPrefixNoCase(type, "image") || HasPrefixNoCase(type, "audio") || HasPrefixNoCase(type, "video") ||
               HasPrefixNoCase(type, "application")) {
        dc->contentKind = kContentBinary;
    } else {
        dc->contentKind = kContentText;
    }
    const char* slash = std::strchr(type, '/');
    dc->subtype = slash ? SubtypeOf(slash + 1) : kSubtypePlain;
}

void ParseContentDisposition(DecodeControl* dc)
{
    const char* value = ValueAfter(dc->line, 21);
    TakePartName(dc, value);
    if (HasPrefixNoCase(SkipBlanksAndQuotes(value), "attachment"))
        dc->disposition = kDispositionAttachment;
}

void ParseTransferEncoding(DecodeControl* dc)
{
    const char* value = SkipBlanks(ValueAfter(dc->line, 26));
    if (HasPrefixNoCase(value, "base64"))
        dc->transferEncoding = kEncodingBase64;
    else if (HasPrefixNoCase(value, "Quoted-Printable"))
        dc->transferEncoding = kEncodingQuotedPrintable;
    else
        dc->transferEncoding = kEncodingNone;
}

int MatchBoundary(const char* line, const char* boundary)
{
    if (boundary == nullptr || boundary[0] == '\0' || line[0] != '-' || line[1] != '-')
        return kNotBoundary;
    const size_t n = std::strlen(boundary);
    if (std::strncmp(line + 2, boundary, n) != 0)
        return kNotBoundary;
    return line[2 + n] == '-' && line[3 + n] == '-' ? kClosingBoundary : kSeparatingBoundary;
}

int DecodeBase64Text(DecodeControl* dc, const char* boundary)
{
    Base64LineDecoder decoder;
    int more = 0;
    while (ReadDecodeLine(dc)) {
        const int match = MatchBoundary(dc->line, boundary);
        if (match != kNotBoundary) {
            more = match == kSeparatingBoundary ? 1 : 0;
            break;
        }
        // Empty lines and lines that begin with a blank are no data, before the
        // first data line and after it.
        if (IsSkippedLine(dc->line))
            continue;
        ptrdiff_t n =
            decoder.DecodeLine(dc->line, static_cast<size_t>(dc->lineLength), reinterpret_cast<uint8_t*>(dc->work));
        if (n > 0)
            dc->result->Append(dc->work, n);
    }
    dc->result->Append("\n", 1);
    return more;
}

void AddTypeExtension(DecodeControl* dc, char* name)
{
    if (dc->subtype == kSubtypePlain)
        return;
    const char* dot = std::strchr(name, '.');
    if (dot != nullptr && dot[1] != '\0')
        return;
    static const char* const kExtensions[] = {"dat", "", "htm", "jpg", "gif", "mpg", "avi", "dat", "mp3"};
    const char* ext = dc->subtype < 9 ? kExtensions[dc->subtype] : "dat";
    size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == '.')
        name[--n] = '\0';
    if (n + 1 + std::strlen(ext) < static_cast<size_t>(kPartNameSize))
        std::snprintf(name + n, static_cast<size_t>(kPartNameSize) - n, ".%s", ext);
}

void MakePartFileName(DecodeControl* dc, char* name)
{
    if (dc->subjectFileName[0] == '\0' || (dc->mimeSeen && dc->boundary[0] != '\0')) {
        std::snprintf(name, kPartNameSize, "%d", static_cast<int>(g_i4id.assign(kPartNameCounter)));
        AddTypeExtension(dc, name);
        return;
    }
    CopyString(name, dc->subjectFileName, kPartNameSize);
    if (!CleanFileName(name))
        name[0] = '\0';
    // Only the first nameless part takes the subject's name.
    dc->subjectFileName[0] = '\0';
}

int DecodeMimePart(DecodeControl* dc, const char* boundary)
{
    char name[kPartNameSize];
    if (dc->partName[0] != '\0')
        CopyString(name, dc->partName, sizeof name);
    else
        MakePartFileName(dc, name);
    if (!CleanFileName(name))
        name[0] = '\0';
    // A name the cleaner refused is treated as a nameless part.
    if (name[0] == '\0')
        MakePartFileName(dc, name);
    if (std::strchr(name, '.') == nullptr)
        AddTypeExtension(dc, name);

    DecodedFile file;
    const int state = BeginDecodedFile(dc, &file, name, kFileSubjectNameFirst | kFileNoTypeCount);
    Base64LineDecoder decoder;
    int more = 0;
    while (ReadDecodeLine(dc)) {
        const int match = MatchBoundary(dc->line, boundary);
        if (match != kNotBoundary) {
            more = match == kSeparatingBoundary ? 1 : 0;
            break;
        }
        // A part whose file cannot be created is skipped to its boundary.
        if (state == kFileCreateFailed || IsSkippedLine(dc->line))
            continue;
        ptrdiff_t n =
            decoder.DecodeLine(dc->line, static_cast<size_t>(dc->lineLength), reinterpret_cast<uint8_t*>(dc->work));
        if (n > 0)
            WriteDecodedBytes(dc, &file, dc->work, n);
    }
    if (state != kFileCreateFailed)
        FinishDecodedFile(dc, &file, nullptr);
    return more;
}
