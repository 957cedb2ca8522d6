#pragma once
// What the message base needs of the outbox (through StorageHooks): the status
// record of the current outbox record, and the list of entries waiting for
// delivery. Until the e-mail work arrives the outbox has no entries: the status
// record reads as empty and the delivery list stays empty.
#include <cstdint>

#include "storage/StorageHooks.h"

class MsgBase;
struct OutboxEntry;

// Fills status from the current record of the outbox base.
void ReadOutboxStatus(MsgBase* base, OutboxStatus* status);
// The text of an outbox entry (its recipients as shown in the list); empty for null.
const char* GetOutboxEntryText(const OutboxEntry* entry);
// Removes the entry of record from the in-memory list waiting for delivery.
void RemovePendingDelivery(int32_t record);
// True while the outbox sender is sending a message.
bool IsSending();
// Asks the outbox sender to send again (a download pause had interrupted it).
void ResumeSending();
// Empties the list waiting for delivery: after a rebuild of the outbox's
// record file the record addresses the entries name are stale.
void EmptyPendingDeliveries();
