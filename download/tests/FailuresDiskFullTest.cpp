// Failures in use on a full disk. With a reserve the free space does not
// cover, every part fails at once as disk full, which no other server can
// mend, and no record claims a body it lacks. With no reserve, a save folder
// on a small tmpfs (mounted by the test as root) cannot take the decoded
// file: the parts and their head stay, no partial file is left, and with
// more room the post completes.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "download/GroupDownloads.h"
#include "download/tests/FailuresSupport.h"

namespace failures_test {
namespace {

constexpr int kPartLines = 1000;

class FailuresDiskFullTest : public FailuresFixture
{
protected:
    void SetUp() override
    {
        FailuresFixture::SetUp();
        m_reserves[0] = cfg.reserveSystemDisk;
        m_reserves[1] = cfg.reserveFixedDisks;
        m_reserves[2] = cfg.reserveRemovable;
    }
    void TearDown() override
    {
        SetReserve(-1);
        FailuresFixture::TearDown();
        if (!m_mount.empty())
            ::umount2(m_mount.c_str(), MNT_DETACH);
    }
    // Every disk's reserve to bytes (-1: as it was).
    void SetReserve(double bytes)
    {
        cfg.reserveSystemDisk = bytes < 0 ? m_reserves[0] : bytes;
        cfg.reserveFixedDisks = bytes < 0 ? m_reserves[1] : bytes;
        cfg.reserveRemovable = bytes < 0 ? m_reserves[2] : bytes;
    }
    bool FailureListed(const std::string& text) const
    {
        for (const std::string& line : CopyDownloadFailures())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The regular files under folder, by name.
    static std::vector<std::string> FilesUnder(const std::string& folder)
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(folder, ignored))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        return names;
    }

    double m_reserves[3] = {};
    std::string m_mount;
};

TEST_F(FailuresDiskFullTest, AReserveTheDiskCannotKeepFailsEveryPartWithNoRetryElsewhere)
{
    REQUIRE_TOOL("uuenview");
    const Post post = MakePost(Temp() + "/post", "reserve.bin", 300000, kPartLines, 51);
    ASSERT_GE(post.ids.size(), 2u);
    ArticleServer a;
    ArticleServer b;
    a.AddPost(post);
    b.AddPost(post);
    AddServer(0, a.Port(), 1, 20);
    AddServer(1, b.Port(), 1, 10);
    igclass* group = Group("reserve", 3u);
    const int32_t head = StorePost(group, post);

    SetReserve(1e18);
    Queue(group, head);
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_TRUE(FailureListed("Insufficient free disk space"));
    EXPECT_EQ(0, a.Requests());
    EXPECT_EQ(0, b.Requests());
    EXPECT_EQ(0, b.Connections());
    // No record claims a body it lacks; the files folder holds nothing.
    EXPECT_TRUE(StoredParts(group, head).empty());
    for (int32_t record : PartRecords(group, head))
        EXPECT_NE(0u, FlagsOf(group, record) & kMsgHeaderOnly);
    EXPECT_TRUE(CombinedFiles(group, post).empty());

    SetReserve(0);
    Queue(group, head);
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_EQ("Finished combining message parts", CombineText());
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{post.name, true}}), CombinedFiles(group, post));
    EXPECT_EQ(0, b.Requests());
}

TEST_F(FailuresDiskFullTest, ASaveFolderTooSmallForTheFileKeepsThePartsAndCompletesWithRoom)
{
    REQUIRE_TOOL("uuenview");
    m_mount = Temp() + "/small";
    fs::create_directories(m_mount);
    const bool mounted = ::mount("tmpfs", m_mount.c_str(), "tmpfs", 0, "size=2m,mode=0700") == 0;
    const int mountError = errno;
    if (!mounted)
        m_mount.clear();
    REQUIRE_CONDITION(mounted, "a 2 MiB tmpfs mounted for the save folder (needs root): " << std::strerror(mountError));
    // Most of the room goes to ballast: the 800,000-byte file does not fit.
    {
        std::ofstream ballast(m_mount + "/ballast", std::ios::binary);
        ballast << std::string(1600000, 'b');
    }
    const Post post = MakePost(Temp() + "/post", "full.bin", 800000, kPartLines, 52);
    ArticleServer a;
    ArticleServer b;
    a.AddPost(post);
    b.AddPost(post);
    AddServer(0, a.Port(), 1, 20);
    AddServer(1, b.Port(), 1, 10);
    igclass* group = Group("full", 3u);
    group->storeInSaveFolder = 1;
    CopyString(group->saveFolder, (m_mount + "/").c_str(), sizeof group->saveFolder);
    SetReserve(0);
    const int32_t head = StorePost(group, post);

    Queue(group, head);
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_EQ("Insufficient free disk space. See Configure/General.", CombineText());
    EXPECT_TRUE(CombinedFiles(group, post).empty());
    // The parts and their head stay; no file but the ballast is left.
    EXPECT_EQ(static_cast<std::vector<int>::size_type>(post.ids.size()), StoredParts(group, head).size());
    EXPECT_NE(0u, FlagsOf(group, head));
    EXPECT_EQ((std::vector<std::string>{"ballast"}), FilesUnder(m_mount));

    // With room, queued again, it completes from the stored parts.
    fs::remove(m_mount + "/ballast");
    const int asked = a.Requests() + b.Requests();
    GetCombineStatus().Clear();
    MultipartRequest* list = nullptr;
    MultipartRequest* request = BuildMultipartRequest(group, m_context, head, nullptr, 0, 0, &list);
    ASSERT_NE(nullptr, request);
    QueueMultipart(m_context, request);
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_EQ("Finished combining message parts", CombineText());
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{post.name, true}}), CombinedFiles(group, post));
    EXPECT_EQ(asked, a.Requests() + b.Requests());
}

}  // namespace
}  // namespace failures_test
