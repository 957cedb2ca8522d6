#pragma once
// The download records of the message list. A record is no allocation of its
// own: it is a row of the row store together with the row's descriptor
// (the row's item data). Its record address is the descriptor's, its level
// the row's, its thread the nearest root above it and its row number its
// position, so inserting or deleting rows renumbers every record at once. The
// row store's record-to-row table (RowStore::FindRowByKey) is the index by
// record address.
//
// A Mddl is a snapshot of one record, valid while the list-view lock is held.
// What outlives a call (a pending show, a request's list record) keeps the
// record address and finds the row again; a descriptor pointer is checked
// with Md::IsValid (descriptor slabs are never returned to the heap).
//
// The list, its rows and the table change under the list-view lock
// (msglist/ListViewLock.h); additions and removals also hold the group
// (IgHold) so that the group-event drain keeps away. Lookups from workers
// take the lock with the nested flag.
#include <cstdint>
#include <vector>

class IgBase;
class MdList;
class MsgBase;
class MultipartRequest;
class Oig;
class RowStore;
struct Md;
struct mrb;

// A record is valid while its marker holds this value.
constexpr int16_t kMddlValid = 421;
// AddEntry options: 0x20 keeps the new row's own level and thread even with a
// reference record.
constexpr uint32_t kAddEntryOwnPlace = 0x20;
// The list-flag bits a new row copies from its reference's descriptor.
constexpr uint32_t kAddEntryCopiedListFlags = 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800;

struct Mddl
{
    Md* md = nullptr;    // the row's descriptor; null while the row is being removed
    int32_t record = 0;  // the message's record address
    int row = -1;
    int level = 0;        // tree depth (0 for a thread root)
    int threadRoot = -1;  // row of the thread's root
    uint32_t flags = 0;   // 2: marked for removal
    int16_t marker = 0;   // kMddlValid while valid

    bool IsValid() const { return marker == kMddlValid; }
};

// Record objects for windows that keep their own rows (the message review
// window): a small pool. Zeroed with the valid marker; MddlRelease clears the
// marker and pools or frees it.
Mddl* MddlGet();
void MddlRelease(Mddl* record);
void MddlFreeAll();
int CountPooledMddl();

// What the records ask of the list view.
class DownloadRecordsHost
{
public:
    virtual ~DownloadRecordsHost() = default;
    // The shown group, its online context, descriptor list and message base;
    // null while none is shown.
    virtual IgBase* GetGroup() = 0;
    virtual Oig* GetContext() = 0;
    virtual MdList* GetList() = 0;
    virtual MsgBase* GetBase() = 0;
    // The view's pending show is cleared when it is for record.
    virtual void ClearPendingShowFor(int32_t record) { (void)record; }
    // A group-event drain runs on the window thread.
    virtual bool IsDraining() { return false; }
    // After AddEntry or ReplaceEntry placed a row: the view's first-row and
    // single-row handling (select and click row 0 when asked, prepare the only row).
    virtual void RowAdded(int row) { (void)row; }
    // Whether the shown group groups file sets (row style of set roots).
    virtual bool GroupsFileSets() { return false; }
};

class DownloadRecords
{
public:
    // Installs the record key of the rows' item data (the descriptor's record).
    DownloadRecords(RowStore& rows, DownloadRecordsHost& host);
    DownloadRecords(const DownloadRecords&) = delete;
    DownloadRecords& operator=(const DownloadRecords&) = delete;

    // The record key of a row's item data.
    static uint32_t RecordKey(uintptr_t data);

    // ---- Lookups (each under the list-view lock, nested) ----
    // The record of that record address ("findmddl"); false when not listed.
    bool FindMddl(int32_t record, Mddl* out, bool lock = true);
    // The same, checking the descriptor's accession number too (0: any).
    bool FindMddlMp(int32_t record, uint32_t accNum, Mddl* out, bool lock = true);
    // The record of a row ("findmddlpos").
    bool FindMddlPos(int row, Mddl* out, bool lock = true);
    // The first selected row's record ("GetCurrentMddl").
    bool GetCurrentMddl(Mddl* out);

    // ---- Changes ----
    // Adds a row for md: level, or with a reference record (unless
    // kAddEntryOwnPlace) the reference's level, thread and row, copying the
    // reference descriptor's set bits; position -1 appends. The row shows the
    // status icons, style and colour; extra is the row's initial display bits.
    // The new record in *out (may be null); false when md is invalid.
    bool AddEntry(Md* md, int level, int position, uint32_t extra, const Mddl* reference, uint32_t options,
                  Mddl* out = nullptr);
    // Puts newMd into the row of oldRecord (found by its key, else by the old
    // descriptor as item data) with fresh icons; downloading adds the queued
    // bit. The old descriptor in *oldMd (may be null) for the caller to
    // remove. False when the old row is not found or newMd is invalid.
    bool ReplaceEntry(Md* newMd, int32_t oldRecord, bool downloading, Md** oldMd = nullptr);
    // Removes the record of record: clears the pending show for it and, with
    // deleteRow, deletes its row (the rows below move up one: every record
    // after it is renumbered). With lock under the list-view lock ("RemoveMddl").
    bool RemoveMddl(int32_t record, bool deleteRow, bool lock = true);
    // Rows are their own positions: nothing to renumber. Kept for the callers
    // that renumber after moving rows; it only refreshes the record table.
    void UpdListPos();
    // The row of a part of request, less the request's part rows above it
    // while its parts are collapsed; -1 when the record is not one of its parts
    // or not listed.
    int GetPartRow(const MultipartRequest& request, int32_t partRecord);

    // Sets the row's icons, style and colour from md's status (plus extra
    // status bits). False for a bad row.
    bool SetRowIcons(int row, uint32_t extraStatus = 0);

    // ---- Requests of the shown group ----
    // Attaches the multipart head to md (created in the list from its head
    // record, "LoadMph"): 1 attached or already there, 0 failed or no
    // multipart descriptor.
    int LoadMph(Md* md, bool lock);
    // A request for a multipart row: null unless every part is present or force.
    MultipartRequest* MakeMultipartRequest(int32_t record, bool force, bool lock);
    // Whether a connection or a queued request of the group works on md's
    // record (with lock under the request lock, "LMRBRLV9").
    bool IsDownloading(const Md* md, bool lock);
    // Quick tests that never wait long for the request lock (one 100 ms retry):
    // the group's first session works on a record and the row is header-only
    // and available; a download or a combine of the group works on record.
    bool CkMsgDown(int row);
    bool MsgBeDown(int32_t record);
    // A message of group is going away: its row's descriptor is marked going
    // away (list flag 0x4000) under the list-view lock ("CancelPendingMsg"),
    // and the pending show for it is cleared. Nothing while a drain runs or for
    // another group's context.
    bool CancelPendingMsg(IgBase* group, Oig* context, int32_t record);
    // A part request went away: the head's part status goes back to tagged,
    // the head's queued state is cancelled and the request loses one
    // reference (freed at 0). master is the part's block.
    bool CancelMultipart(mrb* master, bool holdBase);

private:
    bool Fill(int row, Mddl* out) const;

    RowStore& m_rows;
    DownloadRecordsHost& m_host;
};

// A queued message of group goes back to tagged: under the list-view lock
// ("CancelDownReq", not nested) the descriptor of record in list loses the
// queued and downloading bits and gains the tag; the group is marked as having
// tagged messages, event 6 is sent and, with storeFlags, the stored status
// changes the same way (never while the caller holds the request lock: the
// message base is not taken inside it). False when the descriptor is missing
// or going away.
bool CancelDownReq(IgBase* group, MdList* list, int32_t record, bool storeFlags);
// The records the sessions of context work on (sessions not stopped), for the
// row animation. The caller holds the request lock.
void CollectDownloadingRecords(Oig* context, std::vector<int32_t>& records);
// The stored half of CancelDownReq (base held, "ROWLSTVW35").
bool ResetTaggedStatus(IgBase* group, int32_t record, bool lockBase);
