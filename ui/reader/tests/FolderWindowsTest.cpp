// Making, listing, choosing, configuring and removing file folders, offscreen
// with scripted boxes: the project file and group list a new folder leaves,
// name conflicts, what "Remove folder" deletes and keeps, the folder
// selection, the "General" page's storing, the frame's "&Folders" command,
// and a grab of the "File folders" window kept as an artifact.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "interest/GroupLists.h"
#include "ui/interest/CIGPSel.h"
#include "ui/interest/CIgpHand.h"
#include "ui/reader/CFFProp.h"
#include "ui/reader/CFfpGenrl.h"
#include "ui/reader/CFileFold.h"
#include "ui/reader/CFoldName.h"
#include "ui/reader/CFoldSel.h"
#include "ui/reader/CMsgRevw.h"
#include "ui/reader/tests/FolderTestFixture.h"
#include "ui/shell/CMainFrame.h"

namespace folder_test {
namespace {

namespace fs = std::filesystem;

// The tests drive modal dialogs without a user: an answer is queued first, then the call that
// opens the dialog runs, and the queued lambda fills the dialog's fields and returns its result
// code. Shown() then drains the log of what appeared as "caption: text", where a dialog shows up
// as its class name with no text, such as "CFoldName: ". Answers are used in the order they were
// queued, so they must follow the order in which the boxes open. Tests that check what was stored
// read it back from disk, not from the objects in memory.
const std::string kConflict =
    "Name conflict: A file folder or interest group with this name already exists.  Please choose a different name.";

// Queues the answer of one CFoldName dialog: its fields as given, then OK.
void AnswerFolderName(const std::string& name, const std::string& folder = "", bool password = false,
                      bool encrypt = false)
{
    // Captures by value, because the lambda runs when the dialog opens, after this function has
    // returned and its parameters are gone.
    QueueBoxAnswer([=](QDialog* dialog, const ShownBox&) {
        auto* names = qobject_cast<CFoldName*>(dialog);
        // If some other dialog takes this answer it is rejected, so the test fails on its own
        // checks instead of crashing on a null pointer.
        if (names == nullptr)
            return int(QDialog::Rejected);
        // Every showing starts empty.
        EXPECT_TRUE(names->NameEdit()->text().isEmpty());
        EXPECT_TRUE(names->FolderEdit()->text().isEmpty());
        names->NameEdit()->setText(QString::fromStdString(name));
        names->FolderEdit()->setText(QString::fromStdString(folder));
        if (password)
            names->PasswordBox()->click();
        // Encrypt must be clicked after password. Checking encryption also checks protection, so
        // in the reverse order the password click would uncheck that box again and drop the
        // encryption with it.
        if (encrypt)
            names->EncryptBox()->click();
        return int(QDialog::Accepted);
    });
}

class FolderWindows : public FolderFixture
{
protected:
    void SetUp() override
    {
        FolderFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested for here before going on.
        if (HasFatalFailure())
            return;
        ReadGroupLists();
    }

    // Lists the groups again from "ig.tio" and their "Project.tio" files.
    static void ReloadGroups()
    {
        // Emptying the list first ensures that whatever is found afterwards came from the files.
        // It also ends the life of the groups listed so far, so igclass pointers taken before a
        // reload must not be used after it.
        igDeleteAll();
        ResetGroupListsRead();
        ReadGroupLists();
    }

    // Matches the stored name exactly, case included, and ignores display names. Returns null if
    // no group has it.
    static igclass* FindNamed(const char* name)
    {
        for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
            if (std::strcmp(group->name, name) == 0) {
                // Leaving the walk early means the group in hand must be unlocked here; a walk
                // that runs to its end finishes on null and has nothing left to unlock. The caller
                // gets an unlocked pointer, good only while the group stays listed.
                igUnlock(group);
                return group;
            }
        }
        return nullptr;
    }

    static std::vector<QString> Rows(const QListWidget* list)
    {
        std::vector<QString> rows;
        for (int i = 0; i < list->count(); ++i)
            rows.push_back(list->item(i)->text());
        return rows;
    }

    static void Touch(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement.
        std::ofstream(path) << "x";
    }
};

TEST_F(FolderWindows, ANewFolderIsWrittenWithItsSettingsAndReadBack)
{
    // Nothing in the test creates these nested directories, so finding them later shows that
    // making the folder did.
    const std::string outside = Path("outside/saved/here");
    struct Case
    {
        const char* name;
        std::string folder;
        bool protection;
        bool password;
        bool encrypt;
        int storedPassword;
        int storedEncrypt;
    } cases[] = {
        {"Pictures & more", outside, false, false, false, 0, 0},
        {"Default place", "", false, false, false, 0, 0},
        {"Secret things", "", true, true, true, 1, 1},
        {"Only a password", "", true, true, false, 1, 0},
    };
    for (const Case& c : cases) {
        // Protection is global state, so it is reset here to keep one case from leaking into the
        // next.
        cfg.passwordCheckValue.Clear();
        g_PrivilegedMode.store(false);
        // The password has to count as entered, since otherwise the dialog hides its protection
        // boxes and stores nothing from them.
        if (c.protection)
            Protection(true);
        // Compared as a difference, because the counter is reset once per test and goes on rising
        // from case to case.
        const int refreshes = g_treeRefreshes;
        AnswerFolderName(c.name, c.folder, c.password, c.encrypt);
        igclass* made = CreateFileFolder(nullptr);
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(Shown(), std::vector<std::string>{"CFoldName: "});
        EXPECT_EQ(g_treeRefreshes, refreshes + 1);
        // A cleared flag together with the project file on disk shows that the new folder was
        // already saved when the call returned.
        EXPECT_FALSE(made->changed.load());
        EXPECT_TRUE(fs::exists(ProjectTio(made->number))) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(outside));

    // The group list and every project file, read by the program's loader.
    ReloadGroups();
    for (const Case& c : cases) {
        igclass* folder = FindNamed(c.name);
        ASSERT_NE(folder, nullptr) << c.name;
        EXPECT_EQ(folder->kind, kIgFileFolder);
        // The stored path ends in a slash whichever way it was chosen: an empty field gives
        // "Files/" under the group's own project folder, and a typed path gets the slash appended.
        const std::string save = c.folder.empty() ? ProjectFolder(folder->number) + "/Files/" : c.folder + "/";
        EXPECT_EQ(std::string(folder->saveFolder), save) << c.name;
        EXPECT_EQ(folder->attachmentChoice, 3);
        EXPECT_EQ(folder->fileTypeRule, 1);
        EXPECT_EQ(folder->enabled, 1);
        EXPECT_EQ(folder->headersOnly, 1);
        EXPECT_EQ(folder->storeInSaveFolder, 1);
        EXPECT_EQ(folder->deleteFilesWithMessages, 1);
        EXPECT_EQ(folder->passwordProtected, c.storedPassword) << c.name;
        EXPECT_EQ(folder->encryptAttachments, c.storedEncrypt) << c.name;
        // Other settings keep the new group's defaults.
        EXPECT_EQ(folder->expiryDays, 30);
        EXPECT_EQ(folder->priority, 5);
    }
}

TEST_F(FolderWindows, TheProtectionBoxesFollowEachOther)
{
    Protection(true);
    CFoldName dialog(nullptr);
    // isVisibleTo is used because the dialog itself is never shown; isVisible would be false for
    // its children in any case.
    EXPECT_TRUE(dialog.PasswordBox()->isVisibleTo(&dialog));
    // Encrypting asks for protection too; dropping protection drops encryption.
    dialog.EncryptBox()->click();
    EXPECT_TRUE(dialog.PasswordBox()->isChecked());
    dialog.PasswordBox()->click();
    EXPECT_FALSE(dialog.EncryptBox()->isChecked());
    EXPECT_FALSE(dialog.PasswordBox()->isChecked());
    // Without the password given the boxes are hidden and store nothing.
    g_PrivilegedMode.store(false);
    // A second dialog is built after the flag is cleared, so that it is constructed in the state
    // under test.
    CFoldName hidden(nullptr);
    EXPECT_FALSE(hidden.PasswordBox()->isVisibleTo(&hidden));
    // The hidden box is checked from code to prove that Values() does not simply pass on its
    // state.
    hidden.PasswordBox()->setChecked(true);
    EXPECT_FALSE(hidden.Values().passwordProtected);
}

TEST_F(FolderWindows, ANameAnyGroupUsesIsRefused)
{
    // One name to collide with is an interest group's, the other a folder's display name; the
    // answers below differ from them only in case.
    AddGroup("Cats", kIgInterest);
    AddGroup("stored", kIgFileFolder, "Shown Name");
    struct Case
    {
        const char* what;
        // Held as functions so that a case queues its answers only when its turn comes. Queued
        // while the table is built, the answers of all four cases would be waiting at once.
        std::vector<std::function<void()>> answers;
        std::vector<std::string> shown;
        const char* made;  // null: none
    } cases[] = {
        {"case differs, then Cancel",
         {[] { AnswerFolderName("cATS"); }, [] { QueueBoxAnswer(MessageBoxResult::Cancel); }},
         {"CFoldName: ", kConflict},
         nullptr},
        {"a display name, then OK and another name",
         {[] { AnswerFolderName("SHOWN name"); }, [] { QueueBoxAnswer(MessageBoxResult::Ok); },
          [] { AnswerFolderName("Dogs"); }},
         {"CFoldName: ", kConflict, "CFoldName: "},
         "Dogs"},
        {"an empty name", {[] { AnswerFolderName(""); }}, {"CFoldName: "}, nullptr},
        {"cancelled", {[] { QueueBoxAnswer(int(QDialog::Rejected)); }}, {"CFoldName: "}, nullptr},
    };
    for (const Case& c : cases) {
        for (const auto& answer : c.answers)
            answer();
        // Counted afresh for each case, since the "Dogs" case leaves one more folder behind for
        // those after it.
        const int before = CountGroups(kIgFileFolder, false);
        igclass* made = CreateFileFolder(nullptr);
        EXPECT_EQ(Shown(), c.shown) << c.what;
        if (c.made == nullptr) {
            EXPECT_EQ(made, nullptr) << c.what;
            EXPECT_EQ(CountGroups(kIgFileFolder, false), before) << c.what;
        } else {
            ASSERT_NE(made, nullptr) << c.what;
            EXPECT_STREQ(made->name, c.made);
        }
    }
}

TEST_F(FolderWindows, RemoveFolderDeletesTheGroupFolderAndKeepsFilesOfAnOutsideSaveFolder)
{
    const std::string outside = Path("kept");
    AnswerFolderName("Outside", outside);
    igclass* out = CreateFileFolder(nullptr);
    AnswerFolderName("Inside");
    igclass* in = CreateFileFolder(nullptr);
    AnswerFolderName("Stays");
    igclass* stays = CreateFileFolder(nullptr);
    ASSERT_TRUE(out != nullptr && in != nullptr && stays != nullptr);
    // Drops the three "CFoldName: " entries so that the later check sees only the confirmation
    // boxes.
    Shown();
    // The numbers are copied now because the groups behind out and in are removed below, while
    // their paths are still needed afterwards.
    const int outNumber = out->number;
    const int inNumber = in->number;
    Touch(outside + "/keep.jpg");
    Touch(ProjectFolder(inNumber) + "/Files/gone.jpg");
    // "Outside" saves elsewhere but still has a project folder of its own. This file must go with
    // that folder, while keep.jpg in the outside save folder must survive.
    Touch(ProjectFolder(outNumber) + "/Files/old.jpg");

    CFileFold dialog(nullptr);
    // The rows are sorted by name, not by creation: "Outside" was made first but comes second. The
    // confirmations below follow this row order.
    EXPECT_EQ(Rows(dialog.List()),
              (std::vector<QString>{QStringLiteral("Inside"), QStringLiteral("Outside"), QStringLiteral("Stays")}));
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    EXPECT_FALSE(dialog.BrowseButton()->isEnabled());
    EXPECT_FALSE(dialog.PropertiesButton()->isEnabled());
    dialog.List()->item(0)->setSelected(true);
    dialog.List()->item(1)->setSelected(true);
    dialog.List()->item(2)->setSelected(true);
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    EXPECT_TRUE(dialog.PropertiesButton()->isEnabled());
    // Yes, Yes, then No stops with "Stays".
    QueueBoxAnswer(MessageBoxResult::Yes);
    QueueBoxAnswer(MessageBoxResult::Yes);
    QueueBoxAnswer(MessageBoxResult::No);
    const int refreshes = g_treeRefreshes;
    dialog.RemoveButton()->click();
    EXPECT_EQ(Shown(), (std::vector<std::string>{
                           "Confirm removal: Remove Inside and all associated messages and files?",
                           "Confirm removal: Remove Outside and all associated messages and files?",
                           "Confirm removal: Remove Stays and all associated messages and files?",
                       }));
    EXPECT_EQ(Rows(dialog.List()), std::vector<QString>{QStringLiteral("Stays")});
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    // Two folders were removed, yet the tree is refreshed once for the whole command.
    EXPECT_EQ(g_treeRefreshes, refreshes + 1);
    EXPECT_FALSE(fs::exists(ProjectFolder(inNumber)));
    EXPECT_FALSE(fs::exists(ProjectFolder(outNumber)));
    EXPECT_TRUE(fs::exists(outside + "/keep.jpg"));

    // The group list no longer names them.
    ReloadGroups();
    EXPECT_EQ(FindNamed("Inside"), nullptr);
    EXPECT_EQ(FindNamed("Outside"), nullptr);
    EXPECT_NE(FindNamed("Stays"), nullptr);
}

TEST_F(FolderWindows, TheFolderWindowsButtonsAndProtectedFolders)
{
    igclass* open = AddGroup("beta");
    AddGroup("Alpha");
    igclass* locked = AddGroup("Locked");
    locked->passwordProtected = 1;
    // A password is set but not entered, which keeps "Locked" out of the list.
    Protection(false);
    {
        CFileFold dialog(nullptr);
        EXPECT_EQ(Rows(dialog.List()), (std::vector<QString>{QStringLiteral("Alpha"), QStringLiteral("beta")}));
        // Row 1 is "beta" although it was added first: sorting ignores case, while by character
        // code "Alpha" and "beta" would only happen to agree.
        dialog.List()->item(1)->setSelected(true);
        ASSERT_TRUE(dialog.BrowseButton()->isEnabled());
        dialog.BrowseButton()->click();
        // The review window takes no scripted answer and leaves no entry in the log, so it is
        // looked up through FindOpen instead.
        EXPECT_EQ(Shown(), std::vector<std::string>{});
        CMsgRevw* review = CMsgRevw::FindOpen(open);
        EXPECT_NE(review, nullptr);
        EXPECT_EQ(dialog.List()->currentItem()->text(), QStringLiteral("beta"));
        // The signal is emitted directly in place of a mouse double-click. The same pointer
        // afterwards means that the window already open was reused.
        emit dialog.List()->itemDoubleClicked(dialog.List()->item(1));
        EXPECT_EQ(Shown(), std::vector<std::string>{});
        EXPECT_EQ(CMsgRevw::FindOpen(open), review);
        QString title;
        QueueBoxAnswer([&](QDialog* sheet, const ShownBox&) {
            title = sheet->windowTitle();
            return int(QDialog::Rejected);
        });
        dialog.PropertiesButton()->click();
        EXPECT_EQ(Shown(), std::vector<std::string>{"CFFProp: "});
        EXPECT_EQ(title, QStringLiteral("beta"));
        EXPECT_TRUE(dialog.List()->item(1)->isSelected());
        // "New folder" refills the list with the new folder.
        AnswerFolderName("Gamma");
        dialog.NewButton()->click();
        EXPECT_EQ(Shown(), std::vector<std::string>{"CFoldName: "});
        EXPECT_EQ(Rows(dialog.List()),
                  (std::vector<QString>{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Gamma")}));
    }
    g_PrivilegedMode.store(true);
    // With the password entered the protected folder is listed too: "Alpha", "beta", "Gamma" and
    // "Locked" make four.
    CFileFold dialog(nullptr);
    EXPECT_EQ(dialog.List()->count(), 4);
    (void)open;
}

TEST_F(FolderWindows, TheSelectionDialogChoosesOrMakesAFolder)
{
    igclass* own = AddGroup("Own");
    igclass* b = AddGroup("b folder");
    igclass* a = AddGroup("A folder");
    struct Case
    {
        const char* what;
        // Runs while the dialog is open and returns the result code it is to close with.
        std::function<int(CFoldSel*)> act;
        const char* chosen;  // null: none
    } cases[] = {
        {"second row",
         [](CFoldSel* d) {
             d->List()->item(1)->setSelected(true);
             return int(QDialog::Accepted);
         },
         "b folder"},
        {"no row", [](CFoldSel*) { return int(QDialog::Accepted); }, nullptr},
        {"cancelled",
         [](CFoldSel* d) {
             d->List()->item(0)->setSelected(true);
             return int(QDialog::Rejected);
         },
         nullptr},
        {"a new folder",
         [](CFoldSel* d) {
             // Queued from inside the open selection dialog, because the name dialog opens only
             // when the button below is clicked.
             AnswerFolderName("Made here");
             d->CreateButton()->click();
             // Returns the result the button's click left on the dialog, so the case passes only
             // if creating a folder also accepts the selection.
             return d->result();
         },
         "Made here"},
    };
    for (const Case& c : cases) {
        std::vector<QString> rows;
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* select = qobject_cast<CFoldSel*>(dialog);
            if (select == nullptr)
                return int(QDialog::Rejected);
            // Read before the case acts, so the rows are those the dialog opened with.
            rows = Rows(select->List());
            return c.act(select);
        });
        igclass* chosen = SelectFileFolder(nullptr, own);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen, nullptr) << c.what;
        } else {
            ASSERT_NE(chosen, nullptr) << c.what;
            EXPECT_STREQ(chosen->name, c.chosen) << c.what;
        }
        // Joining the first two rows checks their order in one comparison. With fewer than two
        // rows the string is empty and the check fails without indexing past the end.
        EXPECT_EQ(rows.size() >= 2 ? rows[0] + rows[1] : QString(), QStringLiteral("A folderb folder")) << c.what;
        EXPECT_EQ(std::count(rows.begin(), rows.end(), QStringLiteral("Own")), 0) << c.what;
        Shown();
    }
    (void)a;
    (void)b;
}

TEST_F(FolderWindows, TheGeneralPageStoresItsFields)
{
    AnswerFolderName("Props");
    igclass* folder = CreateFileFolder(nullptr);
    ASSERT_NE(folder, nullptr);
    Shown();
    const std::string moved = Path("moved/files");
    struct Case
    {
        const char* days;
        int stored;
    } cases[] = {{"0", 1}, {"-4", 1}, {"abc", 1}, {"12", 12}};
    for (const Case& c : cases) {
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* sheet = qobject_cast<CFFProp*>(dialog);
            if (sheet == nullptr)
                return int(QDialog::Rejected);
            EXPECT_EQ(sheet->Tabs()->count(), 3);
            EXPECT_EQ(sheet->Tabs()->widget(1), sheet->Filters());
            EXPECT_EQ(sheet->Tabs()->widget(2), sheet->Handheld());
            EXPECT_EQ(sheet->Tabs()->tabText(1), QStringLiteral("Message Filters"));
            EXPECT_EQ(sheet->Tabs()->tabText(2), QStringLiteral("Handheld"));
            CFfpGenrl* page = sheet->General();
            EXPECT_EQ(page->ControlFolderEdit()->text().toStdString(), ProjectFolder(folder->number));
            EXPECT_FALSE(page->PasswordBox()->isVisibleTo(sheet));
            page->DaysEdit()->setText(QString::fromLatin1(c.days));
            // From the second pass on the folder already has its expiry turned on, and another
            // click would turn it off.
            if (!page->ExpireBox()->isChecked())
                page->ExpireBox()->click();
            EXPECT_TRUE(page->DaysEdit()->isEnabled());
            page->SaveFolderEdit()->setText(QString::fromStdString(moved));
            // QLineEdit::setText clears the modified flag, so it is set again to make the text
            // count as typed by the user.
            page->SaveFolderEdit()->setModified(true);
            return int(QDialog::Accepted);
        });
        OpenFolderProperties(folder, nullptr);
        EXPECT_EQ(Shown(), std::vector<std::string>{"CFFProp: "});
        EXPECT_EQ(folder->expiryDays, c.stored) << c.days;
    }
    EXPECT_TRUE(fs::is_directory(moved));
    // Read back from its project file.
    igclass copy(folder->number);
    // Loads into a separate object, so the values compared can only come from the file and not
    // from the folder edited above.
    ASSERT_EQ(copy.LoadProject(folder->number, ""), 1);
    EXPECT_EQ(copy.expiryDays, 12);
    EXPECT_EQ(copy.expiryOn, 1);
    EXPECT_EQ(copy.deleteDownloaded, 1);
    EXPECT_EQ(copy.expireWithAttachments, 1);
    EXPECT_EQ(std::string(copy.saveFolder), moved + "/");

    // Unchecking the expiry clears it; Cancel after leaving the page keeps
    // what the page stored.
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* sheet = qobject_cast<CFFProp*>(dialog);
        sheet->General()->ExpireBox()->click();
        EXPECT_FALSE(sheet->General()->DaysEdit()->isEnabled());
        // Switching tabs is what stores the General page here; the rejection that follows does not
        // undo it.
        sheet->Tabs()->setCurrentIndex(1);
        return int(QDialog::Rejected);
    });
    OpenFolderProperties(folder, nullptr);
    igclass again(folder->number);
    ASSERT_EQ(again.LoadProject(folder->number, ""), 1);
    EXPECT_EQ(again.expiryOn, 0);
}

TEST_F(FolderWindows, TheFramesFoldersCommandOpensTheFolderWindow)
{
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    AddGroup("Shown in the window");
    std::vector<QString> rows;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        // Should another dialog open, the rows stay empty and the comparison below fails.
        if (auto* folders = qobject_cast<CFileFold*>(dialog))
            rows = Rows(folders->List());
        return int(QDialog::Accepted);
    });
    frame.RunCommand(32823);
    EXPECT_EQ(Shown(), std::vector<std::string>{"CFileFold: "});
    EXPECT_EQ(rows, std::vector<QString>{QStringLiteral("Shown in the window")});
}

TEST_F(FolderWindows, FileFoldersGrab)
{
    for (const char* name : {"Holiday pictures", "Manuals & papers", "Music", "Recipes", "Wallpapers"})
        AddGroup(name);
    CFileFold dialog(nullptr);
    // One row is selected so that the picture shows the window with a selection.
    dialog.List()->item(1)->setSelected(true);
    dialog.show();
    const QString artifact = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/file-folders.png");
    // The picture is not compared with a reference; the test fails only if it cannot be saved.
    ASSERT_TRUE(dialog.grab().toImage().save(artifact, "PNG"));
    std::printf("folder window grab: %s\n", qPrintable(artifact));
}

}  // namespace
}  // namespace folder_test
