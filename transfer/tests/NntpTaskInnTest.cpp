// The news client task against a real INN server: connecting with MODE
// READER, posting an article whose lines begin with dots or run to 10,000
// characters, and reading it back whole by Message-ID.
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "transfer/Nntp.h"
#include "transfer/tests/NntpSessionTestSupport.h"
#include "transfer/tests/TestPeers.h"

namespace {

class NntpTaskInn : public SessionFixture
{
protected:
    void TearDown() override
    {
        m_task.reset();
        SessionFixture::TearDown();
    }

    // The lines of the multi-line reply on the session, unstuffed, up to ".".
    static bool ReadReply(NntpSession* session, std::vector<std::string>* lines)
    {
        lines->clear();
        for (;;) {
            const char* line = nullptr;
            size_t length = 0;
            if (session->ReadDataLine(&line, &length, 10, false) != kIoOk)
                return false;
            if (length == 1 && line[0] == '.')
                return true;
            if (length >= 2 && line[0] == '.')
                ++line, --length;
            lines->emplace_back(line, length);
        }
    }

    std::unique_ptr<sib> m_server;
    std::unique_ptr<Nntp> m_task;
};

TEST_F(NntpTaskInn, PostedDotLinesAndALongLineComeBackByteIdentical)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    m_server = MakeServer(TestPeers::Port(TestPeer::Inn));
    m_task = std::make_unique<Nntp>(false, true, nullptr);
    ASSERT_EQ(m_task->Connect(m_server.get()), 0) << m_task->GetErrorText();

    const std::string id = "<task." + std::to_string(getpid()) + "." + std::to_string(time(nullptr)) + "@vantle.test>";
    const std::vector<std::string> body = {".", "..", "..x", ".x", std::string(10000, 'L'), "plain", ""};
    std::string article = "From: tester <tester@vantle.test>\r\nNewsgroups: " + std::string(TestPeers::kPostGroup) +
                          "\r\nSubject: dots and a long line\r\nMessage-ID: " + id + "\r\n\r\n";
    for (const std::string& line : body)
        article += line + "\r\n";
    ASSERT_EQ(NntpPostText(m_task.get(), article.data(), article.size()), kPostAccepted) << m_task->GetErrorText();

    NntpSession* s = m_task->GetSession();
    std::vector<std::string> lines;
    ASSERT_EQ(NntpRequest(s, "BODY", id.c_str()), 0) << s->GetStatusLine();
    ASSERT_TRUE(ReadReply(s, &lines));
    EXPECT_TRUE(lines == body) << lines.size() << " lines back";

    ASSERT_EQ(NntpRequest(s, "ARTICLE", id.c_str()), 0) << s->GetStatusLine();
    ASSERT_TRUE(ReadReply(s, &lines));
    ASSERT_GE(lines.size(), body.size());
    EXPECT_TRUE(std::vector<std::string>(lines.end() - static_cast<long>(body.size()), lines.end()) == body);

    EXPECT_EQ(NntpRequest(s, "ARTICLE", "<never.posted@vantle.test>"), kRequestNoArticle);
    // The connection still serves after the refusals.
    ASSERT_EQ(NntpRequest(s, "HEAD", id.c_str()), 0);
    ASSERT_TRUE(ReadReply(s, &lines));
}

}  // namespace
