// The row store's set-up, its item lock, the window request queue and the
// shown-row arithmetic of scrolling.
#include "msglist/RowStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/NamedLockHold.h"
#include "msglist/RowStoreWord.h"

using namespace rowword;

RowStore::RowStore(uint32_t options) : m_options(options)
{
    std::fill(std::begin(m_totalSlot), std::end(m_totalSlot), int8_t{-1});
    std::fill(std::begin(m_marks), std::end(m_marks), -1);
    m_windowThread.store(std::this_thread::get_id());
}

RowStore::~RowStore()
{
    for (char* text : m_texts) {
        std::free(text);
    }
}

// ---- Set-up -------------------------------------------------------------------

void RowStore::AttachWindow(RowStoreWindow* window)
{
    ItemLock lock(*this, "AttachWindow");
    // Call this on the window's own thread, whose id is taken here. The id is stored before the
    // pointer because WindowWork reads both without the item lock and must not pair a new window
    // with the old thread.
    m_windowThread.store(std::this_thread::get_id());
    m_window.store(window);
}

bool RowStore::IsWindowThread() const { return m_windowThread.load() == std::this_thread::get_id(); }

void RowStore::SetTextSource(const RowTextSource* source)
{
    ItemLock lock(*this, "SetTextSource");
    m_source = source;
    m_totals.clear();
}

void RowStore::SetKeyFunction(RowKeyFunction key)
{
    ItemLock lock(*this, "SetKeyFunction");
    m_keyFunction = key;
    ForgetKeys();
}

void RowStore::SetOptions(uint32_t value, uint32_t mask)
{
    ItemLock lock(*this, "SetOptions");
    if (!m_rows.empty()) {
        mask &= ~kRowOwnerTexts;  // the texts already stored keep their owner
    }
    m_options = (m_options & ~mask) | (value & mask);
}

uint32_t RowStore::GetOptions() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetOptions");
    return m_options;
}

void RowStore::SetTreeMode(bool on)
{
    {
        ItemLock lock(*this, "SetTreeMode");
        if (m_treeMode == on) {
            return;
        }
        m_treeMode = on;
        if (!on) {
            // Outside tree mode every row is shown.
            for (RowEntry& e : m_rows) {
                SetBits(e, kRowShown);
            }
            m_shown = static_cast<int>(m_rows.size());
            // With no hidden row above it, the top row's shown index equals its row number.
            m_topShown = m_top;
        }
        m_totals.clear();
    }
    InvalidateList();
}

bool RowStore::GetTreeMode() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetTreeMode");
    return m_treeMode;
}

void RowStore::SetPageRows(int rows)
{
    ItemLock lock(*this, "SetPageRows");
    m_page = std::max(1, rows);
}

int RowStore::GetPageRows() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetPageRows");
    return m_page;
}

// ---- Item lock ------------------------------------------------------------------

void RowStore::LockItems(const char* label)
{
    const std::thread::id me = std::this_thread::get_id();
    // The lock is re-entrant per thread. A relaxed load is enough, since a thread can find its own
    // id here only if it stored it itself and has not released the lock since. The label stays
    // that of the outermost hold.
    if (m_holder.load(std::memory_order_relaxed) == me) {
        ++m_depth;
        return;
    }
    m_itemLock.Lock(label != nullptr ? label : "");
    m_holder.store(me, std::memory_order_relaxed);
    m_depth = 1;
    // strncpy leaves the text unterminated when the label fills it, so the next line closes it;
    // m_label needs room for kRowLockLabelChars + 1 characters.
    std::strncpy(m_label, label != nullptr ? label : "", kRowLockLabelChars);
    m_label[kRowLockLabelChars] = '\0';
}

void RowStore::UnlockItems()
{
    if (m_holder.load(std::memory_order_relaxed) != std::this_thread::get_id() || m_depth <= 0) {
        return;  // not held by this thread: nothing of ours to release
    }
    if (--m_depth > 0) {
        return;
    }
    std::vector<std::pair<int, int64_t>> notes;
    // The notes are taken out while the lock still guards them and sent after its release, so a
    // Notify handler does not run inside this hold. Notes from nested holds wait for the outermost
    // release.
    notes.swap(m_notes);
    m_label[0] = '\0';
    // The holder is cleared before Unlock; done afterwards, it could wipe the id of a thread that
    // has just taken the lock.
    m_holder.store(std::thread::id(), std::memory_order_relaxed);
    m_itemLock.Unlock();
    for (const auto& [code, value] : notes) {
        IrrRequest request;
        request.kind = IrrRequest::kNotify;
        request.code = code;
        request.value = value;
        WindowWork(request);
    }
}

bool RowStore::HoldsItems() const { return m_holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

// Other threads get an empty text because the holder may be rewriting m_label. The buffer is
// emptied at the final release, so a caller that needs the label longer has to copy it.
const char* RowStore::GetItemLockLabel() const { return HoldsItems() ? m_label : ""; }

void RowStore::Note(int code, int64_t value)
{
    if (HoldsItems()) {
        m_notes.emplace_back(code, value);
        return;
    }
    IrrRequest request;
    request.kind = IrrRequest::kNotify;
    request.code = code;
    request.value = value;
    WindowWork(request);
}

// ---- Window requests ----------------------------------------------------------------

void RowStore::WindowWork(const IrrRequest& request)
{
    if (m_window.load() == nullptr) {
        return;  // no window: nothing to repaint and nobody to notify
    }
    if (IsWindowThread()) {
        CarryOut(request);
    } else {
        Enqueue(request);
    }
}

// Posts one drain message for however many requests gather before it is answered. The post is made
// after the queue lock is released, so the window is not called with that lock held.
void RowStore::Enqueue(const IrrRequest& request)
{
    bool post = false;
    NamedLockHold hold(m_irrLock, "QueueIrr");
    // A repeat of the request at the tail adds nothing: the window work it asks
    // for is the same and the order of the others is kept.
    const bool repeat = request.kind != IrrRequest::kNotify && request.kind != IrrRequest::kScrollRows &&
                        m_requests.size() > m_requestHead && [&] {
                            // Entries already carried out stay in the vector until the queue is
                            // found empty, so the size test above makes sure the tail is still
                            // waiting. Scrolls and notes are not merged: two scrolls of 1 must
                            // move 2 rows.
                            const IrrRequest& tail = m_requests.back();
                            return tail.kind == request.kind && tail.code == request.code &&
                                   tail.value == request.value && tail.x == request.x && tail.width == request.width &&
                                   tail.y == request.y && tail.height == request.height;
                        }();
    if (!repeat) {
        m_requests.push_back(request);
    }
    if (!m_drainPosted) {
        m_drainPosted = true;
        post = true;
    }
    hold.Release();
    if (post) {
        if (RowStoreWindow* window = m_window.load()) {
            window->PostIrrDrain();
        }
    }
}

void RowStore::CarryOut(const IrrRequest& request)
{
    RowStoreWindow* window = m_window.load();
    if (window == nullptr) {
        return;
    }
    const int row = static_cast<int>(request.value);
    switch (request.kind) {
    case IrrRequest::kVertScroll: window->UpdateVertScroll(); break;
    case IrrRequest::kHorzScroll: window->UpdateHorzScroll(); break;
    case IrrRequest::kScrollInfo: UpdateScrollInfo(); break;
    case IrrRequest::kScrollRows: window->ScrollRows(row); break;
    case IrrRequest::kRefresh: window->Refresh(); break;
    case IrrRequest::kInvalidateFrom: window->InvalidateFrom(row); break;
    case IrrRequest::kInvalidateRow: window->InvalidateRow(row); break;
    case IrrRequest::kInvalidateList: window->InvalidateList(); break;
    case IrrRequest::kInvalidateColumns: window->InvalidateColumns(row, static_cast<uint32_t>(request.x)); break;
    case IrrRequest::kInvalidateState:
        window->InvalidateStateCell(row, request.code, request.x, request.width, request.y, request.height);
        break;
    case IrrRequest::kNotify: window->Notify(request.code, request.value); break;
    default: break;
    }
}

// Runs until the queue is found empty, so requests added meanwhile are served by the same call.
// m_drainPosted falls only then, under the queue lock, and the next Enqueue posts a new drain.
void RowStore::DrainRequests()
{
    if (!IsWindowThread()) {
        return;
    }
    for (;;) {
        IrrRequest request;
        NamedLockHold hold(m_irrLock, "OnCommand");
        if (m_requestHead >= m_requests.size()) {
            m_requests.clear();
            m_requestHead = 0;
            m_drainPosted = false;
            return;
        }
        request = m_requests[m_requestHead++];
        // Released before CarryOut because kScrollInfo takes the item lock, while
        // ScrollToShownIndex takes the queue lock with the item lock held; keeping the queue lock
        // here would invert that order.
        hold.Release();
        CarryOut(request);
    }
}

size_t RowStore::PendingRequests() const
{
    const NamedLockHold hold(m_irrLock, "OnCommand2");
    return m_requests.size() - m_requestHead;
}

namespace {

IrrRequest MakeRequest(int kind, int64_t value = 0)
{
    IrrRequest request;
    request.kind = kind;
    request.value = value;
    return request;
}

}  // namespace

void RowStore::Refresh() { WindowWork(MakeRequest(IrrRequest::kRefresh)); }
void RowStore::InvalidateList() { WindowWork(MakeRequest(IrrRequest::kInvalidateList)); }
void RowStore::InvalidateRow(int row) { WindowWork(MakeRequest(IrrRequest::kInvalidateRow, row)); }
void RowStore::InvalidateFrom(int row) { WindowWork(MakeRequest(IrrRequest::kInvalidateFrom, row)); }
void RowStore::UpdateVertScroll() { WindowWork(MakeRequest(IrrRequest::kVertScroll)); }
void RowStore::UpdateHorzScroll() { WindowWork(MakeRequest(IrrRequest::kHorzScroll)); }

void RowStore::InvalidateColumns(int row, uint32_t columnMask)
{
    IrrRequest request = MakeRequest(IrrRequest::kInvalidateColumns, row);
    request.x = static_cast<int>(columnMask);
    WindowWork(request);
}

void RowStore::InvalidateStateCell(int row, int slot, int x, int width, int y, int height)
{
    IrrRequest request = MakeRequest(IrrRequest::kInvalidateState, row);
    request.code = slot;
    request.x = x;
    request.width = width;
    request.y = y;
    request.height = height;
    WindowWork(request);
}

// ---- Shown rows and scrolling ------------------------------------------------------------

int RowStore::GetTopRow() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetTopRow");
    return m_top;
}

int RowStore::GetTopShownIndex() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetTopShownIndex");
    return m_topShown;
}

int RowStore::CountShow() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "CountShow");
    return m_shown;
}

// From a shown row, the shown row steps shown rows further (negative: back);
// -1 when the list ends first.
int RowStore::WalkShown(int fromRow, int steps) const
{
    // The start may be -1 or the row count, the places just outside the list, and with steps 0 it
    // is returned unchecked. The caller holds the item lock.
    const int n = static_cast<int>(m_rows.size());
    int row = fromRow;
    while (steps > 0) {
        ++row;
        while (row < n && !Has(m_rows[row], kRowShown)) {
            ++row;
        }
        if (row >= n) {
            return -1;
        }
        --steps;
    }
    while (steps < 0) {
        --row;
        while (row >= 0 && !Has(m_rows[row], kRowShown)) {
            --row;
        }
        if (row < 0) {
            return -1;
        }
        ++steps;
    }
    return row;
}

int RowStore::GetRowAtShownIndex(int index) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetRowAtShownIndex");
    if (index < 0 || index >= m_shown) {
        return -1;
    }
    // Walk from the nearest known point: the top row, the first row or the last.
    const int fromTop = std::abs(index - m_topShown);
    // With 100 shown rows and top index 40, index 45 is walked 5 forward from the top. Index 95 is
    // 55 from the top but 4 from the end, so it is reached by 5 steps back from the row count.
    const int fromStart = index;
    const int fromEnd = m_shown - 1 - index;
    if (fromTop <= fromStart && fromTop <= fromEnd && m_top < static_cast<int>(m_rows.size()) &&
        Has(m_rows[m_top], kRowShown)) {
        return WalkShown(m_top, index - m_topShown);
    }
    if (fromStart <= fromEnd) {
        return WalkShown(-1, index + 1);
    }
    return WalkShown(static_cast<int>(m_rows.size()), -(fromEnd + 1));
}

// The shown index of a shown row, counted from the nearest known point.
int RowStore::ShownIndexOfShown(int row) const
{
    const int n = static_cast<int>(m_rows.size());
    const bool topValid = m_top < n && Has(m_rows[m_top], kRowShown);
    int from = 0;
    int index = 0;
    if (topValid && std::abs(row - m_top) <= row && std::abs(row - m_top) <= n - row) {
        from = m_top;
        index = m_topShown;
    } else if (row > n - row) {
        // The row count pairs with m_shown, the index just past the last shown row. In 10 rows
        // with 7 shown, 8 and 9 among them, row 8 gets 7 - 2 = 5.
        from = n;
        index = m_shown;
    }
    if (row >= from) {
        for (int r = from; r < row; ++r) {
            index += Has(m_rows[r], kRowShown) ? 1 : 0;
        }
    } else {
        for (int r = row; r < from; ++r) {
            index -= Has(m_rows[r], kRowShown) ? 1 : 0;
        }
    }
    return index;
}

// A hidden row answers with the index of the nearest shown row above it, which EnsureVisible
// relies on; -1 when none is above.
int RowStore::GetShownIndex(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetShownIndex");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return -1;
    }
    while (row >= 0 && !Has(m_rows[row], kRowShown)) {
        --row;
    }
    return row < 0 ? -1 : ShownIndexOfShown(row);
}

int RowStore::NextShownRow(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "NextShownRow");
    if (row < -1 || row >= static_cast<int>(m_rows.size())) {
        return -1;
    }
    return WalkShown(row, 1);
}

int RowStore::PrevShownRow(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "PrevShownRow");
    if (row <= 0 || row > static_cast<int>(m_rows.size())) {
        return -1;
    }
    return WalkShown(row, -1);
}

int RowStore::GetLineOfRow(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetLineOfRow");
    const int n = static_cast<int>(m_rows.size());
    if (row < m_top || row >= n || !Has(m_rows[row], kRowShown)) {
        return -1;
    }
    int line = 0;
    for (int r = m_top; r < row; ++r) {
        // Stops as soon as the page is full: with m_page 20, a row that has 20 shown rows between
        // the top and itself is off screen.
        if (Has(m_rows[r], kRowShown) && ++line >= m_page) {
            return -1;
        }
    }
    return line;
}

// Passes over firstLine shown rows from the top, then fills at most count entries, for which rows
// must have room. The page size plays no part, so the caller limits count.
int RowStore::GetScreenRows(int firstLine, int count, int* rows) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetScreenRows");
    const int n = static_cast<int>(m_rows.size());
    int filled = 0;
    int line = 0;
    for (int r = m_top; r < n && filled < count; ++r) {
        if (!Has(m_rows[r], kRowShown)) {
            continue;
        }
        if (line >= firstLine) {
            rows[filled++] = r;
        }
        ++line;
    }
    return filled;
}

// Makes m_top a shown row again; the caller holds the item lock and m_shown must already be right.
// With 6 rows, the last 2 hidden, and m_top 9, it first goes to row 5 with index 4, then back to
// row 3 with index 3.
void RowStore::NormalizeTop()
{
    const int n = static_cast<int>(m_rows.size());
    if (n == 0 || m_shown == 0) {
        m_top = 0;
        m_topShown = 0;
        return;
    }
    if (m_top >= n) {
        m_top = n - 1;
        m_topShown = m_shown;  // one past the last shown row; the walk back below fixes it
        if (Has(m_rows[m_top], kRowShown)) {
            m_topShown = m_shown - 1;
            return;
        }
    }
    if (Has(m_rows[m_top], kRowShown)) {
        return;
    }
    // A hidden top: the next shown row takes its shown index; without one the
    // previous shown row, one index lower.
    const int next = WalkShown(m_top, 1);
    if (next >= 0) {
        m_top = next;
        return;
    }
    m_top = WalkShown(m_top, -1);
    m_topShown = std::max(0, m_topShown - 1);
    if (m_top < 0) {
        m_top = 0;
        m_topShown = 0;
    }
}

int RowStore::ScrollToShownIndex(int index)
{
    int delta = 0;
    {
        ItemLock lock(*this, "ScrollToShownIndex");
        if (m_shown == 0) {
            m_top = 0;
            m_topShown = 0;
            return 0;
        }
        index = std::clamp(index, 0, m_shown - 1);
        if (index == m_topShown) {
            return 0;
        }
        // Looked up before the top changes, since the search may walk from m_top and m_topShown as
        // a pair.
        const int row = GetRowAtShownIndex(index);
        if (row < 0) {
            return 0;
        }
        delta = index - m_topShown;
        m_top = row;
        m_topShown = index;
        IrrRequest request;
        request.kind = IrrRequest::kScrollRows;
        request.value = delta;
        // Asked for under the item lock, so scrolls queued by several threads keep the order in
        // which the top moved.
        WindowWork(request);
    }
    return delta;
}

int RowStore::ScrollBy(int delta)
{
    // Held across both steps so that the top cannot move between reading it and scrolling; the
    // inner calls re-enter the lock. From index 3, a delta of -5 moves and returns -3.
    ItemLock lock(*this, "ScrollBy");
    return ScrollToShownIndex(m_topShown + delta);
}

void RowStore::ClampScroll()
{
    ItemLock lock(*this, "ClampScroll");
    NormalizeTop();
    // 50 shown rows on a page of 20 give 30, which leaves the last page full; a list shorter than
    // a page gives 0.
    const int limit = std::max(0, m_shown - m_page);
    if (m_topShown > limit) {
        ScrollToShownIndex(limit);
    }
}

void RowStore::EnsureVisible(int row, int margin)
{
    ItemLock lock(*this, "EnsureVisible");
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || m_shown == 0) {
        return;
    }
    const int index = GetShownIndex(row);
    if (index < 0) {
        return;
    }
    margin = std::clamp(margin, 0, m_page / 2);
    // Near the end fewer rows follow, so the bottom margin shrinks to their number, down to 0 for
    // the last row.
    const int bottomMargin = std::min(margin, m_shown - 1 - index);
    const int line = index - m_topShown;
    if (line >= margin && line <= m_page - 1 - bottomMargin) {
        return;
    }
    if (line < margin) {
        ScrollToShownIndex(std::max(0, index - margin));
    } else {
        ScrollToShownIndex(std::max(0, index + bottomMargin - (m_page - 1)));
    }
}

// Resets the view as well: it clears the selection and the anchor, recounts the shown rows and
// goes back to the first shown row. Off the window thread it only queues itself, so the reset
// happens later; without a window it runs on the calling thread.
void RowStore::UpdateScrollInfo()
{
    if (!IsWindowThread() && m_window.load() != nullptr) {
        Enqueue(MakeRequest(IrrRequest::kScrollInfo));
        return;
    }
    {
        ItemLock lock(*this, "UpdateScrollInfo");
        int shown = 0;
        for (RowEntry& e : m_rows) {
            ClearBits(e, kRowSelected);
            shown += Has(e, kRowShown) ? 1 : 0;
        }
        m_shown = shown;
        m_selected = 0;
        m_top = 0;
        m_topShown = 0;
        m_anchor = -1;
        NormalizeTop();
    }
    if (RowStoreWindow* window = m_window.load()) {
        window->UpdateScrollInfo();
    }
}
