#include "msglist/DeferredInput.h"

#include "core/ProgramFlags.h"
#include "requests/RequestLock.h"

bool DeferredInputHost::IsWindowThread() { return ::IsWindowThread(); }

bool DeferredInputHost::WindowThreadOwnsRequestLock() { return HoldsMrb(true); }

bool DeferredInputQueue::CheckMessageLock(PendingKind kind, int64_t a, int64_t b, int64_t c)
{
    if (!m_host.IsWindowThread())
        return false;
    // The host's answers are read before the guard: they take locks of their
    // own, and the guard is a leaf.
    const bool busy = m_host.IsShownBaseBusy() || m_host.WindowThreadOwnsRequestLock();
    if (!busy)
        return false;
    const CFio* file = m_host.GetShownBaseFile();
    m_guard.Lock("CheckMessageLock");
    m_queue.push_back(PendingMessage{file, kind, a, b, c});
    ++m_total;
    m_guard.Unlock();
    m_host.ReserveShownBase();
    return true;
}

void DeferredInputQueue::ProcessPendingMessages()
{
    if (!m_host.IsWindowThread())
        return;
    if (m_host.GetPendingDrainFile() != nullptr)
        m_host.RunPendingDrain();
    if (m_replaying)
        return;  // a replayed handler released a lock: the running replay goes on
    if (m_host.IsShownBaseBusy() || m_host.WindowThreadOwnsRequestLock())
        return;
    m_guard.Lock("ProcessPendingMessages");
    std::deque<PendingMessage> batch;
    batch.swap(m_queue);
    m_replaying = true;
    while (!batch.empty()) {
        m_current = batch.front();
        batch.pop_front();
        m_guard.Unlock();
        m_host.DispatchPending(m_current);
        m_guard.Lock("ProcessPendingMessages2");
    }
    m_replaying = false;
    m_current = PendingMessage{};
    m_guard.Unlock();
    m_host.EndShownBaseReservation();
}

bool DeferredInputQueue::CheckPendingMsgLock(const CFio* file)
{
    if (file == nullptr)
        return false;
    if (m_host.GetPendingDrainFile() == file)
        return true;
    m_guard.Lock("CheckPendingMsgLock");
    bool found = false;
    for (const PendingMessage& message : m_queue)
        found = found || message.file == file;
    m_guard.Unlock();
    return found;
}

void DeferredInputQueue::HoldInput()
{
    CounterLockHold counter;
    ++m_inputHolds;
}

void DeferredInputQueue::ReleaseInput()
{
    bool replay = false;
    {
        CounterLockHold counter;
        if (m_inputHolds > 0)
            --m_inputHolds;
        replay = m_inputHolds == 0;
    }
    if (replay)
        ProcessPendingMessages();
}

int DeferredInputQueue::GetInputHoldCount() const
{
    CounterLockHold counter;
    return m_inputHolds;
}

int DeferredInputQueue::CountQueued()
{
    m_guard.Lock("CountQueued");
    const int count = static_cast<int>(m_queue.size());
    m_guard.Unlock();
    return count;
}

int64_t DeferredInputQueue::GetTotalQueued()
{
    m_guard.Lock("GetTotalQueued");
    const int64_t total = m_total;
    m_guard.Unlock();
    return total;
}

bool DeferredInputQueue::GetReplaying(PendingMessage* out)
{
    m_guard.Lock("GetReplaying");
    const bool replaying = m_replaying;
    if (replaying && out != nullptr)
        *out = m_current;
    m_guard.Unlock();
    return replaying;
}
