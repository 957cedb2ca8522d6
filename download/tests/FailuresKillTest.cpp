// Failures in use: the process is killed while it downloads a post, at a
// file change drawn from a printed seed (storage/tests/CrashSupport.h; a
// timed kill where tracing is refused). After each kill the base opens; every
// part record without the header-only bit has its whole body; every file a
// record lists equals the original; no file under the post's final name is
// partial; and the post, queued again, downloads whole.
//
// 20 kills by default; VANTLE_CRASH_RUNS scales them (a tenth of it, see
// DownloadTestTools.h); VANTLE_CRASH_SEED fixes the first seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/tests/OutsideTools.h"
#include "download/Oig.h"
#include "download/tests/FailuresSupport.h"
#include "storage/tests/CrashSupport.h"

namespace failures_test {
namespace {

constexpr int kPartLines = 1000;

class FailuresKillTest : public FailuresFixture
{
protected:
    static int Runs() { return dl_test::CrashRuns(); }
    static uint32_t FirstSeed() { return dl_test::CrashFirstSeed(); }

    // One download in a child killed at its killAt-th file change (0: not killed).
    CrashChildRun Download(igclass* group, int32_t head, long killAt, uint32_t seed)
    {
        group->CloseMessageBase();
        EXPECT_TRUE(dl_test::RestBeforeFork(m_contexts));
        auto body = [&](int) {
            Queue(group, head);
            _exit(WaitFor(Idle, 60000) ? 0 : 3);
        };
        CrashChildRun run = RunCrashChild(body, killAt, 2000 + seed % 100000);
        group->CloseMessageBase();
        EXPECT_NE(nullptr, group->OpenMessageBase(kMbPriority));
        return run;
    }

    // The post's head, or its combined result; 0 when neither is there.
    static int32_t HeadOf(igclass* group)
    {
        for (const auto& [record, flags] : Records(group))
            if ((flags & (kMsgMultipartHead | kMsgCombined)) != 0)
                return record;
        return 0;
    }

    // What a kill may leave: checked against the post.
    void Verify(igclass* group, int32_t head, const Post& post, const std::string& where)
    {
        const std::vector<int32_t> records = PartRecords(group, head);
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i] == 0 || (FlagsOf(group, records[i]) & kMsgHeaderOnly) != 0)
                continue;
            base->MbLock("test");
            std::string stored;
            char* text = nullptr;
            if (base->ReadRecord(records[i]) && base->GetBodyText(&text, 0) && text != nullptr)
                stored = text;
            memfree(text);
            base->MbUnlock();
            // The stored body runs from the part's "=ybegin" line to its "=yend" line.
            const std::string body = post.articles[i].substr(post.articles[i].find("\r\n\r\n") + 4);
            const std::string last =
                body.substr(body.rfind("=yend"), body.find("\r\n", body.rfind("=yend")) - body.rfind("=yend"));
            EXPECT_NE(std::string::npos, stored.find("=ybegin"))
                << where << ": part " << i + 1 << " (record " << records[i] << ") holds " << stored.size() << " bytes";
            EXPECT_NE(std::string::npos, stored.find(last))
                << where << ": part " << i + 1 << " (record " << records[i] << ") holds " << stored.size() << " bytes";
        }
        for (const auto& [name, equal] : CombinedFiles(group, post))
            EXPECT_TRUE(equal) << where << ": " << name;
        char folder[kPathSize];
        group->GetFolder(folder, sizeof folder);
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(folder, ignored)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && name.rfind(post.name.substr(0, post.name.find('.')), 0) == 0) {
                EXPECT_EQ(post.original, ReadAll(e.path().string())) << where << ": " << e.path();
            }
        }
    }
};

TEST_F(FailuresKillTest, AKilledDownloadLeavesWhatWasStoredWholeAndResumes)
{
    REQUIRE_TOOL("uuenview");
    // The post is queued again as the user queues it, through the group's
    // own online context.
    InstallOnlineContexts(true);
    const Post post = MakePost(Temp() + "/post", "kill.bin", 400000, kPartLines, 61);
    ASSERT_GE(post.ids.size(), 3u);
    ArticleServer server;
    server.AddPost(post);
    AddServer(0, server.Port(), 2);

    // A whole download, not killed, counts the file changes a kill may hit.
    igclass* counted = Group("kill-count", 1u);
    const int32_t countedHead = StorePost(counted, post);
    const CrashChildRun whole = Download(counted, countedHead, 0, 0);
    ASSERT_EQ(0, whole.exitCode);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{post.name, true}}), CombinedFiles(counted, post));
    const long changes = std::max(1L, whole.changes);

    const int runs = Runs();
    const uint32_t seed0 = FirstSeed();
    std::printf("[ kill     ] first seed %u, %d runs, %ld file changes in a whole download (%s)\n", seed0, runs,
                whole.changes, whole.traced ? "traced" : "timed kills");
    for (int run = 0; run < runs; ++run) {
        const uint32_t seed = seed0 + static_cast<uint32_t>(run);
        std::mt19937 pick(seed);
        const long killAt = 1 + static_cast<long>(pick() % static_cast<uint32_t>(changes));
        const std::string where = "seed " + std::to_string(seed) + " (kill at change " + std::to_string(killAt) + ")";
        igclass* group = Group(("kill" + std::to_string(run)).c_str(), 1u);
        int32_t head = StorePost(group, post);
        Download(group, head, killAt, seed);
        // A base the kill left dirty is rebuilt when it opens, and its
        // records may move: the post's head is looked for again.
        head = HeadOf(group);
        ASSERT_NE(0, head) << where << ": the head or the combined result must be there";
        Verify(group, head, post, where);
        if (HasFailure())
            return;

        // Resumed in this process, the post downloads whole (unless the kill
        // came after it was combined).
        if (CombinedFiles(group, post).empty()) {
            ASSERT_TRUE(StrtMsgDl(group, head, nullptr, true)) << where;
            ASSERT_TRUE(WaitFor(Idle)) << where << ": " << CombineText() << IdleState();
        }
        // A kill after the decoded file took its name but before the result
        // was stored leaves that file whole; decoded again, the result takes
        // the next free name beside it.
        const auto files = CombinedFiles(group, post);
        ASSERT_EQ(1u, files.size()) << where;
        EXPECT_TRUE(files[0].second) << where << ": " << files[0].first;
        EXPECT_TRUE(std::regex_match(files[0].first, std::regex("kill(-[0-9]+)?\\.bin")))
            << where << ": " << files[0].first;
        Verify(group, head, post, where + ", resumed");
    }
}

}  // namespace
}  // namespace failures_test
