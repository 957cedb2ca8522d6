#pragma once
// The download dispatcher. Every download but the scanner's own scans is a
// request block (mrb, requests/Mrb.h) handed to QueueMrb. The
// dispatcher keeps two lists: the master list (every block from queueing
// until it is freed) and the pending list (blocks waiting for a server). It
// gives each block a priority byte per server, and whenever a server has a
// free connection a pass (DispatchStep) starts one download session
// (OisSession) on one connection thread for the best waiting block. A block
// ends with its session: freed after success or a final failure, or back to
// the pending list for another server.
//
// Threads: the dispatcher thread starts with the first queued block; each
// running block has its connection thread. A registry counts them; the stop
// (KillDispatcher) raises a flag, sets the event, stops every session and
// joins within kWorkerJoinDeadlineMs.
//
// Locks: the dispatch lock, then the request lock, then the counter lock
// (core/ProgramFlags.h). The lists change only under the request lock.
//
// The pass and the server choice read the world through DispatchWorld, so
// tables step them with fake servers, clock and focus.
#include <cstdint>
#include <string>
#include <vector>

class IgBase;
class OisSession;
class Oig;
class sib;
struct mrb;

// True while download requests wait or work runs (a connection thread, a
// session starting, a part's end being reported, ready parts being merged).
bool AnyDownloadPending();
// Holds (true) or releases (false) the dispatcher: while held no pass runs.
// Holds nest; each hold is released once; the last release wakes it.
void SetDispatchPause(bool pause);

// ---- Queueing and the thread ---------------------------------------------------
// Takes ownership of a filled block: serial, master list, server assignment,
// pending list, then wakes the dispatcher (starting it for the first block).
// A header request for a context whose header request is pending is freed.
void DispatcherQueueMrb(mrb* block);
void StartDispatcher();
void DispatcherWake();
// How long the shutdown waits for the dispatcher and connection threads
// (the program's worker join deadline).
constexpr unsigned kDispatcherJoinDeadlineMs = 10000;
// Shutdown: ends the dispatcher thread and stops every session; blocks still
// queued are not served. Returns once every connection thread has ended or
// the join deadline passed.
// False when a thread did not end in time (it is left running, never killed).
[[nodiscard]] bool KillDispatcher(unsigned timeoutMs = kDispatcherJoinDeadlineMs);
// Installs the dispatcher as the request layer's RequestDispatch and the
// transfer layer's dispatcher answers (TransferHooks' CountServerPending goes
// through the program's hooks, which call CountServerPendingFor).
void InstallDispatcher();

// ---- Lists (request lock held by the caller unless takeLock) ---------------------
void InsMasterTail(mrb* block, bool takeLock);
void MasterDelink(mrb* block, bool takeLock);
void MrbChange(mrb* block, bool takeLock);
void RemovePending(mrb* block);
void InsertPendingAfter(mrb* block, mrb* after);
void AppendPending(mrb* block);
void InsertPendingByPriority(mrb* block);
void InsertPendingUrgent(mrb* block);
// Heads of the lists and the master count (request lock held).
mrb* GetPendingHead();
mrb* GetMasterHead();
int GetMasterCount();
// Waiting blocks whose best server is this one, when it has no free
// connection (see the session pool's use).
int CountServerPendingFor(const sib* server);

// ---- Server assignment and the pass ----------------------------------------------
// What a pass reads besides the lists.
struct DispatchServer
{
    int id = -1;
    int connectionsInUse = 0;  // sib::ConnectionsInUse
    int effectiveLimit = 0;    // sib::EffectiveConnectionLimit
    int onlineInUse = 0;
    int onlineLimit = 0;
    bool byteLimitOn = false;
    bool byteLimitReached = false;  // sib::ByteLimitReached(40000)
    bool countsHeaderBytes = false;
};
struct DispatchFocus
{
    Oig* context = nullptr;  // the displayed group's context
    int32_t record = 0;      // the focused row's record
    uint32_t flags = 0;      // its message flags
    int32_t setRecord = 0;   // the focused row's record when it heads a file set
};
class DispatchWorld
{
public:
    virtual ~DispatchWorld() = default;
    // The server with that id, or false.
    virtual bool GetServer(int id, DispatchServer* out) = 0;
    virtual DispatchFocus GetFocus() = 0;
    virtual bool OldestFirst() = 0;                // "Download oldest files first" (tag 429)
    virtual bool PreferShownGroup() = 0;           // tag 440
    virtual bool IsPaused() = 0;                   // either pause flag
    virtual bool IsRebuilding(IgBase* group) = 0;  // the group's record file is being rebuilt
};
// The program's world (servers, settings, the list's focus snapshot).
DispatchWorld& GetProgramDispatchWorld();
// The message list publishes its focus through a source it installs (null:
// nothing shown, the focus is empty).
using DispatchFocusSource = DispatchFocus (*)();
void SetDispatchFocusSource(DispatchFocusSource source);

// Fills the block's server mask and priority bytes by its group's kind.
void AssignServers(mrb* block);
// The free-server table: entry id set when that server is free.
struct FreeServers
{
    bool free[32] = {};
    bool any = false;
};
FreeServers FindFreeServers(DispatchWorld& world);
// The server for a block, or -1 (ChooseMrbServer).
int ChooseMrbServer(const mrb* block, const FreeServers& freeServers, DispatchWorld& world);
// One pass over the pending list. With start null it starts sessions itself;
// tests pass a start function that records the choice.
using DispatchStartFn = void (*)(mrb* block, int serverId, void* user);
bool DispatchStep(DispatchWorld& world, DispatchStartFn start = nullptr, void* user = nullptr);

// ---- Sessions ends ---------------------------------------------------------------
void StartServerSession(mrb* block, sib* server);
void StartGroupSession(mrb* block);
void DispatchComplete(OisSession* session);
// The retry rule, then the final failure (connection thread).
void DispatchFailure(OisSession* session, const char* text);
void RequeueOnOtherServer(OisSession* session, mrb* block);
// The connection thread's body and its fetch of one article.
void ServerConnectThread(OisSession* session);
int DispatchFetchMessage(OisSession* session, mrb* block, char* text, int size);

// ---- Counters --------------------------------------------------------------------
// The active-work count (its own lock).
void RaiseActiveWork();
void LowerActiveWork();
int GetActiveWork();
int GetWebFetchCount();

// ---- Failure lists -----------------------------------------------------------------
// Appends "%Q " date, the code's prefix and "@ %s (%s) ID=%d, Flags=%X,
// Mpm=%X, Rdc=%X, Subject=%s, Group=%s" to the download-failure list.
void RecordDownloadFailure(const mrb* block, int code, const char* errorText, const char* operation);
bool WriteFailureReport(const char* path);
std::vector<std::string> CopyDownloadFailures();
