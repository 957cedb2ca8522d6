#pragma once
// What the message base needs of the outbox: the status record of the current
// outbox record, and the list of entries waiting for delivery. Until the
// e-mail work arrives the outbox has no entries: the status record reads as
// empty and the delivery list stays empty.
#include <cstdint>

class MsgBase;
struct OutboxEntry;

// Status bits the message base adds to the record flags of an outbox record.
constexpr uint32_t kOutboxFlagBits = 0x100 | 0x40;

// The outbox's status of the current record (memory type "outinfo"), filled
// by ReadOutboxStatus each time the outbox base makes a record current.
struct OutboxStatus
{
    uint32_t status = 0;                 // 0x100 and 0x40 are added to the record flags
    int32_t lines = 0;                   // lines of the message to send
    int32_t size = 0;                    // bytes of the message to send
    int32_t tag21 = 0;                   // the tag-21 value shown for the record
    int32_t recipients = 0;              // number of e-mail recipients
    const OutboxEntry* entry = nullptr;  // the delivery entry, or null
};

// Fills status from the current record of the outbox base.
void ReadOutboxStatus(MsgBase* base, OutboxStatus* status);
// The text of an outbox entry (its recipients as shown in the list); empty for null.
const char* GetOutboxEntryText(const OutboxEntry* entry);
// Removes the entry of record from the in-memory list waiting for delivery.
void RemovePendingDelivery(int32_t record);
// Empties the list waiting for delivery: after a rebuild of the outbox's
// record file the record addresses the entries name are stale.
void EmptyPendingDeliveries();
