#pragma once
// The loopback web server of the web client's tests (webpeer.py): started in a
// folder of its own, it records every request's bytes and counts connections.
// The archive's site root is set to it while it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/tests/OutsideTools.h"
#include "transfer/WebGet.h"

class WebPeer
{
public:
    // Starts the server; false (with the test failed or skipped) when python3
    // is missing or the server did not start.
    bool Start()
    {
        char pattern[] = "/tmp/vantle-webpeer-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        m_folder = pattern;
        const std::string command = "exec python3 '" VANTLE_SOURCE_DIR "/transfer/tests/webpeer.py' '" + m_folder + "'";
        m_pipe = popen(command.c_str(), "r");
        if (m_pipe == nullptr)
            return false;
        if (std::fscanf(m_pipe, "%d %d", &m_port, &m_pid) != 2)
            return false;
        SetArchiveSiteRoot(Root().c_str());
        return true;
    }

    ~WebPeer()
    {
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
        if (m_pipe != nullptr)
            pclose(m_pipe);
        SetArchiveSiteRoot("");
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

    int Port() const { return m_port; }
    std::string Root() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string Address(const std::string& path) const { return Root() + path; }

    // A page the server serves by name, and where its chunks end.
    void WritePage(const std::string& name, const std::string& text, const std::string& cuts = "") const
    {
        std::ofstream(m_folder + "/" + name, std::ios::binary) << text;
        std::ofstream(m_folder + "/" + name + ".cuts") << cuts;
    }

    std::string LastRequest() const { return Read("last-request"); }
    int Connections() const { return Lines("connections"); }
    // Keep-alive connections the client has closed.
    int Closed() const { return Lines("closed"); }

private:
    int Lines(const char* name) const
    {
        const std::string text = Read(name);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    std::string Read(const char* name) const
    {
        std::ifstream in(m_folder + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_folder;
    FILE* m_pipe = nullptr;
    int m_port = 0;
    int m_pid = 0;
};

// Starts a WebPeer named peer in the test, or ends the test (python3 missing).
#define START_WEB_PEER(peer)                                                                                           \
    REQUIRE_TOOL("python3");                                                                                           \
    WebPeer peer;                                                                                                      \
    ASSERT_TRUE(peer.Start())
