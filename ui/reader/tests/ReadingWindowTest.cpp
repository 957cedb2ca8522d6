// The reading window over real groups and message bases, offscreen: its
// modes, navigation, commands and the marking of its text.
#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextLayout>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "core/Registry.h"
#include "core/WindowServices.h"
#include "core/memalloc.h"
#include "core/tests/Privilege.h"
#include "interest/BlockDb.h"
#include "interest/IgEvents.h"
#include "reader/MessageAttributes.h"
#include "ui/base/RecordingOpener.h"
#include "ui/compose/tests/AddressEntryProbe.h"
#include "ui/interest/CBlkSendr.h"
#include "ui/msglist/ListReadingOwner.h"
#include "ui/msglist/tests/CRowListViewTest.h"
#include "ui/reader/CMsgHdWnd.h"
#include "ui/reader/CMsgRead.h"
#include "ui/reader/CMsgView.h"
#include "ui/reader/ReadingWindow.h"

namespace {

using view_test::Header;

// Answers the save-file dialog with a fixed path; everything else as nobody
// would.
class SaveAnswer : public WindowServices
{
public:
    // An empty path plays a user who cancels the dialog.
    std::string path;
    int asked = 0;
    // Hands the box on to ShowBox with the default result of its buttons, where the other
    // overrides simply answer no or do nothing.
    MessageBoxResult ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                    MessageBoxButtons buttons) override
    {
        return ShowBox(nullptr, DisplayString(text), DisplayString(caption), icon, buttons, DefaultBoxResult(buttons));
    }
    bool AskQuestion(const char*, const char*) override { return false; }
    bool SelectDirectory(const char*, char*, size_t) override { return false; }
    bool ChooseSaveFileName(const char*, const char*, const char*, const char*, char* out, size_t size) override
    {
        // Counted before the check for an empty path, so a cancelled dialog counts as well.
        ++asked;
        if (path.empty())
            return false;
        // A path that does not fit in size is cut, and still ends with a null.
        std::snprintf(out, size, "%s", path.c_str());
        return true;
    }
    void ChooseDataFolder(char*, size_t) override {}
    void PumpWaitingMessages() override { QApplication::processEvents(); }
    void OpenHelpTopic(int) override {}
    void ShowError(const char*, const char*) override {}
};

// A record-mode opener (the stored-files window's part) over one group.
class RecordOwner : public ReadingWindowOwner
{
public:
    // The group is borrowed and has to outlive this owner, just as the owner has to outlive the
    // use a window makes of it.
    explicit RecordOwner(igclass* group) : m_group(group) {}
    QWidget* OwnerWidget() override { return &widget; }
    igclass* Group() override { return m_group; }
    // The base is looked up through the group at each call and not kept here, so LockBase and
    // UnlockBase go the same way.
    MsgBase* Base() override { return m_group->OpenMessageBase(kMbPriority); }
    bool LockBase(const char* label) override { return Base()->MbLock(label, false, 6); }
    void UnlockBase() override { Base()->MbUnlock(); }
    // Notes the request and leaves the base alone. The record therefore still exists afterwards,
    // and a test can open it again with another owner.
    void RemoveRecord(int32_t record, bool withDeletion) override
    {
        removed.push_back(record);
        deleted.push_back(withDeletion);
    }
    QWidget widget;
    // Runs parallel to deleted: the same index in both belongs to one call of RemoveRecord.
    std::vector<int32_t> removed;
    std::vector<bool> deleted;

private:
    igclass* m_group;
};

// Opens reading windows over real groups stored in the test's data folder and checks both the
// window and what it wrote to the message base. Tests of the list modes build a list with ListOf
// and reach the window through ListReadingOwner; tests of the record modes store a message with
// StoreBody and open it with a RecordOwner. FlagsOf reads the stored flags back, so a mark has to
// have reached the base to count. File name questions go to m_services, while dialogs take the
// answers a test has queued beforehand.
class ReadingWindowTest : public view_test::ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        // A failed ASSERT in the base class leaves only that function, so the failure has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        InstallWindowServices(&m_services);
    }
    void TearDown() override
    {
        // The windows are gathered first and deleted afterwards, so the walk over the widgets is
        // finished before any of them goes. If deleting one window takes another with it, the
        // QPointer of the second turns null, and deleting null does nothing.
        std::vector<QPointer<CMsgRead>> windows;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<CMsgRead*>(top))
                windows.emplace_back(window);
        for (QPointer<CMsgRead>& window : windows)
            delete window.data();
        // m_services is a member of this fixture, so the program must not keep its address beyond
        // this point.
        InstallWindowServices(nullptr);
        ResetAddressBookForTests();
        // Comes after the windows are deleted, because they still use the list and the bases that
        // the view fixture set up.
        ViewFixture::TearDown();
    }

    // A stored message with a body (flags: 0x1 unread).
    int32_t StoreBody(igclass* group, const std::string& subject, const std::string& body,
                      const std::string& references = {}, uint32_t flags = 0x1, double age = 0)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject(subject.c_str());
        m->SetFrom("Ann Example <ann@example.com>");
        // The id is made from the subject: "root" is stored as <root@test>. A reply names its
        // parent by passing that text as references, so subjects within a thread need to differ.
        m->SetMessageId(("<" + subject + "@test>").c_str());
        if (!references.empty())
            m->SetReferences(references.c_str());
        // A larger age makes an older message.
        m->SetDate(view_test::kBaseDate - age);
        m->SetLines(3);
        // The size is counted in bytes of the body as given, so an accented letter in UTF-8 counts
        // twice.
        m->SetBytes(static_cast<int32_t>(body.size()));
        m->SetFlags(flags);
        m->AppendString(body.c_str());
        m->EndWrite();
        EXPECT_TRUE(base->AddMessage(m, false));
        // The record number is fetched before the release, as m must not be used after it.
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // Gives record the saved-file list names (tag 17) and writes the files.
    void AttachFiles(igclass* group, int32_t record, const std::vector<std::string>& paths)
    {
        // The names are joined with commas, as in "/x/a.txt,/x/b.txt", so a path given here should
        // not contain a comma itself.
        std::string list;
        for (const std::string& p : paths) {
            list += (list.empty() ? "" : ",") + p;
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            std::ofstream(p) << "file " << p;
        }
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        ASSERT_TRUE(base->MbLock("test"));
        // Makes this record the current one; the file names are set on it and its header is then
        // written back, all under one lock.
        ASSERT_TRUE(base->ReadRecord(record));
        ASSERT_TRUE(base->SetFileNames(list.c_str()));
        ASSERT_TRUE(base->RewriteHeader());
        base->MbUnlock();
    }

    // Asks the message base and not the window, so a test sees what was stored rather than what is
    // displayed.
    uint32_t FlagsOf(igclass* group, int32_t record)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        EXPECT_TRUE(base->MbLock("test"));
        EXPECT_TRUE(base->ReadRecord(record));
        const uint32_t flags = base->GetFlags();
        base->MbUnlock();
        return flags;
    }

    // The list over a group of n messages "m0".."m(n-1)", newest first in
    // rows by date; returns the group.
    igclass* ListOf(const std::vector<std::string>& subjects)
    {
        igclass* group = NewGroup(kIgInterest);
        // Later subjects get newer dates: with three subjects the ages are 180, 120 and 60.
        for (size_t i = 0; i < subjects.size(); ++i)
            m_records.push_back(StoreBody(group, subjects[i],
                                          "Subject: " + subjects[i] + "\n\nBody of " + subjects[i] + "\n", {}, 0x1,
                                          static_cast<double>(subjects.size() - i) * 60));
        CRowListView& view = MakeView();
        EXPECT_EQ(view.SetIG(group, false, 0), 1);
        return group;
    }

    // Finds a row by its exact subject, so tests need not rely on how the list happens to be
    // sorted. The result is -1 when no row matches.
    int RowOf(const std::string& subject)
    {
        ListCore& core = m_view->Core();
        for (int row = 0; row < core.GetRowCount(); ++row) {
            char text[600] = "";
            core.GetRowSubject(row, text, sizeof text, false);
            if (subject == text)
                return row;
        }
        return -1;
    }

    std::string Temp(const std::string& name) const { return m_data + "/" + name; }
    static std::string ProjectFolderOf(igclass* group)
    {
        char folder[400] = "";
        group->GetFolder(folder, sizeof folder);
        return folder;
    }

    SaveAnswer m_services;
    std::vector<int32_t> m_records;
};

// ---- Modes and navigation ----

TEST_F(ReadingWindowTest, AnOpenedRowReadsInTheWindowAndNextPreviousWalkTheList)
{
    ListOf({"first", "second", "third"});
    ScopedBoxScript boxes;
    const int row0 = 0;
    m_view->OpenReadingWindow(row0, false);
    ListReadingOwner* owner = ListReadingOwner::For(m_view.get());
    CMsgRead* window = owner->Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Mode(), kReadList);
    // The subject in row 0 depends on the sort order, so the title and the header are compared
    // with what the window reports instead of a fixed name.
    const std::string firstSubject = window->Subject();
    EXPECT_EQ(window->windowTitle().toStdString(), firstSubject);
    EXPECT_EQ(window->Header()->Subject(), firstSubject);
    EXPECT_EQ(window->Header()->Sender(), "Ann Example <ann@example.com>");
    EXPECT_NE(window->Header()->DateText().find(", Nov 14, "), std::string::npos) << window->Header()->DateText();
    // Right after opening, "Previous" has nothing to go back to.
    EXPECT_FALSE(window->IsCommandEnabled(msgread::kCmdPrevious));
    EXPECT_TRUE(window->IsCommandEnabled(msgread::kCmdNext));
    // The shown row is read now.
    EXPECT_EQ(FlagsOf(owner->Group(), window->Record()) & 0x1, 0u);

    window->RunCommand(msgread::kCmdNext);
    EXPECT_EQ(window->Position(), 1);
    EXPECT_TRUE(window->IsCommandEnabled(msgread::kCmdPrevious));
    window->RunCommand(msgread::kCmdNext);
    EXPECT_EQ(window->Position(), 2);
    // At the last row "Next" is off and does nothing.
    EXPECT_FALSE(window->IsCommandEnabled(msgread::kCmdNext));
    // Called directly and not through RunCommand, so that the method itself has to stop at the
    // last row, whatever the state of its command.
    window->OnNext();
    EXPECT_EQ(window->Position(), 2);
    window->RunCommand(msgread::kCmdPrevious);
    EXPECT_EQ(window->Position(), 1);
    window->RunCommand(msgread::kCmdPrevious);
    EXPECT_EQ(window->Position(), 0);
    EXPECT_EQ(window->windowTitle().toStdString(), firstSubject);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

// The window borrows from the list, so resetting m_view has to destroy the window too, even while
// it is visible.
TEST_F(ReadingWindowTest, TheListGoingClosesItsOpenReadingWindowFirst)
{
    ListOf({"first", "second"});
    ScopedBoxScript boxes;
    m_view->OpenReadingWindow(0, false);
    // A QPointer turns null when its object is destroyed, which makes it possible to ask about the
    // window after it is gone.
    QPointer<CMsgRead> window = ListReadingOwner::For(m_view.get())->Window();
    ASSERT_FALSE(window.isNull());
    window->show();
    ASSERT_TRUE(RunEventsUntil([&] { return window->isVisible(); }));
    // The window reads the list's rows and base: it goes before they do.
    m_view.reset();
    EXPECT_TRUE(window.isNull());
    // Runs what is still queued, so an event aimed at the destroyed window or list would come up
    // inside this test.
    QApplication::processEvents();
}

// The two replies are never displayed here; moving from the root straight to the next thread has
// to clear their unread flag all the same.
TEST_F(ReadingWindowTest, NextThreadMarksTheSkippedRowsOfTheThreadRead)
{
    igclass* group = NewGroup(kIgInterest);
    // Set before SetIG, so the list is built with the option already on.
    group->displayFilterOption16 = 1;
    const int32_t root = StoreBody(group, "root", "Subject: root\n\nroot\n", {}, 0x1, 300);
    // The reference matches the id that StoreBody made for "root", which puts the reply in the
    // same thread.
    const int32_t reply1 = StoreBody(group, "Re: root", "Subject: Re: root\n\nreply\n", "<root@test>", 0x1, 200);
    const int32_t reply2 = StoreBody(group, "Re: root 2", "Subject: Re: root\n\nreply\n", "<root@test>", 0x1, 100);
    const int32_t other = StoreBody(group, "other", "Subject: other\n\nother\n", {}, 0x1, 50);
    CRowListView& view = MakeView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ListReadingOwner* owner = ListReadingOwner::For(&view);
    const int rootRow = RowOf("root");
    ASSERT_GE(rootRow, 0);
    CMsgRead* window = owner->Open(rootRow, kReadList);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->Record(), root);
    // The position is computed without moving the window; the command below makes the actual step.
    const int next = window->NextThreadPosition(rootRow);
    ASSERT_GT(next, rootRow);
    window->RunCommand(msgread::kCmdNextThread);
    EXPECT_EQ(window->Record(), other);
    // Flag 0x1 means unread, so 0 here says that the skipped reply now counts as read.
    EXPECT_EQ(FlagsOf(group, reply1) & 0x1, 0u);
    EXPECT_EQ(FlagsOf(group, reply2) & 0x1, 0u);
}

TEST_F(ReadingWindowTest, DeletingTheLastMessageClosesTheWindowAndDeletesIt)
{
    igclass* group = ListOf({"only one", "the other"});
    ListReadingOwner* owner = ListReadingOwner::For(m_view.get());
    // Row 1 is the last of two, so after the deletion there is no next row to show and the window
    // has to close.
    CMsgRead* window = owner->Open(1, kReadList);
    ASSERT_NE(window, nullptr);
    QPointer<CMsgRead> watch = window;
    const int32_t lastRecord = window->Record();
    window->RunCommand(msgread::kCmdDelete);
    // The window is not gone as soon as the command returns; events have to run until the QPointer
    // turns null.
    EXPECT_TRUE(RunEventsUntil([&] { return watch.isNull(); }));
    EXPECT_EQ(m_view->Core().GetRowCount(), 1);
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    ASSERT_TRUE(base->MbLock("test"));
    // The record must be unreadable in the base as well, not merely missing from the list.
    EXPECT_FALSE(base->ReadRecord(lastRecord));
    base->MbUnlock();
    EXPECT_EQ(owner->Window(), nullptr);

    // Deleting a message that has a next row shows that row instead.
    ListOf({"a", "b", "c"});
    // ListOf has made a new view, and the owner belongs to a view, so it has to be fetched again.
    owner = ListReadingOwner::For(m_view.get());
    window = owner->Open(0, kReadList);
    const std::string second = m_view->Core().GetRowRecord(1) > 0 ? "" : "";
    // Taken before the deletion, because afterwards the following message moves up from row 1 to
    // row 0. That is why the position stays 0 below while the record changes.
    const int32_t nextRecord = m_view->Core().GetRowRecord(1);
    window->RunCommand(msgread::kCmdDelete);
    ASSERT_EQ(owner->Window(), window);
    EXPECT_EQ(window->Record(), nextRecord);
    EXPECT_EQ(window->Position(), 0);
    (void)second;
}

// Opens a message that is to be read a single time: closing the window is what removes it, and
// until then the commands to reply, block or move on are off.
TEST_F(ReadingWindowTest, ReadOnceModeDisablesRepliesAndClosingDeletesTheMessage)
{
    igclass* group = ListOf({"fetched", "kept"});
    ListReadingOwner* owner = ListReadingOwner::For(m_view.get());
    const int row = RowOf("fetched");
    CMsgRead* window = owner->Open(row, kReadOnce);
    ASSERT_NE(window, nullptr);
    for (int id : {msgread::kCmdReplyGroup, msgread::kCmdReplySender, msgread::kCmdReplyAll,
                   msgread::kCmdReplyGroupButton, msgread::kCmdBlockSender, msgread::kCmdBlockSenderButton,
                   msgread::kCmdAddressBookButton, msgread::kCmdNext, msgread::kCmdPrevious, msgread::kCmdNextThread})
        EXPECT_FALSE(window->IsCommandEnabled(id)) << id;
    // Forwarding stays possible in this mode, unlike the replies.
    EXPECT_TRUE(window->IsCommandEnabled(msgread::kCmdForward));
    const int32_t record = window->Record();
    QPointer<CMsgRead> watch = window;
    window->close();
    ASSERT_TRUE(RunEventsUntil([&] { return watch.isNull(); }));
    // The list turns the window's events into the message's removal.
    EXPECT_TRUE(RunEventsUntil([&] {
        // The timer handler is called by hand in place of waiting for a tick, and is repeated
        // until FindRow gives a negative row, which means the message has left the list.
        m_view->OnTimer();
        return m_view->Core().FindRow(record) < 0;
    }));
    EXPECT_EQ(m_view->Core().GetRowCount(), 1);
    (void)group;
}

// Delete is passed to the opener in stored-files mode alone. In the gallery and slide-show modes
// the window shows a box and closes, and the opener hears nothing of a removal.
TEST_F(ReadingWindowTest, RecordModeShowsOneRecordAndDeleteHandsItToTheOpener)
{
    igclass* group = NewGroup(kIgInterest);
    const int32_t record = StoreBody(group, "stored", "Subject: stored\n\ntext\n");
    // One record serves the three modes, since RecordOwner does not really delete it.
    for (int mode : {kReadStoredFiles, kReadGallery, kReadSlideShow}) {
        SCOPED_TRACE(mode);
        RecordOwner owner(group);
        ScopedBoxScript boxes;
        CMsgRead* window = OpenReadingWindow(&owner, mode, record);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->Record(), record);
        EXPECT_EQ(window->Subject(), "stored");
        // Menu 194: no navigation, no font or folders.
        EXPECT_EQ(window->Action(msgread::kCmdNext), nullptr);
        EXPECT_FALSE(window->IsCommandEnabled(msgread::kCmdChangeFontRecord));
        EXPECT_NE(window->Action(msgread::kCmdSaveMessage), nullptr);
        // The window destroys itself after the command, so it is watched through a QPointer and
        // not touched again.
        QPointer<CMsgRead> watch = window;
        window->RunCommand(msgread::kCmdDelete);
        EXPECT_TRUE(RunEventsUntil([&] { return watch.isNull(); }));
        if (mode == kReadStoredFiles) {
            ASSERT_EQ(owner.removed.size(), 1u);
            EXPECT_EQ(owner.removed[0], record);
            EXPECT_TRUE(owner.deleted[0]);
        } else {
            EXPECT_TRUE(owner.removed.empty());
            EXPECT_EQ(TakeShownBoxes().size(), 1);
        }
    }
}

// In this mode the window moves by asking its owner for rows, so an opener without a list can
// still offer next and previous.
TEST_F(ReadingWindowTest, ReviewModeWalksItsOwnersRows)
{
    igclass* group = NewGroup(kIgInterest);
    const int32_t a = StoreBody(group, "review a", "Subject: a\n\na\n");
    const int32_t b = StoreBody(group, "review b", "Subject: b\n\nb\n");
    struct ReviewOwner : RecordOwner
    {
        using RecordOwner::RecordOwner;
        std::vector<int32_t> rows;
        std::vector<int> read;
        std::vector<std::string> locks;
        int RowCount() override { return static_cast<int>(rows.size()); }
        // A row outside the range gives record 0 and does not read past the vector.
        int32_t RowRecord(int row) override { return row >= 0 && row < RowCount() ? rows[row] : 0; }
        // The next row is simply the following one, and -1 tells the window that there is none:
        // with two rows, row 0 leads to 1 and row 1 to -1.
        int FindNextRow(int row, bool) override { return row + 1 < RowCount() ? row + 1 : -1; }
        void MarkRowRead(int row) override { read.push_back(row); }
        // Notes the label and then takes the real lock, so the test can check which name the
        // window locked under.
        bool LockBase(const char* label) override
        {
            locks.push_back(label);
            return RecordOwner::LockBase(label);
        }
    } owner(group);
    owner.rows = {a, b};
    // The 0 is no record number here: the window starts at the owner's first row, which holds a.
    // The stored-files mode is given the record itself.
    CMsgRead* window = OpenReadingWindow(&owner, kReadReview, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Record(), a);
    window->RunCommand(msgread::kCmdNext);
    EXPECT_EQ(window->Record(), b);
    // Row 0 was marked when the window opened and row 1 when it moved on, once each and in that
    // order.
    EXPECT_EQ(owner.read, (std::vector<int>{0, 1}));
    EXPECT_NE(std::find(owner.locks.begin(), owner.locks.end(), "MSGREAD1"), owner.locks.end());
}

// Both sides grow by the same factor: 600 x 1.2 = 720 and 360 x 1.2 = 432.
TEST_F(ReadingWindowTest, LargeFontsOpenTheWindowAt720By432WithoutAStoredPlacement)
{
    // The font belongs to the whole application, so it is put back at the end for the tests that
    // follow.
    const QFont old = QApplication::font();
    for (const bool large : {false, true}) {
        QFont font = old;
        font.setPixelSize(large ? 20 : 12);
        QApplication::setFont(font);
        igclass* group = NewGroup(kIgInterest);
        const int32_t record = StoreBody(group, "size", "Subject: size\n\nx\n");
        RecordOwner owner(group);
        CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->size(), large ? QSize(720, 432) : QSize(600, 360));
        delete window;
    }
    QApplication::setFont(old);
}

// ---- Attached files ----

TEST_F(ReadingWindowTest, AMessageWithoutFilesLeavesNoOldFilesAndDisablesTheFileCommands)
{
    igclass* group = ListOf({"with files", "without"});
    const int rowWith = RowOf("with files");
    const int32_t withRecord = m_view->Core().GetRowRecord(rowWith);
    const std::string files = m_data + "/stored";
    // Qt reads an '&' in menu text as the mark of a shortcut key; the stored path still has to
    // come out with it.
    AttachFiles(group, withRecord, {files + "/a.txt", files + "/b&c.txt"});
    ListReadingOwner* owner = ListReadingOwner::For(m_view.get());
    CMsgRead* window = owner->Open(rowWith, kReadList);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->Attachments().size(), 2u);
    // The first entry is the last file named.
    EXPECT_EQ(window->Attachments()[0].index, 1);
    EXPECT_EQ(window->Attachments()[0].path, files + "/b&c.txt");
    for (int id : {msgread::kCmdSaveFiles2, msgread::kCmdSaveFilesAs, msgread::kCmdLaunchFile})
        EXPECT_TRUE(window->IsCommandEnabled(id)) << id;
    // Moves the same window to another message, so files left over from the first one would show
    // up here.
    window->ShowAtPosition(RowOf("without"));
    EXPECT_TRUE(window->Attachments().empty());
    for (int id : {msgread::kCmdSaveFiles2, msgread::kCmdSaveFilesAs, msgread::kCmdLaunchFile}) {
        EXPECT_FALSE(window->IsCommandEnabled(id)) << id;
        // The action behind the menu entry has to agree with IsCommandEnabled, or the entry would
        // still look usable.
        EXPECT_FALSE(window->Action(id)->isEnabled()) << id;
    }
}

// Flag 0x4000 and the title's ending both say that the files were saved. They may appear only if
// the whole list was copied, so one missing file out of two leaves the message unmarked.
TEST_F(ReadingWindowTest, SaveFilesMarksTheMessageOnlyWhenEveryFileWasCopied)
{
    igclass* group = NewGroup(kIgInterest);
    const std::string files = m_data + "/stored";
    const std::string target = m_data + "/saved/";
    group->SetSaveFolder(target.c_str());
    struct Case
    {
        const char* name;
        bool secondMissing;
        bool saved;
    } cases[] = {{"all copied", false, true}, {"one missing", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t record = StoreBody(group, c.name, "Subject: x\n\nx\n", {}, 0x1);
        // The file names contain the name of the case, so copies made by the first case cannot
        // pass for those of the second.
        AttachFiles(group, record, {files + "/" + c.name + "-1.bin", files + "/" + c.name + "-2.bin"});
        // Removed after the list was stored, so the message still names two files of which one
        // exists.
        if (c.secondMissing)
            std::filesystem::remove(files + "/" + c.name + "-2.bin");
        RecordOwner owner(group);
        ScopedBoxScript boxes;
        CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
        ASSERT_NE(window, nullptr);
        window->RunCommand(msgread::kCmdSaveFiles);
        const uint32_t flags = FlagsOf(group, record);
        EXPECT_EQ((flags & 0x4000) != 0, c.saved);
        EXPECT_EQ(window->Title(), c.saved ? std::string(c.name) + "  (files saved)" : std::string(c.name));
        delete window;
    }
}

// ---- Saving the text ----

TEST_F(ReadingWindowTest, SaveMessageWritesTheBodyBytesThroughATemporaryFile)
{
    igclass* group = NewGroup(kIgInterest);
    // Mixes a lone Windows-1252 byte with a UTF-8 pair. The saved file has to match byte for byte,
    // so text that was decoded and encoded again would fail.
    const std::string body = "Subject: bytes\n\nLine one\n\xE9t\xE9 caf\xC3\xA9\n\n-- \nsig\n";
    const int32_t record = StoreBody(group, "bytes", body);
    RecordOwner owner(group);
    ScopedBoxScript boxes;
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    ASSERT_NE(window, nullptr);
    const std::string out = Temp("out/message.txt");
    std::filesystem::create_directories(Temp("out"));
    {
        // The old text has 70 bytes and the body 44, so writing over it without shortening the
        // file would leave 26 old bytes at the end. The inner block closes the stream, which gets
        // the text onto the disk before the command runs.
        std::ofstream(out) << "old content that is longer than the message body, to be replaced whole";
    }
    m_services.path = out;
    window->RunCommand(msgread::kCmdSaveMessage);
    std::ifstream in(out, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    // Compared as raw bytes, which is why the file is opened in binary mode.
    EXPECT_EQ(read.str(), body);
    // Nothing else is left in the folder, and the folder is remembered.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp("out")), {}), 1);
    char folder[400] = "";
    GetRegString("msgdir", folder, sizeof folder);
    // The folder is remembered with its closing slash and without the file name.
    EXPECT_EQ(std::string(folder), Temp("out/"));
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

// Covers the two ways in which saving fails: the target cannot be created, or the source is no
// longer there. Either way one box appears and no file is left behind.
TEST_F(ReadingWindowTest, SaveMessageWritesNothingForAMissingBodyOrAFailedWrite)
{
    igclass* group = NewGroup(kIgInterest);
    const std::string body(300000, 'x');
    const int32_t record = StoreBody(group, "missing", "Subject: m\n\n" + body + "\n");
    RecordOwner owner(group);
    ScopedBoxScript boxes;
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    ASSERT_NE(window, nullptr);
    // A folder that cannot be written: a box, and no file.
    const std::string locked = Temp("locked");
    // Mode 0500 below allows the folder to be read and entered but not written, so no file can be
    // created in it, a temporary one included.
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    m_services.path = locked + "/m.txt";
    {
        // Mode bits do not hold back root, for whom the write would succeed. The block limits the
        // macro to the save itself.
        BIND_FILE_PERMISSIONS();
        window->RunCommand(msgread::kCmdSaveMessage);
    }
    ::chmod(locked.c_str(), 0700);
    // Taking the boxes also empties the list, so the count at the end of the test covers the
    // second save alone.
    auto boxesShown = TakeShownBoxes();
    EXPECT_FALSE(std::filesystem::exists(locked + "/m.txt"));
    ASSERT_EQ(boxesShown.size(), 1);
    EXPECT_TRUE(boxesShown[0].text.startsWith(QStringLiteral("Unable to write"))) << boxesShown[0].text.toStdString();
    // The body file is gone: a box says why, nothing is written.
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    ASSERT_TRUE(base->MbLock("test"));
    ASSERT_TRUE(base->ReadRecord(record));
    bool removed = false;
    // The body may be stored under either extension, so both are tried, and one hit is enough.
    for (const char* extension : {"msg", "tmp"}) {
        char path[1024] = "";
        // The removal stands on the left of || on purpose: the other way round, a first success
        // would skip the second file. A file that does not exist gives false and not an error.
        if (base->GetBodyPath(base->GetAccNum(), extension, path, sizeof path))
            removed = std::filesystem::remove(path) || removed;
    }
    // Unlocked before the window is told to save, since it has to get at the base itself.
    base->MbUnlock();
    ASSERT_TRUE(removed) << "the body lives in a file of its own";
    m_services.path = Temp("gone.txt");
    window->RunCommand(msgread::kCmdSaveMessage);
    EXPECT_FALSE(std::filesystem::exists(Temp("gone.txt")));
    EXPECT_EQ(TakeShownBoxes().size(), 1);
}

// ---- The text ----

// The character format the highlighter gave character c of the view.
QTextCharFormat FormatAt(CMsgView* view, int c)
{
    // A highlighter keeps its formats in the layout of the text block and not in the document, so
    // asking a cursor for its character format would not show them.
    const QTextBlock block = view->document()->findBlock(c);
    // The ranges count from the start of their block: with a block that begins at 18, character 25
    // is place 7.
    const int inBlock = c - block.position();
    QTextCharFormat found;
    // A range covers its start and stops before start + length. If several ranges cover the
    // character the last one counts, and if none does the result is a default format.
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (inBlock >= r.start && inBlock < r.start + r.length)
            found = r.format;
    return found;
}

TEST_F(ReadingWindowTest, SpansAreColouredWithTheReadingWindowsVariant)
{
    igclass* group = NewGroup(kIgInterest);
    // Holds the cases checked below: a link followed by a full stop, a quote that runs on into an
    // unmarked line, mailto in both spellings, and a lone Windows-1252 byte ahead of a link.
    const std::string body = "Subject: colours\n"
                             "\n"
                             "See http://example.com/page. now\n"
                             "> quoted start\n"
                             "quoted without mark\n"
                             "\n"
                             "MAILTO:x@y.example is not a link, mailto:z@y.example is\n"
                             "caf\xE9 then www.example.org\n";
    const int32_t record = StoreBody(group, "colours", body);
    RecordOwner owner(group);
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    ASSERT_NE(window, nullptr);
    CMsgView* view = window->View();
    const std::string& text = view->Bytes();
    // Search results are byte offsets while the view counts characters, and the two differ after a
    // UTF-8 letter, so each offset is converted.
    auto at = [&](const std::string& what) { return view->CharOfByte(text.find(what)); };
    const QTextCharFormat link = FormatAt(view, at("http://"));
    EXPECT_EQ(link.foreground().color(), QColor(0, 140, 0));
    EXPECT_TRUE(link.fontUnderline());
    // Three further on from "page" is its 'e', the last character of the link.
    EXPECT_EQ(FormatAt(view, at("page") + 3).foreground().color(), QColor(0, 140, 0));
    // The final '.' is not part of the link.
    EXPECT_NE(FormatAt(view, at("page.") + 4).foreground().color(), QColor(0, 140, 0));
    // A quote block runs over the unmarked line up to the empty line.
    EXPECT_EQ(FormatAt(view, at("quoted start")).foreground().color(), QColor(15, 15, 150));
    EXPECT_EQ(FormatAt(view, at("without mark")).foreground().color(), QColor(15, 15, 150));
    // Only lower-case "mailto:" is a link here.
    EXPECT_NE(FormatAt(view, at("MAILTO")).foreground().color(), QColor(142, 67, 6));
    // Looks inside the address and not at "mailto:", so the colour has to reach beyond the prefix.
    EXPECT_EQ(FormatAt(view, at("z@y")).foreground().color(), QColor(142, 67, 6));
    // A Windows-1252 line is decoded, and the spans after it stay in place.
    EXPECT_NE(view->toPlainText().indexOf(QString::fromUtf8("caf\xC3\xA9 then")), -1);
    // This link follows the accented letter on its line, so a character map that is off by one
    // would show here.
    EXPECT_EQ(FormatAt(view, at("www.")).foreground().color(), QColor(0, 140, 0));
    // The caret starts on the first body line.
    EXPECT_EQ(view->textCursor().position(), at("See http"));
}

TEST_F(ReadingWindowTest, ASpanCutShortAtTheEndIsClosed)
{
    // A vector whose last span has no closing byte.
    const std::vector<uint8_t> attrs = {0, 0x05, 0x04, 0x04};
    ByteCharMap map;
    // Four plain letters map byte n to character n, so the numbers below can be read as either.
    map.Build("abcd", 4);
    const auto spans = msgview::SpansOf(attrs.data(), attrs.size(), map);
    // Byte 1 holds 0x05 and starts the span, bytes 2 and 3 hold 0x04 and continue it, and the
    // vector ends there, so the end is 4, one past the last character. The kind is 0x04, without
    // the extra bit of the starting byte.
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].start, 1);
    EXPECT_EQ(spans[0].end, 4);
    EXPECT_EQ(spans[0].kind, 0x04);
}

// A link that begins at character 0 has nothing before it, and a mistake at the edge of the text
// would make it deaf to clicks.
TEST_F(ReadingWindowTest, ALinkOnTheFirstLineTakesAClick)
{
    igclass* group = NewGroup(kIgInterest);
    // The body has no header lines, so the link really is the first thing in the view.
    const int32_t record = StoreBody(group, "first line", "mailto:first@line.example and more\n");
    RecordOwner owner(group);
    ScopedBoxScript boxes;
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    ASSERT_NE(window, nullptr);
    window->show();
    CMsgView* view = window->View();
    QTextCursor c(view->document());
    c.setPosition(3);
    // The rectangle of a cursor at 3 lies at the left edge of the fourth character; two pixels to
    // the right, at half height, is a point inside that character.
    const QRect r = view->cursorRect(c);
    size_t byte = 0;
    const int a = view->AttributeAt(QPoint(r.left() + 2, r.center().y()), &byte);
    // A hit on marked text is above 0, and a point with no character gives -1, so the two cannot
    // be confused. The byte filled in by the call is what ClickAt needs.
    ASSERT_GT(a, 0);
    EXPECT_NE(a & attr::kEmail, 0);
    // A point far from any character hits nothing.
    EXPECT_EQ(view->AttributeAt(QPoint(view->viewport()->width() - 5, view->viewport()->height() - 5)), -1);
    // The click opens the mail dialog and waits for it, so its answer has to be queued first.
    QueueBoxAnswer(QDialog::Rejected);
    view->ClickAt(byte);
    const auto shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, QStringLiteral("CMsgHead"));
    // Objects marked for later deletion go away through this event, so it is sent by hand before
    // the window is checked for taking input again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(ReadingWindowTest, FindBeforeAnyDialogSearchUsesNeitherCaseNorWholeWord)
{
    igclass* group = NewGroup(kIgInterest);
    const int32_t record = StoreBody(group, "find", "Subject: f\n\nAlpha alphabet ALPHA\n");
    RecordOwner owner(group);
    ScopedBoxScript boxes;
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    CMsgView* view = window->View();
    EXPECT_EQ(view->FindFlags(), 0);
    // The last argument starts the search at the top of the text; with false it goes on from the
    // selection. The third one, when true, searches backwards.
    ASSERT_TRUE(view->FindText(QStringLiteral("alpha"), view->FindFlags(), false, true));
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("Alpha"));
    // Goes on behind "Alpha" and stops inside "alphabet", because whole words are not asked for.
    ASSERT_TRUE(view->FindText(QStringLiteral("alpha"), 0, false, false));
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("alpha"));
    // Whole word skips "alphabet"; match case skips "ALPHA".
    ASSERT_TRUE(view->FindText(QStringLiteral("alpha"), 2, false, true));
    // The search before this one stopped at "Alpha"; this one passes over "alphabet" and reaches
    // "ALPHA". Here 2 means whole word and 4 match case, the opposite of the values in Qt's own
    // find flags.
    ASSERT_TRUE(view->FindText(QStringLiteral("alpha"), 2, false, false));
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("ALPHA"));
    // 6 is whole word and match case together. The one lower-case "alpha" in the text is part of
    // "alphabet", so nothing fits.
    EXPECT_FALSE(view->FindText(QStringLiteral("alpha"), 6, false, false));
    // Searches backwards from "ALPHA", which match case rules out, and ends at the first word of
    // the body.
    ASSERT_TRUE(view->FindText(QStringLiteral("Alpha"), 4, true, false));
    EXPECT_EQ(view->textCursor().selectionStart(), view->CharOfByte(view->Bytes().find("Alpha")));
    EXPECT_FALSE(view->FindText(QStringLiteral("omega"), 0, false, true));
}

TEST_F(ReadingWindowTest, ALongMessageIsFilledInSlicesAndFinishedBeforeCopyAndFind)
{
    igclass* group = NewGroup(kIgInterest);
    std::string body = "Subject: long\n\n";
    // Builds 1,228,800 bytes or slightly more, enough that the view is not yet filled when the
    // window opens. The number in a line is its own offset, so lines differ and a lost or repeated
    // slice would be noticed.
    while (body.size() < 1200 * 1024)
        body += "line " + std::to_string(body.size()) + " http://example.com/x > not quote\n";
    body += "the very end\n";
    const int32_t record = StoreBody(group, "long", body);
    RecordOwner owner(group);
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    CMsgView* view = window->View();
    EXPECT_FALSE(view->IsFilled());
    // Before the fill is done the document holds less text than the body, so code that reads it
    // directly would miss the rest.
    EXPECT_LT(view->document()->characterCount(), static_cast<int>(body.size()));
    // Find finishes the fill first.
    ASSERT_TRUE(view->FindText(QStringLiteral("the very end"), 0, false, true));
    EXPECT_TRUE(view->IsFilled());
    // The slices have to join without a gap or an overlap, so the whole text is compared.
    EXPECT_EQ(view->toPlainText().toStdString(), body);
    // A link in the last slice has its colour.
    const int c = view->CharOfByte(body.rfind("http://"));
    EXPECT_EQ(FormatAt(view, c).foreground().color(), QColor(0, 140, 0));
    // The idle fill alone gets there too.
    const int32_t again = StoreBody(group, "again", body);
    CMsgRead* second = OpenReadingWindow(&owner, kReadStoredFiles, again);
    // Nothing here asks for the full text, so the fill has to reach the end through events alone.
    EXPECT_TRUE(RunEventsUntil([&] { return second->View()->IsFilled(); }));
    // The body is plain ASCII, so bytes equal characters; the 1 is the paragraph end that Qt
    // counts at the end of a document.
    EXPECT_EQ(second->View()->document()->characterCount(), static_cast<int>(body.size()) + 1);
}

TEST_F(ReadingWindowTest, Rot13TwiceRestoresTheTextAndUndoRevertsIt)
{
    igclass* group = NewGroup(kIgInterest);
    const int32_t record = StoreBody(group, "rot", "Subject: rot\n\nHello, World\n");
    RecordOwner owner(group);
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    CMsgView* view = window->View();
    const QString before = view->toPlainText();
    window->RunCommand(msgread::kCmdRot13);
    // Letters move 13 places, H to U and W to J, while the comma and the space stay.
    EXPECT_NE(view->toPlainText().indexOf(QStringLiteral("Uryyb, Jbeyq")), -1);
    // The subject line is left as it was; the body alone is turned.
    EXPECT_NE(view->toPlainText().indexOf(QStringLiteral("Subject: rot")), -1);
    // One undo takes back the whole change, so the turn has to be a single editing step.
    view->undo();
    EXPECT_EQ(view->toPlainText(), before);
    // Two turns move a letter 13 + 13 = 26 places, which is back where it began.
    window->RunCommand(msgread::kCmdRot13);
    window->RunCommand(msgread::kCmdRot13);
    EXPECT_EQ(view->toPlainText(), before);
}

// ---- Clicks, attached files, sender ----

TEST_F(ReadingWindowTest, MarkersOpenOnlyTheRecordsSavedFilesAndLinksGoToTheOpener)
{
    igclass* group = NewGroup(kIgInterest);
    const std::string body = "Subject: files\n\n"
                             "See http://owls.example/ now.\n"
                             "<< Attached file: page.html  (12 bytes) >>\n"
                             "<< Attached file: ../../x  (1 bytes) >>\n";
    const int32_t record = StoreBody(group, "files", body);
    char folder[400] = "";
    ASSERT_TRUE(group->MakeFilesFolder(folder, -1));
    const std::string saved = std::string(folder) + "page.html";
    // The list names page.html and nothing else, so the marker with "../../x" has no file to
    // match.
    AttachFiles(group, record, {saved});
    // Collects files and addresses instead of starting a program, which lets the test compare what
    // would have been opened.
    RecordingOpener opener;
    ScopedBoxScript boxes;
    RecordOwner owner(group);
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    ASSERT_NE(window, nullptr);
    CMsgView* view = window->View();
    const std::string& text = view->Bytes();
    // The fake marker resolves to nothing and opens nothing.
    EXPECT_EQ(view->AttachmentPathAt(text.find("../../x")), "");
    view->ClickAt(text.find("../../x"));
    EXPECT_TRUE(opener.OpenedFiles().empty());
    EXPECT_EQ(FlagsOf(group, record) & 0x8000, 0u);
    // The real one opens the saved file and marks the message opened.
    EXPECT_EQ(view->AttachmentPathAt(text.find("page.html")), saved);
    view->ClickAt(text.find("page.html"));
    EXPECT_EQ(opener.OpenedFiles(), std::vector<std::string>{saved});
    // The mask checks two flags at once: 0x8000, file opened, has to be set, and 0x1, unread, has
    // to be clear.
    EXPECT_EQ(FlagsOf(group, record) & 0x8001, 0x8000u);
    // Clicks in the middle of the link; the opener still has to receive the whole address, up to
    // but not including the space.
    view->ClickAt(text.find("owls.example"));
    EXPECT_EQ(opener.OpenedAddresses(), std::vector<std::string>{"http://owls.example/"});
    // "Launch file" opens the first attached file.
    window->RunCommand(msgread::kCmdLaunchFile);
    // One opening came from the click on the marker and the second from this command.
    EXPECT_EQ(opener.OpenedFiles().size(), 2u);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
}

TEST_F(ReadingWindowTest, BlockSenderStoresTheSendersAddressInBlockDb)
{
    ASSERT_TRUE(BlockDb::Create());
    // This is a static value shared by the tests, so it is set here and not assumed.
    BlockDb::temporaryBlock = false;
    igclass* group = NewGroup(kIgInterest);
    const int32_t record = StoreBody(group, "blocked", "Subject: b\n\nspam\n");
    RecordOwner owner(group);
    ScopedBoxScript boxes;
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    ASSERT_NE(window, nullptr);
    QString line;
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* box = qobject_cast<CBlkSendr*>(dialog);
        EXPECT_NE(box, nullptr);
        if (box == nullptr)
            return 0;
        // The text is copied while the dialog is open and compared after the command, as the
        // dialog may be gone by then.
        line = box->MessageLine()->text();
        // Accepts through the dialog's own method, so that whatever it does on acceptance runs
        // too; returning a number alone would skip that.
        box->accept();
        return box->result();
    });
    window->RunCommand(msgread::kCmdBlockSenderButton);
    EXPECT_EQ(line, QStringLiteral("Block all future messages from ann@example.com"));
    // The database is closed and opened again, so the entry has to come from the file and not from
    // memory.
    BlockDb::Close();
    ASSERT_TRUE(BlockDb::Open());
    std::vector<std::string> names;
    BlockedSender entry;
    for (bool more = BlockDb::First(&entry, true); more; more = BlockDb::Next(&entry))
        names.push_back(entry.name);
    EXPECT_EQ(names, std::vector<std::string>{"ann@example.com"});
    EXPECT_TRUE(std::filesystem::exists(m_data + "/Block.db"));
    BlockDb::Close();
}

// "Add to address book": the sender's name and address, the message's
// newsgroup as the organization and the subject without its leading "Re:"
// prefixes (all of them) as the note
// reach the entry editor; once the address is in the book (any letter case)
// the window says so instead.
TEST_F(ReadingWindowTest, AddToAddressBookTakesTheSenderOnceAndSaysWhenItIsThere)
{
    ResetAddressBookForTests();
    igclass* group = NewGroup(kIgInterest);
    const int32_t newsgroup = AddNewsgroup("alt.test.contacts");
    // Stores just the header, which is enough here: the address book takes its values from the
    // subject, the sender and the newsgroup.
    auto store = [&](const char* subject, const char* from, int32_t number) {
        Header h(subject, from, 0, 3, 0x1);
        h.newsgroup = number;
        return Store(group, h);
    };
    const int32_t meeting = store("Re: Re: Meeting notes", "Bob Example <bob@example.com>", newsgroup);
    // Has Bob's address in capitals and another display name, so a match must rest on the address
    // without regard to case.
    const int32_t again = store("Other", "\"BOB\" <BOB@EXAMPLE.COM>", newsgroup);
    // The other common way to write a sender, with the name in brackets after the address. Number
    // 0 gives no newsgroup, so the organization is empty in the expected entry.
    const int32_t loose = store("Hello", "cy@example.com (Cy Example)", 0);
    const std::string bob = "Bob Example|bob@example.com|alt.test.contacts|Meeting notes";
    struct Case
    {
        int32_t record;
        int command;
        bool editor;  // the entry editor opens (else the box)
        bool ok;
        std::string shown;
        std::vector<std::string> book;
    };
    // The order matters, since the cases share one address book: the first is cancelled and leaves
    // it empty, the second adds Bob, and the third has to find him there.
    const Case cases[] = {
        {loose, msgread::kCmdAddressBook, true, false, "Cy Example|cy@example.com||Hello", {}},
        {meeting, msgread::kCmdAddressBookButton, true, true, bob, {bob}},
        {again, msgread::kCmdAddressBook, false, false, "", {bob}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        RecordOwner owner(group);
        ScopedBoxScript boxes;
        CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, c.record);
        ASSERT_NE(window, nullptr);
        // Drops any box that opening the window showed, so that the count of 1 below belongs to
        // the command.
        TakeShownBoxes();
        std::string shown;
        // An answer is queued only where the editor is expected; otherwise it would be left over
        // unused.
        if (c.editor)
            QueueEntryEditor(&shown, c.ok);
        window->RunCommand(c.command);
        const QList<ShownBox> seen = TakeShownBoxes();
        ASSERT_EQ(seen.size(), 1);
        if (c.editor) {
            EXPECT_EQ(seen[0].caption, QStringLiteral("CAbEntry"));
            EXPECT_EQ(shown, c.shown);
        } else {
            EXPECT_FALSE(seen[0].dialog);
            EXPECT_EQ(seen[0].text, QStringLiteral("There is already an address book entry for this address"));
            EXPECT_EQ(seen[0].caption, QStringLiteral("Duplicate entry"));
        }
        EXPECT_EQ(StoredAddressBook(), c.book);
        delete window;
    }
}

TEST_F(ReadingWindowTest, SaveFilesAsMarksTheMessageOnlyWhenTheChosenFileArrived)
{
    igclass* group = NewGroup(kIgInterest);
    const std::string files = m_data + "/stored";
    const int32_t record = StoreBody(group, "as", "Subject: as\n\nx\n");
    // The stored name is one.bin and the chosen one is one-copy.bin, so the copy has to follow the
    // dialog and not the original name.
    AttachFiles(group, record, {files + "/one.bin"});
    RecordOwner owner(group);
    ScopedBoxScript boxes;
    CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
    ASSERT_NE(window, nullptr);
    // Cancelled: no mark, no title.
    QueueBoxAnswer(static_cast<int>(QDialog::Rejected));
    window->RunCommand(msgread::kCmdSaveFilesAs);
    EXPECT_EQ(FlagsOf(group, record) & 0x4000, 0u);
    EXPECT_EQ(window->Title(), "as");
    // Chosen and copied: marked, and the title says so.
    const std::string target = m_data + "/out/one-copy.bin";
    // The folder has to be there before the dialog is answered, as the copy goes straight into it.
    std::filesystem::create_directories(m_data + "/out");
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        EXPECT_NE(files, nullptr);
        if (files == nullptr)
            return static_cast<int>(QDialog::Rejected);
        files->selectFile(QString::fromStdString(target));
        return static_cast<int>(QDialog::Accepted);
    });
    // The same window is used after the cancelled attempt, so cancelling must leave it able to
    // save.
    window->RunCommand(msgread::kCmdSaveFilesAs);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_NE(FlagsOf(group, record) & 0x4000, 0u);
    EXPECT_EQ(window->Title(), "as  (files saved)");
}

// Runs once with an include text and once without, so the bold blue marking and the stepping
// commands can be tied to that text.
TEST_F(ReadingWindowTest, TheGroupsIncludeWordsAreBoldBlueKeywordsToStepThrough)
{
    for (const bool withExpression : {true, false}) {
        SCOPED_TRACE(withExpression);
        igclass* group = NewGroup(kIgInterest);
        // Set before the window opens, so that it is in place when the text is marked.
        if (withExpression)
            group->includeText = "owl";
        const int32_t record = StoreBody(group, "keywords", "Subject: k\n\nAn owl here, another owl there.\n");
        RecordOwner owner(group);
        CMsgRead* window = OpenReadingWindow(&owner, kReadStoredFiles, record);
        ASSERT_NE(window, nullptr);
        CMsgView* view = window->View();
        const std::string& text = view->Bytes();
        const int first = view->CharOfByte(text.find("owl here"));
        const int second = view->CharOfByte(text.find("owl there"));
        const QTextCharFormat format = FormatAt(view, first);
        if (!withExpression) {
            EXPECT_NE(format.fontWeight(), QFont::Bold);
            EXPECT_FALSE(window->IsCommandEnabled(msgread::kCmdNextKeyword));
            continue;
        }
        EXPECT_EQ(format.fontWeight(), QFont::Bold);
        EXPECT_EQ(format.foreground().color(), QColor(0, 0, 255));
        // The caret starts at the first body line, ahead of both keywords, so there is one to go
        // to.
        EXPECT_TRUE(window->IsCommandEnabled(msgread::kCmdNextKeyword));
        window->RunCommand(msgread::kCmdNextKeyword);
        EXPECT_EQ(view->textCursor().selectionStart(), first);
        EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("owl"));
        window->RunCommand(msgread::kCmdNextKeyword);
        EXPECT_EQ(view->textCursor().selectionStart(), second);
        // The second "owl" is the last one; the command turns off instead of starting again from
        // the top.
        EXPECT_FALSE(window->IsCommandEnabled(msgread::kCmdNextKeyword));
        window->RunCommand(msgread::kCmdPreviousKeyword);
        EXPECT_EQ(view->textCursor().selectionStart(), first);
        delete window;
    }
}

// A list row can exist with its header alone. Opening such a row creates no window and asks for
// the body to be downloaded.
TEST_F(ReadingWindowTest, ARowWithoutAStoredBodyIsFetchedInsteadOfShown)
{
    igclass* group = NewGroup(kIgInterest);
    // Stores a header without any body, in contrast to StoreBody.
    Store(group, Header("header only"));
    CRowListView& view = MakeView();
    ASSERT_EQ(view.SetIG(group, false, 0), 1);
    ScopedBoxScript boxes;
    ListReadingOwner* owner = ListReadingOwner::For(&view);
    EXPECT_EQ(owner->Open(0, kReadList), nullptr);
    // The message is queued for download instead, to open when it arrives.
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
    // Flag 0x20 marks the message as queued for download; it is read from the base and not from
    // the row.
    EXPECT_NE(view_test::StoredFlags(group, view.Core().GetRowRecord(0)) & 0x20u, 0u);
    EXPECT_EQ(owner->Window(), nullptr);
}

}  // namespace
