// An .nzb file opened while the list shows the "Newsgroup Search" group: the
// files the summary queues reach the list as one group event and become rows
// at once, each queued for download.
#include <QDialog>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/cfgclass.h"
#include "decoding/PendingFileSets.h"
#include "decoding/post/RdcSet.h"
#include "decoding/ui/OpenNzbFile.h"
#include "interest/download/GroupDownloads.h"
#include "msglist/requests/Mrb.h"
#include "msglist/requests/MultipartRequest.h"
#include "msglist/ui/tests/CRowListViewTest.h"
#include "platform/ui/WindowServices.h"
#include "transfer/download/Multipart.h"

using namespace view_test;

namespace {

// Takes the place of the download engine: it notes which rows were queued and which multipart
// requests came along, then frees each block, so nothing is fetched.
class RecordingDispatch : public RequestDispatch
{
public:
    void QueueMrb(mrb* block) override
    {
        // A block's rowRecord wins over its own record when set: rowRecord 7 with record 9 counts
        // as 7. Blocks that share a row are therefore listed once.
        const int32_t record = block->rowRecord != 0 ? block->rowRecord : block->record;
        if (std::find(queued.begin(), queued.end(), record) == queued.end())
            queued.push_back(record);
        // Several blocks may point to one request; the set keeps it once, so TearDown frees it
        // once. It must be read before the block is freed below.
        if (block->multipart != nullptr)
            requests.insert(block->multipart);

        FreeMrb(block);
    }
    bool WithdrawDownloads(IgBase*, Oig*, int32_t, bool, int) override { return false; }
    std::vector<int32_t> queued;
    std::set<MultipartRequest*> requests;
};

class ListSearchHitsWindow : public ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked again here.
        if (HasFatalFailure())
            return;
        InstallRequestDispatch(&m_dispatch);
        InstallGroupDownloads();
        InstallFileSetPostProcessing(nullptr, nullptr);
        cfg.outputFolderOptions = 0;
        cfg.nzbSummaryFileSets = 1;
        cfg.nzbSummaryDeleteParts = 0;
        InstallQtWindowServices(nullptr);
        BeginBoxScript();
    }
    void TearDown() override
    {
        EndBoxScript();
        RemoveQtWindowServices();
        // The view lets go of its group first. The combine thread stops before the requests are
        // freed, and the workers stop before their sets are freed.
        if (m_view != nullptr)
            m_view->SetIG(nullptr, false, 0);
        StopCombineThread();
        for (MultipartRequest* request : m_dispatch.requests)
            MultipartRequest::Free(request);
        EXPECT_TRUE(StopRdcWorkers(5000));
        FreeRdcSets();
        InstallPendingFileSets(nullptr);
        InstallRequestDispatch(nullptr);
        ViewFixture::TearDown();
    }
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
    // The group list takes ownership; the raw pointer serves the rest of the test.
    igclass* group = igInsert(std::move(made));
    ASSERT_NE(group->OpenMessageBase(kMbPriority), nullptr);
    CRowListView& view = MakeView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);

    // Builds one file element with a segment for each number from first to last. For movie.avi, 0
    // to 3 gives four segments, yet the row's subject is expected to say 3 parts.
    auto file = [](const std::string& subject, int first, int last, int bytes) {
        std::string text = "<file poster=\"p@x\" date=\"1700000000\" subject=\"" + subject +
                           "\">\n<groups><group>alt.binaries.test</group></groups>\n<segments>\n";
        for (int n = first; n <= last; ++n)
            text += "<segment bytes=\"" + std::to_string(bytes) + "\" number=\"" + std::to_string(n) + "\">" + subject +
                    "." + std::to_string(n) + "@x</segment>\n";
        return text + "</segments>\n</file>\n";
    };
    const std::string path = Path("order.nzb");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                           "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                        << file("single.bin", 1, 1, 4500) << file("movie.avi", 0, 3, 1000)
                        << file("set.part1.rar", 1, 1, 9000) << "</nzb>\n";
    // The answer has to be waiting before the summary dialog comes up.
    QueueBoxAnswer(static_cast<int>(QDialog::Accepted));
    ASSERT_EQ(OpenNzbFile(&view, path.c_str(), false), 1);
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            view.OnTimer();
            return view.Core().GetRowCount() == 3;
        },
        10000));
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"single.bin", "movie.avi (3 parts)", "set.part1.rar"}));
    std::vector<int32_t> rows;
    for (int row = 0; row < 3; ++row)
        rows.push_back(view.Core().GetRowRecord(row));
    // Both lists are sorted because only the set of records matters, not the order of queuing.
    std::vector<int32_t> queued = m_dispatch.queued;
    std::sort(queued.begin(), queued.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(queued, rows);
    EXPECT_EQ(group->messageCount.load(), 3);
}

}  // namespace
