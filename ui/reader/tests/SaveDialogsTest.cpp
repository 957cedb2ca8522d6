// The dialogs around saving attached files, driven by the box script: the
// file selection, "Select output file", "Specify where to store" with its
// four endings and its existing-file rule, the "Save all" choice, the
// progress bar, "Create new folder" and "File exists".
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "core/Registry.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "interest/igclass.h"
#include "storage/AfdList.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/reader/CVtSaveAs.h"
#include "ui/reader/SaveDialogs.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder with stored/ for the source files, out/ as the starting
// favourite folder and data/ as the data folder. A test queues its answers first and then calls
// the function under test, since each queued answer runs while its dialog is up and its return
// value serves as the dialog's result.
class SaveDialogsTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before folders are made on top of it.
        if (HasFatalFailure())
            return;
        // Qt needs its application object before the first widget is constructed, and the tests
        // build dialogs directly.
        EnsureUiApplication();
        fs::create_directories(Path("stored"));
        fs::create_directories(Path("out"));
        fs::create_directories(Path("data"));
        UseDataFolder("data");
        // cfg is shared by all tests in the process, so the old rule is kept here and put back in
        // TearDown.
        m_savedAction = cfg.existingFileAction;
        // 3 is the value the dialog's unique-name button sets: a taken name leads to a numbered
        // copy. The test that uses up all numbered names depends on it.
        cfg.existingFileAction = 3;
        // The folder is held with its trailing slash, the form in which the tests compare it
        // later.
        std::snprintf(m_group.favoriteFolder, sizeof m_group.favoriteFolder, "%s/", Path("out").c_str());
    }
    void TearDown() override
    {
        cfg.existingFileAction = m_savedAction;
        TempFolderFixture::TearDown();
    }
    // Writes a source file whose text contains its own name, so a saved copy can be traced to its
    // source, and appends it to the list. The order of calls is the list order.
    void Stored(const std::string& name)
    {
        WriteText(Path("stored/" + name), "stored " + name);
        auto* entry = new AfdEntry;
        entry->SetName(Path("stored/" + name).c_str());
        m_list.Push(entry);
    }
    std::set<std::string> Names(const std::string& folder) const
    {
        // Directory iteration has no fixed order; a set lets tests compare the whole content of a
        // folder, which also catches unexpected extra files.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(Path(folder)))
            names.insert(e.path().filename().string());
        return names;
    }
    // Answers the next "Select output file" with path ("" cancels).
    static void AnswerOutputFile(const std::string& path)
    {
        // The path is captured by value because the answer runs after this function has returned.
        QueueBoxAnswer([path](QDialog* dialog, const ShownBox&) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            // EXPECT with an explicit return is used because ASSERT returns without a value, which
            // does not compile in a lambda that returns int.
            EXPECT_NE(files, nullptr);
            if (files == nullptr || path.empty())
                return static_cast<int>(QDialog::Rejected);
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Select output file"));
            files->selectFile(QString::fromStdString(path));
            return static_cast<int>(QDialog::Accepted);
        });
    }
    // Gives each row as its text plus "+" or "-" for the check mark, such as "a.jpg+", in display
    // order, so one comparison covers sorting and checking.
    static std::vector<std::string> Rows(const CSelectSaveFiles& box)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < box.Rows()->count(); ++i)
            rows.push_back(box.Rows()->item(i)->text().toStdString() +
                           (box.Rows()->item(i)->checkState() == Qt::Checked ? "+" : "-"));
        return rows;
    }

    // favoriteFolder is both input and result: dialogs start in it, and a finished save or browse
    // writes the folder used back to it.
    igclass m_group;
    AfdList m_list;
    int m_savedAction = 0;
};

TEST_F(SaveDialogsTest, OneFileGoesThroughSelectOutputFile)
{
    Stored("page.html");
    ScopedBoxScript script;
    AnswerOutputFile(Path("out/mine.html"));
    const SaveOutcome outcome = SaveAttachmentFiles(nullptr, &m_group, &m_list, false);
    EXPECT_TRUE(outcome.AllChosenSaved());
    EXPECT_EQ(ReadText(Path("out/mine.html")), "stored page.html");
    const QList<ShownBox> shown = TakeShownBoxes();
    // The single box is the output file dialog answered above; a selection dialog before it would
    // make two.
    ASSERT_EQ(shown.size(), 1) << "no file selection for one file";
    EXPECT_TRUE(m_list.First()->marked);
    EXPECT_EQ(std::string(m_group.favoriteFolder), Path("out") + "/");
}

TEST_F(SaveDialogsTest, TheSelectionChecksTheBestFilesAndSavesTheOnesTheUserLeftChecked)
{
    // Stored deliberately out of order: the dialog is expected to sort the names and to check the
    // two pictures but not the text file.
    Stored("notes.txt");
    Stored("b.jpg");
    Stored("a.jpg");
    ScopedBoxScript script;
    QueueBoxAnswer([this](QDialog* dialog, const ShownBox&) {
        auto* box = qobject_cast<CSelectSaveFiles*>(dialog);
        EXPECT_NE(box, nullptr);
        if (box == nullptr)
            return 0;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Select files to save"));
        EXPECT_EQ(Rows(*box), (std::vector<std::string>{"a.jpg+", "b.jpg+", "notes.txt-"}));
        EXPECT_EQ(box->FolderEdit()->text().toStdString(), Path("out") + "/");
        box->ClearAllButton()->click();
        EXPECT_EQ(Rows(*box), (std::vector<std::string>{"a.jpg-", "b.jpg-", "notes.txt-"}));
        // Select all checks three rows and the next line unchecks row 0, a.jpg, which leaves b.jpg
        // and notes.txt: the two files counted as chosen below.
        box->SelectAllButton()->click();
        box->Rows()->item(0)->setCheckState(Qt::Unchecked);
        // Typed without the trailing slash; the files must still land inside out/ and not beside
        // it.
        box->FolderEdit()->setText(QString::fromStdString(Path("out")));
        for (QPushButton* b : box->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Save"))
                b->click();
        return box->result();
    });
    const SaveOutcome outcome = SaveAttachmentFiles(nullptr, &m_group, &m_list, false);
    EXPECT_EQ(Names("out"), (std::set<std::string>{"b.jpg", "notes.txt"}));
    EXPECT_EQ(outcome.chosen, 2);
    EXPECT_TRUE(outcome.AllChosenSaved());
}

TEST_F(SaveDialogsTest, CreateNewFolderMakesTheFolderOrSaysWhyNot)
{
    Stored("a.jpg");
    Stored("b.jpg");
    WriteText(Path("blocker"), "a file where a folder should go");
    ScopedBoxScript script;
    QueueBoxAnswer([this](QDialog* dialog, const ShownBox&) {
        auto* box = qobject_cast<CSelectSaveFiles*>(dialog);
        EXPECT_NE(box, nullptr);
        if (box == nullptr)
            return 0;
        // A folder under a file cannot be made.
        QueueBoxAnswer([this](QDialog* ask, const ShownBox&) {
            auto* name = qobject_cast<CNewFolderName*>(ask);
            EXPECT_EQ(name->PathEdit()->text().toStdString(), Path("out") + "/");
            name->PathEdit()->setText(QString::fromStdString(Path("blocker/sub")));
            name->accept();
            return name->result();
        });
        box->NewFolderButton()->click();
        // A failed creation leaves the folder field as it was.
        EXPECT_EQ(box->FolderEdit()->text().toStdString(), Path("out") + "/");
        const QList<ShownBox> shown = TakeShownBoxes();
        EXPECT_EQ(shown.size(), 2);
        if (shown.size() == 2) {
            EXPECT_EQ(shown[1].caption, QStringLiteral("Error creating folder"));
            // The typed path had no trailing slash; the message shows it with one added.
            EXPECT_EQ(shown[1].text.toStdString(), "Unable to create folder, " + Path("blocker/sub") + "/");
            EXPECT_EQ(shown[1].icon, MessageBoxIcon::Error);
        }
        // A new folder with its parents.
        QueueBoxAnswer([this](QDialog* ask, const ShownBox&) {
            auto* name = qobject_cast<CNewFolderName*>(ask);
            name->PathEdit()->setText(QString::fromStdString(Path("new/deeper")));
            name->accept();
            return name->result();
        });
        box->NewFolderButton()->click();
        EXPECT_EQ(box->FolderEdit()->text().toStdString(), Path("new/deeper") + "/");
        // Both files are pictures and so start out checked, which is why accepting without
        // touching the rows saves both.
        box->accept();
        return box->result();
    });
    const SaveOutcome outcome = SaveAttachmentFiles(nullptr, &m_group, &m_list, false);
    EXPECT_TRUE(outcome.AllChosenSaved());
    EXPECT_EQ(Names("new/deeper"), (std::set<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(std::string(m_group.favoriteFolder), Path("new/deeper") + "/");
}

TEST_F(SaveDialogsTest, AllNumberedNamesTakenIsAFailureThatReplacesNothing)
{
    WriteText(Path("out/a.rar"), "old");
    // Takes a.rar and every name from a-1.rar up to the kMaxCopyNumber limit, leaving the
    // unique-name rule nothing to pick.
    for (int k = 1; k <= kMaxCopyNumber; ++k)
        WriteText(Path("out/a-" + std::to_string(k) + ".rar"), "old");
    Stored("a.rar");
    ScopedBoxScript script;
    AnswerOutputFile(Path("out/a.rar"));
    const SaveOutcome outcome = SaveAttachmentFiles(nullptr, &m_group, &m_list, false);
    EXPECT_FALSE(outcome.AllChosenSaved());
    // The mark is set only by a successful save; compare the one-file test, where the same entry
    // ends up marked.
    EXPECT_FALSE(m_list.First()->marked);
    EXPECT_EQ(ReadText(Path("out/a.rar")), "old");
    // The count is the original plus its copies, so no further file was made under some other
    // name.
    EXPECT_EQ(Names("out").size(), static_cast<size_t>(kMaxCopyNumber + 1));
}

// One way of ending the dialog, with the code and the effect on disk expected from it.
struct VtCase
{
    const char* button;  // object name of the panel button, "" for the dialog's own Save, "reject" for Skip file
    const char* typed;   // the name typed, "" none
    int code;
    bool saved;
};

// "Specify where to store": each ending gives its code; skip and cancel
// still hand back the folder browsed to, which becomes the favourite folder.
TEST_F(SaveDialogsTest, SpecifyWhereToStoreEndsWithItsCodeAndKeepsTheBrowsedFolder)
{
    fs::create_directories(Path("browsed"));
    // The code depends on the name as well as the button: "2515" saves kept.txt, but with the name
    // cleared it gives kVtSkipFile and writes nothing.
    const VtCase cases[] = {
        {"2515", "kept.txt", kVtSaveFile, true},    {"2516", "kept.txt", kVtSaveAll, true},
        {"2515", "", kVtSkipFile, false},           {"2517", "kept.txt", kVtSkipFile, false},
        {"2518", "kept.txt", kVtCancelAll, false},  {"", "kept.txt", kVtSaveFile, true},
        {"reject", "kept.txt", kVtSkipFile, false},
    };
    WriteText(Path("stored/a.txt"), "stored a.txt");
    for (const VtCase& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.typed);
        // Emptied for each case, since a kept.txt left by an earlier one would satisfy the
        // existence check or push the next save to a numbered name.
        fs::remove_all(Path("browsed"));
        fs::create_directories(Path("browsed"));
        // The previous case left browsed/ here, while the dialog is expected to open in out/ each
        // time.
        std::snprintf(m_group.favoriteFolder, sizeof m_group.favoriteFolder, "%s/", Path("out").c_str());
        ScopedBoxScript script;
        QueueBoxAnswer([this, c](QDialog* dialog, const ShownBox&) {
            auto* box = qobject_cast<CVtSaveAs*>(dialog);
            EXPECT_NE(box, nullptr);
            if (box == nullptr)
                return 0;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Specify where to store a.txt"));
            EXPECT_EQ(box->labelText(QFileDialog::Reject), QStringLiteral("Skip file"));
            EXPECT_EQ(box->FolderShown().toStdString(), Path("out"));
            const QString browsed = QString::fromStdString(Path("browsed"));
            box->setDirectory(browsed);
            // Emitted by hand to stand for the user entering the folder, so that the dialog's own
            // handling of browsing runs.
            emit box->directoryEntered(browsed);
            if (c.typed[0]) {
                box->selectFile(browsed + QLatin1Char('/') + QLatin1String(c.typed));
            } else if (auto* name = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                name->clear();  // the offered name taken away: no path given
            } else {
                ADD_FAILURE() << "no name field";
            }
            if (std::string(c.button) == "reject") {
                box->reject();
                return box->result();
            }
            if (!c.button[0])
                return static_cast<int>(QDialog::Accepted);
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->objectName() == QLatin1String(c.button))
                    b->click();
            return box->result();
        });
        int code = 0;
        const SaveOutcome outcome = SaveStoredFileAs(nullptr, &m_group, Path("stored/a.txt").c_str(), &code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(outcome.AllChosenSaved(), c.saved);
        EXPECT_EQ(fs::exists(Path("browsed/kept.txt")), c.saved);
        EXPECT_EQ(std::string(m_group.favoriteFolder), Path("browsed") + "/");
        // Only "Cancel all" counts as cancelled; a skipped file is not saved either but leaves
        // this flag false.
        EXPECT_EQ(outcome.cancelled, c.code == kVtCancelAll);
    }
}

TEST_F(SaveDialogsTest, TheSkipResultIsTheFolderShownWithAPlaceholderName)
{
    ScopedBoxScript script;
    QueueBoxAnswer(static_cast<int>(QDialog::Rejected));
    char result[kPathSize];
    CVtSaveAs box;
    // Prepare has to come before Ask and is given the buffer that is read back afterwards, so the
    // buffer must live as long as the dialog is in use.
    box.Prepare(Path("stored/a.b.txt").c_str(), (Path("out") + "/").c_str(), result, sizeof result);
    EXPECT_EQ(box.defaultSuffix(), QStringLiteral("txt"));
    EXPECT_EQ(box.Ask(), kVtSkipFile);
    // The placeholder is x plus the suffix after the last dot: a.b.txt gives txt and so x.txt, in
    // the folder shown.
    EXPECT_EQ(std::string(result), Path("out") + "/x.txt");
    WindowPlacement stored;
    // Read while box still exists, so the placement must have been stored on closing and not on
    // destruction.
    EXPECT_TRUE(ReadWindowPlacement("SaveAsPos", &stored)) << "the place is kept when the dialog closes";
}

TEST_F(SaveDialogsTest, TheRuleButtonsChangeTheExistingFileSettingAtOnce)
{
    // Set before the dialog is constructed, because the checked button is taken from the setting:
    // 2 is warn, 1 replace and 3 unique.
    cfg.existingFileAction = 2;
    const int savedNeeded = cfg.saveNeeded;
    // Cleared so that the 1 found after the click can only come from the click. The dialog is
    // never run, which shows that no accept is needed.
    cfg.saveNeeded = 0;
    CVtSaveAs box;
    EXPECT_TRUE(box.WarnButton()->isChecked());
    box.ReplaceButton()->click();
    EXPECT_EQ(static_cast<int>(cfg.existingFileAction), 1);
    EXPECT_EQ(static_cast<int>(cfg.saveNeeded), 1);
    box.UniqueButton()->click();
    EXPECT_EQ(static_cast<int>(cfg.existingFileAction), 3);
    cfg.saveNeeded = savedNeeded;
}

TEST_F(SaveDialogsTest, SaveAllAsksWhichFilesAndShowsItsProgress)
{
    {
        ScopedBoxScript script;
        QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
            auto* box = qobject_cast<CSaveConfirm*>(dialog);
            EXPECT_TRUE(box->UnsavedButton()->isChecked());
            box->AllButton()->click();
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Save Files"))
                    b->click();
            return box->result();
        });
        EXPECT_EQ(AskSaveConfirm(nullptr), kSaveConfirmAll);
        // Nothing is chosen this time, so the answer is the preselected "unsaved" button; the
        // "all" picked in the first round is not carried over.
        QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
            auto* box = qobject_cast<CSaveConfirm*>(dialog);
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Save Files"))
                    b->click();
            return box->result();
        });
        EXPECT_EQ(AskSaveConfirm(nullptr), kSaveConfirmUnsaved);
        QueueBoxAnswer(static_cast<int>(QDialog::Rejected));
        EXPECT_EQ(AskSaveConfirm(nullptr), kSaveConfirmCancel);
    }
    CSaveAll progress;
    EXPECT_EQ(progress.Progress(), 0);
    progress.SetProgress(40);
    EXPECT_EQ(progress.Progress(), 40);
    // Values above the range are clamped: 250 shows as 100.
    progress.SetProgress(250);
    EXPECT_EQ(progress.Progress(), 100);
}

TEST_F(SaveDialogsTest, FileExistsAnswersAppendOverwriteOrCancel)
{
    ScopedBoxScript script;
    const std::pair<const char*, int> cases[] = {
        {"Append to end", kOverwriteAppend}, {"Overwrite", kOverwriteReplace}, {"Cancel", kOverwriteCancel}};
    for (const auto& [button, expected] : cases) {
        // Capturing a structured binding such as button in a lambda is standard C++ only from
        // C++20 on.
        QueueBoxAnswer([button](QDialog* dialog, const ShownBox&) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("File exists"));
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == QLatin1String(button))
                    b->click();
            return dialog->result();
        });
        EXPECT_EQ(AskOverwrite(nullptr), expected) << button;
    }
    COvrWrite box;
    // The default button is the one Enter presses, so a hasty Enter appends and does not overwrite
    // the old content.
    EXPECT_TRUE(box.AppendButton()->isDefault());
}

}  // namespace
