// The outbox and status dialogs over records submitted through the outbox:
// the pending list and its "Delete", the question whether to send now, the
// delivery status of one record, the outbox properties, the sending and
// receiving status and the encoding box.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <string>
#include <thread>
#include <vector>

#include "compose/Outbox.h"
#include "compose/OutgoingMessage.h"
#include "compose/Pop3.h"
#include "compose/tests/OutboxFixture.h"
#include "core/Protection.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/COutBox.h"
#include "ui/compose/Cotbxprop.h"
#include "ui/compose/StatusDialogs.h"
#include "ui/interest/ProtectionBoxes.h"

namespace {

// Checks the outbox windows against records that are submitted through the real outbox, and the
// status windows against the shared send and receive status objects. A box script runs for the
// whole of each test, so windows opened by a button are recorded and answered from the queue
// instead of waiting for a user. Tests set the records or the status first, then build the dialog,
// which reads them on construction, and compare its fields. Several tests change process-wide
// state, such as the status objects, privileged mode and the password check value, and put it back
// at their end.
class OutboxDialogs : public outbox_test::OutboxFixture
{
protected:
    void SetUp() override
    {
        // The QApplication has to exist before a test creates its first widget.
        EnsureUiApplication();
        OutboxFixture::SetUp();
        BeginBoxScript();
    }
    void TearDown() override
    {
        // Undone in reverse order: the script ends before the outbox goes.
        EndBoxScript();
        OutboxFixture::TearDown();
    }

    // Submits the subjects, each to one recipient and one group.
    static void SubmitAll(const std::vector<const char*>& subjects)
    {
        // The subject in the message tells which submission failed. The ASSERT leaves only this
        // helper, not the calling test.
        for (const char* subject : subjects)
            ASSERT_TRUE(SubmitSimple(subject).stored) << subject;
    }
    // Lists the boxes shown since the last call, as "dialog COutBox" or "box " with the caption.
    // Taking them empties the record, so each call sees only new ones.
    static std::vector<std::string> Captions()
    {
        std::vector<std::string> out;
        for (const ShownBox& box : TakeShownBoxes())
            out.push_back((box.dialog ? "dialog " : "box ") + box.caption.toStdString());
        return out;
    }
    // Stands in for a mouse click: setCurrentItem() doesn't send itemClicked, so the signal is
    // sent by hand. Without a visible window no real mouse event is needed.
    static void ClickRow(QTreeWidget* list, int row)
    {
        QTreeWidgetItem* item = list->topLevelItem(row);
        ASSERT_NE(item, nullptr);
        list->setCurrentItem(item);
        emit list->itemClicked(item, 0);
    }
};

TEST_F(OutboxDialogs, PendingListShowsEachRecordAndDeletesTheSelectedOne)
{
    SubmitAll({"first", "second", "third"});
    COutBox box;
    QTreeWidget* list = box.List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->headerItem()->text(0), "Message subject");
    EXPECT_EQ(list->headerItem()->text(3), "Newsgroups");
    const QStringList first{list->topLevelItem(0)->text(0), list->topLevelItem(0)->text(1),
                            list->topLevelItem(0)->text(2), list->topLevelItem(0)->text(3)};
    // The record has one recipient and one group and nothing has been sent yet, hence "0/1" twice.
    EXPECT_EQ(first, (QStringList{"first", "0", "0/1", "0/1"}));
    // Nothing is selected when the window opens, so there is nothing to delete.
    EXPECT_FALSE(box.DeleteButton()->isEnabled());

    ClickRow(list, 1);
    EXPECT_TRUE(box.DeleteButton()->isEnabled());
    box.DeleteButton()->click();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // "third" has moved up from row 2 to row 1, so it was the middle row that went.
    EXPECT_EQ(list->topLevelItem(1)->text(0), "third");
    std::vector<std::string> left;
    // Reads the records from the outbox itself, to show that the deletion reached the store and
    // not only the list.
    for (const auto& record : Records())
        left.push_back(record.subject);
    EXPECT_EQ(left, (std::vector<std::string>{"first", "third"}));
}

TEST_F(OutboxDialogs, DeletingTheLastRowLeavesDeleteDisabled)
{
    SubmitAll({"only"});
    COutBox box;
    ClickRow(box.List(), 0);
    box.DeleteButton()->click();
    EXPECT_EQ(box.List()->topLevelItemCount(), 0);
    // With no row left the button must not stay enabled from the click before.
    EXPECT_FALSE(box.DeleteButton()->isEnabled());
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(CountOutboxMessages(false), 0);
}

TEST_F(OutboxDialogs, SendQuestionTextsFollowTheCount)
{
    struct Case
    {
        int count;
        const char* statement;
        const char* question;
    } cases[] = {
        {1, "There is one outgoing message that has not been sent.", "Would you like to send it now?"},
        {5, "There are 5 outgoing messages that have not been sent.", "Would you like to send them now?"},
    };
    for (const Case& c : cases) {
        CSmd dialog(c.count);
        EXPECT_EQ(dialog.Statement()->text().toStdString(), c.statement);
        EXPECT_EQ(dialog.Question()->text().toStdString(), c.question);
        EXPECT_EQ(dialog.windowTitle(), "Pending outgoing messages");
    }
}

TEST_F(OutboxDialogs, SendQuestionClosesAfterTheOutboxOnlyWhenItIsEmpty)
{
    // Deleting the first row in the outbox window each time it opens.
    const auto deleteFirst = [this] {
        // Each call queues an answer for a single opening of the outbox window, so it is called
        // again before the second click on "View".
        QueueBoxAnswer([this](QDialog* dialog, const ShownBox&) {
            auto* box = qobject_cast<COutBox*>(dialog);
            EXPECT_NE(box, nullptr);
            // EXPECT_NE doesn't stop the lambda, so a wrong dialog has to be left here before box
            // is used.
            if (box == nullptr)
                return 0;
            ClickRow(box->List(), 0);
            box->DeleteButton()->click();
            return int(QDialog::Accepted);
        });
    };
    SubmitAll({"a", "b"});
    CSmd dialog(2);
    // Has to be visible first, as the test tells by isVisible() whether the question has closed
    // itself.
    dialog.show();
    deleteFirst();
    dialog.ViewButton()->click();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"dialog COutBox"}));
    // "b" is still waiting, so the question stays open.
    EXPECT_TRUE(dialog.isVisible());
    deleteFirst();
    dialog.ViewButton()->click();
    // The second deletion emptied the outbox. The question has lost its purpose and closes as
    // rejected, so its caller won't start sending.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(Records().empty());
}

TEST_F(OutboxDialogs, SendMessagesLiftsTheStopAndShowsTheSendingStatus)
{
    SubmitAll({"a"});
    // Simulates an earlier stop, which the send button has to lift.
    GetSendStatus().SetSuspended(true);
    CSmd dialog(1);
    dialog.show();
    dialog.SendButton()->click();
    EXPECT_FALSE(GetSendStatus().IsSuspended());
    // The sending status was opened by the click itself, and the question was then closed as
    // accepted.
    EXPECT_EQ(Captions(), (std::vector<std::string>{"dialog CPostStat"}));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(OutboxDialogs, DeliveryStatusShowsTheRecordAndItsLogLines)
{
    SubmitAll({"status of this"});
    const int32_t record = Records().front().record;
    // Writes the log and the number of attempts straight into the record, so no real delivery is
    // needed.
    EditRecord(record, [](MsgBase* base) {
        base->SetString(kObSendLog, "01/05/09:Queued\r\n\r\n01/05/09:Sent to a@example.com\r\n");
        base->SetInt(kObAttempts, 1);
    });
    DeliveryStatus status;
    ASSERT_TRUE(ReadDeliveryStatus(record, &status));
    oms dialog(status);
    EXPECT_EQ(dialog.Field("1017")->text(), "status of this");
    EXPECT_EQ(dialog.Field("1024")->text(), "1");
    EXPECT_EQ(dialog.Field("1030")->text(), "0");
    EXPECT_EQ(dialog.Field("1035")->text(), "1");
    EXPECT_EQ(dialog.Field("1037")->text(), "0");
    EXPECT_FALSE(dialog.Field("1039")->text().isEmpty());
    EXPECT_TRUE(dialog.Field("1017")->isReadOnly());
    QStringList lines;
    for (int i = 0; i < dialog.Log()->count(); ++i)
        lines << dialog.Log()->item(i)->text();
    // The log is split at the line ends, and the empty line between the two entries is left out.
    EXPECT_EQ(lines, (QStringList{"01/05/09:Queued", "01/05/09:Sent to a@example.com"}));
    // A record number that doesn't exist gives false instead of a status.
    EXPECT_FALSE(ReadDeliveryStatus(record + 100000, &status));
}

TEST_F(OutboxDialogs, PropertiesCountUnsentRecordsAndStoreExpiryDaysOfAtLeastOne)
{
    SubmitAll({"a", "b", "c"});
    // One of the three records counts as done, so the dialog shows 3 records in all and 2 unsent.
    EditRecord(Records()[1].record, [](MsgBase* base) { base->SetInt(kObState, kOutboxDone); });
    igclass* outbox = GetOutbox();
    struct Case
    {
        const char* typed;
        int stored;
    } cases[] = {{"0", 1}, {"text", 1}, {"-4", 1}, {"", 1}, {"12", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Set anew for each row, so that a stored 1 can only come from this dialog.
        outbox->expiryDays = 30;
        Cotbxprop dialog(outbox);
        EXPECT_EQ(dialog.Field("1017")->text(), "3");
        EXPECT_EQ(dialog.Field("1024")->text(), "2");
        EXPECT_FALSE(dialog.Field("1030")->text().isEmpty());
        dialog.DaysField()->setText(QString::fromLatin1(c.typed));
        dialog.accept();
        EXPECT_EQ(outbox->expiryDays, c.stored);
        // The group isn't left marked as changed after OK.
        EXPECT_FALSE(outbox->changed.load());
    }
}

TEST_F(OutboxDialogs, PropertiesExpiryBoxSwitchesTheExpirySettings)
{
    igclass* outbox = GetOutbox();
    // All three settings start switched off, so the checks below show what a single click sets.
    outbox->expiryOn = 0;
    outbox->deleteDownloaded = 0;
    outbox->expireWithAttachments = 0;
    Cotbxprop dialog(outbox);
    EXPECT_FALSE(dialog.DaysField()->isEnabled());
    dialog.ExpireBox()->click();
    EXPECT_TRUE(dialog.DaysField()->isEnabled());
    // The group changes with the click; the dialog is never accepted in this test.
    EXPECT_EQ(outbox->expiryOn, 1);
    // Switching expiry on also switches on these two settings.
    EXPECT_EQ(outbox->deleteDownloaded, 1);
    EXPECT_EQ(outbox->expireWithAttachments, 1);
    // Unchecking switches only the expiry off.
    dialog.ExpireBox()->click();
    EXPECT_FALSE(dialog.DaysField()->isEnabled());
    EXPECT_EQ(outbox->expiryOn, 0);
    EXPECT_EQ(outbox->deleteDownloaded, 1);
    EXPECT_EQ(outbox->expireWithAttachments, 1);
}

TEST_F(OutboxDialogs, PropertiesPasswordBoxesFollowEachOther)
{
    igclass* outbox = GetOutbox();
    outbox->passwordProtected = 0;
    outbox->encryptAttachments = 0;
    {
        // Without a protection password both boxes are offered.
        Cotbxprop dialog(outbox);
        EXPECT_FALSE(dialog.PasswordBox()->isHidden());
        EXPECT_FALSE(dialog.EncryptBox()->isHidden());
        dialog.EncryptBox()->click();
        // Encryption needs the password, so checking it checks the password box too.
        EXPECT_TRUE(dialog.PasswordBox()->isChecked());
        dialog.PasswordBox()->click();
        EXPECT_FALSE(dialog.PasswordBox()->isChecked());
        // For the same reason, taking the password away takes the encryption away.
        EXPECT_FALSE(dialog.EncryptBox()->isChecked());
        dialog.PasswordBox()->click();
        EXPECT_TRUE(dialog.PasswordBox()->isChecked());
        // The other direction doesn't hold: the password alone leaves encryption unchecked.
        EXPECT_FALSE(dialog.EncryptBox()->isChecked());
        dialog.accept();
        // Protection is stored only while a protection password is set.
        EXPECT_EQ(outbox->passwordProtected, 0);
        EXPECT_EQ(outbox->encryptAttachments, 0);
    }
    // With a password set and privileged mode not entered, they are hidden.
    const unsigned char check[] = {1, 2, 3, 4};
    // A check value that isn't empty counts as a protection password being set.
    cfg.passwordCheckValue.Set(check, sizeof check);
    outbox->passwordProtected = 1;
    g_PrivilegedMode.store(false);
    {
        Cotbxprop dialog(outbox);
        EXPECT_TRUE(dialog.PasswordBox()->isHidden());
        // The hidden box still carries the stored setting.
        EXPECT_TRUE(dialog.PasswordBox()->isChecked());
    }
    g_PrivilegedMode.store(true);
    {
        Cotbxprop dialog(outbox);
        EXPECT_FALSE(dialog.PasswordBox()->isHidden());
        // Encryption was off and the password on; the click adds encryption and leaves the
        // password box checked.
        dialog.EncryptBox()->click();
        dialog.accept();
        EXPECT_EQ(outbox->passwordProtected, 1);
        EXPECT_EQ(outbox->encryptAttachments, 1);
    }
    // Both are shared by the whole process and must not reach the next test.
    g_PrivilegedMode.store(false);
    cfg.passwordCheckValue.Set(nullptr, 0);
}

// The boxes ask for the protection password when checked; a refused
// password leaves both unchecked and nothing of them is stored.
TEST_F(OutboxDialogs, PropertiesPasswordBoxesAskForThePasswordAndKeepNothingRefused)
{
    // Static, so that the question below can use them without capturing anything.
    static int asked = 0;
    static int answer = 0;
    // Puts the previous question, the mode and the check value back in its destructor, which also
    // runs when an ASSERT leaves the test early.
    struct Restore
    {
        // Installs a question that counts its calls and gives the prepared answer, and keeps the
        // one that was set before.
        ProtectionPasswordQuestion question = SetProtectionPasswordQuestion([] {
            ++asked;
            return answer;
        });
        ~Restore()
        {
            SetProtectionPasswordQuestion(question);
            g_PrivilegedMode.store(false);
            cfg.passwordCheckValue.Set(nullptr, 0);
        }
    } restore;
    const unsigned char check[] = {1, 2, 3, 4};
    cfg.passwordCheckValue.Set(check, sizeof check);
    // With a password set the boxes are offered only in privileged mode.
    g_PrivilegedMode.store(true);
    igclass* outbox = GetOutbox();
    const struct
    {
        const char* clicks;  // 'p' the password box, 'e' the encryption box
        int answer;
        int asked;
        bool password;
        bool encrypt;
    } cases[] = {
        {"p", 0, 1, false, false},  {"e", 0, 1, false, false}, {"pe", 0, 2, false, false},
        {"p", 1, 1, true, false},   {"e", 1, 1, true, true},   {"pp", 1, 1, false, false},  // unchecking asks nothing
        {"ep", 1, 1, false, false},  // unchecking the password unchecks the encryption
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clicks) + (c.answer ? " given" : " refused"));
        outbox->passwordProtected = 0;
        outbox->encryptAttachments = 0;
        // The counter is static and would otherwise carry on from the row before.
        asked = 0;
        answer = c.answer;
        Cotbxprop dialog(outbox);
        ASSERT_FALSE(dialog.PasswordBox()->isHidden());
        // Clicks the boxes in the order of the letters.
        for (const char* click = c.clicks; *click != '\0'; ++click)
            (*click == 'p' ? dialog.PasswordBox() : dialog.EncryptBox())->click();
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(dialog.PasswordBox()->isChecked(), c.password);
        EXPECT_EQ(dialog.EncryptBox()->isChecked(), c.encrypt);
        dialog.accept();
        // Stored values must match the boxes, so a refusal leaves both at 0 even after OK.
        EXPECT_EQ(outbox->passwordProtected, c.password ? 1 : 0);
        EXPECT_EQ(outbox->encryptAttachments, c.encrypt ? 1 : 0);
    }
}

// ---- Status dialogs -------------------------------------------------------------------

TEST_F(OutboxDialogs, SendingStatusShowsPartsOnlyForASubjectInParts)
{
    struct Case
    {
        const char* subject;
        int part, total;
        const char* totalText;
        const char* partText;
    } cases[] = {
        {"big file (2/5)", 2, 5, " 5", " 2"},
        {"", 2, 5, "0", "0"},
        {"small", 0, 0, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        SendStatus& status = GetSendStatus();
        // The status object is shared and keeps its values, so each row sets all of them.
        status.SetSubject(c.subject);
        status.SetTarget("alt.test");
        status.SetStatusText("Sending article");
        status.SetParts(c.part, c.total);
        // Built only after the status is complete, because the fields are checked without a call
        // to Refresh().
        CPostStat dialog;
        EXPECT_EQ(dialog.SubjectField()->text().toStdString(), c.subject);
        EXPECT_EQ(dialog.RecipientField()->text(), "alt.test");
        EXPECT_EQ(dialog.StatusField()->text(), "Sending article");
        EXPECT_EQ(dialog.TotalPartsField()->text().toStdString(), c.totalText);
        EXPECT_EQ(dialog.PartField()->text().toStdString(), c.partText);
    }
}

TEST_F(OutboxDialogs, SendingStatusRedrawsOnlyAfterAChangeAndStopsSending)
{
    SendStatus& status = GetSendStatus();
    status.SetStatusText("Connecting");
    status.SetBusy(true);
    CPostStat dialog;
    EXPECT_TRUE(dialog.StopButton()->isEnabled());
    // A marker: if Refresh() redrew without a change in the status, this text would be
    // overwritten.
    dialog.StatusField()->setText("scribbled");
    dialog.Refresh();
    EXPECT_EQ(dialog.StatusField()->text(), "scribbled");
    // A changed status text is what makes the next Refresh() draw again and replace the marker.
    status.SetStatusText("Posting");
    dialog.Refresh();
    EXPECT_EQ(dialog.StatusField()->text(), "Posting");

    dialog.StopButton()->click();
    EXPECT_TRUE(status.IsSuspended());
    EXPECT_FALSE(dialog.StopButton()->isEnabled());
    // The status is still busy here, but the button must not come back while sending is suspended.
    dialog.Refresh();
    EXPECT_FALSE(dialog.StopButton()->isEnabled());
    // Other tests use the same status object, so it is left idle and not suspended.
    status.SetBusy(false);
    status.SetSuspended(false);
}

TEST_F(OutboxDialogs, ReceivingStatusShowsCountsProgressAndStops)
{
    ReceiveStatus& status = GetReceiveStatus();
    // Starts the counts again from zero, whatever an earlier test received.
    status.BeginAccount();
    status.SetStatusText("old text");
    CRecvStat idle;
    // While nothing is being received the window shows its own text and not the "old text" set
    // above.
    EXPECT_EQ(idle.StatusField()->text(), "Checking for new e-mail");
    EXPECT_EQ(idle.Progress()->value(), 0);
    EXPECT_EQ(idle.PendingField()->text(), "0");
    EXPECT_FALSE(idle.StopButton()->isEnabled());

    for (int i = 0; i < 4; ++i)
        status.AddPending();
    status.AddReceived();
    status.SetReceiving(true);
    status.SetSubject("Hello");
    CRecvStat dialog;
    // One of four messages has arrived: 1 of 4 is 25 percent. A second one below makes it 50.
    EXPECT_EQ(dialog.Progress()->value(), 25);
    // Stays at 4 after one has been received, so this is the number announced and not the number
    // still to come.
    EXPECT_EQ(dialog.PendingField()->text(), "4");
    EXPECT_EQ(dialog.ReceivedField()->text(), "1");
    EXPECT_EQ(dialog.SubjectField()->text(), "Hello");
    EXPECT_TRUE(dialog.StopButton()->isEnabled());
    status.AddReceived();
    dialog.Refresh();
    EXPECT_EQ(dialog.Progress()->value(), 50);

    dialog.StopButton()->click();
    // Stopping only sets a request in the shared status; receiving is still marked as running at
    // this point.
    EXPECT_TRUE(status.IsStopRequested());
    EXPECT_FALSE(dialog.StopButton()->isEnabled());
    // The pending request keeps the button disabled across a redraw, so it can't be pressed twice.
    dialog.Refresh();
    EXPECT_FALSE(dialog.StopButton()->isEnabled());
    // Ends the pretended reception, and the next call starts the shared counts afresh for later
    // tests.
    status.SetReceiving(false);
    status.BeginAccount();
}

// ---- The encoding box -----------------------------------------------------------------

TEST_F(OutboxDialogs, EncodingBoxFollowsASubmissionOnAnotherThread)
{
    EncodeProgressWindow window;
    // Calls the window from a second thread, as a submission does.
    std::thread worker([&window] {
        window.Begin(1234);
        window.FilesDone(3);
    });
    // The join comes before any events are run, so Begin and FilesDone must return without waiting
    // for this thread; otherwise the test would hang here.
    worker.join();
    // The box appears and moves on only while this thread handles its events, so the test runs
    // them until the third file is shown.
    ASSERT_TRUE(RunEventsUntil([&] { return window.Box() != nullptr && window.Box()->Progress()->value() == 3; }));
    // The number is written with a thousands separator: 1234 becomes "1,234".
    EXPECT_EQ(window.Box()->Text()->text(), "Encoding 1,234 file attachments...");
    EXPECT_EQ(window.Box()->Progress()->maximum(), 1234);
    EXPECT_TRUE(window.Box()->isVisible());
    std::thread ending([&window] { window.End(); });
    ending.join();
    // End also takes effect through events. Box() gives null once the box has gone.
    ASSERT_TRUE(RunEventsUntil([&] { return window.Box() == nullptr; }));

    // A real submission with two attached files opens and closes it.
    OutgoingMessage message;
    message.SetSubject("files");
    message.SetText("see the files\r\n");
    message.AddRecipient("a@example.com");
    message.AddAttachment(Attachment("one.bin", 3000).c_str(), false);
    message.AddAttachment(Attachment("two.bin", 5000).c_str(), false);
    SubmitResult result;
    // result is written by the other thread and must not be read before the join below. message
    // and window also have to outlive the thread.
    std::thread submitting([&] { result = message.Submit(false, &window); });
    submitting.join();
    EXPECT_TRUE(result.stored) << result.error;
    ASSERT_TRUE(RunEventsUntil([&] { return window.Box() == nullptr; }));
}

}  // namespace
