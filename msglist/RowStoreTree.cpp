// The row store's selection and its thread tree: selecting rows, range
// selection, expanding and collapsing threads.
#include <algorithm>

#include "msglist/RowStore.h"
#include "msglist/RowStoreWord.h"

using namespace rowword;

// ---- Selection ---------------------------------------------------------------------------

bool RowStore::SelectItem(int row, bool on, bool repaint)
{
    // Methods here take this lock and then call others that take it again (ClickItemAs calls
    // SelectOneItem, Collapse does too), so the lock has to nest.
    ItemLock lock(*this, "SelectItem");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    RowEntry& e = m_rows[row];
    // m_selected moves only when the bit really changes, which keeps it equal to the number of
    // selected rows; the scans that stop early in SelectOneItem and UnselectAll depend on that. A
    // row already in the wanted state still returns true.
    if (Has(e, kRowSelected) != on) {
        if (on) {
            SetBits(e, kRowSelected);
            ++m_selected;
        } else {
            ClearBits(e, kRowSelected);
            --m_selected;
        }
        if (repaint) {
            InvalidateRow(row);
        }
    }
    return true;
}

// Makes one row the whole selection, the focus and the anchor, and returns the row that was really
// selected. That can differ from the one asked for when the row is hidden in tree mode. An index
// out of range selects nothing, repaints the list and returns -1.
int RowStore::SelectOneItem(int row, int margin, bool expand)
{
    ItemLock lock(*this, "SelectOneItem");
    const int n = static_cast<int>(m_rows.size());
    if (row < 0 || row >= n) {
        InvalidateList();
        return -1;
    }
    if (m_treeMode && !Has(m_rows[row], kRowShown)) {
        if (expand) {
            ExpandRow(RootOf(row), false);
        }
        // If the row is still hidden, because expand is false or expanding did not reveal it, the
        // nearest shown row above takes its place.
        while (row > 0 && !Has(m_rows[row], kRowShown)) {
            --row;
        }
    }
    // Clear the selection: the focus alone when it is the one selected row,
    // else a scan that stops once every selected row was found.
    int cleared = 0;
    int lone = -1;
    if (m_selected == 1 && m_focus >= 0 && m_focus < n && Has(m_rows[m_focus], kRowSelected)) {
        ClearBits(m_rows[m_focus], kRowSelected);
        lone = m_focus;
        cleared = 1;
    } else if (m_selected > 0) {
        // The loop reads m_selected as its limit, so the counter may only be reset after it.
        for (int i = 0; i < n && cleared < m_selected; ++i) {
            if (Has(m_rows[i], kRowSelected)) {
                ClearBits(m_rows[i], kRowSelected);
                lone = i;
                ++cleared;
            }
        }
    }
    SetBits(m_rows[row], kRowSelected);
    m_selected = 1;
    m_focus = row;
    m_anchor = row;
    if (margin >= 0) {
        EnsureVisible(row, margin);
    }
    // Only the index of the last cleared row is kept, so with two or more cleared rows the whole
    // list is repainted. With one, that row and the new one are enough.
    if (cleared > 1) {
        InvalidateList();
    } else {
        if (cleared == 1 && lone != row) {
            InvalidateRow(lone);
        }
        InvalidateRow(row);
    }
    return row;
}

// Reduces a multiple selection to its first row; searching from -1 starts at row 0. With nothing
// selected it returns -1 and changes nothing.
int RowStore::SelectOnlyOne(int margin, bool expand)
{
    ItemLock lock(*this, "SelectOnlyOne");
    const int first = NextSelection(-1);
    return first >= 0 ? SelectOneItem(first, margin, expand) : -1;
}

int RowStore::ClickItem(int row, int margin) { return ClickItemAs(row, margin, true); }

int RowStore::ClickItemAs(int row, int margin, bool plain)
{
    ItemLock lock(*this, "ClickItem");
    const int selected = SelectOneItem(row, margin, true);
    // The note carries the row SelectOneItem settled on, which may be a shown row above the one
    // clicked.
    if (selected >= 0) {
        Note(plain ? kRowNoteSelect : kRowNoteSelectOther, selected);
    }
    return selected;
}

// Works on hidden rows too, so m_selected becomes the full row count. Focus and anchor stay as
// they were.
void RowStore::SelectAll(bool on)
{
    {
        ItemLock lock(*this, "SelectAll");
        for (RowEntry& e : m_rows) {
            if (on) {
                SetBits(e, kRowSelected);
            } else {
                ClearBits(e, kRowSelected);
            }
        }
        m_selected = on ? static_cast<int>(m_rows.size()) : 0;
        InvalidateList();
        Note(kRowNoteSelectAll, 0);
    }
}

void RowStore::UnselectAll()
{
    ItemLock lock(*this, "UnselectAll");
    const int n = static_cast<int>(m_rows.size());
    int lone = -1;
    // The count is saved because it bounds the scan and later picks the repaint: a single row, or
    // the whole list.
    const int had = m_selected;
    for (int i = 0, cleared = 0; i < n && cleared < had; ++i) {
        if (Has(m_rows[i], kRowSelected)) {
            ClearBits(m_rows[i], kRowSelected);
            lone = i;
            ++cleared;
        }
    }
    m_selected = 0;
    // Without an anchor, the next ExtendSelection starts a new range at its own row.
    m_anchor = -1;
    if (had == 1) {
        InvalidateRow(lone);
    } else {
        InvalidateList();
    }
}

// Copies a row's selected state to its hidden descendants. Descendants that are shown keep their
// own state, and since only hidden rows change, nothing is repainted.
void RowStore::SelectSubitems(int row)
{
    ItemLock lock(*this, "SelectSubitems");
    const int n = static_cast<int>(m_rows.size());
    if (!m_treeMode || row < 0 || row >= n) {
        return;
    }
    const bool on = Has(m_rows[row], kRowSelected);
    const int level = Level(m_rows[row]);
    // A subtree is the run of following rows with a deeper level. With levels 0, 1, 2, 1, 0,
    // starting at row 1 covers row 2 alone.
    for (int i = row + 1; i < n && Level(m_rows[i]) > level; ++i) {
        RowEntry& e = m_rows[i];
        if (Has(e, kRowShown) || Has(e, kRowSelected) == on) {
            continue;
        }
        if (on) {
            SetBits(e, kRowSelected);
            ++m_selected;
        } else {
            ClearBits(e, kRowSelected);
            --m_selected;
        }
    }
}

// Adds the replies of a collapsed thread to the selection, but only for the last selected row. The
// result is that row, not the last reply added; it is 0 when tree mode is off or nothing is
// selected.
int RowStore::SelectHiddenReplies()
{
    ItemLock lock(*this, "SelectHiddenReplies");
    if (!m_treeMode || m_selected == 0) {
        return 0;
    }
    int last = static_cast<int>(m_rows.size()) - 1;
    while (last >= 0 && !Has(m_rows[last], kRowSelected)) {
        --last;
    }
    if (last < 0) {
        return 0;
    }
    const RowEntry& e = m_rows[last];
    if (Level(e) == 0 && Has(e, kRowHasReplies) && !Has(e, kRowExpanded)) {
        const int n = static_cast<int>(m_rows.size());
        for (int i = last + 1; i < n && Level(m_rows[i]) > 0; ++i) {
            if (!Has(m_rows[i], kRowSelected)) {
                SetBits(m_rows[i], kRowSelected);
                ++m_selected;
            }
        }
    }
    return last;
}

bool RowStore::IsThreadSelected(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "IsThreadSelected");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    // Only the root's bit counts: a selected reply under an unselected root gives false.
    return Has(m_rows[RootOf(row)], kRowSelected);
}

// Finds the next selected row after or before row, excluding row itself, or -1. With wholeThreads,
// a reply also counts when its root is selected: if root 3 is selected and 4 is its unselected
// reply, searching forward from 3 gives 4.
int RowStore::NextSelectedItem(int row, bool forward, bool wholeThreads) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "NextSelectedItem");
    const int n = static_cast<int>(m_rows.size());
    wholeThreads = wholeThreads && m_treeMode;
    if (forward) {
        int start = std::max(0, row + 1);
        // The search may start in the middle of a thread, so its root is looked up once; after
        // that the loop updates root at each level 0 row.
        int root = start < n && wholeThreads ? RootOf(start) : -1;
        for (int i = start; i < n; ++i) {
            if (wholeThreads && Level(m_rows[i]) == 0) {
                root = i;
            }
            if (Has(m_rows[i], kRowSelected) || (wholeThreads && root >= 0 && Has(m_rows[root], kRowSelected))) {
                return i;
            }
        }
        return -1;
    }
    // Clamping to n lets a caller pass the row count, or more, to search back from the last row.
    for (int i = std::min(row, n) - 1; i >= 0; --i) {
        if (Has(m_rows[i], kRowSelected) || (wholeThreads && Has(m_rows[RootOf(i)], kRowSelected))) {
            return i;
        }
    }
    return -1;
}

int RowStore::NextSelection(int row) const { return NextSelectedItem(row, true, false); }

void RowStore::ExtendSelection(int row, int oldFocus, bool keepOthers, bool notify)
{
    ItemLock lock(*this, "ExtendSelection");
    const int n = static_cast<int>(m_rows.size());
    if (row < 0 || row >= n) {
        return;
    }
    // With no usable anchor, the row becomes the anchor and joins the selection; other selected
    // rows stay, whatever keepOthers says.
    if (m_anchor < 0 || m_anchor >= n) {
        m_anchor = row;
        SelectItem(row, true, true);
    } else {
        for (RowEntry& e : m_rows) {
            if (Has(e, kRowSelected)) {
                // The old state is kept in kRowWasSelected so that the later pass can tell which
                // rows really changed.
                SetBits(e, kRowWasSelected);
                if (!keepOthers) {
                    ClearBits(e, kRowSelected);
                }
            } else {
                ClearBits(e, kRowWasSelected);
            }
        }
        const int from = std::min(m_anchor, row);
        const int to = std::max(m_anchor, row);
        // The range includes both ends and hidden rows. With anchor 5, rows 5 to 8 selected and
        // keepOthers false, extending to row 2 leaves 2 to 5 selected; the changed rows then span
        // 2 to 8.
        for (int i = from; i <= to; ++i) {
            SetBits(m_rows[i], kRowSelected);
        }
        // Repaint what changed, widened to the old focus.
        int first = -1;
        int last = -1;
        int selected = 0;
        for (int i = 0; i < n; ++i) {
            RowEntry& e = m_rows[i];
            const bool now = Has(e, kRowSelected);
            selected += now ? 1 : 0;
            if (now != Has(e, kRowWasSelected)) {
                first = first < 0 ? i : first;
                last = i;
            }
            ClearBits(e, kRowWasSelected);
        }
        // The range and the clearing set bits directly, so the counter is recounted here instead
        // of adjusted.
        m_selected = selected;
        if (oldFocus >= 0 && oldFocus < n) {
            first = first < 0 ? oldFocus : std::min(first, oldFocus);
            last = std::max(last, oldFocus);
        }
        if (first >= 0) {
            // With a page of 10, a change spanning rows 5 to 14 is repainted row by row, and 5 to
            // 15 repaints the list.
            if (last - first >= m_page) {
                InvalidateList();
            } else {
                for (int i = first; i <= last; ++i) {
                    InvalidateRow(i);
                }
            }
        }
    }
    if (notify) {
        Note(kRowNoteSelect, row);
    }
}

// ---- Tree ------------------------------------------------------------------------------

// Shows the subtree of a root with replies that is not expanded; nested rows
// with replies expand too.
void RowStore::ExpandRow(int row, bool bringIntoView)
{
    // The index is not checked here, so callers must pass a valid row.
    RowEntry& root = m_rows[row];
    if (!Has(root, kRowHasReplies) || Has(root, kRowExpanded)) {
        return;
    }
    const int shownBefore = m_shown;
    SetBits(root, kRowExpanded);
    // The summary bits stand for hidden replies and are set by CollapseRow, so they go once the
    // replies show.
    ClearBits(root, kRowSummaryBold | kRowSummaryIcon);
    const int n = static_cast<int>(m_rows.size());
    const int level = Level(root);
    int end = row + 1;
    for (; end < n && Level(m_rows[end]) > level; ++end) {
        RowEntry& e = m_rows[end];
        if (!Has(e, kRowShown)) {
            SetBits(e, kRowShown);
            ++m_shown;
            // m_topShown counts the shown rows above m_top, so it must follow each row revealed
            // there.
            if (end < m_top) {
                ++m_topShown;
            }
        }
        if (Has(e, kRowHasReplies) && !Has(e, kRowExpanded)) {
            SetBits(e, kRowExpanded);
            // Only nested rows are noted here; ToggleExpand notes the root itself.
            Note(kRowNoteExpand, end | kRowNoteExpandedBit);
        }
    }
    m_totals.erase(row);
    if (!bringIntoView) {
        return;
    }
    InvalidateFrom(row);
    // A subtree too tall for the page is not scrolled to its end. With a page of 10, a root at
    // shown index 20 and 30 rows, the target is shown index 27, which keeps it within a page of
    // the root.
    if (end - row >= m_page - 1) {
        const int rootIndex = ShownIndexOfShown(row);
        const int target = GetRowAtShownIndex(std::min(m_shown - 1, rootIndex + std::max(0, m_page - 3)));
        EnsureVisible(target, 1);
    } else {
        EnsureVisible(end - 1, 1);
    }
    UpdateVertScroll();
    // The horizontal bar is updated only when the list first outgrows the page: with a page of 10,
    // going from 8 to 12 shown rows does it, 12 to 15 does not.
    if (shownBefore <= m_page && m_shown > m_page) {
        UpdateHorzScroll();
    }
}

void RowStore::Expand(int row)
{
    ItemLock lock(*this, "Expand");
    if (!m_treeMode || row < 0 || row >= static_cast<int>(m_rows.size()) || !Has(m_rows[row], kRowShown)) {
        return;
    }
    ExpandRow(row, true);
}

// Hides the subtree of an expanded root; true when it did. The caller clamps
// and updates the window.
bool RowStore::CollapseRow(int root)
{
    RowEntry& r = m_rows[root];
    if (!Has(r, kRowHasReplies) || !Has(r, kRowExpanded)) {
        return false;
    }
    ClearBits(r, kRowExpanded | kRowSummaryBold | kRowSummaryIcon);
    const int n = static_cast<int>(m_rows.size());
    const int level = Level(r);
    uint32_t summary = 0;
    bool topInside = false;
    // Nested rows keep their kRowExpanded bit, so a later ExpandRow shows them again without a new
    // note for each.
    for (int i = root + 1; i < n && Level(m_rows[i]) > level; ++i) {
        RowEntry& e = m_rows[i];
        if (Has(e, kRowShown)) {
            ClearBits(e, kRowShown);
            --m_shown;
            if (i < m_top) {
                --m_topShown;
            }
        }
        topInside = topInside || i == m_top;
        const uint8_t flags = Flags(e);
        summary |= (flags & kRowFlagBold) != 0 ? kRowSummaryBold : 0;
        summary |= (flags & kRowFlagSubIcon) != 0 ? kRowSummaryIcon : 0;
    }
    SetBits(r, summary);
    if (topInside) {
        // The shown rows before the old top are the root's and those above it.
        m_top = root;
        // The loop has already taken off the hidden rows above the old top; this takes off the
        // root, which is now the top row itself. With all rows shown, root 4 and top 6, the count
        // goes from 6 to 5 and then to 4.
        m_topShown -= 1;
    }
    m_totals.erase(root);
    return true;
}

void RowStore::Collapse(int row)
{
    ItemLock lock(*this, "Collapse");
    const int n = static_cast<int>(m_rows.size());
    if (!m_treeMode || row < 0 || row >= n) {
        return;
    }
    // Any row of a thread will do: the whole thread is collapsed from its root.
    const int root = RootOf(row);
    if (!CollapseRow(root)) {
        return;
    }
    const int end = GetSubtreeEnd(root);
    // The focus must not stay on a hidden row, so it moves to the root, which also replaces the
    // selection. A focus outside the subtree leaves the selection alone, hidden replies included.
    if (m_focus > root && m_focus < end) {
        SelectOneItem(root, 0, false);
        Note(kRowNoteSelectOther, root);
    }
    // Fewer rows are shown now, so the scroll position is clamped before the bars are updated from
    // it.
    ClampScroll();
    UpdateVertScroll();
    UpdateHorzScroll();
    InvalidateFrom(root);
}

void RowStore::ToggleExpand(int row)
{
    ItemLock lock(*this, "ToggleExpand");
    if (!m_treeMode || row < 0 || row >= static_cast<int>(m_rows.size())) {
        return;
    }
    const int root = RootOf(row);
    if (!Has(m_rows[root], kRowHasReplies)) {
        return;
    }
    if (Has(m_rows[root], kRowExpanded)) {
        Collapse(root);
        Note(kRowNoteExpand, root);
    } else {
        Expand(root);
        Note(kRowNoteExpand, root | kRowNoteExpandedBit);
    }
}

void RowStore::ExpandAll()
{
    ItemLock lock(*this, "ExpandAll");
    if (!m_treeMode) {
        return;
    }
    const int n = static_cast<int>(m_rows.size());
    for (int i = 0; i < n; ++i) {
        if (Level(m_rows[i]) == 0) {
            // Passing false skips scrolling and repainting for each thread; both are done once
            // after the loop.
            ExpandRow(i, false);
        }
    }
    UpdateVertScroll();
    UpdateHorzScroll();
    InvalidateList();
}

void RowStore::CollapseAll()
{
    ItemLock lock(*this, "CollapseAll");
    if (!m_treeMode) {
        return;
    }
    const int n = static_cast<int>(m_rows.size());
    for (int i = 0; i < n; ++i) {
        if (Level(m_rows[i]) == 0) {
            CollapseRow(i);
        }
    }
    // Checked once after all threads are collapsed; a focus still on a shown row keeps the
    // selection as it is.
    if (m_focus >= 0 && m_focus < n && !Has(m_rows[m_focus], kRowShown)) {
        const int root = RootOf(m_focus);
        SelectOneItem(root, 0, false);
        Note(kRowNoteSelectOther, root);
    }
    ClampScroll();
    UpdateVertScroll();
    UpdateHorzScroll();
    InvalidateList();
}
