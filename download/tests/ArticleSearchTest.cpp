// Articles found through search items: the item's Message-ID and newsgroups,
// tried in order; no search client answers with a search failure; a
// Message-ID from an item is checked like any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/DownloadResult.h"
#include "download/Smi.h"
#include "download/tests/ArticleTestSupport.h"

namespace article_test {
namespace {

class FakeItem final : public smiclass
{
public:
    bool GetMessageId(int index, char* buffer) override
    {
        const bool ok = index >= 0 && index < static_cast<int>(ids.size());
        std::snprintf(buffer, kSmiMessageIdSize, "%s", ok ? ids[static_cast<size_t>(index)].c_str() : "");
        return ok;
    }
    bool GetNewsgroupName(int index, char* buffer) override
    {
        const bool ok = index >= 0 && index < static_cast<int>(newsgroups.size());
        std::snprintf(buffer, kSmiNewsgroupSize, "%s", ok ? newsgroups[static_cast<size_t>(index)].c_str() : "");
        return ok;
    }
    void PreferNewsgroup(const char* name) override { preferred = name; }
    void SetSession(int serverId) override { fetchedBy = serverId; }
    void NotBusy() override { ++released; }

    std::vector<std::string> ids;
    std::vector<std::string> newsgroups;
    std::string preferred;
    int fetchedBy = -1;
    int released = 0;
};

class FakeSearch final : public SmiService
{
public:
    smiclass* SetupNzbMessage(IgBase*, int32_t record, char*, int, int* status) override
    {
        asked = record;
        *status = 0;
        return &item;
    }
    FakeItem item;
    int32_t asked = 0;
};

class ArticleSearchTest : public ArticleFixture
{
protected:
    void TearDown() override
    {
        InstallSmiService(nullptr);
        ArticleFixture::TearDown();
    }
};

TEST_F(ArticleSearchTest, WithoutSearchClientTheFetchFailsAsSearchFailure)
{
    igclass* group = Group();
    const int32_t record = AddHeader(group, 0, "found", "<s@x>");
    OisSession* session = Session(group, Server(1));
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        m_failure[0] = '\0';
        const int result = kind == 0 ? GetNzbMsg(session, &m_request, session->server, record, record, "found", 1,
                                                 m_error, m_failure, nullptr, 0)
                                     : GetMp3Msg(session, &m_request, session->server, record, record, "found", 1,
                                                 m_error, m_failure, nullptr, 0);
        // A stored message without a Message-ID list has no .nzb item.
        EXPECT_EQ(kind == 0 ? kSmiUnreadable : kDlSearchFailed, result);
        EXPECT_NE('\0', m_failure[0]);
        EXPECT_STREQ(m_error, m_failure);
    }
}

// The item's newsgroups are tried in order: one the server lacks is passed
// over, the one that has the article goes to the front of the item's list,
// and the item learns the server that fetched it.
TEST_F(ArticleSearchTest, NewsgroupsTriedInOrderAndTheGoodOnePreferred)
{
    const std::string article = Crlf({"Subject: found", "", "the text"});
    ScriptedServer server(
        [&](FaultConnection& conn, const std::string&) { conn.Send("220 0 <s@x> article\r\n" + Stuffed(article)); });
    FakeSearch search;
    search.item.ids = {"s@x"};
    search.item.newsgroups = {"missing.one", "vantle.found"};
    InstallSmiService(&search);
    igclass* group = Group();
    const int32_t record = AddHeader(group, 0, "found", "<s@x>");
    sib* record0 = Server(server.Port());
    record0->id = 3;
    OisSession* session = Session(group, record0);
    const int result =
        GetNzbMsg(session, &m_request, record0, record, record, "found", 1, m_error, m_failure, nullptr, 0);
    EXPECT_EQ(0, result) << m_error;
    EXPECT_EQ(record, search.asked);
    EXPECT_EQ("vantle.found", search.item.preferred);
    EXPECT_EQ(3, search.item.fetchedBy);
    EXPECT_EQ(1, search.item.released);
    const std::string received = server.Received();
    EXPECT_NE(std::string::npos, received.find("GROUP missing.one\r\n"));
    EXPECT_NE(std::string::npos, received.find("GROUP vantle.found\r\nARTICLE <s@x>\r\n")) << received;
    EXPECT_EQ(0u, Load(group, record).flags & kMsgHeaderOnly);
}

// A Message-ID an item (or an .nzb file) carries is checked before anything
// is sent: the server receives no byte of it.
TEST_F(ArticleSearchTest, ItemMessageIdWithLineBreakIsNeverSent)
{
    ScriptedServer server([](FaultConnection& conn, const std::string&) { conn.Send("430 no\r\n"); });
    FakeSearch search;
    search.item.ids = {"<n@x>\r\nQUIT"};
    InstallSmiService(&search);
    igclass* group = Group();
    const int32_t record = AddHeader(group, 0, "nzb", "<n@x>");
    OisSession* session = Session(group, Server(server.Port()));
    const int result =
        GetNzbMsg(session, &m_request, session->server, record, record, "nzb", 1, m_error, m_failure, nullptr, 0);
    EXPECT_EQ(kDlUnavailable, result);
    EXPECT_NE('\0', m_failure[0]);
    EXPECT_EQ(1, search.item.released);
    EXPECT_EQ(std::string::npos, server.Received().find("QUIT"));
    EXPECT_EQ(0, server.ArticleCommands());
}

}  // namespace
}  // namespace article_test
