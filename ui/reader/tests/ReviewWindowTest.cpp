// The message review window offscreen over real groups and message bases:
// its rows, commands, events, saving, a second window on one group, an owner
// that goes first, and the frame's "&Browse inbox".
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compose/Pop3.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "interest/DeleteQueue.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "interest/tests/GroupStorageFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/reader/CFileFold.h"
#include "ui/reader/CMsgRead.h"
#include "ui/reader/CMsgRevw.h"
#include "ui/shell/CMainFrame.h"

namespace {

using ig_test::StorageFixture;

// Each test starts with the stop flags down, this thread set as the window thread and the delete
// queue empty. It works on groups from StorageFixture, and teardown removes the windows before the
// storage under them. Helpers drive a window directly through Select, RunCommand and Tick, so a
// test decides when queued events are taken in.
class ReviewWindowTest : public StorageFixture
{
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // everything else.
        EnsureUiApplication();
        StorageFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the rest would go on over storage that was not set up.
        if (HasFatalFailure())
            return;
        // These flags are globals that outlive a test, so a value left by an earlier one is
        // cleared here.
        g_Stopping.store(false);
        g_Terminating.store(false);
        SetWindowThread();
        ClearDeleteQueue();
    }
    void TearDown() override
    {
        // The order matters: an open window holds its group's busy flag and reads its message
        // base, so the windows go before the queue is cleared and the storage is taken down.
        CloseAll();
        ClearDeleteQueue();
        StorageFixture::TearDown();
    }

    // Closes every review window and lets them go.
    static void CloseAll()
    {
        // Windows that have an owner are found as well, since Qt counts any widget that is a
        // window as top level, with or without a parent.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<CMsgRevw*>(widget))
                window->close();
        // After close() the object may still wait for the event loop to delete it, so events run
        // until no review window is listed any more.
        RunEventsUntil([] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<CMsgRevw*>(widget) != nullptr)
                    return false;
            return true;
        });
    }

    // A message without files, new unless read.
    int32_t StorePlain(igclass* group, const char* subject, bool read = false)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject(subject);
        m->SetFrom("Bea <bea@example.com>");
        // The id comes from the subject: "root" gives "<root@review>", the id the arrivals test
        // names in its reply's references. Messages in one group should therefore have different
        // subjects.
        m->SetMessageId((std::string("<") + subject + "@review>").c_str());
        // Bit 0x1 marks a message as new; a read one is stored with no bits set.
        m->SetFlags(read ? 0x0 : 0x1);
        m->AppendString("Body\r\n");
        m->EndWrite();
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that
        // returns void.
        EXPECT_TRUE(base->AddMessage(m, false));
        // The record number is taken before the release, after which m must not be used.
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // Reads the flags from the message base and not from the window's rows, so a test sees what
    // was really stored. A record that cannot be read gives 0xFFFFFFFF, with every bit set, so a
    // check that a bit is clear fails instead of passing by accident.
    static uint32_t FlagsOf(igclass* group, int32_t record)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        // The lock covers both calls, because GetFlags answers for the record that ReadRecord has
        // just loaded.
        base->MbLock("test");
        const uint32_t flags = base->ReadRecord(record) ? base->GetFlags() : 0xFFFFFFFF;
        base->MbUnlock();
        return flags;
    }

    static std::vector<std::string> Subjects(const CMsgRevw& window)
    {
        std::vector<std::string> subjects;
        for (int i = 0; i < window.Rows().Count(); ++i)
            subjects.push_back(window.Rows().At(i).subject);
        return subjects;
    }

    // The old selection is cleared first, so exactly the given rows end up selected. The Rows flag
    // widens each index in column 0 to its whole row.
    static void Select(CMsgRevw& window, const std::vector<int>& rows)
    {
        window.View()->clearSelection();
        for (int row : rows)
            window.View()->selectionModel()->select(window.View()->model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Runs the window's timer work until the drain has seen the queued events.
    static void Drain(CMsgRevw& window) { window.Tick(); }
};

TEST_F(ReviewWindowTest, OpensWithItsTitleColumnsRowsAndCommandStates)
{
    igclass* group = NewGroup("Review inbox");
    // The three messages differ on purpose: row 0 has two files, row 1 is read and row 2 is new.
    // The file counts and both read states can then be told apart.
    StoreWithFiles(group, {{"a.jpg", "aaaa"}, {"b.jpg", "bbbb"}}, "", -1, "Pictures of owls");
    StorePlain(group, "A note", true);
    StorePlain(group, "Another note");
    CMsgRevw* window = CMsgRevw::Open(group, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(RunEventsUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->windowTitle().toStdString(), "Messages for Review inbox    (click a subject to read message)");
    QAbstractItemModel* model = window->View()->model();
    ASSERT_EQ(model->rowCount(), 3);
    const char* headers[] = {"Subject", "Files", "Newsgroup", "Sender"};
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString().toStdString(), headers[column]);
    EXPECT_EQ(model->index(0, 0).data().toString().toStdString(), "Pictures of owls");
    EXPECT_EQ(model->index(0, 1).data().toString().toStdString(), "2");
    EXPECT_EQ(model->index(1, 1).data().toString().toStdString(), "0");
    EXPECT_EQ(model->index(1, 3).data().toString().toStdString(), "Bea <bea@example.com>");
    // The state image shows only on read rows.
    EXPECT_TRUE(window->Rows().At(1).read);
    EXPECT_FALSE(window->Rows().At(2).read);

    // For each command, the table holds whether it is enabled with nothing selected and with one
    // row selected. "Read new" and "delete read" pick their own rows and need no selection, while
    // "delete all" does need one.
    struct State
    {
        int id;
        bool withoutSelection;
        bool withSelection;
    } states[] = {
        {kReviewRead, false, true},      {kReviewReadNew, true, true},    {kReviewDelete, false, true},
        {kReviewDeleteRead, true, true}, {kReviewDeleteAll, false, true}, {kReviewSaveAttachments, false, true},
        {kReviewHelp, true, true},
    };
    for (const State& state : states)
        EXPECT_EQ(window->Action(state.id)->isEnabled(), state.withoutSelection) << state.id;
    // No events run and no Tick is called between selecting and checking, so the states must
    // follow the selection change itself.
    Select(*window, {1});
    for (const State& state : states)
        EXPECT_EQ(window->Action(state.id)->isEnabled(), state.withSelection) << state.id;

    // "Delete-all-messages" does nothing without a selection, even when run.
    window->View()->clearSelection();
    {
        ScopedBoxScript script;
        window->RunCommand(kReviewDeleteAll);
        EXPECT_TRUE(TakeShownBoxes().isEmpty());
    }
    EXPECT_EQ(window->Rows().Count(), 3);

    window->resize(640, 300);
    ASSERT_TRUE(RunEventsUntil([&] { return window->isVisible(); }));
    const QString artifact = QStringLiteral(VANTLE_BINARY_DIR) + QStringLiteral("/review-window.png");
    // The picture is there to be looked at; the test only checks that it could be written.
    EXPECT_TRUE(window->grab().save(artifact));
}

TEST_F(ReviewWindowTest, ASecondWindowOnTheSameGroupBringsTheFirstForward)
{
    igclass* group = NewGroup("Twice");
    StorePlain(group, "one");
    CMsgRevw* first = CMsgRevw::Open(group, nullptr);
    ASSERT_NE(first, nullptr);
    // The first window holds the group's busy flag on this thread: a second
    // window that waited for it would never return.
    EXPECT_FALSE(group->BusyTry());
    CMsgRevw* second = CMsgRevw::Open(group, nullptr);
    EXPECT_EQ(second, first);
    // FindOpen looks a window up by its group, and is used further down to tell when that window
    // has gone.
    EXPECT_EQ(CMsgRevw::FindOpen(group), first);

    // Another group gets a window of its own.
    igclass* other = NewGroup("Other");
    CMsgRevw* third = CMsgRevw::Open(other, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, first);

    first->close();
    // The wait is needed because the window may leave the lookup only once events have run after
    // close().
    ASSERT_TRUE(RunEventsUntil([&] { return CMsgRevw::FindOpen(group) == nullptr; }));
    // Closing gave the busy flag back.
    EXPECT_TRUE(group->BusyTry());
    // A BusyTry that returns true has taken the flag, so the test has to give it back.
    group->BusyClear();
}

TEST_F(ReviewWindowTest, AnOwnerDeletedFirstTakesTheWindowWithItAndIsNotCalled)
{
    igclass* group = NewGroup("Folder");
    StorePlain(group, "one");
    // The owner is on the heap so that the test can destroy it at a chosen moment while the review
    // window is still open.
    auto owner = std::make_unique<QDialog>();
    owner->setObjectName(QStringLiteral("File folders"));
    owner->show();
    QPointer<CMsgRevw> window = CMsgRevw::Open(group, owner.get());
    ASSERT_FALSE(window.isNull());
    ASSERT_TRUE(RunEventsUntil([&] { return window->isVisible(); }));
    // Qt deletes a widget's children in its destructor, so the window is gone when reset()
    // returns. The checks below need no event loop, and the QPointer turns null by itself.
    owner.reset();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(CMsgRevw::FindOpen(group), nullptr);
    // The busy flag must also come back on this path, where the window is destroyed without
    // close() having been called.
    EXPECT_TRUE(group->BusyTry());
    group->BusyClear();
    // The group is not observed any more: an event goes nowhere.
    EXPECT_FALSE(EventNotify(group, kIgnMessageStored, 0, 0, nullptr, 0, 0, 0));
}

TEST_F(ReviewWindowTest, ClosingGivesTheOwnersListItsRowBack)
{
    igclass* group = NewGroup("Rows back");
    StorePlain(group, "one");
    QDialog owner;
    auto* list = new QTreeView(&owner);
    auto* model = new QStandardItemModel(3, 1, list);
    list->setModel(model);
    owner.show();
    // Row 2 is the list row the window was opened from, handed over so that closing can make it
    // current again.
    CMsgRevw* window = CMsgRevw::Open(group, &owner, list, 2);
    ASSERT_NE(window, nullptr);
    // The current row is moved to 0 first, so the 2 checked at the end can only come from the
    // closing window.
    list->setCurrentIndex(model->index(0, 0));
    window->close();
    ASSERT_TRUE(RunEventsUntil([&] { return CMsgRevw::FindOpen(group) == nullptr; }));
    EXPECT_EQ(list->currentIndex().row(), 2);
}

TEST_F(ReviewWindowTest, EventsAddNewMessagesAtTheEndAndARemovedGroupClosesTheWindow)
{
    igclass* group = NewGroup("Arrivals");
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    const int32_t root = StorePlain(group, "root");
    CMsgRevw* window = CMsgRevw::Open(group, nullptr);
    ASSERT_NE(window, nullptr);

    // A reply that arrives while the window is open goes at the end, unindented.
    Message* reply = MessageGet(0);
    reply->SetSubject("Re: root");
    reply->SetFrom("Cy <cy@example.com>");
    reply->SetMessageId("<reply@review>");
    // The reference names the stored root message. Even so, the late row is expected to be its own
    // thread root, as the check on root and record shows.
    reply->SetReferences("<root@review>");
    reply->SetFlags(0x1);
    reply->AppendString("Body\r\n");
    reply->EndWrite();
    ASSERT_TRUE(base->AddMessage(reply, false));
    EXPECT_TRUE(MsgNotify(group, reply, 0, nullptr));
    // The same record told twice gets one row.
    EXPECT_TRUE(MsgNotify(group, reply, 0, nullptr));
    MessageRelease(reply);
    // Headers only: no row, by the sender's value and by the record's flag.
    Message* head = MessageGet(0);
    head->SetSubject("headers");
    head->SetFlags(0x3);
    head->SetHeaderOnly(true);
    head->EndWrite();
    ASSERT_TRUE(base->AddMessage(head, false));
    EXPECT_TRUE(MsgNotify(group, head, 16, nullptr));
    EXPECT_TRUE(MsgNotify(group, head, 0, nullptr));
    MessageRelease(head);

    // While the base is held elsewhere the events wait; none is lost.
    std::thread holder;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    holder = std::thread([&] {
        base->MbLock("holder");
        held = true;
        while (!release)
            std::this_thread::yield();
        base->MbUnlock();
    });
    // Waiting for held makes sure the other thread really has the lock before the window is
    // drained; otherwise the drain might slip in first.
    while (!held)
        std::this_thread::yield();
    // This call must return while the lock is taken. If it waited for the base the test would
    // hang, because release is set only afterwards.
    Drain(*window);
    EXPECT_EQ(window->Rows().Count(), 1);
    release = true;
    // After the join the lock is surely free for the next drain. A std::thread must also be joined
    // before it is destroyed, or the program ends.
    holder.join();

    Drain(*window);
    // Four notices were queued, two for the reply and two for the headers-only message, and they
    // add one row: 1 + 1 = 2.
    EXPECT_EQ(Subjects(*window), (std::vector<std::string>{"root", "Re: root"}));
    EXPECT_EQ(window->Rows().At(1).root, window->Rows().At(1).record);
    EXPECT_EQ(window->Rows().At(0).record, root);

    // While the reading window reads the base, the drain waits.
    window->SetEnabled(false);
    Message* late = MessageGet(0);
    late->SetSubject("late");
    late->SetFlags(0x1);
    late->AppendString("Body\r\n");
    late->EndWrite();
    ASSERT_TRUE(base->AddMessage(late, false));
    EXPECT_TRUE(MsgNotify(group, late, 0, nullptr));
    MessageRelease(late);
    // The disabled window leaves the notice in the queue, so the count stays at 2 here and becomes
    // 3 with the first drain after it is enabled again.
    Drain(*window);
    EXPECT_EQ(window->Rows().Count(), 2);
    window->SetEnabled(true);
    Drain(*window);
    EXPECT_EQ(window->Rows().Count(), 3);

    // Removing the group closes the window; the group goes with the window.
    QPointer<CMsgRevw> watched = window;
    // The group can still be asked right after this call because the open window keeps it. Once
    // the window has gone, the pointer must not be used.
    igRemove(group);
    EXPECT_TRUE(igIsRemoved(group));
    ASSERT_TRUE(RunEventsUntil([&] { return watched.isNull(); }, 5000));
}

TEST_F(ReviewWindowTest, ReadingMarksTheRowReadAndLowersTheNewCount)
{
    igclass* group = NewGroup("Reading");
    const int32_t first = StorePlain(group, "first");
    const int32_t second = StorePlain(group, "second");
    // The count is set by hand to match the two new messages, so that each step down can be
    // checked.
    group->SetNewCount(2);
    CMsgRevw* window = CMsgRevw::Open(group, nullptr);
    ASSERT_NE(window, nullptr);
    Select(*window, {1});
    window->RunCommand(kReviewRead);
    EXPECT_TRUE(window->Rows().At(1).read);
    // The stored flag is checked along with the row: the second message loses bit 0x1, the first
    // keeps it, and the count goes from 2 to 1.
    EXPECT_EQ(FlagsOf(group, second) & 0x1, 0u);
    EXPECT_EQ(FlagsOf(group, first) & 0x1, 0x1u);
    EXPECT_EQ(group->newCount.load(), 1);
    // Marking again changes nothing.
    window->MarkRead(1);
    // The count drops only when a row turns from new to read, so a repeated call must not lower it
    // again.
    EXPECT_EQ(group->newCount.load(), 1);

    // The reading window's walk: next unread from the top, then none.
    EXPECT_EQ(window->FindNextRow(-1, true), 0);
    window->MarkRowRead(0);
    EXPECT_EQ(window->FindNextRow(-1, true), -1);
    EXPECT_EQ(group->newCount.load(), 0);
    EXPECT_EQ(window->RowRecord(0), first);
    EXPECT_EQ(window->RowThread(0), first);
    // There are only two rows, so row 5 is out of range and gives record 0 instead of failing.
    EXPECT_EQ(window->RowRecord(5), 0);
    // The command state is checked after a round of timer work; with no unread row left, "read
    // new" is disabled.
    window->Tick();
    EXPECT_FALSE(window->Action(kReviewReadNew)->isEnabled());
}

TEST_F(ReviewWindowTest, DeletingQueuesWholeMessagesFromTheTop)
{
    igclass* group = NewGroup("Deleting");
    // Subjects starting with r are stored as read and the others as new, which gives rows 0 r1, 1
    // n1, 2 r2, 3 n2, 4 r3.
    std::vector<int32_t> records;
    for (const char* subject : {"r1", "n1", "r2", "n2", "r3"})
        records.push_back(StorePlain(group, subject, subject[0] == 'r'));
    CMsgRevw* window = CMsgRevw::Open(group, nullptr);
    ASSERT_NE(window, nullptr);

    // "Delete": the selected rows, without a question.
    Select(*window, {0, 3});
    {
        ScopedBoxScript script;
        window->RunCommand(kReviewDelete);
        EXPECT_TRUE(TakeShownBoxes().isEmpty());
    }
    // Rows 0 and 3 are r1 and n2. Once r1 is removed n2 moves up to row 2, so the deletion has to
    // allow for the shift or it would take r3 instead.
    EXPECT_EQ(Subjects(*window), (std::vector<std::string>{"n1", "r2", "r3"}));
    // The rows leave the window at once, but the records stay in the base until the delete queue
    // is drained.
    EXPECT_EQ(PendingDeleteCount(), 2);
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, records[0]));
    EXPECT_FALSE(RecordExists(group, records[3]));
    EXPECT_TRUE(RecordExists(group, records[1]));

    // "Delete-read-messages": Cancel keeps everything, OK deletes the read ones.
    {
        ScopedBoxScript script;
        QueueBoxAnswer(MessageBoxResult::Cancel);
        window->RunCommand(kReviewDeleteRead);
        // Taking the boxes here, before the second run, means the count of 1 belongs to the
        // cancelled command alone.
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text.toStdString(), "Delete old messages. OK?");
        EXPECT_EQ(shown[0].caption.toStdString(), "Confirm message deletion");
        EXPECT_EQ(window->Rows().Count(), 3);
        QueueBoxAnswer(MessageBoxResult::Ok);
        window->RunCommand(kReviewDeleteRead);
    }
    // The read rows r2 and r3 stood next to each other. When r2 goes, r3 moves into its place, and
    // a loop that simply stepped on would miss it.
    EXPECT_EQ(Subjects(*window), (std::vector<std::string>{"n1"}));
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, records[2]));
    EXPECT_FALSE(RecordExists(group, records[4]));
    EXPECT_TRUE(RecordExists(group, records[1]));

    // "Delete-all-messages" with a row selected.
    Select(*window, {0});
    {
        ScopedBoxScript script;
        QueueBoxAnswer(MessageBoxResult::Ok);
        window->RunCommand(kReviewDeleteAll);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text.toStdString(), "Delete all messages.  OK?");
    }
    EXPECT_EQ(window->Rows().Count(), 0);
    DrainDeleteQueue();
    EXPECT_FALSE(RecordExists(group, records[1]));
    EXPECT_FALSE(window->Action(kReviewDeleteAll)->isEnabled());
}

TEST_F(ReviewWindowTest, SavingMarksAMessageOnlyWhenEveryFileWasCopiedAndALaterPassRetries)
{
    igclass* group = NewGroup("Saving");
    const int32_t both = StoreWithFiles(group, {{"a.txt", "alpha"}, {"b.txt", "beta"}}, "", -1, "both");
    const int32_t partly = StoreWithFiles(group, {{"c.txt", "gamma"}, {"d.txt", "delta"}}, "", -1, "partly");
    const int32_t none = StorePlain(group, "none");
    group->SetNewCount(3);
    // One file of the second message is gone from the files folder.
    char files[kPathSize];
    ASSERT_TRUE(group->GetFilesFolder(files, -1));
    // The name is joined on directly, so the folder path has to end with a separator.
    const std::string missing = std::string(files) + "d.txt";
    const std::string kept = Temp() + "/kept.txt";
    // The file is moved aside and not deleted, so that it can be put back for the second pass.
    std::filesystem::rename(missing, kept);
    const std::string target = Temp() + "/saved/";
    group->SetSaveFolder(target.c_str());
    // Existing files are replaced without a question.
    const int action = cfg.existingFileAction;
    cfg.existingFileAction = 1;

    CMsgRevw* window = CMsgRevw::Open(group, nullptr);
    ASSERT_NE(window, nullptr);
    // Selecting one row only enables the command. It then works through all the rows, which is why
    // c.txt from row 1 is copied too.
    Select(*window, {0});
    {
        // Cancel saves nothing.
        ScopedBoxScript script;
        QueueBoxAnswer(MessageBoxResult::Cancel);
        window->RunCommand(kReviewSaveAttachments);
        EXPECT_FALSE(Exists(target + "a.txt"));
        EXPECT_EQ(FlagsOf(group, both) & 0xC000, 0u);
    }
    {
        ScopedBoxScript script;
        QueueBoxAnswer(MessageBoxResult::Ok);
        window->RunCommand(kReviewSaveAttachments);
        const QList<ShownBox> shown = TakeShownBoxes();
        // Only the first box, the question, is checked; more boxes may follow it.
        ASSERT_GE(shown.size(), 1);
        EXPECT_EQ(shown[0].text.toStdString(),
                  "Copy all file attachments to the permanent save area for this interest group?");
        EXPECT_EQ(shown[0].caption.toStdString(), "Confirm saving all file attachments");
    }
    char save[kPathSize];
    ASSERT_TRUE(group->GetSaveFolder(save, -1));
    EXPECT_EQ(config_test::ReadText(std::string(save) + "a.txt"), "alpha");
    EXPECT_EQ(config_test::ReadText(std::string(save) + "b.txt"), "beta");
    // A missing file does not hold back the others: c.txt is copied although d.txt from the same
    // message is not there.
    EXPECT_EQ(config_test::ReadText(std::string(save) + "c.txt"), "gamma");
    EXPECT_FALSE(Exists(std::string(save) + "d.txt"));
    // Mask 0xC001 joins the two bits set on saving, 0xC000, with the new bit 0x1. A result of
    // 0xC000 means saved and no longer new, and 0x1 means still new and not saved.
    EXPECT_EQ(FlagsOf(group, both) & 0xC001, 0xC000u);
    // A file was not copied: the message stays unsaved and new.
    EXPECT_EQ(FlagsOf(group, partly) & 0xC001, 0x1u);
    // A message without files is passed over and stays unmarked.
    EXPECT_EQ(FlagsOf(group, none) & 0xC001, 0x1u);
    // Of the three new messages only "both" was marked, so 3 - 1 = 2.
    EXPECT_EQ(group->newCount.load(), 2);

    // Once the file is back, a second pass saves it and marks the message.
    std::filesystem::rename(kept, missing);
    // Row 1 is the message that was only partly copied. Its c.txt is already in the save folder
    // from the first pass, and that must not stop this one.
    EXPECT_TRUE(window->SaveMessageFiles(1, save));
    EXPECT_EQ(config_test::ReadText(std::string(save) + "d.txt"), "delta");
    EXPECT_EQ(FlagsOf(group, partly) & 0xC001, 0xC000u);
    EXPECT_TRUE(window->Rows().At(1).read);
    // Row 2 has no files, so there is nothing to save and the result is false.
    EXPECT_FALSE(window->SaveMessageFiles(2, save));
    cfg.existingFileAction = action;
}

TEST_F(ReviewWindowTest, AListedNameOutsideTheFilesFolderIsNotCopied)
{
    igclass* group = NewGroup("Escape");
    const std::string secret = Temp() + "/secret.txt";
    config_test::WriteBytes(secret, std::vector<unsigned char>{'s'});
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    Message* m = MessageGet(0);
    m->SetSubject("escape");
    m->SetFlags(0x1);
    m->AppendString("Body\r\n");
    // The listed name climbs two levels up from the files folder and ends in a name that differs
    // from the folder's own files.
    m->AddAttachedFile("../../secret.txt", 1);
    m->EndWrite();
    ASSERT_TRUE(base->AddMessage(m, false));
    const int32_t record = m->GetRecord();
    MessageRelease(m);
    const std::string target = Temp() + "/out/";
    // The target folder is made beforehand, so a missing folder cannot be the reason that nothing
    // is copied.
    std::filesystem::create_directories(target);
    CMsgRevw* window = CMsgRevw::Open(group, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->SaveMessageFiles(0, target.c_str()));
    EXPECT_FALSE(Exists(target + "secret.txt"));
    // Since no file was copied, the message must not get the saved bit 0x4000 either.
    EXPECT_EQ(FlagsOf(group, record) & 0x4000, 0u);
}

TEST_F(ReviewWindowTest, TheFramesBrowseInboxOpensTheReceivedMailGroup)
{
    CMainFrame frame;
    frame.RunCommand(32821);
    igclass* inbox = GetReceivedMailFolder(false);
    ASSERT_NE(inbox, nullptr);
    CMsgRevw* window = CMsgRevw::FindOpen(inbox);
    ASSERT_NE(window, nullptr);
    // Again: the same window comes forward.
    frame.RunCommand(32821);
    EXPECT_EQ(CMsgRevw::FindOpen(inbox), window);
    window->close();
    // The window has to be gone before the test returns, since frame is destroyed at the end of
    // this scope.
    ASSERT_TRUE(RunEventsUntil([&] { return CMsgRevw::FindOpen(inbox) == nullptr; }));
}

TEST_F(ReviewWindowTest, BrowseFolderOpensTheFoldersWindowWhichGoesWithTheFolderDialog)
{
    igclass* folder = NewGroup("Kept pictures");
    // The kind is changed so that the folder dialog lists this group; the test expects it to be
    // the only entry.
    folder->kind = kIgFileFolder;
    StorePlain(folder, "kept");
    QPointer<CMsgRevw> window;
    {
        CFileFold dialog(nullptr);
        dialog.show();
        QListWidget* list = dialog.List();
        ASSERT_EQ(list->count(), 1);
        // Both the selection and the current row are set, so the test does not depend on which of
        // them the button looks at.
        list->item(0)->setSelected(true);
        list->setCurrentRow(0);
        ScopedBoxScript script;
        dialog.BrowseButton()->click();
        EXPECT_TRUE(TakeShownBoxes().isEmpty());
        window = CMsgRevw::FindOpen(folder);
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(window->Rows().Count(), 1);
        // The dialog being the parent is what ties the two lifetimes together: its destructor at
        // the end of this block deletes the review window.
        EXPECT_EQ(window->parentWidget(), &dialog);
        // The folder dialog goes first, with the review window still open.
    }
    // The QPointer was declared outside the block so that it can be checked after the dialog has
    // gone.
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(CMsgRevw::FindOpen(folder), nullptr);
    EXPECT_TRUE(folder->BusyTry());
    folder->BusyClear();
}

TEST_F(ReviewWindowTest, TheReadingWindowStepsThroughTheReviewRows)
{
    igclass* group = NewGroup("Stepping");
    std::vector<int32_t> records;
    for (const char* subject : {"first", "second", "third", "fourth"})
        records.push_back(StorePlain(group, subject, std::string(subject) == "third"));
    // Three of the four messages are new; "third" is stored as read.
    group->SetNewCount(3);
    CMsgRevw* window = CMsgRevw::Open(group, nullptr);
    ASSERT_NE(window, nullptr);

    // "Read" opens the first selected row, marked read, owned by the window.
    Select(*window, {0});
    window->RunCommand(kReviewRead);
    QList<CMsgRead*> readers = window->findChildren<CMsgRead*>();
    ASSERT_EQ(readers.size(), 1);
    CMsgRead* reader = readers.front();
    EXPECT_EQ(reader->Mode(), kReadReview);
    EXPECT_EQ(reader->Record(), records[0]);
    EXPECT_TRUE(window->Rows().At(0).read);
    // Next and previous walk the window's rows.
    reader->OnNext();
    EXPECT_EQ(reader->Position(), 1);
    EXPECT_EQ(reader->Record(), records[1]);
    reader->OnNext();
    // "third" was already read, yet next stops on it: after a plain "Read" the walk goes through
    // every row, not just the unread ones.
    EXPECT_EQ(reader->Record(), records[2]);
    reader->OnPrevious();
    EXPECT_EQ(reader->Record(), records[1]);
    reader->CloseDirectly();
    // The closed reader stays a child until it is deleted. Without this wait the next search could
    // find two readers instead of one.
    ASSERT_TRUE(RunEventsUntil([&] { return window->findChildren<CMsgRead*>().isEmpty(); }));

    // "Read-new-messages": the first unread row (the rows read so far were
    // marked as they were shown); with nothing unread after it, next stays.
    const int firstUnread = window->Rows().Next(-1, true);
    // Rows 0 and 1 were marked when they were shown and row 2 was stored as read, so the first
    // unread row is 3.
    EXPECT_EQ(firstUnread, 3);
    window->RunCommand(kReviewReadNew);
    readers = window->findChildren<CMsgRead*>();
    ASSERT_EQ(readers.size(), 1);
    reader = readers.front();
    EXPECT_EQ(reader->Position(), 3);
    EXPECT_EQ(reader->Record(), records[3]);
    reader->OnNext();
    EXPECT_EQ(reader->Record(), records[3]);
    // "first", "second" and "fourth" have each been shown once, so the count has gone from 3 to 0.
    // Stepping back to "second" did not lower it a second time.
    EXPECT_EQ(group->newCount.load(), 0);

    // The review window closes with a reading window open: the reading window
    // goes with it and calls nothing of it.
    QPointer<CMsgRead> watched = reader;
    window->close();
    // Both conditions are waited for together, since the reader and the review window must both
    // have gone before the test ends.
    ASSERT_TRUE(RunEventsUntil([&] { return watched.isNull() && CMsgRevw::FindOpen(group) == nullptr; }));
}

}  // namespace
