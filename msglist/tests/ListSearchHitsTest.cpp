// Search hits and .nzb entries reaching the shown group: an .nzb order queued
// into the shown group becomes stored records and rows (a single file, a post
// numbered from 0, a RAR member joining its file set), tagged or queued; the
// record flags a hit may bring; the group's count follows what was stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoding/NzbClass.h"
#include "msglist/ListSearchHits.h"
#include "msglist/RowStatus.h"
#include "msglist/tests/ListFixture.h"
#include "msglist/tests/SearchHitsPlumbing.h"
#include "postproc/NzbOrders.h"
#include "postproc/RdcSet.h"
#include "storage/Mph.h"
#include "storage/SearchHit.h"

namespace {

using list_test::ListFixture;
using namespace search_hits_test;

struct StoredRecord
{
    std::string subject;
    uint32_t flags;
    int32_t bytes;
};

class ListSearchHitsTest : public ListFixture
{
protected:
    void SetUp() override
    {
        ListFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallSearchHitPlumbing(&m_dispatch);
    }
    void TearDown() override
    {
        if (m_core)
            m_core->SetIG(nullptr, false, 0);
        RemoveSearchHitPlumbing(m_dispatch);
        ListFixture::TearDown();
    }

    igclass* ShowSearchGroup()
    {
        igclass* group = NewGroup(kIgNewsgroupResults);
        SetOrder(group, 0, true, false);
        EXPECT_EQ(1, m_core->SetIG(group, false, 0));
        return group;
    }

    // Every stored record of the group by its subject.
    static std::map<std::string, StoredRecord> Records(igclass* group)
    {
        std::map<std::string, StoredRecord> found;
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        std::vector<int32_t> records;
        base->Rewind();
        int32_t address = 0;
        while (base->ReadNext(&address))
            records.push_back(address);
        for (const int32_t record : records) {
            Message* message = base->LoadMessage(record, false);
            if (message == nullptr)
                continue;
            char subject[kMsgSubjectSize];
            message->GetSubject(subject);
            found[subject] = {subject, message->GetFlags(), message->GetBytes()};
            MessageRelease(message);
        }
        base->MbUnlock();
        return found;
    }

    // "subject bytes" of each part record of a multipart head, by part number.
    static std::vector<std::string> Parts(igclass* group, int32_t headRecord)
    {
        std::vector<std::string> parts;
        // Read from the stored head (the list's own head may not hold its parts).
        Mph* mph = Mph::CreateTemporary();
        if (mph->Load(group, headRecord) == 0) {
            Mph::Free(mph);
            return parts;
        }
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        for (int n = 0; n <= mph->partsExpected; ++n) {
            const int32_t record = mph->GetPartRecord(n);
            Message* part = record != 0 ? base->LoadMessage(record, false) : nullptr;
            if (part == nullptr)
                continue;
            parts.push_back(std::string(part->Subject()) + " " + std::to_string(part->GetBytes()));
            MessageRelease(part);
        }
        base->MbUnlock();
        Mph::Free(mph);
        return parts;
    }

    // An .nzb of a single file, a post with a part 0 and three more parts, and
    // the one volume of a RAR set.
    static std::string OrderText()
    {
        auto file = [](const std::string& subject, const std::vector<std::string>& segments) {
            std::string text = "<file poster=\"Ann &lt;ann@example.com&gt;\" date=\"1700000000\" subject=\"" + subject +
                               "\">\n <groups><group>alt.binaries.test</group></groups>\n <segments>\n";
            for (const std::string& segment : segments)
                text += "  " + segment + "\n";
            return text + " </segments>\n</file>\n";
        };
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n" +
               file("single.bin", {"<segment bytes=\"4500\" number=\"1\">s1@x</segment>"}) +
               file("movie.avi", {"<segment bytes=\"1000\" number=\"0\">m0@x</segment>",
                                  "<segment bytes=\"1000\" number=\"1\">m1@x</segment>",
                                  "<segment bytes=\"1000\" number=\"2\">m2@x</segment>",
                                  "<segment bytes=\"1000\" number=\"3\">m3@x</segment>"}) +
               file("set.part1.rar", {"<segment bytes=\"9000\" number=\"1\">r1@x</segment>"}) + "</nzb>\n";
    }

    RecordingDispatch m_dispatch;
};

// An .nzb queued into the shown group reaches the list as one event (code
// 18) and becomes rows at once, tagged or queued.
TEST_F(ListSearchHitsTest, NzbOrderIntoTheShownGroupBecomesRows)
{
    for (const bool tagOnly : {true, false}) {
        SCOPED_TRACE(tagOnly ? "tagged for later" : "downloaded now");
        m_dispatch.queued.clear();
        m_dispatch.fileSets.clear();
        igclass* group = ShowSearchGroup();
        NzbClass nzb;
        ASSERT_TRUE(nzb.Parse(OrderText().c_str(), nullptr, nullptr));
        ASSERT_EQ(QueueFiles(nzb, group, nullptr, tagOnly, true, false), 3);
        EXPECT_TRUE(Rows().empty()) << "nothing before the drain";
        m_core->DrainGroupEvents(true);

        EXPECT_EQ(Rows(), (std::vector<std::string>{"single.bin", "movie.avi (3 parts)", "set.part1.rar"}));
        EXPECT_EQ(group->messageCount.load(), 3);

        const auto stored = Records(group);
        // The single file beside the RAR set belongs to the set's job: it
        // takes a member's multipart form, its one part with the hit's size.
        ASSERT_EQ(stored.count("single.bin"), 1u);
        EXPECT_EQ(Parts(group, m_core->GetRowRecord(0)), (std::vector<std::string>{"single.bin 4500"}));
        // The post numbered from 0: four part records under one head, each a
        // quarter of the size; the RAR member takes the multipart form with one
        // part and no part counter.
        EXPECT_EQ(Parts(group, m_core->GetRowRecord(1)),
                  (std::vector<std::string>{"movie.avi (0/3) 1000", "movie.avi (1/3) 1000", "movie.avi (2/3) 1000",
                                            "movie.avi (3/3) 1000"}));
        EXPECT_EQ(Parts(group, m_core->GetRowRecord(2)), (std::vector<std::string>{"set.part1.rar 9000"}));

        const int32_t singleRecord = m_core->GetRowRecord(0);
        const int32_t rarRecord = m_core->GetRowRecord(2);
        if (tagOnly) {
            EXPECT_TRUE(m_dispatch.queued.empty());
            EXPECT_NE(StoredFlags(group, singleRecord) & kStatusTagged, 0u);
            EXPECT_EQ(StoredFlags(group, singleRecord) & kStatusQueued, 0u);
        } else {
            EXPECT_EQ(m_dispatch.queued.size(), 3u);
            EXPECT_NE(std::find(m_dispatch.queued.begin(), m_dispatch.queued.end(), singleRecord),
                      m_dispatch.queued.end());
            EXPECT_EQ(StoredFlags(group, singleRecord) & kStatusTagged, 0u);
            // The RAR volume's download carries its started file set.
            ASSERT_EQ(m_dispatch.fileSets.count(rarRecord), 1u);
            EXPECT_NE(m_dispatch.fileSets[rarRecord], nullptr);
            EXPECT_EQ(m_dispatch.fileSets[singleRecord], m_dispatch.fileSets[rarRecord]);
        }
        m_core->SetIG(nullptr, false, 0);
    }
}

// A file of an order in no set (a lone file tagged for later) becomes one
// header-only message with the hit's size.
TEST_F(ListSearchHitsTest, ALoneFileOfAnOrderIsOneMessage)
{
    igclass* group = ShowSearchGroup();
    NzbClass nzb;
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb>\n<file poster=\"Ann\" "
                             "date=\"1700000000\" subject=\"single.bin\">\n <groups><group>alt.binaries.test</group>"
                             "</groups>\n <segments>\n  <segment bytes=\"4500\" number=\"1\">s1@x</segment>\n "
                             "</segments>\n</file>\n</nzb>\n";
    ASSERT_TRUE(nzb.Parse(text.c_str(), nullptr, nullptr));
    ASSERT_EQ(QueueFiles(nzb, group, nullptr, true, true, false), 1);
    m_core->DrainGroupEvents(true);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"single.bin"}));
    const auto stored = Records(group);
    ASSERT_EQ(stored.count("single.bin"), 1u);
    EXPECT_EQ(stored.at("single.bin").bytes, 4500);
    EXPECT_EQ(stored.at("single.bin").flags & 0x20003u, 0x20003u);
    m_core->SetIG(nullptr, false, 0);
}

// A hit's extra record flags keep only what hit producers set: the tag bit,
// and the located bit for hits of the newsgroup index.
TEST_F(ListSearchHitsTest, ExtraRecordFlagsAreMasked)
{
    struct Case
    {
        const char* what;
        uint32_t hitFlags;
        uint32_t extra;
        uint32_t expectSet;
        uint32_t expectClear;
    };
    const Case cases[] = {
        {"index hit keeps located", kHitNewsIndex, kMsgLocated, kMsgLocated, 0},
        {"search hit cannot be never unavailable", 0, kMsgLocated, 0, kMsgLocated},
        {"no downloaded files, no posted mark", kHitNewsIndex, 0x2000u | 0x10000u | 0x300000u | 0x8000u, 0,
         0x2000u | 0x10000u | 0x300000u | 0x8000u},
    };
    igclass* group = ShowSearchGroup();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* hit = new SearchHit;
        hit->hitFlags = c.hitFlags;
        hit->flags = c.extra;
        hit->size = 450;
        hit->date = list_test::kBaseDate;
        hit->SetSubject(("masked " + std::to_string(++n)).c_str());
        hit->SetSender("Ann <ann@example.com>");
        const int32_t record = m_core->AddSearchHit(hit, false);
        ASSERT_NE(record, 0);
        const uint32_t flags = StoredFlags(group, record);
        EXPECT_EQ(flags & c.expectSet, c.expectSet);
        EXPECT_EQ(flags & c.expectClear, 0u);
        EXPECT_EQ(flags & 0x20007u, 0x20007u);
    }
    EXPECT_EQ(group->messageCount.load(), n);
}

// A hit refused (too many parts, or none with a file set) adds no row and
// leaves the group's message count alone.
TEST_F(ListSearchHitsTest, RefusedHitsAreNotCounted)
{
    igclass* group = ShowSearchGroup();
    RdcSet set;
    struct Case
    {
        const char* what;
        int parts;
        bool withSet;
    };
    for (const Case& c : {Case{"9000 parts", 9000, false}, Case{"9000 parts in a set", 9000, true},
                          Case{"no parts in a set", 0, true}, Case{"negative parts in a set", -3, true}}) {
        SCOPED_TRACE(c.what);
        auto* hit = new SearchHit;
        hit->partCount = c.parts;
        hit->size = 9000;
        hit->SetSubject("refused.rar");
        hit->fileSet = c.withSet ? &set : nullptr;
        if (c.withSet)
            EXPECT_EQ(m_core->AddSearchHit(hit, false), 0);
        else
            EXPECT_EQ(m_core->AddSearchHitParts(hit, false), 0);
    }
    EXPECT_EQ(set.MemberCount(), 0);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(group->messageCount.load(), 0);
}

}  // namespace

namespace {

// "news:" links: the form, the server part's length, the Message-ID as one
// bracketed argument, and the server always one of the configured ones.
TEST_F(ListSearchHitsTest, NewsLinksBecomeHitsOfConfiguredServers)
{
    NewGroup(kIgSubscribed);  // configures the server "news.example"
    struct Case
    {
        const char* link;
        NewsLinkError error;
        const char* ids;  // the hit's Message-ID list
    };
    const std::string longHost = "news://" + std::string(100, 'h') + "/a@b";
    const std::string longestHost = "news://" + std::string(99, 'h') + "/a@b";
    const Case cases[] = {
        {"news://news.example/abc@x", NewsLinkError::None, "<abc@x"},
        {"news://news.example:119/<abc@x>", NewsLinkError::None, "<abc@x"},
        {"news.example/abc@x", NewsLinkError::None, "<abc@x"},
        {"news://evil.invalid/abc@x", NewsLinkError::None, "<abc@x"},
        {longestHost.c_str(), NewsLinkError::None, "<a@b"},
        {"news:abc@x", NewsLinkError::NoForm, nullptr},
        {longHost.c_str(), NewsLinkError::ServerTooLong, nullptr},
        {"news://news.example/abc@x\r\nQUIT", NewsLinkError::BadMessageId, nullptr},
        {"news://news.example/abc@x>\r\nAUTHINFO USER me\r\n<", NewsLinkError::BadMessageId, nullptr},
        {"news://news.example/a b@x", NewsLinkError::BadMessageId, nullptr},
        {"news://news.example/a<b@x", NewsLinkError::BadMessageId, nullptr},
        {"news://news.example/", NewsLinkError::BadMessageId, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        SearchHitPtr hit;
        sib* server = nullptr;
        EXPECT_EQ(MakeNewsLinkHit(c.link, "Ann <ann@example.com>", 0, &hit, &server), c.error);
        if (c.ids == nullptr) {
            EXPECT_FALSE(hit);
            continue;
        }
        ASSERT_TRUE(hit);
        ASSERT_NE(server, nullptr);
        EXPECT_STREQ(server->address, "news.example");  // never the link's own host
        EXPECT_STREQ(hit->newsServer, "news.example");
        EXPECT_STREQ(hit->idList1, c.ids);
        EXPECT_STREQ(hit->text2, "news");
        EXPECT_STREQ(hit->subject, c.link);
        EXPECT_EQ(hit->flags, kMsgLocated);
        EXPECT_EQ(hit->partCount, 1);
        EXPECT_GT(hit->date, 0);
    }
}

}  // namespace
