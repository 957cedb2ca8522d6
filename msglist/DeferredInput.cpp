/*
 * Holds back input while the message list is busy and replays it later: CheckMessageLock appends
 * to m_queue, and ProcessPendingMessages hands the entries to the host in order. m_guard covers
 * the queue, the total and the replay state and is not held during calls to the host; the hold
 * count is under the counter lock instead.
 */
#include "msglist/DeferredInput.h"

#include "core/NamedLockHold.h"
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
    {
        const NamedLockHold hold(m_guard, "CheckMessageLock");
        m_queue.push_back(PendingMessage{file, kind, a, b, c});
        ++m_total;
    }
    m_host.ReserveShownBase();
    return true;
}

void DeferredInputQueue::ProcessPendingMessages()
{
    if (!m_host.IsWindowThread())
        return;
    // The drain comes before the tests below, so it is started even during a replay or while the
    // base is busy.
    if (m_host.GetPendingDrainFile() != nullptr)
        m_host.RunPendingDrain();
    if (m_replaying)
        return;  // a replayed handler released a lock: the running replay goes on
    if (m_host.IsShownBaseBusy() || m_host.WindowThreadOwnsRequestLock())
        return;
    NamedLockHold hold(m_guard, "ProcessPendingMessages");
    std::deque<PendingMessage> batch;
    // Taking the whole queue bounds the replay: if handling A queues A again, the batch still goes
    // on to B, and the new A stays in m_queue.
    batch.swap(m_queue);
    m_replaying = true;
    while (!batch.empty()) {
        m_current = batch.front();
        batch.pop_front();
        // Released because the handler may call CheckMessageLock, which takes the same guard.
        // m_current stays unchanged during the call, since a nested ProcessPendingMessages returns
        // at m_replaying.
        hold.Release();
        m_host.DispatchPending(m_current);
        hold.Retake("ProcessPendingMessages2");
    }
    m_replaying = false;
    m_current = PendingMessage{};
    hold.Release();
    m_host.EndShownBaseReservation();
}

bool DeferredInputQueue::CheckPendingMsgLock(const CFio* file)
{
    if (file == nullptr)
        return false;
    if (m_host.GetPendingDrainFile() == file)
        return true;
    const NamedLockHold hold(m_guard, "CheckPendingMsgLock");
    bool found = false;
    for (const PendingMessage& message : m_queue)
        found = found || message.file == file;
    return found;
}

void DeferredInputQueue::HoldInput()
{
    CounterLockHold counter;
    ++m_inputHolds;
}

void DeferredInputQueue::ReleaseInput()
{
    // The zero is noted under the counter lock, but the replay runs after it is released. A call
    // with the count already at 0 leaves it there and still triggers a replay.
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
    const NamedLockHold hold(m_guard, "CountQueued");
    return static_cast<int>(m_queue.size());
}

int64_t DeferredInputQueue::GetTotalQueued()
{
    const NamedLockHold hold(m_guard, "GetTotalQueued");
    return m_total;
}

bool DeferredInputQueue::GetReplaying(PendingMessage* out)
{
    const NamedLockHold hold(m_guard, "GetReplaying");
    if (m_replaying && out != nullptr)
        *out = m_current;
    return m_replaying;
}
