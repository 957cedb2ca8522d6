#include "core/ManualEvent.h"

#include <chrono>

void ManualEvent::Set()
{
    // Notified under the mutex: a waiter that owns the event may destroy it as
    // soon as its wait returns, and by then Set no longer touches it.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_signalled = true;
    m_changed.notify_all();
}

void ManualEvent::Reset()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_signalled = false;
}

bool ManualEvent::Wait(bool reset, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    bool signalled = true;
    if (timeoutMs == 0) {
        m_changed.wait(hold, [this] { return m_signalled; });
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        signalled = m_changed.wait_until(hold, deadline, [this] { return m_signalled; });
    }
    if (reset)
        m_signalled = false;
    return signalled;
}
