#pragma once
// The automatic scanner Gleanor: its mode, its state, the long-lived thread
// that decides when a pass runs, the pass over the servers and the per-server
// scans. Every clock, sleep, flag and frame post goes through GleanorSeam.h.
//
// The mode (0 stopped, 1 Run, 2 by schedule) is set by the window thread
// through SetGleanorMode and read by GetGleanorMode.
#include <atomic>
#include <cstdint>

class Nntp;
class mmoclass;
class sib;
struct NgEntry;

// ---- Mode and state -----------------------------------------------------------

// Gleanor's mode: 0 stopped, 1 run now, 2 run by the schedule.
void SetGleanorMode(int mode);
int GetGleanorMode();
// True while a Gleanor pass is in progress.
bool IsGleanorScanning();
// Run clicked while Gleanor runs makes every newsgroup due. A newsgroup whose
// scan began before the click records that scan's start as its date when it
// ends; this keeps it due all the same, so the click is never swallowed by the
// scan it came during (scanStart: when that newsgroup's scan began).
void KeepForcedRunDue(sib* server, int newsgroup, double scanStart);

constexpr int kGleanorScanTextSize = 512;

// The one scanner state record besides the mode.
struct GleanorStateRecord
{
    std::atomic<bool> passInProgress{false};    // RunGleanorPass runs
    std::atomic<int32_t> runningThreads{0};     // per-server threads started and not yet ended
    std::atomic<int32_t> openConnections{0};    // scanner connections held; never below 0
    std::atomic<bool> startSoundPlayed{false};  // the start event was given; the end event follows once
};
extern GleanorStateRecord GleanorState;

// Counter-lock changes of the two counts; the connection count stops at 0.
void AddGleanorThreads(int delta);
void AddGleanorConnections(int delta);
// The last status text of a finished newsgroup scan (copied under a lock).
void SetLastScanText(const char* text);
void GetLastScanText(char* out, int size);

// ---- Schedule ---------------------------------------------------------------

// The hour 0..23 of a local time value, counting a time 0.4 s below a full
// hour as that hour.
int GleanorHourOf(double localNow);
// The next scheduled hour counting from the current one, or -1 (setting 17 on
// or no hour set).
int NextScheduledHour();
// Scanning may start or go on now.
bool MayGleanorRun();
// The scanner is active at this moment (the status bar, the per-server scan).
bool IsGleanorActive();
// The message list's side of a mode change: it resets the automatic-refresh
// marks of the group it shows, so that the list reconsiders its refresh.
// Installed at start-up (null removes it: no list shows a group). Called on
// the window thread by SetGleanorMode.
using ShownGroupRefreshReset = void (*)();
void InstallShownGroupRefreshReset(ShownGroupRefreshReset reset);

// ---- The thread and the pass ------------------------------------------------

// The thread body: runs until the program stops.
void GleanorThread();
// One pass over the servers in scan order; returns when it has ended.
void RunGleanorPass();
// The most overdue newsgroup of the enabled interest groups on server (null:
// the scanning servers): its age in minutes with *entry (and *onServer, when
// given) set, or 0 with *entry null.
int PickNextNewsgroup(NgEntry** entry, sib* server, sib** onServer = nullptr);

// The thread's steps, which tests single-step. Begin: empty the texts, wait for
// the newsgroup data. IdleCycle: one 200 ms cycle of the idle state; Scan when
// a due check is to follow, Stop when the program stops. DueCheck: runs a pass
// when a newsgroup is due, else shows how long the scanner sleeps.
struct GleanorCycle
{
    int idleMinutes = 0;  // the expected idle time the cycles report
};
enum class GleanorIdle
{
    Again,
    Scan,
    Stop,
};
void GleanorThreadBegin();
GleanorIdle GleanorIdleCycle(GleanorCycle& cycle);
void GleanorDueCheck(GleanorCycle& cycle);
// The end-of-scan sound event: logged once after a start event when setting 76 is on.
void GleanorEndSound();

// Row 8 of the worker table: start, wake (a mode change) and join.
bool StartGleanorThread();
void WakeGleanorThread();
bool JoinGleanorThread(unsigned timeoutMs);

// ---- Per-server scan --------------------------------------------------------

// The per-server thread's body: scans server, then counts itself out.
void OneServerThread(sib* server);
// Scans one server; *started is set on its first newsgroup.
void OneServer7(sib* server, int* started);
// The priority vector of server: one signed byte per newsgroup index (the
// newsgroup-id counter + 801 of them), the highest group priority wanting
// newsgroup n on this server, 0 when none. Caller frees with memfree.
signed char* GetNewsgroupPriorities(sib* server, int* size);
// Asked between articles: true while the scan of newsgroup on server may go on.
// marks, when given, is written at most once a minute.
bool MayScanContinue(sib* server, int newsgroup, mmoclass* marks);
// The newsgroup a server's scan works in now, -1 for none (the transfer hook
// asks with the server alone).
int GetScanningNewsgroup(const sib* server);
// New-newsgroup check of server, at most every 12 hours.
void CheckForNewNewsgroups(sib* server, Nntp* task);
// True when server may start now beside the servers already scanning and the
// connection pool's live connections.
bool IsServerHostFree(sib* server);

// The order in which a pass takes the servers.
class ScanOrder
{
public:
    static constexpr int kSlots = 32;
    void Build();
    // The next server (also made the program's current server), or null at the
    // end of the walk, where the default server is made current again.
    sib* Next();
    int Count() const { return m_count; }

private:
    sib* m_servers[kSlots] = {};
    int m_next = -1;
    int m_count = 0;
    sib* m_default = nullptr;
    bool m_single = false;
    bool m_defaultGiven = false;
};
extern ScanOrder g_ScanOrder;
// The first server, in list order, not yet in order's first count slots whose
// effective priority is p and that matches kind (0 any, 2 connection type 2)
// or the dial-up entry name.
sib* FindServerAtPriority(int p, int kind, const char* entryName, sib* const* taken, int count);
