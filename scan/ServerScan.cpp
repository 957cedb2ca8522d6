// The scan of one server: its newsgroups by priority on a connection of its
// own, with bounded reconnection and back-off; the question the download loops
// ask between articles; the order of the servers and which may scan together.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/PlayingFileLog.h"
#include "core/ProgramFlags.h"
#include "core/StatusInfo.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "scan/Gleanor.h"
#include "scan/GleanorScan.h"
#include "scan/GleanorSeam.h"
#include "storage/mmoclass.h"
#include "transfer/DownloadLog.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"

// Scans one server and decides which servers are scanned in what order. OneServer7 builds a
// priority vector, then runs a step machine that picks a newsgroup, checks it, connects when
// needed, scans it and picks again, until nothing is left to pick or a stop, a skip or repeated
// failures end it. While a newsgroup is read, MayScanContinue answers whether to go on. ScanOrder
// must be built before Next hands out its servers. The scans share the table of newsgroups in work
// and the time of the last minute check, both atomic.
ScanOrder g_ScanOrder;

namespace {

// The newsgroup each server's scan works in, -1 for none.
std::atomic<int32_t> g_scanning[32] = {};
// Fills the table during static initialization, because the zeros it starts with would read as
// newsgroup 0 being scanned on each server.
bool g_scanningInit = [] {
    for (auto& n : g_scanning)
        n.store(-1);
    return true;
}();

// Local time of the last once-a-minute check of MayScanContinue.
std::atomic<double> g_lastMinuteCheck{0};

// Spare entries beyond the last newsgroup id: with a last id of 1200 the vector has 2001 entries,
// indexes 0 to 2000.
constexpr int kPriorityExtra = 801;
constexpr int kNewsgroupIdCounter = 0;  // the i4id counter of newsgroup ids

// An id outside 0 to 31 has no slot and is ignored; GetScanningNewsgroup answers -1 for such a
// server.
void SetScanning(const sib* server, int newsgroup)
{
    if (server != nullptr && server->id >= 0 && server->id < 32)
        g_scanning[server->id].store(newsgroup);
}

void ScanText(sib* server, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ScanText(sib* server, const char* format, ...)
{
    // vsnprintf cuts a longer text at 511 characters and still ends it with a zero.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    server->SetScanText(text);
}

bool IsStopping() { return GetGleanorSeam().IsStopping(); }

// The scan may use the current hour: Run, or by schedule in a scheduled hour,
// with downloads running and disk space to spare.
bool ScanMayGoOn()
{
    GleanorSeam& world = GetGleanorSeam();
    if (world.IsPaused() || world.IsGroupShortOfDisk())
        return false;
    const int mode = GetGleanorMode();
    if (mode == 1)
        return true;
    // In mode 2 the scan may run while the next scheduled hour is the present local hour; any mode
    // other than 1 and 2 refuses.
    return mode == 2 && NextScheduledHour() == GleanorHourOf(world.LocalNow());
}

// The scanning connection is closed, idle time 1 when the scanner stays active.
void CloseTask(Nntp& task, int idle)
{
    if (task.GetSession() != nullptr)
        DisconnectSession(task.GetSession(), idle);
}

int DueNewsgroups(sib* server) { return NgCountDue(server); }

}  // namespace

// ---- Priorities ------------------------------------------------------------------------------------

signed char* GetNewsgroupPriorities(sib* server, int* size)
{
    // Returns a vector indexed by newsgroup id that the caller must release with memfree. A
    // counter below zero is taken as zero, so the size is at least 801.
    const int n = std::max(g_i4id.lastvalue(kNewsgroupIdCounter), 0) + kPriorityExtra;
    auto* vector = static_cast<signed char*>(memalloc(static_cast<size_t>(n), "Priongvec"));
    if (vector == nullptr) {
        *size = 0;
        // With no vector OneServer7 picks no newsgroup and goes to its finish.
        return nullptr;
    }
    memset(vector, 0, static_cast<size_t>(n));
    *size = n;
    // An id that does not fit the 32-bit mask gives bit 0. The server test on each newsgroup then
    // fails, and the whole vector stays zero.
    const uint32_t bit = server->id >= 0 && server->id < 32 ? 1u << server->id : 0;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind != kIgInterest || group->enabled == 0)
            continue;
        if (group->allServers == 0 && (group->serverMask & bit) == 0)
            continue;
        // Clamped so that the value fits a signed char: a priority of 200 is stored as 127, a
        // negative one as 0.
        const int priority = std::clamp(group->priority, 0, 127);
        // The walk starts before index 0 and also ends at the first index beyond the vector, so a
        // newsgroup with an id past the spare room cannot cause a write outside it.
        for (int i = group->NextNewsgroup(-1); i >= 0 && i < n; i = group->NextNewsgroup(i)) {
            NgEntry* entry = NgGetEntry(i);
            if (entry == nullptr)
                continue;
            // The highest priority wins whatever the order of the groups: 20 and 50 on the same
            // newsgroup give 50.
            if ((entry->Servers() & bit) != 0 && priority > vector[i])
                vector[i] = static_cast<signed char>(priority);
        }
    }
    return vector;
}

// ---- May the scan go on ----------------------------------------------------------------------------

bool MayScanContinue(sib* server, int newsgroup, mmoclass* marks)
{
    // Pause, disk space and byte limit are tested first because each leaves its reason in the
    // action text; the later refusals are silent.
    GleanorSeam& world = GetGleanorSeam();
    if (world.IsPaused()) {
        g_StatusInfo.SetActionText("Downloads have been paused");
        return false;
    }
    if (world.IsGroupShortOfDisk()) {
        g_StatusInfo.SetActionText("Suspended due to low free disk space");
        return false;
    }
    if (server == nullptr)
        return false;
    if (server->ByteLimitReached(kSibTransferReserve)) {
        char text[200];
        snprintf(text, sizeof text, "%s", server->GetByteLimitText());
        g_StatusInfo.SetActionText(text);
        return false;
    }
    const double local = world.LocalNow();
    double last = g_lastMinuteCheck.load();
    // The time is shared by the scans of all servers. When several threads find the minute over,
    // the exchange lets one of them through and the others skip the block. After a check at second
    // 1000 the next runs at 1060 or later.
    if (local >= last + 60.0 && g_lastMinuteCheck.compare_exchange_strong(last, local)) {
        // The result is dropped on purpose: a failed write of the marks does not end the scan.
        if (marks != nullptr)
            (void)marks->mmoWrite(-1, -1, -1);
        const int limit = newsgroup >= 0 ? NgGetHeaderLimit(newsgroup) : 0;
        const double start = server->groupScanStart.load();
        // The limit is in minutes and runs from groupScanStart, which the Enter step sets: a limit
        // of 10 is passed once more than 600 seconds have gone by. Zero means no limit.
        if (limit != 0 && server->GetScanState() == 0 && world.UtcNow() - start > limit * 60.0) {
            char name[100];
            NgGetName(newsgroup, name, sizeof name);
            LogEvent(g_EventLog.load(), kEventNntp, "Scanned %s for limit of %d minutes. Skipping to next newsgroup.",
                     name, limit);
            // State 1 makes the test just below refuse. OneServer7 then resets it to 0 and records
            // the newsgroup as done.
            server->SetScanState(1);
        }
    }
    if (world.IsStopping() || server->GetScanState() != 0 || server->SkipRequested())
        return false;
    // Clearing a newsgroup's bit ends its scan while it runs; a negative index skips this test.
    if (newsgroup >= 0 && !ScannedNewsgroups.Test(newsgroup))
        return false;
    const int mode = GetGleanorMode();
    if (mode == 1)
        return true;
    return mode == 2 && NextScheduledHour() == GleanorHourOf(local);
}

int GetScanningNewsgroup(const sib* server)
{
    if (server == nullptr || server->id < 0 || server->id >= 32)
        return -1;
    return g_scanning[server->id].load();
}

void CheckForNewNewsgroups(sib* server, Nntp* task)
{
    GleanorSeam& world = GetGleanorSeam();
    if (world.IsStopping())
        return;
    // 43,200 seconds are 12 hours, so a check made at second 0 is not repeated until that time has
    // passed.
    if (world.UtcNow() - server->lastNewGroupCheck > 43200.0 && cfg.suppressNewGroupCheck == 0) {
        g_StatusInfo.SetStatusText("Checking for new newsgroups on this server");
        // The listing takes a session of its own onto the task: the scan's
        // connection is closed first rather than left open without an owner,
        // and the scan connects again for its next newsgroup.
        if (task->GetSession() != nullptr)
            DisconnectSession(task->GetSession(), 1);
        GetNewNames(task, server);
        g_StatusInfo.SetStatusText("");
    }
}

// ---- Which servers may scan together -----------------------------------------------------------------

bool IsServerHostFree(sib* server)
{
    // Servers of type 2 scan together only with their own kind. Types 0 and 1 do not mix with type
    // 2, and beside an active type 1 server the dial-up entries must be equal. An active type 0
    // server does not hinder them. One conflict is enough to refuse; oktocon is asked when there
    // is none.
    const int type = server->connectionType;
    for (sib* other = GetSibList(); other != nullptr; other = other->next) {
        if (other == server || !other->scanActive.load(std::memory_order_acquire))
            continue;
        const int otherType = other->connectionType;
        if (type == 0 || type == 1) {
            if (otherType == 2)
                return false;
            if (otherType == 1 && strcmp(server->dialUpEntry, other->dialUpEntry) != 0)
                return false;
        } else if (type == 2) {
            if (otherType != 2)
                return false;
        }
    }
    return oktocon(server);
}

// ---- The order of the servers ----------------------------------------------------------------------

namespace {

int EffectivePriority(sib* server)
{
    // A server in back-off or at its byte limit drops to priority 1, so it comes late in the order
    // but is not left out. Priority 0 stays 0, which keeps the server out of the order.
    const int p = server->scanPriority;
    if (p > 1 && (SibBackoffMinutes(server) > 0 || server->ByteLimitReached(kSibTransferReserve)))
        return 1;
    return p;
}

bool Taken(sib* server, sib* const* taken, int count)
{
    for (int i = 0; i < count; ++i)
        if (taken[i] == server)
            return true;
    return false;
}

}  // namespace

sib* FindServerAtPriority(int p, int kind, const char* entryName, sib* const* taken, int count)
{
    // Among servers that fit equally, the first in the list is taken.
    for (sib* server = GetSibList(); server != nullptr; server = server->next) {
        if (Taken(server, taken, count) || EffectivePriority(server) != p)
            continue;
        // Kind 0 accepts any server and kind 2 any server of type 2. For a nonzero kind a matching
        // entry name, compared without regard to case, is enough too.
        if (kind == 0 || (kind == 2 && server->connectionType == 2))
            return server;
        if (entryName != nullptr && strcasecmp(server->dialUpEntry, entryName) == 0)
            return server;
    }
    return nullptr;
}

void ScanOrder::Build()
{
    m_default = GetCurrentSib();
    m_count = 0;
    m_next = -1;
    m_single = false;
    m_defaultGiven = false;
    int n = 0;
    if (cfg.multiServerScan != 0) {
        for (sib* server = GetSibList(); server != nullptr; server = server->next)
            if (server->scanPriority > 0)
                ++n;
    }
    if (n == 0) {
        // Without multi-server scanning, or when no server has a priority above 0, Next gives just
        // the current server.
        m_single = true;
        return;
    }
    // Keeps the loop within the slots of m_servers.
    n = std::min(n, kSlots);
    // A priority may drop to 0 while the order is built; the walk then ends
    // below priority 1 with the servers found.
    for (int p = 99; m_count < n && p >= 1;) {
        // Within one priority, servers sharing the last one's connection come first, then any
        // other; the priority drops only when neither search finds one. Take A, B and C in list
        // order, all type 1 at priority 50, A and C with the same entry: the order becomes A, C,
        // B.
        sib* found = nullptr;
        if (m_count > 0) {
            sib* last = m_servers[m_count - 1];
            // Type 0 is searched for as 1, because kind 0 would match any server and defeat the
            // grouping.
            const int type = last->connectionType == 0 ? 1 : last->connectionType;
            found = FindServerAtPriority(p, type, last->dialUpEntry, m_servers, m_count);
        }
        if (found == nullptr)
            found = FindServerAtPriority(p, 0, nullptr, m_servers, m_count);
        if (found != nullptr)
            m_servers[m_count++] = found;
        else
            --p;
    }
}

sib* ScanOrder::Next()
{
    if (m_single) {
        if (m_defaultGiven)
            return nullptr;
        // The default is given once and may be null; the flag makes the second call end the round.
        m_defaultGiven = true;
        return m_default;
    }
    // Build leaves m_next at -1, so the first call gives slot 0.
    ++m_next;
    if (m_next < m_count) {
        SetCurrentSib(m_servers[m_next]);
        return m_servers[m_next];
    }
    // After the last server the one that was current at Build becomes current again.
    if (m_default != nullptr)
        SetCurrentSib(m_default);
    return nullptr;
}

// ---- The per-server scan -----------------------------------------------------------------------------

void OneServerThread(sib* server)
{
    int started = 0;
    OneServer7(server, &started);
}

void OneServer7(sib* server, int* started)
{
    GleanorSeam& world = GetGleanorSeam();
    Nntp task(false, false, nullptr);
    bool madeConnection = false;
    server->SetConnectFailed(false);
    server->retryCount.store(0);
    int socketErrors = 0;
    int done = 0;
    const int tries = cfg.serverConnectTries;
    int prioritySize = 0;
    signed char* priorities = nullptr;
    NgEntry* entry = nullptr;
    int32_t newsgroup = -1;

    // Gives back the count and the slot of the connection the scan made.
    auto releaseConnection = [&] {
        AddGleanorConnections(-1);
        server->AdjustGleanorCount(-1);
        madeConnection = false;
    };
    // Counts the thread out: the running count, and the connection it held.
    auto finishConnection = [&] {
        if (priorities != nullptr)
            memfree(priorities);
        // Cleared after the release so that a second call cannot free the vector twice.
        priorities = nullptr;
        if (madeConnection)
            releaseConnection();
    };
    auto finish = [&] {
        SetScanning(server, -1);
        server->ClearScanState();
        // The thread count goes down here but is not raised in this function, so it must be raised
        // before the scan starts. Every way out runs finish exactly once.
        AddGleanorThreads(-1);
        task.Release();
    };
    // The program stops: end at once.
    auto endNow = [&] {
        finishConnection();
        finish();
    };

    // Up to here the scan holds no vector, slot or connection, so the two early exits call finish
    // alone.
    const int backoff = SibBackoffMinutes(server);
    if (backoff >= 1) {
        ScanText(server, "Connection or logon failure. Skipping this server for %d minutes", backoff);
        char text[200];
        snprintf(text, sizeof text, "Connection or logon failure. Skipping this server for %d minutes", backoff);
        g_StatusInfo.SetStatusText(text);
        world.Sleep(3000);
        finish();
        return;
    }
    if (server->ByteLimitReached(kSibTransferReserve)) {
        server->SetScanText(server->GetByteLimitText());
        g_StatusInfo.SetStatusText(server->GetByteLimitText());
        world.Sleep(3000);
        finish();
        return;
    }
    {
        // The scan text is kept and put back, because the message about access dates replaces it
        // for the time the vector is built.
        char kept[512];
        server->GetScanText(kept, sizeof kept);
        server->SetScanText("Checking newsgroup access dates");
        priorities = GetNewsgroupPriorities(server, &prioritySize);
        server->SetScanText(kept);
    }

    enum class Step
    {
        Pick,
        Check,
        Connect,
        Enter,
        Scan,
        Finish,
    };
    Step step = Step::Pick;
    double scanStart = 0;
    for (;;) {
        switch (step) {
        case Step::Pick: {
            int priority = 0;
            entry = priorities != nullptr ? NgPickNextToScan(reinterpret_cast<unsigned char*>(priorities), prioritySize,
                                                             server, &priority)
                                          : nullptr;
            newsgroup = entry != nullptr ? entry->index : -1;
            step = Step::Check;
            break;
        }
        case Step::Check:
            // A null entry must be caught here, as the steps after this one use entry and
            // newsgroup without a test.
            if (!MayGleanorRun() || server->SkipRequested() || entry == nullptr) {
                CloseTask(task, IsGleanorActive() ? 1 : 0);
                step = Step::Finish;
                break;
            }
            // A newsgroup visited too recently is passed over: with a setting of 30 and a last
            // visit 12 minutes ago, another is picked.
            if (MinutesSinceGroupDate(server, newsgroup) < cfg.gleanorMinutes) {
                step = Step::Pick;
                break;
            }
            // Set at the first newsgroup that is due, so a pass with nothing to do shows no
            // running state and plays no sound. The flag belongs to the caller.
            if (*started == 0) {
                *started = 1;
                g_StatusInfo.SetActionText("Running");
                server->SetStatusText("Running");
                world.SetSleeping(false);
                if (cfg.soundBeginScan != 0) {
                    LogPlayingFile("bgnscan.wav");
                    GleanorState.startSoundPlayed.store(true);
                }
            }
            step = task.IsConnected() ? Step::Enter : Step::Connect;
            break;
        case Step::Connect: {
            if (madeConnection) {
                // The scan's connection was closed between newsgroups (the
                // new-newsgroup check closes it): its count and slot go back
                // before the next connection takes its own.
                releaseConnection();
            }
            bool gaveUp = false;
            // A successful claim holds one slot, which must go back either on the failure path
            // below or through releaseConnection. While none is free, the loop asks again every
            // 500 ms.
            while (server->ClaimAvailableGleanorSlots(1) <= 0) {
                server->SetScanText("Waiting due to connection limit");
                server->SetStatusText("Waiting due to connection limit");
                if (!MayGleanorRun() || server->SkipRequested()) {
                    CloseTask(task, ScanMayGoOn() ? 1 : 0);
                    // The break leaves just the waiting loop, so this flag carries the decision on
                    // to the step machine.
                    gaveUp = true;
                    break;
                }
                world.Sleep(500);
            }
            if (gaveUp) {
                step = Step::Finish;
                break;
            }
            ScanText(server, "Connecting to %s", SibDisplayName(server));
            const int status = task.Connect(server);
            if (status == kConnectOk) {
                if (!madeConnection) {
                    madeConnection = true;
                    AddGleanorConnections(1);
                }
                server->retryCount.store(0);
                step = Step::Enter;
                break;
            }
            LogIoError("OneServer7: Connect failure status = %d", status);
            // The slot goes back here because madeConnection is still false, and finishConnection
            // would therefore not return it.
            server->AdjustGleanorCount(-1);
            if (status == kConnectFailed || status == kConnectAbandoned) {
                // A server that refuses every connection gets the tries of
                // setting 198 and then the back-off, like abandoned attempts;
                // moving on to the next newsgroup would try it without end.
                // A refused try waits 3 s before the next, an abandoned one 5 s.
                const int retries = server->retryCount.fetch_add(1) + 1;
                // With 3 tries, the first and second failures wait and try again and the third
                // ends the scan with a back-off. A successful connection sets the count back to
                // zero, so failures must follow one another to add up.
                if (retries >= tries) {
                    server->SetScanText("Max. retries reached.  Skipping server...");
                    server->SetBackoff(5);
                    CloseTask(task, 1);
                    world.Sleep(4000);
                    step = Step::Finish;
                } else {
                    ScanText(server, "%s (Try %d of %d)", task.GetErrorText(), retries, tries);
                    world.Sleep(status == kConnectFailed ? 3000 : 5000);
                    // Going through Check instead of straight to Connect lets a stop or a skip
                    // request end the retries; the picked newsgroup stays the same.
                    step = Step::Check;
                }
            } else if (status == kConnectUnresolved) {
                server->SetScanText("Unable to connect to Internet provider");
                server->SetBackoff(5);
                world.Sleep(2000);
                step = Step::Pick;
            } else if (status == kConnectStopped) {
                server->SetScanText("Max. retries reached.  Skipping server...");
                CloseTask(task, 1);
                server->SetBackoff(5);
                world.Sleep(4000);
                step = Step::Finish;
            } else {
                step = Step::Enter;
            }
            break;
        }
        case Step::Enter: {
            // Worked out afresh at each newsgroup: 3 done and 5 still due give a total of 8.
            server->SetScanGroupTotal(done + DueNewsgroups(server));
            LogEvent(g_EventLog.load(), kEventNntp, "Entering %s", entry->name);
            const double last = server->GetGroupHeaderDate(newsgroup);
            if (last != 0) {
                char when[64];
                FormatDate(when, "%E", last);
                LogEvent(g_EventLog.load(), kEventNntp, "Last scan of newsgroup on this server: %s", when);
            }
            // The start time, not the end time, is recorded when the newsgroup is done. A repeat
            // that stays in the Scan step keeps this time, so its minute limit goes on running.
            scanStart = world.UtcNow();
            server->groupScanStart.store(scanStart);
            g_StatusInfo.AddNewsgroupsScanned(1);
            task.ClearErrorText();
            step = Step::Scan;
            break;
        }
        case Step::Scan: {
            if (IsStopping()) {
                endNow();
                return;
            }
            SetScanning(server, newsgroup);
            int result = StartGleanorDownloads(&task, server, newsgroup, entry);
            SetScanning(server, -1);
            // Tested again after the scan, so that one cut short by shutdown is not recorded as
            // done.
            if (IsStopping()) {
                endNow();
                return;
            }
            server->SetScanGroupsDone(++done);
            SetLastScanText(task.GetErrorText());
            server->SetScanText("");
            // A skip or a passed time limit counts as done, so the newsgroup gets its date like a
            // finished one. The state returns to 0 first, or the next newsgroup would be refused
            // at once.
            if (server->GetScanState() != 0 || server->SkipRequested()) {
                server->SetScanState(0);
                if (!task.IsConnected()) {
                    LogIoError("OneServer7: Connection broken, Madeconnection = %d", madeConnection ? 1 : 0);
                    if (madeConnection)
                        releaseConnection();
                }
                result = kScanDone;
            } else if (result == kScanStopped) {
                // Left without a new date, as this newsgroup was not scanned to its end.
                step = Step::Pick;
                break;
            }
            // When scanning is no longer allowed, even a finished result is not recorded.
            if (!ScanMayGoOn()) {
                step = Step::Pick;
                break;
            }
            if (result == kScanNoNewsgroup || result == kScanDone) {
                if (IsStopping()) {
                    endNow();
                    return;
                }
                // The stored marks are read before the two dates change, so that the write keeps
                // their other values. A newsgroup the server does not have is dated too, which
                // keeps it from being asked for again straight away.
                mmoclass marks(server->id, newsgroup, 0);
                (void)marks.mmoRead(server->id, newsgroup, 0);
                marks.SetExpireDate(scanStart);
                marks.SetStartDate(0);
                (void)marks.mmoWrite(server->id, newsgroup, 0);
                KeepForcedRunDue(server, newsgroup, scanStart);
                // The check may close the session; the next newsgroup then goes through Connect,
                // which gives the old slot back before claiming another.
                if (GetGleanorMode() != 0 && !server->SkipRequested() && IsGleanorActive())
                    CheckForNewNewsgroups(server, &task);
                step = Step::Pick;
                break;
            }
            if (result == kScanNotConnected) {
                LogIoError("OneServer7: Socket error, count = %d", socketErrors);
                // This count is not reset between newsgroups: the fourth connection error within
                // one server scan ends it.
                if (++socketErrors > 3) {
                    step = Step::Finish;
                    break;
                }
                if (task.IsConnected()) {
                    server->SetScanText(task.GetErrorText());
                    LogIoError("OneServer7: Sleep before retry, %s", task.GetErrorText());
                    world.Sleep(2000);
                    break;  // the same newsgroup again
                }
                ScanText(server, "Reconnecting to %s (Try %d of %d)", SibDisplayName(server),
                         server->retryCount.load() + 1, tries);
                world.Sleep(2000);
                // No new slot is claimed for this reconnection. On success the step is still Scan,
                // so the same newsgroup is scanned again without entering it anew.
                if (task.Connect(server) == kConnectOk) {
                    server->retryCount.store(0);
                    break;
                }
                const int retries = server->retryCount.fetch_add(1) + 1;
                if (retries >= tries) {
                    LogIoError("OneServer7: Unrecoverable error");
                    server->SetScanText("Max. retries reached.  Skipping server...");
                    CloseTask(task, 1);
                    server->SetBackoff(5);
                    world.Sleep(4000);
                    step = Step::Finish;
                } else {
                    LogIoError("OneServer7: Connect about to retry");
                    // Check finds the task without a connection and leads to Connect, unless a
                    // stop or skip comes first.
                    step = Step::Check;
                }
                break;
            }
            // Other results, such as a logon being required, leave the newsgroup undated and move
            // on.
            step = Step::Pick;
            break;
        }
        case Step::Finish:
            // The connection is given back before the thread is counted out, so the connection
            // count is already right when the thread count falls.
            finishConnection();
            finish();
            return;
        }
    }
}
