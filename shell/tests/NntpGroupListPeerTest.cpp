// The newsgroup-list downloads into the program's newsgroup table, through
// the shell's transfer hooks, from a real INN server with 2,000 extra groups:
// a listing cancelled after 500 names keeps them, takes no server's bit off
// and leaves the last-check time; a complete listing fills the table with the
// server's bit and counts and moves the check; after three groups are made on
// the server, NEWGROUPS adds exactly those, marked new.
//
// Cost: a few seconds (a server set of its own starts and stops).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Dates.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "newsgroups/tests/NgTableFixture.h"
#include "shell/AppShellHooks.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/tests/TestPeers.h"

extern char** environ;

namespace {

constexpr int kGroups = 2000;
constexpr int kAbortAfter = 500;

std::string GroupName(int i) { return "vantle.nglist.g" + std::to_string(1000 + i); }
// The article count the active file gives group i.
uint32_t GroupCount(int i) { return static_cast<uint32_t>(i % 97 + 1); }

// The shell's hooks, with the list task's Cancel pressed after n names.
class CancelAfter : public TransferHooks
{
public:
    CancelAfter(TransferHooks& inner, Nntp* task, int n) : m_inner(inner), m_task(task), m_n(n) {}
    void BeginNewsgroupList() override { m_inner.BeginNewsgroupList(); }
    void LockNewsgroupNames() override { m_inner.LockNewsgroupNames(); }
    int AddServerNewsgroup(const sib* server, const char* name, uint32_t count, bool markNew) override
    {
        if (++m_added == m_n)
            m_task->RequestAbort();
        return m_inner.AddServerNewsgroup(server, name, count, markNew);
    }
    void EndNewsgroupNames(const sib* server, bool complete) override { m_inner.EndNewsgroupNames(server, complete); }

private:
    TransferHooks& m_inner;
    Nntp* m_task;
    int m_n;
    int m_added = 0;
};

class NntpGroupListPeer : public NgTableFixture
{
protected:
    void SetUp() override
    {
        NgTableFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallShellHooks();
        // The server's NEWGROUPS compares real creation times with the check.
        SetUtcClockSource(nullptr);
        cfg.ioTimeoutSeconds = 20;
        cfg.serverConnectTries = 1;
        cfg.suppressModeReader = 0;
    }
    void TearDown() override
    {
        FreeNntpTasks();
        FreeAllSessions();
        GetGroupListStatus().Clear();
        RemoveShellHooks();
        NgTableFixture::TearDown();
    }

    int CountOnServer()
    {
        int n = 0;
        for (const NgEntry* e = g_NgTable.First(); e != nullptr; e = e->next.load())
            n += NgOnServer(e, 0) ? 1 : 0;
        return n;
    }
};

TEST_F(NntpGroupListPeer, CancelledCompleteAndNewNames)
{
    // The test changes the server's groups: a server set of its own.
    unsetenv("VANTLE_TEST_PEERS");
    REQUIRE_TEST_PEER(TestPeer::Inn);
    const std::string conf = TestPeers::InnConf(TestPeer::Inn);
    {
        ASSERT_TRUE(TestPeers::Ctlinnd(conf, {"pause", "list test"}));
        std::ofstream out(TestPeers::InnFolder(TestPeer::Inn) + "/db/active", std::ios::app);
        for (int i = 0; i < kGroups; ++i) {
            char line[100];
            std::snprintf(line, sizeof line, "%s %010u 0000000001 y\n", GroupName(i).c_str(), GroupCount(i));
            out << line;
        }
        ASSERT_TRUE(out.good());
    }
    const bool reloaded = TestPeers::Ctlinnd(conf, {"reload", "active", "list test"});
    ASSERT_TRUE(TestPeers::Ctlinnd(conf, {"go", "list test"}));
    ASSERT_TRUE(reloaded);

    ASSERT_TRUE(OpenAndLoad());
    sib* server = new sib;
    CopyString(server->address, "127.0.0.1", kSibTextSize);
    server->port = TestPeers::Port(TestPeer::Inn);
    server->connectSpacing = 0;
    server->id = 0;
    server->Append();
    Nntp* task = GetGroupListTask();
    TransferHooks& shell = GetTransferHooks();
    const double firstCheck = server->lastNewGroupCheck;

    // Cancelled after 500 names on an empty table: those names stay, with
    // the server's bit; the check time does not move.
    {
        CancelAfter cancel(shell, task, kAbortAfter);
        InstallTransferHooks(&cancel);
        EXPECT_EQ(GetGroupList(task, server, false), kIoStopped);
        InstallTransferHooks(&shell);
    }
    EXPECT_STREQ(task->GetErrorText(), "User requested abort while getting newsgroups");
    EXPECT_EQ(g_NgTable.EntryCount(), kAbortAfter);
    EXPECT_EQ(CountOnServer(), kAbortAfter);
    EXPECT_EQ(server->lastNewGroupCheck, firstCheck);
    EXPECT_FALSE(g_NgTable.IsListing());

    // A name the server never lists, carried by it before the listing.
    ASSERT_EQ(g_NgTable.AddFromServer(0, "gone.from.server", 7, false, false), 1);

    // The whole list.
    task->ClearAbort();
    const double before = GetUtcNow();
    ASSERT_EQ(GetGroupList(task, server, false), 0) << task->GetErrorText();
    const int listed = g_NgTable.EntryCount() - 1;  // all but gone.from.server
    EXPECT_GE(listed, kGroups);
    for (int i = 0; i < kGroups; ++i) {
        const NgEntry* e = g_NgTable.FindByName(GroupName(i).c_str());
        ASSERT_NE(e, nullptr) << GroupName(i);
        EXPECT_TRUE(NgOnServer(e, 0)) << GroupName(i);
        EXPECT_EQ(e->Count(), GroupCount(i)) << GroupName(i);
        EXPECT_EQ(e->NewOn(), 0u) << GroupName(i);
    }
    EXPECT_FALSE(NgOnServer(g_NgTable.FindByName("gone.from.server"), 0));
    EXPECT_EQ(CountOnServer(), listed);
    EXPECT_GE(server->lastNewGroupCheck, before - 1);
    char text[100];
    GetGroupListStatus().GetText(text, sizeof text);
    EXPECT_EQ(std::string(text), "Got " + std::to_string(listed) + " newsgroup names");
    std::string invariants;
    EXPECT_TRUE(g_NgTable.CheckInvariants(&invariants)) << invariants;

    // Cancelled again after 500: no server's bit is taken off the names not
    // read, and the check stays where the complete listing put it.
    const double checked = server->lastNewGroupCheck;
    {
        CancelAfter cancel(shell, task, kAbortAfter);
        InstallTransferHooks(&cancel);
        EXPECT_EQ(GetGroupList(task, server, false), kIoStopped);
        InstallTransferHooks(&shell);
    }
    EXPECT_EQ(CountOnServer(), listed);
    EXPECT_EQ(server->lastNewGroupCheck, checked);

    // Three groups made after the check (in a later second: NEWGROUPS dates
    // count whole seconds), then NEWGROUPS adds exactly those, marked new.
    const time_t checkSecond = static_cast<time_t>(std::time(nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::time(nullptr) <= checkSecond && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::string> fresh = {"vantle.nglist.fresh.a", "vantle.nglist.fresh.b", "vantle.nglist.fresh.c"};
    for (const std::string& name : fresh)
        ASSERT_TRUE(TestPeers::Ctlinnd(conf, {"newgroup", name, "y", "vantle"})) << name;
    const int entries = g_NgTable.EntryCount();
    ASSERT_EQ(GetNewNamesThread(task, server), 0) << task->GetErrorText();
    EXPECT_EQ(g_NgTable.EntryCount(), entries + 3);
    int markedNew = 0;
    for (const NgEntry* e = g_NgTable.First(); e != nullptr; e = e->next.load())
        markedNew += (e->NewOn() & 1u) != 0 ? 1 : 0;
    EXPECT_EQ(markedNew, 3);
    for (const std::string& name : fresh) {
        const NgEntry* e = g_NgTable.FindByName(name.c_str());
        ASSERT_NE(e, nullptr) << name;
        EXPECT_TRUE(NgOnServer(e, 0)) << name;
        EXPECT_EQ(e->NewOn() & 1u, 1u) << name;
    }
    EXPECT_GT(server->lastNewGroupCheck, checked);

    // The records say the same after a reload from the file.
    g_NgTable.Shutdown();
    g_NgTable.ResetForTest();
    ASSERT_TRUE(OpenAndLoad());
    EXPECT_EQ(g_NgTable.EntryCount(), entries + 3);
    EXPECT_EQ(CountOnServer(), listed + 3);
    EXPECT_EQ(g_NgTable.FindByName(fresh[0].c_str())->NewOn() & 1u, 1u);
}

}  // namespace
