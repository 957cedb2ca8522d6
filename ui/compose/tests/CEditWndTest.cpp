// The composer's panes hosted in a plain widget: quoting text copied from the
// answered pane (keys, menu command and "q"), the attribution once per pane,
// plain text only, the character limit, the context menu and scrolling to the
// body of the message answered.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "core/Dates.h"
#include "core/cfgclass.h"
#include "core/tests/TempFolderFixture.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/compose/CEditWnd.h"

namespace {

// A key press and release as the user makes them, through the widget's event handling.
void KeyClick(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    // sendEvent delivers the event before it returns, so whatever the pane does in its key handler
    // has happened by the time this helper returns. The events can live on the stack because
    // sendEvent does not take ownership of them.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// The key code is the upper-case character, since Qt's codes for letter keys equal the Latin-1
// capitals; the text keeps the character as given, so "x" arrives as Key_X with the text "x". It
// holds for simple characters only.
void KeyClicks(QWidget* widget, const QString& text)
{
    for (QChar c : text)
        KeyClick(widget, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

// The composer's part in quoting: the clipboard's source, the focused pane
// and its posted commands.
class Host : public QWidget, public CEditWndHost
{
public:
    // Both panes are children of this widget and are deleted with it. A null info gives a composer
    // without an attribution; tests that want rewrapping pass a column, the others leave it at 0.
    explicit Host(const AttributionInfo* info, int wrapColumn = 0)
    {
        auto* layout = new QVBoxLayout(this);
        body = new CEditWnd(this, CEditWnd::kBodyPane, false, wrapColumn, info, this);
        answered = new CEditWnd(this, CEditWnd::kAnsweredPane, true, wrapColumn, info, this);
        layout->addWidget(body);
        layout->addWidget(answered);
        resize(600, 400);
    }
    void SetFocusedPane(int paneId) override { focused = paneId; }
    int GetClipboardSource() const override { return source; }
    void SetClipboardSource(int paneId) override { source = paneId; }
    // Records the id at once but carries the command out later from the event loop. A test can
    // therefore read posted right after the key or menu action, but must run events until done has
    // advanced before it looks at the body. With this object as the context, a command still
    // queued when the host is destroyed is dropped instead of touching dead panes.
    void PostCommand(int id) override
    {
        posted.push_back(id);
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (id == CEditWnd::kCmdQuoteSelection) {
                    body->setFocus();
                    body->Paste();
                } else if (id == CEditWnd::kCmdPaste) {
                    body->Paste();
                }
                // Counts every command that has run, including the ids that do nothing here, so
                // waiting on it works whatever the id.
                ++done;
            },
            Qt::QueuedConnection);
    }

    CEditWnd* body = nullptr;
    CEditWnd* answered = nullptr;
    // Pane id of the last copy made in the composer; 0 stands for none. The panes write it through
    // SetClipboardSource and read it back to decide whether a paste is quoted.
    int source = 0;
    int focused = 0;
    int done = 0;
    std::vector<int> posted;
};

// Line breaks are bare LF so that the string can be compared directly with toPlainText().
constexpr const char* kAnswered =
    "From: Jane Doe <jane@example.com>\nSubject: Notes\n\nFirst paragraph line one\nline two\n\nSecond paragraph";

class CEditWndTest : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested here before going on.
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        // The prefix is global configuration shared with other tests; the old value is kept for
        // TearDown. Every expected quote below relies on "> ".
        m_oldPrefix = cfg.quotePrefix.Get();
        cfg.quotePrefix.Set("> ");
        m_info.from = "Jane Doe <jane@example.com>";
        m_info.date = DateTimeToSeconds(2009, 1, 5, 14, 3, 11);
        m_host = std::make_unique<Host>(&m_info);
        m_host->answered->SetText(kAnswered);
        m_host->show();
        // The clipboard outlives a single test, so text left by an earlier one is removed.
        QApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        m_host.reset();
        cfg.quotePrefix.Set(m_oldPrefix.c_str());
        TempFolderFixture::TearDown();
    }

    // Selects text in pane and copies it with Ctrl+C.
    void CopyFrom(CEditWnd* pane, const QString& text)
    {
        // An index in the plain text serves as a cursor position too, because a line break counts
        // as one character in both. Only the first occurrence is found, so the text passed should
        // be unique in the pane.
        const int at = pane->toPlainText().indexOf(text);
        ASSERT_GE(at, 0) << text.toStdString();
        QTextCursor cursor = pane->textCursor();
        // The first setPosition moves the anchor along with the caret; the second keeps the
        // anchor, and the span between them becomes the selection.
        cursor.setPosition(at);
        cursor.setPosition(at + static_cast<int>(text.size()), QTextCursor::KeepAnchor);
        pane->setTextCursor(cursor);
        KeyClick(pane, Qt::Key_C, Qt::ControlModifier);
    }
    void PasteIntoBody() { KeyClick(m_host->body, Qt::Key_V, Qt::ControlModifier); }
    std::string Body() const { return m_host->body->toPlainText().toStdString(); }

    AttributionInfo m_info;
    std::unique_ptr<Host> m_host;
    std::string m_oldPrefix;
};

// The date has no time although m_info has one, and the one-digit day is padded to two places,
// hence the two spaces after "On".
const std::string kAttribution = "\nOn  5-Jan-2009, Jane Doe <jane@example.com> wrote:\n\n";

TEST_F(CEditWndTest, AttributionOncePerPaneAndQuotedTextPastesAsItIs)
{
    CopyFrom(m_host->answered, "First paragraph line one\nline two");
    EXPECT_EQ(m_host->source, CEditWnd::kAnsweredPane);
    PasteIntoBody();
    const std::string first = kAttribution + "> First paragraph line one\n> line two\n\n";
    EXPECT_EQ(Body(), first);
    EXPECT_TRUE(m_host->body->IsAttributionInserted());
    // Pasting a quote hands the clipboard over to the body pane. The quoted text, attribution
    // included, is now what the clipboard holds, so the next paste inserts it unchanged and does
    // not prefix it a second time.
    EXPECT_EQ(m_host->source, CEditWnd::kBodyPane);

    PasteIntoBody();  // the same clipboard again: already quoted
    EXPECT_EQ(Body(), first + first);

    m_host->body->moveCursor(QTextCursor::End);
    CopyFrom(m_host->answered, "Second paragraph");
    m_host->body->moveCursor(QTextCursor::End);
    PasteIntoBody();  // a second quote: no second attribution
    EXPECT_EQ(Body(), first + first + "\n> Second paragraph\n\n");
}

TEST_F(CEditWndTest, ClipboardSources)
{
    // The recorded source alone decides on quoting, not where the text really came from: "other
    // program" is quoted when the last copy in the composer was made in the answered pane, and
    // pasted as it is for the body or for 0.
    const struct
    {
        const char* name;
        int source;
        const char* clipboard;
        std::string pasted;
    } cases[] = {
        {"copied in the body", CEditWnd::kBodyPane, "plain text", "plain text"},
        {"copied elsewhere after the body", CEditWnd::kBodyPane, "other program", "other program"},
        {"copied elsewhere after the answered pane", CEditWnd::kAnsweredPane, "other program",
         kAttribution + "> other program\n\n"},
        {"nothing copied in the composer", 0, "other program", "other program"},
    };
    for (const auto& c : cases) {
        // A new host per case gives an empty body that has not had its attribution yet.
        Host host(&m_info);
        host.source = c.source;
        QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        KeyClick(host.body, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(host.body->toPlainText().toStdString(), c.pasted) << c.name;
    }

    // An identity without a template: the quote begins with a line break.
    Host host(nullptr);
    host.source = CEditWnd::kAnsweredPane;
    QApplication::clipboard()->setText("quoted");
    host.body->Paste();
    EXPECT_EQ(host.body->toPlainText().toStdString(), "\n> quoted\n\n");
}

TEST_F(CEditWndTest, QKeyQuotesTheSelectionAtTheBodysCaret)
{
    m_host->body->SetText("Dear Jane,\n\nThanks.");
    QTextCursor caret = m_host->body->textCursor();
    // The 11 characters of "Dear Jane,\n" put the caret on the empty second line, so the quote
    // goes in before the remaining "\nThanks.".
    caret.setPosition(static_cast<int>(std::string("Dear Jane,\n").size()));
    m_host->body->setTextCursor(caret);

    KeyClick(m_host->answered, Qt::Key_Q, Qt::NoModifier, "q");  // nothing selected: nothing happens
    EXPECT_TRUE(m_host->posted.empty());

    QTextCursor selection = m_host->answered->textCursor();
    const int at = m_host->answered->toPlainText().indexOf("line two");
    selection.setPosition(at);
    selection.setPosition(at + 8, QTextCursor::KeepAnchor);
    m_host->answered->setTextCursor(selection);
    KeyClick(m_host->answered, Qt::Key_Q, Qt::NoModifier, "q");
    // The key only posts the command; the paste runs from the event loop, so the body is checked
    // after done reaches 1.
    ASSERT_TRUE(RunEventsUntil([&] { return m_host->done == 1; }));
    EXPECT_EQ(m_host->posted, std::vector<int>{CEditWnd::kCmdQuoteSelection});
    EXPECT_EQ(Body(), "Dear Jane,\n" + kAttribution + "> line two\n\n\nThanks.");
    EXPECT_EQ(m_host->answered->toPlainText().toStdString(), kAnswered);  // read-only: no "q" typed
}

TEST_F(CEditWndTest, QuotesAreRewrappedAtTheColumnLessThePrefix)
{
    Host host(nullptr, 76);
    // The prefix takes 2 of the 76 columns and leaves 74. 36 + 1 + 37 is exactly 74 and stays on
    // one line; " z" would make it 76, so z wraps. Wrapping at the full 76 would have kept it
    // there.
    const std::string x36(36, 'x');
    const std::string y37(37, 'y');
    host.answered->SetText(QString::fromStdString(x36 + " " + y37 + " z"));
    host.answered->selectAll();
    host.answered->Copy();
    host.body->Paste();
    EXPECT_EQ(host.body->toPlainText().toStdString(), "\n> " + x36 + " " + y37 + "\n> z\n\n");
}

TEST_F(CEditWndTest, OnlyPlainTextUpToTheLimit)
{
    auto* html = new QMimeData;
    html->setHtml("<b>bold</b>");
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(html);
    m_host->body->Paste();
    EXPECT_EQ(Body(), "");

    auto* both = new QMimeData;
    both->setHtml("<b>bold</b>");
    both->setText("plain\r\nlines");
    QApplication::clipboard()->setMimeData(both);
    m_host->body->Paste();
    EXPECT_EQ(Body(), "plain\nlines");

    // The 11 characters already in the body count towards the limit, and the paste is cut to what
    // still fits instead of being refused.
    QApplication::clipboard()->setText(QString(250000, QLatin1Char('a')));
    m_host->body->Paste();
    EXPECT_EQ(m_host->body->toPlainText().size(), kComposeTextLimit);
    m_host->body->moveCursor(QTextCursor::End);
    KeyClicks(m_host->body, "xyz");
    KeyClick(m_host->body, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(m_host->body->toPlainText().size(), kComposeTextLimit);
    // The last character is still an "a", so the typed letters and the line break were refused and
    // did not push out older text.
    EXPECT_TRUE(m_host->body->toPlainText().endsWith(QLatin1Char('a')));

    // Text set by the program is cut at the same limit as pasted and typed text.
    m_host->body->SetText(QString(kComposeTextLimit + 10, QLatin1Char('b')));
    EXPECT_EQ(m_host->body->toPlainText().size(), kComposeTextLimit);
}

TEST_F(CEditWndTest, ContextMenu)
{
    struct Case
    {
        const char* name;
        CEditWnd* pane;
        bool select;
        bool typed;
        bool clipboard;
        std::vector<bool> enabled;  // 6001 to 6005
    };
    // The cases share the panes and run in this order: the fresh body must come before the typed
    // one, because typing leaves something to undo. The answered pane offers no Paste even with
    // text on the clipboard.
    const Case cases[] = {
        {"answered, no selection", m_host->answered, false, false, true, {false, false, false, false, true}},
        {"answered, selection", m_host->answered, true, false, true, {false, false, true, false, true}},
        {"body, fresh and empty clipboard", m_host->body, false, false, false, {false, false, false, false, true}},
        {"body, typed and selected", m_host->body, true, true, true, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        if (c.typed)
            KeyClicks(c.pane, "typed");
        if (c.clipboard)
            QApplication::clipboard()->setText("x");
        else
            QApplication::clipboard()->clear();
        if (c.select)
            c.pane->selectAll();
        else
            c.pane->moveCursor(QTextCursor::End);
        // Created without a parent, so the menu belongs to the caller.
        std::unique_ptr<QMenu> menu(c.pane->CreateContextMenu(nullptr));
        std::vector<bool> enabled;
        std::vector<std::string> texts;
        for (QAction* action : menu->actions()) {
            // Separators are actions too; skipping them keeps both lists in step with the five
            // expected entries.
            if (action->isSeparator())
                continue;
            enabled.push_back(action->isEnabled());
            texts.push_back(action->objectName().toStdString() + " " + action->text().toStdString());
        }
        EXPECT_EQ(enabled, c.enabled) << c.name;
        EXPECT_EQ(texts, (std::vector<std::string>{"6001 &Undo", "6002 Cu&t", "6003 &Copy", "6004 &Paste",
                                                   "6005 Select &All"}))
            << c.name;
    }

    std::unique_ptr<QMenu> menu(m_host->body->CreateContextMenu(nullptr));
    // Command ids in menu order; they are not consecutive, as 32804 is passed over between the
    // fourth and fifth entries.
    const int expected[] = {32800, 32801, 32802, 32803, 32805};
    int k = 0;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) {
            // Triggering a disabled action does nothing, and posted would then still end with the
            // previous id. Enabling each one makes the check independent of the pane's state.
            action->setEnabled(true);
            action->trigger();
            EXPECT_EQ(m_host->posted.back(), expected[k++]);
        }
}

TEST_F(CEditWndTest, FocusAndScrollingToTheBody)
{
    // Focus events reach a pane only while its window is active, and activation may arrive later,
    // which is why the checks below run events until the host has been told.
    m_host->activateWindow();
    m_host->body->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(RunEventsUntil([&] { return m_host->focused == CEditWnd::kBodyPane; }));
    m_host->answered->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(RunEventsUntil([&] { return m_host->focused == CEditWnd::kAnsweredPane; }));

    QString text;
    for (int i = 0; i < 200; ++i)
        text += QString("Header-%1: value\n").arg(i);
    // The text so far ends with a line break, so the blank line's own break sits at text.size()
    // and the body begins one further on.
    const int bodyStart = static_cast<int>(text.size()) + 1;
    text += "\nBody line\n";
    for (int i = 0; i < 100; ++i)
        text += "more\n";  // enough to scroll the body's line to the top
    m_host->answered->SetText(text);
    m_host->answered->ScrollToPosition(bodyStart);
    ASSERT_TRUE(RunEventsUntil([&] { return m_host->answered->textCursor().position() == bodyStart; }));
    const QTextBlock top = m_host->answered->document()->findBlock(bodyStart);
    // The scroll bar counts lines, not pixels, so its value is the number of the line shown at the
    // top.
    EXPECT_EQ(m_host->answered->verticalScrollBar()->value(), top.firstLineNumber());
    EXPECT_EQ(top.text(), "Body line");

    // A negative position goes to the start of the text.
    m_host->answered->ScrollToPosition(-1);
    EXPECT_EQ(m_host->answered->textCursor().position(), 0);
}

// The stored text of the message answered: CR LF lines and UTF-8 or other
// 8-bit bytes; the byte offset of the body becomes the shown line.
TEST_F(CEditWndTest, AnsweredTextOpensAtTheBody)
{
    std::string headers;
    // The accented letter takes two bytes in UTF-8 but shows as one character. In the UTF-8 case
    // the body's byte offset is thus 243 beyond its shown position: 121 for the two-byte letters
    // and 122 for the dropped CRs. An unconverted offset would land well past the body's first
    // line.
    for (int i = 0; i < 120; ++i)
        headers += "X-Header-" + std::to_string(i) + ": caf\u00e9\r\n";
    std::string more;
    for (int i = 0; i < 100; ++i)
        more += "more\r\n";
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"UTF-8", "From: J\u00f6rg <j@example.com>\r\n" + headers + "\r\n\u00c9t\u00e9 body\r\n" + more},
        {"Windows-1252", "From: J\xf6rg <j@example.com>\r\n" + headers + "\r\n\xc9t\xe9 body\r\n" + more},
    };
    for (const auto& c : cases) {
        // The first empty line ends the headers; adding 4 skips both CR LF pairs and gives the
        // byte offset of the body's first letter.
        const int bodyStart = static_cast<int>(c.text.find("\r\n\r\n") + 4);
        m_host->answered->ShowAnsweredText(c.text, bodyStart);
        // Waits for the caret's line by its text, since the position shown is not the byte offset
        // passed in.
        ASSERT_TRUE(RunEventsUntil([&] {
            return m_host->answered->textCursor().block().text() == "\u00c9t\u00e9 body";
        })) << c.name
            << ": " << m_host->answered->textCursor().block().text().toStdString();
        EXPECT_EQ(m_host->answered->verticalScrollBar()->value(),
                  m_host->answered->textCursor().block().firstLineNumber())
            << c.name;
        EXPECT_EQ(m_host->answered->toPlainText().indexOf(QLatin1Char('\r')), -1) << c.name;
    }
}

}  // namespace
