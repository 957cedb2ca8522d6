#include "ui/shell/CVantleApp.h"

#include <QSessionManager>
#include <QSocketNotifier>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "compose/EmailAccount.h"
#include "compose/Identity.h"
#include "compose/Signature.h"
#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/SystemIntegration.h"
#include "postproc/BackMP.h"
#include "scan/GleanorSeam.h"
#include "settings/Maintenance.h"
#include "shell/App.h"
#include "shell/AppFirstStart.h"
#include "shell/AppShellHooks.h"
#include "shell/CrashReport.h"
#include "shell/HelpOffer.h"
#include "shell/NotBuilt.h"
#include "shell/OpenStartupLog.h"
#include "shell/PlaceholdersSettings.h"
#include "transfer/sib.h"
#include "ui/base/DesktopOpener.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/decoding/CSpltWarn.h"
#include "ui/decoding/OpenNzbFile.h"
#include "ui/shell/AppFrameHooks.h"
#include "ui/shell/AutoShutdown.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/FirstStartWindows.h"
#include "ui/shell/HelpOfferBox.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/shell/Splash.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/Tip.h"
#include "ui/shell/UiScript.h"

namespace {

CVTApp* g_app = nullptr;
CMainFrame* g_frame = nullptr;

int WizardPlaceholderBox()
{
    int choice = ShowChoiceBox(nullptr, QString::fromUtf8(kWizardPlaceholderText), "Vantle",
                               MessageBoxIcon::Information, QStringList{"Continue", "Exit"}, 0, 1);
    return choice == 0 ? kDialogOk : kDialogCancel;
}

void PostHelpOffer(HelpOfferBlock* block) { PostFrameCommand(kCmfOfferHelp, block); }

bool FrameMinimised()
{
    CMainFrame* frame = TheMainFrame.load();
    // Read from any thread: the window state is a plain flag of the widget.
    return frame && frame->isMinimized();
}

int RunStartup(char* message, size_t size)
{
    InstallCrashReport(GetDataFolder());
    char ngPath[kStartPathSize] = {};
    char text[kStartMessageSize] = {};
    int result = vtinit(ngPath, text);
    if (result != kStartOk) {
        MarkStartupFailed();
        if (result == kStartDatabaseFailed) {
            // The next start asks for the data folder again.
            DeleteRegValue("DataPath");
            DeleteRegValue("SeparateDataDir");
        }
    }
    if (message && size) {
        std::strncpy(message, text, size - 1);
        message[size - 1] = '\0';
    }
    return result;
}

// ---- Session end -------------------------------------------------------------

// SIGTERM and SIGHUP (the session manager or a service manager ending the
// session) reach the window thread through a pipe: the handler only writes one
// byte, the notifier runs the session-end path as an event.
int g_sessionPipe[2] = {-1, -1};
bool g_sessionEndPending = false;
bool g_frameCreated = false;

void OnSessionSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: losing this byte loses nothing.
    [[maybe_unused]] ssize_t n = write(g_sessionPipe[1], &byte, 1);
    errno = saved;
}

// The session is ending: close at once, without questions, with the
// downloads paused as the menu command pauses them.
void QueryEndSession()
{
    if (g_FastExit.load())
        return;
    CMainFrame* frame = TheMainFrame.load();
    if (!frame) {
        // No frame yet: the close follows as soon as the creation returns.
        g_sessionEndPending = true;
        return;
    }
    LogEvent(g_EventLog.load(), kEventNote, "%s", "The session is ending");
    g_FastExit.store(true);
    // While the frame is still being made (the splash and the first-start
    // questions run their own event loops) the frame ends the questions and
    // closes once its creation has returned; nothing is downloading yet.
    if (g_frameCreated)
        frame->RunCommand(kIdPause);
    QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
}

void InstallSessionEnd(QApplication* app)
{
    if (g_sessionPipe[0] < 0 && pipe2(g_sessionPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_sessionPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char bytes[16];
        while (read(g_sessionPipe[0], bytes, sizeof bytes) > 0) {
        }
        QueryEndSession();
    });
    struct sigaction action = {};
    action.sa_handler = OnSessionSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    QObject::connect(app, &QGuiApplication::commitDataRequest, app, [](QSessionManager&) { QueryEndSession(); });
}

// The stop protocol and the clean-up run once, from the frame's destruction,
// or after a creation that failed before the frame could run them.
bool g_cleanedUp = false;

void StopAndCleanUp()
{
    if (g_cleanedUp)
        return;
    g_cleanedUp = true;
    StopLongLivedWorkers(g_FastExit.load(), nullptr);
    // The frame's accounts are saved; they are freed only when no worker may
    // still read them.
    if (WorkersAbandoned()) {
        SaveIdentities();
        SaveEmailAccounts();
    } else {
        FreeIdentities();
        FreeEmailAccounts(true);
    }
    FreeSignatures();
    ShutdownCleanup();
}

}  // namespace

CVTApp* TheApp() { return g_app; }

CVTApp::CVTApp(int& argc, char** argv) : QApplication(argc, argv), m_argc(argc), m_argv(argv) { g_app = this; }

CVTApp::~CVTApp() { g_app = nullptr; }

bool CVTApp::InitInstance()
{
    SetWindowThread();
    InstallSessionEnd(this);
    InstallBoxAnswers();
    StartUiScript();
    SetupProgramFolders();
    OpenStartupLog(GetDataFolder());
    RegisterNzbAssociation(GetExecutableFolder().c_str());
    ParseCommandWords(m_argc, m_argv);
    ApplyCrashSentinel();
    InstallShellHooks();
    InstallFrameTaskDisconnect(DisconnectFrameNewsTask);
    SetNewsgroupFetcher(NewsClientFetcher());
    InstallProgramFirstStartWindows();
    SetHelpOfferPoster(PostHelpOffer, FrameMinimised);
    SetSetupWizardBox(WizardPlaceholderBox);
    InstallBackgroundHoldTest([] { return IsGettingNewsgroups() || IsDatabaseRebuildRunning(); });

    FrameHooks hooks;
    hooks.checkFilesLeftOpen = CheckFilesLeftOpen;
    hooks.init = RunStartup;
    FillProgramFrameHooks(hooks);
    hooks.createStatusBar = [](CMainFrame& frame) {
        auto* panes = new StatusBarPanes(&frame);
        panes->setObjectName(QStringLiteral("StatusBarPanes"));
        panes->SetSources(ProgramStatusBarSources(frame));
        panes->Create();
        panes->Update();
        QObject::connect(&frame, &CMainFrame::timerTick, panes, &StatusBarPanes::Update);
    };
    hooks.splashWait = [](CMainFrame&, bool always) { RunSplashWait(always); };
    hooks.firstStartChain = [](CMainFrame&) { return RunFirstStartChain(DefaultFirstStartSteps(), nullptr); };
    hooks.clearDopFlag = [] { ClearDopFlag(kCrashSentinelBit); };
    hooks.clearActiveFiles = ClearActiveFiles;
    // Downloads finished with the automatic shutdown armed: the computer is
    // asked to power off once the user's data is saved (never forced).
    SetSystemShutdownStep([] {
        if (g_ShutdownArmed.load())
            RunAutomaticShutdown();
    });
    hooks.destroy = [](CMainFrame&) { StopAndCleanUp(); };
    hooks.showHelpOffer = [](void* block) { ShowHelpOffer(static_cast<HelpOfferBlock*>(block), TheMainFrame.load()); };
    hooks.showTip = [] { ShowTipOfTheDay(TheMainFrame.load()); };

    // The daily maintenance counts its start-up wait from here.
    SetMainFrameCreated(GetUtcNow());
    g_frame = new CMainFrame(std::move(hooks));
    InstallQtWindowServices(g_frame);
    // Attachments and addresses go to the desktop; .nzb files to the program's reader.
    DesktopOpener& opener = InstallDesktopOpener();
    opener.SetNzbReader(OpenNzbFile);
    opener.SetSplitFileNotice(ConfirmSplitFileLaunch);
    g_frame->setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its frame: a window hidden in the tray is not the
    // "last window closed" that would end the event loop by itself.
    connect(g_frame, &QObject::destroyed, this, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!g_frame->Create()) {
        delete g_frame;
        g_frame = nullptr;
        return false;
    }
    g_frame->ActivateFrame();
    g_frameCreated = true;
    if (g_sessionEndPending)
        QueryEndSession();
    return true;
}

int CVTApp::Run()
{
    int code = 0;
    if (InitInstance()) {
        // Under exec the frame's closes run at loop level 1; deeper, a modal
        // window or a wait is still on the stack.
        if (CMainFrame* frame = TheMainFrame.load())
            frame->SetOuterLoopLevel(1);
        code = exec();
    } else
        StopAndCleanUp();
    SetHelpOfferPoster(nullptr, nullptr);
    InstallFrameTaskDisconnect(nullptr);
    RemoveDesktopOpener();
    RemoveQtWindowServices();
    return code;
}
