// Multipart requests: the part entries keep the longest copy, the registry by
// id and its pins, the list of multipart requests, the list's single-article
// requests and the removal of a record's downloads through the dispatcher seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IgBase.h"
#include "core/tests/TempFolderFixture.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "requests/RequestLock.h"
#include "storage/Md.h"
#include "storage/Message.h"
#include "storage/Mph.h"

namespace {

void Describe(Md& md, int32_t record, int32_t lines)
{
    md.record = record;
    md.lines = lines;
}

TEST(MultipartRequestParts, EntryKeepsTheCopyWithTheMostLines)
{
    IgBase group;
    MultipartRequest* request = new MultipartRequest(nullptr, &group, 5);
    // Two copies of part 3, in either order: the 2,000-line copy stays.
    Md longer{};
    Md shorter{};
    Describe(longer, 300, 2000);
    Describe(shorter, 301, 1990);
    request->SetPart(3, &longer);
    request->SetPart(3, &shorter);
    EXPECT_EQ(300, request->Part(3).record);
    EXPECT_EQ(2000, request->Part(3).lines);
    request->SetPart(4, &shorter);
    request->SetPart(4, &longer);
    EXPECT_EQ(300, request->Part(4).record);
    EXPECT_EQ(2000, request->Part(4).lines);
    EXPECT_EQ(2, request->partsPresent);

    // Part 0 is no part of the count; indexes outside 0..5 change nothing.
    request->SetPart(0, &longer);
    request->SetPart(6, &longer);
    request->SetPart(-1, &longer);
    EXPECT_EQ(2, request->partsPresent);
    EXPECT_EQ(300, request->Part(0).record);

    // From a head: the entry's record and lines, again keeping the longer copy.
    Mph* head = Mph::CreateTemporary();
    ASSERT_TRUE(head->AllocParts(5));
    Mpe* entry = head->TouchEntry(3);
    entry->record = 302;
    entry->lines = 1995;
    entry->status = 0x82;
    head->TouchEntry(5)->record = 500;
    head->TouchEntry(5)->lines = 10;
    head->TouchEntry(5)->status = 0x82;
    request->SetPart(3, head);
    request->SetPart(5, head);
    request->SetPart(1, head);  // no record in the head: nothing
    EXPECT_EQ(300, request->Part(3).record);
    EXPECT_EQ(500, request->Part(5).record);
    EXPECT_EQ(0x02u, request->Part(5).status);
    EXPECT_EQ(0, request->Part(1).record);
    EXPECT_EQ(3, request->partsPresent);
    Mph::Free(head);

    // The index range is clamped to what a request holds.
    MultipartRequest* huge = new MultipartRequest(nullptr, &group, 20000);
    EXPECT_EQ(kMaxMultipartIndex, huge->GetLastIndex());
    MultipartRequest::Free(huge);
    MultipartRequest::Free(request);

    request = new MultipartRequest(nullptr, &group, 1);
    request->SetSubFolder("sub/dir");
    EXPECT_STREQ("sub/dir", request->GetSubFolder());
    request->SetSubFolder(nullptr);
    EXPECT_EQ(nullptr, request->GetSubFolder());
    MultipartRequest::Free(request);
}

TEST(MultipartRequestRegistry, IdsFindLiveRequestsAndPinsKeepFreedOnesAllocated)
{
    IgBase group;
    const int before = CountMultipartRequests();
    MultipartRequest* a = new MultipartRequest(nullptr, &group, 2);
    MultipartRequest* b = new MultipartRequest(nullptr, &group, 2);
    EXPECT_NE(a->GetId(), b->GetId());
    EXPECT_EQ(before + 2, CountMultipartRequests());
    const uint32_t idA = a->GetId();

    LockMrb("test");
    EXPECT_EQ(a, FindMultipartRequest(idA));
    EXPECT_TRUE(IsLiveMultipartRequest(b));
    EXPECT_EQ(nullptr, FindMultipartRequest(0));
    UnlockMrb();

    // Freed while pinned: gone from the registry at once, deleted at the unpin.
    MultipartRequest* pinned = PinMultipartRequest(idA);
    ASSERT_EQ(a, pinned);
    MultipartRequest::Free(a);
    EXPECT_EQ(nullptr, PinMultipartRequest(idA));
    EXPECT_EQ(before + 1, CountMultipartRequests());
    EXPECT_TRUE(pinned->freePending.load());
    EXPECT_TRUE(pinned->cancelled.load());
    pinned->Part(1).lines = 7;  // still allocated (ASan would object otherwise)
    UnpinMultipartRequest(pinned);

    MultipartRequest::Free(b);
    MultipartRequest::Free(nullptr);
    EXPECT_EQ(before, CountMultipartRequests());
}

// Part bodies kept in memory for the combine: counted while held, out of the
// count once taken, released with the block or request holding them.
class MultipartRequestHeldBodies : public TempFolderFixture
{};

TEST_F(MultipartRequestHeldBodies, CountedWhileHeldAndReleasedWithTheirHolder)
{
    UseDataFolder();
    IgBase group;
    SetMessageMemoryCache(nullptr);
    SetMessageChunkLimit(kDefaultMessageChunkLimit);
    const int inUse = GetMessagePoolStatistics().inUse;
    const int64_t before = HeldPartBytes();
    auto body = [](int64_t size) {
        Message* m = MessageGet(0);
        EXPECT_EQ(0, m->Append(std::string(static_cast<size_t>(size), 'x').data(), size));
        m->EndWrite();
        return m;
    };
    MultipartRequest* request = new MultipartRequest(nullptr, &group, 3);
    Message* first = body(1000);
    Message* second = body(2000);
    ASSERT_TRUE(HoldPartBody(first));
    ASSERT_TRUE(HoldPartBody(second));
    EXPECT_EQ(before + 3000, HeldPartBytes());
    request->Part(1).heldBody = first;
    request->Part(2).heldBody = second;
    // Taken for the merge: the caller owns it and it is counted no more.
    EXPECT_EQ(first, request->TakeHeldBody(1));
    EXPECT_EQ(nullptr, request->TakeHeldBody(1));
    EXPECT_EQ(nullptr, request->TakeHeldBody(4));
    EXPECT_EQ(before + 2000, HeldPartBytes());
    MessageRelease(first);

    // A block freed before its note went and a request freed before its merge
    // release what they hold.
    mrb* block = AllocateMrb();
    Message* third = body(500);
    ASSERT_TRUE(HoldPartBody(third));
    block->storedBody = third;
    FreeMrb(block);
    MultipartRequest::Free(request);
    EXPECT_EQ(before, HeldPartBytes());
    EXPECT_EQ(inUse, GetMessagePoolStatistics().inUse) << "a held body was not released";
}

TEST(MultipartRequestList, LinkAndDelinkKeepTheOrder)
{
    IgBase group;
    MultipartRequest* r[3];
    for (auto& request : r) {
        request = new MultipartRequest(nullptr, &group, 1);
        LinkMultipartRequest(request, true);
    }
    LinkMultipartRequest(r[1], true);  // already listed: no change
    EXPECT_EQ(r[1], r[0]->listNext);
    EXPECT_EQ(r[2], r[1]->listNext);
    DelinkMultipartRequest(r[1], true);
    EXPECT_FALSE(r[1]->listed);
    EXPECT_EQ(r[2], r[0]->listNext);
    EXPECT_EQ(r[0], r[2]->listPrev);
    // Free takes a listed request out of the list.
    MultipartRequest::Free(r[0]);
    EXPECT_EQ(nullptr, r[2]->listPrev);
    MultipartRequest::Free(r[1]);
    MultipartRequest::Free(r[2]);
}

// A dispatcher that records what the request code asks of it.
class RecordingDispatch : public RequestDispatch
{
public:
    void QueueMrb(mrb* block) override
    {
        subjects.emplace_back(block->subject);
        estimates.push_back(block->sizeEstimate);
        records.push_back(block->record);
        rowRecords.push_back(block->rowRecord);
        notes.emplace_back(block->note);
        FreeMrb(block);
    }
    bool WithdrawDownloads(IgBase*, Oig*, int32_t record, bool keep, int userStop) override
    {
        heldRequestLock = HoldsMrb(true);
        withdrawn.push_back(record);
        keeps.push_back(keep);
        userStops.push_back(userStop);
        return record == matching;
    }
    std::vector<std::string> subjects;
    std::vector<double> estimates;
    std::vector<int32_t> records;
    std::vector<int32_t> rowRecords;
    std::vector<std::string> notes;
    std::vector<int32_t> withdrawn;
    std::vector<bool> keeps;
    std::vector<int> userStops;
    int32_t matching = 0;
    bool heldRequestLock = false;
};

std::vector<int32_t> g_notices;
void RecordNotice(IgBase*, int32_t record) { g_notices.push_back(record); }

TEST(ListRequests, QueueMessageMrbEstimatesByEncoding)
{
    RecordingDispatch dispatch;
    InstallRequestDispatch(&dispatch);
    IgBase group;
    QueueMessageMrb(nullptr, &group, -1, nullptr, 77, "file.zip yEnc (1/1)", 0x20, 0, 100, "sub", 2, 0, 0, 0);
    QueueMessageMrb(nullptr, &group, -1, nullptr, 78, "plain text", 0x20, 0, 100, nullptr, 2, 0, 0, 0);
    const std::string longSubject(700, 's');
    QueueMessageMrb(nullptr, &group, -1, nullptr, 79, longSubject.c_str(), 0, 0, 0, nullptr, 2, 0, 0, 0);
    InstallRequestDispatch(nullptr);
    ASSERT_EQ(3u, dispatch.records.size());
    EXPECT_DOUBLE_EQ(13000, dispatch.estimates[0]);
    EXPECT_DOUBLE_EQ(4500, dispatch.estimates[1]);
    EXPECT_EQ(77, dispatch.rowRecords[0]);
    EXPECT_EQ("sub", dispatch.notes[0]);
    EXPECT_EQ(599u, dispatch.subjects[2].size());
}

TEST(ListRequests, DeleteDownloadAsksTheDispatcherUnderTheRequestLock)
{
    RecordingDispatch dispatch;
    dispatch.matching = 42;
    InstallRequestDispatch(&dispatch);
    InstallDownloadRemovedNotice(RecordNotice);
    g_notices.clear();
    IgBase group;
    int token = 0;
    Oig* context = reinterpret_cast<Oig*>(&token);

    EXPECT_TRUE(DeleteDownload("test", &group, context, 42, true, true, 3, false, false));
    EXPECT_TRUE(dispatch.heldRequestLock);
    EXPECT_EQ(std::vector<bool>{true}, dispatch.keeps);
    EXPECT_EQ(std::vector<int>{3}, dispatch.userStops);
    // No match: the observers hear of it only when asked.
    EXPECT_FALSE(DeleteDownload("test", &group, context, 43, true, false, 1, false, false));
    EXPECT_FALSE(DeleteDownload("test", &group, context, -1, true, false, 1, false, true));
    EXPECT_EQ((std::vector<int32_t>{42, 43, -1}), dispatch.withdrawn);
    EXPECT_EQ((std::vector<int32_t>{42, -1}), g_notices);
    // A group without an online context has no downloads.
    EXPECT_FALSE(DeleteDownload("test", &group, nullptr, 42, true, false, 1, false, true));
    EXPECT_EQ(3u, dispatch.withdrawn.size());
    EXPECT_FALSE(HoldsMrb(false));

    InstallDownloadRemovedNotice(nullptr);
    InstallRequestDispatch(nullptr);
}

}  // namespace
