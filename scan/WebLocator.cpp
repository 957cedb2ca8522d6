// The web-archive locator: fetch, read the page's markup, decode and store.
#include "scan/WebLocator.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/HeaderWords.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "decoding/DecodeMessage.h"
#include "download/ArticleDownload.h"
#include "download/DownloadResult.h"
#include "download/OisSession.h"
#include "interest/DupDb.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "storage/MbHold.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/OnlineStats.h"
#include "transfer/WebGet.h"
#include "transfer/sib.h"

namespace {

// Turns a web-archive page into a stored message. GetMsgLocMsg reads the page address and header
// fields from the record under a hold, fetches the page with no hold taken in this code, and
// passes both to ParseLocatorPage. That checks for a gone message, lets BuildLocatorMessage
// assemble headers and body from the markup, decodes the result and replaces the record under a
// new hold. The small readers search the page as one NUL-terminated string and fall back to the
// record's values. Failures and cancels go out through the session's status, the caller's text
// buffers and a kDl* code.
constexpr int kStorePriority = 6;
constexpr int kStateError = 2;
constexpr int kStateDone = 3;
constexpr int kStateStopped = 4;

// SenderOf and SubjectOf size their buffers one larger than these limits (150 and 600), so a text
// of full length still has its closing NUL.
constexpr size_t kSenderLimit = 149;
constexpr size_t kSubjectLimit = 599;
constexpr size_t kNewsgroupsLimit = 500;
constexpr size_t kDateLimit = 100;
constexpr size_t kTitleLimit = 560;
constexpr int kSubjectShown = 140;

constexpr const char* kNoHeaderText = "Error reading header message.";
constexpr const char* kNoMarkupText = "The format of this message is not valid";
constexpr const char* kUndisplayableText = "This message contains characters that cannot be displayed\r\n";

// The tails the archive adds to a subject cell.
constexpr const char* kSubjectTails[] = {" This is the only article in this thread", " View: Original Format",
                                         " View: Complete thread"};

// The text after start up to the first of the given ends (or the text's
// end), at most limit characters.
std::string Between(const char* page, const char* start, std::initializer_list<const char*> ends, size_t limit)
{
    const char* from = std::strstr(page, start);
    if (from == nullptr)
        return {};
    from += std::strlen(start);
    size_t n = std::strlen(from);
    // The nearest end wins whatever its place in the list; an end that does not occur leaves n as
    // it is, so with none found the text runs on to the limit.
    for (const char* end : ends) {
        if (const char* at = std::strstr(from, end))
            n = std::min(n, static_cast<size_t>(at - from));
    }
    return std::string(from, std::min(n, limit));
}

void CutTrailingBlanks(std::string* text)
{
    while (!text->empty() && (text->back() == ' ' || text->back() == '\t'))
        text->pop_back();
}

std::string Decoded(std::string text, bool headerWords)
{
    // The decoders change the text in place, so they get a writable, NUL-terminated copy.
    // Returning data() rebuilds the string up to the first NUL, which drops bytes left over when
    // the decoded text is shorter.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    DecodeHtmlEntities(buffer.data());
    if (headerWords)
        DecodeHeaderWords(buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

// The name is the link text after the first mailto link: <a href="mailto:x@y">Ann Lee</a> gives
// "Ann Lee". The record's sender stands in when there is no such link or no '>' after it; an empty
// link text gives an empty sender.
std::string SenderOf(const char* page, const char* recordFrom)
{
    const char* mail = std::strstr(page, "mailto:");
    const char* close = mail != nullptr ? std::strchr(mail, '>') : nullptr;
    if (close == nullptr)
        return recordFrom != nullptr ? recordFrom : "";
    const char* from = close + 1;
    while (*from == ' ' || *from == '\t')
        ++from;
    const char* end = std::strchr(from, '<');
    size_t n = end != nullptr ? static_cast<size_t>(end - from) : std::strlen(from);
    n = std::min(n, kSenderLimit);
    std::vector<char> buffer(from, from + n);
    // Padding with NULs to the full size ends the text and lets DecodeHeaderWords work with all
    // 150 bytes, not just the length of the raw name.
    buffer.resize(kSenderLimit + 1, '\0');
    DecodeHeaderWords(buffer.data(), static_cast<int>(buffer.size()));
    UnescapeQuotes(buffer.data());
    return buffer.data();
}

// The steps build on each other: entities are decoded first, so that blanks and encoded words
// appear as plain characters, then header words, and the archive's tails are cut last from the
// readable text.
std::string SubjectOf(const char* page, const char* recordSubject)
{
    if (std::strstr(page, "<td>Subject: ") == nullptr)
        return recordSubject != nullptr ? recordSubject : "";
    std::string subject = Between(page, "<td>Subject: ", {"</td>"}, kSubjectLimit);
    std::vector<char> buffer(subject.begin(), subject.end());
    buffer.push_back('\0');
    DecodeHtmlEntities(buffer.data());
    subject = buffer.data();
    CutTrailingBlanks(&subject);
    buffer.assign(subject.begin(), subject.end());
    buffer.resize(kSubjectLimit + 1, '\0');
    DecodeHeaderWords(buffer.data(), static_cast<int>(buffer.size()));
    subject = buffer.data();
    // Starting at the full length leaves a subject without a tail whole. With several tails the
    // earliest one cuts: "Boats View: Original Format View: Complete thread" becomes "Boats".
    size_t cut = subject.size();
    for (const char* tail : kSubjectTails) {
        if (const char* at = FindNoCase(subject.c_str(), tail))
            cut = std::min(cut, static_cast<size_t>(at - subject.c_str()));
    }
    subject.erase(cut);
    return subject;
}

// The framed title of the first "class=mo " in [from, to) (to null: the
// page's end), or empty.
std::string TitleIn(const char* from, const char* to)
{
    const char* mark = std::strstr(from, "class=mo ");
    // strstr searches to the end of the page, so a mark at or past to belongs to a later message
    // and is refused here. The title attribute gets the same check below.
    if (mark == nullptr || (to != nullptr && mark >= to))
        return {};
    const char* title = std::strstr(mark, "title=\"");
    if (title == nullptr || (to != nullptr && title >= to))
        return {};
    // Skips the 7 characters of title=" to reach the value, which runs to the next quote or,
    // without one, to the end of the page, cut at kTitleLimit.
    title += 7;
    const char* end = std::strchr(title, '"');
    size_t n = end != nullptr ? static_cast<size_t>(end - title) : std::strlen(title);
    n = std::min(n, kTitleLimit);
    return "\r\n ----------  " + std::string(title, n) + "  ----------\r\n\r\n";
}

// The next message anchor (name=" followed by msg_) at or after from.
const char* NextAnchor(const char* from)
{
    for (const char* p = std::strstr(from, "name=\""); p != nullptr; p = std::strstr(p + 1, "name=\"")) {
        // p + 6 is the first character after name=". Anchors with other names are passed over, and
        // the search resumes one character further on.
        if (std::strncmp(p + 6, "msg_", 4) == 0)
            return p;
    }
    return nullptr;
}

// The body after an anchor: from after its "</a>" (and line ends) to the
// first closing div that no opening div before it matches. Returns where
// the body ended.
const char* BodyAfter(const char* anchor, std::string* out)
{
    const char* close = std::strstr(anchor, "</a>");
    // Without a closing tag nothing is added. The result must still lie past the anchor, or
    // BuildLocatorMessage's loop would find the same anchor again and never end.
    if (close == nullptr)
        return anchor + 1;
    const char* p = close + 4;
    while (*p == '\r' || *p == '\n')
        ++p;
    const char* start = p;
    int depth = 0;
    for (; *p != 0; ++p) {
        // The character after "<div" is checked so that a longer tag name starting the same way
        // does not raise the depth. For "a<div>b</div>c</div>d" the depth goes 1, 0, and the
        // second closing tag ends the body, giving "a<div>b</div>c". Inner markup stays in the
        // text.
        if (std::strncmp(p, "<div", 4) == 0 && (p[4] == '>' || p[4] == ' ')) {
            ++depth;
        } else if (std::strncmp(p, "</div>", 6) == 0) {
            if (depth == 0)
                break;
            --depth;
        }
    }
    out->append(start, static_cast<size_t>(p - start));
    return p;
}

// The date of a Date cell, or -1 when the text is no date. The news-date
// reader takes a text in no known form as six hours old; here such a cell
// must leave the record's date, so a text without a numeric date goes to
// the header-form reader, which answers with the default.
double CellDate(const char* text)
{
    if (std::strpbrk(text, "/-") != nullptr)
        return ParseNewsDate(text, -1);
    return ParseRfc822Date(text, -1);
}

// Accepts a missing buffer, cuts a long value to fit with its NUL, and writes an empty text for a
// null value.
void SetText(char* text, int size, const char* value)
{
    if (text != nullptr && size > 0)
        std::snprintf(text, static_cast<size_t>(size), "%s", value != nullptr ? value : "");
}

void StatusText(OisSession* session, const char* text)
{
    if (session->status != nullptr)
        session->status->SetText(text);
}

void StatusFinal(OisSession* session, const char* text, int state)
{
    if (session->status != nullptr)
        session->status->SetFinal(text, state);
}

// A session may have no status, as in the helpers above. The text is set both as the error and as
// the final text, with the error state.
void StatusError(OisSession* session, const char* text)
{
    if (session->status != nullptr) {
        session->status->SetErrorText(text);
        session->status->SetFinal(text, kStateError);
    }
}

// The lines of a text: each line end closes one, and a last line without
// one counts too.
int32_t LineCount(const std::string& text)
{
    // "a\nb" has one line end plus an open last line, so 2; "a\n" gives 1 and an empty text 0.
    // Counting in 64 bits lets the result be clamped to INT32_MAX rather than wrap.
    const int64_t ends = std::count(text.begin(), text.end(), '\n');
    const int64_t lines = ends + (!text.empty() && text.back() != '\n' ? 1 : 0);
    return static_cast<int32_t>(std::min<int64_t>(lines, INT32_MAX));
}

// A cancel or delete of the current message, as its code, else 0.
int CancelOf(OisSession* session)
{
    // A cancel can come from the session's own state or from the request's flags, and the request
    // may be null. Delete is tested first, so it wins when both a delete and a stop are set.
    const mrb* request = session->request;
    const int state = session->CancelState();
    if (state == kDlDeleted || (request != nullptr && request->withdrawn.load() != 0))
        return kDlDeleted;
    if (state == kDlStopped || (request != nullptr && request->cancelRequested.load() != 0))
        return kDlStopped;
    return 0;
}

// The common exit for a cancel: ends the message on the session, fills both text buffers and the
// status, and hands back the code from CancelOf. Callers must first release their hold and their
// messages.
int Canceled(OisSession* session, int code, char* errorText, char* failureText, int failureSize)
{
    session->MessageDone();
    SetText(errorText, kLocatorErrorSize, kDownloadCanceledText);
    SetText(failureText, failureSize, kDownloadCanceledText);
    StatusFinal(session, kDownloadCanceledText, kStateStopped);
    return code;
}

// The session's stop and the user's cancel end the fetch's waits.
class LocatorWatch final : public WebFetchWatch
{
public:
    explicit LocatorWatch(OisSession* session) : m_session(session) {}
    // The stop flag is read here but not directly by CancelOf. If it ends the fetch while CancelOf
    // still gives 0, GetMsgLocMsg reports kDlConnectFailed and not a cancel.
    bool Stopped() const override { return m_session->stop.load() != 0 || CancelOf(m_session) != 0; }

private:
    // Borrowed, not owned; the watch lives on GetMsgLocMsg's stack, within the caller's use of the
    // session.
    OisSession* m_session;
};

}  // namespace

bool LocatorPageSaysGone(const char* page)
{
    // Any one of the phrases is enough. The first two must match exactly, the last in any letter
    // case.
    return std::strstr(page, "Unable to retrieve the requested document") != nullptr ||
           std::strstr(page, "did not match any documents.") != nullptr ||
           FindNoCase(page, "The document has moved") != nullptr;
}

LocatorMessage BuildLocatorMessage(const char* page, const char* recordFrom, const char* recordSubject,
                                   double recordDate)
{
    LocatorMessage m;
    m.from = SenderOf(page, recordFrom);
    m.headers += "From: " + m.from + "\r\n";
    m.subject = SubjectOf(page, recordSubject);
    m.headers += "Subject: " + m.subject + "\r\n";
    // A page without this cell gets no Newsgroups line at all. Line ends also stop the text, so
    // markup that breaks within the cell does not carry raw line breaks into the header.
    if (std::strstr(page, "<td>Newsgroups: ") != nullptr)
        m.headers += "Newsgroups: " +
                     Decoded(Between(page, "<td>Newsgroups: ", {"</td>", "\r", "\n"}, kNewsgroupsLimit), false) +
                     "\r\n";
    // The record's date holds unless the cell gives a positive one; CellDate's -1 for unreadable
    // text therefore changes nothing.
    m.date = recordDate;
    if (std::strstr(page, "<td>Date: ") != nullptr) {
        std::string text = Between(page, "<td>Date: ", {"</td>", "\r", "\n"}, kDateLimit);
        CutTrailingBlanks(&text);
        text = Decoded(text, false);
        const double parsed = CellDate(text.c_str());
        if (parsed > 0)
            m.date = parsed;
    }
    char line[160];
    // Only the header line is converted to UTC. m.date keeps the local value, which
    // ParseLocatorPage later sets on the message.
    FormatDate(line, "Date: %u GMT\r\n", LocalToUtc(m.date));
    m.headers += line;
    m.headers += "\r\n";

    m.body = TitleIn(page, nullptr);
    const char* anchor = NextAnchor(page);
    // With no message anchor the body is an explanation in place of the text, after the title if
    // one was found. The headers are still complete, so the result is stored like another message.
    if (anchor == nullptr) {
        m.body += std::strstr(page, "page contains characters that cannot be correctly displayed") != nullptr
                      ? kUndisplayableText
                      : kNoMarkupText;
        return m;
    }
    const char* after = BodyAfter(anchor, &m.body);
    // A page can hold several messages; they are joined in page order. Each further title is
    // looked for only between the end of the last body and the next anchor, so a message without a
    // title does not take its successor's.
    while ((anchor = NextAnchor(after)) != nullptr) {
        m.body += TitleIn(after, anchor);
        after = BodyAfter(anchor, &m.body);
    }
    return m;
}

int GetMsgLocMsg(OisSession* session, int32_t record, const char* subject, uint32_t flags, char* errorText,
                 char* failureText, int failureSize)
{
    // The marks are cleared before the new record number is published, so a mark set by someone
    // who has already seen that number is not wiped.
    session->deletedMark.store(0);
    session->cancelledMark.store(0);
    session->currentMessage.store(record);
    igclass* group = session->group;
    MsgBase* base = group != nullptr ? group->OpenMessageBase(kStorePriority) : nullptr;
    char messageId[kMbMessageIdSize] = {};
    char recordSubject[kMbSubjectSize] = {};
    char from[kMbFromSize] = {};
    char address[kMbText45Size] = {};
    double date = 0;
    bool present = false;
    if (base != nullptr) {
        // The fields are copied into local buffers within this block, so the message base need not
        // be held during the slow fetch. A missing group, base or record leaves present false.
        MbHold hold(base, "GetMsgLocMsg", false, kStorePriority);
        present = base->ReadRecord(record);
        if (present) {
            base->GetMessageId(messageId, sizeof messageId);
            base->GetSubject(recordSubject, sizeof recordSubject);
            base->GetFrom(from, sizeof from);
            base->GetText45(address, sizeof address);
            date = base->GetDate();
        }
    }
    if (!present) {
        SetText(errorText, kLocatorErrorSize, kNoHeaderText);
        StatusError(session, kNoHeaderText);
        return kDlNoHeader;
    }
    // "Requesting: " takes 12 characters, the subject at most 140 and the NUL one: 153 of the 156
    // bytes.
    char shown[kSubjectShown + 16];
    std::snprintf(shown, sizeof shown, "Requesting: %.*s", kSubjectShown, subject != nullptr ? subject : "");
    StatusText(session, shown);

    LocatorWatch watch(session);
    char message[kLocatorErrorSize] = {};
    std::optional<WebPage> page;
    {
        WebFetchHandle fetch;
        if (WebGet(address, &fetch, message, sizeof message, &watch))
            page = WebGetReply(fetch.get(), message, sizeof message, kLocatorReadSeconds);
        // The handle closes the connection here, after the read returned.
    }
    if (!page) {
        // A cancel also makes the fetch fail, through LocatorWatch, so it is asked about first;
        // otherwise it would be shown as a connection error.
        if (const int cancel = CancelOf(session))
            return Canceled(session, cancel, errorText, failureText, failureSize);
        SetText(errorText, kLocatorErrorSize, message);
        StatusError(session, message);
        session->MessageDone();
        return kDlConnectFailed;
    }
    return ParseLocatorPage(session, page->Text(), record, messageId, date, from, flags, errorText, failureText,
                            failureSize);
}

// Each way out of this function calls MessageDone once, directly or through Canceled. failureText
// is written only on a cancel; other failures use errorText or the return code.
int ParseLocatorPage(OisSession* session, const char* page, int32_t record, const char* messageId, double date,
                     const char* from, uint32_t flags, char* errorText, char* failureText, int failureSize)
{
    if (LocatorPageSaysGone(page)) {
        SetText(errorText, kLocatorErrorSize, kLocatorGoneText);
        StatusError(session, kLocatorGoneText);
        session->MessageDone();
        return kDlErrorText;
    }
    igclass* group = session->group;
    MsgBase* base = group != nullptr ? group->OpenMessageBase(kStorePriority) : nullptr;
    Message* raw = nullptr;
    if (base != nullptr) {
        MbHold hold(base, "ParseMsgLoc1", false, kStorePriority);
        // Loaded under the hold, but filled and decoded after it has gone out of scope. From here
        // raw must be released on every path.
        raw = base->LoadMessage(record, false);
    }
    if (raw == nullptr) {
        SetText(errorText, kLocatorErrorSize, kNoHeaderText);
        StatusError(session, kNoHeaderText);
        session->MessageDone();
        return kDlNoHeader;
    }
    // The fallback subject comes from the loaded message, while sender and date come from the
    // caller's copies of the record.
    const LocatorMessage built = BuildLocatorMessage(page, from, raw->Subject(), date);
    raw->SetFrom(built.from.c_str());
    raw->SetSubject(built.subject.c_str());
    raw->SetDate(built.date);
    // Headers go in before the body; they already end with the empty line that separates the two.
    // EndWrite closes the text before it is stored or decoded.
    raw->AppendString(built.headers.c_str());
    raw->Append(built.body.data(), static_cast<int64_t>(built.body.size()));
    raw->EndWrite();
    if (cfg.storeUndecoded)
        raw->Store();
    if (session->status != nullptr) {
        session->status->SetTotal(0);
        session->status->SetText("Decoding the message");
    }
    Message* result = DecodeMessage(raw, group, 1, 0);
    if (result == nullptr) {
        MessageRelease(raw);
        session->MessageDone();
        return kDlUnavailable;
    }
    // Copied while raw is still held, since raw is released on the next line.
    result->SetNewsgroupName(raw->NewsgroupName());
    MessageRelease(raw);
    // The decoder counts only the lines of the files it wrote (none for a
    // plain body), and the search gave the record no count: the row shows
    // the lines of the body the page gave.
    result->SetLines(LineCount(built.body));

    StatusText(session, "Storing the message");
    // The built headers have no Message-ID line, so the id is taken from the record.
    result->SetMessageId(messageId);
    MbHold hold(base, "ParseMsgLoc2", false, kStorePriority);
    // The last look for a cancel, made under the hold just before the record is replaced. On a
    // cancel the old record stays, and the decoded result is aborted and released.
    if (const int cancel = CancelOf(session)) {
        hold.Release();
        result->AbortMessage();
        MessageRelease(result);
        return Canceled(session, cancel, errorText, failureText, failureSize);
    }
    // The header-only, failed, queued and downloading marks no longer apply now that the message
    // has a body; other flags are kept.
    result->SetFlags(result->GetFlags() & ~(kMsgHeaderOnly | kMsgFailed | kMsgQueued | kMsgDownloading));
    result->SetRecord(record);
    // A lost file skips the replacement altogether. Either failure leaves through the same cleanup
    // and is reported as a full disk.
    if (result->IsFileLost() || !base->ReplaceMessage(result, false)) {
        hold.Release();
        result->AbortMessage();
        MessageRelease(result);
        session->MessageDone();
        SetText(errorText, kLocatorErrorSize, "Insufficient free disk space. See Configure/General.");
        return kDlDiskFull;
    }
    // Read back from the message after the replacement and kept in a local, because result is
    // released before the return. The counts below are reached only when storing worked.
    const int32_t stored = result->GetRecord();
    GetOnlineStats().CountMessage();
    group->AddNewCount(1);
    hold.Release();
    StatusFinal(session, "Finished getting the message", kStateDone);
    session->MessageDone();
    // The notice goes out after the hold is released, and result must stay alive through it and
    // through the duplicate entry below.
    MsgNotify(group, result, static_cast<int32_t>(flags), nullptr);
    // The id is noted as a duplicate only once the message is stored, so a failed or cancelled
    // fetch does not enter it here. An empty id is left out.
    if (cfg.duplicateMessageExclusion && session->server != nullptr && result->MessageId()[0] != '\0')
        undupmsg::Add(result->MessageId(), session->server->id);
    MessageRelease(result);
    return stored;
}
