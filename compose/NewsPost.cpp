/*
 * Builds news articles from delivery records and posts them, either over the sender task's NNTP
 * session or group by group through a remailer. PostNewsMessage walks the set of newsgroups still
 * to be served, packs them into Newsgroups lines and hands each line to PostArticle, which has
 * BuildArticle fill a pooled message and then posts it with retries. A group leaves the caller's
 * set only after its post succeeded, so that set tells what remains after a failure or a
 * suspension. Header values from the record or the identity are blanked or filtered first, because
 * a stray line break would start a header of its own.
 */
#include "compose/NewsPost.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VantleVersion.h"
#include "compose/EncodeMessageBody.h"
#include "compose/HeaderWords.h"
#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "newsgroups/NgTable.h"
#include "resources/ProductAddress.h"
#include "storage/Message.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/sib.h"

namespace {

constexpr int kNewsgroupsLineMax = 499;  // the Newsgroups line without its CR LF
constexpr int kPostAttempts = 3;         // posts tried on network errors
constexpr int kRetryPauseMs = 200;

// The message a post is built in, back to the pool at the end of its scope.
struct PooledMessage
{
    // The destructor gives the message back on every return path. The struct owns the pointer, so
    // a copy of it would release the same message twice.
    Message* message = MessageGet(0);
    ~PooledMessage() { MessageRelease(message); }
};

// Disconnects only a live session but gives the session back in either case, so the task can
// Connect afresh afterwards.
void CloseConnection(Nntp* task)
{
    NntpSession* session = task->GetSession();
    if (session != nullptr && session->IsConnected())
        DisconnectSession(session, 0);
    task->GiveBackSession();
}

std::string Cut(std::string text, size_t longest)
{
    if (text.size() > longest)
        text.resize(longest);
    return text;
}

// For raw values: blanking keeps the value on its one line. Text that is already folded must go
// through AddReadyLine, since blanking would destroy its line breaks.
void AddLine(std::string* head, const char* name, const std::string& value)
{
    *head += name;
    *head += BlankedHeaderValue(value);
    *head += "\r\n";
}

// A value already made one line (blanked, perhaps encoded and folded).
void AddReadyLine(std::string* head, const char* name, const std::string& value)
{
    *head += name;
    *head += value;
    *head += "\r\n";
}

// NntpPost reports after every line; the status moves only when the whole
// percentage does, so only those reports (and the end) are passed on.
struct ThrottledProgress
{
    // -1 equals no real percentage, so the first report, even at 0 percent, is passed on.
    int64_t lastPercent = -1;
};

// With a total of 1000, done values 120 to 129 all give 12 percent and only the first is passed
// on. A negative done or a total of zero or less skips the comparison and is always reported.
void ReportPostProgress(int64_t done, int64_t total, void* context)
{
    auto* throttle = static_cast<ThrottledProgress*>(context);
    if (done >= 0 && total > 0) {
        const int64_t percent = done * 100 / total;
        if (percent == throttle->lastPercent)
            return;
        throttle->lastPercent = percent;
    }
    ReportSendProgress(done, total, nullptr);
}

// Printable ASCII without the space and the angle brackets. Bytes above 127 fail whether char is
// signed or not.
bool IsMessageIdChar(char c) { return c > ' ' && c < 127 && c != '<' && c != '>'; }

}  // namespace

// A prefix test without regard to case; whatever follows the 11 characters is not looked at. Null
// is no cancel.
bool IsCancelSubject(const char* subject) { return subject != nullptr && strncasecmp(subject, "cmsg cancel", 11) == 0; }

// Replaces byte for byte, so the length stays the same. NUL is included because the finished
// header is passed on as a C string and would end there.
std::string BlankedHeaderValue(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return text;
}

// Keeps the well-formed identifiers, joined by single spaces, and drops all other text. "<a@b> x
// <bad <c@d>" gives "<a@b> <c@d>": the scan of "<bad" stops at the space, and the search resumes
// from there.
std::string MessageIdsOnly(const std::string& references, bool firstOnly)
{
    std::string ids;
    size_t at = 0;
    while ((at = references.find('<', at)) != std::string::npos) {
        size_t end = at + 1;
        while (end < references.size() && IsMessageIdChar(references[end]))
            ++end;
        // The first "@" must lie inside the brackets with at least one character on each side. One
        // found beyond end belongs to later text and fails the last test.
        const size_t atSign = references.find('@', at);
        const bool whole = end < references.size() && references[end] == '>' && atSign != std::string::npos &&
                           atSign > at + 1 && atSign + 1 < end;
        if (!whole) {
            at = end;
            continue;
        }
        if (!ids.empty())
            ids += ' ';
        ids.append(references, at, end - at + 1);
        if (firstOnly)
            break;
        at = end + 1;
    }
    return ids;
}

// Returns the acceptable lines, each ended by CR LF whatever line break the text used. A line
// needs a name, a colon, a space and a value that is not all spaces: "X-A: 1" stays, while "X-A:1"
// and "X-A: " are logged and left out.
std::string CheckedCustomHeaders(const std::string& text)
{
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end;
        while (at < text.size() && (text[at] == '\r' || text[at] == '\n'))
            ++at;
        // Only line breaks at the very start of the text give an empty line; later runs are
        // swallowed by the loop above.
        if (line.empty())
            continue;
        const size_t colon = line.find(':');
        bool good = colon != std::string::npos && colon > 0 && colon + 1 < line.size() && line[colon + 1] == ' ' &&
                    line.find_first_not_of(' ', colon + 1) != std::string::npos;
        for (size_t i = 0; good && i < colon; ++i)
            good = line[i] > ' ' && line[i] < 127;
        for (size_t i = colon + 1; good && i < line.size(); ++i)
            good = line[i] != '\0';
        if (!good) {
            LogEvent(g_EventLog.load(), kEventError, "Custom header line left out: %s",
                     BlankedHeaderValue(Cut(line, 200)).c_str());
            continue;
        }
        kept += line;
        kept += "\r\n";
    }
    return kept;
}

// Writes header, blank line and body into message; false when either append fails. newsgroupsLine
// must already end with CR LF, since it is copied as the first header line. A record without an
// identity uses the default one.
bool BuildArticle(const DeliveryRecord& record, const char* newsgroupsLine, Message* message)
{
    const Identity* identity = record.identity != nullptr ? record.identity : GetDefaultIdentity();
    const bool cancel = IsCancelSubject(record.subject.c_str());
    const std::string sender = BlankedHeaderValue(record.sender);
    // A cancel keeps just the first identifier, because its Control line names a single article.
    const std::string references = MessageIdsOnly(record.references, cancel);

    const std::string name = BlankedHeaderValue(identity->usenetName);
    const std::string address = BlankedHeaderValue(identity->usenetAddress);
    // The From value on a line whose name takes column characters; a name
    // holding a byte above 127 goes out as encoded words.
    const auto from = [&](size_t column) {
        // The column passed in is the length of the header name with its colon and space: 6 for
        // "From: ", 8 for "Sender: ", 15 for "X-Canceled-By: ".
        if (name.empty())
            return address;
        if (HasEightBitBytes(name))
            return EncodedMailbox(name, "<" + address + ">", column);
        return "\"" + name + "\" <" + address + ">";
    };

    std::string head = newsgroupsLine;
    AddReadyLine(&head, "Subject: ", EncodeHeaderWords(BlankedHeaderValue(record.subject), 9, HeaderWordUse::Text));
    AddReadyLine(&head, "From: ", cancel && !sender.empty() ? sender : from(6));
    if (identity->usenetReplyTo[0] != '\0')
        AddReadyLine(&head, "Reply-to: ", EncodeAddressValue(BlankedHeaderValue(identity->usenetReplyTo), 10));
    if (cancel) {
        AddReadyLine(&head, "Sender: ", !sender.empty() ? sender : from(8));
        AddLine(&head, "Approved: ", !sender.empty() ? sender : address);
    }
    if (!references.empty())
        AddLine(&head, cancel ? "Control: cancel " : "References: ", references);
    if (!cancel && identity->organization[0] != '\0')
        AddReadyLine(&head, "Organization: ",
                     EncodeHeaderWords(BlankedHeaderValue(identity->organization), 14, HeaderWordUse::Text));
    // substr(1) drops the opening bracket: cancelling "<a@b>" gives the identifier "<cancel.a@b>".
    if (cancel && !references.empty())
        AddLine(&head, "Message-Id: <cancel.", references.substr(1));
    char date[64];
    FormatDate(date, "%u", GetUtcNow());
    head += std::string("Date: ") + date + " GMT\r\n";
    // The order matters: attachments under MIME need the multipart header, and an eight-bit body
    // gets its own header lines even when MIME is not chosen. Plain us-ascii is declared only
    // after both are ruled out.
    const bool mime = cfg.newsAttachmentEncoding == kEncodeMime;
    if (mime && record.attachments > 0)
        head +=
            std::string("Mime-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"") + kMimeBoundary + "\"\r\n";
    else if (BodyTextHasEightBit(OutboxBodyPath(record.accession).c_str(), record.encrypt))
        head += kUtf8TextHeaderLines;
    else if (mime)
        head += "Mime-Version: 1.0\r\nContent-type: text/plain; charset=us-ascii\r\n";
    if (!cancel) {
        char line[200];
        if (cfg.identificationHeader && kProductWebAddress[0] != '\0')
            std::snprintf(line, sizeof line, "X-Newsreader: Vantle %d.%d.%d (%s)\r\n", VANTLE_VERSION_MAJOR,
                          VANTLE_VERSION_MINOR, VANTLE_VERSION_REVISION, kProductWebAddress);
        else
            std::snprintf(line, sizeof line, "X-Newsreader: Vantle %d.%d.%d\r\n", VANTLE_VERSION_MAJOR,
                          VANTLE_VERSION_MINOR, VANTLE_VERSION_REVISION);
        head += line;
        head += CheckedCustomHeaders(record.customHeaders);
    } else {
        AddReadyLine(&head, "X-Canceled-By: ", !sender.empty() ? sender : from(15));
    }
    head += "\r\n";
    if (message->AppendString(head.c_str()) != 0)
        return false;
    if (!AppendBodyFile(message, record.accession, record.encrypt))
        return false;
    message->EndWrite();
    return true;
}

// Returns 1 when the server accepted the article, else 0. Once the status is set busy, every way
// out must clear it again.
int PostArticle(const DeliveryRecord& record, const char* newsgroupsLine)
{
    sib* server = FindSib(record.postingServer);
    if (server == nullptr) {
        SetSendError("Cannot access news server -- check specified address");
        return 0;
    }
    SendStatus& status = GetSendStatus();
    {
        // 12 is the length of "Newsgroups: "; the status shows only the group names, at most 199
        // characters.
        std::string groups = std::strlen(newsgroupsLine) > 12 ? newsgroupsLine + 12 : "";
        groups = Cut(groups.substr(0, groups.find_first_of("\r\n")), 199);
        status.SetTarget(groups.c_str());
    }
    SetSendStatusText("Preparing post");
    status.SetBusy(true);

    PooledMessage article;
    if (!BuildArticle(record, newsgroupsLine, article.message)) {
        status.SetBusy(false);
        return 0;
    }
    SetSendStatusText("Posting message");
    Nntp* task = GetSenderTask();
    if (server->reconnectBeforePost != 0) {
        CloseConnection(task);
        (void)task->Connect(server);
    }
    int result = kPostNetworkError;
    for (int attempt = 1; attempt <= kPostAttempts; ++attempt) {
        // A fresh throttle for each attempt lets the progress start again from the beginning.
        ThrottledProgress throttle;
        result = NntpPost(task, article.message, ReportPostProgress, &throttle);
        // Only a network error is tried again, on a new connection after a short pause. Any other
        // answer is final, and a shutdown ends the retries.
        if (result != kPostNetworkError || attempt == kPostAttempts || IsShuttingDown())
            break;
        SetSendStatusText("Network error. Retrying...");
        CloseConnection(task);
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
        (void)task->Connect(server);
    }
    if (server->reconnectBeforePost != 0)
        CloseConnection(task);
    if (result == kPostAccepted)
        SetSendStatusText("Message successfully posted");
    else
        SetSendStatusText(task->GetErrorText());
    status.SetBusy(false);
    return result == kPostAccepted ? 1 : 0;
}

// Returns 1 when no post failed, and 0 on a failure, a suspension or a missing connection. One
// failed post does not stop the groups after it.
int PostNewsMessage(const DeliveryRecord& record, Bitvec* remaining, SendLog* log)
{
    const bool viaRemailer = (record.remailerFlags & kRemailNews) != 0;
    Nntp* task = GetSenderTask();
    // An open connection may belong to another server from an earlier record, so it is closed
    // before the test below decides whether to connect.
    if (task->IsConnected() && task->ConnectedSibId() != record.postingServer)
        CloseConnection(task);
    if (!viaRemailer && !task->IsConnected()) {
        sib* server = FindSib(record.postingServer);
        char text[kSendStatusTextSize];
        std::snprintf(text, sizeof text, "Connecting to %s", server != nullptr ? server->address : "");
        SetSendStatusText(text);
        if (task->Connect(server) != 0) {
            SetSendStatusText(task->GetErrorText());
            return 0;
        }
    }
    SetSendStatusText("Waiting for newsgroup information to be read");
    if (!WaitForNewsgroupData())
        return 0;

    int limit = cfg.maxCrossPostGroups;
    if (limit < 1)
        limit = 1;
    if (limit > 20)
        limit = 20;

    bool failed = false;
    std::string line = "Newsgroups: ";
    std::vector<int> inLine;  // the newsgroups of the line being built
    // Posts the line built so far; a successful post's groups leave the set.
    const auto flush = [&](bool last) {
        line += "\r\n";
        const bool posted = PostArticle(record, line.c_str()) == 1;
        if (posted) {
            for (int index : inLine)
                remaining->Clear(index);
        } else {
            failed = true;
        }
        log->Add(posted ? (last ? "Posted successfully" : "Posted") : (last ? "Posting failed" : "Post failed"));
        line = "Newsgroups: ";
        inLine.clear();
    };

    char name[kNgMaxName + 8];
    for (int index = remaining->NextSet(-1); index >= 0; index = remaining->NextSet(index)) {
        // Groups gathered in an unposted line are still set in remaining, so leaving here loses
        // none of them.
        if (GetSendStatus().IsSuspended())
            return 0;
        if (NgGetEntry(index) == nullptr)
            continue;
        NgGetName(index, name, sizeof name);
        const std::string group = BlankedHeaderValue(name);
        if (group.empty())
            continue;
        if (viaRemailer) {
            char event[200];
            std::snprintf(event, sizeof event, "Posting to %s", group.c_str());
            log->Add(event);
            // A remailer gets one message for each group, so the cross-post limit plays no part
            // and inLine stays empty.
            const bool posted = SendViaRemailer(record, nullptr, group.c_str(), record.references.c_str()) == 1;
            if (posted)
                remaining->Clear(index);
            else
                failed = true;
            log->Add(posted ? "Posted" : "Post failed");
            continue;
        }
        // Flushes when line and group together reach 490 characters. A line of 480 still takes a
        // group of 9, making 490 with the comma, but not one of 10. The first group of a line is
        // taken whatever its length. The current index is added after the flush, so flush clears
        // only earlier groups.
        if (!inLine.empty() &&
            (line.size() + group.size() + 10 >= kNewsgroupsLineMax + 1 || static_cast<int>(inLine.size()) >= limit))
            flush(false);
        if (!inLine.empty())
            line += ",";
        line += group;
        inLine.push_back(index);
        char event[200];
        std::snprintf(event, sizeof event, "Posting to %s", group.c_str());
        log->Add(event);
    }
    // The loop flushes only when another group needs room, so the last line is still waiting here.
    if (!viaRemailer && !inLine.empty())
        flush(true);
    return failed ? 0 : 1;
}
