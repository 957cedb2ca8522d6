// The composer's text panes: quoting on paste, plain text only, the limit.
#include "ui/compose/CEditWnd.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

#include "compose/Quoting.h"
#include "core/TextConvert.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"

namespace {

// The context menu: item id, text, composer command.
struct MenuItem
{
    // The id names the action in the menu and picks its enabling rule in CreateContextMenu; a null
    // text makes the row a separator, whose other fields go unused.
    int id;
    const char* text;
    int command;
};
constexpr MenuItem kMenuItems[] = {
    {6001, "&Undo", CEditWnd::kCmdUndo},
    {0, nullptr, 0},
    {6002, "Cu&t", CEditWnd::kCmdCut},
    {6003, "&Copy", CEditWnd::kCmdCopy},
    {6004, "&Paste", CEditWnd::kCmdPaste},
    {0, nullptr, 0},
    {6005, "Select &All", CEditWnd::kCmdSelectAll},
};

// text cut to at most room characters, never inside a surrogate pair.
QString CutToRoom(QString text, int room)
{
    // Room can be negative when a pane already holds more than the limit; it then counts as none
    // and the text is cut to nothing.
    if (room < 0)
        room = 0;
    if (text.size() > room) {
        // If the last character kept is the first half of a surrogate pair, it goes too. With room
        // 3, "ab" plus an emoji (4 units) has the high half at index 2, so room drops to 2 and
        // "ab" is left.
        if (room > 0 && text.at(room - 1).isHighSurrogate())
            --room;
        text.truncate(room);
    }
    return text;
}

}  // namespace

// Host and info are kept as plain pointers and not owned here. Either may be null, and each use
// tests for that first.
CEditWnd::CEditWnd(CEditWndHost* host, int paneId, bool readOnly, int wrapColumn, const AttributionInfo* info,
                   QWidget* parent)
    : QPlainTextEdit(parent), m_host(host), m_paneId(paneId), m_wrapColumn(wrapColumn), m_info(info)
{
    setObjectName(QString::number(paneId));
    setReadOnly(readOnly);
    setFrameShape(QFrame::StyledPanel);
    if (readOnly)
        setLineWrapMode(QPlainTextEdit::NoWrap);
    // A read-only pane still lets the user select and copy with keys.
    if (readOnly)
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

int CEditWnd::Room() const
{
    const QTextCursor cursor = textCursor();
    // characterCount includes the final paragraph separator, hence the -1, and the selection
    // counts as free since new text replaces it. With 10 characters and 4 selected, used is 11 - 1
    // - 4 = 6.
    const int used = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
    return kComposeTextLimit - used;
}

void CEditWnd::QuoteClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    // Leaving here keeps the clipboard as it was and the attribution unused, so a later quote can
    // still carry it.
    if (!data || !data->hasText())
        return;
    const QByteArray text = data->text().toUtf8();

    std::string attribution;
    if (!m_attributionInserted) {
        // The zeroed buffer makes the attribution an empty string when there is no info to expand.
        char expanded[kAttributionSize] = {};
        if (m_info)
            ExpandAttribution(*m_info, expanded, sizeof expanded);
        // Fields of the message answered are bytes: shown as the reader shows them.
        attribution = DisplayString(expanded).toUtf8().toStdString();
        m_attributionInserted = true;
    }
    const std::string quoted = QuoteText(text.toStdString(), cfg.quotePrefix.Get(), m_wrapColumn, attribution);
    clipboard->setText(QString::fromUtf8(quoted.data(), static_cast<qsizetype>(quoted.size())));
    if (m_host)
        m_host->SetClipboardSource(kBodyPane);
}

void CEditWnd::Paste()
{
    // This test must come before the quoting, or a paste in a read-only pane would rewrite the
    // clipboard and use up the attribution without inserting anything.
    if (isReadOnly())
        return;
    if (m_host && m_host->GetClipboardSource() == kAnsweredPane)
        QuoteClipboard();
    // The base class hands the clipboard to insertFromMimeData, where the pane's limit is applied.
    // Quoted text is therefore cut after quoting, with prefixes and attribution counted.
    paste();
}

void CEditWnd::Copy()
{
    // Without a selection the clipboard stays as it is, so its recorded source must stay too.
    if (!textCursor().hasSelection())
        return;
    if (m_host)
        m_host->SetClipboardSource(m_paneId);
    copy();
}

void CEditWnd::Cut()
{
    if (isReadOnly()) {
        Copy();
        return;
    }
    if (!textCursor().hasSelection())
        return;
    if (m_host)
        m_host->SetClipboardSource(m_paneId);
    cut();
}

void CEditWnd::SetText(const QString& text)
{
    QString shown = text;
    // CRs go before the cut so that they don't use up the limit. ShowAnsweredText relies on this
    // when it subtracts them from its position.
    shown.remove(QLatin1Char('\r'));
    setPlainText(CutToRoom(shown, kComposeTextLimit));
}

void CEditWnd::ScrollToPosition(int position)
{
    QTextCursor cursor = textCursor();
    if (position < 0) {
        cursor.movePosition(QTextCursor::Start);
        setTextCursor(cursor);
        return;
    }
    // The text may have been cut at the limit, so the position is held to the last valid one;
    // setPosition ignores a position outside the document.
    cursor.setPosition(std::min(position, document()->characterCount() - 1));
    setTextCursor(cursor);
    // This vertical scroll bar counts lines, not pixels, so a line number is a scroll value. It is
    // set last because moving the caret can itself scroll the view.
    verticalScrollBar()->setValue(cursor.block().firstLineNumber());
}

void CEditWnd::ShowAnsweredText(const std::string& text, int bodyStart)
{
    SetText(DisplayString(text.c_str()));
    if (bodyStart < 0 || static_cast<size_t>(bodyStart) > text.size()) {
        ScrollToPosition(-1);
        return;
    }
    // The character position of the byte offset in the text as shown: UTF-8
    // text decodes as UTF-8, any other byte by byte; CRs are not shown.
    const std::string before = text.substr(0, static_cast<size_t>(bodyStart));
    // The whole text is tested, not just the part before the offset, so that both are decoded
    // alike. For "é\r\nBody" in UTF-8 and bodyStart 4, the prefix decodes to 3 characters; less
    // one CR that gives 2, the index of "B" in the text shown.
    int position =
        IsValidUtf8(text.data(), text.size())
            ? static_cast<int>(QString::fromUtf8(before.data(), static_cast<qsizetype>(before.size())).size())
            : bodyStart;
    position -= static_cast<int>(std::count(before.begin(), before.end(), '\r'));
    ScrollToPosition(position);
}

QMenu* CEditWnd::CreateContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const bool selection = textCursor().hasSelection();
    for (const MenuItem& item : kMenuItems) {
        if (!item.text) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.text));
        action->setObjectName(QString::number(item.id));
        bool enabled = true;
        if (isReadOnly()) {
            // In a read-only pane Copy needs a selection, Select All is always on and the other
            // items are greyed.
            enabled = item.id == 6003 ? selection : item.id == 6005;
        } else if (item.id == 6001) {
            enabled = document()->isUndoAvailable();
        } else if (item.id == 6002 || item.id == 6003) {
            enabled = selection;
        } else if (item.id == 6004) {
            enabled = canPaste();
        }
        action->setEnabled(enabled);
        const int command = item.command;
        // The action only posts its command, so the menu's work goes through the host; without a
        // host the items do nothing.
        connect(action, &QAction::triggered, this, [this, command] {
            if (m_host)
                m_host->PostCommand(command);
        });
    }
    return menu;
}

void CEditWnd::focusInEvent(QFocusEvent* event)
{
    if (m_host)
        m_host->SetFocusedPane(m_paneId);
    QPlainTextEdit::focusInEvent(event);
}

void CEditWnd::keyPressEvent(QKeyEvent* event)
{
    // These three keys are taken before the base class sees them, since it would paste without
    // quoting and copy or cut without recording the source pane.
    if (event->matches(QKeySequence::Paste)) {
        Paste();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        Cut();
        event->accept();
        return;
    }
    // Shift and keypad are masked out, so both "q" and "Q" quote the selection while Ctrl+Q or
    // Alt+Q does not.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (isReadOnly() && modifiers == Qt::NoModifier && event->key() == Qt::Key_Q) {
        // Quote the selection into the body at its caret.
        if (textCursor().hasSelection()) {
            // Copy must run before the command is posted: it records this pane as the clipboard's
            // source, which is what makes the later paste quote.
            Copy();
            if (m_host)
                m_host->PostCommand(kCmdQuoteSelection);
        }
        event->accept();
        return;
    }
    const QString text = event->text();
    // Enter arrives as a CR and counts as typed text. Backspace gives a control character, so it
    // still reaches the base class when the pane is full.
    const bool typed = !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\r'));
    if (!isReadOnly() && typed && text.size() > Room()) {
        event->accept();  // full
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CEditWnd::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

bool CEditWnd::canInsertFromMimeData(const QMimeData* source) const
{
    return !isReadOnly() && source && source->hasText();
}

void CEditWnd::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source || !source->hasText())
        return;
    QString text = source->text();
    text.remove(QLatin1Char('\r'));
    // Pasted and dropped text both pass here. Room already counts the selection as free, which
    // fits insertText replacing it.
    text = CutToRoom(text, Room());
    // Inserting an empty text would still delete the selection.
    if (text.isEmpty())
        return;
    textCursor().insertText(text);
    ensureCursorVisible();
}
