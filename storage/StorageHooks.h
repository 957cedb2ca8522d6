#pragma once
// What the message bases ask of parts of the program that sit above them: the
// group events, the newsgroup search's items, the outbox, the user's own
// addresses and the side databases (duplicates, pending parts, blocked
// senders) that maintenance rebuilds with the bases. The program installs one
// implementation at start-up; tests install a fake. Until one is installed
// every question gets the answer of a program that has none of those parts:
// no events are queued, no search item names a record, the outbox is empty,
// the user has no address, and the side databases rebuild and reset without
// touching a file.
//
// Hooks are called with the base's record lock held: an implementation takes
// no group lock and no base lock of its own.
#include <cstdint>

class IgBase;
class MsgBase;
struct OutboxEntry;

// Status bits the message base adds to the record flags of an outbox record.
constexpr uint32_t kOutboxFlagBits = 0x100 | 0x40;

// The outbox's status of the current record (memory type "outinfo"), filled
// each time the outbox base makes a record current.
struct OutboxStatus
{
    uint32_t status = 0;                 // 0x100 and 0x40 are added to the record flags
    int32_t lines = 0;                   // lines of the message to send
    int32_t size = 0;                    // bytes of the message to send
    int32_t tag21 = 0;                   // the tag-21 value shown for the record
    int32_t recipients = 0;              // number of e-mail recipients
    const OutboxEntry* entry = nullptr;  // the delivery entry, or null
};

// The side databases by their maintenance number (1 and 5 are message bases).
constexpr int kSideDbDupFiles = 2;  // "DupFiles.db"
constexpr int kSideDbDupMsg = 3;    // "DupMsg.db"
constexpr int kSideDbParts = 4;     // "Parts.db" and the "Parts" folder
constexpr int kSideDbBlocked = 6;   // "Block.db"
constexpr int kSideDbDupCrc = 7;    // "DupCRC.db"

class StorageHooks
{
public:
    virtual ~StorageHooks() = default;

    // ---- Group events -------------------------------------------------------
    // Removes from every observer queue of group the queued events naming record.
    virtual void DeleteCancelNotification(IgBase* /*group*/, int32_t /*record*/) {}
    // True while a deletion of files of group and record waits in the
    // group-file deletion queue.
    virtual bool CheckPendingDelete(IgBase* /*group*/, int32_t /*record*/) { return false; }

    // ---- Newsgroup search ---------------------------------------------------
    // Cancels and deletes the search items that name record of group.
    virtual void DeleteSmi(IgBase* /*group*/, int32_t /*record*/) {}

    // ---- Outbox -------------------------------------------------------------
    // Fills status from the current record of the outbox base.
    virtual void ReadOutboxStatus(MsgBase* /*base*/, OutboxStatus* status)
    {
        if (status != nullptr)
            *status = OutboxStatus{};
    }
    // The text of an outbox entry (its recipients as shown in the list); never null.
    virtual const char* GetOutboxEntryText(const OutboxEntry* /*entry*/) { return ""; }
    // Removes the entry of record from the in-memory list waiting for delivery.
    virtual void RemovePendingDelivery(int32_t /*record*/) {}
    // Empties the list waiting for delivery: after a rebuild of the outbox's
    // record file the record addresses the entries name are stale.
    virtual void EmptyPendingDeliveries() {}

    // ---- The user's own addresses -------------------------------------------
    // The e-mail address of the default identity; empty when it has none.
    virtual const char* GetDefaultIdentityAddress() { return ""; }
    // The address of the account used for sending, or null when there is none.
    virtual const char* GetSendingAccountAddress() { return nullptr; }
    // True when address equals, ignoring case, the address of an identity or an
    // e-mail account. An empty address matches nothing.
    virtual bool IsUserAddress(const char* /*address*/) { return false; }

    // ---- Side databases -----------------------------------------------------
    // Expires old rows and compacts side database kind (kSideDb*); true on success.
    virtual bool RebuildSideDatabase(int /*kind*/) { return true; }
    // Deletes side database kind and creates it anew.
    virtual void ResetSideDatabase(int /*kind*/) {}
};

// Installs hooks (null restores the defaults). The object must outlive its
// installation and every call that may still run through it.
void InstallStorageHooks(StorageHooks* hooks);
// The installed hooks, or the defaults; never null.
StorageHooks& GetStorageHooks();
