#pragma once
// WorkerThread: holds a started thread with an optional stop callback. Every
// thread of the program starts here (or through WorkerPool below), so that
// each one carries a name the debugger shows and is listed while it runs.
//
// Stop asks the body to end (stop callback, stop flag, wake-up) and joins it
// with a time limit; a thread that does not end is reported on stderr and left
// running, never killed. What the body reaches through its WorkerThread& lives
// in state the thread itself keeps alive, so a thread left running never
// touches freed memory of ours, even after the holder is gone.
//
// A body with stop flags and waits of its own ends through them: its owner
// raises them and then joins (Join), or waits with its own time limit and
// then joins or lets go (Detach) of a thread that did not end in time.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Threads.h"

class WorkerThread
{
public:
    using Body = void (*)(WorkerThread& self, void* parameter);
    using StopCallback = void (*)(void* parameter);
    // A body that needs no handle: its captures live until it returns.
    using Task = std::function<void()>;

    WorkerThread() = default;
    // A thread still held is stopped with the default time limit, and let go
    // when it does not end (or when the holder is destroyed on that thread).
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Takes over other's thread; other then holds none.
    WorkerThread(WorkerThread&& other) noexcept;
    // Lets go of this holder's thread as the destructor does, then takes over other's.
    WorkerThread& operator=(WorkerThread&& other) noexcept;

    // Starts body(self, parameter) on a new thread named name (cut to
    // kThreadNameLimit characters) at the given priority. False when a thread
    // is still running or none could be started.
    bool Start(const char* name, Body body, StopCallback stop, void* parameter,
               ThreadPriority priority = ThreadPriority::Normal);
    // Starts task on a new thread named name; the thread keeps the priority of
    // the one that starts it. False as above.
    bool Start(const char* name, Task task);
    // Calls the stop callback, raises the stop flag, wakes the body and joins it
    // within timeoutMs (0: no limit). True when the thread ended (or none ran).
    bool Stop(unsigned timeoutMs = 5000);
    // Waits without a limit for the body to return by itself, and joins it: for
    // work whose end the caller needs (a computation, a helper it waits on) or
    // a body already seen to end. Raises no stop flag.
    void Join();
    // Lets go of the thread: it runs on until its body returns, keeping its
    // state alive and its place in the list of running workers. The holder may
    // start another at once.
    void Detach();
    // A thread was started and is neither joined nor let go (it may have ended).
    bool IsStarted() const;

    // For the body: true once Stop was called.
    bool IsStopRequested() const;
    // For the body: sleeps up to ms milliseconds; false when woken by Stop.
    bool Sleep(unsigned ms);

    // Starts task on a thread that no holder joins: for a watcher that lives
    // until the process ends. It is listed among the running workers while
    // its task runs. False when no thread could be started.
    static bool StartDetached(const char* name, Task task);
    // The names of the workers whose bodies are running now, in start order.
    static std::vector<std::string> GetRunningNames();

private:
    struct State;
    explicit WorkerThread(State* state) : m_state(state) {}
    bool Launch(const char* name, Body body, StopCallback stop, void* parameter, Task task, ThreadPriority priority,
                bool setPriority);
    void Release();

    std::shared_ptr<State> m_owned;  // shared with the running thread
    State* m_state = nullptr;
    std::thread m_thread;
    StopCallback m_stop = nullptr;
    void* m_parameter = nullptr;
};

// WorkerPool: workers that each run one task to its end, for work fanned out
// over threads. Nothing stops them: their tasks end by themselves (and test
// the program's stop flags where they run long), and Join waits for them all.
class WorkerPool
{
public:
    // Workers are named after the pool and their number: "Name-1", "Name-2", ...
    explicit WorkerPool(const char* name);
    // Joins every worker still held.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    WorkerPool(WorkerPool&& other) noexcept = default;
    // Joins this pool's workers, then takes over other's.
    WorkerPool& operator=(WorkerPool&& other) noexcept;

    // Starts task on a new worker, which keeps the priority of the thread that
    // adds it. False when no thread could be started: the task did not run.
    [[nodiscard]] bool Add(WorkerThread::Task task);
    // Waits without a limit for every task to return, and empties the pool.
    void Join();
    size_t GetCount() const { return m_workers.size(); }

private:
    std::string m_name;
    size_t m_started = 0;  // workers ever added: the next one's number
    std::vector<WorkerThread> m_workers;
};
