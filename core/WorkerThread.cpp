#include "core/WorkerThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/ManualEvent.h"

// Owned jointly by the holder and the thread; the last of the two frees it.
struct WorkerThread::State
{
    State() : handle(this) {}

    std::atomic<bool> stopRequested{false};
    std::atomic<uint32_t> threadId{0};
    char name[kThreadNameLimit + 1] = {};  // set before the thread starts, read only after
    Task task;                             // the body when it needs no handle; the thread clears it
    ManualEvent wake;                      // set by Stop; never reset, so later sleeps end at once
    ManualEvent ended;                     // set when the body has returned
    WorkerThread handle;                   // the body's view of its holder
};

namespace {

// The names of the workers whose bodies run, each the name field of its
// state. A state is listed by Start before its thread runs and taken off by
// its thread before it reports its end, so every listed name is alive (its
// thread holds the state). Never freed: a thread that outlives the program's
// static objects still takes itself off.
struct RunningList
{
    std::mutex lock;
    std::vector<const char*> names;
};

RunningList& Running()
{
    static auto* list = new RunningList;
    return *list;
}

void AddRunning(const char* name)
{
    RunningList& list = Running();
    std::lock_guard<std::mutex> hold(list.lock);
    list.names.push_back(name);
}

void RemoveRunning(const char* name)
{
    RunningList& list = Running();
    std::lock_guard<std::mutex> hold(list.lock);
    list.names.erase(std::remove(list.names.begin(), list.names.end(), name), list.names.end());
}

}  // namespace

WorkerThread::~WorkerThread() { Release(); }

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : m_owned(std::move(other.m_owned)), m_state(other.m_state), m_thread(std::move(other.m_thread)),
      m_stop(other.m_stop), m_parameter(other.m_parameter)
{
    other.m_state = nullptr;
    other.m_stop = nullptr;
    other.m_parameter = nullptr;
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept
{
    if (this != &other) {
        Release();
        m_owned = std::move(other.m_owned);
        m_state = other.m_state;
        m_thread = std::move(other.m_thread);
        m_stop = other.m_stop;
        m_parameter = other.m_parameter;
        other.m_state = nullptr;
        other.m_stop = nullptr;
        other.m_parameter = nullptr;
    }
    return *this;
}

void WorkerThread::Release()
{
    if (!m_thread.joinable())
        return;
    // A thread cannot join itself; a thread that already outlived one Stop was
    // reported then: no second wait.
    bool onItsOwnThread = m_thread.get_id() == std::this_thread::get_id();
    bool stopFailedBefore = m_state->stopRequested.load(std::memory_order_acquire);
    if (onItsOwnThread || stopFailedBefore || !Stop())
        Detach();  // the thread keeps its state alive until it ends
}

bool WorkerThread::Start(const char* name, Body body, StopCallback stop, void* parameter, ThreadPriority priority)
{
    return Launch(name, body, stop, parameter, nullptr, priority, true);
}

bool WorkerThread::Start(const char* name, Task task)
{
    if (!task)
        return false;
    return Launch(name, nullptr, nullptr, nullptr, std::move(task), ThreadPriority::Normal, false);
}

bool WorkerThread::Launch(const char* name, Body body, StopCallback stop, void* parameter, Task task,
                          ThreadPriority priority, bool setPriority)
{
    if (m_thread.joinable()) {
        if (!m_state->ended.Wait(false, 1))
            return false;
        m_thread.join();
    }
    std::shared_ptr<State> state;
    try {
        state = std::make_shared<State>();
    } catch (...) {  // no memory: nothing was started
        return false;
    }
    if (name != nullptr)
        std::strncpy(state->name, name, kThreadNameLimit);
    state->task = std::move(task);
    AddRunning(state->name);
    try {
        m_thread = std::thread([state, body, parameter, priority, setPriority] {
            state->threadId.store(GetCurrentThreadIdValue(), std::memory_order_relaxed);
            SetCurrentThreadName(state->name);
            if (setPriority)
                SetCurrentThreadPriority(priority);
            if (body != nullptr)
                body(state->handle, parameter);
            else
                state->task();
            // What the task holds goes before its end is known: a holder that
            // joined finds its captures released.
            state->task = nullptr;
            RemoveRunning(state->name);
            state->ended.Set();
        });
    } catch (...) {  // no thread: nothing was started
        RemoveRunning(state->name);
        return false;
    }
    m_owned = std::move(state);
    m_state = m_owned.get();
    m_stop = stop;
    m_parameter = parameter;
    return true;
}

bool WorkerThread::Stop(unsigned timeoutMs)
{
    if (!m_thread.joinable())
        return true;
    // The callback runs once per started thread, also when Stop is tried again.
    if (StopCallback stop = m_stop) {
        m_stop = nullptr;
        stop(m_parameter);
    }
    m_state->stopRequested.store(true, std::memory_order_release);
    m_state->wake.Set();
    if (!m_state->ended.Wait(false, timeoutMs)) {
        std::fprintf(stderr, "Worker thread %s (%X) did not end within %u ms; it is left running\n", m_state->name,
                     m_state->threadId.load(std::memory_order_relaxed), timeoutMs);
        return false;
    }
    m_thread.join();
    return true;
}

void WorkerThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void WorkerThread::Detach()
{
    if (!m_thread.joinable())
        return;
    m_thread.detach();
    m_owned.reset();
    m_state = nullptr;
    m_stop = nullptr;
    m_parameter = nullptr;
}

bool WorkerThread::IsStarted() const { return m_thread.joinable(); }

bool WorkerThread::IsStopRequested() const { return m_state && m_state->stopRequested.load(std::memory_order_acquire); }

bool WorkerThread::Sleep(unsigned ms)
{
    if (!m_state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    if (ms == 0)
        return !IsStopRequested();
    return !m_state->wake.Wait(false, ms);
}

bool WorkerThread::StartDetached(const char* name, Task task)
{
    WorkerThread thread;
    if (!thread.Start(name, std::move(task)))
        return false;
    thread.Detach();
    return true;
}

std::vector<std::string> WorkerThread::GetRunningNames()
{
    RunningList& list = Running();
    std::lock_guard<std::mutex> hold(list.lock);
    std::vector<std::string> names;
    names.reserve(list.names.size());
    for (const char* name : list.names)
        names.emplace_back(name);
    return names;
}

// ---- WorkerPool ----------------------------------------------------------------------------------

WorkerPool::WorkerPool(const char* name) : m_name(name != nullptr ? name : "") {}

WorkerPool::~WorkerPool() { Join(); }

WorkerPool& WorkerPool::operator=(WorkerPool&& other) noexcept
{
    if (this != &other) {
        Join();
        m_name = std::move(other.m_name);
        m_started = other.m_started;
        m_workers = std::move(other.m_workers);
        other.m_workers.clear();
    }
    return *this;
}

bool WorkerPool::Add(WorkerThread::Task task)
{
    // The number is kept whole: the pool's name gives way when both do not fit.
    char number[24];
    const int digits = std::snprintf(number, sizeof number, "-%zu", ++m_started);
    const size_t keep = kThreadNameLimit > static_cast<size_t>(digits) ? kThreadNameLimit - digits : 0;
    const std::string name = m_name.substr(0, keep) + number;
    try {
        m_workers.emplace_back();
    } catch (...) {
        return false;
    }
    if (!m_workers.back().Start(name.c_str(), std::move(task))) {
        m_workers.pop_back();
        return false;
    }
    return true;
}

void WorkerPool::Join()
{
    for (WorkerThread& worker : m_workers)
        worker.Join();
    m_workers.clear();
}
