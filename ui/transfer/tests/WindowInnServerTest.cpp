// A missing server address asks for one and offers a connection test, run
// against the test news servers: a reachable server gives the success box; a
// closed port and a wrong password give the news client's text under
// "Unable to connect to news server"; a server that never greets keeps the
// test waiting while the window thread goes on running its timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "shell/AppShellHooks.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/sib.h"
#include "transfer/tests/TestPeers.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/CMainFrame.h"
#include "ui/transfer/CServrCfg.h"
#include "ui/transfer/CTestServ.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

// A loopback listener: listening (connections wait, unanswered, in its
// queue) or closed again at once (its port refuses).
class LocalListener
{
public:
    explicit LocalListener(bool listening)
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        if (listening) {
            listen(m_socket, 8);
        } else {
            close(m_socket);
            m_socket = -1;
        }
    }
    ~LocalListener()
    {
        if (m_socket >= 0)
            close(m_socket);
    }
    uint16_t Port() const { return m_port; }

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

class WindowInnServerTest : public NewsClientWindowFixture
{
protected:
    void SetUp() override
    {
        NewsClientWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_server = AddServer(0);
        m_server->connectSpacing = 0;
    }

    // Answers the server dialog with the address and logon, and Yes to the test.
    static void AnswerServerDialog(const char* address, const char* logon, const char* password)
    {
        QueueBoxAnswer([=](QDialog* d, const ShownBox&) {
            auto* dialog = qobject_cast<CServrCfg*>(d);
            dialog->AddressEdit()->setText(address);
            if (logon != nullptr) {
                dialog->LogonBox()->setChecked(true);
                dialog->AccountEdit()->setText(logon);
                dialog->PasswordEdit()->setText(password);
            }
            dialog->accept();
            return dialog->result();
        });
        QueueBoxAnswer(MessageBoxResult::Yes);
    }

    sib* m_server = nullptr;
    ScopedBoxScript m_script;
};

TEST_F(WindowInnServerTest, EnsureNewsServerTestsTheNewServer)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    m_server->port = TestPeers::Port(TestPeer::Inn);
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    AnswerServerDialog("127.0.0.1", nullptr, nullptr);
    EXPECT_TRUE(frame.EnsureNewsServer());
    EXPECT_STREQ(m_server->address, "127.0.0.1");
    EXPECT_EQ(TakeBoxLines(),
              (QStringList{"dialog CServrCfg",
                           "News server verification: Would you like to test the connection to your news "
                           "server?",
                           "News server connection results: Vantle successfully connected to your news "
                           "server."}));
    EXPECT_EQ(GetGroupListTask()->GetReportBusy(), 0);
    EXPECT_EQ(GetGroupListTask()->GetSession(), nullptr);

    // With an address, nothing is asked; "No" to the test skips it.
    EXPECT_TRUE(frame.EnsureNewsServer());
    QueueBoxAnswer(MessageBoxResult::No);
    EXPECT_TRUE(frame.TestServerConnection());
    EXPECT_EQ(TakeBoxLines().size(), 1);
    // The dialog's Cancel gives up.
    m_server->address[0] = '\0';
    QueueBoxAnswer(int(QDialog::Rejected));
    EXPECT_FALSE(frame.EnsureNewsServer());
    EXPECT_EQ(TakeBoxLines(), QStringList{"dialog CServrCfg"});
}

TEST_F(WindowInnServerTest, FailedConnectionsShowTheClientText)
{
    REQUIRE_TEST_PEER(TestPeer::InnAuth);
    LocalListener closed(false);
    ASSERT_NE(closed.Port(), 0);
    struct Case
    {
        const char* name;
        uint16_t port;
        const char* password;  // null: no logon
    } cases[] = {
        {"closed port", closed.Port(), nullptr},
        {"wrong password", TestPeers::Port(TestPeer::InnAuth), "not-the-password"},
    };
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    for (const Case& c : cases) {
        m_server->address[0] = '\0';
        m_server->port = c.port;
        m_server->SetBackoff(0);
        AnswerServerDialog("127.0.0.1", c.password != nullptr ? TestPeers::kNewsUser : nullptr, c.password);
        EXPECT_FALSE(frame.EnsureNewsServer()) << c.name;
        const QList<ShownBox> boxes = TakeShownBoxes();
        ASSERT_EQ(boxes.size(), 3) << c.name;
        EXPECT_EQ(boxes[2].caption, QStringLiteral("Unable to connect to news server")) << c.name;
        EXPECT_EQ(boxes[2].icon, MessageBoxIcon::Error) << c.name;
        EXPECT_FALSE(boxes[2].text.isEmpty()) << c.name;
        const QString clientText = DisplayString(GetGroupListTask()->GetErrorText());
        EXPECT_EQ(boxes[2].text, clientText.isEmpty() ? QStringLiteral("Unable to connect to 127.0.0.1") : clientText)
            << c.name;
        EXPECT_EQ(GetGroupListTask()->GetReportBusy(), 0) << c.name;
    }
    // The right password passes.
    m_server->port = TestPeers::Port(TestPeer::InnAuth);
    CopyString(m_server->password, TestPeers::kNewsPassword, kSibTextSize);
    QueueBoxAnswer(MessageBoxResult::Yes);
    EXPECT_TRUE(frame.TestServerConnection());
}

TEST_F(WindowInnServerTest, WindowThreadRunsWhileTheServerIsSilent)
{
    LocalListener silent(true);
    ASSERT_NE(silent.Port(), 0);
    cfg.ioTimeoutSeconds = 2;
    // The program's time-out check ends the unanswered read, as it runs in the program.
    ASSERT_TRUE(StartCheckTimeoutThread());
    m_server->port = silent.Port();
    CopyString(m_server->address, "127.0.0.1", kSibTextSize);
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    int ticks = 0;
    int ticksWithBox = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<CTestServ*>(widget);
                box != nullptr && box->isVisible() && box->TextField()->text() == "Server: 127.0.0.1")
                ++ticksWithBox;
    });
    timer.start();
    QueueBoxAnswer(MessageBoxResult::Yes);
    EXPECT_FALSE(frame.TestServerConnection());
    timer.stop();
    EXPECT_TRUE(StopCheckTimeoutThread());
    EXPECT_GT(ticksWithBox, 0);
    EXPECT_GE(ticks, ticksWithBox);
    const QStringList boxes = TakeBoxLines();
    ASSERT_EQ(boxes.size(), 2) << boxes.join("\n").toStdString();
    EXPECT_TRUE(boxes[1].startsWith("Unable to connect to news server: ")) << boxes[1].toStdString();
}

}  // namespace
