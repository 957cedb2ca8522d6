// The main frame's newsgroup and download work: the table loader's notice
// (0x2017) choosing Gleanor's start mode on the window thread, Gleanor's run
// and stop commands with their refusals in order, the newsgroup
// list fetch behind its progress window (results, refusal, a close held back,
// Cancel, the program stopping), the download pause with the outbox, the
// statistics reset and window, and the toolbar buttons the user hid kept
// across runs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/StatusInfo.h"
#include "core/WorkerThread.h"
#include "interest/igclass.h"
#include "shell/App.h"
#include "transfer/OnlineStats.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CStats.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {
// Each test has its own home, XDG and data folders (the table fixture), an
// empty newsgroup table and a frame-free start.
class FrameNewsgroups : public NgWindowFixture
{
protected:
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        g_UiReady = false;
        g_FastExit = false;
        ResetFrameCommandState();
        SetUserDownloadPause(0);
        StartRunning = 0;
        StartScheduled = 0;
        m_onlyWhenCommanded = cfg.gleanorOnlyWhenCommanded;
        cfg.warnBeforeStop = 0;
        ASSERT_EQ(WriteRegString("Path", Path("program").c_str()), 1);
        // Boxes of engine code reach the test script too.
        InstallQtWindowServices(nullptr);
    }
    void TearDown() override
    {
        RemoveQtWindowServices();
        SetNewsgroupFetcher(nullptr);
        SetUserDownloadPause(0);
        StartRunning = 0;
        StartScheduled = 0;
        cfg.startGleanorAtStart = 0;
        cfg.gleanorOnlyWhenCommanded = m_onlyWhenCommanded;
        g_UiReady = false;
        g_FastExit = false;
        g_Stopping = false;
        NgWindowFixture::TearDown();
    }

    int m_onlyWhenCommanded = 1;

    static bool Logged(const std::vector<std::string>& ring, const char* text)
    {
        return std::any_of(ring.begin(), ring.end(),
                           [&](const std::string& line) { return line.find(text) != line.npos; });
    }
};

// A fetch that waits until the test or the window asks it to stop.
struct HeldFetch
{
    std::atomic<bool> release{false};
    std::atomic<bool> sawAbort{false};
    std::atomic<bool> offWindowThread{false};

    NewsgroupFetcher Fetcher(std::thread::id windowThread)
    {
        return [this, windowThread](sib*, bool, bool, const std::atomic<bool>& abort, std::string& errorText) {
            offWindowThread = std::this_thread::get_id() != windowThread;
            g_NgTable.handledNames.store(1234567);
            while (!release.load() && !abort.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sawAbort = abort.load();
            if (sawAbort) {
                errorText = "User requested abort while getting newsgroups";
                return 4;
            }
            return 0;
        };
    }
};

CNgGet* OpenProgressWindow(CMainFrame& frame) { return frame.findChild<CNgGet*>(); }
}  // namespace

TEST(FrameGleanorStart, ModeAfterTheTableLoaded)
{
    struct Case
    {
        bool running, scheduled, withProgram, modeSetting;
        int want;
    } cases[] = {
        {true, true, false, false, 1},   // the command line's run wins
        {false, true, true, true, 2},    // then its schedule
        {false, false, true, true, 1},   // started with the program, start-mode setting on
        {false, false, true, false, 2},  // ... and off
        {false, false, false, true, 0},  // nothing asks for Gleanor
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseGleanorStartMode(c.running, c.scheduled, c.withProgram, c.modeSetting), c.want)
            << c.running << c.scheduled << c.withProgram << c.modeSetting;
}

TEST_F(FrameNewsgroups, LoaderNoticeRunsOnTheWindowThreadAndStartsGleanor)
{
    char path[kPathSize];
    char message[300];
    ASSERT_EQ(g_NgTable.Open(path, message, sizeof message), 1) << message;
    cfg.startGleanorAtStart = 1;
    cfg.gleanorOnlyWhenCommanded = 0;
    const std::thread::id windowThread = std::this_thread::get_id();
    std::vector<int> modes;
    bool onWindowThread = true;
    int readHooks = 0;
    FrameHooks hooks;
    hooks.setGleanorMode = [&](int mode) {
        modes.push_back(mode);
        onWindowThread = onWindowThread && std::this_thread::get_id() == windowThread;
    };
    hooks.newsgroupsRead = [&] { ++readHooks; };
    CMainFrame frame(hooks);

    // The real loader on a worker thread of its own.
    std::thread loader([] {
        WorkerThread self;
        NgReadThread(self, nullptr);
    });
    loader.join();
    EXPECT_TRUE(g_NgTable.IsLoaded());
    ASSERT_TRUE(RunEventsUntil([&] { return frame.CommandsRun(kCmfNgReadFin) == 1; }));
    EXPECT_TRUE(onWindowThread);
    EXPECT_EQ(modes, std::vector<int>{2});  // with the program, start-mode setting off: by schedule
    EXPECT_EQ(readHooks, 1);
}

TEST_F(FrameNewsgroups, LoaderNoticeWithoutAModeLeavesGleanorAlone)
{
    char path[kPathSize];
    char message[300];
    ASSERT_EQ(g_NgTable.Open(path, message, sizeof message), 1) << message;
    cfg.startGleanorAtStart = 0;
    int modeCalls = 0;
    FrameHooks hooks;
    hooks.setGleanorMode = [&](int) { ++modeCalls; };
    {
        CMainFrame frame(hooks);
        PostFrameCommand(kCmfNgReadFin, nullptr);
        ASSERT_TRUE(RunEventsUntil([&] { return frame.CommandsRun(kCmfNgReadFin) == 1; }));
        EXPECT_EQ(modeCalls, 0);
    }
    // With the frame gone the loader's notice has nowhere to go and is dropped.
    std::thread loader([] {
        WorkerThread self;
        NgReadThread(self, nullptr);
    });
    loader.join();
    RunEventsUntil([] { return false; }, 50);
    EXPECT_EQ(modeCalls, 0);
}

TEST_F(FrameNewsgroups, GleanorRunRefusalsInOrderAndStop)
{
    // Each step of the run command in turn, with the creation wizard not built: no
    // server, no newsgroup list, no interest group (declined, then accepted).
    struct Case
    {
        const char* name;
        bool server;
        bool subscribed;
        MessageBoxResult answer;  // to the interest-group question
        std::vector<const char*> boxes;
    } cases[] = {
        {"no server", false, false, MessageBoxResult::No, {"CServrCfg"}},
        {"no newsgroup list", true, false, MessageBoxResult::No, {"CAskNames"}},
        {"no interest group, declined", true, true, MessageBoxResult::No, {"Unable to begin run"}},
        {"no interest group, accepted", true, true, MessageBoxResult::Yes, {"Unable to begin run", "CIgIntro"}},
    };
    for (const Case& c : cases) {
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        FreeSibList();
        std::vector<int> modes;
        FrameHooks hooks;
        hooks.setGleanorMode = [&](int mode) { modes.push_back(mode); };
        ScopedBoxScript script;
        if (c.server) {
            sib* server = AddServer(0);
            std::snprintf(server->address, sizeof server->address, "%s", "news.example.test");
        }
        WriteFile(Data("ng.dat"), TableBytes({{1, "alt.test", c.subscribed ? 1u : 0u}}));
        ASSERT_TRUE(OpenAndLoad()) << c.name;
        CMainFrame frame(hooks);
        ASSERT_TRUE(frame.Create());
        TakeShownBoxes();
        QueueBoxAnswer(c.answer);
        frame.RunCommand(kIdGleanorRun);
        EXPECT_TRUE(modes.empty()) << c.name;
        const QList<ShownBox> boxes = TakeShownBoxes();
        ASSERT_EQ(boxes.size(), static_cast<qsizetype>(c.boxes.size())) << c.name;
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const QString want = QString::fromLatin1(c.boxes[i]);
            EXPECT_TRUE(boxes[int(i)].text == want || boxes[int(i)].caption == want) << c.name << ": " << c.boxes[i];
        }
        // Stop asks nothing.
        frame.RunCommand(kIdGleanorStop);
        EXPECT_EQ(modes, std::vector<int>{0}) << c.name;
        EXPECT_TRUE(TakeShownBoxes().isEmpty()) << c.name;
    }
}

TEST_F(FrameNewsgroups, InterestsCommandOpensTheGroupList)
{
    // "Interests" opens the interest-group list; without any interest group
    // the creation runs at once (the tutorial) and no list shows.
    WriteFile(Data("ng.dat"), TableBytes({{1, "alt.test", 0u}}));
    ASSERT_TRUE(OpenAndLoad());
    FrameHooks hooks;
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    ScopedBoxScript script;
    TakeShownBoxes();
    frame.RunCommand(32771);
    QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].dialog);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("CIgIntro"));

    auto group = std::make_unique<igclass>(0);
    group->InitNamed("Pictures");
    igclass* listed = igInsert(std::move(group));
    frame.RunCommand(32771);
    boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].dialog);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("IGDlg"));
    igRemove(listed);
}

TEST_F(FrameNewsgroups, FetchResults)
{
    struct Case
    {
        const char* name;
        bool fullList;
        int status;
        const char* error;
        bool want;
        const char* box;  // the error box's text, or null for none
    } cases[] = {
        {"full list fetched", true, 0, "", true, nullptr},
        {"new names fetched", false, 0, "", true, nullptr},
        // A server's text is shown as it came, never read as markup.
        {"full list failed", true, 5, "502 <b>Access denied</b>", false, "502 <b>Access denied</b>"},
        {"new names failed: not reported", false, 5, "502 Access denied", true, nullptr},
    };
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    sib server;
    std::snprintf(server.address, sizeof server.address, "%s", "news.example.test");
    const std::thread::id windowThread = std::this_thread::get_id();
    for (const Case& c : cases) {
        bool offThread = false;
        bool sawFull = !c.fullList;
        SetNewsgroupFetcher([&](sib* s, bool full, bool, const std::atomic<bool>&, std::string& errorText) {
            offThread = std::this_thread::get_id() != windowThread && s == &server;
            sawFull = full;
            errorText = c.error;
            return c.status;
        });
        TakeShownBoxes();
        EXPECT_EQ(frame.GetNewsgroupList(&server, c.fullList, true), c.want) << c.name;
        EXPECT_TRUE(offThread) << c.name;
        EXPECT_EQ(sawFull, c.fullList) << c.name;
        EXPECT_FALSE(IsGettingNewsgroups()) << c.name;
        EXPECT_EQ(NewsgroupFetchResult(), c.status == 0 ? 1 : 0) << c.name;
        EXPECT_TRUE(frame.menuBar()->isEnabled()) << c.name;
        EXPECT_TRUE(frame.StandardToolBar()->isEnabled()) << c.name;
        EXPECT_TRUE(frame.RunAllowed()) << c.name;  // the dashboard is idle again
        EXPECT_EQ(frame.BusyCount(), 0) << c.name;
        const QList<ShownBox> boxes = TakeShownBoxes();
        if (c.box == nullptr) {
            EXPECT_TRUE(boxes.isEmpty()) << c.name;
            char action[StatusInfo::kActionTextSize];
            g_StatusInfo.GetActionText(action, sizeof action);
            EXPECT_STREQ(action, "") << c.name;
        } else {
            ASSERT_EQ(boxes.size(), 1) << c.name;
            EXPECT_EQ(boxes[0].caption, QStringLiteral("Error getting list of newsgroups"));
            EXPECT_EQ(boxes[0].text, QString::fromLatin1(c.box));
        }
    }
    EXPECT_TRUE(g_NgTable.IsLoaded());  // what a listing added is part of the table
}

TEST_F(FrameNewsgroups, GetNewNamesCommandFetchesNewNamesOfTheServer)
{
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    std::vector<std::pair<sib*, bool>> fetches;
    SetNewsgroupFetcher([&](sib* server, bool full, bool, const std::atomic<bool>&, std::string& errorText) {
        fetches.emplace_back(server, full);
        errorText = "411 no such thing";
        return 3;
    });
    // No server at all: nothing to ask.
    frame.RunCommand(kIdGetNewNames);
    EXPECT_TRUE(fetches.empty());

    auto* server = new sib;
    server->id = 7;
    std::snprintf(server->address, sizeof server->address, "%s", "news.example.test");
    server->Append();
    SetCurrentSib(server);
    // Nothing selected in the tree: the current server; a failure is not reported.
    frame.RunCommand(kIdGetNewNames);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].first, server);
    EXPECT_FALSE(fetches[0].second);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());

    // While Gleanor runs: refused, nothing fetched.
    PostStartRun();
    frame.RunCommand(kIdGetNewNames);
    EXPECT_EQ(fetches.size(), 1u);
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Gleanor is running..."));
    ResetFrameCommandState();
}

TEST_F(FrameNewsgroups, FetchWithoutTheNewsClientSaysItIsNotBuilt)
{
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    sib server;
    EXPECT_FALSE(frame.GetNewsgroupList(&server, true, false));
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("CNgGet is not built yet."));
    EXPECT_FALSE(IsGettingNewsgroups());
}

TEST_F(FrameNewsgroups, ProgressWindowCountsRefusesASecondFetchHoldsTheCloseAndCancels)
{
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    frame.show();
    sib server;
    std::snprintf(server.nickname, sizeof server.nickname, "%s", "Home server");
    HeldFetch fetch;
    SetNewsgroupFetcher(fetch.Fetcher(std::this_thread::get_id()));

    bool secondAnswer = false;
    bool visibleAfterClose = false;
    QString title;
    QString count;
    // Runs inside the fetch's event loop.
    QTimer::singleShot(0, &frame, [&] {
        RunEventsUntil([&] {
            CNgGet* window = OpenProgressWindow(frame);
            return window != nullptr && window->CountText() == QStringLiteral("1,234,567");
        });
        CNgGet* window = OpenProgressWindow(frame);
        if (window == nullptr)
            return;
        title = window->TitleLine();
        count = window->CountText();
        EXPECT_TRUE(IsGettingNewsgroups());
        EXPECT_FALSE(frame.menuBar()->isEnabled());
        // A second fetch is refused; the first goes on.
        secondAnswer = frame.GetNewsgroupList(&server, true, true);
        // A close waits for the fetch's end.
        frame.close();
        visibleAfterClose = frame.isVisible();
        // Cancel: the worker stops after its line and the window reports.
        window->reject();
    });
    EXPECT_FALSE(frame.GetNewsgroupList(&server, true, true));
    EXPECT_TRUE(fetch.offWindowThread);
    EXPECT_TRUE(fetch.sawAbort);
    EXPECT_EQ(title, QStringLiteral("Getting newsgroup list for Home server"));
    EXPECT_EQ(count, QStringLiteral("1,234,567"));
    EXPECT_TRUE(secondAnswer);
    EXPECT_TRUE(visibleAfterClose);
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Not allowed while getting newsgroup names"));
    EXPECT_EQ(boxes[1].caption, QStringLiteral("Error getting list of newsgroups"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("User requested abort while getting newsgroups"));
    // The close held back runs now.
    EXPECT_TRUE(RunEventsUntil([&] { return !frame.isVisible(); }));
}

TEST_F(FrameNewsgroups, ProgramStoppingEndsTheFetchWait)
{
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    sib server;
    HeldFetch fetch;
    SetNewsgroupFetcher(fetch.Fetcher(std::this_thread::get_id()));
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_Stopping = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(frame.GetNewsgroupList(&server, true, false));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // The window asked the worker to stop and waited for it.
    EXPECT_TRUE(fetch.sawAbort);
    EXPECT_FALSE(IsGettingNewsgroups());
    EXPECT_EQ(frame.BusyCount(), 0);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

TEST_F(FrameNewsgroups, CloseWithoutQuestionsDuringTheFetchEndsItSafely)
{
    // The program's frame deletes itself on close; a close without questions
    // is not held back by the fetch.
    ScopedBoxScript script;
    QPointer<CMainFrame> frame = new CMainFrame;
    frame->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_TRUE(frame->Create());
    frame->show();
    sib server;
    HeldFetch fetch;
    SetNewsgroupFetcher(fetch.Fetcher(std::this_thread::get_id()));
    QTimer::singleShot(20, frame, [&] {
        g_FastExit = true;
        frame->close();
    });
    EXPECT_FALSE(frame->GetNewsgroupList(&server, true, false));
    EXPECT_TRUE(RunEventsUntil([&] { return frame.isNull(); }));
    EXPECT_TRUE(fetch.sawAbort);
    EXPECT_FALSE(IsGettingNewsgroups());
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

TEST_F(FrameNewsgroups, PauseAndResumeWithTheOutbox)
{
    struct Case
    {
        bool sendingAtPause;
        int wantResumes;
    } cases[] = {
        {false, 0},  // nothing was being sent: the resume starts nothing
        {true, 1},   // sending was interrupted: the resume asks again
    };
    for (const Case& c : cases) {
        int resumes = 0;
        FrameHooks hooks;
        hooks.isSending = [&] { return c.sendingAtPause; };
        hooks.resumeSending = [&] { ++resumes; };
        ScopedBoxScript script;
        CMainFrame frame(hooks);
        ASSERT_TRUE(frame.Create());
        ASSERT_TRUE(g_UiReady.load());
        frame.UpdateCommandStates();
        EXPECT_TRUE(frame.Action(kIdPause)->isEnabled());
        EXPECT_FALSE(frame.Action(kIdResume)->isEnabled());

        frame.RunCommand(kIdPause);
        EXPECT_TRUE(IsUserDownloadPaused());
        EXPECT_TRUE(AreDownloadsPaused());  // what the dispatcher and the session pool read
        frame.UpdateCommandStates();
        EXPECT_FALSE(frame.Action(kIdPause)->isEnabled());
        EXPECT_TRUE(frame.Action(kIdResume)->isEnabled());
        EXPECT_TRUE(Logged(Ring(), "Downloads have been paused"));

        frame.RunCommand(kIdResume);
        EXPECT_FALSE(IsUserDownloadPaused());
        EXPECT_EQ(resumes, c.wantResumes) << c.sendingAtPause;
        EXPECT_TRUE(Logged(Ring(), "Downloads have been resumed"));
        // A second resume changes nothing.
        frame.RunCommand(kIdResume);
        EXPECT_EQ(resumes, c.wantResumes) << c.sendingAtPause;
        g_UiReady = false;
    }
}

TEST_F(FrameNewsgroups, ResetStatisticsAndTheStatisticsWindow)
{
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    g_Statistics.filesStored = 12;
    g_StatusInfo.AddMessagesScanned(40);
    GetOnlineStats().CountFile();
    GetOnlineStats().AddBytesRead(5000);
    frame.RunCommand(32793);
    EXPECT_EQ(g_Statistics.filesStored.load(), 0u);
    EXPECT_EQ(g_Statistics.messagesScanned.load(), 0u);
    EXPECT_EQ(GetOnlineStats().GetFiles(), 0u);
    EXPECT_EQ(GetOnlineStats().GetBytesRead(), 0u);

    g_Statistics.filesStored = 1234567;
    QString shown;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        if (auto* stats = qobject_cast<CStats*>(dialog))
            shown = stats->BoxText(CStats::BoxIndex("Files stored:"));
        return int(QDialog::Rejected);
    });
    frame.RunCommand(32828);
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].dialog);
    EXPECT_EQ(shown, QStringLiteral("1,234,567"));
    g_Statistics.filesStored = 0;
}

TEST_F(FrameNewsgroups, HiddenToolbarButtonsStayHiddenInTheNextRun)
{
    auto buttonIds = [](CMainFrame& frame) {
        std::vector<int> ids;
        for (QAction* action : frame.StandardToolBar()->actions())
            ids.push_back(action->data().toInt());
        return ids;
    };
    std::vector<int> all;
    {
        ScopedBoxScript script;
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        all = buttonIds(frame);
        ASSERT_GT(all.size(), 3u);
        // The customise window: untick the Stop and Pause buttons, OK.
        QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
            for (int id : {kIdStopOnline, kIdPause})
                if (auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("button%1").arg(id)))
                    box->setChecked(false);
            return int(QDialog::Accepted);
        });
        frame.RunCommand(kIdCustomizeToolbar);
        const std::vector<int> shown = buttonIds(frame);
        EXPECT_EQ(shown.size(), all.size() - 2);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), kIdPause), 0);
        // Hidden from the toolbar only: the menu command stays.
        EXPECT_NE(frame.Action(kIdPause), nullptr);
        g_FastExit = true;
        frame.close();
    }
    {
        ScopedBoxScript script;
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        const std::vector<int> shown = buttonIds(frame);
        EXPECT_EQ(shown.size(), all.size() - 2);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), kIdStopOnline), 0);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), kIdPause), 0);
        // Showing them again: every button back, and so in the run after.
        QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
                box->setChecked(true);
            return int(QDialog::Accepted);
        });
        frame.RunCommand(kIdCustomizeToolbar);
        EXPECT_EQ(buttonIds(frame), all);
        // Cancel changes nothing.
        QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
                box->setChecked(false);
            return int(QDialog::Rejected);
        });
        frame.RunCommand(kIdCustomizeToolbar);
        EXPECT_EQ(buttonIds(frame), all);
    }
    char list[100];
    EXPECT_FALSE(GetRegString(kHiddenToolbarButtons, list, sizeof list));
}
