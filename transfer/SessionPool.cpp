// The session pool: the list of sessions, the session lock, handing sessions
// out, the connection-limit waits, the census, the stops, the time-out thread
// and the session report.
#include "transfer/SessionPool.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPoolAccess.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

constexpr int kLockLabelSize = 51;

// The session lock: re-entrant for its owner, with the label of the holder.
struct SessionLockState
{
    std::mutex guard;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
    char label[kLockLabelSize] = {};
};

SessionLockState& LockState()
{
    static SessionLockState state;
    return state;
}

// The list head; changed and walked under the session lock.
NntpSession* g_SessionList = nullptr;
std::atomic<int> g_LastActiveCount{0};

WorkerThread& TimeoutThread()
{
    static WorkerThread thread;
    return thread;
}

void TakeOwnership(SessionLockState& state, const char* label)
{
    state.owner = std::this_thread::get_id();
    state.depth = 1;
    CopyString(state.label, label != nullptr ? label : "", kLockLabelSize);
}

void SaveTaskStatus(TaskStatus* status, char* text, int size, int* state, int* level)
{
    text[0] = '\0';
    *state = kTaskIdle;
    *level = 0;
    if (status != nullptr) {
        status->GetText(text, size);
        *state = status->GetState();
        *level = status->GetLevel();
    }
}

void RestoreTaskStatus(TaskStatus* status, const char* text, int state, int level)
{
    if (status == nullptr) {
        return;
    }
    status->SetText(text);
    if (state == kTaskActive) {
        status->SetActive(level);
    }
}

void ShowWaiting(TaskStatus* status, const char* text)
{
    if (status != nullptr) {
        status->SetText(text);
        status->SetFinal(text, kTaskError);
    }
}

}  // namespace

// ---- The session lock ---------------------------------------------------------------

void SessionLock(const char* label)
{
    SessionLockState& state = LockState();
    std::unique_lock<std::mutex> hold(state.guard);
    if (state.depth > 0 && state.owner == std::this_thread::get_id()) {
        state.depth++;
        return;
    }
    state.released.wait(hold, [&state] { return state.depth == 0; });
    TakeOwnership(state, label);
}

bool SessionTryLock(const char* label, int tries)
{
    SessionLockState& state = LockState();
    std::unique_lock<std::mutex> hold(state.guard);
    if (state.depth > 0 && state.owner == std::this_thread::get_id()) {
        state.depth++;
        return true;
    }
    for (int i = 0; i < tries; i++) {
        if (state.depth == 0) {
            TakeOwnership(state, label);
            return true;
        }
        if (i + 1 < tries) {
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            hold.lock();
        }
    }
    return false;
}

void SessionUnlock()
{
    SessionLockState& state = LockState();
    std::lock_guard<std::mutex> hold(state.guard);
    if (state.depth <= 0 || state.owner != std::this_thread::get_id()) {
        return;
    }
    if (--state.depth == 0) {
        state.owner = std::thread::id();
        state.label[0] = '\0';
        state.released.notify_all();
    }
}

// ---- The list -------------------------------------------------------------------------

void SessionPoolAccess::Link(NntpSession* session)
{
    SessionLockHold hold("constructor");
    session->m_next = g_SessionList;
    g_SessionList = session;
}

void SessionPoolAccess::Unlink(NntpSession* session)
{
    SessionLockHold hold("destructor");
    for (NntpSession** p = &g_SessionList; *p != nullptr; p = &(*p)->m_next) {
        if (*p == session) {
            *p = session->m_next;
            break;
        }
    }
    session->m_next = nullptr;
}

void SessionPoolAccess::Reuse(NntpSession* s, int transport, int port, TaskStatus* status, int reconnect, Oig* context)
{
    s->m_owner = nullptr;
    if (s->m_transport != transport || s->m_port != port) {
        s->Disconnect(1);
    }
    s->m_transport = transport;
    s->m_port = port;
    s->m_active.store(true);
    s->m_errorText[0] = '\0';
    s->m_idleTicks.store(0);
    s->m_abort.store(false);
    s->m_stopped.store(false);
    s->m_stopReason[0] = '\0';
    s->m_context = context;
    s->m_taskStatus = status;
    s->m_reconnect = reconnect;
    s->m_replyLines.clear();
    s->m_lastReceive = 0;
    s->m_online.store(context != nullptr && GetTransferHooks().IsOnlineContext(context));
}

NntpSession* AllocateSession(sib* server, const char* group, TaskStatus* status, int reconnect, Oig* context)
{
    char wanted[kSessionGroupSize] = {};
    if (group != nullptr) {
        CopyString(wanted, group, sizeof(wanted));
    } else if (context != nullptr) {
        int id = GetTransferHooks().GetContextNewsgroup(context);
        if (id >= 0 && !GetTransferHooks().GetNewsgroupName(id, wanted, sizeof(wanted))) {
            wanted[0] = '\0';
        }
    }
    int transport = kTransportPlain;
    int port = server != nullptr ? server->port : 119;
    if (server != nullptr && server->ssl != 0) {
        transport = kTransportSsl;
        port = server->sslPort;
    }
    NntpSession* chosen = nullptr;
    {
        SessionLockHold hold("AllocateSession");
        NntpSession* second = nullptr;
        NntpSession* fallback = nullptr;
        for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
            if (s->GetServer() != server || s->IsActive() || s->GetUseCount() > 0) {
                continue;
            }
            bool matches = s->IsConnected() && s->GetTransport() == transport && s->GetPort() == port;
            if (!matches) {
                fallback = s;  // the last one met is the oldest
                continue;
            }
            if (wanted[0] == '\0' || strcmp(s->GetCurrentGroup(), wanted) == 0) {
                chosen = s;
                break;
            }
            if (second == nullptr) {
                second = s;
            }
        }
        if (chosen == nullptr) {
            chosen = second != nullptr ? second : fallback;
        }
        if (chosen != nullptr) {
            SessionPoolAccess::Reuse(chosen, transport, port, status, reconnect, context);
            return chosen;
        }
    }
    char host[kSessionHostSize] = {};
    if (server != nullptr) {
        server->GetConnectName(host, sizeof(host));
    }
    return new NntpSession(host, server != nullptr ? server->port : 119, server, status, reconnect, context);
}

bool ClaimIdleSession(NntpSession* session, Nntp* owner, TaskStatus* status, Oig* context)
{
    if (session == nullptr || session->IsActive() || session->GetUseCount() > 0 || session->GetOwner() != nullptr)
        return false;
    const bool online = session->IsOnline();
    SessionPoolAccess::Reuse(session, session->GetTransport(), session->GetPort(), status,
                             SessionPoolAccess::Reconnect(session), context);
    session->SetOnline(online);
    session->SetOwner(owner);
    return true;
}

void FreeAllSessions()
{
    for (;;) {
        NntpSession* s;
        {
            SessionLockHold hold("FreeAllSessions");
            s = g_SessionList;
        }
        if (s == nullptr) {
            return;
        }
        delete s;  // unlinks itself
    }
}

int CountSessions()
{
    SessionLockHold hold("CountSessions");
    int n = 0;
    for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
        n++;
    }
    return n;
}

// ---- Census ---------------------------------------------------------------------------

SessionCensus Census(const sib* server)
{
    SessionCensus census;
    SessionLockHold hold("Census");
    for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
        if (s->GetServer() != server) {
            continue;
        }
        bool counted = (!SessionPoolAccess::IsWaiting(s) && SessionPoolAccess::IsConnectedFlag(s)) ||
                       SessionPoolAccess::IsPending(s);
        if (!counted) {
            continue;
        }
        if (s->IsOnline()) {
            census.online++;
        } else if (s->IsSend()) {
            census.send++;
        } else {
            census.gleanor++;
        }
        if (s->IsActive() || SessionPoolAccess::IsPending(s)) {
            census.active++;
        } else {
            census.idle++;
        }
    }
    return census;
}

void OnlineSendCensus(const sib* server, int* onlineActive, int* onlineWaiting, int* sendActive, int* sendWaiting)
{
    int oa = 0;
    int ow = CountServerPending(server);
    int sa = 0;
    int sw = 0;
    {
        SessionLockHold hold("OnlineSendCensus");
        for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
            if (server != nullptr && s->GetServer() != server) {
                continue;
            }
            if (!s->IsOnline() && !s->IsSend()) {
                continue;
            }
            bool waiting = SessionPoolAccess::IsWaiting(s);
            bool working = (SessionPoolAccess::IsConnectedFlag(s) && s->IsActive()) || SessionPoolAccess::IsPending(s);
            if (s->IsOnline()) {
                oa += working ? 1 : 0;
                ow += waiting ? 1 : 0;
            } else {
                sa += working ? 1 : 0;
                sw += waiting ? 1 : 0;
            }
        }
    }
    if (onlineActive != nullptr) {
        *onlineActive = oa;
    }
    if (onlineWaiting != nullptr) {
        *onlineWaiting = ow;
    }
    if (sendActive != nullptr) {
        *sendActive = sa;
    }
    if (sendWaiting != nullptr) {
        *sendWaiting = sw;
    }
}

int CountGleanorSessions(const sib* server)
{
    SessionLockHold hold("CountGleanorSessions");
    int n = 0;
    for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
        if ((server != nullptr && s->GetServer() != server) || !s->IsGleanor()) {
            continue;
        }
        if (SessionPoolAccess::IsWaiting(s) || (SessionPoolAccess::IsConnectedFlag(s) && s->IsActive()) ||
            SessionPoolAccess::IsPending(s)) {
            n++;
        }
    }
    return n;
}

int activecount()
{
    SessionLockHold hold = SessionLockHold::TryTake("activecount", 1);
    if (!hold) {
        return g_LastActiveCount.load();
    }
    int n = 0;
    for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
        if (s->IsActive() && s->IsOnline() && !s->IsStopped()) {
            n++;
        }
    }
    hold.Release();
    g_LastActiveCount.store(n);
    return n;
}

bool oktocon(const sib* /*server*/)
{
    // Every server is reached over the LAN here: a new connection never
    // conflicts with the ones that are open.
    return true;
}

// ---- Task use ---------------------------------------------------------------------------

void NntpSession::SesInactive(bool takeLock)
{
    if (GetUseCount() > 0) {
        return;
    }
    FlushLineBytes();
    SessionLockHold hold = takeLock ? SessionLockHold("SesInactive") : SessionLockHold();
    if (m_active.load()) {
        if (m_server != nullptr) {
            LogEvent(g_EventLog.load(), kEventSession, "(%d) Session has become inactive %s", m_number,
                     m_server->address);
        } else {
            LogEvent(g_EventLog.load(), kEventSession, "(%d) Session has become inactive", m_number);
        }
        m_replyLines.clear();
        m_active.store(false);
    }
    m_owner = nullptr;
    m_taskStatus = nullptr;
    if (m_connected.load()) {
        int idle = m_server != nullptr ? m_server->idleSeconds : 60;
        if (cfg.holdDialup == 0) {
            int programIdle = cfg.idleHangUpMinutes * 60;
            if (programIdle > 0 && programIdle < idle) {
                idle = programIdle;
            }
        }
        // An idle time of 0 keeps no idle connection: it drops at the next check.
        m_idleTicks.store(idle > 0 ? 2 * idle : 1);
    }
}

bool NntpSession::reactivate()
{
    if (IsOnline()) {
        WaitForByteLimit();
    }
    if (IsOnline() || IsSend()) {
        waitforlimit();
    }
    m_pending.store(false);
    SessionLockHold hold("reactivate");
    if (IsConnected()) {
        m_idleTicks.store(0);
        if (m_server != nullptr) {
            LogEvent(g_EventLog.load(), kEventSession, "(%d) Session has been reactivated to %s", m_number,
                     m_server->address);
        } else {
            LogEvent(g_EventLog.load(), kEventSession, "(%d) Session has been reactivated", m_number);
        }
        return true;
    }
    return false;
}

void NntpSession::WaitForByteLimit()
{
    if (m_server == nullptr) {
        return;
    }
    char saved[kTaskTextSize];
    int state = 0;
    int level = 0;
    SaveTaskStatus(m_taskStatus, saved, sizeof(saved), &state, &level);
    bool waited = false;
    while (!IsStopped() && !IsShuttingDown() && m_server->ByteLimitReached(kSibTransferReserve)) {
        char name[kSibTextSize];
        m_server->CopyDisplayName(name, sizeof(name));
        if (!waited) {
            LogEvent(g_EventLog.load(), kEventSession, "(%d) Waiting for download byte limit on %s", m_number, name);
            waited = true;
        }
        char text[kTaskTextSize];
        snprintf(text, sizeof(text), "Waiting, reached download byte limit for %s", name);
        ShowWaiting(m_taskStatus, text);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!m_server->ByteLimitReached(kSibTransferReserve)) {
            LogEvent(g_EventLog.load(), kEventSession, "(%d) Finished waiting for download limit", m_number);
            break;
        }
    }
    if (!waited) {
        return;
    }
    if (IsStopped()) {
        if (m_taskStatus != nullptr) {
            m_taskStatus->SetFinal("Stopped at your request", kTaskStopped);
        }
    } else {
        RestoreTaskStatus(m_taskStatus, saved, state, level);
    }
}

void NntpSession::waitforlimit()
{
    m_waiting.store(true);
    char saved[kTaskTextSize];
    int state = 0;
    int level = 0;
    SaveTaskStatus(m_taskStatus, saved, sizeof(saved), &state, &level);
    bool waited = false;
    evlclass* log = g_EventLog.load();
    while (!IsStopped()) {
        SessionLockHold hold("waitforlimit");
        if (IsShuttingDown() || m_server == nullptr)
            break;
        bool connected = IsConnected();
        int onlineLimit = m_server->maxOnline;
        int limit = m_server->EffectiveConnectionLimit();
        auto overLimit = [&](const SessionCensus& c) {
            return connected ? (c.online > onlineLimit || c.active > limit)
                             : (c.online >= onlineLimit || c.active >= limit);
        };
        SessionCensus census = Census(m_server);
        if (overLimit(census) && census.idle > 0) {
            for (NntpSession* s = g_SessionList; s != nullptr && census.online >= onlineLimit;
                 s = SessionPoolAccess::Next(s)) {
                if (s == this || s->GetServer() != m_server || SessionPoolAccess::IsWaiting(s) ||
                    !SessionPoolAccess::IsConnectedFlag(s) || !s->IsOnline() || s->IsActive()) {
                    continue;
                }
                LogEvent(log, kEventSession, "(%d) Disconnecting idling session %d", m_number, s->GetNumber());
                s->Disconnect(10);
                census.online--;
            }
            census = Census(m_server);
        }
        bool stillOver = IsOnline() ? overLimit(census) : census.active >= limit + (connected ? 1 : 0);
        if (!stillOver) {
            m_pending.store(true);
            m_waiting.store(false);
            RestoreTaskStatus(m_taskStatus, saved, state, level);
            hold.Release();
            if (waited) {
                LogEvent(log, kEventSession, "(%d) Finished waiting to connect", m_number);
            }
            return;
        }
        char name[kSibTextSize];
        m_server->CopyDisplayName(name, sizeof(name));
        if (!waited) {
            waited = true;
            LogEvent(log, kEventSession, "(%d) Waiting for disconnections due to connection limit", m_number);
            LogEvent(log, kEventSession, "(%d) Waiting for connection to %s", m_number, name);
            char list[400] = "Active sessions:";
            for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
                if (s->GetServer() == m_server && s->IsActive() && s->IsOnline() && s != this) {
                    size_t used = strlen(list);
                    snprintf(list + used, sizeof(list) - used, " %d", s->GetNumber());
                }
            }
            LogEvent(log, kEventSession, "(%d) %s", m_number, list);
        }
        hold.Release();
        char text[kTaskTextSize];
        snprintf(text, sizeof(text), "Waiting, connection limit to %s is %d", name, onlineLimit);
        ShowWaiting(m_taskStatus, text);
        for (int i = 0; i < 5 && !IsStopped() && !IsShuttingDown(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    m_waiting.store(false);
}

// ---- Stops -------------------------------------------------------------------------------

void NntpSession::Stop(const char* reason) { StopOnlineSess(this, reason); }

void SessionPoolAccess::StopNow(NntpSession* s, const char* reason, bool abort)
{
    CopyString(s->m_stopReason, reason != nullptr ? reason : "Abort", sizeof(s->m_stopReason));
    s->m_stopped.store(true, std::memory_order_release);
    if (abort) {
        s->m_abort.store(true);
    }
    if (reason != nullptr && s->m_taskStatus != nullptr) {
        s->m_taskStatus->SetFinal("Stopped at your request", kTaskStopped);
    }
    // The window thread only shuts the handles down; the reader closes them.
    bool had = s->CloseTransport(!IsWindowThread());
    if (had && s->m_server != nullptr && !IsShuttingDown()) {
        s->m_server->AdjustConnectedCount(-1);
    }
    s->m_hasSocket.store(false);
    s->m_connected.store(false);
}

void StopAllOnline()
{
    LogEvent(g_EventLog.load(), kEventNote, "Stopping all online sessions");
    SessionLockHold hold("stopallonline");
    for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
        if (!s->IsActive() || !s->IsOnline() || s->IsStopped()) {
            continue;
        }
        LogEvent(g_EventLog.load(), kEventSession, "Stopping online session %d", s->GetNumber());
        SessionPoolAccess::StopNow(s, "Stopped at your request", false);
    }
}

void StopOnlineSess(NntpSession* session, const char* reason)
{
    if (session == nullptr) {
        return;
    }
    if (reason != nullptr) {
        LogEvent(g_EventLog.load(), kEventNote, "User command: Stopping session %d", session->GetNumber());
    } else {
        LogEvent(g_EventLog.load(), kEventNote, "Abort: Stopping session %d", session->GetNumber());
    }
    SessionLockHold hold("stoponlinesession");
    if (!session->IsActive() || session->IsStopped()) {
        return;
    }
    SessionPoolAccess::StopNow(session, reason, true);
}

// ---- Time-outs ---------------------------------------------------------------------------

void SessionPoolAccess::TimeOut(NntpSession* s)
{
    s->m_timedOut.store(true);
    // This is a worker: it may close, unless the reader is inside, which it
    // wakes; the reader then reports the time-out.
    bool had = s->CloseTransport(true);
    if (had && s->m_server != nullptr && !IsShuttingDown()) {
        s->m_server->AdjustConnectedCount(-1);
    }
    char text[kSessionTextSize];
    snprintf(text, sizeof(text), "Timeout while waiting for I/O to %s", s->m_host);
    if (!s->IsOnline() || cfg.logServerIo != 0) {
        LogEvent(g_EventLog.load(), kEventError, "%s", text);
    }
    OfferHelp(165, text);
    s->m_connected.store(false);
    s->m_hasSocket.store(false);
}

void CheckTimeout()
{
    const SessionLockHold hold = SessionLockHold::TryTake("checktimeout", 1);
    if (!hold) {
        return;
    }
    bool dropIdle = IsShuttingDown() || AreDownloadsPaused();
    for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
        SessionPoolAccess::CloseOrphans(s);
        std::atomic<int>& io = SessionPoolAccess::IoTicks(s);
        int ticks = io.load();
        while (ticks > 0 && !io.compare_exchange_weak(ticks, ticks - 1)) {
        }
        if (ticks == 1) {
            SessionPoolAccess::TimeOut(s);
        }
        std::atomic<int>& idle = SessionPoolAccess::IdleTicks(s);
        if (s->IsActive() || idle.load() <= 0) {
            continue;
        }
        int left = idle.fetch_sub(1) - 1;
        sib* server = s->GetServer();
        bool overLimit = server != nullptr && server->GetConnectedCount() > server->EffectiveConnectionLimit();
        if (left <= 0 || dropIdle || overLimit) {
            s->Disconnect(60);
        }
    }
}

bool StartCheckTimeoutThread()
{
    return TimeoutThread().Start(
        "CheckTimeout",
        [](WorkerThread& self, void*) {
            while (self.Sleep(500)) {
                CheckTimeout();
            }
        },
        nullptr, nullptr);
}

bool StopCheckTimeoutThread(unsigned timeoutMs) { return TimeoutThread().Stop(timeoutMs); }

// ---- Report ---------------------------------------------------------------------------------

namespace {
// Closes a report file; false when any write to it failed.
bool CloseReport(FILE* file)
{
    const bool failed = ferror(file) != 0;
    return fclose(file) == 0 && !failed;
}
}  // namespace

bool ReportSessions(const char* path)
{
    FILE* file = fopen(path, "w");
    if (file == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> dispatch(GetDispatchLock());
    SessionLockHold hold("ReportSessions");
    if (g_SessionList == nullptr) {
        fputs("There are no sessions.\n", file);
        return CloseReport(file);
    }
    int onlineActive = 0;
    int onlineWaiting = 0;
    int sendActive = 0;
    int sendWaiting = 0;
    OnlineSendCensus(nullptr, &onlineActive, &onlineWaiting, &sendActive, &sendWaiting);
    fprintf(file, "GleanorCount=%d, OnlineCount=%d, OnlineWaiting=%d, SendCount=%d, SendWaiting=%d\n",
            CountGleanorSessions(nullptr), onlineActive, onlineWaiting, sendActive, sendWaiting);
    for (NntpSession* s = g_SessionList; s != nullptr; s = SessionPoolAccess::Next(s)) {
        fprintf(file,
                "%lX: Online=%d,Connected=%d,Active=%d,HasSocket=%d,Pending=%d,Reconnect=%d,Waiting=%d,Abort=%d\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)), s->IsOnline() ? 1 : 0,
                SessionPoolAccess::IsConnectedFlag(s) ? 1 : 0, s->IsActive() ? 1 : 0,
                SessionPoolAccess::HasSocketFlag(s) ? 1 : 0, SessionPoolAccess::IsPending(s) ? 1 : 0,
                SessionPoolAccess::Reconnect(s), SessionPoolAccess::IsWaiting(s) ? 1 : 0, s->IsAborted() ? 1 : 0);
    }
    return CloseReport(file);
}
