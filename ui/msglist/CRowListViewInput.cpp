// The list's keyboard, wheel and focus: the row list hands every key press
// here first (key-down, then its character), each is offered to the deferral
// while another thread holds the shown base, and what is not deferred goes
// back to the row list.
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWheelEvent>
#include <cstdio>
#include <string>

#include "core/ConfigAccessors.h"
#include "core/ProgramFlags.h"
#include "core/memalloc.h"
#include "msglist/DeferredInput.h"
#include "msglist/ListCommandIds.h"
#include "requests/RequestLock.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CDebugLog.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CMsgRView.h"

namespace {
// Bits of m_modifiers, the list's own record of Shift and Ctrl: set at key-down, cleared at
// key-up. The key handlers accept either this record or the modifiers that come with the key.
constexpr int kShiftBit = 1;
constexpr int kCtrlBit = 2;
}  // namespace

// True means the input was put off and the caller must return at once. The order of a, b and c is
// fixed by DispatchPending, which reads a key or character from a and its modifiers from c.
// Without a core nothing can be put off, so the caller goes on.
bool CRowListView::CheckMessageLock(int kind, int64_t a, int64_t b, int64_t c)
{
    if (m_core == nullptr)
        return false;
    return m_core->Input().CheckMessageLock(static_cast<PendingKind>(kind), a, b, c);
}

void CRowListView::NoteHandled(int kind, int64_t value)
{
    // A full record loses its oldest half in one erase: the entries stay in order, and the
    // shifting is paid once for many calls instead of at each new entry.
    if (m_handled.size() >= kHandledKept)
        m_handled.erase(m_handled.begin(), m_handled.begin() + kHandledKept / 2);
    m_handled.push_back({kind, value});
}

void CRowListView::OnRowListKeyDown(CRowList&, int key, Qt::KeyboardModifiers modifiers)
{
    OnKeyDown(key, static_cast<int>(modifiers));
}

// Key-ups are not offered to the deferral: the bit goes at once, then the row list gets the key as
// well.
void CRowListView::OnRowListKeyUp(CRowList& list, int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Shift)
        m_modifiers &= ~kShiftBit;
    else if (key == Qt::Key_Control)
        m_modifiers &= ~kCtrlBit;
    list.OnKeyUp(key, modifiers);
}

void CRowListView::OnRowListChar(CRowList&, int character, Qt::KeyboardModifiers modifiers)
{
    OnChar(character, static_cast<int>(modifiers));
}

// Holds are counted, so several windows can hold the key at the same time: 0 adds a hold, any
// other value takes one back. The count stops at 0, because at -1 the '.' key, which tests for 0,
// would stay blocked while Delete, which tests for more than 0, would work.
void CRowListView::HoldDeleteKey(int release)
{
    if (release == 0)
        ++m_deleteKeyHolds;
    else if (m_deleteKeyHolds > 0)
        --m_deleteKeyHolds;
}

// Runs for fresh keys and again for those DispatchPending brings back; a returning key passes
// every test from the top and can be put off once more.
void CRowListView::OnKeyDown(int key, int modifiers)
{
    if (g_Stopping.load())
        return;
    if (m_core != nullptr)
        m_core->NoteUserInput();
    // Keys act on the focus row, not on the row of an earlier popup menu.
    m_contextRow = -1;
    // Set ahead of the deferral test, so a Shift or Ctrl press counts at once even when the rest
    // of its handling is put off.
    if (key == Qt::Key_Shift)
        m_modifiers |= kShiftBit;
    else if (key == Qt::Key_Control)
        m_modifiers |= kCtrlBit;
    // The statistics answer even while another thread holds the shown base.
    if (key == Qt::Key_F5 || key == Qt::Key_F7) {
        // Noted here because these two keys return before the common call below.
        NoteHandled(rlv::kInputKey, key);
        if (key == Qt::Key_F5)
            ShowTaskStatistics();
        else
            ResetTaskStatistics();
        return;
    }
    // A window that lists the same messages' files deletes with this key.
    if (key == Qt::Key_Delete && m_deleteKeyHolds > 0)
        return;
    // A key that is put off is not noted as handled until it comes back and gets past this test.
    if (CheckMessageLock(rlv::kInputKey, key, 0, modifiers))
        return;
    NoteHandled(rlv::kInputKey, key);
    // Either source is enough: a key brought back later still has the modifiers saved with it,
    // even if Shift or Ctrl has been let go since.
    const bool shift = (m_modifiers & kShiftBit) != 0 || (modifiers & Qt::ShiftModifier) != 0;
    const bool ctrl = (m_modifiers & kCtrlBit) != 0 || (modifiers & Qt::ControlModifier) != 0;
    // -1 stands for no focus row; the cases that need a row test for it.
    const int focus = m_core != nullptr ? m_core->GetFocusRow() : -1;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focus >= 0)
            OnCommand(listcmd::kListInternal, listcmd::kOpenRow, focus);
        break;
    case Qt::Key_Left:
        if (m_rows != nullptr && shift)
            m_rows->CollapseAll();
        else if (m_rows != nullptr && focus >= 0)
            m_rows->Collapse(focus);
        break;
    case Qt::Key_Right:
        if (m_rows != nullptr && shift)
            m_rows->ExpandAll();
        else if (m_rows != nullptr && focus >= 0)
            m_rows->Expand(focus);
        break;
    case Qt::Key_Delete: OnCommand(ctrl ? listcmd::kDeleteThread : listcmd::kDeleteSelected, 0, 0); break;
    case Qt::Key_F3: OnCommand(rlv::kCmdFindNext, 0, 0); break;
    case Qt::Key_F8: OnEventCountKey(); break;
    case Qt::Key_F9: WriteMemoryReportFile(); break;
    // The empty case keeps F10 from the row list, which would get it through the default case. F11
    // without Ctrl is swallowed in the same way.
    case Qt::Key_F10: break;
    case Qt::Key_F11:
        if (ctrl) {
            CDebugLog dialog(this);
            RunModalDialog(&dialog, QDialog::Rejected);
        }
        break;
    // Shift and Ctrl themselves also get here, after their bits were set above.
    default:
        if (m_rows != nullptr)
            m_rows->OnKeyDown(key, static_cast<Qt::KeyboardModifiers>(modifiers));
        break;
    }
    // The cases break and do not return, so that this runs for each key that got past the deferral
    // test, even one that did nothing.
    EndBaseReservation();
}

void CRowListView::OnChar(int character, int modifiers)
{
    if (g_Stopping.load())
        return;
    // Here the test comes before NoteUserInput, unlike in OnKeyDown: a character that is put off
    // counts as user input only when it comes back.
    if (CheckMessageLock(rlv::kInputChar, character, 0, modifiers))
        return;
    NoteHandled(rlv::kInputChar, character);
    if (m_core != nullptr)
        m_core->NoteUserInput();
    m_contextRow = -1;
    const bool ctrl = (m_modifiers & kCtrlBit) != 0 || (modifiers & Qt::ControlModifier) != 0;
    const int focus = m_core != nullptr ? m_core->GetFocusRow() : -1;
    const auto internal = [this](int code, intptr_t param = 0) { OnCommand(listcmd::kListInternal, code, param); };
    // Codes 1 to 26 are Ctrl with a letter, counted from A: 1 is Ctrl+A, 6 is Ctrl+F, 14 is
    // Ctrl+N. Code 9 is also Tab, which eventFilter sends.
    switch (character) {
    case 1:
        if (m_rows != nullptr)
            m_rows->SelectAll(true);
        break;
    case 6:
        // The find dialog can take the keyboard before Ctrl is let go, and the key-up then never
        // gets here. A bit left set would turn a later Delete or '.' into the deletion of a whole
        // thread.
        m_modifiers = 0;
        OnCommand(rlv::kCmdFind, 0, 0);
        break;
    case 9: internal(listcmd::kSkipSameSubject); break;
    // 13 (Enter after its key-down, Ctrl+M) does nothing: Enter opens the row
    // and must not also start moving attachments.
    case 13: break;
    case 'M':
    case 'm': internal(listcmd::kMoveAttachments); break;
    case 14: internal(listcmd::kOpenNextUnread); break;
    case ' ':
        if (m_pane != nullptr)
            m_pane->PageDown();
        break;
    case '+':
        if (m_rows != nullptr)
            m_rows->ExpandAll();
        break;
    case '-':
        if (m_rows != nullptr && focus >= 0)
            m_rows->Collapse(focus);
        break;
    case '.':
        // The second way to delete, so it respects the same holds as the Delete key.
        if (m_deleteKeyHolds == 0)
            OnCommand(ctrl ? listcmd::kDeleteThread : listcmd::kDeleteSelected, 0, 0);
        break;
    case '=':
        if (m_rows != nullptr && focus >= 0)
            m_rows->Expand(focus);
        break;
    case '_':
        if (m_rows != nullptr)
            m_rows->CollapseAll();
        break;
    case 'B':
    case 'b': internal(listcmd::kNextNewMessage); break;
    case 'D':
    case 'd': internal(listcmd::kNextRow); break;
    case 'F':
    case 'f': internal(listcmd::kReplyGroup); break;
    // Case matters for G and for N: the two forms of G are different commands, and those of N
    // differ in the parameter, 2 or 0.
    case 'G': internal(listcmd::kTreeDownloadTagged); break;
    case 'g': internal(listcmd::kQueueTagged); break;
    case 'I':
    case 'i': OnCommand(listcmd::kDownloadSelected, 0, 0); break;
    case 'L':
    case 'l': internal(listcmd::kGetAndLaunch); break;
    case 'N': internal(listcmd::kNextUnread, 2); break;
    case 'n': internal(listcmd::kNextUnread, 0); break;
    case 'Q':
    case 'q': internal(listcmd::kReplyGroupWhole); break;
    case 'R':
    case 'r': internal(listcmd::kReplySender); break;
    case 'S':
    case 's': internal(listcmd::kNextUnreadThread); break;
    case 'T':
    case 't': internal(listcmd::kTagSelected); break;
    case 'U':
    case 'u': internal(listcmd::kPreviousRow); break;
    default:
        if (m_rows != nullptr)
            m_rows->OnChar(character, static_cast<Qt::KeyboardModifiers>(modifiers));
        break;
    }
    EndBaseReservation();
}

void CRowListView::DispatchPending(const PendingMessage& message)
{
    switch (message.kind) {
    case PendingKind::KeyDown: OnKeyDown(static_cast<int>(message.a), static_cast<int>(message.c)); break;
    case PendingKind::Character: OnChar(static_cast<int>(message.a), static_cast<int>(message.c)); break;
    case PendingKind::Command:
        // A command packs two numbers into a: the low 16 bits are the first argument and the bits
        // above them the second. With a = 196708 (3 x 65536 + 100) the call gets 100 and 3; b is
        // the parameter.
        OnCommand(static_cast<int>(message.a & 0xFFFF), static_cast<int>(message.a >> 16),
                  static_cast<intptr_t>(message.b));
        break;
    }
}

void CRowListView::wheelEvent(QWheelEvent* event)
{
    if (m_rows != nullptr)
        m_rows->MouseWheel(event->angleDelta().y());
    // An accepted wheel event is not passed on to the parent widget, which could otherwise scroll
    // too.
    event->accept();
}

void CRowListView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_active = true;
    UpdateForCurrentRow();
    if (m_rows != nullptr)
        m_rows->ShowFocus();
}

// Only the focus mark goes; m_active stays set, so UpdateCommands keeps working after the focus
// has moved elsewhere.
void CRowListView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (m_rows != nullptr)
        m_rows->HideFocus();
}

bool CRowListView::eventFilter(QObject* watched, QEvent* event)
{
    // The row list holds the keyboard focus for the view.
    if (watched == m_rows && event->type() == QEvent::FocusIn) {
        m_active = true;
        UpdateForCurrentRow();
    }
    // Tab is a key of the list (the next subject), not a move of the focus.
    if (watched == m_rows && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            // Returning true swallows the press before the row list sees it, so both halves are
            // sent from here in the usual order, key-down and then character. Tab with a modifier
            // is not caught.
            OnRowListKeyDown(*m_rows, Qt::Key_Tab, Qt::NoModifier);
            OnRowListChar(*m_rows, '\t', Qt::NoModifier);
            return true;
        }
    }
    // A FocusIn gets here too and still reaches the row list, since the base class does not
    // swallow it.
    return QWidget::eventFilter(watched, event);
}

void CRowListView::EndBaseReservation()
{
    if (m_core != nullptr && m_core->GetCurrentBase() != nullptr)
        MsgBase::EndThreadReservation(m_core->GetCurrentBase());
}

// ---- Diagnostic keys ------------------------------------------------------------------

void CRowListView::ShowTaskStatistics()
{
    // The list's own counters; the other owners' counters are not kept by
    // this build and show as 0.
    const int deferred = m_core != nullptr ? static_cast<int>(m_core->Input().GetTotalQueued()) : 0;
    const double mrbHold = TakeMrbLongestHold();
    char text[1024];
    // The values are matched to the format by position and type alone: seven zeros stand before
    // deferred and four between it and mrbHold. A field added to the text needs its value at the
    // same place.
    std::snprintf(text, sizeof text,
                  "I/O = %d/%d\nPend parts = %d\nPend threads = %d\nRAR = %d/%d\nPend msg = %d\nDeferred msg = "
                  "%d\nEIO = %d/%d\nMsg obj = %d/%d\nMRB lock = %.2lf\nDB lock = %.2lf\nDB ID = %s\nBackground "
                  "aborts = %d\ntpdMrb = %d/%d/%d\ntpdInClock = %d/%d/%d\ntpdStopClock = %d/%d/%d\nMsg. size = "
                  "%.0lf/%s\nCache = %s/%s\nMsg files = %d",
                  0, 0, 0, 0, 0, 0, 0, deferred, 0, 0, 0, 0, mrbHold, 0.0, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, "0",
                  "0", "0", 0);
    ShowBox(this, text, "Task statistics", MessageBoxIcon::Information, MessageBoxButtons::Ok);
}

// Taking the value is the whole reset, so ShowTaskStatistics, which makes the same call, starts
// the measurement anew as well.
void CRowListView::ResetTaskStatistics() { TakeMrbLongestHold(); }

void CRowListView::WriteMemoryReportFile()
{
    const std::string folder = GetDataFolder();
    if (folder.empty())
        return;
    // The slash is added only where the folder lacks one: "/data" and "/data/" both give
    // "/data/Memory.txt".
    const std::string file = folder + (folder.back() == '/' ? "" : "/") + "Memory.txt";
    if (!WriteMemoryReport(file.c_str(), "Vantle Memory Report"))
        return;
    char text[4200];
    std::snprintf(text, sizeof text, "Created file %s", file.c_str());
    ShowBox(this, text, "Created memory report file", MessageBoxIcon::Information, MessageBoxButtons::Ok);
}
