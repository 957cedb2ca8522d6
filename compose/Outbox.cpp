#include "compose/Outbox.h"

void ReadOutboxStatus(MsgBase* base, OutboxStatus* status)
{
    (void)base;
    if (status != nullptr)
        *status = OutboxStatus{};
}

const char* GetOutboxEntryText(const OutboxEntry* entry)
{
    (void)entry;
    return "";
}

void RemovePendingDelivery(int32_t record) { (void)record; }

void EmptyPendingDeliveries() {}

bool IsSending() { return false; }

void ResumeSending() {}
