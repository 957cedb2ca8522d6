#pragma once
// WorkerThread: holds a started thread with an optional stop callback.
// Stop asks the body to end (stop callback, stop flag, wake-up) and joins it
// with a time limit; a thread that does not end is reported on stderr and left
// running, never killed. What the body reaches through its WorkerThread& lives
// in state the thread itself keeps alive, so a thread left running never
// touches freed memory of ours, even after the holder is gone.
#include <memory>
#include <thread>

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
    // False when a thread is still running or none could be started.
    bool Start(Body body, StopCallback stop, void* parameter, ThreadPriority priority = ThreadPriority::Normal);
    // Calls the stop callback, raises the stop flag, wakes the body and joins it
    // within timeoutMs (0: no limit). True when the thread ended (or none ran).
    bool Stop(unsigned timeoutMs = 5000);

    // For the body: true once Stop was called.
    bool IsStopRequested() const;
    // For the body: sleeps up to ms milliseconds; false when woken by Stop.
    bool Sleep(unsigned ms);

private:
    struct State;
    explicit WorkerThread(State* state) : m_state(state) {}

    std::shared_ptr<State> m_owned;  // shared with the running thread
    State* m_state = nullptr;
    std::thread m_thread;
    StopCallback m_stop = nullptr;
    void* m_parameter = nullptr;
};
