// A group's download requests: search hits stored as records (single and
// multipart, the part count's edge cases and the per-part sizes), tagged
// messages queued (or only logged when none are tagged), multipart heads
// built into requests and queued for their missing parts only, and a deleted
// message's downloads removed through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/EventLog.h"
#include "download/GroupDownloads.h"
#include "download/Multipart.h"
#include "interest/OnlineContexts.h"
#include "interest/tests/GroupStorageFixture.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/Message.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "storage/SearchHit.h"

namespace {

// Every group gets the same stand-in context: nothing here reads it.
class TokenContexts : public OnlineContextHooks
{
public:
    // The address of a member int serves as the context: it is non-null and lasts as long as the
    // fixture, but it points at no real Oig, so code reached from these tests may pass it on or
    // compare it and must not read through it.
    Oig* Create(igclass*) override { return reinterpret_cast<Oig*>(&m_token); }

private:
    int m_token = 0;
};

// The dispatcher: records each queued block and frees it.
class RecordingDispatch : public RequestDispatch
{
public:
    // Holds copies of the block's fields, because the block itself is freed before a test looks at
    // the results.
    struct Queued
    {
        int32_t record;
        int32_t rowRecord;
        int partIndex;
        uint32_t flags;
        std::string subject;
    };
    // Takes ownership of the block, so the copy and the look at its multipart pointer must both
    // come before FreeMrb. The request a block points to is not freed here.
    void QueueMrb(mrb* block) override
    {
        queued.push_back({block->record, block->rowRecord, block->partIndex, block->messageFlags, block->subject});
        // The blocks of one post share a request; a set keeps that pointer once, so TearDown frees
        // it once however many parts were queued.
        if (block->multipart != nullptr)
            requests.insert(block->multipart);
        FreeMrb(block);
    }
    // Notes only the record asked for and reports false; the block was already freed when it was
    // queued, so there is nothing here to take back.
    bool WithdrawDownloads(IgBase*, Oig*, int32_t record, bool, int) override
    {
        withdrawn.push_back(record);
        return false;
    }
    std::vector<Queued> queued;
    std::set<MultipartRequest*> requests;
    std::vector<int32_t> withdrawn;
};

class GroupDownloads : public ig_test::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        if (HasFatalFailure())
            return;
        SetEventLoggingEnabled(true);
        m_log = std::make_unique<evlclass>(2000);
        g_EventLog.store(m_log.get());
        SetEventFileSwitch(true);
        ASSERT_TRUE(OpenEventFile(Path("Event.log").c_str()));
        // The hooks and the dispatcher go in before NewGroup, so the group never exists without
        // them.
        InstallOnlineContextHooks(&m_contexts);
        InstallRequestDispatch(&m_dispatch);
        InstallGroupDownloads();
        m_group = NewGroup("downloads");
    }
    void TearDown() override
    {
        // The combine thread is stopped first because it may still work on a request or a group
        // that the next steps free.
        StopCombineThread();
        // The recorded blocks never complete, so requests that reached the dispatcher are still
        // allocated and are freed here.
        for (MultipartRequest* request : m_dispatch.requests)
            MultipartRequest::Free(request);
        igDeleteAll();
        InstallRequestDispatch(nullptr);
        InstallOnlineContextHooks(nullptr);
        CloseEventFile();
        // The global pointer is cleared before m_log frees the log it points to.
        g_EventLog.store(nullptr);
        m_log.reset();
        SetEventLoggingEnabled(false);
        StorageFixture::TearDown();
    }

    // Event-log texts containing needle.
    std::vector<std::string> LogLines(const std::string& needle)
    {
        std::vector<std::string> lines;
        std::istringstream in(config_test::ReadText(Path("Event.log")));
        std::string line;
        while (std::getline(in, line)) {
            // Each match is cut to start at needle, dropping whatever the log wrote before it, so
            // tests can compare whole texts exactly.
            if (line.find(needle) != std::string::npos)
                lines.push_back(line.substr(line.find(needle)));
        }
        return lines;
    }

    // Loads one record under the base's lock. The caller must check for null and hand the message
    // back with MessageRelease.
    Message* Load(int32_t record)
    {
        MsgBase* base = m_group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        Message* message = base->LoadMessage(record, false);
        base->MbUnlock();
        return message;
    }

    // Gives 0 when the record does not load, so a test expecting flags to be set also proves that
    // the record is there.
    uint32_t Flags(int32_t record)
    {
        Message* message = Load(record);
        const uint32_t flags = message != nullptr ? message->GetFlags() : 0;
        MessageRelease(message);
        return flags;
    }

    // Leaves the hit's flags alone; a test that wants a tagged head sets them itself.
    static SearchHit Hit(const char* subject, double size, int parts)
    {
        SearchHit hit;
        std::snprintf(hit.subject, sizeof hit.subject, "%s", subject);
        std::snprintf(hit.from, sizeof hit.from, "Finder <finder@example.com>");
        hit.size = size;
        hit.partCount = parts;
        hit.date = 45000;
        hit.idList1 = "<a@x>";
        return hit;
    }

    TokenContexts m_contexts;
    RecordingDispatch m_dispatch;
    std::unique_ptr<evlclass> m_log;
    igclass* m_group = nullptr;
};

TEST_F(GroupDownloads, SearchHitsBecomeRecordsWithTheirPartSizes)
{
    // 3,000,000 bytes in 10 yEnc parts: 300,000 bytes and 2307 lines a part.
    SearchHit hit = Hit("\"film.mkv\" yEnc", 3000000, 10);
    // The third argument asks for queueing. With false the records are only stored, which the
    // empty queue at the end of this block confirms.
    const int32_t head = AddMp3Message(m_group, &hit, false, true);
    ASSERT_NE(0, head);
    EXPECT_EQ(std::vector<int32_t>{head}, hit.results);
    EXPECT_EQ(kMsgMultipartHead | kMsgFromSearch, Flags(head) & (kMsgMultipartHead | kMsgFromSearch));
    Mph* mph = Mph::Find(m_group, head, 0);
    ASSERT_NE(nullptr, mph);
    EXPECT_EQ(10, mph->partsExpected);
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        Message* part = Load(mph->GetPartRecord(n));
        ASSERT_NE(nullptr, part);
        EXPECT_EQ(300000, part->GetBytes());
        // 300,000 / 130 is 2307.69, and the fraction is dropped.
        EXPECT_EQ(2307, part->GetLines());
        // The mask picks bits 0, 1, 2 and 17: bits 0, 1 and 17 must be set and bit 2 clear.
        EXPECT_EQ(0x20003u, part->GetFlags() & 0x20007u);
        EXPECT_EQ("\"film.mkv\" yEnc (" + std::to_string(n) + "/10)", std::string(part->Subject()));
        MessageRelease(part);
    }
    Mph::Free(mph);
    EXPECT_TRUE(m_dispatch.queued.empty());

    // No part count: one part, the whole size, 45 bytes a line without yEnc.
    SearchHit single = Hit("notes.txt", 4500, 0);
    const int32_t record = AddMp3Message(m_group, &single, false, true);
    ASSERT_NE(0, record);
    Message* message = Load(record);
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(4500, message->GetBytes());
    EXPECT_EQ(100, message->GetLines());
    // A single hit stored without queueing carries kMsgFailed even though the hit set no flags;
    // the tagged-message tests below rely on this.
    EXPECT_EQ(kMsgFromSearch | kMsgNew | kMsgHeaderOnly | kMsgFailed, message->GetFlags() & 0x200FFu);
    EXPECT_STREQ("<a@x>", message->GetMessageIdList());
    MessageRelease(message);

    // Beyond what a head holds: refused and logged, nothing stored.
    SearchHit huge = Hit("huge.bin", 9000000, 9000);
    EXPECT_EQ(0, AddMp3Message(m_group, &huge, false, true));
    EXPECT_TRUE(huge.results.empty());
    EXPECT_EQ(1u, LogLines("huge.bin refused: 9000 parts").size());
}

TEST_F(GroupDownloads, AQueuedSingleHitGoesToTheDispatcher)
{
    SearchHit hit = Hit("song.mp3", 4500, 1);
    const int32_t record = AddMp3Message(m_group, &hit, true, true);
    ASSERT_NE(0, record);
    ASSERT_EQ(1u, m_dispatch.queued.size());
    EXPECT_EQ(record, m_dispatch.queued[0].record);
    // Queueing swaps the flags: kMsgQueued is set and kMsgFailed is gone.
    EXPECT_EQ(kMsgQueued, Flags(record) & (kMsgQueued | kMsgFailed));
}

TEST_F(GroupDownloads, NoTaggedMessagesOnlyLogs)
{
    SearchHit hit = Hit("tagged.txt", 450, 1);
    ASSERT_NE(0, AddMp3Message(m_group, &hit, false, true));
    // The stored record carries kMsgFailed, yet with the mark at 0 nothing is queued: the group's
    // mark decides, not the flags of its records.
    m_group->taggedMark.store(0);
    QueueTaggedMessages(m_group);
    EXPECT_TRUE(m_dispatch.queued.empty());
    EXPECT_EQ(std::vector<std::string>{"No tagged messages in downloads"}, LogLines("No tagged messages"));
    EXPECT_TRUE(LogLines("Queued").empty());
}

TEST_F(GroupDownloads, TaggedMessagesAndHeadsWithMissingPartsAreQueued)
{
    SearchHit text = Hit("tagged.txt", 450, 1);
    const int32_t single = AddMp3Message(m_group, &text, false, true);
    SearchHit post = Hit("\"post.rar\" yEnc", 3000, 3);
    post.flags = kMsgFailed;  // tagged
    const int32_t head = AddMp3Message(m_group, &post, false, true);
    ASSERT_NE(0, single);
    ASSERT_NE(0, head);
    // Set by hand, since a mark of 0 would end the call with only a log line.
    m_group->taggedMark.store(1);
    QueueTaggedMessages(m_group);

    // The single message, then a block for each part of the head.
    ASSERT_EQ(4u, m_dispatch.queued.size());
    EXPECT_EQ(single, m_dispatch.queued[0].record);
    for (int n = 1; n <= 3; ++n) {
        // Index 0 is the single message, so part n sits at index n; rowRecord ties each part's
        // block to its head.
        EXPECT_EQ(n, m_dispatch.queued[static_cast<size_t>(n)].partIndex);
        EXPECT_EQ(head, m_dispatch.queued[static_cast<size_t>(n)].rowRecord);
    }
    EXPECT_EQ(kMsgQueued, Flags(single) & (kMsgQueued | kMsgFailed));
    // The count is of messages, not blocks: one single and one head make 2, though four blocks
    // were queued.
    EXPECT_EQ(std::vector<std::string>{"Queued 2 tagged messages in downloads"}, LogLines("Queued"));
    EXPECT_EQ(0, m_group->taggedMark.load());
    ASSERT_EQ(1u, m_dispatch.requests.size());
    MultipartRequest* request = *m_dispatch.requests.begin();
    EXPECT_TRUE(request->complete);
    EXPECT_TRUE(request->builtByGroup);
    EXPECT_EQ(3, request->outstanding);
    // The estimate comes from lines, not from the hit's size: 3000 / 3 is 1000 bytes a part, 1000
    // / 130 gives 7 whole lines, and 3 parts of 7 lines at 130.35 bytes make 2737.35 rather than
    // 3000.
    EXPECT_DOUBLE_EQ(3 * 7 * 130.35, request->bytesExpected);
}

TEST_F(GroupDownloads, AHeadWhosePartsAllHaveBodiesIsNotQueued)
{
    SearchHit post = Hit("\"done.zip\" yEnc", 3000, 2);
    const int32_t head = AddMp3Message(m_group, &post, false, true);
    ASSERT_NE(0, head);
    // The parts got their bodies.
    Mph* mph = Mph::Find(m_group, head, 0);
    ASSERT_NE(nullptr, mph);
    // A status without kMsgHeaderOnly makes the head count the part as downloaded. It must be
    // stored before the request is built, because the build is given only the head's record
    // number.
    for (int n = 1; n <= 2; ++n)
        mph->SetPartStatus(n, kMsgNew, false);
    mph->flags |= kMphChanged;
    ASSERT_EQ(1, mph->Store(nullptr));
    Mph::Free(mph);

    MultipartRequest* list = nullptr;
    // The count covers the whole program, so the test compares it with its own starting value
    // instead of 0.
    const int before = CountMultipartRequests();
    MultipartRequest* request = BuildMultipartRequest(m_group, nullptr, head, nullptr, 0, 0, &list);
    ASSERT_NE(nullptr, request);
    // The request is read before the list is handed over, and not touched afterwards.
    EXPECT_FALSE(request->needsFetching);
    EXPECT_EQ(2, request->partsDownloaded);
    QueueMultipartRequests(nullptr, list);
    EXPECT_EQ(before, CountMultipartRequests());
    EXPECT_TRUE(m_dispatch.queued.empty());

    // Tagged messages pass the head over too.
    m_group->taggedMark.store(1);
    // With the mark at 1 the records are gone through, so the log reports 0 queued instead of
    // saying there are no tagged messages.
    QueueTaggedMessages(m_group);
    EXPECT_TRUE(m_dispatch.queued.empty());
    EXPECT_EQ(std::vector<std::string>{"Queued 0 tagged messages in downloads"}, LogLines("Queued"));
}

// QueueMultipart itself queues no block for a request whose every part is
// present; the stored parts are combined at once instead.
TEST_F(GroupDownloads, QueueMultipartQueuesNoBlockWhenEveryPartIsPresent)
{
    SearchHit post = Hit("\"here.zip\" yEnc", 3000, 2);
    const int32_t head = AddMp3Message(m_group, &post, false, true);
    Mph* mph = Mph::Find(m_group, head, 0);
    ASSERT_NE(nullptr, mph);
    for (int n = 1; n <= 2; ++n)
        mph->SetPartStatus(n, kMsgNew, false);
    mph->flags |= kMphChanged;
    ASSERT_EQ(1, mph->Store(nullptr));
    Mph::Free(mph);
    const int before = CountMultipartRequests();
    MultipartRequest* list = nullptr;
    MultipartRequest* request = BuildMultipartRequest(m_group, nullptr, head, nullptr, 0, 0, &list);
    ASSERT_NE(nullptr, request);
    int token = 0;
    // Called directly, because QueueMultipartRequests leaves out a request that needs no fetching,
    // as the test above shows. The token is a local, so the wait below also keeps it alive while
    // the combine runs.
    QueueMultipart(reinterpret_cast<Oig*>(&token), request);
    EXPECT_TRUE(m_dispatch.queued.empty());
    // The combine settles the request (here it finds no bodies to decode).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The combine runs on its own thread, so the count is polled; after 20 seconds the loop gives
    // up and the check below fails instead of hanging.
    while (CountMultipartRequests() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(before, CountMultipartRequests());
}

TEST_F(GroupDownloads, DeletingAMessageRemovesItsDownloads)
{
    SearchHit hit = Hit("gone.txt", 450, 1);
    const int32_t record = AddMp3Message(m_group, &hit, true, true);
    ASSERT_NE(0, record);
    ASSERT_EQ(1, m_group->MessageDelete(record, true, true, true, false, false));
    EXPECT_EQ(std::vector<int32_t>{record}, m_dispatch.withdrawn);
}

}  // namespace
