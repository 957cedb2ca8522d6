// The row store's rows: inserting, deleting, texts, item data, icon bytes,
// caller flags, indents, marks, record-key lookups and thread totals.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "msglist/RowStore.h"
#include "msglist/RowStoreWord.h"

using namespace rowword;

namespace {

// Turns null into an empty string and aborts when memory runs out, so callers get a non-null
// string. It comes from malloc and belongs to the caller, which must release it with free, not
// delete.
char* CopyText(const char* text)
{
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        std::abort();
    }
    if (length != 0) {
        std::memcpy(copy, text, length);
    }
    copy[length] = '\0';
    return copy;
}

// Column column of a TAB-separated text, bounded into out.
size_t ExtractColumn(const char* text, int column, char* out, size_t size)
{
    if (size == 0) {
        return 0;
    }
    out[0] = '\0';
    if (text == nullptr) {
        return 0;
    }
    // Each step moves past one TAB. For "a\tb\tc", column 2 lands on "c"; column 3 finds no third
    // TAB and returns 0 with out left empty.
    for (int c = 0; c < column; ++c) {
        text = std::strchr(text, '\t');
        if (text == nullptr) {
            return 0;
        }
        ++text;
    }
    size_t length = 0;
    // Stops at the next TAB, the end of the text or a full buffer. With size 4 and the column
    // "abcdef", out becomes "abc" and the result is 3: the copied length, not the full one.
    while (text[length] != '\0' && text[length] != '\t' && length + 1 < size) {
        out[length] = text[length];
        ++length;
    }
    out[length] = '\0';
    return length;
}

// The multiplier is odd, so multiplying modulo 2^32 maps different keys to different hashes.
// Collisions arise when callers mask the hash down to the table size.
uint32_t HashKey(uint32_t key) { return key * 0x9E3779B1u; }

constexpr size_t kColumnBuffer = 512;  // a column's text as the painter draws it is at most 499 characters

}  // namespace

// ---- Helpers ------------------------------------------------------------------------

int RowStore::RootOf(int row) const
{
    // Outside tree mode each row is its own root, whatever level it has stored.
    if (!m_treeMode) {
        return row;
    }
    // A thread is a level 0 row followed by its replies, so the root is the nearest level 0 row at
    // or above. The walk costs one step per row passed and stops at row 0 even if that row has a
    // level.
    while (row > 0 && Level(m_rows[row]) > 0) {
        --row;
    }
    return row;
}

// Called after rows change index. Thread totals are keyed by the root's row index and m_tailRoot
// is an index too, so both go stale. Pass keepKeys as true only when the key table has already
// been adjusted to the new indexes or dropped.
void RowStore::MarkRowsShifted(bool keepKeys)
{
    if (!keepKeys) {
        ForgetKeys();
    }
    m_totals.clear();
    m_tailRoot = -1;
}

// Drops the cached sum of the thread that row belongs to, so the next SumThread reads the texts
// again. The empty check spares the walk to the root when nothing is cached.
void RowStore::ForgetTotals(int row)
{
    if (!m_totals.empty()) {
        m_totals.erase(RootOf(row));
    }
}

// The single way to read one column, whoever holds the texts. With kRowOwnerTexts set, m_texts has
// no entries and the source is asked by the row's data value, not by its index; otherwise m_texts
// runs parallel to m_rows.
size_t RowStore::ColumnTextOf(int row, int column, char* out, size_t size) const
{
    if ((m_options & kRowOwnerTexts) != 0) {
        if (m_source == nullptr || size == 0) {
            if (size != 0) {
                out[0] = '\0';
            }
            return 0;
        }
        return m_source->GetColumnText(m_rows[row].data, column, out, size);
    }
    return ExtractColumn(m_texts[row], column, out, size);
}

// Rebuilds the two summary bits of a thread root from the flags of the rows below it and tells
// whether they changed, so that callers can repaint the root. It takes no lock and needs a valid
// index.
bool RowStore::RecomputeSummary(int root)
{
    RowEntry& r = m_rows[root];
    const uint32_t before = Display(r) & (kRowSummaryBold | kRowSummaryIcon);
    uint32_t after = 0;
    // Only a collapsed row with replies carries a summary. An expanded one ends up with both bits
    // clear, because its replies show their own flags.
    if (m_treeMode && Has(r, kRowHasReplies) && !Has(r, kRowExpanded)) {
        const int n = static_cast<int>(m_rows.size());
        const int level = Level(r);
        // The subtree is the run of following rows with a deeper level. For levels 0 1 2 1 0 with
        // root 0, rows 1 to 3 are read and row 4 ends the loop.
        for (int i = root + 1; i < n && Level(m_rows[i]) > level; ++i) {
            const uint8_t flags = Flags(m_rows[i]);
            after |= (flags & kRowFlagBold) != 0 ? kRowSummaryBold : 0;
            after |= (flags & kRowFlagSubIcon) != 0 ? kRowSummaryIcon : 0;
        }
    }
    ClearBits(r, kRowSummaryBold | kRowSummaryIcon);
    SetBits(r, after);
    return before != after;
}

void RowStore::UpdateThreadSummary(int row)
{
    ItemLock lock(*this, "UpdateThreadSummary");
    if (row >= 0 && row < static_cast<int>(m_rows.size())) {
        RecomputeSummary(RootOf(row));
    }
}

int RowStore::GetThreadRoot(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetThreadRoot");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return -1;
    }
    return RootOf(row);
}

// Returns the index one past the last descendant, so the subtree is the half-open range from row
// to the result. With levels 0 1 2 1 0, row 1 gives 3 and row 0 gives 4. Outside tree mode the
// range is the row alone.
int RowStore::GetSubtreeEnd(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetSubtreeEnd");
    const int n = static_cast<int>(m_rows.size());
    if (row < 0 || row >= n) {
        return -1;
    }
    if (!m_treeMode) {
        return row + 1;
    }
    const int level = Level(m_rows[row]);
    int end = row + 1;
    while (end < n && Level(m_rows[end]) > level) {
        ++end;
    }
    return end;
}

// ---- Insert ------------------------------------------------------------------------------

int RowStore::InsertItem(int position, const char* text, uintptr_t data, uint8_t flags, int state0, int state1,
                         bool repaint, int level, uint32_t initBits, bool keepFocus)
{
    ItemLock lock(*this, "InsertItem");
    const int n = static_cast<int>(m_rows.size());
    // Any position out of range, such as -1, means append. That lets the -1 from
    // FindAlphabeticalInsertion be passed straight in.
    if (position < 0 || position > n) {
        position = n;
    }
    const bool append = position == n;
    if (m_rows.size() == m_rows.capacity()) {
        // Geometric growth keeps appending n rows O(n); the growth step is the least.
        const size_t grow = std::max<size_t>(static_cast<size_t>(m_growStep), m_rows.capacity() / 2);
        // With a capacity of 1000 and a step of 100 the growth is max(100, 500), giving 1500. The
        // texts are reserved to match, as both arrays take a new element for the same row.
        m_rows.reserve(m_rows.capacity() + grow);
        if ((m_options & kRowOwnerTexts) == 0) {
            m_texts.reserve(m_rows.capacity());
        }
    }

    uint32_t display = kRowShown;
    display |= (flags & kRowFlagExpanded) != 0 ? kRowExpanded : 0;
    display |= (initBits & kRowInitHasReplies) != 0 ? kRowHasReplies : 0;
    display |= (initBits & kRowInitExpanded) != 0 ? kRowExpanded : 0;
    display |= (initBits & kRowInitSummaryBold) != 0 ? kRowSummaryBold : 0;
    display |= (initBits & kRowInitSummaryIcon) != 0 ? kRowSummaryIcon : 0;
    level = std::clamp(level, 0, 127);  // kept outside tree mode too, read only in it

    int parentGotReply = -1;
    if (m_treeMode && level > 0 && position > 0) {
        RowEntry& p = m_rows[position - 1];
        // A shallower row directly above is the parent of the new row. If the row above is as deep
        // or deeper, it is part of the same thread and already tells whether this place is hidden.
        if (Level(p) < level) {
            // The new row is p's first reply.
            SetBits(p, kRowHasReplies);
            // Only a shown reply is opened for its first child. A root keeps its own state, so a
            // collapsed root stays collapsed and the new row goes in hidden.
            if (Has(p, kRowShown) && Level(p) > 0) {
                SetBits(p, kRowExpanded);
            }
            const bool expanded = Has(p, kRowExpanded);
            if (expanded) {
                display |= kRowExpanded;
            }
            // The new row is visible only when its parent is both expanded and itself shown; an
            // expanded parent inside a collapsed thread still hides it.
            if (!(expanded && Has(p, kRowShown))) {
                display &= ~kRowShown;
            }
            parentGotReply = position - 1;
        } else if (!Has(p, kRowShown)) {
            display &= ~kRowShown;
        }
    }

    RowEntry entry;
    entry.data = data;
    entry.word = Pack(level, flags, state0, state1, display);
    if (append) {
        m_rows.push_back(entry);
    } else {
        m_rows.insert(m_rows.begin() + position, entry);
    }
    if ((m_options & kRowOwnerTexts) == 0) {
        m_texts.insert(m_texts.begin() + position, CopyText(text));
    }
    // The indents hold kRowColumns bytes per row, or nothing at all while no indent is set. Once
    // in use, they need a zeroed block at the same place, or later rows would read their
    // neighbour's indents.
    if (!m_indents.empty()) {
        m_indents.insert(m_indents.begin() + static_cast<ptrdiff_t>(position) * kRowColumns, kRowColumns, 0);
    }

    // Stored indexes at or after the insertion point move with their rows. An unset index of -1 is
    // below any position and stays as it is.
    for (int& mark : m_marks) {
        if (mark >= position) {
            ++mark;
        }
    }
    // With keepFocus, a focus exactly at position keeps its index and so passes to the new row.
    // For example, a focus of 5 with an insert at 5 stays 5 with keepFocus and becomes 6 without
    // it.
    if (m_focus >= position && !(keepFocus && m_focus == position)) {
        ++m_focus;
    }
    if (m_anchor >= position) {
        ++m_anchor;
    }

    // The thread root: known at once while rows are appended in order.
    int root = position;
    if (m_treeMode && level > 0) {
        // m_tailRoot is the root of the last row, so an appended reply needs no walk up the
        // thread. It is -1 after rows have shifted, and then RootOf finds the root.
        root = append && m_tailRoot >= 0 ? m_tailRoot : RootOf(position);
    }
    const bool shown = (display & kRowShown) != 0;
    // Adding a hidden row can turn summary bits on but not off, so setting them on the root is
    // enough and the thread need not be scanned.
    if (m_treeMode && level > 0 && !shown && (flags & (kRowFlagBold | kRowFlagSubIcon)) != 0) {
        SetBits(m_rows[root], ((flags & kRowFlagBold) != 0 ? kRowSummaryBold : 0) |
                                  ((flags & kRowFlagSubIcon) != 0 ? kRowSummaryIcon : 0));
    }

    // The key table follows the row while it has room: the rows after it move
    // down one place, and the new row's key goes in.
    if (!m_keyTable.empty() && m_keyRows == static_cast<size_t>(n) && (m_keyRows + 1) * 2 <= m_keyTable.size()) {
        // The table may be at most half full after the insert: 16 slots take an eighth row, as 8 *
        // 2 is 16, but not a ninth. The shift must come before InsertKey, which reads m_rows
        // through the stored indexes and would otherwise compare the wrong rows.
        if (!append) {
            KeyTableShift(position, 1);
        }
        InsertKey(position);
        m_keyRows = static_cast<size_t>(n) + 1;
    } else {
        // Either the table was not current or it has no room. The next FindRowByKey builds a new
        // one of fitting size.
        ForgetKeys();
    }
    if (append) {
        m_tailRoot = root;
        // An append moves no existing index, so only the total of the thread that grew is stale.
        if (!m_totals.empty()) {
            m_totals.erase(root);
        }
    } else {
        MarkRowsShifted(true);
    }

    if (shown) {
        ++m_shown;
    }
    // Keep the rows on screen where they are.
    if (position < m_top || (position == m_top && (n >= m_page || !shown) && n > 0)) {
        // A row put exactly at the top pushes the top down if it is hidden or if the list already
        // fills a page. In a shorter list a shown row becomes the new top and stays in view.
        // m_topShown counts shown rows above m_top, so a hidden row leaves it alone.
        ++m_top;
        if (shown) {
            ++m_topShown;
        }
    }

    if (repaint) {
        // A parent that just gained its first reply lies one row higher and must be redrawn as
        // well, since its has-replies bit changed.
        const int from = parentGotReply >= 0 ? parentGotReply : position;
        if (GetLineOfRow(from) >= 0) {
            InvalidateFrom(from);
        }
        UpdateVertScroll();
        if (m_shown == m_page + 1) {
            UpdateHorzScroll();
        }
    }
    return position;
}

// ---- Delete -------------------------------------------------------------------------------

bool RowStore::DeleteItem(int row, bool repaint)
{
    ItemLock lock(*this, "DeleteItem");
    const int n = static_cast<int>(m_rows.size());
    if (row < 0 || row >= n) {
        return false;
    }
    // A copy, because the entry is erased below while its old bits are still needed for the counts
    // and the summary.
    const RowEntry entry = m_rows[row];
    const int level = m_treeMode ? Level(entry) : 0;
    const bool shown = Has(entry, kRowShown);
    const bool selected = Has(entry, kRowSelected);
    const bool hiddenFlagged =
        m_treeMode && level > 0 && !shown && (Flags(entry) & (kRowFlagBold | kRowFlagSubIcon)) != 0;

    if (m_treeMode) {
        SelectSubitems(row);
    }
    // The counts are adjusted by hand rather than recounted. m_topShown must stay equal to the
    // number of shown rows above m_top, so it drops only for a shown row above the top.
    m_shown -= shown ? 1 : 0;
    m_selected -= selected ? 1 : 0;
    if (row < m_top && shown) {
        --m_topShown;
    }

    int parentLost = -1;
    if (m_treeMode && level > 0 && row > 0) {
        const int parentLevel = Level(m_rows[row - 1]);
        // The row above is the parent if it is shallower, and it has lost its last reply if the
        // row below is no deeper than the parent. With levels 0 1 0, deleting row 1 clears the bit
        // on row 0; with 0 1 2, row 2 moves up and remains a reply.
        if (parentLevel < level && (row + 1 >= n || Level(m_rows[row + 1]) <= parentLevel)) {
            ClearBits(m_rows[row - 1], kRowHasReplies);
            parentLost = row - 1;
        }
    }

    if (m_treeMode) {
        // The subtree moves up one level; rows that become roots are shown.
        for (int i = row + 1; i < n && Level(m_rows[i]) > level; ++i) {
            RowEntry& e = m_rows[i];
            const int newLevel = Level(e) - 1;
            SetLevel(e, newLevel);
            if (newLevel == 0 && !Has(e, kRowShown)) {
                // A level 0 row has no parent left that could show it again, so it must be made
                // visible here and counted, also in m_topShown when it lies above the top.
                SetBits(e, kRowShown);
                ++m_shown;
                if (i < m_top) {
                    ++m_topShown;
                }
                // Its own replies stay hidden under it: it is a collapsed root.
                ClearBits(e, kRowExpanded);
                RecomputeSummary(i);
            }
        }
    }

    // With duplicate keys the table holds just the first row of each key. Removing that row would
    // lose the later one, so the table is patched only without duplicates and dropped otherwise.
    const bool keys = KeyTableValid() && m_keyDuplicates == 0;
    if (keys) {
        // Must run before the erase: it finds the entry through the row's data and reads other
        // rows by their old indexes. The key function is called on the deleted row's data, which
        // must still be usable at this point.
        KeyTableRemove(row);
    }
    m_rows.erase(m_rows.begin() + row);
    if (keys && !m_keyTable.empty()) {
        // The rows after the gap are already one place lower. Entries for old rows row + 1 and up
        // are moved by -1 to match.
        KeyTableShift(row + 1, -1);
        m_keyRows = m_rows.size();
    }
    if ((m_options & kRowOwnerTexts) == 0) {
        std::free(m_texts[row]);
        m_texts.erase(m_texts.begin() + row);
    }
    if (!m_indents.empty()) {
        const auto at = m_indents.begin() + static_cast<ptrdiff_t>(row) * kRowColumns;
        m_indents.erase(at, at + kRowColumns);
    }
    const int count = n - 1;
    // An index behind the row moves down by one. An index on the row itself keeps its number and
    // so names the next row, or becomes -1 if the last row was deleted.
    auto follow = [&](int& index) {
        if (index > row) {
            --index;
        } else if (index == row && index >= count) {
            index = -1;
        }
    };
    for (int& mark : m_marks) {
        follow(mark);
    }
    follow(m_focus);
    follow(m_anchor);
    if (m_top > row) {
        --m_top;
    }
    MarkRowsShifted(keys);
    NormalizeTop();
    // The deleted reply may have been the one that set a summary bit on its collapsed root. Row -
    // 1 still belongs to that thread, since the deleted row was a reply.
    if (hiddenFlagged && row > 0) {
        RecomputeSummary(RootOf(row - 1));
    }

    if (repaint) {
        InvalidateFrom(parentLost >= 0 ? parentLost : row);
        UpdateVertScroll();
        UpdateHorzScroll();
        ClampScroll();
        if (count == 0) {
            Refresh();
        }
    }
    // Sent last, when rows, counts and stored indexes agree again. The row number now names
    // whichever row moved into the gap, if there is one.
    if (selected) {
        Note(kRowNoteSelectOther, row);
    }
    return true;
}

bool RowStore::DeleteItemAndChildren(int row, bool repaint)
{
    // This lock is held while DeleteItem takes its own for a single row, so ItemLock has to allow
    // nesting on one thread.
    ItemLock lock(*this, "DeleteItemAndChildren");
    const int n = static_cast<int>(m_rows.size());
    if (row < 0 || row >= n) {
        return false;
    }
    if (!m_treeMode || !Has(m_rows[row], kRowHasReplies)) {
        return DeleteItem(row, true);
    }
    const int level = Level(m_rows[row]);
    const bool hiddenReply = level > 0 && !Has(m_rows[row], kRowShown);
    int end = row + 1;
    while (end < n && Level(m_rows[end]) > level) {
        ++end;
    }
    int shownGone = 0;
    int shownBeforeTop = 0;
    bool anySelected = false;
    // The counts and texts are settled in one pass while the rows still exist; the vectors are
    // then cut once for the whole range. The texts are plain pointers, so erasing them without the
    // free would leak.
    for (int i = row; i < end; ++i) {
        const bool shown = Has(m_rows[i], kRowShown);
        shownGone += shown ? 1 : 0;
        shownBeforeTop += shown && i < m_top ? 1 : 0;
        if (Has(m_rows[i], kRowSelected)) {
            anySelected = true;
            --m_selected;
        }
        if ((m_options & kRowOwnerTexts) == 0) {
            std::free(m_texts[i]);
        }
    }
    m_shown -= shownGone;
    m_topShown -= shownBeforeTop;
    const int removed = end - row;
    m_rows.erase(m_rows.begin() + row, m_rows.begin() + end);
    if ((m_options & kRowOwnerTexts) == 0) {
        m_texts.erase(m_texts.begin() + row, m_texts.begin() + end);
    }
    if (!m_indents.empty()) {
        m_indents.erase(m_indents.begin() + static_cast<ptrdiff_t>(row) * kRowColumns,
                        m_indents.begin() + static_cast<ptrdiff_t>(end) * kRowColumns);
    }
    const int count = n - removed;
    int parentLost = -1;
    // The removed rows are gone already, so m_rows[row] is now the first row after the subtree. If
    // it is no deeper than the parent, the parent has no reply left.
    if (level > 0 && row > 0) {
        const int parentLevel = Level(m_rows[row - 1]);
        if (parentLevel < level && (row >= count || Level(m_rows[row]) <= parentLevel)) {
            ClearBits(m_rows[row - 1], kRowHasReplies);
            parentLost = row - 1;
        }
    }
    // Removing rows 3 to 5 (row 3, end 6) turns index 8 into 5 and index 4 into 3, the row that
    // took the gap. If nothing follows the gap, the index becomes -1.
    auto follow = [&](int& index) {
        if (index >= end) {
            index -= removed;
        } else if (index >= row) {
            index = row < count ? row : -1;
        }
    };
    for (int& mark : m_marks) {
        follow(mark);
    }
    follow(m_focus);
    follow(m_anchor);
    if (m_top >= end) {
        m_top -= removed;
    } else if (m_top >= row) {
        m_top = row;
    }
    MarkRowsShifted();
    NormalizeTop();
    if (hiddenReply && row > 0) {
        RecomputeSummary(RootOf(row - 1));
    }
    InvalidateFrom(parentLost >= 0 ? parentLost : row);
    UpdateVertScroll();
    UpdateHorzScroll();
    ClampScroll();
    (void)repaint;  // the rows after the removed thread always move on screen
    if (anySelected) {
        Note(kRowNoteSelectOther, row);
    }
    return true;
}

// Only sets a bit; the row stays in the list and in the counts until DeleteMarked runs. Marking
// many rows and removing them together costs one pass instead of one shift of the arrays per row.
void RowStore::MarkForDelete(int row)
{
    ItemLock lock(*this, "MarkForDelete");
    if (row >= 0 && row < static_cast<int>(m_rows.size())) {
        SetBits(m_rows[row], kRowMarkedDelete);
    }
}

int RowStore::DeleteMarked()
{
    ItemLock lock(*this, "DeleteMarked");
    const int n = static_cast<int>(m_rows.size());
    const bool ownTexts = (m_options & kRowOwnerTexts) == 0;
    // Measured before anything moves, so that the end of the method can tell whether the focus had
    // been on screen.
    const int focusLine = m_focus >= 0 ? GetLineOfRow(m_focus) : -1;

    // Positions that follow their rows; one on a removed row takes the row after it.
    int* trackers[kRowMarkSlots + 3];
    int tracked = 0;
    for (int& mark : m_marks) {
        trackers[tracked++] = &mark;
    }
    trackers[tracked++] = &m_focus;
    trackers[tracked++] = &m_anchor;
    trackers[tracked++] = &m_top;
    int newIndex[kRowMarkSlots + 3];
    for (int t = 0; t < tracked; ++t) {
        // An unset index stays -1 because no row number matches it in the loop. An index past the
        // end is dropped.
        newIndex[t] = *trackers[t] >= n ? -1 : *trackers[t];
    }

    // Levels of removed rows whose subtrees are still being walked: each moves
    // the rows under it up one level, as deleting it alone would.
    std::vector<int> removedLevels;
    int write = 0;
    for (int read = 0; read < n; ++read) {
        RowEntry e = m_rows[read];
        const int level = Level(e);
        if (m_treeMode) {
            // A removed row stops counting once a row no deeper than it is reached. With levels 0
            // 1 2 3 1 and rows 0 and 2 removed, row 1 becomes 0, row 3 loses two levels and
            // becomes 1, and row 4 first pops the 2 and becomes 0.
            while (!removedLevels.empty() && removedLevels.back() >= level) {
                removedLevels.pop_back();
            }
        }
        for (int t = 0; t < tracked; ++t) {
            if (*trackers[t] == read) {
                // write is the place the next kept row will get. A tracked row that stays gets its
                // own new index, and a removed one gets that of the next row kept.
                newIndex[t] = write;
            }
        }
        if (Has(e, kRowMarkedDelete)) {
            if (m_treeMode) {
                removedLevels.push_back(level);
            }
            if (ownTexts) {
                std::free(m_texts[read]);
            }
            continue;
        }
        if (m_treeMode && !removedLevels.empty()) {
            const int newLevel = std::max(0, level - static_cast<int>(removedLevels.size()));
            SetLevel(e, newLevel);
            if (newLevel == 0 && !Has(e, kRowShown)) {
                // A reply that becomes a root must be visible, as no row above could expand it any
                // more. It is left collapsed, so its own hidden replies stay consistent with it.
                SetBits(e, kRowShown);
                ClearBits(e, kRowExpanded);
            }
        }
        // write is never ahead of read, so compacting in place does not overwrite a row that is
        // still to be read.
        m_rows[write] = e;
        if (ownTexts) {
            m_texts[write] = m_texts[read];
        }
        if (!m_indents.empty() && write != read) {
            std::memcpy(&m_indents[static_cast<size_t>(write) * kRowColumns],
                        &m_indents[static_cast<size_t>(read) * kRowColumns], kRowColumns);
        }
        ++write;
    }
    const int removed = n - write;
    m_rows.resize(write);
    // The tail now holds pointers that were freed or copied further down. They are dropped without
    // being freed again.
    if (ownTexts) {
        m_texts.resize(write);
    }
    if (!m_indents.empty()) {
        m_indents.resize(static_cast<size_t>(write) * kRowColumns);
    }
    for (int t = 0; t < tracked; ++t) {
        *trackers[t] = newIndex[t] >= write ? -1 : newIndex[t];
    }
    // The top row has no unset state, unlike the marks, focus and anchor, so it falls back to row
    // 0.
    if (m_top < 0) {
        m_top = 0;
    }

    // One pass mends what the removals left: has-replies, summary bits of
    // collapsed roots, and the counts.
    int shown = 0;
    int selected = 0;
    int topShown = 0;
    int root = -1;
    for (int i = 0; i < write; ++i) {
        RowEntry& e = m_rows[i];
        // At this moment shown counts just the rows above i, which is the definition of
        // m_topShown. The test therefore has to come before row i is added.
        if (i == m_top) {
            topShown = shown;
        }
        shown += Has(e, kRowShown) ? 1 : 0;
        selected += Has(e, kRowSelected) ? 1 : 0;
        if (!m_treeMode) {
            continue;
        }
        const int level = Level(e);
        if (Has(e, kRowHasReplies) && (i + 1 >= write || Level(m_rows[i + 1]) <= level)) {
            ClearBits(e, kRowHasReplies);
        }
        // The root comes before its replies, so its old summary bits are cleared first and the
        // replies below then set them again, in the same pass. An expanded root keeps them clear.
        if (level == 0) {
            root = i;
            ClearBits(e, kRowSummaryBold | kRowSummaryIcon);
        } else if (root >= 0 && !Has(m_rows[root], kRowExpanded)) {
            const uint8_t flags = Flags(e);
            SetBits(m_rows[root], ((flags & kRowFlagBold) != 0 ? kRowSummaryBold : 0) |
                                      ((flags & kRowFlagSubIcon) != 0 ? kRowSummaryIcon : 0));
        }
    }
    m_shown = shown;
    m_selected = selected;
    m_topShown = topShown;
    MarkRowsShifted();
    NormalizeTop();

    // A focus that was on screen stays on screen.
    if (focusLine >= 0 && m_focus >= 0 && GetLineOfRow(m_focus) < 0 && Has(m_rows[m_focus], kRowShown)) {
        const int focusIndex = ShownIndexOfShown(m_focus);
        // A focus above the top becomes the top row. Otherwise the top is chosen so that the focus
        // is m_page - 2 shown rows below it: with a page of 20 and a focus at shown index 50, the
        // top goes to 32.
        if (focusIndex < m_topShown) {
            m_top = m_focus;
            m_topShown = focusIndex;
        } else {
            const int index = std::max(0, focusIndex - (m_page - 2));
            m_top = GetRowAtShownIndex(index);
            m_topShown = index;
        }
    }
    Refresh();
    UpdateVertScroll();
    UpdateHorzScroll();
    ClampScroll();
    return removed;
}

void RowStore::DeleteAllItems(bool repaint)
{
    ItemLock lock(*this, "DeleteAllItems");
    // Detach first: whatever runs during the pump below sees an empty list.
    std::vector<char*> texts;
    texts.swap(m_texts);
    // Swapping with an empty vector also gives the memory back, which clear would not do.
    std::vector<RowEntry>().swap(m_rows);
    std::vector<uint8_t>().swap(m_indents);
    m_shown = 0;
    m_selected = 0;
    m_top = 0;
    m_topShown = 0;
    m_focus = -1;
    m_anchor = -1;
    std::fill(std::begin(m_marks), std::end(m_marks), -1);
    MarkRowsShifted();
    if (repaint) {
        Refresh();
    }
    UpdateVertScroll();
    UpdateHorzScroll();

    // Messages are pumped only when this runs on the window's thread. On another thread the window
    // stays null and the texts are freed without a pause.
    RowStoreWindow* window = IsWindowThread() ? m_window.load() : nullptr;
    size_t freed = 0;
    for (char* text : texts) {
        std::free(text);
        // A long list takes time to free, so waiting messages are handled after each
        // kRowTextFreePump texts.
        if (++freed % kRowTextFreePump == 0 && window != nullptr) {
            window->PumpWaitingMessages();
        }
    }
}

// Drops the rows from count on and never adds any; a negative count empties the list. It takes no
// lock itself, so SetListSize and SetItemCount hold one around it. Scroll bars and painting are
// left to the caller.
void RowStore::CutTo(int count)
{
    const int n = static_cast<int>(m_rows.size());
    if (count >= n) {
        return;
    }
    count = std::max(0, count);
    if ((m_options & kRowOwnerTexts) == 0) {
        for (int i = count; i < n; ++i) {
            std::free(m_texts[i]);
        }
        m_texts.resize(count);
    }
    m_rows.resize(count);
    if (!m_indents.empty()) {
        m_indents.resize(static_cast<size_t>(count) * kRowColumns);
    }
    for (int& mark : m_marks) {
        mark = mark >= count ? -1 : mark;
    }
    m_focus = m_focus >= count ? -1 : m_focus;
    m_anchor = m_anchor >= count ? -1 : m_anchor;
    if (count > 0 && m_treeMode) {
        // The new last row has nothing after it and so cannot have replies. Its thread may have
        // lost flagged rows, hence the new summary.
        ClearBits(m_rows[count - 1], kRowHasReplies);
        RecomputeSummary(RootOf(count - 1));
    }
    int shown = 0;
    int selected = 0;
    for (const RowEntry& e : m_rows) {
        shown += Has(e, kRowShown) ? 1 : 0;
        selected += Has(e, kRowSelected) ? 1 : 0;
    }
    m_shown = shown;
    m_selected = selected;
    // If the top row survives, the rows above it are untouched and m_topShown still holds.
    if (m_top >= count) {
        m_top = 0;
        m_topShown = 0;
    }
    MarkRowsShifted();
    NormalizeTop();
}

// Sets how many rows fit without reallocation, but it is also a limit at the time of the call:
// rows beyond capacity are removed. A growStep of zero or less leaves the old step in place.
void RowStore::SetListSize(int capacity, int growStep)
{
    ItemLock lock(*this, "SetListSize");
    if (growStep > 0) {
        m_growStep = growStep;
    }
    capacity = std::max(0, capacity);
    CutTo(capacity);
    const size_t want = static_cast<size_t>(capacity);
    if (want > m_rows.capacity()) {
        m_rows.reserve(want);
        if ((m_options & kRowOwnerTexts) == 0) {
            m_texts.reserve(want);
        }
    } else if (want < m_rows.capacity()) {
        std::vector<RowEntry> rows;
        // A vector does not shrink on request with certainty, so the rows are copied into a new
        // one reserved to size and swapped in.
        rows.reserve(std::max(want, m_rows.size()));
        rows.assign(m_rows.begin(), m_rows.end());
        m_rows.swap(rows);
    }
}

// Can only shorten the list; a count at or above the present one changes no row. The inner block
// releases the lock before UpdateScrollInfo runs.
void RowStore::SetItemCount(int count)
{
    {
        ItemLock lock(*this, "SetItemCount");
        CutTo(count);
    }
    UpdateScrollInfo();
}

// ---- Texts -----------------------------------------------------------------------------------

int RowStore::SetItemText(int row, const char* text, bool repaint)
{
    ItemLock lock(*this, "SetItemText");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    // Done before the text is compared, because in owner mode the store cannot see what changed:
    // there this call serves as the notice that the source has new text for the row.
    ForgetTotals(row);
    if ((m_options & kRowOwnerTexts) != 0) {
        if (repaint) {
            InvalidateRow(row);
        }
        return 1;
    }
    const char* old = m_texts[row];
    const char* now = text != nullptr ? text : "";
    if (std::strcmp(old, now) == 0) {
        // 0 stands for an unchanged text as well as for a bad row, so it is not by itself a sign
        // of failure.
        return 0;
    }
    // The columns whose text differs.
    uint32_t changed = 0;
    const char* a = old;
    const char* b = now;
    // The limit of 32 keeps the shift within the bits of changed. A missing column compares as
    // empty: "a\tb" against "a" sets bit 1, while "a" against "a\t" sets no bit, so the text is
    // stored but nothing is repainted.
    for (int column = 0; column < 32; ++column) {
        const char* aEnd = std::strchr(a, '\t');
        const char* bEnd = std::strchr(b, '\t');
        const size_t aLength = aEnd != nullptr ? static_cast<size_t>(aEnd - a) : std::strlen(a);
        const size_t bLength = bEnd != nullptr ? static_cast<size_t>(bEnd - b) : std::strlen(b);
        if (aLength != bLength || std::memcmp(a, b, aLength) != 0) {
            changed |= 1u << column;
        }
        if (aEnd == nullptr && bEnd == nullptr) {
            break;
        }
        // A text that has run out of columns is parked on its terminator, so it yields empty
        // columns until the other one ends too.
        a = aEnd != nullptr ? aEnd + 1 : a + aLength;
        b = bEnd != nullptr ? bEnd + 1 : b + bLength;
    }
    // The copy is made before the old text is freed, so text may point into the row's own current
    // string.
    char* copy = CopyText(now);
    std::free(m_texts[row]);
    m_texts[row] = copy;
    if (repaint && changed != 0) {
        InvalidateColumns(row, changed);
    }
    return 1;
}

size_t RowStore::GetItemText(int row, char* out, size_t size) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemText");
    if (size == 0) {
        return 0;
    }
    out[0] = '\0';
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    if ((m_options & kRowOwnerTexts) == 0) {
        const size_t length = std::min(std::strlen(m_texts[row]), size - 1);
        std::memcpy(out, m_texts[row], length);
        out[length] = '\0';
        return length;
    }
    if (m_source == nullptr) {
        return 0;
    }
    size_t length = 0;
    const int columns = std::min(m_source->ColumnCount(), kRowColumns);
    // Rebuilds the TAB-separated form from the source, column by column. The check on length + 1
    // leaves room for the TAB and its terminator, and the text is cut off when out is full.
    for (int column = 0; column < columns && length + 1 < size; ++column) {
        if (column > 0) {
            out[length++] = '\t';
            out[length] = '\0';
        }
        length += m_source->GetColumnText(m_rows[row].data, column, out + length, size - length);
    }
    return length;
}

// The pointer is the row's own buffer, not a copy. It dies when the row is deleted or its text is
// changed, and the lock no longer protects it after the return. In owner mode there is no buffer
// and the result is null.
const char* RowStore::GetItemTextPtr(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemTextPtr");
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || (m_options & kRowOwnerTexts) != 0) {
        return nullptr;
    }
    return m_texts[row];
}

size_t RowStore::GetColumnText(int row, int column, char* out, size_t size) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetColumnText");
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0) {
        if (size != 0) {
            out[0] = '\0';
        }
        return 0;
    }
    return ColumnTextOf(row, column, out, size);
}

// Scans from the top for the first row that sorts after text and returns it as the insert
// position; -1 means no such row, so append. Equal rows are passed over: inserting "b" into a, b,
// c gives 2, after the old "b". The list must already be sorted by that column.
int RowStore::FindAlphabeticalInsertion(const char* text, bool caseSensitive, bool ascending, int column) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "FindAlphabeticalInsertion");
    const int n = static_cast<int>(m_rows.size());
    char buffer[kColumnBuffer];
    for (int row = 0; row < n; ++row) {
        // Rows awaiting DeleteMarked are about to vanish and do not count for the order.
        if (Has(m_rows[row], kRowMarkedDelete)) {
            continue;
        }
        ColumnTextOf(row, column, buffer, sizeof buffer);
        const int compare = caseSensitive ? std::strcmp(buffer, text) : strcasecmp(buffer, text);
        if (ascending ? compare > 0 : compare < 0) {
            return row;
        }
    }
    return -1;
}

// ---- Item data and record keys ---------------------------------------------------------------

bool RowStore::SetItemData(int row, uintptr_t data)
{
    ItemLock lock(*this, "SetItemData");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    ForgetTotals(row);
    if (KeyTableValid() && m_keyDuplicates == 0) {
        // The old entry is found through the old data, so it must be removed before the new value
        // is stored, and the old data must still be usable by the key function. The removal may
        // drop the whole table, hence the check before InsertKey.
        KeyTableRemove(row);
        m_rows[row].data = data;
        if (!m_keyTable.empty()) {
            InsertKey(row);
        }
    } else {
        m_rows[row].data = data;
        ForgetKeys();
    }
    return true;
}

uintptr_t RowStore::GetItemData(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemData");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    return m_rows[row].data;
}

// The search begins after start, so -1 covers the whole list and passing the last hit finds the
// next one. It compares the data values themselves and walks the rows; FindRowByKey uses the hash
// table instead.
int RowStore::FindItemData(uintptr_t data, int start) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "FindItemData");
    const int n = static_cast<int>(m_rows.size());
    for (int row = std::max(0, start + 1); row < n; ++row) {
        if (m_rows[row].data == data) {
            return row;
        }
    }
    return -1;
}

// Linear probing: a slot holds row + 1, and 0 means empty. The loop ends because the table is kept
// at most half full, so an empty slot exists. The row must already be in m_rows at its final
// index.
void RowStore::InsertKey(int row) const
{
    const uint32_t key = m_keyFunction(m_rows[row].data);
    const size_t mask = m_keyTable.size() - 1;
    for (size_t slot = HashKey(key) & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = m_keyTable[slot];
        if (held == 0) {
            m_keyTable[slot] = static_cast<uint32_t>(row) + 1;
            return;
        }
        if (m_keyFunction(m_rows[held - 1].data) == key) {
            // The first row in row order answers; the other one is left out.
            if (held - 1 > static_cast<uint32_t>(row)) {
                m_keyTable[slot] = static_cast<uint32_t>(row) + 1;
            }
            ++m_keyDuplicates;
            return;
        }
    }
}

// The table matches the list only if it was built for the same number of rows. A mismatch makes
// FindRowByKey rebuild it.
bool RowStore::KeyTableValid() const { return !m_keyTable.empty() && m_keyRows == m_rows.size(); }

void RowStore::ForgetKeys()
{
    m_keyTable.clear();
    m_keyRows = 0;
    m_keyDuplicates = 0;
}

// Takes the row's entry out of the table (the row still in place), moving the
// entries of its probe run back so that no lookup stops early.
void RowStore::KeyTableRemove(int row)
{
    const size_t mask = m_keyTable.size() - 1;
    const uint32_t want = static_cast<uint32_t>(row) + 1;
    size_t hole = HashKey(m_keyFunction(m_rows[row].data)) & mask;
    while (m_keyTable[hole] != want) {
        if (m_keyTable[hole] == 0) {
            ForgetKeys();  // not in the table: rebuild on the next lookup
            return;
        }
        hole = (hole + 1) & mask;
    }
    // Lookups stop at an empty slot, so a bare hole would cut off entries behind it. With homes 3,
    // 3, 4 in slots 3, 4, 5, removing slot 3 moves the second entry to 3 and the third to 4, and
    // slot 5 becomes empty.
    for (size_t next = (hole + 1) & mask; m_keyTable[next] != 0; next = (next + 1) & mask) {
        const size_t home = HashKey(m_keyFunction(m_rows[m_keyTable[next] - 1].data)) & mask;
        // The entry may fill the hole when its home does not lie in (hole, next].
        const bool homeBetween = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!homeBetween) {
            m_keyTable[hole] = m_keyTable[next];
            hole = next;
        }
    }
    m_keyTable[hole] = 0;
}

// Moves every entry for a row at or after from by delta rows.
void RowStore::KeyTableShift(int from, int delta)
{
    // Slots hold row + 1, so the first one to move is from + 1. That is at least 1, which leaves
    // the empty slots at 0. Keys keep their slots because the hash depends on the key and not on
    // the row.
    const uint32_t first = static_cast<uint32_t>(from) + 1;
    for (uint32_t& held : m_keyTable) {
        if (held >= first) {
            held = static_cast<uint32_t>(static_cast<int64_t>(held) + delta);
        }
    }
}

void RowStore::BuildKeyTable() const
{
    const size_t n = m_rows.size();
    // At most half full: probes stay short, and appends keep the table until
    // it is half full. 4 to 8 bytes a row, only for lists that look rows up.
    size_t size = 16;
    // The size stays a power of two so that size - 1 works as a mask. Nine rows need at least 18
    // slots and get 32.
    while (size < n * 2) {
        size *= 2;
    }
    m_keyTable.assign(size, 0);
    m_keyDuplicates = 0;
    // The keys are read once, in row order: the reads do not wait on each
    // other, though a row's data lies anywhere in memory. The table is then
    // filled from them without touching the data again.
    std::vector<uint32_t> keys(n);
    for (size_t row = 0; row < n; ++row) {
        keys[row] = m_keyFunction(m_rows[row].data);
    }
    const size_t mask = size - 1;
    for (size_t row = 0; row < n; ++row) {
        const uint32_t key = keys[row];
        for (size_t slot = HashKey(key) & mask;; slot = (slot + 1) & mask) {
            const uint32_t held = m_keyTable[slot];
            if (held == 0) {
                m_keyTable[slot] = static_cast<uint32_t>(row) + 1;
                break;
            }
            if (keys[held - 1] == key) {
                // The first row in row order answers (rows go in in order).
                ++m_keyDuplicates;
                break;
            }
        }
    }
    m_keyRows = n;
}

int RowStore::FindRowByKey(uint32_t key) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "FindRowByKey");
    // Without a key function no lookup is possible, and an empty list needs no table built.
    if (m_keyFunction == nullptr || m_rows.empty()) {
        return -1;
    }
    // The table is built on the first lookup and again after it was dropped, so lists that are
    // never searched by key do not pay for it.
    if (!KeyTableValid()) {
        BuildKeyTable();
    }
    const size_t mask = m_keyTable.size() - 1;
    for (size_t slot = HashKey(key) & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = m_keyTable[slot];
        // An empty slot proves the key absent, since insertion would have used that slot and
        // removals close their gaps.
        if (held == 0) {
            return -1;
        }
        if (m_keyFunction(m_rows[held - 1].data) == key) {
            return static_cast<int>(held - 1);
        }
    }
}

// ---- Icon bytes, flags, colours, indents ------------------------------------------------------------

bool RowStore::SetItemState(int row, int slot, int value, bool repaint)
{
    ItemLock lock(*this, "SetItemState");
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || slot < 0 || slot > 1) {
        return false;
    }
    SetState(m_rows[row], slot, value);
    if (repaint) {
        InvalidateStateCell(row, slot, 0, 0, 0, 0);
    }
    return true;
}

int RowStore::GetItemState(int row, int slot) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemState");
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || slot < 0 || slot > 1) {
        return 0;
    }
    return State(m_rows[row], slot);
}

bool RowStore::SetItemStateMask(int row, int slot, int value, int x, int width, int y, int height)
{
    ItemLock lock(*this, "SetItemStateMask");
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || slot < 0 || slot > 1) {
        return false;
    }
    SetState(m_rows[row], slot, value);
    InvalidateStateCell(row, slot, x, width, y, height);
    return true;
}

int RowStore::NextItemState(int start, int slot, int value) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "NextItemState");
    if (slot < 0 || slot > 1) {
        return -1;
    }
    // The value is narrowed to a signed byte before comparing, so a search for 255 looks for -1.
    const int8_t want = static_cast<int8_t>(value);
    const int n = static_cast<int>(m_rows.size());
    for (int row = std::max(0, start + 1); row < n; ++row) {
        if (State(m_rows[row], slot) == want) {
            return row;
        }
    }
    return -1;
}

bool RowStore::SetItemFlags(int row, uint8_t flags, bool repaint)
{
    ItemLock lock(*this, "SetItemFlags");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    const uint8_t old = Flags(m_rows[row]);
    SetFlags(m_rows[row], flags);
    const bool hiddenReply = m_treeMode && Level(m_rows[row]) > 0 && !Has(m_rows[row], kRowShown);
    // A hidden reply has no line of its own; its collapsed root stands in for it, so the root is
    // the row to repaint.
    const int root = hiddenReply ? RootOf(row) : row;
    if (hiddenReply && ((old ^ flags) & (kRowFlagBold | kRowFlagSubIcon)) != 0) {
        RecomputeSummary(root);
    }
    if (repaint) {
        InvalidateRow(root);
    }
    return true;
}

bool RowStore::SetItemFlagsOn(int row, uint8_t bits, bool repaint)
{
    ItemLock lock(*this, "SetItemFlagsOn");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    // Only bits that actually change matter for the summary. Setting bold on a hidden reply that
    // is bold already skips the walk over the thread.
    const bool summaryChanged = [&] {
        const uint8_t old = Flags(m_rows[row]);
        SetFlags(m_rows[row], static_cast<uint8_t>(old | bits));
        if (m_treeMode && Level(m_rows[row]) > 0 && !Has(m_rows[row], kRowShown) &&
            ((old ^ (old | bits)) & (kRowFlagBold | kRowFlagSubIcon)) != 0) {
            return RecomputeSummary(RootOf(row));
        }
        return false;
    }();
    if (repaint) {
        InvalidateRow(row);
        if (summaryChanged) {
            InvalidateRow(RootOf(row));
        }
    }
    return true;
}

bool RowStore::SetItemFlagsOff(int row, uint8_t bits, bool repaint)
{
    ItemLock lock(*this, "SetItemFlagsOff");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    const uint8_t old = Flags(m_rows[row]);
    const uint8_t now = static_cast<uint8_t>(old & ~bits);
    SetFlags(m_rows[row], now);
    bool summaryChanged = false;
    if (m_treeMode && Level(m_rows[row]) > 0 && !Has(m_rows[row], kRowShown) &&
        ((old ^ now) & (kRowFlagBold | kRowFlagSubIcon)) != 0) {
        // Clearing a flag needs the full recomputation, since another hidden reply may still hold
        // the same flag and keep the summary bit on.
        summaryChanged = RecomputeSummary(RootOf(row));
    }
    if (repaint) {
        InvalidateRow(row);
        if (summaryChanged) {
            InvalidateRow(RootOf(row));
        }
    }
    return true;
}

int RowStore::GetItemFlags(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemFlags");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    return Flags(m_rows[row]);
}

bool RowStore::SetItemColor(int row, int scheme, bool repaint)
{
    ItemLock lock(*this, "SetItemColor");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    // The scheme shares the display word with the other row bits, so the old value must be cleared
    // first, or the old and new numbers would be merged. Bits outside the mask are dropped from
    // scheme.
    ClearBits(m_rows[row], kRowSchemeMask);
    SetBits(m_rows[row], static_cast<uint32_t>(scheme) & kRowSchemeMask);
    if (repaint) {
        InvalidateRow(row);
    }
    return true;
}

int RowStore::GetItemTextColor(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemTextColor");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    return static_cast<int>(Display(m_rows[row]) & kRowSchemeMask);
}

bool RowStore::SetItemIndent(int row, int column, int blanks)
{
    ItemLock lock(*this, "SetItemIndent");
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 || column >= kRowColumns) {
        return false;
    }
    // The indent table is created on first use, with zeros for the rows that exist, so lists
    // without indents spend nothing on it. From then on inserts and deletes keep it in step with
    // the rows.
    if (m_indents.empty()) {
        m_indents.assign(m_rows.size() * kRowColumns, 0);
    }
    // Indents are stored as one byte, so 300 becomes 255 and -5 becomes 0.
    m_indents[static_cast<size_t>(row) * kRowColumns + column] = static_cast<uint8_t>(std::clamp(blanks, 0, 255));
    return true;
}

int RowStore::GetItemIndent(int row, int column) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemIndent");
    if (m_indents.empty() || row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 || column >= kRowColumns) {
        return 0;
    }
    return m_indents[static_cast<size_t>(row) * kRowColumns + column];
}

// ---- Row state answers --------------------------------------------------------------------------------

int RowStore::GetItemLevel(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemLevel");
    if (!m_treeMode || row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    return Level(m_rows[row]);
}

int RowStore::GetItemShowState(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemShowState");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    return !m_treeMode || Has(m_rows[row], kRowShown) ? 1 : 0;
}

int RowStore::GetItemExpandState(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemExpandState");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    const RowEntry& e = m_rows[row];
    // Answers 0 only for a collapsed thread root that has replies. Replies, roots without replies
    // and all valid rows outside tree mode answer 1.
    return m_treeMode && Level(e) == 0 && Has(e, kRowHasReplies) && !Has(e, kRowExpanded) ? 0 : 1;
}

int RowStore::GetItemDisplayFlags(int row) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemDisplayFlags");
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return 0;
    }
    // Returns bits 6 to 10 of the display word, moved down to give a value from 0 to 31.
    return static_cast<int>((Display(m_rows[row]) >> 6) & 0x1F);
}

bool RowStore::GetRowInfo(int row, RowInfo* info) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetRowInfo");
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || info == nullptr) {
        return false;
    }
    const RowEntry& e = m_rows[row];
    info->data = e.data;
    info->level = m_treeMode ? Level(e) : 0;
    info->flags = Flags(e);
    info->state[0] = static_cast<int8_t>(State(e, 0));
    info->state[1] = static_cast<int8_t>(State(e, 1));
    info->display = Display(e);
    info->scheme = static_cast<int>(info->display & kRowSchemeMask);
    info->glyph = 0;
    // Only thread roots with replies get a glyph: 1 when expanded, 2 when collapsed, 0 for none.
    if (m_treeMode && Level(e) == 0 && Has(e, kRowHasReplies)) {
        info->glyph = Has(e, kRowExpanded) ? 1 : 2;
    }
    // This is the row's own buffer and lives only as long as the text stays unchanged, as with
    // GetItemTextPtr. It is null in owner mode.
    info->text = (m_options & kRowOwnerTexts) == 0 ? m_texts[row] : nullptr;
    return true;
}

int RowStore::GetItemCount() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetItemCount");
    return static_cast<int>(m_rows.size());
}

int RowStore::GetSelectedCount() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetSelectedCount");
    return m_selected;
}

int RowStore::GetCurrentItem() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetCurrentItem");
    // The bounds are tested again on reading, so a focus outside the list is reported as -1.
    return m_focus >= 0 && m_focus < static_cast<int>(m_rows.size()) ? m_focus : -1;
}

void RowStore::SetCurrentItem(int row)
{
    ItemLock lock(*this, "SetCurrentItem");
    m_focus = row >= 0 && row < static_cast<int>(m_rows.size()) ? row : -1;
}

int RowStore::GetAnchorRow() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetAnchorRow");
    return m_anchor;
}

void RowStore::SetAnchorRow(int row)
{
    ItemLock lock(*this, "SetAnchorRow");
    m_anchor = row >= 0 && row < static_cast<int>(m_rows.size()) ? row : -1;
}

void RowStore::SetRowMark(int slot, int row)
{
    ItemLock lock(*this, "SetRowMark");
    if (slot >= 0 && slot < kRowMarkSlots) {
        m_marks[slot] = row >= 0 && row < static_cast<int>(m_rows.size()) ? row : -1;
    }
}

int RowStore::GetRowMark(int slot) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetRowMark");
    return slot >= 0 && slot < kRowMarkSlots ? m_marks[slot] : -1;
}

// ---- Thread totals ------------------------------------------------------------------------------------

void RowStore::SetColumnTotal(int column, int slot)
{
    ItemLock lock(*this, "SetColumnTotal");
    if (column >= 0 && column < kRowColumns) {
        // Any slot other than 0 or 1 takes the column out of the totals. Cached sums were built
        // with the old mapping and have to go.
        m_totalSlot[column] = static_cast<int8_t>(slot == 0 || slot == 1 ? slot : -1);
        m_totals.clear();
    }
}

int RowStore::GetColumnTotalSlot(int column) const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetColumnTotalSlot");
    return column >= 0 && column < kRowColumns ? m_totalSlot[column] : -1;
}

void RowStore::EnableTotals(bool on)
{
    ItemLock lock(*this, "EnableTotals");
    m_totalsOn = on;
    m_totals.clear();
}

bool RowStore::GetTotalsOn() const
{
    ItemLock lock(const_cast<RowStore&>(*this), "GetTotalsOn");
    return m_totalsOn;
}

// Adds up the numbers in the columns assigned to each of the two slots, over the whole thread that
// row belongs to, and keeps the result under the root's index. Any row of a thread gives the same
// sums, and both are 0 when the result is false.
bool RowStore::SumThread(int row, int64_t totals[2])
{
    ItemLock lock(*this, "SumThread");
    totals[0] = 0;
    totals[1] = 0;
    if (!m_totalsOn || row < 0 || row >= static_cast<int>(m_rows.size())) {
        return false;
    }
    const int root = RootOf(row);
    if (const auto found = m_totals.find(root); found != m_totals.end()) {
        totals[0] = found->second.value[0];
        totals[1] = found->second.value[1];
        return true;
    }
    Totals sum;
    const int n = static_cast<int>(m_rows.size());
    const int level = Level(m_rows[root]);
    char buffer[50];  // at most the first 49 characters count
    // Outside tree mode the condition admits the root alone, so the sum covers a single row. In
    // tree mode, hidden replies count as well.
    for (int i = root; i < n && (i == root || (m_treeMode && Level(m_rows[i]) > level)); ++i) {
        for (int column = 0; column < kRowColumns; ++column) {
            const int slot = m_totalSlot[column];
            if (slot < 0) {
                continue;
            }
            ColumnTextOf(i, column, buffer, sizeof buffer);
            errno = 0;
            // Reads the leading whole number and ignores what follows: "12 KB" counts as 12, and a
            // text without leading digits as 0.
            const long long value = std::strtoll(buffer, nullptr, 10);
            // Wrap rather than overflow: the totals are a display figure.
            sum.value[slot] = static_cast<int64_t>(static_cast<uint64_t>(sum.value[slot]) +
                                                   static_cast<uint64_t>(static_cast<int64_t>(value)));
        }
    }
    m_totals[root] = sum;
    totals[0] = sum.value[0];
    totals[1] = sum.value[1];
    return true;
}
