// The reading window's text: pointer, keys, context menu, find, keywords,
// copy, ROT-13 and font.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <cmath>
#include <strings.h>

#include "core/Registry.h"
#include "core/TextConvert.h"
#include "interest/igclass.h"
#include "reader/MessageAttributes.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CEditMsg.h"
#include "ui/reader/CMsgReadLinks.h"
#include "ui/reader/CMsgView.h"
#include "ui/reader/ReadingWindowOwner.h"

using msgview::Span;

namespace {

// A point hits a character only within this many pixels of its centre.
constexpr int kHitPixels = 10;

}  // namespace

// Fills m_menu with the fixed list of commands. contextMenuEvent uses m_menu unchecked, so this
// has to run before the first right click.
void CMsgView::BuildMenu()
{
    m_menu = new QMenu(this);
    const struct
    {
        int id;
        const char* text;
    } items[] = {
        {msgview::kCmdSaveFile, "Save file"},
        {msgview::kCmdSaveFileAs, "Save file as..."},
        {msgview::kCmdPrint, "Print message"},
        {msgview::kCmdCopy, "Copy"},
        {msgview::kCmdNextKeyword, "Find next keyword"},
        {msgview::kCmdPreviousKeyword, "Find previous keyword"},
        {msgview::kCmdRot13, "ROT-13 translation"},
        {msgview::kCmdChangeFont, "Change font"},
    };
    for (const auto& item : items) {
        QAction* action = m_menu->addAction(QString::fromLatin1(item.text));
        action->setData(item.id);
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id]() {
            switch (id) {
            case msgview::kCmdCopy: CopySelection(); break;
            case msgview::kCmdNextKeyword: SelectNextKeyword(); break;
            case msgview::kCmdPreviousKeyword: SelectPreviousKeyword(); break;
            case msgview::kCmdRot13: Rot13(); break;
            case msgview::kCmdChangeFont: ChangeFont(); break;
            // The two save commands and print leave as a signal for the reading window; the cases
            // above are done by the view itself.
            default: emit commandRequested(id); break;
            }
        });
    }
}

// Tests the characters on both sides of the nearest caret position and returns the attribute byte
// of the one hit. A miss is -1, which has all bits set, so callers must check for a value above 0
// before masking.
int CMsgView::AttributeAt(const QPoint& point, size_t* byteOut) const
{
    if (m_bytes.empty())
        return -1;
    const QTextCursor cursor = cursorForPosition(point);
    const int pos = cursor.position();
    const int filledChars = CharOfByte(m_filled);
    // cursorForPosition rounds to the nearest gap between characters: a point in the right half of
    // character 7 gives 8, one in its left half gives 7. Trying pos - 1 and then pos covers both.
    for (int c : {pos - 1, pos}) {
        if (c < 0 || c >= filledChars)
            continue;
        QTextCursor a(document());
        a.setPosition(c);
        QTextCursor b(document());
        b.setPosition(c + 1);
        const QRect left = cursorRect(a);
        const QRect right = cursorRect(b);
        int x1 = left.center().x();
        // When the next position is on another line, its x says nothing about this character's
        // width, so an average width is used.
        int x2 = right.top() == left.top() ? right.center().x() : x1 + fontMetrics().averageCharWidth();
        const int cx = (x1 + x2) / 2;
        const int cy = left.center().y();
        if (point.x() < std::min(x1, x2) - 1 || point.x() > std::max(x1, x2) + 1)
            continue;
        // With edges at x 100 and 130 the centre is 115, so 105 to 125 hit and the outer parts of
        // a wide character miss. With edges at 100 and 108 the edge test above is the tighter one.
        if (std::abs(point.x() - cx) > kHitPixels || std::abs(point.y() - cy) > kHitPixels)
            continue;
        const size_t i = ByteOfChar(c);
        if (i >= m_bytes.size())
            return -1;
        if (byteOut != nullptr)
            *byteOut = i;
        return m_attrs[i];
    }
    return -1;
}

std::string CMsgView::SpanText(size_t i) const
{
    size_t begin = 0;
    size_t end = 0;
    if (!SpanAt(m_attrs, m_bytes.size(), i, &begin, &end))
        return {};
    // SpanAt's end is the last byte of the span, hence the + 1: begin 5 and end 9 give 5 bytes.
    return m_bytes.substr(begin, end - begin + 1);
}

void CMsgView::ComposeToAddress(const std::string& span)
{
    // "name@host", "mailto:name@host" or either with "?subject=...".
    const size_t question = span.find('?');
    // Without a question mark, substr takes the whole span. In "mailto:ann@host?subject=Hi" the
    // mark is at 15, dropping the first 7 characters leaves "ann@host", and the subject starts at
    // 24.
    std::string address = span.substr(0, question);
    if (address.size() >= 7 && strncasecmp(address.c_str(), "mailto:", 7) == 0)
        address.erase(0, 7);
    std::string subject;
    const bool hasSubject = question != std::string::npos && strncasecmp(span.c_str() + question, "?subject=", 9) == 0;
    if (hasSubject)
        subject = span.substr(question + 9, 599);
    const RecipientList recipients = {RecipientNode{address}};
    StartComposer(window(), m_group, 0, m_record > 0 ? m_record : 0, &recipients,
                  hasSubject ? subject.c_str() : nullptr, nullptr, kComposeEmail);
}

// Looks the marker's text up while the owner's base is held. The range test comes first because it
// guards the m_attrs access beside it. An empty result also covers a missing owner, a record that
// is not stored and a failed hold.
std::string CMsgView::AttachmentPathAt(size_t i) const
{
    if (i >= m_bytes.size() || (m_attrs[i] & attr::kMarker) == 0 || m_owner == nullptr || m_record <= 0)
        return {};
    const std::string marker = SpanText(i);
    const ReadingBaseHold hold(m_owner, "msgview4");
    if (!hold)
        return {};
    return reading::MarkerPath(m_group, m_owner->Base(), m_record, marker);
}

// An empty path, as AttachmentPathAt gives for a marker without a saved file, does nothing. The
// record is marked as opened after OpenFile reports success; the focus returns to the text either
// way.
void CMsgView::OpenAttachment(const std::string& path)
{
    if (path.empty())
        return;
    if (reading::OpenFile(this, path, m_group) && m_owner != nullptr)
        reading::MarkRecord(m_owner, m_record, reading::kFlagOpened, "msgview2");
    setFocus();
}

// The first matching kind decides: a byte marked both as web link and as e-mail address opens the
// link. Index i counts bytes of m_bytes, not characters of the document.
void CMsgView::ClickAt(size_t i)
{
    if (i >= m_bytes.size())
        return;
    const uint8_t a = m_attrs[i];
    if ((a & (attr::kWeb | attr::kNews)) != 0) {
        reading::OpenLink(this, SpanText(i));
    } else if ((a & attr::kEmail) != 0) {
        ComposeToAddress(SpanText(i));
    } else if ((a & attr::kMarker) != 0) {
        OpenAttachment(AttachmentPathAt(i));
    }
}

// A plain left click on a link acts on the press and is kept from QTextEdit, so the base class
// does not move the caret or start a selection. With a modifier key the click goes to the base
// class even over a link.
void CMsgView::mousePressEvent(QMouseEvent* event)
{
    m_pressOnLink = false;
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier) {
        size_t i = 0;
        const int a = AttributeAt(event->position().toPoint(), &i);
        if (a > 0 && (a & attr::kClickable) != 0) {
            // Set before ClickAt, so that a release delivered while the link is still being opened
            // is already withheld from QTextEdit.
            m_pressOnLink = true;
            ClickAt(i);
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void CMsgView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressOnLink) {
        m_pressOnLink = false;
        event->accept();
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
}

void CMsgView::mouseMoveEvent(QMouseEvent* event)
{
    const int a = event->buttons() == Qt::NoButton ? AttributeAt(event->position().toPoint()) : -1;
    viewport()->setCursor(a > 0 && (a & attr::kClickable) != 0 ? Qt::ArrowCursor : Qt::IBeamCursor);
    QTextEdit::mouseMoveEvent(event);
}

void CMsgView::keyPressEvent(QKeyEvent* event)
{
    if ((event->modifiers() & Qt::ControlModifier) != 0) {
        switch (event->key()) {
        case Qt::Key_F: Find(true, false); return;
        case Qt::Key_N: Find(false, false); return;
        case Qt::Key_Z: undo(); return;
        default: break;
        }
    }
    QTextEdit::keyPressEvent(event);
}

void CMsgView::focusInEvent(QFocusEvent* event) { QTextEdit::focusInEvent(event); }

void CMsgView::contextMenuEvent(QContextMenuEvent* event)
{
    size_t i = 0;
    // popup returns at once, so the path has to stay in a member until a command is picked.
    // Clearing it first keeps the file of an earlier right click from being taken for this one.
    m_rightClickedFile.clear();
    const int a = AttributeAt(event->pos(), &i);
    if (a > 0 && (a & attr::kMarker) != 0)
        m_rightClickedFile = AttachmentPathAt(i);
    const bool folderGroup = m_group != nullptr && (m_group->kind == kIgFileFolder || m_group->StoresInSaveFolder());
    for (QAction* action : m_menu->actions()) {
        switch (action->data().toInt()) {
        case msgview::kCmdSaveFile: action->setEnabled(!m_rightClickedFile.empty() && !folderGroup); break;
        case msgview::kCmdSaveFileAs: action->setEnabled(!m_rightClickedFile.empty()); break;
        case msgview::kCmdCopy: action->setEnabled(HasSelectionText()); break;
        case msgview::kCmdNextKeyword: action->setEnabled(HasKeywordAfterCaret()); break;
        case msgview::kCmdPreviousKeyword: action->setEnabled(HasKeywordBeforeCaret()); break;
        case msgview::kCmdChangeFont: action->setEnabled(m_record > 0); break;
        default: action->setEnabled(true); break;
        }
    }
    m_menu->popup(event->globalPos());
    event->accept();
}

// ---- Find ----

void CMsgView::Find(bool withDialog, bool backwards)
{
    FinishFill();
    QString what = reading::FindText();
    bool fromStart = false;
    if (withDialog) {
        bool up = false;
        int flags = 0;
        if (!reading::RunFindDialog(window(), &what, &flags, &fromStart, &up))
            return;
        m_findFlags = flags;
        // Searching from the start overrides the dialog's upward choice, since nothing lies above
        // the start; a caller's own backwards still stands.
        backwards = backwards || (up && !fromStart);
    }
    if (what.isEmpty())
        return;
    if (!FindText(what, m_findFlags, backwards, fromStart))
        ShowBox(window(), QStringLiteral("There are no more occurrences of the search string"),
                QStringLiteral("Search failure"), MessageBoxIcon::Information, MessageBoxButtons::Ok,
                MessageBoxResult::Ok);
}

bool CMsgView::FindText(const QString& what, int flags, bool backwards, bool fromStart)
{
    // Finishing the fill can put another document in place, so it has to come before textCursor()
    // and document() are used below.
    FinishFill();
    if (what.isEmpty())
        return false;
    // fromRawData wraps the map's text without copying it, so m_map must not change during the
    // search. After ROT-13 the characters differ from the map's, and the control's own text is
    // searched instead.
    const QString text = m_changedText ? toPlainText()
                                       : QString::fromRawData(reinterpret_cast<const QChar*>(m_map.Text().data()),
                                                              static_cast<qsizetype>(m_map.Text().size()));
    const Qt::CaseSensitivity cs = (flags & 4) != 0 ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const bool whole = (flags & 2) != 0;
    const QTextCursor sel = textCursor();
    const qsizetype selStart = sel.selectionStart();
    auto isWordChar = [&](qsizetype at) { return at >= 0 && at < text.size() && text[at].isLetterOrNumber(); };
    // A position outside the text is no word character, so a match at either end can pass. "cat"
    // at 3 in "concat" fails because the n before it is a letter.
    auto wholeAt = [&](qsizetype at) { return !isWordChar(at - 1) && !isWordChar(at + what.size()); };
    qsizetype found = -1;
    if (backwards) {
        // The match must end at or before the selection: with the selection at 20 and four
        // characters sought, the search begins at 16. The loop test keeps negative starts from
        // lastIndexOf, which would count them from the end of the text.
        qsizetype from = selStart - what.size();
        while (from >= 0) {
            const qsizetype at = text.lastIndexOf(what, from, cs);
            if (at < 0)
                break;
            if (!whole || wholeAt(at)) {
                found = at;
                break;
            }
            from = at - 1;
        }
    } else {
        // One past the selection's start, so that repeating the search does not find the selected
        // match again.
        qsizetype from = fromStart ? 0 : selStart + 1;
        while (from <= text.size()) {
            const qsizetype at = text.indexOf(what, from, cs);
            if (at < 0)
                break;
            if (!whole || wholeAt(at)) {
                found = at;
                break;
            }
            from = at + 1;
        }
    }
    if (found < 0)
        return false;
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(found));
    cursor.setPosition(static_cast<int>(found + what.size()), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

// ---- Keywords ----

int CMsgView::KeywordStartAfter(int32_t c) const
{
    // Skips the keyword c lies in, then the next keyword span.
    for (const Span& s : m_spans) {
        if ((s.kind & attr::kKeyword) == 0)
            continue;
        // The result is an index into m_spans, not a character position. With keywords starting at
        // 5 and 20, a caret at 5 gives the second. This relies on the spans being in order of
        // start.
        if (s.start > c)
            return static_cast<int>(&s - m_spans.data());
    }
    return -1;
}

// Gives the index of the last keyword span that ends at or before c. With keywords [5, 9) and [20,
// 24), c = 20 gives the first and c = 7 gives -1, because a keyword around c does not count.
int CMsgView::KeywordBefore(int32_t c) const
{
    int found = -1;
    for (const Span& s : m_spans) {
        if (s.start >= c)
            break;
        if ((s.kind & attr::kKeyword) != 0 && s.end <= c)
            found = static_cast<int>(&s - m_spans.data());
        else if ((s.kind & attr::kKeyword) != 0 && s.start < c && s.end > c && found >= 0)
            break;
    }
    return found;
}

bool CMsgView::HasKeywordAfterCaret() const { return KeywordStartAfter(textCursor().selectionStart()) >= 0; }

bool CMsgView::HasKeywordBeforeCaret() const { return KeywordBefore(textCursor().selectionStart()) >= 0; }

static void SelectSpan(CMsgView* view, const Span& s)
{
    QTextCursor cursor(view->document());
    cursor.setPosition(s.start);
    cursor.setPosition(s.end, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    // The line before the selection's becomes the first visible line when the
    // selection starts above the view or within 20 pixels of its bottom.
    QTextCursor start(view->document());
    start.setPosition(s.start);
    const QRect r = view->cursorRect(start);
    if (r.top() < 0 || r.bottom() > view->viewport()->height() - 20) {
        const int line = r.height() > 0 ? r.height() : view->fontMetrics().height();
        // cursorRect is in viewport coordinates, so its top is added to the present scroll value:
        // value 100, top 500 and a line of 16 give 584, which leaves one line above the keyword.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + r.top() - line);
    }
}

void CMsgView::SelectNextKeyword()
{
    FinishFill();
    const int k = KeywordStartAfter(textCursor().selectionStart());
    if (k >= 0)
        SelectSpan(this, m_spans[static_cast<size_t>(k)]);
}

void CMsgView::SelectPreviousKeyword()
{
    FinishFill();
    const int k = KeywordBefore(textCursor().selectionStart());
    if (k >= 0)
        SelectSpan(this, m_spans[static_cast<size_t>(k)]);
}

// ---- Copy, ROT-13, font ----

void CMsgView::CopySelection()
{
    FinishFill();
    if (textCursor().hasSelection())
        copy();
}

namespace {

// Swaps ASCII letters 13 places apart, a with n, so applying it twice restores the text. Other
// characters, including the paragraph separators in selectedText, stay as they are, and the length
// does not change.
QString Rot13Text(QString text)
{
    for (QChar& ch : text) {
        const char16_t u = ch.unicode();
        if ((u >= 'a' && u <= 'm') || (u >= 'A' && u <= 'M'))
            ch = QChar(u + 13);
        else if ((u >= 'n' && u <= 'z') || (u >= 'N' && u <= 'Z'))
            ch = QChar(u - 13);
    }
    return text;
}

}  // namespace

void CMsgView::Rot13()
{
    FinishFill();
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        const int a = cursor.selectionStart();
        const int b = cursor.selectionEnd();
        const QString replaced = Rot13Text(cursor.selectedText());
        cursor.insertText(replaced);
        // The replacement has the same length, so the old bounds still frame it and the selection
        // can be set again.
        cursor.setPosition(a);
        cursor.setPosition(b, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    } else {
        // Without a selection the change starts at the first blank line, which spares the header,
        // or at 0 when there is none. The search counts bytes, so its result goes through
        // CharOfByte to become a cursor position.
        const size_t empty = m_bytes.find("\n\n");
        const int from = empty == std::string::npos ? 0 : CharOfByte(empty);
        const int caret = cursor.position();
        QTextCursor body(document());
        body.setPosition(from);
        body.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        body.insertText(Rot13Text(body.selectedText()));
        cursor.setPosition(caret);
        setTextCursor(cursor);
    }
    m_changedText = true;
}

void CMsgView::ChangeFont()
{
    if (m_record <= 0)
        return;
    QFontDialog dialog(document()->defaultFont(), window());
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return;
    const QFont font = dialog.selectedFont();
    WriteRegString("mvfn", font.family().toUtf8().constData());
    // The size is stored in twentieths of a point: 10.5 points become 210.
    WriteRegDword("mvfs", static_cast<uint32_t>(std::lround(font.pointSizeF() * 20)));
    // ShowBytes takes the text and names by reference or pointer, so it gets copies that stay
    // valid while it replaces what the view holds.
    const std::string bytes = m_bytes;
    const int scroll = verticalScrollBar()->value();
    igclass* group = m_group;
    const int32_t record = m_record;
    const std::string subject = m_subject;
    const std::string subFolder = m_subFolder;
    ShowBytes(group, record, bytes, subject.c_str(), subFolder.c_str());
    verticalScrollBar()->setValue(scroll);
}

void CMsgView::PrintMessage() { emit commandRequested(msgview::kCmdPrint); }
