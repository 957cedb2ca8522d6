#pragma once
// The session pool: every NntpSession of the program in one list, newest
// first, with the session lock "SessionSection" over the list and the
// sessions' pool flags, the connection-limit census, the idle and I/O timers
// of the time-out thread, and the stop commands.
//
// Lock order: the dispatch lock, then the session lock, then the counter lock.
// The session lock is re-entrant for its owner thread.
#include <cstdint>

class Nntp;
class NntpSession;
class Oig;
class TaskStatus;
class sib;

// ---- The session lock ---------------------------------------------------------
// Takes the lock for the operation named by label (cut to 50 characters).
void SessionLock(const char* label);
// As SessionLock, giving up after tries rounds of 100 ms (false, not taken).
// One try never sleeps.
[[nodiscard]] bool SessionTryLock(const char* label, int tries);
// Releases one level; only the owner thread changes anything.
void SessionUnlock();

// One take of the session lock, released when the holder goes; Release ends
// it early.
class SessionLockHold
{
public:
    // Holds nothing.
    SessionLockHold() = default;
    explicit SessionLockHold(const char* label) : m_held(true) { SessionLock(label); }
    // As SessionTryLock: holds nothing when the tries run out.
    [[nodiscard]] static SessionLockHold TryTake(const char* label, int tries)
    {
        SessionLockHold hold;
        hold.m_held = SessionTryLock(label, tries);
        return hold;
    }
    ~SessionLockHold() { Release(); }
    SessionLockHold(SessionLockHold&& other) noexcept : m_held(other.m_held) { other.m_held = false; }
    SessionLockHold& operator=(SessionLockHold&&) = delete;
    SessionLockHold(const SessionLockHold&) = delete;
    SessionLockHold& operator=(const SessionLockHold&) = delete;

    explicit operator bool() const { return m_held; }

    void Release()
    {
        if (m_held) {
            m_held = false;
            SessionUnlock();
        }
    }

private:
    bool m_held = false;
};

// ---- Handing out sessions -------------------------------------------------------
// The session for a task: an idle session of the server connected with the
// wanted transport and port (preferring one already in the wanted group), else
// an idle one of the server to reconnect, else a new one. group may be null; the
// context's newsgroup is wanted then.
NntpSession* AllocateSession(sib* server, const char* group, TaskStatus* status, int reconnect, Oig* context);
// Lends a session a task kept from its last use to that task again: true
// when nobody has it (not active, not in use, no owner), after which it is
// active for owner with the status line. The caller holds the session lock.
bool ClaimIdleSession(NntpSession* session, Nntp* owner, TaskStatus* status, Oig* context);
// Destroys every session (shutdown).
void FreeAllSessions();
// Sessions in the pool.
int CountSessions();

// ---- Census ----------------------------------------------------------------------
struct SessionCensus
{
    int active = 0;  // connected and working, or about to connect
    int online = 0;
    int gleanor = 0;
    int send = 0;
    int idle = 0;  // connected, not working
};
// Counts over the sessions of one server; the caller holds the session lock.
SessionCensus Census(const sib* server);
// Online and send sessions of a server (all servers for null); online waiting
// starts at the dispatcher's queued requests for the server.
void OnlineSendCensus(const sib* server, int* onlineActive, int* onlineWaiting, int* sendActive, int* sendWaiting);
// Scanner sessions waiting, connected and working, or about to connect.
int CountGleanorSessions(const sib* server);
// Active online sessions not stopped (the main window's stop command). Never
// blocks: with the lock busy it answers the last count.
int activecount();
// Whether a new connection to the server may start beside the active ones.
bool oktocon(const sib* server);

// ---- Stops and timers --------------------------------------------------------------
// Stops every active online session. Never waits for a reader: sockets are shut
// down and their readers close them on the way out. Safe on the window thread.
void StopAllOnline();
// Stops one session (reason null: an abort).
void StopOnlineSess(NntpSession* session, const char* reason);
// One pass of the time-out check: I/O watch and idle timers of every session.
// While downloads are paused (AreDownloadsPaused) or the program stops, idle
// connected sessions are disconnected at this pass whatever their timers say.
void CheckTimeout();
// The time-out thread runs CheckTimeout every 500 ms from Start to Stop. Stop
// joins it within timeoutMs; false when it did not end in time.
bool StartCheckTimeoutThread();
bool StopCheckTimeoutThread(unsigned timeoutMs = 5000);

// ---- Reports ----------------------------------------------------------------------
// Writes the session report to path ("There are no sessions.\n" for none).
// False when the file could not be created or written (errno tells why).
bool ReportSessions(const char* path);
