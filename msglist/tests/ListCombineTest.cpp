// Combining by hand in the list without its window: the request "Manually
// combine parts" makes of the messages in the order chosen, and which parts
// of a post count as stored for a forced combine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msglist/tests/ListFixture.h"
#include "msglist/tests/MultipartHeads.h"
#include "requests/MultipartRequest.h"
#include "storage/Md.h"

namespace {

using list_test::Header;
using list_test::ListFixture;

class ListCombineTest : public ListFixture
{};

// Parts are numbered from 1 unless the first subject names part 0; the
// subject loses its part counter and leading blanks; the size estimates
// follow yEnc; every chosen message is a part, in the order given.
TEST_F(ListCombineTest, ManualRequestTakesTheMessagesInTheOrderChosen)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> subjects;  // in the order chosen
        int firstIndex;
        const char* subject;
        double estimate;  // bytes a line
    };
    const Case cases[] = {
        {"numbered from 1", {"b.jpg", "a.jpg", "c.jpg"}, 1, "b.jpg", 45},
        {"part 0 first, yEnc", {"\"clip.avi\" yEnc (0/1)", "\"clip.avi\" yEnc (1/1)"}, 0, "\"clip.avi\" yEnc", 130},
        {"no counter, leading blanks", {"   spaced.bin", "more.bin"}, 1, "spaced.bin", 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        igclass* group = NewGroup(kIgInterest);
        std::vector<int32_t> records;
        for (size_t i = 0; i < c.subjects.size(); ++i) {
            Header h{c.subjects[i]};
            h.lines = 10 * static_cast<int>(i + 1);
            h.flags = 0x1;
            records.push_back(Store(group, h));
        }
        ASSERT_EQ(1, m_core->SetIG(group, false, 0));
        std::vector<Md*> parts;
        for (int32_t record : records)
            parts.push_back(m_core->GetRowMd(m_core->FindRow(record)));
        ASSERT_EQ(m_core->GetRowCount(), static_cast<int>(records.size())) << ::testing::PrintToString(Rows());
        ASSERT_NE(parts[0], nullptr);
        MultipartRequest* request =
            m_core->MakeManualMultipartRequest(parts.data(), static_cast<int>(parts.size()), true);
        ASSERT_NE(request, nullptr);
        const int count = static_cast<int>(records.size());
        EXPECT_EQ(request->GetLastIndex(), count - 1 + c.firstIndex);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(request->Part(i + c.firstIndex).record, records[static_cast<size_t>(i)]);
        if (c.firstIndex == 1) {
            EXPECT_EQ(request->Part(0).record, 0);
        }
        EXPECT_TRUE(request->manualOrder);
        EXPECT_TRUE(request->deleteParts);
        EXPECT_FALSE(request->builtFromList);
        EXPECT_EQ(request->headRecord, records[0]);
        EXPECT_STREQ(request->subject, c.subject);
        EXPECT_EQ(request->partsDownloaded, count);
        const int64_t lines = 10LL * count * (count + 1) / 2;
        EXPECT_EQ(request->totalLines, lines);
        EXPECT_DOUBLE_EQ(request->sizeEstimate, static_cast<double>(lines) * c.estimate);
        MultipartRequest::Free(request);
        m_core->SetIG(nullptr, false, 0);
    }
}

// A part counts as stored when its body is there and is no notice of a
// failed fetch; parts without a record are missing.
TEST_F(ListCombineTest, StoredPartsLeaveOutHeadersAndNotices)
{
    auto* request = new MultipartRequest(nullptr, nullptr, 4);
    const uint32_t status[] = {0x1, 0x1, 0x3, 0x40001};  // parts 0 to 3; part 4 has no record
    for (int i = 0; i < 4; ++i) {
        request->Part(i).record = 100 + i;
        request->Part(i).status = status[i];
    }
    EXPECT_EQ(ListCore::StoredParts(*request), 2);
    EXPECT_EQ(ListCore::PartsNotStored(*request), 3);
    MultipartRequest::Free(request);
}

// A post whose head row the list read without its parts: the forced request
// still names every part (the head's parts are read for it), none stored.
TEST_F(ListCombineTest, ForcedRequestOfAHeadReadWithoutItsParts)
{
    igclass* group = NewGroup(kIgInterest);
    for (int n = 1; n <= 3; ++n)
        Store(group, Header{"holiday.jpg (" + std::to_string(n) + "/3)"});
    EXPECT_TRUE(list_test::GroupParts(group));
    ASSERT_EQ(1, m_core->SetIG(group, false, 0));
    ASSERT_EQ(m_core->GetRowCount(), 1);
    Md* md = m_core->GetRowMd(0);
    ASSERT_NE(md, nullptr);
    ASSERT_EQ(md->recordParts, 3);
    md->flags |= 0x10;
    MultipartRequest* request = m_core->MakeForceCombineRequest(0);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(md->flags & 0x10, 0u);
    EXPECT_TRUE(request->forced);
    EXPECT_EQ(request->GetLastIndex(), 3);
    EXPECT_EQ(request->partsWithRecords, 3);
    EXPECT_EQ(ListCore::StoredParts(*request), 0);
    EXPECT_EQ(ListCore::PartsNotStored(*request), 3);
    MultipartRequest::Free(request);
}

}  // namespace
