// The session's line layer: the transport handles and how they are closed
// safely from other threads, the receive buffer, status and data lines,
// command writes, status replies.
//
// Closing under a reader's feet: the handles sit in the session under
// m_handleGuard together with the count of readers and writers inside them.
// A closer takes the handles out under the guard and shuts the socket down,
// which makes a blocked recv or send return at once. When no one is inside and
// the closer may block (a worker), it closes them itself; otherwise they are
// parked as orphans and the last reader or writer out closes them. So a handle
// is closed exactly once, never while a call is inside it, and the window
// thread never waits for a reader or for a lingering close.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/SocketErrors.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/NntpArgs.h"
#include "transfer/NntpSession.h"
#include "transfer/NntpSessionTransport.h"
#include "transfer/OnlineStats.h"
#include "transfer/SessionTrace.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

// Uses the steady clock, so a change of the system time cannot produce a negative or huge elapsed
// time in ApplyBandwidthLimit.
double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Status code at the start of a line: its leading decimal digits.
int ParseStatusCode(const char* line)
{
    int code = 0;
    // At most nine digits are taken, so the value stays within 999999999 and cannot overflow an
    // int. "200 ready" gives 200 and a line without leading digits gives 0.
    for (int i = 0; i < 9 && line[i] >= '0' && line[i] <= '9'; i++) {
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// Either argument may be absent (-1 or null), so callers can pass whatever they took out, even
// nothing. It is called after the guard has been released, because closing may take time.
void ShutdownAndClose(int fd, SslConnection* ssl)
{
    if (ssl != nullptr) {
        SessionSslReset(ssl);
        SessionSslClose(ssl);
    }
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

}  // namespace

// ---- Handles --------------------------------------------------------------------

bool NntpSession::BeginIo(IoHandle* handle)
{
    // Reading the handles and raising the count form one step under the guard. A closer therefore
    // either comes first, and this returns false, or sees the count and leaves the close to EndIo.
    // Each successful call needs exactly one EndIo.
    std::lock_guard<std::mutex> hold(m_handleGuard);
    if (m_socket < 0 && m_ssl == nullptr) {
        return false;
    }
    m_ioInProgress++;
    handle->fd = m_socket;
    handle->ssl = m_ssl;
    return true;
}

void NntpSession::EndIo()
{
    int fd = -1;
    SslConnection* ssl = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_handleGuard);
        m_ioInProgress--;
        // Parked handles are moved to locals and the slots cleared under the guard, so two threads
        // cannot both close them. With nothing parked, the locals stay empty and ShutdownAndClose
        // does nothing.
        if (m_ioInProgress == 0) {
            fd = m_orphanSocket;
            ssl = m_orphanSsl;
            m_orphanSocket = -1;
            m_orphanSsl = nullptr;
        }
    }
    ShutdownAndClose(fd, ssl);
}

// Returns true to the one caller that took the handles out; a second closer finds them gone and
// gets false. With mayClose false the handles are only shut down and parked, even if no one is
// inside.
bool NntpSession::CloseTransport(bool mayClose)
{
    int fd = -1;
    SslConnection* ssl = nullptr;
    bool closeNow = false;
    {
        std::lock_guard<std::mutex> hold(m_handleGuard);
        fd = m_socket;
        ssl = m_ssl;
        m_socket = -1;
        m_ssl = nullptr;
        if (fd < 0 && ssl == nullptr) {
            return false;
        }
        // ReceiveSome, SendAll and StartTls turn away new work while this is set. It stays set
        // until the close is finished.
        m_closing.store(true);
        if (mayClose && m_ioInProgress == 0) {
            closeNow = true;
        } else {
            // Wake whoever is inside; the last one out (or the owner's next
            // call) closes the handles.
            if (ssl != nullptr) {
                SessionSslReset(ssl);
            }
            if (fd >= 0) {
                shutdown(fd, SHUT_RDWR);
            }
            // A connection has one socket or one TLS record; an older orphan
            // cannot be left, since its closer was the last one out.
            m_orphanSocket = fd;
            m_orphanSsl = ssl;
        }
    }
    if (closeNow) {
        ShutdownAndClose(fd, ssl);
    }
    m_closing.store(false);
    return true;
}

// Releases handles that were parked while no one was inside, for which no EndIo will follow. If a
// reader or writer is still inside it leaves them alone, since that one's EndIo will close them.
void NntpSession::CloseOrphans()
{
    int fd = -1;
    SslConnection* ssl = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_handleGuard);
        if (m_ioInProgress != 0) {
            return;
        }
        fd = m_orphanSocket;
        ssl = m_orphanSsl;
        m_orphanSocket = -1;
        m_orphanSsl = nullptr;
    }
    ShutdownAndClose(fd, ssl);
}

// Appends after m_rxLength without changing it; FillBuffer does that once it knows the result. The
// caller must leave room, because a recv of zero bytes returns 0 and would look like a closed
// connection.
long NntpSession::ReceiveSome()
{
    IoHandle handle;
    if (m_closing.load() || !BeginIo(&handle)) {
        errno = ENOTCONN;
        return -1;
    }
    char* at = m_rxBuffer + m_rxLength;
    size_t room = kReceiveBufferSize - m_rxLength;
    long n;
    int error = 0;
    if (handle.ssl != nullptr) {
        n = SessionSslRead(handle.ssl, at, room);
    } else {
        do {
            n = recv(handle.fd, at, room, 0);
        } while (n < 0 && errno == EINTR);
    }
    // EndIo may close the parked handles, and those calls can overwrite errno. The value is saved
    // across it so that FillBuffer reads the error of the receive.
    error = errno;
    EndIo();
    errno = error;
    return n;
}

// Loops because one write may take only part of the data: after 600 of 1000 bytes, the next round
// sends the remaining 400. On failure some bytes may already have gone out, so the callers drop
// the connection instead of sending again.
bool NntpSession::SendAll(const char* data, size_t length, bool* timedOut, int* error)
{
    *timedOut = false;
    *error = 0;
    IoHandle handle;
    if (m_closing.load() || !BeginIo(&handle)) {
        *error = ENOTCONN;
        return false;
    }
    bool ok = true;
    if (handle.ssl != nullptr) {
        // TLS writes are watched like reads: the time-out check ends them.
        m_ioTicks.store(2 * 30);
        while (length > 0) {
            long n = SessionSslWrite(handle.ssl, data, length);
            if (n <= 0) {
                ok = false;
                *error = n == 0 ? EPIPE : errno;
                break;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        m_ioTicks.store(0);
        if (!ok && m_timedOut.exchange(false)) {
            *timedOut = true;
        }
    } else {
        SessionWatchBegin(handle.fd, 30);
        while (length > 0) {
            // MSG_NOSIGNAL makes a broken connection come back as an error. Without it the process
            // would get SIGPIPE, which ends it by default.
            long n = send(handle.fd, data, length, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok = false;
                *error = n == 0 ? EPIPE : errno;
                break;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        // The registration ends before anyone may close the socket.
        if (SessionWatchEnd(handle.fd)) {
            *timedOut = true;
            ok = false;
        }
    }
    EndIo();
    return ok;
}

// ---- Receiving ------------------------------------------------------------------

bool NntpSession::ShouldLogIo() const { return cfg.logServerIo != 0; }

int NntpSession::ReplyTimeout() const
{
    // A zero or negative setting falls back to 120 seconds, so a reply is always given a positive
    // time-out.
    int seconds = cfg.ioTimeoutSeconds;
    return seconds > 0 ? seconds : 120;
}

// Stretches the time since the previous receive to the configured share of the line. At 50
// percent, 0.2 seconds of elapsed time add a pause of 0.2; at 25 percent, 0.1 seconds add 0.3. The
// pause is capped at 1 second, so a long silence from the server does not cause an equally long
// sleep.
void NntpSession::ApplyBandwidthLimit()
{
    int percent = cfg.lineUtilisation;
    if (percent <= 0 || percent > 100) {
        percent = 100;
    }
    double now = SteadySeconds();
    if (percent < 100 && m_lastReceive > 0) {
        double elapsed = now - m_lastReceive;
        double pause = elapsed * 100.0 / percent - elapsed;
        pause = std::min(pause, 1.0);
        if (pause > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        }
        // The clock is read again after the sleep, so the pause is not counted as receiving time
        // in the next round, where it would lengthen the next pause.
        now = SteadySeconds();
    }
    m_lastReceive = now;
}

int NntpSession::ReceiveFailed(long n, int error)
{
    // Taking the flag also clears it, so a later failure is not reported as a time-out again.
    bool timedOut = m_timedOut.exchange(false);
    bool stopped = IsStopped();
    bool verbose = ShouldLogIo();
    evlclass* log = g_EventLog.load();
    if (verbose) {
        LogEvent(log, kEventServerInput, "(%d) recv returned %ld", m_number, n);
    }
    if (!IsOnline() && !stopped) {
        if (n == 0) {
            LogEvent(log, kEventError, "Unexpected disconnection from %s", m_host);
        } else {
            LogEvent(log, kEventError, "Socket I/O error");
        }
    }
    Disconnect(1);
    // A stop outranks a time-out and a network error: whatever ended the receive, the caller gets
    // kIoStopped. Other causes give kIoFailed.
    if (stopped) {
        if (verbose) {
            LogEvent(log, kEventSession, "(%d) Socket closed at your request", m_number);
        }
        SessionTrace(this, n == 0 ? "io_getchar: User stop" : "io_getchar: User stopped 2");
        return kIoStopped;
    }
    if (timedOut) {
        char text[kSessionTextSize];
        snprintf(text, sizeof(text), "Timeout while waiting for I/O to %s", m_host);
        SetErrorText(text);
        SessionTrace(this, "io_getchar: Timeout");
        return kIoFailed;
    }
    if (n == 0) {
        if (verbose) {
            LogEvent(log, kEventSession, "(%d) Socket was closed", m_number);
        }
        SessionTrace(this, "io_getchar: Socket was closed");
    } else {
        if (verbose) {
            LogEvent(log, kEventSession, "(%d) Network error: Socket was abruptly closed", m_number);
        }
        char text[kSessionTextSize];
        SocketErrorText(error, text, sizeof(text), true);
        // An earlier message is kept, as it may name the cause more closely than the socket error
        // that followed.
        if (m_errorText[0] == '\0') {
            SetErrorText(text);
        }
        SessionTrace(this, "io_getchar: Socket was abruptly closed 2");
    }
    return kIoFailed;
}

// Makes room, receives once and adds the bytes. A buffer with unread data is compacted only when
// it is full: with m_rxIndex at 100, the tail moves to the front and 100 bytes become free. Since
// data can move, pointers into m_rxBuffer are invalid after this call.
int NntpSession::FillBuffer(int timeout)
{
    if (m_rxIndex == m_rxLength) {
        m_rxIndex = 0;
        m_rxLength = 0;
    } else if (m_rxIndex > 0 && m_rxLength == kReceiveBufferSize) {
        // Keep the unread tail and make room after it.
        memmove(m_rxBuffer, m_rxBuffer + m_rxIndex, m_rxLength - m_rxIndex);
        m_rxLength -= m_rxIndex;
        m_rxIndex = 0;
    }
    // Counts are passed on before a receive that may block, so the totals do not lag while the
    // server is silent.
    FlushLineBytes();
    if (timeout > 0) {
        // Set just for this receive and cleared straight after it, so time spent handling the data
        // does not count as waiting. A timeout of 0 sets no ticks.
        m_ioTicks.store(2 * timeout);
    }
    long n = ReceiveSome();
    // Copied at once, before the calls below can change errno.
    int error = errno;
    m_ioTicks.store(0);
    if (n <= 0) {
        return ReceiveFailed(n, error);
    }
    m_rxLength += static_cast<size_t>(n);
    ApplyBandwidthLimit();
    return kIoOk;
}

// Takes single characters from the same buffer as NextLine, so the two can be mixed without losing
// or repeating bytes.
int NntpSession::io_getchar(int timeout, char* c)
{
    if (m_rxIndex >= m_rxLength) {
        m_rxIndex = 0;
        m_rxLength = 0;
        int rc = FillBuffer(timeout);
        if (rc != kIoOk) {
            return rc;
        }
    }
    *c = m_rxBuffer[m_rxIndex++];
    return kIoOk;
}

void NntpSession::CountLineBytes(size_t bytes, bool header)
{
    // Counted here and passed on in batches (FlushLineBytes): a lock per line
    // would cost more than reading the line.
    m_uncountedBytes[header ? 1 : 0] += bytes;
}

// Slot 0 holds body bytes and slot 1 header bytes. Each slot is cleared before its count is passed
// on, and empty slots are skipped, which makes extra calls cheap and harmless.
void NntpSession::FlushLineBytes()
{
    for (int header = 0; header < 2; header++) {
        size_t bytes = m_uncountedBytes[header];
        if (bytes == 0) {
            continue;
        }
        m_uncountedBytes[header] = 0;
        if (m_server != nullptr) {
            m_server->AddBytes(static_cast<double>(bytes), header != 0);
            m_server->AddReaderBytes(static_cast<int64_t>(bytes));
        }
        GetOnlineStats().AddBytesRead(bytes);
    }
}

// cutAt 0 asks for a data line, which fails the connection when it exceeds kMaxDataLine. A
// positive cutAt reads a status line, of which at most cutAt bytes are returned while the rest is
// consumed. The result points into m_rxBuffer or m_longLine and has no terminator, so it must be
// used before the next read.
int NntpSession::NextLine(const char** line, size_t* length, int timeout, bool header, size_t cutAt, bool* cut)
{
    *cut = false;
    bool usingLong = false;
    size_t total = 0;  // bytes of the line so far, line end included once found
    m_longLine.clear();
    for (;;) {
        if (IsShuttingDown()) {
            SessionTrace(this, "io_getrec: User stop");
            return kIoStopped;
        }
        // Worked out anew in each round, since FillBuffer may have moved the unread data to the
        // front.
        char* start = m_rxBuffer + m_rxIndex;
        size_t avail = m_rxLength - m_rxIndex;
        char* lf = static_cast<char*>(memchr(start, '\n', avail));
        if (lf != nullptr) {
            size_t n = static_cast<size_t>(lf - start);
            m_rxIndex += n + 1;
            total += n + 1;
            if (!usingLong) {
                *line = start;
                *length = n;
            } else {
                size_t cap = cutAt == 0 ? n : cutAt + 1;  // room for a CR after a full-length status line
                if (m_longLine.size() < cap) {
                    m_longLine.append(start, std::min(n, cap - m_longLine.size()));
                }
                *line = m_longLine.data();
                *length = m_longLine.size();
            }
            if (cutAt == 0 && total - 1 > kMaxDataLine) {
                break;
            }
            CountLineBytes(total, header);
            bool complete = *length == total - 1;
            if (complete && *length > 0 && (*line)[*length - 1] == '\r') {
                (*length)--;
            }
            // With cutAt 511, a line of 511 characters and CR LF arrives with length 512; the CR
            // goes and 511 remain, so nothing is cut. One more character makes 512 after the CR is
            // dropped, and the line is cut to 511.
            if (cutAt > 0 && (*length > cutAt || !complete)) {
                *length = std::min(*length, cutAt);
                *cut = true;
            }
            return kIoOk;
        }
        // No line end in the buffer. When the buffer is full with this one
        // line, the line moves aside and the buffer is emptied for the rest.
        if (m_rxIndex == 0 && m_rxLength == kReceiveBufferSize) {
            usingLong = true;
            total += avail;
            if (cutAt == 0) {
                if (total > kMaxDataLine + 1) {
                    break;
                }
                m_longLine.append(start, avail);
            } else if (m_longLine.size() < cutAt + 1) {
                m_longLine.append(start, std::min(avail, cutAt + 1 - m_longLine.size()));
            }
            m_rxIndex = m_rxLength = 0;
        }
        int rc = FillBuffer(timeout);
        if (rc != kIoOk) {
            SessionTrace(this, "io_getrec: getchar status = %d", rc);
            return rc;
        }
    }
    // A data line longer than any real one: the stream cannot be trusted.
    CountLineBytes(total, header);
    FlushLineBytes();
    SessionTrace(this, "io_getrec: Line longer than %zu bytes", kMaxDataLine);
    SetErrorText("Line from the server is too long");
    Disconnect(1);
    return kIoFailed;
}

int NntpSession::io_getrec(char* buffer, int size, int timeout, bool header)
{
    // A size of 1 would make cutAt 0, which NextLine takes as a request without a cut, and the
    // copy below could overrun the buffer. From 2 upwards the text has at most size - 1 bytes,
    // leaving one for the terminator.
    if (buffer == nullptr || size < 2) {
        return kIoFailed;
    }
    const char* line = nullptr;
    size_t length = 0;
    bool cut = false;
    int rc = NextLine(&line, &length, timeout, header, static_cast<size_t>(size - 1), &cut);
    if (rc != kIoOk) {
        return rc;
    }
    memcpy(buffer, line, length);
    buffer[length] = '\0';
    FlushLineBytes();
    if (ShouldLogIo()) {
        LogEvent(g_EventLog.load(), kEventServerInput, "%s", buffer);
    }
    // A cut line still returns kIoOk. The shortened text is usable, and only m_statusText tells
    // that something was dropped.
    if (cut) {
        CopyString(m_statusText, "Message overflow occurred", sizeof(m_statusText));
        if (ShouldLogIo() && !IsOnline()) {
            LogEvent(g_EventLog.load(), kEventServerInput, "(%d) Line cut: %s", m_number, buffer);
        }
    }
    return kIoOk;
}

// Hands out the line without copying it. The closing "." is returned like any other line, and
// leading dots are left in place, so the caller must deal with both.
int NntpSession::ReadDataLine(const char** line, size_t* length, int timeout, bool header)
{
    bool cut = false;
    int rc = NextLine(line, length, timeout, header, 0, &cut);
    if (rc == kIoOk && *length == 1 && (*line)[0] == '.') {
        FlushLineBytes();  // the end of a reply: its bytes are all counted now
    }
    if (rc == kIoOk && ShouldLogIo()) {
        // The line has no terminator, so its length is given explicitly, with at most 2000 bytes
        // logged.
        LogEvent(g_EventLog.load(), kEventServerInput, "%.*s", static_cast<int>(std::min<size_t>(*length, 2000)),
                 *line);
    }
    return rc;
}

// ---- Sending --------------------------------------------------------------------

void NntpSession::LogOutput(const char* command, size_t length, bool secret)
{
    if (!ShouldLogIo()) {
        return;
    }
    char masked[81];
    // Logged commands pass through the masking whether or not they are marked secret, and no more
    // than 80 bytes of a command are handed to it.
    MaskCredentialLine(command, std::min<size_t>(length, 80), secret, masked, sizeof(masked));
    LogEvent(g_EventLog.load(), kEventServerOutput, "%s", masked);
}

int NntpSession::io_write(const char* command, bool secret)
{
    if (command == nullptr) {
        return kIoFailed;
    }
    size_t length = strlen(command);
    // A line break inside the command would make the server read the rest as a second command. The
    // refusal comes before anything is sent, so the connection stays open and usable.
    if (!IsSafeCommandLine(command, length)) {
        SetErrorText("Refused to send a command line holding a line break");
        SessionTrace(this, "io_write: Command refused");
        return kIoFailed;
    }
    LogOutput(command, length, secret);
    // One send for the line and its end keeps a command in one segment.
    char small[1024];
    std::string large;
    char* data = small;
    // Commands of up to 1022 bytes fit the stack buffer together with CR LF; longer ones use the
    // string.
    if (length + 2 > sizeof(small)) {
        large.resize(length + 2);
        data = large.data();
    }
    memcpy(data, command, length);
    data[length] = '\r';
    data[length + 1] = '\n';
    bool timedOut = false;
    int error = 0;
    bool ok = SendAll(data, length + 2, &timedOut, &error);
    if (secret || data == small) {
        // Logon secrets do not stay behind on the stack.
        volatile char* wipe = data;
        for (size_t i = 0; i < length + 2; i++) {
            wipe[i] = 0;
        }
    }
    if (ok) {
        return kIoOk;
    }
    return WriteFailed(timedOut, error);
}

// Sends a block of ready-made lines exactly as given: line ends must already be in the data, and
// none are added or checked. The loop serves the log alone.
int NntpSession::io_write_lines(const char* data, size_t length)
{
    if (ShouldLogIo()) {
        for (size_t at = 0; at < length;) {
            const char* end = static_cast<const char*>(memchr(data + at, '\n', length - at));
            const size_t next = end != nullptr ? static_cast<size_t>(end - data) + 1 : length;
            // Leaves the line end out of the log: for "ab\r\n" next is 4 and the text length 2. A
            // line ending in a bare LF is logged with it.
            const size_t text = next - at >= 2 && data[next - 2] == '\r' ? next - at - 2 : next - at;
            LogOutput(data + at, text, false);
            at = next;
        }
    }
    bool timedOut = false;
    int error = 0;
    if (SendAll(data, length, &timedOut, &error)) {
        return kIoOk;
    }
    return WriteFailed(timedOut, error);
}

// Both ways end in Disconnect, as part of a command may have been sent and the server could no
// longer tell where the next one begins.
int NntpSession::WriteFailed(bool timedOut, int error)
{
    if (timedOut) {
        LogEvent(g_EventLog.load(), kEventError, "Timeout while writing to the news server");
        SetErrorText("Timeout while writing to news server");
        SessionTrace(this, "io_write: Timeout");
        Disconnect(1);
        return kIoFailed;
    }
    char text[kSessionTextSize];
    SocketErrorText(error, text, sizeof(text), IsOnline());
    SetErrorText(text);
    SessionTrace(this, "io_write: Socket error = %d/%d", SocketErrorCode(error), error);
    Disconnect(1);
    SessionTrace(this, "io_write: Write error, amt = %d", -1);
    return kIoFailed;
}

// ---- Status replies -------------------------------------------------------------

int NntpSession::io_readsts(int timeout, char* copy, int copySize)
{
    int rc = io_getrec(m_lineBuffer, sizeof(m_lineBuffer), timeout, false);
    if (rc != kIoOk) {
        SessionTrace(this, "io_readsts: getrec status = %d", rc);
        return rc;
    }
    // Copied before the code is examined, so the caller has the line even when 503 makes this
    // return a failure.
    if (copy != nullptr && copySize > 0) {
        CopyString(copy, m_lineBuffer, copySize);
    }
    m_statusCode = ParseStatusCode(m_lineBuffer);
    if (m_statusCode == 503) {
        SetErrorText(m_lineBuffer);
        SessionTrace(this, "Readsts: Server returned %d", m_statusCode);
        return kIoFailed;
    }
    if (m_statusCode >= 400) {
        SetErrorText(m_lineBuffer);
        SessionTrace(this, "Readsts: Server returned %s", m_lineBuffer);
        if (m_statusCode == 480) {
            SessionTrace(this, "Readsts: Logon error");
            OfferHelp(147, "You must configure a logon name and password to access this news server");
        }
    }
    return kIoOk;
}

// Reads up to the last line of a multi-line reply: "250-SIZE" is followed by another read, "250
// OK" ends it. Each line overwrites m_lineBuffer and m_statusCode, so only the last one remains
// for the caller.
int NntpSession::Readsts2(int timeout)
{
    for (;;) {
        int rc = io_readsts(timeout);
        if (rc != kIoOk) {
            return rc;
        }
        const char* l = m_lineBuffer;
        bool continuation =
            l[0] >= '0' && l[0] <= '9' && l[1] >= '0' && l[1] <= '9' && l[2] >= '0' && l[2] <= '9' && l[3] == '-';
        if (!continuation) {
            return kIoOk;
        }
    }
}

int NntpSession::WriteLine(const char* command, bool secret)
{
    int rc = io_write(command, secret);
    // An online session gets no log entry here; its failure shows in the return value and the
    // error text.
    if (rc != kIoOk && !IsOnline()) {
        LogEvent(g_EventLog.load(), kEventError, "Socket I/O error");
    }
    return rc;
}

int NntpSession::ReadLine(char* buffer, int size, int timeout)
{
    int rc = io_getrec(buffer, size, timeout, false);
    if (rc != kIoOk && !IsOnline()) {
        LogEvent(g_EventLog.load(), kEventError, "Socket I/O error");
    }
    return rc;
}
