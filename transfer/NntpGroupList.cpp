// The newsgroup-list downloads: LIST (the whole list of a server) and
// NEWGROUPS (the names new since the server's last check), both into the
// newsgroup table through the transfer hooks.
//
// A listing holds the table from its first name to its end. Only a LIST reply
// read to its final "." finishes as complete: then the server's bit leaves the
// newsgroups it did not list, and the last-check time moves. Anything else (an
// abort, a read failure, the program stopping) keeps the names read so far and
// takes no bit off, so an interrupted listing never loses a server's groups.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/SessionTrace.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"

namespace {

constexpr const char* kUnreachable = "Cannot access news server -- check specified address";
constexpr const char* kAbortText = "User requested abort while getting newsgroups";
// Status texts change every this many names: often enough for the eye, rarely
// enough that a list of 100,000 names is not slowed by the status lock.
constexpr int kStatusEvery = 64;

int ReplyTimeoutSeconds()
{
    const int seconds = cfg.ioTimeoutSeconds;
    return seconds > 0 ? seconds : 120;
}

// Takes a session of the pool for a list download on task.
NntpSession* TakeListSession(Nntp* task, sib* server, TaskStatus* status)
{
    // A session the task still holds (a scan's connection) is closed and
    // given back first, never left open without an owner.
    if (NntpSession* held = task->GetSession()) {
        DisconnectSession(held, 1);
        task->GiveBackSession();
    }
    NntpSession* session = AllocateSession(server, nullptr, status, 0, nullptr);
    session->SetOwner(task);
    session->SetOnline(task->IsOnline());
    session->SetSend(false);
    session->AddUse();
    task->SetSession(session);
    return session;
}

// Closes the session and gives it back to the pool.
void EndListSession(Nntp* task, NntpSession* session)
{
    session->ReleaseUse();
    DisconnectSession(session, 1);
    task->GiveBackSession();
}

// The name of a list line: up to its first blank or tab.
std::string LineName(const char* line, size_t length)
{
    size_t n = 0;
    while (n < length && line[n] != ' ' && line[n] != '\t') {
        n++;
    }
    return std::string(line, n);
}

// lead, the number and tail as the status text.
void ShowStatus(TaskStatus* status, const char* lead, int n, const char* tail)
{
    if (status == nullptr) {
        return;
    }
    char text[100];
    snprintf(text, sizeof(text), "%s%d%s", lead, n, tail);
    status->SetText(text);
}

// Marks the server failed and skips it for 10 minutes (a stop or a limit notice).
void BackOff(sib* server)
{
    server->SetConnectFailed(true);
    server->SetBackoff(10);
}

}  // namespace

int GetGroupList(Nntp* task, sib* server, bool markNew)
{
    if (task == nullptr) {
        return 1;
    }
    task->ClearErrorText();
    if (server == nullptr) {
        task->SetErrorText(kUnreachable);
        return 1;
    }
    evlclass* log = g_EventLog.load();
    TransferHooks& hooks = GetTransferHooks();
    TaskStatus* status = &GetGroupListStatus();
    char name[kSibTextSize];
    server->CopyDisplayName(name, sizeof(name));
    char text[kSibTextSize + 64];
    snprintf(text, sizeof(text), "Connecting to %s", name);
    status->SetText(text);
    status->SetActive(kTaskLevelDownload);
    NntpSession* session = TakeListSession(task, server, status);
    task->ClearAbort();
    task->SetListBusy(true);

    // Leaves before the table was taken: the connection failed.
    auto failConnect = [&](int result) {
        EndListSession(task, session);
        task->SetListBusy(false);
        status->Clear();
        return result;
    };
    LogEvent(log, kEventNntp, "(%d) Connecting to %s", session->GetNumber(), server->address);
    int rc = session->Connect_NNTP();
    if (rc == kConnectUnresolved) {
        LogEvent(log, kEventError, "%s", kUnreachable);
        task->SetErrorText(kUnreachable);
        return failConnect(1);
    }
    if (rc != kConnectOk) {
        LogEvent(log, kEventError, "(%d) Unable to connect to %s", session->GetNumber(), server->address);
        task->SetErrorText(session->GetErrorText());
        if (rc == kConnectStopped) {
            BackOff(server);
        }
        return failConnect(1);
    }

    // From here the table is held; every way out but the complete one ends
    // the span without taking any bit off.
    hooks.BeginNewsgroupList();
    auto endEarly = [&](int result) {
        EndListSession(task, session);
        hooks.EndNewsgroupNames(server, false);
        task->SetListBusy(false);
        status->Clear();
        return result;
    };
    LogEvent(log, kEventNntp, "Requesting list of newsgroup names");
    rc = session->io_write("LIST");
    if (rc != kIoOk) {
        LogEvent(log, kEventError, "Error %d writing request for names", rc);
        task->SetErrorText(session->GetErrorText());
        return endEarly(rc);
    }
    const int timeout = ReplyTimeoutSeconds();
    rc = session->io_readsts(timeout);
    if (rc != kIoOk) {
        LogEvent(log, kEventError, "Error getting server status");
        task->SetErrorText(session->GetErrorText());
        return endEarly(rc);
    }
    if (IsShuttingDown()) {
        return endEarly(0);
    }
    if (session->GetStatusCode() > 399) {
        task->SetErrorText(session->GetStatusLine());
        LogEvent(log, kEventError, "Server Error: %s", session->GetStatusLine());
        return endEarly(1);
    }

    LogEvent(log, kEventNntp, "Reading list of newsgroups");
    int names = 0;
    for (;;) {
        if (task->IsAbortRequested()) {
            LogEvent(log, kEventNntp, "%s", kAbortText);
            task->SetErrorText(kAbortText);
            return endEarly(kIoStopped);
        }
        const char* line = nullptr;
        size_t length = 0;
        rc = session->ReadDataLine(&line, &length, 2 * timeout, false);
        if (IsShuttingDown()) {
            return endEarly(0);
        }
        if (rc != kIoOk) {
            task->SetErrorText(session->GetErrorText());
            LogEvent(log, kEventError, "%s", session->GetErrorText());
            return endEarly(rc);
        }
        if (length == 1 && line[0] == '.') {
            break;
        }
        if (length >= 2 && line[0] == '.' && line[1] == '.') {
            line++;
            length--;
        }
        const std::string whole(line, length);
        const int count = ParseGroupCount(whole.c_str());
        hooks.AddServerNewsgroup(server, LineName(line, length).c_str(), static_cast<uint32_t>(count), markNew);
        names++;
        if (names % kStatusEvery == 0) {
            ShowStatus(status, "Got ", names, " newsgroup names");
        }
    }

    // The reply ended with its "." : the listing is complete.
    EndListSession(task, session);
    LogEvent(log, kEventNntp, "Got %d newsgroup names from server", names);
    hooks.EndNewsgroupNames(server, true);
    task->SetListBusy(false);
    server->lastNewGroupCheck = GetUtcNow();
    // The table is backed up at its next close.
    cfg.lastFullGroupList = 0;
    cfg.MarkChanged();
    cfg.SaveConfig();
    char done[100];
    snprintf(done, sizeof(done), "Got %d newsgroup names", names);
    status->SetText(done);
    status->SetFinal(done, kTaskCompleted);
    return 0;
}

namespace {

// What differs between the dialog's NEWGROUPS download and the scanner's.
struct NewNamesMode
{
    TaskStatus* status;  // null: no status line, busy or abort flags
    const char* connectTrace;
    const char* connectTrace2;
};

int FetchNewNames(Nntp* task, sib* server, const NewNamesMode& mode)
{
    evlclass* log = g_EventLog.load();
    TransferHooks& hooks = GetTransferHooks();
    TaskStatus* status = mode.status;
    const bool dialog = status != nullptr;
    task->ClearErrorText();
    if (server == nullptr) {
        task->SetErrorText(kUnreachable);
        return 1;
    }
    if (dialog) {
        char name[kSibTextSize];
        server->CopyDisplayName(name, sizeof(name));
        char text[kSibTextSize + 64];
        snprintf(text, sizeof(text), "Connecting to %s", name);
        status->SetText(text);
        status->SetActive(kTaskLevelDownload);
        task->ClearAbort();
        task->SetListBusy(true);
    }
    NntpSession* session = TakeListSession(task, server, status);
    auto leave = [&](int result) {
        EndListSession(task, session);
        if (dialog) {
            task->SetListBusy(false);
            status->Clear();
        }
        return result;
    };
    LogEvent(log, kEventNntp, "Getting updated list of newsgroup names");
    int rc = session->Connect_NNTP();
    if (rc == kConnectUnresolved) {
        SessionTrace(session, "%s = %d", mode.connectTrace, rc);
        LogEvent(log, kEventNntp, "%s", kUnreachable);
        task->SetErrorText(kUnreachable);
        return leave(rc);
    }
    if (rc != kConnectOk) {
        task->SetErrorText(session->GetErrorText());
        SessionTrace(session, "%s = %d", mode.connectTrace2, rc);
        LogEvent(log, kEventNntp, "(%d) Failed to connect to %s", session->GetNumber(), server->address);
        if (dialog && rc == kConnectStopped) {
            BackOff(server);
        }
        return leave(rc);
    }

    char date[64];
    FormatDate(date, "%N GMT", server->lastNewGroupCheck);
    rc = session->CmdNewgroups(date);
    // A refusal (4xx, 5xx) brings no list: it must not pass for an empty one.
    if (rc == kIoOk && session->GetStatusCode() >= 400) {
        task->SetErrorText(session->GetStatusLine());
        rc = 1;
    } else if (rc != kIoOk) {
        task->SetErrorText(session->GetErrorText());
    }
    if (rc != kIoOk) {
        SessionTrace(session, "%s = %d", dialog ? "GetNewNamesThread cmd_newsgroups" : "GetNewNames get list status",
                     rc);
        session->FreeReplyLines();
        LogEvent(log, kEventError, "Error %d while getting new name list", rc);
        return leave(rc);
    }

    const std::vector<std::string>& lines = session->GetReplyLines();
    if (dialog) {
        status->SetTotal(static_cast<int32_t>(lines.size()));
    }
    hooks.LockNewsgroupNames();
    int names = 0;
    bool aborted = false;
    for (const std::string& line : lines) {
        if (dialog && task->IsAbortRequested()) {
            LogEvent(log, kEventNntp, "%s", kAbortText);
            aborted = true;
            break;
        }
        const int count = ParseGroupCount(line.c_str());
        hooks.AddServerNewsgroup(server, LineName(line.data(), line.size()).c_str(), static_cast<uint32_t>(count),
                                 true);
        names++;
        if (dialog) {
            ShowStatus(status, "Getting newsgroup names (", names, ")");
            status->SetDone(names);
        }
    }
    hooks.EndNewsgroupNames(server, false);
    session->FreeReplyLines();
    if (aborted) {
        // The names not yet added would be missed for good if the check time moved.
        task->SetErrorText(kAbortText);
        return leave(kIoStopped);
    }
    server->lastNewGroupCheck = GetUtcNow();
    cfg.MarkChanged();
    cfg.SaveConfig();
    LogEvent(log, kEventNntp, "Finished getting new newsgroup names");
    EndListSession(task, session);
    if (dialog) {
        task->SetListBusy(false);
        char done[100];
        snprintf(done, sizeof(done), "Got %d newsgroup names", names);
        status->SetText(done);
        status->SetFinal(done, kTaskCompleted);
    }
    return 0;
}

}  // namespace

int GetNewNamesThread(Nntp* task, sib* server)
{
    if (task == nullptr) {
        return 1;
    }
    const NewNamesMode mode = {&GetGroupListStatus(), "GetNewNamesThread Connect status",
                               "GetNewNamesThread Connect status2"};
    return FetchNewNames(task, server, mode);
}

void GetNewNames(Nntp* task, sib* server)
{
    if (task == nullptr) {
        return;
    }
    const NewNamesMode mode = {nullptr, "GetNewNames Connect status", "GetNewNames Connect status2"};
    (void)FetchNewNames(task, server, mode);
}
