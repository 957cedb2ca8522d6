#pragma once
// The dispatcher's own state, shared by its files (Dispatcher.cpp,
// ConnectionThread.cpp). Lists under the request lock; counters as noted.
#include <atomic>
#include <chrono>
#include <cstdint>

class IgBase;
class Oig;
struct mrb;

struct DispatcherState
{
    // ---- Request lock ----
    mrb* pendingHead = nullptr;
    mrb* pendingTail = nullptr;
    mrb* masterHead = nullptr;
    mrb* masterTail = nullptr;
    int masterCount = 0;
    uint32_t nextSerial = 0;

    // ---- Atomics ----
    std::atomic<int32_t> pauseCount{0};  // counter lock for changes
    std::atomic<bool> rescan{false};
    std::atomic<int32_t> activeWork{0};
    std::atomic<int32_t> webFetches{0};
    std::atomic<int32_t> connectionThreads{0};
    std::atomic<int32_t> pendingCount{0};
    // Raised by the shutdown stop (KillDispatcher) before it walks the
    // sessions, lowered when the dispatcher starts again. A pass already
    // running when the stop came may still start a session after the walk:
    // that session is stopped as it is started.
    std::atomic<bool> stopping{false};
};

DispatcherState& Dispatch();

// Stops every running session (shutdown).
void StopAllDispatcherSessions();
// Waits until every connection thread has ended or the deadline passed;
// joins the ended ones. True when none is left.
bool WaitConnectionThreads(std::chrono::steady_clock::time_point deadline);
// The request layer's withdrawal and question (RequestDispatch), request lock held.
bool WithdrawDispatcherDownloads(IgBase* group, Oig* context, int32_t record, bool keep, int userStop);
bool IsDispatcherDownloading(IgBase* group, Oig* context, int32_t record);
