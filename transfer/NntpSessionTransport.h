#pragma once
// The session's view of the connection layer: connecting a plain socket
// (directly or through the proxy) or a TLS connection, and the raw reads and
// writes of each. Kept apart so that the session code names one small set of
// calls.
#include <atomic>
#include <cstddef>

struct SslConnection;

// A connected plain socket to host:port (through the proxy when allowProxy and
// the proxy setting are on), or -1 with a connection status code (1 .. 12).
// abort ends a connect wait early.
int SessionConnectPlain(const char* host, int port, bool allowProxy, int* status, const std::atomic<bool>* abort);
// A connected and verified TLS connection, the handshake bounded by
// handshakeSeconds, or null with a status code (1 .. 3, 13 .. 19).
SslConnection* SessionConnectSsl(const char* host, int port, int handshakeSeconds, int* status,
                                 const std::atomic<bool>* abort);
// The handshake over the connected plain socket fd (STARTTLS, STLS): the
// connection, owning fd from then on, or null with a status code and the
// reason in error, fd left open.
SslConnection* SessionStartSsl(int fd, const char* host, int handshakeSeconds, int* status,
                               const std::atomic<bool>* abort, char* error, size_t errorSize);
// Raw reads and writes: > 0 bytes, 0 closed, < 0 error.
long SessionSslRead(SslConnection* ssl, char* buffer, size_t size);
long SessionSslWrite(SslConnection* ssl, const char* data, size_t length);
// Wakes a blocked read or write of the connection at once (any thread).
void SessionSslReset(SslConnection* ssl);
// Frees the connection.
void SessionSslClose(SslConnection* ssl);
// The socket watchdog around one blocking send: Begin registers the deadline,
// End removes it and says whether it fired.
void SessionWatchBegin(int fd, int seconds);
bool SessionWatchEnd(int fd);
