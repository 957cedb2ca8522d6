// Placeholder until the thread utilities land.
#include "core/WorkerThread.h"

WorkerThread::~WorkerThread() { Stop(); }

bool WorkerThread::Start(Body body, StopCallback stop, void* parameter, ThreadPriority priority)
{
    if (m_thread.joinable())
        return false;
    m_stop = stop;
    m_parameter = parameter;
    m_stopRequested = false;
    m_thread = std::thread([this, body, parameter, priority] {
        SetCurrentThreadPriority(priority);
        body(*this, parameter);
        m_finished = true;
        m_ended.Set();
    });
    return true;
}

bool WorkerThread::Stop(unsigned)
{
    if (!m_thread.joinable())
        return true;
    if (m_stop)
        m_stop(m_parameter);
    m_stopRequested = true;
    m_wake.Set();
    m_thread.join();
    return true;
}

bool WorkerThread::Sleep(unsigned ms) { return !m_wake.Wait(false, ms); }
