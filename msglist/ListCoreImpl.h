#pragma once
// The parts of ListCore that its own files share: the deferred-input host,
// the request-lock hooks, the row texts and keys, the rebuild rule and the
// per-group marks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "interest/igclass.h"
#include "msglist/DeferredInput.h"
#include "msglist/DisplayFilter.h"
#include "msglist/DownloadRecords.h"
#include "msglist/HeaderSearch.h"
#include "msglist/ListCancel.h"
#include "msglist/ListCore.h"
#include "msglist/ListRules.h"
#include "msglist/RowStore.h"
#include "msglist/Unavailable.h"
#include "requests/RequestLock.h"
#include "storage/MbHold.h"

struct ListCore::Impl : public DeferredInputHost,
                        public RequestLockHooks,
                        public RowTextSource,
                        public DownloadRecordsHost,
                        public UnavailableHost,
                        public CancelNotice
{
    Impl(ListCore& owner, ListClock& clockIn)
        : core(owner), clock(clockIn), rule(clockIn), input(*this), unavailable(*this), steps(owner)
    {}

    // DownloadRecordsHost
    igclass* GetGroup() override;
    Oig* GetContext() override;
    MdList* GetList() override;
    MsgBase* GetBase() override;
    void ClearPendingShowFor(int32_t record) override;
    bool IsDraining() override;
    bool GroupsFileSets() override;

    // UnavailableHost (GetGroup and GetBase as above)
    UnavailableScope GetScope() override;
    std::vector<Md*> GetRowDescriptors() override;
    double GetLastCheck() override;
    void SetLastCheck(double utc) override;
    double Now() override;
    bool AskDelete(int count) override;
    bool IsBeingDownloaded(int32_t record) override;
    bool IsDeletionPending(int32_t record) override;
    void DeleteRow(Md* md) override;
    void RemoveAllRows() override;
    void Rebuild(int32_t currentRecord) override;
    int32_t GetFocusRecord() override;
    void BeginPass() override;
    void EndPass() override;
    void SetTaskStatus(const char* text, int state) override;
    void Pump() override;
    bool IsHeaderDownloadRunning() override;
    void UpdateRow(Md* md) override;
    void UpdateCommands() override;

    // CancelNotice
    void Show() override;
    void Close() override;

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

    ListCore& core;
    ListClock& clock;
    ::RebuildRule rule;
    DeferredInputQueue input;
    std::unique_ptr<DownloadRecords> records;
    UnavailableEntries unavailable;
    std::unordered_map<const igclass*, GroupListMarks> marks;
    // The take of the shown base's lock that the list's counted hold
    // (LockGroupMb) stands on, from its first take to its last release.
    MbHold baseHold;
    // The reference the list keeps on the shown group; workers take theirs
    // under shownLock, so the group cannot go between reading and holding it.
    mutable std::mutex shownLock;
    IgRef shownRef;
    char findText[200] = {};

    // What the list adds to the display filter's test: the downloads it runs
    // and its own steps, the header-search filter and the cut-off date.
    struct FilterSteps : DisplayFilterListSteps
    {
        explicit FilterSteps(ListCore& owner) : core(owner) {}
        bool IsDownloading(const Md* md) override;
        int OwnSteps(Md* md) override;
        ListCore& core;
    };
    FilterSteps steps;
    // Whether the list shows only the matches of the header search, and the
    // search settings it was turned on with: a later find in any window
    // edits the shared record without changing the filtered list.
    HeaderSearchState filterSearch;
    bool searchFilter = false;
    std::atomic<int32_t> focusRecord{0};
    std::atomic<uint32_t> focusFlags{0};
    std::atomic<int32_t> focusSetRecord{0};
};
