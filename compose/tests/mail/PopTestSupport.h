#pragma once
// What the receiving tests share: the processing fixture's data folder,
// groups and databases, an account for a POP server on loopback, a mailbox
// of the dovecot peers of their own (the second user's, which no other test
// fills) held by one test process at a time, a scripted POP3 server for the
// faults no real server makes, and readers of what the received-mail group
// stored.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/MailIds.h"
#include "compose/Pop3.h"
#include "compose/tests/mail/PopMailbox.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"
#include "interest/tests/ProcessingFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/SessionPool.h"
#include "transfer/tests/FaultPeer.h"
#include "transfer/tests/TestPeers.h"

namespace pop_test {

// One stored message of the received-mail group.
struct Received
{
    std::string subject;
    std::string from;
    std::string body;
    int32_t lines = -1;       // the record's line count (the row's Lines)
    int32_t totalLines = -1;  // and its total over parts
    int files = 0;
};

// A scripted POP3 server: the messages it holds and the faults it plays.
struct ScriptedMailbox
{
    struct Mail
    {
        std::string uid;
        std::string text;  // CR LF lines, not dot-stuffed
    };
    std::vector<Mail> mails;
    bool uidl = true;            // UIDL known (else "-ERR")
    int refuseRetr = 0;          // RETR of this number gets "-ERR"
    int dropInRetr = 0;          // the transfer of this number breaks after half its bytes
    int silentInRetr = 0;        // the transfer of this number stops after half its bytes, the connection kept
    bool stopInListing = false;  // "Stop receive" is pressed while the first connection's listing is sent

    std::string Stuffed(size_t i) const
    {
        std::string out;
        size_t start = 0;
        const std::string& t = mails[i].text;
        while (start < t.size()) {
            size_t end = t.find("\r\n", start);
            end = end == std::string::npos ? t.size() : end + 2;
            if (t[start] == '.')
                out += '.';
            out += t.substr(start, end - start);
            start = end;
        }
        return out;
    }

    FaultPeer::Handler Handler()
    {
        return [this](FaultConnection& c) {
            c.Send("+OK scripted POP3 ready\r\n");
            std::string line;
            while (c.ReadLine(&line)) {
                const std::string verb = line.substr(0, line.find(' '));
                const int number = line.size() > verb.size() ? std::atoi(line.c_str() + verb.size() + 1) : 0;
                if (verb == "CAPA") {
                    c.Send(std::string("+OK\r\nUSER\r\n") + (uidl ? "UIDL\r\n" : "") + ".\r\n");
                } else if (verb == "USER" || verb == "PASS" || verb == "NOOP") {
                    c.Send("+OK\r\n");
                } else if (verb == "UIDL" && uidl) {
                    c.Send("+OK\r\n");
                    for (size_t i = 0; i < mails.size(); ++i) {
                        c.Send(std::to_string(i + 1) + " " + mails[i].uid + "\r\n");
                        if (i == 0 && stopInListing && c.Number() == 1)
                            StopReceive();
                    }
                    c.Send(".\r\n");
                } else if (verb == "LIST") {
                    c.Send("+OK\r\n");
                    for (size_t i = 0; i < mails.size(); ++i)
                        c.Send(std::to_string(i + 1) + " " + std::to_string(mails[i].text.size()) + "\r\n");
                    c.Send(".\r\n");
                } else if (verb == "RETR" && number >= 1 && static_cast<size_t>(number) <= mails.size() &&
                           number != refuseRetr) {
                    const std::string data = Stuffed(static_cast<size_t>(number - 1));
                    if (number == dropInRetr) {
                        c.Send("+OK\r\n" + data.substr(0, data.size() / 2));
                        c.Close();
                        return;
                    }
                    if (number == silentInRetr) {
                        c.Send("+OK\r\n" + data.substr(0, data.size() / 2));
                        c.Silence();
                        return;
                    }
                    c.Send("+OK\r\n" + data + ".\r\n");
                } else if (verb == "DELE") {
                    c.Send("+OK\r\n");
                } else if (verb == "QUIT") {
                    c.Send("+OK bye\r\n");
                    c.Close();
                    return;
                } else {
                    c.Send("-ERR no\r\n");
                }
            }
        };
    }
};

// The commands a client sent, one a line, the password left out.
inline std::vector<std::string> Commands(const std::string& received)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < received.size()) {
        size_t end = received.find("\r\n", start);
        if (end == std::string::npos)
            end = received.size();
        out.push_back(received.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

inline bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PopFixture : public proc_test::ProcessingFixture
{
protected:
    void SetUp() override
    {
        ProcessingFixture::SetUp();
        if (HasFatalFailure())
            return;
        cfg.ioTimeoutSeconds = 20;
        cfg.serverConnectTries = 1;
        cfg.lineUtilisation = 100;
        cfg.logServerIo = 0;
        cfg.soundNewEmail = 0;
        GetReceiveStatus().BeginAccount();
    }
    void TearDown() override
    {
        FreeAllSessions();
        ProcessingFixture::TearDown();
    }

    static EmailAccount Account(uint16_t port, bool ssl, bool remove, const char* user = TestPeers::kMailUserTls)
    {
        EmailAccount a;
        CopyString(a.name, "Test", sizeof a.name);
        CopyString(a.popServer, "localhost", sizeof a.popServer);
        a.popPort = port;
        CopyString(a.popLogon, user, sizeof a.popLogon);
        CopyString(a.popPassword, TestPeers::kMailPassword, sizeof a.popPassword);
        a.popSsl = ssl ? 1 : 0;
        a.removeFromServer = remove ? 1 : 0;
        return a;
    }

    // Every message of the received-mail group, oldest first.
    static std::vector<Received> Inbox()
    {
        std::vector<Received> out;
        igclass* group = GetReceivedMailFolder(false);
        if (group == nullptr)
            return out;
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        base->Rewind();
        int32_t record = 0;
        std::vector<int32_t> records;
        while (base->ReadNext(&record))
            records.push_back(record);
        for (int32_t r : records) {
            Received got;
            if (base->ReadRecord(r)) {
                got.lines = base->GetLines();
                got.totalLines = base->GetTotalLines();
            }
            Message* m = base->LoadMessage(r, true);
            if (m == nullptr)
                continue;
            got.subject = m->Subject();
            got.from = m->From();
            got.files = m->CountAttachedFiles();
            m->Rewind();
            char* text = m->GetText(0);
            if (text != nullptr) {
                got.body = text;
                memfree(text);
            }
            MessageRelease(m);
            out.push_back(got);
        }
        base->MbUnlock();
        return out;
    }

    static std::vector<std::string> Subjects()
    {
        std::vector<std::string> out;
        for (const Received& r : Inbox())
            out.push_back(r.subject);
        return out;
    }

    static std::vector<std::string> SavedIds()
    {
        std::vector<std::string> out;
        const std::string bytes = ReadFile(MailIdFilePath());
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find("\r\r\n", start);
            if (end == std::string::npos)
                break;
            out.push_back(bytes.substr(start, end - start));
            start = end + 3;
        }
        return out;
    }

    static std::string Mail(const std::string& subject, const std::string& body = "Hello.\r\n")
    {
        return "From: Ann Sender <ann@example.org>\r\nTo: vantle-tls@localhost\r\nSubject: " + subject +
               "\r\nDate: Mon, 05 Jan 2009 14:03:11 +0000\r\n\r\n" + body;
    }
};

}  // namespace pop_test
