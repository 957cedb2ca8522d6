#pragma once
// Oig: the online download context of one group. It owns the pool of idle,
// connected news client tasks (Nntp) that download sessions borrow and give
// back, so the next request of the group reuses a connection already in its
// newsgroup; it holds the newsgroup's article range from the last GROUP reply
// and the state of the running header download; it turns a header request
// into a request block; and it owns the status line header downloads report on.
//
// Liveness: every context has an id in a registry from construction until
// Destroy. Queued overview lines carry the id; the header thread acts on a
// line only through OigRef, which holds the context alive (Destroy waits for
// the last holder), so no line ever touches a destroyed context.
//
// Locks: the idle pool changes under the request lock; AllocateNntp also
// holds the session-pool lock (request lock first). Counters marked "counter
// lock" change under the program's counter lock.
#include <atomic>
#include <cstdint>

class IgBase;
class MsgBase;
class Nntp;
class OisSession;
class TaskStatus;
class igclass;
class mmoclass;
class sib;
struct mrb;

// Header option bits.
constexpr uint32_t kHdrOptBodies = 1;  // also download the article of every accepted header
constexpr uint32_t kHdrOptReset = 2;   // start again from scratch
constexpr uint32_t kHdrOptNewest = 4;  // newest articles first
constexpr uint32_t kHdrOptTag = 8;     // a caller's tag for the end-of-batch event

// The high end before any GROUP reply.
constexpr int64_t kOigInitialHigh = 4294967280LL;
// Largest header batch.
constexpr int kMaxHeaderBatch = 1000000;

class Oig
{
public:
    Oig();
    Oig(const Oig&) = delete;
    Oig& operator=(const Oig&) = delete;

    // Binds to the server with that id and its subscribed-newsgroup group of
    // newsgroup (made, kind 8, when missing); opens its base. 0 ok, 1 no server.
    int SetServerGroup(int serverId, int newsgroup);
    // Binds to an existing group; opens its base. 0.
    int SetGroup(igclass* group);
    // Gives a borrowed task back to the idle pool (tail), its session marked
    // inactive but still connected and in its newsgroup; under the request lock
    // (label "LMRBOIG3") when takeLock.
    void ReturnNntp(Nntp* task, bool takeLock);
    void SetHeaderOptions(int count, bool bodies, bool reset, bool newest, bool tag);
    void ClearHeaderOptions();
    // Queues a header request (nothing while one is pending). count <= 0 means 10.
    void QueueHeaderDownload(int count, bool bodies, bool reset, bool newest, bool tag);
    // Under the request lock ("LMRBOIG1"): sessions carrying a request plus requests pending.
    int ConnectedCount();
    int GetSessionCount() const { return sessionsWorking.load(std::memory_order_relaxed); }
    // Releases the idle tasks, the status line and the links; waits for every
    // OigRef holder; then deletes the context. The group calls it when it goes.
    static void Destroy(Oig* context);
    // Closes the connections the idle tasks keep (those nobody took since)
    // and deletes the tasks.
    void ReleaseIdleTasks();

    // ---- Header downloads (HeaderDownload.cpp) ----
    // Range arithmetic over the last GROUP reply and the group's last article:
    // 1 with from..to and the expected count, 0 nothing to fetch.
    int ComputeRange(int wanted, int batch, int64_t* from, int64_t* to, int64_t* expected, bool newest,
                     int64_t groupLast) const;
    void ShowHeaderTarget(mmoclass* marks, int batch);
    void ProcessHeader(const char* line, bool bodies);
    // Accept (true) or reject one overview line by the group's rules.
    bool ScreenHeader(const char* line, int serverId, int64_t article);
    void FinishHeaders();

    uint32_t GetId() const { return m_id; }
    TaskStatus* GetStatus() const { return status; }
    igclass* GetGroup() const { return group; }

    // ---- Fields ----
    OisSession* sessions = nullptr;  // this group's running sessions (request lock)
    igclass* group = nullptr;
    Nntp* idleTasks = nullptr;  // the pool of idle tasks (request lock)
    MsgBase* base = nullptr;
    std::atomic<int32_t> headerRequestPending{0};
    std::atomic<int64_t> low{0};
    std::atomic<int64_t> high{kOigInitialHigh};
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> lastSeen{0};
    sib* server = nullptr;
    std::atomic<int32_t> sessionsWorking{0};  // counter lock
    std::atomic<int32_t> headerWanted{0};
    std::atomic<uint32_t> headerOptions{0};
    std::atomic<int32_t> headersStored{0};
    std::atomic<int32_t> headersSeen{0};
    std::atomic<int32_t> requestsPending{0};  // counter lock
    std::atomic<int32_t> limited{0};
    std::atomic<int32_t> callerTag{0};
    std::atomic<int32_t> headersExcluded{0};
    TaskStatus* status = nullptr;

private:
    ~Oig();
    friend class OigRef;

    uint32_t m_id = 0;
};

// A hold on a live context found by id; empty when it is gone or going.
class OigRef
{
public:
    OigRef() = default;
    explicit OigRef(uint32_t id);
    ~OigRef();
    OigRef(OigRef&& other) noexcept;
    OigRef& operator=(OigRef&& other) noexcept;
    OigRef(const OigRef&) = delete;
    OigRef& operator=(const OigRef&) = delete;
    Oig* get() const { return m_context; }
    Oig* operator->() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }

private:
    Oig* m_context = nullptr;
};

// Lends a task for session (may be null) in newsgroup: the first connected
// task of the context's server already in that newsgroup, else the first
// connected one, else the pool's head, else a new task. Never null.
Nntp* AllocateNntp(Oig* context, OisSession* session, const char* newsgroup);
// Drops the context's queued overview lines (not its end markers) and clears
// its wanted count and options.
void AbortHeaders(Oig* context);
// Installs (true) or removes (false) the engine as the groups' maker of
// online contexts (interest/OnlineContexts.h). The program calls it at
// start-up before any group goes online, and removes it after the groups
// are gone.
void InstallOnlineContexts(bool install = true);
// The transfer layer's questions about a context (TransferHooks'
// IsOnlineContext and GetContextNewsgroup): whether it is a live context, and
// the newsgroup id of its subscribed newsgroup (-1 for other groups).
bool IsLiveContext(const Oig* context);
int GetContextNewsgroupId(const Oig* context);
// Live contexts (tests and the status bar's census).
int CountOnlineContexts();
// The status bar's "Online tasks": the sums of GetSessionCount (sessions)
// and ConnectedCount (connected) over every live context; either may be null.
void CountOnlineTasks(int* sessions, int* connected);
