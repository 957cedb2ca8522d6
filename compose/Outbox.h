#pragma once
// What the message base needs of the outbox (through StorageHooks): the status
// record of the current outbox record, and the list of entries waiting for
// delivery. Until the e-mail work arrives the outbox has no entries: the status
// record reads as empty and the delivery list stays empty.
#include <cstdint>
#include <string>

#include "storage/StorageHooks.h"

class Message;
class MsgBase;
class igclass;
struct OutboxEntry;

// The outbox group (kind 16), found or created on first use and kept for the
// run; its message base is open and marked as the outbox's. Null when it
// cannot be created.
igclass* GetOutbox();
// The body file of the outbox record with that accession number:
// "<outbox folder>/Msg/<accession>.tmp". The Msg folder is made the first time.
std::string OutboxBodyPath(int32_t accession);
// Appends the body file of accession to message in reads of 4,096 bytes,
// deciphered when encrypt is set. False, with the sending error "Error opening
// message file", when the file cannot be opened or read whole: the delivery
// then fails instead of sending an empty or short body.
bool AppendBodyFile(Message* message, int32_t accession, bool encrypt);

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
