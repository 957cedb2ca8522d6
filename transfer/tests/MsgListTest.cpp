// The hand-off queue between the download threads and the message-processing
// worker: its two limits, the wake-ups that move producers and the consumer on,
// order, shutdown behaviour and many producers at once. Waits for a thread are
// bounded; the queue's own re-check intervals are switched off where a lost
// wake-up would otherwise hide behind them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramFlags.h"
#include "storage/mmoclass.h"
#include "storage/tests/MessageFixture.h"
#include "transfer/MsgList.h"

namespace {

constexpr auto kBound = std::chrono::seconds(30);

// Polls condition until it holds or the bound passes.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A thread running one queue call; it can always be ended, since raising the
// stopping flag and waking the queue releases any wait.
class QueueCall
{
public:
    QueueCall(MsgList& queue, std::function<void()> call) : m_queue(queue)
    {
        m_thread = std::thread([this, call = std::move(call)] {
            call();
            m_done.store(true);
        });
    }
    ~QueueCall() { End(); }

    bool IsDone() const { return m_done.load(); }
    // Waits (bounded) for the call to return; when it does not, releases it and
    // reports the failure.
    bool Finish()
    {
        const bool finished = WaitFor([this] { return IsDone(); });
        End();
        return finished;
    }

private:
    void End()
    {
        if (!m_thread.joinable())
            return;
        if (!IsDone()) {
            g_Stopping.store(true);
            m_queue.Wake();
        }
        m_thread.join();
    }

    MsgList& m_queue;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class MsgListTest : public MessageFixture
{
protected:
    void TearDown() override
    {
        g_Stopping.store(false);
        MessageFixture::TearDown();
    }

    // A message numbered n (its article number), header-only or a full article.
    static Message* Make(int64_t n, bool headerOnly)
    {
        Message* m = MessageGet(1);
        m->SetArticleNumber(n);
        m->SetHeaderOnly(headerOnly);
        return m;
    }

    // Appends the kinds given as 'F' (full article) and 'H' (header-only),
    // numbered from first.
    static void Fill(MsgList& queue, const std::string& kinds, int64_t first = 1)
    {
        for (char kind : kinds)
            queue.AddMessage(Make(first++, kind == 'H'));
    }

    // Takes every message (the queue must not be stopping) and gives them back;
    // returns their numbers in order.
    static std::vector<int64_t> Drain(MsgList& queue)
    {
        std::vector<int64_t> numbers;
        while (queue.Count() > 0) {
            Message* m = queue.GetMessage();
            numbers.push_back(m->GetArticleNumber());
            MessageRelease(m);
        }
        return numbers;
    }
};

// With a limit reached a producer waits, appending nothing, until a take makes
// room of its kind; a header-only message is not held back by full articles.
struct LimitCase
{
    const char* name;
    int fullLimit;
    int totalLimit;
    int fullQueued;
    int headersQueued;  // queued after the full articles
    bool newHeaderOnly;
    bool waits;
};

const LimitCase kLimitCases[] = {
    {"21st full article waits", kMsgListFullArticleLimit, kMsgListTotalLimit, 20, 0, false, true},
    {"header-only passes 20 full articles", kMsgListFullArticleLimit, kMsgListTotalLimit, 20, 0, true, false},
    {"20th full article passes", kMsgListFullArticleLimit, kMsgListTotalLimit, 19, 0, false, false},
    {"full article waits behind headers at the total", 5, 8, 2, 6, false, true},
    {"header-only waits at the total", 5, 8, 2, 6, true, true},
    {"header-only waits at the total with full articles at their limit", 2, 8, 2, 6, true, true},
    {"header-only passes below the total", 5, 8, 2, 5, true, false},
};

TEST_F(MsgListTest, LimitsHoldProducersBackUntilATakeMakesRoom)
{
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.name);
        MsgList queue(c.fullLimit, c.totalLimit);
        queue.SetRecheckIntervals(0, 0);
        Fill(queue, std::string(static_cast<size_t>(c.fullQueued), 'F') +
                        std::string(static_cast<size_t>(c.headersQueued), 'H'));
        const int queued = c.fullQueued + c.headersQueued;
        Message* extra = Make(1000, c.newHeaderOnly);
        QueueCall add(queue, [&] { queue.AddMessage(extra); });
        if (c.waits) {
            ASSERT_TRUE(WaitFor([&] { return queue.WaitingProducers() == 1; }));
            EXPECT_EQ(queue.Count(), queued);
            EXPECT_FALSE(add.IsDone());
            Message* first = queue.GetMessage();
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->GetArticleNumber(), 1);
            MessageRelease(first);
        }
        ASSERT_TRUE(add.Finish());
        EXPECT_EQ(queue.WaitingProducers(), 0);
        EXPECT_EQ(queue.Count(), queued + (c.waits ? 0 : 1));
        const std::vector<int64_t> order = Drain(queue);
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.back(), 1000) << "the waiting message goes to the tail";
    }
}

// The program's own limits, filled to the total: even a header-only message waits.
TEST_F(MsgListTest, ProgramTotalHoldsHeaderOnlyMessages)
{
    MsgList queue(kMsgListFullArticleLimit, kMsgListTotalLimit);
    queue.SetRecheckIntervals(0, 0);
    Fill(queue,
         std::string(kMsgListFullArticleLimit, 'F') + std::string(kMsgListTotalLimit - kMsgListFullArticleLimit, 'H'));
    ASSERT_EQ(queue.Count(), kMsgListTotalLimit);
    QueueCall add(queue, [&] { queue.AddMessage(Make(0, true)); });
    ASSERT_TRUE(WaitFor([&] { return queue.WaitingProducers() == 1; }));
    EXPECT_EQ(queue.Count(), kMsgListTotalLimit);
    MessageRelease(queue.GetMessage());
    ASSERT_TRUE(add.Finish());
    EXPECT_EQ(queue.Count(), kMsgListTotalLimit);
    EXPECT_EQ(queue.FullCount(), kMsgListFullArticleLimit - 1);
    queue.DelAllMessages();
}

// A take that frees room only for header-only messages (the full articles are
// still at their limit) moves a waiting header-only producer on at once, while a
// waiting full-article producer keeps waiting until a full article is taken.
TEST_F(MsgListTest, TakeWakesTheProducerWhoseKindHasRoom)
{
    MsgList queue(2, 4);
    queue.SetRecheckIntervals(0, 0);
    Fill(queue, "HFFH");
    QueueCall fullAdd(queue, [&] { queue.AddMessage(Make(10, false)); });
    QueueCall headerAdd(queue, [&] { queue.AddMessage(Make(11, true)); });
    ASSERT_TRUE(WaitFor([&] { return queue.WaitingProducers() == 2; }));

    Message* taken = queue.GetMessage();  // the first header-only message
    EXPECT_TRUE(taken->IsHeaderOnly());
    MessageRelease(taken);
    ASSERT_TRUE(WaitFor([&] { return headerAdd.IsDone(); })) << "header-only producer not woken";
    ASSERT_TRUE(WaitFor([&] { return queue.WaitingProducers() == 1; }));
    EXPECT_FALSE(fullAdd.IsDone());
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(queue.FullCount(), 2);

    taken = queue.GetMessage();  // a full article
    EXPECT_FALSE(taken->IsHeaderOnly());
    MessageRelease(taken);
    ASSERT_TRUE(fullAdd.Finish());
    ASSERT_TRUE(headerAdd.Finish());
    EXPECT_EQ(Drain(queue), (std::vector<int64_t>{3, 4, 11, 10}));
}

// The consumer waiting on an empty queue gets the first message appended later.
// Without re-checks a lost wake-up would leave it waiting; the ping-pong runs the
// append into every moment of the consumer's way to its wait.
TEST_F(MsgListTest, WaitingConsumerGetsTheNextAppend)
{
    MsgList queue(kMsgListFullArticleLimit, kMsgListTotalLimit);
    queue.SetRecheckIntervals(0, 0);
    Message* got = nullptr;
    QueueCall get(queue, [&] { got = queue.GetMessage(); });
    ASSERT_TRUE(WaitFor([&] { return queue.IsConsumerWaiting(); }));
    Message* sent = Make(7, false);
    queue.AddMessage(sent);
    ASSERT_TRUE(get.Finish());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(queue.Count(), 0);
    MessageRelease(got);

    constexpr int kRounds = 2000;
    std::atomic<int> received{0};
    QueueCall consumer(queue, [&] {
        for (int i = 1; i <= kRounds; ++i) {
            Message* m = queue.GetMessage();
            if (m == nullptr)
                return;
            if (m->GetArticleNumber() == i)
                received.fetch_add(1);
            MessageRelease(m);
        }
    });
    for (int i = 1; i <= kRounds; ++i) {
        queue.AddMessage(Make(i, i % 3 == 0));
        ASSERT_TRUE(WaitFor([&] { return queue.Count() == 0; })) << "round " << i;
    }
    ASSERT_TRUE(consumer.Finish());
    EXPECT_EQ(received.load(), kRounds);
}

TEST_F(MsgListTest, OrderCountsAndPeaks)
{
    MsgList queue(3, 6);
    Fill(queue, "FHFHH");
    EXPECT_EQ(queue.Count(), 5);
    EXPECT_EQ(queue.FullCount(), 2);
    Message* m = queue.GetMessage();
    EXPECT_EQ(m->GetArticleNumber(), 1);
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(queue.FullCount(), 1);
    MessageRelease(m);
    m = queue.GetMessage();
    EXPECT_EQ(m->GetArticleNumber(), 2);
    EXPECT_EQ(queue.FullCount(), 1);
    MessageRelease(m);
    queue.AddMessage(nullptr);
    EXPECT_EQ(queue.Count(), 3);
    EXPECT_EQ(Drain(queue), (std::vector<int64_t>{3, 4, 5}));
    EXPECT_EQ(queue.FullCount(), 0);
    EXPECT_EQ(queue.PeakCount(), 5);
    EXPECT_EQ(queue.PeakFullCount(), 2);
}

// DelAllMessages gives every queued message back to the pool, zeroes the counts
// and lets a producer that waited for room go on.
TEST_F(MsgListTest, DelAllMessagesReturnsEveryMessageToThePool)
{
    MsgList queue(2, 5);
    queue.SetRecheckIntervals(0, 0);
    Fill(queue, "FFHHH");
    EXPECT_EQ(GetMessagePoolStatistics().inUse, m_inUseBefore + 5);
    QueueCall add(queue, [&] { queue.AddMessage(Make(9, false)); });
    ASSERT_TRUE(WaitFor([&] { return queue.WaitingProducers() == 1; }));

    queue.DelAllMessages();
    ASSERT_TRUE(add.Finish());
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.FullCount(), 1);
    EXPECT_EQ(GetMessagePoolStatistics().inUse, m_inUseBefore + 1);
    queue.DelAllMessages();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.FullCount(), 0);
    EXPECT_EQ(GetMessagePoolStatistics().inUse, m_inUseBefore);

    Fill(queue, "H", 42);
    EXPECT_EQ(Drain(queue), (std::vector<int64_t>{42}));
}

// Scanner articles are marked handled before they are queued: the ones the
// queue drops at shutdown lower their newsgroup's high mark below the lowest
// of them, and the store is written, so the next scan fetches them again.
// Messages without a server (not the scanner's) change no store.
TEST_F(MsgListTest, DelAllMessagesLowersTheDroppedArticlesMarks)
{
    const auto storeWithHigh = [](int server, int newsgroup, int64_t high) {
        mmoclass marks(server, newsgroup, 0);
        marks.SetRange(1, 5000);
        marks.SetHigh(high);
        ASSERT_EQ(marks.mmoWrite(server, newsgroup, 0), 1);
    };
    const auto highOf = [](int server, int newsgroup) {
        mmoclass marks(server, newsgroup, 0);
        EXPECT_EQ(marks.mmoRead(server, newsgroup, 0), 1);
        return marks.GetHigh();
    };
    storeWithHigh(2, 7, 4000);
    storeWithHigh(3, 7, 4000);
    storeWithHigh(2, 8, 4000);
    const auto scanned = [](int server, int newsgroup, int64_t article, bool headerOnly) {
        Message* m = MessageGet(newsgroup);
        m->SetArticleNumber(article);
        m->SetTag21(server);
        m->SetHeaderOnly(headerOnly);
        return m;
    };
    {
        MsgList queue(20, 100);
        queue.AddMessage(scanned(2, 7, 3500, false));
        queue.AddMessage(scanned(2, 7, 3100, true));
        queue.AddMessage(scanned(3, 7, 3900, false));
        Message* other = MessageGet(8);  // not the scanner's: no server id
        other->SetArticleNumber(10);
        queue.AddMessage(other);
        queue.DelAllMessages();
        EXPECT_EQ(queue.Count(), 0);
    }
    EXPECT_EQ(highOf(2, 7), 3099);
    EXPECT_EQ(highOf(3, 7), 3899);
    EXPECT_EQ(highOf(2, 8), 4000);
}

// A queue destroyed with messages in it gives them back too.
TEST_F(MsgListTest, DestructionReturnsQueuedMessages)
{
    {
        MsgList queue(2, 5);
        Fill(queue, "FHF");
    }
    EXPECT_EQ(GetMessagePoolStatistics().inUse, m_inUseBefore);
}

// Once the program is stopping nobody waits: producers append past the limits,
// the consumer gets null even with messages queued, and threads already waiting
// are released by Wake.
TEST_F(MsgListTest, StoppingEndsEveryWait)
{
    MsgList queue(1, 2);
    queue.SetRecheckIntervals(0, 0);
    Fill(queue, "FH");

    bool gotNull = false;
    QueueCall waitingAdd(queue, [&] { queue.AddMessage(Make(3, true)); });
    ASSERT_TRUE(WaitFor([&] { return queue.WaitingProducers() == 1; }));
    g_Stopping.store(true);
    queue.Wake();
    ASSERT_TRUE(waitingAdd.Finish());
    EXPECT_EQ(queue.Count(), 3);

    queue.AddMessage(Make(4, false));
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(queue.FullCount(), 2);
    EXPECT_EQ(queue.GetMessage(), nullptr);
    EXPECT_EQ(queue.Count(), 4);

    queue.DelAllMessages();
    g_Stopping.store(false);
    QueueCall waitingGet(queue, [&] { gotNull = queue.GetMessage() == nullptr; });
    ASSERT_TRUE(WaitFor([&] { return queue.IsConsumerWaiting(); }));
    g_Stopping.store(true);
    queue.Wake();
    ASSERT_TRUE(waitingGet.Finish());
    EXPECT_TRUE(gotNull);
}

// Eight producers against one consumer with small limits: nothing is lost or
// reordered within a producer, and the counts never pass the limits.
TEST_F(MsgListTest, ManyProducersOneConsumer)
{
    constexpr int kProducers = 8;
    constexpr int kEach = 1500;
    constexpr int kFullLimit = 3;
    constexpr int kTotalLimit = 10;
    MsgList queue(kFullLimit, kTotalLimit);
    queue.SetRecheckIntervals(0, 0);

    std::atomic<int> overLimit{0};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> received{0};
    QueueCall consumer(queue, [&] {
        std::vector<int64_t> last(kProducers, -1);
        for (int n = 0; n < kProducers * kEach; ++n) {
            if (queue.Count() > kTotalLimit || queue.FullCount() > kFullLimit)
                overLimit.fetch_add(1);
            Message* m = queue.GetMessage();
            if (m == nullptr)
                return;
            const int64_t number = m->GetArticleNumber();
            const int producer = static_cast<int>(number / kEach);
            if (number <= last[static_cast<size_t>(producer)])
                outOfOrder.fetch_add(1);
            last[static_cast<size_t>(producer)] = number;
            received.fetch_add(1);
            MessageRelease(m);
        }
    });
    std::vector<std::unique_ptr<QueueCall>> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.push_back(std::make_unique<QueueCall>(queue, [&queue, p] {
            for (int i = 0; i < kEach; ++i)
                queue.AddMessage(Make(static_cast<int64_t>(p) * kEach + i, (i + p) % 3 == 0));
        }));
    }
    for (auto& producer : producers)
        ASSERT_TRUE(producer->Finish());
    ASSERT_TRUE(consumer.Finish());
    EXPECT_EQ(received.load(), kProducers * kEach);
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(overLimit.load(), 0);
    EXPECT_LE(queue.PeakCount(), kTotalLimit);
    EXPECT_LE(queue.PeakFullCount(), kFullLimit);
    EXPECT_EQ(queue.Count(), 0);
}

}  // namespace
