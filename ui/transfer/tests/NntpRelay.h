#pragma once
// A relay on loopback between the program and a news server, for the queue
// tests: every connection's bytes are forwarded both ways and each command
// line the program sends is recorded in the order the server gets them. A
// command can be held: the connection that sends it keeps it (and what
// follows) back until the hold is released, so that its download stays
// running for as long as a test needs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class NntpRelay
{
public:
    explicit NntpRelay(uint16_t serverPort) : m_serverPort(serverPort)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listen, 16) != 0)
            return;
        socklen_t size = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] { Accept(); });
    }
    ~NntpRelay()
    {
        m_stop.store(true);
        if (m_accepting.joinable())
            m_accepting.join();
        for (std::thread& connection : m_connections)
            connection.join();
        if (m_listen >= 0)
            close(m_listen);
    }
    NntpRelay(const NntpRelay&) = delete;
    NntpRelay& operator=(const NntpRelay&) = delete;

    // The relay's port on 127.0.0.1 (0 when it could not listen).
    uint16_t Port() const { return m_port; }

    // Every command line sent on to the server so far, oldest first.
    std::vector<std::string> Commands() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_commands;
    }

    // The same with each line's connection number (from 1), for messages.
    std::string Log() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::string out;
        for (size_t i = 0; i < m_commands.size(); ++i)
            out += std::to_string(m_from[i]) + ": " + m_commands[i] + "\n";
        return out;
    }

    // Holds back the command line (exactly as sent, without its line end).
    void Hold(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_held.insert(line);
    }
    // Sends the held line on.
    void Release(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_held.erase(line);
    }
    void ReleaseAll()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_held.clear();
    }
    // Waits up to ms until a connection keeps the held line back.
    bool WaitHeld(const std::string& line, int ms)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_keptBack.count(line) != 0; });
    }
    // Waits up to ms until done holds for the commands sent on.
    bool WaitCommands(const std::function<bool(const std::vector<std::string>&)>& done, int ms)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return done(m_commands); });
    }

private:
    static constexpr int kPollMs = 20;

    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void Accept()
    {
        while (!m_stop.load()) {
            pollfd ready{m_listen, POLLIN, 0};
            if (poll(&ready, 1, kPollMs) <= 0)
                continue;
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = Loopback(m_serverPort);
            if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(client);
                if (server >= 0)
                    close(server);
                continue;
            }
            const int number = static_cast<int>(m_connections.size()) + 1;
            m_connections.emplace_back([this, client, server, number] { Forward(client, server, number); });
        }
    }

    // Sends the complete lines of pending on to the server, up to a held one.
    bool SendLines(std::string* pending, int server, int number)
    {
        for (size_t end; (end = pending->find('\n')) != std::string::npos;) {
            std::string line = pending->substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                if (m_held.count(line) != 0) {
                    if (m_keptBack.insert(line).second)
                        m_changed.notify_all();
                    return true;
                }
                m_keptBack.erase(line);
                m_commands.push_back(line);
                m_from.push_back(number);
                m_changed.notify_all();
            }
            if (!SendAll(server, pending->data(), end + 1))
                return false;
            pending->erase(0, end + 1);
        }
        return true;
    }

    static bool SendAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }

    void Forward(int client, int server, int number)
    {
        std::string pending;
        char buffer[65536];
        bool open = true;
        while (open && !m_stop.load()) {
            pollfd ready[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(ready, 2, kPollMs) < 0)
                break;
            if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    open = false;
                else
                    pending.append(buffer, static_cast<size_t>(got));
            }
            if ((ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t got = recv(server, buffer, sizeof buffer, 0);
                if (got <= 0 || !SendAll(client, buffer, static_cast<size_t>(got)))
                    open = false;
            }
            // A released hold is seen within one poll.
            if (open && !SendLines(&pending, server, number))
                open = false;
        }
        close(client);
        close(server);
    }

    uint16_t m_serverPort;
    uint16_t m_port = 0;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_accepting;
    std::vector<std::thread> m_connections;  // the accepting thread's until it is joined
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_commands;
    std::vector<int> m_from;
    std::set<std::string> m_held;
    std::set<std::string> m_keptBack;
};
