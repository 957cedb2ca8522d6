// Stored form of the news server records: the byte layout of a sub-record,
// and reading lists that are damaged or of an older form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "core/Dates.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/TioList.h"
#include "core/memalloc.h"
#include "transfer/sib.h"
#include "transfer/tests/ConfigFixture.h"

using namespace config_test;

namespace {

class SibRecords : public ConfigFixture
{};

std::vector<unsigned char> Finish(TioList& list)
{
    int length = 0;
    unsigned char* bytes = list.TioFinish(&length);
    std::vector<unsigned char> out(bytes, bytes + length);
    memfree(bytes);
    return out;
}

// The sub-record of a server with every default, address "a", the three
// times at 0 and newsgroups 1 and 300, written out from the format tables:
// tag, length, value; integers in the fewest bytes, doubles in 8.
const std::vector<unsigned char> kGoldenServer = {
    0x0B, 0x01, 0x02,                                            // 11 newsgroup count 2
    0x0C, 0x08, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00,  // 12 ids 1, 300 ascending
    0x01, 0x01, 'a',                                             // 1 address
    0x28, 0x00,                                                  // 40 nickname
    0x2B, 0x00,                                                  // 43 logon, scrambled
    0x2C, 0x00,                                                  // 44 password, protected (empty stays empty)
    0x05, 0x00,                                                  // 5 dial-up entry
    0x04, 0x01, 0x00,                                            // 4 logon required
    0x06, 0x01, 0x02,                                            // 6 LAN
    0x07, 0x01, 0x00,                                            // 7 id
    0x08, 0x01, 0x00,                                            // 8 scan priority
    0x19, 0x01, 0x0A,                                            // 25 MP3 priority 10
    0x1A, 0x01, 0x0A,                                            // 26 search priority 10
    0x0D, 0x01, 0x02,                                            // 13 online 2
    0x18, 0x01, 0x02,                                            // 24 Gleanor 2
    0x1C, 0x01, 0x03,                                            // 28 total 3
    0x17, 0x01, 0x00,                                            // 23
    0x26, 0x01, 0x00,                                            // 38
    0x27, 0x03, 'b',  'd',  '-',                                 // 39 tunnelling prefix
    0x15, 0x01, 0x3C,                                            // 21 idle 60 s
    0x09, 0x01, 0x01,                                            // 9 posting allowed
    0x0F, 0x08, 0,    0,    0,    0,    0,    0,    0,    0,     // 15
    0x1B, 0x08, 0,    0,    0,    0,    0,    0,    0,    0,     // 27
    0x10, 0x08, 0,    0,    0,    0,    0,    0,    0,    0,     // 16
    0x11, 0x08, 0,    0,    0,    0,    0,    0,    0,    0,     // 17
    0x12, 0x01, 0x03,                                            // 18 monthly
    0x13, 0x08, 0,    0,    0,    0,    0,    0,    0,    0,     // 19
    0x22, 0x08, 0,    0,    0,    0,    0,    0,    0,    0,     // 34
    0x25, 0x01, 0x01,                                            // 37 count header bytes
    0x24, 0x01, 0x01,                                            // 36 reset day 1
    0x20, 0x01, 0x00,                                            // 32 reset hour
    0x21, 0x01, 0x00,                                            // 33
    0x23, 0x01, 0x00,                                            // 35
    0x14, 0x01, 0x77,                                            // 20 port 119
    0x29, 0x08, 0,    0,    0,    0,    0,    0,    0,    0,     // 41
    0x2A, 0x08, 0,    0,    0,    0,    0,    0,    0,    0,     // 42
    0x2D, 0x01, 0x00,                                            // 45
    0x2E, 0x01, 0x01,                                            // 46
    0x2F, 0x08, 0,    0,    0,    0,    0,    0,    0,    0x40,  // 47 spacing 2.0
    0x30, 0x01, 0x00,                                            // 48
    0x31, 0x02, 0x33, 0x02,                                      // 49 SSL port 563
    0x00,
};

TEST_F(SibRecords, SubRecordFollowsTheFixedLayout)
{
    auto* s = new sib();
    CopyString(s->address, "a", kSibTextSize);
    s->firstArticleSearchFailed = 0;
    s->lastNewGroupCheck = 0;
    s->lastByteReset = 0;
    s->subscribed.SetGrow(300, 0);
    s->subscribed.SetGrow(1, 0);
    s->Append();
    SetCurrentSib(s);

    int length = 0;
    int currentId = -1;
    int count = 0;
    unsigned char* list = WriteSibRecords(&length, &currentId, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(currentId, 0);
    std::vector<unsigned char> expected = {0x0A};
    // Lengths are base-128, least significant group first.
    const size_t n = kGoldenServer.size();
    if (n < 128) {
        expected.push_back(static_cast<unsigned char>(n));
    } else {
        expected.push_back(static_cast<unsigned char>(0x80 | (n & 0x7F)));
        expected.push_back(static_cast<unsigned char>(n >> 7));
    }
    expected.insert(expected.end(), kGoldenServer.begin(), kGoldenServer.end());
    expected.push_back(0x00);
    EXPECT_EQ(std::vector<unsigned char>(list, list + length), expected);
    memfree(list);
}

// A top-level list holding tags 87, 88 and 89 around the given sub-records.
std::vector<unsigned char> ServerList(const std::vector<std::vector<unsigned char>>& servers, int currentId,
                                      int count = -1)
{
    TioList inner;
    for (size_t i = 0; i < servers.size(); i++)
        inner.TioPutb(10 + static_cast<int>(i), servers[i].data(), static_cast<int>(servers[i].size()), true);
    const std::vector<unsigned char> records = Finish(inner);
    TioList top;
    top.TioPuti(89, currentId);
    top.TioPuti(87, count >= 0 ? count : static_cast<int>(servers.size()));
    top.TioPutb(88, records.data(), static_cast<int>(records.size()), true);
    return Finish(top);
}

std::vector<unsigned char> Server(const char* address, const std::function<void(TioList&)>& more = {})
{
    TioList r;
    r.TioPutz(1, address, true);
    if (more)
        more(r);
    return Finish(r);
}

std::vector<unsigned char> WithId(const char* address, int id)
{
    return Server(address, [id](TioList& r) { r.TioPuti(7, id); });
}

int Read(const std::vector<unsigned char>& list)
{
    FreeSibList();
    return ReadSibRecords(list.data(), static_cast<int>(list.size()));
}

TEST_F(SibRecords, BadOrRepeatedIdsGetTheLowestFreeId)
{
    EXPECT_EQ(Read(ServerList({WithId("a", 3), WithId("b", 3), WithId("c", 40), WithId("d", -1)}, 1)), 1);
    std::vector<int> ids;
    for (const sib* s = GetSibList(); s != nullptr; s = s->next)
        ids.push_back(s->id);
    EXPECT_EQ(ids, (std::vector<int>{3, 0, 1, 2}));
    EXPECT_STREQ(GetCurrentSib()->address, "c");
}

TEST_F(SibRecords, ServersBeyondThirtyTwoAreDropped)
{
    std::vector<std::vector<unsigned char>> servers;
    for (int i = 0; i < 40; i++)
        servers.push_back(WithId(("s" + std::to_string(i)).c_str(), i));
    EXPECT_EQ(Read(ServerList(servers, 0)), 1);
    EXPECT_EQ(CountSibs(), kMaxServers);
    EXPECT_EQ(FindSib(31) != nullptr, true);
    EXPECT_STREQ(FindSib(31)->address, "s31");
}

TEST_F(SibRecords, DamagedFieldsAreReadSafely)
{
    struct Case
    {
        const char* name;
        std::function<void(TioList&)> fields;
        std::function<void(const sib*)> check;
    };
    const Case cases[] = {
        {"ids inside their block only, negatives and huge ones skipped",
         [](TioList& r) {
             r.TioPuti(11, 10);
             const unsigned char ids[] = {5, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x40, 9, 0, 0, 0, 7, 7};
             r.TioPutb(12, ids, sizeof ids, true);
         },
         [](const sib* s) {
             EXPECT_EQ(s->subscribed.CountSet(0, -1), 2);
             EXPECT_TRUE(s->subscribed.Test(5));
             EXPECT_TRUE(s->subscribed.Test(9));
         }},
        {"the count limits the ids read",
         [](TioList& r) {
             r.TioPuti(11, 1);
             const unsigned char ids[] = {5, 0, 0, 0, 9, 0, 0, 0};
             r.TioPutb(12, ids, sizeof ids, true);
         },
         [](const sib* s) {
             EXPECT_TRUE(s->subscribed.Test(5));
             EXPECT_FALSE(s->subscribed.Test(9));
         }},
        {"a missing total is online + 1", [](TioList& r) { r.TioPuti(13, 4); },
         [](const sib* s) { EXPECT_EQ(s->maxTotal, 5); }},
        {"a total below the Gleanor maximum is raised",
         [](TioList& r) {
             r.TioPuti(24, 6);
             r.TioPuti(28, 1);
         },
         [](const sib* s) { EXPECT_EQ(s->maxTotal, 6); }},
        {"a double of 4 bytes is absent",
         [](TioList& r) {
             const unsigned char four[4] = {1, 2, 3, 4};
             r.TioPutb(47, four, 4, true);
         },
         [](const sib* s) { EXPECT_EQ(s->connectSpacing, 2.0); }},
        {"a new-group check of 0 is 240,000 s ago", [](TioList& r) { r.TioPutd(27, 0.0); },
         [](const sib* s) { EXPECT_EQ(s->lastNewGroupCheck, g_fixedNow - 240000.0); }},
        {"the connection type is always LAN", [](TioList& r) { r.TioPuti(6, 0); },
         [](const sib* s) { EXPECT_EQ(s->connectionType, kSibLan); }},
        {"a daily reset date beyond any calendar resets the counters at load",
         [](TioList& r) {
             r.TioPuti(18, kSibResetDaily);
             r.TioPutd(16, 777.0);
             r.TioPutd(17, 1.08067e54);
         },
         [](const sib* s) {
             EXPECT_EQ(s->intervalBytes, 0.0);
             EXPECT_EQ(s->lastByteReset, GetLocalNow());
         }},
        {"a reset date that is not a number resets the counters at load",
         [](TioList& r) {
             r.TioPuti(18, kSibResetDaily);
             r.TioPutd(16, 777.0);
             r.TioPutd(17, std::numeric_limits<double>::quiet_NaN());
         },
         [](const sib* s) {
             EXPECT_EQ(s->intervalBytes, 0.0);
             EXPECT_EQ(s->lastByteReset, GetLocalNow());
         }},
        {"absent priorities of the search groups are 10", [](TioList&) {},
         [](const sib* s) {
             EXPECT_EQ(s->mp3Priority, 10);
             EXPECT_EQ(s->searchPriority, 10);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(ServerList({Server("news.example.com", c.fields)}, 0)), 1);
        ASSERT_EQ(CountSibs(), 1);
        c.check(GetSibList());
    }
}

TEST_F(SibRecords, DamagedListsLeaveOneServer)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> list;
        int servers;
    };
    TioList noList;
    noList.TioPuti(87, 1);
    TioList badList;
    badList.TioPuti(87, 1);
    const unsigned char tag114[] = {0x72, 0x01, 0x00, 0x00};
    badList.TioPutb(88, tag114, sizeof tag114, true);
    const Case cases[] = {
        {"count 0", ServerList({Server("a")}, 0, 0), 1},
        {"no tag 88", Finish(noList), 1},
        {"a tag above 113 in the list", Finish(badList), 1},
        {"a bad second sub-record keeps the first",
         ServerList({WithId("a", 0), Server("b", [](TioList& r) { r.TioPuti(81, 1); })}, 0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.list), 0);
        EXPECT_EQ(CountSibs(), c.servers);
        EXPECT_NE(GetCurrentSib(), nullptr);
    }
}

TEST_F(SibRecords, OldPlainLogonIsReadAndMarkedForSaving)
{
    cfg.saveNeeded = 0;
    EXPECT_EQ(Read(ServerList({Server("a",
                                      [](TioList& r) {
                                          r.TioPutz(2, "plainuser", true);
                                          r.TioPutz(3, "plainpass", true);
                                      })},
                              0)),
              1);
    EXPECT_STREQ(GetSibList()->logon, "plainuser");
    EXPECT_STREQ(GetSibList()->password, "plainpass");
    EXPECT_EQ(cfg.saveNeeded, 1);
}

TEST_F(SibRecords, NewIdIsTheLowestUnused)
{
    for (int id : {0, 2, 5}) {
        auto* s = new sib();
        CopyString(s->address, "x", kSibTextSize);
        s->id = id;
        s->Append();
    }
    SetCurrentSib(GetSibList());
    EXPECT_EQ(NewSibId(), 1);
    // The current server without an address keeps its id for the new server.
    auto* blank = new sib();
    blank->id = 9;
    blank->Append();
    SetCurrentSib(blank);
    EXPECT_EQ(NewSibId(), 9);
}

}  // namespace
