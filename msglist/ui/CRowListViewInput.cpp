// The list's keyboard, wheel and focus: the row list hands every key press
// here first (key-down, then its character), each is offered to the deferral
// while another thread holds the shown base, and what is not deferred goes
// back to the row list.
#include <QFocusEvent>
#include <QWheelEvent>

#include "core/ProgramFlags.h"
#include "msglist/DeferredInput.h"
#include "msglist/ui/CRowListView.h"

namespace {
// Bits of m_modifiers, which follows the Shift and Ctrl presses handled here, apart from the Qt
// modifiers passed with each key.
constexpr int kShiftBit = 1;
constexpr int kCtrlBit = 2;
}  // namespace

// True means the input was deferred and the caller must stop at once. Without a core nothing is
// deferred.
bool CRowListView::CheckMessageLock(int kind, int64_t a, int64_t b, int64_t c)
{
    if (m_core == nullptr)
        return false;
    return m_core->Input().CheckMessageLock(static_cast<PendingKind>(kind), a, b, c);
}

void CRowListView::NoteHandled(int kind, int64_t value)
{
    // Drops the older half when full, so the log stays bounded without shifting on each entry.
    if (m_handled.size() >= kHandledKept)
        m_handled.erase(m_handled.begin(), m_handled.begin() + kHandledKept / 2);
    m_handled.push_back({kind, value});
}

void CRowListView::OnRowListKeyDown(CRowList&, int key, Qt::KeyboardModifiers modifiers)
{
    OnKeyDown(key, static_cast<int>(modifiers));
}

// Releases are not offered to the deferral; they clear the bit and go straight to the row list.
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

// Zero takes a hold, any other value gives one back, and a surplus release is ignored. After two
// holds and one release, Delete is still blocked.
void CRowListView::HoldDeleteKey(int release)
{
    if (release == 0)
        ++m_deleteKeyHolds;
    else if (m_deleteKeyHolds > 0)
        --m_deleteKeyHolds;
}

void CRowListView::OnKeyDown(int key, int modifiers)
{
    // A window that lists the same messages' files deletes with this key.
    if (key == Qt::Key_Delete && m_deleteKeyHolds > 0)
        return;
    // Runs before the modifier bits and the log change, so a deferred press leaves no trace until
    // it is replayed. The key travels as a and the modifiers as c, where DispatchPending reads
    // them.
    if (CheckMessageLock(rlv::kInputKey, key, 0, modifiers))
        return;
    NoteHandled(rlv::kInputKey, key);
    if (key == Qt::Key_Shift)
        m_modifiers |= kShiftBit;
    else if (key == Qt::Key_Control)
        m_modifiers |= kCtrlBit;
    if (m_core != nullptr)
        m_core->NoteUserInput();
    if (m_rows != nullptr)
        m_rows->OnKeyDown(key, static_cast<Qt::KeyboardModifiers>(modifiers));
}

void CRowListView::OnChar(int character, int modifiers)
{
    if (CheckMessageLock(rlv::kInputChar, character, 0, modifiers))
        return;
    NoteHandled(rlv::kInputChar, character);
    if (m_rows != nullptr)
        m_rows->OnChar(character, static_cast<Qt::KeyboardModifiers>(modifiers));
}

// Replayed keys take the normal path, so they meet the lock check again and can be deferred once
// more.
void CRowListView::DispatchPending(const PendingMessage& message)
{
    switch (message.kind) {
    case PendingKind::KeyDown: OnKeyDown(static_cast<int>(message.a), static_cast<int>(message.c)); break;
    case PendingKind::Character: OnChar(static_cast<int>(message.a), static_cast<int>(message.c)); break;
    case PendingKind::Command:
        // a packs two numbers: 0x2012C gives 0x12C (300) from the low 16 bits and 2 from those
        // above.
        OnCommand(static_cast<int>(message.a & 0xFFFF), static_cast<int>(message.a >> 16),
                  static_cast<intptr_t>(message.b));
        break;
    }
}

void CRowListView::wheelEvent(QWheelEvent* event)
{
    if (m_rows != nullptr)
        m_rows->MouseWheel(event->angleDelta().y());
    // Accepted even without a row list, so the wheel does not scroll a parent instead.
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
    // Only observes the focus change; the row list still receives its own event.
    return QWidget::eventFilter(watched, event);
}
