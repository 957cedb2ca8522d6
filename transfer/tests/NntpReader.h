#pragma once
// Reading a test news server's replies by hand: a plain NNTP reader on
// loopback and the fields of an overview line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

// A plain NNTP reader on loopback: commands and their replies as text.
class NntpReader
{
public:
    explicit NntpReader(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        ReadLine();  // the greeting
    }
    ~NntpReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NntpReader(const NntpReader&) = delete;
    NntpReader& operator=(const NntpReader&) = delete;

    bool IsConnected() const { return m_fd >= 0; }

    // The status line of the command.
    std::string Command(const std::string& command)
    {
        const std::string line = command + "\r\n";
        if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return "";
        return ReadLine();
    }

    // The data lines up to the terminating ".", dot-stuffing undone, each
    // ended by CR LF; empty lines before a failure show as a short result.
    std::vector<std::string> DataLines()
    {
        std::vector<std::string> lines;
        for (;;) {
            std::string line = ReadLine();
            if (line == "." || m_failed)
                break;
            if (line.size() >= 2 && line[0] == '.' && line[1] == '.')
                line.erase(0, 1);
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string ReadLine()
    {
        for (;;) {
            const size_t end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                m_failed = true;
                return "";
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    int m_fd = -1;
    std::string m_buffer;
    bool m_failed = false;
};

// The tab-separated fields of an overview line.
inline std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}
