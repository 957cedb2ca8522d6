// Connecting a session: the limit waits, the transport (plain, through the
// proxy, or TLS), the greeting and the logon; the SMTP variant; and the
// upgrade of a plain connection to TLS (StartTls).
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/DownloadLog.h"
#include "transfer/NntpSession.h"
#include "transfer/NntpSessionTransport.h"
#include "transfer/SessionTrace.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

// Naive search that tries every start position. Just the text side is lowered, so word must be
// given in lower case: "Too Many Connections" matches "too many connections", but a capital in
// word would never match. The inner loop also stops at the end of text, so p[i] is not read past
// the terminator.
bool ContainsNoCase(const char* text, const char* word)
{
    size_t n = strlen(word);
    for (const char* p = text; *p != '\0'; p++) {
        size_t i = 0;
        while (i < n && p[i] != '\0' && tolower(static_cast<unsigned char>(p[i])) == word[i]) {
            i++;
        }
        if (i == n) {
            return true;
        }
    }
    return false;
}

// The text after a status code and its blanks.
const char* AfterCodeText(const char* line)
{
    // With "502 Too many connections" the digits go first, then the blank, leaving "Too many
    // connections". The hyphen of a continued line ("220-Hello") is dropped as well. A line
    // holding nothing but a code yields an empty string, which Connect_SMTP tests for.
    while (*line >= '0' && *line <= '9') {
        line++;
    }
    while (*line == ' ' || *line == '-') {
        line++;
    }
    return line;
}

// A null or zero-sized out is allowed, because the callers pass on an optional result buffer
// unchecked. snprintf cuts the text to size and terminates it: "LogOnErr=" with 481 gives
// "LogOnErr=481".
void CopyResult(char* out, int size, const char* prefix, int value)
{
    if (out != nullptr && size > 0) {
        snprintf(out, static_cast<size_t>(size), "%s%d", prefix, value);
    }
}

// The status-code rows of a failed transport connect.
struct ConnectFailureRow
{
    int status;
    const char* errorText;
    const char* trace;
    // The kConnect... value that Connect returns for this row. kConnectStopped keeps Connect_NNTP1
    // from trying again, while kConnectFailed lets it use up its attempts.
    int result;
    bool abortList;  // also to the download-abort list
};

// Searched by status in Connect. The rows about an uninitialised or missing SSL library are marked
// kConnectStopped, as another attempt would meet the same condition. Status 1 is not here because
// its text needs the host name, and a status without a row falls through to the stop and skip
// checks in Connect.
constexpr ConnectFailureRow kConnectFailures[] = {
    {2, "Cannot allocate TCP/IP socket.", "Connect: Cannot allocate a socket", kConnectFailed, false},
    {13, "Cannot allocate SSL connection", "Connect: Cannot allocate SSL connection", kConnectFailed, false},
    {14, "SSL library has not been initialized", "Connect: SSL library has not been initialized", kConnectStopped,
     true},
    {15, "Cannot establish SSL connection", "Connect: SSL connection failed", kConnectFailed, false},
    {16, "Cannot allocate SSL context", "Connect: Cannot allocate SSL context", kConnectFailed, false},
    {17, "Cannot allocate SSL BIO", "Connect: Cannot allocate SSL BIO", kConnectFailed, false},
    {18, "SSL dll files are missing", "Connect: SSL dll files are missing", kConnectStopped, true},
    {19, "Unable to initialize SSL library", "Connect: Unable to initialize SSL library", kConnectStopped, true},
};

}  // namespace

// Decides on the wording alone, not on the status code, since a refusal for too many connections
// can come with the same code as a bad logon. "connections per " ends in a blank on purpose: it
// matches "4 connections per user" but not "connections permitted". New phrases must be in lower
// case, as ContainsNoCase requires.
bool NntpSession::IsConnectionLimitReply(const char* line) const
{
    return ContainsNoCase(line, "too many connections") || ContainsNoCase(line, "connection limit") ||
           ContainsNoCase(line, "maximum number of connections") || ContainsNoCase(line, "connections per ");
}

// Several refusals may reach one session, from the greeting or from the logon. m_limitReduced
// makes the first one count and the others do nothing, so the server's limit is not lowered again
// for the same session. Without a server entry there is no limit to lower.
void NntpSession::LowerConnectionLimitOnce()
{
    if (m_limitReduced || m_server == nullptr) {
        return;
    }
    m_limitReduced = true;
    m_server->ReduceConnectionLimit();
}

// Returns 0 once the new handle is stored, otherwise a non-zero failure status for Connect to look
// up. The handle goes into m_ssl or m_socket, never both, which CloseTransport and SendAll rely
// on.
int NntpSession::ConnectTransport(int* status)
{
    *status = 0;
    if (m_transport == kTransportSsl) {
        SslConnection* ssl = SessionConnectSsl(m_host, m_port, ReplyTimeout(), status, &m_stopped);
        if (ssl == nullptr) {
            // A null result must not be reported as 0, which means success. When the transport
            // gave no status, 13 selects the "Cannot allocate SSL connection" row.
            return *status != 0 ? *status : 13;
        }
        // The guard is taken just to store the handle, not during the connect itself, so other
        // threads needing the guard are not held up for as long as the connect lasts.
        std::lock_guard<std::mutex> hold(m_handleGuard);
        m_ssl = ssl;
        return 0;
    }
    // The proxy is considered when there is no server entry or when the entry's connection type is
    // kSibLan. Other types connect directly.
    bool allowProxy = m_server == nullptr || m_server->connectionType == kSibLan;
    int fd = SessionConnectPlain(m_host, m_port, allowProxy, status, &m_stopped);
    if (fd < 0) {
        // 3 has no row in kConnectFailures, so Connect treats it as a general failure unless a
        // stop or a skip explains it.
        return *status != 0 ? *status : 3;
    }
    std::lock_guard<std::mutex> hold(m_handleGuard);
    m_socket = fd;
    return 0;
}

// Opens the transport and nothing more: the greeting is still unread when this returns kConnectOk,
// and Connect_NNTP1 or Connect_SMTP must read it next. An open connection is kept and also gives
// kConnectOk.
int NntpSession::Connect(bool logServerName)
{
    m_active.store(true);
    m_stopped.store(false);
    m_stopReason[0] = '\0';
    m_logServerName = logServerName;
    {
        std::lock_guard<std::mutex> hold(m_handleGuard);
        if (m_socket >= 0 || m_ssl != nullptr) {
            return kConnectOk;
        }
    }
    m_currentGroup[0] = '\0';
    // Handles of the previous connection may still be parked if their closer was not allowed to
    // block. They are released here, before a new connection can need the same orphan slots.
    // ResetLineState then follows, so that no line state of the old connection is carried into the
    // new one.
    CloseOrphans();
    ResetLineState();
    m_timedOut.store(false);

    // Online sessions wait for the byte limit and then for a connection slot, sending sessions
    // wait for a slot only, and others wait for neither here. A stop is looked for after each
    // wait, before m_connected is set, so these early returns have no count to undo.
    if (IsOnline()) {
        WaitForByteLimit();
        if (IsStopped()) {
            LogDownloadAbort("Connect: Stopped by user 1");
            return kConnectStopped;
        }
        waitforlimit();
        if (IsStopped()) {
            LogDownloadAbort("Connect: Stopped by user 2");
            return kConnectStopped;
        }
    } else if (IsSend()) {
        waitforlimit();
        if (IsStopped()) {
            LogDownloadAbort("Connect: Stopped by user 3");
            return kConnectStopped;
        }
    }
    if (m_server != nullptr) {
        m_server->WaitConnectSpacing();
    }
    // Counted as connected from here, so the limit census sees a connect in progress.
    m_connected.store(true);
    m_pending.store(false);

    int status = 0;
    int failed = ConnectTransport(&status);
    if (failed != 0) {
        char text[kSessionTextSize];
        int result = kConnectFailed;
        bool known = false;
        // Handled ahead of the table because the text names the host. Setting known keeps the
        // table loop and the fallback below from replacing this result.
        if (failed == 1) {
            snprintf(text, sizeof(text), "Unable to translate news server name %s", m_host);
            SetErrorText(text);
            OfferHelp(137, text);
            SessionTrace(this, "Connect: Cannot translate server name %s", m_host);
            result = kConnectUnresolved;
            known = true;
        }
        for (const ConnectFailureRow& row : kConnectFailures) {
            if (!known && row.status == failed) {
                SetErrorText(row.errorText);
                SessionTrace(this, "%s", row.trace);
                if (row.abortList) {
                    LogDownloadAbort("%s", row.trace);
                }
                result = row.result;
                known = true;
            }
        }
        // A status without a row can simply be the effect of a stop or a skip request that broke
        // off the connect. Those are tested first and give kConnectStopped, so that they are not
        // retried like a network failure.
        if (!known) {
            if (IsStopped()) {
                SetErrorText("Stopped at your request");
                SessionTrace(this, "Connect: Connection aborted by user");
                LogDownloadAbort("Connect: Connection aborted by user");
                result = kConnectStopped;
            } else if (IsGleanor() && m_server != nullptr && m_server->SkipRequested()) {
                SetErrorText("Stopped at your request");
                SessionTrace(this, "Connect: Skip server");
                LogDownloadAbort("Connect: Skip server");
                result = kConnectStopped;
            } else {
                SessionTrace(this, "Connect: Socks status = %d", failed);
                result = kConnectFailed;
            }
        }
        // Undoes the early m_connected from above. Left set, it would keep a connection in the
        // census that does not exist, and the next call could take the session for connected.
        m_pending.store(false);
        m_hasSocket.store(false);
        m_connected.store(false);
        return result;
    }
    m_hasSocket.store(true);
    if (m_server != nullptr) {
        m_server->AdjustConnectedCount(1);
    }
    if (m_server != nullptr && m_logServerName) {
        LogEvent(g_EventLog.load(), kEventSession, "(%d) Session has connected to %s", m_number, m_server->address);
    } else {
        LogEvent(g_EventLog.load(), kEventSession, "(%d) Session has connected", m_number);
    }
    if (IsSend() && m_server != nullptr) {
        m_server->AdjustSendCount(1);
        // Remembers that this session was added to the server's send count, which happens for
        // sending sessions with a server entry and no others.
        m_postingCounted = true;
    }
    // A stop that came while connecting ends the new connection at once.
    if (IsStopped()) {
        Disconnect(1);
        SetErrorText("Stopped at your request");
        return kConnectStopped;
    }
    return kConnectOk;
}

// Clears m_abort first, so an abort seen afterwards belongs to this call. A stopped result
// together with m_abort becomes kConnectAbandoned; other results pass through unchanged.
int NntpSession::Connect_NNTP(char* resultCode, int resultSize)
{
    m_abort.store(false);
    int result = Connect_NNTP1(resultCode, resultSize);
    if (result == kConnectStopped && m_abort.load()) {
        LogDownloadAbort("Connect_NNTP: Abort received");
        return kConnectAbandoned;
    }
    return result;
}

// Runs in three stages: the transport with its retries, the greeting, then the logon. Only the
// transport is retried; a refused greeting or logon ends the call after a Disconnect. When given,
// resultCode starts out empty and receives a short code such as "ConErr=" or "LogOnErr=" with a
// number on some of the failures.
int NntpSession::Connect_NNTP1(char* resultCode, int resultSize)
{
    if (resultCode != nullptr && resultSize > 0) {
        resultCode[0] = '\0';
    }
    if (IsConnected()) {
        return kConnectOk;
    }
    m_logonRefused = false;
    evlclass* log = g_EventLog.load();
    if (m_server != nullptr) {
        LogEvent(log, kEventSession, "Server connections = %d. (Limits: Total=%d, Online=%d, Gleanor=%d)",
                 m_server->GetOnlineCount() + m_server->GetGleanorCount() + m_server->GetSendCount(),
                 m_server->maxTotal, m_server->maxOnline, m_server->maxGleanor);
    }
    int attempts = cfg.serverConnectTries;
    // A configured count of zero or less still makes one attempt, so result comes from a real
    // Connect.
    if (attempts < 1) {
        attempts = 1;
    }
    int result = kConnectFailed;
    for (int attempt = 0; attempt < attempts; attempt++) {
        result = Connect(true);
        if (result == kConnectOk) {
            break;
        }
        bool skip = IsGleanor() && m_server != nullptr && m_server->SkipRequested();
        // The last attempt returns from here too, so the loop is left by break with kConnectOk and
        // otherwise by a return. The code after the loop can therefore count on an open transport.
        if (m_abort.load() || skip || IsStopped() || result == kConnectStopped || attempt + 1 == attempts) {
            if (skip) {
                m_abort.store(true);
            }
            SessionTrace(this, "NNTP1: Connect status = %d", result);
            CopyResult(resultCode, resultSize, "ConErr=", result);
            return result;
        }
        // Wait before the next attempt, ending early on a stop.
        for (int i = 0; i < 50 && !IsStopped() && !IsShuttingDown(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (IsGleanor() && m_server != nullptr && m_server->SkipRequested()) {
            m_abort.store(true);
            SessionTrace(this, "NNTP1: Connect status = %d", result);
            return result;
        }
    }
    if (m_abort.load()) {
        SessionTrace(this, "NNTP1: Abort requested");
        return kConnectAbandoned;
    }

    char text[kSessionTextSize];
    // The server speaks first after a connect, so the greeting is read before any command is sent.
    // A greeting with 503 also ends up in the failure branch, because io_readsts returns kIoFailed
    // for that code.
    int rc = io_readsts(ReplyTimeout());
    if (rc != kIoOk) {
        if (IsGleanor()) {
            LogEvent(log, kEventError, "%s rejected connection request.  Check name and password", m_host);
        }
        snprintf(text, sizeof(text), "(%d) Network Read Error from %s", m_number, m_host);
        SetErrorText(text);
        SessionTrace(this, "NNTP1: Readsts = %d", rc);
        Disconnect(1);
        if (resultCode != nullptr && resultSize > 0) {
            CopyString(resultCode, "RdIniMsg", resultSize);
        }
        return IsStopped() ? kConnectStopped : kConnectFailed;
    }
    // Both NNTP greetings, 200 and 201, pass. A line without leading digits parses as 0 and is
    // refused here.
    if (m_statusCode < 200 || m_statusCode > 299) {
        if (IsGleanor()) {
            LogEvent(log, kEventError, "Server: %s", m_lineBuffer);
        }
        if (IsConnectionLimitReply(m_lineBuffer)) {
            LowerConnectionLimitOnce();
            snprintf(text, sizeof(text),
                     "Exceeded connection limit for %s.  Reduce maximum connections on Configure/Server screen.",
                     m_host);
            SetErrorText(text);
        } else {
            snprintf(text, sizeof(text), "%s rejected connection request.  Check name and password", m_host);
            SetErrorText(text);
            // For a 5xx greeting the hint about name and password is dropped again, and the code
            // is passed to the caller, for example "ConErr=502".
            if (m_statusCode >= 500 && m_statusCode <= 599) {
                snprintf(text, sizeof(text), "%s rejected connection request.", m_host);
                SetErrorText(text);
                CopyResult(resultCode, resultSize, "ConErr=", m_statusCode);
            }
        }
        // The greeting refused us: the connection is of no use either way.
        Disconnect(1);
        SessionTrace(this, "NNTP1: Server return = %d", m_statusCode);
        return kConnectFailed;
    }
    // Without a server entry, a required logon or a logon name, the session is ready after the
    // greeting.
    if (m_server == nullptr || m_server->logonRequired == 0 || m_server->logon[0] == '\0') {
        return kConnectOk;
    }
    if (IsGleanor()) {
        LogEvent(log, kEventNntp, "Server: Sending authentication information");
    }
    rc = Authinfo(m_server->logon, m_server->password);
    if (rc == 0) {
        m_server->loggedOnOnce.store(true);
        return kConnectOk;
    }
    // These two values mean the exchange itself broke, so m_lineBuffer need not hold a refusal.
    // Any other non-zero value is treated as the server's refusal, and the code below reads
    // m_lineBuffer and m_statusCode for the reason.
    if (rc == kIoStopped || rc == kIoFailed) {
        // The connection failed during the logon; the line layer has said why.
        Disconnect(1);
        CopyResult(resultCode, resultSize, "LogOnErr=", rc);
        SessionTrace(this, "NNTP1: Logon failure");
        return rc == kIoStopped ? kConnectStopped : kConnectFailed;
    }
    // Tested before the refusal handling: a used-up download allowance says nothing about the
    // password or the number of connections, so neither m_logonRefused nor the limit is touched.
    if (ContainsNoCase(m_lineBuffer, "too much downloaded") ||
        ContainsNoCase(m_lineBuffer, "exceeded download limit")) {
        LogDownloadAbort("Connect_NNTP1: Download limit notice from server");
        SetErrorText(m_lineBuffer);
        Disconnect(1);
        return kConnectStopped;
    }
    bool limitReply = IsConnectionLimitReply(m_lineBuffer);
    // Set just for the codes taken as a refused name or password, and not when the wording speaks
    // of a connection limit. "502 Too many connections" leaves it false, "481 Bad login" sets it.
    m_logonRefused = !limitReply && (m_statusCode == 481 || m_statusCode == 482 || m_statusCode == 502);
    if (m_statusCode != 501 && m_statusCode != 502) {
        snprintf(
            text, sizeof(text),
            "%s said the name and password you specified were incorrect.\nCheck them on the Configure/Server page.",
            m_host);
        SetErrorText(text);
    }
    // A server that has accepted this logon before and now refuses it is taken to be short of
    // connections, so the limit is lowered even without a limit phrase. On a first logon, 501 or
    // 502 must come with such a phrase.
    if (m_server->loggedOnOnce.load() || ((m_statusCode == 501 || m_statusCode == 502) && limitReply)) {
        LowerConnectionLimitOnce();
    }
    if (limitReply) {
        snprintf(text, sizeof(text),
                 "Exceeded connection limit for %s.  Reduce maximum connections on Configure/Server screen.", m_host);
        SetErrorText(text);
    } else {
        // Trailing line ends, blanks and full stops are trimmed so that a colon can follow.
        // "...Configure/Server page." and the reply "481 Bad login" become "...Configure/Server
        // page:", a line break and "Bad login". The result is built in a separate buffer because
        // m_errorText is one of its sources.
        size_t n = strlen(m_errorText);
        while (n > 0 && (m_errorText[n - 1] == '\r' || m_errorText[n - 1] == '\n' || m_errorText[n - 1] == ' ' ||
                         m_errorText[n - 1] == '.')) {
            n--;
        }
        m_errorText[n] = '\0';
        char joined[kSessionTextSize + kSessionLineSize + 4];
        snprintf(joined, sizeof(joined), "%s:\n%s", m_errorText, AfterCodeText(m_lineBuffer));
        SetErrorText(joined);
    }
    if (IsGleanor()) {
        LogEvent(log, kEventNntp, "%s", m_errorText);
    }
    Disconnect(1);
    CopyResult(resultCode, resultSize, "LogOnErr=", m_statusCode);
    SessionTrace(this, "NNTP1: Logon failure");
    return kConnectFailed;
}

int NntpSession::Connect_SMTP(int port)
{
    if (IsConnected()) {
        return kConnectOk;
    }
    m_port = port;
    // Must precede Connect, which asks IsSend to choose the limit wait and to add the session to
    // the server's send count.
    m_send.store(true);
    int result = Connect(false);
    if (result == kConnectStopped) {
        LogDownloadAbort("Connect_SMTP: AbortAll status");
        return kConnectAbandoned;
    }
    if (result != kConnectOk) {
        return result;
    }
    char text[kSessionTextSize];
    // An SMTP greeting may span several lines ("220-..." and then "220 ..."). Readsts2 reads to
    // the last one, so no greeting line is left to be mistaken for the reply to the first command.
    int rc = Readsts2(ReplyTimeout());
    if (rc != kIoOk) {
        if (!IsOnline()) {
            LogEvent(g_EventLog.load(), kEventError, "Server: Failed to get response from %s", m_host);
        }
        snprintf(text, sizeof(text), "(%d) Network Read Error from %s", m_number, m_host);
        SetErrorText(text);
        Disconnect(1);
        return kConnectFailed;
    }
    if (m_statusCode >= 200 && m_statusCode <= 299) {
        return kConnectOk;
    }
    LogEvent(g_EventLog.load(), kEventError, "Server: %s", m_lineBuffer);
    snprintf(text, sizeof(text), "%s rejected connection request.  Check name and password", m_host);
    SetErrorText(text);
    const char* reply = AfterCodeText(m_lineBuffer);
    // The server's own words replace the general text when there are any after the code.
    if (reply[0] != '\0') {
        SetErrorText(reply);
    }
    Disconnect(1);
    return kConnectFailed;
}

bool NntpSession::IsTls() const
{
    std::lock_guard<std::mutex> hold(m_handleGuard);
    return m_ssl != nullptr;
}

// To be called after the server has agreed to TLS and its reply line has been read, with nothing
// else in flight. On success m_ssl takes the place of m_socket and later reads and writes go
// through it. Failures after the first check close the connection, since a half-made handshake
// cannot be continued in plain text.
int NntpSession::StartTls()
{
    evlclass* log = g_EventLog.load();
    int fd = -1;
    {
        std::lock_guard<std::mutex> hold(m_handleGuard);
        if (m_ssl != nullptr || m_socket < 0 || m_closing.load()) {
            fd = -2;
        } else {
            fd = m_socket;
        }
    }
    if (fd < 0) {
        // IsTls locks m_handleGuard itself and the mutex is not recursive, so it is called here,
        // after the block above has released the guard.
        SetErrorText(fd == -2 && IsTls() ? "The connection is encrypted already" : "Not connected");
        SessionTrace(this, "StartTls: no plain connection");
        return kIoFailed;
    }
    // Anything the server sent after its go-ahead and before our handshake is
    // not part of the TLS session: refuse rather than read it as if encrypted.
    bool early = m_rxIndex < m_rxLength;
    if (!early) {
        char probe;
        ssize_t n;
        do {
            // MSG_PEEK leaves the byte in the socket and MSG_DONTWAIT returns at once when there
            // is none. This covers data still in the kernel, while the index test above covers
            // data already in m_rxBuffer.
            n = recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        early = n > 0;
    }
    if (early) {
        char text[kSessionTextSize];
        snprintf(text, sizeof(text), "%s sent data before the TLS handshake; the connection is closed", m_host);
        LogEvent(log, kEventError, "%s", text);
        SetErrorText(text);
        SessionTrace(this, "StartTls: Data before the handshake");
        Disconnect(1);
        return kIoFailed;
    }
    {
        // Counted as inside the handles, so a closer on another thread only
        // shuts the socket down (which ends the handshake) and leaves the
        // close to us.
        std::lock_guard<std::mutex> hold(m_handleGuard);
        // The guard was released since fd was copied, so a closer may have taken the socket out.
        // The handshake starts only if it is still the session's own.
        if (m_socket != fd) {
            fd = -1;
        } else {
            m_ioInProgress++;
        }
    }
    if (fd < 0) {
        SetErrorText("Not connected");
        return kIoFailed;
    }
    int status = 0;
    char why[kSessionTextSize] = {};
    SslConnection* ssl = SessionStartSsl(fd, m_host, ReplyTimeout(), &status, &m_stopped, why, sizeof(why));
    bool taken = false;  // a closer took the socket out meanwhile
    {
        std::lock_guard<std::mutex> hold(m_handleGuard);
        // The count goes down and the handle changes under one lock, so no other thread sees the
        // session idle while it still holds the old plain socket.
        m_ioInProgress--;
        if (m_socket == fd) {
            if (ssl != nullptr) {
                m_ssl = ssl;
                m_socket = -1;
            }
        } else {
            taken = true;
            if (ssl != nullptr && m_orphanSocket == fd) {
                // The TLS record owns the socket now: it is closed with it.
                m_orphanSocket = -1;
            }
        }
    }
    if (taken) {
        // This TLS record never reached m_ssl, so no closer knows of it and it must be closed
        // here. If the handshake failed instead, the socket is still parked and CloseOrphans
        // closes it.
        if (ssl != nullptr) {
            SessionSslReset(ssl);
            SessionSslClose(ssl);
        }
        CloseOrphans();
        SetErrorText("Stopped at your request");
        SessionTrace(this, "StartTls: Connection closed during the handshake");
        return IsStopped() ? kIoStopped : kIoFailed;
    }
    if (ssl == nullptr) {
        bool stopped = IsStopped();
        SetErrorText(stopped ? "Stopped at your request" : why[0] != '\0' ? why : "Cannot establish SSL connection");
        SessionTrace(this, "StartTls: Handshake failed, status %d", status);
        Disconnect(1);
        return stopped ? kIoStopped : kIoFailed;
    }
    LogEvent(log, kEventSession, "(%d) Connection to %s encrypted", m_number, m_host);
    SessionTrace(this, "StartTls: Encrypted");
    return kIoOk;
}
