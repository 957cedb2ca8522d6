#pragma once
// Cancelling a group's downloads from the message list: the running ones (each
// session of the group's online context is stopped and its block removed),
// the queued ones (taken off the pending list and freed), or both, with a
// notice shown meanwhile; and the same for every group that downloads.
//
// Lock order: the group's message base, then the request lock; dispatching is
// paused around the work. Window thread only (the notice and the pumps).
#include <cstdint>
#include <vector>

class DownloadRecords;
class MdList;
class Oig;
class igclass;

// The notice shown while a group's downloads are cancelled ("Vantle cancel",
// "Cancelling downloads..."). The window layer installs one; without it
// nothing is shown.
class CancelNotice
{
public:
    virtual ~CancelNotice() = default;
    virtual void Show() {}
    virtual void Close() {}
    // Pumps the window thread's waiting messages.
    virtual void Pump() {}
};

class ListCancel
{
public:
    // records and list are the shown group's (null when none is shown); they
    // turn a cancelled part or message back to tagged.
    ListCancel(CancelNotice& notice, DownloadRecords* records, MdList* list)
        : m_notice(notice), m_records(records), m_list(list)
    {}

    // Cancels group's queued downloads and, with activeToo, its running ones
    // and queued header batches. True when anything was removed.
    bool CancelIG(igclass* group, bool activeToo, int userStop, bool holdBase);
    // CancelIG with the base held for every group that downloads: kinds 8, 64,
    // 128 and 256, and interest groups whose server-range option isRangeGroup says.
    void CancelAll(bool activeToo, int userStop, bool (*isRangeGroup)(igclass* group) = nullptr);
    // Stops the running downloads of group.
    bool CancelIgActive(igclass* group, int userStop, bool holdBase);
    // Removes the queued requests of group; true when any was removed.
    bool CancelIgQueued(igclass* group, bool holdBase);

private:
    void CancelBlock(igclass* group, Oig* context, struct mrb* block);
    void ResetStored(igclass* group);

    CancelNotice& m_notice;
    DownloadRecords* m_records;
    MdList* m_list;
    std::vector<int32_t> m_toReset;  // records whose stored status goes back to tagged
};
