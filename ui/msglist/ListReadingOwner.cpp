/*
 * Links a reading window to the message list that opened it. The window asks this object for rows,
 * records, the group and the base lock, and the calls are passed on to the view or its core, some
 * with a range or null check added. One owner lives as a named child of each view and keeps its
 * window in a guarded pointer. Open destroys the previous window before making the next, and
 * ReadingWindowGone clears the pointer when a window reports its own end.
 */
#include "ui/msglist/ListReadingOwner.h"

#include "interest/igclass.h"
#include "msglist/RowStatus.h"
#include "storage/Md.h"
#include "ui/msglist/CRowListView.h"
#include "ui/reader/CMsgRead.h"
#include "ui/reader/ReadingWindow.h"

ListReadingOwner::ListReadingOwner(CRowListView* view) : QObject(view), m_view(view)
{
    setObjectName(QStringLiteral("ListReadingOwner"));
}

ListReadingOwner::~ListReadingOwner()
{
    // The window goes with the list, without calling back into it.
    if (m_window) {
        m_window->DetachOwner();
        delete m_window.data();
    }
}

ListReadingOwner* ListReadingOwner::For(CRowListView* view)
{
    if (view == nullptr)
        return nullptr;
    // The search goes by the object name set in the constructor. If the two strings differed, each
    // call would make another owner and the earlier one's window would be lost from view.
    auto* owner = view->findChild<ListReadingOwner*>(QStringLiteral("ListReadingOwner"), Qt::FindDirectChildrenOnly);
    return owner != nullptr ? owner : new ListReadingOwner(view);
}

CMsgRead* ListReadingOwner::Open(int row, int mode)
{
    CloseWindow();
    m_window = OpenReadingWindow(this, mode, row, false);
    return m_window;
}

void ListReadingOwner::CloseWindow()
{
    if (!m_window)
        return;
    CMsgRead* window = m_window;
    // Cleared before the delete, so that Holds and ReadingWindowGone no longer match the window
    // while it is being destroyed.
    m_window = nullptr;
    delete window;
}

QWidget* ListReadingOwner::OwnerWidget() { return m_view; }

igclass* ListReadingOwner::Group() { return m_view->Core().GetCurrentGroup(); }

MsgBase* ListReadingOwner::Base() { return m_view->Core().GetCurrentBase(); }

bool ListReadingOwner::LockBase(const char* label) { return m_view->Core().LockGroupMb(label) != 0; }

void ListReadingOwner::UnlockBase() { m_view->Core().UnlockGroupMb(); }

int ListReadingOwner::RowCount() { return m_view->Core().GetRowCount(); }

int32_t ListReadingOwner::RowRecord(int row)
{
    const int32_t record = m_view->Core().GetRowRecord(row);
    // Negative values become 0, which leaves the window a single value for "no record".
    return record > 0 ? record : 0;
}

int ListReadingOwner::FindNextRow(int row, bool unreadOnly)
{
    return m_view->Core().FindNextMessageRow(row, unreadOnly);
}

int32_t ListReadingOwner::RowThread(int row) { return m_view->Core().GetRowThread(row); }

void ListReadingOwner::SelectRow(int row)
{
    if (row >= 0 && row < RowCount())
        m_view->Rows().SelectOneItem(row, 2, false);
}

int ListReadingOwner::HasBody(int row)
{
    const Md* md = m_view->Core().GetRowMd(row);
    if (md == nullptr)
        return 0;
    // Either flag alone is enough to answer 0.
    return (RowStatus(md, nullptr) & (kStatusHeaderOnly | kStatusUnavailable)) == 0 ? 1 : 0;
}

void ListReadingOwner::FetchForReading(int row) { m_view->FetchForReading(row); }

void ListReadingOwner::MarkRowRead(int row) { m_view->Core().MarkRowRead(row); }

void ListReadingOwner::DeleteMessagePos(int row, bool withDeletion) { m_view->DeleteMessagePos(row, withDeletion); }

bool ListReadingOwner::Holds(const CMsgRead* window) { return m_window == window; }

void ListReadingOwner::ReadingWindowGone(CMsgRead* window)
{
    // A late report from a replaced window must not clear the pointer to its successor.
    if (m_window == window)
        m_window = nullptr;
}
