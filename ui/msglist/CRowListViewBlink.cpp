/*
 * Relays the row animation's questions and requests to the list core and the row widget through
 * two raw pointers guarded by one timed mutex. Each relaying call locks, checks the pointers it
 * needs and keeps the lock until it is done, so neither pointer can be cleared halfway through.
 * Icon changes are made directly on the calling thread, while repaints are queued to the widget's
 * thread. The mutex is not recursive, so no method here may call another while it holds the lock.
 */
#include "ui/msglist/CRowListViewBlink.h"

#include <QMetaObject>
#include <QPointer>
#include <chrono>

#include "interest/igclass.h"
#include "msglist/DownloadRecords.h"
#include "msglist/ListCore.h"
#include "msglist/RowStatus.h"
#include "ui/msglist/CRowList.h"

namespace {
// How long the view waits for the host's call in progress when it goes.
constexpr auto kAbandonWait = std::chrono::milliseconds(500);
}  // namespace

bool ViewAnimationHost::Abandon()
{
    // On a timeout both pointers stay set, so later calls still reach the core and the rows, and
    // these must then outlive the host.
    if (!m_guard.try_lock_for(kAbandonWait))
        return false;
    m_core = nullptr;
    m_rows = nullptr;
    m_guard.unlock();
    return true;
}

bool ViewAnimationHost::IsListReady()
{
    std::lock_guard hold(m_guard);
    return m_core != nullptr && m_core->IsListReady();
}

IgBase* ViewAnimationHost::GetShownGroup()
{
    std::lock_guard hold(m_guard);
    return m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
}

void ViewAnimationHost::CollectDownloadingRecords(std::vector<int32_t>& records)
{
    std::lock_guard hold(m_guard);
    if (m_core != nullptr)
        ::CollectDownloadingRecords(m_core->GetOnline(), records);
}

int ViewAnimationHost::FindRowOfRecord(int32_t record)
{
    std::lock_guard hold(m_guard);
    if (m_rows == nullptr)
        return -1;
    return m_rows->Store().FindRowByKey(static_cast<uint32_t>(record));
}

bool ViewAnimationHost::GetRowState(int row, uint32_t* status, bool* available, uint8_t* firstIcon)
{
    std::lock_guard hold(m_guard);
    if (m_core == nullptr || m_rows == nullptr)
        return false;
    const Md* md = m_core->GetRowMd(row);
    if (md == nullptr)
        return false;
    bool isAvailable = true;
    *status = RowStatus(md, &isAvailable);
    *available = isAvailable;
    *firstIcon = static_cast<uint8_t>(m_rows->GetItemState(row, 0));
    return true;
}

void ViewAnimationHost::SetFirstIcon(int row, uint8_t icon)
{
    std::lock_guard hold(m_guard);
    if (m_rows != nullptr)
        m_rows->SetItemState(row, 0, icon, false);
}

void ViewAnimationHost::RestoreRowIcons(int row)
{
    std::lock_guard hold(m_guard);
    if (m_core == nullptr || m_rows == nullptr)
        return;
    const Md* md = m_core->GetRowMd(row);
    if (md == nullptr)
        return;
    // The icons are worked out afresh from the row's present status, so no earlier icon has to be
    // remembered while the animation overwrites it.
    const RowLook look = RowLookOf(RowStatus(md, nullptr));
    m_rows->SetItemState(row, 0, look.firstIcon, false);
    m_rows->SetItemState(row, 1, look.secondIcon, false);
    m_rows->InvalidateRow(row);
}

bool ViewAnimationHost::IsRowOnScreen(int row)
{
    std::lock_guard hold(m_guard);
    if (m_rows == nullptr)
        return false;
    const RowStore& store = m_rows->Store();
    if (store.GetItemShowState(row) == 0)
        return false;
    const int line = store.GetShownIndex(row) - store.GetTopShownIndex();
    return line >= 0 && line <= store.GetPageRows();
}

void ViewAnimationHost::RequestRepaint(const std::vector<AnimatedRect>& rects)
{
    std::lock_guard hold(m_guard);
    if (m_rows == nullptr || rects.empty())
        return;
    QPointer<CRowList> rows(m_rows);
    // The lambda runs later, without the guard, so it uses its own copy of the rectangles and a
    // QPointer that turns null if the widget is destroyed first. Line positions are computed only
    // then, which takes in any scrolling since the request.
    QMetaObject::invokeMethod(
        m_rows,
        [rows, rects] {
            if (rows.isNull())
                return;
            for (const AnimatedRect& rect : rects) {
                const RowStore& store = rows->Store();
                const QRect line = rows->LineRect(store.GetShownIndex(rect.row) - store.GetTopShownIndex());
                rows->viewport()->update(line.x() + rect.x, line.y() + rect.y, rect.width, rect.height);
            }
        },
        Qt::QueuedConnection);
}

void ViewAnimationHost::BeginLongOperation()
{
    std::lock_guard hold(m_guard);
    if (m_core != nullptr)
        m_core->BeginLongOperation();
}

void ViewAnimationHost::EndLongOperation()
{
    std::lock_guard hold(m_guard);
    if (m_core != nullptr)
        m_core->EndLongOperation();
}
