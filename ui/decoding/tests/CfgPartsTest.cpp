// The multipart settings page on a real "Parts.db": uuenview's yEnc parts of
// several files, some parts missing, stored as the decoder stores them.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/FileNames.h"
#include "core/Protection.h"
#include "core/Registry.h"
#include "core/SubjectMatch.h"
#include "core/cfgclass.h"
#include "core/tests/OutsideTools.h"
#include "decoding/DecoderHooks.h"
#include "decoding/PartsDb.h"
#include "decoding/tests/DecodeTestSupport.h"
#include "storage/Message.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/decoding/CCfgParts.h"
#include "ui/decoding/CMPinfo.h"

namespace {

using namespace decodetest;

// Answers the save-file dialog with a fixed path and remembers what it offered.
class SaveAnswer final : public WindowServices
{
public:
    // A message box that reaches this object gets the default result of its own button set, so no
    // test waits for a user here.
    MessageBoxResult ShowMessageBox(const char*, const char*, MessageBoxIcon, MessageBoxButtons buttons) override
    {
        return DefaultBoxResult(buttons);
    }
    bool AskQuestion(const char*, const char*) override { return false; }
    bool SelectDirectory(const char*, char*, size_t) override { return false; }
    // Plays the user in the save dialog. An empty answer means the user cancelled: the result is
    // false and out is left as it was. Otherwise the path is copied into out, cut to size if it is
    // longer.
    bool ChooseSaveFileName(const char* title, const char*, const char* initialName, const char* initialFolder,
                            char* out, size_t size) override
    {
        // Recorded before the cancel check, so a cancelled dialog still counts as an offer and its
        // proposed folder can be checked. The three texts become std::string here and must not be
        // null.
        offers.push_back({title, initialName, initialFolder});
        if (answer.empty())
            return false;
        std::snprintf(out, size, "%s", answer.c_str());
        return true;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override {}
    void OpenHelpTopic(int) override {}
    void ShowError(const char* title, const char* text) override { errors.push_back(std::string(title) + ": " + text); }

    struct Offer
    {
        std::string title, name, folder;
    };
    std::vector<Offer> offers;
    std::vector<std::string> errors;
    // The path the user picks; clear it to play a cancelled dialog.
    std::string answer;
};

// Every test starts from the same five pending files: big.bin with 3 of 6 parts and a1.bin to
// a4.bin with 1 of 2 each. The counts of 5 in the tests come from this set, so a file added in
// SetUp changes all of them.
class CfgParts : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        EnsureUiApplication();
        REQUIRE_TOOL("uuenview");
        UseDataFolder("data");
        std::filesystem::create_directories(Path("data"));
        // The settings live in the global cfg and outlast a test, so the ones these tests depend
        // on are set here rather than left at what an earlier test made of them.
        cfg.multipartReconstruction = 1;
        cfg.pendingPartsDays = 2;
        cfg.keepIncompleteExpired = 0;
        cfg.showPendingParts = 1;
        cfg.lastPendingPartsExpiry = 0.0;
        InstallDecoderHooks(nullptr);
        // A failed assertion in SetUp, or in AddParts called from it, keeps the test body from
        // running, but TearDown still runs and so has to cope with a half-built fixture.
        ASSERT_EQ(1, PartsDb::Create()) << PartsDb::IsOpen();
        ASSERT_TRUE(PartsDb::IsOpen());
        // The installed object is a member of this fixture, so TearDown has to take it out again
        // before the fixture is destroyed.
        InstallWindowServices(&m_services);
        BeginBoxScript();
        // big.bin: parts 1, 2 and 4 of 6; four smaller files with part 1 of 2.
        AddParts("big.bin", 6 * 200 * 120, {1, 2, 4});
        // 36000 bytes at 200 encoded lines a part give two parts, while the 144000 bytes of
        // big.bin give six. Other sizes would change the totals that the row and part-list tests
        // expect.
        for (const char* name : {"a1.bin", "a2.bin", "a3.bin", "a4.bin"})
            AddParts(name, 300 * 120, {1});
    }
    void TearDown() override
    {
        EndBoxScript();
        InstallWindowServices(nullptr);
        // The queue of completed files belongs to the process, so it is emptied until it returns
        // null; each message taken from it has to be released here.
        while (Message* m = TakeCompletedMultipart())
            MessageRelease(m);
        PartsDb::Close();
        // The refusal test sets a password check value and switches the privileged mode. Both are
        // global and would carry over into the next test.
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        cfg.saveNeeded = 0;
        TempFolderFixture::TearDown();
    }

    // uuenview's yEnc parts of a file of size random bytes; the parts listed
    // (1-based) are stored as the decoder stores an arriving part.
    void AddParts(const std::string& name, size_t size, const std::vector<int>& wanted)
    {
        const std::string work = Path("posts");
        std::filesystem::create_directories(work);
        // The seed comes from the size and the name length, so each run encodes the same bytes.
        // a1.bin to a4.bin share the seed 36000 + 6 = 36006 and therefore have identical content;
        // only their names tell them apart.
        std::mt19937 random(static_cast<unsigned>(size + name.size()));
        std::string bytes(size, '\0');
        // The cast keeps the low eight bits of each number, so the content takes in the whole byte
        // range and not just printable text.
        for (char& c : bytes)
            c = static_cast<char>(random());
        WriteAll(work + "/" + name, bytes);
        // Kept so that a saved file can be compared with what was posted.
        m_files[name] = bytes;
        // Each file gets a folder of its own, because the number of files found there is taken as
        // the total number of parts.
        const std::string parts = work + "/parts-" + name;
        std::filesystem::create_directories(parts);
        // Changing the folder first lets uuenview see the bare file name instead of a full path.
        // The single quotes cover spaces, but a path or name must not contain a single quote
        // itself.
        Capture("cd '" + work + "' && uuenview -y -200 -od '" + parts + "' '" + name + "' 2>&1");
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(parts))
            files.push_back(entry.path().string());
        // A directory iterator returns entries in no particular order. Below, files[n - 1] is used
        // as part n, so the path order has to be the part order.
        std::sort(files.begin(), files.end());
        // Fewer than two files would mean that the tool failed or that the content fitted into one
        // part, and neither makes a pending multipart file.
        ASSERT_GE(files.size(), 2u) << name;
        const int count = static_cast<int>(files.size());
        for (int n : wanted) {
            // The part number and total are written the way posters do it, for example "big.bin
            // (4/6)". The same numbers are passed to AddPart.
            const std::string subject = name + " (" + std::to_string(n) + "/" + std::to_string(count) + ")";
            // A minimal article: the header lines, the blank line that ends them, then the encoded
            // part as its body.
            const std::string text = "From: Poster <poster@example.com>\r\nSubject: " + subject +
                                     "\r\nNewsgroups: alt.binaries.test\r\n\r\n" + ReadAll(files[n - 1]);
            Message* part = MessageGet(7);
            part->SetSubject(subject.c_str());
            part->Append(text.data(), static_cast<int64_t>(text.size()));
            part->EndWrite();
            // SetUp leaves out at least one part of each file, so no call here completes a file
            // and all of them stay pending.
            ASSERT_EQ(1,
                      PartsDb::AddPart(part, name.c_str(), count, n, "Poster <poster@example.com>", subject.c_str()));
        }
    }

    // Reads the keys straight from the database, so a test can tell a change in storage from a
    // change in the page's list alone.
    static std::vector<std::string> DatabaseKeys()
    {
        std::vector<std::string> keys;
        char key[600];
        int count = 0, present = 0;
        double date = 0;
        // The walk uses a position kept inside PartsDb, so it has to be put back to the start
        // before each pass.
        PartsDb::FirstFile();
        while (PartsDb::NextFile(key, sizeof key, &count, &present, &date))
            keys.push_back(key);
        return keys;
    }

    // Returns the text of each row in list order, with the columns separated by tabs: name, total,
    // found and what follows them.
    static std::vector<std::string> Rows(const CCfgParts& page)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < page.List()->GetItemCount(); ++row) {
            char text[800];
            page.List()->GetItemText(row, text, sizeof text);
            rows.push_back(text);
        }
        return rows;
    }

    // Finds a row by its key, so the tests need not assume where the list places a file; -1 when
    // it is not listed.
    static int RowOf(const CCfgParts& page, const std::string& key)
    {
        for (int row = 0; row < page.List()->GetItemCount(); ++row)
            if (page.RowKey(row) == key)
                return row;
        return -1;
    }

    SaveAnswer m_services;
    std::map<std::string, std::string> m_files;
};

TEST_F(CfgParts, RowsShowEachPendingFileWithTotalAndFound)
{
    CCfgParts page;
    const auto rows = Rows(page);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(DatabaseKeys().size(), 5u);
    const int big = RowOf(page, "big.bin");
    ASSERT_GE(big, 0);
    // rfind with position 0 looks only at the start of the text, so this is a prefix test. It
    // covers the name, 6 total and 3 found; whatever follows the third tab is not compared.
    EXPECT_EQ(rows[big].rfind("big.bin\t6\t3\t", 0), 0u) << rows[big];
    EXPECT_EQ(rows[RowOf(page, "a1.bin")].rfind("a1.bin\t2\t1\t", 0), 0u);
    // Nothing selected: only Delete all and the saves' buttons wait for a row.
    EXPECT_FALSE(page.DeleteButton()->isEnabled());
    EXPECT_FALSE(page.PreviewButton()->isEnabled());
    EXPECT_FALSE(page.ListPartsButton()->isEnabled());
    EXPECT_TRUE(page.DeleteAllButton()->isEnabled());
    // One row selected: all; several: no preview and no part list.
    page.List()->SelectItem(0, true);
    // The selection is changed from code here, so the button states are refreshed by an explicit
    // call before they are checked.
    page.UpdateButtons();
    EXPECT_TRUE(page.PreviewButton()->isEnabled());
    EXPECT_TRUE(page.ListPartsButton()->isEnabled());
    // Adds to the selection: row 0 is still selected, so two rows are selected from here on.
    page.List()->SelectItem(1, true);
    page.UpdateButtons();
    EXPECT_TRUE(page.DeleteButton()->isEnabled());
    EXPECT_TRUE(page.SaveAsButton()->isEnabled());
    EXPECT_FALSE(page.PreviewButton()->isEnabled());
    EXPECT_FALSE(page.ListPartsButton()->isEnabled());
}

TEST_F(CfgParts, DeletingThreeRowsFromTheBottomKeepsTheOthersInPlace)
{
    CCfgParts page;
    const auto before = Rows(page);
    ASSERT_EQ(before.size(), 5u);
    for (int row = 2; row < 5; ++row)
        page.List()->SelectItem(row, true);
    // Rows 2, 3 and 4 go. Deleting row 2 first would move the old row 3 up to 2, and the remaining
    // indices 3 and 4 would then point at the wrong rows or past the end; going from the bottom
    // keeps the lower indices valid.
    page.OnDelete();
    const auto after = Rows(page);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    const auto keys = DatabaseKeys();
    ASSERT_EQ(keys.size(), 2u);
    // The list and the database must agree on which two files are left, and in the same order.
    EXPECT_EQ(keys[0], page.RowKey(0));
    EXPECT_EQ(keys[1], page.RowKey(1));
    EXPECT_FALSE(page.DeleteButton()->isEnabled());
}

TEST_F(CfgParts, DeleteAllAsksFirst)
{
    CCfgParts page;
    // A cancelled question must leave both the list and the database as they were, so both are
    // counted.
    QueueBoxAnswer(MessageBoxResult::Cancel);
    page.OnDeleteAll();
    EXPECT_EQ(Rows(page).size(), 5u);
    EXPECT_EQ(DatabaseKeys().size(), 5u);
    auto shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Delete all pending file parts?"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("Confirm deletion"));
    QueueBoxAnswer(MessageBoxResult::Ok);
    page.OnDeleteAll();
    EXPECT_EQ(Rows(page).size(), 0u);
    EXPECT_TRUE(DatabaseKeys().empty());
    EXPECT_FALSE(page.DeleteAllButton()->isEnabled());
    EXPECT_FALSE(page.DeleteButton()->isEnabled());
}

TEST_F(CfgParts, SaveAsWritesTheJoinedPartsWhereTheUserChose)
{
    CCfgParts page;
    page.List()->SelectItem(RowOf(page, "big.bin"), true);
    std::filesystem::create_directories(Path("saved"));
    m_services.answer = Path("saved") + "/big-partial.bin";
    page.OnSaveAs();
    ASSERT_EQ(m_services.offers.size(), 1u);
    EXPECT_EQ(m_services.offers[0].title, "Save reconstructed multipart as");
    EXPECT_EQ(m_services.offers[0].name, "big.bin");
    // The first save starts in the home folder.
    EXPECT_EQ(m_services.offers[0].folder, Path("home"));
    ASSERT_TRUE(std::filesystem::exists(m_services.answer));
    const std::string saved = ReadAll(m_services.answer);
    // Parts 1 and 2 arrived in order: the file starts as the original does.
    ASSERT_GT(saved.size(), 1000u);
    // Part 3 is missing, so only the beginning of the saved file can match the original byte for
    // byte. The first 1000 bytes lie well inside part 1.
    EXPECT_EQ(saved.substr(0, 1000), m_files["big.bin"].substr(0, 1000));
    char folder[400] = {};
    ASSERT_TRUE(GetRegString("MPsavedir", folder, sizeof folder));
    EXPECT_EQ(std::string(folder), Path("saved"));
    // The decoded copy in the parts folder is gone; the pending file stays.
    EXPECT_FALSE(std::filesystem::exists(Path("data") + "/Parts/big.bin"));
    EXPECT_EQ(DatabaseKeys().size(), 5u);
    // The next save starts where the last one went.
    m_services.answer.clear();
    // The cleared answer cancels this save, but the offer is recorded all the same, and its folder
    // is the one stored by the save before.
    page.OnSaveAs();
    ASSERT_EQ(m_services.offers.size(), 2u);
    EXPECT_EQ(m_services.offers[1].folder, Path("saved"));
}

TEST_F(CfgParts, ListPartsShowsPresentAndMissingParts)
{
    CCfgParts page;
    page.List()->SelectItem(RowOf(page, "big.bin"), true);
    QString text;
    std::vector<QString> statuses;
    // Runs while the dialog is open and copies its texts into locals, so the checks can be made
    // after OnListParts has returned. With any other dialog the locals stay empty and the size
    // check below fails.
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* info = qobject_cast<CMPinfo*>(dialog);
        if (info != nullptr) {
            text = info->TextBox()->toPlainText();
            for (int i = 0; i < info->PartList()->topLevelItemCount(); ++i)
                statuses.push_back(info->PartList()->topLevelItem(i)->text(1));
        }
        return 1;
    });
    page.OnListParts();
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("File big.bin was posted in 6 total parts.  Vantle has retrieved 3 of these.  The last was "
                       "retrieved on ")))
        << text.toStdString();
    ASSERT_EQ(statuses.size(), 6u);
    // Index i stands for part i + 1. Parts 1, 2 and 4 were stored, so indices 0, 1 and 3 are
    // present and 2, 4 and 5 are missing.
    EXPECT_TRUE(statuses[0].startsWith(QStringLiteral("Stored as ")));
    EXPECT_EQ(statuses[2], QStringLiteral("--- missing ---"));
    EXPECT_TRUE(statuses[3].startsWith(QStringLiteral("Stored as ")));
    EXPECT_EQ(statuses[5], QStringLiteral("--- missing ---"));
}

TEST_F(CfgParts, ChangedDaysResetTheLastExpiry)
{
    struct Case
    {
        const char* typed;  // null: the box is not touched
        int days;
        double lastExpiry;
    };
    // Untouched days keep the old expiry time, 5 days reset it to 0, and an empty box counts as 0
    // days and resets it too.
    const Case cases[] = {{nullptr, 2, 777.0}, {"5", 5, 0.0}, {"", 0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "untouched");
        cfg.pendingPartsDays = 2;
        cfg.lastPendingPartsExpiry = 777.0;
        cfg.saveNeeded = 0;
        CCfgParts page;
        EXPECT_EQ(page.DaysEdit()->text(), QStringLiteral("2"));
        if (c.typed != nullptr) {
            page.DaysEdit()->setText(QString::fromLatin1(c.typed));
            // QLineEdit::setText does not emit textEdited, which Qt keeps for typing by the user,
            // so the signal is emitted by hand to play the typing.
            emit page.DaysEdit()->textEdited(page.DaysEdit()->text());
        }
        page.Leave();
        EXPECT_EQ(static_cast<int>(cfg.pendingPartsDays), c.days);
        EXPECT_EQ(static_cast<double>(cfg.lastPendingPartsExpiry), c.lastExpiry);
        EXPECT_EQ(static_cast<int>(cfg.saveNeeded), c.typed != nullptr ? 1 : 0);
    }
}

TEST_F(CfgParts, ReconstructionOffDisablesExpiryAndKeepsTheFiles)
{
    CCfgParts page;
    EXPECT_TRUE(page.DaysEdit()->isEnabled());
    page.ReconstructBox()->click();
    // The click alone changes the setting; Leave has not been called.
    EXPECT_EQ(static_cast<int>(cfg.multipartReconstruction), 0);
    EXPECT_FALSE(page.DaysEdit()->isEnabled());
    EXPECT_FALSE(page.KeepBox()->isEnabled());
    EXPECT_EQ(DatabaseKeys().size(), 5u);
    EXPECT_EQ(Rows(page).size(), 5u);
}

TEST_F(CfgParts, ListIsRefusedOutsideThePrivilegedMode)
{
    const unsigned char check[3] = {1, 2, 3};
    // A stored password check value with the privileged mode off is what locks the list. The other
    // tests leave the value empty and see their rows.
    cfg.passwordCheckValue.Set(check, 3);
    g_PrivilegedMode.store(false);
    CCfgParts page;
    EXPECT_FALSE(page.ShowListBox()->isChecked());
    EXPECT_EQ(Rows(page).size(), 0u);
    // Delete all stays available although no row is shown, while the buttons that need a row do
    // not.
    EXPECT_TRUE(page.DeleteAllButton()->isEnabled());
    EXPECT_FALSE(page.SaveAsButton()->isEnabled());
    page.ShowListBox()->click();
    // The refused click must not leave the box checked, or it would claim a list that is not
    // there.
    EXPECT_FALSE(page.ShowListBox()->isChecked());
    const auto shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, QStringLiteral("You are not privileged to do this"));
    EXPECT_EQ(Rows(page).size(), 0u);
    // The same click now succeeds and fills the list, so the refusal depended on the mode and not
    // on the database.
    g_PrivilegedMode.store(true);
    page.ShowListBox()->click();
    EXPECT_TRUE(page.ShowListBox()->isChecked());
    EXPECT_EQ(Rows(page).size(), 5u);
}

}  // namespace
