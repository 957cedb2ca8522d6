// The download tests' posts are on the news servers as their description
// says: counts per group, every part by its Message-ID, and the three parts
// of data.bin that only InnAuth holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cfgclass.h"
#include "download/tests/DownloadPosts.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"

namespace {

class DownloadPostsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cfg.ioTimeoutSeconds = 30;
        cfg.serverConnectTries = 1;
        cfg.lineUtilisation = 100;
        cfg.logServerIo = 0;
    }
    void TearDown() override { FreeAllSessions(); }

    // A session on the server, logged on where it asks for it; null (with the
    // failure reported) when the connection failed.
    NntpSession* Open(const dl_posts::PeerSetInfo& set, TestPeer peer)
    {
        auto& server = peer == TestPeer::InnAuth ? m_innAuth : m_inn;
        std::snprintf(server.address, sizeof server.address, "127.0.0.1");
        server.port = set.Port(peer);
        server.idleSeconds = 60;
        server.connectSpacing = 0;
        if (peer == TestPeer::InnAuth) {
            server.logonRequired = 1;
            std::snprintf(server.logon, sizeof server.logon, "%s", TestPeers::kNewsUser);
            std::snprintf(server.password, sizeof server.password, "%s", TestPeers::kNewsPassword);
        }
        NntpSession* session = AllocateSession(&server, nullptr, nullptr, 0, nullptr);
        if (session->Connect_NNTP1() != kConnectOk || session->Moderdr() != kIoOk) {
            ADD_FAILURE() << TestPeerName(peer) << ": " << session->GetErrorText();
            return nullptr;
        }
        return session;
    }

    // The status code of STAT for a Message-ID, 0 when the exchange failed.
    static int Stat(NntpSession* session, const std::string& messageId)
    {
        const std::string command = "STAT " + messageId;
        if (session->io_write(command.c_str()) != kIoOk || session->io_readsts(30) != kIoOk)
            return 0;
        return session->GetStatusCode();
    }

    sib m_inn;
    sib m_innAuth;
};

TEST_F(DownloadPostsTest, PostsAreOnBothServersWithThreePartsOnlyOnInnAuth)
{
    REQUIRE_DOWNLOAD_POSTS(posts);
    const dl_posts::PeerSetInfo set = dl_posts::PeerSetInfo::Shared();

    const dl_posts::PostedFile& data = posts->File(dl_posts::kDataFile);
    ASSERT_EQ(data.messageIds.size(), static_cast<size_t>(dl_posts::kDataParts));
    EXPECT_EQ(data.sha1, dl_posts::FileSha1(data.path));
    EXPECT_GE(posts->files.size(), 4u) << "data.bin, its par2 files and uu.bin";
    EXPECT_EQ(posts->File(dl_posts::kUuFile).messageIds.size(), 1u);
    EXPECT_FALSE(posts->File(dl_posts::kUuFile).yenc);

    for (TestPeer peer : {TestPeer::Inn, TestPeer::InnAuth}) {
        SCOPED_TRACE(TestPeerName(peer));
        NntpSession* session = Open(set, peer);
        ASSERT_NE(session, nullptr);

        for (const char* group : {dl_posts::kBinGroup, dl_posts::kSingleGroup, dl_posts::kBigGroup}) {
            ASSERT_EQ(session->CmdGroup(group), 0) << group << ": " << session->GetStatusText();
            int64_t count = 0;
            int64_t low = 0;
            int64_t high = 0;
            ASSERT_TRUE(session->GetGroupNumbers(&count, &low, &high)) << group;
            EXPECT_EQ(low, 1) << group;
            if (std::strcmp(group, dl_posts::kBigGroup) == 0)
                EXPECT_GE(count, dl_posts::kBigGroupArticles) << "others may post after the first 5,000";
            else
                EXPECT_EQ(count, posts->CountIn(peer, group)) << group;
        }

        // Every part is there by its Message-ID, except the three Inn lacks.
        for (const dl_posts::PostedFile& file : posts->files) {
            for (size_t i = 0; i < file.messageIds.size(); ++i) {
                const int part = static_cast<int>(i) + 1;
                EXPECT_EQ(Stat(session, file.messageIds[i]), posts->IsOn(peer, file, part) ? 223 : 430)
                    << file.name << " part " << part;
            }
        }
        for (int part : dl_posts::kPartsMissingOnInn)
            EXPECT_EQ(posts->IsOn(peer, data, part), peer == TestPeer::InnAuth) << part;
        EXPECT_EQ(posts->PartsOn(peer, data).size(), peer == TestPeer::Inn ? 37u : 40u);
        for (const dl_posts::TextArticle& text : posts->texts)
            EXPECT_EQ(Stat(session, text.messageId), 223) << text.subject;
        session->Disconnect();
        session->SesInactive();
    }
}

// The text articles come back with their lines whole and unstuffed.
TEST_F(DownloadPostsTest, TextBodiesComeBackAsPosted)
{
    REQUIRE_DOWNLOAD_POSTS(posts);
    NntpSession* session = Open(dl_posts::PeerSetInfo::Shared(), TestPeer::Inn);
    ASSERT_NE(session, nullptr);
    for (const dl_posts::TextArticle& text : posts->texts) {
        SCOPED_TRACE(text.subject);
        const std::string command = "BODY " + text.messageId;
        ASSERT_EQ(session->io_write(command.c_str()), kIoOk);
        ASSERT_EQ(session->io_readsts(30), kIoOk);
        ASSERT_EQ(session->GetStatusCode(), 222);
        std::vector<std::string> lines;
        for (;;) {
            const char* line = nullptr;
            size_t length = 0;
            ASSERT_EQ(session->ReadDataLine(&line, &length, 30, false), kIoOk);
            std::string got(line, length);
            if (got == ".")
                break;
            lines.push_back(got[0] == '.' ? got.substr(1) : got);  // the server stuffs a leading dot
        }
        EXPECT_EQ(lines, text.body);
    }
    session->Disconnect();
    session->SesInactive();
}

// A set of one's own: a news server stopped refuses connections and, started
// again, serves the same posts on the same port and takes new ones.
TEST_F(DownloadPostsTest, OwnSetServerDownAndRestartedKeepsItsPosts)
{
    REQUIRE_TOOL("uuenview");
    dl_posts::OwnPeerSet own;
    std::string failure;
    REQUIRE_CONDITION(own.Start(&failure), failure);
    REQUIRE_DOWNLOAD_POSTS_ON(posts, own.Info());
    const std::string& first = posts->File(dl_posts::kDataFile).messageIds[0];

    ASSERT_TRUE(own.Down(TestPeer::Inn));
    sib server;
    std::snprintf(server.address, sizeof server.address, "127.0.0.1");
    server.port = own.Info().innPort;
    server.connectSpacing = 0;
    NntpSession* refused = AllocateSession(&server, nullptr, nullptr, 0, nullptr);
    EXPECT_NE(refused->Connect_NNTP1(), kConnectOk);
    refused->SesInactive();
    // The other server still serves.
    NntpSession* other = Open(own.Info(), TestPeer::InnAuth);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Stat(other, first), 223);
    other->Disconnect();
    other->SesInactive();

    ASSERT_TRUE(own.Restart(TestPeer::Inn));
    NntpSession* session = Open(own.Info(), TestPeer::Inn);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Stat(session, first), 223);
    EXPECT_EQ(Stat(session, posts->File(dl_posts::kDataFile).messageIds[6]), 430) << "part 7";

    // More articles in the 5,000-article group come after its first 5,000.
    ASSERT_EQ(dl_posts::PostSmallArticles(own.Info(), TestPeer::Inn, dl_posts::kBigGroup, 10), "");
    ASSERT_EQ(session->CmdGroup(dl_posts::kBigGroup), 0) << session->GetStatusText();
    int64_t count = 0;
    int64_t low = 0;
    int64_t high = 0;
    ASSERT_TRUE(session->GetGroupNumbers(&count, &low, &high));
    EXPECT_EQ(count, dl_posts::kBigGroupArticles + 10);
    EXPECT_EQ(high, dl_posts::kBigGroupArticles + 10);
    session->Disconnect();
    session->SesInactive();
}

}  // namespace
