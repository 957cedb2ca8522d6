/*
 * Runs the main window from creation to clean-up and joins the newsgroup tree, message list and
 * message pane through callback hooks. Menu and toolbar requests go through RunCommand, while
 * worker threads post internal commands that the window thread takes from its event queue. Command
 * states come from flags the panes set and from the state of the scanner and the downloads, and
 * the frame timer refreshes them. Long operations that run a nested event loop hold the close with
 * a counter, so closeEvent passes several gates before it stops downloads, saves the layout and
 * calls Destroy.
 */
#include "ui/shell/CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleFactory>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compose/AddressBook.h"
#include "compose/Pop3.h"
#include "core/ConfigAccessors.h"
#include "core/DiskSpace.h"
#include "core/EventLog.h"
#include "core/Opener.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/Registry.h"
#include "core/StatusInfo.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "download/Dispatcher.h"
#include "download/Oig.h"
#include "interest/BftFilter.h"
#include "interest/igclass.h"
#include "msglist/DisplayFilter.h"
#include "newsgroups/NgTable.h"
#include "reader/FindOptions.h"
#include "scan/Gleanor.h"
#include "scan/GleanorSeam.h"
#include "settings/ProtectionPlaceholders.h"
#include "shell/App.h"
#include "shell/AppFirstStart.h"
#include "shell/HelpOffer.h"
#include "shell/NotBuilt.h"
#include "storage/CFio.h"
#include "transfer/DownloadLog.h"
#include "transfer/OnlineStats.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/base/ScreenFont.h"
#include "ui/base/WindowServices.h"
#include "ui/compose/COutBox.h"
#include "ui/compose/StatusDialogs.h"
#include "ui/core/CMemCheck.h"
#include "ui/core/EvlProp.h"
#include "ui/frame/InternalCommands.h"
#include "ui/interest/CDash2.h"
#include "ui/interest/CIgFlist.h"
#include "ui/interest/IGDlg.h"
#include "ui/interest/IGHtml.h"
#include "ui/interest/IGMsg.h"
#include "ui/interest/IGPic.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/CRowListView.h"
#include "ui/msglist/ListMenus.h"
#include "ui/reader/CFileFold.h"
#include "ui/reader/CMsgRView.h"
#include "ui/reader/CMsgRevw.h"
#include "ui/shell/AutoShutdown.h"
#include "ui/shell/CAskDef.h"
#include "ui/shell/CAskNames.h"
#include "ui/shell/CCfgProp.h"
#include "ui/shell/CGetNgSrv.h"
#include "ui/shell/CMainFramePlacement.h"
#include "ui/shell/CNGTView.h"
#include "ui/shell/CStats.h"
#include "ui/shell/ListMeters.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/Styles.h"
#include "ui/shell/Tray.h"
#include "ui/transfer/COlStDlg.h"
#include "ui/transfer/CServrCfg.h"
#include "ui/transfer/CShowQueue.h"
#include "ui/transfer/CTestServ.h"

std::atomic<CMainFrame*> TheMainFrame{nullptr};

namespace {

// The scanner's calls come on its threads; each is queued to the window
// thread, where Qt drops it when the frame has gone.
class FrameGleanorStates final : public GleanorFrame
{
public:
    explicit FrameGleanorStates(CMainFrame* frame) : m_frame(frame) {}
    void SetGleanorSleeping(bool sleeping) override
    {
        // The lambda captures a copy of the frame pointer and not this object, so the queued call
        // does not depend on how long this object lives.
        CMainFrame* frame = m_frame;
        QMetaObject::invokeMethod(
            frame, [frame, sleeping] { frame->SetGleanorSleeping(sleeping); }, Qt::QueuedConnection);
    }
    void EnableGleanorSuspend(bool enable) override
    {
        CMainFrame* frame = m_frame;
        QMetaObject::invokeMethod(
            frame, [frame, enable] { frame->EnableGleanorSuspend(enable); }, Qt::QueuedConnection);
    }

private:
    CMainFrame* m_frame;
};

// Whether the frame is minimised, for help offers made on workers (they must
// not read the widget).
std::atomic<bool> g_frameMinimised{false};

// The block travels with the posted command; RunInternalCommand either takes it for the help hook
// or leaves it to the event to free.
void PostHelpOffer(HelpOfferBlock* block) { PostFrameCommand(kCmfOfferHelp, block); }
// The newsgroup table's loader thread: loading ended.
void PostNewsgroupsRead() { PostFrameCommand(kCmfNgReadFin, nullptr); }
// Read on worker threads; the acquire pairs with the release store in CMainFrame::event, which
// runs on the window thread at a window state change.
bool FrameMinimised() { return g_frameMinimised.load(std::memory_order_acquire); }

bool Ask(QWidget* parent, const char* text, const char* caption)
{
    // Anything but OK counts as a no, including a box that is closed without an answer.
    return ShowBox(parent, text, caption, MessageBoxIcon::Question, MessageBoxButtons::OkCancel) ==
           MessageBoxResult::Ok;
}

// The dialogs behind menu commands whose subsystem is not built yet.
const char* NotBuiltClass(int id)
{
    // Ids without a row of their own fall to the default text, so a new command still gets a
    // readable message before it has an entry here.
    switch (id) {
    case 32842: return "CRebuild";
    case 32963: return "CCleanup";
    case 32959: return "Cmovedir";
    case 32967: return "CPassold";
    case 32968: return "CNgProt";
    case 32971: return "CPassCtrl";
    case 33010:
    case 32987:
    case 32988: return "CSyncList";
    case 32989: return "CDefHHPar";
    case 57664: return "Information about Vantle";
    case 33061: return "CShowFolders";
    case 32790: return "CDlgSuprt";
    case 33062: return "CAutoShutdownControl";
    case 33065: return "CShowPreview";
    default: return "This window";
    }
}

// 32775 and 32895: the server and the list kind, asked with preselected
// first; the chosen fetch marks new names.
void AskAndGetNewsgroupList(CMainFrame& frame, sib* preselected)
{
    // Both out pointers are null because the choice is read from the dialog object itself, which
    // is still alive on this stack after it closes.
    CGetNgSrv dialog(preselected, nullptr, nullptr, &frame);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return;
    // The lookup goes by id, so a server removed while the dialog was open comes back as null and
    // the fetch is dropped.
    sib* server = dialog.SelectedServer();
    if (server == nullptr)
        return;
    if (frame.Hooks().splashWait)
        frame.Hooks().splashWait(frame, false);
    frame.GetNewsgroupList(server, dialog.FullList(), true);
}

// The server the tree has selected, else the current one.
sib* SelectedOrCurrentServer(const CNGTView* tree)
{
    // FindSib gives null when the tree's selection names no known server, and that leads to the
    // current server, which may be null as well.
    sib* server = tree != nullptr ? FindSib(tree->GetSelectedServer()) : nullptr;
    return server != nullptr ? server : GetCurrentSib();
}
}  // namespace

// Turns the stored split text into pane sizes that fit the window. Rows and columns are checked
// separately, and one bad number resets its pair to halves. With a 1000 x 700 area, "40 600 250
// 700" has an upper pane below 60, so both rows become 350, while 250 and 700 pass the column
// limits and stay.
SplitSizes ComputeSplitSizes(const char* isplit, int width, int height)
{
    SplitSizes s;
    // Fewer than four numbers count as no setting. The fixed sizes are returned without the range
    // checks below, so they are the same for every window size.
    if (isplit == nullptr || std::sscanf(isplit, "%d %d %d %d", &s.upper, &s.lower, &s.left, &s.right) != 4)
        return SplitSizes{128, 128, 228, 108};
    // The lower pane may shrink to 10 pixels but the upper one needs 60, and neither may take
    // nearly the whole height.
    if (s.upper < 60 || s.lower < 10 || s.upper > height - 10 || s.lower > height - 40)
        s.upper = s.lower = height / 2;
    if (s.left < 60 || s.right < 60 || s.left > width - 40 || s.right > width - 40)
        s.left = s.right = width / 2;
    return s;
}

// Picks the scanner mode for program start: 1 runs now, 2 follows the schedule, 0 leaves it off.
// The two start flags win over the settings, and a run wins over a schedule when both are given.
int ChooseGleanorStartMode(bool startRunning, bool startScheduled, bool startWithProgram, bool startModeSetting)
{
    if (startRunning)
        return 1;
    if (startScheduled)
        return 2;
    // The last argument matters only here, once neither start flag is set and the program is
    // configured to start the scanner.
    if (startWithProgram)
        return startModeSetting ? 1 : 2;
    return 0;
}

// Sizes for a first start without a stored placement. A 1920 x 1040 work area gives rows of (1040
// - 30) / 2 = 505, a tree of min(950, 270) = 270 and a list of 1920 - 20 - 270 = 1630. The lower
// bounds keep a tiny screen from producing zero or negative sizes.
SplitSizes DefaultSplitSizes(int workWidth, int workHeight)
{
    SplitSizes s;
    s.upper = s.lower = std::max(50, (workHeight - 30) / 2);
    s.left = std::max(100, std::min((workWidth - 20) / 2, 270));
    s.right = std::max(50, workWidth - 20 - s.left);
    return s;
}

CMainFrame::CMainFrame(FrameHooks hooks, QWidget* parent) : QMainWindow(parent), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowTitle(QStringLiteral("Vantle"));
    TheMainFrame.store(this, std::memory_order_release);
    // The large-font flag that sizes the reader windows: the screen font's height.
    screenfont::Measure();
    // Row lists draw with the interface colours of the chosen style.
    SetRowListColorSource(GetUiColor);
    // A command without an entry in the flag map reads as disabled, so one that starts enabled has
    // to be entered here.
    m_flags[kIdGenerateSync] = true;
    // The timer is started again by each deferred close and fires once, so a close held back by a
    // nested loop is tried again after 20 ms.
    m_closeRetry.setSingleShot(true);
    m_closeRetry.setInterval(20);
    connect(&m_closeRetry, &QTimer::timeout, this, &QWidget::close);
    // The frame's own tick work comes first, then the list's, then the status
    // bar (timerTick); the slower steps follow in the timer.
    FrameTimerHooks timer;
    // The guard counts down to 0 over the first ticks; moveEvent and resizeEvent ignore changes
    // until then. The same tick refreshes the enabled state of the commands.
    timer.sizeGuardTick = [this] {
        if (m_sizeGuard > 0)
            --m_sizeGuard;
        UpdateCommandStates();
    };
    // Each hook may be empty, so it is tested before the call and an absent one answers false.
    timer.isRequestLockHeld = [this] { return m_hooks.isRequestLockHeld && m_hooks.isRequestLockHeld(); };
    timer.listTimerWork = [this] {
        if (m_list == nullptr)
            return;
        // The list's timer work may wait for a message base and run the
        // window's events meanwhile; a close arriving then frees the groups
        // the list is using, so it waits until the work ends.
        HoldClose(false);
        m_list->OnTimer();
        HoldClose(true);
    };
    timer.updateStatusBar = [this] { emit timerTick(); };
    timer.showMinimized = [this] { showMinimized(); };
    // The close is queued, so it runs from the event loop and not inside the timer step that asked
    // for it.
    timer.postClose = [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); };
    timer.armShutdown = [] { g_ShutdownArmed.store(true); };
    timer.isPrivilegedMode = [] { return IsProtectionOn() && IsPrivilegedMode(); };
    timer.leaveProtectedMode = [this] { RunCommand(kIdProtectedMode); };
    timer.isBusyForShutdown = [this] { return IsBusyForShutdown(); };
    timer.checkScheduledDownloads = [this] {
        if (m_hooks.checkScheduledDownloads)
            m_hooks.checkScheduledDownloads(*this);
    };
    timer.autoGetHeaders = [this] {
        if (m_hooks.autoGetHeaders)
            m_hooks.autoGetHeaders(*this);
    };
    m_frameTimer.SetHooks(std::move(timer));
    // From here on workers' posts queue up for this window; they run once the
    // event loop turns.
    InstallFrameCommandSink(this);
    InstallFrameCommands(this);
    // The scanner gets a raw pointer to this object, so the destructor must uninstall it before
    // the unique_ptr frees it.
    m_gleanorStates = std::make_unique<FrameGleanorStates>(this);
    InstallGleanorFrame(m_gleanorStates.get());
    SetHelpOfferPoster(&PostHelpOffer, &FrameMinimised);
    SetNgLoadedNotifier(&PostNewsgroupsRead);
    InstallListMeters(true);
}

CMainFrame::~CMainFrame()
{
    // The panes go with the window below; their focus changes must not
    // reach this half-destroyed frame.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // The timer's hooks capture this frame and use its list, so the ticks end before anything else
    // is taken down.
    m_frameTimer.Stop();
    SetHelpOfferPoster(nullptr, nullptr);
    SetNgLoadedNotifier(nullptr);
    InstallListMeters(false);
    // Waits for posts in flight: after this no worker reaches this object, and
    // Qt drops (and so frees) the events still queued for it.
    InstallFrameCommandSink(nullptr);
    InstallGleanorFrame(nullptr);
    // Withdraws the registration only if it is still this frame's, so that another frame which has
    // registered since is left in place.
    if (GetFrameCommands() == this)
        InstallFrameCommands(nullptr);
    FreeDisplayFilters();
    FreeBftList();
    CMainFrame* self = this;
    // The global is cleared by compare and exchange for the same reason: a different frame stored
    // there stays. The expected value needs a local variable because the call may overwrite it.
    TheMainFrame.compare_exchange_strong(self, nullptr);
    QCoreApplication::removePostedEvents(this);
}

// ---- Creation ----------------------------------------------------------------

bool CMainFrame::Create()
{
    // The flag is set after the steps whatever their outcome. DeferCloseWhileNested puts off a
    // close while it is false, so a close arriving from a dialog shown during creation cannot
    // destroy the half-made window.
    const bool done = CreateSteps();
    m_creationDone = true;
    return done;
}

// Builds the window in a fixed order: placement, panes, status bar, menus, styles, then the
// start-up questions. Every path returns true; a start that fails ends through a posted close or a
// posted start-up error and not through the return value.
bool CMainFrame::CreateSteps()
{
    if (m_created)
        return true;
    // Set before the work starts, so a second call, even one made from a nested event loop,
    // returns at once instead of building the panes twice.
    m_created = true;
    // The placement comes before CreateClient because CreatePanes may measure the split against
    // the frame's geometry.
    if (RestorePlacements.load())
        LoadWindowPlacement("Mainframe", this);
    else
        setGeometry(DefaultPlacedRect(AvailableWorkArea(this)));
    CreateClient();
    if (m_hooks.createStatusBar)
        m_hooks.createStatusBar(*this);
    else
        statusBar();
    // The toolbar must exist before the styles below, since ApplyBarStyle and ApplyBarOptions
    // would otherwise just record their values and leave no toolbar styled.
    CreateCommandBars();
    char name[32];
    cfg.visualTheme.CopyTo(name, sizeof name);
    ApplyTheme(name);
    cfg.toolbarStyle.CopyTo(name, sizeof name);
    ApplyBarStyle(name);
    ApplyBarOptions(cfg.toolbarOptions);
    // CreateClient raises this flag when the file check or the init hook fails, so the password
    // and first-start questions are skipped.
    if (g_Stopping.load())
        return true;  // a failed start-up: the posted close follows
    char path[kPathSize];
    if (!GetRegString("Path", path, sizeof path)) {
        PostStartupError("Registry entries missing.  Vantle needs to be reinstalled.");
        return true;
    }
    // A refused password sets the fast exit as well, which makes closeEvent skip its questions. A
    // cancelled first-start chain below leaves that flag alone, so its close is treated as an
    // ordinary one.
    if (m_hooks.startupPassword && !m_hooks.startupPassword(*this)) {
        g_Stopping.store(true);
        g_FastExit.store(true);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return true;
    }
    if (m_hooks.firstStartChain && !m_hooks.firstStartChain(*this)) {
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return true;
    }
    if (m_hooks.afterFirstStart)
        m_hooks.afterFirstStart(*this);
    // The tree is built once the first-start chain has left its request.
    m_tree->OnInitialUpdate();
    if (m_hooks.splashWait)
        m_hooks.splashWait(*this, false);
    // The tip is posted so that it opens from the event loop once creation has finished. It is
    // left out when the program starts iconised or has shown the initial subscription.
    if (!StartIconized.load() && !InitialSubscriptionShown())
        PostFrameCommand(kCmfShowTip, nullptr);
    if (m_hooks.afterCreate)
        m_hooks.afterCreate(*this);
    return true;
}

void CMainFrame::CreateClient()
{
    if (m_clientCreated)
        return;
    m_clientCreated = true;
    // Set again just before the first layout, so that the moves and resizes of the start do not
    // count as changes by the user and SaveLayout keeps the stored placement.
    m_sizeGuard = 3;
    m_placementChanged = false;
    // Ticks may arrive while the init hook below runs, when there are no panes yet; the timer
    // hooks therefore test the list pointer, and UpdateCommandStates waits for g_UiReady.
    m_frameTimer.Start();
    // An absent file check counts as passed. A failed one skips the init hook altogether, so
    // result stays 0 and filesOk alone marks the failure.
    bool filesOk = !m_hooks.checkFilesLeftOpen || m_hooks.checkFilesLeftOpen();
    char message[600] = {};
    int result = 0;
    if (filesOk && m_hooks.init)
        result = m_hooks.init(message, sizeof message);
    if (result == 0 && m_hooks.splashWait)
        m_hooks.splashWait(*this, true);
    // The panes exist also after a failed start, so that the close runs normally.
    CreatePanes();
    if (!filesOk) {
        // Start-up ends before any data file is opened: close quietly.
        g_Terminating.store(true);
        g_Stopping.store(true);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    if (result != 0) {
        g_StartupFailed.store(true);
        g_Terminating.store(true);
        g_Stopping.store(true);
        ShowBox(this, message, "Initialization error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        // Result 2 also removes the two stored data folder values; other failures leave them as
        // they are.
        if (result == 2) {
            DeleteRegValue("DataPath");
            DeleteRegValue("SeparateDataDir");
        }
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    m_runAllowed = true;
    m_skipAllowed = false;
    m_suspendAllowed = false;
    // Started in the tray: the frame minimises itself about a second after
    // the panes appear.
    if (StartIconized.load())
        m_frameTimer.SetMinimiseCountdown(2);
    g_StatusInfo.SetStatusText("");
    // From here on UpdateCommandStates acts, and closeEvent asks its questions and saves the
    // layout. Failed starts return before this point, so their close goes straight to Destroy.
    g_UiReady.store(true);
    if (m_list != nullptr) {
        m_list->setFocus();
        m_list->UpdateForCurrentRow();
    }
}

// Creates the two nested splitters: tree and list side by side above the message pane. The three
// panes must exist before the connect calls, since those hand the list and the pane to one another
// and to the tree.
void CMainFrame::CreatePanes()
{
    QRect area = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    WindowPlacement placement;
    const bool restore = RestorePlacements.load();
    // The frame's own geometry is the right measure only for a placement stored as not maximised.
    // Otherwise the screen area is used, because ActivateFrame maximises the window later.
    if (restore && ReadWindowPlacement("Mainframe", &placement) && placement.maximized == 0)
        area = geometry();
    // The text is the one SaveLayout writes, four numbers in the order upper, lower, left, right.
    char isplit[100];
    const bool haveSplit = restore && GetRegString("Isplit", isplit, sizeof isplit);
    const SplitSizes sizes = ComputeSplitSizes(haveSplit ? isplit : nullptr, area.width(), area.height());

    m_outer = new QSplitter(Qt::Vertical, this);
    m_outer->setObjectName(QStringLiteral("OuterSplitter"));
    m_outer->setChildrenCollapsible(false);
    m_inner = new QSplitter(Qt::Horizontal, m_outer);
    m_inner->setObjectName(QStringLiteral("InnerSplitter"));
    m_inner->setChildrenCollapsible(false);
    m_tree = new CNGTView(m_inner);
    m_list = new CRowListView(m_inner);
    m_pane = new CMsgRView(m_outer);
    ConnectList();
    ConnectTree();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FollowFocus(now); });
    // The panes already have the splitters as parents; adding them in this order fixes which one
    // stands left or right, above or below.
    m_inner->addWidget(m_tree);
    m_inner->addWidget(m_list);
    m_outer->addWidget(m_inner);
    m_outer->addWidget(m_pane);
    m_inner->setMinimumHeight(50);
    m_pane->setMinimumHeight(10);
    m_tree->setMinimumWidth(100);
    m_list->setMinimumWidth(50);
    setCentralWidget(m_outer);
    SetSplitSizes(sizes);
    m_tree->setFocus();
    // Target 0 is the tree, 1 the list and 2 the message pane. The find commands act for 1 and 2
    // and do nothing for 0.
    m_findTarget = 0;
}

namespace {
// "Download incoming e-mail"; the received-mail group's "Get new headers".
constexpr int kIdDownloadMail = 32820;
// Ticks a status text of the list keeps the message pane.
constexpr int kListTextHoldTicks = 50;
}  // namespace

// Gives the list its pane and its callbacks into the frame. The list can change command states,
// hold the close and ask for mail without knowing this class.
void CMainFrame::ConnectList()
{
    m_list->SetMessagePane(m_pane);
    ListFrameHooks hooks;
    hooks.setCommandEnabled = [this](int id, bool on) { SetCommandEnabled(id, on); };
    hooks.resetSelectionCommands = [this] { ResetSelectionCommands(); };
    hooks.setFindEnabled = [this](bool on) { SetFindEnabled(on); };
    hooks.setFindNextEnabled = [this](bool on) { SetFindNextEnabled(on); };
    hooks.updateCommands = [this] { UpdateCommandStates(); };
    hooks.holdClose = [this](bool release) { HoldClose(release); };
    hooks.fetchMail = [this] { RunCommand(kIdDownloadMail); };
    hooks.refuseWhileGettingNewsgroups = [this] { return RefuseWhileGettingNewsgroups(this); };
    // Answers whether the list may put its status text in the pane. A pane that is already held is
    // refused, so a text still on show is not replaced; otherwise the pane is claimed for 50
    // ticks.
    hooks.holdPaneForText = [] {
        if (IsMessagePaneHeld())
            return false;
        SetMessagePaneHold(kListTextHoldTicks);
        return true;
    };
    m_list->SetFrameHooks(std::move(hooks));
    ConnectPane();
}

void CMainFrame::ConnectPane()
{
    // The same pattern for the message pane. Several callbacks forward to the list, so the pane
    // can delete messages or move the focus there although it holds no pointer to the list.
    PaneFrameHooks pane;
    pane.setPrintEnabled = [this](bool on) { SetPrintEnabled(on); };
    pane.setFindEnabled = [this](bool on) { SetFindEnabled(on); };
    pane.setFindNextEnabled = [this](bool on) { SetFindNextEnabled(on); };
    pane.takeFindTarget = [this] { SetFindTarget(2); };
    pane.nudgeSplitter = [this] { NudgeSplitter(); };
    pane.focusList = [this] { m_list->FocusList(); };
    // The key is posted and not called, so the list handles it from the event loop after the
    // pane's own key handler has returned.
    pane.postListKey = [this](int code, intptr_t data) { PostPaneCommand(m_list, code, 1000, data); };
    // Fetching "news:" links comes with the list's commands.
    pane.deleteMessages = [this](bool thread) {
        if (thread)
            m_list->OnDeleteThread();
        else
            m_list->OnDeleteSelected();
    };
    pane.openNewsLink = [this](const char* link, const char* sender, double date) {
        m_list->QueueNewsLink(link, sender, date);
    };
    m_pane->SetFrameHooks(std::move(pane));
}

// Ties the tree to the list it fills and gives it the frame's commands. The fetch callback passes
// on the result of GetNewsgroupList, so the tree learns whether it succeeded.
void CMainFrame::ConnectTree()
{
    m_tree->SetListView(m_list);
    TreeFrameHooks hooks;
    hooks.resetSelectionCommands = [this] { ResetSelectionCommands(); };
    hooks.setCommandEnabled = [this](int id, bool on) { SetCommandEnabled(id, on); };
    hooks.setServerCommandEnabled = [this](int id, bool on) { SetServerCommandEnabled(id, on); };
    hooks.setFindEnabled = [this](bool on) { SetFindEnabled(on); };
    hooks.setFindNextEnabled = [this](bool on) { SetFindNextEnabled(on); };
    hooks.setFindTarget = [this](int target) { SetFindTarget(target); };
    hooks.holdClose = [this](bool release) { HoldClose(release); };
    hooks.gleanorRun = [this] { OnGleanorRun(); };
    hooks.gleanorStop = [this] { OnGleanorStop(); };
    hooks.openDashboard = [this] { RunCommand(32873); };
    hooks.getNewsgroupList = [this](sib* server, bool fullList, bool markNew) {
        return GetNewsgroupList(server, fullList, markNew);
    };
    hooks.resumeSending = [this] {
        if (m_hooks.resumeSending)
            m_hooks.resumeSending();
    };
    m_tree->SetFrameHooks(std::move(hooks));
    // The list's "next group" and "G" keys.
    const QPointer<CNGTView> tree(m_tree);
    // These two requests are registered apart from the tree's own hooks and may be called after
    // the tree has gone, hence the guarded pointer and not m_tree.
    SetListTreeRequests({[tree] { PostPaneCommand(tree.data(), kNgtNextUnreadGroup, 0, 0); },
                         [tree] {
                             if (tree != nullptr)
                                 tree->DownloadTagged();
                         }});
}

// Makes Find work on the pane that last had the focus. A focus change to a menu or toolbar lies in
// none of the panes and keeps the earlier target.
void CMainFrame::FollowFocus(QWidget* now)
{
    // A null widget means that the focus left the program, which must not change the target
    // either.
    if (now == nullptr)
        return;
    // The pane itself is compared as well because isAncestorOf is false for the widget itself.
    const auto within = [now](QWidget* pane) { return pane != nullptr && (pane == now || pane->isAncestorOf(now)); };
    if (within(m_list))
        SetFindTarget(1);
    else if (within(m_pane))
        SetFindTarget(2);
    else if (within(m_tree))
        SetFindTarget(0);
}

// Shows the frame. The first call applies the stored minimised or maximised state, and later calls
// simply show the window, so a state the user has chosen since is not overwritten.
void CMainFrame::ActivateFrame()
{
    if (m_activated) {
        show();
        return;
    }
    m_activated = true;
    WindowPlacement placement;
    if (RestorePlacements.load() && ReadWindowPlacement("Mainframe", &placement)) {
        if (placement.minimized != 0)
            showMinimized();
        else if (placement.maximized != 0)
            showMaximized();
        else
            showNormal();
    } else {
        // Without a stored placement the frame opens maximised, and the split made in CreatePanes
        // is replaced by sizes worked out from the whole work area.
        const QRect work = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
        showMaximized();
        SetSplitSizes(DefaultSplitSizes(work.width(), work.height()));
    }
}

void CMainFrame::SetSplitSizes(const SplitSizes& sizes)
{
    if (m_outer == nullptr)
        return;
    m_outer->setSizes({sizes.upper, sizes.lower});
    m_inner->setSizes({sizes.left, sizes.right});
}

// Reads the sizes back in the form SaveLayout stores. Before the panes exist it returns the
// structure's initial values.
SplitSizes CMainFrame::CurrentSplitSizes() const
{
    SplitSizes s;
    if (m_outer == nullptr)
        return s;
    const QList<int> rows = m_outer->sizes();
    const QList<int> columns = m_inner->sizes();
    if (rows.size() == 2) {
        s.upper = rows[0];
        s.lower = rows[1];
    }
    if (columns.size() == 2) {
        s.left = columns[0];
        s.right = columns[1];
    }
    return s;
}

// Moves the divider by one pixel and back, so 300 and 400 become 301 and 399 and then 300 and 400
// again. The pane goes through a resize while the split ends where it was.
void CMainFrame::NudgeSplitter()
{
    if (m_outer == nullptr)
        return;
    // Read before the first change, because the second setSizes call restores exactly these
    // values.
    const QList<int> rows = m_outer->sizes();
    if (rows.size() != 2)
        return;
    m_outer->setSizes({rows[0] + 1, rows[1] - 1});
    m_outer->setSizes(rows);
}

void CMainFrame::CreateCommandBars()
{
    size_t count = 0;
    const MainCommand* commands = GetMainCommands(&count);
    QMenuBar* bar = menuBar();
    std::map<CommandMenu, QMenu*> menus;
    auto menuOf = [&](CommandMenu which) -> QMenu* {
        auto found = menus.find(which);
        return found != menus.end() ? found->second : nullptr;
    };
    // Menu-bar order: the subject menus with the bar's own items among them.
    const CommandMenu order[] = {CommandMenu::File,      CommandMenu::TopLevel, CommandMenu::Newsgroups,
                                 CommandMenu::Interests, CommandMenu::Messages, CommandMenu::Gleanor,
                                 CommandMenu::Downloads, CommandMenu::Control,  CommandMenu::Handheld,
                                 CommandMenu::Help};
    // Creates the menus; the calls further down place them in the bar. TopLevel stands for items
    // that sit directly in the bar, so it gets no menu of its own.
    for (CommandMenu which : order) {
        if (which == CommandMenu::TopLevel)
            continue;
        QMenu* menu = new QMenu(QString::fromLatin1(CommandMenuTitle(which)), this);
        menus[which] = menu;
        // The states are refreshed when a menu opens, so it does not show what was true at the
        // last timer tick.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    }
    menus[CommandMenu::HowDoI] =
        menus[CommandMenu::Help]->addMenu(QString::fromLatin1(CommandMenuTitle(CommandMenu::HowDoI)));
    connect(menus[CommandMenu::HowDoI], &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);

    m_toolbar = new QToolBar(QStringLiteral("Standard"), this);
    m_toolbar->setObjectName(QStringLiteral("Standard"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    std::vector<QAction*> topLevel;
    for (size_t i = 0; i < count; ++i) {
        const MainCommand& command = commands[i];
        auto* action = new QAction(QString::fromLatin1(command.text), this);
        // The id is kept in the action's data and in its object name, so the action can be found
        // by either.
        action->setData(command.id);
        action->setObjectName(QStringLiteral("cmd%1").arg(command.id));
        if (command.tip != nullptr)
            action->setToolTip(QString::fromLatin1(command.tip));
        // The id is copied into the lambda, which outlives the loop's local reference to the table
        // row.
        connect(action, &QAction::triggered, this, [this, id = command.id] { RunCommand(id); });
        m_actions[command.id] = action;
        addAction(action);  // keeps posting-only ids reachable
        if (command.menu == CommandMenu::TopLevel)
            topLevel.push_back(action);
        else if (QMenu* menu = menuOf(command.menu))
            menu->addAction(action);
    }
    // File, Get-newsgroups, Newsgroups, Interests, Messages, Event-log,
    // Show-queue, Gleanor, Downloads, Control, Handheld, Help.
    bar->addMenu(menus[CommandMenu::File]);
    // The ids placed in the bar by hand must have rows in the command table; for an unknown id the
    // map's operator[] would insert a null action.
    bar->addAction(m_actions[kIdGetNewsgroups]);
    bar->addMenu(menus[CommandMenu::Newsgroups]);
    bar->addMenu(menus[CommandMenu::Interests]);
    bar->addMenu(menus[CommandMenu::Messages]);
    bar->addAction(m_actions[kIdEventLog]);
    bar->addAction(m_actions[33037]);
    bar->addMenu(menus[CommandMenu::Gleanor]);
    bar->addMenu(menus[CommandMenu::Downloads]);
    bar->addMenu(menus[CommandMenu::Control]);
    bar->addMenu(menus[CommandMenu::Handheld]);
    bar->addMenu(menus[CommandMenu::Help]);

    std::set<int> hidden;
    char list[1000];
    // The stored value is a list of ids parted by spaces, as CustomizeToolbar writes it.
    if (GetRegString(kHiddenToolbarButtons, list, sizeof list)) {
        const char* p = list;
        int id = 0;
        int used = 0;
        // The %n count tells how far to advance. For "32771 32873" the first read uses 5
        // characters and the second 6, because %d skips the leading space. The loop ends at the
        // end of the text or at something that is not a number.
        while (std::sscanf(p, "%d%n", &id, &used) == 1) {
            hidden.insert(id);
            p += used;
        }
    }
    FillToolbar(hidden);

    // Qt matches the saved state to toolbars by object name, so the toolbar must be named and
    // added before the restore, and renaming it would lose the user's layout.
    std::vector<unsigned char> state;
    if (GetRegBinary("CommandBars", &state) && !state.empty())
        restoreState(QByteArray(reinterpret_cast<const char*>(state.data()), static_cast<int>(state.size())));
    UpdateCommandStates();
}

// ---- Commands -------------------------------------------------------------------

QAction* CMainFrame::Action(int id) const
{
    // Uses find and not operator[], so asking for an unknown id gives null and adds no empty entry
    // to the map.
    auto found = m_actions.find(id);
    return found != m_actions.end() ? found->second : nullptr;
}

bool CMainFrame::CommandFlag(int id) const
{
    // An id that was never set reads as off, which is why commands that depend on a selection
    // start disabled.
    auto found = m_flags.find(id);
    return found != m_flags.end() && found->second;
}

void CMainFrame::SetCommandEnabled(int id, bool on) { m_flags[id] = on; }

void CMainFrame::SetPrintEnabled(bool on) { m_flags[kIdPrint] = on; }

// Turning Find off also turns "find next" off, but turning it on leaves "find next" as it was;
// that one needs a search text too.
void CMainFrame::SetFindEnabled(bool on)
{
    m_flags[kIdFind] = on;
    if (!on)
        m_flags[kIdFindNext] = false;
}

// A request to enable is granted only when the shared find options hold a text, so callers need
// not check this themselves.
void CMainFrame::SetFindNextEnabled(bool on) { m_flags[kIdFindNext] = on && HasFindText(SharedFindOptions()); }

// With exactly one server configured the command stays enabled without a selection, as it is clear
// which server is meant.
void CMainFrame::SetServerCommandEnabled(int id, bool on) { m_flags[id] = on || CountSibs() == 1; }

// Puts the selection commands back to the state for no selection; the tree and the list enable the
// fitting ones again afterwards. The first group stays on when there is a single server, the
// second goes off regardless.
void CMainFrame::ResetSelectionCommands()
{
    const bool single = CountSibs() == 1;
    for (int id : {kIdGetAllNames, kIdGetNewNames, kIdSubscribe, kIdGetNewHeadersAll})
        m_flags[id] = single;
    for (int id : {kIdDownloadTagged, kIdGetNewHeaders, kIdViewInWindow, kIdGetAllParts, kIdLaunchAttachment,
                   kIdSendToPlayer, kIdFileAttachments, kIdReplyGroup, kIdReplySender, kIdReplyAll, kIdNextMessage,
                   kIdNextThread, kIdFind, kIdFindNext, kIdClearNewMarkers})
        m_flags[id] = false;
}

// Overrides the rule in the command table. The id is remembered in a set because
// UpdateCommandStates runs at timer ticks and would otherwise enable the action again at once.
void CMainFrame::SetMenuItemEnabled(int id, bool enabled)
{
    if (enabled)
        m_barDisabled.erase(id);
    else
        m_barDisabled.insert(id);
    if (QAction* action = Action(id))
        action->setEnabled(enabled);
}

// Decides a command's state in three steps: the explicit block, then a row in the command table,
// then that row's rule. A blocked or unknown id is off whatever its rule says.
bool CMainFrame::IsCommandEnabled(int id) const
{
    if (m_barDisabled.count(id) != 0)
        return false;
    const MainCommand* command = FindMainCommand(id);
    if (command == nullptr)
        return false;
    // Before the list exists it counts as idle, so the question can be asked without panes.
    const bool listIdle = m_list == nullptr || m_list->IsIdle();
    // Privileged mode is on from the start while no protection is configured.
    const bool privileged = !IsProtectionOn();
    switch (command->enable) {
    case CommandEnable::Always: return true;
    case CommandEnable::Flag: return CommandFlag(id);
    case CommandEnable::FlagAndListIdle: return CommandFlag(id) && listIdle;
    case CommandEnable::Disabled: return false;
    case CommandEnable::InboxAccessible: return CanOpenInbox();
    case CommandEnable::OutboxAccessible: return CanOpenOutbox();
    case CommandEnable::AddressBook: return AddressBookAccessible();
    case CommandEnable::NoRebuild: return !IsGleanorRunning();
    case CommandEnable::NotPrivileged: return !(IsProtectionOn() && privileged);
    case CommandEnable::Privileged: return IsProtectionOn() && privileged;
    case CommandEnable::DashboardClosed: return CDash2::Instance() == nullptr;
    case CommandEnable::GleanorStopped: return !IsGleanorRunning();
    case CommandEnable::GleanorStarted: return IsGleanorRunning();
    case CommandEnable::SearchAccessible: return privileged;
    // Without the download hook the command stays off, since nothing can report a pending
    // download.
    case CommandEnable::OnlineActive: return m_hooks.anyDownloadPending && m_hooks.anyDownloadPending();
    case CommandEnable::NotPaused: return !IsUserDownloadPaused();
    case CommandEnable::Paused: return IsUserDownloadPaused();
    // An armed shutdown keeps the command available when the queue is already empty, so it can
    // still be reached then.
    case CommandEnable::ShutdownPossible:
        return g_ShutdownArmed.load() || (m_hooks.anyDownloadPending && m_hooks.anyDownloadPending());
    }
    return false;
}

void CMainFrame::UpdateCommandStates()
{
    // Until the client area exists after a good start the states stay as made.
    if (!g_UiReady.load())
        return;
    for (auto& [id, action] : m_actions)
        action->setEnabled(IsCommandEnabled(id));
}

void CMainFrame::ShowNotBuilt(int id) { ShowNotBuiltYet(NotBuiltClass(id)); }

void CMainFrame::OpenInterestGroups()
{
    IGDlg::Open(this, [this] { return RefuseWhileGettingNewsgroups(this); });
}

// Carries out a command id from a menu, the toolbar or a hook. A registered hook wins over
// everything here; then disabled commands and help topics are settled from the table, and the
// switch handles the rest. Only the Disabled rule is tested, so callers that use this method
// directly are not stopped by a greyed-out menu item.
void CMainFrame::RunCommand(int id)
{
    auto hook = m_hooks.commands.find(id);
    if (hook != m_hooks.commands.end() && hook->second) {
        hook->second();
        return;
    }
    const MainCommand* command = FindMainCommand(id);
    if (command != nullptr && command->enable == CommandEnable::Disabled)
        return;  // no web site, mailbox or update service exists
    if (command != nullptr && command->helpTopic != 0) {
        OpenHelpTopic(command->helpTopic);
        return;
    }
    switch (id) {
    // Queued, so that the menu or button handler that led here has returned before closeEvent
    // looks at the nesting of event loops.
    case kIdClose: QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); return;
    case 32821: CMsgRevw::Open(GetReceivedMailFolder(false), this); return;
    case kIdHelpTopics: OpenHelpTopic(0); return;
    case kIdNewsTxtOpen: {
        char folder[kPathSize];
        // The resources folder is tried first and the program folder second; if neither holds the
        // file, the second path is the one named in the error box.
        GetProgramPath(folder, sizeof folder);
        QString path = QString::fromLocal8Bit(folder) + QStringLiteral("/resources/News.txt");
        if (!QFileInfo::exists(path))
            path = QString::fromLocal8Bit(folder) + QStringLiteral("/News.txt");
        // A refused file (nothing opened) has had its box already.
        const int opened = OpenWithShell(path.toLocal8Bit().constData(), this);
        // Results up to 32 mean failure, as with the ShellExecute convention; kOpenNothing is left
        // out first because its box has been shown.
        if (opened != kOpenNothing && opened <= 32)
            ShowBox(this, QStringLiteral("Unable to open %1").arg(path), QStringLiteral("Error"), MessageBoxIcon::Error,
                    MessageBoxButtons::Ok);
        return;
    }
    case kIdGetNewsgroups:
        if (IsGleanorRunning()) {
            ShowBox(this, "You must suspend Gleanor before getting the newsgroup list.", "Action not available",
                    MessageBoxIcon::Error, MessageBoxButtons::Ok);
            return;
        }
        // The refusal comes first, so no server dialog opens while another fetch is running.
        if (RefuseWhileGettingNewsgroups(this) || !EnsureNewsServer())
            return;
        AskAndGetNewsgroupList(*this, SelectedOrCurrentServer(m_tree));
        return;
    case kIdGetAllNames:
    case kIdGetNewNames: {
        if (IsGleanorRunning()) {
            ShowBox(this, "You can't do this while Gleanor is running", "Gleanor is running...", MessageBoxIcon::Error,
                    MessageBoxButtons::Ok);
            return;
        }
        if (RefuseWhileGettingNewsgroups(this))
            return;
        // The command for all names lets the user confirm the server and the kind of list; the one
        // for new names starts without a dialog.
        if (id == kIdGetAllNames) {
            AskAndGetNewsgroupList(*this, SelectedOrCurrentServer(m_tree));
            return;
        }
        // New names only, for the server selected in the tree (else the
        // current one); a failure is not reported.
        sib* server = FindSib(m_tree->GetSelectedServer());
        if (server == nullptr)
            server = GetCurrentSib();
        if (server == nullptr)
            return;
        if (m_hooks.splashWait)
            m_hooks.splashWait(*this, false);
        // Asks for new names without marking them, unlike the dialog's path, which passes true for
        // the marking.
        GetNewsgroupList(server, false, false);
        return;
    }
    case kIdSubscribe: m_tree->SubscribeCommand(); return;
    case kIdGetNewHeaders: m_list->GetNewHeaders(); return;
    case kIdGetNewHeadersAll: m_tree->GetNewHeadersForAll(); return;
    case kIdDownloadTagged:
        LogEvent(g_EventLog.load(), kEventNote, "%s", "Button clicked to scan for tagged messages");
        m_tree->DownloadTagged();
        return;
    case kIdViewInWindow: m_list->ViewInWindow(); return;
    case kIdGetAllParts: m_list->GetAllParts(); return;
    case kIdLaunchAttachment: m_list->LaunchAttachment(); return;
    // The number selects the recipients: 1 the sender, 2 the group, 3 both.
    case kIdReplyGroup: m_list->Reply(2); return;
    case kIdReplySender: m_list->Reply(1); return;
    case kIdReplyAll: m_list->Reply(3); return;
    case kIdNextMessage: m_list->NextMessage(); return;
    case kIdNextThread: m_list->NextThread(); return;
    case kIdFind:
        // With the tree as target neither branch applies and no find dialog opens.
        if (m_findTarget == 1)
            m_list->Find();
        else if (m_findTarget == 2)
            m_pane->OnFind();
        // The dialog may have emptied the find text or given a first one:
        // "Find next occurrence" follows wherever Find is possible.
        SetFindNextEnabled(CommandFlag(kIdFind));
        return;
    case kIdFindNext:
        if (m_findTarget == 1)
            m_list->FindNext();
        else if (m_findTarget == 2)
            m_pane->OnFindNext();
        return;
    case kIdPrint: m_pane->OnPrint(); return;
    case kIdClearNewMarkers: PostPaneCommand(m_list, kRlvClearNewMarkers, 1000, 0); return;
    case kIdSendToPlayer: m_list->SendToPlayer(); return;
    case 33035: m_tree->SearchCommand(); return;
    case kIdStopOnline:
        LogDownloadAbort("%s", "MainFrame: Stop icon clicked");
        // A thorough abort that is not a shutdown; the reason is logged first, so the log tells
        // this click from the posted abort command.
        AbortDownloads(true, false);
        return;
    case 32771: OpenInterestGroups(); return;
    case 32963:
        if (RefuseWhileGleanorActive(this))
            return;
        break;  // the clean-up dialog is not built yet
    case 32826:
    case 32814:
        // "Send pending messages": sending starts before its status dialog opens.
        if (m_hooks.resumeSending)
            m_hooks.resumeSending();
        ShowSendingStatus(this);
        return;
    case 32791: {
        IGPic dialog(this);
        RunModalDialog(&dialog, QDialog::Rejected);
        return;
    }
    case 32792:
    case 32829:
    case 32830: {
        // The checks run in this order because each needs the one before: a server to ask, no
        // fetch in progress, and a newsgroup list to choose from.
        if (!EnsureNewsServer() || RefuseWhileGettingNewsgroups(this) || !EnsureNewsgroupList())
            return;
        // The three windows share one modal call, so the pointer has the common base type and
        // frees the window when the case ends.
        std::unique_ptr<QDialog> dialog;
        if (id == 32792)
            dialog = std::make_unique<IGMsg>(this);
        else if (id == 32829)
            dialog = std::make_unique<CIgFlist>(this);
        else
            dialog = std::make_unique<IGHtml>(this);
        RunModalDialog(dialog.get(), QDialog::Rejected);
        return;
    }
    case kIdPause: SetDownloadsPaused(true); return;
    case kIdResume: SetDownloadsPaused(false); return;
    case 32976: {
        COlStDlg dialog(this);
        RunModalDialog(&dialog, QDialog::Rejected);
        return;
    }
    case 33037:
    case 33040: {
        ShowQueueHooks queue;
        // The queue window gets callbacks in place of the frame, so its pause button takes the
        // same path as the menu and also handles mail that was being sent.
        queue.holdClose = [this](bool release) { HoldClose(release); };
        queue.setDownloadsPaused = [this](bool pause) { SetDownloadsPaused(pause); };
        // Available while a download is pending, a scan or post-processing is under way, or a
        // shutdown after completion is already chosen. Hooks that are not set count as no.
        queue.autoShutdownAvailable = [this] {
            auto ask = [](const std::function<bool()>& hook) { return hook && hook(); };
            return ask(m_hooks.anyDownloadPending) || ask(m_hooks.gleanorScanning) ||
                   ask(m_hooks.anyPostProcessingPending) || g_ShutdownWhenDone.load();
        };
        queue.autoShutdownControl = [this] { RunCommand(33062); };
        CShowQueue::Open(this, std::move(queue));
        return;
    }
    case 32873: {
        DashHooks dash;
        dash.run = [this] { OnGleanorRun(); };
        dash.suspend = [this] { OnGleanorStop(); };
        dash.schedule = [this] { OnGleanorSchedule(); };
        dash.frameStates = [this] {
            // A snapshot of the four states as they are at the call; the dashboard has to ask
            // again to see a change.
            return DashFrameStates{RunAllowed(), SuspendAllowed(), ScheduleAllowed(), SkipAllowed()};
        };
        CDash2::Open(this, std::move(dash));
        return;
    }
    case 32964: MarkAllAllocations(); return;
    case 32965: {
        CMemCheck dialog(this);
        RunModalDialog(&dialog, QDialog::Accepted);
        return;
    }
    case 32772: {  // "&Configure"
        ResetIdleTime();
        const SettingsSheetResult sheet = RunSettingsSheet(nullptr);
        // Scheduling needs both a scanner that may be started and an hour that is not negative,
        // and the settings sheet may have changed the hours.
        m_scheduleAllowed = RunAllowed() && NextScheduledHour() >= 0;
        // A new server without subscribed newsgroups is offered its list.
        if (sheet.serverChanged)
            EnsureNewsgroupList();
        ResetIdleTime();
        return;
    }
    case 32779: EvlProp::Open(this); return;  // "&Event-log"
    case 32793:
        // The status counters, the download statistics and every server's speeds.
        ResetStatistics();
        g_StatusInfo.ResetScanCounters();
        GetOnlineStats().Reset();
        // The loop visits every server in the list, so the speeds are reset together with the
        // totals.
        for (sib* server = GetSibList(); server != nullptr; server = server->next)
            server->ResetSpeedStats();
        return;
    case 32823: OpenFileFolders(this); return;  // "&Folders"
    case 32828: {
        CStats dialog(this);
        RunModalDialog(&dialog, QDialog::Rejected);
        return;
    }
    case 33064:
        if (Ask(this, "Do you want to clean out Vantle's non-critical Registry entries?", "Vantle")) {
            ShowBox(this, "0 Registry entries were removed.", "Registry clean completed", MessageBoxIcon::Information,
                    MessageBoxButtons::Ok);
        }
        return;
    case kIdCustomizeToolbar: CustomizeToolbar(); return;
    case kIdGleanorRun: OnGleanorRun(); return;
    case kIdGleanorStop: OnGleanorStop(); return;
    case kIdGleanorSchedule: OnGleanorSchedule(); return;
    case kIdNewsTxtPrint:
    case 57670:
    case 57669: return;  // their owners are not built: nothing to run
    default: break;
    }
    ShowNotBuilt(id);
}

// Rebuilds the toolbar from the command table, in table order. Commands with a tip are the ones
// that can have a button. Clearing the bar does not destroy the actions, as they belong to the
// frame and stay in the menus.
void CMainFrame::FillToolbar(const std::set<int>& hidden)
{
    m_toolbar->clear();
    size_t count = 0;
    const MainCommand* commands = GetMainCommands(&count);
    for (size_t i = 0; i < count; ++i)
        if (commands[i].tip != nullptr && hidden.count(commands[i].id) == 0)
            m_toolbar->addAction(m_actions[commands[i].id]);
}

// Offers one check box for each command that has a tip, ticked when its button is in the bar now.
// Cancel leaves both the bar and the stored list untouched.
void CMainFrame::CustomizeToolbar()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Customize"));
    auto* layout = new QVBoxLayout(&dialog);
    std::vector<std::pair<QCheckBox*, int>> boxes;
    size_t count = 0;
    const MainCommand* commands = GetMainCommands(&count);
    for (size_t i = 0; i < count; ++i) {
        if (commands[i].tip == nullptr)
            continue;
        auto* box = new QCheckBox(QString::fromLatin1(commands[i].tip), &dialog);
        box->setObjectName(QStringLiteral("button%1").arg(commands[i].id));
        box->setChecked(m_toolbar->actions().contains(m_actions[commands[i].id]));
        layout->addWidget(box);
        boxes.emplace_back(box, commands[i].id);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return;
    std::set<int> hidden;
    std::string list;
    // Collects the unticked ids, once as a set for the rebuild and once as text for the registry.
    // Unticking 32771 and 32873 gives "32771 32873", which CreateCommandBars reads back at the
    // next start.
    for (auto& [box, id] : boxes) {
        if (box->isChecked())
            continue;
        hidden.insert(id);
        list += (list.empty() ? "" : " ") + std::to_string(id);
    }
    FillToolbar(hidden);
    // The rebuild makes new tool buttons, so the flat look has to be applied to them again.
    ApplyBarOptions(m_barOptions);
    // Kept at once: the choice survives a run that does not end normally.
    if (list.empty())
        DeleteRegValue(kHiddenToolbarButtons);
    else
        WriteRegString(kHiddenToolbarButtons, list.c_str());
}

// ---- Newsgroup lists and downloads ------------------------------------------------------

bool CMainFrame::EnsureNewsServer()
{
    // A current server with an address is enough and no connection is tried. The test further down
    // is offered only after the user has just entered a server.
    const sib* server = GetCurrentSib();
    if (server != nullptr && server->address[0] != '\0')
        return true;
    CServrCfg dialog(this);
    if (RunModalDialog(&dialog, QDialog::Rejected) == 0)
        return false;
    // Fetched again, because the dialog may have added the first server or changed which one is
    // current.
    server = GetCurrentSib();
    return server != nullptr && server->address[0] != '\0' && TestServerConnection();
}

bool CMainFrame::TestServerConnection()
{
    sib* server = GetCurrentSib();
    if (server == nullptr || server->address[0] == '\0')
        return false;
    // Declining the test counts as success, so the command that needed a server goes on.
    if (ShowBox(this, "Would you like to test the connection to your news server?", "News server verification",
                MessageBoxIcon::Question, MessageBoxButtons::YesNo) != MessageBoxResult::Yes)
        return true;
    // A close asked for while the test runs waits for its end; a close
    // without questions ends the test and runs once it has returned.
    HoldClose(false);
    // The test runs the window's events, and the frame may be destroyed meanwhile. The pointer
    // turns null then, and no member may be touched after that, not even to release the hold.
    QPointer<CMainFrame> self(this);
    const ServerTestResult result = RunServerConnectionTest(
        server, this, [&] { return self.isNull() || g_Stopping.load() || m_destroyed || SessionCloseWaiting(); });
    if (self.isNull())
        return false;
    // Each way out from here on releases the hold taken above, otherwise the counter would stay up
    // and an ordinary close would be put off for good.
    if (result.stopped || g_Stopping.load() || m_destroyed || SessionCloseWaiting()) {
        HoldClose(true);
        return false;
    }
    if (!result.connected) {
        // The box is shown while the close is still held, so a close asked for during the test
        // waits until the user has read the result.
        ShowBox(this, result.errorText.c_str(), "Unable to connect to news server", MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
        HoldClose(true);
        return false;
    }
    ShowBox(this, "Vantle successfully connected to your news server.", "News server connection results",
            MessageBoxIcon::Information, MessageBoxButtons::Ok);
    HoldClose(true);
    return true;
}

// Fetches the newsgroup names while the window keeps handling events. A true result does not prove
// that names arrived: a refusal because another fetch is running returns true, and so does a
// failed fetch of new names, which is not reported.
bool CMainFrame::GetNewsgroupList(sib* server, bool fullList, bool markNew)
{
    if (RefuseWhileGettingNewsgroups(this))
        return true;
    if (!HasNewsgroupFetcher()) {
        // The news client's listing is not built: its progress window answers
        // as a cancelled fetch.
        ShowNotBuiltYet("CNgGet");
        return false;
    }
    g_StatusInfo.SetActionText(server != nullptr ? SibDisplayName(server) : "");
    // The dashboard, menu bar and toolbar are blocked for the wait, since the nested loop below
    // would otherwise let the user start a second command in the middle of this one.
    SetDashboardRunning(true);
    menuBar()->setEnabled(false);
    if (m_toolbar != nullptr)
        m_toolbar->setEnabled(false);
    // A close asked for while the fetch runs waits for its end.
    HoldClose(false);
    int result = 0;
    std::string errorText;
    // A close without questions (FastExit) ends the wait: the close itself
    // runs once this wait has returned. The pointer guards the frame all the
    // same: nothing of it is touched should it be gone.
    QPointer<CMainFrame> self(this);
    // The progress window is shown without a modal call and owned by the frame; the guarded
    // pointer notices if it is deleted while the wait runs.
    QPointer<CNgGet> dialog = new CNgGet(server, fullList, markNew, this);
    dialog->show();
    // Says whether the wait is over. The dialog's result is -1 while the fetch runs; the other
    // conditions cover a vanished window or frame and a close that does not want to wait.
    auto waitEnded = [&] {
        return self.isNull() || dialog.isNull() || dialog->Result() != -1 || g_Stopping.load() || m_destroyed ||
               SessionCloseWaiting();
    };
    {
        // The stop flags send no signal, so a timer looks at them every 10 ms and leaves the loop
        // once one is set.
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (waitEnded())
                loop.quit();
        });
        poll.start();
        // Tested before the loop starts, so a fetch that has already ended is not waited for.
        if (!waitEnded())
            loop.exec();
    }
    if (self.isNull())
        return false;
    // A dialog that disappeared leaves result at 0 and the error text empty, which counts as a
    // failed fetch below.
    if (!dialog.isNull()) {
        result = dialog->Result();
        errorText = dialog->ErrorText();
        delete dialog.data();
    }
    // On the way out of the program the menus stay disabled; releasing the hold lets a waiting
    // close run.
    if (g_Stopping.load() || m_destroyed || SessionCloseWaiting()) {
        HoldClose(true);
        return false;
    }
    menuBar()->setEnabled(true);
    if (m_toolbar != nullptr)
        m_toolbar->setEnabled(true);
    SetDashboardRunning(false);
    // SetDashboardRunning allows suspending in both directions, so it is taken back here because
    // no run is left to suspend.
    m_suspendAllowed = false;
    bool ok = true;
    // Result 1 is success. A failure is shown and returned for the full list only.
    if (result != 1 && fullList) {
        ShowBox(this, errorText.c_str(), "Error getting list of newsgroups", MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
        ok = false;
    } else {
        g_StatusInfo.SetActionText("");
    }
    HoldClose(true);
    return ok;
}

bool CMainFrame::EnsureNewsgroupList()
{
    // One subscribed newsgroup is enough. The acquire load makes a node's contents visible before
    // the walk reads them, as entries can be linked in by another thread.
    for (NgEntry* entry = g_NgTable.First(); entry != nullptr; entry = entry->next.load(std::memory_order_acquire))
        if (NgIsSubscribed(entry, false, false))
            return true;
    sib* server = GetCurrentSib();
    if (g_NgTable.HasDefaultList()) {
        CAskDef ask(this);
        // Choosing the default list ends the matter without contacting a server. When no default
        // list exists this question is skipped.
        if (RunModalDialog(&ask, CAskDef::kGetFromServer) == CAskDef::kUseDefault) {
            SetDefaultNewsgroups();
            return true;
        }
    }
    CAskNames names(this);
    if (RunModalDialog(&names, CAskNames::kYes) != CAskNames::kYes)
        return false;
    // After a failed fetch the default list is set if there is one, but the result is still false,
    // so the caller does not go on as if the server's list had arrived.
    if (!GetNewsgroupList(server, true, false)) {
        if (g_NgTable.HasDefaultList())
            SetDefaultNewsgroups();
        return false;
    }
    return true;
}

// Checks what a scan needs and offers to supply what can be supplied: a server, a newsgroup list,
// an interest group, an enabled group with a known newsgroup, and enough disk space. It changes no
// scanner state itself; OnGleanorRun and OnGleanorSchedule set the mode after a true result.
bool CMainFrame::CanStartGleanor()
{
    ResetIdleTime();
    const sib* server = GetCurrentSib();
    if ((server == nullptr || server->address[0] == '\0') && !EnsureNewsServer())
        return false;
    if (m_hooks.splashWait)
        m_hooks.splashWait(*this, false);
    if (RefuseWhileGettingNewsgroups(this) || !EnsureNewsgroupList())
        return false;
    // A lambda because the count is needed twice: the user may leave the interest group window
    // without creating a group.
    auto interestGroups = [] {
        int count = 0;
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group))
            count += group->kind == kIgInterest ? 1 : 0;
        return count;
    };
    if (interestGroups() == 0) {
        if (ShowBox(this,
                    "The Vantle \"Gleanor\" feature automatically scans newsgroups unattended, picking up messages "
                    "and file attachments that match your interests.\n\nBefore you can start Gleanor, you must "
                    "create at least one 'Interest Group' that specifies which newsgroups to scan and which messages "
                    "and attachments to collect.\n\nWould you like to create your first Interest Group now?",
                    "Unable to begin run", MessageBoxIcon::Question, MessageBoxButtons::YesNo) != MessageBoxResult::Yes)
            return false;
        OpenInterestGroups();
        if (interestGroups() == 0)
            return false;
    }
    // The first enabled interest group, and whether the enabled ones scan a
    // newsgroup that the table holds.
    bool anyEnabled = false;
    bool anyNewsgroup = false;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind != kIgInterest || group->enabled == 0)
            continue;
        anyEnabled = true;
        const Bitvec set = group->CopyNewsgroupSet();
        // NextSet(-1) gives the first member and a negative result ends the walk, so a set of 4
        // and 9 visits 4, then 9. A number whose newsgroup is no longer in the table gives null
        // and does not count.
        for (int i = set.NextSet(-1); i >= 0 && !anyNewsgroup; i = set.NextSet(i))
            anyNewsgroup = g_NgTable.GetEntry(i) != nullptr;
    }
    if (!anyEnabled) {
        OfferHelpText(146, "None of your interest groups are enabled");
        return false;
    }
    if (!anyNewsgroup) {
        ShowBox(this, "There are no enabled interest groups with newsgroups to search", "Unable to begin run",
                MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return false;
    }
    const double minimum = cfg.reserveSystemDisk;
    const char* folder = GetDataFolder();
    // A reserve of 0 turns the check off, and the disk is not asked at all then.
    const double available = minimum > 0 ? GetFreeDiskSpace(folder) : 0;
    if (minimum > 0 && available < minimum) {
        ReportLowDiskSpace(folder);
        char text[kPathSize + 300];
        // Both amounts are in bytes and are divided by 1000000 for the text, so 20000000 free
        // bytes against a reserve of 50000000 read as 20.00 MB and 50.00 MB.
        std::snprintf(text, sizeof text,
                      "Free disk space on %s is %.2lf MB, and you configured Vantle not to run if there is less free "
                      "space than %.2lf MB.  Either free some space or change the Vantle configuration value.",
                      folder, available / 1000000.0, minimum / 1000000.0);
        ShowBox(this, text, "Insufficient free disk space to run", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return false;
    }
    return true;
}

// The single way from this frame to the scanner's mode: 0 stops, 1 runs, 2 follows the schedule. A
// hook, if set, replaces the direct call.
void CMainFrame::SetGleanorModeNow(int mode)
{
    if (m_hooks.setGleanorMode)
        m_hooks.setGleanorMode(mode);
    else
        SetGleanorMode(mode);
}

void CMainFrame::OnGleanorRun()
{
    if (CanStartGleanor())
        SetGleanorModeNow(1);
}

void CMainFrame::OnGleanorSchedule()
{
    if (CanStartGleanor())
        SetGleanorModeNow(2);
}

// Stopping has no preconditions, so it works also when the server or the interest groups needed
// for a start have been removed.
void CMainFrame::OnGleanorStop()
{
    ResetIdleTime();
    SetGleanorModeNow(0);
}

// Pauses or resumes downloads and remembers whether mail was being sent at the pause, so a resume
// restarts the sending only in that case.
void CMainFrame::SetDownloadsPaused(bool pause)
{
    // Without this test a second pause would take the sending state again, by then probably false,
    // and the resume would not restart the mail.
    if (pause == IsUserDownloadPaused())
        return;
    if (pause)
        m_sendingWhenPaused = m_hooks.isSending && m_hooks.isSending();
    // The flag logs the change and, at a resume, wakes the dispatcher.
    SetUserDownloadPause(pause ? 1 : 0);
    if (!pause && m_sendingWhenPaused) {
        m_sendingWhenPaused = false;
        if (m_hooks.resumeSending)
            m_hooks.resumeSending();
    }
}

// Runs on the window thread once the loader thread has posted that the table is read, so an
// automatic start finds its newsgroups. The mode is set directly, without the questions
// CanStartGleanor would ask.
void CMainFrame::OnNewsgroupsRead()
{
    const int mode = ChooseGleanorStartMode(StartRunning.load() != 0, StartScheduled.load() != 0,
                                            cfg.startGleanorAtStart != 0, cfg.gleanorOnlyWhenCommanded != 0);
    if (mode != 0)
        SetGleanorModeNow(mode);
    if (m_hooks.newsgroupsRead)
        m_hooks.newsgroupsRead();
}

// ---- Internal commands ---------------------------------------------------------

void CMainFrame::PostCommand(int code, void* block)
{
    // Qt's event queue accepts posts from other threads and takes over the event, which carries
    // the block with it.
    QCoreApplication::postEvent(this, new InternalCommandEvent(code, block));
}

void CMainFrame::PostLockGrant(std::unique_ptr<LockRequest> request)
{
    // The request moves into the event, so a grant that is dropped before it runs is freed along
    // with the event.
    QCoreApplication::postEvent(this, new InternalCommandEvent(std::move(request)));
}

void CMainFrame::ShowErrorText(const char* text) { QerrMsg(text); }

// Gives how often a command has run to its end, and 0 for a code that has not run.
int CMainFrame::CommandsRun(int code) const
{
    auto found = m_commandsRun.find(code);
    return found != m_commandsRun.end() ? found->second : 0;
}

// Inverts the meaning: a scanner that falls asleep makes Run and Schedule available again, and one
// that wakes blocks them.
void CMainFrame::SetGleanorSleeping(bool sleeping) { SetDashboardRunning(!sleeping); }

void CMainFrame::EnableGleanorSuspend(bool enable) { m_suspendAllowed = enable; }

// Sets the four button states together. Suspending is allowed in both directions, because a
// sleeping scanner can still be stopped; callers for whom the run is really over clear it
// afterwards.
void CMainFrame::SetDashboardRunning(bool running)
{
    m_runAllowed = !running;
    m_skipAllowed = running;
    m_suspendAllowed = true;
    m_scheduleAllowed = !running;
}

bool CMainFrame::event(QEvent* event)
{
    // Posted commands end here and do not reach the base class. The event type is checked before
    // the cast, which relies on it.
    if (event->type() == InternalCommandEventType()) {
        RunInternalCommand(*static_cast<InternalCommandEvent*>(event));
        return true;
    }
    // Workers may not ask the widget, so its minimised state is copied to an atomic flag whenever
    // the window state changes.
    if (event->type() == QEvent::WindowStateChange)
        g_frameMinimised.store(isMinimized(), std::memory_order_release);
    return QMainWindow::event(event);
}

void CMainFrame::RunInternalCommand(InternalCommandEvent& command)
{
    const int code = command.Code();
    if (command.IsLockGrant()) {
        // The grant is moved out of the event and freed at the end of this branch. The file is
        // unlocked here after the work, also when no hook is set, since the lock would otherwise
        // stay held.
        std::unique_ptr<LockRequest> grant = command.TakeGrant();
        if (m_hooks.lockGrantWork)
            m_hooks.lockGrantWork(*grant);
        if (grant->file != nullptr)
            grant->file->Unlock();
    } else {
        switch (code) {
        // Start and stop keep the command for fetching newsgroups in step with the scanner, which
        // would refuse it during a run.
        case kCmfStartRun:
            SetDashboardRunning(true);
            SetMenuItemEnabled(kIdGetNewsgroups, false);
            break;
        case kCmfStopRun:
            // The call allows suspending, so suspend and skip are cleared after it; in the other
            // order they would be set again.
            SetDashboardRunning(false);
            m_suspendAllowed = false;
            m_skipAllowed = false;
            SetMenuItemEnabled(kIdGetNewsgroups, true);
            break;
        case kCmfStartupError:
            ShowBox(this, GetStartupErrorText(), "Initialization error", MessageBoxIcon::Error, MessageBoxButtons::Ok);
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            break;
        case kCmfNgReadFin: OnNewsgroupsRead(); break;
        case kCmfSendPending:
            if (m_hooks.resumeSending)
                m_hooks.resumeSending();
            ShowSendingStatus(this);
            break;
        case kCmfCheckOutgoing:
            if (m_hooks.countPendingOutgoing) {
                // The question appears only when something is waiting; with no pending messages
                // the check stays silent.
                const int pending = m_hooks.countPendingOutgoing();
                if (pending > 0)
                    AskSendPending(this, pending);
            }
            break;
        case kCmfOfferHelp:
            // TakeBlock hands the block to the hook. Without a hook it stays in the event, which
            // frees it.
            if (m_hooks.showHelpOffer)
                m_hooks.showHelpOffer(command.TakeBlock());
            break;
        case kCmfShowTip:
            if (m_hooks.showTip)
                m_hooks.showTip();
            break;
        case kCmfDbConvert:
            // At most once per run.
            if (!m_dbConvertAsked) {
                m_dbConvertAsked = true;
                ShowNotBuiltYet("CDbNeedConvert");
            }
            break;
        case kCmfAbortDownloads:
            LogDownloadAbort("%s", "MainFrame:: CMF_ABORTDOWNLOADS");
            AbortDownloads(true, false);
            break;
        case kNgtGroupCounts:
            // Block "grpcnt": the group's number, for the tree to show its counts again.
            if (command.Block() != nullptr) {
                int32_t group = 0;
                // Copied byte by byte because the block is untyped memory; the number then travels
                // to the tree by value, so the block may be freed at once.
                std::memcpy(&group, command.Block(), sizeof group);
                PostPaneCommand(m_tree, kNgtGroupCountsChanged, 0, group);
            }
            break;
        case kCmfErrorText:
            if (command.Block() != nullptr)
                ShowBox(this, static_cast<const char*>(command.Block()), "Error", MessageBoxIcon::Warning,
                        MessageBoxButtons::Ok);
            break;
        default:
            // 0x2021 and 0x2022 (no update or announcement service exists).
            break;
        }
    }
    // The event's destructor frees whatever block the action did not take.
    ++m_commandsRun[code];
    emit internalCommandRan(code);
}

// ---- Timer, size and move ----------------------------------------------------------

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Records a change made after the start-up guard has run out; SaveLayout stores the placement
    // only when this flag is set.
    if (m_sizeGuard <= 0)
        m_placementChanged = true;
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_sizeGuard <= 0)
        m_placementChanged = true;
}

// ---- Stopping online work ------------------------------------------------------------

namespace {

// Online work still running: the online contexts' sessions and the pool's
// active online sessions.
bool OnlineWorkRemains()
{
    int sessions = 0;
    int connected = 0;
    CountOnlineTasks(&sessions, &connected);
    return sessions > 0 || activecount() > 0;
}

}  // namespace

// Stops online work while keeping the window alive. The thorough form makes up to three passes of
// at most about 1500 + 500 ms, roughly six seconds in total; the quick form makes one pass of
// about 200 ms. Both end as soon as no session remains. The shutdown argument changes just what is
// logged.
void CMainFrame::AbortDownloads(bool thorough, bool shutdown)
{
    // The dispatcher starts nothing new while the abort runs.
    SetDispatchPause(true);
    if (shutdown) {
        LogEvent(g_EventLog.load(), kEventNote, "%s", "Shutdown checking for active sessions.");
    } else {
        LogEvent(g_EventLog.load(), kEventNote, "%s", "User request to abort all downloads");
        LogDownloadAbort("%s", "MainFrame: AbortDownloads called");
    }
    // Running events can destroy the frame, so each step after a wait asks gone() before it uses a
    // member.
    QPointer<CMainFrame> self(this);
    auto gone = [&] { return self.isNull() || m_destroyed; };
    // Runs the window's events for up to ms, ending early once no online
    // work remains: a stopped session leaves as soon as its reader sees the
    // shut-down socket.
    auto settle = [&](int ms) {
        QElapsedTimer waited;
        waited.start();
        // The body runs at least once, so pending events get a turn even with a very short limit.
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (gone() || !OnlineWorkRemains())
                return;
            QThread::msleep(10);
        } while (waited.elapsed() < ms);
    };
    const int passes = thorough ? 3 : 1;
    for (int pass = 0; pass < passes && !gone(); ++pass) {
        // The list is told through its own queue, and the processEvents call delivers that before
        // the sessions are stopped, so the list has heard of the stop by then.
        PostPaneCommand(m_list, kRlvStopDownloads, 1000, 0);
        QCoreApplication::processEvents();
        StopAllOnline();
        settle(thorough ? 1500 : 200);
        if (gone() || !OnlineWorkRemains())
            break;
        // Repeated for sessions that are still there after the first wait, including ones that
        // came up in the meantime.
        PostPaneCommand(m_list, kRlvStopDownloads, 1000, 0);
        StopAllOnline();
        QCoreApplication::processEvents();
        if (!thorough)
            break;
        settle(500);
    }
    // The passes leave the loop only by break or by its condition, so this line is reached on each
    // way out and the dispatcher does not stay paused.
    SetDispatchPause(false);
}

// Tells the timer whether an automatic shutdown has to wait. A hook that is not set counts as not
// busy, and scanning counts only while the scanner is switched on.
bool CMainFrame::IsBusyForShutdown() const
{
    auto ask = [](const std::function<bool()>& hook) { return hook && hook(); };
    return ask(m_hooks.isSending) || ask(m_hooks.anyDownloadPending) ||
           (IsGleanorRunning() && ask(m_hooks.gleanorScanning)) || ask(m_hooks.anyPostProcessingPending);
}

// Returns true when the caller must give up, after telling the user. The test is whether a scan is
// active, so a scanner that is switched on but idle does not block the command.
bool RefuseWhileGleanorActive(QWidget* window)
{
    if (!IsGleanorScanning())
        return false;
    ShowBox(window, "You cannot do this while Gleanor is active\nPlease stop Gleanor and then try again.",
            "Gleanor must be idle", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    return true;
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    ResetIdleTime();
    // A program that lives in the tray hides its window instead of minimising
    // it; without a notification area the window is never hidden.
    auto* tray = findChild<TrayIcon*>(QStringLiteral("TrayIcon"));
    // Hiding waits for the next turn of the event loop, so Qt finishes the change to minimised
    // first. Both the setting or start option and a visible tray icon are required, since the icon
    // is the way back to the window.
    if (isMinimized() && (StartIconized.load() != 0 || cfg.trayIcon != 0) && tray != nullptr && tray->IsShown())
        QTimer::singleShot(0, this, [this] { hide(); });
}

// ---- Close ------------------------------------------------------------------------

void CMainFrame::HoldClose(bool release)
{
    // The argument reads the other way round from the name: false takes a hold and true gives it
    // back. With two nested holds the count goes 1, 2, 1, 0, and a close refused meanwhile is
    // posted at the 0. Calls must come in pairs.
    bool closeNow = false;
    {
        std::lock_guard<std::mutex> lock(m_counterLock);
        m_busyCount += release ? -1 : 1;
        if (m_busyCount < 0)
            m_busyCount = 0;
        // The exchange reads and clears the request in one step, so one refused close leads to one
        // new close. The counter and the request are handled under the same lock in closeEvent.
        if (m_busyCount == 0 && m_closeRequested.exchange(false))
            closeNow = true;
    }
    // Posted after the lock is released, and queued so that the command which held the close can
    // return first.
    if (closeNow)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

int CMainFrame::BusyCount() const
{
    std::lock_guard<std::mutex> lock(m_counterLock);
    return m_busyCount;
}

// Asks one question at most, the first that applies, with the most pressing state first: sending,
// downloads, scanning, then the general confirmation if it is configured. A fast exit asks
// nothing.
bool CMainFrame::AskClose()
{
    if (g_FastExit.load())
        return true;
    const char* caption = "Confirm exit from Vantle";
    if (m_hooks.isSending && m_hooks.isSending())
        return Ask(this, "Message send in progress.  Terminate anyway?", caption);
    if (m_hooks.anyDownloadPending && m_hooks.anyDownloadPending())
        return Ask(this, "There are messages in the download queue.  Do you want to stop downloads and exit Vantle?",
                   caption);
    if (IsGleanorRunning() && m_hooks.gleanorScanning && m_hooks.gleanorScanning())
        return Ask(this, "Automated scanning is running.  Do you want to stop it and exit Vantle?", caption);
    if (cfg.warnBeforeStop != 0)
        return Ask(this, "Do you want to stop Vantle?", caption);
    return true;
}

// Returns true when the close has to wait because a nested event loop is still running. It then
// closes one popup or dialog and starts the retry timer; the next close handles the next layer,
// until the loop level is back at the outer one.
bool CMainFrame::DeferCloseWhileNested()
{
    if (m_creationDone && QThread::currentThread()->loopLevel() <= m_outerLoopLevel) {
        m_closeDeferred = false;
        return false;
    }
    // A modal dialog's exec(), a menu's exec() or a wait runs below this
    // close, often with a window on its stack that this frame owns: deleting
    // the frame now would free it under its own feet, and the clean-up would
    // pull the data from under the code that continues after the loop.
    m_closeDeferred = true;
    // A popup is tried before a modal dialog because it can be open on top of one.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    } else if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
            // Some windows refuse Escape (the wait boxes); this close is not a key.
            if (dialog->isVisible())
                dialog->QDialog::done(QDialog::Rejected);
        } else {
            modal->close();
        }
    }
    m_closeRetry.start();
    return true;
}

// True once a fast-exit close is waiting for loops to unwind. The waits in this class test it and
// end, as the close could not proceed while they run.
bool CMainFrame::SessionCloseWaiting() const { return m_closeDeferred && g_FastExit.load(); }

bool CMainFrame::ConfirmAutoShutdown()
{
    // Set before the question, so that neither a second close nor Destroy asks again. A refusal
    // also disarms the shutdown.
    g_ShutdownConfirmed.store(true);
    const bool ok = m_hooks.confirmAutoShutdown ? m_hooks.confirmAutoShutdown(*this)
                                                : ShowNotBuiltYet("CAutoShutdownConfirm") == kDialogOk;
    if (!ok)
        g_ShutdownArmed.store(false);
    return ok;
}

// Stores the bars, the placement and the split under the names that creation reads. It needs
// living panes, so closeEvent calls it before Destroy.
void CMainFrame::SaveLayout()
{
    const QByteArray state = saveState();
    WriteRegBinary("CommandBars", state.constData(), static_cast<size_t>(state.size()));
    // An untouched window keeps the stored placement as it was; the split and the bars are written
    // regardless.
    if (m_placementChanged)
        SaveWindowPlacement("Mainframe", this, false);
    const SplitSizes s = CurrentSplitSizes();
    char text[100];
    std::snprintf(text, sizeof text, "%d %d %d %d", s.upper, s.lower, s.left, s.right);
    WriteRegString("Isplit", text);
}

// Decides whether the window may close, through gates in this order: already destroyed, already
// closing, held by a command, nested loops, then the questions. Each gate but the first ignores
// the event, and the held and nested cases arrange for a later close.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_destroyed) {
        event->accept();
        return;
    }
    // The abort below runs the window's events while it waits: a second close
    // that arrives meanwhile (the timer's, the session end's) is the same close.
    if (m_closing) {
        event->ignore();
        return;
    }
    if (m_hooks.clearDopFlag)
        m_hooks.clearDopFlag();
    {
        std::lock_guard<std::mutex> lock(m_counterLock);
        // A fast exit passes this gate although a command still runs; the nesting test below then
        // catches it and makes the command's wait end.
        if (m_busyCount > 0 && !g_FastExit.load()) {
            // A long command pumps messages below us: close once it ends.
            m_closeRequested = true;
            event->ignore();
            return;
        }
    }
    if (DeferCloseWhileNested()) {
        event->ignore();
        return;
    }
    // After a start that failed there is nothing to ask, stop or save, so the close goes straight
    // to accept.
    if (g_UiReady.load()) {
        // For an armed shutdown that is not yet confirmed this one confirmation replaces the
        // ordinary questions. Once confirmed, a further close takes the other branch.
        if (g_ShutdownArmed.load() && cfg.shutdownConfirmSeconds > 0 && !g_ShutdownConfirmed.load() &&
            !g_FastExit.load()) {
            if (!ConfirmAutoShutdown()) {
                event->ignore();
                return;
            }
        } else if ((m_hooks.closeWindows && !g_FastExit.load() && !m_hooks.closeWindows()) || !AskClose()) {
            event->ignore();
            return;
        }
        m_closing = true;
        // The quick form, so leaving waits only briefly for sessions to end; m_closing is raised
        // around it because it runs events.
        AbortDownloads(false, true);
        m_closing = false;
        SaveLayout();
        if (m_hooks.clearActiveFiles)
            m_hooks.clearActiveFiles();
    }
    event->accept();
    Destroy();
}

// Ends the work of the frame once, though the object itself lives on until its destructor runs.
// The order matters: timer first, then tree state and list, and last the hook that clears the data
// they use.
void CMainFrame::Destroy()
{
    if (m_destroyed)
        return;
    // Set first, because the waits elsewhere in this class read it to see that they must stop.
    m_destroyed = true;
    // Reached with an unconfirmed shutdown when closeEvent skipped its questions, for example at a
    // fast exit. The window goes either way; a refusal merely disarms the shutdown.
    if (g_ShutdownArmed.load() && cfg.shutdownConfirmSeconds > 0 && !g_ShutdownConfirmed.load())
        ConfirmAutoShutdown();
    m_frameTimer.Stop();
    if (m_tree != nullptr)
        m_tree->SaveTreeState();
    // The clean-up below frees every group, the shown one too.
    if (m_list != nullptr)
        m_list->ReleaseForShutdown();
    if (m_hooks.destroy)
        m_hooks.destroy(*this);
}

// ---- Styles ---------------------------------------------------------------------------

void CMainFrame::ApplyTheme(const char* name)
{
    const ThemeRow& theme = FindTheme(name);
    m_qtStyle = QString::fromLatin1(theme.qtStyle);
    // The factory gives null for a style this Qt installation does not offer, and the present
    // style is then kept. The application takes ownership of the new one.
    if (QStyle* style = QStyleFactory::create(m_qtStyle))
        QApplication::setStyle(style);
    // Set after the style, because changing the style can replace the palette.
    QApplication::setPalette(ThemePalette(theme));
    update();
}

void CMainFrame::ApplyBarStyle(const char* name)
{
    const BarStyleRow& style = FindBarStyle(name);
    // Recorded even when there is no toolbar yet, so the choice is known before the bar is built.
    m_barStyle = style.paintTheme;
    if (m_toolbar != nullptr)
        m_toolbar->setStyleSheet(BarStyleSheet(style));
    update();
}

void CMainFrame::ApplyBarOptions(int bits)
{
    // Kept so that CustomizeToolbar can apply the same options after it rebuilds the bar.
    m_barOptions = bits;
    if (m_toolbar != nullptr) {
        const bool grippers = (bits & kBarOptionGrippers) != 0;
        m_toolbar->setMovable(grippers);
        m_toolbar->setFloatable(grippers);
        const bool flat = (bits & kBarOptionFlat) != 0;
        // The flat look belongs to the button and not the action, so each action's widget is
        // looked up; entries that are not tool buttons are passed over.
        for (QAction* action : m_toolbar->actions())
            if (auto* button = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(action)))
                button->setAutoRaise(flat);
    }
    update();
}
