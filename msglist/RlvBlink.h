#pragma once
// RlvBlink: the row animation thread. Every 80 ms it steps the download
// phase (icons 9 to 20) and the combine phase (23 to 28), puts the phase into
// the first icon of the rows whose message a connection of the shown group is
// downloading or the combiner is joining, and asks the window thread for one
// repaint per cycle covering only the animated rectangles of rows on screen.
// It frees combine entries that ended (2.5 s after their end, 12.5 s for a
// queued row; at once for another group's).
//
// Lock order: the request lock (LockMrbForRowAnimation), then the list-view
// lock; it never waits for the window thread.
//
// Ending: Stop() raises the stop request and sets the wake event, then joins
// within a deadline. The thread reads its stop request and the program's
// stopping flag, never the view's memory for liveness; when the join misses
// the deadline the thread keeps its own state alive and the owner must free
// nothing the thread uses (its host).
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class IgBase;

// A rectangle to repaint, in the icon cell of the first icon column of a row.
struct AnimatedRect
{
    int row = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// The download phase repaints 7 x 9 pixels at (5, 5), the combine phase
// 11 x 11 at (3, 4).
constexpr AnimatedRect kDownloadRect{0, 5, 5, 7, 9};
constexpr AnimatedRect kCombineRect{0, 3, 4, 11, 11};

constexpr int kDownloadPhaseFirst = 9;
constexpr int kDownloadPhaseLast = 20;
constexpr int kCombinePhaseFirst = 23;
constexpr int kCombinePhaseLast = 28;

// What the thread asks of the list. Called on the animation thread with the
// request lock held; the row calls also with the list-view lock held.
class RowAnimationHost
{
public:
    virtual ~RowAnimationHost() = default;
    virtual bool IsListReady() = 0;
    // The shown group; null while none is shown.
    virtual IgBase* GetShownGroup() = 0;
    // Whether the dispatcher is paused (default: the program's download pause).
    virtual bool IsDispatchPaused();
    // Records the shown group's connection sessions work on: sessions not
    // stopped, records other than their two finished ones.
    virtual void CollectDownloadingRecords(std::vector<int32_t>& records) = 0;
    // The row of record, -1 when it has none.
    virtual int FindRowOfRecord(int32_t record) = 0;
    // The row's combined status, availability and first icon; false when the
    // row is gone.
    virtual bool GetRowState(int row, uint32_t* status, bool* available, uint8_t* firstIcon) = 0;
    // Changes the row's first icon byte (under the row store's item lock),
    // without a repaint.
    virtual void SetFirstIcon(int row, uint8_t icon) = 0;
    // Sets both icons, style and colour from the row's status.
    virtual void RestoreRowIcons(int row) = 0;
    virtual bool IsRowOnScreen(int row) = 0;
    // Queues one repaint of rects for the window thread (never waits for it).
    virtual void RequestRepaint(const std::vector<AnimatedRect>& rects) = 0;
    // The list's long-operation count, raised for the cycle's row work.
    virtual void BeginLongOperation() {}
    virtual void EndLongOperation() {}
    // Seconds on the combine registry's scale.
    virtual double Now();
};

class RlvBlink
{
public:
    explicit RlvBlink(RowAnimationHost& host);
    // Stops with the default deadline when still running.
    ~RlvBlink();
    RlvBlink(const RlvBlink&) = delete;
    RlvBlink& operator=(const RlvBlink&) = delete;

    // Starts the thread (normal priority). False when it runs already.
    bool Start();
    // Raises the stop request, wakes the thread and joins it within
    // deadlineMs. False when the thread did not end in time: it is left to end
    // by itself, and its host must stay alive.
    [[nodiscard]] bool Stop(unsigned deadlineMs = 2000);
    bool IsRunning() const;

    // One cycle's work with the request lock already held by the caller (the
    // thread's loop, and tests single-stepping it): steps the phases, animates
    // the rows, frees ended combine entries and asks one repaint.
    void RunCycleLocked();

    int GetDownloadPhase() const;
    int GetCombinePhase() const;
    int64_t GetCycles() const;
    // Rectangles asked for in all, and repaint requests made.
    int64_t GetRepaintRects() const;
    int64_t GetRepaintRequests() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
