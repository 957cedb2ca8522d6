// The composer over a real group and message base, offscreen: a reply
// opening at the body with the message answered below it, quoting by paste
// and by "q", the font, the discard question, the placement's first ticks,
// inserting files, a submission the outbox refuses, and addresses from posts
// and links confirmed before they become recipients.
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compose/Identity.h"
#include "compose/Outbox.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "storage/Message.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/compose/CEditMsg.h"
#include "ui/compose/CUsenetNeed.h"
#include "ui/compose/HeaderDialogs.h"
#include "ui/compose/tests/ComposerProbe.h"
#include "ui/msglist/tests/CRowListViewTest.h"

namespace {

// Builds one press and one release and delivers both before returning, straight to the widget, so
// it needs neither keyboard focus nor an active window. sendEvent doesn't take ownership, which is
// why both events can live on the stack. The text argument is what the key types; for shortcuts
// such as Ctrl+C it stays empty.
void KeyClick(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// Selects the first occurrence of the text, so the text should be unique in the pane. The ASSERT
// leaves only this helper: a calling test goes on, with the old selection still in place.
void Select(QPlainTextEdit* pane, const QString& text)
{
    const int at = pane->toPlainText().indexOf(text);
    ASSERT_GE(at, 0) << text.toStdString();
    QTextCursor cursor = pane->textCursor();
    cursor.setPosition(at);
    // KeepAnchor leaves the anchor at the first character while the caret moves to the end, which
    // makes the span between them the selection.
    cursor.setPosition(at + static_cast<int>(text.size()), QTextCursor::KeepAnchor);
    pane->setTextCursor(cursor);
}

// The answered message as it is stored: header lines, then the body.
constexpr const char* kStoredText = "From: Ann Example <ann@example.com>\r\n"
                                    "Subject: Notes\r\n"
                                    "Message-ID: <notes@test>\r\n"
                                    "\r\n"
                                    "First line of the notes\r\n"
                                    "second line\r\n"
                                    "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n15\r\n"
                                    "16\r\n17\r\n18\r\n19\r\n20\r\n21\r\n22\r\n23\r\n24\r\n25\r\n26\r\n27\r\n28\r\n"
                                    "29\r\n30\r\n31\r\n32\r\n33\r\n34\r\n35\r\n36\r\n37\r\n38\r\n39\r\n40\r\n";

// Gives each test a real group store, scripted window services, pinned composer settings and a
// visible opener window. The helpers come in two layers: the Store functions put a message in a
// group and return its record, and the Open functions start a composer from m_opener.
class CEditMsgTest : public view_test::ViewFixture
{
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // looked for here before anything is built on the missing groups.
        if (HasFatalFailure())
            return;
        InstallQtWindowServices(nullptr);
        // Quoting tests compare whole texts and most tests count the boxes shown, so three
        // settings are pinned here whatever the configuration holds. Their earlier values are kept
        // for TearDown, as cfg outlives the fixture.
        m_oldPrefix = cfg.quotePrefix.Get();
        cfg.quotePrefix.Set("> ");
        m_oldWrap = cfg.wrapSentLines.Get();
        cfg.wrapSentLines = 0;
        m_oldSpelling = cfg.spellingOption.Get();
        cfg.spellingOption = 0;
        m_opener.show();
        // The clipboard belongs to the whole application, so text copied by an earlier test would
        // otherwise still be there to paste.
        QApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        // Composers go first, while the settings, the window services and the groups they were
        // opened on are still there.
        CloseComposers();
        cfg.quotePrefix.Set(m_oldPrefix.c_str());
        cfg.wrapSentLines = m_oldWrap;
        cfg.spellingOption = m_oldSpelling;
        RemoveQtWindowServices();
        // The outbox group goes with the test's groups.
        ForgetOutbox();
        ViewFixture::TearDown();
    }

    // Stores the message that OpenReply answers. The subject, sender and id are set as fields and
    // also stand in the header lines of the stored text, so the two must be kept in step. The
    // record returned is what StartComposer takes to find the message again.
    int32_t StoreAnswered(igclass* group)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject("Notes");
        m->SetFrom("Ann Example <ann@example.com>");
        m->SetMessageId("<notes@test>");
        m->SetDate(view_test::kBaseDate);
        m->SetLines(2);
        m->AppendString(kStoredText);
        m->EndWrite();
        EXPECT_TRUE(base->AddMessage(m, false));
        // The record is read after AddMessage has stored the message and before MessageRelease
        // gives the object back; the pointer must not be used after that.
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // A message whose stored text is from sender, answered by nothing yet.
    int32_t StoreFrom(igclass* group, const std::string& sender)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject("Notes");
        m->SetFrom(sender.c_str());
        // The counter gives every message stored in one test its own id: "<notes1@test>", then
        // "<notes2@test>". It starts again at 0 for the next test, since each test gets a new
        // fixture object.
        const std::string id = "<notes" + std::to_string(++m_stored) + "@test>";
        m->SetMessageId(id.c_str());
        m->SetDate(view_test::kBaseDate);
        m->SetLines(1);
        m->AppendString(("From: " + sender + "\r\nSubject: Notes\r\nMessage-ID: " + id + "\r\n\r\nText\r\n").c_str());
        m->EndWrite();
        EXPECT_TRUE(base->AddMessage(m, false));
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // A new message (header dialog accepted as it is).
    CEditMsg* OpenNew()
    {
        // No group and record 0 mean that nothing is answered. The header dialog it passes through
        // is recorded like any other box, so tests that count boxes call TakeShownBoxes first to
        // drop it.
        CEditMsg* composer = StartComposer(&m_opener, nullptr, 0, 0, nullptr, "Plans", nullptr, kComposeNews);
        EXPECT_NE(composer, nullptr);
        return composer;
    }
    // Stores the message and opens a reply to it by group and record. No subject or recipients are
    // passed, so a title such as "Re: Notes" can only come from the stored message.
    CEditMsg* OpenReply()
    {
        igclass* group = NewGroup(kIgInterest);
        const int32_t record = StoreAnswered(group);
        CEditMsg* composer = StartComposer(&m_opener, group, 0, record, nullptr, nullptr, nullptr, kComposeNews);
        EXPECT_NE(composer, nullptr);
        return composer;
    }

    // Parent of every composer opened here. A composer disables it while open and enables it again
    // on leaving, so its enabled state tells the tests whether it was given back.
    QWidget m_opener;
    int m_stored = 0;
    std::string m_oldPrefix;
    int m_oldWrap = 0;
    int m_oldSpelling = 0;
};

TEST_F(CEditMsgTest, AReplyOpensAtTheBodyWithTheAnsweredMessageBelowAndGivesTheOpenerBack)
{
    // The script has to stand before the composer opens, because StartComposer already runs the
    // header dialog.
    ScopedBoxScript script;
    CEditMsg* composer = OpenReply();
    ASSERT_NE(composer, nullptr);
    ASSERT_EQ(TakeShownBoxes().size(), 1);  // the header dialog
    EXPECT_FALSE(m_opener.isEnabled());
    EXPECT_EQ(composer->windowTitle(), QStringLiteral("Re: Notes"));
    EXPECT_EQ(composer->focusWidget(), composer->Body());
    ASSERT_NE(composer->Answered(), nullptr);
    EXPECT_TRUE(composer->Answered()->isReadOnly());
    EXPECT_EQ(composer->AnsweredCaption()->text(), QStringLiteral("Message from Ann Example <ann@example.com>"));
    EXPECT_EQ(composer->AnsweredCaption()->textFormat(), Qt::PlainText);
    // The first line shown is the body's first; the header lines lie above it.
    RunEventsUntil([&] { return composer->Answered()->verticalScrollBar()->value() > 0; }, 2000);
    // The point lies just inside the pane's top left corner, so the block found there is the first
    // visible line. The forty numbered lines at the end of the stored text give the pane enough to
    // scroll for the body to reach the top.
    EXPECT_EQ(composer->Answered()->cursorForPosition(QPoint(4, 4)).block().text(),
              QStringLiteral("First line of the notes"));
    EXPECT_TRUE(composer->Answered()->toPlainText().startsWith(QStringLiteral("From: Ann Example")));

    // A QPointer turns null when its object is destroyed, so it can be asked about the composer
    // after the raw pointer has gone stale.
    QPointer<CEditMsg> alive(composer);
    composer->OnCommand(CEditMsg::kCmdCancel);  // nothing written: no question
    // A widget released with deleteLater goes only when its DeferredDelete event is handled, and
    // processEvents doesn't handle those by itself. Sending them by hand makes the deletion happen
    // before the checks that follow.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(TakeShownBoxes().isEmpty());
    EXPECT_TRUE(alive.isNull());
    EXPECT_TRUE(m_opener.isEnabled());
}

TEST_F(CEditMsgTest, QuotingByPasteAndByQPutsTheAttributionOnceAndASecondPasteAsItIs)
{
    ScopedBoxScript script;
    CEditMsg* composer = OpenReply();
    ASSERT_NE(composer, nullptr);
    CEditWnd* body = composer->Body();
    CEditWnd* answered = composer->Answered();

    // Copying with the keyboard also records which pane the text came from. The paste below relies
    // on that to know that it must quote.
    Select(answered, QStringLiteral("First line of the notes"));
    KeyClick(answered, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(composer->GetClipboardSource(), CEditWnd::kAnsweredPane);
    body->setFocus();
    // Qt sends focus events only within an active window, which can't be relied on offscreen.
    // Naming the pane directly makes the paste go to the body in either case.
    composer->SetFocusedPane(CEditWnd::kBodyPane);
    KeyClick(body, Qt::Key_V, Qt::ControlModifier);
    const QString once = body->toPlainText();
    EXPECT_TRUE(once.contains(QStringLiteral("Ann Example <ann@example.com> wrote:"))) << once.toStdString();
    EXPECT_TRUE(once.contains(QStringLiteral("> First line of the notes"))) << once.toStdString();

    // The second paste is the quoted text again, as it is.
    composer->OnCommand(CEditWnd::kCmdPaste);
    // Quoting again would give "> > First line of the notes". Equality with the first result twice
    // over shows that the second paste adds neither a prefix nor a new attribution line.
    EXPECT_EQ(body->toPlainText(), once + once);

    // "q" in the answered pane quotes its selection into the body at the caret.
    body->moveCursor(QTextCursor::End);
    Select(answered, QStringLiteral("second line"));
    answered->setFocus();
    KeyClick(answered, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    // The exact comparison below must wait until the quote has arrived, so events run until it
    // does.
    ASSERT_TRUE(RunEventsUntil([&] { return body->toPlainText().contains(QStringLiteral("> second line")); }));
    // No second attribution in this pane.
    EXPECT_EQ(body->toPlainText(), once + once + QStringLiteral("\n> second line\n\n"));
    // hasFocus is true only in an active window, while focusWidget names the child that would have
    // the focus. Either one shows that the caret moved from the answered pane to the body.
    EXPECT_TRUE(body->hasFocus() || composer->focusWidget() == body);
}

TEST_F(CEditMsgTest, ChangeFontKeepsBothPanesTextAndTheNextComposerUsesIt)
{
    ScopedBoxScript script;
    CEditMsg* composer = OpenReply();
    ASSERT_NE(composer, nullptr);
    composer->Body()->setPlainText(QStringLiteral("my words"));
    const QString answered = composer->Answered()->toPlainText();
    // The callback plays the user: it sets the font in the dialog and returns the dialog's result.
    // A dialog of another class fails the check and is rejected, so a null pointer is not used.
    QueueBoxAnswer([](QDialog* dialog, const ShownBox&) {
        auto* fonts = qobject_cast<QFontDialog*>(dialog);
        EXPECT_NE(fonts, nullptr);
        if (fonts == nullptr)
            return int(QDialog::Rejected);
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPointSizeF(12);
        fonts->setCurrentFont(font);
        return int(QDialog::Accepted);
    });
    composer->OnCommand(CEditMsg::kCmdChangeFont);
    TakeShownBoxes();
    EXPECT_EQ(composer->Body()->toPlainText(), QStringLiteral("my words"));
    EXPECT_EQ(composer->Answered()->toPlainText(), answered);
    // The face is read back from the body, and the other pane, the stored setting and the next
    // composer are compared with it. They must agree with each other, whatever name the dialog
    // hands back.
    const QString face = composer->Body()->font().family();
    EXPECT_EQ(composer->Answered()->font().family(), face);
    char stored[200] = "";
    ASSERT_EQ(ReadRegString(RegRoot::CurrentUser, "emfn", stored, sizeof stored), 1);
    EXPECT_EQ(QString::fromUtf8(stored), face);
    // The size is stored in twips, twentieths of a point, so the 12 points chosen become 12 * 20 =
    // 240.
    uint32_t twips = 0;
    ASSERT_EQ(ReadRegDword(RegRoot::CurrentUser, "emfs", &twips), 1);
    EXPECT_EQ(twips, 240u);  // 12 points

    // OpenNew passes no font on, so a match shows that the new composer took it from what the
    // first one stored.
    CEditMsg* next = OpenNew();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->Body()->font().family(), face);
    EXPECT_EQ(next->Body()->font().pixelSize(), composer->Body()->font().pixelSize());
}

TEST_F(CEditMsgTest, TheDiscardQuestionComesOnlyForWrittenText)
{
    ScopedBoxScript script;
    CEditMsg* composer = OpenNew();
    ASSERT_NE(composer, nullptr);
    TakeShownBoxes();
    struct Case
    {
        const char* body;
        bool asks;
    };
    // Only the text above a line that is exactly "-- " counts, and in it blanks, line ends and
    // dots count as nothing. In "..\n-- \nsig\nmore" just ".." is looked at, so there is no
    // question. In "\n-- x\n" the line is not a separator, so its characters count as written text
    // and the question comes.
    const Case cases[] = {
        {"", false},
        {"  . ..\n\n .", false},              // blanks and dots
        {"\n\n-- \nAnn's signature", false},  // the signature is not read
        {"..\n-- \nsig\nmore", false},
        {"Hello", true},
        {"\n-- x\n", true},  // not the separator
        {"--", true},
        {"-- ", true},  // a separator ends its line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        composer->Body()->setPlainText(QString::fromUtf8(c.body));
        // An answer is queued only where a question is expected. Left over from a silent case, it
        // would be taken by the next box and upset a later case.
        if (c.asks)
            QueueBoxAnswer(MessageBoxResult::No);
        // True means that the composer may go. Where it asks, the answer is No, so the result is
        // the opposite of asks in every row.
        EXPECT_EQ(composer->ConfirmDiscard(), !c.asks);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), c.asks ? 1 : 0);
        if (c.asks) {
            EXPECT_EQ(shown[0].text, QStringLiteral("Stop editing and discard message?"));
            EXPECT_EQ(shown[0].caption, QStringLiteral("Confirm message cancel"));
        }
    }
    // "No" keeps the window; "Yes" closes it.
    composer->Body()->setPlainText(QStringLiteral("Hello"));
    QPointer<CEditMsg> alive(composer);
    QueueBoxAnswer(MessageBoxResult::No);
    composer->close();
    EXPECT_TRUE(composer->isVisible());
    QueueBoxAnswer(MessageBoxResult::Yes);
    composer->OnCommand(CEditMsg::kCmdCancel);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    // One question came from close() and one from the Cancel command: both ways out go through the
    // same confirmation.
    EXPECT_EQ(TakeShownBoxes().size(), 2);
}

// The main window's close closes every composer first; "No" for one keeps
// it and cancels the close.
TEST_F(CEditMsgTest, ClosingAllAsksOnlyForWrittenTextAndNoKeepsThatOne)
{
    ScopedBoxScript script;
    CEditMsg* empty = OpenNew();
    CEditMsg* written = OpenNew();
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(written, nullptr);
    written->Body()->setPlainText(QStringLiteral("half a thought"));
    TakeShownBoxes();
    QPointer<CEditMsg> emptyAlive(empty);
    QPointer<CEditMsg> writtenAlive(written);

    // A single answer is enough, as the empty composer closes without asking. If it asked too, the
    // count of boxes below would not be 1.
    QueueBoxAnswer(MessageBoxResult::No);
    EXPECT_FALSE(CEditMsg::CloseAll());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TakeShownBoxes().size(), 1);
    EXPECT_TRUE(emptyAlive.isNull());
    // Has to be an ASSERT: the next line uses the raw pointer, which would dangle if the composer
    // had gone in spite of the No.
    ASSERT_FALSE(writtenAlive.isNull());
    EXPECT_TRUE(written->isVisible());

    QueueBoxAnswer(MessageBoxResult::Yes);
    EXPECT_TRUE(CEditMsg::CloseAll());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(writtenAlive.isNull());
    EXPECT_TRUE(m_opener.isEnabled());
}

// Moves and sizes that arrive while the startup countdown runs, as a window manager may cause when
// it places a new window, must not count as the user's own placement.
TEST_F(CEditMsgTest, MovingDuringTheFirstTwoTicksChangesNoPlacement)
{
    ScopedBoxScript script;
    CEditMsg* composer = OpenNew();
    ASSERT_NE(composer, nullptr);
    // With the timer stopped the ticks come only from the loop below, so a slow run can't use up
    // the countdown between two checks.
    composer->TickTimer()->stop();
    EXPECT_EQ(composer->StartupCountdown(), CEditMsg::kStartupTicks);
    for (int tick = 0; tick < CEditMsg::kStartupTicks; ++tick) {
        composer->move(composer->x() + 7, composer->y() + 5);
        composer->resize(composer->width() + 3, composer->height());
        // Lets the move and resize be handled while the countdown still stands above zero; Tick
        // then takes one off it.
        QCoreApplication::processEvents();
        EXPECT_FALSE(composer->IsPlacementChanged()) << tick;
        composer->Tick();
    }
    EXPECT_EQ(composer->StartupCountdown(), 0);
    // The countdown is now 0, so the same kind of change counts as the user's. The flag is waited
    // for, since it need not be set before resize returns.
    composer->resize(composer->width() + 9, composer->height() + 9);
    EXPECT_TRUE(RunEventsUntil([&] { return composer->IsPlacementChanged(); }));
}

TEST_F(CEditMsgTest, InsertFileDecodesUtf8AndWindows1252AndAsksAgainAfterAnUnreadableOne)
{
    ScopedBoxScript script;
    CEditMsg* composer = OpenNew();
    ASSERT_NE(composer, nullptr);
    TakeShownBoxes();
    const std::string utf8 = Path("utf8.txt");
    // Binary mode keeps the "\r\n" as written on every platform; the insertion is expected to turn
    // it into the editor's single "\n".
    std::ofstream(utf8, std::ios::binary) << "Gr\u00FC\u00DFe\r\nzwei";
    const std::string cp1252 = Path("cp1252.txt");
    // The "e" stands in a literal of its own because "\xDFe" would be read as one longer hex
    // escape. The bytes FC and DF are not valid UTF-8 here, so the file has to be read as
    // Windows-1252, where 80 is the euro sign.
    std::ofstream(cp1252, std::ios::binary) << std::string("Gr\xFC\xDF") + "e \x80";
    const std::string missing = Path("missing.txt");
    // Queues the answer for one file dialog. The path is captured by value, since the callback
    // runs only after choose has returned.
    auto choose = [](const std::string& path) {
        QueueBoxAnswer([path](QDialog* dialog, const ShownBox&) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            EXPECT_NE(files, nullptr);
            if (files == nullptr)
                return int(QDialog::Rejected);
            EXPECT_EQ(files->windowTitle(), QStringLiteral("Select file to insert"));
            files->selectFile(QString::fromStdString(path));
            return int(QDialog::Accepted);
        });
    };
    struct Case
    {
        std::string path;
        const char* inserted;  // before "abc"'s "b", which stays selected after it
    };
    const Case cases[] = {
        {utf8, "Gr\u00FC\u00DFe\nzwei"},
        {cp1252, "Gr\u00FC\u00DFe \u20AC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        composer->Body()->setPlainText(QStringLiteral("abc"));
        QTextCursor cursor = composer->Body()->textCursor();
        // Selects the "b" of "abc". With a selection present, the file must go in before it and
        // replace nothing: "a", the file's text, then "bc".
        cursor.setPosition(1);
        cursor.setPosition(2, QTextCursor::KeepAnchor);
        composer->Body()->setTextCursor(cursor);
        choose(c.path);
        composer->OnCommand(CEditMsg::kCmdInsertFile);
        const QString inserted = QString::fromUtf8(c.inserted);
        EXPECT_EQ(composer->Body()->toPlainText(), QStringLiteral("a") + inserted + QStringLiteral("bc"));
        // The selection is checked by position, 1 to 2 as before the command. After the insertion
        // these positions cover the first character inserted, the "G".
        EXPECT_EQ(composer->Body()->textCursor().selectionStart(), 1);
        EXPECT_EQ(composer->Body()->textCursor().selectionEnd(), 2);
        // setPlainText leaves the document unmodified, so the flag can only come from the
        // insertion.
        EXPECT_TRUE(composer->Body()->document()->isModified());
        char last[400] = "";
        ReadRegString(RegRoot::CurrentUser, "LastIns", last, sizeof last);
        EXPECT_EQ(std::string(last), c.path);
        // Just the file dialog, with no error box. Taking the list here also empties it for the
        // next case.
        ASSERT_EQ(TakeShownBoxes().size(), 1);
    }

    // An unreadable file: the error, then the dialog again (cancelled here).
    composer->Body()->setPlainText(QStringLiteral("abc"));
    // Three answers in the order the command uses them up: a file that doesn't exist, OK for the
    // error, and Cancel when the dialog comes back. Without the last one the command would go on
    // asking.
    choose(missing);
    QueueBoxAnswer(MessageBoxResult::Ok);
    QueueBoxAnswer(QDialog::Rejected);
    composer->OnCommand(CEditMsg::kCmdInsertFile);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0].dialog);
    EXPECT_EQ(shown[1].text, QStringLiteral("Unable to open file"));
    EXPECT_TRUE(shown[2].dialog);
    EXPECT_EQ(composer->Body()->toPlainText(), QStringLiteral("abc"));

    // A file longer than the room left is cut there.
    const std::string big = Path("big.txt");
    // The body already holds the 3 characters of "abc", which leaves room for kComposeTextLimit -
    // 3. Of the kComposeTextLimit + 5 in the file, the last 8 are dropped.
    std::ofstream(big, std::ios::binary) << std::string(kComposeTextLimit + 5, 'x');
    composer->Body()->setPlainText(QStringLiteral("abc"));
    // Called without the dialog. Cutting the text still counts as success, so the result is true.
    EXPECT_TRUE(composer->InsertFileAt(QString::fromStdString(big)));
    EXPECT_EQ(composer->Body()->toPlainText().size(), kComposeTextLimit);
}

TEST_F(CEditMsgTest, ARefusedSubmissionKeepsTheWindowAndItsTextAndSaysWhy)
{
    ScopedBoxScript script;
    // The identity has its Usenet address, so nothing is asked before sending.
    Identity identity = *GetCurrentIdentity();
    std::snprintf(identity.usenetAddress, sizeof identity.usenetAddress, "%s", "me@example.com");
    // The identity above is a copy; the change reaches the composer only when it is put back as
    // the current one.
    ReplaceIdentity(identity);
    CEditMsg* composer = OpenNew();
    ASSERT_NE(composer, nullptr);
    TakeShownBoxes();
    // Index 1 has to exist before it can be set, so the size is raised to at least 2, and max
    // keeps a larger one from shrinking. The entry gives the message a newsgroup to go to.
    composer->Header().newsgroups.Resize(std::max(composer->Header().newsgroups.GetSize(), 2));
    composer->Header().newsgroups.Set(1);
    composer->Body()->setPlainText(QStringLiteral("My own words"));
    // The outbox cannot take the body: its "Msg" folder is a file.
    igclass* outbox = GetOutbox();
    ASSERT_NE(outbox, nullptr);
    char folder[kIgFolderSize] = "";
    outbox->GetFolder(folder, sizeof folder);
    // A plain file where the folder should be makes every attempt to create something below
    // "/Msg/" fail, whatever rights the user running the tests has. Removing that file later is
    // enough for the same message to go out.
    const std::string msg = std::string(folder) + "/Msg";
    std::filesystem::remove_all(msg);
    std::ofstream(msg) << "not a folder";
    composer->OnCommand(CEditMsg::kCmdSendNow);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown[0].dialog);
    EXPECT_FALSE(shown[0].text.isEmpty());
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Error creating "))) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("/Msg/"))) << shown[0].text.toStdString();
    EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
    EXPECT_TRUE(composer->isVisible());
    EXPECT_TRUE(composer->isEnabled());
    EXPECT_FALSE(composer->SentNow());
    EXPECT_EQ(composer->Body()->toPlainText(), QStringLiteral("My own words"));
    // The composer is still open, so its opener must stay disabled.
    EXPECT_FALSE(m_opener.isEnabled());

    // Once the outbox takes it, the window goes and the sending status follows.
    std::filesystem::remove(msg);
    QPointer<CEditMsg> alive(composer);
    composer->OnCommand(CEditMsg::kCmdSendNow);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<ShownBox> after = TakeShownBoxes();
    // Only the sending status is shown the second time: no error box and no discard question,
    // although the body holds written text.
    ASSERT_EQ(after.size(), 1);
    EXPECT_TRUE(after[0].dialog);
    EXPECT_EQ(after[0].caption, QStringLiteral("CPostStat"));
    EXPECT_TRUE(alive.isNull());
    EXPECT_TRUE(m_opener.isEnabled());
}

// Cancelling the prompt for a missing sender setting sends nothing and keeps
// the window with what was typed.
TEST_F(CEditMsgTest, ACancelledSenderPromptKeepsTheWindowAndItsText)
{
    // The destination decides which sender setting is needed: a recipient leads to the mail
    // prompt, a newsgroup to the Usenet one.
    const struct
    {
        bool mail;
        const char* prompt;
    } cases[] = {{true, "CSmtpNeed"}, {false, "CUsenetNeed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        ScopedBoxScript script;
        Identity identity = *GetCurrentIdentity();
        // Emptied so that posting has to ask for it; with an address stored, the prompt would not
        // come.
        identity.usenetAddress[0] = '\0';
        ReplaceIdentity(identity);
        QPointer<CEditMsg> composer = OpenNew();
        ASSERT_FALSE(composer.isNull());
        TakeShownBoxes();
        if (c.mail) {
            composer->Header().recipients.push_back(RecipientNode{"bob@example.com"});
        } else {
            composer->Header().newsgroups.Resize(std::max(composer->Header().newsgroups.GetSize(), 2));
            composer->Header().newsgroups.Set(1);
        }
        composer->Body()->setPlainText(QStringLiteral("My own words"));
        composer->OnCommand(CEditMsg::kCmdSendNow);  // the prompt is cancelled
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, QString::fromLatin1(c.prompt));
        // Stops here if the composer has gone, before the lines below reach through the pointer.
        ASSERT_FALSE(composer.isNull());
        EXPECT_TRUE(composer->isVisible());
        EXPECT_FALSE(composer->SentNow());
        EXPECT_EQ(composer->Body()->toPlainText(), QStringLiteral("My own words"));
        EXPECT_FALSE(m_opener.isEnabled());
        // Gives the opener back, so that the next case starts with it enabled and no composer
        // open.
        CloseComposers();
    }
}

// After "Send now" the composer leaves the screen before the sending status
// shows over its opener; the opener is given back once the status closes.
TEST_F(CEditMsgTest, TheSendingStatusShowsOnceTheComposerHasGone)
{
    ScopedBoxScript script;
    Identity identity = *GetCurrentIdentity();
    std::snprintf(identity.usenetAddress, sizeof identity.usenetAddress, "%s", "me@example.com");
    ReplaceIdentity(identity);
    QPointer<CEditMsg> composer = OpenNew();
    ASSERT_FALSE(composer.isNull());
    TakeShownBoxes();
    composer->Header().newsgroups.Resize(std::max(composer->Header().newsgroups.GetSize(), 2));
    composer->Header().newsgroups.Set(1);
    composer->Body()->setPlainText(QStringLiteral("My own words"));
    // Both flags start at the value that fails the checks, so the test also fails if the status
    // dialog never opens.
    bool composerShown = true;
    bool statusEnabled = false;
    // Runs at the moment the status dialog opens, the only time the order of the two windows can
    // be seen; by the end of the command both have gone.
    QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
        composerShown = !composer.isNull() && composer->isVisible();
        // A dialog opened over an opener that is still disabled would be disabled with it, and the
        // user could not use it.
        statusEnabled = dialog != nullptr && dialog->isEnabled();
        return int(QDialog::Accepted);
    });
    composer->OnCommand(CEditMsg::kCmdSendNow);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<ShownBox> shown = TakeShownBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, QStringLiteral("CPostStat"));
    EXPECT_FALSE(composerShown);
    EXPECT_TRUE(statusEnabled);
    EXPECT_TRUE(composer.isNull());
    EXPECT_TRUE(m_opener.isEnabled());
}

// Saving and printing a draft are not offered.
TEST_F(CEditMsgTest, SaveAndPrintAreGreyed)
{
    ScopedBoxScript script;
    CEditMsg* composer = OpenNew();
    ASSERT_NE(composer, nullptr);
    // The commands still exist and are only disabled, so each action is looked up before its state
    // is read.
    for (int id : {CEditMsg::kCmdSave, CEditMsg::kCmdPrint}) {
        ASSERT_NE(composer->Action(id), nullptr) << id;
        EXPECT_FALSE(composer->Action(id)->isEnabled()) << id;
    }
}

// The Usenet address prompt before posting: what each answer leaves in the
// identity and whether the prompt ends.
TEST_F(CEditMsgTest, TheUsenetPromptTakesOnlyAValidAddress)
{
    ScopedBoxScript script;
    struct Case
    {
        const char* typed;
        int boxAnswer;  // the answer to the box it shows, if any
        const char* box;
        bool ends;
        const char* stored;
    };
    // Retry keeps the prompt open, Cancel ends it with nothing stored, and an invalid address
    // keeps it open after its box. In the last row the blanks around the address are trimmed
    // before it is stored, and no box comes.
    const Case cases[] = {
        {"", int(MessageBoxResult::Retry), "You must specify an e-mail address in order to be able to post messages.",
         false, ""},
        {"", int(MessageBoxResult::Cancel), "You must specify an e-mail address in order to be able to post messages.",
         true, ""},
        {"not an address", int(MessageBoxResult::Ok), "The E-mail address is not valid.", false, ""},
        {"  me@example.com ", 0, nullptr, true, "me@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Identity identity = *GetCurrentIdentity();
        identity.usenetAddress[0] = '\0';
        ReplaceIdentity(identity);
        // Read again after the replacement, so the prompt works on a copy of what is current now.
        // That copy has to outlive the prompt, which gets its address.
        identity = *GetCurrentIdentity();
        CUsenetNeed prompt(&identity);
        prompt.AddressBox()->setText(QString::fromUtf8(c.typed));
        if (c.box != nullptr)
            QueueBoxAnswer(c.boxAnswer);
        // Called directly, as the OK button would, without running the dialog. The dialog's result
        // therefore stays at Rejected unless accept really ends the prompt.
        prompt.accept();
        const QList<ShownBox> shown = TakeShownBoxes();
        ASSERT_EQ(shown.size(), c.box != nullptr ? 1 : 0);
        if (c.box != nullptr) {
            EXPECT_TRUE(shown[0].text.startsWith(QString::fromUtf8(c.box))) << shown[0].text.toStdString();
            EXPECT_EQ(shown[0].caption, QStringLiteral("Missing or invalid E-mail address"));
        }
        // Cancel in the box still ends the prompt as Accepted, with the address left empty. A
        // caller can't take Accepted to mean that an address is there.
        EXPECT_EQ(prompt.result() == QDialog::Accepted, c.ends);
        // Compared with the current identity and not the local copy, which shows that a valid
        // address was really put back.
        EXPECT_STREQ(GetCurrentIdentity()->usenetAddress, c.stored);
    }
}

// What the user is asked before an address from a post or a link becomes a
// recipient: each answer to CEditAddr, one after another.
struct AddressAnswer
{
    const char* typed;  // typed into the address box and OK; null for Cancel
};

void QueueAddressAnswers(const std::vector<AddressAnswer>& answers)
{
    for (size_t i = 0; i < answers.size(); ++i) {
        const char* typed = answers[i].typed;
        // The pointer is captured by value, as the callback runs after this function has returned.
        // The text it points to must still exist then; the cases pass string literals.
        QueueBoxAnswer([typed](QDialog* dialog, const ShownBox&) {
            auto* confirm = qobject_cast<CEditAddr*>(dialog);
            EXPECT_NE(confirm, nullptr);
            // Null stands for Cancel, while an empty string means OK with an empty box. The two
            // are separate cases in the tables below.
            if (confirm == nullptr || typed == nullptr)
                return int(QDialog::Rejected);
            confirm->Edit()->setText(QString::fromUtf8(typed));
            return int(QDialog::Accepted);
        });
        if (i + 1 < answers.size())
            QueueBoxAnswer(MessageBoxResult::Ok);  // the refusal of the address typed
    }
}

std::vector<std::string> Recipients(const ComposeHeader& header)
{
    std::vector<std::string> addresses;
    for (const RecipientNode& r : header.recipients)
        addresses.push_back(r.address);
    return addresses;
}

// A box by its text, a dialog by its class.
std::vector<std::string> Shown()
{
    std::vector<std::string> out;
    // Taking the boxes also empties the record, so a second call lists only what came after the
    // first.
    for (const ShownBox& box : TakeShownBoxes())
        out.push_back((box.dialog ? box.caption : box.text).toStdString());
    return out;
}

const std::string kInvalid = kInvalidAddressText;

// A link's address (a "mailto:" click) that fails the address check goes
// through CEditAddr and becomes a recipient only as the user mended it; it
// is never cut to fit.
TEST_F(CEditMsgTest, ALinksDoubtfulAddressBecomesARecipientOnlyOnceItPasses)
{
    ScopedBoxScript script;
    // 95 characters and the 12 of "@example.com" make 107. The form is right, so only the length
    // can send it to the dialog.
    const std::string longAddress = std::string(95, 'x') + "@example.com";
    struct Case
    {
        std::string given;
        std::vector<AddressAnswer> answers;
        std::vector<std::string> shown;
        std::vector<std::string> recipients;
    };
    // An address that passes goes straight to the header dialog, even if it names "spam". A
    // doubtful one is asked about until the answer passes, is empty or is cancelled; the last two
    // leave no recipient. For "bob@example" typed again and then cancelled, that makes two
    // CEditAddr dialogs with one refusal between them.
    const Case cases[] = {
        {"ann@example.com", {}, {"CMsgHead"}, {"ann@example.com"}},
        {"spam-ann@example.com", {}, {"CMsgHead"}, {"spam-ann@example.com"}},  // names "spam" only
        {"a b@example.com", {{"ab@example.com"}}, {"CEditAddr", "CMsgHead"}, {"ab@example.com"}},
        {"<a>b@example.com", {{nullptr}}, {"CEditAddr", "CMsgHead"}, {}},
        {"x\x01@example.com",
         {{"x@example"}, {"x@example.com"}},
         {"CEditAddr", kInvalid, "CEditAddr", "CMsgHead"},
         {"x@example.com"}},
        {"not an address", {{""}}, {"CEditAddr", "CMsgHead"}, {}},
        {"bob@example", {{"bob@example"}, {nullptr}}, {"CEditAddr", kInvalid, "CEditAddr", "CMsgHead"}, {}},
        {longAddress, {{"short@example.com"}}, {"CEditAddr", "CMsgHead"}, {"short@example.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // Must come before StartComposer, which runs the address and header dialogs itself before
        // it returns.
        QueueAddressAnswers(c.answers);
        const RecipientList given = {RecipientNode{c.given}};
        CEditMsg* composer = StartComposer(&m_opener, nullptr, 0, 0, &given, "Plans", nullptr, kComposeEmail);
        ASSERT_NE(composer, nullptr);
        // The order counts as well: the address has to be settled before the header dialog opens,
        // which would otherwise show the doubtful one.
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(Recipients(composer->Header()), c.recipients);
        composer->OnCommand(CEditMsg::kCmdCancel);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Drops whatever the close may have shown, so the next case compares only its own boxes.
        TakeShownBoxes();
    }
}

// An e-mail reply asks about the sender's address only when it is doubtful
// or names "spam"; a link's recipients on a reply replace that address, so
// only the link's own address can be asked about.
TEST_F(CEditMsgTest, AReplysAddressIsAskedAboutOnceAndNotWhenALinkGivesTheRecipients)
{
    ScopedBoxScript script;
    igclass* group = NewGroup(kIgInterest);
    struct Case
    {
        const char* what;
        const char* from;
        std::vector<std::string> link;  // the link's recipients; none for a plain reply
        std::vector<AddressAnswer> answers;
        std::vector<std::string> shown;
        std::vector<std::string> recipients;
    };
    // Cancel has two outcomes. An address that names "spam" but is well formed is kept as it was,
    // while "ann@example" is dropped and leaves no recipient. In the last row both the sender and
    // the link are doubtful, yet a single CEditAddr comes, for the link.
    const Case cases[] = {
        {"a plain address", "Ann <ann@example.com>", {}, {}, {"CMsgHead"}, {"ann@example.com"}},
        {"\"spam\", Cancel keeps it",
         "Ann <ann@nospam.example.com>",
         {},
         {{nullptr}},
         {"CEditAddr", "CMsgHead"},
         {"ann@nospam.example.com"}},
        {"\"spam\", mended",
         "Ann <ann@nospam.example.com>",
         {},
         {{"ann@example.com"}},
         {"CEditAddr", "CMsgHead"},
         {"ann@example.com"}},
        {"no address form, Cancel", "Ann <ann@example>", {}, {{nullptr}}, {"CEditAddr", "CMsgHead"}, {}},
        {"no address form, mended",
         "Ann <ann@example>",
         {},
         {{"ann@example"}, {"ann@example.com"}},
         {"CEditAddr", kInvalid, "CEditAddr", "CMsgHead"},
         {"ann@example.com"}},
        {"a link on a \"spam\" sender",
         "Ann <ann@nospam.example.com>",
         {"bob@example.com"},
         {},
         {"CMsgHead"},
         {"bob@example.com"}},
        {"a doubtful link on a doubtful sender",
         "Ann <ann@example>",
         {"b ob@example.com"},
         {{"bob@example.com"}},
         {"CEditAddr", "CMsgHead"},
         {"bob@example.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case stores its own message in the shared group, with the sender under test, and
        // replies to it by record.
        const int32_t record = StoreFrom(group, c.from);
        RecipientList link;
        for (const std::string& address : c.link)
            link.push_back(RecipientNode{address});
        QueueAddressAnswers(c.answers);
        // With no link addresses null is passed instead of an empty list, which makes it a plain
        // reply that takes its recipient from the sender.
        CEditMsg* composer = StartComposer(&m_opener, group, 0, record, c.link.empty() ? nullptr : &link, nullptr,
                                           nullptr, kComposeEmail);
        ASSERT_NE(composer, nullptr);
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(Recipients(composer->Header()), c.recipients);
        composer->OnCommand(CEditMsg::kCmdCancel);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TakeShownBoxes();
    }
}

}  // namespace
