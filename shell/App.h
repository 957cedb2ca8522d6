#pragma once
// The life of the main program seen from its engine: the command-line words,
// the crash sentinel that drops saved window layouts, the start-up routine
// `vtinit`, the stop protocol that ends the long-lived workers, and the
// shutdown routine `ShutdownCleanup`. The window side (the application object
// and the main frame) calls these on the window thread in this order:
//
//   ParseCommandWords, ApplyCrashSentinel       application start
//   vtinit                                       frame creation
//   StopLongLivedWorkers                         frame destruction
//   ShutdownCleanup, EndProcess                  after the frame is gone
//
// `ProgramTerminating` and `ProgramStopping` are g_Terminating and g_Stopping
// of core/ProgramFlags.h; the window thread is recorded there too.
#include <atomic>
#include <cstdint>
#include <string>

// ---- Command-line words ---------------------------------------------------------

// Each is set when its word was given: "run", "schedule", "icon" or
// "iconize", "trace".
extern std::atomic<int> StartRunning;
extern std::atomic<int> StartScheduled;
extern std::atomic<int> StartIconized;
extern std::atomic<int> TraceOn;

// Reads every argument after the program path: one leading '-' or '/' is
// skipped, the rest is compared ignoring case; anything else is ignored.
void ParseCommandWords(int argc, const char* const* argv);

// ---- Folders and the crash sentinel ----------------------------------------------

// While false the main frame and its splitters open with their default
// geometry instead of the saved one. True at start.
extern std::atomic<bool> RestorePlacements;

// The bit of "DOPFLAGS" that stays set while a run has not closed its main
// frame in order. The frame clears it at the start of every close.
inline constexpr uint32_t kCrashSentinelBit = 1;
// The saved layouts a run that did not close in order leaves behind.
inline constexpr const char* kSavedLayoutValues[7] = {"Mainframe", "MsgEdit",  "FlistRvw", "Isplit",
                                                      "Gallery",   "rowlstvw", "Msgread"};
// Tests and sets the sentinel. When it was set already, clears
// RestorePlacements, deletes the seven layout values and returns true.
bool ApplyCrashSentinel();

// Registers the running executable's folder (from /proc/self/exe) as "Path"
// when none is stored and sets the configuration's program folder to the
// folder that holds "ng.def" (ResourceFilePath); then the
// data folder as the application start knows it: "DataPath" when
// "SeparateDataDir" is 1 or more and "DataPath" is set, else the default
// "~/VantleData". The configuration load decides it for good later.
void SetupProgramFolders();
// The folder of the running executable ("/proc/self/exe"), no trailing '/'.
std::string GetExecutableFolder();
// Where the program's shipped data lie ("ng.def", "TIPS.TXT", "SPLASH.BMP",
// "News.txt"): "resources" beside the executable, else the source tree's
// "resources" one level up (a build folder), else the executable's folder.
std::string GetResourcesFolder();
// The first of those folders that holds name, else its path in GetResourcesFolder().
std::string ResourceFilePath(const char* name);

// ---- Start-up --------------------------------------------------------------------

inline constexpr int kStartPathSize = 400;     // the path buffer of vtinit
inline constexpr int kStartMessageSize = 600;  // the message buffer of vtinit

// Results of vtinit.
inline constexpr int kStartOk = 0;
inline constexpr int kStartNewsgroupFileFailed = 1;  // "ng.dat" could not be opened (another copy runs)
inline constexpr int kStartDatabaseFailed = 2;       // a database could neither be opened nor created

// The start-up routine. Builds the event log, loads the configuration,
// prepares the data folder, opens the id counters and the newsgroup table,
// reads the group lists and every group, opens the databases, and starts the
// long-lived workers. ngPath (kStartPathSize)
// receives the path of "ng.dat"; message (kStartMessageSize) is cleared and on
// failure receives the text for the user. Shows no window. Window thread only.
int vtinit(char* ngPath, char* message);

// A database opened by vtinit: its start-up log line, open and create
// operations (true when the database is usable), the message when both fail
// and the trace mark after it. Rows whose database is not built have no
// operations and are skipped silently.
struct StartupDatabase
{
    const char* logLine;
    bool (*open)();
    bool (*create)();
    const char* failureMessage;
    const char* traceMark;
};
inline constexpr int kStartupDatabaseCount = 5;
// The rows vtinit walks, in order.
const StartupDatabase* GetStartupDatabases();
// Test seam: replaces the rows (null restores the program's own).
void SetStartupDatabasesForTest(const StartupDatabase* rows);

// ---- Stop protocol -----------------------------------------------------------------

// All joins of the stop protocol share one deadline this long after ProgramStopping.
inline constexpr unsigned kWorkerJoinDeadlineMs = 10000;

// The stop protocol: raises ProgramTerminating, calls afterTerminating (the
// frame stops its timer there; may be null), waits 1 s (50 ms with fastExit)
// so that loops testing ProgramTerminating finish their step, raises
// ProgramStopping, wakes every worker of the table and joins them all against
// one deadline. True when every worker ended; false when one was abandoned
// (then WorkersAbandoned() stays true for the rest of the run).
bool StopLongLivedWorkers(bool fastExit, void (*afterTerminating)());
// True once a worker missed the join deadline.
bool WorkersAbandoned();
// Test seam: the join deadline and the terminating pause (0: the defaults).
void SetStopTimingForTest(unsigned deadlineMs, unsigned pauseMs, unsigned fastPauseMs);
// Test seam: called by StopLongLivedWorkers on its own thread right after it
// raises each flag, so the pause between them is timed where it happens
// rather than by a worker that may be scheduled late. Null (the default):
// nothing is called.
enum class StopFlag
{
    Terminating,
    Stopping
};
void SetStopFlagHookForTest(void (*hook)(StopFlag raised));

// A start-up that failed: raises both flags and the no-write flag, so that no
// data file is written from here on. Starts nothing and joins nothing.
void MarkStartupFailed();

// ---- Shutdown ---------------------------------------------------------------------

// The shutdown routine, after StopLongLivedWorkers. Closes "ng.dat" (with its
// daily backup), saves "Vantle.cfg" (nothing after a failed start-up),
// commits every changed group and closes the event file, then closes the
// stores and frees the program's pools and groups. After a missed join
// deadline it still closes "ng.dat", saves the configuration, commits the
// groups and closes the event file, but frees nothing a stray worker may
// still use. Window thread only, once.
void ShutdownCleanup();
// A step ShutdownCleanup runs once "ng.dat" is closed and "Vantle.cfg" saved,
// while the event file is still open: the window side starts the system
// shutdown there when downloads finished with it armed. Null for none.
void SetSystemShutdownStep(void (*step)());

// Ends the process with code. After an orderly shutdown the program-wide
// objects are torn down and the process exits normally; with an abandoned
// worker it leaves at once (no static destructors, which the stray worker
// could still reach), after flushing the standard streams.
[[noreturn]] void EndProcess(int code);
