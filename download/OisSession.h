#pragma once
// OisSession: the download session of one request block. The dispatcher makes
// one for every block it starts and runs it on its own connection thread. The
// session borrows a news client task from its group's context (Oig),
// connects it with bounded retries, enters the newsgroup with GROUP, runs the
// request (headers, one article) and gives the task back. Every failure ends
// in a result code (kDl* of download/DownloadResult.h) and a fixed error text
// the session keeps and shows on its status line.
//
// Waits (connect retries, connection waits, the reconnect pause, the
// unavailable retry) are interruptible waits on the transfer clock: the
// session's stop flag and the program's stopping flag end them at once, and
// tests shorten them through SetTransferWaitScale.
#include <atomic>
#include <cstdint>

class Nntp;
class NntpSession;
class Oig;
class TaskStatus;
class igclass;
class sib;
struct mrb;

constexpr int kOisErrorSize = 512;
constexpr int kOisLocationSize = 20;

class OisSession
{
public:
    explicit OisSession(Oig* context);
    ~OisSession();
    OisSession(const OisSession&) = delete;
    OisSession& operator=(const OisSession&) = delete;

    // The global session list (lock "OisListCS").
    void AddTrail();
    void Delink();

    // Borrows a task when it has none; when its session is the server's and
    // active, enters the newsgroup (enter set, kinds other than 64 and 128).
    // Else up to "Num. times to retry errors:" attempts (at least one).
    int ConnectWithRetries(bool enter);
    // One attempt: Nntp::Connect, then GROUP for kinds that need a newsgroup.
    int Connect();
    // 1 reconnected after a socket I/O error (-1), within the retry setting.
    int Reconnect(int status, int* tries);
    void SetError(int code, const char* location);
    void ReturnNntp(bool takeLock);
    void DropNntp();
    void MessageDone();
    // kDlStopped while stopping or cancelled at the current message, kDlDeleted
    // when deleted at it, else 0.
    int CancelState() const;
    // Frees the status line and the task, unlinks the block from the master
    // list and frees it (when the session still carries one).
    void Release();

    // ---- Fields ----
    OisSession* next = nullptr;  // global list ("OisListCS")
    OisSession* prev = nullptr;
    OisSession* nextInGroup = nullptr;  // the context's list (request lock)
    Oig* context = nullptr;
    igclass* group = nullptr;
    sib* server = nullptr;
    Nntp* task = nullptr;
    mrb* request = nullptr;
    char errorText[kOisErrorSize] = {};
    char errorLocation[kOisLocationSize] = {};
    TaskStatus* status = nullptr;
    int32_t reconnectCount = 0;
    std::atomic<int32_t> currentMessage{0};
    std::atomic<int32_t> deletedMark{0};
    std::atomic<int32_t> cancelledMark{0};
    std::atomic<int32_t> stop{0};
    void* thread = nullptr;  // the connection thread (the dispatcher's record)
    int newsgroup = -1;
    int32_t connectResult = 0;
    int32_t errorCode = 0;  // the session's error code (connection thread)
    // The connection the task works on, as other threads may stop it: set
    // once the task is connected, cleared before the task is given back or
    // freed. Sessions live until shutdown, so the pointer stays readable; the
    // task pointer is only compared with the session's owner.
    std::atomic<NntpSession*> liveSession{nullptr};
    std::atomic<Nntp*> liveTask{nullptr};
};

// GROUP on the task's session (not sent when already in it unless forced or
// "Force newsgroup select for each message").
int EnterNewsgroup(OisSession* session, bool force);
// Borrow, connect and enter in one step; low, high and count may be null.
int ConnectNewsgroup(OisSession* session, sib* server, const char* newsgroup, int64_t* low, int64_t* high,
                     int64_t* count);
// Stops the task's session with userStop and closes the session's own socket.
int StopOisSession(OisSession* session, int userStop);

// Walks the global session list under its lock.
using OisSessionVisit = void (*)(OisSession* session, void* user);
void ForEachOisSession(OisSessionVisit visit, void* user);
int CountOisSessions();

// The transfer waits in milliseconds are multiplied by scale (1 in the
// program; tests shorten them). Waits end early on the session's stop flag
// or the program's stopping flag.
void SetTransferWaitScale(double scale);
// Waits ms (scaled); false when ended by stop or the stopping flag.
bool TransferWait(int ms, const std::atomic<int32_t>* stop);
// Wakes every TransferWait (stop requests, shutdown).
void WakeTransferWaits();
