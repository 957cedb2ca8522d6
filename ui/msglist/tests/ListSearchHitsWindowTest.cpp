// An .nzb file opened while the list shows the "Newsgroup Search" group: the
// files the summary queues reach the list as one group event and become rows
// at once, each queued for download.
#include <QDialog>
#include <algorithm>
#include <string>
#include <vector>

#include "core/cfgclass.h"
#include "msglist/tests/SearchHitsPlumbing.h"
#include "ui/decoding/OpenNzbFile.h"
#include "ui/msglist/tests/CRowListViewTest.h"

using namespace view_test;
using namespace search_hits_test;

namespace {

class ListSearchHitsWindow : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallSearchHitPlumbing(&m_dispatch);
        cfg.nzbSummaryFileSets = 1;
        cfg.nzbSummaryDeleteParts = 0;
        ScriptWindows();
    }
    void TearDown() override
    {
        EndScriptedWindows();
        RemoveSearchHitPlumbing(m_dispatch);
        ViewFixture::TearDown();
    }
    // SetUp hands this object's address to the plumbing and TearDown takes it out again, so it has
    // to live as long as the fixture.
    RecordingDispatch m_dispatch;
};

TEST_F(ListSearchHitsWindow, AnNzbOrderIntoTheShownSearchGroupBecomesRows)
{
    auto made = std::make_unique<igclass>(0);
    made->InitNamed("Newsgroup Search");
    made->kind = kIgNewsgroupResults;
    made->listStale = 0;
    made->displayFilterKind = 0;
    made->displayFilterOption13 = 1;
    made->displayFilterOption16 = 0;
    ASSERT_TRUE(made->CreateFolder());
    // The move leaves made empty, so from here on the returned pointer is the only way to the
    // group.
    igclass* group = igInsert(std::move(made));
    ASSERT_NE(group->OpenMessageBase(kMbPriority), nullptr);
    CRowListView& view = MakeView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);

    // Builds one file element with segments first to last, both included. Each message id joins
    // the subject and the segment number, so no two segments of the order share one.
    auto file = [](const std::string& subject, int first, int last, int bytes) {
        std::string text = "<file poster=\"p@x\" date=\"1700000000\" subject=\"" + subject +
                           "\">\n<groups><group>alt.binaries.test</group></groups>\n<segments>\n";
        for (int n = first; n <= last; ++n)
            text += "<segment bytes=\"" + std::to_string(bytes) + "\" number=\"" + std::to_string(n) + "\">" + subject +
                    "." + std::to_string(n) + "@x</segment>\n";
        return text + "</segments>\n</file>\n";
    };
    const std::string path = Path("order.nzb");
    // The stream is a temporary: the file is flushed and closed at the end of this statement,
    // before OpenNzbFile reads it.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                           "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                        << file("single.bin", 1, 1, 4500) << file("movie.avi", 0, 3, 1000)
                        << file("set.part1.rar", 1, 1, 9000) << "</nzb>\n";
    QueueBoxAnswer(static_cast<int>(QDialog::Accepted));
    ASSERT_EQ(OpenNzbFile(&view, path.c_str(), false), 1);
    // Events and the list's timer are both driven by hand until there is one row per file, for 10
    // seconds at most.
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            return view.Core().GetRowCount() == 3;
        },
        10000));
    // movie.avi has segments 0 to 3, four in all, yet its row says 3 parts: number 0 is not
    // counted.
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"single.bin", "movie.avi (3 parts)", "set.part1.rar"}));
    std::vector<int32_t> rows;
    for (int row = 0; row < 3; ++row)
        rows.push_back(view.Core().GetRowRecord(row));
    // Both lists are sorted, so the order of queueing is left open, while a record missing or
    // queued twice still fails.
    std::vector<int32_t> queued = m_dispatch.queued;
    std::sort(queued.begin(), queued.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(queued, rows);
    EXPECT_EQ(group->messageCount.load(), 3);
}

}  // namespace
