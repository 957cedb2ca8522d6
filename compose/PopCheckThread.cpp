// The mail-check worker: timed and requested checks of every account, and the
// connection of the account being checked.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "compose/EmailAccount.h"
#include "compose/Pop3.h"
#include "compose/PopSession.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/PlayingFileLog.h"
#include "core/ProgramFlags.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "platform/Threads.h"
#include "transfer/NntpSession.h"

namespace {

// How long the worker sleeps between looks at the clock and the request flag.
constexpr auto kCycle = std::chrono::milliseconds(1500);

struct Worker
{
    std::mutex lock;
    std::condition_variable wake;
    WorkerThread thread;
    bool running = false;
    bool ended = false;
};

Worker& TheWorker()
{
    static Worker* worker = new Worker;
    return *worker;
}

std::atomic<bool> g_requested{false};
std::atomic<bool> g_stopping{false};

// The connection of the account being checked, for a stop from another thread.
std::mutex g_sessionLock;
NntpSession* g_session = nullptr;

evlclass* Log() { return g_EventLog.load(std::memory_order_acquire); }

bool Stopping() { return g_stopping.load(std::memory_order_acquire) || IsShuttingDown(); }

bool TakesPartInCheck(const EmailAccount& account)
{
    return account.popServer[0] != '\0' && account.includeInMailCheck != 0;
}

// The timed check is due: on, with a positive interval, more minutes than the
// interval since the end of the last check, and an account to check that may
// be checked now.
bool TimedCheckDue(double lastCheck)
{
    const int minutes = cfg.pop3CheckMinutes;
    if (cfg.timedPop3Checks == 0 || minutes <= 0)
        return false;
    if (lastCheck > 0 && (GetLocalNow() - lastCheck) / 60.0 <= minutes)
        return false;
    const std::shared_ptr<const EmailAccountList> accounts = GetEmailAccounts();
    for (const auto& account : *accounts) {
        if (!TakesPartInCheck(*account))
            continue;
        char text[200];
        return PopDialupOk(*account, text, sizeof text);
    }
    return false;
}

// Checks every account that takes part; returns when the check ended.
void CheckAllAccounts()
{
    LogEvent(Log(), kEventEmail, "Doing timed check for incoming e-mail");
    const std::shared_ptr<const EmailAccountList> accounts = GetEmailAccounts();
    for (const auto& listed : *accounts) {
        if (Stopping())
            break;
        if (!TakesPartInCheck(*listed))
            continue;
        EmailAccount account = *listed;
        (void)PopReceive(account);
        WipeEmailPasswords(&account);
    }
}

// A check runs when the user asked for one, or when the timed check is due;
// between cycles the worker sleeps up to 1.5 s, woken at once by a request
// or by stopping. The next timed check counts from the end of this one.
void PopCheckLoop()
{
    if (cfg.timedPop3Checks != 0 && cfg.pop3CheckMinutes > 0)
        LogEvent(Log(), kEventEmail, "Vantle will check for new e-mail every %d minutes",
                 static_cast<int>(cfg.pop3CheckMinutes));
    double lastCheck = 0;
    Worker& worker = TheWorker();
    while (!Stopping()) {
        bool run = g_requested.exchange(false, std::memory_order_acq_rel);
        if (!run)
            run = TimedCheckDue(lastCheck);
        if (run) {
            CheckAllAccounts();
            lastCheck = GetLocalNow();
            LogEvent(Log(), kEventEmail, "Finished getting new e-mail from POP servers");
        }
        std::unique_lock<std::mutex> hold(worker.lock);
        worker.wake.wait_for(hold, kCycle, [] { return g_requested.load() || Stopping(); });
    }
}

}  // namespace

void RequestMailCheck()
{
    g_requested.store(true, std::memory_order_release);
    WakePopCheckThread();
}

bool StartPopCheckThread()
{
    Worker& worker = TheWorker();
    std::lock_guard<std::mutex> hold(worker.lock);
    if (worker.running)
        return false;
    g_stopping.store(false, std::memory_order_release);
    worker.ended = false;
    if (!worker.thread.Start("PopCheckThread", [] {
            SetCurrentThreadPriority(ThreadPriority::BelowNormal);
            PopCheckLoop();
            Worker& self = TheWorker();
            std::lock_guard<std::mutex> done(self.lock);
            self.ended = true;
            self.wake.notify_all();
        }))
        return false;
    worker.running = true;
    return true;
}

void WakePopCheckThread()
{
    Worker& worker = TheWorker();
    {
        // Taken and released so that a worker between its test of the flags
        // and its wait cannot miss this wake-up.
        std::lock_guard<std::mutex> hold(worker.lock);
    }
    worker.wake.notify_all();
}

bool JoinPopCheckThread(unsigned timeoutMs)
{
    Worker& worker = TheWorker();
    g_stopping.store(true, std::memory_order_release);
    {
        // The check in progress ends at once: its connection is stopped, which
        // wakes a blocked read, and nothing more is fetched or deleted.
        std::lock_guard<std::mutex> hold(g_sessionLock);
        if (g_session != nullptr)
            g_session->Stop(nullptr);
    }
    std::unique_lock<std::mutex> hold(worker.lock);
    if (!worker.running) {
        g_stopping.store(false, std::memory_order_release);
        return true;
    }
    worker.wake.notify_all();
    const bool ended = worker.wake.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return worker.ended; });
    WorkerThread thread = std::move(worker.thread);
    worker.running = false;
    hold.unlock();
    if (ended) {
        thread.Join();
        // Only a thread left running keeps being told to stop.
        g_stopping.store(false, std::memory_order_release);
    } else {
        thread.Detach();
    }
    return ended;
}

bool PopSessionStopped(NntpSession* session) { return Stopping() || (session != nullptr && session->IsStopped()); }

int RunPopSession(const EmailAccount& account, const PopDialogue& dialogue)
{
    // The POP server is no news server: the session has none, so no news
    // server's limits, transport or port apply to it.
    auto session = std::make_unique<NntpSession>(account.popServer, account.popPort, nullptr, nullptr, 0, nullptr);
    session->SetConnectionType(account.popSsl != 0 ? kTransportSsl : kTransportPlain);
    {
        std::lock_guard<std::mutex> hold(g_sessionLock);
        g_session = session.get();
    }
    char text[kReceiveTextSize];
    int result = kPopFailed;
    const int rc = Stopping() ? kConnectStopped : session->Connect(false);
    if (rc == kConnectUnresolved) {
        std::snprintf(text, sizeof text, "Unable to translate POP server %s", account.popServer);
        GetReceiveStatus().SetStatusText(text);
    } else if (rc != kConnectOk) {
        const char* error = session->GetErrorText();
        if (error[0] == '\0') {
            std::snprintf(text, sizeof text, "Cannot connect to %s, see event log", account.popServer);
            error = text;
        }
        GetReceiveStatus().SetStatusText(error);
    } else if (PopSessionStopped(session.get())) {
        session->Disconnect(1);
    } else {
        bool failed = false;
        result = dialogue(session.get(), &failed);
        if (!failed)
            GetReceiveStatus().SetStatusText(result > 0 ? "Finished receiving mail"
                                                        : "There are no new mail messages for you");
        if (result > 0 && cfg.soundNewEmail != 0)
            LogPlayingFile("newmail.wav");
    }
    {
        std::lock_guard<std::mutex> hold(g_sessionLock);
        g_session = nullptr;
    }
    session.reset();
    return result;
}
