#include "core/ManualEvent.h"

#include <chrono>

void ManualEvent::Set()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_signalled = true;
    }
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
    if (timeoutMs == 0)
        m_changed.wait(hold, [this] { return m_signalled; });
    else
        signalled = m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; });
    if (reset)
        m_signalled = false;
    return signalled;
}
