// The NNTP commands of a session and the multi-line reply reader. Every
// argument that reaches a command line passes the shared argument check
// first; a refused one sends nothing and answers kIoRefused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/NumberFormat.h"
#include "core/StatusInfo.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "transfer/DownloadLog.h"
#include "transfer/MhdLine.h"
#include "transfer/NntpArgs.h"
#include "transfer/NntpSession.h"
#include "transfer/OnlineStats.h"
#include "transfer/SessionTrace.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

// Skips the status code and the blanks after it.
const char* AfterCode(const char* line)
{
    // "211 1234 3000 4233" comes back pointing at "1234". Both loops stop at the terminator, so a
    // bare code gives an empty string.
    while (*line >= '0' && *line <= '9') {
        line++;
    }
    while (*line == ' ' || *line == '\t') {
        line++;
    }
    return line;
}

// The next decimal number (64-bit, optionally signed), skipping blanks first.
int64_t NextNumber(const char** cursor)
{
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    char* end = nullptr;
    // Without digits strtoll returns 0 and sets end back to p, so a field absent from the reply
    // reads as 0. A value too large for 64 bits is clamped to the limit, not wrapped.
    long long value = strtoll(p, &end, 10);
    *cursor = end != nullptr ? end : p;
    return static_cast<int64_t>(value);
}

}  // namespace

// Refuses an argument that fails the check: error text, trace, nothing sent.
#define REFUSE_ARGUMENT(kind, text, routine)                                                                           \
    do {                                                                                                               \
        char reason_[kSessionTextSize];                                                                                \
        if (!CheckNntpArgument(kind, text, reason_, sizeof(reason_))) {                                                \
            SetErrorText(reason_);                                                                                     \
            SessionTrace(this, "%s: %s refused", routine, reason_);                                                    \
            return kIoRefused;                                                                                         \
        }                                                                                                              \
    } while (0)

// The result reports the exchange only: kIoOk means a status line was read, whatever its code
// says.
int NntpSession::Moderdr(char* copy, int copySize)
{
    char text[kSessionTextSize];
    int rc = io_write("MODE READER");
    if (rc != kIoOk) {
        snprintf(text, sizeof(text), "Server: Failed to get response from %s", m_host);
        SetErrorText(text);
        SessionTrace(this, "Moderdr: Error %d sending MODE READER", rc);
        return rc;
    }
    rc = io_readsts(ReplyTimeout(), copy, copySize);
    if (rc != kIoOk) {
        snprintf(text, sizeof(text), "Server: Failed to get response from %s", m_host);
        SetErrorText(text);
        SessionTrace(this, "Moderdr: Error %d on status", rc);
    }
    return rc;
}

// Returns 0 when the server accepts the login, 1 for a refusal or a null argument, and the I/O
// code when sending or reading fails. The password goes out only after the server has asked for it
// with 381; a 281 to the user name alone already completes the login.
int NntpSession::Authinfo(const char* user, const char* password)
{
    char command[kSessionTextSize];
    char text[kSessionTextSize];
    if (user == nullptr || password == nullptr) {
        return 1;
    }
    snprintf(command, sizeof(command), "AUTHINFO USER %s", user);
    int rc = io_write(command);
    if (rc != kIoOk) {
        SessionTrace(this, "Authinfo: Send user status = %d", rc);
        return rc;
    }
    rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        SessionTrace(this, "Authinfo: Read user status = %d", rc);
        return rc;
    }
    if (m_statusCode == 281) {
        return 0;
    }
    if (m_statusCode != 381) {
        SessionTrace(this, "Authinfo: Server response for User = %d", m_statusCode);
        return 1;
    }
    snprintf(command, sizeof(command), "AUTHINFO PASS %s", password);
    // Logged as "AUTHINFO PASS ****": the command shows, the password never.
    rc = io_write(command);
    // The volatile pointer keeps the compiler from dropping these stores to a buffer that is not
    // read again. The wipe stands before the rc test so that a failed send clears the password
    // too.
    volatile char* wipe = command;
    for (size_t i = 0; i < sizeof(command); i++) {
        wipe[i] = 0;
    }
    if (rc != kIoOk) {
        SessionTrace(this, "Authinfo: Status for password send = %d", rc);
        return rc;
    }
    rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        SessionTrace(this, "Authinfo: Status reading after password = %d", rc);
        return rc;
    }
    // Tested ahead of the status code, since a connection-limit reply would otherwise end in the
    // message about a wrong name or password.
    if (IsConnectionLimitReply(m_lineBuffer)) {
        SessionTrace(this, "Authinfo: Server reply = %s", m_lineBuffer);
        snprintf(text, sizeof(text),
                 "You attempted to make too many simultaneous connections to %s.\nYou may need to reduce the "
                 "maximum connection count on the server property page.",
                 m_host);
        OfferHelp(156, text);
        return 1;
    }
    if (m_statusCode == 281) {
        return 0;
    }
    SessionTrace(this, "Authinfo: Server reply = %s", m_lineBuffer);
    snprintf(text, sizeof(text),
             "%s said the name and password you specified were incorrect.\nCheck them on the Configure/Server page.",
             m_host);
    OfferHelp(143, text);
    return 1;
}

int NntpSession::CmdGroup(const char* name)
{
    // Cleared before the argument check, so a refused name or a failed exchange leaves no earlier
    // group looking current. Only a 211 reply sets it again.
    m_currentGroup[0] = '\0';
    REFUSE_ARGUMENT(NntpArgKind::Group, name, "CmdGroup");
    char command[kSessionGroupSize + 16];
    snprintf(command, sizeof(command), "GROUP %s", name);
    int rc = io_write(command);
    if (rc != kIoOk) {
        SessionTrace(this, "CmdGroup: Write status = %d", rc);
        return rc;
    }
    rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        SessionTrace(this, "CmdGroup: Read status = %d", rc);
        return rc;
    }
    // Kept in a field of its own because the next command's reply replaces m_statusCode. It is
    // stored before the switch so that refusals are recorded as well.
    m_groupReplyCode = m_statusCode;
    switch (m_statusCode) {
    case 211: {
        // The three numbers must be read in the order the reply gives them. "211 1234 3000 4233
        // misc.test" yields count 1234, low 3000 and high 4233.
        const char* cursor = AfterCode(m_lineBuffer);
        m_groupCount = NextNumber(&cursor);
        m_groupLow = NextNumber(&cursor);
        m_groupHigh = NextNumber(&cursor);
        CopyString(m_currentGroup, name, sizeof(m_currentGroup));
        return 0;
    }
    case 403:
    case 430: SessionTrace(this, "CmdGroup: Server code = %d", m_statusCode); return 1;
    case 411:
        SessionTrace(this, "CmdGroup: Server code = %d", m_statusCode);
        LogDownloadAbort("CmdGroup: No such newsgroup");
        return 1;
    case 480: SessionTrace(this, "CmdGroup: Auth required"); return 1;
    default: return 0;
    }
}

int NntpSession::CmdNext()
{
    int rc = io_write("NEXT");
    if (rc != kIoOk) {
        SessionTrace(this, "CmdNext: Write status = %d", rc);
        return rc;
    }
    rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        SessionTrace(this, "CmdNext: Read status = %d", rc);
        return rc;
    }
    // "223 3001 <id>" moves m_groupLow to 3001. With another code the field keeps its value and
    // the result is still 0, so a caller that must know whether the position moved has to look at
    // the status code.
    if (m_statusCode == 223) {
        char word[50];
        const char* p = AfterCode(m_lineBuffer);
        int n = 0;
        // The copy ends at 49 characters, which leaves the last place of word for the terminator.
        while (p[n] != '\0' && p[n] != ' ' && p[n] != '\t' && n < 49) {
            word[n] = p[n];
            n++;
        }
        word[n] = '\0';
        m_groupLow = static_cast<int64_t>(strtoll(word, nullptr, 10));
    }
    return 0;
}

// Sending and waiting are separate so that a caller can do other work while the server prepares
// its reply. Replies come back in command order, so each successful XoverSend needs its XoverAwait
// before another reply is read.
int NntpSession::XoverBegin(const char* range)
{
    const int rc = XoverSend(range);
    return rc != 0 ? rc : XoverAwait();
}

int NntpSession::XoverSend(const char* range)
{
    REFUSE_ARGUMENT(NntpArgKind::Range, range, "XoverBegin");
    // The longest range is 20 digits, a dash and 20 digits, 41 characters; with "XOVER " and the
    // terminator that makes 48, so nothing is cut.
    char command[64];
    snprintf(command, sizeof(command), "XOVER %s", range);
    const int rc = io_write(command);
    if (rc != kIoOk)
        SessionTrace(this, "XoverBegin: Write XOVER = %d", rc);
    return rc;
}

int NntpSession::XoverAwait()
{
    const int rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        SessionTrace(this, "XoverBegin: Read after XOVER = %d", rc);
        return rc;
    }
    // A refusal gives -1 here, while CmdXover answers 0 with no lines for the same codes.
    if (m_statusCode > 400) {
        return -1;
    }
    // Takes back the flag that a forced stop in XoverGetHead or MsgGet raises, so the new listing
    // starts without it.
    m_abortCheck = false;
    return 0;
}

// Call it repeatedly after XoverBegin has returned 0. A result of 0 with a record is one overview
// line, 0 with a null record is the end of the list, and any other result is a stop or a read
// failure, also with a null record.
int NntpSession::XoverGetHead(sib* server, MhdLine** record)
{
    *record = nullptr;
    // Asked before every read, so a stop takes effect between two lines. The connection is closed
    // because the unread rest of the list would otherwise be taken for the reply to the next
    // command.
    if (IsGleanor() && !GetTransferHooks().ScanServerMayContinue(server)) {
        SessionTrace(this, "XoverGetHead: Force stop");
        m_abortCheck = true;
        Disconnect(1);
        return 1;
    }
    const char* line = nullptr;
    size_t length = 0;
    int rc = ReadDataLine(&line, &length, ReplyTimeout(), true);
    if (rc != kIoOk) {
        SessionTrace(this, "XoverGetHead: Getrec = %d", rc);
        return rc;
    }
    // The end mark is tested on the raw line, before the doubled dot is undone. In the other order
    // a data line sent as ".." would become "." and end the list early.
    if (length == 1 && line[0] == '.') {
        return 0;
    }
    if (length >= 2 && line[0] == '.' && line[1] == '.') {
        line++;
        length--;
    }
    // Taken only once a data line is in hand, so none of the exits above has a record to give
    // back.
    MhdLine* head = MhdGet();
    head->SetLine(line, length);
    *record = head;
    return 0;
}

// Reads everything up to the end mark into one string, each line followed by a NUL, instead of one
// record per line. It appends to what lines already holds, and after a failure the lines read so
// far are still there.
int NntpSession::XoverReadRest(std::string* lines, size_t limit)
{
    for (;;) {
        const char* line = nullptr;
        size_t length = 0;
        const int rc = ReadDataLine(&line, &length, ReplyTimeout(), true);
        if (rc != kIoOk) {
            SessionTrace(this, "XoverReadRest: Getrec = %d", rc);
            return rc;
        }
        if (length == 1 && line[0] == '.')
            return kIoOk;
        if (length >= 2 && line[0] == '.' && line[1] == '.') {
            line++;
            length--;
        }
        // The extra 1 is the NUL. With a limit of 100 and 60 bytes held, a line of 39 just fits
        // (60 + 39 + 1 = 100) and one of 40 is refused. The rest of the reply is then still unread
        // on the connection.
        if (lines->size() + length + 1 > limit) {
            SessionTrace(this, "XoverReadRest: reply over %zu bytes", limit);
            return kIoFailed;
        }
        lines->append(line, length);
        lines->push_back('\0');
    }
}

int NntpSession::CmdXover(const char* range, int progressBase, int progressTotal)
{
    // Emptied before the argument check, so that no exit leaves the lines of an earlier command to
    // be mistaken for this reply.
    m_replyLines.clear();
    REFUSE_ARGUMENT(NntpArgKind::Range, range, "CmdXover");
    char command[64];
    snprintf(command, sizeof(command), "XOVER %s", range);
    int rc = io_write(command);
    if (rc != kIoOk) {
        SessionTrace(this, "CmdXover: Write status = %d", rc);
        return rc;
    }
    rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        SessionTrace(this, "CmdXover: Read status = %d", rc);
        return rc;
    }
    // A refusal counts as a finished command without lines. The caller tells it from an empty list
    // by the status code.
    if (m_statusCode > 400) {
        return 0;
    }
    rc = MsgGet(m_server, m_replyLines, kMsgGetOverview, progressBase, progressTotal);
    if (rc != kIoOk) {
        SessionTrace(this, "CmdXover: Msgget status = %d", rc);
        m_replyLines.clear();
    }
    return rc;
}

int NntpSession::CmdHead(const char* article, int number, int total)
{
    m_replyLines.clear();
    REFUSE_ARGUMENT(NntpArgKind::Article, article, "CmdHead");
    // MsgGet builds its "message %d of %d" text from these two fields, not from its progress
    // arguments, so they must be set before it runs.
    m_headerNumber = number;
    m_headerTotal = total;
    // "HEAD " with a Message-ID of 250 characters and the terminator needs 256 bytes; the buffer
    // has 266.
    char command[kMaxMessageIdLength + 16];
    snprintf(command, sizeof(command), "HEAD %s", article);
    int rc = io_write(command);
    if (rc != kIoOk) {
        SessionTrace(this, "CmdHead: Write HEAD status = %d", rc);
        return rc;
    }
    rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        SessionTrace(this, "CmdHead: Read after HEAD status = %d", rc);
        return rc;
    }
    if (m_statusCode > 400) {
        return 0;
    }
    rc = MsgGet(m_server, m_replyLines, kMsgGetHeader, number, total);
    if (rc != kIoOk) {
        SessionTrace(this, "CmdHead: Get msg status = %d", rc);
        m_replyLines.clear();
    }
    return rc;
}

int NntpSession::CmdNewgroups(const char* dateTime)
{
    m_replyLines.clear();
    REFUSE_ARGUMENT(NntpArgKind::DateTime, dateTime, "CmdNewgroups");
    char command[64];
    snprintf(command, sizeof(command), "NEWGROUPS %s", dateTime);
    int rc = io_write(command);
    if (rc != kIoOk) {
        SessionTrace(this, "CmdNewgroups: Write status = %d", rc);
        return rc;
    }
    rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        SessionTrace(this, "CmdNewgroups: Read status = %d", rc);
        return rc;
    }
    // FetchNewNames reads the status code after a 0 from here, so that a refusal does not pass for
    // "no new groups".
    if (m_statusCode > 400) {
        return 0;
    }
    // The overview kind brings the stop check of a scan with it. The total of 0 switches its
    // progress display off.
    rc = MsgGet(m_server, m_replyLines, kMsgGetOverview, 0, 0);
    if (rc != kIoOk) {
        m_replyLines.clear();
    }
    return rc;
}

namespace {

// The counts a multi-line read holds while it runs, given back however it ends.
class ActiveRead
{
public:
    // A null server is allowed: its own counts are skipped and the program-wide ones still change.
    ActiveRead(NntpSession* session, sib* server) : m_session(session), m_server(server)
    {
        if (m_server != nullptr) {
            m_server->AdjustActiveReaders(1);
        }
        if (!m_session->IsGleanor()) {
            GetOnlineStats().HeadersActive(true);
        } else {
            g_StatusInfo.ChangeConnections(true);
            if (m_server != nullptr) {
                m_server->AdjustActiveDownloads(1);
            }
        }
    }
    // IsGleanor is asked again here rather than remembered, so its answer must not change during a
    // read; otherwise one count would stay raised and another would drop too far.
    ~ActiveRead()
    {
        if (m_server != nullptr) {
            m_server->AdjustActiveReaders(-1);
        }
        if (!m_session->IsGleanor()) {
            GetOnlineStats().HeadersActive(false);
        } else {
            g_StatusInfo.ChangeConnections(false);
            if (m_server != nullptr) {
                m_server->AdjustActiveDownloads(-1);
            }
        }
    }
    // A copy would run the destructor a second time and take the counts off twice.
    ActiveRead(const ActiveRead&) = delete;
    ActiveRead& operator=(const ActiveRead&) = delete;

private:
    // Both pointers are borrowed, so session and server must outlive the read.
    NntpSession* m_session;
    sib* m_server;
};

}  // namespace

// Lines gather in a local vector and reach the caller's only by the swap at the end mark. A stop
// or a failed read therefore leaves lines as it was, never partly filled. Returns 0 for a complete
// reply, 1 for a stop, otherwise the I/O code.
int NntpSession::MsgGet(sib* server, std::vector<std::string>& lines, int kind, int progressBase, int progressTotal)
{
    bool header = kind == kMsgGetOverview || kind == kMsgGetHeader;
    ActiveRead active(this, server);
    std::vector<std::string> collected;
    int timeout = ReplyTimeout();
    for (;;) {
        if (kind == kMsgGetOverview && IsGleanor() && !GetTransferHooks().ScanServerMayContinue(server)) {
            m_abortCheck = true;
            Disconnect(1);
            SessionTrace(this, "MsgGet: Abort requested");
            return 1;
        }
        const char* line = nullptr;
        size_t length = 0;
        int rc = ReadDataLine(&line, &length, timeout, header);
        if (rc != kIoOk) {
            SessionTrace(this, "MsgGet: Getrec = %d", rc);
            return rc;
        }
        if (IsGleanor()) {
            // The 2 stands for the CR LF that is not part of length. Counting comes before the end
            // mark and doubled dots are handled, so the sum follows what was received: a line of
            // 70 adds 72 and the final "." adds 3.
            g_StatusInfo.AddBytesReceived(length + 2);
            if (server != nullptr) {
                server->AddSampleBytes(static_cast<int64_t>(length + 2));
            }
        } else {
            GetOnlineStats().AddArticleBytes(length + 2);
        }
        if (length == 1 && line[0] == '.') {
            // The swap hands over the whole list without copying the strings; what lines held
            // before is freed with collected.
            lines.swap(collected);
            return 0;
        }
        if (length >= 2 && line[0] == '.' && line[1] == '.') {
            line++;
            length--;
        }
        collected.emplace_back(line, length);
        // Progress shows every 64 lines: often enough for the eye, rarely
        // enough that a fast list is not slowed by the status lock.
        size_t count = collected.size();
        // The mask works because 64 is a power of two: 64 and 128 give 0 and go on to the display,
        // 65 gives 1 and returns to reading.
        if ((count & 63) != 0) {
            continue;
        }
        char text[160];
        if (kind == kMsgGetOverview && progressTotal > 0) {
            // A task status gets the count of this reply alone. The text form adds progressBase,
            // so a base of 5000 and 128 lines show as 5,128 of the total.
            if (m_taskStatus != nullptr) {
                m_taskStatus->SetDone(static_cast<int32_t>(count));
            } else {
                char done[32];
                char total[32];
                FormatInt64Commas(static_cast<int64_t>(progressBase) + static_cast<int64_t>(count), done, 1,
                                  sizeof(done));
                FormatInt64Commas(progressTotal, total, 1, sizeof(total));
                snprintf(text, sizeof(text), "Scanning message headers (%s / %s)", done, total);
                g_StatusInfo.SetStatusText(text);
                if (server != nullptr) {
                    server->SetScanText(text);
                }
            }
        } else if (kind == kMsgGetGroups) {
            snprintf(text, sizeof(text), "Getting list of newsgroups (%d)", static_cast<int>(count));
            g_StatusInfo.SetStatusText(text);
        } else if (kind == kMsgGetHeader) {
            snprintf(text, sizeof(text), "Getting header for message %d of %d", m_headerNumber, m_headerTotal);
            g_StatusInfo.SetStatusText(text);
        }
    }
}
