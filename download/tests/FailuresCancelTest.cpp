// Failures in use, on a scripted server of the test's own: a download
// cancelled mid-article, the user's pause, and a Message-ID that would inject
// a command. Each ends with the post downloaded again, equal to the original.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "download/tests/FailuresSupport.h"

namespace failures_test {
namespace {

constexpr size_t kPostBytes = 120000;
constexpr int kPartLines = 200;  // uuenview's least

class FailuresCancelTest : public FailuresFixture
{
protected:
    // The context's status line text.
    std::string ContextText() const
    {
        char text[kTaskTextSize] = {};
        if (m_context != nullptr && m_context->GetStatus() != nullptr)
            m_context->GetStatus()->GetText(text, sizeof text);
        return text;
    }

    static std::string Failures()
    {
        std::string all;
        for (const std::string& line : CopyDownloadFailures())
            all += line + "\n";
        return all;
    }

    bool FailureListed(const std::string& text) const
    {
        for (const std::string& line : CopyDownloadFailures())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Queues the post again and waits until it is combined; the files the
    // combined record lists.
    std::vector<std::pair<std::string, bool>> DownloadAgain(igclass* group, int32_t head, const Post& post)
    {
        Queue(group, head);
        EXPECT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
        EXPECT_EQ("Finished combining message parts", CombineText());
        return CombinedFiles(group, post);
    }
};

// A cancel while part 3 arrives: the session ends after at most the line in
// flight, with the cancel text; parts 1 and 2 keep their bodies; queued
// again, only the parts without a body are asked for.
TEST_F(FailuresCancelTest, CancelMidArticleKeepsStoredPartsAndRefetchesOnlyTheRest)
{
    REQUIRE_TOOL("uuenview");
    const Post post = MakePost(Temp() + "/post", "cancel.bin", kPostBytes, kPartLines, 31);
    ASSERT_GE(post.ids.size(), 4u);
    ArticleServer server;
    server.AddPost(post);
    server.HoldAt(post.ids[2], 30);
    // One connection: parts 1 and 2 are stored before part 3 begins.
    AddServer(0, server.Port(), 1);
    igclass* group = Group("cancel", 1u);
    const int32_t head = StorePost(group, post);
    Queue(group, head);

    ASSERT_TRUE(server.reached.Wait()) << CombineText() << "\n"
                                       << server.Received() << Failures() << ::testing::PrintToString(LogLines(""));
    EXPECT_TRUE(DeleteDownload("test", group, m_context, head, true, true, 1, true, true));
    // One more line goes out; nothing more is needed for the session to end.
    // The server stays silent after that line: the bound is below the I/O
    // time-out, so only the cancel can end the session in time.
    server.release.Open();
    ASSERT_TRUE(WaitFor(Idle, 10000)) << CombineText() << IdleState();
    EXPECT_TRUE(WaitFor([&] { return server.afterHoldEnded.load(); }, 10000));
    EXPECT_TRUE(ContextText() == kDownloadCanceledText || FailureListed(kDownloadCanceledText)) << ContextText() << "\n"
                                                                                                << Failures();

    // Parts 1 and 2 were stored and stay; the rest keep their header only.
    EXPECT_EQ((std::vector<int>{1, 2}), StoredParts(group, head));
    const std::vector<int32_t> records = PartRecords(group, head);
    ASSERT_EQ(post.ids.size(), records.size());
    for (int32_t record : records)
        EXPECT_TRUE(RecordExists(group, record));
    EXPECT_EQ(0u, FlagsOf(group, head) & (kMsgQueued | kMsgDownloading));
    EXPECT_TRUE(CombinedFiles(group, post).empty());

    // Again: only the parts without a body are asked for.
    const int before = server.Requests();
    server.HoldAt("", -1);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{post.name, true}}), DownloadAgain(group, head, post));
    EXPECT_EQ(static_cast<int>(post.ids.size()) - 2, server.Requests() - before);
    EXPECT_EQ(1, server.RequestsFor(post.ids[0]));
    EXPECT_EQ(1, server.RequestsFor(post.ids[1]));
}

// The user's pause: the article in flight ends, no new ARTICLE is sent and
// the idle connection closes; the resume finishes the post.
TEST_F(FailuresCancelTest, PauseSendsNoNewArticleAndClosesIdleConnections)
{
    REQUIRE_TOOL("uuenview");
    const Post post = MakePost(Temp() + "/post", "pause.bin", kPostBytes, kPartLines, 32);
    ASSERT_GE(post.ids.size(), 4u);
    ArticleServer server;
    server.AddPost(post);
    AddServer(0, server.Port(), 2);
    igclass* group = Group("pause", 1u);
    const int32_t head = StorePost(group, post);

    // Paused before anything is sent: nothing starts.
    SetUserDownloadPause(1);
    Queue(group, head);
    ASSERT_TRUE(WaitFor([] {
        LockMrb("test");
        const bool queued = GetMasterCount() > 0;
        UnlockMrb();
        return queued;
    }));
    DispatcherWake();
    // Idle connections close under the pause (the time-out check runs here).
    ASSERT_TRUE(WaitFor([&] {
        CheckTimeout();
        return server.Active() == 0 && Dispatch().connectionThreads.load() == 0;
    }));
    EXPECT_EQ(0, server.Requests());

    // Running, then paused with one part in flight: it ends; no new ARTICLE.
    SetUserDownloadPause(0);
    DispatcherWake();
    ASSERT_TRUE(WaitFor([&] { return server.Requests() >= 1; }));
    SetUserDownloadPause(1);
    ASSERT_TRUE(WaitFor([&] {
        CheckTimeout();
        return Dispatch().connectionThreads.load() == 0 && server.Active() == 0;
    })) << server.Active();
    const int sent = server.Requests();
    EXPECT_LT(sent, static_cast<int>(post.ids.size()));
    DispatcherWake();
    EXPECT_TRUE(WaitFor([&] {
        CheckTimeout();
        return server.Active() == 0;
    }));
    EXPECT_EQ(sent, server.Requests());

    // Resumed: the post finishes, each part asked for once.
    SetUserDownloadPause(0);
    DispatcherWake();
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_EQ("Finished combining message parts", CombineText());
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{post.name, true}}), CombinedFiles(group, post));
    EXPECT_EQ(static_cast<int>(post.ids.size()), server.Requests());
}

// A part whose Message-ID holds "\r\nQUIT" fails through the dispatcher as
// unavailable with the checker's text; the server receives no byte of it.
// The post is written with that part's gap (marked incomplete, its parts
// gone); with the record's Message-ID mended the post downloads.
TEST_F(FailuresCancelTest, AMessageIdWithACommandFailsAndSendsNothing)
{
    REQUIRE_TOOL("uuenview");
    const Post post = MakePost(Temp() + "/post", "inject.bin", 40000, kPartLines, 33);
    ASSERT_GE(post.ids.size(), 2u);
    ArticleServer server;
    server.AddPost(post);
    AddServer(0, server.Port(), 1);
    igclass* group = Group("inject", 1u);
    Post evil = post;
    evil.ids[1] = post.ids[1] + "\r\nQUIT";
    const int32_t head = StorePost(group, evil);
    Queue(group, head);
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_EQ("Combined message parts, 1 of " + std::to_string(post.ids.size()) + " missing", CombineText());
    const std::string received = server.Received();
    EXPECT_EQ(std::string::npos, received.find("QUIT")) << received;
    EXPECT_EQ(std::string::npos, received.find(post.ids[1])) << received;
    EXPECT_EQ(0, server.RequestsFor(post.ids[1]));
    EXPECT_FALSE(RecordExists(group, head));
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{post.name + ".incomplete", false}}),
              CombinedFiles(group, post));
    bool listed = false;
    for (const std::string& line : CopyDownloadFailures())
        listed = listed || line.find("ID=") != std::string::npos;
    EXPECT_TRUE(listed);

    // With its right Message-ID the post downloads.
    igclass* again = Group("inject-again", 1u);
    const int32_t fresh = StorePost(again, post);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{post.name, true}}), DownloadAgain(again, fresh, post));
}

}  // namespace
}  // namespace failures_test
