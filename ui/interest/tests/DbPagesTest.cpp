// The settings pages of the duplicate databases and the blocked senders on
// real database files: what they list, what deleting removes, what leaving
// stores, and the boxes they ask.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Registry.h"
#include "ui/interest/CAddBlock.h"
#include "ui/interest/CBlkOld.h"
#include "ui/interest/CCfgBlock.h"
#include "ui/interest/CCfgDup.h"
#include "ui/interest/CCfgDupMs.h"
#include "ui/interest/CCfgFileSig.h"
#include "ui/interest/tests/DbPagesFixture.h"

namespace {

using DbPages = DbPagesFixture;

// Replaces a field's text as typing does: each key goes through the field's
// key handling, so it notices the edit.
void Type(QLineEdit* field, const char* text)
{
    // With everything selected, the first key typed replaces the old text instead of adding to it.
    field->selectAll();
    // An empty text would send no key at all in the loop below, so Delete removes the selection.
    if (*text == '\0') {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &press);
    }
    for (const char* c = text; *c != '\0'; ++c) {
        // The key code is 0 because the field inserts the event's text; the code matters only for
        // keys such as Delete.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(*c)));
        QCoreApplication::sendEvent(field, &press);
    }
}

// One digest of 20 bytes made from a number.
void Digest(int n, unsigned char out[20])
{
    // Repeats the number's four bytes five times, lowest byte first: 7 gives 07 00 00 00 again and
    // again, which the signature list shows as "0700000007000000...".
    for (int i = 0; i < 20; ++i)
        out[i] = static_cast<unsigned char>(n >> (i % 4 * 8));
}

// Adds entries out of order and in mixed case, so that neither the order of insertion nor a plain
// byte comparison would give the expected rows.
TEST_F(DbPages, EachListShowsEveryRowSortedWithItsKeyAsItemData)
{
    ASSERT_TRUE(undupmsg::Add("<b@x>", 0));
    ASSERT_TRUE(undupmsg::Add("<A@x>", 0));
    ASSERT_TRUE(undupmsg::Add("<c\t@x>", 0));
    ASSERT_TRUE(undup::Add("zeta.rar", 1234567, 1));
    ASSERT_TRUE(undup::Add("Alpha.rar", 12, 1));
    unsigned char digest[20];
    Digest(7, digest);
    ASSERT_TRUE(undupcrc::Add(digest, "pic.jpg", 5, 1));
    BlockDb::AddSender("zed@site.example", false);
    BlockDb::AddSender("amy@site.example", false);

    CCfgDupMs messages;
    CCfgDup files;
    CCfgFileSig signatures;
    CCfgBlock senders;
    // The four pages fill side by side, and reading one before its fill has ended could miss rows.
    for (const DbListPage* page : std::initializer_list<const DbListPage*>{&messages, &files, &signatures, &senders})
        ASSERT_TRUE(WaitFilled(*page));
    // Dates are local "%e"; 5 January 2009 in the test's zone.
    char day[32];
    // The expected texts go through the same conversion to local time as the clock's value, so the
    // test does not depend on the time zone of the machine.
    FormatDate(day, "%e", UtcToLocal(Now()));
    char hit[32];
    FormatDate(hit, "%z", UtcToLocal(Now()));
    const std::string d(day);
    EXPECT_EQ(Rows(messages), (std::vector<std::string>{"<A@x>\t" + d, "<b@x>\t" + d, "<c @x>\t" + d}))
        << "case ignored; a tab shown as a blank";
    EXPECT_EQ(Rows(files), (std::vector<std::string>{"Alpha.rar\t12\t" + d, "zeta.rar\t1,234,567\t" + d}));
    EXPECT_EQ(Rows(signatures),
              (std::vector<std::string>{"pic.jpg\t" + d + "\t0700000007000000070000000700000007000000"}));
    EXPECT_EQ(Rows(senders), (std::vector<std::string>{"amy@site.example\t0\t" + std::string(hit),
                                                       "zed@site.example\t0\t" + std::string(hit)}));
    // Each row's item data is its Key.
    std::vector<DupMessageEntry> entries;
    // The entries come in Key order, which is the order of adding: <b@x>, <A@x>, then the one with
    // the tab. That is why the first row shown belongs to entries[1].
    undupmsg::ListByKey(0, 10, &entries);
    std::set<int64_t> keys;
    for (int row = 0; row < messages.List()->GetItemCount(); ++row)
        keys.insert(messages.RowKey(row));
    EXPECT_EQ(keys, (std::set<int64_t>{entries[0].key, entries[1].key, entries[2].key}));
    EXPECT_EQ(messages.RowKey(0), entries[1].key) << "<A@x> was added second";
}

// The six names are chosen so that deleting by text would hit the wrong rows; the Key held as item
// data tells even two equal names apart.
TEST_F(DbPages, DeletingSelectedRowsRemovesExactlyThoseRows)
{
    // With the key read from the row text (before its first tab), the name
    // with a tab would delete "a"; the same name twice is two rows.
    for (const char* name : {"a", "a\tb.rar", "b.rar", "same.rar", "same.rar", "keep.zip"})
        ASSERT_TRUE(undup::Add(name, 1, 1));
    CCfgDup page;
    ASSERT_TRUE(WaitFilled(page));
    ASSERT_EQ(Rows(page).size(), 6u);
    EXPECT_FALSE(page.DeleteButton()->isEnabled());
    // Read before the deletion, since the Keys of removed rows are needed for the selection.
    // Indexes 0 to 5 follow the order of the names above.
    std::vector<DupFileEntry> entries;
    undup::ListByKey(0, 10, &entries);
    // Select "a b.rar", "b.rar" and the second "same.rar" (by Key).
    for (int row = 0; row < page.List()->GetItemCount(); ++row) {
        const int64_t key = page.RowKey(row);
        if (key == entries[1].key || key == entries[2].key || key == entries[4].key)
            page.List()->SelectItem(row, true);
    }
    // The selection was made from code, so the buttons are brought up to date by hand before
    // Delete is expected to be enabled.
    page.UpdateButtons();
    ASSERT_TRUE(page.DeleteButton()->isEnabled());
    page.DeleteButton()->click();
    // The file itself must have lost the three rows, not just the list. Key order leaves entries
    // 0, 3 and 5.
    EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT FileName FROM DupFiles ORDER BY Key"), "a|same.rar|keep.zip");
    const std::vector<std::string> rows = Rows(page);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(0, rows[0].find('\t')), "a");
    EXPECT_EQ(rows[1].substr(0, rows[1].find('\t')), "keep.zip");
    // The list sorts by name, so the surviving "same.rar" stands last although its Key is lower
    // than that of "keep.zip".
    EXPECT_EQ(page.RowKey(2), entries[3].key);
    // The selected rows are gone, so nothing is left for Delete to act on.
    EXPECT_FALSE(page.DeleteButton()->isEnabled());
}

TEST_F(DbPages, EveryOneOfAHundredThousandRowsIsListed)
{
    // Written in one transaction of the test's own, as a long-used database holds them.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DataPath("DupMsg.db").c_str(), &db), SQLITE_OK);
        // One transaction spares SQLite a commit for each of the 100000 inserts.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO DupMessage (MessageID, Date, SibMask) VALUES (?, '20090105140311', 1)", -1,
                           &insert, nullptr);
        for (int i = 0; i < 100000; ++i) {
            // 7919 shares no factor with 100000, so the products modulo 100000 give each number
            // from 0 to 99999 once, in a scattered order: 0, 7919, 15838 and, for i = 13, 2947.
            // The largest product is below 792 million and fits an int.
            const std::string id = "<" + std::to_string((i * 7919) % 100000) + "@x>";
            // SQLITE_TRANSIENT makes SQLite keep its own copy, as the binding outlasts the string
            // of this round.
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // A statement that has been stepped must be reset before it can take the next value.
            sqlite3_reset(insert);
        }
        // sqlite3_close refuses a connection that still has an open statement, so the statement
        // goes first.
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    CCfgDupMs page;
    ASSERT_TRUE(WaitFilled(page));
    const std::vector<std::string> rows = Rows(page);
    ASSERT_EQ(rows.size(), 100000u);
    // The IDs differ in digits alone, so plain byte order agrees with the list's order that
    // ignores case. A digit sorts before '@', so "<10000@x>" comes before "<1@x>".
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_EQ(rows.front().substr(0, 4), "<0@x");
    std::set<int64_t> keys;
    for (int row = 0; row < page.List()->GetItemCount(); ++row)
        keys.insert(page.RowKey(row));
    // 100000 different Keys with 1 as the lowest and 100000 as the highest leave no room for a gap
    // or a row listed twice.
    EXPECT_EQ(keys.size(), 100000u);
    EXPECT_EQ(*keys.begin(), 1);
    EXPECT_EQ(*keys.rbegin(), 100000);
    EXPECT_TRUE(page.DeleteAllButton()->isEnabled());
    // Switching the list off while it fills stops the fill and empties it.
    page.FillList();
    page.ShowListBox()->click();
    EXPECT_FALSE(page.IsFilling());
    EXPECT_EQ(page.List()->GetItemCount(), 0);
    EXPECT_EQ(static_cast<int>(cfg.duplicatePagesDisplay), 0);
}

// One page with the settings it writes. The pointers lead into the global cfg, so the loop can
// preset and check the values without knowing the page.
struct LeaveCase
{
    const char* page;
    int optionBit;          // the bit of tag 405 the option box stands for
    CfgInt* days;           // the days setting
    CfgDouble* lastExpiry;  // its last expiry
};

// Goes through leaving three times on the same page object: untouched, with the option on and new
// days, and with the option off and the days emptied.
TEST_F(DbPages, LeavingStoresTheOptionBitAndEditedDays)
{
    const LeaveCase cases[] = {
        {"CCfgDup", 2, &cfg.duplicateFileDays, &cfg.lastDuplicateFileExpiry},
        {"CCfgDupMs", 1, &cfg.duplicateMessageDays, &cfg.lastDuplicateMessageExpiry},
        {"CCfgFileSig", 4, &cfg.fileSignatureDays, &cfg.lastFileSignatureExpiry},
    };
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.page);
        // Sets the other two bits and clears the page's own, so a page that overwrote its
        // neighbours' bits would be noticed. For CCfgDup this is 7 & ~2 = 5; its box then turns it
        // into 7 and back into 5.
        cfg.subscribedDownloadEntries = 7 & ~c.optionBit;
        *c.days = 3;
        *c.lastExpiry = 100.0;
        std::unique_ptr<DupSettingsPage> page;
        if (std::string(c.page) == "CCfgDup")
            page = std::make_unique<CCfgDup>();
        else if (std::string(c.page) == "CCfgDupMs")
            page = std::make_unique<CCfgDupMs>();
        else
            page = std::make_unique<CCfgFileSig>();
        ASSERT_TRUE(WaitFilled(*page));
        EXPECT_EQ(page->DaysEdit()->text(), QStringLiteral("3"));
        EXPECT_FALSE(page->OptionBox()->isChecked());
        // Untouched, leaving changes nothing.
        cfg.saveNeeded = 0;
        // OnKillActive is what runs when the page is left. With no edit it must not touch the last
        // expiry or ask for a save.
        EXPECT_TRUE(page->OnKillActive());
        EXPECT_EQ(static_cast<double>(*c.lastExpiry), 100.0);
        EXPECT_EQ(static_cast<int>(cfg.saveNeeded), 0);
        // From 3 to 10 days: the next maintenance pass expires at once.
        page->OptionBox()->click();
        // Goes through key events instead of setText, because the page stores the days only if the
        // field noticed an edit.
        Type(page->DaysEdit(), "10");
        EXPECT_TRUE(page->OnKillActive());
        EXPECT_EQ(static_cast<int>(*c.days), 10);
        // 0.0 in place of the 100.0 set above shows that the changed number of days cleared the
        // time of the last expiry.
        EXPECT_EQ(static_cast<double>(*c.lastExpiry), 0.0);
        EXPECT_EQ(static_cast<int>(cfg.subscribedDownloadEntries), 7);
        EXPECT_NE(static_cast<int>(cfg.saveNeeded), 0);
        // An emptied field is 0 days, which shows as an empty field again.
        Type(page->DaysEdit(), "");
        page->OptionBox()->click();
        EXPECT_TRUE(page->OnKillActive());
        EXPECT_EQ(static_cast<int>(*c.days), 0);
        EXPECT_EQ(static_cast<int>(cfg.subscribedDownloadEntries), 7 & ~c.optionBit);
    }
}

// The result stays within 0 to 99999. Blanks around a number are ignored, text that is no number
// and negative values give 0, and a number too long for an int gives the upper limit instead of
// wrapping round.
TEST_F(DbPages, TypedDaysAreClamped)
{
    const std::pair<const char*, int> cases[] = {
        {"", 0},   {"0", 0}, {"12", 12}, {" 40 ", 40}, {"99999", 99999}, {"123456789012345678", 99999},
        {"-3", 0}, {"x", 0},
    };
    QLineEdit field;
    for (const auto& [text, days] : cases) {
        // setText puts the text in directly, so the values reach ReadDaysField without the
        // handling of single keys.
        field.setText(QString::fromLatin1(text));
        EXPECT_EQ(ReadDaysField(&field), days) << text;
    }
}

TEST_F(DbPages, TheEnablingBoxWritesAtOnceAndGovernsItsControls)
{
    ASSERT_TRUE(undupmsg::Add("<a@x>", 0));
    CCfgDupMs page;
    ASSERT_TRUE(WaitFilled(page));
    // A row has to be selected first; otherwise Delete would be disabled anyway and the check
    // after the click would prove nothing.
    page.List()->SelectItem(0, true);
    page.UpdateButtons();
    EXPECT_TRUE(page.DeleteButton()->isEnabled());
    // OnKillActive is not called in this test, so the changed settings can come from the click
    // alone.
    page.EnableBox()->click();
    EXPECT_EQ(static_cast<int>(cfg.duplicateMessageExclusion), 0);
    EXPECT_NE(static_cast<int>(cfg.saveNeeded), 0);
    EXPECT_FALSE(page.OptionBox()->isEnabled());
    EXPECT_FALSE(page.DaysEdit()->isEnabled());
    EXPECT_FALSE(page.DeleteButton()->isEnabled()) << "on this page Delete follows the box too";

    CCfgDup files;
    ASSERT_TRUE(WaitFilled(files));
    // The fixture starts with 3. The file page clears bit 1 and leaves 2; the signature page then
    // clears bit 2 and leaves 0.
    files.EnableBox()->click();
    EXPECT_EQ(static_cast<int>(cfg.gleanorDuplicateChecks), 2) << "only its own bit";
    CCfgFileSig signatures;
    ASSERT_TRUE(WaitFilled(signatures));
    signatures.EnableBox()->click();
    EXPECT_EQ(static_cast<int>(cfg.gleanorDuplicateChecks), 0);
    EXPECT_FALSE(signatures.DaysEdit()->isEnabled());
}

// Covers three sides of the lock: the Message-ID list stays open, the two file lists refuse to be
// shown, and the same page works once the privilege is there.
TEST_F(DbPages, FileListsNeedThePrivilegedModeWhileAPasswordIsSet)
{
    ASSERT_TRUE(undup::Add("secret.avi", 1, 1));
    ASSERT_TRUE(undupmsg::Add("<a@x>", 0));
    const unsigned char check[3] = {1, 2, 3};
    // A check value that is not empty is what counts as a password being set. It has to be in
    // place before the pages are constructed, since they decide then whether to show their lists.
    cfg.passwordCheckValue.Set(check, 3);
    g_PrivilegedMode.store(false);
    CCfgDup files;
    CCfgFileSig signatures;
    CCfgDupMs messages;
    ASSERT_TRUE(WaitFilled(messages));
    EXPECT_EQ(Rows(messages).size(), 1u) << "Message-IDs need no privilege";
    for (DupSettingsPage* page : std::initializer_list<DupSettingsPage*>{&files, &signatures}) {
        EXPECT_FALSE(page->ShowListBox()->isChecked());
        EXPECT_FALSE(page->List()->isEnabled());
        EXPECT_TRUE(page->DeleteAllButton()->isEnabled()) << "the database can still be emptied";
        // The refused click must leave the box unchecked again, or it would claim a list that is
        // not shown.
        page->ShowListBox()->click();
        EXPECT_FALSE(page->ShowListBox()->isChecked());
        EXPECT_EQ(page->List()->GetItemCount(), 0);
        // Taking the boxes also empties the record, so the second page is again expected to have
        // shown exactly one.
        const auto shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, QStringLiteral("You are not privileged to do this"));
        EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
    }
    g_PrivilegedMode.store(true);
    // The click goes to the page that refused before, so the privilege is looked up at the click
    // and not just at construction.
    files.ShowListBox()->click();
    ASSERT_TRUE(WaitFilled(files));
    EXPECT_EQ(Rows(files).size(), 1u);
}

// Answers the question with Cancel and then with Ok on each page, so one pass shows both that
// refusing keeps the entry and that agreeing removes it.
TEST_F(DbPages, EmptyingAsksFirstAndResetsTheDatabase)
{
    const struct
    {
        const char* page;
        const char* question;
    } cases[] = {
        {"CCfgDupMs", "Remove all entries from list?"},
        {"CCfgDup", "Remove all files from list?"},
        {"CCfgBlock", "Remove all entries from list?"},
    };
    ASSERT_TRUE(undupmsg::Add("<a@x>", 0));
    ASSERT_TRUE(undup::Add("a.rar", 1, 1));
    BlockDb::AddSender("spam.example", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        std::unique_ptr<DbListPage> page;
        if (std::string(c.page) == "CCfgDupMs")
            page = std::make_unique<CCfgDupMs>();
        else if (std::string(c.page) == "CCfgDup")
            page = std::make_unique<CCfgDup>();
        else
            page = std::make_unique<CCfgBlock>();
        ASSERT_TRUE(WaitFilled(*page));
        TakeShownBoxes();
        // An answer has to be queued before the call that opens the box, because OnDeleteAll does
        // not return until the box is answered.
        QueueBoxAnswer(MessageBoxResult::Cancel);
        page->OnDeleteAll();
        EXPECT_EQ(page->List()->GetItemCount(), 1);
        QueueBoxAnswer(MessageBoxResult::Ok);
        page->OnDeleteAll();
        EXPECT_EQ(page->List()->GetItemCount(), 0);
        const auto shown = TakeShownBoxes();
        // One box for Cancel and one for Ok; deleting brings up no further message.
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[1].text.toStdString(), c.question);
        EXPECT_EQ(shown[1].caption, QStringLiteral("Confirm removal"));
        EXPECT_EQ(shown[1].icon, MessageBoxIcon::Question);
    }
    EXPECT_EQ(Query(DataPath("DupMsg.db"), "SELECT count(*) FROM DupMessage"), "0");
    EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT count(*) FROM DupFiles"), "0");
    EXPECT_EQ(Query(DataPath("Block.db"), "SELECT count(*) FROM Blocking"), "0");
    // The entry "spam.example" blocked addresses of that domain. IsBlocked has to forget it as
    // well, not just the file, while the cache itself stays in place.
    EXPECT_FALSE(BlockDb::IsBlocked("x@spam.example")) << "the memory cache is empty too";
    EXPECT_TRUE(BlockDb::HasCache());
}

// The rows start as amy and zed. Joe sorts between them at row 1, then spam.example lands at row 2
// behind joe, and the empty input leaves the four rows as they are.
TEST_F(DbPages, AnAddedAddressIsStoredAndListedInItsPlace)
{
    BlockDb::AddSender("amy@site.example", false);
    BlockDb::AddSender("zed@site.example", false);
    CCfgBlock page;
    ASSERT_TRUE(WaitFilled(page));
    const struct
    {
        const char* typed;
        const char* stored;  // "" nothing
        int row;             // the selected row afterwards
    } cases[] = {
        {"Joe Poster <joe@spam.example>", "joe@spam.example", 1},
        {"   spam.example", "spam.example", 2},
        {"", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The queued function stands in for the user while the dialog is open. Capturing by
        // reference is sound because the click below runs it within the same round of the loop.
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* add = qobject_cast<CAddBlock*>(dialog);
            EXPECT_NE(add, nullptr);
            if (add == nullptr)
                return 0;
            add->AddressEdit()->setText(QString::fromUtf8(c.typed));
            add->accept();
            // Hands back the result the dialog itself arrived at, so the case with empty input
            // takes whatever accept() makes of it.
            return add->result();
        });
        page.AddButton()->click();
        if (c.stored[0] == '\0') {
            EXPECT_EQ(Rows(page).size(), 4u);
            continue;
        }
        const std::vector<std::string> rows = Rows(page);
        // Starting from -1 finds the first selected row, which must be the new entry.
        const int selected = page.List()->NextSelectedItem(-1);
        ASSERT_EQ(selected, c.row);
        char hit[32];
        FormatDate(hit, "%z", UtcToLocal(Now()));
        EXPECT_EQ(rows[c.row], std::string(c.stored) + "\t0\t" + hit);
        // The row added to the list must carry the Key the database gave it, or a later deletion
        // would remove another entry.
        EXPECT_EQ(Query(DataPath("Block.db"), "SELECT Key FROM Blocking WHERE Name='" + std::string(c.stored) + "'"),
                  std::to_string(page.RowKey(c.row)));
        EXPECT_TRUE(page.RemoveAllButton()->isEnabled());
    }
    EXPECT_EQ(Rows(page).size(), 4u);
}

TEST_F(DbPages, RemoveOldKeepsAnEntryHitTwentyNineDaysAgo)
{
    const double start = Now();
    for (const auto& [name, daysAgo] :
         std::vector<std::pair<const char*, int>>{{"old@x.example", 31}, {"recent@x.example", 29}}) {
        // AddSender stamps an entry with the current time, so the clock is set back by whole days
        // of 86400 seconds while each one is added.
        Now() = start - daysAgo * 86400.0;
        BlockDb::AddSender(name, false);
    }
    Now() = start;
    CCfgBlock page;
    ASSERT_TRUE(WaitFilled(page));
    ASSERT_EQ(Rows(page).size(), 2u);
    // Cancel and 0 days remove nothing.
    for (const char* typed : {"", "0"}) {
        // The empty string plays Cancel, "0" an accepted dialog with 0 days. Both also check that
        // the dialog proposes 30 days.
        QueueBoxAnswer([typed](QDialog* dialog, const ShownBox&) {
            auto* old = qobject_cast<CBlkOld*>(dialog);
            EXPECT_NE(old, nullptr);
            if (old == nullptr)
                return 0;
            EXPECT_EQ(old->DaysEdit()->text(), QStringLiteral("30"));
            if (typed[0] == '\0')
                return static_cast<int>(QDialog::Rejected);
            old->DaysEdit()->setText(QString::fromLatin1(typed));
            return static_cast<int>(QDialog::Accepted);
        });
        page.RemoveOldButton()->click();
        // The button may start a new fill, so the rows are counted after it has ended.
        ASSERT_TRUE(WaitFilled(page));
        EXPECT_EQ(Rows(page).size(), 2u) << typed;
    }
    // Accepts the dialog with its proposed 30 days: the entry of 31 days ago goes, the one of 29
    // days ago stays.
    QueueBoxAnswer(static_cast<int>(QDialog::Accepted));
    page.RemoveOldButton()->click();
    ASSERT_TRUE(WaitFilled(page));
    const std::vector<std::string> rows = Rows(page);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(0, rows[0].find('\t')), "recent@x.example");
}

TEST_F(DbPages, ZeroHitCountsAsksThenListsTheCountsAgain)
{
    BlockDb::AddSender("spam.example", false);
    // Each successful lookup counts as a hit on the domain's entry, so two of them give the 2
    // expected in the list.
    ASSERT_TRUE(BlockDb::IsBlocked("a@spam.example"));
    ASSERT_TRUE(BlockDb::IsBlocked("b@spam.example"));
    CCfgBlock page;
    ASSERT_TRUE(WaitFilled(page));
    // The first 15 characters are the 12 of the name, a tab, the one digit and a tab. The time of
    // the last hit that follows is left out of the comparison.
    ASSERT_EQ(Rows(page)[0].substr(0, 15), "spam.example\t2\t");
    QueueBoxAnswer(MessageBoxResult::Cancel);
    page.ZeroButton()->click();
    ASSERT_TRUE(WaitFilled(page));
    EXPECT_EQ(Rows(page)[0].substr(0, 15), "spam.example\t2\t");
    QueueBoxAnswer(MessageBoxResult::Ok);
    page.ZeroButton()->click();
    ASSERT_TRUE(WaitFilled(page));
    EXPECT_EQ(Rows(page)[0].substr(0, 15), "spam.example\t0\t");
    const auto shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].text, QStringLiteral("Set all blocking hit counts to 0?"));
    EXPECT_EQ(shown[1].caption, QStringLiteral("Confirm resetting counts"));
    // The box above the list writes its setting at once.
    page.InvalidAddressBox()->click();
    EXPECT_EQ(static_cast<int>(cfg.blockedSenderChecks), 1);
}

// Two numbers are needed for stored widths to count. "100 5" is taken with the 5 raised to 10,
// while text without numbers or with just one falls back to 280 and 65.
TEST_F(DbPages, ColumnWidthsComeFromAndGoBackToTheRegistry)
{
    const struct
    {
        const char* stored;
        std::vector<int> widths;  // empty: the defaults
        const char* written;
    } cases[] = {
        {"100 5", {100, 10}, "100 10 "},
        {"abc", {}, nullptr},
        {"120", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Written before the page exists, because the page reads its widths when it is built.
        WriteRegString("dupmsgcol", c.stored);
        {
            CCfgDupMs page;
            ASSERT_TRUE(WaitFilled(page));
            if (!c.widths.empty()) {
                EXPECT_EQ(page.List()->GetColumnWidth(0), c.widths[0]);
                EXPECT_EQ(page.List()->GetColumnWidth(1), c.widths[1]);
            } else {
                EXPECT_EQ(page.ColumnWidthsText(), "280 65 ");
            }
        }
        // The inner block has ended and destroyed the page by now, which is when it writes its
        // widths back.
        char stored[100] = {};
        ASSERT_TRUE(GetRegString("dupmsgcol", stored, sizeof stored));
        EXPECT_STREQ(stored, c.written != nullptr ? c.written : "280 65 ");
    }
}

}  // namespace

namespace {

// Opens the four pages at once but sends the key to one at a time, so a topic opened by the wrong
// page would show up in the comparison.
TEST_F(DbPages, TheHelpKeyOpensEachPagesTopic)
{
    CCfgBlock block;
    CCfgDup files;
    CCfgDupMs messages;
    CCfgFileSig signatures;
    const std::pair<DbListPage*, int> cases[] = {{&block, 80}, {&files, 33}, {&messages, 29}, {&signatures, 202}};
    for (const auto& [page, topic] : cases) {
        ASSERT_TRUE(WaitFilled(*page));
        // Without clearing, the topics of earlier pages would still be in the record, and the
        // check expects exactly one.
        m_services.helpTopics.clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(page, &press);
        EXPECT_EQ(m_services.helpTopics, std::vector<int>{topic}) << page->windowTitle().toStdString();
    }
    EXPECT_EQ(block.windowTitle(), QStringLiteral("Blocked senders"));
    EXPECT_EQ(files.windowTitle(), QStringLiteral("Duplicate files"));
    EXPECT_EQ(messages.windowTitle(), QStringLiteral("Duplicate msg"));
    EXPECT_EQ(signatures.windowTitle(), QStringLiteral("File signatures"));
}

}  // namespace
