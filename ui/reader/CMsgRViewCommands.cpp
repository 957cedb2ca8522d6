// The message pane's clicks, keys, context menu and commands.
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
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <cstring>

#include "core/IgBase.h"
#include "core/Opener.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/SystemIntegration.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "reader/AttachmentMarker.h"
#include "reader/AttachmentSaver.h"
#include "reader/FindOptions.h"
#include "reader/SaveTargets.h"
#include "storage/AfdList.h"
#include "storage/MbHold.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/compose/CEditMsg.h"
#include "ui/reader/CFind.h"
#include "ui/reader/CMsgRView.h"
#include "ui/reader/CVtSaveAs.h"
#include "ui/reader/MessagePrint.h"

namespace {
// Handed to each MbHold this file takes, so the pane's reads and flag writes all ask for the
// message base with the same priority.
constexpr int kLockPriority = 6;
constexpr int kListKeyCommand = 1000;

// The length is checked before the compare, so strncasecmp cannot run past the end of text; an
// offset at or beyond the end gives false for a non-empty word.
bool StartsWithNoCase(const std::string& text, size_t at, const char* word)
{
    const size_t length = std::strlen(word);
    return text.size() >= at + length && strncasecmp(text.data() + at, word, length) == 0;
}
}  // namespace

// ---- Clicks ----------------------------------------------------------------------------

void CMsgRView::mousePressEvent(QMouseEvent* event)
{
    // A left click on a link is used up here and does not reach QTextEdit, so it moves no caret
    // and starts no selection. If OnLinkClick declines, the click goes on as an ordinary one.
    // CharFromPoint gives a byte offset, negative when no character is there, so the sign is
    // tested before m_attrs is indexed.
    if (event->button() == Qt::LeftButton) {
        const int byte = CharFromPoint(event->position().toPoint());
        if (byte >= 0 && (m_attrs[static_cast<size_t>(byte)] & attr::kClickable) != 0 &&
            OnLinkClick(static_cast<size_t>(byte))) {
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void CMsgRView::mouseMoveEvent(QMouseEvent* event)
{
    const int byte = CharFromPoint(event->position().toPoint());
    const bool over = byte >= 0 && (m_attrs[static_cast<size_t>(byte)] & attr::kClickable) != 0;
    // The viewport's cursor is set only when the mouse crosses the edge of a clickable span, not
    // on every move; m_arrow remembers which shape is showing.
    if (over != m_arrow) {
        m_arrow = over;
        if (over)
            viewport()->setCursor(Qt::ArrowCursor);
        else
            viewport()->setCursor(Qt::IBeamCursor);
    }
    QTextEdit::mouseMoveEvent(event);
}

// Acts on the span under byte and returns true when the click is used up. A byte can carry several
// attribute bits; the tests run in the order web, news, e-mail, marker, and the first match wins.
bool CMsgRView::OnLinkClick(size_t byte)
{
    size_t begin = 0;
    size_t end = 0;
    if (!SpanAt(m_attrs, m_text.size(), byte, &begin, &end))
        return false;
    const uint8_t kinds = m_attrs[byte];
    // SpanAt reports end as the last byte of the span, not one past it, hence the + 1: begin 10
    // and end 14 is a span of 5 bytes.
    const std::string span = m_text.substr(begin, end - begin + 1);
    if ((kinds & attr::kWeb) != 0) {
        if (m_hooks.focusList)
            m_hooks.focusList();
        OpenUrl(span.c_str(), this);
        return true;
    }
    if ((kinds & attr::kNews) != 0) {
        if (m_hooks.focusList)
            m_hooks.focusList();
        if (m_hooks.openNewsLink)
            m_hooks.openNewsLink(span.c_str(), m_sender.c_str(), m_date);
        return true;
    }
    if ((kinds & attr::kEmail) != 0) {
        ComposeToAddress(byte);
        return true;
    }
    if ((kinds & attr::kMarker) != 0) {
        const std::string path = AttachmentPathAt(byte);
        // A marker whose file cannot be found still counts as handled, so the click does not fall
        // through to QTextEdit.
        if (path.empty())
            return true;
        OpenAttachmentFile(path.c_str(), m_record, this, this, -1, m_group != nullptr && m_group->FilesEncrypted());
        MarkAttachmentOpened();
        // AttachmentPathAt handed the focus to the list through the focusList hook; this takes it
        // back to the pane.
        setFocus();
        return true;
    }
    return false;
}

void CMsgRView::ComposeToAddress(size_t byte)
{
    size_t begin = 0;
    size_t end = 0;
    if (!SpanAt(m_attrs, m_text.size(), byte, &begin, &end))
        return;
    const std::string span = m_text.substr(begin, end - begin + 1);
    // Splits a mail link at its question mark. "mailto:x?subject=Hi" has it at 8, so the address
    // part is "mailto:x" and the subject starts at 8 + 9 = 17, giving "Hi". Without a question
    // mark, npos makes substr take the whole span. A query that does not begin with "?subject="
    // leaves the subject of the message being read.
    const size_t question = span.find('?');
    m_composeAddress = span.substr(0, question);
    m_composeSubject = m_subject;
    if (question != std::string::npos && StartsWithNoCase(span, question, "?subject="))
        m_composeSubject = span.substr(question + 9, 599);
    // Only this copy loses the "mailto:" prefix; m_composeAddress keeps the link's own form.
    std::string address = m_composeAddress;
    if (address.size() >= 7 && StartsWithNoCase(address, 0, "mailto:"))
        address.erase(0, 7);
    const RecipientList recipients = {RecipientNode{address}};
    StartComposer(this, m_group, 0, m_record > 0 ? m_record : 0, &recipients, m_composeSubject.c_str(), nullptr,
                  kComposeEmail);
}

// Turns the attachment marker at byte into a stored file's path: the name comes from the marker
// text, the candidates from the record's file name field. Empty when no group or record is
// showing, or byte is not on a marker with a name. It also moves the focus to the list, so callers
// that want it in the pane must take it back.
std::string CMsgRView::AttachmentPathAt(size_t byte)
{
    size_t begin = 0;
    size_t end = 0;
    if (m_group == nullptr || m_record <= 0 || !SpanAt(m_attrs, m_text.size(), byte, &begin, &end) ||
        (m_attrs[byte] & attr::kMarker) == 0)
        return {};
    const std::string name = MarkerFileName(m_text.data(), begin, end);
    if (name.empty())
        return {};
    std::vector<std::string> saved;
    MsgBase* base = Base();
    // The hold lives only as long as this if statement, so the base is already free when the focus
    // hook and ResolveMarkerPath run. If the lock or the read fails, saved stays empty and the
    // path is resolved from the name alone.
    if (const MbHold hold{base, "MSGRVIEW1", false, kLockPriority}) {
        if (base->ReadRecord(m_record)) {
            char* field = base->GetFileNames(m_group);
            saved = SplitSavedFiles(field);
            // The field is released here once SplitSavedFiles has turned it into strings.
            memfree(field);
        }
    }
    if (m_hooks.focusList)
        m_hooks.focusList();
    return ResolveMarkerPath(name, saved);
}

// ---- Message flags ---------------------------------------------------------------------

void CMsgRView::UpdateRecordFlags(bool saved)
{
    // With no record showing, base stays null and the hold is expected to test false, which is
    // what keeps the calls through base below from being reached.
    MsgBase* base = m_record > 0 ? Base() : nullptr;
    MbHold hold(base, saved ? "msgview3" : "msgview2", false, kLockPriority);
    if (!hold)
        return;
    bool changed = false;
    if (base->ReadRecord(m_record)) {
        uint32_t flags = base->GetFlags();
        // Decides whether there is anything to write. Saving acts when 0x4000 is still clear or
        // 0x01 is still set; opening acts when 0x8000 is clear. Saving with flags 0x0001 therefore
        // acts, lowers the new count and stores 0xC000; a second save finds 0x4000 set and 0x01
        // clear and writes nothing.
        const bool act = saved ? ((flags & 0x4000) == 0 || (flags & 0x01) != 0) : (flags & 0x8000) == 0;
        if (act) {
            // The count must be adjusted before 0x01 is cleared below, since that bit tells
            // whether this record was still counted. Records with 0x1000 set do not change the
            // count.
            if ((flags & 0x01) != 0 && (flags & 0x1000) == 0)
                m_group->AddNewCount(-1);
            flags &= ~0x01u;
            flags |= saved ? 0xC000u : 0x8000u;
            base->SetFlags(flags, true);
            changed = true;
        }
    }
    // The lock is given up before the notices go out, so their handlers do not run while this
    // function holds the base. Nothing is announced when the flags were left as they were.
    hold.Release();
    if (changed) {
        EventNotify(m_group, 4, m_record, 0, nullptr, 0, 0, 0);
        PgNotify(m_group, 4, m_record, 0, nullptr);
    }
}

void CMsgRView::MarkAttachmentOpened() { UpdateRecordFlags(false); }

void CMsgRView::MarkFilesSaved() { UpdateRecordFlags(true); }

// ---- Context menu ----------------------------------------------------------------------

QMenu* CMsgRView::PrepareContextMenu(const QPoint& point)
{
    // The path is kept for OnSaveFile and OnSaveFileAs, which run after the menu choice. Clearing
    // it first stops a right click on plain text from saving the file of an earlier click.
    m_rightClickedFile.clear();
    const int byte = CharFromPoint(point);
    if (byte >= 0 && (m_attrs[static_cast<size_t>(byte)] & attr::kMarker) != 0)
        m_rightClickedFile = AttachmentPathAt(static_cast<size_t>(byte));
    const bool file = !m_rightClickedFile.empty();
    const bool intoSaveFolder = m_group != nullptr && m_group->storeInSaveFolder != 0;
    // Plain saving needs a file under the mouse and a group that is neither a file folder nor
    // already storing into the save folder. Saving under a chosen name needs only the file.
    MenuAction(kPaneSaveFile)
        ->setEnabled(file && m_group != nullptr && m_group->kind != kIgFileFolder && !intoSaveFolder);
    MenuAction(kPaneSaveFileAs)->setEnabled(file);
    const QTextCursor selection = textCursor();
    MenuAction(kPaneCopy)->setEnabled(selection.hasSelection());
    // Uses the start of the selection, as SelectNextKeyword and SelectPreviousKeyword do, so an
    // enabled item is one that will find something. The spans themselves are thrown away.
    const size_t start = ByteOfChar(selection.selectionStart());
    size_t begin = 0;
    size_t end = 0;
    MenuAction(kPaneNextKeyword)->setEnabled(KeywordSpanAfter(start, &begin, &end));
    MenuAction(kPanePreviousKeyword)->setEnabled(KeywordSpanBefore(start, &begin, &end));
    SetChangeFontEnabled(m_record > 0 && !m_notice);
    return m_menu;
}

void CMsgRView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = PrepareContextMenu(viewport()->mapFrom(this, event->pos()));
    menu->exec(event->globalPos());
}

void CMsgRView::RunCommand(int id)
{
    switch (id) {
    case kPaneDeleteMessage:
    case kPaneDeleteThread:
        // One hook serves both commands; its argument is true for the whole thread. Ctrl+Delete in
        // keyPressEvent passes the same true.
        if (m_hooks.deleteMessages)
            m_hooks.deleteMessages(id == kPaneDeleteThread);
        break;
    case kPaneSaveFile: OnSaveFile(); break;
    case kPaneSaveFileAs: OnSaveFileAs(); break;
    case kPanePrint: OnPrint(); break;
    case kPaneCopy: CopySelection(); break;
    case kPaneNextKeyword: SelectNextKeyword(); break;
    case kPanePreviousKeyword: SelectPreviousKeyword(); break;
    case kPaneRot13: OnRot13(); break;
    case kPaneChangeFont: OnChangeFont(); break;
    default: break;
    }
}

// ---- Keys ------------------------------------------------------------------------------

void CMsgRView::keyPressEvent(QKeyEvent* event)
{
    // Once the program is stopping, keys are dropped altogether, without even the default handling
    // of QTextEdit.
    if (g_Stopping.load())
        return;
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    const auto post = [this](int code, intptr_t data = 0) {
        if (m_hooks.postListKey)
            m_hooks.postListKey(code, data);
    };
    // With Num Lock on, the keypad's Del key arrives as a period with the keypad modifier; it is
    // treated as Delete, while the period on the main keyboard is not.
    const bool keypadDecimal = event->key() == Qt::Key_Period && (event->modifiers() & Qt::KeypadModifier) != 0;
    if (event->key() == Qt::Key_Delete || keypadDecimal) {
        if (m_hooks.deleteMessages)
            m_hooks.deleteMessages(ctrl);
        return;
    }
    // These keys are matched before the Ctrl test, so they work the same with or without
    // modifiers.
    switch (event->key()) {
    case Qt::Key_F3: OnFindNext(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: post(1017); return;
    default: break;
    }
    if (ctrl) {
        if (event->key() == Qt::Key_N) {
            post(1008);
            return;
        }
        if (event->key() == Qt::Key_Z) {
            // Takes back document edits such as a ROT-13 turn, which Rot13Range groups into one
            // undo step.
            document()->undo();
            return;
        }
        // Every Ctrl combination ends in this branch, so Ctrl with a letter cannot trigger the
        // plain letter commands below. Those not claimed above, such as Ctrl+C, get the usual
        // QTextEdit handling.
        QTextEdit::keyPressEvent(event);
        return;
    }
    const QString text = event->text();
    // Works from the typed text, not the key code, because case matters for N: "N" sends 1007 with
    // data 1 and "n" sends it with 0. The other letters do the same in both cases. Alt and Meta
    // combinations are left to QTextEdit.
    if (text.size() == 1 && (event->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) == 0) {
        switch (text[0].unicode()) {
        case 'M':
        case 'm': post(1017); return;
        case ' ':
        case 'B':
        case 'b': PageDown(); return;
        case 'D':
        case 'd': post(1005); return;
        case 'F':
        case 'f': post(1014); return;
        case 'N': post(1007, 1); return;
        case 'n': post(1007); return;
        case 'Q':
        case 'q': post(1018); return;
        case 'R':
        case 'r': post(1015); return;
        case 'S':
        case 's': post(1004); return;
        case 'U':
        case 'u': post(1006); return;
        default: break;
        }
    }
    QTextEdit::keyPressEvent(event);
}

void CMsgRView::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    if (m_hooks.takeFindTarget)
        m_hooks.takeFindTarget();
    if (m_hooks.setFindEnabled)
        m_hooks.setFindEnabled(m_record > 0);
    if (m_hooks.setFindNextEnabled)
        m_hooks.setFindNextEnabled(m_record > 0);
}

// Scrolls one page and compares the bar before and after. If the value has not moved, the message
// is at its end, or fits in the pane with nothing to scroll, and the list is sent 1003 instead.
void CMsgRView::PageDown()
{
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    if (bar->value() == before && m_hooks.postListKey)
        m_hooks.postListKey(1003, 0);
}

// ---- Copy ------------------------------------------------------------------------------

int CMsgRView::CopySelection()
{
    const QTextCursor cursor = textCursor();
    // Returning 0 here leaves the clipboard as it was.
    if (!cursor.hasSelection())
        return 0;
    QApplication::clipboard()->setText(cursor.selection().toPlainText());
    return 1;
}

// Copies the message body without headers, signature or trailing blanks. In "Subject: x\n\nHi\n--
// \nme" the blank line is found at 10, the body begins at 12, the signature line at 15 sets the
// end, and trimming brings it to 14, so "Hi" is copied. With no blank line or an empty body the
// clipboard is untouched, yet the result is still 1.
int CMsgRView::CopyBody()
{
    const std::string& t = m_text;
    const size_t empty = t.find("\n\n");
    if (empty == std::string::npos)
        return 1;
    size_t begin = empty + 1;
    while (begin < t.size() && t[begin] == '\n')
        ++begin;
    size_t end = t.size();
    for (size_t line = begin; line < t.size();) {
        const size_t next = t.find('\n', line);
        const size_t lineEnd = next == std::string::npos ? t.size() : next;
        // The signature begins at the first line made of exactly two dashes and a space; a line of
        // two dashes alone, or a longer one, is body text.
        if (lineEnd - line == 3 && t.compare(line, 3, "-- ") == 0) {
            end = line;
            break;
        }
        if (next == std::string::npos)
            break;
        line = next + 1;
    }
    while (end > begin && (t[end - 1] == '\n' || t[end - 1] == ' '))
        --end;
    if (end <= begin)
        return 1;
    // The byte range is found in m_text, but the copied text comes from the document through a
    // separate cursor, so a ROT-13 turn shows in the copy.
    const QTextCursor cursor = CursorForBytes(begin, end);
    QApplication::clipboard()->setText(cursor.selection().toPlainText());
    // A new cursor on the document stands at its start, so the pane's selection is dropped and the
    // caret goes to the top.
    QTextCursor caret(document());
    setTextCursor(caret);
    return 1;
}

// ---- Keywords --------------------------------------------------------------------------

bool CMsgRView::KeywordSpanAfter(size_t byte, size_t* begin, size_t* end) const
{
    const size_t length = m_text.size();
    // First leaves the keyword that byte stands in, then crosses the plain text to the next one.
    // With keywords at 5 to 8 and 20 to 23, starting from 5 goes to 9 and then to 20. Without the
    // first loop a selected keyword would find itself again.
    size_t i = byte;
    while (i < length && (m_attrs[i] & attr::kKeyword) != 0)
        ++i;
    while (i < length && (m_attrs[i] & attr::kKeyword) == 0)
        ++i;
    if (i >= length)
        return false;
    *begin = i;
    // Runs to the byte marked kLast, so the reported end is part of the keyword and callers add 1
    // to select it.
    while (i + 1 < length && (m_attrs[i] & attr::kLast) == 0)
        ++i;
    *end = i;
    return true;
}

bool CMsgRView::KeywordSpanBefore(size_t byte, size_t* begin, size_t* end) const
{
    // Here i is one past the bytes still to be searched, and the clamp allows a start at the very
    // end of the text. The first loop backs up to the start of a keyword that byte lies inside;
    // the second crosses the plain text before it. With keywords at 5 to 8 and 20 to 23, starting
    // from 22 goes to 20, then to 9, and reports 5 to 8.
    size_t i = std::min(byte, m_text.size());
    while (i > 0 && (m_attrs[i - 1] & attr::kKeyword) != 0 && i < m_text.size() && (m_attrs[i] & attr::kKeyword) != 0)
        --i;
    while (i > 0 && (m_attrs[i - 1] & attr::kKeyword) == 0)
        --i;
    if (i == 0)
        return false;
    *end = i - 1;
    size_t b = i - 1;
    while (b > 0 && (m_attrs[b] & attr::kFirst) == 0)
        --b;
    *begin = b;
    return true;
}

void CMsgRView::SelectNextKeyword()
{
    size_t begin = 0;
    size_t end = 0;
    // The search does not wrap: with no further keyword, the selection stays where it is.
    if (KeywordSpanAfter(ByteOfChar(textCursor().selectionStart()), &begin, &end))
        setTextCursor(CursorForBytes(begin, end + 1));
}

void CMsgRView::SelectPreviousKeyword()
{
    size_t begin = 0;
    size_t end = 0;
    if (KeywordSpanBefore(ByteOfChar(textCursor().selectionStart()), &begin, &end))
        setTextCursor(CursorForBytes(begin, end + 1));
}

// ---- ROT-13 and font ---------------------------------------------------------------------

namespace {
QString Rot13Ascii(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        // Only the 26 ASCII letters turn, the first half up by 13 and the second half down, so "H"
        // becomes "U" and a second turn restores it. Digits, punctuation and accented letters pass
        // through, and the length never changes.
        if ((u >= 'a' && u <= 'm') || (u >= 'A' && u <= 'M'))
            c = QChar(u + 13);
        else if ((u >= 'n' && u <= 'z') || (u >= 'N' && u <= 'Z'))
            c = QChar(u - 13);
    }
    return out;
}

// Replaces [begin, end) with its ROT-13 form fragment by fragment, so every
// span keeps its format; one undo step.
void Rot13Range(QTextDocument* doc, int begin, int end)
{
    QTextCursor edit(doc);
    edit.beginEditBlock();
    for (QTextBlock block = doc->findBlock(begin); block.isValid() && block.position() < end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Clips the fragment to the wanted range. A fragment at 10 of length 8 with a range of
            // 12 to 15 gives from 12 and to 15, so three characters are taken at offset 2.
            const int from = std::max(begin, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from >= to)
                continue;
            const QString piece = fragment.text().mid(from - fragment.position(), to - from);
            const QString turned = Rot13Ascii(piece);
            // Text without ASCII letters is left alone rather than replaced with itself.
            if (turned == piece)
                continue;
            edit.setPosition(from);
            edit.setPosition(to, QTextCursor::KeepAnchor);
            edit.insertText(turned, fragment.charFormat());
        }
    }
    edit.endEditBlock();
}
}  // namespace

void CMsgRView::OnRot13()
{
    QTextCursor cursor = textCursor();
    // A selection is turned by itself and then selected again; the length is unchanged, so the old
    // ends still fit and repeating the command restores the text.
    if (cursor.hasSelection()) {
        const int begin = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        Rot13Range(document(), begin, end);
        cursor.setPosition(begin);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        return;
    }
    const int caret = cursor.position();
    const size_t empty = m_text.find("\n\n");
    // Without a selection, turning starts at the blank line after the headers, so these stay
    // readable; if there is no blank line, the whole text turns. characterCount includes the final
    // paragraph end, so one less is the last position a cursor can take.
    const int begin = empty == std::string::npos ? 0 : m_map.CharOfByte(empty);
    Rot13Range(document(), begin, document()->characterCount() - 1);
    cursor.setPosition(std::min(caret, document()->characterCount() - 1));
    setTextCursor(cursor);
}

void CMsgRView::OnChangeFont()
{
    QFontDialog dialog(StoredMessageFont(), this);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    dialog.setOption(QFontDialog::ScalableFonts);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return;
    const QFont chosen = dialog.selectedFont();
    WriteRegString("mrvfn", chosen.family().toUtf8().constData());
    // The size is stored in twentieths of a point, rounded to the nearest: 10.5 points becomes
    // 210.
    WriteRegDword("mrvfs", static_cast<uint32_t>(chosen.pointSizeF() * 20 + 0.5));
    // These are copied first because m_record is cleared below and showing the message again may
    // change the find text that the pointer would otherwise refer to.
    const int32_t record = m_record;
    igclass* group = m_group;
    const std::string find = m_findText;
    const bool hasFind = m_hasFindText;
    m_record = 0;  // shows the message again in the new font
    ShowStoredMessage(group, record, hasFind ? find.c_str() : nullptr);
}

// ---- Saving ----------------------------------------------------------------------------

void CMsgRView::OnSaveFile()
{
    if (m_group == nullptr || m_rightClickedFile.empty())
        return;
    AfdList list;
    auto* entry = new AfdEntry;
    entry->SetName(m_rightClickedFile.c_str());
    list.Push(entry);
    const SaveOutcome outcome = SaveFilesToSaveFolder(m_group, list);
    // The record is flagged only when everything chosen was saved; otherwise its flags stay as
    // they are.
    if (outcome.AllChosenSaved())
        MarkFilesSaved();
    setFocus();
}

void CMsgRView::OnSaveFileAs()
{
    // The path comes from the last right click through PrepareContextMenu; without one there is
    // nothing to save.
    if (m_group == nullptr || m_rightClickedFile.empty())
        return;
    const SaveOutcome outcome = SaveStoredFileAs(this, m_group, m_rightClickedFile.c_str());
    if (outcome.AllChosenSaved())
        MarkFilesSaved();
    setFocus();
}

// ---- Find and print ----------------------------------------------------------------------

void CMsgRView::OnFind()
{
    // This is a reference to the shared options, so what the dialog fills in is what OnFindNext,
    // and with it F3, searches for later.
    FindOptions& options = SharedFindOptions();
    if (!RunFindDialog(this, &options))
        return;
    FindInTextEdit(this, options);
}

void CMsgRView::OnFindNext() { FindNextInTextEdit(this, SharedFindOptions()); }

// Prints the body stored in the base, not the pane's text, so a ROT-13 turn on screen does not
// reach the paper. The text is copied out under the lock and printed after it is released.
void CMsgRView::OnPrint()
{
    if (m_group == nullptr || m_record <= 0)
        return;
    std::string text;
    std::string subject;
    MsgBase* base = Base();
    if (const MbHold hold{base, "MSGRVIEW1", false, kLockPriority}) {
        char* body = nullptr;
        if (base->ReadRecord(m_record) && base->GetBodyText(&body, 0)) {
            char buffer[kMbSubjectSize] = {};
            base->GetSubject(buffer, sizeof buffer);
            subject = buffer;
            text = body != nullptr ? body : "";
        }
        // Stands outside the read test so that the buffer is also released when a later step
        // fails; body is still null if nothing was fetched.
        memfree(body);
    }
    PrintText(this, subject.c_str(), text);
}
