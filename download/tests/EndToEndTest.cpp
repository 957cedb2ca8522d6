// The download engine from end to end on the test peers' posts in
// "vantle.test.dl.bin" (data.bin in 40 yEnc parts and its par2 files):
// headers come into a group's base, the list groups the parts of each
// multipart file into one complete head, the heads are queued as multipart
// requests (a file posted in one article is listed as a message of its own
// and queued as one), and every file is downloaded, combined and decoded
// equal to its original, the parts deleted.
//
//   EndToEndSerial         one server (InnAuth, logon from its record), a
//                          subscribed newsgroup fetched by the dispatcher's
//                          header request; connection limits 1, 4 and 8.
//   EndToEndServersSerial  an interest group naming both servers (two online
//                          connections each) fed with InnAuth's overview
//                          through the header thread. With Inn first it
//                          serves every part it holds and the three it lacks
//                          go to InnAuth after its 430; with equal priorities
//                          both work at once.
//
// "ss -tn" is sampled meanwhile: no server ever has more established
// connections than its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/TaskStatus.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "core/tests/OutsideTools.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/HeaderDownload.h"
#include "download/Multipart.h"
#include "download/Oig.h"
#include "download/OisSession.h"
#include "download/tests/DownloadPosts.h"
#include "download/tests/DownloadTestTools.h"
#include "download/tests/EndToEndSupport.h"
#include "interest/GroupStorage.h"
#include "interest/OnlineContexts.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "transfer/MhdLine.h"
#include "transfer/Nntp.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"

namespace {

constexpr int kNewsgroup = 31;
constexpr int kServerA = 0;
constexpr int kServerB = 1;

class OneName : public TransferHooks
{
public:
    bool GetNewsgroupName(int id, char* out, int size) override
    {
        if (id != kNewsgroup)
            return false;
        std::snprintf(out, static_cast<size_t>(size), "%s", dl_posts::kBinGroup);
        return true;
    }
};

bool WaitFor(const std::function<bool()>& condition, int seconds = 240)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string StatusText(TaskStatus* status)
{
    char text[kTaskTextSize];
    status->GetText(text, sizeof text);
    return text;
}

class EndToEndFixture : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        dl_test::UseDownloadTestSettings(30);
        cfg.sessionRetries = 2;
        cfg.forceGroupSelect = 0;
        cfg.oldestFilesFirst = 0;
        cfg.dispatcherOrderOption = 1;
        cfg.rescanMissingMessages = 0;
        cfg.suppressModeReader = 0;
        InstallTransferHooks(&m_names);
        SetTransferWaitScale(0.001);
        FreeSibList();
        GetCombineStatus().Clear();
        InstallDispatcher();
        InstallOnlineContexts(true);
        InstallGroupDownloads();
        StartHeaderThread();
    }

    void TearDown() override
    {
        EXPECT_TRUE(KillDispatcher(10000));
        EXPECT_TRUE(StopHeaderThread());
        StopCombineThread();
        igDeleteAll();
        InstallOnlineContexts(false);
        InstallRequestDispatch(nullptr);
        FreeAllSessions();
        FreeSibList();
        InstallTransferHooks(nullptr);
        SetTransferWaitScale(1.0);
        cfg.sessionRetries = 10;
        IgFixture::TearDown();
    }

    // A server record in the program's list.
    static sib* AddServer(int id, int port, bool logon, int limit, int scanPriority)
    {
        auto* server = new sib();
        std::strncpy(server->address, "127.0.0.1", kSibTextSize - 1);
        server->port = port;
        server->id = id;
        server->idleSeconds = 60;
        server->connectSpacing = 0;
        server->maxOnline = limit;
        server->maxTotal = limit;
        server->scanPriority = scanPriority;
        if (logon) {
            server->logonRequired = 1;
            std::strncpy(server->logon, TestPeers::kNewsUser, kSibTextSize - 1);
            std::strncpy(server->password, TestPeers::kNewsPassword, kSibTextSize - 1);
        }
        server->Append();
        return server;
    }

    static igclass* Insert(std::unique_ptr<igclass> group)
    {
        EXPECT_TRUE(group->CreateFolder());
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    static std::vector<std::pair<int32_t, uint32_t>> Records(igclass* group) { return dl_test::RecordsOf(group); }

    // The Message-IDs of the base's records.
    static std::set<std::string> MessageIds(igclass* group)
    {
        std::set<std::string> ids;
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        base->Rewind();
        int32_t address = 0;
        char id[kMbMessageIdSize];
        while (base->ReadNext(&address)) {
            id[0] = '\0';
            base->GetMessageId(id, sizeof id);
            ids.insert(id);
        }
        base->MbUnlock();
        return ids;
    }

    // Every part's Message-ID of the newsgroup's posts.
    static std::set<std::string> PostedIds(const dl_posts::Posts& posts)
    {
        std::set<std::string> ids;
        for (const dl_posts::PostedFile& file : posts.files)
            if (file.group == dl_posts::kBinGroup)
                ids.insert(file.messageIds.begin(), file.messageIds.end());
        return ids;
    }

    // The list's grouping over every record of the base: the parts of each
    // post go into one stored head.
    static void GroupParts(igclass* group)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        MdList list(group);
        std::vector<Md*> mds;
        for (const auto& [record, flags] : Records(group)) {
            Md* md = MdGet(&list);
            base->MbLock("test");
            EXPECT_EQ(1, md->Load(base, record, group));
            base->MbUnlock();
            mds.push_back(md);
        }
        std::vector<int> results(mds.size(), -1);
        list.AddManyToList(mds.data(), mds.size(), results.data());
        for (size_t i = 0; i < mds.size(); ++i)
            if (results[i] != kMdListed)
                MdRelease(mds[i]);
        TaskStatus status;
        list.ProcessPendingParts(&status);
        EXPECT_EQ(0, list.CountPendingParts());
    }

    // The heads of the base by their subjects; each is complete. A post of
    // one part is listed as a message of its own: singles gets those.
    static std::map<std::string, int32_t> Heads(igclass* group, std::vector<int32_t>* singles)
    {
        std::map<std::string, int32_t> heads;
        for (const auto& [record, flags] : Records(group)) {
            if ((flags & kMsgMultipartHead) == 0) {
                singles->push_back(record);
                continue;
            }
            Mph* head = Mph::Find(group, record, 0);
            EXPECT_NE(nullptr, head);
            if (head == nullptr)
                continue;
            char subject[kMbSubjectSize] = {};
            MsgBase* base = group->OpenMessageBase(kMbPriority);
            base->MbLock("test");
            if (base->ReadRecord(record))
                base->GetSubject(subject, sizeof subject);
            base->MbUnlock();
            EXPECT_EQ(head->partsExpected, head->partsPresent) << subject;
            heads[subject] = record;
            Mph::Free(head);
        }
        return heads;
    }

    // Builds a request for every head and queues them; queues each single post.
    static void QueueHeads(igclass* group, Oig* context, const std::map<std::string, int32_t>& heads,
                           const std::vector<int32_t>& singles)
    {
        MultipartRequest* list = nullptr;
        for (const auto& [subject, record] : heads)
            EXPECT_NE(nullptr, BuildMultipartRequest(group, context, record, nullptr, 0, 0, &list)) << subject;
        QueueMultipartRequests(context, list);
        for (int32_t record : singles)
            EXPECT_TRUE(StrtMsgDl(group, record, nullptr, true)) << record;
    }

    // The posted files of the newsgroup, and how many of them have more than one part.
    static std::map<std::string, std::string> Originals(const dl_posts::Posts& posts, size_t* multipart)
    {
        std::map<std::string, std::string> originals;
        *multipart = 0;
        for (const dl_posts::PostedFile& file : posts.files) {
            if (file.group != dl_posts::kBinGroup)
                continue;
            originals[file.name] = file.sha1;
            *multipart += file.messageIds.size() > 1 ? 1 : 0;
        }
        return originals;
    }

    // Waits until every queued request has been fetched and combined.
    static bool WaitForDownloads()
    {
        return WaitFor([] {
            const int state = GetCombineStatus().GetState();
            return !AnyDownloadPending() && CountMultipartRequests() == 0 && CountPartArrivals() == 0 &&
                   CountDecodeThreads() == 0 && state != kTaskIdle && state != kTaskActive;
        });
    }

    // Every multipart post became one combined result with its file, every
    // single post a message with its file; together they list each posted
    // file of the newsgroup once, equal to its original.
    static void ExpectOriginals(igclass* group, const dl_posts::Posts& posts)
    {
        EXPECT_EQ("Finished combining message parts", StatusText(&GetCombineStatus()));
        for (const std::string& failure : CopyDownloadFailures())
            ADD_FAILURE() << failure;
        std::map<std::string, std::string> sha1s;  // by file name
        int results = 0;
        size_t combined = 0;
        for (const auto& [record, flags] : Records(group)) {
            EXPECT_EQ(kMsgHasFiles, flags & (kMsgHasFiles | kMsgMultipartHead | kMsgQueued | kMsgDownloading))
                << record;
            combined += (flags & kMsgCombined) != 0 ? 1 : 0;
            ++results;
            MsgBase* base = group->OpenMessageBase(kMbPriority);
            base->MbLock("test");
            char* names = base->ReadRecord(record) ? base->GetFileNames(group) : nullptr;
            base->MbUnlock();
            for (const std::string& path : SplitFileList(names))
                sha1s[std::filesystem::path(path).filename().string()] = dl_posts::FileSha1(path);
            memfree(names);
        }
        size_t multipart = 0;
        const std::map<std::string, std::string> expected = Originals(posts, &multipart);
        EXPECT_EQ(expected, sha1s);
        EXPECT_EQ(multipart, combined);
        // The parts went with their results: one record a file.
        EXPECT_EQ(static_cast<int>(expected.size()), results);
    }

    OneName m_names;
};

// ---- One server ------------------------------------------------------------------------

class EndToEndSerial : public EndToEndFixture, public ::testing::WithParamInterface<int>
{};

TEST_P(EndToEndSerial, ASubscribedNewsgroupDownloadsEveryFileWithinTheLimit)
{
    REQUIRE_TOOL("ss");
    REQUIRE_DOWNLOAD_POSTS(posts);
    const int limit = GetParam();
    const int port = TestPeers::Port(TestPeer::InnAuth);
    sib* server = AddServer(kServerB, port, true, limit, 10);
    SetCurrentSib(server);
    end_to_end::ConnectionSampler sampler({port});

    auto made = std::make_unique<igclass>(0);
    made->InitSubscribed(kServerB, kNewsgroup);
    igclass* group = Insert(std::move(made));
    ASSERT_TRUE(group->FetchHeaders(10000, false));
    Oig* context = group->GetSession();
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(WaitFor([&] {
        return context->headerRequestPending.load() == 0 && CountQueuedHeaders(context->GetId()) == 0 &&
               StatusText(context->GetStatus()).rfind("Finished getting", 0) == 0;
    })) << StatusText(context->GetStatus());
    const int articles = posts->CountIn(TestPeer::InnAuth, dl_posts::kBinGroup);
    EXPECT_EQ("Finished getting " + std::to_string(articles) + " message headers for " + std::string(group->name),
              StatusText(context->GetStatus()));
    ASSERT_EQ(articles, context->base->CountRecords());
    EXPECT_EQ(PostedIds(*posts), MessageIds(group));

    GroupParts(group);
    std::vector<int32_t> singles;
    const std::map<std::string, int32_t> heads = Heads(group, &singles);
    size_t multipart = 0;
    const size_t files = Originals(*posts, &multipart).size();
    ASSERT_EQ(multipart, heads.size());
    ASSERT_EQ(files - multipart, singles.size());

    QueueHeads(group, context, heads, singles);
    ASSERT_TRUE(WaitForDownloads()) << StatusText(&GetCombineStatus());
    sampler.Stop();
    ExpectOriginals(group, *posts);
    // Every part body kept in memory for the combine was merged or let go.
    EXPECT_EQ(0, HeldPartBytes());
    EXPECT_GT(sampler.Samples(), 0);
    EXPECT_LE(sampler.Most(port), limit);
    EXPECT_GE(sampler.Most(port), 1);
}

INSTANTIATE_TEST_SUITE_P(ConnectionLimits, EndToEndSerial, ::testing::Values(1, 4, 8));

// ---- Two servers -----------------------------------------------------------------------

struct Priorities
{
    int a;
    int b;
};

class EndToEndServersSerial : public EndToEndFixture, public ::testing::WithParamInterface<Priorities>
{};

TEST_P(EndToEndServersSerial, AnInterestGroupSharesThePartsBetweenItsServers)
{
    REQUIRE_TOOL("ss");
    REQUIRE_DOWNLOAD_POSTS(posts);
    const Priorities priorities = GetParam();
    end_to_end::CommandTap tapA(TestPeers::Port(TestPeer::Inn));
    end_to_end::CommandTap tapB(TestPeers::Port(TestPeer::InnAuth));
    ASSERT_NE(0, tapA.Port());
    ASSERT_NE(0, tapB.Port());
    sib* a = AddServer(kServerA, tapA.Port(), false, 2, priorities.a);
    sib* b = AddServer(kServerB, tapB.Port(), true, 2, priorities.b);
    SetCurrentSib(a);

    auto made = std::make_unique<igclass>(0);
    made->InitNamed("end to end");
    made->kind = kIgInterest;
    made->allServers = 0;
    made->serverMask = (1u << kServerA) | (1u << kServerB);
    igclass* group = Insert(std::move(made));
    Oig* context = group->OpenSession();
    ASSERT_NE(nullptr, context);

    // InnAuth's overview through the header thread.
    {
        Nntp task(false, false, nullptr);
        ASSERT_EQ(0, task.Connect(b)) << task.GetErrorText();
        NntpSession* session = task.GetSession();
        ASSERT_EQ(0, session->CmdGroup(dl_posts::kBinGroup)) << session->GetErrorText();
        ASSERT_EQ(0, session->XoverBegin("1-")) << session->GetErrorText();
        for (;;) {
            MhdLine* line = nullptr;
            ASSERT_EQ(0, session->XoverGetHead(b, &line)) << session->GetErrorText();
            if (line == nullptr)
                break;
            line->flag = 0;
            QueueProcessHeader(line, context->GetId());
        }
        QueueEndMarker(context->GetId(), std::make_unique<HeaderBatchEnd>());
        DisconnectSession(session, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return CountQueuedHeaders(context->GetId()) == 0; }));
    const int articles = posts->CountIn(TestPeer::InnAuth, dl_posts::kBinGroup);
    ASSERT_TRUE(WaitFor([&] { return context->base->CountRecords() == articles; }))
        << context->base->CountRecords() << " of " << articles;
    EXPECT_EQ(PostedIds(*posts), MessageIds(group));

    GroupParts(group);
    std::vector<int32_t> singles;
    const std::map<std::string, int32_t> heads = Heads(group, &singles);
    std::set<std::string> all;       // every part's Message-ID
    std::set<std::string> lackingA;  // those Inn lacks
    for (const dl_posts::PostedFile& file : posts->files) {
        if (file.group != dl_posts::kBinGroup)
            continue;
        for (size_t i = 0; i < file.messageIds.size(); ++i) {
            all.insert(file.messageIds[i]);
            if (!posts->IsOn(TestPeer::Inn, file, static_cast<int>(i + 1)))
                lackingA.insert(file.messageIds[i]);
        }
    }
    ASSERT_EQ(3u, lackingA.size());

    end_to_end::ConnectionSampler sampler({tapA.Port(), tapB.Port()});
    QueueHeads(group, context, heads, singles);
    ASSERT_TRUE(WaitForDownloads()) << StatusText(&GetCombineStatus());
    sampler.Stop();
    ExpectOriginals(group, *posts);
    // Every part body kept in memory for the combine was merged or let go.
    EXPECT_EQ(0, HeldPartBytes());
    EXPECT_LE(sampler.Most(tapA.Port()), 2);
    EXPECT_LE(sampler.Most(tapB.Port()), 2);

    const std::vector<std::string> askedA = tapA.Articles();
    const std::vector<std::string> askedB = tapB.Articles();
    const std::set<std::string> setA(askedA.begin(), askedA.end());
    const std::set<std::string> setB(askedB.begin(), askedB.end());
    if (priorities.a > priorities.b) {
        // Inn is asked for every part; InnAuth only for the three after Inn's 430.
        EXPECT_EQ(all, setA);
        EXPECT_EQ(lackingA, setB);
        EXPECT_EQ(askedB.size(), setB.size());
    } else {
        // Both servers work at once: connected together, and each asked for
        // articles while the other still was; between them every part is
        // asked for.
        EXPECT_TRUE(sampler.AllBusyAtOnce());
        EXPECT_LT(std::max(tapA.First(), tapB.First()), std::min(tapA.Last(), tapB.Last()));
        EXPECT_GT(setA.size(), lackingA.size());
        EXPECT_GT(setB.size(), lackingA.size());
        std::set<std::string> both = setA;
        both.insert(setB.begin(), setB.end());
        EXPECT_EQ(all, both);
        // A part Inn lacks is always served by InnAuth.
        for (const std::string& id : lackingA)
            EXPECT_EQ(1u, setB.count(id)) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(ScanPriorities, EndToEndServersSerial,
                         ::testing::Values(Priorities{20, 10}, Priorities{10, 10}),
                         [](const ::testing::TestParamInfo<Priorities>& info) {
                             return info.param.a > info.param.b ? std::string("InnFirst") : std::string("Equal");
                         });

}  // namespace
