// "news:" links clicked in a message against the transfer tests' news
// server: a link to the configured server fetches its article into the shown
// group by the download engine; a link naming another host fetches from the
// configured server too and never connects to that host; a Message-ID that
// would add a command line is refused with nothing queued; a link without
// "/" shows the form message.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/memalloc.h"
#include "core/tests/OutsideTools.h"
#include "download/Dispatcher.h"
#include "download/GroupDownloads.h"
#include "download/OisSession.h"
#include "download/tests/DownloadTestTools.h"
#include "interest/tests/InnPosting.h"
#include "msglist/RowStatus.h"
#include "requests/Mrb.h"
#include "transfer/SessionPool.h"
#include "transfer/TransferHooks.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"
#include "ui/base/WindowServices.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/msglist/tests/MessageListInnFixture.h"

namespace {

using namespace list_inn;

class RealMessagesInnNewsLinks : public InnPosting<MessageListInn>
{
protected:
    void SetUp() override
    {
        InnPosting<MessageListInn>::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        InstallQtWindowServices(nullptr);
        m_services = true;
    }
    void TearDown() override
    {
        if (m_services)
            RemoveQtWindowServices();
        if (m_listener >= 0)
            close(m_listener);
        // The list fixture deletes the groups (and their online contexts,
        // which still name their sessions) before it frees the sessions;
        // the posting helper's own teardown would free them first.
        MessageListInn::TearDown();
    }

    // The body of the row's stored message once it is downloaded (empty when
    // it did not arrive in time).
    std::string WaitForBody(CRowListView& view, int row)
    {
        igclass* group = view.Core().GetCurrentGroup();
        int32_t record = 0;
        const bool arrived = RunEventsUntil(
            [&] {
                view.OnTimer();
                record = view.Core().GetRowRecord(row);
                return record > 0 && (view_test::StoredFlags(group, record) & kStatusHeaderOnly) == 0;
            },
            kEngineWaitMs);
        if (!arrived)
            return {};
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        Message* message = base->LoadMessage(record, true);
        base->MbUnlock();
        std::string body;
        if (message != nullptr) {
            char* text = message->GetText(0);
            body = text != nullptr ? text : "";
            memfree(text);
            MessageRelease(message);
        }
        return body;
    }

    // A listening socket on a loopback port of its own: the "other host".
    int Listen()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_listener, 4), 0);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    bool m_services = false;
    int m_listener = -1;
};

TEST_F(RealMessagesInnNewsLinks, LinksFetchFromTheConfiguredServerOnly)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    REQUIRE_CONDITION(access(kInews, X_OK) == 0, "INN's inews at " << kInews);
    const std::string pid = std::to_string(getpid());
    m_group = "vantle.test.newslinks" + pid;
    ASSERT_TRUE(TestPeers::NewGroup(m_group));
    PostByHand({"From: Ann <ann@example.net>", "Newsgroups: " + m_group, "Subject: First owl",
                "Message-ID: <first-owl-" + pid + "@example.net>"},
               {"The first owl behind a link."});
    PostByHand({"From: Ann <ann@example.net>", "Newsgroups: " + m_group, "Subject: Second owl",
                "Message-ID: <second-owl-" + pid + "@example.net>"},
               {"The second owl behind a link."});
    m_names.name = m_group;
    igclass* group = Subscribed();
    CRowListView& view = ShowGroup(group, 900, 400);
    ASSERT_FALSE(HasFailure());

    // A link to the configured server.
    const std::string first = "news://127.0.0.1/<first-owl-" + pid + "@example.net>";
    view.QueueNewsLink(first.c_str(), "Ann <ann@example.net>", 0);
    EXPECT_NE(WaitForBody(view, 0).find("The first owl behind a link."), std::string::npos);
    EXPECT_EQ(Subjects(), std::vector<std::string>{first});

    // A link naming another host: fetched from the configured server, and the
    // other host never hears from the program.
    const int port = Listen();
    const std::string second = "news://localhost:" + std::to_string(port) + "/second-owl-" + pid + "@example.net";
    view.QueueNewsLink(second.c_str(), "Ann <ann@example.net>", 0);
    EXPECT_NE(WaitForBody(view, 1).find("The second owl behind a link."), std::string::npos);
    EXPECT_LT(accept(m_listener, nullptr, nullptr), 0);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    // Refused: a Message-ID carrying a command, and a link without a "/".
    view.QueueNewsLink(("news://127.0.0.1/<x-" + pid + "@example.net>\r\nQUIT").c_str(), "Ann", 0);
    view.QueueNewsLink("news:no-server-part", "Ann", 0);
    for (int i = 0; i < 3; ++i)
        view.OnTimer();
    EXPECT_EQ(view.Core().GetRowCount(), 2);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption.toStdString(), "Error downloading message");
    EXPECT_EQ(shown[0].text.toStdString(), "The message ID does not have the form \"server/id\"");
}

}  // namespace
