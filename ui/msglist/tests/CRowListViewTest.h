#pragma once
// The message list view in a window, offscreen, over real groups and message
// bases in a temporary data folder (registry, XDG folders and configuration
// of ConfigFixture), with scripted boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "download/Oig.h"
#include "interest/GroupStorage.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "msglist/tests/ListFixture.h"
#include "newsgroups/NgTable.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CMsgRView.h"

namespace view_test {

using list_test::StoredFlags;

constexpr double kBaseDate = 1700000000.0;

// One stored header.
struct Header
{
    Header(std::string subjectText, std::string fromText = "Ann <ann@example.com>", double ageSeconds = 0,
           int lineCount = 10, uint32_t recordFlags = 0x3, std::string referencesText = {})
        : subject(std::move(subjectText)), from(std::move(fromText)), age(ageSeconds), lines(lineCount),
          flags(recordFlags), references(std::move(referencesText))
    {}
    std::string subject;
    std::string from;
    double age;  // seconds before kBaseDate
    int lines;
    uint32_t flags;  // 0x3: unread, header only
    std::string references;
    int32_t newsgroup = 0;  // the message's newsgroup (tag 15); 0 for none
};

class ViewFixture : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        g_Stopping.store(false);
        g_Terminating.store(false);
        // The test's thread is the window thread.
        SetWindowThread();
        InstallOnlineContexts(true);
    }
    void TearDown() override
    {
        m_view.reset();
        m_pane.reset();
        igDeleteAll();
        InstallOnlineContexts(false);
        // The program's frame timer ages finished status lines (a combine's
        // last text among them) until they go; no timer runs here, so they
        // are aged out before the next test reads the status bar.
        for (int tick = 0; tick < kTaskErrorTicks; ++tick)
            AgeTaskStatusList();
        if (m_newsgroupsOpened) {
            g_NgTable.Shutdown();
            g_NgTable.ResetForTest();
        }
        IgFixture::TearDown();
    }

    // Lists name in the program's newsgroup table (opened in the data folder
    // on first use, shut at the end of the test); its index.
    int32_t AddNewsgroup(const char* name)
    {
        if (!g_NgTable.IsOpen()) {
            g_NgTable.ResetForTest();
            char path[kPathSize] = {};
            char text[200] = {};
            EXPECT_EQ(g_NgTable.Open(path, text, sizeof text), 1) << text;
            g_NgTable.Load();
            g_NgTable.SetLoaded();
            m_newsgroupsOpened = true;
        }
        g_NgTable.AddFromServer(0, name, 1, false, false);
        const NgEntry* entry = g_NgTable.FindByName(name);
        EXPECT_NE(entry, nullptr) << name;
        return entry != nullptr ? entry->index : 0;
    }

    // The view in a shown top-level window with its message pane.
    CRowListView& MakeView(int width = 900, int height = 400)
    {
        m_pane = std::make_unique<CMsgRView>();
        m_view = std::make_unique<CRowListView>();
        m_view->SetMessagePane(m_pane.get());
        m_view->resize(width, height);
        m_view->show();
        RunEventsUntil([&] { return m_view->isVisible(); });
        return *m_view;
    }

    igclass* NewGroup(int kind)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(("view group " + std::to_string(++m_groups)).c_str());
        group->kind = kind;
        group->listStale = 0;
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    static int32_t Store(igclass* group, const Header& h)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject(h.subject.c_str());
        m->SetFrom(h.from.c_str());
        m->SetMessageId(("<" + h.subject + "@test>").c_str());
        if (!h.references.empty())
            m->SetReferences(h.references.c_str());
        m->SetDate(kBaseDate - h.age);
        m->SetLines(h.lines);
        m->SetBytes(h.lines * 45);
        m->SetFlags(h.flags);
        m->SetHeaderOnly((h.flags & 0x2) != 0);
        m->SetGroupNumber(h.newsgroup);
        EXPECT_TRUE(base->AddMessage(m, false));
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // The folder that holds record's downloaded files.
    static std::string FolderOf(igclass* group, int32_t record)
    {
        char folder[kPathSize];
        GetSubfold(group, record, folder, true);
        return folder;
    }

    // A downloaded message whose file list holds each name as given; each
    // file is written with its content into the message's folder under the
    // name's last component.
    static int32_t StoreWithFiles(igclass* group, const std::string& subject,
                                  const std::vector<std::pair<std::string, std::string>>& files)
    {
        const int32_t record = Store(group, Header(subject, "Ann <ann@example.com>", 0, 10, 0x1 | 0x2000));
        const std::string folder = FolderOf(group, record);
        std::string list;
        for (const auto& [name, content] : files) {
            list += (list.empty() ? "" : ",") + name;
            std::ofstream(folder + std::filesystem::path(name).filename().string(), std::ios::binary) << content;
        }
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        EXPECT_TRUE(base->ReadRecord(record));
        base->SetFileNames(list.c_str());
        EXPECT_TRUE(base->RewriteHeader());
        base->MbUnlock();
        return record;
    }

    // The windows the list opens go through the Qt window services, its boxes
    // and dialogs through the box script.
    void ScriptWindows()
    {
        InstallQtWindowServices(nullptr);
        BeginBoxScript();
    }
    // Ends ScriptWindows and lets the shown group go.
    void EndScriptedWindows()
    {
        EndBoxScript();
        RemoveQtWindowServices();
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
    }

    // Column 0 of every row in row order.
    std::vector<std::string> Subjects() const { return list_test::ColumnTexts(m_view->Rows().Store(), false); }

    std::unique_ptr<CMsgRView> m_pane;
    std::unique_ptr<CRowListView> m_view;
    int m_groups = 0;
    bool m_newsgroupsOpened = false;
};

}  // namespace view_test
