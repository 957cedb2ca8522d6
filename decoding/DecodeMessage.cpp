// DecodeMessage: set-up, the header scan, the hand-off of single parts, the
// body dispatch and the texts after the body.
#include "decoding/DecodeMessage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/HeaderWords.h"
#include "core/IgBase.h"
#include "core/NumberFormat.h"
#include "core/Paths.h"
#include "core/Protection.h"
#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "decoding/BinHex.h"
#include "decoding/Bpst.h"
#include "decoding/DecodeMessageUuYenc.h"
#include "decoding/DecoderHooks.h"
#include "decoding/Html.h"
#include "decoding/Mime.h"
#include "decoding/NzbClass.h"
#include "decoding/PartsDb.h"
#include "decoding/QuotedPrintable.h"
#include "decoding/Uu.h"
#include "decoding/Yenc.h"
#include "storage/Message.h"

namespace {

// Header-only messages are marked as having no body.
constexpr uint32_t kFlagNoBody = 0x2;
// Attachments bigger than this are not read for an .nzb summary.
constexpr int64_t kMaxNzbSummaryBytes = int64_t{256} << 20;
// Bounds the walk in FindAttachedFile; a matching file further down the list is not found, and its
// summary text is then left out.
constexpr int kMaxAttachedLookups = 100;

// Copies the text after a field name: blanks (and with dashes, '-') skipped, up
// to the first control character, at most keep characters.
void TakeFieldText(const char* text, char* out, int keep, bool dashes)
{
    // The caller's out must hold keep + 1 characters. With dashes, "Subject: -- holiday" yields
    // "holiday".
    while (*text == ' ' || *text == '\t' || (dashes && *text == '-'))
        ++text;
    int n = 0;
    // The cast keeps bytes from 0x80 up in the copy, which a signed char would make negative. A
    // tab inside the text is below 0x20 and ends the copy.
    while (n < keep && static_cast<unsigned char>(text[n]) >= 0x20)
        ++n;
    std::memcpy(out, text, static_cast<size_t>(n));
    out[n] = '\0';
}

// An empty line counts as blank too, so a line of nothing but spaces or tabs ends a header block
// just as an empty one does.
bool IsBlankLine(const char* line)
{
    for (; *line != '\0'; ++line)
        if (*line != ' ' && *line != '\t')
            return false;
    return true;
}

// The value of a header line after its field name; empty when the line is no longer.
const char* FieldValue(const char* line, size_t nameLength)
{
    return std::strlen(line) > nameLength ? line + nameLength : "";
}

// Lines a header scan tries as the start of an encoded body; true when one took it.
bool TryEncodedStart(DecodeControl* dc)
{
    // UU is not tried here, because ScanHeaderBlock stops before a UU start and leaves that line
    // pushed back for the body scan.
    if (TryYenc(dc) || TryBpst(dc) || DecodeBinHex(dc))
        return true;
    if (const char* html = FindHtmlStart(dc->line)) {
        WriteHtmlBody(dc, html, nullptr);
        return true;
    }
    return false;
}

// Lines TryEncodedStart may take besides UU and yEnc starts.
bool IsOtherEncodedStart(const char* line)
{
    return HasPrefixNoCase(line, "<<BPST") || IsBinHexBanner(line) || FindHtmlStart(line) != nullptr;
}

// Returns true for every field it knows, even one that changes nothing, so ScanHeaderBlock does
// not try that line as an encoded body. The Content-* parsers get only dc, not line, so a caller
// must pass the text that stands in dc->line, as both do.
bool ParseHeaderField(DecodeControl* dc, const char* line)
{
    if (HasPrefixNoCase(line, "Subject:")) {
        char subject[kDecodeSubjectSize];
        // Both local buffers have the size of their DecodeControl fields, so the memcpy after
        // decoding copies the whole array with its terminator.
        TakeFieldText(line + 8, subject, kDecodeSubjectSize - 2, true);
        DecodeHeaderWords(subject, kDecodeSubjectSize);
        std::memcpy(dc->subject, subject, sizeof subject);
        dc->source->SetSubject(subject);
        // DecodeMessage has already copied the source's subject to the result, so a header field
        // fills it only when it was empty. The Subject of an enclosed message therefore does not
        // replace the one shown.
        if (dc->result->Subject()[0] == '\0')
            dc->result->SetSubject(subject);
    } else if (HasPrefixNoCase(line, "Date:")) {
        double date = ParseRfc822Date(SkipBlanks(FieldValue(line, 5)), 0);
        dc->source->SetDate(date);
        dc->result->SetDate(date);
    } else if (HasPrefixNoCase(line, "From:")) {
        char from[kDecodeFromSize];
        TakeFieldText(line + 5, from, kDecodeFromSize - 1, false);
        DecodeHeaderWords(from, kDecodeFromSize);
        std::memcpy(dc->from, from, sizeof from);
        dc->source->SetFrom(from);
        dc->result->SetFrom(from);
    } else if (HasPrefixNoCase(line, "Newsgroups:")) {
        int count = 1;
        // One group more than there are commas: "Newsgroups: a.b,c.d,e.f" has two commas and
        // counts 3.
        for (const char* p = line; *p != '\0'; ++p)
            count += *p == ',';
        dc->result->SetCrosspostCount(count);
    } else if (HasPrefixNoCase(line, "Lines:") || HasPrefixNoCase(line, "Bytes:")) {
        // Known fields that change nothing: the result counts what it holds.
    } else if (HasPrefixNoCase(line, "Message-ID:")) {
        char id[kMsgMessageIdSize];
        // The prefix test has matched 11 characters, so line + 11 is at worst the terminator and
        // gives an empty value.
        CopyString(id, SkipBlanks(line + 11), sizeof id);
        dc->result->SetMessageId(id);
    } else if (HasPrefixNoCase(line, "References:")) {
        dc->result->SetReferences(SkipBlanks(line + 11));
    } else if (HasPrefixNoCase(line, "MIME-Version:")) {
        dc->mimeSeen = 1;
    } else if (HasPrefixNoCase(line, "Content-Type:")) {
        dc->mimeSeen = 1;
        ParseContentType(dc);
    } else if (HasPrefixNoCase(line, "Content-Disposition:")) {
        dc->mimeSeen = 1;
        ParseContentDisposition(dc);
    } else if (HasPrefixNoCase(line, "Content-Transfer-Encoding:")) {
        dc->mimeSeen = 1;
        ParseTransferEncoding(dc);
    } else {
        // Tells the header scan that the line is no known field and may be the start of an encoded
        // body.
        return false;
    }
    return true;
}

// Reads one header block; reset clears the part's name, kind and encoding first.
bool ScanHeaderBlock(DecodeControl* dc, bool echo, bool skipBlanks, bool reset)
{
    // Without the reset a part that names no type or encoding would take over those of the part
    // before it. ScanInlineMimeHeader passes false because it has already parsed the block's first
    // field, which a reset would wipe.
    if (reset) {
        dc->partName[0] = '\0';
        dc->contentKind = kContentText;
        dc->transferEncoding = kEncodingNone;
    }
    // Blank lines before the header would otherwise end the block at once, since the main loop
    // takes a blank line as the end of the header.
    if (skipBlanks) {
        for (;;) {
            if (!ReadDecodeLine(dc))
                return false;
            if (!IsBlankLine(dc->line)) {
                // The first line with text belongs to the header, so it goes back for the main
                // loop to read again.
                PushBackLine(dc, dc->line);
                break;
            }
        }
    }
    for (;;) {
        // The line is looked at before it is read as a header line: a line that
        // starts an encoded body is the body's first line, not part of the
        // header. It is not echoed (the body, or the fallback to text from it,
        // shows it once), and a UU or yEnc start keeps its next line, which may
        // begin with a blank, from being folded into it.
        if (!ReadDecodeLine(dc))
            return false;
        const size_t length = static_cast<size_t>(dc->lineLength);
        const bool uuOrYenc = FindUuStart(dc->line, length) >= 0 || FindYencStart(dc->line, length) >= 0;
        const bool otherStart = !uuOrYenc && IsOtherEncodedStart(dc->line);
        // Pushed back in either case: a body start must be the next line the body scan reads, and
        // a header line must be read again by ReadHeaderLine, which folds its continuation lines.
        PushBackLine(dc, dc->line);
        if (uuOrYenc)
            return true;
        if (!ReadHeaderLine(dc, dc->line, echo && !otherStart))
            return false;
        const char* line = dc->line;
        // Folding may have made the line longer than the physical line ReadDecodeLine measured,
        // and the decoders tried below work on dc and its lineLength.
        dc->lineLength = static_cast<int>(std::strlen(line));
        if (IsBlankLine(line))
            return true;
        // Known fields come first, so a field line is never offered to the decoders. A line that
        // is neither a field nor a body start, such as "X-Trace: abc", just lets the loop go on.
        if (ParseHeaderField(dc, line))
            continue;
        // The decoder has already taken the start of the body, so the header is over even though
        // no blank line was seen.
        if (TryEncodedStart(dc))
            return true;
        // Not a body after all (a BPST line without name or size): a header line.
        if (otherStart && echo)
            AppendTextLine(dc, line);
    }
}

// The attribute lets the compiler check the arguments: the format is parameter 2 and its values
// start at parameter 3.
void AppendFormatted(Message* result, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(Message* result, const char* format, ...)
{
    char text[1200];
    va_list args;
    va_start(args, format);
    // Longer output is cut to 1199 characters and stays terminated, so a long subject or tag loses
    // its end but cannot overrun text.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    result->AppendString(text);
}

// The first attached file (among the first 100) whose normalised extension is ext.
bool FindAttachedFile(Message* result, const char* ext, char* path)
{
    int i = 0;
    for (const MsgAttachedFile* f = result->GetAttachedFiles(); f != nullptr && i < kMaxAttachedLookups;
         f = f->next, ++i) {
        char found[64];
        GetFileExtension(f->path, found, sizeof found, true);
        // The first match wins; path must have room for kPathSize characters and is left untouched
        // when nothing matches.
        if (CompareNoCase(found, ext) == 0) {
            CopyString(path, f->path, kPathSize);
            return true;
        }
    }
    return false;
}

// Runs after the body is decoded, since it looks for the file in the result's attachment list.
// Without an mp3 there, or when its tags cannot be read, the text stays as it is.
void AppendMp3Text(DecodeControl* dc)
{
    char path[kPathSize];
    if (!FindAttachedFile(dc->result, "mp3", path))
        return;
    Mp3TagInfo info;
    if (!info.ReadFile(path, dc->group != nullptr && dc->group->FilesEncrypted()))
        return;
    dc->result->AppendString("\r\n\r\n------------  MP3 Tag Information  ------------\r\n\r\n");
    for (int i = 0; i < Mp3TagInfo::kFieldCount; ++i) {
        const std::string& value = info.fields[i];
        // A tempo of "0" is treated as not given; in any other field "0" is printed.
        if (value.empty() || (i == Mp3TagInfo::kBeatsPerMinute && value == "0"))
            continue;
        AppendFormatted(dc->result, " %s: %s\r\n", Mp3TagInfo::kLabels[i], value.c_str());
    }
    char size[32];
    FormatInt64Commas(info.fileSize, size, 1, 21);
    AppendFormatted(dc->result, " MP3 size: %s\r\n", size);
}

// Like the MP3 text it needs the finished attachment list. Each failure before the first append
// returns without a word, so the article never shows half a heading.
void AppendNzbText(DecodeControl* dc)
{
    char path[kPathSize];
    if (!FindAttachedFile(dc->result, "nzb", path))
        return;
    const bool encrypted = dc->group != nullptr && dc->group->FilesEncrypted();
    char stored[kPathSize];
    // CheckFile needs the name the file has on disk, which differs from path when the group
    // encrypts its files. ReadFileString below gets the plain path and the encrypted flag instead.
    if (encrypted)
        EncryptPathName(path, stored);
    else
        CopyString(stored, path, sizeof stored);
    // A huge attachment is not parsed: the summary is a courtesy, not worth the memory.
    if (CheckFile(stored) > kMaxNzbSummaryBytes)
        return;
    // The returned text belongs to this function and is freed right after parsing, before
    // Summarize runs, so the parser must not keep pointers into it.
    char* text = ReadFileString(path, encrypted);
    if (text == nullptr)
        return;
    NzbClass nzb;
    int files = 0;
    int parts = 0;
    int64_t total = 0;
    NzbFileEntry* fileList = nullptr;
    NzbGroupEntry* groupList = nullptr;
    const bool parsed = nzb.Parse(text, dc->subject, FileNameFromPath(path));
    memfree(text);
    if (!parsed || !nzb.Summarize(&files, &parts, &total, &fileList, &groupList))
        return;
    Message* r = dc->result;
    r->AppendString("\r\n\r\n  ----------  Summary Of Information In The NZB File  ----------\r\n\r\n");
    AppendFormatted(r, " Number of files: %d\r\n", files);
    AppendFormatted(r, " Total number of message parts: %d\r\n", parts);
    char size[64];
    FormatSize(total, size, false);
    AppendFormatted(r, " Total size of files: %s\r\n", size);
    r->AppendString("\r\n Click the name of the nzb file show above to begin downloading this set of files.\r\n");
    r->AppendString("\r\n  ---  Files That This NZB File Will Download  ---\r\n\r\n");
    int number = 1;
    for (NzbFileEntry* f = fileList; f != nullptr; f = f->next, ++number) {
        char subject[kMsgSubjectSize];
        CopyString(subject, f->subject ? f->subject : "", sizeof subject);
        // Works on a local copy, so the part counter is cut from the shown line while the list
        // entry keeps its subject.
        CutPartCounter(subject, false);
        AppendFormatted(r, "%3d:  %s\r\n", number, subject);
    }
    r->AppendString("\r\n  ---  Newsgroups Where These Files Are Located  ---\r\n\r\n");
    for (NzbGroupEntry* g = groupList; g != nullptr; g = g->next)
        AppendFormatted(r, "  %s\r\n", g->name ? g->name : "");
    // Both lists were handed over by Summarize and are freed only after the last loop that reads
    // them.
    FreeNzbFileList(fileList);
    FreeNzbGroupList(groupList);
}

// Deletes the files a decode kept (the result's saved-file list).
void DeleteKeptFiles(Message* result, IgBase* group)
{
    // Must run while result is still alive, because the paths come from its attachment list.
    // Unlike FindAttachedFile it walks the whole list.
    const bool encrypted = group != nullptr && group->FilesEncrypted();
    for (const MsgAttachedFile* f = result->GetAttachedFiles(); f != nullptr; f = f->next) {
        char stored[kPathSize];
        if (encrypted)
            EncryptPathName(f->path, stored);
        else
            CopyString(stored, f->path, sizeof stored);
        // With a group the deletion goes through the group that stored the file; without one the
        // file is erased directly.
        if (group != nullptr)
            group->DeleteStoredFile(stored);
        else
            EraseFile(stored);
    }
}

}  // namespace

// Returns false only when the article ends before the header does. True leaves the reader at the
// body, either behind the blank line or with a UU or yEnc start line pushed back.
bool ScanMessageHeader(DecodeControl* dc, bool echo, bool skipBlanks)
{
    return ScanHeaderBlock(dc, echo, skipBlanks, true);
}

// Decodes the content the last header described. The result is nonzero when another part follows
// and 0 when the multipart closed or the article ended; DecodeMultipart loops on it.
int DecodeBody(DecodeControl* dc, const char* boundary)
{
    // Past the depth limit the content is read as lines and opens no further level, which bounds
    // the recursion between DecodeBody and DecodeMultipart.
    if (dc->depth >= kDecodeMaxDepth)
        return ScanPlainBody(dc, boundary);
    ++dc->depth;
    int more = 0;
    // Enclosed messages are handled by another pass, not by recursion, so a message within a
    // message uses no more stack. It ends because each header scan resets the kind to text: only a
    // header that again names a message type asks for another pass.
    for (;;) {
        if (dc->contentKind == kContentMultipart) {
            char copy[kBoundarySize];
            // The headers of inner parts may overwrite dc->boundary, while this multipart must go
            // on matching its own until it closes.
            CopyString(copy, dc->boundary, sizeof copy);
            more = DecodeMultipart(dc, copy);
        } else if (dc->contentKind == kContentMessage) {
            // An enclosed message: its header decides what its body is.
            if (!ScanMessageHeader(dc, false, true)) {
                // The article ended inside the enclosed header. Leaving by break, not return, lets
                // the depth count below be taken back.
                more = 0;
                break;
            }
            if (dc->contentKind == kContentMessage)
                continue;
            continue;
        } else if (dc->contentKind == kContentBinary) {
            // Binary content that is not base64 is scanned as lines, which still finds UU, yEnc
            // and BinHex data in it.
            more = dc->transferEncoding == kEncodingBase64 ? DecodeMimePart(dc, boundary) : ScanPlainBody(dc, boundary);
        } else {
            more = dc->subtype == kSubtypeHtml ? WriteHtmlPart(dc, boundary) : ScanPlainBody(dc, boundary);
        }
        break;
    }
    --dc->depth;
    return more;
}

// The boundary must be a caller's copy, not dc->boundary itself, since the part headers read here
// may change that field. Returns 1 when this multipart closed with article left to read, else 0.
int DecodeMultipart(DecodeControl* dc, const char* boundary)
{
    if (dc->depth >= kDecodeMaxDepth)
        return ScanPlainBody(dc, boundary);
    ++dc->depth;
    int more = 0;
    // The preamble is dropped.
    bool found = false;
    while (ReadDecodeLine(dc)) {
        int match = MatchBoundary(dc->line, boundary);
        if (match == kSeparatingBoundary) {
            found = true;
            break;
        }
        // A closing boundary before any separating one means there are no parts: found stays
        // false, the part loop is skipped and the result is 0.
        if (match == kClosingBoundary)
            break;
    }
    // found does not change inside the loop; it ends through the breaks. Each pass starts just
    // behind a separating boundary, where a part's header begins.
    while (found) {
        if (!ScanMessageHeader(dc, false, true)) {
            LogEvent(g_EventLog.load(), kEventMessage, "Could not find end of message header");
            break;
        }
        if (DecodeBody(dc, boundary) == 0) {
            // This multipart closed; an enclosing one goes on unless the article ended.
            more = dc->sourceEnded ? 0 : 1;
            break;
        }
    }
    --dc->depth;
    return more;
}

bool ScanInlineMimeHeader(DecodeControl* dc, const char* boundary, int* more)
{
    (void)boundary;
    const char* line = dc->line;
    // Only plain inline text may switch to a new header this way. Once an encoding or an
    // attachment is in force, a line like "Content-Type:" is content, and at the depth limit no
    // new level may be opened. False leaves the line to the caller.
    if (dc->transferEncoding != kEncodingNone || dc->disposition != kDispositionInline || dc->depth >= kDecodeMaxDepth)
        return false;
    if (!HasPrefixNoCase(line, "Content-Type:") && !HasPrefixNoCase(line, "Content-Disposition:") &&
        !HasPrefixNoCase(line, "Content-Transfer-Encoding:"))
        return false;
    // The first field is already in dc->line, so it is parsed here and the scan then reads the
    // remaining ones without a reset.
    ParseHeaderField(dc, line);
    ScanHeaderBlock(dc, true, false, false);
    char copy[kBoundarySize];
    // Taken after the header scan, so that a boundary named by this block is the one used. An
    // empty one makes ScanPlainBody read to the end of the article.
    CopyString(copy, dc->boundary, sizeof copy);
    *more = DecodeBody(dc, copy);
    return true;
}

// Reads lines until a boundary or the end of the article, handing encoded data to its decoder and
// appending the rest as text. Returns 1 at a separating boundary, else 0, unless another decoder
// takes over the body and supplies the result.
int ScanPlainBody(DecodeControl* dc, const char* boundary)
{
    if (dc->transferEncoding == kEncodingBase64) {
        // A name or an attachment disposition makes the base64 data a file; without either it is
        // decoded as text.
        if (dc->disposition == kDispositionAttachment || dc->partName[0] != '\0')
            return DecodeMimePart(dc, boundary);
        return DecodeBase64Text(dc, boundary);
    }
    while (ReadDecodeLine(dc)) {
        const char* line = dc->line;
        // The boundary is tested before any decoder sees the line, so a boundary line is not taken
        // as data. A null or empty boundary matches nothing.
        if (boundary != nullptr && boundary[0] != '\0') {
            int match = MatchBoundary(line, boundary);
            if (match != kNotBoundary)
                return match == kSeparatingBoundary ? 1 : 0;
        }
        // The first decoder that accepts the line ends the chain and has read its data, so the
        // loop goes on with the line after it.
        if (TryUU(dc) || TryYenc(dc) || TryBpst(dc) || DecodeBinHex(dc))
            continue;
        if (const char* html = FindHtmlStart(line)) {
            if (WriteHtmlBody(dc, html, boundary) == 0)
                return 0;
            continue;
        }
        int more = 0;
        if (ScanInlineMimeHeader(dc, boundary, &more))
            return more;
        if (dc->transferEncoding == kEncodingQuotedPrintable) {
            // A line longer than the buffer is decoded whole, in a buffer of its own.
            std::string whole;
            std::string decoded;
            const char* text = line;
            char* out = dc->work;
            int size = kDecodeLineSize;
            if (LineHasRest(dc)) {
                // The part already in the buffer must be copied before TakeLineRest, which appends
                // the unread remainder behind it.
                whole.assign(line, static_cast<size_t>(dc->lineLength));
                TakeLineRest(dc, &whole);
                // Two bytes beyond the input leave room for a newline and the terminator: a line
                // of 5000 characters gets 5002 bytes.
                decoded.resize(whole.size() + 2);
                text = whole.c_str();
                out = decoded.data();
                size = static_cast<int>(decoded.size());
            }
            int n = DecodeQpLine(text, out, size);
            // A newline at the end marks a real line end and is replaced by "\r\n". Without one
            // the line ended in a soft break, so it is appended bare and the next joins it: "long
            // te=" and "xt" become "long text".
            if (n > 0 && out[n - 1] == '\n') {
                out[n - 1] = '\0';
                AppendTextLine(dc, out);
            } else {
                dc->result->AppendString(out);
            }
        } else {
            AppendWholeLine(dc, line, dc->lineLength);
        }
    }
    return 0;
}

// Returns a new message, or null when there is nothing to show: no source, no memory, no complete
// header, an aborted source, or a part passed on or dropped.
Message* DecodeMessage(Message* source, IgBase* group, uint32_t checkDuplicates, int wholeFile)
{
    if (source == nullptr)
        return nullptr;
    auto* dc = static_cast<DecodeControl*>(memalloc(sizeof(DecodeControl), "dcb"));
    if (dc == nullptr)
        return nullptr;
    // memalloc gives raw memory, so the object is constructed in place; its std::string member
    // needs that, and the explicit destructor call at the end matches it.
    new (dc) DecodeControl();
    dc->line = static_cast<char*>(memalloc(kDecodeLineSize, "inrec"));
    dc->work = static_cast<char*>(memalloc(kDecodeLineSize, "outrec"));
    dc->savedLine = static_cast<char*>(memalloc(kDecodeLineSize, "saverec"));
    Message* result = nullptr;
    // When a buffer is missing, result stays null and control falls through to the common
    // clean-up.
    if (dc->line != nullptr && dc->work != nullptr && dc->savedLine != nullptr) {
        dc->line[0] = dc->work[0] = dc->savedLine[0] = '\0';
        dc->source = source;
        dc->group = group;
        dc->checkDuplicates = checkDuplicates;
        dc->wholeFile = wholeFile;
        dc->partNumber = 0;
        dc->partCount = 0;
        // Bit 2 of the setting turns on signature checks, but only for a caller that asked for
        // duplicate checks.
        if (checkDuplicates != 0 && (cfg.gleanorDuplicateChecks & 2) != 0)
            dc->digestChoice = 2;

        result = MessageGet(source->GetGroupNumber());
        dc->result = result;
        dc->newsgroup = static_cast<uint32_t>(source->GetGroupNumber());
        // The source's known values go in before the header scan, so a field the header lacks
        // keeps them and one it has can replace them.
        result->SetFlags(source->GetFlags());
        result->SetDate(source->GetDate() != 0 ? source->GetDate() : GetLocalNow());
        result->SetRecord(source->GetRecord());
        result->SetArticleNumber(source->GetArticleNumber());
        result->SetTag21(source->GetTag21());
        result->SetTag47(source->GetTag47());
        result->SetDecoderFlagA(source->GetDecoderFlagA());
        result->SetDecoderFlagB(source->GetDecoderFlagB());
        // An earlier duplicate verdict is carried in here and written back to both messages at the
        // end.
        dc->duplicateChecked = source->GetDecoderFlagA() ? 1 : 0;
        dc->duplicateFound = source->GetDecoderFlagB() ? 1 : 0;
        result->SetSubject(source->Subject());
        CopyString(dc->subject, source->Subject(), sizeof dc->subject);
        CopyString(dc->from, source->From(), sizeof dc->from);
        result->SetFrom(source->From());
        result->SetMessageId(source->MessageId());
        result->SetReferences(source->References());
        result->SetSubFolder(source->GetSubFolder());
        source->Rewind();
        dc->textOutput = 1;
        dc->storeFiles = group != nullptr && (group->attachmentChoice == 2 || group->attachmentChoice == 3);

        // Echo is on, so the article's own header becomes the start of the shown text; the headers
        // of inner parts are scanned without it.
        if (!ScanMessageHeader(dc, true, false)) {
            LogEvent(g_EventLog.load(), kEventMessage, "Could not find end of message header");
            MessageRelease(result);
            result = nullptr;
        } else if (source->IsHeaderOnly()) {
            result->SetHeaderOnly(true);
            result->SetFlags(result->GetFlags() | kFlagNoBody);
        } else {
            int n = 1;
            int m = 1;
            SubjectFileName(dc->subject, dc->subjectFileName, &n, &m);
            // "(3/12)" is a valid set; "(1/1)" has too few parts and "(13/12)" a part number
            // beyond the count, so both decode as single articles.
            const bool validSet = m >= 2 && m <= 9000 && n <= m;
            // A counter that names no valid set ("(3/9001)") leaves the article a
            // single article.
            dc->partNumber = validSet ? static_cast<uint32_t>(n) : 1;
            dc->partCount = validSet ? m : 1;
            // Keeps the m >= 2 test further down in step with the validity check: a rejected
            // counter has become 1.
            m = dc->partCount;
            // A part for an interest group is not decoded alone. It goes to PartsDb or is dropped,
            // so the new result is released and the function returns null.
            if (validSet && wholeFile == 0 && group != nullptr && group->kind == kIgInterest && !group->headersOnly) {
                MessageRelease(result);
                result = nullptr;
                evlclass* log = g_EventLog.load();
                if (AnyGroupWantsFile(dc->subjectFileName, dc->newsgroup)) {
                    LogEvent(log, kEventMessage, "Passing message to multi-part: %s (%d/%d)", dc->subjectFileName, n,
                             m);
                    PartsDb::AddPart(source, dc->subjectFileName, m, n, dc->from, dc->subject);
                } else {
                    LogEvent(log, kEventMessage, "No interest group wants file %s (%d/%d)", dc->subjectFileName, n, m);
                    // Relaxed order is enough for a plain count that no other data depends on.
                    TypeExclusionCount.fetch_add(1, std::memory_order_relaxed);
                    MessageRelease(source);
                }
                // The source was given away or released above; null keeps the steps below from
                // touching it.
                source = nullptr;
            } else {
                // The partial subtype would send the article to the plain scan below; as plain it
                // is decoded by its content kind.
                if (dc->subtype == kSubtypePartial && (wholeFile != 0 || (group && group->kind == kIgInterest)))
                    dc->subtype = kSubtypePlain;
                // A fragment does not hold the complete MIME structure, so its body is scanned
                // line by line with no boundary.
                if ((dc->mimeSeen && dc->subtype == kSubtypePartial) || (m >= 2 && wholeFile == 0)) {
                    ScanPlainBody(dc, nullptr);
                } else if (dc->contentKind == kContentMultipart) {
                    char copy[kBoundarySize];
                    CopyString(copy, dc->boundary, sizeof copy);
                    DecodeMultipart(dc, copy);
                } else {
                    DecodeBody(dc, nullptr);
                }
                if (dc->mp3Stored)
                    AppendMp3Text(dc);
                if (dc->nzbStored)
                    AppendNzbText(dc);
            }
        }
        if (result != nullptr && source != nullptr && source->IsAborted()) {
            // A chain aborted after a file was kept: the post was given up, so
            // its files go too.
            DeleteKeptFiles(result, group);
            // Released only after DeleteKeptFiles has walked the attachment list it owns.
            MessageRelease(result);
            result = nullptr;
        }
        if (result != nullptr) {
            // Comes after the last text was appended, including the MP3 and NZB summaries.
            result->EndWrite();
            result->SetDecoderFlagA(dc->duplicateChecked != 0);
            result->SetDecoderFlagB(dc->duplicateFound != 0);
        }
        if (source != nullptr) {
            source->SetDecoderFlagA(dc->duplicateChecked != 0);
            source->SetDecoderFlagB(dc->duplicateFound != 0);
        }
    }
    // The buffers are reached through dc, so they go first, then the object is destroyed and its
    // memory returned.
    FreeDecodeBuffers(dc);
    dc->~DecodeControl();
    memfree(dc);
    return result;
}
