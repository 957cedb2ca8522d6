// The newsgroup set-up windows and their wiring: the questions' texts and
// results; the first-start chain with scripted answers (the default list
// chosen, a failed fetch, and end to end against INN: download, the initial
// subscription and the initial-headers question); the frame's questions for
// a missing list; the choice of server and list kind for "Get-newsgroups" and
// "Get all newsgroup names"; and newsgroups added by hand (kept through a full
// listing, invalid names reported, refused while a listing holds the table, a
// failed write reported).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "download/Dispatcher.h"
#include "shell/AppFirstStart.h"
#include "shell/AppShellHooks.h"
#include "shell/NotBuilt.h"
#include "transfer/Nntp.h"
#include "transfer/SessionPool.h"
#include "transfer/tests/TestPeers.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/CAddNg.h"
#include "ui/shell/CAskDef.h"
#include "ui/shell/CAskNames.h"
#include "ui/shell/CGetNgSrv.h"
#include "ui/shell/CIniMsgHd.h"
#include "ui/shell/CIniNgLst.h"
#include "ui/shell/CMainFrame.h"
#include "ui/shell/CNGStart.h"
#include "ui/shell/CNGTView.h"
#include "ui/shell/CSetCat.h"
#include "ui/shell/FirstStartWindows.h"
#include "ui/shell/MainCommands.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/shell/NewsgroupSetupTexts.h"
#include "ui/shell/WaitBox.h"
#include "ui/transfer/tests/NgWindowFixture.h"

namespace {

constexpr const char* kSettingDefault = "Setting default newsgroup list for server...";

// A loopback port on which nothing listens: a connect there is refused.
uint16_t ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Records the wait boxes and fetch windows as they are shown: the text of
// each box, and each fetch window's title line (server and list kind).
class ShownWindows : public QObject
{
public:
    ShownWindows() { QApplication::instance()->installEventFilter(this); }
    ~ShownWindows() override { QApplication::instance()->removeEventFilter(this); }
    ShownWindows(const ShownWindows&) = delete;
    ShownWindows& operator=(const ShownWindows&) = delete;

    QStringList boxes;
    QStringList fetches;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<WaitBox*>(object))
                boxes << box->Text();
            else if (auto* fetch = qobject_cast<CNgGet*>(object))
                fetches << fetch->TitleLine();
        }
        return false;
    }
};

// The label of each box or dialog shown: a dialog's class, a box's caption
// (the not-built box of a window: its text).
QStringList Labels(const QList<ShownBox>& shown)
{
    QStringList labels;
    for (const ShownBox& box : shown)
        labels << (box.dialog || !box.text.endsWith(QStringLiteral("is not built yet.")) ? box.caption : box.text);
    return labels;
}

class NewsgroupSetup : public NewsClientWindowFixture
{
protected:
    void SetUp() override
    {
        NewsClientWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        InstallProgramFirstStartWindows();
        SetNewsgroupFetcher(NewsClientFetcher());
    }
    void TearDown() override
    {
        InstallFirstStartWindows(FirstStartWindows());
        TakeInitialTreeRequest();
        SetNewsgroupFetcher(nullptr);
        GetGroupListStatus().Clear();
        g_Stopping = false;
        NewsClientWindowFixture::TearDown();
    }

    // Server id at host:port, named for display.
    sib* Server(int id, const char* nickname, uint16_t port, const char* host = "127.0.0.1")
    {
        sib* server = AddServer(id);
        CopyString(server->address, host, kSibTextSize);
        CopyString(server->nickname, nickname, kSibTextSize);
        server->port = port;
        server->connectSpacing = 0;
        return server;
    }

    // "ng.dat" holding a default list of three newsgroups (carried by no server).
    void WriteDefaultListTable()
    {
        WriteFile(Data("ng.dat"), TableBytes({{1, "alt.test", 0, 0, kNgDefaultList},
                                              {2, "comp.lang.c", 0, 0, kNgDefaultList},
                                              {3, "misc.test", 0, 0, kNgDefaultList}}));
        ASSERT_TRUE(OpenAndLoad());
        ASSERT_TRUE(g_NgTable.HasDefaultList());
    }

    static int CarriedBy(int serverId)
    {
        int n = 0;
        for (const NgEntry* e = g_NgTable.First(); e != nullptr; e = e->next.load())
            n += NgOnServer(e, serverId) ? 1 : 0;
        return n;
    }

    // The program's first-start steps with a wizard that names the current
    // server host:port.
    static FirstStartSteps StepsWithWizard()
    {
        FirstStartSteps steps = DefaultFirstStartSteps();
        steps.wizardIsPlaceholder = false;
        steps.runWizard = [] {
            sib* server = GetCurrentSib();
            CopyString(server->address, "127.0.0.1", kSibTextSize);
            server->port = s_wizardPort;
            return kDialogOk;
        };
        return steps;
    }
    static inline uint16_t s_wizardPort = 0;
};

class NewsgroupSetupInn : public NewsgroupSetup
{};

}  // namespace

TEST_F(NewsgroupSetup, QuestionsTextsAndResults)
{
    struct Case
    {
        const char* name;
        std::function<SetupPrompt*()> make;
        const char* caption;
        bool namesDefaultList;
        std::vector<std::pair<const char*, int>> buttons;  // text, result
        int escape;
    } cases[] = {
        {"CAskDef",
         [] { return new CAskDef; },
         "Get list of newsgroups from server?",
         true,
         {{"Get list of newsgroups from server", 2}, {"Use default newsgroup list", 1}},
         2},
        {"CAskNames", [] { return new CAskNames; }, "Get list of newsgroups?", true, {{"Yes", 1}, {"No", 0}}, 0},
        {"CIniNgLst",
         [] { return new CIniNgLst; },
         "Setup List of Available Newsgroups",
         true,
         {{"Download newsgroup list from server", 1}, {"Use default list of newsgroups", 2}},
         2},
        {"CIniMsgHd",
         [] { return new CIniMsgHd; },
         "Get initial list of messages",
         false,
         {{"Get list of available messages", 2000000}, {"Cancel", 0}},
         0},
        {"CNGStart",
         [] { return new CNGStart; },
         "Newsgroup / Interest Group Initial Setup",
         false,
         {{"Set up initial newsgroup subscriptions", 1}, {"Don't subscribe to any newsgroups", 2}},
         2},
    };
    const QString count = QString::number(kDefaultNewsgroupCount);
    for (const Case& c : cases) {
        std::unique_ptr<SetupPrompt> probe(c.make());
        EXPECT_EQ(probe->windowTitle(), QString::fromLatin1(c.caption)) << c.name;
        EXPECT_TRUE(probe->Text().contains(QStringLiteral("Vantle"))) << c.name;
        EXPECT_EQ(probe->Text().contains(QStringLiteral(" ") + count + QStringLiteral(" common newsgroups")),
                  c.namesDefaultList)
            << c.name;
        EXPECT_EQ(probe->metaObject()->className(), std::string(c.name));
        for (const auto& [text, result] : c.buttons) {
            std::unique_ptr<SetupPrompt> dialog(c.make());
            QPushButton* button = dialog->FindButton(QString::fromUtf8(text));
            ASSERT_NE(button, nullptr) << c.name << ": " << text;
            button->click();
            EXPECT_EQ(dialog->result(), result) << c.name << ": " << text;
        }
        std::unique_ptr<SetupPrompt> dialog(c.make());
        dialog->reject();
        EXPECT_EQ(dialog->result(), c.escape) << c.name << ": Escape";
    }
}

TEST_F(NewsgroupSetup, TextsCountTheShippedDefaultList)
{
    const std::string path = std::string(VANTLE_BINARY_DIR) + "/ng.def";
    if (!std::filesystem::exists(path)) {
        if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
            FAIL() << path << " was not built";
        GTEST_SKIP() << path << " was not built (target ng_resources)";
    }
    const std::vector<unsigned char> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size() % kNgRecordSize, 0u);
    int names = 0;
    for (size_t at = kNgRecordSize; at < bytes.size(); at += kNgRecordSize) {
        NgRecordFields fields;
        if (NgUnpackRecord(bytes.data() + at, &fields) && (fields.flags & kNgDefaultList) != 0)
            ++names;
    }
    EXPECT_EQ(names, kDefaultNewsgroupCount);
}

// The first-start chain's list steps and the frame's questions for a missing
// list, each with its scripted answers: what was asked in order, which wait
// boxes showed, the result and how many newsgroups the server carries after.
TEST_F(NewsgroupSetup, ListQuestionsByTheScriptedAnswers)
{
    const int ok = static_cast<int>(MessageBoxResult::Ok);
    struct Row
    {
        const char* name;
        bool firstStart;  // the chain (else EnsureNewsgroupList)
        bool defaultList;
        std::vector<int> answers;
        bool want;
        QStringList asked;
        QStringList boxes;
        int carried;
    } rows[] = {
        {"first start, default list chosen",
         true,
         true,
         {CIniNgLst::kUseDefault, CNGStart::kNone},
         true,
         {"CIniNgLst", "CNGStart"},
         {kSettingDefault},
         3},
        {"first start, fetch failed",
         true,
         true,
         {CIniNgLst::kDownload, ok, ok, CNGStart::kNone},
         true,
         {"CIniNgLst", "Error getting list of newsgroups", "Unable to download newsgroup list", "CNGStart"},
         {kSettingDefault},
         3},
        {"first start, no default list, fetch failed",
         true,
         false,
         {ok, ok, ok},
         true,
         {"Error getting list of newsgroups", "Unable to download newsgroup list", "Unable to get newsgroup list"},
         {},
         0},
        {"Get-newsgroups: default list", false, true, {CAskDef::kUseDefault}, true, {"CAskDef"}, {kSettingDefault}, 3},
        {"Get-newsgroups: server's list declined",
         false,
         true,
         {CAskDef::kGetFromServer, CAskNames::kNo},
         false,
         {"CAskDef", "CAskNames"},
         {},
         0},
        {"Get-newsgroups: server's list failed",
         false,
         true,
         {CAskDef::kGetFromServer, CAskNames::kYes, ok},
         false,
         {"CAskDef", "CAskNames", "Error getting list of newsgroups"},
         {kSettingDefault},
         3},
        {"Get-newsgroups: no default list, declined", false, false, {CAskNames::kNo}, false, {"CAskNames"}, {}, 0},
    };
    s_wizardPort = ClosedPort();
    for (const Row& row : rows) {
        g_NgTable.Shutdown();
        g_NgTable.ResetForTest();
        FreeSibList();
        if (row.defaultList) {
            WriteDefaultListTable();
        } else {
            WriteFile(Data("ng.dat"), Header());
            ASSERT_TRUE(OpenAndLoad());
        }
        sib* server = AddServer(0);
        if (!row.firstStart) {
            CopyString(server->address, "127.0.0.1", kSibTextSize);
            server->port = s_wizardPort;
        }
        ScopedBoxScript script;
        ShownWindows shown;
        CMainFrame frame;
        for (int answer : row.answers)
            QueueBoxAnswer(answer);
        bool first = false;
        const bool result =
            row.firstStart ? RunFirstStartChain(StepsWithWizard(), &first) : frame.EnsureNewsgroupList();
        EXPECT_EQ(result, row.want) << row.name;
        EXPECT_EQ(first, row.firstStart) << row.name;
        EXPECT_EQ(Labels(TakeShownBoxes()), row.asked) << row.name;
        EXPECT_EQ(shown.boxes, row.boxes) << row.name;
        EXPECT_EQ(CarriedBy(0), row.carried) << row.name;
        EXPECT_EQ(WaitBox::Current(), nullptr) << row.name;
        EXPECT_FALSE(TakeInitialTreeRequest().Pending()) << row.name;
    }
}

TEST_F(NewsgroupSetupInn, FirstStartDownloadsSubscribesAndAsksForHeaders)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    s_wizardPort = TestPeers::Port(TestPeer::Inn);
    WriteDefaultListTable();
    sib* server = AddServer(0);
    server->connectSpacing = 0;

    ScopedBoxScript script;
    ShownWindows shown;
    QueueBoxAnswer(CIniNgLst::kDownload);
    QueueBoxAnswer(CNGStart::kSetUp);
    // The subscription dialog: the user subscribes to three newsgroups the
    // server listed.
    std::vector<std::string> chosen;
    QueueBoxAnswer([&](QDialog*, const ShownBox&) {
        for (const NgEntry* e = g_NgTable.First(); e != nullptr && chosen.size() < 3; e = e->next.load())
            if (NgOnServer(e, 0) && std::string(e->name).rfind("vantle.test.", 0) == 0) {
                server->subscribed.SetGrow(e->index, 64);
                chosen.push_back(e->name);
            }
        server->groupVectorStale = true;
        return static_cast<int>(MessageBoxResult::Ok);
    });
    QueueBoxAnswer(CIniMsgHd::kGetHeaders);

    bool first = false;
    bool goOn = false;
    FrameHooks hooks;
    hooks.firstStartChain = [&](CMainFrame&) {
        goOn = RunFirstStartChain(StepsWithWizard(), &first);
        return goOn;
    };
    CMainFrame frame(hooks);
    ASSERT_TRUE(frame.Create());
    EXPECT_TRUE(goOn);
    EXPECT_TRUE(first);
    // The tree then opens the first subscribed newsgroup, which has no
    // headers yet: the list asks what to do with the empty newsgroup.
    EXPECT_EQ(Labels(TakeShownBoxes()), (QStringList{"CIniNgLst", "CNGStart", "CSibNG", "CIniMsgHd", "CEmptyLst"}));
    EXPECT_EQ(shown.fetches, QStringList{"Getting newsgroup list for 127.0.0.1"});
    // The subscription dialog read the categories behind their box.
    EXPECT_EQ(shown.boxes, QStringList{"Setting up newsgroup categories..."});
    // The server's list is in the table with its bit.
    const NgEntry* filled = g_NgTable.FindByName(TestPeers::kFilledGroup);
    ASSERT_NE(filled, nullptr);
    EXPECT_TRUE(NgOnServer(filled, 0));
    ASSERT_GE(chosen.size(), 2u);
    // The group vector was rebuilt from the subscriptions.
    ASSERT_EQ(server->groupVector.size(), chosen.size());
    EXPECT_FALSE(server->groupVectorStale.load());
    EXPECT_TRUE(InitialSubscriptionShown());
    // The tree took the chain's request: the server is expanded and its first
    // newsgroup is open.
    EXPECT_FALSE(TakeInitialTreeRequest().Pending());
    const TreeNode* open = frame.Tree()->SelectedNode();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->type, kNodeNewsgroup);
    EXPECT_EQ(open->server, server);
    // Its header fetch (2005) started the dispatcher, which ends with the test.
    EXPECT_TRUE(KillDispatcher(10000));
}

// 32775 and 32895 with two servers listed (a third without an address is
// not): the server and list kind chosen reach the fetch window; Cancel fetches
// nothing; a failed full list is reported, a failed new-names check is not.
TEST_F(NewsgroupSetupInn, ServerAndListKindOfGetNewsgroups)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    WriteFile(Data("ng.dat"), Header());
    ASSERT_TRUE(OpenAndLoad());
    Server(0, "inn", TestPeers::Port(TestPeer::Inn));
    Server(1, "closed", ClosedPort());
    sib* blank = AddServer(2);
    CopyString(blank->nickname, "no address", kSibTextSize);
    struct Row
    {
        const char* name;
        int command;
        int serverIndex;  // in the combo
        bool full;
        bool accept;
        QStringList fetches;
        QStringList boxes;  // after the dialog
        int carried;        // by server 0 afterwards
    } rows[] = {
        {"32775 cancelled", kIdGetNewsgroups, 0, true, false, {}, {}, 0},
        {"32775 full list, failed",
         kIdGetNewsgroups,
         1,
         true,
         true,
         {"Getting newsgroup list for closed"},
         {"Error getting list of newsgroups"},
         0},
        {"32895 new names, failed: not reported",
         kIdGetAllNames,
         1,
         false,
         true,
         {"Getting new newsgroups on closed"},
         {},
         0},
        {"32895 full list", kIdGetAllNames, 0, true, true, {"Getting newsgroup list for inn"}, {}, -1},
        {"32775 new names", kIdGetNewsgroups, 0, false, true, {"Getting new newsgroups on inn"}, {}, -1},
    };
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    for (const Row& row : rows) {
        ScopedBoxScript script;
        ShownWindows shown;
        QStringList listed;
        QString preselected;
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* choice = qobject_cast<CGetNgSrv*>(dialog);
            if (choice == nullptr)
                return int(QDialog::Rejected);
            for (int i = 0; i < choice->ServerCombo()->count(); ++i)
                listed << choice->ServerCombo()->itemText(i);
            preselected = choice->ServerCombo()->currentText();
            EXPECT_TRUE(choice->FullListButton()->isChecked());
            choice->ServerCombo()->setCurrentIndex(row.serverIndex);
            (row.full ? choice->FullListButton() : choice->NewOnlyButton())->setChecked(true);
            return int(row.accept ? QDialog::Accepted : QDialog::Rejected);
        });
        frame.RunCommand(row.command);
        EXPECT_EQ(listed, (QStringList{"inn", "closed"})) << row.name;
        // The server selected in the tree: with nothing stored, its first
        // server node by name.
        EXPECT_EQ(preselected, QStringLiteral("closed")) << row.name;
        EXPECT_EQ(shown.fetches, row.fetches) << row.name;
        QStringList labels = Labels(TakeShownBoxes());
        ASSERT_FALSE(labels.isEmpty()) << row.name;
        EXPECT_EQ(labels.takeFirst(), QStringLiteral("CGetNgSrv")) << row.name;
        EXPECT_EQ(labels, row.boxes) << row.name;
        if (row.carried >= 0)
            EXPECT_EQ(CarriedBy(0), row.carried) << row.name;
        else
            EXPECT_NE(g_NgTable.FindByName(TestPeers::kFilledGroup), nullptr) << row.name;
    }
    const NgEntry* filled = g_NgTable.FindByName(TestPeers::kFilledGroup);
    ASSERT_NE(filled, nullptr);
    EXPECT_TRUE(NgOnServer(filled, 0));
    EXPECT_FALSE(NgOnServer(filled, 1));
}

// A newsgroup added by hand keeps the server's bit through the next full
// listing (a name added as listed, not by hand, loses it); invalid names are
// listed in the confirmation; duplicates in other letter case are one row.
TEST_F(NewsgroupSetupInn, AddedByHandSurvivesTheNextListing)
{
    REQUIRE_TEST_PEER(TestPeer::Inn);
    WriteFile(Data("ng.dat"), Header());
    ASSERT_TRUE(OpenAndLoad());
    sib* server = Server(0, "inn", TestPeers::Port(TestPeer::Inn));
    ScopedBoxScript script;
    CMainFrame frame;
    ASSERT_TRUE(frame.GetNewsgroupList(server, true, false));
    ASSERT_NE(g_NgTable.FindByName(TestPeers::kFilledGroup), nullptr);

    CAddNg dialog(server, &frame);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Manually add newsgroups for inn"));
    for (const char* typed : {"  vantle.handadded.one ", "-not.a.name", "VANTLE.HANDADDED.ONE", "", "local.<b>x</b>"}) {
        dialog.Edit()->setText(QString::fromUtf8(typed));
        dialog.Add();
    }
    EXPECT_EQ(dialog.Names(), (QStringList{"local.<b>x</b>", "-not.a.name", "vantle.handadded.one"}));
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    dialog.List()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    dialog.Remove();
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    EXPECT_EQ(dialog.Names(), (QStringList{"-not.a.name", "vantle.handadded.one"}));
    TakeShownBoxes();
    dialog.Finished();
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Newsgroup addition confirmation"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The newsgroups have been added to the list.")));
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("were not added:\n\n-not.a.name")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const NgEntry* added = g_NgTable.FindByName("vantle.handadded.one");
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(NgOnServer(added, 0));
    EXPECT_NE(added->Flags() & kNgHandAdded, 0);

    // A name taken as listed, which the server does not list.
    ASSERT_EQ(g_NgTable.AddFromServer(server, "vantle.notlisted.control", 0, false, false), 1);
    ASSERT_TRUE(frame.GetNewsgroupList(server, true, false));
    EXPECT_TRUE(NgOnServer(g_NgTable.FindByName("vantle.handadded.one"), 0));
    EXPECT_FALSE(NgOnServer(g_NgTable.FindByName("vantle.notlisted.control"), 0));
    EXPECT_TRUE(NgOnServer(g_NgTable.FindByName(TestPeers::kFilledGroup), 0));
}

// Finished while a listing holds the table: the refusal, the window thread
// not waiting, the list kept; after the listing the same press adds. With an
// empty list only typed text is warned about.
TEST_F(NewsgroupSetup, AddByHandWaitsForNoListing)
{
    WriteFile(Data("ng.dat"), Header());
    ASSERT_TRUE(OpenAndLoad());
    sib* server = Server(0, "inn", 119);
    ScopedBoxScript script;
    {
        CAddNg empty(server);
        empty.Finished();
        EXPECT_TRUE(TakeShownBoxes().isEmpty());
        EXPECT_EQ(empty.result(), QDialog::Accepted);
        CAddNg typed(server);
        typed.Edit()->setText(QStringLiteral("alt.typed.only"));
        typed.Finished();
        EXPECT_EQ(Labels(TakeShownBoxes()), QStringList{"No additions"});
        EXPECT_EQ(g_NgTable.FindByName("alt.typed.only"), nullptr);
    }

    CAddNg dialog(server);
    dialog.Edit()->setText(QStringLiteral("alt.while.listing"));
    dialog.Add();
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread listing([&] {
        g_NgTable.BeginFullList();
        holding = true;
        while (!release.load())
            std::this_thread::yield();
        g_NgTable.UnlockNameIndex();
    });
    while (!holding.load())
        std::this_thread::yield();
    dialog.Finished();
    const QList<ShownBox> refused = TakeShownBoxes();
    release = true;
    listing.join();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0].text, QString::fromLatin1(kListingRefusalText));
    EXPECT_EQ(dialog.result(), 0);  // still open
    EXPECT_EQ(dialog.Names(), QStringList{"alt.while.listing"});
    EXPECT_EQ(g_NgTable.FindByName("alt.while.listing"), nullptr);

    dialog.Finished();
    EXPECT_EQ(Labels(TakeShownBoxes()), QStringList{"Newsgroup addition confirmation"});
    ASSERT_NE(g_NgTable.FindByName("alt.while.listing"), nullptr);
}

// A write of "ng.dat" that fails (the file may not grow) is reported as an
// error, not as an addition.
TEST_F(NewsgroupSetup, AddByHandReportsAFailedWrite)
{
    WriteFile(Data("ng.dat"), Header());
    ASSERT_TRUE(OpenAndLoad());
    sib* server = Server(0, "inn", 119);
    ScopedBoxScript script;
    CAddNg dialog(server);
    dialog.Edit()->setText(QStringLiteral("alt.cannot.grow"));
    dialog.Add();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(Data("ng.dat")));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    dialog.Finished();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Error adding newsgroups"));
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Error);
}

// The category tree is built behind its box; while a listing holds the table
// it stays unbuilt, the user is told to wait, and the next try builds it.
TEST_F(NewsgroupSetup, CategoriesWaitForNoListing)
{
    WriteFile(Data("ng.dat"), TableBytes({{1, "comp.lang.c"}}));
    ASSERT_TRUE(OpenAndLoad());
    WriteText(Program("ng.cat"), "Computers {\n    comp.lang.c\n}\n");
    ScopedBoxScript script;
    ShownWindows shown;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread listing([&] {
        g_NgTable.BeginFullList();
        holding = true;
        while (!release.load())
            std::this_thread::yield();
        g_NgTable.UnlockNameIndex();
    });
    while (!holding.load())
        std::this_thread::yield();
    const bool builtWhileListing = EnsureNewsgroupCategories(nullptr);
    const QList<ShownBox> refused = TakeShownBoxes();
    release = true;
    listing.join();
    EXPECT_FALSE(builtWhileListing);
    EXPECT_EQ(NgCategoryHead(), nullptr);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0].text, QString::fromLatin1(kListingRefusalText));

    EXPECT_TRUE(EnsureNewsgroupCategories(nullptr));
    EXPECT_NE(NgCategoryHead(), nullptr);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
    EXPECT_EQ(shown.boxes, (QStringList{"Setting up newsgroup categories...", "Setting up newsgroup categories..."}));
    // Built once: no box again.
    EXPECT_TRUE(EnsureNewsgroupCategories(nullptr));
    EXPECT_EQ(shown.boxes.size(), 2);
}
