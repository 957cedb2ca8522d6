// The queue list in a window: rows follow the dispatcher's lists, commands
// reach the model, the window thread never waits for the request lock, and
// a closed view's model is freed only after its detach ran, even while a
// worker queues and finishes requests at full speed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Registry.h"
#include "core/tests/StressRounds.h"
#include "core/tests/TempFolderFixture.h"
#include "download/Oig.h"
#include "download/tests/QueueModelSupport.h"
#include "interest/igclass.h"
#include "requests/Mrb.h"
#include "requests/RequestLock.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/transfer/CQueueView.h"

namespace {

// Finds the field by stepping over one tab per column, counting from 0. For "a\tb\tc" and column
// 1, begin moves from 0 to 2, the next tab is at 3, and substr(2, 1) gives "b". A row with too few
// tabs gives an empty string.
std::string Column(const std::string& text, int column)
{
    size_t begin = 0;
    for (int i = 0; i < column; ++i) {
        begin = text.find('\t', begin);
        if (begin == std::string::npos)
            return std::string();
        ++begin;
    }
    // For the last column find returns npos; the difference is still a huge count, which substr
    // cuts at the end of the text.
    return text.substr(begin, text.find('\t', begin) - begin);
}

// Holds the request lock on a thread of its own until released.
class LockHolder
{
public:
    // Returns only once the thread owns the lock, so whatever the test does next is certain to
    // meet a busy lock.
    LockHolder()
    {
        m_thread = std::thread([this] {
            LockMrb("LockHolder");
            m_held.store(true);
            while (!m_release.load())
                std::this_thread::yield();
            UnlockMrb();
        });
        while (!m_held.load())
            std::this_thread::yield();
    }
    ~LockHolder() { Release(); }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing further.
    void Release()
    {
        m_release.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
    // Both flags are initialised before the thread uses them, because the thread is started in the
    // constructor's body and not by its own initialiser.
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
};

class QueueViewTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        EnsureUiApplication();
        std::snprintf(m_group.name, sizeof m_group.name, "alt.binaries.queue");
        m_group.kind = kIgSubscribed;
        m_context = new Oig();
        m_context->group = &m_group;
    }
    // The order matters: the view goes first, then events run until no closing model is left, and
    // only then are the blocks freed. The context comes last because the blocks point to it.
    void TearDown() override
    {
        m_view.reset();
        RunEventsUntil([] { return CQueueView::CountClosing() == 0; });
        EXPECT_EQ(CQueueView::CountClosing(), 0);
        LockMrb("QueueViewTest");
        FreeQueuedBlocks();
        UnlockMrb();
        Oig::Destroy(m_context);
        TempFolderFixture::TearDown();
    }

    // Fills the block before taking the lock, as no other thread can reach it until it is queued.
    // The returned pointer is good until Finish or TearDown frees the block.
    mrb* Queue(const char* subject, int priority = 2)
    {
        mrb* block = AllocateMrb();
        block->priority = priority;
        block->context = m_context;
        block->group = &m_group;
        block->record = ++m_records;
        block->rowRecord = block->record;
        block->sizeEstimate = 5000;
        std::snprintf(block->subject, sizeof block->subject, "%s", subject);
        LockMrb("QueueViewTest");
        QueueLikeDispatcher(block);
        UnlockMrb();
        return block;
    }

    // Unlinks from both lists and frees within one hold of the lock, so no other holder meets a
    // half-removed block. The caller's pointer is dead afterwards.
    void Finish(mrb* block)
    {
        LockMrb("QueueViewTest");
        RemovePending(block);
        MasterDelink(block, false);
        FreeMrb(block);
        UnlockMrb();
    }

    std::vector<std::string> Subjects() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < m_view->RowCount(); ++i)
            out.push_back(Column(m_view->RowText(i), 0));
        return out;
    }

    void Open()
    {
        m_view = std::make_unique<CQueueView>(nullptr, &m_world);
        m_view->resize(900, 300);
        m_view->show();
    }

    igclass m_group;
    Oig* m_context = nullptr;
    QueueFakeWorld m_world;
    std::unique_ptr<CQueueView> m_view;
    int32_t m_records = 0;
};

TEST_F(QueueViewTest, RowsComeAndGoAndMovesShow)
{
    Queue("first");
    mrb* second = Queue("second");
    Queue("third");
    Open();
    ASSERT_TRUE(m_view->IsLive());
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(Column(m_view->RowText(0), 6), "alt.binaries.queue");
    EXPECT_EQ(m_view->RowIcon(0), kQueueIconNormal);
    EXPECT_TRUE(m_view->HasRows());
    EXPECT_FALSE(m_view->IsRowSelected());

    // Rows added and removed by the dispatcher show at the next copy.
    Queue("fourth");
    Finish(second);
    // The count alone would not do: the old rows are also three, with "third" in row 2, so the
    // text shows that the new copy has arrived.
    ASSERT_TRUE(RunEventsUntil([&] { return m_view->RowCount() == 3 && Column(m_view->RowText(2), 0) == "fourth"; }));
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"first", "third", "fourth"}));

    // Move to top on the last row: it heads the list and stays selected.
    m_view->List()->SelectOneItem(2);
    EXPECT_TRUE(m_view->IsRowSelected());
    m_view->MoveToTop();
    ASSERT_TRUE(RunEventsUntil([&] { return Column(m_view->RowText(0), 0) == "fourth"; }));
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"fourth", "first", "third"}));
    // Searching from -1 includes row 0: the selection followed the request from row 2 to its new
    // place.
    EXPECT_EQ(m_view->List()->NextSelectedItem(-1), 0);
    EXPECT_EQ(m_view->RowIcon(0), kQueueIconHigh);
    // Checks the request list itself and not only the view's copy, hence the lock.
    LockMrb("QueueViewTest");
    EXPECT_STREQ(GetPendingHead()->subject, "fourth");
    UnlockMrb();

    // A click on a row's icon cancels that row once.
    m_view->CancelOneDownload(1);
    m_view->CancelOneDownload(1);
    ASSERT_TRUE(RunEventsUntil([&] { return m_world.deletes.size() == 1; }));

    // The column widths are kept at closing.
    m_view.reset();
    char stored[200] = {};
    ASSERT_EQ(GetRegString("QueueView", stored, sizeof stored), 1);
    EXPECT_STREQ(stored, "495 92 61 64 66 52 220 120 ");
}

TEST_F(QueueViewTest, KeysSelectAllAndCancelAndTheToolbarFollows)
{
    Queue("a");
    Queue("b");
    Open();
    std::vector<std::pair<bool, bool>> enables;
    QObject::connect(m_view.get(), &CQueueView::enablesChanged,
                     [&](bool selected, bool notEmpty) { enables.emplace_back(selected, notEmpty); });
    m_view->OnRowListKeyDown(*m_view->List(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_view->List()->GetSelectedCount(), 2);
    // Must stop the test when nothing was emitted, since back() on an empty vector is undefined.
    ASSERT_FALSE(enables.empty());
    EXPECT_EQ(enables.back(), std::make_pair(true, true));
    // Delete cancels every selected row, each once.
    m_view->OnRowListKeyDown(*m_view->List(), Qt::Key_Delete, {});
    m_view->OnRowListKeyDown(*m_view->List(), Qt::Key_Delete, {});
    // Commands run in order: once the move shows, both cancels ran.
    m_view->MoveToBottom();
    ASSERT_TRUE(RunEventsUntil([&] { return m_view->RowIcon(0) == kQueueIconLow; }));
    // Two rows and two Delete presses: four would mean that the second press cancelled the rows
    // again.
    EXPECT_EQ(m_world.cancels.size(), 2u);
    // Stop all asks the main frame to abort the downloads.
    m_view->StopAll();
    EXPECT_EQ(m_world.stopAll, 1);
}

TEST_F(QueueViewTest, BusyRequestLockDelaysOpeningAndClosingWithoutWaiting)
{
    Queue("one");
    {
        LockHolder holder;
        Open();  // returns at once
        EXPECT_FALSE(m_view->IsLive());
        EXPECT_EQ(GetLiveQueueModel(), nullptr);
        // The lock has to be given up before events are run for the opening, which cannot complete
        // while the holder keeps it.
        holder.Release();
        ASSERT_TRUE(RunEventsUntil([&] { return m_view->IsLive(); }));
    }
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"one"}));
    {
        LockHolder holder;
        m_view->Detach();
        m_view.reset();  // the widget goes; its model waits for the lock
        EXPECT_EQ(CQueueView::CountClosing(), 1);
        holder.Release();
        ASSERT_TRUE(RunEventsUntil([] { return CQueueView::CountClosing() == 0; }));
    }
    LockMrb("QueueViewTest");
    EXPECT_EQ(GetLiveQueueModel(), nullptr);
    // The request is still queued after its view has gone, so its link to a row must have been
    // cleared.
    EXPECT_EQ(GetMasterHead()->queueRow, nullptr);
    UnlockMrb();
}

// Under the address sanitizer: no pass ever reaches a freed row.
TEST_F(QueueViewTest, OpenAndCloseWhileAWorkerQueuesAndFinishes)
{
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread worker([&] {
        std::vector<mrb*> queued;
        int n = 0;
        while (!stop.load()) {
            mrb* block = AllocateMrb();
            block->context = m_context;
            block->group = &m_group;
            block->record = ++n;
            block->rowRecord = block->record;
            // Cycles through the priorities 2, 3, 1 as n goes 1, 2, 3.
            block->priority = 1 + n % 3;
            block->sizeEstimate = 1000;
            std::snprintf(block->subject, sizeof block->subject, "request %d", n);
            LockMrb("StressWorker");
            QueueLikeDispatcher(block);
            queued.push_back(block);
            // At the fifth request, index 2 (request 3) is set running and the front (request 1)
            // is finished, leaving four. Request 3 is finished two cycles later, so from then on
            // requests end after having run, while 1 and 2 end straight from pending.
            if (queued.size() > 4) {
                mrb* running = queued[queued.size() - 3];
                RemovePending(running);
                running->inProgress.store(1);
                MrbChange(running, false);
                mrb* done = queued.front();
                queued.erase(queued.begin());
                RemovePending(done);
                MasterDelink(done, false);
                FreeMrb(done);
            }
            UnlockMrb();
            cycles.fetch_add(1);
        }
    });
    const int rounds = StressRounds(100);
    for (int i = 0; i < rounds; ++i) {
        Open();
        // The result is ignored on purpose of the loop: a view that is not live within two seconds
        // is closed all the same.
        RunEventsUntil([&] { return m_view->IsLive(); }, 2000);
        if (i % 10 == 0)
            m_view->SyncNow();
        m_view.reset();
    }
    // The worker is still queueing here, so the last closings have to get the lock in competition
    // with it.
    ASSERT_TRUE(RunEventsUntil([] { return CQueueView::CountClosing() == 0; }));
    stop.store(true);
    // Joined before the checks below, which makes the cycle count final; blocks still queued are
    // left to TearDown.
    worker.join();
    EXPECT_GT(cycles.load(), 100);
    LockMrb("QueueViewTest");
    EXPECT_EQ(GetLiveQueueModel(), nullptr);
    UnlockMrb();
}

}  // namespace
