// The queue model through the dispatcher's own queueing, with a fake clock,
// speed, focus and settings: the row texts, the moves with the pending order
// and priorities after them, cancels, and the order of a full rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "download/Oig.h"
#include "download/tests/DownloadCoreSupport.h"
#include "download/tests/QueueModelSupport.h"
#include "interest/igclass.h"
#include "requests/MultipartRequest.h"

namespace {

std::vector<std::string> Columns(const std::string& text)
{
    std::vector<std::string> columns(1);
    for (char c : text) {
        if (c == '\t')
            columns.emplace_back();
        else
            columns.back() += c;
    }
    return columns;
}

class QueueModelTest : public DownloadCoreFixture
{
protected:
    void SetUp() override
    {
        DownloadCoreFixture::SetUp();
        cfg.oldestFilesFirst = 0;
        std::snprintf(m_group.name, sizeof m_group.name, "alt.binaries.test  (news)");
        m_group.kind = kIgSubscribed;
        m_context = new Oig();
        m_context->group = &m_group;
        m_world.now = DateTimeToSeconds(2024, 1, 1, 12, 0, 0);
        LockMrb("QueueModelTest");
    }
    void TearDown() override
    {
        if (m_model != nullptr && m_model->IsLive())
            m_model->DetachLocked();
        FreeQueuedBlocks();
        UnlockMrb();
        m_model.reset();
        for (MultipartRequest* request : m_multiparts)
            MultipartRequest::Free(request);
        Oig::Destroy(m_context);
        DownloadCoreFixture::TearDown();
    }

    void Attach()
    {
        m_model = std::make_unique<QueueModel>(&m_world);
        m_model->AttachLocked();
    }

    mrb* Block(const char* subject, int priority = 2, double size = 1000)
    {
        mrb* block = AllocateMrb();
        block->priority = priority;
        block->context = m_context;
        block->group = &m_group;
        block->record = 1000 + m_records++;
        block->rowRecord = block->record;
        block->sizeEstimate = size;
        block->date = m_world.now - 86400 * 2.5;
        std::snprintf(block->subject, sizeof block->subject, "%s", subject);
        return block;
    }

    mrb* Queue(const char* subject, int priority = 2, double size = 1000)
    {
        mrb* block = Block(subject, priority, size);
        QueueLikeDispatcher(block);
        return block;
    }

    MultipartRequest* Multipart(int parts)
    {
        auto* request = new MultipartRequest(nullptr, &m_group, parts);
        m_multiparts.push_back(request);
        return request;
    }

    // The first column of every row, top first.
    std::vector<std::string> Subjects()
    {
        std::vector<std::string> out;
        for (QueueRow* row = m_model->GetHead(); row != nullptr; row = row->next)
            out.push_back(Columns(m_model->BuildRowText(row))[0]);
        return out;
    }
    std::vector<std::string> PendingSubjects()
    {
        std::vector<std::string> out;
        for (mrb* b = GetPendingHead(); b != nullptr; b = b->pendingNext)
            out.push_back(b->subject);
        return out;
    }
    QueueRow* Row(const char* subject)
    {
        for (QueueRow* row = m_model->GetHead(); row != nullptr; row = row->next) {
            if (Columns(m_model->BuildRowText(row))[0] == subject)
                return row;
        }
        return nullptr;
    }

    igclass m_group;
    Oig* m_context = nullptr;
    QueueFakeWorld m_world;
    std::unique_ptr<QueueModel> m_model;
    std::vector<MultipartRequest*> m_multiparts;
    int m_records = 0;
};

TEST_F(QueueModelTest, RowsFollowTheDispatchersQueueing)
{
    Attach();
    mrb* a = Queue("a");
    Queue("b");
    mrb* urgent = Queue("urgent", 3);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"urgent", "a", "b"}));
    a->inProgress.store(1);
    MrbChange(a, false);
    EXPECT_EQ(Columns(m_model->BuildRowText(Row("a")))[3], "1");
    EXPECT_EQ(Row("a")->icon, m_model->GetFrame());
    MasterDelink(urgent, false);
    RemovePending(urgent);
    FreeMrb(urgent);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m_model->GetRowCount(), 2);

    QueueChanges changes;
    m_model->TakeChanges(&changes);
    EXPECT_TRUE(changes.reordered);
    EXPECT_EQ(changes.rowCount, 2);
    EXPECT_EQ(changes.order.size(), 2u);
    // Nothing left to copy until the next change.
    EXPECT_FALSE(m_model->HasChanges());
}

TEST_F(QueueModelTest, PartAndConnectColumns)
{
    Attach();
    // A multipart post of 40 parts with parts 7, 8 and 12 in progress: one row.
    MultipartRequest* post = Multipart(40);
    std::vector<mrb*> parts;
    for (int i = 1; i <= 15; ++i) {
        mrb* block = Block("post (1/40)");
        block->multipart = post;
        block->partIndex = i;
        parts.push_back(block);
        QueueLikeDispatcher(block);
    }
    for (int i : {7, 8, 12}) {
        parts[i - 1]->inProgress.store(1);
        RemovePending(parts[i - 1]);
        MrbChange(parts[i - 1], false);
    }
    ASSERT_EQ(m_model->GetRowCount(), 1);
    QueueRow* row = m_model->GetHead();
    EXPECT_EQ(row->requestCount, 15);
    EXPECT_EQ(Columns(m_model->BuildRowText(row))[2], "12 / 40");
    EXPECT_EQ(Columns(m_model->BuildRowText(row))[3], "3");

    // A header request in progress: part 1 of 1 in the narrow form.
    mrb* headers = Block("");
    headers->headerCount = 500;
    headers->record = 0;
    headers->rowRecord = 0;
    QueueLikeDispatcher(headers);
    headers->inProgress.store(1);
    MrbChange(headers, false);
    QueueRow* headerRow = static_cast<QueueRow*>(headers->queueRow);
    const std::vector<std::string> columns = Columns(m_model->BuildRowText(headerRow));
    EXPECT_EQ(columns[0], "(Download message list for alt.binaries.test)");
    EXPECT_EQ(columns[2], "1 /  1");
    EXPECT_EQ(columns[5], "");  // no age for headers
    EXPECT_EQ(columns[6], "alt.binaries.test");
}

TEST_F(QueueModelTest, SizeAgeAndProtectedTexts)
{
    struct Case
    {
        double remaining;
        const char* text;
    };
    for (const Case& c : {Case{9999999, "10.0 MB"}, Case{10000000, "10 MB"}, Case{999, "1 KB"}, Case{2.5e9, "2.50 GB"},
                          Case{3e12, "3.00 TB"}})
        EXPECT_EQ(QueueModel::FormatRemaining(c.remaining), c.text) << c.remaining;

    Attach();
    mrb* block = Queue("sub\tject\r\nline", 2, 999);
    std::vector<std::string> columns = Columns(m_model->BuildRowText(Row("sub ject  line")));
    ASSERT_EQ(columns.size(), 8u);  // a TAB in a subject does not make a column
    EXPECT_EQ(columns[4], "1 KB");
    EXPECT_EQ(columns[5], " 2.5");
    // A date in the future shows 0.
    block->date = m_world.now + 86400;
    MrbChange(block, false);
    EXPECT_EQ(Columns(m_model->BuildRowText(Row("sub ject  line")))[5], " 0.0");

    m_world.accessible = false;
    MrbChange(block, false);
    columns = Columns(m_model->BuildRowText(static_cast<QueueRow*>(block->queueRow)));
    EXPECT_EQ(columns[0], "(Protected message)");
    EXPECT_EQ(columns[6], "(Protected group)");
}

TEST_F(QueueModelTest, FinishTimes)
{
    struct Case
    {
        int hour;
        int minute;
        const char* text;
    };
    // 1 January 2024 is a Monday; the text shows the finish time plus one second.
    for (const Case& c : {Case{0, 5, "12:05 AM Mon"}, Case{12, 30, "12:30 PM Mon"}, Case{13, 7, " 1:07 PM Mon"},
                          Case{9, 41, " 9:41 AM Mon"}}) {
        const double t = DateTimeToSeconds(2024, 1, 1, c.hour, c.minute, 0) - 1;
        EXPECT_EQ(QueueModel::FormatFinishTime(t), c.text) << c.hour << ":" << c.minute;
    }
    EXPECT_EQ(QueueModel::FormatFinishTime(0), "");

    Attach();
    Queue("a", 2, 99900);  // 100,000 bytes with the 100 added
    Queue("b", 2, 199900);
    m_world.speed = 1000;  // bytes per second
    m_model->UpdateFinishTimes(true);
    EXPECT_FALSE(m_model->TimesDirty());
    EXPECT_DOUBLE_EQ(Row("a")->finishTime, m_world.now + 100 + 0.15);
    EXPECT_DOUBLE_EQ(Row("b")->finishTime, m_world.now + 300 + 0.3);
    EXPECT_EQ(Columns(m_model->BuildRowText(Row("a")))[1], "12:01 PM Mon");
    EXPECT_EQ(Columns(m_model->BuildRowText(Row("b")))[1], "12:05 PM Mon");

    // Speed 0, or paused: every finish time column is empty.
    for (int step = 0; step < 2; ++step) {
        m_world.speed = step == 0 ? 0 : 1000;
        m_world.dispatch.paused = step == 1;
        m_model->UpdateFinishTimes(true);
        m_model->UpdateFinishTimes(true);
        EXPECT_EQ(Columns(m_model->BuildRowText(Row("a")))[1], "") << step;
        EXPECT_EQ(Row("b")->finishTime, 0) << step;
    }
}

// Finish times of rows the window does not show wait until it shows them;
// a freed row's id never finds the row that reuses its place.
TEST_F(QueueModelTest, HiddenFinishTimesGoOnceShownAndIdsAreNotReused)
{
    Attach();
    std::vector<mrb*> blocks;
    for (const char* s : {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"})
        blocks.push_back(Queue(s, 2, 59900));  // a minute each at 1,000 bytes a second
    QueueChanges changes;
    m_model->TakeChanges(&changes);
    m_model->SetShownRows(0, 2);  // rows 0 and 1, a page of margin: rows 0 to 3
    m_world.speed = 1000;
    m_model->UpdateFinishTimes(true);
    auto sent = [&] {
        m_model->TakeChanges(&changes);
        std::vector<std::string> out;
        for (const QueueRowView& row : changes.rows)
            out.push_back(Columns(row.text)[0] + " " + Columns(row.text)[1]);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"r0 12:01 PM Mon", "r1 12:02 PM Mon", "r2 12:03 PM Mon", "r3 12:04 PM Mon"}));
    EXPECT_EQ(sent(), std::vector<std::string>{});
    // Scrolled down: the held-back rows go with the next copy.
    m_model->SetShownRows(6, 2);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"r4 12:05 PM Mon", "r5 12:06 PM Mon", "r6 12:07 PM Mon", "r7 12:08 PM Mon"}));
    // The text the model builds for a hidden row is current too.
    m_model->SetShownRows(0, 1);
    m_world.speed = 0;
    m_model->UpdateFinishTimes(true);
    EXPECT_EQ(Columns(m_model->BuildRowText(Row("r7")))[1], "");

    const uint64_t gone = Row("r0")->id;
    MasterDelink(blocks[0], false);
    RemovePending(blocks[0]);
    FreeMrb(blocks[0]);
    Queue("r8");
    EXPECT_EQ(m_model->FindRow(gone), nullptr);
    EXPECT_NE(Row("r8")->id, gone);
}

TEST_F(QueueModelTest, MovesReorderRowsPendingListAndPriorities)
{
    struct Case
    {
        const char* name;
        void (QueueModel::*move)(const std::vector<uint64_t>&);
        std::vector<const char*> selected;
        std::vector<std::string> rows;  // also the pending order
        int priority;                   // of the moved rows
        int icon;
    };
    const std::vector<Case> cases = {
        {"top row up", &QueueModel::MoveUp, {"a"}, {"a", "b", "c", "d"}, 2, kQueueIconNormal},
        {"bottom row down", &QueueModel::MoveDown, {"d"}, {"a", "b", "c", "d"}, 2, kQueueIconNormal},
        {"to top", &QueueModel::MoveToTop, {"c"}, {"c", "a", "b", "d"}, 3, kQueueIconHigh},
        {"two to top", &QueueModel::MoveToTop, {"d", "b"}, {"b", "d", "a", "c"}, 3, kQueueIconHigh},
        {"to bottom", &QueueModel::MoveToBottom, {"b"}, {"a", "c", "d", "b"}, 1, kQueueIconLow},
        {"up", &QueueModel::MoveUp, {"c"}, {"a", "c", "b", "d"}, 2, kQueueIconNormal},
        {"down", &QueueModel::MoveDown, {"b"}, {"a", "c", "b", "d"}, 2, kQueueIconNormal},
        {"two down", &QueueModel::MoveDown, {"a", "b"}, {"c", "a", "b", "d"}, 2, kQueueIconNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach();
        for (const char* s : {"a", "b", "c", "d"})
            Queue(s);
        std::vector<uint64_t> ids;
        for (const char* s : c.selected)
            ids.push_back(Row(s)->id);
        UnlockMrb();  // the commands take the lock themselves
        ((*m_model).*(c.move))(ids);
        LockMrb("QueueModelTest");
        EXPECT_EQ(Subjects(), c.rows);
        EXPECT_EQ(PendingSubjects(), c.rows);
        for (const char* s : c.selected) {
            EXPECT_EQ(Row(s)->firstRequest->priority, c.priority) << s;
            EXPECT_EQ(Row(s)->icon, c.icon) << s;
        }
        m_model->DetachLocked();
        FreeQueuedBlocks();
        m_model.reset();
    }
}

TEST_F(QueueModelTest, MoveUpTakesThePriorityAboveAndSkipsRunningRows)
{
    Attach();
    Queue("a", 3);
    Queue("b");
    Queue("c");
    mrb* d = Queue("d");
    // b runs: it is no longer pending, so c's requests go after a's.
    mrb* b = Row("b")->firstRequest;
    RemovePending(b);
    b->inProgress.store(1);
    MrbChange(b, false);
    UnlockMrb();
    m_model->MoveUp({Row("c")->id});
    LockMrb("QueueModelTest");
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"a", "c", "b", "d"}));
    EXPECT_EQ(PendingSubjects(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(Row("c")->firstRequest->priority, 3);  // a, the first row above with a pending request, counts

    // Down below a running last row: the pending list's tail is the anchor.
    RemovePending(d);
    d->inProgress.store(1);
    UnlockMrb();
    m_model->MoveDown({Row("c")->id});
    m_model->MoveDown({Row("c")->id});
    LockMrb("QueueModelTest");
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"a", "b", "d", "c"}));
    EXPECT_EQ(PendingSubjects(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(QueueModelTest, CancellingTwiceIssuesOneCancellation)
{
    Attach();
    Queue("a");
    Queue("b");
    const uint64_t a = Row("a")->id;
    UnlockMrb();
    m_model->CancelSelected({a});
    m_model->CancelSelected({a});
    m_model->CancelOneDownload(0);  // the same row, already cancelling
    m_model->CancelOneDownload(1);
    m_model->CancelOneDownload(1);
    m_model->CancelOneDownload(7);  // no such row
    LockMrb("QueueModelTest");
    ASSERT_EQ(m_world.cancels.size(), 1u);
    EXPECT_EQ(m_world.cancels[0].second, 1000);
    ASSERT_EQ(m_world.deletes.size(), 1u);
    EXPECT_EQ(m_world.deletes[0].second, 1001);

    UnlockMrb();
    m_model->StopAll();
    LockMrb("QueueModelTest");
    EXPECT_EQ(m_world.stopAll, 1);
}

TEST_F(QueueModelTest, RebuildOrder)
{
    struct Spec
    {
        const char* subject;
        int priority;
        double daysOld;
        bool otherGroup;
    };
    struct Case
    {
        const char* name;
        bool oldest;
        bool preferShown;
        int32_t focusRecord;      // 1000 + the index of the focused spec; 0 none
        std::vector<Spec> specs;  // queued in this order
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"priority, then queue order",
         false,
         false,
         0,
         {{"p2a", 2, 1, false}, {"p3", 3, 1, false}, {"p1", 1, 1, false}, {"p2b", 2, 1, false}},
         {"p3", "p2a", "p2b", "p1"}},
        {"focus first at equal priority",
         false,
         false,
         1002,
         {{"a", 2, 1, false}, {"b", 2, 1, false}, {"focus", 2, 1, false}},
         {"focus", "a", "b"}},
        {"focus not before a higher priority",
         false,
         false,
         1001,
         {{"high", 3, 1, false}, {"focus", 2, 1, false}, {"c", 2, 1, false}},
         {"high", "focus", "c"}},
        {"oldest first",
         true,
         false,
         0,
         {{"new", 2, 1, false}, {"old", 2, 9, false}, {"mid", 2, 5, false}},
         {"old", "mid", "new"}},
        {"current group first",
         false,
         true,
         0,
         {{"other", 2, 1, true}, {"shown", 2, 1, false}, {"other high", 3, 1, true}},
         {"other high", "shown", "other"}},
        {"current group ignored without the setting",
         false,
         false,
         0,
         {{"other", 2, 1, true}, {"shown", 2, 1, false}},
         {"other", "shown"}},
    };
    igclass otherGroup;
    otherGroup.kind = kIgSubscribed;
    Oig* otherContext = new Oig();
    otherContext->group = &otherGroup;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_records = 0;
        // Queued before the window opens: the rows come from the full rebuild.
        for (const Spec& s : c.specs) {
            mrb* block = Block(s.subject, s.priority);
            block->date = m_world.now - s.daysOld * 86400;
            if (s.otherGroup) {
                block->context = otherContext;
                block->group = &otherGroup;
            }
            QueueLikeDispatcher(block);
        }
        m_world.dispatch.oldest = c.oldest;
        m_world.dispatch.preferShown = c.preferShown;
        m_world.dispatch.focus = DispatchFocus{m_context, c.focusRecord, 0, 0};
        Attach();
        EXPECT_EQ(Subjects(), c.rows);
        int index = 0;
        m_model->Renumber();
        for (QueueRow* row = m_model->GetHead(); row != nullptr; row = row->next)
            EXPECT_EQ(row->rowIndex, index++);
        m_model->DetachLocked();
        FreeQueuedBlocks();
        m_model.reset();
    }
    Oig::Destroy(otherContext);
}

TEST_F(QueueModelTest, MultipartPartsJoinOneRowAtRebuildAndAfterIt)
{
    MultipartRequest* post = Multipart(20);
    for (int i : {3, 1, 2}) {
        mrb* block = Block("post");
        block->multipart = post;
        block->partIndex = i;
        QueueLikeDispatcher(block);
    }
    Queue("single");
    Attach();
    ASSERT_EQ(m_model->GetRowCount(), 2);
    QueueRow* row = Row("post");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->requestCount, 3);
    std::vector<int> parts;
    for (mrb* r = row->firstRequest; r != nullptr; r = static_cast<mrb*>(r->queueViewLink))
        parts.push_back(r->partIndex);
    EXPECT_EQ(parts, (std::vector<int>{1, 2, 3}));
    // A later part joins the row.
    mrb* late = Block("post");
    late->multipart = post;
    late->partIndex = 4;
    QueueLikeDispatcher(late);
    EXPECT_EQ(m_model->GetRowCount(), 2);
    EXPECT_EQ(row->requestCount, 4);
    // The model lets go of every request when it detaches. A multipart
    // request's row is only compared, never followed from the row (the list
    // may free the multipart request before its parts leave the queue), and
    // counts only in the generation that made it.
    m_model->DetachLocked();
    EXPECT_EQ(GetLiveQueueModel(), nullptr);
    EXPECT_EQ(late->queueRow, nullptr);
}

}  // namespace

namespace {

// A window opened while a closed one still waits for its detach: the new
// model takes over, and the old one's late detach touches no request (one
// may have been freed meanwhile).
TEST_F(QueueModelTest, ANewModelTakesOverFromOneNotYetDetached)
{
    Attach();
    std::unique_ptr<QueueModel> closing = std::move(m_model);
    mrb* a = Queue("a");
    Queue("b");
    Attach();
    EXPECT_EQ(GetLiveQueueModel(), m_model.get());
    EXPECT_FALSE(closing->IsLive());
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"a", "b"}));
    RemovePending(a);
    MasterDelink(a, false);
    FreeMrb(a);
    closing->DetachLocked();
    EXPECT_EQ(GetLiveQueueModel(), m_model.get());
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"b"}));
    closing.reset();
}

}  // namespace
