#pragma once
// A mailbox of the dovecot peers for the receiving tests: the second user's,
// which no other test fills, held by one test process at a time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "transfer/tests/TestPeers.h"

namespace pop_test {

// The second user's mailbox on a dovecot peer, locked against the other test
// processes of this executable for the holder's life.
class Mailbox
{
public:
    explicit Mailbox(TestPeer peer)
    {
        const std::string first = TestPeers::PopMaildir(peer);
        const std::string user = std::string("/") + TestPeers::kMailUser + "/";
        const size_t at = first.rfind(user);
        if (at != std::string::npos)
            m_maildir = first.substr(0, at) + "/" + TestPeers::kMailUserTls + "/" + first.substr(at + user.size());
        const std::string lock = std::filesystem::path(m_maildir).parent_path().string() + "/.vantle-test.lock";
        m_lock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX);
        Empty();
    }
    ~Mailbox()
    {
        Empty();
        if (m_lock >= 0)
            ::close(m_lock);
    }
    bool IsReady() const { return !m_maildir.empty() && m_lock >= 0; }
    // Delivers message (CR LF lines) as a local delivery agent does.
    bool Drop(const std::string& message)
    {
        static int counter = 0;
        const std::string unique = std::to_string(::time(nullptr)) + ".pop" + std::to_string(::getpid()) + "_" +
                                   std::to_string(++counter) + ".test";
        const std::string temporary = m_maildir + "/tmp/" + unique;
        {
            std::ofstream out(temporary, std::ios::binary);
            out.write(message.data(), static_cast<std::streamsize>(message.size()));
            if (!out.flush())
                return false;
        }
        std::filesystem::permissions(temporary, std::filesystem::perms(0644));
        std::error_code error;
        std::filesystem::rename(temporary, m_maildir + "/new/" + unique, error);
        return !error;
    }
    // The messages the server holds now.
    size_t Count() const
    {
        size_t n = 0;
        std::error_code error;
        for (const char* sub : {"/new", "/cur"})
            for (const auto& entry : std::filesystem::directory_iterator(m_maildir + sub, error)) {
                (void)entry;
                ++n;
            }
        return n;
    }
    void Empty()
    {
        std::error_code error;
        for (const char* sub : {"/new", "/cur"})
            for (const auto& entry : std::filesystem::directory_iterator(m_maildir + sub, error))
                std::filesystem::remove(entry.path(), error);
    }

private:
    std::string m_maildir;
    int m_lock = -1;
};

}  // namespace pop_test
