#pragma once
// MsgList: the bounded queue through which the scanner's download threads, its
// pass control and the pending-parts writer hand downloaded articles to the one
// message-processing worker. It keeps downloading from running ahead of
// processing: a producer waits while too many full articles, or too many
// messages of any kind, are waiting.
//
// Any number of producers, one consumer. Every change of the list is made under
// the named lock "MsgList"; the waits release it. A take wakes the waiting
// producers whenever it leaves room of either kind, so a header-only producer
// is never held back by the full articles in front of it.
//
// Once the program is stopping (IsShuttingDown) AddMessage appends without
// waiting and GetMessage returns null at once; Wake makes waiting threads look
// at the flag without delay.
#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "core/NamedLock.h"

class Message;

// The program's limits: a full article waits while this many full articles are
// queued; any message waits while this many messages are queued.
constexpr int kMsgListFullArticleLimit = 20;
constexpr int kMsgListTotalLimit = 25000;

class MsgList
{
public:
    // An empty queue with the given limits (each at least 1).
    MsgList(int fullArticleLimit, int totalLimit);
    // Messages still queued go back to their pool.
    ~MsgList();
    MsgList(const MsgList&) = delete;
    MsgList& operator=(const MsgList&) = delete;

    // Appends message (null is ignored); the queue owns it from then on. Waits
    // while message is a full article and the full-article limit is reached, or
    // while the total limit is reached; never waits once the program is stopping.
    void AddMessage(Message* message);
    // Takes the oldest message, waiting while the queue is empty; the caller
    // owns it. Null once the program is stopping, also with messages queued.
    Message* GetMessage();
    // Gives every queued message back to its pool (MessageRelease) and empties
    // the queue. Called at shutdown. A dropped scanner article (one with a
    // server id and an article number) lowers the high mark of its newsgroup's
    // mark store below it, and the store is written, so the next scan fetches it.
    // The server id is the message's tag 21.
    void DelAllMessages();
    // Wakes every waiting producer and the consumer so that they look at the
    // stopping flag at once. Call after raising it.
    void Wake();

    // Messages queued; read without the lock.
    int Count() const { return m_total.load(std::memory_order_acquire); }
    // Queued messages that are not header-only; read without the lock.
    int FullCount() const { return m_full.load(std::memory_order_acquire); }
    // The highest counts ever reached (diagnostics).
    int PeakCount() const { return m_peakTotal.load(std::memory_order_relaxed); }
    int PeakFullCount() const { return m_peakFull.load(std::memory_order_relaxed); }
    // Producers waiting for room, and whether the consumer waits for a message.
    int WaitingProducers() const { return m_waitingProducers.load(std::memory_order_acquire); }
    bool IsConsumerWaiting() const { return m_consumerWaiting.load(std::memory_order_acquire); }

    // Tests only: how often a wait looks at the queue again without being
    // woken (0: only when woken). The program keeps 1,000 ms for producers and
    // 10,000 ms for the consumer, a safety net under the wake-ups.
    void SetRecheckIntervals(unsigned producerMs, unsigned consumerMs);

private:
    // Under the lock.
    bool MustWait(bool fullArticle) const;

    const int m_fullLimit;
    const int m_totalLimit;
    NamedLock m_lock{"MsgList"};
    std::condition_variable_any m_added;  // a message was appended (or Wake)
    std::condition_variable_any m_room;   // a take left room (or Wake)
    Message* m_head = nullptr;            // oldest first, linked through the queue link
    Message* m_tail = nullptr;
    std::atomic<int> m_total{0};
    std::atomic<int> m_full{0};
    std::atomic<int> m_peakTotal{0};
    std::atomic<int> m_peakFull{0};
    std::atomic<int> m_waitingProducers{0};
    int m_waitingConsumers = 0;  // under the lock
    std::atomic<bool> m_consumerWaiting{false};
    std::atomic<unsigned> m_producerRecheckMs{1000};
    std::atomic<unsigned> m_consumerRecheckMs{10000};
};
