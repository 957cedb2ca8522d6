// Merging stepped through a recording message store, with no thread: parts
// are merged strictly in order whatever order their notes come in, a part on
// its way stops the merge, withdrawn and failed parts count as missing, parts
// not available are merged like present ones; and a request freed while its
// notes wait is never read again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/IgBase.h"
#include "core/TaskStatus.h"
#include "download/Multipart.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"

namespace {

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class RecordingStore : public MergeStore
{
public:
    bool MergePart(MultipartRequest*, int index, bool byFile) override
    {
        merged.push_back(index);
        byFileSeen = byFileSeen || byFile;
        return unreadable.count(index) == 0;
    }
    void BeginCombine(IgBase*, int32_t) override { ++begun; }
    void EndCombine(IgBase*, int32_t) override { ++ended; }
    void Finish(MultipartRequest*) override { ++finished; }
    void SetHeadPartStatus(MultipartRequest*, int index, uint32_t status) override
    {
        headStatus.emplace_back(index, status);
    }
    std::vector<int> merged;
    std::set<int> unreadable;
    std::vector<std::pair<int, uint32_t>> headStatus;
    bool byFileSeen = false;
    int begun = 0;
    int ended = 0;
    int finished = 0;
};

// A request for parts 1..n with records 100 + i, each with the given status.
MultipartRequest* MakeRequest(IgBase* group, int n, uint32_t status)
{
    auto* request = new MultipartRequest(nullptr, group, n);
    request->headRecord = 99;
    for (int i = 1; i <= n; ++i) {
        request->Part(i).record = 100 + i;
        request->Part(i).lines = 10;
        request->Part(i).status = status;
    }
    return request;
}

constexpr uint32_t kOnItsWay = kMsgQueued | kMsgHeaderOnly;

TEST(MultipartMergeTable, PartsMergeInOrderWhateverOrderTheyArriveIn)
{
    struct Case
    {
        std::vector<int> arrivals;
        std::vector<size_t> mergedAfterEach;  // merged count after each arrival
    };
    const Case cases[] = {
        {{3, 1, 2}, {0, 1, 3}},
        {{1, 2, 3}, {1, 2, 3}},
        {{2, 3, 1}, {0, 0, 3}},
        {{3, 2, 1}, {0, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arrivals));
        IgBase group;
        RecordingStore store;
        MultipartRequest* request = MakeRequest(&group, 3, kOnItsWay);
        for (size_t step = 0; step < c.arrivals.size(); ++step) {
            const bool finished = HandlePartArrival(request, c.arrivals[step], 0, store);
            EXPECT_EQ(step + 1 == c.arrivals.size(), finished);
            EXPECT_EQ(c.mergedAfterEach[step], store.merged.size()) << "step " << step;
        }
        EXPECT_EQ((std::vector<int>{1, 2, 3}), store.merged);
        EXPECT_EQ(1, store.finished);
        // The head hears of every part; the combine is registered once nothing is on its way.
        EXPECT_EQ(3u, store.headStatus.size());
        EXPECT_EQ(1, store.begun);
        EXPECT_EQ(1, store.ended);
        EXPECT_EQ(0, request->missing);
        MultipartRequest::Free(request);
    }
}

TEST(MultipartMergeTable, APartStillQueuedStopsTheMerge)
{
    IgBase group;
    RecordingStore store;
    MultipartRequest* request = MakeRequest(&group, 4, 0);
    request->Part(2).status = kMsgQueued | kMsgHeaderOnly;
    request->Part(3).status = kMsgDownloading | kMsgHeaderOnly;
    EXPECT_FALSE(MergeReadyParts(request, store));
    EXPECT_EQ(std::vector<int>{1}, store.merged);
    EXPECT_EQ(2, request->nextToMerge);
    EXPECT_EQ(0, store.begun);
    // Part 2 arrives; part 3 is still downloading.
    EXPECT_FALSE(HandlePartArrival(request, 2, 0, store));
    EXPECT_EQ((std::vector<int>{1, 2}), store.merged);
    EXPECT_TRUE(HandlePartArrival(request, 3, 0, store));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), store.merged);
    MultipartRequest::Free(request);
}

// Parts that end after the cancel: one whose body was stored tells its head,
// so a download queued again does not fetch it twice; one that stayed a
// header changes nothing in the head.
TEST(MultipartMergeTable, APartStoredAfterTheCancelTellsItsHead)
{
    IgBase group;
    RecordingStore store;
    MultipartRequest* request = MakeRequest(&group, 3, kOnItsWay);
    request->cancelled.store(true);
    HandlePartArrival(request, 1, 0, store);
    HandlePartArrival(request, 2, kMsgHeaderOnly, store);
    EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{1, 0u}}), store.headStatus);
    EXPECT_EQ(0u, request->Part(1).status);
    EXPECT_EQ(kMsgHeaderOnly, request->Part(2).status);
    MultipartRequest::Free(request);
}

TEST(MultipartMergeTable, MissingAndUnavailableParts)
{
    struct Case
    {
        const char* name;
        uint32_t initial2;  // part 2's status when queued
        bool note2;         // part 2 was fetched and leaves a note
        uint32_t status2;   // its note's status
        bool unreadable2;   // part 2's message cannot be loaded
        std::vector<int> merged;
        int missing;
    };
    const Case cases[] = {
        {"present", kOnItsWay, true, 0, false, {1, 2, 3}, 0},
        {"not available (0x10, never queued) is merged like present",
         kMsgUnavailable | kMsgHeaderOnly,
         false,
         0,
         false,
         {1, 2, 3},
         0},
        {"failed fetch (0x02) is passed over and missing", kOnItsWay, true, kMsgHeaderOnly, false, {1, 3}, 1},
        {"unreadable message is missing", kOnItsWay, true, 0, true, {1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IgBase group;
        RecordingStore store;
        if (c.unreadable2)
            store.unreadable.insert(2);
        MultipartRequest* request = MakeRequest(&group, 3, kOnItsWay);
        request->Part(2).status = c.initial2;
        HandlePartArrival(request, 1, 0, store);
        if (c.note2)
            HandlePartArrival(request, 2, c.status2, store);
        EXPECT_TRUE(HandlePartArrival(request, 3, 0, store));
        EXPECT_EQ(c.merged, store.merged);
        EXPECT_EQ(c.missing, request->missing);
        EXPECT_EQ(1, store.finished);
        EXPECT_FALSE(store.byFileSeen);
        MultipartRequest::Free(request);
    }
}

TEST(MultipartMergeTable, ManualOrderMergesStoredFilesByFile)
{
    IgBase group;
    RecordingStore store;
    MultipartRequest* request = MakeRequest(&group, 2, kMsgHasFiles);
    request->manualOrder = true;
    EXPECT_TRUE(HandlePartArrival(request, 1, kMsgHasFiles, store));
    EXPECT_TRUE(store.byFileSeen);
    // A manual order's parts are not parts of a head.
    EXPECT_TRUE(store.headStatus.empty());
    MultipartRequest::Free(request);
}

TEST(MultipartMergeTable, AWithdrawnPartStopsTheCombineStatusAndCountsMissing)
{
    IgBase group;
    RecordingStore store;
    MultipartRequest* request = MakeRequest(&group, 3, kOnItsWay);
    request->statusShown = true;
    request->outstanding = 2;
    GetCombineStatus().SetText("Combining 3 parts for x");
    EXPECT_FALSE(HandlePartArrival(request, -1, 0, store));
    char text[kTaskTextSize];
    GetCombineStatus().GetText(text, sizeof text);
    EXPECT_STREQ("Stopped combining message parts", text);
    EXPECT_EQ(kTaskStopped, GetCombineStatus().GetState());
    EXPECT_EQ(1, request->missing);
    EXPECT_EQ(1, request->outstanding);
    EXPECT_TRUE(store.merged.empty());
    // A cancelled request's notes count as withdrawn too.
    request->cancelled.store(true);
    EXPECT_FALSE(HandlePartArrival(request, 2, 0, store));
    EXPECT_EQ(2, request->missing);
    EXPECT_EQ(0, request->outstanding);
    MultipartRequest::Free(request);
}

TEST(MultipartMergeTable, NotesOutsideTheRequestAreNotQueued)
{
    StopCombineThread();
    IgBase group;
    MultipartRequest* request = MakeRequest(&group, 3, kOnItsWay);
    request->Part(2).record = 0;
    QueuePartArrival(request, 2, 0);     // no record
    QueuePartArrival(request, 4, 0);     // beyond the last part
    QueuePartArrival(request, 9001, 0);  // beyond any request
    EXPECT_EQ(0, CountPartArrivals());
    QueuePartArrival(request, -1, 0);  // withdrawn: queued
    EXPECT_EQ(1, CountPartArrivals());
    EXPECT_EQ(1, request->outstanding);
    MultipartRequest::Free(request);
    // A freed request takes no notes.
    QueuePartArrival(request, 1, 0);
    EXPECT_EQ(1, CountPartArrivals());
    StopCombineThread();
    EXPECT_EQ(0, CountPartArrivals());
}

TEST(MultipartMergeTable, AFetchedPartLeavesANoteWithItsOutcome)
{
    StopCombineThread();
    IgBase group;
    MultipartRequest* request = MakeRequest(&group, 3, kOnItsWay | kMsgNew);
    request->outstanding = 3;
    request->references = 3;
    request->partsInFlight = 1;
    struct Case
    {
        bool success;
        int withdrawn;
        int index;
    };
    const Case cases[] = {{true, 0, 1}, {false, 0, 2}, {false, 1, 3}};
    for (const Case& c : cases) {
        mrb* block = AllocateMrb();
        block->multipart = request;
        block->partIndex = c.index;
        block->withdrawn.store(c.withdrawn);
        block->countedInRequest = c.index == 1 ? 1 : 0;
        PartFetched(c.success, block);
        EXPECT_EQ(nullptr, block->multipart);
        FreeMrb(block);
    }
    // Each fetch ended lowers the counts its block held; each note raises the outstanding count again.
    EXPECT_EQ(0, request->references);
    EXPECT_EQ(0, request->partsInFlight);
    EXPECT_EQ(1, request->fetched);
    EXPECT_EQ(3, request->outstanding);
    EXPECT_EQ(3, CountPartArrivals());
    StopCombineThread();
    EXPECT_EQ(0, CountPartArrivals());

    // A block whose request was freed meanwhile leaves nothing.
    MultipartRequest::Free(request);
    mrb* late = AllocateMrb();
    late->multipart = request;
    late->partIndex = 2;
    PartFetched(true, late);
    EXPECT_EQ(0, CountPartArrivals());
    FreeMrb(late);
}

// Notes wait for a request that is then freed: the combine thread finds no
// request by their id and drops them without reading the freed memory (run
// under AddressSanitizer, a read would end the test).
TEST(MultipartCombineThread, NotesOfAFreedRequestAreDropped)
{
    StopCombineThread();
    IgBase group;
    MultipartRequest* request = MakeRequest(&group, 3, kOnItsWay);
    for (int i = 1; i <= 3; ++i)
        QueuePartArrival(request, i, 0);
    ASSERT_EQ(3, CountPartArrivals());
    MultipartRequest::Free(request);
    StartCombineThread();
    EXPECT_TRUE(WaitFor([] { return CountPartArrivals() == 0; }));
    StopCombineThread();
    // Stopping twice, and starting again after a stop, both work.
    StopCombineThread();
    StartCombineThread();
    StopCombineThread();
}

TEST(MultipartCombineRegistry, EntriesPerGroupAndHead)
{
    IgBase a;
    IgBase b;
    EXPECT_FALSE(CheckCombine(&a, true));
    BeginCombine(&a, 10, true);
    BeginCombine(&a, 10, true);  // reused
    EXPECT_TRUE(CheckCombine(&a, true));
    EXPECT_TRUE(IsCombining(&a, 10));
    EXPECT_FALSE(IsCombining(&a, 11));
    EXPECT_FALSE(CheckCombine(&b, true));
    // An ended entry stays until swept.
    EndCombine(&a, 10, true);
    SweepCombines(3600);
    EXPECT_TRUE(CheckCombine(&a, true));
    SweepCombines(-1);
    EXPECT_FALSE(CheckCombine(&a, true));
    // A running combine is never swept.
    BeginCombine(&b, 5, true);
    SweepCombines(-1);
    EXPECT_TRUE(IsCombining(&b, 5));
    EndCombine(&b, 5, true);
    SweepCombines(-1);
    EXPECT_FALSE(CheckCombine(&b, true));
}

}  // namespace
