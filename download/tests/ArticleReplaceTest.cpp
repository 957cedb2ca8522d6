// A stored message fetched again (a request with the replace mark): its body
// and files are replaced only once the new article is stored, files the new
// record does not list are deleted then, and a failed fetch leaves body,
// files and flags as they were.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>

#include "decoding/tests/DecodeTestSupport.h"
#include "download/ArticleDownload.h"
#include "download/Dispatcher.h"
#include "download/DownloadResult.h"
#include "download/tests/ArticleTestSupport.h"
#include "requests/RequestLock.h"

namespace article_test {
namespace {

using ArticleReplaceTest = ArticleFixture;

bool Has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(ArticleReplaceTest, StoredMessageIsReplacedOnlyByAStoredArticle)
{
    const std::string oldFile =
        decodetest::YencArticle("old.bin", decodetest::RandomBytes(2000, 1), nullptr, "the post");
    const std::string newFile =
        decodetest::YencArticle("new.bin", decodetest::RandomBytes(2500, 2), nullptr, "the post");
    // 0: the old article; 1: gone from the server; 2: the new article.
    std::atomic<int> phase{0};
    ScriptedServer server([&](FaultConnection& conn, const std::string&) {
        switch (phase.load()) {
        case 0: conn.Send("220 2 <p@x> article\r\n" + Stuffed(oldFile)); break;
        case 1: conn.Send("430 no such article\r\n"); break;
        default: conn.Send("220 2 <p@x> article\r\n" + Stuffed(newFile)); break;
        }
    });
    igclass* group = Group();
    const int32_t record = AddHeader(group, 2, "the post", "<p@x>");
    OisSession* session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
    ASSERT_EQ(record, GetMessage9(session, &m_request, record, record, "the post", 1, m_error, nullptr, 0)) << m_error;
    const Stored first = Load(group, record);
    ASSERT_EQ(0u, first.flags & kMsgHeaderOnly);
    ASSERT_TRUE(Has(FilesIn(group), "old.bin"));

    // The article is gone from the server: body, files and flags stay.
    m_request.replaceStored = 1;
    cfg.unavailableRetries = 1;
    phase.store(1);
    EXPECT_EQ(kDlUnavailable, GetMessage9(session, &m_request, record, record, "the post", 1, m_error, nullptr, 0));
    const Stored kept = Load(group, record);
    EXPECT_EQ(first.flags, kept.flags);
    EXPECT_EQ(first.body, kept.body);
    EXPECT_EQ(first.files, kept.files);
    EXPECT_TRUE(Has(FilesIn(group), "old.bin"));

    // The new article is stored: its file replaces the old one.
    phase.store(2);
    m_session.reset();
    session = OisInGroup(group, Server(server.Port()), "vantle.scripted");
    const int32_t stored = GetMessage9(session, &m_request, record, record, "the post", 1, m_error, nullptr, 0);
    ASSERT_GT(stored, 0) << m_error;
    const Stored replaced = Load(group, stored);
    EXPECT_EQ(0u, replaced.flags & kMsgHeaderOnly);
    EXPECT_EQ(1, replaced.files);
    const std::vector<std::string> files = FilesIn(group);
    EXPECT_TRUE(Has(files, "new.bin"));
    EXPECT_FALSE(Has(files, "old.bin"));
}

}  // namespace
}  // namespace article_test
