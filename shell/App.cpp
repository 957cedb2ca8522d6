// The engine side of the program's life: command-line words, folders, the
// crash sentinel, the start-up routine, the stop protocol and the shutdown.
#include "shell/App.h"

#include <atomic>

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "compose/Outbox.h"
#include "compose/Remailer.h"
#include "core/ConfigAccessors.h"
#include "core/DiskSpace.h"
#include "core/EventLog.h"
#include "core/Globals.h"
#include "core/NamedLock.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/StartupLog.h"
#include "core/StatusInfo.h"
#include "core/SystemIntegration.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "decoding/PartsDb.h"
#include "download/Dispatcher.h"
#include "download/Multipart.h"
#include "download/Smi.h"
#include "interest/BlockDb.h"
#include "interest/DeleteQueue.h"
#include "interest/DupDb.h"
#include "interest/GroupLists.h"
#include "interest/MessageProcessing.h"
#include "newsgroups/NgTable.h"
#include "postproc/RdcSet.h"
#include "shell/AppShellHooks.h"
#include "shell/Workers.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "transfer/MhdLine.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/SslConnection.h"
#include "transfer/sib.h"

std::atomic<int> StartRunning{0};
std::atomic<int> StartScheduled{0};
std::atomic<int> StartIconized{0};
std::atomic<int> TraceOn{0};
std::atomic<bool> RestorePlacements{true};

namespace {

std::atomic<bool> g_workersAbandoned{false};
std::atomic<unsigned> g_deadlineMs{0};
std::atomic<unsigned> g_pauseMs{0};
std::atomic<unsigned> g_fastPauseMs{0};
std::atomic<void (*)(StopFlag)> g_stopFlagHook{nullptr};
std::atomic<const StartupDatabase*> g_databasesForTest{nullptr};

// The five databases. A row without operations is passed without a line or a
// mark. A database found damaged is deleted (the pending parts: set aside as
// "Parts.bad") by its Open and made by its Create; one that cannot be opened for
// another reason is kept, its Create refuses to replace it, and the start-up
// stops with the row's message.
constexpr StartupDatabase kDatabases[kStartupDatabaseCount] = {
    {"Opening undup database", undup::Open, undup::Create,
     "Unable to create database for duplicate file name checking.\r\n\r\nPlease try restarting Vantle.",
     "init:undup opened"},
    {"Opening undupcrc database", undupcrc::Open, undupcrc::Create,
     "Unable to create database for duplicate file signature checking.\r\n\r\nPlease try restarting Vantle.",
     "init:undup CRC opened"},
    {"Opening the undupmsg database", undupmsg::Open, undupmsg::Create,
     "Unable to create database for duplicate message checking.\r\n\r\nPlease try restarting Vantle.",
     "init:undupmsg opened"},
    {"Opening the pending parts database", [] { return PartsDb::Open() != 0; }, [] { return PartsDb::Create() != 0; },
     "Unable to create database for Gleanor multipart processing.\r\n\r\nPlease try restarting Vantle.",
     "init:part file open"},
    {"Opening the blocked sender database", BlockDb::Open, BlockDb::Create,
     "Unable to create database to store blocked sender information.\r\n\r\nPlease try restarting Vantle.",
     "init:starting threads"},
};

bool EqualsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void ParseCommandWords(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!word)
            continue;
        if (*word == '-' || *word == '/')
            ++word;
        if (EqualsNoCase(word, "schedule"))
            StartScheduled = 1;
        else if (EqualsNoCase(word, "run"))
            StartRunning = 1;
        else if (EqualsNoCase(word, "icon") || EqualsNoCase(word, "iconize"))
            StartIconized = 1;
        else if (EqualsNoCase(word, "trace"))
            TraceOn = 1;
    }
}

bool ApplyCrashSentinel()
{
    if (TestAndSetDopFlag(kCrashSentinelBit))
        return false;
    // The last run never closed its main window: its saved layouts may be
    // what brought it down, so this run opens with the defaults.
    RestorePlacements = false;
    for (const char* name : kSavedLayoutValues)
        DeleteRegValue(name);
    return true;
}

std::string GetExecutableFolder()
{
    char path[kPathSize] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path - 1))
        return std::string();
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (!slash)
        return std::string();
    *slash = '\0';
    return path[0] ? std::string(path) : std::string("/");
}

std::string GetResourcesFolder()
{
    const std::string exe = GetExecutableFolder();
    // Installed programs keep their data beside the executable; a build folder
    // of the source tree finds the tree's resources one level up.
    for (const std::string& candidate : {exe + "/resources", exe + "/../resources"}) {
        char resolved[PATH_MAX];
        if (realpath(candidate.c_str(), resolved) && access(resolved, R_OK | X_OK) == 0)
            return resolved;
    }
    return exe;
}

std::string ResourceFilePath(const char* name)
{
    const std::string exe = GetExecutableFolder();
    for (const std::string& folder : {exe + "/resources", exe + "/../resources", exe}) {
        std::string path = folder + "/" + name;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return GetResourcesFolder() + "/" + name;
}

void SetupProgramFolders()
{
    const std::string exe = GetExecutableFolder();
    if (!exe.empty())
        RegisterProgramPath(exe.c_str());
    // The program folder is where the default newsgroup list lies: the build
    // writes "ng.def" and "ng.cat" beside the executable, an installation
    // keeps them with the other shipped files.
    std::string programFolder = ResourceFilePath("ng.def");
    programFolder.erase(programFolder.rfind('/'));
    cfg.programFolder.Set(programFolder.c_str());

    char folder[kPathSize] = {};
    uint32_t separate = 0;
    bool separateRead = GetRegDword("SeparateDataDir", &separate) != 0;
    if (separateRead && static_cast<int32_t>(separate) >= 1 && GetRegString("DataPath", folder, sizeof folder) &&
        folder[0]) {
        SetDataFolder(folder);
        return;
    }
    GetDefaultDataFolder(folder, sizeof folder);
    SetDataFolder(folder);
}

// ---- Start-up ------------------------------------------------------------------------

const StartupDatabase* GetStartupDatabases()
{
    const StartupDatabase* rows = g_databasesForTest.load();
    return rows ? rows : kDatabases;
}

void SetStartupDatabasesForTest(const StartupDatabase* rows) { g_databasesForTest.store(rows); }

int vtinit(char* ngPath, char* message)
{
    WriteTraceFile("init", "init:starts");
    message[0] = '\0';
    ngPath[0] = '\0';

    if (!g_EventLog.load())
        g_EventLog.store(new evlclass(kProgramEventRingSize));
    LogEvent(g_EventLog.load(), kEventNote, "Initializing Vantle");
    // The web client's library, once and before any thread may fetch.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    g_StatusInfo.SetStatusText("Reading configuration");
    cfg.LoadConfig();
    if (TraceOn.load())
        cfg.debugTraceFiles = 1;

    StartupLog("Initializing interest groups");
    StartupLog("Checking temp file folders");
    CreateTempFolder(false);
    CreatePath((cfg.dataFolder.Get() + "/Hdrinfo").c_str(), true);

    StartupLog("Opening the code index file");
    if (!g_i4id.open()) {
        // Numbers handed out now would repeat in the next run: no start.
        CopyString(message, "Unable to open the code index file \"IdNums.dat\".\r\n\r\nPlease try restarting Vantle.",
                   kStartMessageSize);
        return kStartDatabaseFailed;
    }

    StartupLog("Opening the newsgroup file");
    g_StatusInfo.SetStatusText("Reading project information");
    char reason[100] = {};
    if (!g_NgTable.Open(ngPath, reason, sizeof reason)) {
        StartupLog("Cannot open %s;  %s", ngPath, reason);
        std::snprintf(message, kStartMessageSize,
                      "Another copy of Vantle is already running.\r\n\r\nUnable to open %s\n(%s)", ngPath, reason);
        return kStartNewsgroupFileFailed;
    }

    // The Temp folder is emptied only once "ng.dat" is locked: before that
    // another copy may be running and downloading into it.
    StartupLog("Cleaning out temp folder -- %s/Temp/", cfg.dataFolder.Get().c_str());
    int deleted = CleanTempFolder();
    StartupLog("%d temp files were deleted", deleted);

    // Every group is listed before the workers that walk the groups start.
    StartupLog("Opening the interest group file");
    ReadGroupLists();
    WriteTraceFile("init", "init:read interests");

    const StartupDatabase* rows = GetStartupDatabases();
    for (int i = 0; i < kStartupDatabaseCount; ++i) {
        const StartupDatabase& row = rows[i];
        if (!row.open && !row.create)
            continue;
        StartupLog("%s", row.logLine);
        bool usable = (row.open && row.open()) || (row.create && row.create());
        if (!usable) {
            CopyString(message, row.failureMessage, kStartMessageSize);
            return kStartDatabaseFailed;
        }
        WriteTraceFile("init", row.traceMark);
    }

    // The remailers are read last, before the sender that reads them starts.
    LoadRemailers();
    StartWorkers();

    WriteTraceFile("init", "init:finished");
    StartupLog("Finished vtinit");
    return kStartOk;
}

void MarkStartupFailed()
{
    g_StartupFailed = true;
    g_Terminating = true;
    g_Stopping = true;
}

// ---- Stop protocol ----------------------------------------------------------------------

void SetStopTimingForTest(unsigned deadlineMs, unsigned pauseMs, unsigned fastPauseMs)
{
    g_deadlineMs = deadlineMs;
    g_pauseMs = pauseMs;
    g_fastPauseMs = fastPauseMs;
}

void SetStopFlagHookForTest(void (*hook)(StopFlag raised)) { g_stopFlagHook.store(hook); }

bool WorkersAbandoned() { return g_workersAbandoned.load(); }

namespace {
void FlagRaised(StopFlag flag)
{
    if (void (*hook)(StopFlag) = g_stopFlagHook.load())
        hook(flag);
}
}  // namespace

bool StopLongLivedWorkers(bool fastExit, void (*afterTerminating)())
{
    // Deletions the user asked for are done first, within the join deadline.
    WaitDeleteQueueEmpty(g_deadlineMs.load() ? g_deadlineMs.load() : kWorkerJoinDeadlineMs);
    g_Terminating = true;
    FlagRaised(StopFlag::Terminating);
    if (afterTerminating)
        afterTerminating();
    unsigned pause =
        fastExit ? (g_fastPauseMs.load() ? g_fastPauseMs.load() : 50u) : (g_pauseMs.load() ? g_pauseMs.load() : 1000u);
    SleepMs(pause);
    // The image loader is not built yet: nothing to stop before the flag.
    g_Stopping = true;
    FlagRaised(StopFlag::Stopping);
    WakeWorkers();
    // The downloads end before the workers are joined: the dispatcher stops
    // every session and joins its connection threads, then the combine thread
    // ends its decode threads.
    const unsigned deadline = g_deadlineMs.load() ? g_deadlineMs.load() : kWorkerJoinDeadlineMs;
    const bool downloadsEnded = KillDispatcher(deadline);
    StopCombineThread();
    const bool fileSetsEnded = StopRdcWorkers(deadline);
    bool ended = JoinWorkers(deadline) && downloadsEnded && fileSetsEnded;
    if (!ended)
        g_workersAbandoned = true;
    return ended;
}

// ---- Shutdown -------------------------------------------------------------------------------

namespace {
std::atomic<void (*)()> g_systemShutdownStep{nullptr};
}  // namespace

void SetSystemShutdownStep(void (*step)()) { g_systemShutdownStep.store(step); }

void ShutdownCleanup()
{
    const bool abandoned = g_workersAbandoned.load();
    // These are the user's data and settings: they are written even when a
    // worker was abandoned. None of them frees anything a worker may reach.
    cfg.ClearSearchHistories();
    cfg.saveNeeded = 1;
    if (g_NgTable.IsOpen())
        g_NgTable.Close(true);
    cfg.SaveConfig();
    igCommitAll();
    if (void (*step)() = g_systemShutdownStep.load())
        step();
    CloseEventFile();

    if (abandoned) {
        // A worker still runs: the counters are written, every pool, list and
        // object stays, and the process ends without static destructors.
        g_i4id.Flush(true);
        return;
    }

    // The stores and pools of the landed subsystems, in order; the owners not
    // built yet have nothing to close.
    undupmsg::Close();
    undup::Close();
    undupcrc::Close();
    BlockDb::Close();
    PartsDb::Close();
    FreeRdcSets();
    FreeSmiItems();
    // Queued deletions hold their groups; none is left once the workers ended.
    ClearDeleteQueue();
    // The outbox's list waiting for delivery names records of its group.
    FreePendingDelivery();
    ForgetOutbox();
    igDeleteAll();
    // Articles still queued for processing go back to the pool before it is freed.
    GetMsgList().DelAllMessages();
    MhdFreeAll();
    MessageFreeAll();
    MdFreeAll();
    FreeLockWaiters();
    g_i4id.close();
    FreeDstList();
    // The tasks give their sessions back before the pool frees them.
    FreeNntpTasks();
    FreeAllSessions();
    g_NgTable.Shutdown();
    FreeDusList();
    FreeRemailers();
    FreeSibList();
    // After a failed start another copy may own the Temp folder.
    if (!g_StartupFailed.load())
        CleanTempFolder();
    FreeSecureEraseBuffer();
    curl_global_cleanup();
    SslCleanup();
    RemoveShellHooks();
    delete g_EventLog.exchange(nullptr);
}

void EndProcess(int code)
{
    std::fflush(nullptr);
    if (g_workersAbandoned.load())
        _exit(code);
    TeardownProgramGlobals();
    std::exit(code);
}
