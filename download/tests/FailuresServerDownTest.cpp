// Failures in use across two servers of an interest group: the first server
// goes down mid-post and the rest comes from the second; with both down the
// post is given up with every part record kept, and once the first is back
// it downloads whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "download/tests/FailuresSupport.h"

namespace failures_test {
namespace {

constexpr int kPartLines = 200;        // uuenview's least
constexpr size_t kPostBytes = 300000;  // 12 parts

using FailuresServerDownTest = FailuresFixture;

TEST_F(FailuresServerDownTest, AServerDownMidPostLeavesTheRestToTheOtherAndBothDownKeepsEveryPart)
{
    REQUIRE_TOOL("uuenview");
    const Post post = MakePost(Temp() + "/post", "down.bin", kPostBytes, kPartLines, 41);
    ASSERT_EQ(12u, post.ids.size());
    ArticleServer a;
    ArticleServer b;
    a.AddPost(post);
    b.AddPost(post);
    // A goes down while part 11 arrives.
    a.HoldAt(post.ids[10], 5);
    AddServer(0, a.Port(), 1, 20);
    AddServer(1, b.Port(), 1, 10);
    igclass* group = Group("down", 3u);
    const int32_t head = StorePost(group, post);
    Queue(group, head);
    ASSERT_TRUE(a.reached.Wait()) << CombineText() << IdleState();
    a.down.store(true);
    const int servedByA = a.Served();
    a.release.Open();
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_EQ("Finished combining message parts", CombineText());
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{post.name, true}}), CombinedFiles(group, post));
    EXPECT_EQ(servedByA, a.Served());
    EXPECT_GE(b.Served(), static_cast<int>(post.ids.size()) - servedByA);
    EXPECT_EQ(static_cast<int>(post.ids.size()), a.Served() + b.Served());

    // Both down: every part fails for good; the head is marked, no part record is lost.
    b.down.store(true);
    const Post second = MakePost(Temp() + "/second", "both.bin", kPostBytes, kPartLines, 42);
    a.AddPost(second);
    b.AddPost(second);
    const int32_t secondHead = StorePost(group, second);
    Queue(group, secondHead);
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_EQ("Unable to combine message parts", CombineText());
    EXPECT_EQ(kMsgCombineFailed, FlagsOf(group, secondHead) & (kMsgCombineFailed | kMsgQueued | kMsgDownloading));
    const std::vector<int32_t> records = PartRecords(group, secondHead);
    ASSERT_EQ(second.ids.size(), records.size());
    for (int32_t record : records) {
        EXPECT_NE(0, record);
        EXPECT_NE(0u, FlagsOf(group, record) & kMsgHeaderOnly);
    }
    EXPECT_TRUE(StoredParts(group, secondHead).empty());

    // A back: the post downloads whole.
    a.down.store(false);
    Queue(group, secondHead);
    ASSERT_TRUE(WaitFor(Idle)) << CombineText() << IdleState();
    EXPECT_EQ("Finished combining message parts", CombineText());
    std::vector<std::pair<std::string, bool>> files;
    for (const auto& file : CombinedFiles(group, second))
        if (file.first == second.name)
            files.push_back(file);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{second.name, true}}), files);
}

}  // namespace
}  // namespace failures_test
