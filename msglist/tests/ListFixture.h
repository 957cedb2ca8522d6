/*
 * Runs the list core in a test without a real window. SetUp wires a ListCore to a RowStore, a
 * ScriptWindow and a SteppedClock; a test then makes a group with NewGroup, fills it with Store
 * and shows it through the core's SetIG. What ScriptWindow records of the core's calls sits in its
 * public fields, and its scripted answers come from fields the test can set beforehand. Rows reads
 * the row store while StoredFlags reads the message base, so a test can check both what is shown
 * and what is stored. TearDown takes the group off the core before rows and groups go.
 */
#pragma once
// The message list core over real groups and message bases in a temporary
// data folder: a scripted window that records what the list asks of it, a
// row store without a window, a stepped clock, and helpers that store header
// records and read the rows back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "download/Oig.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "msglist/DeferredInput.h"
#include "msglist/DisplayFilter.h"
#include "msglist/ListCore.h"
#include "msglist/RowStore.h"
#include "msglist/tests/EngineTestTools.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"

namespace list_test {

// Store subtracts a header's age from this fixed date, so dates do not depend on the day of the
// run.
constexpr double kBaseDate = 1700000000.0;

// Records what the list asks of its window; prompts answer from the script.
class ScriptWindow : public ListWindow
{
public:
    void PostCommand(int id, int code) override { posted.push_back({id, code}); }
    void ShowPaneText(const char* text, int32_t key, bool) override
    {
        pane = text != nullptr ? text : "";
        paneKey = key;
    }
    void ShowStoredMessage(int32_t record, const char* findText) override
    {
        // Keeps only whether a find text came along, not the message's text.
        pane = findText != nullptr ? "message" : "plain";
        paneKey = record;
    }
    void ClearPane() override
    {
        pane.clear();
        paneKey = -1;
    }
    // The check for a positive record keeps the cleared key -1 from ever counting as a shown
    // message.
    bool PaneShows(int32_t record) override { return paneKey == record && record > 0; }
    bool ShowPaneStatus(const char* text) override
    {
        // paneKey stays as it was, so PaneShows still answers for the record shown before the
        // status text.
        pane = text;
        return true;
    }
    int AskEmptyNewsgroup(igclass*, bool* newestFirst) override
    {
        ++emptyPrompts;
        *newestFirst = emptyNewestFirst;
        return emptyAnswer;
    }
    bool AskDeleteUnavailable(int count) override
    {
        unavailableAsked.push_back(count);
        return unavailableAnswer;
    }
    void EnableCommand(ListCommand, bool) override {}
    void ResetMessageCommands() override { ++commandResets; }
    void UpdateButtons() override {}
    void SetStatusText(const char* text, int state) override
    {
        // The latest text wins here, while finalStatus changes only with state 3 and so survives
        // later texts of other states.
        status = text;
        if (state == 3)
            finalStatus = text;
    }
    void PumpWaitingMessages() override
    {
        // Lets a test act in the middle of the core's work; calling an empty std::function would
        // throw.
        if (onPump)
            onPump();
    }
    void SetBusyCursor(bool) override {}
    void SetFilterBarEnabled(bool) override {}
    int SetGroupColumns(int, int width) override { return width; }
    void SelectGroupFilter(igclass*) override {}
    void FocusList() override {}
    void GroupLeft(igclass*) override {}
    void OpenReadingWindow(int row) override { openedRows.push_back(row); }
    void CloseReadingWindow() override {}
    void OpenMainFile(int32_t record) override { openedFiles.push_back(record); }
    void RefocusSearch() override {}
    void ListReady() override { ++readyCount; }
    int AskHeaderCount(const char*, int, bool*) override { return 0; }
    void DispatchPending(const PendingMessage&) override {}

    std::vector<std::pair<int, int>> posted;
    std::string pane;
    int32_t paneKey = -1;
    int emptyPrompts = 0;
    int emptyAnswer = 0;
    bool emptyNewestFirst = false;
    std::vector<int> unavailableAsked;
    bool unavailableAnswer = false;
    int commandResets = 0;
    std::string status;
    std::string finalStatus;
    std::vector<int> openedRows;
    std::vector<int32_t> openedFiles;
    int readyCount = 0;
    std::function<void()> onPump;
};

// The flags stored for a record.
inline uint32_t StoredFlags(igclass* group, int32_t record)
{
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    // GetFlags takes no record number and answers for the record just read, so the lock spans both
    // calls.
    base->MbLock("test");
    // Stays 0 when the record cannot be read, so a result of 0 does not prove that the record
    // exists.
    uint32_t flags = 0;
    if (base->ReadRecord(record))
        flags = base->GetFlags();
    base->MbUnlock();
    return flags;
}

// Column 0 of every row in row order; with indent two blanks a level before it.
inline std::vector<std::string> ColumnTexts(const RowStore& store, bool indent)
{
    std::vector<std::string> rows;
    for (int row = 0; row < store.GetItemCount(); ++row) {
        char text[600];
        store.GetColumnText(row, 0, text, sizeof text);
        const size_t blanks = indent ? static_cast<size_t>(store.GetItemLevel(row)) * 2 : 0;
        rows.push_back(std::string(blanks, ' ') + text);
    }
    return rows;
}

// One stored header.
struct Header
{
    std::string subject;
    std::string from = "Ann <ann@example.com>";
    // When empty, Store builds the id from the subject: "a" gives "<a@test>". Headers sharing a
    // subject need ids of their own to stay distinct.
    std::string messageId = {};
    std::string references = {};
    double age = 0;  // seconds before kBaseDate
    int lines = 10;
    uint32_t flags = 0x3;  // unread, header only
    int64_t article = 0;
};

class ListFixture : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be checked
        // here as well.
        if (HasFatalFailure())
            return;
        g_Stopping.store(false);
        g_Terminating.store(false);
        InstallOnlineContexts(true);
        cfg.unavailableHeaders = 3;
        m_rows = std::make_unique<RowStore>(kRowOwnerTexts);
        m_core = std::make_unique<ListCore>(&window, &clock);
        m_core->SetRowStore(m_rows.get());
        m_core->OnInitialUpdate();
    }
    void TearDown() override
    {
        // The core is null when SetUp returned early, and TearDown still runs then.
        if (m_core)
            m_core->SetIG(nullptr, false, 0);
        // The core was given a bare pointer to the row store, so it goes first; the groups follow
        // once no core can show them.
        m_core.reset();
        m_rows.reset();
        igDeleteAll();
        InstallOnlineContexts(false);
        IgFixture::TearDown();
    }

    igclass* NewGroup(int kind, const std::function<void(igclass&)>& setup = {})
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(("list group " + std::to_string(++m_groups)).c_str());
        group->kind = kind;
        if (kind == kIgSubscribed) {
            // A subscribed newsgroup of server 1.
            if (FindSib(kServer) == nullptr) {
                // Made only when FindSib does not find it, so several subscribed groups in a test
                // share one server.
                auto* server = new sib();
                CopyString(server->address, "news.example", kSibTextSize);
                server->id = kServer;
                server->Append();
            }
            group->serverId = kServer;
            group->newsgroupIndex = m_groups;
        }
        group->listStale = 0;
        // Runs before the folder is created and the group inserted, so both see its changes; the
        // server branch above has already gone by the kind argument.
        if (setup)
            setup(*group);
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        // Checked here because Store and StoredFlags use the opened base without a null test.
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    static int32_t Store(igclass* group, const Header& h)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject(h.subject.c_str());
        m->SetFrom(h.from.c_str());
        // The temporary string lives until the whole call ends, so its c_str() stays valid for
        // SetMessageId.
        m->SetMessageId(h.messageId.empty() ? ("<" + h.subject + "@test>").c_str() : h.messageId.c_str());
        if (!h.references.empty())
            m->SetReferences(h.references.c_str());
        m->SetDate(kBaseDate - h.age);
        m->SetLines(h.lines);
        m->SetBytes(h.lines * 45);
        m->SetArticleNumber(h.article);
        m->SetFlags(h.flags);
        // Follows bit 0x2 of the flags: the default 0x3 stores a header only, 0x1 does not.
        m->SetHeaderOnly((h.flags & 0x2) != 0);
        EXPECT_TRUE(base->AddMessage(m, false));
        // Read before the release, after which m must not be touched.
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // Sort order, direction and threading of a group (as a display filter sets them).
    static void SetOrder(igclass* group, int order, bool ascending, bool threaded)
    {
        group->displayFilterKind = order;
        group->displayFilterOption13 = ascending ? 1 : 0;
        group->displayFilterOption16 = threaded ? 1 : 0;
    }

    // Column 0 of every row, indented by two blanks a level.
    std::vector<std::string> Rows() const { return ColumnTexts(*m_rows, true); }
    // This member hides the free function of the same name, so the call must be qualified or it
    // would call itself.
    static uint32_t StoredFlags(igclass* group, int32_t record) { return list_test::StoredFlags(group, record); }

    static constexpr int kServer = 1;
    ScriptWindow window;
    SteppedClock clock;
    std::unique_ptr<RowStore> m_rows;
    std::unique_ptr<ListCore> m_core;
    int m_groups = 0;
};

}  // namespace list_test
