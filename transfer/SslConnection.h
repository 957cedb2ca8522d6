#pragma once
// TLS connections (OpenSSL 3) to news servers: always direct, never through
// the SOCKS proxy. At least TLS 1.2; the server's chain is verified against the
// system's trusted roots (SSL_CERT_FILE / SSL_CERT_DIR are honoured) and its
// certificate must name the host connected to; SNI carries the host name.
// Verification is never switched off.
//
// An SslConnection is owned by one session and read or written by one thread
// at a time. Any other thread may reset it (SslReset) to wake a blocked read:
// the socket is shut down, never the TLS object touched. SslClose by the owner
// may come while a read or write is still inside the library: the record is
// then freed by that call on its way out. A mutex and a count of the calls
// inside make the last one out free it, exactly once.
//
// At most 2 TLS connects (TCP connect and handshake) run at the same time;
// each is bounded by its time-out, and a time-out frees its slot.
#include <atomic>
#include <cstddef>

struct SslConnection;

// The most TLS connects that run at once.
constexpr int kMaxSslConnects = 2;

// One-time library set-up; false with *status (19) when the library cannot be
// used. Later calls return the stored result with status 0.
bool SslInit(int* status);

// Connects to host:port and runs the handshake with verification. The TCP
// connect waits at most 30 s per address, the handshake at most
// handshakeSeconds (status 15 when it passes). abort (may be null) or the
// program stopping ends a wait for a connect slot or the connect itself. The
// connection, or null with *status set (13 to 19, or 1 to 3 from the TCP
// connect: 1 name not translated).
SslConnection* AllocateAndConnect(const char* host, int port, int* status, int handshakeSeconds = 60,
                                  const std::atomic<bool>* abort = nullptr);

// Runs the handshake over an already connected TCP socket (an upgrade after
// SMTP STARTTLS or POP3 STLS), with the verification of AllocateAndConnect:
// the chain against the trusted roots, the certificate naming host, SNI. It
// takes a connect slot like a connect. The connection, which then owns fd;
// or null with *status set (15 for a failed handshake or certificate, 13 to
// 19 otherwise), the reason in error (when given), fd left open and the
// caller's. Bytes the peer sent before the handshake must have been ruled out
// by the caller: OpenSSL reads the socket from here on.
SslConnection* StartTlsOnSocket(int fd, const char* host, int* status, int handshakeSeconds = 60,
                                const std::atomic<bool>* abort = nullptr, char* error = nullptr, size_t errorSize = 0);

// One read: bytes read (> 0), 0 when the peer closed the TLS session, or a
// negative value on an error (-1 without a TLS object or after a reset/close).
int SslRead(SslConnection* connection, void* buffer, int size);
// Writes all of data: bytes written, or <= 0 on an error.
int SslWrite(SslConnection* connection, const void* data, int length);
// Bytes already decrypted and waiting inside the library.
int SslPending(SslConnection* connection);
// True while a read or write is inside the connection.
bool SslBusy(SslConnection* connection);
// The negotiated protocol ("TLSv1.2", "TLSv1.3"), or "" without a connection.
const char* SslProtocolName(SslConnection* connection);
// The TCP socket under the connection (for poll and the watchdog), or -1.
int SslSocket(const SslConnection* connection);
// Shuts the socket down so that a blocked read or write returns. Any thread.
void SslReset(SslConnection* connection);
// The owner is done with the connection: freed now, or by the read or write
// still running. The pointer must not be used afterwards.
void SslClose(SslConnection* connection);
// Frees the library's shared state at program exit.
void SslCleanup();

// Open TLS connections program-wide (read by the crash report).
int SslConnectionCount();
// The most TLS connects seen running together since the last reset (tests).
int SslPeakConnects();
void ResetSslPeakConnects();
