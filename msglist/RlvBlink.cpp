/*
 * Animates the icons of downloading and combining rows from a worker thread. Loop waits, idles
 * while there is nothing to animate, then takes the request lock and calls Cycle. Cycle takes the
 * list-view lock inside it, sets the next images and gathers the rectangles on screen for one
 * repaint request. The owner and the thread share one state object, through which Start and Stop
 * steer the loop and learn that it has ended.
 */
#include "msglist/RlvBlink.h"

#include "core/ManualEvent.h"
#include "core/ProgramFlags.h"
#include "core/WorkerThread.h"
#include "download/Multipart.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "requests/RequestLock.h"

namespace {

// The wait between cycles, not their period: the time for the locks and the cycle itself comes on
// top.
constexpr unsigned kCycleMs = 80;
constexpr unsigned kIdleStepMs = 100;
// A finished combine keeps its animation this long (a queued row longer).
constexpr double kCombineLinger = 2.5;
constexpr double kCombineLingerQueued = 12.5;

}  // namespace

bool RowAnimationHost::IsDispatchPaused() { return AreDownloadsPaused(); }

double RowAnimationHost::Now() { return GetCombineClock(); }

// Everything the thread uses besides its host: kept alive by the thread
// itself, so an owner that gives up on the join frees nothing it reads.
struct RlvBlink::Shared
{
    explicit Shared(RowAnimationHost& h) : host(h) {}
    // Only referenced: the thread keeps this state alive but not the host, which must outlive the
    // loop, even after a Stop that returned false.
    RowAnimationHost& host;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    ManualEvent stopEvent;
    ManualEvent ended;
    WorkerThread thread;  // its task holds this state until it returns
    std::atomic<int> downloadPhase{kDownloadPhaseFirst};
    std::atomic<int> combinePhase{kCombinePhaseFirst};
    bool firstRound = true;
    std::atomic<int64_t> cycles{0};
    std::atomic<int64_t> repaintRects{0};
    std::atomic<int64_t> repaintRequests{0};

    bool ShouldEnd() const
    {
        return stop.load(std::memory_order_acquire) || g_Stopping.load(std::memory_order_acquire);
    }
    void Loop();
    void Cycle();
};

namespace {

// Carries the cycle's values through the void pointer of FilterCombines, whose callback captures
// nothing.
struct CombinePass
{
    RlvBlink::Shared* shared;
    IgBase* group;
    double now;
    uint8_t phase;
    std::vector<AnimatedRect>* rects;
};

}  // namespace

void RlvBlink::Shared::Cycle()
{
    RowListViewHold listHold("RlvBlink", false);
    host.BeginLongOperation();
    const int64_t cycle = cycles.fetch_add(1) + 1;

    // Steps every cycle, downloads or not, so all downloading rows show the same image.
    int download = downloadPhase.load() + 1;
    if (download > kDownloadPhaseLast)
        download = kDownloadPhaseFirst;
    downloadPhase.store(download);

    std::vector<AnimatedRect> rects;
    IgBase* group = host.GetShownGroup();

    std::vector<int32_t> records;
    if (group != nullptr)
        host.CollectDownloadingRecords(records);
    for (const int32_t record : records) {
        const int row = host.FindRowOfRecord(record);
        uint32_t status = 0;
        bool available = false;
        uint8_t icon = 0;
        if (row < 0 || !host.GetRowState(row, &status, &available, &icon))
            continue;
        if ((status & kStatusHeaderOnly) == 0 || !available)
            continue;
        // Rows showing an icon outside this range are left alone; 0 and the images from the first
        // download phase to the first combine phase may be replaced.
        if (icon != 0 && (icon < kDownloadPhaseFirst || icon > kCombinePhaseFirst))
            continue;
        // Set for rows off the screen too, so they are right when scrolled into view; only visible
        // ones need a repaint.
        host.SetFirstIcon(row, static_cast<uint8_t>(download));
        if (host.IsRowOnScreen(row)) {
            AnimatedRect rect = kDownloadRect;
            rect.row = row;
            rects.push_back(rect);
        }
    }

    // The combine phase waits at its first image while nothing is combined;
    // it steps every cycle in its first round and every second cycle after.
    int combine = combinePhase.load();
    // Keeps every entry and so only counts them, other groups' included; the phase must be settled
    // before the second pass draws with it.
    const int entries = FilterCombines([](const CombineInfo&, void*) { return true; }, nullptr);
    if (entries == 0) {
        combine = kCombinePhaseFirst;
        firstRound = true;
    } else if (firstRound || cycle % 2 == 0) {
        // After the last image the phase returns to the second one, not the first, which is kept
        // for the idle state. From then on only even cycles step it, so an image lasts two cycles.
        if (++combine > kCombinePhaseLast) {
            combine = kCombinePhaseFirst + 1;
            firstRound = false;
        }
    }
    combinePhase.store(combine);

    // The clock is read once, so every entry is measured against the same moment.
    CombinePass pass{this, group, host.Now(), static_cast<uint8_t>(combine), &rects};
    FilterCombines(
        [](const CombineInfo& entry, void* user) {
            CombinePass& p = *static_cast<CombinePass*>(user);
            RowAnimationHost& h = p.shared->host;
            const int row = entry.group == p.group && p.group != nullptr ? h.FindRowOfRecord(entry.head) : -1;
            uint32_t status = 0;
            bool available = false;
            uint8_t icon = 0;
            if (row < 0 || !h.GetRowState(row, &status, &available, &icon))
                return entry.endTime == 0;  // another group's, or without a row: kept while combining
            const bool queued = (status & kStatusQueued) != 0;
            // An entry with endTime 100 keeps its animation while the clock is below 102.5, or
            // below 112.5 if its row is queued.
            if (entry.endTime == 0 || entry.endTime > p.now - kCombineLinger ||
                (queued && entry.endTime > p.now - kCombineLingerQueued)) {
                h.SetFirstIcon(row, p.phase);
                if (h.IsRowOnScreen(row)) {
                    AnimatedRect rect = kCombineRect;
                    rect.row = row;
                    p.rects->push_back(rect);
                }
                return true;
            }
            // The row gets its own icons back before the entry is dropped, since later cycles
            // would no longer find the row through it.
            h.RestoreRowIcons(row);
            return false;
        },
        &pass);

    host.EndLongOperation();
    // Released before the repaint request, so the host is not called with the list-view lock held;
    // the request lock stays with the caller.
    listHold.Release();
    if (!rects.empty()) {
        repaintRects.fetch_add(static_cast<int64_t>(rects.size()));
        repaintRequests.fetch_add(1);
        host.RequestRepaint(rects);
    }
}

void RlvBlink::Shared::Loop()
{
    SetRowAnimationThread();
    while (!ShouldEnd()) {
        stopEvent.Wait(false, kCycleMs);
        if (ShouldEnd())
            break;
        // Nothing to animate: look again every 100 ms without the request lock.
        bool idle = false;
        while (!ShouldEnd() && (!host.IsListReady() || host.IsDispatchPaused() || host.GetShownGroup() == nullptr)) {
            idle = true;
            stopEvent.Wait(false, kIdleStepMs);
        }
        if (ShouldEnd())
            break;
        // After idling, a full cycle wait and fresh checks come before any lock is taken.
        if (idle)
            continue;
        if (!LockMrbForRowAnimation(stop))
            break;
        // Takes over the lock just obtained and releases it at the end of each round, also when
        // the loop breaks off.
        const MrbHold requestHold = MrbHold::Adopt();
        if (ShouldEnd())
            break;
        Cycle();
    }
    ClearRowAnimationThread();
    // Cleared before the event is set, so whoever wakes from ended already finds IsRunning false.
    running.store(false, std::memory_order_release);
    ended.Set();
}

RlvBlink::RlvBlink(RowAnimationHost& host) : m_shared(std::make_shared<Shared>(host)) {}

RlvBlink::~RlvBlink()
{
    if (IsRunning() || m_shared->thread.IsStarted())
        (void)Stop();
}

bool RlvBlink::Start()
{
    // After a Stop that timed out, running stays true until the old loop ends, so no second loop
    // can start on the same state.
    if (m_shared->running.load() || m_shared->thread.IsStarted())
        return false;
    m_shared->stop.store(false);
    m_shared->stopEvent.Reset();
    m_shared->ended.Reset();
    // Set before the thread starts: a loop that ended at once would otherwise clear the flag first
    // and leave it true for good.
    m_shared->running.store(true);
    std::shared_ptr<Shared> shared = m_shared;
    if (!m_shared->thread.Start("RlvBlink", [shared] { shared->Loop(); })) {
        m_shared->running.store(false);
        return false;
    }
    return true;
}

bool RlvBlink::Stop(unsigned deadlineMs)
{
    Shared& shared = *m_shared;
    shared.stop.store(true, std::memory_order_release);
    // The flag goes first, so a loop woken by either event already sees it.
    shared.stopEvent.Set();
    GetRowAnimationWakeEvent().Set();
    if (!shared.thread.IsStarted())
        return true;
    if (!shared.ended.Wait(false, deadlineMs == 0 ? 1 : deadlineMs)) {
        // Left to end by itself: the task keeps the shared state alive.
        shared.thread.Detach();
        return false;
    }
    shared.thread.Join();
    return true;
}

bool RlvBlink::IsRunning() const { return m_shared->running.load(std::memory_order_acquire); }

// Takes no request lock itself, unlike a round of Loop; the caller must already hold it.
void RlvBlink::RunCycleLocked() { m_shared->Cycle(); }

int RlvBlink::GetDownloadPhase() const { return m_shared->downloadPhase.load(); }

int RlvBlink::GetCombinePhase() const { return m_shared->combinePhase.load(); }

int64_t RlvBlink::GetCycles() const { return m_shared->cycles.load(); }

int64_t RlvBlink::GetRepaintRects() const { return m_shared->repaintRects.load(); }

int64_t RlvBlink::GetRepaintRequests() const { return m_shared->repaintRequests.load(); }
