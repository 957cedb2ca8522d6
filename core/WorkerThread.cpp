#include "core/WorkerThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "core/ManualEvent.h"

// Owned jointly by the holder and the thread; the last of the two frees it.
struct WorkerThread::State
{
    State() : handle(this) {}

    std::atomic<bool> stopRequested{false};
    std::atomic<uint32_t> threadId{0};
    ManualEvent wake;     // set by Stop; never reset, so later sleeps end at once
    ManualEvent ended;    // set when the body has returned
    WorkerThread handle;  // the body's view of its holder
};

WorkerThread::~WorkerThread()
{
    if (!m_thread.joinable())
        return;
    // A thread that already outlived one Stop was reported then: no second wait.
    bool stopFailedBefore = m_state->stopRequested.load(std::memory_order_acquire);
    if (stopFailedBefore || !Stop())
        m_thread.detach();  // the thread keeps its state alive until it ends
}

bool WorkerThread::Start(Body body, StopCallback stop, void* parameter, ThreadPriority priority)
{
    if (m_thread.joinable()) {
        if (!m_state->ended.Wait(false, 1))
            return false;
        m_thread.join();
    }
    try {
        auto state = std::make_shared<State>();
        m_thread = std::thread([state, body, parameter, priority] {
            state->threadId.store(GetCurrentThreadIdValue(), std::memory_order_relaxed);
            SetCurrentThreadPriority(priority);
            body(state->handle, parameter);
            state->ended.Set();
        });
        m_owned = std::move(state);
    } catch (...) {  // no thread or no memory: nothing was started
        return false;
    }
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
        std::fprintf(stderr, "Worker thread %X did not end within %u ms; it is left running\n",
                     m_state->threadId.load(std::memory_order_relaxed), timeoutMs);
        return false;
    }
    m_thread.join();
    return true;
}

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
