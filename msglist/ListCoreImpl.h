#pragma once
// The parts of ListCore that its own files share: the deferred-input host,
// the request-lock hooks, the row texts and keys, the rebuild rule and the
// per-group marks.
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "msglist/DeferredInput.h"
#include "msglist/DisplayFilter.h"
#include "msglist/ListCore.h"
#include "msglist/ListRules.h"
#include "msglist/RowStore.h"
#include "msglist/requests/RequestLock.h"

struct ListCore::Impl : public DeferredInputHost, public RequestLockHooks, public RowTextSource
{
    Impl(ListCore& owner, ListClock& clockIn) : core(owner), clock(clockIn), rule(clockIn), input(*this) {}

    // DeferredInputHost
    bool IsShownBaseBusy() override;
    const CFio* GetShownBaseFile() override;
    void ReserveShownBase() override;
    void EndShownBaseReservation() override;
    const CFio* GetPendingDrainFile() override;
    void RunPendingDrain() override;
    void DispatchPending(const PendingMessage& message) override;

    // RequestLockHooks
    void PostDrainRetry() override;
    void ProcessPendingMessages() override;

    // RowTextSource: the columns of the descriptor's own row text.
    int ColumnCount() const override;
    size_t GetColumnText(uintptr_t data, int column, char* out, size_t size) const override;
    static uint32_t RecordKey(uintptr_t data);

    // The server's display name of a subscribed newsgroup, and its newsgroup name.
    void ServerName(const igclass* group, char* out, size_t size) const;
    void NewsgroupName(const igclass* group, char* out, size_t size) const;

    // The filter test's list steps (nothing of its own yet).
    DisplayFilterListSteps steps;

    ListCore& core;
    ListClock& clock;
    ::RebuildRule rule;
    DeferredInputQueue input;
    std::unordered_map<const igclass*, GroupListMarks> marks;
    char findText[200] = {};
    std::atomic<int32_t> focusRecord{0};
    std::atomic<uint32_t> focusFlags{0};
    std::atomic<int32_t> focusSetRecord{0};
};
