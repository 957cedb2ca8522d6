// The stored-files window offscreen over real groups, message bases and
// files in a temporary data folder, with scripted boxes: loading and sorting,
// the group's events, the real processing worker storing messages while the
// window is open, deleting rows (also when a file's path cannot be made),
// moving files onto themselves through a linked save folder, the picture
// viewer's keys, adding a sender to the address book and closing while busy.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Opener.h"
#include "core/ProgramFlags.h"
#include "core/Protection.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/BlockDb.h"
#include "interest/DeleteQueue.h"
#include "interest/IgEvents.h"
#include "interest/MessageProcessing.h"
#include "interest/tests/ProcessingFixture.h"
#include "storage/MsgBase.h"
#include "transfer/MsgList.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/tests/AddressEntryProbe.h"
#include "ui/frame/InternalCommands.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CFlistRvw.h"
#include "ui/reader/CMsgRead.h"
#include "ui/reader/SaveDialogs.h"
#include "ui/shell/CNGTView.h"

namespace flist_test {
namespace {

namespace fs = std::filesystem;

// The desktop's side of the opener: records what it is asked to open.
class RecordingOpener : public Opener
{
public:
    int LaunchFile(const char* path, const char* folder) override
    {
        (void)folder;
        launched.push_back(path);
        return kOpenDone;
    }
    std::vector<std::string> launched;
};

class FlistWindow : public proc_test::ProcessingFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        ProcessingFixture::SetUp();
        if (HasFatalFailure())
            return;
        SetWindowThread();
        ClearDeleteQueue();
        InstallQtWindowServices(nullptr);
        InstallOpener(&m_opener);
        ResetAddressBookForTests();
        BeginBoxScript();
    }
    void TearDown() override
    {
        delete m_window.data();
        EndBoxScript();
        InstallOpener(nullptr);
        RemoveQtWindowServices();
        ClearDeleteQueue();
        ResetAddressBookForTests();
        ProcessingFixture::TearDown();
    }

    // A message of group listing files (each written into the files folder
    // with its name as content unless it starts with '-').
    int32_t Stored(igclass* group, const std::string& subject, const std::vector<std::string>& files,
                   uint32_t flags = 0x1, const std::string& from = "Jo <jo@example.org>")
    {
        const std::string folder = FilesFolder(group, -1);
        fs::create_directories(folder);
        std::string list;
        for (const std::string& f : files) {
            const bool missing = f[0] == '-';
            const std::string name = missing ? f.substr(1) : f;
            if (!missing)
                std::ofstream(folder + name) << name;
            list += "|" + folder + name;
        }
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        base->NewRecord(flags);
        base->SetString(kMbTagSubject, subject.c_str());
        base->SetString(kMbTagFrom, from.c_str());
        base->SetString(kMbTagFileNames, list.c_str());
        uint32_t accession = 0;
        const int32_t record = base->AppendRecord(&accession, false);
        base->MbUnlock();
        EXPECT_NE(record, 0);
        return record;
    }

    // Rewrites the record's file list behind the window's back.
    static void Relist(igclass* group, int32_t record, const std::string& list)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        ASSERT_TRUE(base->ReadRecord(record));
        base->SetFileNames(list.c_str());
        ASSERT_TRUE(base->RewriteHeader());
        base->MbUnlock();
    }

    static bool RecordExists(igclass* group, int32_t record)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        const bool found = base->ReadRecord(record);
        base->MbUnlock();
        return found;
    }

    CFlistRvw& Open(igclass* group)
    {
        m_window = OpenStoredFilesWindow(group, nullptr);
        EXPECT_TRUE(RunEventsUntil([&] { return m_window->isVisible(); }));
        return *m_window;
    }

    static std::vector<std::string> Names(CFlistRvw& w)
    {
        std::vector<std::string> names;
        for (int i = 0; i < w.RowCount(); ++i)
            names.push_back(w.Row(i).name);
        return names;
    }

    static std::vector<std::string> Captions()
    {
        std::vector<std::string> out;
        for (const ShownBox& box : TakeShownBoxes())
            out.push_back((box.caption + ": " + box.text).toStdString());
        return out;
    }

    QPointer<CFlistRvw> m_window;
    RecordingOpener m_opener;
};

TEST_F(FlistWindow, RowsShowEachFileSortedByTheGroupWithBoldAndIconsFromTheFlags)
{
    igclass* group = NewGroup("Pictures");
    group->filesSortKey = kFilesSortSubject;
    const int32_t three = Stored(group, "Re: holiday", {"c.jpg", "a.jpg", "b.jpg"}, 0x1);
    Stored(group, "beach", {"z.png"}, 0x8000);
    Stored(group, "holiday", {"h.gif"}, 0x4000 | 0x8000);
    Stored(group, "new but no body", {"n.txt"}, 0x1 | 0x2);
    ASSERT_EQ(WriteRegString("flrcw", "4 300 "), 1);

    CFlistRvw& w = Open(group);
    EXPECT_EQ(w.windowTitle().toStdString(),
              "File attachments for Pictures  (double-click name to view file, single-click to select)");
    // "Re: holiday" is listed as "holiday": equal subjects keep the order received.
    EXPECT_EQ(Names(w), (std::vector<std::string>{"z.png", "c.jpg", "a.jpg", "b.jpg", "h.gif", "n.txt"}));
    struct Look
    {
        int icon;
        bool bold;
    } looks[] = {{1, false}, {0, true}, {0, true}, {0, true}, {2, false}, {0, false}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(w.RowIcon(i), looks[i].icon) << i;
        EXPECT_EQ(w.RowBold(i), looks[i].bold) << i;
    }
    EXPECT_EQ(w.List()->columnWidth(0), 10);  // a stored width below 10 is raised

    // "Sort..." and the column headers reorder and store the choice.
    w.OnCommand(19004);
    EXPECT_EQ(Names(w), (std::vector<std::string>{"z.png", "n.txt", "h.gif", "c.jpg", "b.jpg", "a.jpg"}));
    EXPECT_EQ(group->filesSortKey, 9);
    EXPECT_EQ(group->filesSortAscending, 0);
    w.OnCommand(19002);
    EXPECT_EQ(Names(w), (std::vector<std::string>{"n.txt", "h.gif", "z.png", "c.jpg", "a.jpg", "b.jpg"}));
    emit w.List()->header()->sectionClicked(0);
    EXPECT_EQ(Names(w), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "h.gif", "n.txt", "z.png"}));
    EXPECT_EQ(group->filesSortKey, 9);
    EXPECT_EQ(group->filesSortAscending, 1);
    QMenu* menu = w.ContextMenu(0);
    QMenu* sort = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Sort...")
            sort = a->menu();
    ASSERT_NE(sort, nullptr);
    for (QAction* a : sort->actions())
        EXPECT_EQ(a->isChecked(), a->data().toInt() == 19003) << a->text().toStdString();

    // Removing the message removes its three rows.
    w.RemoveMessageRows(three);
    EXPECT_EQ(Names(w), (std::vector<std::string>{"h.gif", "n.txt", "z.png"}));
}

TEST_F(FlistWindow, EventsInsertAtTheirPlaceRefreshRowsAndRemoveThem)
{
    igclass* group = NewGroup("Live");
    Stored(group, "one", {"b.jpg"});
    Stored(group, "two", {"d.jpg"});
    struct Case
    {
        int key;
        bool ascending;
        std::vector<std::string> after;
    } cases[] = {
        {kFilesSortName, true, {"b.jpg", "c.jpg", "d.jpg", "e.jpg"}},
        {kFilesSortName, false, {"e.jpg", "d.jpg", "c.jpg", "b.jpg"}},
        {kFilesSortReceived, true, {"b.jpg", "d.jpg", "e.jpg", "c.jpg"}},
        {kFilesSortReceived, false, {"c.jpg", "e.jpg", "d.jpg", "b.jpg"}},
    };
    for (const Case& c : cases) {
        group->filesSortKey = c.key;
        group->filesSortAscending = c.ascending ? 1 : 0;
        CFlistRvw& w = Open(group);
        const int32_t added = Stored(group, "three", {"e.jpg", "c.jpg"});
        EventNotify(group, kIgnCombinedAdded, added, 0, nullptr, 0, 0, 0);
        EXPECT_TRUE(RunEventsUntil([&] { return w.RowCount() == 4; }));
        EXPECT_EQ(Names(w), c.after) << c.key << " " << c.ascending;
        // Told twice, listed once.
        EventNotify(group, kIgnCombinedAdded, added, 0, nullptr, 0, 0, 0);
        w.OnTimer();
        EXPECT_EQ(w.RowCount(), 4);
        // A state change re-reads the flags; a deletion removes every row.
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        base->MbLock("test");
        ASSERT_TRUE(base->ReadRecord(added));
        base->SetFlags(0x4000 | 0x8000, true);
        base->MbUnlock();
        EventNotify(group, kIgnMessageChanged, added, 0, nullptr, 0, 0, 0);
        EXPECT_TRUE(RunEventsUntil([&] {
            for (int i = 0; i < w.RowCount(); ++i)
                if (w.Row(i).record == added && w.RowIcon(i) != kFlistSavedIcon)
                    return false;
            return true;
        }));
        EventNotify(group, kIgnMessageFilesDeleted, added, 0, nullptr, 0, 0, 0);
        EXPECT_TRUE(RunEventsUntil([&] { return w.RowCount() == 2; }));
        delete m_window.data();
        group->OpenMessageBase(kMbPriority)->DeleteMessage(added, 0);
    }
    // The group going closes the window.
    CFlistRvw& w = Open(group);
    (void)w;
    EventNotify(group, kIgnGroupRemoved, 0, 0, nullptr, 0, 0, 0);
    EXPECT_TRUE(RunEventsUntil([&] { return m_window.isNull(); }));
}

TEST_F(FlistWindow, FilesTheProcessingWorkerStoresAppearOnceEach)
{
    igclass* group = NewGroup("Worker");
    Stored(group, "already there", {"first.jpg"});
    CFlistRvw& w = Open(group);
    ASSERT_EQ(w.RowCount(), 1);
    ASSERT_TRUE(StartMessageProcessingThread());
    MsgList& list = GetMsgList();
    constexpr int kArticles = 40;
    for (int i = 0; i < kArticles; ++i) {
        const std::string n = std::to_string(i);
        list.AddMessage(Article(FileArticle("file " + n + " \"f" + n + ".jpg\" yEnc", "<f" + n + "@x>",
                                            "f" + n + ".jpg", std::string(500 + i, 'x'))));
    }
    // The window adds the stored files while the worker runs, without duplicates.
    EXPECT_TRUE(RunEventsUntil([&] { return w.RowCount() == kArticles + 1; }, 20000)) << w.RowCount();
    g_Stopping = true;
    WakeMessageProcessingThread();
    EXPECT_TRUE(JoinMessageProcessingThread(10000));
    g_Stopping = false;
    w.OnTimer();
    RunEventsUntil([] { return false; }, 1200);  // past the once-a-second look
    w.OnTimer();
    ASSERT_EQ(w.RowCount(), kArticles + 1);
    std::vector<std::string> names = Names(w);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(w.Row(0).name, "first.jpg");
    for (int i = 0; i < w.RowCount(); ++i) {
        char path[kPathSize];
        EXPECT_TRUE(w.GetFilePath(i, path)) << w.Row(i).name;
        EXPECT_TRUE(fs::exists(path)) << path;
    }
}

TEST_F(FlistWindow, DeletingARowWhoseFileIsNoLongerListedQueuesNothing)
{
    igclass* group = NewGroup("Deleting");
    const int32_t pair = Stored(group, "pair", {"p1.txt", "p2.txt"});
    const int32_t single = Stored(group, "single", {"s.txt"});
    const int32_t stale = Stored(group, "stale", {"gone.txt", "kept.txt"});
    CFlistRvw& w = Open(group);
    ASSERT_EQ(w.RowCount(), 5);
    // The message no longer lists "gone.txt": its row has no path.
    Relist(group, stale, "|" + FilesFolder(group, -1) + "kept.txt");
    auto rowOf = [&](const std::string& name) {
        for (int i = 0; i < w.RowCount(); ++i)
            if (w.Row(i).name == name)
                return i;
        return -1;
    };

    // Three ways to delete a row: the Delete key, the viewer's Delete key,
    // and "Delete all files" (below).
    w.SelectRows({rowOf("gone.txt")});
    w.List()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(w.List(), &press);
    EXPECT_EQ(rowOf("gone.txt"), -1);
    EXPECT_EQ(PendingDeleteCount(), 0);
    EXPECT_TRUE(RecordExists(group, stale));
    EXPECT_TRUE(fs::exists(FilesFolder(group, -1) + "kept.txt"));

    // One of two files: the message stays with the other.
    EXPECT_TRUE(w.OnViewerKey(21000 + 0x2E, rowOf("p1.txt")));
    EXPECT_EQ(PendingDeleteCount(), 1);
    DrainDeleteQueue();
    EXPECT_TRUE(RecordExists(group, pair));
    EXPECT_FALSE(fs::exists(FilesFolder(group, -1) + "p1.txt"));
    EXPECT_TRUE(fs::exists(FilesFolder(group, -1) + "p2.txt"));
    // The last file of a message: the message goes too.
    w.SelectRows({rowOf("s.txt")});
    w.OnCommand(kFlistDelete);
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, single));

    // "Delete all files" over a row without path and one with.
    Relist(group, stale, "");
    TakeShownBoxes();
    QueueBoxAnswer(MessageBoxResult::Ok);
    w.OnCommand(kFlistDeleteAll);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Confirm file deletion: Delete all files.  OK?"}));
    EXPECT_EQ(w.RowCount(), 0);
    EXPECT_EQ(PendingDeleteCount(), 1);  // p2.txt only
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, pair));
    EXPECT_TRUE(RecordExists(group, stale));

    // Only DeleteMessage (the reading window's delete) takes a whole message.
    const int32_t whole = Stored(group, "whole", {"w1.txt", "w2.txt"});
    w.LoadFiles();
    ASSERT_EQ(w.RowCount(), 2);
    w.DeleteMessage(whole);
    EXPECT_EQ(w.RowCount(), 0);
    EXPECT_EQ(PendingDeleteCount(), 1);
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, whole));
    EXPECT_TRUE(RecordExists(group, stale));
}

TEST_F(FlistWindow, AMoveOntoTheFileItselfThroughALinkedSaveFolderKeepsTheFile)
{
    igclass* group = NewGroup("Moving");
    const std::string files = FilesFolder(group, -1);
    fs::create_directories(files);
    const std::string linked = Temp() + "/linked-save";
    fs::create_directory_symlink(files, linked);
    CopyString(group->saveFolder, linked.c_str(), sizeof group->saveFolder);
    const int32_t record = Stored(group, "only copy", {"only.jpg", "next.jpg"});
    CFlistRvw& w = Open(group);
    ASSERT_EQ(w.RowCount(), 2);

    // "&Move": refused before copying; nothing removed or queued, the walk stops.
    w.SelectRows({0, 1});
    w.OnCommand(kFlistMove);
    EXPECT_EQ(w.RowCount(), 2);
    EXPECT_EQ(PendingDeleteCount(), 0);
    EXPECT_EQ(config_test::ReadText(files + "only.jpg"), "only.jpg");
    EXPECT_TRUE(RecordExists(group, record));

    // Into a real other folder the move copies, removes the row and queues the file.
    const std::string elsewhere = Temp() + "/elsewhere";
    CopyString(group->saveFolder, elsewhere.c_str(), sizeof group->saveFolder);
    w.SelectRows({0});
    w.OnCommand(kFlistMove);
    EXPECT_EQ(config_test::ReadText(elsewhere + "/only.jpg"), "only.jpg");
    EXPECT_EQ(Names(w), (std::vector<std::string>{"next.jpg"}));
    EXPECT_EQ(PendingDeleteCount(), 1);
    // "&Save" copies and marks the message saved.
    w.SelectRows({0});
    w.OnCommand(kFlistSave);
    EXPECT_EQ(config_test::ReadText(elsewhere + "/next.jpg"), "next.jpg");
    EXPECT_EQ(w.RowIcon(0), kFlistSavedIcon);
    EXPECT_EQ(w.RowCount(), 1);
}

TEST_F(FlistWindow, MoveToOntoTheFileItselfKeepsTheRowAndTheFile)
{
    igclass* group = NewGroup("Moving to");
    const std::string files = FilesFolder(group, -1);
    fs::create_directories(files);
    const std::string linked = Temp() + "/linked-target";
    fs::create_directory_symlink(files, linked);
    const int32_t record = Stored(group, "only copy", {"only.jpg", "other.jpg"});
    CFlistRvw& w = Open(group);
    auto answer = [](const std::string& path) {
        QueueBoxAnswer([path](QDialog* dialog, const ShownBox&) {
            auto* chooser = qobject_cast<QFileDialog*>(dialog);
            EXPECT_NE(chooser, nullptr);
            if (chooser == nullptr)
                return int(QDialog::Rejected);
            chooser->selectFile(QString::fromStdString(path));
            return int(QDialog::Accepted);
        });
    };

    // "Move-&to" the file's own place through the link: nothing moves or goes.
    w.SelectRows({0});
    answer(linked + "/only.jpg");
    w.OnCommand(kFlistMoveTo);
    EXPECT_EQ(Names(w), (std::vector<std::string>{"only.jpg", "other.jpg"}));
    EXPECT_EQ(PendingDeleteCount(), 0);
    EXPECT_EQ(config_test::ReadText(files + "only.jpg"), "only.jpg");
    EXPECT_EQ(w.RowIcon(0), kFlistNoIcon);

    // "Save-&as" copies and marks saved; "Move-&to" elsewhere removes the row
    // and queues the file, and the message keeps its other file.
    const std::string out = Temp() + "/out";
    fs::create_directories(out);
    w.SelectRows({1});
    answer(out + "/copy.jpg");
    w.OnCommand(kFlistSaveAs);
    EXPECT_EQ(config_test::ReadText(out + "/copy.jpg"), "other.jpg");
    EXPECT_EQ(w.RowIcon(1), kFlistSavedIcon);
    w.SelectRows({0});
    answer(out + "/moved.jpg");
    w.OnCommand(kFlistMoveTo);
    EXPECT_EQ(config_test::ReadText(out + "/moved.jpg"), "only.jpg");
    EXPECT_FALSE(fs::exists(files + "only.jpg"));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"other.jpg"}));
    EXPECT_EQ(PendingDeleteCount(), 1);
    DrainDeleteQueue();
    EXPECT_TRUE(RecordExists(group, record));
}

TEST_F(FlistWindow, SaveAllCopiesEveryFileOrOnlyThoseNotYetSaved)
{
    igclass* group = NewGroup("Save all");
    const std::string save = Temp() + "/save-all";
    CopyString(group->saveFolder, save.c_str(), sizeof group->saveFolder);
    Stored(group, "saved before", {"old.txt"}, 0x4000 | 0x8000);
    Stored(group, "new", {"new1.txt", "new2.txt"});
    CFlistRvw& w = Open(group);
    QueueBoxAnswer(kSaveConfirmUnsaved);
    w.OnCommand(kFlistSaveAll);
    EXPECT_FALSE(fs::exists(save + "/old.txt"));
    EXPECT_EQ(config_test::ReadText(save + "/new1.txt"), "new1.txt");
    EXPECT_EQ(config_test::ReadText(save + "/new2.txt"), "new2.txt");
    for (int i = 0; i < w.RowCount(); ++i)
        EXPECT_EQ(w.RowIcon(i), kFlistSavedIcon) << i;
    QueueBoxAnswer(kSaveConfirmAll);
    w.OnCommand(kFlistSaveAll);
    EXPECT_EQ(config_test::ReadText(save + "/old.txt"), "old.txt");
    // Cancel saves nothing.
    fs::remove_all(save);
    QueueBoxAnswer(kSaveConfirmCancel);
    w.OnCommand(kFlistSaveAll);
    EXPECT_FALSE(fs::exists(save));
    // In a group whose files lie in its save folder the copies are off.
    group->storeInSaveFolder = 1;
    QMenu* menu = w.ContextMenu(0);
    for (QAction* a : menu->actions())
        if (a->data().toInt() == kFlistSave || a->data().toInt() == kFlistSaveAll || a->data().toInt() == kFlistMove)
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    group->storeInSaveFolder = 0;
}

TEST_F(FlistWindow, SenderFolderImportAndComposerCommands)
{
    igclass* group = NewGroup("Commands");
    Stored(group, "from a", {"a.txt"}, 0x1, "Ann <a@site.example>");
    Stored(group, "from b", {"b1.txt", "b2.txt"}, 0x1, "b@SITE.example");
    const int32_t kept = Stored(group, "from c", {"c.txt"}, 0x1, "Cy <c@other.example>");
    const int32_t moving = Stored(group, "to move", {"m.txt"}, 0x1, "Mo <m@other.example>");
    auto made = std::make_unique<igclass>(0);
    made->InitNamed("Keep & file");
    made->kind = kIgFileFolder;
    ASSERT_TRUE(made->CreateFolder());
    igclass* folder = igInsert(std::move(made));
    CFlistRvw& w = Open(group);
    ASSERT_EQ(w.RowCount(), 5);
    TakeShownBoxes();

    // Blocking a site deletes the rows and files of every message from it.
    w.SelectRows({0});
    QueueBoxAnswer(MessageBoxResult::Ok);
    w.OnCommand(kFlistBlockSite);
    EXPECT_EQ(Captions(),
              (std::vector<std::string>{"Confirm blocking: Block and delete all messages posted from site.example"}));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"c.txt", "m.txt"}));
    EXPECT_EQ(PendingDeleteCount(), 3);
    EXPECT_TRUE(BlockDb::IsBlocked("Zed <z@site.example>"));

    // "Move to folder..." moves the message with its file and removes its row.
    QMenu* menu = w.ContextMenu(1);
    QAction* target = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Move to folder...")
            for (QAction* item : a->menu()->actions())
                if (item->text() == "Keep && file")
                    target = item;
    ASSERT_NE(target, nullptr);
    target->trigger();
    EXPECT_EQ(Names(w), (std::vector<std::string>{"c.txt"}));
    EXPECT_EQ(StoredIn(folder).size(), 1u);
    EXPECT_FALSE(RecordExists(group, moving));
    EXPECT_TRUE(RecordExists(group, kept));

    // Importing encrypted files is refused outside privileged mode; the
    // composer's commands reach its header dialog.
    g_PrivilegedMode.store(false);
    w.SelectRows({0});
    QueueBoxAnswer(MessageBoxResult::Ok);
    QueueBoxAnswer(QDialog::Rejected);
    QueueBoxAnswer(QDialog::Rejected);
    for (int command : {kFlistImportEncrypted, kFlistForward, kFlistReplyBoth})
        w.OnCommand(command);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(Captions(),
              (std::vector<std::string>{
                  "Cannot import encrypted files: This function may only be used when running in privileged mode.",
                  "CMsgHead: ", "CMsgHead: "}));
}

// "Add sender to address book": the row's sender with the subject without
// "Re:" reaches the entry editor; the same address again gets the box.
TEST_F(FlistWindow, AddSenderToAddressBookSaysWhenTheAddressIsThere)
{
    igclass* group = NewGroup("Senders");
    Stored(group, "Re: Pictures", {"p.jpg"}, 0x1, "Ann Example <ann@example.com>");
    Stored(group, "More", {"q.jpg"}, 0x1, "ANN@example.com");
    CFlistRvw& w = Open(group);
    ASSERT_EQ(w.RowCount(), 2);
    TakeShownBoxes();
    const std::string ann = "Ann Example|ann@example.com||Pictures";
    const int picture = Names(w)[0] == "p.jpg" ? 0 : 1;
    for (int row : {picture, 1 - picture}) {
        SCOPED_TRACE(row);
        w.SelectRows({row});
        const bool first = row == picture;
        std::string shown;
        if (first)
            QueueEntryEditor(&shown, true);
        w.OnCommand(kFlistAddSender);
        if (first) {
            EXPECT_EQ(Captions(), std::vector<std::string>{"CAbEntry: "});
            EXPECT_EQ(shown, ann);
        } else {
            EXPECT_EQ(Captions(), std::vector<std::string>{
                                      "Duplicate entry: There is already an address book entry for this address"});
        }
        EXPECT_EQ(StoredAddressBook(), std::vector<std::string>{ann});
    }
}

TEST_F(FlistWindow, TheViewersKeysWalkOpenAndDelete)
{
    igclass* group = NewGroup("Viewer");
    for (const char* n : {"a.txt", "b.txt", "c.txt"})
        Stored(group, n, {n});
    CFlistRvw& w = Open(group);
    ASSERT_EQ(w.RowCount(), 3);
    struct Case
    {
        int code;
        int row;
        bool handled;
        int selected;  // -1: unchanged
        bool opens;
    } cases[] = {
        {21000 + 0x21, 0, true, -1, false},   // Page Up on the first row
        {21000 + 0x26, 0, true, -1, false},   // Up on the first row
        {21000 + 0x22, 2, true, -1, false},   // Page Down on the last row
        {21000 + 0x28, 0, true, 1, true},     // Down
        {21000 + 0x22, 1, true, 2, true},     // Page Down
        {21000 + 0x21, 2, true, 1, true},     // Page Up
        {21000 + 0x1B, 1, false, -1, false},  // Escape is ignored
        {21000 + 0x41, 1, false, -1, false},  // other keys too
        {21255, 1, false, -1, false},         // above the key range
    };
    w.SelectRows({0});
    for (const Case& c : cases) {
        const std::vector<int> before = w.SelectedRows();
        m_opener.launched.clear();
        EXPECT_EQ(w.OnViewerKey(c.code, c.row), c.handled) << c.code;
        EXPECT_EQ(w.SelectedRows(), c.selected < 0 ? before : std::vector<int>{c.selected}) << c.code;
        ASSERT_EQ(m_opener.launched.size(), c.opens ? 1u : 0u) << c.code;
        if (c.opens) {
            EXPECT_EQ(m_opener.launched[0], FilesFolder(group, -1) + w.Row(c.selected).name);
            EXPECT_EQ(w.RowIcon(c.selected), kFlistOpenedIcon);  // marked opened
        }
    }
    EXPECT_EQ(Captions(), std::vector<std::string>{});
    // Delete removes the row and selects the one now at the current position.
    EXPECT_TRUE(w.OnViewerKey(21000 + 0x2E, 1));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(w.SelectedRows(), std::vector<int>{1});
    EXPECT_EQ(PendingDeleteCount(), 1);
}

TEST_F(FlistWindow, ACloseAskedForWhileBusyHappensWhenTheWorkEnds)
{
    igclass* group = NewGroup("Busy");
    Stored(group, "one", {"one.txt"});
    CFlistRvw& w = Open(group);
    QueueBoxAnswer([&](QDialog*, const ShownBox&) {
        EXPECT_GT(w.Busy(), 0);
        w.close();
        EXPECT_FALSE(m_window.isNull());
        return int(MessageBoxResult::Cancel);
    });
    w.OnCommand(kFlistDeleteAll);
    EXPECT_TRUE(RunEventsUntil([&] { return m_window.isNull(); }));
}

TEST_F(FlistWindow, AWindowLeftOpenAtTheEndTouchesNoFreedGroup)
{
    // The program's clean-up frees every group before the frame's child
    // windows go; the window then neither drains nor releases its group.
    igclass* group = NewGroup("Freed");
    Stored(group, "one", {"one.txt"});
    CFlistRvw& w = Open(group);
    igDeleteAll();
    EXPECT_EQ(w.OnTimer(), 0);
    delete m_window.data();
    EXPECT_TRUE(m_window.isNull());
}

TEST_F(FlistWindow, ReadMessageOpensTheRowsMessageAndItsDeleteTakesTheWholeMessage)
{
    igclass* group = NewGroup("Reading");
    Stored(group, "first", {"f.txt"});
    const int32_t record = Stored(group, "second message", {"s1.txt", "s2.txt"});
    CFlistRvw& w = Open(group);
    ASSERT_EQ(w.RowCount(), 3);
    w.SelectRows({2});
    w.OnCommand(kFlistRead);
    CMsgRead* reading = w.findChild<CMsgRead*>();
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->Mode(), kReadStoredFiles);
    EXPECT_EQ(reading->Record(), record);
    EXPECT_EQ(reading->Subject(), "second message");
    QueueBoxAnswer(MessageBoxResult::Yes);
    reading->OnDelete();
    EXPECT_EQ(Names(w), (std::vector<std::string>{"f.txt"}));
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, record));
    RunEventsUntil([&] { return w.findChild<CMsgRead*>() == nullptr; }, 2000);
    delete w.findChild<CMsgRead*>();
}

TEST_F(FlistWindow, AGrabOfTheWindow)
{
    igclass* group = NewGroup("Holiday pictures");
    Stored(group, "Beach at noon \"beach.jpg\" yEnc", {"beach.jpg"}, 0x8000);
    Stored(group, "Harbour \"harbour.jpg\" yEnc", {"harbour.jpg"}, 0x4000 | 0x8000);
    Stored(group, "New: the mountains (3 files)", {"peak1.jpg", "peak2.jpg", "peak3.jpg"}, 0x1);
    CFlistRvw& w = Open(group);
    w.SelectRows({2});
    const QString artifact = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/stored-files.png");
    ASSERT_TRUE(w.grab().toImage().save(artifact, "PNG"));
    std::printf("stored-files grab: %s\n", qPrintable(artifact));
}

// While the window is open the message list's Delete key does nothing; when
// it goes the hold is let go, the tree is asked to give the list the focus
// and the owner's list has its row selected and focused again.
TEST_F(FlistWindow, HoldsTheListsDeleteKeyAndHandsTheFocusBackWhenItGoes)
{
    igclass* group = NewGroup("Pictures");
    Stored(group, "beach", {"z.png"});
    QWidget frame;
    auto* list = new CRowListView(&frame);
    ASSERT_EQ(CRowListView::Instance(), list);
    CRowList owner;
    ASSERT_TRUE(owner.Create(0, true, true, nullptr, nullptr, 9));
    owner.AddColumn("Group", 200, kAlignLeft);
    owner.resize(300, 300);
    for (int row = 0; row < 4; ++row)
        owner.InsertItem(-1, "Row", static_cast<uintptr_t>(row + 1));
    owner.SelectOneItem(0);
    static int focusPosts = 0;
    focusPosts = 0;
    InstallMessageListFocusPost([] { ++focusPosts; });

    auto handledDeletes = [&] {
        int n = 0;
        for (const CRowListView::HandledInput& input : list->Handled())
            n += input.kind == 1 && input.value == Qt::Key_Delete;
        return n;
    };
    list->OnKeyDown(Qt::Key_Delete, 0);
    EXPECT_EQ(handledDeletes(), 1);

    m_window = OpenStoredFilesWindow(group, nullptr, &owner, 2);
    ASSERT_TRUE(RunEventsUntil([&] { return m_window->isVisible(); }));
    QPointer<CFlistRvw> second = new CFlistRvw(NewGroup("Sounds"), nullptr);
    EXPECT_EQ(list->DeleteKeyHolds(), 2);
    list->OnKeyDown(Qt::Key_Delete, 0);
    list->OnKeyDown(Qt::Key_Down, 0);
    EXPECT_EQ(handledDeletes(), 1) << "the Delete key does nothing while held";

    delete second.data();
    EXPECT_EQ(list->DeleteKeyHolds(), 1);
    EXPECT_EQ(focusPosts, 1);
    m_window->close();
    ASSERT_TRUE(RunEventsUntil([&] { return m_window.isNull(); }));
    EXPECT_EQ(list->DeleteKeyHolds(), 0);
    EXPECT_EQ(focusPosts, 2);
    EXPECT_EQ(owner.GetCurrentItem(), 2);
    EXPECT_EQ(owner.GetSelectedCount(), 1);
    EXPECT_EQ(owner.NextSelection(-1), 2);
    list->OnKeyDown(Qt::Key_Delete, 0);
    EXPECT_EQ(handledDeletes(), 2);

    // The list gone first, as at the program's end: the window lets go of nothing.
    m_window = OpenStoredFilesWindow(group, nullptr, &owner, 9);
    ASSERT_TRUE(RunEventsUntil([&] { return m_window->isVisible(); }));
    EXPECT_EQ(list->DeleteKeyHolds(), 1);
    delete list;
    delete m_window.data();
    EXPECT_EQ(owner.GetCurrentItem(), 2) << "a row past the end selects nothing";
    InstallMessageListFocusPost(nullptr);
}

// The navigation tree of the program takes the window's request and gives
// the message list the focus.
TEST_F(FlistWindow, TheNavigationTreeGivesTheListTheFocusWhenTheWindowGoes)
{
    igclass* group = NewGroup("Pictures");
    Stored(group, "beach", {"z.png"});
    QWidget frame;
    auto* list = new CRowListView(&frame);
    auto* tree = new CNGTView();
    tree->setParent(&frame);
    tree->SetListView(list);
    frame.show();
    ASSERT_TRUE(RunEventsUntil([&] { return frame.isVisible(); }));
    CFlistRvw& w = Open(group);
    w.close();
    ASSERT_TRUE(RunEventsUntil([&] { return m_window.isNull(); }));
    EXPECT_TRUE(RunEventsUntil([&] { return tree->LastPaneCommand() == kNgtFocusMessageList; }));
    delete tree;
    // The tree gone, the window asks nobody.
    Open(group).close();
    ASSERT_TRUE(RunEventsUntil([&] { return m_window.isNull(); }));
}

}  // namespace
}  // namespace flist_test
