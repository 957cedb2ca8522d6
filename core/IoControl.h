#pragma once
// Disk admission control. Every file operation of the program is bracketed by
// IOstart(label) and IOend, and at most the configured number of them (setting
// 516, default 2) run at once, so many workers never swamp the disk together.
// The window thread is counted but never made to wait.
//
// Lock order: "IoControl:IOcs" (admission state) before "IoControl:IOsyncCS"
// (pool of wait records); neither is held across a disk operation.
#include <cstdint>

class MsgBase;

// Longest caller label kept in a wait record (the rest is cut).
constexpr int kIoLabelSize = 60;
// A waiter wakes this often with no IOend in between, counts a wake-up and waits
// again: a time-out alone never admits.
constexpr unsigned kIoWaitSliceMs = 40000;

// Admits one file operation of the calling thread, waiting while the limit is
// reached. Pair every call with one IOend on the same thread; do not nest.
void IOstart(const char* label);
// Ends the calling thread's admitted operation and wakes as many waiters as
// there are free slots. A worker's IOend without IOstart changes nothing.
void IOend();

// Brackets one operation for the lifetime of the object.
class IoScope
{
public:
    explicit IoScope(const char* label) { IOstart(label); }
    ~IoScope() { IOend(); }
    IoScope(const IoScope&) = delete;
    IoScope& operator=(const IoScope&) = delete;
};

// Frees every pooled wait record; called once at shutdown after the workers ended.
void FreeAllIOsync();

// Counters since program start, for the task statistics ("I/O = %d/%d",
// "Background aborts = %d").
struct IoStatistics
{
    int64_t workerRequests;  // IOstart calls of worker threads
    int64_t windowRequests;  // IOstart calls of the window thread
    int64_t waitedRequests;  // worker requests that had to queue
    int64_t wakeups;         // returns from a waiter's event wait
    int waitingNow;          // workers queued at this moment
    int highestWaiting;
    int activeNow;  // admitted operations, the window thread's included
    int highestActive;
    int64_t backgroundRefusals;  // IsQuietForBackground answers of false
};
IoStatistics GetIoStatistics();
int GetIoActiveCount();
int GetIoWaitingCount();
int64_t GetBackgroundAborts();

// Whether a background step may run now: false (and one refusal counted) when
// base's record file has had a lock waiter for more than 8 s, or when more than
// 20 downloaded parts wait in memory. base may be null.
bool IsQuietForBackground(MsgBase* base);

// Where IsQuietForBackground reads its two measures; the message store and the
// message pool install theirs at start-up. Null functions read as 0.
using LockWaitSecondsFn = double (*)(MsgBase* base);
using PartsInMemoryFn = int (*)();
void SetBackgroundQuietSources(LockWaitSecondsFn lockWaitSeconds, PartsInMemoryFn partsInMemory);

// Test seam: a shorter waiter slice than kIoWaitSliceMs (0 restores it).
void SetIoWaitSliceMs(unsigned ms);
