#pragma once
// The one main window: three panes in two splitters (the navigation tree and
// the message list side by side above, the message pane below), the menu bar,
// the "Standard" toolbar and the status bar; the receiver of every internal
// command that workers post; and the owner of the close order.
//
// Who does what:
// - The application object makes the frame, fills FrameHooks (start-up steps,
//   queries, handlers it owns) and calls Create(). Hooks left empty do the
//   neutral thing (nothing running, nothing queued, start-up succeeds).
// - The status bar is built by the status code: Create() calls
//   hooks.createStatusBar(*this) right after the panes exist; it adds its panes
//   to statusBar(). The frame owns the one FrameTimer (100 ms): its tick runs
//   the frame's own work (size guard, command enabling), the message list's
//   work and then emits timerTick(), to which the status code connects; the
//   slower steps (ageing, idle time, automatic shutdown, schedules) follow.
// - Every message box goes through the platform's one box function.
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/FrameCommands.h"
#include "ui/shell/FrameTimer.h"

class CMainFrame;
class CNGTView;
class CRowListView;
class CMsgRView;
class QAction;
class QMenu;
class QSplitter;
class QToolBar;
class GleanorFrame;
class InternalCommandEvent;
class sib;

// Splitter sizes: outer rows (upper, lower) and inner columns (left, right).
struct SplitSizes
{
    int upper = 0;
    int lower = 0;
    int left = 0;
    int right = 0;
};

// The pane sizes of a start-up: isplit is the stored "Isplit" text or null,
// width and height those of the window's area. Rows fall back to half the
// height when out of range, columns to half the width; without a value the
// rows are 128 and 128 and the columns 228 and 108.
SplitSizes ComputeSplitSizes(const char* isplit, int width, int height);
// The sizes of a first start without a saved layout, from the work area:
// equal rows, a left column of at most 270.
SplitSizes DefaultSplitSizes(int workWidth, int workHeight);

// Gleanor's mode once the newsgroup table is loaded: 1 (run) when the command
// line asked to run, else 2 (schedule) when it asked for the schedule, else,
// when Gleanor starts with the program, 1 when the start-mode setting is on
// and 2 otherwise; 0 when no mode applies.
int ChooseGleanorStartMode(bool startRunning, bool startScheduled, bool startWithProgram, bool startModeSetting);

// The registry value that lists the toolbar buttons the user hid (command ids
// separated by blanks): buttons added in later versions show up by default.
inline constexpr const char* kHiddenToolbarButtons = "CommandBarsHidden";

// What the frame asks of the rest of the shell. Every member may be empty.
struct FrameHooks
{
    // --- start-up (in the order the frame calls them) ---
    std::function<bool()> checkFilesLeftOpen;             // false: nothing more is opened
    std::function<int(char* message, size_t size)> init;  // 0 good, 1 or 2 failed
    std::function<void(CMainFrame& frame, bool always)> splashWait;
    std::function<void(CMainFrame& frame)> createStatusBar;  // the status panes
    std::function<bool(CMainFrame& frame)> startupPassword;  // false: refused
    std::function<bool(CMainFrame& frame)> firstStartChain;  // false: close the program
    std::function<void(CMainFrame& frame)> afterFirstStart;  // loads, cache limits, rebuilt vectors
    std::function<void(CMainFrame& frame)> afterCreate;      // tray icon and the rest
    // --- what the close, the automatic shutdown and the timer ask ---
    // Closes the windows that ask before they go (the composers); false when
    // one stayed open, which cancels the close.
    std::function<bool()> closeWindows;
    std::function<bool()> isSending;
    std::function<bool()> anyDownloadPending;
    std::function<bool()> gleanorScanning;
    std::function<bool()> anyPostProcessingPending;
    std::function<bool(CMainFrame& frame)> confirmAutoShutdown;  // true: OK
    // True while anyone holds the message list's request lock.
    std::function<bool()> isRequestLockHeld;
    // The once-a-second schedule steps (scheduled downloads, automatic header fetch).
    std::function<void(CMainFrame& frame)> checkScheduledDownloads;
    std::function<void(CMainFrame& frame)> autoGetHeaders;
    std::function<void()> clearDopFlag;  // the crash sentinel
    std::function<void()> clearActiveFiles;
    // --- destruction: the worker stop protocol and clean-up ---
    std::function<void(CMainFrame& frame)> destroy;
    // --- internal commands owned elsewhere (each takes nothing over but block) ---
    std::function<void(void* block)> showHelpOffer;  // 0x2019; frees block
    std::function<void()> showTip;                   // 0x2024
    std::function<void()> newsgroupsRead;            // 0x2017, after the Gleanor start mode
    // Gleanor's mode (0 stop, 1 run, 2 by schedule); empty: SetGleanorMode.
    std::function<void(int mode)> setGleanorMode;
    // Asks the outbox to send again (a resume after a pause that interrupted
    // sending, "Send pending messages", 0x2018).
    std::function<void()> resumeSending;
    // The outbox records with a delivery pending (0x2013).
    std::function<int()> countPendingOutgoing;
    // Runs the work of a granted lock request (0x2023 and others) with the
    // lock held; the frame releases the lock afterwards.
    std::function<void(LockRequest& request)> lockGrantWork;
    // --- menu commands owned elsewhere: id to action; an id without one
    // shows that its window is not built yet ---
    std::map<int, std::function<void()>> commands;
};

class CMainFrame : public QMainWindow, public FrameCommandSink, public FrameCommands
{
    Q_OBJECT
public:
    explicit CMainFrame(FrameHooks hooks = {}, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Runs the creation: timer, start-up, panes, status bar, menus, toolbar,
    // styles, password, first-start chain. False when the creation failed;
    // after a failed start-up it returns true and a close is already posted.
    bool Create();
    // Shows the window the first time: the saved placement or maximised.
    void ActivateFrame();
    // True once Create() has returned (after the first-start questions and
    // everything the creation runs).
    bool IsCreationDone() const { return m_creationDone; }

    FrameHooks& Hooks() { return m_hooks; }

    // --- panes ---
    CNGTView* Tree() const { return m_tree; }
    CRowListView* List() const { return m_list; }
    CMsgRView* MessagePane() const { return m_pane; }
    QSplitter* OuterSplitter() const { return m_outer; }
    QSplitter* InnerSplitter() const { return m_inner; }
    // Applies sizes to the splitters.
    void SetSplitSizes(const SplitSizes& sizes);
    SplitSizes CurrentSplitSizes() const;
    // Makes the upper row one pixel higher and back, forcing a fresh layout.
    void NudgeSplitter();

    // --- close ---
    // Adds 1 to the busy count (release false) or takes 1 off (release true);
    // a close that came while busy runs when the count returns to 0.
    void HoldClose(bool release);
    int BusyCount() const;
    bool IsCloseRequested() const { return m_closeRequested.load(); }
    // The event-loop level at which nothing waits on the window thread's
    // stack: 1 under the application's exec, 0 (the default) where events are
    // run by hand. A close that arrives deeper (inside a modal dialog, a menu
    // or a wait) first ends the modal dialogs and menus, innermost first, and
    // runs again once their loops have returned: the frame never goes while a
    // window it owns still runs on the stack. Until Create() has returned
    // every close waits like that.
    void SetOuterLoopLevel(int level) { m_outerLoopLevel = level; }
    // True while such a close waits for the loops below it.
    bool IsCloseDeferred() const { return m_closeDeferred; }

    // --- commands ---
    QAction* Action(int id) const;
    QToolBar* StandardToolBar() const { return m_toolbar; }
    // Runs the command id as the menu would.
    void RunCommand(int id);
    // Brings every action's enabled state up to date (menu opening, timer tick).
    void UpdateCommandStates();
    // The "Get-newsgroups" and "Event-log" items of the menu bar.
    void SetMenuItemEnabled(int id, bool enabled);

    // Command-enable setters of the panes.
    void SetPrintEnabled(bool on);
    void SetFindEnabled(bool on);
    // Kept off while the program's find options hold no find text.
    void SetFindNextEnabled(bool on);
    // 32895, 32896, 32897, 32899: forced on when exactly one server is configured.
    void SetServerCommandEnabled(int id, bool on);
    // Any other command flag of the panes.
    void SetCommandEnabled(int id, bool on);
    bool CommandFlag(int id) const;
    void ResetSelectionCommands();
    // Which pane Find goes to: 0 none, 1 the message list, 2 the message pane.
    // The frame follows the keyboard focus: the list or the pane, whichever
    // had it last (the tree sets none).
    void SetFindTarget(int target) { m_findTarget = target; }
    int FindTarget() const { return m_findTarget; }

    // --- newsgroup lists and downloads ---
    // Fetches server's newsgroup list (fullList: all names, markNew passed on
    // to the table; else only names new since the last check) behind the
    // progress window, running the window's events until it reports or the
    // program stops; a close asked for meanwhile waits for the end. True on
    // success, also after the refusal while another fetch runs; false when
    // the program stops, and for a failed full list after its error box.
    bool GetNewsgroupList(sib* server, bool fullList, bool markNew);
    // The current server has an address; otherwise the server dialog asks
    // for one: true when it was given and the connection test passed.
    bool EnsureNewsServer();
    // Offers to test the connection to the current server and runs the test
    // on a worker while the window's events keep running; a close asked for
    // meanwhile waits for the end. False when the server has no address, the
    // test failed (after its box) or the program stops.
    bool TestServerConnection();
    // Some newsgroup is subscribed on the current server; otherwise asks how
    // to get a list (the default list or the server's) and gets it.
    bool EnsureNewsgroupList();

    // --- Gleanor ---
    // Whether a run may start: a server, a newsgroup list, an enabled interest
    // group with newsgroups in the table, and enough free disk space; each
    // refusal tells the user why.
    bool CanStartGleanor();
    void OnGleanorRun();       // menu 32872
    void OnGleanorSchedule();  // dashboard command 20009
    void OnGleanorStop();      // menu 32894

    // Stops all online work: the message list's downloads and every online
    // session, in up to three passes when thorough, while the dispatcher is
    // held. shutdown marks the close's call (logged differently).
    void AbortDownloads(bool thorough, bool shutdown);
    // True while an outgoing message is being sent, downloads are queued,
    // Gleanor is running and scanning, or post-processing is pending.
    bool IsBusyForShutdown() const;
    // The frame's timer (tests single-step it; the close count-down and the
    // minimise count-down are set through it).
    FrameTimer& Timer() { return m_frameTimer; }

    // The user's download pause (queue window, Pause and Resume commands):
    // a pause remembers whether the outbox was sending, a resume asks it to
    // send again when it was.
    void SetDownloadsPaused(bool pause);

    // Gleanor dashboard states.
    bool RunAllowed() const { return m_runAllowed.load(); }
    bool SkipAllowed() const { return m_skipAllowed.load(); }
    bool ScheduleAllowed() const { return m_scheduleAllowed.load(); }
    bool SuspendAllowed() const { return m_suspendAllowed.load(); }
    void SetDashboardRunning(bool running);
    // The scanner sleeps between passes (true) or scans (false); it may be
    // suspended while it waits for a scheduled hour. Window thread; the
    // scanner reaches them through the GleanorFrame the frame installs.
    void SetGleanorSleeping(bool sleeping);
    void EnableGleanorSuspend(bool enable);

    // --- styles ---
    void ApplyTheme(const char* name);
    void ApplyBarStyle(const char* name);
    void ApplyBarOptions(int bits);
    QString CurrentQtStyle() const { return m_qtStyle; }
    int CurrentBarStyle() const { return m_barStyle; }
    int CurrentBarOptions() const { return m_barOptions; }

    // --- FrameCommandSink / FrameCommands (any thread) ---
    void PostCommand(int code, void* block) override;
    void PostLockGrant(std::unique_ptr<LockRequest> request) override;
    void ShowErrorText(const char* text) override;

    // Counts of internal commands run, by code (tests and diagnostics).
    int CommandsRun(int code) const;

signals:
    // Every 100 ms on the window thread.
    void timerTick();
    // After an internal command ran (code).
    void internalCommandRan(int code);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The creation's steps; Create() marks their end.
    bool CreateSteps();
    void CreateClient();
    void CreatePanes();
    // Hands the message list its pane and the frame's command setters.
    void ConnectList();
    void ConnectPane();
    // Hands the tree the list and the frame's command setters.
    void ConnectTree();
    // "Find" and "Find next occurrence" go to the list or the pane, whichever
    // the keyboard focus moved into last (now: the new focus widget).
    void FollowFocus(QWidget* now);
    void CreateCommandBars();
    void RunInternalCommand(InternalCommandEvent& command);
    bool IsCommandEnabled(int id) const;
    void SaveLayout();
    bool AskClose();
    // A close arrived above the outer event loop (or during the creation):
    // ends the innermost menu or modal window and asks for the close again.
    // False when the close may run now.
    bool DeferCloseWhileNested();
    // A waiting close without questions: the frame's own waits end early.
    bool SessionCloseWaiting() const;
    void ShowNotBuilt(int id);
    // "Gleanor Interest Groups" (IGDlg), modal.
    void OpenInterestGroups();
    void CustomizeToolbar();
    // Fills the toolbar with the buttons not hidden by the user.
    void FillToolbar(const std::set<int>& hidden);
    void OnNewsgroupsRead();
    void SetGleanorModeNow(int mode);
    bool ConfirmAutoShutdown();
    // The destruction: the automatic-shutdown question, the tree's state and
    // the stop protocol of the application (hooks.destroy). Runs once.
    void Destroy();

    FrameHooks m_hooks;
    CNGTView* m_tree = nullptr;
    CRowListView* m_list = nullptr;
    CMsgRView* m_pane = nullptr;
    QSplitter* m_outer = nullptr;
    QSplitter* m_inner = nullptr;
    QToolBar* m_toolbar = nullptr;
    FrameTimer m_frameTimer;
    std::unique_ptr<GleanorFrame> m_gleanorStates;  // installed for the scanner while the frame lives
    std::map<int, QAction*> m_actions;
    std::map<int, bool> m_flags;
    int m_findTarget = 0;
    int m_sizeGuard = 3;
    bool m_placementChanged = false;
    bool m_created = false;
    bool m_creationDone = false;
    bool m_clientCreated = false;
    bool m_activated = false;
    bool m_destroyed = false;
    bool m_closing = false;
    int m_outerLoopLevel = 0;
    bool m_closeDeferred = false;
    QTimer m_closeRetry;  // asks for a deferred close again
    QString m_qtStyle;
    int m_barStyle = 0;
    int m_barOptions = 0;
    std::set<int> m_barDisabled;  // menu-bar items switched off ("Get-newsgroups", "Event-log")
    bool m_sendingWhenPaused = false;
    bool m_dbConvertAsked = false;

    mutable std::mutex m_counterLock;  // the busy count
    int m_busyCount = 0;
    std::atomic<bool> m_closeRequested{false};
    std::atomic<bool> m_runAllowed{true};
    std::atomic<bool> m_skipAllowed{false};
    std::atomic<bool> m_scheduleAllowed{true};
    std::atomic<bool> m_suspendAllowed{false};
    std::map<int, int> m_commandsRun;
};

// When Gleanor is actively scanning: says "You cannot do this while Gleanor is
// active" in an error box over window and returns true.
bool RefuseWhileGleanorActive(QWidget* window);

// The one main frame while it exists (set by its constructor, cleared by its destructor).
extern std::atomic<CMainFrame*> TheMainFrame;
