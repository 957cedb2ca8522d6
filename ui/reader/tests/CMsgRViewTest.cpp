// The message pane over a real group and message base, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "interest/igclass.h"
#include "interest/tests/IgFixture.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/RecordingOpener.h"
#include "ui/base/WindowServices.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/tests/ComposerProbe.h"
#include "ui/reader/CMsgRView.h"

namespace {

// A message as the decoder stores it: header lines, an empty line, the body.
const char kMessage[] = "From: Ann <ann@example.com>\r\n"
                        "Subject: Owl talk\r\n"
                        "Newsgroups: alt.owls\r\n"
                        "Message-ID: <owl1@example.com>\r\n"
                        "References: <older@example.com>\r\n"
                        "Xref: news alt.owls:1\r\n"
                        "\r\n"
                        "http://first.example/line opens too.\r\n"
                        "In <a@b.example>, X wrote:\r\n"
                        "> quoted owl text\r\n"
                        "Write mailto:x@y.example?subject=Hi there> or see www.owls.example.\r\n"
                        "UTF-8: caf\xc3\xa9 cr\xc3\xa8me\r\n"
                        "1252: caf\xe9 cr\xe8me\r\n"
                        "<< Attached file: page.html  (12 bytes) >>\r\n"
                        "<< Attached file: ../../x  (1 bytes) >>\r\n"
                        "-- \r\n"
                        "Ann\r\n";

// Shows a pane whose hooks write into the fixture: m_print and m_find hold the last state asked
// for, m_keys and m_deletes gather requests in order. Tests that need a message call NewGroup,
// then Store, then show the record; others skip storage and call ShowStatusText. Byte offsets link
// the helpers: ByteOf finds one, FormatAt reads the look of its character, and PointOf turns it
// into a point to click.
class PaneTest : public ig_test::IgFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        IgFixture::SetUp();
        if (HasFatalFailure())
            return;
        g_Stopping.store(false);
        InstallQtWindowServices(nullptr);
        m_pane = std::make_unique<CMsgRView>();
        PaneFrameHooks hooks;
        hooks.setPrintEnabled = [this](bool on) { m_print = on; };
        hooks.setFindEnabled = [this](bool on) { m_find = on; };
        hooks.postListKey = [this](int code, intptr_t data) { m_keys.emplace_back(code, data); };
        hooks.deleteMessages = [this](bool thread) { m_deletes.push_back(thread); };
        m_pane->SetFrameHooks(std::move(hooks));
        m_pane->resize(700, 300);
        m_pane->show();
        RunEventsUntil([&] { return m_pane->isVisible(); });
    }
    void TearDown() override
    {
        // m_pane is the first member and would be destroyed last, after the vectors its hooks
        // write to. Resetting it here avoids that, and it is gone before the services and the
        // groups are.
        m_pane.reset();
        RemoveQtWindowServices();
        igDeleteAll();
        IgFixture::TearDown();
    }

    igclass* NewGroup()
    {
        auto group = std::make_unique<igclass>(0);
        group->InitNamed("pane group");
        group->kind = 1;
        EXPECT_TRUE(group->CreateFolder());
        // Ownership passes to igInsert here, so the callers only get a plain pointer and must not
        // delete it.
        igclass* listed = igInsert(std::move(group));
        EXPECT_NE(listed->OpenMessageBase(kMbPriority), nullptr);
        return listed;
    }

    // Stores kMessage with saved files; returns the record.
    int32_t Store(igclass* group, const std::vector<std::string>& files)
    {
        MsgBase* base = group->OpenMessageBase(kMbPriority);
        Message* m = MessageGet(0);
        m->SetSubject("Owl talk");
        m->SetFrom("Ann <ann@example.com>");
        m->SetMessageId("<owl1@example.com>");
        m->SetDate(1700000000.0);
        m->SetFlags(0x1);
        m->SetHeaderOnly(false);
        m->AppendString(kMessage);
        m->EndWrite();
        // The size of 12 agrees with "(12 bytes)" in the marker line and with the file
        // "<p>owls</p>\n" that one test writes (3 + 4 + 4 + 1). With an empty list no marker of
        // the message has a file behind it.
        for (const std::string& file : files)
            m->AddAttachedFile(file.c_str(), 12);
        EXPECT_TRUE(base->AddMessage(m, false));
        const int32_t record = m->GetRecord();
        MessageRelease(m);
        return record;
    }

    // Only the first match is found, so the search text must not occur earlier, headers included:
    // "Ann" would land in the From line.
    size_t ByteOf(const char* text) const { return m_pane->ShownText().find(text); }
    QTextCharFormat FormatAt(size_t byte) const
    {
        QTextCursor cursor(m_pane->document());
        cursor.setPosition(m_pane->CharOfByte(byte) + 1);  // the format of the character before
        return cursor.charFormat();
    }
    // The viewport point at the centre of the character of byte.
    QPoint PointOf(size_t byte) const
    {
        // A cursor rectangle marks the gap beside a character, so the centre lies halfway between
        // two gaps: edges at 100 and 108 give 104. Both gaps must be on the same line for this to
        // hold.
        QTextCursor left(m_pane->document());
        left.setPosition(m_pane->CharOfByte(byte));
        QTextCursor right(m_pane->document());
        right.setPosition(m_pane->CharOfByte(byte) + 1);
        const QRect a = m_pane->cursorRect(left);
        const QRect b = m_pane->cursorRect(right);
        return QPoint((a.left() + b.left()) / 2, a.center().y());
    }

    std::unique_ptr<CMsgRView> m_pane;
    bool m_print = false;
    bool m_find = false;
    std::vector<std::pair<int, intptr_t>> m_keys;
    std::vector<bool> m_deletes;
};

TEST_F(PaneTest, AStoredMessageShowsDecodedWithItsSpansColouredAndScrolledToTheBody)
{
    igclass* group = NewGroup();
    const int32_t record = Store(group, {});
    m_pane->ShowStoredMessage(group, record, nullptr);
    EXPECT_EQ(m_pane->ShownRecord(), record);
    EXPECT_EQ(m_pane->GetShownKey(), record);
    EXPECT_EQ(m_pane->Subject(), "Owl talk");
    EXPECT_TRUE(m_print);
    EXPECT_TRUE(m_find);
    // No CRs, and the mailto prefix is gone from the text.
    EXPECT_EQ(m_pane->ShownText().find('\r'), std::string::npos);
    EXPECT_EQ(m_pane->ShownText().find("mailto:"), std::string::npos);
    // Both encodings show the same characters.
    const QString shown = m_pane->toPlainText();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("UTF-8: café crème")));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("1252: café crème")));
    // The offset one past the last byte must map to the full length of the text. The two counts
    // differ on the UTF-8 line, where é is two bytes but one character, so handing the byte offset
    // back unchanged would fail.
    EXPECT_EQ(shown.size(), m_pane->CharOfByte(m_pane->ShownText().size()));

    struct Span
    {
        const char* first;  // text of the span's start
        size_t length;      // bytes
        QColor colour;
        bool underline;
    };
    // Only the start of a span is written out, while length covers all of it. The marker runs to
    // its closing >>: 18 bytes of prefix, 9 of name, 2 spaces, 10 for "(12 bytes)" and 3 more make
    // 42.
    const Span spans[] = {
        {"http://first.example/line", 25, QColor(0, 140, 0), true},
        {"x@y.example?subject=Hi there", 28, QColor(142, 67, 6), true},
        {"www.owls.example", 16, QColor(0, 140, 0), true},
        {"<< Attached file: page.html", 42, QColor(255, 0, 0), true},
        {"> quoted owl text", 17, QColor(15, 15, 150), false},
    };
    for (const Span& s : spans) {
        SCOPED_TRACE(s.first);
        const size_t begin = ByteOf(s.first);
        ASSERT_NE(begin, std::string::npos);
        // The first and last byte stand for the whole span: offsets 0 and 24 for the web link of
        // 25 bytes.
        for (size_t byte : {begin, begin + s.length - 1}) {
            const QTextCharFormat format = FormatAt(byte);
            EXPECT_EQ(format.foreground().color(), s.colour) << byte;
            EXPECT_EQ(format.fontUnderline(), s.underline) << byte;
        }
        // The byte after the span is plain (a line end belongs to the next line).
        if (m_pane->ShownText()[begin + s.length] != '\n') {
            EXPECT_NE(FormatAt(begin + s.length).foreground().color(), s.colour);
        }
    }
    // Article identifiers of attribution and header lines are not addresses.
    EXPECT_EQ(m_pane->Attributes()[ByteOf("a@b.example")] & attr::kEmail, 0);
    EXPECT_EQ(m_pane->Attributes()[ByteOf("older@example.com")] & attr::kEmail, 0);

    // The first visible line is the first body line.
    m_pane->resize(700, 120);
    // Another text in between means the scroll position checked below cannot be left over from the
    // first showing. The pane is now only 120 pixels high, too low for the whole message.
    m_pane->ShowStatusText("x", 0);
    m_pane->ShowStoredMessage(group, record, nullptr);
    const QTextCursor top = m_pane->cursorForPosition(QPoint(5, 5));
    EXPECT_TRUE(top.block().text().startsWith(QStringLiteral("http://first.example")))
        << top.block().text().toStdString();
}

TEST_F(PaneTest, ALongBodyIsCutAtTheStartOfAUtf8Sequence)
{
    igclass* group = NewGroup();
    std::string body(199999, 'a');
    body += "\xc3\xa9";  // bytes 199,999 and 200,000: the cut falls inside
    body += std::string(100000, 'b');
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    Message* m = MessageGet(0);
    m->SetSubject("Long");
    m->SetHeaderOnly(false);
    m->AppendString(body.c_str());
    m->EndWrite();
    ASSERT_TRUE(base->AddMessage(m, false));
    const int32_t record = m->GetRecord();
    MessageRelease(m);
    m_pane->ShowStoredMessage(group, record, nullptr);
    const std::string& shown = m_pane->ShownText();
    const size_t note = shown.find("\n\n[This display was truncated to 200000 characters.");
    ASSERT_NE(note, std::string::npos);
    // The letters a fill bytes 0 to 199,998, and a plain cut after 200,000 bytes would keep the
    // first half of é. The cut has to step back one byte, so the note starts at 199,999 and no c3
    // is left.
    EXPECT_EQ(note, 199999u);
    EXPECT_EQ(shown.find('\xc3'), std::string::npos);
}

TEST_F(PaneTest, ClicksHitOnlyNearACharacterAndLinksOnTheFirstLineTakeThem)
{
    m_pane->ShowStatusText("see http://a.example/x now\nsecond line", 0);
    const size_t link = m_pane->ShownText().find("a.example");
    const QPoint centre = PointOf(link);
    EXPECT_EQ(m_pane->CharFromPoint(centre), static_cast<int>(link));
    EXPECT_NE(m_pane->Attributes()[static_cast<size_t>(m_pane->CharFromPoint(centre))] & attr::kWeb, 0);
    // Far right of the line's end: no character within 10 pixels.
    const QPoint pastEnd(m_pane->viewport()->width() - 5, centre.y());
    EXPECT_EQ(m_pane->CharFromPoint(pastEnd), -1);
    // Below the last line.
    EXPECT_EQ(m_pane->CharFromPoint(QPoint(centre.x(), m_pane->viewport()->height() - 2)), -1);
}

TEST_F(PaneTest, AClickOnALinkOfTheFirstLineOpensIt)
{
    RecordingOpener opener;
    m_pane->ShowStatusText("http://first.example/a is on the first line", 0);
    const QPoint point = PointOf(m_pane->ShownText().find("first.example"));
    QMouseEvent press(QEvent::MouseButtonPress, point, m_pane->viewport()->mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Qt delivers the mouse events of a scrolling widget to its viewport, so the press is sent
    // there. No release follows, so the link has to open on the press alone.
    QApplication::sendEvent(m_pane->viewport(), &press);
    EXPECT_EQ(opener.OpenedAddresses(), std::vector<std::string>{"http://first.example/a"});
    // A click on plain text places the caret and opens nothing.
    opener.Clear();
    const QPoint plain = PointOf(m_pane->ShownText().find("first line"));
    QMouseEvent other(QEvent::MouseButtonPress, plain, m_pane->viewport()->mapToGlobal(plain), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_pane->viewport(), &other);
    EXPECT_TRUE(opener.Launches().empty());
}

TEST_F(PaneTest, AMarkerResolvesOnlyToAFileTheMessageSaved)
{
    igclass* group = NewGroup();
    char folder[kPathSize] = {};
    ASSERT_TRUE(group->MakeFilesFolder(folder, -1));
    const std::string saved = std::string(folder) + "page.html";
    std::ofstream(saved) << "<p>owls</p>\n";
    // The list of saved files stored here decides what a marker may open, not the marker's text.
    // The body holds both markers, but only page.html has an entry.
    const int32_t record = Store(group, {saved});
    m_pane->ShowStoredMessage(group, record, nullptr);
    const size_t real = ByteOf("<< Attached file: page.html");
    const size_t fake = ByteOf("<< Attached file: ../../x");
    ASSERT_NE(real, std::string::npos);
    ASSERT_NE(fake, std::string::npos);
    // The marker shows just a name, yet the answer is the full stored path. The name ../../x
    // matches no entry and gives an empty string.
    EXPECT_EQ(m_pane->AttachmentPathAt(real + 20), saved);
    EXPECT_EQ(m_pane->AttachmentPathAt(fake + 20), "");

    // A right click on the fake marker grays both save items; on the real one
    // "Save file" copies it into the save folder and marks the message saved.
    m_pane->PrepareContextMenu(PointOf(fake + 20));
    EXPECT_FALSE(m_pane->MenuAction(kPaneSaveFile)->isEnabled());
    EXPECT_FALSE(m_pane->MenuAction(kPaneSaveFileAs)->isEnabled());
    m_pane->PrepareContextMenu(PointOf(real + 20));
    // PrepareContextMenu remembers the file under the point, and RunCommand later works on it
    // without being given a point, so the menu must be prepared first.
    EXPECT_EQ(m_pane->RightClickedFile(), saved);
    EXPECT_TRUE(m_pane->MenuAction(kPaneSaveFileAs)->isEnabled());
    const std::string target = m_data + "/saved/";
    group->SetSaveFolder(target.c_str());
    ASSERT_TRUE(m_pane->MenuAction(kPaneSaveFile)->isEnabled());
    m_pane->RunCommand(kPaneSaveFile);
    std::ifstream copy(target + "page.html");
    std::string content((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "<p>owls</p>\n");
    EXPECT_FALSE(std::filesystem::exists(m_data + "/x"));
    MsgBase* base = group->OpenMessageBase(kMbPriority);
    ASSERT_TRUE(base->MbLock("test"));
    ASSERT_TRUE(base->ReadRecord(record));
    // The mask tests three bits at once: 0x8000 and 0x4000 have to be set, and 0x1, which Store
    // had set, has to be clear by now.
    EXPECT_EQ(base->GetFlags() & 0xC001u, 0xC000u);
    base->MbUnlock();
}

TEST_F(PaneTest, AMailtoClickComposesToTheAddressWithItsSubject)
{
    ScopedBoxScript script;
    igclass* group = NewGroup();
    const int32_t record = Store(group, {});
    m_pane->ShowStoredMessage(group, record, nullptr);
    // The click falls behind "x@", inside the address, so the link must be followed to both sides.
    // The ? parts the address from the subject, and the > in the body ends the link without
    // becoming part of "Hi there".
    ASSERT_TRUE(m_pane->OnLinkClick(ByteOf("y.example?subject")));
    EXPECT_EQ(m_pane->LastComposeAddress(), "x@y.example");
    EXPECT_EQ(m_pane->LastComposeSubject(), "Hi there");
    const QList<ShownBox> boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("CMsgHead"));
    // The composer holds the address and the subject; the pane waits for it.
    const QList<CEditMsg*> composers = OpenComposers();
    ASSERT_EQ(composers.size(), 1);
    ASSERT_EQ(composers[0]->Header().recipients.size(), 1u);
    EXPECT_EQ(composers[0]->Header().recipients[0].address, "x@y.example");
    EXPECT_EQ(composers[0]->Header().subject, "Hi there");
    EXPECT_FALSE(m_pane->isEnabled());
    // The composer stays open after the click and keeps the pane disabled. It is closed here so
    // that the pane is free again before TearDown destroys it.
    CloseComposers();
    EXPECT_TRUE(m_pane->isEnabled());
}

TEST_F(PaneTest, Rot13TwiceRestoresAndCtrlZUndoesIt)
{
    igclass* group = NewGroup();
    const int32_t record = Store(group, {});
    m_pane->ShowStoredMessage(group, record, nullptr);
    const QString before = m_pane->toPlainText();
    // Rotation trades one ASCII letter for another, so the text keeps its length and the spans
    // keep their places. "café" becomes "pnsé": c to p, a to n, f to s, while é stays.
    m_pane->RunCommand(kPaneRot13);
    const QString turned = m_pane->toPlainText();
    EXPECT_NE(turned, before);
    EXPECT_TRUE(turned.startsWith(QStringLiteral("From: Ann")));  // the headers stay
    EXPECT_TRUE(turned.contains(QString::fromUtf8("pnsé")));      // ASCII letters only
    // The link keeps its colour.
    EXPECT_EQ(FormatAt(ByteOf("http://first")).foreground().color(), QColor(0, 140, 0));
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QApplication::sendEvent(m_pane.get(), &undo);
    EXPECT_EQ(m_pane->toPlainText(), before);
    // Undo has brought the text back in one step; two turns reach the same end, since 13 + 13 = 26
    // places is the whole alphabet.
    m_pane->RunCommand(kPaneRot13);
    m_pane->RunCommand(kPaneRot13);
    EXPECT_EQ(m_pane->toPlainText(), before);
}

TEST_F(PaneTest, CopyBodyLeavesOutHeadersAndSignature)
{
    igclass* group = NewGroup();
    const int32_t record = Store(group, {});
    m_pane->ShowStoredMessage(group, record, nullptr);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // The body starts after the empty line that ends the headers and stops before the "-- " line.
    // The text put on the clipboard beforehand makes sure that a copy that did nothing is noticed.
    EXPECT_EQ(m_pane->CopyBody(), 1);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("http://first.example/line"))) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith(QStringLiteral("(1 bytes) >>"))) << copied.toStdString();
    // Without a body nothing is copied.
    m_pane->ShowStatusText("one line only", 0);
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // A text without an empty line has no headers to part from a body, so the clipboard must stay
    // as it was.
    m_pane->CopyBody();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST_F(PaneTest, StatusTextsNoticesAndClearing)
{
    m_pane->ShowStatusText("Setting up list of messages...", 7);
    EXPECT_EQ(m_pane->GetShownKey(), 7);
    EXPECT_FALSE(m_print);
    EXPECT_TRUE(m_pane->document()->defaultFont().italic());
    // The same text again changes only the keys.
    m_pane->ShowStatusText("Setting up list of messages...", 9);
    EXPECT_EQ(m_pane->GetShownKey(), 9);
    // The key is 9 by now, so a late request to clear 7 concerns a text that has been replaced and
    // must be ignored. Only the current key empties the pane.
    m_pane->ClearIfShowing(7);
    EXPECT_EQ(m_pane->ShownText(), "Setting up list of messages...");
    m_pane->ClearIfShowing(9);
    EXPECT_EQ(m_pane->ShownText(), "");
    EXPECT_EQ(m_pane->ShownRecord(), 0);

    m_pane->ShowAlertText("This message is no longer available on the server, but countless more are.");
    EXPECT_TRUE(m_pane->IsShowingAlert());
    EXPECT_EQ(FormatAt(3).foreground().color(), QColor(255, 0, 0));
    // The record tells the states apart: 0 after clearing, -1 for an alert, and the real number
    // for a stored message.
    EXPECT_EQ(m_pane->ShownRecord(), -1);
}

TEST_F(PaneTest, ReadingKeysGoToTheList)
{
    m_pane->ShowStatusText("text", 0);
    struct Key
    {
        int key;
        const char* text;
        Qt::KeyboardModifiers modifiers;
        int code;
        intptr_t data;
    };
    // Modifiers matter as well as the key: n posts 1007 with 0, Shift+N 1007 with 1, and Ctrl+N,
    // whose text is the control character 0x0e, posts 1008. M and Return share 1017.
    const Key keys[] = {
        {Qt::Key_M, "m", Qt::NoModifier, 1017, 0},         {Qt::Key_Return, "\r", Qt::NoModifier, 1017, 0},
        {Qt::Key_N, "n", Qt::NoModifier, 1007, 0},         {Qt::Key_N, "N", Qt::ShiftModifier, 1007, 1},
        {Qt::Key_N, "\x0e", Qt::ControlModifier, 1008, 0}, {Qt::Key_D, "d", Qt::NoModifier, 1005, 0},
        {Qt::Key_F, "F", Qt::ShiftModifier, 1014, 0},      {Qt::Key_Q, "q", Qt::NoModifier, 1018, 0},
        {Qt::Key_R, "r", Qt::NoModifier, 1015, 0},         {Qt::Key_S, "s", Qt::NoModifier, 1004, 0},
        {Qt::Key_U, "U", Qt::ShiftModifier, 1006, 0},      {Qt::Key_Space, " ", Qt::NoModifier, 1003, 0},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.text);
        // Emptied for each key, so the size of 1 below proves a single request per press.
        m_keys.clear();
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, QString::fromLatin1(k.text));
        QApplication::sendEvent(m_pane.get(), &press);
        ASSERT_EQ(m_keys.size(), 1u);
        EXPECT_EQ(m_keys[0].first, k.code);
        EXPECT_EQ(m_keys[0].second, k.data);
    }
    // Delete and the keypad's decimal key delete the selection; with Ctrl the thread.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(m_pane.get(), &del);
    QKeyEvent pad(QEvent::KeyPress, Qt::Key_Period, Qt::KeypadModifier | Qt::ControlModifier, QStringLiteral("."));
    QApplication::sendEvent(m_pane.get(), &pad);
    // Both deletions come through one hook, false for the selection and true for the thread, so
    // their order shows which key sent which.
    EXPECT_EQ(m_deletes, (std::vector<bool>{false, true}));
    // While the program stops, keys do nothing.
    m_keys.clear();
    g_Stopping.store(true);
    QKeyEvent late(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"));
    QApplication::sendEvent(m_pane.get(), &late);
    // The flag is global to the program, so it is set back before the check and does not stay on
    // for what runs next.
    g_Stopping.store(false);
    EXPECT_TRUE(m_keys.empty());
}

}  // namespace
