#pragma once
// Posting to the transfer tests' news server and reading a group back, for
// the interest-group tests that run on real articles: a fixture template
// around a test fixture that has Path() and ReadText(). Articles go through
// INN's own inews (uuenview calls it through $INEWS); the session is the
// program's own, from the pool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/cfgclass.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

template <class Fixture>
class InnPosting : public Fixture
{
protected:
    static constexpr const char* kInews = "/usr/lib/news/bin/inews";

    void SetUp() override
    {
        Fixture::SetUp();
        if (this->HasFatalFailure())
            return;
        cfg.ioTimeoutSeconds = 20;
        cfg.serverConnectTries = 1;
        cfg.lineUtilisation = 100;
        cfg.logServerIo = 0;
    }
    void TearDown() override
    {
        FreeAllSessions();
        Fixture::TearDown();
    }

    // A script that posts the article on its input through INN's inews.
    std::string InewsScript()
    {
        const std::string script = this->Path("inews.sh");
        std::ofstream out(script);
        out << "#!/bin/sh\nINNCONF='" << TestPeers::InnConf(TestPeer::Inn) << "' exec " << kInews << " -p "
            << TestPeers::Port(TestPeer::Inn) << " -S -h \"$@\"\n";
        out.close();
        EXPECT_EQ(chmod(script.c_str(), 0755), 0);
        return script;
    }

    // A file of seeded random bytes in the test folder; returns its bytes.
    std::string WriteRandomFile(const std::string& name, size_t bytes, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::string data(bytes, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        std::ofstream(this->Path(name), std::ios::binary) << data;
        return data;
    }

    // Posts a file of the test folder to the group with uuenview.
    void Uuenview(const std::string& options, const std::string& from, const std::string& subject,
                  const std::string& file)
    {
        const std::string command = "cd '" + this->Path("") + "' && uuenview " + options + " -p " + m_group + " -f '" +
                                    from + "' -s '" + subject + "' " + file + " >uuenview.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << this->ReadText(this->Path("uuenview.log"));
    }

    // Posts a hand-made article: its header lines, a blank line, its body lines.
    void PostByHand(const std::vector<std::string>& header, const std::vector<std::string>& body)
    {
        const std::string file = this->Path("hand.txt");
        {
            std::ofstream out(file, std::ios::binary);
            for (const std::string& line : header)
                out << line << "\n";
            out << "\n";
            for (const std::string& line : body)
                out << line << "\n";
        }
        const std::string command = "'" + InewsScript() + "' < '" + file + "' >inews.log 2>&1";
        ASSERT_EQ(std::system(("cd '" + this->Path("") + "' && " + command).c_str()), 0)
            << this->ReadText(this->Path("inews.log"));
    }

    // The news server's record, and a session in its group (null when the
    // connection failed; the failure is reported).
    std::unique_ptr<sib> ServerRecord()
    {
        auto server = std::make_unique<sib>();
        std::strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
        server->port = TestPeers::Port(TestPeer::Inn);
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        return server;
    }
    NntpSession* SessionInGroup(sib* server)
    {
        NntpSession* session = AllocateSession(server, nullptr, nullptr, 0, nullptr);
        EXPECT_EQ(session->Connect_NNTP1(), kConnectOk) << session->GetErrorText();
        EXPECT_EQ(session->Moderdr(), kIoOk);
        EXPECT_EQ(session->CmdGroup(m_group.c_str()), 0);
        return session;
    }

    // Every article of the group in order, fetched whole with ARTICLE 1, 2,
    // ...: its number and its data lines (dot-stuffing undone, CR LF ended).
    std::vector<std::pair<int, std::string>> FetchArticles()
    {
        std::vector<std::pair<int, std::string>> articles;
        std::unique_ptr<sib> server = ServerRecord();
        NntpSession* session = SessionInGroup(server.get());
        for (int number = 1;; ++number) {
            const std::string command = "ARTICLE " + std::to_string(number);
            if (session->io_write(command.c_str()) != kIoOk || session->io_readsts(60) != kIoOk ||
                session->GetStatusCode() != 220)
                break;
            std::string text;
            for (;;) {
                const char* line = nullptr;
                size_t length = 0;
                if (session->ReadDataLine(&line, &length, 60, false) != kIoOk) {
                    ADD_FAILURE() << "read failed in article " << number;
                    break;
                }
                if (length == 1 && line[0] == '.')
                    break;
                if (length >= 2 && line[0] == '.' && line[1] == '.')
                    ++line, --length;
                text.append(line, length);
                text += "\r\n";
            }
            articles.emplace_back(number, std::move(text));
        }
        FreeAllSessions();
        return articles;
    }

    std::string m_group;
};
