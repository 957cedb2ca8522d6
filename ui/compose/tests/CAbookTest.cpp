// The address book's windows: the entry editor's pages and Cancel, adding a
// sender, and the book window's Remove, "Mail to", selection mode, import
// errors, and a book opened again inside the window (one shared session).
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <string>
#include <vector>

#include "compose/AddressBook.h"
#include "core/tests/TempFolderFixture.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/CAbEntry.h"
#include "ui/compose/CAbook.h"
#include "ui/compose/tests/ComposerProbe.h"

namespace {

class CAbookTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        InstallQtWindowServices(nullptr);
        std::filesystem::create_directories(Path("data"));
        UseDataFolder("data");
        ResetAddressBookForTests();
    }
    void TearDown() override
    {
        ResetAddressBookForTests();
        RemoveQtWindowServices();
        TempFolderFixture::TearDown();
    }

    // Saves a book of these "name|address" entries.
    static void Store(const std::vector<std::string>& entries)
    {
        AddressBookSession session;
        for (const std::string& text : entries) {
            auto entry = std::make_unique<AddressEntry>();
            const size_t bar = text.find('|');
            entry->SetText(kAbName, text.substr(0, bar));
            entry->SetText(kAbAddress, text.substr(bar + 1));
            session.Book().Insert(std::move(entry));
        }
    }
    static std::vector<std::string> Stored()
    {
        AddressBookSession session;
        std::vector<std::string> entries;
        for (const auto& entry : session.Book().GetEntries())
            entries.push_back(entry->Name() + "|" + entry->Address());
        return entries;
    }
    static std::vector<std::string> Addresses(const RecipientList& list)
    {
        std::vector<std::string> addresses;
        for (const RecipientNode& node : list)
            addresses.push_back(node.address);
        return addresses;
    }
    static void Select(CAbook& window, const std::vector<int>& rows)
    {
        QItemSelectionModel* selection = window.List()->selectionModel();
        for (int row : rows)
            selection->select(window.Rows()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static std::vector<std::string> Shown(const CAbook& window)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < window.Rows()->rowCount(); ++row)
            rows.push_back((window.Rows()->At(row).first + "|" + window.Rows()->At(row).address).toStdString());
        return rows;
    }
};

// What the entry gets when the sheet goes: the name typed on Personal and the
// city typed on Home, depending on which pages were left before the close.
TEST_F(CAbookTest, EntryEditorKeepsWhatLeftPagesHold)
{
    const struct
    {
        const char* name;
        bool leavePersonal;
        bool ok;
        const char* wantName;
        const char* wantCity;
    } cases[] = {
        {"Cancel on Personal", false, false, "Ren\xE9", ""},
        {"Cancel after leaving Personal", true, false, "Amy", ""},
        {"OK on Home", true, true, "Amy", "Paris"},
        {"OK on Personal", false, true, "Amy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddressEntry entry;
        // Windows-1252 bytes: an untouched box keeps them as they are.
        entry.SetText(kAbName, "Ren\xE9");
        entry.SetText(kAbAddress, "rene@x.example");
        {
            CAbEntry sheet(&entry, QStringLiteral("Address Book Entry"), nullptr);
            EXPECT_EQ(sheet.Page(0)->Box(1017)->text(), QString::fromUtf8("Ren\xC3\xA9"));
            EXPECT_EQ(sheet.Page(1)->Box(1190)->maxLength(), 148);
            EXPECT_EQ(sheet.Page(0)->Box(1035)->maxLength(), 98);
            EXPECT_EQ(sheet.Page(2)->Box(1017)->maxLength(), 78);
            sheet.Page(0)->Box(1017)->setText(QStringLiteral("Amy"));
            if (c.leavePersonal) {
                sheet.Tabs()->setCurrentIndex(1);
                sheet.Page(1)->Box(1030)->setText(QStringLiteral("Paris"));
            }
            if (c.ok)
                sheet.accept();
            else
                sheet.reject();
        }
        EXPECT_EQ(entry.Name(), c.wantName);
        EXPECT_EQ(entry.Text(kAbHomeCity), c.wantCity);
        EXPECT_EQ(entry.Address(), "rene@x.example");
        EXPECT_FALSE(entry.hasNote);
    }
}

TEST_F(CAbookTest, AddingASender)
{
    Store({"Amy|amy@x.example"});
    const std::string before = ReadText(Path("data/Address.dat"));
    ScopedBoxScript script;
    // In the book already, in other letter case: no editor.
    EXPECT_FALSE(AddAddressBookEntry(nullptr, "Amy", "AMY@x.example", "", ""));
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
    // Cancel: the book and its file stay as they were.
    QueueBoxAnswer(QDialog::Rejected);
    EXPECT_TRUE(AddAddressBookEntry(nullptr, "Bob", "bob@x.example", "alt.test", "Hello"));
    EXPECT_EQ(ReadText(Path("data/Address.dat")), before);
    // OK: the organization and the note are the group and the subject.
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        auto* sheet = qobject_cast<CAbEntry*>(dialog);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Address Book Entry"));
        EXPECT_EQ(sheet->Page(0)->Box(1024)->text(), QStringLiteral("alt.test"));
        EXPECT_EQ(sheet->Page(3)->NoteBox()->toPlainText(), QStringLiteral("Hello"));
        sheet->accept();
        return sheet->result();
    });
    EXPECT_TRUE(AddAddressBookEntry(nullptr, "Bob", "bob@x.example", "alt.test", "Hello"));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Amy|amy@x.example", "Bob|bob@x.example"}));
    EXPECT_EQ(OpenAddressBookSessions(), 0);
}

TEST_F(CAbookTest, RemoveTakesExactlyTheSelectedRows)
{
    Store({"Amy|amy@x.example", "Bob|bob@x.example", "Cy|cy@x.example", "Dee|dee@x.example", "|eve@x.example"});
    {
        CAbook window(nullptr);
        EXPECT_EQ(Shown(window), (std::vector<std::string>{"Amy|amy@x.example", "Bob|bob@x.example", "Cy|cy@x.example",
                                                           "Dee|dee@x.example", "eve@x.example|eve@x.example"}));
        EXPECT_FALSE(window.Button(1223)->isEnabled());
        Select(window, {0, 2, 4});
        EXPECT_TRUE(window.Button(1223)->isEnabled());
        window.Button(1223)->click();
        EXPECT_EQ(Shown(window), (std::vector<std::string>{"Bob|bob@x.example", "Dee|dee@x.example"}));
        for (int id : {1221, 1222, 1223})
            EXPECT_FALSE(window.Button(id)->isEnabled()) << id;
        // Saved at once, before the window goes.
        EXPECT_FALSE(window.Book().IsChanged());
    }
    EXPECT_EQ(OpenAddressBookSessions(), 0);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Bob|bob@x.example", "Dee|dee@x.example"}));
}

TEST_F(CAbookTest, MailToHandsTheAddressesSecondFirst)
{
    Store({"Amy|amy@x.example", "Bob|bob@x.example", "Cy|cy@x.example"});
    CAbook window(nullptr);
    ScopedBoxScript script;
    Select(window, {0, 2});
    window.Button(1221)->click();
    EXPECT_EQ(Addresses(window.MailedRecipients()), (std::vector<std::string>{"cy@x.example", "amy@x.example"}));
    // The composer gets them, in that order; the book waits for it.
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("CMsgHead"));
    const QList<CEditMsg*> composers = OpenComposers();
    ASSERT_EQ(composers.size(), 1);
    EXPECT_EQ(Addresses(composers[0]->Header().recipients),
              (std::vector<std::string>{"cy@x.example", "amy@x.example"}));
    EXPECT_FALSE(window.isEnabled());
    CloseComposers();
    EXPECT_TRUE(window.isEnabled());
    EXPECT_FALSE(window.Button(1221)->isEnabled());
    EXPECT_EQ(window.Rows()->rowCount(), 3);
}

// The book runs modal; the composer its "Mail to" starts takes keys and
// menus all the same, and gives the book back when it goes.
TEST_F(CAbookTest, AComposerStartedFromTheModalBookIsUsable)
{
    Store({"Amy|amy@x.example"});
    CAbook window(nullptr);
    window.setWindowModality(Qt::ApplicationModal);
    window.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &window);
    ScopedBoxScript script;
    Select(window, {0});
    window.Button(1221)->click();
    const QList<CEditMsg*> composers = OpenComposers();
    ASSERT_EQ(composers.size(), 1);
    CEditMsg* composer = composers[0];
    EXPECT_FALSE(window.isEnabled());
    // Keys reach the body through the window system, as typing does.
    composer->Body()->setFocus();
    ASSERT_NE(composer->windowHandle(), nullptr);
    for (char c : std::string("Hi Amy"))
        QTest::keyClick(composer->windowHandle(), c);
    EXPECT_EQ(composer->Body()->toPlainText(), QStringLiteral("Hi Amy"));
    CloseComposers();
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), &window);
    window.hide();
}

TEST_F(CAbookTest, SelectionModeHandsOverTheListAndCloses)
{
    Store({"Amy|amy@x.example", "Bob|bob@x.example", "Cy|cy@x.example"});
    ScopedBoxScript script;
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        auto* window = qobject_cast<CAbook*>(dialog);
        Select(*window, {1, 2});
        window->Button(1221)->click();
        return window->result();
    });
    RecipientList chosen;
    EXPECT_TRUE(ChooseAddressBookRecipients(nullptr, chosen));
    EXPECT_EQ(Addresses(chosen), (std::vector<std::string>{"cy@x.example", "bob@x.example"}));
    // Nothing was composed: the only window shown is the book.
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].dialog);
    // Close hands over nothing.
    QueueBoxAnswer(QDialog::Rejected);
    RecipientList untouched = {RecipientNode{"kept@x.example"}};
    EXPECT_FALSE(ChooseAddressBookRecipients(nullptr, untouched));
    EXPECT_EQ(Addresses(untouched), (std::vector<std::string>{"kept@x.example"}));
}

// A book opened inside the window (a composer's header dialog) shares the
// entries the window's rows name; the window fills again when it is given
// back, and its Edit works on what the inner window left.
TEST_F(CAbookTest, NestedBookSharesTheSession)
{
    Store({"Amy|amy@x.example", "Bob|bob@x.example"});
    CAbook outer(nullptr);
    Select(outer, {0});
    outer.setEnabled(false);
    ScopedBoxScript script;
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        auto* inner = qobject_cast<CAbook*>(dialog);
        EXPECT_EQ(OpenAddressBookSessions(), 2);
        Select(*inner, {0});
        inner->Button(1223)->click();  // Amy goes
        Select(*inner, {0});
        inner->Button(1221)->click();
        return inner->result();
    });
    RecipientList chosen;
    EXPECT_TRUE(ChooseAddressBookRecipients(&outer, chosen));
    EXPECT_EQ(Addresses(chosen), (std::vector<std::string>{"bob@x.example"}));
    EXPECT_EQ(OpenAddressBookSessions(), 1);
    outer.setEnabled(true);
    EXPECT_EQ(Shown(outer), (std::vector<std::string>{"Bob|bob@x.example"}));
    Select(outer, {0});
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        auto* sheet = qobject_cast<CAbEntry*>(dialog);
        sheet->Page(0)->Box(1017)->setText(QStringLiteral("Bobby"));
        sheet->accept();
        return sheet->result();
    });
    outer.Button(1222)->click();
    EXPECT_EQ(Shown(outer), (std::vector<std::string>{"Bobby|bob@x.example"}));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Bobby|bob@x.example"}));
}

TEST_F(CAbookTest, ImportShowsNamesAsTheyAreAndItsErrorsInABox)
{
    CAbook window(nullptr);
    ScopedBoxScript script;
    WriteText(Path("good.csv"), "Name,E-mail Address\r\n<b>Bold</b>,bold@x.example\r\n");
    window.ImportFile(Path("good.csv"));
    EXPECT_EQ(Shown(window), (std::vector<std::string>{"<b>Bold</b>|bold@x.example"}));
    WriteText(Path("bad.csv"), "Full Name,Mail\r\nAmy,amy@x.example\r\n");
    window.ImportFile(Path("bad.csv"));
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("File contains no recognized field names in the first record"));
    EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Error);
}

// The entry editor opens wide enough for its boxes to show a good part of an
// entry, and each page's boxes take most of the sheet's width, as opened and
// when the user widens it.
TEST_F(CAbookTest, EntryEditorBoxesUseTheSheetsWidth)
{
    AddressEntry entry;
    entry.SetText(kAbName, "Owlsley, Cleo");
    entry.SetText(kAbAddress, "cleo@owls.example");
    CAbEntry sheet(&entry, QStringLiteral("Address Book Entry"), nullptr);
    sheet.show();
    ASSERT_TRUE(RunEventsUntil([&] { return sheet.isVisible(); }));
    const QString picture = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/vantle-abentry.png");
    EXPECT_TRUE(sheet.grab().save(picture));
    const int opened = sheet.width();
    for (int width : {opened, opened * 3 / 2}) {
        sheet.resize(width, sheet.height());
        for (int index = 0; index < sheet.Tabs()->count(); ++index) {
            SCOPED_TRACE(sheet.Tabs()->tabText(index).toStdString() + " at " + std::to_string(width));
            sheet.Tabs()->setCurrentIndex(index);
            CAbPage* page = sheet.Page(index);
            ASSERT_TRUE(RunEventsUntil([&] { return page->isVisible() && page->width() > width / 2; }));
            QList<QWidget*> boxes;
            for (QLineEdit* box : page->findChildren<QLineEdit*>())
                boxes.push_back(box);
            if (page->NoteBox() != nullptr)
                boxes.push_back(page->NoteBox());
            ASSERT_FALSE(boxes.isEmpty());
            for (const QWidget* box : boxes) {
                EXPECT_GT(box->width(), sheet.width() / 2) << box->objectName().toStdString();
                EXPECT_GE(box->width(), box->fontMetrics().averageCharWidth() * 30) << box->objectName().toStdString();
            }
        }
    }
}

TEST_F(CAbookTest, ProtectBoxStoresTheFlag)
{
    {
        CAbook window(nullptr);
        EXPECT_FALSE(window.ProtectBox()->isHidden());
        EXPECT_FALSE(window.ProtectBox()->isChecked());
        window.ProtectBox()->click();
    }
    AddressBookSession session;
    EXPECT_TRUE(session.Book().IsProtected());
}

// The long protection box lies under the rows, which keep most of the
// window's width (beside the buttons it squeezed them to a sliver).
TEST_F(CAbookTest, ProtectBoxSitsUnderTheRows)
{
    Store({"Amy|amy@x.example", "Bob|bob@x.example"});
    CAbook window(nullptr);
    window.show();  // lays the window out
    const QRect rows = window.List()->geometry();
    const QRect box = window.ProtectBox()->geometry();
    EXPECT_GE(box.top(), rows.bottom()) << box.top() << " " << rows.bottom();
    EXPECT_GT(rows.width(), window.width() / 2) << rows.width() << " of " << window.width();
}

}  // namespace
