#pragma once
// RowStore: the rows of the program's row list control, without any window
// code. A row is one 16-byte entry: the owner's pointer-sized item data and a
// packed word with the tree level, the caller flags, two icon bytes and the
// display bits (colour scheme, selected, marked for delete, has replies,
// expanded, shown, thread summary bits). Row texts either belong to the owner
// (option kRowOwnerTexts: the store keeps none and asks a RowTextSource for a
// column's text) or are copied into a side array of text pointers. Per-column
// indents and thread totals live in side tables that exist only for the lists
// that use them.
//
// Any thread may call any operation. The item lock "RowList:csItem" guards
// every field; it is re-entrant for its holder, so operations nest freely and
// a caller may hold it around a batch (RowStore::ItemLock). Window work
// (repaints, scroll bar updates, scrolling) is never done on a worker thread:
// on the window thread (the thread that created the store or attached the
// window) it is done at once through RowStoreWindow; on any other thread it is
// queued as an IrrRequest under "RowList:csIrr", the window is asked once to
// drain (RowStoreWindow::PostIrrDrain), and DrainRequests, called on the window
// thread, carries the requests out in the order they were queued.
// Notifications for the owner are collected while the item lock is held and
// delivered after its full release, the same way.
//
// Rows are addressed by index; indexes shift with inserts and deletes, so no
// caller keeps one across a release of the item lock unless it holds a mark
// slot (SetRowMark) or finds the row again (FindRowByKey, FindItemData).
//
// Shown rows: a row hidden inside a collapsed thread is not shown. The store
// keeps the top row (the first row on screen) and its shown index; a row at a
// shown index is found by walking from the top row (or from the nearer end),
// so painting and scrolling cost what is on screen, not the list's length.
//
// Lock order: the item lock may be taken while the request lock (msglist/
// requests/RequestLock.h) or the list-view lock is held, never the reverse.
// The request queue lock is innermost. RowTextSource and the key function are
// called with the item lock held and must take no lock that a holder of
// another lock could wait for while wanting the item lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/NamedLock.h"

// ---- Options (one word; RowStore::SetOptions) ------------------------------------
constexpr uint32_t kRowOwnerTexts = 0x1;         // the owner keeps the texts: a RowTextSource answers them
constexpr uint32_t kRowRightClickSelects = 0x2;  // window: a right click selects the row first
constexpr uint32_t kRowToolTips = 0x4;           // window: the list shows tool tips
constexpr uint32_t kRowSkipRe = 0x10;            // window: column 0 drawn without leading blanks and one "Re:"
constexpr uint32_t kRowUnderscoreBlanks =
    0x20;  // set by the message list from its display filter; nothing drawn differently

// ---- Caller flags (the byte the owner chooses; three bits mean something here) ----
constexpr uint8_t kRowFlagBold = 0x1;      // bold; reported upwards to a collapsed root (kRowSummaryBold)
constexpr uint8_t kRowFlagLight = 0x2;     // light font and the alternative text colours
constexpr uint8_t kRowFlagSubIcon = 0x4;   // reported upwards to a collapsed root (kRowSummaryIcon)
constexpr uint8_t kRowFlagExpanded = 0x8;  // read at insert only: the row starts expanded

// ---- Display bits (GetRowInfo().display) ---------------------------------------
constexpr uint32_t kRowSchemeMask = 0x7;     // colour scheme 0-7
constexpr uint32_t kRowSelected = 0x8;       // selected
constexpr uint32_t kRowMarkedDelete = 0x10;  // marked for DeleteMarked; painted as an empty line
constexpr uint32_t kRowWasSelected = 0x20;   // scratch copy of kRowSelected while a range is extended
constexpr uint32_t kRowHasReplies = 0x40;    // the next row is a reply to this one
constexpr uint32_t kRowExpanded = 0x80;      // the row's replies are shown
constexpr uint32_t kRowShown = 0x100;        // not hidden inside a collapsed thread
constexpr uint32_t kRowSummaryBold = 0x200;  // collapsed root: some reply carries kRowFlagBold
constexpr uint32_t kRowSummaryIcon = 0x400;  // collapsed root: some reply carries kRowFlagSubIcon
constexpr uint32_t kRowDisplayBits = 0x7FF;

// Initial display bits of InsertItem.
constexpr uint32_t kRowInitHasReplies = 0x1;
constexpr uint32_t kRowInitExpanded = 0x2;
constexpr uint32_t kRowInitShown = 0x4;  // every new row starts shown; kept for the owners that pass it
constexpr uint32_t kRowInitSummaryBold = 0x8;
constexpr uint32_t kRowInitSummaryIcon = 0x10;

// ---- Notifications to the owner (RowStoreWindow::Notify) ------------------------
constexpr int kRowNoteSelect = 0x2000;  // selection by a plain click, a selecting key, Shift+Up/Down/PgDn; value row
constexpr int kRowNoteDoubleClick = 0x2001;  // value row
constexpr int kRowNoteRightClick = 0x2002;   // value row
constexpr int kRowNoteIconClick = 0x2003;    // value row | (image list - 1) << 24
constexpr int kRowNoteHeaderClick = 0x2004;  // value column
constexpr int kRowNoteKey = 0x2005;          // value key | key flags << 16
constexpr int kRowNoteExpand = 0x2006;       // value row, plus kRowNoteExpandedBit when now expanded
constexpr int kRowNoteSelectOther = 0x2007;  // Shift/Ctrl click, Shift+Home/End, deleted selected row, collapsed focus
constexpr int kRowNoteActivity = 0x2008;     // user activity; value 0
constexpr int kRowNoteSelectAll = 0x2009;    // select all or none; value 0
constexpr int64_t kRowNoteExpandedBit = 0x1000000;

constexpr int kRowColumns = 10;   // at most this many columns
constexpr int kRowMarkSlots = 6;  // mark slots 0-5
constexpr int kRowLockLabelChars = 50;
constexpr int kRowTextFreePump = 200;  // DeleteAllItems pumps after this many freed texts

// One row entry: the item data and the packed word. Nothing else is kept per
// row in the array.
struct RowEntry
{
    uintptr_t data = 0;
    // bits 0-7 level (signed), 8-15 caller flags, 16-23 state 0, 24-31
    // state 1 (both signed), 32-42 display bits.
    uint64_t word = 0;
};
static_assert(sizeof(RowEntry) <= 16, "a row entry is at most 16 bytes");

// What the painter reads of one row (RowStore::GetRowInfo), under the item lock.
struct RowInfo
{
    uintptr_t data = 0;
    int level = 0;               // 0 when tree mode is off
    uint8_t flags = 0;           // caller flags
    int8_t state[2] = {};        // icon bytes of image lists 1 and 2
    uint32_t display = 0;        // display bits
    int scheme = 0;              // colour scheme 0-7
    int glyph = 0;               // image in the glyph list: 1 expanded root with replies, 2 collapsed, 0 none
    const char* text = nullptr;  // the owned text (valid while the item lock is held); null with kRowOwnerTexts
};

// The column texts of lists whose owner keeps the texts (kRowOwnerTexts).
// Called with the item lock held, on any thread that calls the store.
class RowTextSource
{
public:
    virtual ~RowTextSource() = default;
    // The number of columns a row has.
    virtual int ColumnCount() const = 0;
    // Writes the text of one column of the row holding data into out (at most
    // size - 1 characters, always terminated); returns the length written.
    virtual size_t GetColumnText(uintptr_t data, int column, char* out, size_t size) const = 0;
};

// The record key of a row's item data, for FindRowByKey. Called with the item
// lock held; must be cheap and take no lock.
using RowKeyFunction = uint32_t (*)(uintptr_t data);

// The window side the owner implements (the Qt control). Every member except
// PostIrrDrain is called only on the window thread. The store already changed
// its rows, counts and top row when a member is called; the member only
// repaints, scrolls pixels and updates scroll bars. Members may call the store
// back (the item lock may be held by the calling thread).
class RowStoreWindow
{
public:
    virtual ~RowStoreWindow() = default;
    // Repaints the row's line when it is on screen.
    virtual void InvalidateRow(int row) = 0;
    // Repaints from the row's line to the bottom (everything when off screen or on line 0).
    virtual void InvalidateFrom(int row) = 0;
    // Repaints the rows area.
    virtual void InvalidateList() = 0;
    // Repaints the columns of the row whose bit is set in mask (bit 0 column 0 with the icon area).
    virtual void InvalidateColumns(int row, uint32_t columnMask) = 0;
    // Repaints the icon cell of image list slot + 1 on the row's line; width 0
    // for the whole cell, else the sub-rectangle x, y, width, height of it.
    virtual void InvalidateStateCell(int row, int slot, int x, int width, int y, int height) = 0;
    // Updates the scroll bars, clamps (RowStore::ClampScroll) and repaints the rows area.
    virtual void Refresh() = 0;
    virtual void UpdateVertScroll() = 0;
    virtual void UpdateHorzScroll() = 0;
    // After RowStore::UpdateScrollInfo reset the rows: scroll position 0 and range from CountShow.
    virtual void UpdateScrollInfo() = 0;
    // The top row moved by delta shown rows (negative: up): scroll the rows
    // area's pixels when less than a page, else repaint it.
    virtual void ScrollRows(int delta) = 0;
    // A notification for the owner (kRowNote...).
    virtual void Notify(int code, int64_t value) = 0;
    // Any thread: asks the window thread to call RowStore::DrainRequests soon
    // (a queued call). Called once per batch of queued requests, possibly
    // while the caller holds the item lock: it must neither take that lock nor
    // wait for the window thread.
    virtual void PostIrrDrain() = 0;
    // Dispatches the window thread's waiting messages (DeleteAllItems pumps
    // while it frees many texts). The default does nothing.
    virtual void PumpWaitingMessages() {}
};

// A window request queued by another thread than the window thread.
struct IrrRequest
{
    enum Kind : int
    {
        kVertScroll = 0x3003,  // RowStoreWindow::UpdateVertScroll
        kHorzScroll = 0x3004,  // RowStoreWindow::UpdateHorzScroll
        kScrollInfo = 0x3005,  // RowStore::UpdateScrollInfo on the window thread
        kScrollRows = 0x3006,  // RowStoreWindow::ScrollRows by value
        kRefresh = 0x3008,     // RowStoreWindow::Refresh
        kInvalidateFrom = 0x3009,
        kInvalidateRow = 0x3010,
        kInvalidateList = 0x3011,
        kInvalidateColumns = 0x3012,  // value row, x the column mask
        kInvalidateState = 0x3013,    // value row, slot, rectangle
        kNotify = 0x3014,             // code, value
    };
    int kind = 0;
    int code = 0;  // notification code; state slot for kInvalidateState
    int64_t value = 0;
    int x = 0, width = 0, y = 0, height = 0;
};

class RowStore
{
public:
    explicit RowStore(uint32_t options = 0);
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // ---- Set-up ---------------------------------------------------------------
    // Attaches the window side (null detaches: window work is then dropped and
    // notifications discarded) and makes the calling thread the window thread.
    void AttachWindow(RowStoreWindow* window);
    bool IsWindowThread() const;
    // The column texts of kRowOwnerTexts lists; must outlive the store's rows.
    void SetTextSource(const RowTextSource* source);
    // Installs the record key function of FindRowByKey (null removes it).
    void SetKeyFunction(RowKeyFunction key);
    // Options under a mask. kRowOwnerTexts changes only while the list is empty.
    void SetOptions(uint32_t value, uint32_t mask);
    uint32_t GetOptions() const;
    // Tree mode (levels, expand and collapse); off by default.
    void SetTreeMode(bool on);
    bool GetTreeMode() const;
    // Rows per page of the rows area, set by the window at each layout (at least 1).
    void SetPageRows(int rows);
    int GetPageRows() const;

    // ---- Item lock "RowList:csItem" ------------------------------------------
    // Re-entrant for the holding thread: the NamedLock is taken only at depth 0
    // with the label (cut to kRowLockLabelChars), released at depth 0, and the
    // notifications collected meanwhile are delivered after that release.
    void LockItems(const char* label);
    void UnlockItems();
    bool HoldsItems() const;
    // The label of the outermost take of the current holder (empty when free);
    // meaningful on the holder's thread.
    const char* GetItemLockLabel() const;

    class ItemLock
    {
    public:
        ItemLock(RowStore& store, const char* label) : m_store(store) { m_store.LockItems(label); }
        ~ItemLock() { m_store.UnlockItems(); }
        ItemLock(const ItemLock&) = delete;
        ItemLock& operator=(const ItemLock&) = delete;

    private:
        RowStore& m_store;
    };

    // ---- Rows ---------------------------------------------------------------
    // Inserts a row. position < 0 or beyond the count appends. text is copied
    // (ignored with kRowOwnerTexts). flags are caller flags (kRowFlagExpanded
    // makes the row expanded), state0/state1 the icon bytes, level the tree
    // level, initBits kRowInit... bits. With keepFocus and the focus exactly at
    // position, the focus lands on the new row; otherwise it follows its row.
    // In tree mode the row becomes its previous row's first reply (shown only
    // under a shown, expanded row) or copies that row's shown state. Returns
    // the new row's index. O(1) when appending.
    int InsertItem(int position, const char* text, uintptr_t data, uint8_t flags = 0, int state0 = 0, int state1 = 0,
                   bool repaint = false, int level = 0, uint32_t initBits = 0, bool keepFocus = false);
    // Removes one row; its replies move up one level (new roots become shown).
    // Marks, focus and top after the row move up; one on the row keeps its
    // index. A selected row notifies kRowNoteSelectOther. False for a bad row.
    bool DeleteItem(int row, bool repaint = false);
    // Removes the row and every following row of deeper level.
    bool DeleteItemAndChildren(int row, bool repaint = false);
    // Marks one row (kRowMarkedDelete); DeleteMarked removes every marked row
    // in one compaction (replies of removed rows move up as in DeleteItem).
    void MarkForDelete(int row);
    // Returns the number of rows removed.
    int DeleteMarked();
    // Empties the list: counts, top row, marks, anchor and focus go to the
    // empty state first; only then are the detached texts freed, pumping the
    // window thread's messages after every kRowTextFreePump texts, so that a
    // paint during the pump sees an empty list.
    void DeleteAllItems(bool repaint = false);
    // Reserves room for capacity rows; growth is at least growStep rows (> 0
    // changes it) and otherwise half the capacity, so a loader that knows its
    // row count reserves it first and the array holds 16 bytes a row. A
    // capacity below the count cuts the list (as SetItemCount).
    void SetListSize(int capacity, int growStep = 0);
    // Cuts the list to count rows when it holds more, then UpdateScrollInfo.
    void SetItemCount(int count);

    // Replaces an owned text: returns 0 (and repaints nothing) when equal,
    // else 1, repainting only the changed columns when asked. With
    // kRowOwnerTexts the text is the owner's: the row's cached totals are
    // dropped, the row repainted when asked, and 1 returned. 0 for a bad row.
    int SetItemText(int row, const char* text, bool repaint = false);
    // Bounded copy of the row's text (columns joined by TAB from the text
    // source with kRowOwnerTexts); empty for a bad row. Returns the length.
    size_t GetItemText(int row, char* out, size_t size) const;
    // The owned text; null for a bad row and with kRowOwnerTexts. Valid while
    // the caller holds the item lock.
    const char* GetItemTextPtr(int row) const;
    // Bounded copy of one column's text of the row; empty for a bad row.
    size_t GetColumnText(int row, int column, char* out, size_t size) const;

    bool SetItemData(int row, uintptr_t data);
    uintptr_t GetItemData(int row) const;  // 0 for a bad row
    // First row after start (start -1: from row 0) holding data; -1 when none.
    int FindItemData(uintptr_t data, int start = -1) const;
    // The row whose item data has the record key (first in row order), -1 when
    // none or no key function. The key table is built on first use and after
    // many rows moved at once (DeleteMarked, DeleteItemAndChildren, cuts), so
    // a batch of lookups costs one build; single inserts, deletes and
    // SetItemData update it in place. Built only when a lookup asks for it.
    int FindRowByKey(uint32_t key) const;

    // Icon byte of image list slot + 1 (slot 0 or 1; slot -1, the glyph list,
    // is computed by the painter and ignored here). Setting repaints that icon
    // cell when asked.
    bool SetItemState(int row, int slot, int value, bool repaint = true);
    int GetItemState(int row, int slot) const;  // 0 for a bad row or slot
    // Sets the byte and repaints only the given sub-rectangle of the icon cell.
    bool SetItemStateMask(int row, int slot, int value, int x, int width, int y, int height);
    // First row after start whose byte in slot equals value; -1 when none.
    int NextItemState(int start, int slot, int value) const;

    // Caller flags. A change of kRowFlagBold or kRowFlagSubIcon on a hidden
    // reply updates its root's summary bits at once (UpdateThreadSummary).
    // SetItemFlags repaints the shown root for a hidden reply, else the row;
    // On and Off repaint the row.
    bool SetItemFlags(int row, uint8_t flags, bool repaint = false);
    bool SetItemFlagsOn(int row, uint8_t bits, bool repaint = false);
    bool SetItemFlagsOff(int row, uint8_t bits, bool repaint = false);
    int GetItemFlags(int row) const;  // 0 for a bad row
    bool SetItemColor(int row, int scheme, bool repaint = false);
    int GetItemTextColor(int row) const;  // the scheme; 0 for a bad row
    // Blanks before a column's text (columns 1-9, or every column outside tree
    // mode); the side table exists only once a list sets an indent.
    bool SetItemIndent(int row, int column, int blanks);
    int GetItemIndent(int row, int column) const;
    // Level (0 when tree mode is off or a bad row).
    int GetItemLevel(int row) const;
    // 1 when shown (always outside tree mode), 0 when hidden or a bad row.
    int GetItemShowState(int row) const;
    // 0 only for a root with replies that is not expanded, else 1.
    int GetItemExpandState(int row) const;
    // Display bits 6-10 shifted down: bit 0 has replies, 1 expanded, 2 shown,
    // 3 and 4 the summary bits. 0 for a bad row.
    int GetItemDisplayFlags(int row) const;
    // Everything the painter needs of one row; false for a bad row.
    bool GetRowInfo(int row, RowInfo* info) const;

    int CountShow() const;     // shown rows, O(1)
    int GetItemCount() const;  // rows
    int GetSelectedCount() const;
    int GetCurrentItem() const;  // the focus row, -1 when none or out of range
    // Makes the row the focus (-1 none); the window's clicks and keys use it.
    void SetCurrentItem(int row);
    int GetAnchorRow() const;  // anchor of range selection, -1 none
    void SetAnchorRow(int row);
    // First row not marked for delete whose column text sorts below text
    // (ascending false) or above it (ascending true): byte order when
    // caseSensitive, else ignoring case. -1 when none.
    int FindAlphabeticalInsertion(const char* text, bool caseSensitive, bool ascending, int column) const;
    // Mark slots 0-5 (-1 none); they follow inserts and deletes.
    void SetRowMark(int slot, int row);
    int GetRowMark(int slot) const;

    // ---- Tree helpers ---------------------------------------------------------
    int GetThreadRoot(int row) const;  // nearest row at level 0 at or above the row; -1 for a bad row
    int GetSubtreeEnd(int row) const;  // one past the last row of deeper level after the row
    // Recomputes the root's summary bits: each the OR of its bit over the rows
    // of the root's subtree while the root is collapsed, else cleared.
    void UpdateThreadSummary(int row);

    // ---- Selection -------------------------------------------------------------
    bool SelectItem(int row, bool on, bool repaint = false);
    // Clears every selection, selects the row alone and makes it focus and
    // anchor. A hidden row: with expand its root is expanded first, else the
    // nearest shown row above it is taken. margin >= 0 brings it into view.
    // Returns the row selected, -1 for a bad row (everything repainted).
    int SelectOneItem(int row, int margin = -1, bool expand = false);
    // SelectOneItem on the first selected row, when there is one.
    int SelectOnlyOne(int margin = -1, bool expand = false);
    // SelectOneItem with expand, then kRowNoteSelect (or kRowNoteSelectOther when plain is false).
    int ClickItem(int row, int margin);
    int ClickItemAs(int row, int margin, bool plain);
    // Selects or clears every row, repaints, notifies kRowNoteSelectAll.
    void SelectAll(bool on);
    // Clears every selection and the anchor.
    void UnselectAll();
    // Tree mode: every hidden row of the row's subtree takes the row's selected state.
    void SelectSubitems(int row);
    // Tree mode: when the last selected row is a collapsed root with replies,
    // selects its replies. Returns the row where the search stopped (0 when
    // nothing is selected or tree mode is off).
    int SelectHiddenReplies();
    bool IsThreadSelected(int row) const;
    // Next selected row after (forward) or before the row; with wholeThreads a
    // row also counts when its root is selected. -1 when none.
    int NextSelectedItem(int row, bool forward = true, bool wholeThreads = false) const;
    int NextSelection(int row) const;
    // Range selection from the anchor to the row (see the class comment of the
    // control): without keepOthers the rest is cleared; repaints the rows whose
    // state changed, widened to oldFocus; notify posts kRowNoteSelect.
    void ExtendSelection(int row, int oldFocus, bool keepOthers, bool notify);

    // ---- Tree -----------------------------------------------------------------
    // Expands a root with replies that is not expanded (nested rows with
    // replies expand too, each notifying kRowNoteExpand with the bit) and
    // brings the subtree into view.
    void Expand(int row);
    // Collapses the row's root; a focus inside the thread selects the root
    // alone and notifies kRowNoteSelectOther.
    void Collapse(int row);
    // Collapses an expanded root, else expands it; notifies kRowNoteExpand.
    void ToggleExpand(int row);
    void ExpandAll();
    void CollapseAll();

    // ---- Thread totals -----------------------------------------------------------
    // Columns with a total slot (0 or 1; -1 none) add their text, read as a
    // signed decimal number from at most its first 49 characters, into that
    // slot of their thread's totals.
    void SetColumnTotal(int column, int slot);
    int GetColumnTotalSlot(int column) const;
    // Totals on: the painter shows a collapsed root's totals in those columns.
    void EnableTotals(bool on);
    bool GetTotalsOn() const;
    // The totals of the row's thread, computed when asked and cached until a
    // row of the thread changes. False when totals are off or a bad row.
    bool SumThread(int row, int64_t totals[2]);

    // ---- Shown rows, top row and scrolling ------------------------------------------
    int GetTopRow() const;
    int GetTopShownIndex() const;
    // The row at a shown index, -1 when out of range (walk from the top row).
    int GetRowAtShownIndex(int index) const;
    // The shown index of a row (a hidden row: of the nearest shown row above); -1 for a bad row.
    int GetShownIndex(int row) const;
    // Next or previous shown row after / before the row; -1 when none.
    int NextShownRow(int row) const;
    int PrevShownRow(int row) const;
    // The screen line of a shown row (0 = top), -1 when hidden or off the page.
    int GetLineOfRow(int row) const;
    // The rows of screen lines firstLine.. firstLine + count - 1 into rows;
    // returns how many lines hold a row.
    int GetScreenRows(int firstLine, int count, int* rows) const;
    // Moves the top to a shown index (clamped to 0 .. CountShow - 1) and tells
    // the window (ScrollRows). Returns the move in shown rows.
    int ScrollToShownIndex(int index);
    // Moves the top by delta shown rows (clamped as above).
    int ScrollBy(int delta);
    // Scrolls back when the top shown index exceeds max(0, CountShow - page).
    void ClampScroll();
    // Brings the row into view with margin lines (at most half a page) above
    // or below it; a hidden row stands for the nearest shown row above.
    void EnsureVisible(int row, int margin);
    // After a rebuild: clears every selected bit, recounts the shown rows, puts
    // the top and anchor to the start, and updates the window's scroll range.
    // From another thread than the window's only the request is queued (with
    // no window attached the rows part is done at once).
    void UpdateScrollInfo();

    // ---- Window requests ---------------------------------------------------------
    // Window work, done at once on the window thread, else queued.
    void Refresh();
    void InvalidateList();
    void InvalidateRow(int row);
    void InvalidateFrom(int row);
    void InvalidateColumns(int row, uint32_t columnMask);
    // The icon cell of image list slot + 1 on the row's line (width 0: whole
    // cell). Repaints of several rows may be asked under one ItemLock.
    void InvalidateStateCell(int row, int slot, int x, int width, int y, int height);
    void UpdateVertScroll();
    void UpdateHorzScroll();
    // Window thread: carries out the queued requests in order, one at a time,
    // taking each under "RowList:csIrr" and releasing it before the work.
    void DrainRequests();
    // Requests waiting (for tests and diagnostics).
    size_t PendingRequests() const;

private:
    struct Totals
    {
        int64_t value[2] = {};
    };

    // Everything below is guarded by the item lock unless it says otherwise.
    void Enqueue(const IrrRequest& request);
    void WindowWork(const IrrRequest& request);
    void CarryOut(const IrrRequest& request);
    void Note(int code, int64_t value);
    void MarkRowsShifted(bool keepKeys = false);
    bool KeyTableValid() const;
    void KeyTableRemove(int row);
    void KeyTableShift(int from, int delta);
    void ForgetKeys();
    void CutTo(int count);
    void NormalizeTop();
    void ExpandRow(int row, bool bringIntoView);
    bool CollapseRow(int root);
    bool RecomputeSummary(int root);
    int RootOf(int row) const;
    int WalkShown(int fromRow, int steps) const;
    int ShownIndexOfShown(int row) const;
    size_t ColumnTextOf(int row, int column, char* out, size_t size) const;
    void BuildKeyTable() const;
    void ForgetTotals(int row);
    void InsertKey(int row) const;

    mutable NamedLock m_itemLock{"RowList:csItem"};
    mutable NamedLock m_irrLock{"RowList:csIrr"};
    std::atomic<std::thread::id> m_holder{};
    int m_depth = 0;
    char m_label[kRowLockLabelChars + 1] = {};
    std::atomic<std::thread::id> m_windowThread{};
    std::atomic<RowStoreWindow*> m_window{nullptr};
    const RowTextSource* m_source = nullptr;
    RowKeyFunction m_keyFunction = nullptr;

    std::vector<RowEntry> m_rows;
    std::vector<char*> m_texts;                        // owned texts, parallel to m_rows (empty with kRowOwnerTexts)
    std::vector<uint8_t> m_indents;                    // kRowColumns bytes a row, only once an indent is set
    mutable std::unordered_map<int, Totals> m_totals;  // cached thread totals by root row
    mutable std::vector<uint32_t> m_keyTable;          // open addressing: row + 1, 0 empty; empty when stale
    mutable size_t m_keyRows = 0;                      // rows the key table covers
    mutable size_t m_keyDuplicates = 0;                // rows left out of the table: their key was held
    int m_growStep = 100;
    uint32_t m_options = 0;
    bool m_treeMode = false;
    bool m_totalsOn = false;
    int8_t m_totalSlot[kRowColumns];
    int m_shown = 0;
    int m_selected = 0;
    int m_focus = -1;
    int m_anchor = -1;
    int m_marks[kRowMarkSlots];
    int m_top = 0;
    int m_topShown = 0;
    int m_page = 1;
    int m_tailRoot = -1;                           // root of the last row while rows are appended, else -1
    std::vector<std::pair<int, int64_t>> m_notes;  // collected while locked, delivered at the full release

    // Request queue, guarded by m_irrLock.
    std::vector<IrrRequest> m_requests;
    size_t m_requestHead = 0;
    bool m_drainPosted = false;
};
