// The row store under several threads: workers change rows while the window
// thread (the test thread) paints, and the window work a worker asks for is
// carried out on the window thread, in order, only once it drains.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "msglist/RowStore.h"

namespace {

// Records the calls of the window thread; any call on another thread (but
// PostIrrDrain) is counted as a fault.
class ThreadCheckingWindow : public RowStoreWindow
{
public:
    // With a store given, Refresh calls back into it, so a refresh during DrainRequests re-enters
    // the store on the window thread.
    explicit ThreadCheckingWindow(RowStore* store = nullptr) : m_store(store) {}

    // Has no lock of its own: Call returns before touching it on a foreign thread, so just the
    // constructing thread reads and writes it.
    std::vector<std::string> calls;
    // Atomic because a worker's request may post the drain from its own thread.
    std::atomic<int> drainPosts{0};
    std::atomic<int> offThreadCalls{0};
    bool record = true;

    void InvalidateRow(int row) override { Call("row " + std::to_string(row)); }
    void InvalidateFrom(int row) override { Call("from " + std::to_string(row)); }
    void InvalidateList() override { Call("list"); }
    void InvalidateColumns(int row, uint32_t mask) override
    {
        Call("columns " + std::to_string(row) + " " + std::to_string(mask));
    }
    void InvalidateStateCell(int row, int slot, int, int, int, int) override
    {
        Call("state " + std::to_string(row) + " " + std::to_string(slot));
    }
    void Refresh() override
    {
        Call("refresh");
        if (m_store != nullptr) {
            m_store->ClampScroll();
        }
    }
    void UpdateVertScroll() override { Call("vscroll"); }
    void UpdateHorzScroll() override { Call("hscroll"); }
    void UpdateScrollInfo() override { Call("scrollinfo"); }
    void ScrollRows(int delta) override { Call("scroll " + std::to_string(delta)); }
    void Notify(int code, int64_t value) override
    {
        Call("note " + std::to_string(code) + " " + std::to_string(value));
    }
    void PostIrrDrain() override { drainPosts.fetch_add(1); }

private:
    void Call(std::string text)
    {
        // The thread test comes before the push_back, so a stray call from a worker is counted
        // without racing on the vector.
        if (std::this_thread::get_id() != m_thread) {
            offThreadCalls.fetch_add(1);
            return;
        }
        if (record) {
            calls.push_back(std::move(text));
        }
    }

    RowStore* m_store;
    // Taken when the window is constructed, so the object has to be created on the thread that
    // will drain the store.
    std::thread::id m_thread = std::this_thread::get_id();
};

// A single worker makes six store calls and is joined before anything is checked, so the test
// thread sees a settled queue. Nothing may reach the window until DrainRequests runs here.
TEST(RowStoreThreadsTest, WorkerWindowWorkWaitsForTheDrain)
{
    RowStore store;
    store.SetPageRows(10);
    ThreadCheckingWindow window;
    store.AttachWindow(&window);

    std::thread worker([&] {
        store.InsertItem(-1, "a", 1, 0, 0, 0, true);
        store.InvalidateRow(0);
        store.SetItemState(0, 0, 3, true);
        store.SelectOneItem(0);
        store.ClickItem(0, -1);
        store.Refresh();
    });
    worker.join();
    EXPECT_TRUE(window.calls.empty());
    // Six calls queue several requests but ask for one drain: a post is due only when no drain is
    // already outstanding.
    EXPECT_EQ(window.drainPosts.load(), 1);
    EXPECT_GT(store.PendingRequests(), 0u);

    store.DrainRequests();
    // The entries follow the order of the worker's calls, from the insert's "from 0" to the final
    // "refresh". "row 0" is expected twice, so the later request must not be folded into the
    // earlier one.
    const std::vector<std::string> expected = {"from 0", "vscroll",     "row 0",  "state 0 0",
                                               "row 0",  "note 8192 0", "refresh"};
    EXPECT_EQ(window.calls, expected);
    EXPECT_EQ(store.PendingRequests(), 0u);

    // The next batch asks for one more drain.
    std::thread again([&] { store.InvalidateList(); });
    again.join();
    EXPECT_EQ(window.drainPosts.load(), 2);
    store.DrainRequests();
    EXPECT_EQ(window.calls.back(), "list");
    EXPECT_EQ(window.offThreadCalls.load(), 0);
}

// Keeps the low 32 bits. The largest value used, worker 7's reply 149, is 0x78095, so no two rows
// of the test share a key.
uint32_t KeyOf(uintptr_t data) { return static_cast<uint32_t>(data); }

// Each worker inserts 150 threads of two rows, changes them and removes two of every three, while
// the test thread drains, paints and scrolls. Row numbers shift all the time, so workers find
// their rows by key and hold an ItemLock for as long as they use a number.
TEST(RowStoreThreadsTest, EightWorkersChangeRowsWhileTheWindowPaints)
{
    constexpr int kWorkers = 8;
    // Must stay below 0x8000, the bit that tells a reply's data from its root's.
    constexpr int kThreadsEach = 150;
    constexpr int kPage = 30;
    RowStore store;
    store.SetTreeMode(true);
    store.SetPageRows(kPage);
    store.SetKeyFunction(KeyOf);
    store.SetColumnTotal(1, 0);
    store.EnableTotals(true);
    ThreadCheckingWindow window(&store);
    // The thread check still runs, but the call list does not grow over a run of unknown length.
    window.record = false;
    store.AttachWindow(&window);

    std::atomic<int> finished{0};
    std::atomic<int> kept{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is captured by value because the loop changes it; everything else is shared by
        // reference and outlives the workers, which are joined below.
        workers.emplace_back([&, w] {
            int mine = 0;
            for (int i = 0; i < kThreadsEach; ++i) {
                const uintptr_t root = static_cast<uintptr_t>(w) << 16 | static_cast<uintptr_t>(i);
                const uintptr_t reply = root | 0x8000;
                {
                    // A thread is a root with its reply right after it.
                    RowStore::ItemLock lock(store, "worker insert");
                    // Even rounds append and odd ones insert at the top, which moves the existing
                    // rows down. One lock spans both inserts, since another worker's insert in
                    // between would make "at + 1" point elsewhere.
                    const int at = store.InsertItem(i % 2 == 0 ? -1 : 0, "root\t1", root, 0, 0, 0, true, 0);
                    store.InsertItem(at + 1, "reply\t2", reply, 0, 0, 0, true, 1);
                }
                {
                    // The lock was released after the insert, so the row number has to be looked
                    // up again and used under this new lock.
                    RowStore::ItemLock lock(store, "worker change");
                    const int row = store.FindRowByKey(KeyOf(reply));
                    EXPECT_GE(row, 0);
                    store.SetItemText(row, "reply changed\t5", true);
                    store.SetItemFlagsOn(row, kRowFlagBold, true);
                    store.SetItemStateMask(store.FindRowByKey(KeyOf(root)), 0, i % 5, 0, 4, 0, 4);
                }
                switch (i % 3) {
                case 0: {
                    RowStore::ItemLock lock(store, "worker delete");
                    store.DeleteItemAndChildren(store.FindRowByKey(KeyOf(root)), true);
                    break;
                }
                case 1: {
                    // Both rows are marked and removed under one lock, so another worker's
                    // DeleteMarked cannot meet a half-marked thread.
                    RowStore::ItemLock lock(store, "worker mark");
                    store.MarkForDelete(store.FindRowByKey(KeyOf(root)));
                    store.MarkForDelete(store.FindRowByKey(KeyOf(reply)));
                    store.DeleteMarked();
                    break;
                }
                default: ++mine; break;
                }
            }
            kept.fetch_add(mine);
            finished.fetch_add(1);
        });
    }

    // The window thread: drain, paint what is on screen, scroll and expand.
    int round = 0;
    while (finished.load() < kWorkers) {
        store.DrainRequests();
        {
            // Held for the whole paint: the row numbers in rows and the text pointer in info are
            // used after the calls that return them, and a worker could delete those rows
            // meanwhile.
            RowStore::ItemLock lock(store, "PaintLine");
            int rows[kPage];
            const int lines = store.GetScreenRows(0, kPage, rows);
            for (int line = 0; line < lines; ++line) {
                RowInfo info;
                if (!store.GetRowInfo(rows[line], &info) || info.text == nullptr) {
                    // A non-fatal failure on purpose: a fatal assertion would return from the test
                    // with workers still joinable, and destroying those ends the process.
                    ADD_FAILURE() << "screen row " << rows[line] << " unreadable";
                    continue;
                }
                EXPECT_GT(std::strlen(info.text), 0u);
                if (info.glyph == 2) {
                    int64_t totals[2];
                    store.SumThread(rows[line], totals);
                }
            }
        }
        // round is raised first, so round 1 scrolls by 7, 2 selects, 3 clamps, 4 toggles and 5
        // scrolls by -3, a net 4 rows down every eight rounds.
        switch (++round % 4) {
        case 0: store.ToggleExpand(store.GetTopRow()); break;
        case 1: store.ScrollBy(round % 8 == 1 ? 7 : -3); break;
        case 2: store.SelectOneItem(store.GetRowAtShownIndex(store.CountShow() / 2), 2, true); break;
        default: store.ClampScroll(); break;
        }
        std::this_thread::yield();
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Carries out what the workers queued after the loop's last drain.
    store.DrainRequests();

    EXPECT_EQ(window.offThreadCalls.load(), 0);
    // Rounds with i % 3 == 2 are kept, 50 per worker, so 400 threads or 800 rows should remain.
    EXPECT_EQ(store.GetItemCount(), kept.load() * 2);
    int shown = 0;
    for (int row = 0; row < store.GetItemCount(); ++row) {
        shown += store.GetItemShowState(row);
    }
    // The toggles may have collapsed some threads, so the shown count is compared with a recount
    // instead of a fixed number.
    EXPECT_EQ(store.CountShow(), shown);
    for (int w = 0; w < kWorkers; ++w) {
        for (int i = 0; i < kThreadsEach; ++i) {
            const uintptr_t root = static_cast<uintptr_t>(w) << 16 | static_cast<uintptr_t>(i);
            const int row = store.FindRowByKey(KeyOf(root));
            EXPECT_EQ(row >= 0, i % 3 == 2);
            if (row >= 0) {
                // Each surviving reply must still directly follow its root after all the inserts
                // and deletions around it.
                EXPECT_EQ(store.GetItemData(row + 1), root | 0x8000);
                EXPECT_EQ(store.GetItemLevel(row + 1), 1);
            }
        }
    }
}

}  // namespace
