// Stand-ins until helper CORE's online contexts and download sessions land
// (every function below is CORE's: OisSession, EnterNewsgroup,
// ConnectNewsgroup, TransferWait, SetTransferWaitScale). Just enough for the
// article downloads to run on one task without a context pool.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "msglist/requests/Mrb.h"
#include "shell/newsgroups/NgTable.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/download/Oig.h"
#include "transfer/download/OisSession.h"
#include "transfer/sib.h"

namespace {

// Connects a download session to its news server, enters newsgroups and gives transfer threads one
// interruptible wait. ConnectNewsgroup is the way in: it drops a connection to another server,
// connects through the session's own Nntp task and sends GROUP through GroupOf. The newsgroup each
// session entered last is kept in a shared map, so that Reconnect and EnterNewsgroup can go back
// to it on a new connection. The waits share one lock and condition and end early on shutdown or
// on the caller's stop flag.
std::mutex g_waitLock;
std::condition_variable g_waitWake;
double g_waitScale = 1.0;
// The newsgroup each session last entered (the real session takes it from its context).
std::mutex g_groupLock;
// Keyed by the session's address, so the destructor must erase the entry; otherwise a later
// session allocated at the same address would inherit a foreign newsgroup.
std::map<const OisSession*, std::string> g_groups;

std::string LastGroup(const OisSession* session)
{
    std::lock_guard<std::mutex> hold(g_groupLock);
    auto it = g_groups.find(session);
    return it != g_groups.end() ? it->second : std::string();
}

void SetLastGroup(const OisSession* session, const std::string& name)
{
    std::lock_guard<std::mutex> hold(g_groupLock);
    if (name.empty())
        g_groups.erase(session);
    else
        g_groups[session] = name;
}

// An empty name counts as success without sending anything, which lets Reconnect work for a
// session that never entered a newsgroup. Reply 411 is the protocol's "no such newsgroup" and is
// kept apart from other failures.
int GroupOf(OisSession* session, const char* name)
{
    NntpSession* s = session->task != nullptr ? session->task->GetSession() : nullptr;
    if (s == nullptr)
        return kDlSocketError2;
    if (name == nullptr || name[0] == '\0')
        return 0;
    if (s->CmdGroup(name) == 0)
        return 0;
    return s->GetGroupReplyCode() == 411 ? kDlNoGroup : kDlGroupFailed;
}

}  // namespace

OisSession::OisSession(Oig* owner)
{
    context = owner;
    group = owner != nullptr ? owner->group : nullptr;
    server = owner != nullptr ? owner->server : nullptr;
    status = new TaskStatus();
}

OisSession::~OisSession()
{
    DropNntp();
    SetLastGroup(this, "");
    delete status;
}

void OisSession::AddTrail() {}
void OisSession::Delink() {}

int OisSession::ConnectWithRetries(bool enter)
{
    if (task != nullptr && task->IsConnected())
        return enter ? EnterNewsgroup(this, false) : 0;
    return Connect();
}

int OisSession::Connect()
{
    if (IsShuttingDown() || server == nullptr)
        return kDlConnectFailed;
    if (task == nullptr)
        task = new Nntp(true, false, context);
    if (task->Connect(server) != 0)
        return kDlConnectFailed;
    return 0;
}

// Answers 1 only when the new connection stands and the last newsgroup is entered again. The
// broken connection is closed whatever the answer is. Only kIoFailed uses up a try: with
// serverConnectTries at 3 and *tries starting at 0, three calls may reconnect and the fourth gives
// 0.
int OisSession::Reconnect(int code, int* tries)
{
    if (task == nullptr || task->GetSession() == nullptr)
        return 0;
    DisconnectSession(task->GetSession(), 3);
    if (code != kIoFailed || ++*tries > std::max<int>(cfg.serverConnectTries, 1) || stop.load() != 0)
        return 0;
    const std::string group = LastGroup(this);
    if (Connect() != 0)
        return 0;
    return GroupOf(this, group.c_str()) == 0 ? 1 : 0;
}

void OisSession::SetError(int code, const char* location)
{
    errorCode = code;
    CopyString(errorLocation, location != nullptr ? location : "", kOisLocationSize);
}

void OisSession::ReturnNntp(bool) {}

// Deletes the task, so a task given to a session must come from new or be taken out again before
// the session is destroyed. Clearing the pointer makes a second call harmless.
void OisSession::DropNntp()
{
    if (task == nullptr)
        return;
    DisconnectSession(task->GetSession(), 0);
    delete task;
    task = nullptr;
}

void OisSession::MessageDone()
{
    currentMessage.store(0);
    deletedMark.store(0);
    cancelledMark.store(0);
}

// A mark counts only while it equals the current message, so one left from an earlier message
// doesn't stop the next. Shutdown and cancelling are tested first and win over a deletion.
int OisSession::CancelState() const
{
    const int32_t current = currentMessage.load();
    if (IsShuttingDown() || (current != 0 && cancelledMark.load() == current))
        return kDlStopped;
    if (current != 0 && deletedMark.load() == current)
        return kDlDeleted;
    return 0;
}

void OisSession::Release() {}

// The newsgroup the connection is in now replaces the remembered one; a fresh connection, which is
// in none, falls back to the remembered name.
int EnterNewsgroup(OisSession* session, bool)
{
    NntpSession* s = session->task != nullptr ? session->task->GetSession() : nullptr;
    if (s == nullptr)
        return kDlSocketError2;
    if (s->GetCurrentGroup()[0] != '\0')
        SetLastGroup(session, s->GetCurrentGroup());
    return GroupOf(session, LastGroup(session).c_str());
}

int ConnectNewsgroup(OisSession* session, sib* server, const char* newsgroup, int64_t* low, int64_t* high,
                     int64_t* count)
{
    // Cleared before anything can fail, so a caller reads zeros and not stale numbers after an
    // error.
    for (int64_t* out : {low, high, count})
        if (out != nullptr)
            *out = 0;
    if (server != nullptr && session->server != server) {
        session->DropNntp();
        session->server = server;
    }
    if (session->ConnectWithRetries(false) != 0)
        return kDlConnectFailed;
    NntpSession* s = session->task->GetSession();
    // GROUP is skipped when the connection is already in the newsgroup; the numbers below then
    // come from the earlier reply.
    if (newsgroup != nullptr && newsgroup[0] != '\0' && std::strcmp(s->GetCurrentGroup(), newsgroup) != 0) {
        const int rc = GroupOf(session, newsgroup);
        if (rc != 0) {
            session->DropNntp();
            return rc;
        }
    }
    if (newsgroup != nullptr && newsgroup[0] != '\0')
        SetLastGroup(session, newsgroup);
    if (low != nullptr && high != nullptr)
        s->GetGroupNumbers(count, low, high);
    return 0;
}

void SetTransferWaitScale(double scale)
{
    std::lock_guard<std::mutex> hold(g_waitLock);
    g_waitScale = scale;
}

// True when the whole time passed, false when shutdown or the stop flag ended it. The scale
// shortens every wait alike: 2000 ms at a scale of 0.01 is 20,000 microseconds, or 20 ms.
bool TransferWait(int ms, const std::atomic<int32_t>* stop)
{
    std::unique_lock<std::mutex> hold(g_waitLock);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 * g_waitScale));
    // The condition is tested before sleeping and after each wakeup, so a flag already set returns
    // at once and a stray wakeup doesn't end the wait.
    g_waitWake.wait_until(hold, until, [&] { return IsShuttingDown() || (stop != nullptr && stop->load() != 0); });
    return !IsShuttingDown() && (stop == nullptr || stop->load() == 0);
}

void WakeTransferWaits() { g_waitWake.notify_all(); }
