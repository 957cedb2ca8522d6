// The row store's rules on one thread: inserting, deleting, tree, marks,
// summary bits, selection, texts, totals, record keys and clearing a list
// while the window pumps.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msglist/RowStore.h"

namespace {

// A window that records what it was asked to do.
class RecordingWindow : public RowStoreWindow
{
public:
    // One string per logged call, in call order. Tests clear it after building their rows, so that
    // it holds only what the action under test caused.
    std::vector<std::string> calls;
    // Runs inside PumpWaitingMessages, so a test can look at the store in the middle of a long
    // operation.
    std::function<void()> onPump;

    void InvalidateRow(int row) override { calls.push_back("row " + std::to_string(row)); }
    void InvalidateFrom(int row) override { calls.push_back("from " + std::to_string(row)); }
    void InvalidateList() override { calls.push_back("list"); }
    // The mask is logged in decimal with one bit per column: "columns 0 4" means column 2 of row
    // 0.
    void InvalidateColumns(int row, uint32_t mask) override
    {
        calls.push_back("columns " + std::to_string(row) + " " + std::to_string(mask));
    }
    void InvalidateStateCell(int row, int slot, int, int, int, int) override
    {
        calls.push_back("state " + std::to_string(row) + " " + std::to_string(slot));
    }
    void Refresh() override { calls.push_back("refresh"); }
    void UpdateVertScroll() override { calls.push_back("vscroll"); }
    void UpdateHorzScroll() override { calls.push_back("hscroll"); }
    void UpdateScrollInfo() override { calls.push_back("scrollinfo"); }
    void ScrollRows(int delta) override { calls.push_back("scroll " + std::to_string(delta)); }
    void Notify(int code, int64_t value) override
    {
        calls.push_back("note " + std::to_string(code) + " " + std::to_string(value));
    }
    void PostIrrDrain() override {}
    void PumpWaitingMessages() override
    {
        // Most tests set no callback, and calling an empty std::function throws.
        if (onPump) {
            onPump();
        }
    }
};

// Builds rows from a layout such as "a0x b1 c2": a name (the row's text and,
// from 1 on, its item data), its level and x for a row that starts expanded.
void AddRows(RowStore& store, const char* layout)
{
    // Items are split at single spaces and need a letter and a one-digit level. The x is searched
    // for in the whole item, so a row cannot be named x without also being expanded.
    const std::string text(layout);
    size_t at = 0;
    uintptr_t data = 1;
    while (at < text.size()) {
        // The last item has no space after it: find returns npos, and min turns that into the end
        // of the text. Then end + 1 lies past the size and the loop stops.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string item = text.substr(at, end - at);
        const std::string name(1, item[0]);
        const int level = item[1] - '0';
        const uint8_t flags = item.find('x') != std::string::npos ? kRowFlagExpanded : 0;
        // Rows are appended in layout order, so a reply must come after its root for its level to
        // attach it there.
        store.InsertItem(-1, name.c_str(), data++, flags, 0, 0, false, level);
        at = end + 1;
    }
}

// Each row as name, level, '+' shown or '-' hidden, then r (has replies),
// x (expanded), b and i (summary bits); then focus, marks 0 and 1 and the
// selected rows.
std::string Describe(const RowStore& store)
{
    std::string out;
    const int n = store.GetItemCount();
    std::string selected;
    for (int row = 0; row < n; ++row) {
        char name[8];
        // Only column 0 is read, so a row with the text "a\t1\t3" shows up as plain a.
        store.GetColumnText(row, 0, name, sizeof name);
        RowInfo info;
        store.GetRowInfo(row, &info);
        out += name;
        out += std::to_string(info.level);
        out += store.GetItemShowState(row) != 0 ? '+' : '-';
        out += (info.display & kRowHasReplies) != 0 ? "r" : "";
        // The expanded bit is printed by itself, since a row keeps it without replies: deleting
        // the only reply of an expanded a leaves "a0+x".
        out += (info.display & kRowExpanded) != 0 ? "x" : "";
        out += (info.display & kRowSummaryBold) != 0 ? "b" : "";
        out += (info.display & kRowSummaryIcon) != 0 ? "i" : "";
        out += ' ';
        if ((info.display & kRowSelected) != 0) {
            selected += name;
        }
    }
    out += "| f" + std::to_string(store.GetCurrentItem()) + " m" + std::to_string(store.GetRowMark(0)) + "," +
           std::to_string(store.GetRowMark(1)) + " s" + selected;
    return out;
}

// The counts the store keeps agree with its rows.
void ExpectConsistent(const RowStore& store)
{
    // Recounts shown and selected rows from the rows themselves, to catch a running count that an
    // insert, delete, expand or collapse failed to update.
    const int n = store.GetItemCount();
    int shown = 0;
    int selected = 0;
    const int top = store.GetTopRow();
    int shownBeforeTop = 0;
    for (int row = 0; row < n; ++row) {
        // Taken before the top row itself is added, so it counts the shown rows strictly above the
        // top, which is the top's shown index.
        if (row == top) {
            shownBeforeTop = shown;
        }
        shown += store.GetItemShowState(row);
        RowInfo info;
        store.GetRowInfo(row, &info);
        selected += (info.display & kRowSelected) != 0 ? 1 : 0;
    }
    EXPECT_EQ(store.CountShow(), shown);
    EXPECT_EQ(store.GetSelectedCount(), selected);
    // With no row shown there is no top row to check; GetTopRow still answers 0 for an empty list.
    if (shown > 0) {
        EXPECT_EQ(store.GetItemShowState(top), 1);
        EXPECT_EQ(store.GetTopShownIndex(), shownBeforeTop);
    }
}

// The rows are built from the layout, the action runs on them, then its return value and the
// Describe text of the whole store are compared.
struct EdgeCase
{
    const char* name;
    const char* rows;
    std::function<int(RowStore&)> action;
    int result;
    const char* after;
    // Set only where silence is the point. False does not demand a repaint, it just leaves the
    // calls unchecked.
    bool repaintsNothing = false;
};

TEST(RowStoreTest, EdgeCases)
{
    // In the expected texts, the first reply added under an expanded root is expanded itself,
    // though inserted with flags 0, and a second one is not. That is why b often carries an x that
    // its layout lacks.
    const EdgeCase cases[] = {
        {"insert at -1 appends", "a0 b0", [](RowStore& s) { return s.InsertItem(-1, "c", 9); }, 2,
         "a0+ b0+ c0+ | f-1 m-1,-1 s"},
        {"insert beyond the count appends", "a0 b0", [](RowStore& s) { return s.InsertItem(7, "c", 9); }, 2,
         "a0+ b0+ c0+ | f-1 m-1,-1 s"},
        {"insert at the focus with keep-focus takes the focus", "a0 b0 c0",
         [](RowStore& s) {
             // The focus is on b. With the last argument true it stays at index 1 and so lands on
             // the new row n; the next case leaves the argument out and the focus moves with b to
             // 2.
             s.SetCurrentItem(1);
             return s.InsertItem(1, "n", 9, 0, 0, 0, false, 0, 0, true);
         },
         1, "a0+ n0+ b0+ c0+ | f1 m-1,-1 s"},
        {"insert at the focus without keep-focus follows the old row", "a0 b0 c0",
         [](RowStore& s) {
             s.SetCurrentItem(1);
             return s.InsertItem(1, "n", 9);
         },
         1, "a0+ n0+ b0+ c0+ | f2 m-1,-1 s"},
        {"first reply under a shown expanded root is shown", "a0x",
         [](RowStore& s) { return s.InsertItem(-1, "b", 9, 0, 0, 0, false, 1); }, 1, "a0+rx b1+x | f-1 m-1,-1 s"},
        {"first reply under a collapsed root is hidden", "a0",
         [](RowStore& s) { return s.InsertItem(-1, "b", 9, 0, 0, 0, false, 1); }, 1, "a0+r b1- | f-1 m-1,-1 s"},
        {"deleting the only reply clears has replies", "a0x b1 c0", [](RowStore& s) { return s.DeleteItem(1); }, 1,
         "a0+x c0+ | f-1 m-1,-1 s"},
        {"deleting one of two replies keeps has replies", "a0x b1 c1", [](RowStore& s) { return s.DeleteItem(1); }, 1,
         "a0+rx c1+ | f-1 m-1,-1 s"},
        {"deleting a root promotes its replies and shows the new roots", "a0 b1 c2 d1",
         [](RowStore& s) { return s.DeleteItem(0); }, 1, "b0+r c1- d0+ | f-1 m-1,-1 s"},
        {"a mark on a deleted row keeps its index, later marks move up", "a0 b0 c0 d0",
         [](RowStore& s) {
             // Mark 0 sits on b, mark 1 on d. After b is gone index 1 is c, which mark 0 now
             // names, while mark 1 drops from 3 to 2 and still names d.
             s.SetRowMark(0, 1);
             s.SetRowMark(1, 3);
             return s.DeleteItem(1);
         },
         1, "a0+ c0+ d0+ | f-1 m1,2 s"},
        {"a mark on the deleted last row is cleared", "a0 b0",
         [](RowStore& s) {
             // After the delete one row is left, so index 1 would point past the end; the mark
             // becomes -1 instead.
             s.SetRowMark(0, 1);
             return s.DeleteItem(1);
         },
         1, "a0+ | f-1 m-1,-1 s"},
        {"bold on a hidden reply makes its collapsed root bold", "a0 b1 c1",
         [](RowStore& s) { return s.SetItemFlagsOn(1, kRowFlagBold); }, 1, "a0+rb b1- c1- | f-1 m-1,-1 s"},
        {"bold off on one reply keeps the root bold while another has it", "a0 b1 c1",
         [](RowStore& s) {
             // Both replies are bold first, so clearing one must look at the other replies again
             // rather than just clear the root's summary bit.
             s.SetItemFlagsOn(1, kRowFlagBold);
             s.SetItemFlagsOn(2, kRowFlagBold);
             return s.SetItemFlagsOff(1, kRowFlagBold);
         },
         1, "a0+rb b1- c1- | f-1 m-1,-1 s"},
        {"bold off on the last bold reply clears the root", "a0 b1 c1",
         [](RowStore& s) {
             // Two flags go on and one comes off. The sub-icon flag has to survive on the row and
             // in the root's summary, which ends as i without b.
             s.SetItemFlags(2, kRowFlagBold | kRowFlagSubIcon);
             s.SetItemFlagsOff(2, kRowFlagBold);
             return s.GetItemFlags(2);
         },
         kRowFlagSubIcon, "a0+ri b1- c1- | f-1 m-1,-1 s"},
        {"a hidden bold reply inserted marks its root", "a0",
         [](RowStore& s) { return s.InsertItem(-1, "b", 9, kRowFlagBold, 0, 0, false, 1); }, 1,
         "a0+rb b1- | f-1 m-1,-1 s"},
        {"expanding clears the summary and collapsing brings it back", "a0 b1",
         [](RowStore& s) {
             s.SetItemFlagsOn(1, kRowFlagBold);
             s.Expand(0);
             // Read before the collapse, as the summary bit is gone only while the replies can be
             // seen. Collapse(1) then names the reply, yet closes the whole thread at its root.
             const int expanded = s.GetItemDisplayFlags(0);
             s.Collapse(1);
             return expanded;
         },
         0x7, "a0+rb b1- | f-1 m-1,-1 s"},
        {"SetItemText with an equal text changes nothing", "a0 b0",
         [](RowStore& s) { return s.SetItemText(1, "b", true); }, 0, "a0+ b0+ | f-1 m-1,-1 s", true},
        {"SetItemText repaints only the changed columns", "a0",
         [](RowStore& s) {
             // The first call only sets up a text with three columns; the second differs from it
             // in the last column and returns 1 for a change.
             s.SetItemText(0, "a\t1\t2", false);
             return s.SetItemText(0, "a\t1\t3", true);
         },
         1, "a0+ | f-1 m-1,-1 s"},
        {"SelectOneItem on a hidden row with expand selects the row itself", "a0 b1 c1 d0",
         [](RowStore& s) { return s.SelectOneItem(2, 0, true); }, 2, "a0+rx b1+ c1+ d0+ | f2 m-1,-1 sc"},
        {"SelectOneItem on a hidden row without expand takes the shown row above", "a0 b1 c1 d0",
         [](RowStore& s) { return s.SelectOneItem(2, 0, false); }, 0, "a0+r b1- c1- d0+ | f0 m-1,-1 sa"},
        {"collapsing the thread holding the focus selects its root", "a0x b1 c0",
         [](RowStore& s) {
             // Collapsing hides b, and a hidden row may not keep the focus or the selection. Both
             // move to the root a, so one row is still selected.
             s.SelectOneItem(1);
             s.Collapse(1);
             return s.GetSelectedCount();
         },
         1, "a0+r b1-x c0+ | f0 m-1,-1 sa"},
        {"DeleteItemAndChildren removes the thread", "a0x b1 c2 d0",
         [](RowStore& s) { return s.DeleteItemAndChildren(0); }, 1, "d0+ | f-1 m-1,-1 s"},
        {"DeleteMarked removes marked rows and promotes their replies", "a0x b1 c1 d0x e1",
         [](RowStore& s) {
             // Row 4 is the last row, e. Three rows remain after the delete, so this mark is
             // cleared, while the focus stays at index 0 and lands on the promoted b.
             s.SetRowMark(0, 4);
             s.SetCurrentItem(0);
             // Marking neither removes nor moves a row, so index 4 in the next call still means e.
             // DeleteMarked then takes both out at once and returns 2.
             s.MarkForDelete(0);
             s.MarkForDelete(4);
             return s.DeleteMarked();
         },
         2, "b0+x c0+ d0+x | f0 m-1,-1 s"},
        {"DeleteMarked in a collapsed thread keeps the rest hidden and bold", "a0 b1 c1",
         [](RowStore& s) {
             // c is the bold reply and b the one removed. The root must still be collapsed
             // afterwards, with its summary bold worked out from c alone.
             s.SetItemFlagsOn(2, kRowFlagBold);
             s.MarkForDelete(1);
             return s.DeleteMarked();
         },
         1, "a0+rb c1- | f-1 m-1,-1 s"},
        {"SelectHiddenReplies selects the replies of the last selected collapsed root", "a0 b1 c1 d0",
         [](RowStore& s) {
             // Selecting a row this way leaves the focus alone, hence f-1 in the result although
             // three rows end up selected.
             s.SelectItem(0, true);
             return s.SelectHiddenReplies();
         },
         0, "a0+r b1- c1- d0+ | f-1 m-1,-1 sabc"},
    };
    for (const EdgeCase& edge : cases) {
        SCOPED_TRACE(edge.name);
        RowStore store;
        store.SetTreeMode(true);
        store.SetPageRows(10);
        RecordingWindow window;
        store.AttachWindow(&window);
        AddRows(store, edge.rows);
        // Building the rows calls the window too; without this the repaintsNothing case would fail
        // on the inserts.
        window.calls.clear();
        EXPECT_EQ(edge.action(store), edge.result);
        EXPECT_EQ(Describe(store), edge.after);
        if (edge.repaintsNothing) {
            EXPECT_TRUE(window.calls.empty());
        }
        ExpectConsistent(store);
    }
}

TEST(RowStoreTest, ChangedColumnsAndNotificationsReachTheWindow)
{
    RowStore store;
    store.SetTreeMode(true);
    RecordingWindow window;
    store.AttachWindow(&window);
    AddRows(store, "a0 b1");
    store.SetItemText(0, "a\t1\t2");
    window.calls.clear();
    store.SetItemText(0, "a\t1\t3", true);
    store.ToggleExpand(0);
    store.SelectOneItem(1);
    store.DeleteItem(1);
    // Keeps only notifications and column repaints. The rfind at position 0 is a prefix test.
    // Scroll and row repaints are left out, so the test does not fix their number or order.
    const std::vector<std::string> notes = [&] {
        std::vector<std::string> found;
        for (const std::string& call : window.calls) {
            if (call.rfind("note", 0) == 0 || call.rfind("columns", 0) == 0) {
                found.push_back(call);
            }
        }
        return found;
    }();
    // Mask 4 is 1 << 2, the one column that changed. The 8198 note packs the row number and the
    // new expanded state into one value. The order of the entries is compared as well.
    const std::vector<std::string> expected = {"columns 0 4", "note 8198 " + std::to_string(0 | kRowNoteExpandedBit),
                                               "note 8199 1"};
    EXPECT_EQ(notes, expected);
}

// An upper limit, so a smaller entry passes too. At 16 bytes a million rows take at most 16 MB of
// entries.
TEST(RowStoreTest, RowEntryIsSixteenBytes) { EXPECT_LE(sizeof(RowEntry), 16u); }

TEST(RowStoreTest, DeleteAllItemsDuringAPaintSeesAnEmptyList)
{
    RowStore store;
    store.SetPageRows(20);
    RecordingWindow window;
    store.AttachWindow(&window);
    for (int row = 0; row < 1000; ++row) {
        store.InsertItem(-1, ("row " + std::to_string(row)).c_str(), static_cast<uintptr_t>(row + 1));
    }
    // Focus, mark and scroll position get values other than their defaults, so that the checks in
    // the pump can tell they were reset before the window was pumped.
    store.SetCurrentItem(500);
    store.SetRowMark(0, 10);
    store.ScrollToShownIndex(300);

    // The pump stands for a paint: it reads what a paint reads.
    int pumps = 0;
    // Called from within DeleteAllItems while the old texts are still being freed. The list must
    // look empty by then, or a paint could read a text already gone.
    window.onPump = [&] {
        ++pumps;
        RowStore::ItemLock lock(store, "PaintLine");
        EXPECT_EQ(store.GetItemCount(), 0);
        EXPECT_EQ(store.CountShow(), 0);
        EXPECT_EQ(store.GetTopRow(), 0);
        EXPECT_EQ(store.GetCurrentItem(), -1);
        EXPECT_EQ(store.GetRowMark(0), -1);
        int rows[20];
        EXPECT_EQ(store.GetScreenRows(0, 20, rows), 0);
        EXPECT_EQ(store.GetItemTextPtr(0), nullptr);
    };
    store.DeleteAllItems(true);
    // One pump for each full kRowTextFreePump rows. The count also proves that the callback ran,
    // as otherwise none of its checks would have been made.
    EXPECT_EQ(pumps, 1000 / kRowTextFreePump);
    EXPECT_EQ(store.GetItemCount(), 0);
}

TEST(RowStoreTest, TotalsFollowTextChanges)
{
    RowStore store;
    store.SetTreeMode(true);
    // Column 1 of the tab-separated text feeds total 0, and column 2 feeds total 1 below.
    store.SetColumnTotal(1, 0);
    store.SetColumnTotal(2, 1);
    store.EnableTotals(true);
    store.InsertItem(-1, "a\t10\t1", 1);
    store.InsertItem(-1, "b\t5\t-3", 2, 0, 0, 0, false, 1);
    store.InsertItem(-1, "c\t7\tx", 3);
    int64_t totals[2];
    // Row 1 is the reply, but the sum covers its whole thread with the root: 10 + 5 = 15 and 1 - 3
    // = -2.
    ASSERT_TRUE(store.SumThread(1, totals));
    EXPECT_EQ(totals[0], 15);
    EXPECT_EQ(totals[1], -2);
    store.SetItemText(1, "b\t6\t-3");
    store.SumThread(0, totals);
    EXPECT_EQ(totals[0], 16);
    // The second thread is c alone: 7 in the first total, while the text x is not a number and
    // counts as 0.
    store.SumThread(2, totals);
    EXPECT_EQ(totals[0], 7);
    EXPECT_EQ(totals[1], 0);
    store.EnableTotals(false);
    EXPECT_FALSE(store.SumThread(0, totals));
}

// Owner texts: the store keeps none and asks the source.
class NameSource : public RowTextSource
{
public:
    // The row's item data is the index into this list, so names must be filled before a row's text
    // is asked for.
    std::vector<std::string> names;
    int ColumnCount() const override { return 2; }
    size_t GetColumnText(uintptr_t data, int column, char* out, size_t size) const override
    {
        const std::string text = column == 0 ? names[data] : std::to_string(data);
        // Leaves room for the terminating zero, which string::copy does not write. size must be at
        // least 1, as size - 1 would wrap round at 0.
        const size_t length = std::min(text.size(), size - 1);
        text.copy(out, length);
        out[length] = '\0';
        return length;
    }
};

TEST(RowStoreTest, OwnerTextsComeFromTheSource)
{
    NameSource source;
    source.names = {"delta", "Alpha", "charlie"};
    RowStore store(kRowOwnerTexts);
    store.SetTextSource(&source);
    for (uintptr_t data = 0; data < 3; ++data) {
        store.InsertItem(-1, nullptr, data);
    }
    char text[64];
    // The store joins the source's columns with tabs: name 1, then the data as text. Since it
    // holds no text of its own, GetItemTextPtr has nothing to point at.
    store.GetItemText(1, text, sizeof text);
    EXPECT_STREQ(text, "Alpha\t1");
    EXPECT_EQ(store.GetItemTextPtr(1), nullptr);
    struct
    {
        const char* text;
        bool caseSensitive;
        bool ascending;
        // The first row that sorts after the new text in the asked direction, or -1 if there is
        // none and the text belongs at the end. The rows here are not sorted, which makes the
        // first match visible.
        int row;
    } const finds[] = {
        {"bravo", false, true, 0},                              // "delta" sorts above "bravo"
        {"bravo", true, true, 0},  {"bravo", false, false, 1},  // "Alpha" below "bravo" ignoring case
        {"bravo", true, false, 1},                              // 'A' below 'b' in byte order
        {"zulu", false, true, -1},
    };
    for (const auto& find : finds) {
        SCOPED_TRACE(find.text);
        EXPECT_EQ(store.FindAlphabeticalInsertion(find.text, find.caseSensitive, find.ascending, 0), find.row);
    }
    // A row marked for deletion is skipped in the search: delta no longer counts, Alpha is below
    // bravo, so charlie at row 2 is the answer.
    store.MarkForDelete(0);
    EXPECT_EQ(store.FindAlphabeticalInsertion("bravo", false, true, 0), 2);
}

// Makes the key differ from both row and data, so mixing them up shows. As 7 is odd, different
// 32-bit data never share a key, even when the product wraps.
uint32_t KeyOf(uintptr_t data) { return static_cast<uint32_t>(data * 7); }

TEST(RowStoreTest, RecordKeysFollowInsertsAndDeletes)
{
    RowStore store(kRowOwnerTexts);
    store.SetKeyFunction(KeyOf);
    for (uintptr_t data = 1; data <= 100; ++data) {
        store.InsertItem(-1, nullptr, data);
    }
    // Data starts at 1 and rows at 0, so data 50 is at row 49.
    EXPECT_EQ(store.FindRowByKey(KeyOf(50)), 49);
    store.InsertItem(-1, nullptr, 101);  // an append keeps the table
    EXPECT_EQ(store.FindRowByKey(KeyOf(101)), 100);
    // Removes data 11, so the rows after it move up by one and data 50 goes from 49 to 48. The
    // insert at row 0 further down moves it back.
    store.DeleteItem(10);
    EXPECT_EQ(store.FindRowByKey(KeyOf(50)), 48);
    EXPECT_EQ(store.FindRowByKey(KeyOf(11)), -1);
    store.InsertItem(0, nullptr, 500);
    EXPECT_EQ(store.FindRowByKey(KeyOf(500)), 0);
    EXPECT_EQ(store.FindRowByKey(KeyOf(50)), 49);
    // Changing the data changes the key too: the old key must be forgotten as well as the new one
    // found.
    store.SetItemData(0, 600);
    EXPECT_EQ(store.FindRowByKey(KeyOf(500)), -1);
    EXPECT_EQ(store.FindRowByKey(KeyOf(600)), 0);
}

// The table follows single inserts, deletes and data changes without a
// rebuild; every answer must equal a plain search.
TEST(RowStoreTest, RecordKeysAgreeWithASearchThroughChanges)
{
    RowStore store(kRowOwnerTexts);
    store.SetKeyFunction(KeyOf);
    // Each insert or data change takes a fresh number, so no key occurs twice until the test adds
    // one on purpose.
    uintptr_t next = 1;
    for (; next <= 300; ++next) {
        store.InsertItem(-1, nullptr, next);
    }
    uint32_t seed = 12345;
    auto random = [&seed](int range) {
        // The fixed seed makes each run take the same steps, so a failing step number can be
        // reproduced. Unsigned overflow wraps by definition; the shift drops the low bits, which
        // repeat quickly in such a generator.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    for (int step = 0; step < 3000; ++step) {
        const int count = store.GetItemCount();
        switch (random(3)) {
        case 0: store.InsertItem(random(count + 1), nullptr, next++); break;
        case 1: store.DeleteItem(random(count)); break;
        default: store.SetItemData(random(count), next++); break;
        }
        // Runs from 1 to next, so it also hits data already deleted or replaced, and next itself,
        // not yet used. For those both searches must say -1.
        const uintptr_t probe = static_cast<uintptr_t>(random(static_cast<int>(next)) + 1);
        ASSERT_EQ(store.FindRowByKey(KeyOf(probe)), store.FindItemData(probe)) << "step " << step;
    }
    // A key held twice: the first row answers, then the other once it is gone.
    store.InsertItem(5, nullptr, 77777);
    // This insert pushes the first copy from row 5 to 6; deleting row 2 brings it back to 5. The
    // loop stays far below 77777, so there are just these two.
    store.InsertItem(2, nullptr, 77777);
    EXPECT_EQ(store.FindRowByKey(KeyOf(77777)), 2);
    store.DeleteItem(2);
    EXPECT_EQ(store.FindRowByKey(KeyOf(77777)), 5);
}

TEST(RowStoreTest, ScrollingWalksShownRows)
{
    RowStore store;
    store.SetTreeMode(true);
    store.SetPageRows(4);
    // Ten threads of a root and two hidden replies.
    for (int thread = 0; thread < 10; ++thread) {
        store.InsertItem(-1, "root", 1);
        store.InsertItem(-1, "reply", 2, 0, 0, 0, false, 1);
        store.InsertItem(-1, "reply", 3, 0, 0, 0, false, 1);
    }
    EXPECT_EQ(store.CountShow(), 10);
    // Each collapsed thread takes three rows but shows one, so shown index 7 is row 7 * 3 = 21.
    EXPECT_EQ(store.GetRowAtShownIndex(7), 21);
    EXPECT_EQ(store.GetShownIndex(22), 7);  // a hidden row counts as its root
    store.EnsureVisible(27, 1);
    EXPECT_EQ(store.GetTopShownIndex(), 6);
    EXPECT_EQ(store.GetTopRow(), 18);
    EXPECT_EQ(store.GetLineOfRow(27), 3);
    store.Expand(18);
    EXPECT_EQ(store.CountShow(), 12);
    int rows[4];
    ASSERT_EQ(store.GetScreenRows(0, 4, rows), 4);
    EXPECT_EQ(rows[0], 18);
    EXPECT_EQ(rows[3], 21);
    // Far past the end. With 12 rows shown and 4 on a page, the clamp brings the top back to 12 -
    // 4 = 8.
    store.ScrollToShownIndex(100);
    store.ClampScroll();
    EXPECT_EQ(store.GetTopShownIndex(), 8);
    // The top is now row 20, a reply in the thread being collapsed. Hiding it must move the top to
    // a row still shown, which ExpectConsistent checks.
    store.Collapse(19);
    ExpectConsistent(store);
    store.CollapseAll();
    store.ExpandAll();
    EXPECT_EQ(store.CountShow(), 30);
    ExpectConsistent(store);
    // Rows inserted before the top keep the screen where it is.
    const int top = store.GetTopRow();
    store.InsertItem(0, "first", 9);
    EXPECT_EQ(store.GetTopRow(), top + 1);
    ExpectConsistent(store);
}

TEST(RowStoreTest, RangeSelectionFromTheAnchor)
{
    RowStore store;
    store.SetPageRows(20);
    AddRows(store, "a0 b0 c0 d0 e0 f0");
    store.SelectOneItem(1);
    // The range runs from the anchor, row 1, to the first argument; the second is where the range
    // ended before. The next call passes 3 for that reason, and c and d drop out again.
    store.ExtendSelection(3, 1, false, false);
    EXPECT_EQ(Describe(store), "a0+ b0+ c0+ d0+ e0+ f0+ | f1 m-1,-1 sbcd");
    store.ExtendSelection(0, 3, false, false);
    EXPECT_EQ(Describe(store), "a0+ b0+ c0+ d0+ e0+ f0+ | f1 m-1,-1 sab");
    store.SelectItem(5, true);
    // With true the rows outside the new range stay selected, here a and f. The range is b to c,
    // so selecting row 5 has not moved the anchor from row 1.
    store.ExtendSelection(2, 0, true, false);
    EXPECT_EQ(Describe(store), "a0+ b0+ c0+ d0+ e0+ f0+ | f1 m-1,-1 sabcf");
    EXPECT_EQ(store.NextSelectedItem(2, true), 5);
    EXPECT_EQ(store.NextSelectedItem(5, false), 2);
    store.UnselectAll();
    EXPECT_EQ(store.GetSelectedCount(), 0);
    EXPECT_EQ(store.GetAnchorRow(), -1);
}

// Not timed: appending a million rows and counting the shown ones must not
// be quadratic, or this test would not end.
TEST(RowStoreTest, MillionRowsAppendAndCount)
{
    constexpr int kRows = 1000000;
    RowStore store(kRowOwnerTexts);
    store.SetTreeMode(true);
    store.SetKeyFunction(KeyOf);
    {
        // One lock spans the whole load and is released at the end of the block, before the store
        // is read.
        RowStore::ItemLock lock(store, "Load");
        for (int row = 0; row < kRows; ++row) {
            // Every tenth row is a root with nine replies, inserted without the expanded flag, so
            // only the 100000 roots are shown. Shown index 50000 is therefore row 500000.
            store.InsertItem(-1, nullptr, static_cast<uintptr_t>(row), 0, 0, 0, false, row % 10 == 0 ? 0 : 1);
        }
    }
    EXPECT_EQ(store.GetItemCount(), kRows);
    EXPECT_EQ(store.CountShow(), kRows / 10);
    EXPECT_EQ(store.GetRowAtShownIndex(kRows / 20), kRows / 2);
    EXPECT_EQ(store.FindRowByKey(KeyOf(777777)), 777777);
    // Marks rows 0, 3, 6 up to 999999, roots and replies alike. That is 333334 rows, hence the
    // rounding up in (kRows + 2) / 3, and 666666 are left.
    for (int row = 0; row < kRows; row += 3) {
        store.MarkForDelete(row);
    }
    store.DeleteMarked();
    EXPECT_EQ(store.GetItemCount(), kRows - (kRows + 2) / 3);
}

}  // namespace
