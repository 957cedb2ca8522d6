// The header dialog over a real newsgroup table, servers, identities,
// signatures and accounts: addresses typed, confirmed and edited; the order
// of attachments; a server change; the binary-group warning; the checks on
// OK; re-editing and Cancel; the automatic identity choice; the small
// dialogs; the newsgroup and interest-group pickers it opens.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "compose/AddressBook.h"
#include "compose/EmailAccount.h"
#include "compose/Identity.h"
#include "compose/Remailer.h"
#include "compose/Signature.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/tests/NgTableFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/CAbook.h"
#include "ui/compose/CMsgHead.h"
#include "ui/compose/HeaderDialogs.h"
#include "ui/core/CFastList.h"
#include "ui/interest/CIgMhDlg.h"
#include "ui/interest/CNGList.h"
#include "ui/interest/NgPicker.h"

// Readable failures of the list and box comparisons.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Gives the tests the same servers, newsgroups, identities and signatures. A test builds a
// ComposeHeader, opens CMsgHead over it, clicks its buttons and compares list rows, header fields
// and the boxes shown. Dialogs opened by a click run inside that click, so their answers must be
// queued before it.
class CMsgHeadTest : public NgTableFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        NgTableFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // asked for here before the table is used.
        if (HasFatalFailure())
            return;
        // Groups live in a list outside the fixture and refer to newsgroups by table index, so
        // leftovers would point into the wrong table.
        igDeleteAll();
        ASSERT_TRUE(OpenAndLoad());
        std::snprintf(AddServer(0)->address, sizeof(sib::address), "%s", "news.zero.example");
        std::snprintf(AddServer(3)->address, sizeof(sib::address), "%s", "news.three.example");
        AddServer(5);  // no address: never listed
        // Server 0 carries these four, server 3 carries alt.chat and three.only. The tests on
        // server changes and picks rest on this split: alt.chat is on both servers, three.only on
        // server 3 alone.
        for (const char* name : {"alt.chat", "alt.binaries.pics", "alt.bin.misc", "misc.test"})
            g_NgTable.AddFromServer(0, name, 1, false, false);
        g_NgTable.AddFromServer(3, "alt.chat", 1, false, false);
        g_NgTable.AddFromServer(3, "three.only", 1, false, false);
        // Indexes are read once the last newsgroup is in the table, and the helpers below then
        // work with names instead of numbers.
        for (const char* name : {"alt.chat", "alt.binaries.pics", "alt.bin.misc", "misc.test", "three.only"})
            m_ng[name] = g_NgTable.FindByName(name)->index;

        // These settings outlive a test, so each test starts from known values. Tests that need
        // others set them after this.
        cfg.currentIdentity.Set("Default");
        cfg.attributionText.Set("");
        cfg.warnPostingBinaries = 1;
        cfg.composerOption261 = 0;
        cfg.useRemailer = 0;
        LoadIdentities();
        Identity work;
        CopyString(work.name, "Work", sizeof work.name);
        // Ties the identity to its signature by name; the signature itself is added further down.
        // Choosing "Work" is therefore expected to bring "work sig" with it.
        CopyString(work.signatureName, "work sig", sizeof work.signatureName);
        work.Insert();
        LoadSignatures();
        AddSignature("work sig");
        AddSignature("plain");
        LoadEmailAccounts();
        ResetAddressBookForTests();
        // From here boxes and dialogs take their answers from the queue, so this must precede the
        // first dialog of a test.
        BeginBoxScript();
    }
    void TearDown() override
    {
        // Runs even when SetUp stopped early, as googletest calls TearDown after a failed SetUp
        // too. The lists are emptied before the base class takes down the newsgroup table that the
        // groups refer to.
        EndBoxScript();
        ResetAddressBookForTests();
        igDeleteAll();
        FreeEmailAccounts(false);
        FreeSignatures();
        FreeIdentities();
        FreeRemailers();
        cfg.privacyText.Set("");
        cfg.useRemailer = 0;
        cfg.currentIdentity.Set("Default");
        cfg.attributionText.Set("");
        NgTableFixture::TearDown();
    }

    // The text is the name plus a line end, so signatures differ in content as well as in name.
    // The signature list takes over the entry.
    static void AddSignature(const char* name)
    {
        auto entry = std::make_unique<Signature>();
        CopyString(entry->name, name, sizeof entry->name);
        entry->text = std::string(name) + "\r\n";
        Signature::Insert(std::move(entry));
    }
    // A header posting to the named newsgroups through server.
    ComposeHeader Header(std::vector<const char*> newsgroups, int server = 0)
    {
        ComposeHeader header;
        header.serverId = server;
        header.newsgroups.Create(64);
        // A name that SetUp did not register makes at() throw, so a misspelt newsgroup fails the
        // test instead of leaving the set short.
        for (const char* name : newsgroups)
            header.newsgroups.Set(m_ng.at(name));
        return header;
    }
    // The list owns the group, and the returned pointer stays good until igDeleteAll in TearDown.
    // Newsgroups are held by index, the identity by name. Subscribed groups are given a server by
    // their callers here; the other kinds keep -1.
    igclass* Group(const char* name, int kind, std::vector<const char*> newsgroups, const char* identity,
                   int server = -1)
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed(name);
        group->kind = kind;
        group->serverId = server;
        group->newsgroupSet.Create(64);
        for (const char* n : newsgroups)
            group->newsgroupSet.Set(m_ng.at(n));
        CopyString(group->identity, identity, sizeof group->identity);
        return igInsert(std::move(group));
    }
    // Keeps the order on screen, so comparing the result checks the sorting as well as the
    // content.
    static QStringList Rows(const QTreeWidget* list)
    {
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0);
        return rows;
    }
    // Keeps the order of the header's own list, which can differ from the rows of the dialog.
    static std::vector<std::string> Addresses(const ComposeHeader& header)
    {
        std::vector<std::string> out;
        for (const RecipientNode& r : header.recipients)
            out.push_back(r.address);
        return out;
    }
    // Translates set indexes back to names, in the order NextSet yields them and not
    // alphabetically. An index missing from m_ng adds nothing to the result, so only newsgroups
    // registered in SetUp can be seen this way.
    std::vector<std::string> NewsgroupNames(const Bitvec& set) const
    {
        std::vector<std::string> out;
        for (int n = set.NextSet(-1); n >= 0; n = set.NextSet(n)) {
            for (const auto& [name, index] : m_ng) {
                if (index == n)
                    out.push_back(name);
            }
        }
        return out;
    }
    // Boxes and dialogs shown: a box by its text, a dialog by its label.
    static QStringList Shown()
    {
        // Taking the boxes also empties the record, so a call reports what appeared since the call
        // before. Store the result if it is needed twice, and call it after each step whose boxes
        // are to be told apart.
        QStringList out;
        for (const ShownBox& box : TakeShownBoxes())
            out << (box.dialog ? box.caption : box.text);
        return out;
    }
    // Answers the next dialog by typing text into its line edit 1017 and pressing OK.
    static void QueueTyped(const QString& text)
    {
        // The text is captured by value because the answer runs later, after this function has
        // returned. The search is for a QLineEdit: the custom header dialog also has a field named
        // 1017, but that is a QPlainTextEdit, for which findChild would give null here.
        QueueBoxAnswer([text](QDialog* dialog, const ShownBox&) {
            dialog->findChild<QLineEdit*>(QStringLiteral("1017"))->setText(text);
            return static_cast<int>(QDialog::Accepted);
        });
    }
    static void QueueOk() { QueueBoxAnswer(MessageBoxResult::Ok); }
    // Picks an entry as a user would. Qt emits activated() for user actions and not for
    // setCurrentIndex(), so it is emitted by hand; without that, code listening to activated()
    // would not notice the choice.
    static void Choose(QComboBox* combo, const QString& text)
    {
        const int row = combo->findText(text);
        // A failure returns from this helper only; the calling test runs on with the old choice.
        ASSERT_GE(row, 0) << text.toStdString();
        combo->setCurrentIndex(row);
        emit combo->activated(row);
    }
    // A left click in the middle of a point of a list's viewport.
    static void ClickAt(QWidget* viewport, QPointF at)
    {
        // Press and release are both sent, with the button state Qt reports for each: left held
        // during the press, none after the release. sendEvent delivers before it returns, so the
        // event may live on the stack.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
    // Clicks the newsgroup picker's row of name.
    static void ClickNewsgroup(CNGList* dialog, const char* name)
    {
        // Looks the name up in the rows shown at this moment, so the picker must be in a category
        // that contains it. Nothing is scrolled here: the row has to be inside the viewport
        // already.
        const NgSelection& rows = dialog->Picker()->Rows();
        int row = -1;
        for (int r = 0; r < rows.Count(); ++r)
            if (std::string(rows.Entry(r)->name) == name)
                row = r;
        ASSERT_GE(row, 0) << name;
        CFastList* list = dialog->List();
        // Aims at half the row height below the row's top, well away from its neighbours. The
        // picker must have been sized and shown first for these positions to mean anything.
        ClickAt(list->viewport(), QPointF(100, list->RowY(row) + list->RowHeight() / 2));
    }
    static void SelectRows(QTreeWidget* list, std::vector<int> rows)
    {
        // Clearing first makes the given rows the whole selection. Row numbers refer to the list
        // as it stands now, so they shift after a removal, and a number past the end would give a
        // null item.
        list->clearSelection();
        for (int row : rows)
            list->topLevelItem(row)->setSelected(true);
    }

    // Newsgroup name to table index, filled in SetUp and only read afterwards.
    std::map<std::string, int> m_ng;
};

// Taken from the constant the dialogs' header supplies and turned into a QString, so it can be
// compared directly with what Shown() returns.
const QString kInvalid = QString::fromLatin1(kInvalidAddressText);

// Opening alone settles the server, identity and signature and writes them back to the header. The
// header's server wins if it is listed, then the stored one, then the current one. An identity
// taken from the settings brings its own signature; one named by the header leaves the remembered
// signature in place.
TEST_F(CMsgHeadTest, OpeningChoosesServerIdentityAndSignature)
{
    struct Case
    {
        const char* name;
        int headerServer;
        int storedServer;  // "LastPostSibID"; -1 for none
        const char* headerIdentity;
        const char* currentIdentity;      // tag 397
        const char* rememberedSignature;  // tag 171
        QString server;
        int serverId;
        QString identity;
        QString signature;
        const char* signatureAfter;  // tag 171 afterwards
    };
    // In the first case the header asks for 3 while 0 is stored, and 3 wins. Names match without
    // regard to case: "PLAIN" selects "plain" and is remembered in that spelling. In the "work"
    // case the identity's "work sig" is selected, yet the remembered signature stays "plain".
    const Case cases[] = {
        {"the header's server", 3, 0, "", "Default", "plain", "news.three.example", 3, "Default", "plain", "plain"},
        {"the stored server", -1, 3, "", "Default", "PLAIN", "news.three.example", 3, "Default", "plain", "plain"},
        {"the current server", -1, -1, "", "Default", "", "news.zero.example", 0, "Default", "(none)", "(none)"},
        {"an unknown server", 7, -1, "", "Default", "", "news.zero.example", 0, "Default", "(none)", "(none)"},
        {"a server without address", 5, -1, "", "Default", "", "news.zero.example", 0, "Default", "(none)", "(none)"},
        {"current identity with its signature", 0, -1, "", "work", "plain", "news.zero.example", 0, "Work", "work sig",
         "plain"},
        {"the header's identity keeps the signature", 0, -1, "WORK", "Default", "plain", "news.zero.example", 0, "Work",
         "plain", "plain"},
        {"an unknown identity", 0, -1, "Gone", "Default", "", "news.zero.example", 0, "Default", "(none)", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value outlasts a case, so the one stored for an earlier case would otherwise choose
        // the server in a case that wants none.
        DeleteRegValue("LastPostSibID");
        if (c.storedServer >= 0)
            WriteRegDword("LastPostSibID", static_cast<uint32_t>(c.storedServer));
        cfg.currentIdentity.Set(c.currentIdentity);
        cfg.attributionText.Set(c.rememberedSignature);
        ComposeHeader header = Header({});
        header.serverId = c.headerServer;
        header.identityName = c.headerIdentity;
        CMsgHead dialog(header, nullptr);
        // Three servers exist, but server 5 has no address, which leaves two entries.
        EXPECT_EQ(dialog.ServerBox()->count(), 2);
        EXPECT_EQ(dialog.ServerBox()->currentText(), c.server);
        EXPECT_EQ(header.serverId, c.serverId);
        EXPECT_EQ(dialog.IdentityBox()->currentText(), c.identity);
        // The header receives the spelling of the list: "WORK" comes back as "Work".
        EXPECT_EQ(QString::fromUtf8(header.identityName.c_str()), c.identity);
        EXPECT_EQ(dialog.SignatureBox()->currentText(), c.signature);
        // Even "(none)" is a Signature object and not a null pointer. The check is fatal because
        // the next line reads through the pointer.
        ASSERT_NE(header.signature, nullptr);
        EXPECT_EQ(QString::fromUtf8(header.signature->name), c.signature);
        EXPECT_EQ(cfg.attributionText.Get(), c.signatureAfter);
        EXPECT_EQ(header.accountName, "Default");
        EXPECT_TRUE(Shown().isEmpty());
    }
}

// A refused address leads to the message box and then to the same dialog again, so the user can
// correct it. A sound one goes into both the list and the header at once.
TEST_F(CMsgHeadTest, TypedAddresses)
{
    struct Case
    {
        QString typed;
        bool added;
    };
    const Case cases[] = {
        {QStringLiteral("x@b"), false},              // no dot
        {QStringLiteral("x@mail.b.example"), true},  // several dots
        {QStringLiteral("x@b@c.example"), false},    // two '@'
        {QStringLiteral("x y@c.example"), false},
        {QStringLiteral("<x>@c.example"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ComposeHeader header = Header({"alt.chat"});
        CMsgHead dialog(header, nullptr);
        // Queued before the click, since click() returns only when the dialog it opens has ended.
        QueueTyped(c.typed);
        if (!c.added) {
            // The answers are used in the order of showing: the dialog, the refusal box, the
            // dialog once more. For "x@b" that makes CEmaDlg, the refusal text, CEmaDlg.
            QueueOk();
            QueueTyped(QString());
        }  // shown again empty; an empty text ends it
        dialog.Button(1205)->click();
        QStringList expected{QStringLiteral("CEmaDlg")};
        if (!c.added)
            expected << kInvalid << QStringLiteral("CEmaDlg");
        EXPECT_EQ(Shown(), expected);
        EXPECT_EQ(Rows(dialog.Recipients()),
                  c.added ? QStringList({c.typed, QStringLiteral("alt.chat")}) : QStringList{"alt.chat"});
        EXPECT_EQ(header.recipients.size(), c.added ? 1u : 0u);
    }
}

TEST_F(CMsgHeadTest, AddressesSortBeforeNewsgroupsWithoutDuplicates)
{
    ComposeHeader header = Header({"misc.test", "alt.chat"});
    CMsgHead dialog(header, nullptr);
    for (const char* address : {"b@x.example", "C@x.example", "a@x.example", "B@X.EXAMPLE"})
        dialog.AddEmailRecipient(address);
    EXPECT_EQ(Rows(dialog.Recipients()),
              (QStringList{"a@x.example", "b@x.example", "C@x.example", "alt.chat", "misc.test"}));
    EXPECT_EQ(Addresses(header), (std::vector<std::string>{"a@x.example", "C@x.example", "b@x.example"}))
        << "new recipients go to the front";
}

// Addresses from the book go through the same check as typed ones. A sound one is taken silently;
// a doubtful one opens CEditAddr, where it can be mended or dropped without affecting the others.
TEST_F(CMsgHeadTest, AddressBookAddressesPassTheCheck)
{
    {
        // The session ends with this block, before the dialog opens the address book itself.
        AddressBookSession session;
        for (const char* address : {"amy@x.example", "odd <x>@y.example", "bad@y"}) {
            auto entry = std::make_unique<AddressEntry>();
            entry->SetText(kAbAddress, address);
            session.Book().Insert(std::move(entry));
        }
    }
    ComposeHeader header = Header({});
    CMsgHead dialog(header, nullptr);
    // Qt ignores click() on a disabled button, so without this check the queued answers would be
    // left over and the failure would be harder to read.
    ASSERT_TRUE(dialog.Button(1207)->isEnabled());
    // Works the real address book dialog and passes on the result its own button produced, instead
    // of making one up.
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* book = qobject_cast<CAbook*>(shown);
        book->List()->selectAll();
        book->Button(1221)->click();
        return book->result();
    });
    // The doubtful ones, in reverse order of the rows: "odd <x>@y.example" is
    // mended, "bad@y" is dropped with Cancel.
    QueueTyped(QStringLiteral("odd@y.example"));
    QueueBoxAnswer(static_cast<int>(QDialog::Rejected));
    dialog.Button(1207)->click();
    EXPECT_EQ(Shown(), (QStringList{"CAbook", "CEditAddr", "CEditAddr"}));
    EXPECT_EQ(Rows(dialog.Recipients()), (QStringList{"amy@x.example", "odd@y.example"}));
}

// three.only is carried by server 3 alone, so moving to server 0 removes it from the recipients
// while alt.chat stays. The choice is also stored as the server for the next message.
TEST_F(CMsgHeadTest, ServerChangeDropsNewsgroupsNotCarried)
{
    ComposeHeader header = Header({"alt.chat", "three.only"}, 3);
    CMsgHead dialog(header, nullptr);
    EXPECT_EQ(Rows(dialog.Recipients()), (QStringList{"alt.chat", "three.only"}));
    Choose(dialog.ServerBox(), QStringLiteral("news.zero.example"));
    EXPECT_EQ(header.serverId, 0);
    EXPECT_EQ(Rows(dialog.Recipients()), QStringList{"alt.chat"});
    // Starts at a number no server here has, so a read that left it untouched could not pass for
    // server 0.
    uint32_t stored = 99;
    EXPECT_TRUE(GetRegDword("LastPostSibID", &stored));
    EXPECT_EQ(stored, 0u);
    Choose(dialog.ServerBox(), QStringLiteral("news.three.example"));
    EXPECT_EQ(Rows(dialog.Recipients()), QStringList{"alt.chat"}) << "a dropped newsgroup does not come back";
}

// Files sort by base name first and then by kind: a.nfo, a.rar, a.par, b.txt, which is not
// alphabetical for the extensions. The folder plays no part, as /other/a.nfo comes before
// /files/a.rar.
TEST_F(CMsgHeadTest, AttachmentsShowAndSendInOrder)
{
    ComposeHeader header = Header({"alt.binaries.pics"});
    AddAttachment(&header.attachments, "/files/b.txt", false);
    AddAttachment(&header.attachments, "/files/a.par", false);
    CMsgHead dialog(header, nullptr);
    EXPECT_EQ(Rows(dialog.Attachments()), (QStringList{"a.par", "b.txt"})) << "sorted on opening";
    // 400 characters in all. It stands between two ordinary paths to show that refusing one does
    // not stop the rest from being added.
    const QString tooLong = QStringLiteral("/") + QString(399, QLatin1Char('x'));
    dialog.AddAttachmentPaths({QStringLiteral("/files/a.rar"), tooLong, QStringLiteral("/other/a.nfo")});
    EXPECT_EQ(Rows(dialog.Attachments()), (QStringList{"a.nfo", "a.rar", "a.par", "b.txt"}));
    // The header's list is what gets sent, so it must follow the same order as the rows.
    std::vector<std::string> paths;
    for (const AttachmentNode& node : header.attachments)
        paths.push_back(node.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/other/a.nfo", "/files/a.rar", "/files/a.par", "/files/b.txt"}));
    // Kept in a variable because Shown() empties the record. The size is checked fatally, as
    // front() needs an entry.
    const QStringList boxes = Shown();
    ASSERT_EQ(boxes.size(), 1) << "the long path is refused, never cut";
    EXPECT_TRUE(boxes.front().contains(tooLong));

    EXPECT_FALSE(dialog.Button(1209)->isEnabled());
    // Rows 0 and 2 are a.nfo and a.par; a.rar and b.txt are left. Picking rows that do not adjoin
    // shows that removing the first does not shift the second.
    SelectRows(dialog.Attachments(), {0, 2});
    EXPECT_TRUE(dialog.Button(1209)->isEnabled());
    dialog.Button(1209)->click();
    EXPECT_EQ(Rows(dialog.Attachments()), (QStringList{"a.rar", "b.txt"}));
    EXPECT_EQ(header.attachments.size(), 2u);
    // Nothing is selected after the removal, so the button has to go grey again.
    EXPECT_FALSE(dialog.Button(1209)->isEnabled());
}

TEST_F(CMsgHeadTest, AddAttachmentRemembersTheFolder)
{
    const std::string folder = Path("data");
    // Creates empty files for the file dialog to find. The folder must exist already, since fopen
    // creates a file but no directory.
    for (const char* name : {"a.par", "a.nfo"})
        std::fclose(std::fopen((folder + "/" + name).c_str(), "w"));
    ComposeHeader header = Header({"alt.binaries.pics"});
    CMsgHead dialog(header, nullptr);
    // Capturing by reference is sound here because the answer runs during the click below, while
    // folder is still alive.
    QueueBoxAnswer([&](QDialog* shown, const ShownBox&) {
        auto* files = qobject_cast<QFileDialog*>(shown);
        EXPECT_NE(files, nullptr);
        files->setDirectory(QString::fromStdString(folder));
        // Several files are named in one string, each in quotes, which is the form QFileDialog's
        // name field uses.
        files->selectFile(QStringLiteral("\"a.par\" \"a.nfo\""));
        return static_cast<int>(QDialog::Accepted);
    });
    dialog.Button(1208)->click();
    EXPECT_EQ(Rows(dialog.Attachments()), (QStringList{"a.nfo", "a.par"}));
    // Zeroed so that a missing value reads as an empty string and fails the comparison.
    char stored[400] = {};
    GetRegString("LastAttach", stored, sizeof stored);
    // Only the beginning is compared, which leaves open what may follow the folder in the stored
    // value.
    EXPECT_EQ(std::string(stored).substr(0, folder.size()), folder);
}

// The warning comes up when the message has an attachment, the option is on and the newsgroups do
// not count as binary. The removal applies a wider test than the warning: alt.bin.misc sets the
// warning off, yet survives when the non-binary groups are removed.
TEST_F(CMsgHeadTest, BinaryGroupWarning)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> newsgroups;
        bool attachment;
        bool warnOn;
        int answer;  // CBinWarn's result; -1 when it must not be shown
        bool accepted;
        // Read for accepted cases alone. After a refusal the header is compared with a fresh one
        // built from the same newsgroups, so an empty list there does not mean an empty header.
        std::vector<const char*> kept;  // the header's newsgroups afterwards
        QStringList boxes;
    };
    const QString noneLeft = QStringLiteral("There were no newsgroups left after the non-binary ones were removed");
    // With three newsgroups and the removal chosen, alt.chat and misc.test go and alt.bin.misc is
    // posted to. With alt.chat alone nothing would remain, so a message box follows and the dialog
    // is not accepted. Result 0, from Escape, has the same effect as cancelling the post.
    const Case cases[] = {
        {"binary group", {"alt.binaries.pics"}, true, true, -1, true, {"alt.binaries.pics"}, {}},
        {"bin, not binar: go ahead", {"alt.bin.misc"}, true, true, CBinWarn::kGoAhead, true, {"alt.bin.misc"}, {}},
        {"bin survives the removal",
         {"alt.bin.misc", "alt.chat", "misc.test"},
         true,
         true,
         CBinWarn::kRemoveNonBinary,
         true,
         {"alt.bin.misc"},
         {}},
        {"shown once for two", {"alt.chat", "misc.test"}, true, true, CBinWarn::kCancelPost, false, {}, {}},
        {"closed with Escape", {"alt.chat"}, true, true, 0, false, {}, {}},
        {"nothing left", {"alt.chat"}, true, true, CBinWarn::kRemoveNonBinary, false, {}, {noneLeft}},
        {"no attachment", {"alt.chat"}, false, true, -1, true, {"alt.chat"}, {}},
        {"warning off", {"alt.chat"}, true, false, -1, true, {"alt.chat"}, {}},
        {"binary group again", {"alt.binaries.pics"}, true, true, -1, true, {"alt.binaries.pics"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, because the option is global and would carry over from the case
        // before.
        cfg.warnPostingBinaries = c.warnOn ? 1 : 0;
        ComposeHeader header = Header(c.newsgroups);
        // News without a file needs a subject, so the "no attachment" case would otherwise fail on
        // that check instead of reaching the one under test.
        header.subject = "files";
        if (c.attachment)
            AddAttachment(&header.attachments, "/files/a.rar", false);
        CMsgHead dialog(header, nullptr);
        // With -1 nothing is queued, and a warning that did appear would show up in the comparison
        // of boxes below.
        if (c.answer >= 0)
            QueueBoxAnswer(c.answer);
        dialog.Button(1)->click();
        // A QDialog that was never finished has result 0, which equals Rejected. The comparison
        // thus says that OK was not accepted, not that the dialog closed.
        EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
        QStringList expected;
        if (c.answer >= 0)
            expected << QStringLiteral("CBinWarn");
        expected << c.boxes;
        EXPECT_EQ(Shown(), expected);
        std::vector<std::string> kept(c.kept.begin(), c.kept.end());
        EXPECT_EQ(NewsgroupNames(header.newsgroups),
                  c.accepted ? kept : NewsgroupNames(Header(c.newsgroups).newsgroups))
            << "a refusal leaves the header's newsgroups alone";
    }
}

// OK needs at least one recipient, and a subject only when newsgroups are posted to without an
// attachment. On refusal the header keeps its old subject, which is empty here.
TEST_F(CMsgHeadTest, ChecksOnOk)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> newsgroups;
        const char* address;
        bool attachment;
        QString subject;
        bool accepted;
        std::string stored;
        QStringList boxes;
    };
    const Case cases[] = {
        {"no recipient", {}, "", false, QStringLiteral("Hi"), false, "", {"You must specify at least one recipient"}},
        {"e-mail without subject", {}, "a@b.example", false, QString(), true, "", {}},
        {"news without subject",
         {"alt.chat"},
         "",
         false,
         QStringLiteral(" \t"),
         false,
         "",
         {"You must specify a subject for the message."}},
        {"news with a file needs no subject", {"alt.binaries.pics"}, "", true, QString(), true, "", {}},
        {"trailing blanks cut", {"alt.chat"}, "", false, QStringLiteral("Caf\u00e9 \t "), true, "Caf\xc3\xa9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposeHeader header = Header(c.newsgroups);
        // Put into the header before the dialog opens, so the recipient check must count what was
        // there already and not just what is typed.
        if (c.address[0] != '\0')
            header.recipients.push_back({c.address});
        if (c.attachment)
            AddAttachment(&header.attachments, "/files/a.rar", false);
        CMsgHead dialog(header, nullptr);
        dialog.Subject()->setText(c.subject);
        dialog.Button(1)->click();
        EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(header.subject, c.stored);
        EXPECT_EQ(Shown(), c.boxes);
    }
}

// Recipients, attachments, identity, signature and custom headers are written to the header as
// they are changed, so Cancel leaves them changed. Subject and newsgroups are held by the dialog
// until OK, so for these two Cancel simply does not copy them.
TEST_F(CMsgHeadTest, CancelUndoesOnlySubjectAndNewsgroups)
{
    QWidget composer;
    ComposeHeader header = Header({"alt.chat"});
    header.subject = "Old";
    CMsgHead dialog(header, &composer);
    // The composer is locked from the moment the dialog is constructed, before it is shown or run.
    EXPECT_FALSE(composer.isEnabled());
    EXPECT_EQ(dialog.Subject()->text(), QStringLiteral("Old"));
    dialog.Subject()->setText(QStringLiteral("New"));
    // Row 0 is alt.chat, the only recipient at this point; taking it out must not reach the
    // header.
    SelectRows(dialog.Recipients(), {0});
    dialog.Button(1210)->click();
    dialog.AddEmailRecipient("a@b.example");
    dialog.AddAttachmentPaths({QStringLiteral("/files/a.rar")});
    Choose(dialog.IdentityBox(), QStringLiteral("Work"));
    // QueueTyped does not fit here: the field is a QPlainTextEdit.
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        shown->findChild<QPlainTextEdit*>(QStringLiteral("1017"))->setPlainText(QStringLiteral("X-A: 1"));
        return static_cast<int>(QDialog::Accepted);
    });
    dialog.Button(1933)->click();
    dialog.Button(2)->click();
    EXPECT_TRUE(composer.isEnabled());
    EXPECT_EQ(header.subject, "Old");
    EXPECT_EQ(NewsgroupNames(header.newsgroups), std::vector<std::string>{"alt.chat"});
    EXPECT_EQ(Addresses(header), std::vector<std::string>{"a@b.example"});
    ASSERT_EQ(header.attachments.size(), 1u);
    EXPECT_EQ(header.identityName, "Work");
    EXPECT_STREQ(header.signature->name, "work sig");
    // The single line comes back with a CR LF at its end, the form in which the header keeps
    // custom lines.
    EXPECT_EQ(header.customHeaders, "X-A: 1\r\n");

    // Re-editing shows what stayed, and the identity is not chosen again by newsgroup.
    Group("alt.chat  (news.zero.example)", kIgSubscribed, {"alt.chat"}, "Default", 0);
    // Cancel has given the composer back, so this second dialog must lock it again although the
    // first object still exists.
    CMsgHead again(header, &composer);
    // alt.chat is listed again because its removal stayed within the cancelled dialog.
    EXPECT_EQ(Rows(again.Recipients()), (QStringList{"a@b.example", "alt.chat"}));
    EXPECT_EQ(Rows(again.Attachments()), QStringList{"a.rar"});
    EXPECT_EQ(again.IdentityBox()->currentText(), QStringLiteral("Work"));
    EXPECT_FALSE(composer.isEnabled());
}

// Locking happens in the constructor, so unlocking cannot depend on OK or Cancel being pressed.
// The composer must be usable again once the dialog object is gone.
TEST_F(CMsgHeadTest, ComposerGivenBackWhenTheDialogNeverRan)
{
    QWidget composer;
    ComposeHeader header = Header({"alt.chat"});
    {
        CMsgHead dialog(header, &composer);
        EXPECT_FALSE(composer.isEnabled());
        QueueBoxAnswer(static_cast<int>(QDialog::Rejected));
        EXPECT_EQ(RunModalDialog(&dialog, QDialog::Accepted), QDialog::Rejected);
    }
    // Checked after the block, when the dialog has been destroyed: the destructor is the last
    // point at which the composer can be given back.
    EXPECT_TRUE(composer.isEnabled());
    {
        auto composerGone = std::make_unique<QWidget>();
        // The dialog is on the stack and outlives this widget. It must therefore not be a Qt child
        // of the composer, which would delete it, and it must notice that the composer is gone
        // before enabling it.
        CMsgHead dialog(header, composerGone.get());
        composerGone.reset();
        dialog.Button(2)->click();  // the window it would give back is gone
    }
}

// Removal takes any selection, editing exactly one address row. Both act on the header's
// recipients at once, while newsgroups change only in the dialog's own set.
TEST_F(CMsgHeadTest, RemoveAndEditRecipients)
{
    ComposeHeader header = Header({"alt.chat", "misc.test"});
    // Recipients already in the header keep their order on opening, b before a; sorting applies to
    // those added later.
    header.recipients = {{"b@x.example"}, {"a@x.example"}};
    CMsgHead dialog(header, nullptr);
    EXPECT_EQ(Rows(dialog.Recipients()), (QStringList{"b@x.example", "a@x.example", "alt.chat", "misc.test"}));
    EXPECT_FALSE(dialog.Button(1210)->isEnabled());
    EXPECT_FALSE(dialog.Button(1555)->isEnabled());
    SelectRows(dialog.Recipients(), {2});
    EXPECT_TRUE(dialog.Button(1210)->isEnabled());
    EXPECT_FALSE(dialog.Button(1555)->isEnabled()) << "a newsgroup row";
    SelectRows(dialog.Recipients(), {0, 1});
    EXPECT_FALSE(dialog.Button(1555)->isEnabled()) << "two rows";
    SelectRows(dialog.Recipients(), {1});
    EXPECT_TRUE(dialog.Button(1555)->isEnabled());

    // A doubtful edit is refused and shown again; a sound one replaces the address.
    QueueTyped(QStringLiteral("new <a>@x.example"));
    QueueOk();
    QueueTyped(QStringLiteral("new@x.example"));
    dialog.Button(1555)->click();
    EXPECT_EQ(Shown(), (QStringList{"CEditAddr", kInvalid, "CEditAddr"}));
    EXPECT_EQ(Rows(dialog.Recipients()), (QStringList{"b@x.example", "new@x.example", "alt.chat", "misc.test"}));
    // The edited address keeps its place in the rows and in the header's list.
    EXPECT_EQ(Addresses(header), (std::vector<std::string>{"b@x.example", "new@x.example"}));

    // Emptied: removed as "Remove recipient" does.
    SelectRows(dialog.Recipients(), {0});
    QueueTyped(QString());
    dialog.Button(1555)->click();
    EXPECT_EQ(Addresses(header), std::vector<std::string>{"new@x.example"});
    EXPECT_FALSE(dialog.Button(1555)->isEnabled());

    SelectRows(dialog.Recipients(), {0, 2});
    dialog.Button(1210)->click();
    EXPECT_EQ(Rows(dialog.Recipients()), QStringList{"alt.chat"});
    EXPECT_TRUE(header.recipients.empty());
    // Newsgroups() is the dialog's working set, compared here with the header's set, which still
    // holds both newsgroups.
    EXPECT_EQ(NewsgroupNames(dialog.Newsgroups()), std::vector<std::string>{"alt.chat"});
    EXPECT_EQ(NewsgroupNames(header.newsgroups), (std::vector<std::string>{"alt.chat", "misc.test"}))
        << "the header's set changes on OK only";
    EXPECT_FALSE(dialog.Button(1210)->isEnabled());
}

// Confirm shows the address until it is sound, empty or cancelled. Emptying it counts as confirmed
// and yields an empty address; Cancel returns false and leaves the caller's string alone.
TEST_F(CMsgHeadTest, ConfirmAddress)
{
    struct Case
    {
        const char* given;
        // A null entry means Cancel only where confirmed is false. Where confirmed is true, as in
        // the control character case, it stands for typing an empty text.
        std::vector<QString> typed;  // one a showing; null for Cancel
        bool confirmed;
        std::string result;
        int refusals;
    };
    const Case cases[] = {
        {"spam@x.example", {QStringLiteral("spam@x.example")}, true, "spam@x.example", 0},
        {"a b@c.example", {QStringLiteral("a b@c.example"), QStringLiteral("ab@c.example")}, true, "ab@c.example", 1},
        {"<a>b@c",
         {QStringLiteral("<a>b@c"), QStringLiteral("b@c"), QStringLiteral("b@c.example")},
         true,
         "b@c.example",
         2},
        {"x\x01@c.example", {QStringLiteral("x\u0001@c.example"), QString()}, true, "", 1},
        {"x@c.example", {QString()}, false, "x@c.example", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        for (size_t i = 0; i < c.typed.size(); ++i) {
            if (c.typed[i].isNull() && !c.confirmed)
                QueueBoxAnswer(static_cast<int>(QDialog::Rejected));
            else
                QueueTyped(c.typed[i].isNull() ? QStringLiteral("") : c.typed[i]);
            // Every showing but the last is refused, so a message box stands between two showings:
            // n texts need n - 1 of these answers.
            if (i + 1 < c.typed.size())
                QueueOk();  // the refusal's box
        }
        std::string address = c.given;
        EXPECT_EQ(CEditAddr::Confirm(nullptr, &address), c.confirmed);
        EXPECT_EQ(address, c.result);
        EXPECT_EQ(Shown().count(kInvalid), c.refusals);
    }
    // The given text is shown as it is, and an unchanged one keeps its bytes.
    CEditAddr dialog("caf\xe9@x.example");
    // The lone byte e9 is not valid UTF-8, yet it appears as the accented letter. Going back it
    // must be that one byte again and not the two bytes UTF-8 would use.
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("caf\u00e9@x.example"));
    EXPECT_EQ(dialog.Address(), "caf\xe9@x.example");
}

// "Newsgroups" and "Interest groups" run their real dialogs over the
// dialog's own newsgroup set: what is picked there (only what the posting
// server carries) shows among the recipients and reaches the header on OK.
TEST_F(CMsgHeadTest, NewsgroupAndInterestGroupPicksComeBackIntoTheRecipients)
{
    // Server 0 carries alt.chat but not three.only, so picking this group there may add just the
    // first.
    Group("Pictures", kIgInterest, {"alt.chat", "three.only"}, "");
    ComposeHeader header = Header({"alt.bin.misc"});
    // Needed for the OK at the end: news without an attachment is refused when the subject is
    // empty.
    header.subject = "Plans";
    CMsgHead dialog(header, nullptr);
    EXPECT_EQ(Rows(dialog.Recipients()), QStringList{"alt.bin.misc"});

    // Newsgroups: alt.bin.misc unselected, misc.test selected among all.
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* picker = qobject_cast<CNGList*>(shown);
        EXPECT_NE(picker, nullptr);
        // googletest's ASSERT macros return nothing and cannot be used in a lambda that returns a
        // value, hence the check by hand. int() is needed because all returns of the lambda must
        // have the same type as result().
        if (picker == nullptr)
            return int(QDialog::Rejected);
        EXPECT_EQ(picker->windowTitle(), QStringLiteral("Select newsgroups to which this message should be posted"));
        // The list needs a real size and a shown window before ClickNewsgroup can work out where a
        // row lies.
        picker->resize(900, 500);
        picker->show();
        // With the timer stopped, nothing it drives can run between the steps below.
        picker->Picker()->Timer()->stop();
        // The header already has a newsgroup, and the picker opens on the selected ones.
        // alt.bin.misc can be clicked here; misc.test is not in this category, so the next step
        // has to switch to all newsgroups.
        EXPECT_EQ(picker->Picker()->CategoryName(), "Selected newsgroups");
        ClickNewsgroup(picker, "alt.bin.misc");
        picker->UnselectButton()->click();
        picker->Picker()->ChooseCategory(NgCategoryHead());
        EXPECT_EQ(picker->Picker()->CategoryName(), "All newsgroups");
        ClickNewsgroup(picker, "misc.test");
        picker->SelectButton()->click();
        // Ends the dialog, so result() must be read after this click.
        picker->FinishedButton()->click();
        return picker->result();
    });
    dialog.Button(1204)->click();
    EXPECT_EQ(Shown(), QStringList{"CNGList"});
    EXPECT_EQ(Rows(dialog.Recipients()), QStringList{"misc.test"});

    // Interest groups: the group's newsgroups that server 0 carries.
    QueueBoxAnswer([](QDialog* shown, const ShownBox&) {
        auto* groups = qobject_cast<CIgMhDlg*>(shown);
        EXPECT_NE(groups, nullptr);
        if (groups == nullptr)
            return int(QDialog::Rejected);
        groups->show();
        EXPECT_EQ(groups->List()->topLevelItemCount(), 1);
        QTreeWidget* list = groups->List();
        // The middle of the item's rectangle is in viewport coordinates, as ClickAt expects, and
        // is valid once the dialog is shown.
        ClickAt(list->viewport(), list->visualItemRect(list->topLevelItem(0)).center());
        EXPECT_TRUE(groups->SelectButton()->isEnabled());
        groups->SelectButton()->click();
        return groups->result();
    });
    dialog.Button(1206)->click();
    EXPECT_EQ(Shown(), QStringList{"CIgMhDlg"});
    QStringList rows = Rows(dialog.Recipients());
    // Sorted because the order in which the picks arrive is not what this test is about.
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"alt.chat", "misc.test"}));
    // The group is added to what was there: misc.test stays from the first pick, alt.chat is new,
    // three.only is left out.
    EXPECT_EQ(NewsgroupNames(dialog.Newsgroups()), (std::vector<std::string>{"alt.chat", "misc.test"}));
    EXPECT_EQ(NewsgroupNames(header.newsgroups), std::vector<std::string>{"alt.bin.misc"})
        << "the header's set changes on OK only";

    dialog.Button(1)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(NewsgroupNames(header.newsgroups), (std::vector<std::string>{"alt.chat", "misc.test"}));
    EXPECT_TRUE(Shown().isEmpty());
}

// Lines are kept with CR LF in the header and shown with plain line feeds in the edit field.
// Store() converts back and tidies the text; Cancel must not store at all.
TEST_F(CMsgHeadTest, CustomHeaderLines)
{
    ComposeHeader header;
    header.customHeaders = "X-A: 1\r\nX-B: 2\r\n";
    {
        CAddHeadr shown(header);
        EXPECT_EQ(shown.Edit()->toPlainText(), QStringLiteral("X-A: 1\nX-B: 2\n"));
        CMsgHead dialog(header, nullptr);
        // Changes the text and then rejects, so a dialog that stored while typing would be caught.
        QueueBoxAnswer([](QDialog* addHeaders, const ShownBox&) {
            addHeaders->findChild<QPlainTextEdit*>(QStringLiteral("1017"))->setPlainText(QStringLiteral("changed"));
            return static_cast<int>(QDialog::Rejected);
        });
        dialog.Button(1933)->click();
        EXPECT_EQ(Shown(), QStringList{"CAddHeadr"});
        EXPECT_EQ(header.customHeaders, "X-A: 1\r\nX-B: 2\r\n") << "Cancel keeps the text";
    }
    CAddHeadr dialog(header);
    // Blanks around a line and empty lines are dropped, and each line left gets a CR LF: six line
    // feeds' worth of input becomes the two lines X-C and X-D.
    dialog.Edit()->setPlainText(QStringLiteral("\n  X-C: 3  \n\n  X-D: 4\n\n"));
    dialog.Store();
    EXPECT_EQ(header.customHeaders, "X-C: 3\r\nX-D: 4\r\n");
    CAddHeadr emptied(header);
    // Nothing but blanks must give an empty string, not a lone line end.
    emptied.Edit()->setPlainText(QStringLiteral(" \n "));
    emptied.Store();
    EXPECT_EQ(header.customHeaders, "");
}

// A click sets the dialog's result even though the dialog was never run, so the buttons can be
// checked without a queued answer.
TEST_F(CMsgHeadTest, BinaryWarningDialog)
{
    const struct
    {
        int id;
        int result;
    } cases[] = {{2353, CBinWarn::kCancelPost}, {2354, CBinWarn::kGoAhead}, {1969, CBinWarn::kRemoveNonBinary}};
    for (const auto& c : cases) {
        CBinWarn dialog;
        dialog.Button(c.id)->click();
        EXPECT_EQ(dialog.result(), c.result) << c.id;
    }
    cfg.warnPostingBinaries = 1;
    CBinWarn dialog;
    // The setting is written at each click, without waiting for a button that closes the dialog.
    // Ticking the box turns the warning off (0), clearing it turns the warning on (1).
    dialog.DontWarnBox()->click();
    EXPECT_EQ(static_cast<int>(cfg.warnPostingBinaries), 0);
    dialog.DontWarnBox()->click();
    EXPECT_EQ(static_cast<int>(cfg.warnPostingBinaries), 1);
}

// An identity named by the header comes first, then a subscribed group of one of the newsgroups,
// then any group that contains one, and a choice made by the user is not overruled.
TEST_F(CMsgHeadTest, IdentityChosenByNewsgroup)
{
    Identity home;
    CopyString(home.name, "Home", sizeof home.name);
    home.Insert();
    Group("Pictures", kIgInterest, {"misc.test", "alt.chat"}, "Home");
    Group("alt.chat  (news.zero.example)", kIgSubscribed, {"alt.chat"}, "Work", 0);
    struct Case
    {
        const char* name;
        std::vector<const char*> newsgroups;
        const char* headerIdentity;
        QString identity;
    };
    // alt.chat is in both groups, and "Pictures" with "Home" was inserted first; "Work" still wins
    // because its group is a subscribed one. misc.test is in "Pictures" alone and gives "Home".
    const Case cases[] = {
        {"a subscribed group decides first", {"alt.chat", "misc.test"}, "", QStringLiteral("Work")},
        {"else any group containing it", {"misc.test"}, "", QStringLiteral("Home")},
        {"the header's choice stays", {"alt.chat"}, "Default", QStringLiteral("Default")},
    };
    // Names no existing identity, so "Work" and "Home" can only have come from the groups.
    cfg.currentIdentity.Set("Gone");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposeHeader header = Header(c.newsgroups);
        header.identityName = c.headerIdentity;
        CMsgHead dialog(header, nullptr);
        EXPECT_EQ(dialog.IdentityBox()->currentText(), c.identity);
    }
    // Once the user chose, newsgroups added later do not change it.
    ComposeHeader header = Header({});
    CMsgHead dialog(header, nullptr);
    Choose(dialog.IdentityBox(), QStringLiteral("Default"));
    // Set after the dialog was opened: it works on the header itself and reads the current group
    // when AddCurrentGroup is called. The group asks for "Work", which must not replace the choice
    // just made.
    header.currentGroup = Group("chat", kIgSubscribed, {"alt.chat"}, "Work", 0);
    dialog.AddCurrentGroup();
    EXPECT_EQ(dialog.IdentityBox()->currentText(), QStringLiteral("Default"));
}

// An interest group adds those of its newsgroups that the posting server carries and warns when
// there are none. A subscribed newsgroup moves the message to its own server instead. For an
// e-mail group the button stays disabled.
TEST_F(CMsgHeadTest, CurrentGroup)
{
    igclass* pictures = Group("Pictures", kIgInterest, {"misc.test", "three.only"}, "");
    igclass* elsewhere = Group("Elsewhere", kIgInterest, {"three.only"}, "");
    igclass* subscribed = Group("three.only  (news.three.example)", kIgSubscribed, {"three.only"}, "", 3);
    igclass* mail = Group("Mail", kIgEmail, {}, "");
    // The text names the server chosen for posting, here server 0 by its address.
    const QString warning = QStringLiteral(
        "Warning: The interest group(s) you added do not contain any newsgroups that are available on the news "
        "server you selected for posting (news.zero.example).");
    struct Case
    {
        const char* name;
        igclass* group;
        bool enabled;
        QStringList rows;
        int server;
        QStringList boxes;
    };
    // Of "Pictures", misc.test is on server 0 and three.only is not, so one row appears and no
    // warning. "Elsewhere" has three.only alone and gives the warning and no row.
    const Case cases[] = {
        {"interest group", pictures, true, {"misc.test"}, 0, {}},
        {"none carried", elsewhere, true, {}, 0, {warning}},
        {"subscribed newsgroup moves the server", subscribed, true, {"three.only"}, 3, {}},
        {"other kinds", mail, false, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposeHeader header = Header({});
        header.currentGroup = c.group;
        CMsgHead dialog(header, nullptr);
        // Button numbers belong to their dialog: 1969 here adds the current group, while in
        // CBinWarn it removes the non-binary newsgroups.
        EXPECT_EQ(dialog.Button(1969)->isEnabled(), c.enabled);
        if (c.enabled)
            dialog.Button(1969)->click();
        EXPECT_EQ(Rows(dialog.Recipients()), c.rows);
        EXPECT_EQ(header.serverId, c.server);
        EXPECT_EQ(Shown(), c.boxes);
    }
}

// The two remailer boxes need the general option and a remailer that can do the job. "relay" has
// an e-mail address, but its usenet side is switched on without one, so that box stays disabled.
TEST_F(CMsgHeadTest, OptionBoxes)
{
    Remailer remailer;
    CopyString(remailer.name, "relay", sizeof remailer.name);
    remailer.emailEnabled = 1;
    CopyString(remailer.emailAddress, "relay@x.example", sizeof remailer.emailAddress);
    remailer.usenetEnabled = 1;  // without an address
    InsertRemailer(remailer);
    // Selects the remailer by its name, so this must match the one inserted above.
    cfg.privacyText.Set("relay");
    struct Case
    {
        bool privacyOn;
        bool emailBox;
        bool usenetBox;
    };
    for (const Case& c : {Case{false, false, false}, Case{true, true, false}}) {
        SCOPED_TRACE(c.privacyOn);
        cfg.useRemailer = c.privacyOn ? 1 : 0;
        ComposeHeader header = Header({"alt.chat"});
        CMsgHead dialog(header, nullptr);
        EXPECT_EQ(dialog.Check(1087)->isEnabled(), c.emailBox);
        EXPECT_EQ(dialog.Check(1425)->isEnabled(), c.usenetBox);
    }
    // The setting provides the starting state of the box and of the header. A click then changes
    // both the header and the setting.
    cfg.composerOption261 = 1;
    ComposeHeader header = Header({"alt.chat"});
    CMsgHead dialog(header, nullptr);
    EXPECT_TRUE(dialog.Check(1999)->isChecked());
    EXPECT_TRUE(header.noArchive);
    dialog.Check(1999)->click();
    EXPECT_FALSE(header.noArchive);
    EXPECT_EQ(static_cast<int>(cfg.composerOption261), 0) << "the default of later messages";
    Choose(dialog.SignatureBox(), QStringLiteral("plain"));
    EXPECT_STREQ(header.signature->name, "plain");
    // A signature picked by hand is also remembered for later messages.
    EXPECT_EQ(cfg.attributionText.Get(), "plain");
}

// The three combos show lists that can change while the dialog is open. After a managing dialog
// ends, its combo must be filled again and the header must still refer to an entry that exists.
TEST_F(CMsgHeadTest, IdentitiesSignaturesAndAccountsAreManagedHere)
{
    EmailAccount home;
    CopyString(home.name, "Home mail", sizeof home.name);
    home.Insert();
    ComposeHeader header = Header({"alt.chat"});
    CMsgHead dialog(header, nullptr);
    // The account that is there after loading, plus "Home mail".
    EXPECT_EQ(dialog.AccountBox()->count(), 2);
    Choose(dialog.AccountBox(), QStringLiteral("Home mail"));
    EXPECT_EQ(header.accountName, "Home mail");

    // "Identities": the sheet adds one; the combo is filled again, the choice kept.
    Choose(dialog.IdentityBox(), QStringLiteral("Work"));
    // Stands in for the user's work in the sheet: it changes the identity list directly and
    // reports OK, without touching the sheet's own fields.
    QueueBoxAnswer([](QDialog*, const ShownBox&) {
        Identity added;
        CopyString(added.name, "Added", sizeof added.name);
        added.Insert();
        return static_cast<int>(QDialog::Accepted);
    });
    dialog.Button(2199)->click();
    EXPECT_EQ(Shown(), QStringList{"CIdProp"});
    EXPECT_NE(dialog.IdentityBox()->findText(QStringLiteral("Added")), -1);
    EXPECT_EQ(dialog.IdentityBox()->currentText(), QStringLiteral("Work"));
    // Filling the combo again must not count as a new choice that would change the signature.
    EXPECT_STREQ(header.signature->name, "work sig");

    // "Signatures": the list loses the header's signature and gains one; the
    // combo is filled again and the remembered signature (tag 171) taken.
    cfg.attributionText.Set("plain");
    QueueBoxAnswer([](QDialog*, const ShownBox&) {
        // The header points at this very entry. Once it has left the list, the dialog has to put
        // another signature in its place.
        Signature::Unlink(FindSignature("work sig"));
        AddSignature("fresh");
        return static_cast<int>(QDialog::Accepted);
    });
    dialog.Button(1689)->click();
    EXPECT_EQ(Shown(), QStringList{"CSigList"});
    QStringList names;
    for (int i = 0; i < dialog.SignatureBox()->count(); ++i)
        names << dialog.SignatureBox()->itemText(i);
    // "fresh" was added last but comes before "plain": the combo follows the names, with "(none)"
    // on top.
    EXPECT_EQ(names, (QStringList{"(none)", "fresh", "plain"}));
    EXPECT_STREQ(header.signature->name, "plain");
    EXPECT_FALSE(AreSignaturesChanged()) << "saved after the list";
}

// The picture a user sees: a follow-up with an e-mail copy and two files.
TEST_F(CMsgHeadTest, Picture)
{
    ComposeHeader header = Header({"alt.binaries.pics", "alt.chat"});
    header.subject = "Re: Owls at dusk";
    header.recipients.push_back({"ann@news.example"});
    for (const char* path : {"/files/owls.rar", "/files/owls.nfo"})
        AddAttachment(&header.attachments, path, false);
    CMsgHead dialog(header, nullptr);
    dialog.show();
    // Lets the event loop run until the window is up, so that the grab below shows a dialog that
    // has been laid out.
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.isVisible(); }));
    const QString artifact = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/vantle-msghead.png");
    // The picture is not compared with anything; the test fails if it cannot be written. The macro
    // must expand to a string literal, as QStringLiteral accepts nothing else.
    EXPECT_TRUE(dialog.grab().save(artifact));
}

}  // namespace
