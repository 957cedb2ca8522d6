#include "interest/DbActivity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <vector>

#include "core/ActiveFile.h"
#include "core/WorkerThread.h"

namespace {

constexpr int kOpeningFile = 2;  // the record's operation kind for short steps
// How often the sweeper looks while a step record is written: a record may
// outlive its idle spell by this much.
constexpr auto kSweepPeriod = std::chrono::milliseconds(250);

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::atomic<double (*)()> g_clock{SteadySeconds};

double Now() { return g_clock.load(std::memory_order_relaxed)(); }

// Lock order: the list lock, then an activity's guard; the thread lock is
// never held with either.
struct Sweeper
{
    std::mutex listGuard;
    std::vector<DbActivity*> activities;

    std::mutex threadGuard;
    std::condition_variable wake;
    WorkerThread thread;
    bool running = false;
    bool woken = false;
    bool stop = false;

    ~Sweeper()
    {
        {
            std::lock_guard<std::mutex> hold(threadGuard);
            stop = true;
        }
        wake.notify_all();
        thread.Join();
    }

    bool SweepAll(double now)
    {
        std::lock_guard<std::mutex> hold(listGuard);
        bool pending = false;
        for (DbActivity* activity : activities)
            pending |= activity->SweepIdle(now);
        return pending;
    }

    void Run()
    {
        std::unique_lock<std::mutex> hold(threadGuard);
        while (!stop) {
            woken = false;
            hold.unlock();
            const bool pending = SweepAll(Now());
            hold.lock();
            if (!pending && !woken)
                break;
            wake.wait_for(hold, kSweepPeriod, [this] { return stop || woken; });
        }
        running = false;
    }

    // Makes sure the thread runs after a step record was written.
    void Wake()
    {
        std::lock_guard<std::mutex> hold(threadGuard);
        if (stop)
            return;
        woken = true;
        if (running) {
            wake.notify_all();
            return;
        }
        // A thread that cleared running has left its loop and only returns.
        thread.Join();
        // Without a thread the records stay until the next step's wake.
        running = thread.Start("DbActivity", [this] { Run(); });
    }
};

// Built at first use and never destroyed before the activities' owners stop
// using it: the databases keep their activities for the whole run.
Sweeper& GetSweeper()
{
    static Sweeper sweeper;
    return sweeper;
}

}  // namespace

DbActivity::DbActivity(int id, const char* description) : m_id(id), m_description(description ? description : "")
{
    Sweeper& sweeper = GetSweeper();
    std::lock_guard<std::mutex> hold(sweeper.listGuard);
    sweeper.activities.push_back(this);
}

DbActivity::~DbActivity()
{
    Sweeper& sweeper = GetSweeper();
    std::lock_guard<std::mutex> hold(sweeper.listGuard);
    auto& list = sweeper.activities;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void DbActivity::SetPath(const std::string& path)
{
    std::lock_guard<std::mutex> hold(m_guard);
    m_path = path;
}

void DbActivity::BeginStep()
{
    m_steps.fetch_add(1);
    if (m_stepRecord.load())
        return;
    bool written = false;
    {
        std::lock_guard<std::mutex> hold(m_guard);
        if (!m_stepRecord.load()) {
            ActiveFileBegin(m_path.c_str(), m_description.c_str(), m_id, kOpeningFile, 0, 0);
            m_stepRecord.store(true);
            written = true;
        }
    }
    if (written)
        GetSweeper().Wake();
}

void DbActivity::EndStep()
{
    m_lastEnd.store(Now(), std::memory_order_relaxed);
    m_steps.fetch_sub(1);
}

void DbActivity::BeginLong(int kind, bool log, const char* description)
{
    std::lock_guard<std::mutex> hold(m_guard);
    // One record per file: a step record still shown gives way to this one.
    ClearLocked();
    ActiveFileBegin(m_path.c_str(), description != nullptr ? description : m_description.c_str(), m_id, kind,
                    log ? 1 : 0, 0);
}

void DbActivity::EndLong(bool log) { ActiveFileEnd(m_id, log ? 1 : 0); }

bool DbActivity::SweepIdle(double now)
{
    std::lock_guard<std::mutex> hold(m_guard);
    if (!m_stepRecord.load())
        return false;
    if (m_steps.load() != 0 || now - m_lastEnd.load(std::memory_order_relaxed) < kIdleSeconds)
        return true;
    m_stepRecord.store(false);
    if (m_steps.load() != 0) {
        // A step started meanwhile and took the record as written.
        m_stepRecord.store(true);
        return true;
    }
    ActiveFileEnd(m_id, 0);
    return false;
}

void DbActivity::Clear()
{
    std::lock_guard<std::mutex> hold(m_guard);
    ClearLocked();
}

void DbActivity::ClearLocked()
{
    if (!m_stepRecord.exchange(false))
        return;
    ActiveFileEnd(m_id, 0);
}

void SetDbActivityClock(double (*clock)()) { g_clock.store(clock != nullptr ? clock : SteadySeconds); }

void SweepDbActivity() { GetSweeper().SweepAll(Now()); }
