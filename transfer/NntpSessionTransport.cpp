#include "transfer/NntpSessionTransport.h"

#include <climits>

#include "transfer/Socket.h"
#include "transfer/SslConnection.h"
#include "transfer/Watchdog.h"

int SessionConnectPlain(const char* host, int port, bool allowProxy, int* status, const std::atomic<bool>* abort)
{
    int fd = ConnectToServer(kConnectTypePlain, host, port, nullptr, status, !allowProxy, true, abort);
    if (fd == kNoSocket && *status == kConnStatusOk) {
        *status = kConnStatusConnectFailed;
    }
    return fd;
}

SslConnection* SessionConnectSsl(const char* host, int port, int handshakeSeconds, int* status,
                                 const std::atomic<bool>* abort)
{
    return AllocateAndConnect(host, port, status, handshakeSeconds, abort);
}

SslConnection* SessionStartSsl(int fd, const char* host, int handshakeSeconds, int* status,
                               const std::atomic<bool>* abort, char* error, size_t errorSize)
{
    return StartTlsOnSocket(fd, host, status, handshakeSeconds, abort, error, errorSize);
}

long SessionSslRead(SslConnection* ssl, char* buffer, size_t size)
{
    return SslRead(ssl, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size));
}

long SessionSslWrite(SslConnection* ssl, const char* data, size_t length)
{
    return SslWrite(ssl, data, static_cast<int>(length > INT_MAX ? INT_MAX : length));
}

void SessionSslReset(SslConnection* ssl) { SslReset(ssl); }

void SessionSslClose(SslConnection* ssl) { SslClose(ssl); }

void SessionWatchBegin(int fd, int seconds) { BeginSocketTimeout(fd, seconds); }

bool SessionWatchEnd(int fd) { return EndSocketTimeout(fd); }
