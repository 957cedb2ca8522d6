// "Add files to the duplicate checking databases" with its progress window:
// the controls, folders with and without subfolders, a link loop, a stop
// inside a subfolder while a 5 GiB sparse file is digested, and the pages'
// "Add files".
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/interest/AddDupProg.h"
#include "ui/interest/CAddDup.h"
#include "ui/interest/CCfgDup.h"
#include "ui/interest/CCfgFileSig.h"
#include "ui/interest/tests/DbPagesFixture.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a small tree: one file at the top, one in each of two subfolders, and a link
// that leads back up. The three contents differ, so the files also differ in their signatures.
class CAddDupTest : public DbPagesFixture
{
protected:
    void SetUp() override
    {
        DbPagesFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before its folders are used.
        if (HasFatalFailure())
            return;
        m_tree = Path("tree");
        Write("top.txt", "abc");
        Write("one/a.bin", "hello\n");
        Write("two/b.bin", "b");
        // The target is relative to the link's own folder, so "one/loop" is the tree itself; a
        // walk that followed it would meet the same files again and again.
        fs::create_directory_symlink("..", fs::path(m_tree) / "one" / "loop");
    }

    void Write(const std::string& relative, const std::string& content)
    {
        const fs::path path = fs::path(m_tree) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // Query gives the rows joined by '|', as in "a.bin|b.bin|top.txt"; the sorting makes the text
    // independent of the order in which the walk met the files.
    std::string Names() const
    {
        return Query(DataPath("DupFiles.db"), "SELECT FileName FROM DupFiles ORDER BY FileName");
    }
    std::string Signatures() const { return Query(DataPath("DupCRC.db"), "SELECT Name FROM DupFiles ORDER BY Name"); }

    // Runs events while it waits, since the dialog learns of the worker's end through the event
    // loop; a plain sleep would leave the progress window open.
    static bool WaitAdded(const CAddDup& dialog)
    {
        return RunEventsUntil([&] { return !dialog.IsAdding(); }, 60000);
    }

    std::string m_tree;
};

TEST_F(CAddDupTest, TheChoiceTicksTheDatabasesAndGovernsTheControls)
{
    // The choice is a sum of bits: 1 ticks the names, 2 the signatures, 3 both.
    const struct
    {
        int choice;
        bool names, signatures;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        CAddDup dialog(c.choice);
        EXPECT_EQ(dialog.NamesBox()->isChecked(), c.names);
        EXPECT_EQ(dialog.SignaturesBox()->isChecked(), c.signatures);
        EXPECT_EQ(dialog.SelectButton()->isEnabled(), c.names || c.signatures);
        EXPECT_TRUE(dialog.FilesButton()->isChecked());
        EXPECT_TRUE(dialog.SubfoldersBox()->isChecked());
        EXPECT_FALSE(dialog.SubfoldersBox()->isEnabled());
        dialog.FoldersButton()->click();
        EXPECT_TRUE(dialog.SubfoldersBox()->isEnabled());
        // The click flips the names box. Choice 1 is then left with no database and a disabled
        // button, choice 0 gains one, and choices 2 and 3 keep the signatures either way.
        dialog.NamesBox()->click();
        EXPECT_EQ(dialog.SelectButton()->isEnabled(), !c.names || c.signatures);
    }
}

TEST_F(CAddDupTest, AFolderIsAddedOnAWorkerWithOrWithoutItsSubfolders)
{
    const struct
    {
        bool subfolders;
        const char* names;
    } cases[] = {{true, "a.bin|b.bin|top.txt"}, {false, "top.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subfolders);
        // Both databases are emptied for each case, or the rows of the first, larger run would
        // still be there in the second.
        ASSERT_TRUE(undup::Reset());
        ASSERT_TRUE(undupcrc::Reset());
        CAddDup dialog(kAddDupNames | kAddDupSignatures);
        dialog.FoldersButton()->click();
        dialog.SubfoldersBox()->setChecked(c.subfolders);
        // Answers the folder dialog that the Select button opens.
        m_services.folderAnswer = m_tree;
        dialog.SelectButton()->click();
        // A small tree may be finished by the time the click returns, so a walk that has already
        // ended is accepted as well.
        EXPECT_TRUE(dialog.IsAdding() || dialog.LastWalk() != nullptr);
        EXPECT_FALSE(dialog.SelectButton()->isEnabled() && dialog.IsAdding());
        ASSERT_TRUE(WaitAdded(dialog));
        EXPECT_EQ(dialog.Progress(), nullptr) << "the progress window goes when the adding ends";
        EXPECT_TRUE(dialog.SelectButton()->isEnabled());
        EXPECT_EQ(Names(), c.names) << "the loop through \"one/loop\" is not followed";
        EXPECT_EQ(Signatures(), c.names);
    }
    // A cancelled folder dialog adds nothing.
    CAddDup dialog(kAddDupNames);
    dialog.FoldersButton()->click();
    // An empty answer stands for Cancel.
    m_services.folderAnswer.clear();
    dialog.SelectButton()->click();
    EXPECT_FALSE(dialog.IsAdding());
    EXPECT_EQ(dialog.LastWalk(), nullptr);
}

TEST_F(CAddDupTest, StopInsideASubfolderEndsWhileASparseFileOfFiveGiBIsDigested)
{
    const std::string big = m_tree + "/two/big.iso";
    std::ofstream(big).close();
    // Grows the empty file to 5 * 2^30 = 5368709120 bytes without writing data, so it takes hardly
    // any disk space but long enough to digest for a stop to land in the middle. The size also
    // does not fit in 32 bits.
    ASSERT_EQ(::truncate(big.c_str(), int64_t{5} << 30), 0);
    // The names alone: the size is taken without reading the file.
    {
        CAddDup dialog(kAddDupNames);
        ASSERT_TRUE(dialog.AddFiles({QString::fromStdString(big)}));
        ASSERT_TRUE(WaitAdded(dialog));
        EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT FileSize FROM DupFiles"), "5368709120");
    }
    // Removes the row the first part stored for the big file, which would otherwise satisfy the
    // check on the names below.
    ASSERT_TRUE(undup::Reset());
    CAddDup dialog(kAddDupNames | kAddDupSignatures);
    dialog.FoldersButton()->click();
    ASSERT_TRUE(dialog.AddFolder(m_tree));
    ASSERT_NE(dialog.Progress(), nullptr);
    // Wait until the progress window shows the big file, then press Stop.
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            // The window goes when the adding ends, so the pointer is fetched and checked anew on
            // each round.
            return dialog.Progress() != nullptr &&
                   dialog.Progress()->PathLabel()->text() == QString::fromStdString(big);
        },
        60000));
    AddDupProg* progress = dialog.Progress();
    progress->StopButton()->click();
    // One press is enough: the button is disabled at once, while the worker may still be
    // finishing.
    EXPECT_FALSE(progress->StopButton()->isEnabled());
    ASSERT_TRUE(WaitAdded(dialog));
    ASSERT_NE(dialog.LastWalk(), nullptr);
    EXPECT_TRUE(dialog.LastWalk()->IsStopped());
    const std::string names = Names();
    // The name is stored before the content is digested, so the interrupted file is in one
    // database and missing from the other.
    EXPECT_NE(names.find("big.iso"), std::string::npos);
    EXPECT_EQ(Signatures().find("big.iso"), std::string::npos) << "a stopped digest adds no signature";
    // No file after the stop: every name stored was begun before it.
    const size_t stored = names.empty() ? 0 : std::count(names.begin(), names.end(), '|') + 1;
    // Two separators mean three names. The number is compared with the walk's own count, not with
    // a fixed one, because it depends on how many files came before the big one.
    EXPECT_EQ(static_cast<int64_t>(stored), dialog.LastWalk()->GetCount());
}

TEST_F(CAddDupTest, TheProgressWindowShowsPathAndCountAsPlainText)
{
    // The name holds tags that a label with automatic text format could take for markup and hide.
    Write("<b>bold<i>.txt", "x");
    CAddDup dialog(kAddDupNames);
    const std::string path = m_tree + "/<b>bold<i>.txt";
    ASSERT_TRUE(dialog.AddFiles({QString::fromStdString(m_tree + "/top.txt"), QString::fromStdString(path)}));
    AddDupProg* progress = dialog.Progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowTitle(), QStringLiteral("Adding files to duplicate databases..."));
    EXPECT_EQ(progress->PathLabel()->textFormat(), Qt::PlainText);
    // Waited for without running events: the end of the adding would close the window.
    for (int i = 0; i < 60000 && dialog.IsAdding() && dialog.LastWalk()->GetCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(dialog.LastWalk()->GetCount(), 2);
    // No events have run since the adding began, so the window is brought up to date by hand.
    progress->Tick();
    EXPECT_EQ(progress->PathLabel()->text().toStdString(), path);
    EXPECT_EQ(progress->CountLabel()->text(), QStringLiteral("2"));
    ASSERT_TRUE(WaitAdded(dialog));
    EXPECT_EQ(Names(), "<b>bold<i>.txt|top.txt");
}

TEST_F(CAddDupTest, ExitWhileAddingStopsTheWalkFirst)
{
    const std::string big = m_tree + "/big.iso";
    std::ofstream(big).close();
    ASSERT_EQ(::truncate(big.c_str(), int64_t{5} << 30), 0);
    CAddDup dialog(kAddDupSignatures);
    ASSERT_TRUE(dialog.AddFiles({QString::fromStdString(big)}));
    // A count of 1 means the big file has been begun, so Exit meets a digest that is under way.
    ASSERT_TRUE(RunEventsUntil([&] { return dialog.LastWalk()->GetCount() == 1; }));
    dialog.ExitButton()->click();
    // Checked without running events in between: the click itself has to stop the worker and close
    // the progress window before it returns.
    EXPECT_FALSE(dialog.IsAdding());
    EXPECT_EQ(dialog.Progress(), nullptr);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The file was begun but not digested to its end, so no signature was stored.
    EXPECT_EQ(Signatures(), "");
}

TEST_F(CAddDupTest, AddFilesOnAPageOpensTheDialogWithItsDatabaseAndRefills)
{
    cfg.gleanorDuplicateChecks = 0;
    const struct
    {
        bool signatures;
        int choice;
        const char* rows;
    } cases[] = {{false, kAddDupNames, "a.bin|b.bin|top.txt"}, {true, kAddDupSignatures, "a.bin|b.bin|top.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signatures);
        std::unique_ptr<DupSettingsPage> page;
        if (c.signatures)
            page = std::make_unique<CCfgFileSig>();
        else
            page = std::make_unique<CCfgDup>();
        ASSERT_TRUE(WaitFilled(*page));
        ASSERT_EQ(page->List()->GetItemCount(), 0);
        // Stays -1 if the dialog does not run, which matches neither choice.
        int seen = -1;
        // Runs inside the button's click further down, while the page waits for the dialog. That
        // is why the page's button is disabled here and enabled again after the click.
        QueueBoxAnswer([&](QDialog* shown, const ShownBox&) {
            auto* dialog = qobject_cast<CAddDup*>(shown);
            EXPECT_NE(dialog, nullptr);
            if (dialog == nullptr)
                return 0;
            EXPECT_FALSE(page->AddFilesButton()->isEnabled());
            seen = dialog->Databases();
            dialog->FoldersButton()->click();
            // Starts the walk directly, without the Select button and its folder dialog.
            EXPECT_TRUE(dialog->AddFolder(m_tree));
            // The adding has to end before accept, so that the page's refill finds the three
            // files.
            EXPECT_TRUE(WaitAdded(*dialog));
            dialog->accept();
            return static_cast<int>(QDialog::Accepted);
        });
        page->AddFilesButton()->click();
        EXPECT_EQ(seen, c.choice);
        EXPECT_TRUE(page->AddFilesButton()->isEnabled());
        // The refill runs on after the click has returned, so the list is read only when it is
        // complete.
        ASSERT_TRUE(WaitFilled(*page));
        std::string rows;
        for (int row = 0; row < page->List()->GetItemCount(); ++row) {
            char text[600];
            page->List()->GetItemText(row, text, sizeof text);
            // The row's columns are separated by tabs; only the part before the first one, the
            // file name, is kept.
            rows += (row ? "|" : "") + std::string(text).substr(0, std::string(text).find('\t'));
        }
        EXPECT_EQ(rows, c.rows);
    }
}

}  // namespace
