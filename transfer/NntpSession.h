#pragma once
// NntpSession: one TCP connection, plain or TLS, to a news server (and, for
// the mail code, to a POP3 or SMTP server), with its line reader, its command
// layer and the state the session pool keeps about it.
//
// Sessions live in the one session pool (SessionPool.h) and are destroyed only
// at shutdown (FreeAllSessions): a task releases a session (SesInactive) or
// disconnects it, never deletes it, so a pointer to a session stays valid for
// the life of the program.
//
// Threads: one task thread uses a session at a time. The time-out thread, the
// window thread's stop commands and a connection-limit wait of another session
// may end its connection at any moment: they shut the socket down, which wakes
// a blocked read or write at once, and the handle is closed exactly once, by
// whoever is last out of it (see NntpSessionIo.cpp). Flags that those threads
// touch are atomics.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class sib;
class TaskStatus;
class Oig;
class Nntp;
struct SslConnection;
struct MhdLine;

// Transports (the session's connection type).
constexpr int kTransportPlain = 2;  // plain TCP, directly or through the SOCKS proxy
constexpr int kTransportSsl = 4;    // TLS, always directly

// Results of the line routines (io_getchar, io_getrec, io_readsts, the reads of
// the commands).
constexpr int kIoOk = 0;       // the line (or byte) is there
constexpr int kIoStopped = 2;  // stopped by the user or the program: end the task quietly
constexpr int kIoFailed = -1;  // the connection failed or timed out; it is closed: reconnect or give up
constexpr int kIoRefused = 3;  // the argument failed the check: nothing was sent, the connection is fine

// Results of the connect routines.
constexpr int kConnectOk = 0;          // connected and logged on
constexpr int kConnectFailed = 1;      // refused, logon failed or greeting unreadable: error text set
constexpr int kConnectAbandoned = 2;   // the attempts were abandoned (abort flag)
constexpr int kConnectUnresolved = 3;  // the host name does not resolve: "Cannot access news server"
constexpr int kConnectStopped = 4;     // stopped, server skipped, or a download-limit notice: try later

// Sizes of the session's texts.
constexpr int kSessionTextSize = 512;   // error text, status text
constexpr int kSessionLineSize = 1024;  // a status line read by io_readsts / Readsts2
constexpr int kSessionHostSize = 100;   // host name
constexpr int kSessionGroupSize = 104;  // current group
// A data line (one line of a multi-line reply) may be this long; a longer one
// fails the read: no real overview or article line comes near it.
constexpr size_t kMaxDataLine = 1u << 20;

// The marker of a live session record.
constexpr uint32_t kSessionMarker = 0x11223344;

// Kinds of multi-line replies read by MsgGet.
constexpr int kMsgGetOverview = 1;  // overview and new-newsgroup lines (header bytes)
constexpr int kMsgGetGroups = 2;    // newsgroup list lines
constexpr int kMsgGetHeader = 3;    // header lines of one article (header bytes)

class NntpSession
{
public:
    // A new session in the pool (at its head), active, not connected. With the
    // server's SSL setting on it connects by TLS to the server's SSL port,
    // otherwise plainly to port.
    NntpSession(const char* host, int port, sib* server, TaskStatus* status, int reconnect, Oig* context);
    // Disconnects, detaches from its task and leaves the pool. Only the pool's
    // shutdown (FreeAllSessions) and the mail code's own sessions call it.
    ~NntpSession();
    NntpSession(const NntpSession&) = delete;
    NntpSession& operator=(const NntpSession&) = delete;

    // ---- Connecting (NntpSessionConnect.cpp) ----------------------------------
    // Waits for the server's limits, connects the transport; no greeting.
    [[nodiscard]] int Connect(bool logServerName);
    // Clears the abort flag and runs Connect_NNTP1; a stop that raised the abort
    // flag meanwhile gives kConnectAbandoned.
    [[nodiscard]] int Connect_NNTP(char* resultCode = nullptr, int resultSize = 0);
    // Connects with retries, reads the greeting and logs on. resultCode gets a
    // short code for failure records: "ConErr=%d", "LogOnErr=%d", "RdIniMsg".
    [[nodiscard]] int Connect_NNTP1(char* resultCode = nullptr, int resultSize = 0);
    // Connects a mail (SMTP) session to port and reads its greeting (with
    // continuation lines): 0 when it is 2xx.
    [[nodiscard]] int Connect_SMTP(int port);
    // Closes the connection. reason is a caller's mark (1, 10, 60) with no effect.
    void Disconnect(int reason = 1);
    // Sets the transport of a session the mail code created (kTransportPlain or kTransportSsl).
    void SetConnectionType(int transport);
    bool IsConnected() const;
    // Encrypts the connected plain connection after the server agreed to it
    // (SMTP "220" to STARTTLS, POP3 "+OK" to STLS): a TLS handshake over the
    // same socket, verified as a TLS connect is (chain, host name). Bytes
    // received and not yet read, in the session's buffer or already waiting
    // on the socket, came before the encryption and would be taken as the
    // encrypted server's words (the STARTTLS injection): the upgrade is then
    // refused. kIoOk when encrypted; kIoStopped when stopped meanwhile;
    // otherwise kIoFailed with the reason as error text and the connection
    // closed, never left in the clear.
    [[nodiscard]] int StartTls();
    // True while the connection runs over TLS (a TLS connect or StartTls).
    bool IsTls() const;
    // The greeting did not forbid posting (status code other than 201).
    bool PostingAllowed() const { return m_statusCode != 201; }

    // ---- Lines (NntpSessionIo.cpp) --------------------------------------------
    // The next received byte into *c: kIoOk, kIoStopped or kIoFailed.
    [[nodiscard]] int io_getchar(int timeout, char* c);
    // One status line into buffer (size >= 2), without its CR LF. A longer line
    // is cut at size - 1, the rest dropped, and the status text becomes
    // "Message overflow occurred". header counts the bytes as header bytes.
    [[nodiscard]] int io_getrec(char* buffer, int size, int timeout, bool header);
    // One data line of a multi-line reply, whole (up to kMaxDataLine bytes),
    // without its CR LF. *line stays valid until the next read of the session.
    // A longer line fails the read (kIoFailed) and disconnects.
    [[nodiscard]] int ReadDataLine(const char** line, size_t* length, int timeout, bool header);
    // Sends command and CR LF, whole. A command holding CR, LF or NUL is refused
    // (kIoFailed, nothing sent). secret masks the whole line in logs and traces
    // (SMTP AUTH answers); AUTHINFO PASS, PASS and AUTH PLAIN/LOGIN arguments
    // are masked anyway.
    [[nodiscard]] int io_write(const char* command, bool secret = false);
    // Sends lines the caller made whole (each ending CR LF, none holding a NUL)
    // as they are, in one write: an article's body in blocks. With server I/O
    // logging on, each line is logged as io_write would. Failures as io_write's.
    [[nodiscard]] int io_write_lines(const char* data, size_t length);
    // Reads a status line into the line buffer and the status code; copies it to
    // copy when given. 503 gives kIoFailed; other codes give kIoOk and the
    // caller judges them (codes >= 400 also become the error text).
    [[nodiscard]] int io_readsts(int timeout, char* copy = nullptr, int copySize = 0);
    // As io_readsts, skipping continuation lines ("250-...") up to the last line.
    [[nodiscard]] int Readsts2(int timeout);
    // io_write and io_getrec that log "Socket I/O error" on failure for sessions
    // that are not online (the mail code's calls).
    [[nodiscard]] int WriteLine(const char* command, bool secret = false);
    [[nodiscard]] int ReadLine(char* buffer, int size, int timeout);

    // ---- Commands (NntpCommands.cpp) ------------------------------------------
    [[nodiscard]] int Moderdr(char* copy = nullptr, int copySize = 0);
    [[nodiscard]] int Authinfo(const char* user, const char* password);
    [[nodiscard]] int CmdGroup(const char* name);
    [[nodiscard]] int CmdNext();
    [[nodiscard]] int XoverBegin(const char* range);
    // XoverBegin in two steps, so that the next range can be asked for while
    // the reply to the current one is still being read: XoverSend writes the
    // command, XoverAwait reads its status line (the replies come in order).
    [[nodiscard]] int XoverSend(const char* range);
    [[nodiscard]] int XoverAwait();
    // The rest of an XOVER reply after its status line, read to the end line
    // without the scanner's stop check: each line (dots unstuffed) followed
    // by a NUL, appended to lines. 0 at the end line, kIoFailed when lines
    // would grow past limit bytes, else the read's failure.
    [[nodiscard]] int XoverReadRest(std::string* lines, size_t limit);
    // One overview line in *record (a pooled MhdLine the caller releases), or
    // null at the end of the list; 1 when the scanner asked to stop.
    [[nodiscard]] int XoverGetHead(sib* server, MhdLine** record);
    [[nodiscard]] int CmdXover(const char* range, int progressBase, int progressTotal);
    [[nodiscard]] int CmdHead(const char* article, int number, int total);
    [[nodiscard]] int CmdNewgroups(const char* dateTime);
    // Reads a multi-line reply up to "." into lines (replacing its content).
    [[nodiscard]] int MsgGet(sib* server, std::vector<std::string>& lines, int kind, int progressBase,
                             int progressTotal);

    // ---- Results of the last commands -----------------------------------------
    // The numbers of the last 211 reply; false when the last GROUP was not 211.
    bool GetGroupNumbers(int64_t* count, int64_t* low, int64_t* high) const;
    // The article number of the last 223 reply.
    int64_t GetNextArticle() const { return m_groupLow; }
    int GetGroupReplyCode() const { return m_groupReplyCode; }
    int GetReplyLineCount() const { return static_cast<int>(m_replyLines.size()); }
    // Copies reply line i cut to size; false for an index past the end.
    bool GetReplyLine(int i, char* out, int size) const;
    const std::vector<std::string>& GetReplyLines() const { return m_replyLines; }
    void FreeReplyLines() { m_replyLines.clear(); }
    const char* GetCurrentGroup() const { return m_currentGroup; }
    int GetStatusCode() const { return m_statusCode; }
    // True when the last connect failed because the server refused the logon
    // (481, 482, or 502 that is no connection limit, to AUTHINFO).
    bool LogonRefused() const { return m_logonRefused; }
    const char* GetStatusLine() const { return m_lineBuffer; }
    const char* GetStatusText() const { return m_statusText; }
    const char* GetErrorText() const { return m_errorText; }
    void SetErrorText(const char* text);
    void ClearErrorText() { m_errorText[0] = '\0'; }
    bool WasAbortChecked() const { return m_abortCheck; }

    // ---- Identity and kind ----------------------------------------------------
    int GetNumber() const { return m_number; }
    const char* GetHost() const { return m_host; }
    int GetPort() const { return m_port; }
    int GetTransport() const { return m_transport; }
    sib* GetServer() const { return m_server; }
    bool IsOnline() const { return m_online.load(std::memory_order_relaxed); }
    bool IsSend() const { return m_send.load(std::memory_order_relaxed); }
    // A scanner session: neither online nor send.
    bool IsGleanor() const { return !IsOnline() && !IsSend(); }
    void SetSend(bool on) { m_send.store(on, std::memory_order_relaxed); }
    // A task sets its own kind on the session it takes (online: the user's work).
    void SetOnline(bool on) { m_online.store(on, std::memory_order_relaxed); }
    bool IsActive() const { return m_active.load(std::memory_order_relaxed); }
    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }
    bool IsAborted() const { return m_abort.load(std::memory_order_relaxed); }
    void SetAbort(bool on) { m_abort.store(on, std::memory_order_relaxed); }
    uint32_t GetMarker() const { return m_marker.load(std::memory_order_relaxed); }
    TaskStatus* GetTaskStatus() const { return m_taskStatus; }
    Oig* GetContext() const { return m_context; }

    // ---- Task use -------------------------------------------------------------
    // The task raises the in-use count around its connect and download calls:
    // a session in use is never handed out and never made inactive.
    void AddUse() { m_inUse.fetch_add(1, std::memory_order_acq_rel); }
    void ReleaseUse() { m_inUse.fetch_sub(1, std::memory_order_acq_rel); }
    int GetUseCount() const { return m_inUse.load(std::memory_order_acquire); }
    void SetOwner(Nntp* owner) { m_owner = owner; }
    Nntp* GetOwner() const { return m_owner; }

    // ---- Pool operations (SessionPool.cpp) ------------------------------------
    // The task is done with the session: it becomes free and, when connected,
    // starts its idle timer. takeLock false when the caller holds the session lock.
    void SesInactive(bool takeLock = true);
    // Runs the limit waits again for a session a task takes back: true when it
    // is still connected (idle timer cleared), false when it must connect anew.
    bool reactivate();
    // The waits before a connect: the server's download byte limit (online
    // sessions) and its connection limits (online and send sessions).
    void WaitForByteLimit();
    void waitforlimit();
    // Asks the session to stop (the user's stop of one download: reason given;
    // an abort: none). Safe from any thread; never waits.
    void Stop(const char* reason);

private:
    friend class SessionPoolAccess;
    // Hands a session one end of a local socket pair as its connection, so the
    // line and reply readers can be driven by bytes alone (fuzz/nntp.cpp).
    friend struct SessionStreamAccess;

    // ---- Transport handle (NntpSessionIo.cpp) ---------------------------------
    struct IoHandle
    {
        int fd = -1;
        SslConnection* ssl = nullptr;
    };
    // Enters the handles for one read or write; false when there are none (the
    // connection was closed or is closing).
    bool BeginIo(IoHandle* handle);
    // Leaves them; the last one out closes handles another thread shut down.
    void EndIo();
    // Takes the handles out and ends the connection: true when there were any.
    // With mayClose (a worker thread) they are closed here unless a read or
    // write is inside them; otherwise (the window thread, or a reader inside)
    // they are only shut down, which wakes the reader at once, and the last one
    // out closes them.
    bool CloseTransport(bool mayClose);
    // Closes handles left shut down by another thread when no one is inside.
    void CloseOrphans();
    // Bytes from the transport after the unread ones: > 0 read, 0 closed, < 0 error.
    long ReceiveSome();
    // Sends length bytes whole: true on success.
    bool SendAll(const char* data, size_t length, bool* timedOut, int* error);
    // A failed write: the error text, the trace and the disconnect; kIoFailed.
    int WriteFailed(bool timedOut, int error);
    // Fills the receive buffer; the failure handling of io_getchar.
    int FillBuffer(int timeout);
    // The failure handling of a receive that returned n (0 closed, < 0 error).
    int ReceiveFailed(long n, int error);
    // The next line of the stream, without CR LF. Status lines (cutAt > 0) keep
    // cutAt characters and drop the rest; data lines (cutAt 0) are whole up to
    // kMaxDataLine, a longer one fails.
    int NextLine(const char** line, size_t* length, int timeout, bool header, size_t cutAt, bool* cut);
    void CountLineBytes(size_t bytes, bool header);
    void FlushLineBytes();
    void ResetLineState();
    void LogOutput(const char* command, size_t length, bool secret);
    void ApplyBandwidthLimit();
    int ConnectTransport(int* status);
    bool IsConnectionLimitReply(const char* line) const;
    void LowerConnectionLimitOnce();
    bool ShouldLogIo() const;
    int ReplyTimeout() const;

    static constexpr size_t kReceiveBufferSize = 256 * 1024;

    // ---- Record state ----------------------------------------------------------
    std::atomic<uint32_t> m_marker{kSessionMarker};
    int m_statusCode = 0;
    char m_statusText[kSessionTextSize] = {};
    char m_lineBuffer[kSessionLineSize] = {};
    char m_errorText[kSessionTextSize] = {};
    bool m_abortCheck = false;
    bool m_logonRefused = false;
    std::atomic<bool> m_online{false};
    std::atomic<bool> m_send{false};
    bool m_postingCounted = false;
    std::atomic<bool> m_abort{false};
    TaskStatus* m_taskStatus = nullptr;
    sib* m_server = nullptr;
    Oig* m_context = nullptr;
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_waiting{false};
    int m_number = 0;
    NntpSession* m_next = nullptr;  // pool list, guarded by the session lock
    std::vector<std::string> m_replyLines;
    int m_port = 119;
    int m_transport = kTransportPlain;
    int m_headerNumber = 0;
    int m_headerTotal = 0;
    int m_groupReplyCode = 0;
    int64_t m_groupCount = 0;
    int64_t m_groupLow = 0;
    int64_t m_groupHigh = 0;

    // Receive buffer: bytes [m_rxIndex, m_rxLength) are unread.
    char* m_rxBuffer = nullptr;
    size_t m_rxIndex = 0;
    size_t m_rxLength = 0;
    std::string m_longLine;           // a data line that did not fit in the receive buffer
    size_t m_uncountedBytes[2] = {};  // line bytes not yet added to the counters: [0] other, [1] header

    std::atomic<int> m_ioTicks{0};  // half-seconds before a pending read times out; 0 none
    std::atomic<bool> m_pending{false};
    bool m_logServerName = true;
    int m_reconnect = 0;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_hasSocket{false};
    std::atomic<bool> m_stopped{false};  // the stop reason is set
    char m_stopReason[64] = {};          // written before m_stopped is raised
    bool m_limitReduced = false;
    std::atomic<bool> m_timedOut{false};  // the time-out check ended the last read
    std::atomic<int> m_idleTicks{0};
    double m_lastReceive = 0;  // steady seconds of the previous receive (bandwidth limit)
    Nntp* m_owner = nullptr;
    std::atomic<int> m_inUse{0};
    char m_host[kSessionHostSize] = {};
    char m_currentGroup[kSessionGroupSize] = {};

    // The transport handles and the in-progress marks, under m_handleGuard: a
    // closer takes the handles out under it, so each is closed exactly once.
    mutable std::mutex m_handleGuard;
    int m_socket = -1;
    SslConnection* m_ssl = nullptr;
    int m_ioInProgress = 0;   // readers and writers inside the handles
    int m_orphanSocket = -1;  // shut down by another thread; closed by the last one out
    SslConnection* m_orphanSsl = nullptr;
    std::atomic<bool> m_closing{false};
};
