#include "transfer/MsgList.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "core/ProgramFlags.h"
#include "storage/Message.h"
#include "storage/mmoclass.h"

namespace {

// The "MsgList" lock as a waitable lock: the first take and every take after a
// wait carry their own holder labels, so the lock report tells a thread that
// has just woken from one that never waited.
class QueueHold
{
public:
    QueueHold(NamedLock& lock, const char* firstLabel, const char* againLabel) : m_lock(lock), m_againLabel(againLabel)
    {
        m_lock.Lock(firstLabel);
        m_held = true;
    }
    ~QueueHold()
    {
        if (m_held)
            m_lock.Unlock();
    }
    QueueHold(const QueueHold&) = delete;
    QueueHold& operator=(const QueueHold&) = delete;

    void lock()
    {
        m_lock.Lock(m_againLabel);
        m_held = true;
    }
    void unlock()
    {
        m_held = false;
        m_lock.Unlock();
    }

private:
    NamedLock& m_lock;
    const char* m_againLabel;
    bool m_held = false;
};

// Waits on condition for a wake-up, or for recheckMs at most (0: no limit).
// The caller looks at the queue again either way.
void WaitOnce(std::condition_variable_any& condition, QueueHold& hold, unsigned recheckMs)
{
    if (recheckMs == 0)
        condition.wait(hold);
    else
        condition.wait_for(hold, std::chrono::milliseconds(recheckMs));
}

void RaisePeak(std::atomic<int>& peak, int value)
{
    if (value > peak.load(std::memory_order_relaxed))
        peak.store(value, std::memory_order_relaxed);
}

// The scanner marks an article handled before it queues it. A dropped article
// was never processed: the high mark of its newsgroup's store goes back below
// it, so that the next scan fetches it again.
void LowerDroppedMarks(const std::map<std::pair<int, int>, int64_t>& lowest)
{
    for (const auto& [key, article] : lowest) {
        mmoclass marks(key.first, key.second, 0);
        if (marks.mmoRead(key.first, key.second, 0) != 1)
            continue;
        marks.LowerHigh(article - 1);
        (void)marks.mmoWrite(key.first, key.second, 0);
    }
}

}  // namespace

MsgList::MsgList(int fullArticleLimit, int totalLimit)
    : m_fullLimit(std::max(1, fullArticleLimit)), m_totalLimit(std::max(1, totalLimit))
{}

MsgList::~MsgList() { DelAllMessages(); }

bool MsgList::MustWait(bool fullArticle) const
{
    if (IsShuttingDown())
        return false;
    const int total = m_total.load(std::memory_order_relaxed);
    return total >= m_totalLimit || (fullArticle && m_full.load(std::memory_order_relaxed) >= m_fullLimit);
}

void MsgList::AddMessage(Message* message)
{
    if (message == nullptr)
        return;
    const bool fullArticle = !message->IsHeaderOnly();
    QueueHold hold(m_lock, "AddMessage 1", "AddMessage 2");
    while (MustWait(fullArticle)) {
        m_waitingProducers.fetch_add(1, std::memory_order_acq_rel);
        WaitOnce(m_room, hold, m_producerRecheckMs.load(std::memory_order_relaxed));
        m_waitingProducers.fetch_sub(1, std::memory_order_acq_rel);
    }

    message->m_queueNext = nullptr;
    if (m_tail != nullptr)
        m_tail->m_queueNext = message;
    else
        m_head = message;
    m_tail = message;
    const int total = m_total.load(std::memory_order_relaxed) + 1;
    m_total.store(total, std::memory_order_release);
    RaisePeak(m_peakTotal, total);
    if (fullArticle) {
        const int full = m_full.load(std::memory_order_relaxed) + 1;
        m_full.store(full, std::memory_order_release);
        RaisePeak(m_peakFull, full);
    }
    // Notified while the change is visible to anyone who takes the lock next: a
    // consumer that has not started waiting yet finds the message when it looks.
    if (m_waitingConsumers > 0)
        m_added.notify_all();
}

Message* MsgList::GetMessage()
{
    QueueHold hold(m_lock, "GetMessage 1", "GetMessage 2");
    for (;;) {
        if (IsShuttingDown())
            return nullptr;
        if (m_head != nullptr)
            break;
        ++m_waitingConsumers;
        m_consumerWaiting.store(true, std::memory_order_release);
        WaitOnce(m_added, hold, m_consumerRecheckMs.load(std::memory_order_relaxed));
        if (--m_waitingConsumers == 0)
            m_consumerWaiting.store(false, std::memory_order_release);
    }

    Message* message = m_head;
    m_head = message->m_queueNext;
    if (m_head == nullptr)
        m_tail = nullptr;
    message->m_queueNext = nullptr;
    const int total = m_total.load(std::memory_order_relaxed) - 1;
    m_total.store(total, std::memory_order_release);
    if (!message->IsHeaderOnly())
        m_full.store(m_full.load(std::memory_order_relaxed) - 1, std::memory_order_release);

    // Any room at all lets a header-only producer on, so every waiting producer
    // looks again; one that still has no room of its kind waits on.
    if (m_waitingProducers.load(std::memory_order_relaxed) > 0 && total < m_totalLimit)
        m_room.notify_all();
    return message;
}

void MsgList::DelAllMessages()
{
    Message* first = nullptr;
    {
        QueueHold hold(m_lock, "DelAllMessages", "DelAllMessages");
        first = m_head;
        m_head = nullptr;
        m_tail = nullptr;
        m_total.store(0, std::memory_order_release);
        m_full.store(0, std::memory_order_release);
        if (m_waitingProducers.load(std::memory_order_relaxed) > 0)
            m_room.notify_all();
    }
    // Released outside the queue's lock: the pool takes its own.
    std::map<std::pair<int, int>, int64_t> lowest;  // (server, newsgroup) -> lowest dropped article
    while (first != nullptr) {
        Message* next = first->m_queueNext;
        first->m_queueNext = nullptr;
        if (first->GetTag21() >= 0 && first->GetArticleNumber() > 0) {
            const std::pair<int, int> key(first->GetTag21(), first->GetGroupNumber());
            auto found = lowest.find(key);
            if (found == lowest.end() || first->GetArticleNumber() < found->second)
                lowest[key] = first->GetArticleNumber();
        }
        MessageRelease(first);
        first = next;
    }
    LowerDroppedMarks(lowest);
}

void MsgList::Wake()
{
    // Taking the lock orders this wake-up after any waiter's look at the
    // stopping flag: a waiter either saw the flag or is already waiting.
    QueueHold hold(m_lock, "MsgList::Wake", "MsgList::Wake");
    m_room.notify_all();
    m_added.notify_all();
}

void MsgList::SetRecheckIntervals(unsigned producerMs, unsigned consumerMs)
{
    m_producerRecheckMs.store(producerMs, std::memory_order_relaxed);
    m_consumerRecheckMs.store(consumerMs, std::memory_order_relaxed);
}
