#pragma once
// The benchmarks' reference NNTP readers: the least a client can do on a bare
// socket (or OpenSSL on top of it). The ARTICLE reader sends one command at a
// time and only looks for the terminating dot line; the XOVER reader only
// counts line ends. The program's own readers are measured against these.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace rawnntp {

inline int ConnectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A byte stream: plain socket or TLS on top of it.
struct RawStream
{
    int fd = -1;
    SSL* ssl = nullptr;
    SSL_CTX* ctx = nullptr;
    long Read(char* buffer, size_t size)
    {
        return ssl != nullptr ? SSL_read(ssl, buffer, static_cast<int>(size)) : recv(fd, buffer, size, 0);
    }
    bool Write(const std::string& text)
    {
        if (ssl != nullptr)
            return SSL_write(ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    void Close()
    {
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            ssl = nullptr;
            ctx = nullptr;
        }
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// Connects to 127.0.0.1:port; with a CA file, over TLS checked against it
// for the name "localhost".
inline bool OpenRaw(RawStream* stream, int port, const std::string& tlsCaFile = std::string())
{
    stream->fd = ConnectLoopback(port);
    if (stream->fd < 0)
        return false;
    if (!tlsCaFile.empty()) {
        stream->ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(stream->ctx, TLS1_2_VERSION);
        SSL_CTX_load_verify_locations(stream->ctx, tlsCaFile.c_str(), nullptr);
        SSL_CTX_set_verify(stream->ctx, SSL_VERIFY_PEER, nullptr);
        stream->ssl = SSL_new(stream->ctx);
        SSL_set_tlsext_host_name(stream->ssl, "localhost");
        SSL_set1_host(stream->ssl, "localhost");
        SSL_set_fd(stream->ssl, stream->fd);
        if (SSL_connect(stream->ssl) != 1)
            return false;
    }
    return true;
}

// Reads until the stream holds a complete status line and returns it; the
// bytes after it stay in pending.
inline bool RawStatus(RawStream* stream, std::string* pending, std::string* line)
{
    char buffer[4096];
    for (;;) {
        size_t end = pending->find("\r\n");
        if (end != std::string::npos) {
            *line = pending->substr(0, end);
            pending->erase(0, end + 2);
            return true;
        }
        long n = stream->Read(buffer, sizeof(buffer));
        if (n <= 0)
            return false;
        pending->append(buffer, static_cast<size_t>(n));
    }
}

// The greeting and MODE READER.
inline bool RawGreet(RawStream* stream, std::string* pending)
{
    std::string line;
    if (!RawStatus(stream, pending, &line) || line.compare(0, 1, "2") != 0)
        return false;
    stream->Write("MODE READER\r\n");
    return RawStatus(stream, pending, &line) && line.compare(0, 1, "2") == 0;
}

// Reads the rest of a multi-line reply, pending first, up to "\r\n.\r\n";
// the bytes read (the end line included), or -1. lineEnds, when given, gets
// the count of CR LF pairs in the reply's data (its lines, the end line not
// counted).
inline int64_t RawReadToEnd(RawStream* stream, std::string* pending, std::vector<char>* buffer,
                            int64_t* lineEnds = nullptr)
{
    int64_t bytes = 0;
    int64_t ends = 0;
    char tail[8];
    size_t tailSize = 0;
    // "\r\n" of the status line came before the data: a reply with no lines
    // ends with ".\r\n" right away.
    tail[0] = '\r';
    tail[1] = '\n';
    tailSize = 2;
    auto take = [&](const char* data, size_t size) {
        bytes += static_cast<int64_t>(size);
        if (lineEnds != nullptr) {
            for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', data + size - p))) != nullptr;
                 ++p)
                ++ends;
        }
        // The last few bytes seen, to find the end line across reads.
        if (size >= sizeof(tail)) {
            std::memcpy(tail, data + size - sizeof(tail), sizeof(tail));
            tailSize = sizeof(tail);
        } else {
            size_t keep = std::min(tailSize, sizeof(tail) - size);
            std::memmove(tail, tail + tailSize - keep, keep);
            std::memcpy(tail + keep, data, size);
            tailSize = keep + size;
        }
        return tailSize >= 5 && std::memcmp(tail + tailSize - 5, "\r\n.\r\n", 5) == 0;
    };
    bool done = !pending->empty() && take(pending->data(), pending->size());
    pending->clear();
    while (!done) {
        long n = stream->Read(buffer->data(), buffer->size());
        if (n <= 0)
            return -1;
        done = take(buffer->data(), static_cast<size_t>(n));
    }
    if (lineEnds != nullptr)
        *lineEnds = ends - 1;
    return bytes;
}

// ARTICLE for each Message-ID on one connection; the bytes of the replies'
// data, or -1 when a command failed.
inline int64_t RawFetchAll(int port, const std::vector<std::string>& ids, const std::string& tlsCaFile = std::string())
{
    RawStream stream;
    std::string pending;
    if (!OpenRaw(&stream, port, tlsCaFile) || !RawGreet(&stream, &pending)) {
        stream.Close();
        return -1;
    }
    int64_t bytes = 0;
    std::string line;
    std::vector<char> buffer(256 * 1024);
    for (const std::string& id : ids) {
        stream.Write("ARTICLE " + id + "\r\n");
        if (!RawStatus(&stream, &pending, &line) || line.compare(0, 3, "220") != 0) {
            stream.Close();
            return -1;
        }
        int64_t n = RawReadToEnd(&stream, &pending, &buffer);
        if (n < 0) {
            stream.Close();
            return -1;
        }
        bytes += n;
    }
    stream.Write("QUIT\r\n");
    stream.Close();
    return bytes;
}

// The Message-IDs over connections parallel sockets, each taking every
// connections-th one; the bytes of all replies' data, or -1.
inline int64_t RawFetchParallel(int port, const std::vector<std::string>& ids, int connections)
{
    if (connections <= 1)
        return RawFetchAll(port, ids);
    std::vector<std::vector<std::string>> shares(static_cast<size_t>(connections));
    for (size_t i = 0; i < ids.size(); ++i)
        shares[i % shares.size()].push_back(ids[i]);
    std::atomic<int64_t> total{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (const std::vector<std::string>& share : shares) {
        threads.emplace_back([&, share] {
            int64_t bytes = RawFetchAll(port, share);
            if (bytes < 0)
                failed = true;
            else
                total += bytes;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return failed ? -1 : total.load();
}

// GROUP, then XOVER of the range; the count of overview lines, or -1.
// *bytes gets the reply's bytes.
inline int64_t RawXover(int port, const std::string& group, const std::string& range, int64_t* bytes)
{
    RawStream stream;
    std::string pending;
    std::string line;
    if (!OpenRaw(&stream, port) || !RawGreet(&stream, &pending)) {
        stream.Close();
        return -1;
    }
    stream.Write("GROUP " + group + "\r\n");
    if (!RawStatus(&stream, &pending, &line) || line.compare(0, 3, "211") != 0) {
        stream.Close();
        return -1;
    }
    stream.Write("XOVER " + range + "\r\n");
    if (!RawStatus(&stream, &pending, &line) || line.compare(0, 3, "224") != 0) {
        stream.Close();
        return -1;
    }
    std::vector<char> buffer(256 * 1024);
    int64_t lines = 0;
    *bytes = RawReadToEnd(&stream, &pending, &buffer, &lines);
    stream.Write("QUIT\r\n");
    stream.Close();
    return *bytes < 0 ? -1 : lines;
}

// User plus system CPU seconds of this process so far.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident set of this process so far, in MiB.
inline double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace rawnntp
