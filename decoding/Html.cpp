// HTML pages of an article, written as ".htm" files.
#include "decoding/Html.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/i4id.h"
#include "decoding/DecodeMessage.h"
#include "decoding/Mime.h"
#include "decoding/QuotedPrintable.h"

namespace {

// Counter of the names of HTML pages.
constexpr int kPageCounter = 6;

// Writes one page line (after quoted-printable decoding when the part uses it).
void WritePageLine(DecodeControl* dc, DecodedFile* file, const char* text, int length)
{
    if (dc->transferEncoding == kEncodingQuotedPrintable) {
        if (length < kDecodeLineSize) {
            char copy[kDecodeLineSize];
            std::snprintf(copy, sizeof copy, "%.*s", length, text);
            int n = DecodeQpLine(copy, dc->work, kDecodeLineSize);
            WriteDecodedBytes(dc, file, dc->work, n);
            return;
        }
        // A line longer than the buffers, taken whole.
        const std::string copy(text, static_cast<size_t>(length));
        std::string out(copy.size() + 2, '\0');
        int n = DecodeQpLine(copy.c_str(), out.data(), static_cast<int>(out.size()));
        WriteDecodedBytes(dc, file, out.data(), n);
    } else {
        WriteDecodedBytes(dc, file, text, length, 1);
        WriteDecodedBytes(dc, file, "\n", 1, 0);
    }
}

// Opens the page file (kept or not) and writes its first lines.
int BeginPage(DecodeControl* dc, DecodedFile* file, const char* name, bool htmlLine)
{
    // The type selection sees every page as "abc.htm".
    const bool accepted = dc->storeFiles && IsFileTypeAccepted(dc, dc->group, "abc.htm");
    int state = kFileNotKept;
    if (accepted) {
        const int saved = dc->storeFiles;
        state = BeginDecodedFile(dc, file, name, kFileNoTypeCount);
        dc->storeFiles = saved;
    } else {
        std::snprintf(file->name, sizeof file->name, "%s", name);
        file->state = kFileNotKept;
        file->bytes = 0;
    }
    if (state == kFileCreateFailed)
        return state;
    char head[kDecodeSubjectSize + 32];
    int n = std::snprintf(head, sizeof head, "%s<!--Subject: %s-->\n", htmlLine ? "<HTML>\n" : "", dc->subject);
    WriteDecodedBytes(dc, file, head, n < static_cast<int>(sizeof head) ? n : static_cast<int>(sizeof head) - 1, 0);
    return state;
}

// The line last read, whole: the line buffer, or whole with the rest of a line
// longer than it.
const char* WholeLine(DecodeControl* dc, const char* from, std::string* whole, int* length)
{
    if (!LineHasRest(dc)) {
        *length = dc->lineLength - static_cast<int>(from - dc->line);
        return from;
    }
    whole->assign(from, static_cast<size_t>(dc->lineLength - (from - dc->line)));
    TakeLineRest(dc, whole);
    *length = static_cast<int>(whole->size());
    return whole->c_str();
}

// Writes lines until "</HTML>" (written up to and including it), a boundary line
// (pushed back for the scan that follows) or the end of the article. *ended is
// set when the article ended.
void WritePageLines(DecodeControl* dc, DecodedFile* file, const char* boundary, bool* ended)
{
    *ended = true;
    while (ReadDecodeLine(dc)) {
        if (MatchBoundary(dc->line, boundary) != kNotBoundary) {
            PushBackLine(dc, dc->line);
            *ended = false;
            return;
        }
        std::string whole;
        int length = 0;
        const char* text = WholeLine(dc, dc->line, &whole, &length);
        const char* close = FindNoCase(text, "</HTML>");
        if (close != nullptr) {
            WritePageLine(dc, file, text, static_cast<int>(close - text) + 7);
            *ended = false;
            return;
        }
        WritePageLine(dc, file, text, length);
    }
}

}  // namespace

const char* FindHtmlStart(const char* line)
{
    const char* p = SkipBlanks(line);
    return HasPrefixNoCase(p, "<HTML>") ? p + 6 : nullptr;
}

int WriteHtmlBody(DecodeControl* dc, const char* position, const char* boundary)
{
    if (!(dc->storeFiles && IsFileTypeAccepted(dc, dc->group, "abc.htm")))
        TypeExclusionCount.fetch_add(1, std::memory_order_relaxed);
    char name[64];
    std::snprintf(name, sizeof name, "%d.htm", static_cast<int>(g_i4id.assign(kPageCounter)));
    // The rest of the start line is kept before the next read overwrites it.
    std::string rest;
    if (position >= dc->line && position <= dc->line + dc->lineLength) {
        int length = 0;
        const char* text = WholeLine(dc, SkipBlanks(position), &rest, &length);
        rest.assign(text, std::strlen(text));
    } else {
        rest = SkipBlanks(position);
    }
    DecodedFile file;
    if (BeginPage(dc, &file, name, true) == kFileCreateFailed)
        return 1;
    bool ended = false;
    const char* close = FindNoCase(rest.c_str(), "</HTML>");
    if (close != nullptr) {
        WritePageLine(dc, &file, rest.c_str(), static_cast<int>(close - rest.c_str()) + 7);
    } else {
        if (!rest.empty())
            WritePageLine(dc, &file, rest.c_str(), static_cast<int>(rest.size()));
        WritePageLines(dc, &file, boundary, &ended);
    }
    FinishDecodedFile(dc, &file, nullptr, kChecksHtml);
    return ended ? 0 : 1;
}

int WriteHtmlPart(DecodeControl* dc, const char* boundary)
{
    while (ReadDecodeLine(dc)) {
        if (dc->line[0] != '\0' && SkipBlanks(dc->line)[0] != '\0') {
            PushBackLine(dc, dc->line);
            break;
        }
    }
    char name[kPartNameSize];
    if (dc->partName[0] != '\0')
        CopyString(name, dc->partName, sizeof name);
    else
        std::snprintf(name, sizeof name, "%d.htm", static_cast<int>(g_i4id.assign(kPageCounter)));
    DecodedFile file;
    // A page that cannot be created is read to its boundary and its marker
    // says so; BeginPage has logged why.
    BeginPage(dc, &file, name, false);
    int more = 0;
    while (ReadDecodeLine(dc)) {
        const int match = MatchBoundary(dc->line, boundary);
        if (match != kNotBoundary) {
            more = match == kSeparatingBoundary ? 1 : 0;
            break;
        }
        std::string whole;
        int length = 0;
        const char* text = WholeLine(dc, dc->line, &whole, &length);
        WritePageLine(dc, &file, text, length);
    }
    FinishDecodedFile(dc, &file, nullptr, kChecksHtml);
    return more;
}
