#include "transfer/SslConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "transfer/Socket.h"
#include "transfer/xlate.h"

struct SslConnection
{
    // Guards the fields below; the TLS object itself is used only by the one
    // thread inside a read or write, and freed only when none is inside.
    std::mutex lock;
    SSL* ssl = nullptr;
    int fd = -1;
    int inside = 0;       // reads and writes inside the library
    bool closed = false;  // the owner called SslClose: the last one out frees the record
    bool reset = false;   // the socket was shut down
};

namespace {

// "SSLcs": the one-time set-up, the shared client context and the connect slots.
std::mutex g_sslLock;
std::condition_variable g_slotFree;
bool g_initRan = false;
bool g_initResult = false;
SSL_CTX* g_context = nullptr;
int g_connecting = 0;
int g_peakConnecting = 0;
std::atomic<int> g_open{0};

bool Aborted(const std::atomic<bool>* abort)
{
    return IsShuttingDown() || (abort && abort->load(std::memory_order_acquire));
}

// The library's last error text (or a fallback) for a log line.
const char* LastErrorText(char* buffer, size_t size)
{
    unsigned long code = ERR_peek_last_error();
    if (code == 0) {
        snprintf(buffer, size, "no library error");
        return buffer;
    }
    ERR_error_string_n(code, buffer, size);
    return buffer;
}

// One client context for every connection: the trusted roots are read once.
// A reference for the caller, or null with *status 16.
SSL_CTX* TakeContext(int* status)
{
    std::lock_guard<std::mutex> hold(g_sslLock);
    if (g_context == nullptr) {
        ERR_clear_error();
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (context == nullptr) {
            char text[256];
            LogEvent(g_EventLog.load(), kEventError, "Cannot create SSL context: %s", LastErrorText(text, sizeof text));
            *status = kConnStatusSslNoContext;
            return nullptr;
        }
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
        if (SSL_CTX_set_default_verify_paths(context) != 1) {
            char text[256];
            LogEvent(g_EventLog.load(), kEventError, "Cannot load the trusted certificates: %s",
                     LastErrorText(text, sizeof text));
        }
        g_context = context;
    }
    SSL_CTX_up_ref(g_context);
    return g_context;
}

// A connect slot: at most kMaxSslConnects at once; false when the wait was aborted.
bool TakeSlot(const std::atomic<bool>* abort)
{
    std::unique_lock<std::mutex> hold(g_sslLock);
    while (g_connecting >= kMaxSslConnects) {
        if (Aborted(abort))
            return false;
        g_slotFree.wait_for(hold, std::chrono::milliseconds(100));
    }
    ++g_connecting;
    g_peakConnecting = std::max(g_peakConnecting, g_connecting);
    return true;
}

void ReleaseSlot()
{
    {
        std::lock_guard<std::mutex> hold(g_sslLock);
        --g_connecting;
    }
    g_slotFree.notify_one();
}

bool SetBlocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

enum class Handshake
{
    Done,
    Failed,
    TimedOut,
    Aborted,
};

// Runs the handshake on a non-blocking socket, waiting in steps of 100 ms so
// that the time-out and an abort are seen.
Handshake RunHandshake(SSL* ssl, int fd, int seconds, const std::atomic<bool>* abort)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, seconds));
    if (!SetBlocking(fd, false))
        return Handshake::Failed;
    Handshake result = Handshake::Failed;
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1) {
            result = Handshake::Done;
            break;
        }
        int error = SSL_get_error(ssl, r);
        short events;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else if (error == SSL_ERROR_SYSCALL && errno == EINTR)
            continue;
        else
            break;
        for (;;) {
            if (Aborted(abort))
                return Handshake::Aborted;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Handshake::TimedOut;
            pollfd p{fd, events, 0};
            int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (ready != 0)
                break;
        }
    }
    if (result == Handshake::Done && !SetBlocking(fd, true))
        result = Handshake::Failed;
    return result;
}

void Destroy(SslConnection* c)
{
    if (c->ssl) {
        // A close_notify for a healthy connection; on a shut-down socket it simply fails.
        if (!c->reset)
            SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
        ERR_clear_error();
    }
    CloseSocket(c->fd);
    delete c;
    g_open.fetch_sub(1, std::memory_order_relaxed);
}

// Enters a read or write: false when the record can no longer be used.
bool Enter(SslConnection* c)
{
    std::lock_guard<std::mutex> hold(c->lock);
    if (c->ssl == nullptr || c->closed || c->reset)
        return false;
    ++c->inside;
    return true;
}

void Leave(SslConnection* c)
{
    bool last;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        --c->inside;
        last = c->closed && c->inside == 0;
    }
    if (last)
        Destroy(c);
}

}  // namespace

bool SslInit(int* status)
{
    int dummy;
    if (status == nullptr)
        status = &dummy;
    std::lock_guard<std::mutex> hold(g_sslLock);
    *status = kConnStatusOk;
    if (g_initRan)
        return g_initResult;
    g_initRan = true;
    InitSockets();
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to initialize SSL library");
        PostErrorText("Unable to initialize SSL library");
        *status = kConnStatusSslInitError;
        g_initResult = false;
        return false;
    }
    g_initResult = true;
    return true;
}

namespace {

// Sets up the TLS object on a connected socket and runs the handshake with
// verification: the certificate must name the host (or address) connected to;
// the name goes out as SNI unless it is an address literal. On failure the
// reason is logged and copied to error (when given); the socket is left open.
bool HandshakeOnSocket(SSL* ssl, int fd, const char* host, const char* target, int handshakeSeconds,
                       const std::atomic<bool>* abort, char* error, size_t errorSize)
{
    evlclass* evl = g_EventLog.load();
    bool literal = ParseAddressLiteral(host, nullptr);
    bool setUp = SSL_set_fd(ssl, fd) == 1 && SSL_set1_host(ssl, host) == 1;
    if (setUp && !literal)
        setUp = SSL_set_tlsext_host_name(ssl, host) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    Handshake outcome = setUp ? RunHandshake(ssl, fd, handshakeSeconds, abort) : Handshake::Failed;
    if (outcome == Handshake::Done) {
        LogEvent(evl, kEventSession, "SSL connected to %s", target);
        const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
        const char* cipherName = cipher ? SSL_CIPHER_get_name(cipher) : nullptr;
        if (cipherName)
            LogEvent(evl, kEventSession, "SSL cipher method = %s", cipherName);
        LogEvent(evl, kEventSession, "SSL protocol = %s", SSL_get_version(ssl));
        return true;
    }
    char why[400];
    snprintf(why, sizeof why, "SSL cannot connect to %s", target);
    LogEvent(evl, kEventError, "%s", why);
    long verify = SSL_get_verify_result(ssl);
    if (outcome == Handshake::TimedOut) {
        snprintf(why, sizeof why, "SSL handshake with %s timed out after %d seconds", target, handshakeSeconds);
        LogEvent(evl, kEventError, "%s", why);
    } else if (outcome == Handshake::Failed && verify != X509_V_OK) {
        snprintf(why, sizeof why, "SSL certificate of %s not accepted: %s", target,
                 X509_verify_cert_error_string(verify));
        LogEvent(evl, kEventError, "%s", why);
    } else if (outcome == Handshake::Failed) {
        char text[256];
        snprintf(why, sizeof why, "SSL error with %s: %s", target, LastErrorText(text, sizeof text));
        LogEvent(evl, kEventError, "%s", why);
    }
    if (error != nullptr && errorSize > 0)
        snprintf(error, errorSize, "%s", why);
    ERR_clear_error();
    return false;
}

// A TLS object from the shared context, or null with *status set.
SSL* NewTlsObject(int* status)
{
    SSL_CTX* context = TakeContext(status);
    if (context == nullptr)
        return nullptr;
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);  // the TLS object holds its own reference
    if (ssl == nullptr) {
        char text[256];
        LogEvent(g_EventLog.load(), kEventError, "Cannot create SSL BIO ssl: %s", LastErrorText(text, sizeof text));
        *status = kConnStatusSslNoBio;
    }
    return ssl;
}

SslConnection* NewConnection(SSL* ssl, int fd)
{
    auto* c = new SslConnection;
    c->ssl = ssl;
    c->fd = fd;
    g_open.fetch_add(1, std::memory_order_relaxed);
    return c;
}

struct SlotHold
{
    ~SlotHold() { ReleaseSlot(); }
};

}  // namespace

SslConnection* AllocateAndConnect(const char* host, int port, int* status, int handshakeSeconds,
                                  const std::atomic<bool>* abort)
{
    int dummy;
    if (status == nullptr)
        status = &dummy;
    if (host == nullptr)
        host = "";
    if (!SslInit(status))
        return nullptr;
    evlclass* evl = g_EventLog.load();
    char target[kHostNameMax + 16];
    snprintf(target, sizeof target, "%s:%d", host, port);

    if (!TakeSlot(abort)) {
        LogEvent(evl, kEventError, "SSL cannot connect to %s", target);
        *status = kConnStatusSslFailed;
        return nullptr;
    }
    SlotHold slot;

    LogEvent(evl, kEventSession, "Opening SSL connection to %s port %d", host, port);
    SSL* ssl = NewTlsObject(status);
    if (ssl == nullptr)
        return nullptr;

    // The TCP connect is ours, bounded and never through the proxy.
    int connectStatus = 0;
    int fd = ConnectDirect(host, port, nullptr, &connectStatus, abort);
    if (fd == kNoSocket) {
        SSL_free(ssl);
        LogEvent(evl, kEventError, "SSL cannot connect to %s", target);
        *status = connectStatus == kConnStatusUnresolved ? kConnStatusUnresolved : kConnStatusSslFailed;
        return nullptr;
    }
    if (!HandshakeOnSocket(ssl, fd, host, target, handshakeSeconds, abort, nullptr, 0)) {
        SSL_free(ssl);
        ERR_clear_error();
        CloseSocket(fd);
        *status = kConnStatusSslFailed;
        return nullptr;
    }
    *status = kConnStatusOk;
    return NewConnection(ssl, fd);
}

SslConnection* StartTlsOnSocket(int fd, const char* host, int* status, int handshakeSeconds,
                                const std::atomic<bool>* abort, char* error, size_t errorSize)
{
    int dummy;
    if (status == nullptr)
        status = &dummy;
    if (host == nullptr)
        host = "";
    if (error != nullptr && errorSize > 0)
        error[0] = '\0';
    if (!SslInit(status))
        return nullptr;
    evlclass* evl = g_EventLog.load();
    char target[kHostNameMax + 16];
    snprintf(target, sizeof target, "%s", host);
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
        int port = 0;
        if (peer.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
        snprintf(target, sizeof target, "%s:%d", host, port);
    }
    if (!TakeSlot(abort)) {
        LogEvent(evl, kEventError, "SSL cannot connect to %s", target);
        if (error != nullptr && errorSize > 0)
            snprintf(error, errorSize, "SSL cannot connect to %s", target);
        *status = kConnStatusSslFailed;
        return nullptr;
    }
    SlotHold slot;
    LogEvent(evl, kEventSession, "Starting SSL on the connection to %s", target);
    SSL* ssl = NewTlsObject(status);
    if (ssl == nullptr) {
        if (error != nullptr && errorSize > 0)
            snprintf(error, errorSize, "Cannot allocate SSL BIO");
        return nullptr;
    }
    if (!HandshakeOnSocket(ssl, fd, host, target, handshakeSeconds, abort, error, errorSize)) {
        SSL_free(ssl);
        ERR_clear_error();
        *status = kConnStatusSslFailed;
        return nullptr;
    }
    *status = kConnStatusOk;
    return NewConnection(ssl, fd);
}

int SslRead(SslConnection* connection, void* buffer, int size)
{
    if (connection == nullptr || !Enter(connection))
        return -1;
    int result;
    for (;;) {
        ERR_clear_error();
        result = SSL_read(connection->ssl, buffer, size);
        if (result > 0)
            break;
        int error = SSL_get_error(connection->ssl, result);
        if (error == SSL_ERROR_ZERO_RETURN) {
            result = 0;
            break;
        }
        if (error == SSL_ERROR_SYSCALL && errno == EINTR && !IsShuttingDown())
            continue;
        result = -1;
        break;
    }
    ERR_clear_error();
    Leave(connection);
    return result;
}

int SslWrite(SslConnection* connection, const void* data, int length)
{
    if (connection == nullptr || !Enter(connection))
        return -1;
    const char* p = static_cast<const char*>(data);
    int written = 0;
    while (written < length) {
        ERR_clear_error();
        int r = SSL_write(connection->ssl, p + written, length - written);
        if (r > 0) {
            written += r;
            continue;
        }
        int error = SSL_get_error(connection->ssl, r);
        if (error == SSL_ERROR_SYSCALL && errno == EINTR && !IsShuttingDown())
            continue;
        written = -1;
        break;
    }
    ERR_clear_error();
    Leave(connection);
    return written;
}

int SslPending(SslConnection* connection)
{
    if (connection == nullptr || !Enter(connection))
        return 0;
    int pending = SSL_pending(connection->ssl);
    Leave(connection);
    return pending;
}

const char* SslProtocolName(SslConnection* connection)
{
    if (connection == nullptr || !Enter(connection))
        return "";
    const char* name = SSL_get_version(connection->ssl);
    Leave(connection);
    return name ? name : "";
}

int SslSocket(const SslConnection* connection) { return connection ? connection->fd : -1; }

bool SslBusy(SslConnection* connection)
{
    if (connection == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(connection->lock);
    return connection->inside > 0;
}

void SslReset(SslConnection* connection)
{
    if (connection == nullptr)
        return;
    std::lock_guard<std::mutex> hold(connection->lock);
    if (!connection->reset && connection->fd >= 0) {
        shutdown(connection->fd, SHUT_RDWR);
        connection->reset = true;
    }
}

void SslClose(SslConnection* connection)
{
    if (connection == nullptr)
        return;
    bool now;
    {
        std::lock_guard<std::mutex> hold(connection->lock);
        connection->closed = true;
        now = connection->inside == 0;
        if (!now && !connection->reset && connection->fd >= 0) {
            // Wakes the read or write still inside; it frees the record on its way out.
            shutdown(connection->fd, SHUT_RDWR);
            connection->reset = true;
        }
    }
    if (now)
        Destroy(connection);
}

void SslCleanup()
{
    std::lock_guard<std::mutex> hold(g_sslLock);
    if (g_context) {
        SSL_CTX_free(g_context);
        g_context = nullptr;
    }
}

int SslConnectionCount() { return g_open.load(std::memory_order_relaxed); }

int SslPeakConnects()
{
    std::lock_guard<std::mutex> hold(g_sslLock);
    return g_peakConnecting;
}

void ResetSslPeakConnects()
{
    std::lock_guard<std::mutex> hold(g_sslLock);
    g_peakConnecting = g_connecting;
}
