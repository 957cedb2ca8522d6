// A multipart post combined while its head is a row of the shown list: the
// combined message takes the head's row and the head's row goes, whatever
// the list reads first. Post-processing of a file set may delete the combined
// message before the list drains the combine's events (its event is then
// dropped from the queue), and a frozen list drops it too: the head's row
// still goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/TaskStatus.h"
#include "core/tests/OutsideTools.h"
#include "download/GroupDownloads.h"
#include "download/Multipart.h"
#include "download/tests/CombinePartsSupport.h"
#include "msglist/tests/JoinTestFiles.h"
#include "msglist/tests/ListFixture.h"
#include "requests/Mrb.h"
#include "requests/MultipartRequest.h"
#include "storage/Mph.h"

namespace {

namespace fs = std::filesystem;

using list_test::ListFixture;

class ListCombinedHead : public ListFixture
{
protected:
    void SetUp() override
    {
        ListFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallGroupDownloads();
        GetCombineStatus().Clear();
    }
    void TearDown() override
    {
        StopCombineThread();
        ListFixture::TearDown();
    }

    // Random bytes cut by uuenview into yEnc parts, each stored with its body
    // as a message of group, and a stored head listing them. The head.
    int32_t StorePost(igclass* group)
    {
        const std::string work = fs::path(m_data).parent_path().string() + "/work" + std::to_string(++m_posts);
        const std::vector<std::string> files =
            combine_test::EncodeParts(work, combine_test::SeededBytes(40000, static_cast<unsigned>(m_posts)), 200);
        EXPECT_GE(files.size(), 2u);
        const std::string post = std::to_string(m_posts);
        const std::vector<int32_t> parts = combine_test::StoreParts(
            group, files, [&post](size_t i) { return "<p" + post + "." + std::to_string(i + 1) + "@test>"; },
            list_test::kBaseDate);
        combine_test::HeadSpec spec;
        spec.lines = 200;
        return combine_test::StoreHead(group, parts, spec);
    }

    // Combines the post of head as a download of every part ends, its parts
    // and head deleted once the result is stored. The combined record, 0
    // when none was stored.
    int32_t Combine(igclass* group, int32_t head)
    {
        const int requests = CountMultipartRequests();
        MultipartRequest* request = combine_test::LinkWholeRequest(group, head, false);
        if (request == nullptr)
            return 0;
        EXPECT_TRUE(request->headListing);
        EXPECT_TRUE(request->deleteParts);
        StartCombineThread();
        for (int i = 1; i <= request->GetLastIndex(); ++i)
            QueuePartArrival(request, i, kMsgNew);
        // Finished once the request is freed: the group and its base are free.
        EXPECT_TRUE(list_test::WaitFor(
            [requests] {
                const int state = GetCombineStatus().GetState();
                return state != kTaskIdle && state != kTaskActive && CountPartArrivals() == 0 &&
                       CountMultipartRequests() == requests;
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(kTaskCompleted, GetCombineStatus().GetState());
        GetCombineStatus().Clear();
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        base->Rewind();
        int32_t combined = 0;
        int32_t address = 0;
        while (combined == 0 && base->ReadNext(&address))
            if ((base->GetFlags() & kMsgCombined) != 0)
                combined = address;
        base->MbUnlock();
        return combined;
    }

    // Drains the list's events until done holds; a drain is passed over
    // while another thread holds the group's base. False when done did not
    // hold within the bound.
    bool DrainUntil(const std::function<bool()>& done)
    {
        return list_test::WaitFor([&] {
            m_core->OnTimer();
            return done();
        });
    }

    int m_posts = 0;
};

// The orders the list meets: the combine's events read before the combined
// message is deleted by post-processing, read after it (the combined
// message's event then dropped from the queue), and read by a frozen list,
// which drops the combined message's event. In each the head's row goes; the
// combined message has a row only while it is stored and the list read it
// unfrozen.
TEST_F(ListCombinedHead, TheHeadsRowGoesWhateverTheListReadsFirst)
{
    REQUIRE_TOOL("uuenview");
    struct Case
    {
        const char* what;
        bool drainBeforeDelete;
        bool frozen;
        bool combinedRow;  // after the first drain
    };
    const Case cases[] = {
        {"read before post-processing", true, false, true},
        {"post-processing first", false, false, false},
        {"frozen list", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = NewGroup(kIgInterest);
        const int32_t head = StorePost(group);
        ASSERT_EQ(1, m_core->SetIG(group, false, 0));
        ASSERT_GE(m_core->FindRow(head), 0) << ::testing::PrintToString(Rows());
        const int rowsBefore = m_core->GetRowCount();
        m_core->SetListFreeze(c.frozen);

        const int32_t combined = Combine(group, head);
        ASSERT_NE(0, combined);
        ASSERT_FALSE(join_test::RecordExists(group, head));
        if (c.drainBeforeDelete) {
            EXPECT_TRUE(DrainUntil([&] { return m_core->FindRow(head) < 0; }));
            EXPECT_EQ(c.combinedRow, m_core->FindRow(combined) >= 0);
            EXPECT_EQ(rowsBefore - (c.combinedRow ? 0 : 1), m_core->GetRowCount());
        }
        // Post-processing joined the set: the combined message goes as its
        // members do.
        EventNotify(group, kIgnPartGoing, combined, 0, nullptr, 0, 0, 0);
        EventNotify(group, kIgnPartsGone, 0, 0, nullptr, 0, 0, 0);
        EXPECT_EQ(1, group->MessageDelete(combined, true, true, true, false, false));
        m_core->SetListFreeze(false);
        EXPECT_TRUE(DrainUntil([&] { return m_core->GetRowCount() == rowsBefore - 1; }))
            << ::testing::PrintToString(Rows());
        EXPECT_EQ(-1, m_core->FindRow(head));
        EXPECT_EQ(-1, m_core->FindRow(combined));
        m_core->SetIG(nullptr, false, 0);
    }
}

}  // namespace
