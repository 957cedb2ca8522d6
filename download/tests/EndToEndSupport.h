/*
 * Two watchers run in the background while a test drives downloads, and the test reads what they
 * gathered afterwards. The relay listens on a loopback port of its own, opens a matching
 * connection to the server for each client it accepts, and copies bytes both ways in one thread
 * per pair. The sampler has one thread that parses the output of an outside tool and folds each
 * sample into running maxima. In both, results are written and read under a mutex, so they can be
 * queried while the threads still run. Destruction stops and joins the threads.
 */
#pragma once
// What the end-to-end download tests watch from outside the program:
//
//   CommandTap         a transparent TCP relay in front of a news server that
//                      notes the Message-ID of every ARTICLE and BODY command
//                      passing through it, and when it passed, so a test sees
//                      which server was asked for which article.
//   ConnectionSampler  runs "ss -tn" every 50 ms and keeps, for each watched
//                      port, the most established connections seen to it in
//                      one sample, and whether all watched ports were busy in
//                      one sample.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace end_to_end {

class CommandTap
{
public:
    // The thread starts last, when the port is known. If bind or listen fails, no thread starts
    // and Port() stays 0, which a caller can test for.
    explicit CommandTap(int serverPort) : m_serverPort(serverPort)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 64) != 0)
            return;
        // The address was bound with port 0, so the system picked a free one; getsockname reads it
        // back.
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    CommandTap(const CommandTap&) = delete;
    CommandTap& operator=(const CommandTap&) = delete;
    ~CommandTap()
    {
        m_stop.store(true);
        // Wakes the acceptor out of a blocking accept, which setting the flag alone would not do.
        // The descriptor is closed only after the join, so its number cannot be reused while
        // accept may still be using it.
        shutdown(m_listener, SHUT_RDWR);
        if (m_acceptor.joinable())
            m_acceptor.join();
        close(m_listener);
        // With the acceptor joined, nothing can add to the list any more, so it is walked without
        // a lock. Each relay sees the flag within one poll time-out.
        for (std::thread& relay : m_relays)
            relay.join();
    }

    int Port() const { return m_port; }
    // The Message-IDs asked for, in order (a repeat is listed again).
    std::vector<std::string> Articles() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_articles;
    }
    // When the first and the last of them passed.
    std::chrono::steady_clock::time_point First() const
    {
        // Until a command has been noted this is the clock's epoch, as is Last().
        std::lock_guard<std::mutex> hold(m_lock);
        return m_first;
    }
    std::chrono::steady_clock::time_point Last() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_last;
    }

private:
    static int Connect(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Accept()
    {
        while (!m_stop.load()) {
            const int client = accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            const int server = Connect(m_serverPort);
            // A server that refuses costs only this client its connection; the loop goes on
            // accepting. A failed accept ends the loop for good.
            if (server < 0) {
                close(client);
                continue;
            }
            m_relays.emplace_back([this, client, server] { Relay(client, server); });
        }
    }

    // The client's bytes are scanned line by line for article commands.
    void Note(std::string& pending, const char* data, size_t n)
    {
        // A read can end in the middle of a command, so the unfinished tail stays in pending for
        // the next call. "ARTI" followed by "CLE <a@b>\r\n" is still seen as one line.
        pending.append(data, n);
        size_t end;
        while ((end = pending.find("\r\n")) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            std::string verb = line.substr(0, line.find(' '));
            std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
            // A verb without an argument is not noted. For "BODY <a@b>" the line has 10
            // characters, more than 4 + 1, and the text from position 5, "<a@b>", is stored. An
            // article number would be stored the same way.
            if ((verb == "ARTICLE" || verb == "BODY") && line.size() > verb.size() + 1) {
                const auto now = std::chrono::steady_clock::now();
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_articles.empty())
                    m_first = now;
                m_last = now;
                m_articles.push_back(line.substr(verb.size() + 1));
            }
        }
    }

    void Relay(int client, int server)
    {
        std::string pending;
        char buffer[65536];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!m_stop.load()) {
            // The 100 ms time-out bounds how long a silent connection takes to notice m_stop.
            if (poll(fds, 2, 100) < 0)
                break;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                // End of stream or an error on either side ends the pair, and both sockets are
                // closed below.
                if (n <= 0) {
                    closed = true;
                    break;
                }
                // Only the client's side is scanned, and before forwarding, so a command is listed
                // before the server can answer it.
                if (i == 0)
                    Note(pending, buffer, static_cast<size_t>(n));
                // send may take fewer bytes than offered, so the rest is offered again.
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal
                // that would end the test process.
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = send(fds[1 - i].fd, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    sent += w;
                }
            }
            if (closed)
                break;
        }
        close(client);
        close(server);
    }

    int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_relays;  // the acceptor's own until the destructor
    mutable std::mutex m_lock;
    std::vector<std::string> m_articles;
    std::chrono::steady_clock::time_point m_first;
    std::chrono::steady_clock::time_point m_last;
};

class ConnectionSampler
{
public:
    explicit ConnectionSampler(std::vector<int> ports) : m_ports(std::move(ports))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ConnectionSampler(const ConnectionSampler&) = delete;
    ConnectionSampler& operator=(const ConnectionSampler&) = delete;
    ~ConnectionSampler() { Stop(); }

    // Returns after the sample in progress is finished and counted, so the results are final
    // afterwards. A second call, such as the destructor's, finds nothing to join.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // The most established connections to port seen in one sample.
    int Most(int port) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_most.find(port);
        return found == m_most.end() ? 0 : found->second;
    }
    // True when one sample saw a connection to every watched port.
    bool AllBusyAtOnce() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_allBusy;
    }
    int Samples() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_samples;
    }

private:
    // Established connections by peer port, from one run of "ss -tn".
    static std::map<int, int> Sample()
    {
        std::map<int, int> counts;
        FILE* pipe = popen("ss -tn state established 2>/dev/null", "r");
        if (pipe == nullptr)
            return counts;
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            // Recv-Q Send-Q Local:Port Peer:Port
            char local[128], peer[128];
            unsigned long receive = 0, sendq = 0;
            // The heading line does not begin with a number, so it fails here and is skipped.
            if (std::sscanf(line, "%lu %lu %127s %127s", &receive, &sendq, local, peer) != 4)
                continue;
            // The last colon is the one before the port, also in an IPv6 address: "[::1]:119"
            // gives 119. A loopback connection shows up once for each end, but only the client's
            // end has the server's port as its peer.
            const char* colon = std::strrchr(peer, ':');
            if (colon != nullptr)
                ++counts[std::atoi(colon + 1)];
        }
        pclose(pipe);
        return counts;
    }

    void Run()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stop) {
            // The lock is released while the tool runs, so readers and Stop() are not held up by
            // it.
            hold.unlock();
            const std::map<int, int> counts = Sample();
            hold.lock();
            bool all = true;
            for (int port : m_ports) {
                const auto found = counts.find(port);
                const int n = found == counts.end() ? 0 : found->second;
                // Keeps the peak: samples of 2, 4 and 3 connections leave 4.
                m_most[port] = std::max(m_most[port], n);
                all = all && n > 0;
            }
            // Once true it stays true. Ports busy only in different samples do not count.
            m_allBusy = m_allBusy || all;
            ++m_samples;
            // The pause follows each sample, so the interval is 50 ms plus the tool's run time.
            // Stop() cuts it short, and the predicate guards against spurious wake-ups.
            m_wake.wait_for(hold, std::chrono::milliseconds(50), [this] { return m_stop; });
        }
    }

    std::vector<int> m_ports;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::map<int, int> m_most;
    bool m_allBusy = false;
    int m_samples = 0;
    std::thread m_thread;
};

}  // namespace end_to_end
