#pragma once
// WorkerThread: holds a started thread with an optional stop callback.
// Stop asks the body to end (stop callback, stop flag, wake-up) and joins it
// with a time limit; a thread that does not end is reported and left running,
// never killed.
#include <atomic>
#include <thread>

#include "core/ManualEvent.h"
#include "platform/Threads.h"

class WorkerThread
{
public:
    using Body = void (*)(WorkerThread& self, void* parameter);
    using StopCallback = void (*)(void* parameter);

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts body(self, parameter) on a new thread at the given priority.
    // False when a thread is already running.
    bool Start(Body body, StopCallback stop, void* parameter, ThreadPriority priority = ThreadPriority::Normal);
    // Calls the stop callback, raises the stop flag, wakes the body and joins it
    // within timeoutMs. Returns true when the thread ended (or none ran).
    bool Stop(unsigned timeoutMs = 5000);

    bool IsStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
    // Sleeps up to ms milliseconds; returns false when woken by Stop.
    bool Sleep(unsigned ms);

private:
    std::thread m_thread;
    StopCallback m_stop = nullptr;
    void* m_parameter = nullptr;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_finished{false};
    ManualEvent m_wake;
    ManualEvent m_ended;
};
