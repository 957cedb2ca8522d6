// The daily maintenance: the expiration thread, its due rule and the pass.
#include "settings/Maintenance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "compose/Outbox.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/FrameCommands.h"
#include "core/IoControl.h"
#include "core/ProgramFlags.h"
#include "core/Seam.h"
#include "core/StartupLog.h"
#include "core/WindowServices.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "decoding/PartsDb.h"
#include "interest/DupDb.h"
#include "scan/Expire.h"

namespace {

// Group expiry is tried this often before the pass goes on without it.
constexpr int kGroupExpiryTries = 40;
constexpr double kTryInterval = 15.0;
// The thread's rhythm: a first rest, the wait after the frame's creation, the
// poll between due checks and the least time between two pass starts (more
// than a minute, so the scheduled minute starts one pass only).
constexpr double kFirstRest = 10.0;
constexpr double kStartGrace = 90.0;
constexpr double kPollInterval = 2.0;
constexpr double kPassSpacing = 62.0;
constexpr int kClearanceStepMs = 500;
constexpr int kListStepMs = 2000;
constexpr int kStepMs = 1000;

// The catch-up rule's times, in seconds.
constexpr double kCatchUpElapsed = 82800.0;   // a day less an hour since the last run
constexpr double kCatchUpMinUptime = 600.0;   // never in the first 10 minutes
constexpr double kCatchUpOverdue = 259200.0;  // three days since: at once
constexpr double kCatchUpUptime = 5400.0;     // else after 90 minutes of uptime
constexpr double kCatchUpIdle = 600.0;        // or 10 minutes without a command
constexpr double kDaySeconds = 86400.0;

Seam<MaintenanceSeam>& TheSeam()
{
    static Seam<MaintenanceSeam> seam;
    return seam;
}

std::atomic<double> g_frameCreated{-1.0};
std::atomic<bool> g_runNow{false};
// Raised by the row's join; the thread's waits end on it like on the stop.
std::atomic<bool> g_stopRequested{false};

// The thread's waits: a wake is counted under the lock, so none is lost
// between a waiter's test and its wait.
std::mutex g_waitLock;
std::condition_variable g_waitCondition;
uint64_t g_wakes = 0;

void Wake()
{
    std::lock_guard<std::mutex> hold(g_waitLock);
    ++g_wakes;
    g_waitCondition.notify_all();
}

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VLogEvent(g_EventLog.load(), kEventNote, format, args);
    va_end(args);
}

// Waits until seconds have passed on the seam's UTC clock; with endOnRequest
// the run-now flag ends it early. False when the program stops meanwhile.
bool Rest(MaintenanceSeam& world, double seconds, int stepMs, bool endOnRequest = false)
{
    const double until = world.UtcNow() + seconds;
    while (world.UtcNow() < until) {
        if (endOnRequest && g_runNow.load())
            break;
        const double left = (until - world.UtcNow()) * 1000.0;
        const int ms = static_cast<int>(std::clamp(std::ceil(left), 1.0, static_cast<double>(stepMs)));
        if (!world.Wait(ms))
            return false;
    }
    return !world.IsStopping();
}

bool Cleared(MaintenanceSeam& world) { return world.IsBackgroundAllowed() && world.IsQuiet(); }

// Waits in 500 ms steps until background work is allowed and the program is
// quiet; false (having logged it) when the program stops meanwhile.
bool WaitForClearance(MaintenanceSeam& world)
{
    while (!Cleared(world)) {
        if (!world.Wait(kClearanceStepMs) || world.IsStopping()) {
            Note("Stopping maintenance tasks");
            return false;
        }
    }
    return true;
}

double Uptime(MaintenanceSeam& world)
{
    const double created = world.FrameCreatedUtc();
    return created < 0 ? -1.0 : world.UtcNow() - created;
}

bool PassIsDue(MaintenanceSeam& world)
{
    MaintenanceMoment moment;
    moment.runNow = g_runNow.load();
    moment.timeOfDay = cfg.maintenanceHour;
    moment.localNow = world.LocalNow();
    moment.lastRun = cfg.lastMaintenance;
    moment.catchUp = cfg.runMissedMaintenance != 0;
    moment.uptime = Uptime(world);
    moment.idle = world.IdleSeconds();
    return IsMaintenanceDue(moment);
}

}  // namespace

// ---- The program's answers -------------------------------------------------------------------------

double MaintenanceSeam::UtcNow() { return GetUtcNow(); }
double MaintenanceSeam::LocalNow() { return GetLocalNow(); }

bool MaintenanceSeam::Wait(int ms)
{
    std::unique_lock<std::mutex> hold(g_waitLock);
    const uint64_t seen = g_wakes;
    g_waitCondition.wait_for(hold, std::chrono::milliseconds(ms), [&] { return g_wakes != seen || IsStopping(); });
    hold.unlock();
    return !IsStopping();
}

bool MaintenanceSeam::IsStopping() { return IsShuttingDown() || g_stopRequested.load(); }
bool MaintenanceSeam::IsBackgroundAllowed() { return ::IsBackgroundAllowed(); }
bool MaintenanceSeam::IsQuiet() { return IsQuietForBackground(nullptr); }
double MaintenanceSeam::IdleSeconds() { return GetIdleTime(); }
double MaintenanceSeam::FrameCreatedUtc() { return g_frameCreated.load(); }
bool MaintenanceSeam::IsMessageListReady() { return g_UiReady.load(); }
void MaintenanceSeam::StartupLine(const char* text) { StartupLog("%s", text); }

int MaintenanceSeam::ExpireGroups() { return ExpireGroupMessages(); }
void MaintenanceSeam::ExpirePendingParts() { ::ExpirePendingParts(); }
void MaintenanceSeam::ExpireDuplicateFiles()
{
    undup::MaintenanceExpire();
    undupcrc::MaintenanceExpire();
}
void MaintenanceSeam::ExpireDuplicateMessages() { undupmsg::MaintenanceExpire(); }
void MaintenanceSeam::ExpireOutbox() { ExpireOutboxMessages(); }

void InstallMaintenanceSeam(MaintenanceSeam* seam) { TheSeam().Install(seam); }
MaintenanceSeam& GetMaintenanceSeam() { return TheSeam().Get(); }

void SetMainFrameCreated(double utc) { g_frameCreated.store(utc); }

void RequestMaintenanceNow()
{
    g_runNow.store(true);
    Wake();
}

bool IsMaintenanceRequested() { return g_runNow.load(); }

// ---- When a pass is due ----------------------------------------------------------------------------

bool IsMaintenanceDue(const MaintenanceMoment& moment)
{
    if (moment.runNow)
        return true;
    const auto scheduledMinute = static_cast<int64_t>(moment.timeOfDay * 60.0);
    const auto minuteOfDay = static_cast<int64_t>(std::fmod(moment.localNow, kDaySeconds) / 60.0);
    if (scheduledMinute == minuteOfDay)
        return true;
    if (!moment.catchUp)
        return false;
    const double elapsed = moment.localNow - moment.lastRun;
    if (elapsed < kCatchUpElapsed || !(moment.uptime > kCatchUpMinUptime))
        return false;
    return elapsed > kCatchUpOverdue || moment.uptime > kCatchUpUptime || moment.idle > kCatchUpIdle;
}

// ---- The pass --------------------------------------------------------------------------------------

// Waits for clearance, then expires the groups' messages (retrying while a
// group could not be done, at most 40 times 15 s apart), then the pending
// parts, the duplicate databases and the outbox. The stop is asked between
// all steps, so closing the program never waits for a whole pass.
bool MaintenancePass()
{
    MaintenanceSeam& world = GetMaintenanceSeam();
    if (!world.IsBackgroundAllowed())
        Note("Waiting for clearance to begin maintenance");
    if (!WaitForClearance(world))
        return false;
    Note("Beginning maintenance tasks");
    for (int tries = 1; !world.IsStopping(); ++tries) {
        if (!WaitForClearance(world))
            return false;
        Note("Expiring interest group messages: try %d", tries);
        if (world.ExpireGroups() == 0 && tries < kGroupExpiryTries) {
            Rest(world, kTryInterval, kStepMs);
            continue;
        }
        const struct
        {
            const char* line;
            void (MaintenanceSeam::*step)();
        } steps[] = {
            {"Expiring pending parts", &MaintenanceSeam::ExpirePendingParts},
            {"Expiring duplicate file entries", &MaintenanceSeam::ExpireDuplicateFiles},
            {"Expiring duplicate message entries", &MaintenanceSeam::ExpireDuplicateMessages},
            {"Expiring outbox entries", &MaintenanceSeam::ExpireOutbox},
        };
        for (const auto& step : steps) {
            if (world.IsStopping())
                return false;
            Note("%s", step.line);
            (world.*step.step)();
        }
        Note("Finished maintenance tasks");
        return true;
    }
    return false;
}

// ---- The thread ------------------------------------------------------------------------------------

// A rest, then the wait for 90 s after the frame's creation (or a request),
// then the wait for the message list. Then every 2 s the due rule; a pass
// that ran to its end is stored as the last run and followed by at least
// 62 s from its start. A pass stopped by the closing program is not stored,
// so the next start catches it up.
void ExpirationThread()
{
    MaintenanceSeam& world = GetMaintenanceSeam();
    world.StartupLine("Expiration thread has started");
    if (!Rest(world, kFirstRest, kStepMs))
        return;
    while (!g_runNow.load() && !(Uptime(world) >= kStartGrace)) {
        if (!world.Wait(kStepMs))
            return;
    }
    if (world.IsStopping())
        return;
    while (!world.IsMessageListReady()) {
        if (!world.Wait(kListStepMs))
            return;
    }
    world.StartupLine("Beginning main message expiration loop.");
    for (;;) {
        if (!Rest(world, kPollInterval, kListStepMs, true))
            return;
        if (!PassIsDue(world))
            continue;
        const double began = world.UtcNow();
        if (!MaintenancePass())
            return;
        cfg.lastMaintenance = world.LocalNow();
        cfg.MarkChanged();
        g_runNow.store(false);
        if (!Rest(world, kPassSpacing - (world.UtcNow() - began), kStepMs))
            return;
    }
}

// ---- Row 4 of the worker table -----------------------------------------------------------------------

namespace {

WorkerThread& Holder()
{
    static WorkerThread* holder = new WorkerThread;
    return *holder;
}

void Body(WorkerThread& /*self*/, void* /*parameter*/) { ExpirationThread(); }

void StopWaits(void* /*parameter*/)
{
    g_stopRequested.store(true);
    Wake();
}

}  // namespace

bool StartExpirationThread()
{
    g_stopRequested.store(false);
    return Holder().Start("Expiration", Body, StopWaits, nullptr, ThreadPriority::Normal);
}

void WakeExpirationThread() { Wake(); }

bool JoinExpirationThread(unsigned timeoutMs) { return Holder().Stop(timeoutMs); }
