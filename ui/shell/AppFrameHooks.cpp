#include "ui/shell/AppFrameHooks.h"

#include <QApplication>
#include <QCoreApplication>

#include <climits>

#include "compose/EmailAccount.h"
#include "compose/Identity.h"
#include "compose/Outbox.h"
#include "compose/Pop3.h"
#include "core/FrameCommands.h"
#include "core/IoControl.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "download/Dispatcher.h"
#include "download/Oig.h"
#include "interest/BftFilter.h"
#include "interest/igclass.h"
#include "msglist/ListWork.h"
#include "newsgroups/NgTable.h"
#include "postproc/PostProcessing.h"
#include "requests/RequestLock.h"
#include "scan/Gleanor.h"
#include "shell/App.h"
#include "shell/NotBuilt.h"
#include "shell/PlaceholdersSettings.h"
#include "storage/Message.h"
#include "transfer/Nntp.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CAbook.h"
#include "ui/compose/CEditMsg.h"
#include "ui/compose/CEmailNd.h"
#include "ui/compose/COutBox.h"
#include "ui/compose/StatusDialogs.h"
#include "ui/frame/InternalCommands.h"
#include "ui/interest/GroupSheet.h"
#include "ui/msglist/CRowListView.h"
#include "ui/shell/CNGTView.h"
#include "ui/shell/FrameSchedule.h"
#include "ui/shell/JobNotices.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/shell/Tray.h"

namespace {

// The frame's schedule-window flag: the scheduled hours were active at the
// last second.
bool g_scheduleWindowActive = false;

// The outbox's questions: asked on the window thread only (elsewhere the
// answer is no); "Send pending messages" goes to the frame as 0x2018.
class FrameOutboxPrompts final : public OutboxPrompts
{
public:
    bool AskYesNo(const char* text, const char* title) override
    {
        if (!IsWindowThread())
            return false;
        return ShowBox(nullptr, text, title, MessageBoxIcon::Question, MessageBoxButtons::YesNo) ==
               MessageBoxResult::Yes;
    }
    void PostSendPending() override { PostFrameCommand(kCmfSendPending, nullptr); }
};
FrameOutboxPrompts g_outboxPrompts;

// After the first-start questions: the user's identities, accounts and
// filters, the message cache limits and every server's stale group vector.
void AfterFirstStart(CMainFrame& frame)
{
    LoadIdentities();
    LoadEmailAccounts();
    LoadFiltersFile();
    if (frame.List() != nullptr)
        frame.List()->FiltersLoaded();
    LoadBftFile();
    // The filters are in their current form once loaded: later starts read
    // them as they are.
    if (cfg.filterFilesConverted == 0) {
        cfg.filterFilesConverted = 1;
        cfg.saveNeeded = 1;
    }
    if (!SetMessageCacheLimits())
        ShowBox(&frame, "Unable to initialize message memory cache", "Initialization error", MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
    for (sib* server = GetSibList(); server != nullptr; server = server->next) {
        if (server->groupVectorStale.load()) {
            server->BuildGroupVector();
            cfg.saveNeeded = 1;
        }
    }
    if (cfg.saveNeeded != 0)
        cfg.SaveConfig();
}

// The tray icon lives with the frame; it is made only when the program starts
// in the tray or the user keeps it there.
void AfterCreate(CMainFrame& frame)
{
    InstallOutboxPrompts(&g_outboxPrompts);
    auto* tray = new TrayIcon(&frame);
    tray->setObjectName(QStringLiteral("TrayIcon"));
    if (StartIconized.load() != 0 || cfg.trayIcon != 0)
        tray->AddTrayIcon();
    // Each finished download job shows in the queue window, on the status
    // line and by the tray icon.
    new JobNotices(&frame);
}

void CheckSchedule(CMainFrame& frame)
{
    ScheduleActions actions;
    actions.startTaggedDownload = [&frame] { frame.RunCommand(kIdDownloadTagged); };
    actions.abortDownloads = [&frame] { frame.AbortDownloads(true, false); };
    actions.postScheduleEnded = [&frame] {
        if (frame.List() != nullptr)
            PostPaneCommand(frame.List(), kRlvScheduleEnded, 1000, 0);
    };
    CheckScheduledDownloads(g_scheduleWindowActive, actions);
}

void AutoGetHeaders(CMainFrame&)
{
    AutoHeaderSources sources;
    sources.isGettingNewsgroups = IsGettingNewsgroups;
    sources.isQuietForBackground = [] { return IsQuietForBackground(nullptr); };
    sources.newsgroupsLoadedUtc = NgLoadedUtc;
    sources.findGroup = [](int serverId, int newsgroupId) {
        return dynamic_cast<igclass*>(GetTransferHooks().FindSubscribedGroup(serverId, newsgroupId));
    };
    sources.fetchHeaders = [](igclass* group) { group->FetchHeaders(INT_MAX, true); };
    CkAutoGetHeaders(sources);
}

// "Download incoming e-mail": the sending account needs its SMTP server and
// its POP server, logon and password before a check is asked for.
void GetIncomingMail()
{
    // Missing sending or receiving settings are asked for; Cancel ends the command.
    if (!CEmailNd::AskWhileMissing(nullptr))
        return;
    RequestMailCheck();
    ShowReceiveStatus(QApplication::activeWindow());
}

// The mail check made the received-mail group: the tree shows it (on the
// window thread).
void RefreshTreeForMail()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { CNGTView::Refresh(); }, Qt::QueuedConnection);
}

}  // namespace

namespace {

// A new message from the main menu: news, with the list's group as the
// header dialog's current group.
void ComposeNewMessage()
{
    CRowListView* list = CRowListView::Instance();
    igclass* current = list != nullptr ? list->Core().GetCurrentGroup() : nullptr;
    // The frame stays usable while the composer is open.
    StartComposer(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, kComposeNews, current);
}

}  // namespace

void FillProgramFrameHooks(FrameHooks& hooks)
{
    // The group sheets refuse while a newsgroup list is being fetched.
    SetNewsgroupFetchRefusal(&RefuseWhileGettingNewsgroups);
    hooks.startupPassword = [](CMainFrame&) { return AskStartupPassword(); };
    hooks.afterFirstStart = AfterFirstStart;
    hooks.afterCreate = AfterCreate;
    hooks.isSending = IsSending;
    hooks.anyDownloadPending = AnyDownloadPending;
    hooks.gleanorScanning = IsGleanorScanning;
    hooks.anyPostProcessingPending = AnyRdcPending;
    hooks.confirmAutoShutdown = [](CMainFrame&) { return ConfirmAutomaticShutdown(); };
    hooks.isRequestLockHeld = IsRequestLockHeld;
    hooks.checkScheduledDownloads = CheckSchedule;
    hooks.autoGetHeaders = AutoGetHeaders;
    hooks.newsgroupsRead = [] { CNGTView::Refresh(); };
    hooks.setGleanorMode = SetGleanorMode;
    hooks.resumeSending = ResumeSending;
    hooks.countPendingOutgoing = [] { return CountOutboxMessages(true); };
    hooks.lockGrantWork = RunLockGrantWork;
    hooks.commands[32820] = GetIncomingMail;
    hooks.closeWindows = CEditMsg::CloseAll;
    hooks.commands[32811] = ComposeNewMessage;
    hooks.commands[32927] = ComposeNewMessage;
    hooks.commands[32812] = [] { OpenAddressBook(QApplication::activeWindow()); };
    hooks.commands[32813] = [] { ShowOutbox(QApplication::activeWindow()); };
    hooks.commands[32839] = [] { ShowOutbox(QApplication::activeWindow()); };
    hooks.commands[32815] = [] { ShowSendingStatus(QApplication::activeWindow()); };
    hooks.commands[32822] = [] { ShowReceiveStatus(QApplication::activeWindow()); };
    InstallMailTreeRefresh(RefreshTreeForMail);
}

StatusBarSources ProgramStatusBarSources(CMainFrame& frame)
{
    StatusBarSources sources;
    sources.isDownloadPaused = AreDownloadsPaused;
    sources.isCloseRequested = [&frame] { return frame.IsCloseRequested(); };
    sources.isRequestLockHeld = IsRequestLockHeld;
    sources.countOnlineTasks = CountOnlineTasks;
    // The multipart request list is examined only under the request lock.
    sources.isExaminingMultipart = [] { return HoldsMrb(false); };
    sources.gleanorState = [] {
        GleanorBarState state;
        state.mode = GetGleanorMode();
        state.scanning = IsGleanorScanning();
        state.active = IsGleanorRunning();
        return state;
    };
    return sources;
}

void DisconnectFrameNewsTask(int idleSeconds)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    // The fetches start on the window thread, so there the test and the
    // disconnect are one step.
    QMetaObject::invokeMethod(
        app,
        [idleSeconds] {
            if (IsGettingNewsgroups())
                return;
            Nntp* task = GetGroupListTask();
            if (task->IsListBusy() || task->GetReportBusy() != 0)
                return;
            DisconnectSession(task->GetSession(), idleSeconds);
        },
        Qt::QueuedConnection);
}
