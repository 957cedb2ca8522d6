// The queue list over the real dispatcher and the test news server (two
// connections): rows come while downloads are queued and go as they end,
// "Move to top" puts a row's request at the head of the pending list, and a
// cancelled row leaves the queue without being fetched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interest/download/GroupDownloads.h"
#include "msglist/requests/RequestLock.h"
#include "msglist/ui/tests/MessageListInnFixture.h"
#include "transfer/download/Dispatcher.h"
#include "transfer/ui/CQueueView.h"

namespace {

using namespace list_inn;

std::string Subject(const std::string& text) { return text.substr(0, text.find('\t')); }

class WindowInnQueue : public MessageListInn
{
protected:
    void TearDown() override
    {
        m_queue.reset();
        RunEventsUntil([] { return CQueueView::CountClosing() == 0; });
        MessageListInn::TearDown();
    }
    igclass* OwnGroup(int count)
    {
        std::string failure;
        EXPECT_TRUE(inn_list::MakeGroup(Path("own"), false, count, &m_own, &failure)) << failure;
        m_names.name = m_own.group;
        return Subscribed();
    }
    std::vector<std::string> QueueSubjects() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < m_queue->RowCount(); ++i)
            out.push_back(Subject(m_queue->RowText(i)));
        return out;
    }

    inn_list::GroupPosts m_own;
    std::unique_ptr<CQueueView> m_queue;
};

TEST_F(WindowInnQueue, RowsComeAndGoMoveToTopAndCancel)
{
    constexpr int kArticles = 10;
    igclass* group = OwnGroup(kArticles);
    ASSERT_TRUE(FetchAll(group));
    CRowListView& view = ShowGroup(group);
    ASSERT_EQ(view.Core().GetRowCount(), kArticles);
    std::vector<int32_t> records;
    for (int row = 0; row < kArticles; ++row)
        records.push_back(view.Core().GetRowRecord(row));

    m_queue = std::make_unique<CQueueView>();
    m_queue->resize(1000, 300);
    m_queue->show();
    ASSERT_TRUE(m_queue->IsLive());
    EXPECT_EQ(m_queue->RowCount(), 0);

    // Held, the dispatcher starts nothing: every queued article is a row.
    SetDispatchPause(true);
    for (int32_t record : records)
        ASSERT_TRUE(StrtMsgDl(group, record, nullptr, true));
    ASSERT_TRUE(WaitUntil([&] { return m_queue->RowCount() == kArticles; })) << m_queue->RowCount();
    const std::vector<std::string> queued = QueueSubjects();
    const std::string first = m_queue->RowText(0);
    std::vector<std::string> columns(1);
    for (char c : first) {
        if (c == '\t')
            columns.emplace_back();
        else
            columns.back() += c;
    }
    ASSERT_EQ(columns.size(), 8u) << first;
    EXPECT_EQ(columns[3], "0");  // nothing runs
    EXPECT_EQ(columns[6], m_own.group);

    // "Move to top" on the last row: its request heads the pending list.
    m_queue->List()->SelectOneItem(kArticles - 1);
    m_queue->MoveToTop();
    ASSERT_TRUE(WaitUntil([&] { return QueueSubjects().front() == queued.back(); }));
    EXPECT_EQ(m_queue->RowIcon(0), kQueueIconHigh);
    LockMrb("WindowInnQueue");
    ASSERT_NE(GetPendingHead(), nullptr);
    EXPECT_EQ(GetPendingHead()->subject, queued.back());
    EXPECT_EQ(GetPendingHead()->priority, 3);
    UnlockMrb();

    // Cancelling the second row takes it out of the queue.
    const std::string cancelled = QueueSubjects()[1];
    m_queue->CancelOneDownload(1);
    ASSERT_TRUE(WaitUntil([&] { return m_queue->RowCount() == kArticles - 1; })) << m_queue->RowCount();
    for (const std::string& subject : QueueSubjects())
        EXPECT_NE(subject, cancelled);

    // Released, the downloads run on two connections and every row goes.
    SetDispatchPause(false);
    ASSERT_TRUE(WaitUntil([&] { return m_queue->RowCount() == 0 && !AnyDownloadPending(); }))
        << m_queue->RowCount() << " rows left";
    EXPECT_FALSE(m_queue->HasRows());
}

}  // namespace
