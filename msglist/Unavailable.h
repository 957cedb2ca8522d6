#pragma once
// Unavailable entries of the message list: rows whose article the news server
// no longer holds. The tests look at the row's status and at the article
// range the server reported (the online context's for a subscribed newsgroup,
// the article range list for an interest group with its server-range option);
// the passes mark such rows, count them and delete them by policy or on
// request. An article number exactly at either end of the range is available.
#include <cstdint>
#include <vector>

class MsgBase;
class igclass;
struct Md;

// Where the range test applies and what range it uses.
struct UnavailableScope
{
    int kind = 0;              // group kind: 8 subscribed newsgroup, 1 interest group
    bool serverRange = false;  // kind 1: the group's server-range option
    int64_t low = 0;           // kind 8: the online context's article range
    int64_t high = 0;
    bool Applies() const;
};

// Seconds between two unavailable checks of one group.
constexpr double kUnavailableCheckSeconds = 600;

// Whether the row of md is unavailable: header only and not being downloaded;
// then marked unavailable, or (includePartial) missing parts or a notice body,
// or (without kStatusNeverUnavailable) its article number outside the range.
bool IsUnavailable(const Md* md, const UnavailableScope& scope, bool includePartial);
// The check while the list loads, for a header-only message neither queued,
// being downloaded, going away nor carrying decoded files: 0 available; when
// unavailable, with deleteIt the message is deleted from storage (2), else
// its status gets the unavailable bit in memory and stored (1).
int CheckUnavailableAtLoad(igclass* group, MsgBase* base, Md* md, const UnavailableScope& scope, bool deleteIt);

// What the passes ask of the list view (window thread).
class UnavailableHost
{
public:
    virtual ~UnavailableHost() = default;
    virtual igclass* GetGroup() = 0;
    virtual MsgBase* GetBase() = 0;
    virtual UnavailableScope GetScope() = 0;
    // The descriptors of the rows, in row order.
    virtual std::vector<Md*> GetRowDescriptors() = 0;
    // The group's last unavailable check (UTC seconds) and its update.
    virtual double GetLastCheck() = 0;
    virtual void SetLastCheck(double utc) = 0;
    virtual double Now();
    // The unavailable-entries policy: 1 delete without asking, 2 ask, else never.
    virtual int GetPolicy();
    // Policy 2's question "This newsgroup has %d entries that are no longer
    // available on your news server.\nWould you like to delete the entries that
    // are no longer available?" (Yes and No): true for Yes.
    virtual bool AskDelete(int count) = 0;
    // A download or a combine works on the record (MsgBeDown).
    virtual bool IsBeingDownloaded(int32_t record) = 0;
    // A file deletion for the record waits (CheckPendingDelete).
    virtual bool IsDeletionPending(int32_t record) = 0;
    // Removes md's row and record (DeleteMsgMddl with the row).
    virtual void DeleteRow(Md* md) = 0;
    // Removes every row at once; the list is rebuilt at the end.
    virtual void RemoveAllRows() = 0;
    // Rebuilds the list keeping record as the current message.
    virtual void Rebuild(int32_t currentRecord) = 0;
    // The focus row's record (0 none).
    virtual int32_t GetFocusRecord() = 0;
    // Busy and the long-operation count around a pass; the task status line.
    virtual void BeginPass() {}
    virtual void EndPass() {}
    virtual void SetTaskStatus(const char* text, int state) { (void)text, (void)state; }
    // Pumps the window thread's waiting messages.
    virtual void Pump() {}
    // The group's header download runs.
    virtual bool IsHeaderDownloadRunning() { return false; }
    // The row of md shows its new status; the buttons and commands follow.
    virtual void UpdateRow(Md* md) { (void)md; }
    virtual void UpdateCommands() {}
};

class UnavailableEntries
{
public:
    explicit UnavailableEntries(UnavailableHost& host) : m_host(host) {}

    // Counts the unavailable rows (count < 0) and applies the policy at most
    // every 600 s per group; true whenever unavailable rows were found.
    bool CheckDelUnavail(int count, bool refresh);
    // Deletes the unavailable rows and their messages (not those being
    // downloaded, combined, going away or waiting for a file deletion); the
    // number deleted. expected > 0 removes every row first and rebuilds.
    int DeleteUnavailable(int expected, bool refresh, bool includePartial);
    // A new article range of a server and newsgroup (kind 1: only that
    // server's and newsgroup's rows): rows outside it become unavailable and
    // the policy is applied. Skipped while the header download runs. The
    // number of rows marked.
    int MarkUnavailableRange(int64_t low, int64_t high, int server, int newsgroup);

private:
    UnavailableHost& m_host;
};
