// Gleanor's mode, state and schedule, its long-lived thread and the pass over
// the servers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ConfigAccessors.h"
#include "core/DiskSpace.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/PlayingFileLog.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/StatusInfo.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "scan/Gleanor.h"
#include "scan/GleanorScan.h"
#include "scan/GleanorSeam.h"
#include "storage/Message.h"
#include "transfer/MsgList.h"
#include "transfer/Nntp.h"
#include "transfer/sib.h"

// RunGleanorPass sets passInProgress for its whole length, and MayCompactGroup reads it to keep
// compaction away from interest groups. The thread count tells the pass when its server scans have
// ended.
GleanorStateRecord GleanorState;

namespace {

// Written by the window thread only; read everywhere.
std::atomic<int> g_mode{0};
// When Run last forced every newsgroup due (UTC), 0 before.
std::atomic<double> g_forcedAt{0};

// A newsgroup date that makes the newsgroup due at once.
double DueDate(double now) { return now - cfg.gleanorMinutes * 60.0 - 10.0; }

// Stored with release and loaded with acquire, so the thread that calls the hook sees what was
// written before it was installed.
std::atomic<ShownGroupRefreshReset> g_refreshReset{nullptr};

// Guards g_lastScanText. Readers get a copy, so no pointer to the shared buffer leaves the lock.
std::mutex g_lastTextLock;
char g_lastScanText[kGleanorScanTextSize] = {};

void SetAction(const char* text) { g_StatusInfo.SetActionText(text); }
// Whether the status text now shown is one the scanner set. Emptying it
// removes only the scanner's own text: a text another part of the program
// shows (the start-up's last step) stays until something replaces it.
std::atomic<bool> g_statusOwned{false};

void SetStatus(const char* text)
{
    // An empty text gets through only while the scanner owns the line, and the exchange gives that
    // ownership up. A second empty call in a row therefore changes nothing.
    if (text[0] == '\0' && !g_statusOwned.exchange(false))
        return;
    if (text[0] != '\0')
        g_statusOwned.store(true);
    g_StatusInfo.SetStatusText(text);
}

// The status text becomes the last scan text.
void ShowLastText()
{
    char last[kGleanorScanTextSize];
    GetLastScanText(last, sizeof last);
    SetStatus(last);
}

int CurrentHour() { return GleanorHourOf(GetGleanorSeam().LocalNow()); }

// Searches forward from hour, that hour included, and wraps after 23. With hours 3 and 22 set,
// starting at 23 gives 3, while starting at 22 gives 22 itself. ModeAllowsNow relies on this: a
// result equal to the current hour means scanning is scheduled now.
int NextScheduledHourFrom(int hour)
{
    if (cfg.gleanorOnlyWhenCommanded != 0)
        return -1;
    const uint32_t mask = cfg.scheduledHours.GetMask();
    if (mask == 0)
        return -1;
    for (int i = 0; i < 32; ++i) {
        // The range test keeps the shift valid for an odd starting hour. The step below brings -1
        // to 0 and anything from 23 up to 0, and 32 rounds are enough to cover the 24 hours after
        // that.
        if (hour >= 0 && hour < 24 && (mask & (1u << hour)) != 0)
            return hour;
        hour = hour >= 23 ? 0 : hour + 1;
    }
    return -1;
}

// Mode 1, or mode 2 with the current hour scheduled.
bool ModeAllowsNow()
{
    const int mode = g_mode.load(std::memory_order_relaxed);
    if (mode == 1)
        return true;
    if (mode != 2)
        return false;
    const int hour = CurrentHour();
    return NextScheduledHourFrom(hour) == hour;
}

bool HasUsableServer()
{
    sib* server = GetCurrentSib();
    return server != nullptr && server->address[0] != '\0';
}

bool NewsgroupListRead() { return g_NgTable.IsLoaded(); }

bool AnyNewsgroupKnown() { return g_NgTable.EntryCount() > 0; }

// The servers a newsgroup pick considers: server alone; else the current one,
// or with multi-server scanning every server with a scan priority.
uint32_t PickServerSet(sib* server)
{
    // The set has one bit for each server id, so an id outside 0 to 31 gives an empty set instead
    // of an invalid shift.
    if (server != nullptr)
        return server->id >= 0 && server->id < 32 ? 1u << server->id : 0;
    if (cfg.multiServerScan == 0) {
        sib* current = GetCurrentSib();
        return current != nullptr && current->id >= 0 && current->id < 32 ? 1u << current->id : 0;
    }
    uint32_t set = 0;
    for (sib* s = GetSibList(); s != nullptr; s = s->next) {
        // The scan priority matters only in this multi-server case. A server named by the caller,
        // or the current one, is taken whatever its priority.
        if (s->scanPriority > 0 && s->id >= 0 && s->id < 32)
            set |= 1u << s->id;
    }
    return set;
}

}  // namespace

// ---- State ----------------------------------------------------------------------------------------

void AddGleanorThreads(int delta)
{
    CounterLockHold hold;
    GleanorState.runningThreads.fetch_add(delta, std::memory_order_relaxed);
}

void AddGleanorConnections(int delta)
{
    // The load, the clamp and the store are separate steps, so the lock is what keeps two changes
    // from losing one another. A count of 1 with delta -2 ends at 0.
    CounterLockHold hold;
    const int32_t now = GleanorState.openConnections.load(std::memory_order_relaxed) + delta;
    GleanorState.openConnections.store(std::max(now, 0), std::memory_order_relaxed);
}

void SetLastScanText(const char* text)
{
    std::lock_guard<std::mutex> hold(g_lastTextLock);
    // Null is stored as an empty text, and a longer text is cut to fit with its terminator kept.
    snprintf(g_lastScanText, sizeof g_lastScanText, "%s", text != nullptr ? text : "");
}

void GetLastScanText(char* out, int size)
{
    // With no room even for a terminator, out is left untouched.
    if (size <= 0)
        return;
    std::lock_guard<std::mutex> hold(g_lastTextLock);
    snprintf(out, static_cast<size_t>(size), "%s", g_lastScanText);
}

// ---- Mode and schedule ------------------------------------------------------------------------------

int GleanorHourOf(double localNow)
{
    // At 3599.7 the sum is 3600.1 and the hour is 1; at 3599.5 it is 3599.9 and the hour is still
    // 0.
    const auto hours = static_cast<int64_t>((localNow + 0.4) / 3600.0);
    // The remainder of a negative hour count is negative in C++, so 24 is added before the second
    // remainder: -1 becomes 23.
    return static_cast<int>(((hours % 24) + 24) % 24);
}

int NextScheduledHour() { return NextScheduledHourFrom(CurrentHour()); }

bool MayGleanorRun()
{
    GleanorSeam& world = GetGleanorSeam();
    if (world.IsStopping() || !HasUsableServer() || !NewsgroupListRead())
        return false;
    const double reserve = cfg.reserveSystemDisk;
    // A reserve of 0 turns the disk test off. Free space equal to the reserve already counts as
    // too little.
    if (reserve > 0 && !(world.FreeDiskSpace() > reserve)) {
        ReportLowDiskSpace(GetDataFolder());
        return false;
    }
    if (!AnyNewsgroupKnown() || g_mode.load(std::memory_order_relaxed) == 0 || world.IsPaused())
        return false;
    return ModeAllowsNow();
}

// Unlike MayGleanorRun, this does not ask about shutdown, a usable server or the newsgroup list,
// so it does not by itself permit a scan to start.
bool IsGleanorActive()
{
    GleanorSeam& world = GetGleanorSeam();
    return !world.IsPaused() && ModeAllowsNow() && !world.IsGroupShortOfDisk();
}

void SetGleanorMode(int mode)
{
    const int old = g_mode.load(std::memory_order_relaxed);
    ClearDopFlag(1);
    ClearSibBackoffs();
    ClearDirectoryCache();
    if (mode == 1) {
        SetLastScanText("");
        // g_mode still holds the old mode here, so this asks whether the scanner was active before
        // the click. Run clicked in schedule mode outside a scheduled hour forces nothing.
        if (old != 0 && IsGleanorActive()) {
            const double now = GetGleanorSeam().UtcNow();
            // Stored before the dates are pulled back, so a scan that ends in between already
            // finds this click in KeepForcedRunDue.
            g_forcedAt.store(now);
            for (sib* server = GetSibList(); server != nullptr; server = server->next)
                server->ClampGroupHeaderDates(DueDate(now));
        }
    }
    if (old == 1 && mode == 0)
        SetAction("Will suspend after completing this message");
    if (mode != old) {
        // Called only on a real change, and before the new mode is stored.
        if (ShownGroupRefreshReset reset = g_refreshReset.load(std::memory_order_acquire))
            reset();
    }
    // Stored last, because the activity test above depends on the old value.
    g_mode.store(mode, std::memory_order_relaxed);
}

void InstallShownGroupRefreshReset(ShownGroupRefreshReset reset)
{
    g_refreshReset.store(reset, std::memory_order_release);
}

int GetGleanorMode() { return g_mode.load(std::memory_order_relaxed); }

bool IsGleanorScanning() { return GleanorState.passInProgress.load(std::memory_order_relaxed); }

void KeepForcedRunDue(sib* server, int newsgroup, double scanStart)
{
    const double forcedAt = g_forcedAt.load();
    // A scan that began at or after the click has already served it, and its date stands.
    if (server == nullptr || !(scanStart < forcedAt))
        return;
    const double due = DueDate(forcedAt);
    // Dates are only moved back. With a click at 10000 and an interval of 30 minutes, due is 10000
    // - 1800 - 10 = 8190: a date of 9900 becomes 8190, while one of 8000 stays.
    if (server->GetGroupHeaderDate(newsgroup) > due)
        server->SetGroupHeaderDate(newsgroup, due);
}

// ---- The newsgroup pick ---------------------------------------------------------------------------

int PickNextNewsgroup(NgEntry** entry, sib* server, sib** onServer)
{
    *entry = nullptr;
    if (onServer != nullptr)
        *onServer = nullptr;
    // An empty set returns 0 with a null entry. Callers must test the entry, since 0 is also a
    // valid age.
    const uint32_t set = PickServerSet(server);
    if (set == 0)
        return 0;
    int best = 0;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind != kIgInterest || group->enabled == 0)
            continue;
        // A group open to all servers takes the whole set and its own mask is ignored. Below, the
        // set is narrowed again to the servers listed for the newsgroup.
        const uint32_t servers = group->allServers != 0 ? set : set & group->serverMask;
        if (servers == 0)
            continue;
        for (int n = group->NextNewsgroup(-1); n >= 0; n = group->NextNewsgroup(n)) {
            NgEntry* candidate = NgGetEntry(n);
            if (candidate == nullptr)
                continue;
            const uint32_t carried = servers & candidate->Servers();
            for (int id = 0; id < 32; ++id) {
                if ((carried & (1u << id)) == 0)
                    continue;
                sib* s = FindSib(id);
                if (s == nullptr)
                    continue;
                const int age = MinutesSinceGroupDate(s, candidate->index);
                // The null test lets the first candidate in even at age 0. On equal ages the
                // earlier one stays, so group, newsgroup and server id order break ties.
                if (*entry == nullptr || age > best) {
                    best = age;
                    *entry = candidate;
                    if (onServer != nullptr)
                        *onServer = s;
                }
            }
        }
    }
    return *entry != nullptr ? best : 0;
}

// ---- The thread -------------------------------------------------------------------------------------

void GleanorEndSound()
{
    // The exchange comes first, so the start mark is cleared even when the sound is switched off,
    // and one start gives at most one end.
    if (GleanorState.startSoundPlayed.exchange(false) && cfg.soundEndScan != 0)
        LogPlayingFile("endscan.wav");
}

void GleanorThreadBegin()
{
    SetLastScanText("");
    WaitForNewsgroupData();
    SetStatus("");
    SetAction("");
    CounterLockHold hold;
    GleanorState.openConnections.store(0, std::memory_order_relaxed);
}

// The order of the tests decides which reason the user sees when several apply. A state that falls
// out of the chain ends the run, sleeps 200 ms and is looked at afresh in the next cycle.
GleanorIdle GleanorIdleCycle(GleanorCycle& cycle)
{
    GleanorSeam& world = GetGleanorSeam();
    const int mode = g_mode.load(std::memory_order_relaxed);
    // Tested before shutdown, so a stopped scanner keeps its waiting text. The check after the
    // sleep below still ends the thread.
    if (mode == 0) {
        SetAction(NextScheduledHour() == -1 ? "Waiting for you to click Run"
                                            : "Waiting for you to click Run or Schedule");
        ShowLastText();
        GleanorEndSound();
        cycle.idleMinutes = -1;
    } else if (world.IsStopping()) {
        SetAction("Shutting down");
        cycle.idleMinutes = 0;
    } else if (!HasUsableServer()) {
        SetAction("Waiting for news server to be configured");
        return world.Sleep(200) ? GleanorIdle::Again : GleanorIdle::Stop;
    } else if (!NewsgroupListRead()) {
        SetAction("Waiting for newsgroup information to be read");
    } else if (world.IsPaused()) {
        SetAction("Downloads have been paused");
    } else if (world.IsGroupShortOfDisk()) {
        SetAction("Suspended due to low free disk space");
    } else if (!AnyNewsgroupKnown()) {
        SetAction("Waiting for list of newsgroups to be gotten from server");
    } else if (mode == 1) {
        return GleanorIdle::Scan;
    } else if (mode == 2) {
        // The hour is read once, so the comparison and the waiting time agree even if the clock
        // passes a full hour meanwhile.
        const int hour = CurrentHour();
        const int next = NextScheduledHourFrom(hour);
        if (next == -1) {
            SetAction("Waiting for you to click Run");
            ShowLastText();
        } else if (next == hour) {
            world.PostStartRun();
            return GleanorIdle::Scan;
        } else {
            char text[StatusInfo::kActionTextSize];
            snprintf(text, sizeof text, "Sleeping until %d:00", next);
            SetAction(text);
            world.EnableSuspend(true);
            // Adding 24 carries the wait over midnight: from hour 22 to hour 3 gives (3 - 22 + 24)
            // % 24 = 5 hours, or 300 minutes.
            cycle.idleMinutes = ((next - hour + 24) % 24) * 60;
        }
    }
    // The dial-up hang-up check would take cycle.idleMinutes * 60 here; with
    // no dial-up connections there is nothing to hang up.
    GleanorEndSound();
    world.PostStopRun();
    if (!world.Sleep(200) || world.IsStopping())
        return GleanorIdle::Stop;
    return GleanorIdle::Again;
}

void GleanorDueCheck(GleanorCycle& cycle)
{
    GleanorSeam& world = GetGleanorSeam();
    cycle.idleMinutes = 0;
    NgEntry* entry = nullptr;
    const int age = PickNextNewsgroup(&entry, nullptr);
    if (entry == nullptr) {
        SetAction("Note: No newsgroups are specified");
        world.Sleep(2000);
        return;
    }
    const int interval = cfg.gleanorMinutes;
    // An age equal to the interval is due. With interval 30 and age 12 the text says 18 minutes
    // and the frame's connection is told 1080 seconds.
    if (age < interval) {
        char text[StatusInfo::kActionTextSize];
        snprintf(text, sizeof text, "Sleeping for %d minutes. Click Run to force immediate run.", interval - age);
        SetAction(text);
        ShowLastText();
        world.SetSleeping(true);
        // Nothing is fetched until the next pass: the frame's idle connection
        // goes, told how long it will stay unused.
        world.DisconnectFrameTask((interval - age) * 60);
        GleanorEndSound();
        // The sleep lasts 200 ms, not the minutes shown: the thread comes back through the idle
        // cycle, so a mode change or a click is noticed quickly.
        world.Sleep(200);
        return;
    }
    RunGleanorPass();
}

void GleanorThread()
{
    GleanorThreadBegin();
    GleanorCycle cycle;
    while (!GetGleanorSeam().IsStopping()) {
        const GleanorIdle next = GleanorIdleCycle(cycle);
        if (next == GleanorIdle::Stop)
            break;
        if (next == GleanorIdle::Scan)
            GleanorDueCheck(cycle);
    }
    SetAction("Shutting down");
}

// ---- The pass ---------------------------------------------------------------------------------------

namespace {

// One started server scan. The vector holds these by pointer, so a run stays in place when the
// vector grows or erases.
struct ServerRun
{
    sib* server = nullptr;
    WorkerThread thread;
};

// Joins the threads of runs whose server has left its scan.
void JoinEnded(std::vector<std::unique_ptr<ServerRun>>& runs)
{
    for (auto it = runs.begin(); it != runs.end();) {
        // The flag shows that the server has left its scan, so Join has little left to wait for.
        // Runs scanned on the pass's own thread are listed too, so Join must accept a worker that
        // did not start.
        if (!(*it)->server->scanActive.load(std::memory_order_acquire)) {
            (*it)->thread.Join();
            it = runs.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// Each round builds the order, starts due servers within the limits and joins ended scans. Rounds
// repeat until no scan is running; once scanning may not go on, the rest are waited for. The end
// marker goes out last.
void RunGleanorPass()
{
    GleanorSeam& world = GetGleanorSeam();
    world.PostStartRun();
    {
        CounterLockHold hold;
        GleanorState.runningThreads.store(0, std::memory_order_relaxed);
    }
    GleanorState.passInProgress.store(true);
    std::vector<std::unique_ptr<ServerRun>> runs;
    for (;;) {
        g_ScanOrder.Build();
        bool stopped = false;
        for (sib* server = g_ScanOrder.Next(); server != nullptr; server = g_ScanOrder.Next()) {
            // After a stop the loop goes on without starting anything, because ScanOrder makes the
            // default server current again only when its walk reaches the end.
            if (stopped || server->scanActive.load(std::memory_order_acquire))
                continue;
            NgEntry* entry = nullptr;
            const int age = PickNextNewsgroup(&entry, server);
            if (entry == nullptr || age < cfg.gleanorMinutes)
                continue;
            if (!MayGleanorRun()) {
                stopped = true;
                continue;
            }
            // A limit setting below 1 is read as 1, as otherwise no server could start.
            while (GleanorState.runningThreads.load() >= std::max<int>(cfg.gleanorServersAtOnce, 1) ||
                   !IsServerHostFree(server)) {
                // Permission is asked again after the sleep, since a second is long enough for the
                // mode, the hour or the disk space to change.
                if (!MayGleanorRun() || !world.Sleep(1000) || !MayGleanorRun()) {
                    stopped = true;
                    break;
                }
                JoinEnded(runs);
            }
            if (stopped)
                continue;
            server->BeginScan();
            // Counted before the thread starts, because OneServerThread counts itself out at its
            // end. A quick scan could otherwise bring the count below its true value.
            AddGleanorThreads(1);
            auto run = std::make_unique<ServerRun>();
            run->server = server;
            if (!run->thread.Start("GleanorServer", [server] { OneServerThread(server); }))
                OneServerThread(server);  // no thread to be had: the server's scan runs here
            runs.push_back(std::move(run));
        }
        JoinEnded(runs);
        if (GleanorState.runningThreads.load() <= 0)
            break;
        // While scans run, another round lets a server that has finished start again if one of its
        // newsgroups has come due.
        if (!stopped && MayGleanorRun()) {
            world.Sleep(500);
            continue;
        }
        while (GleanorState.runningThreads.load() > 0) {
            world.Sleep(500);
            JoinEnded(runs);
            // During shutdown the seam's Sleep may return at once, so this real pause keeps the
            // loop from spinning while the last scans end.
            if (world.IsStopping() && GleanorState.runningThreads.load() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        break;
    }
    // Runs still listed are joined before the pass flag is cleared, so no server thread outlives
    // the pass.
    for (auto& run : runs)
        run->thread.Join();
    GleanorState.passInProgress.store(false);
    // Added after the joins, so the marker comes behind whatever the scans put in the list. If no
    // message can be had, the pass ends without a marker.
    if (Message* marker = MessageGet(0)) {
        marker->SetEndOfPass(true);
        GetGleanorMsgList()->AddMessage(marker);
    }
}
