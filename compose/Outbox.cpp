#include "compose/Outbox.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "compose/Sending.h"
#include "core/EventLog.h"
#include "core/IgBase.h"
#include "core/Paths.h"
#include "core/eioclass.h"
#include "interest/GroupLists.h"
#include "interest/igclass.h"
#include "storage/Message.h"
#include "storage/MsgBase.h"

namespace {

std::mutex g_outboxFind;
std::atomic<igclass*> g_outbox{nullptr};

void MarkOutboxBase(igclass* group)
{
    if (MsgBase* base = group->OpenMessageBase(6))
        base->SetKind(kMbKindOutbox);
}

}  // namespace

igclass* GetOutbox()
{
    if (igclass* known = g_outbox.load(std::memory_order_acquire))
        return known;
    std::lock_guard<std::mutex> hold(g_outboxFind);
    if (igclass* known = g_outbox.load(std::memory_order_acquire))
        return known;
    char data[kIgFolderSize];
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->kind == kIgOutbox) {
            igUnlock(group);
            group->GetFolder(data, sizeof data);
            LogEvent(g_EventLog.load(), kEventOutbox, "Outbox: %s/New.vtl", data);
            MarkOutboxBase(group);
            g_outbox.store(group, std::memory_order_release);
            return group;
        }
    }
    auto created = std::make_unique<igclass>(0);
    created->kind = kIgOutbox;
    created->InitNamed("Outgoing messages");
    created->enabled = 1;
    created->protectedSwitch = 0;
    created->GetFolder(data, sizeof data);
    LogEvent(g_EventLog.load(), kEventOutbox, "Creating outbox: %s/New.vtl", data);
    if (!created->CreateFolder())
        return nullptr;
    igclass* listed = igInsert(std::move(created));
    MarkOutboxBase(listed);
    igCommit(listed);
    WriteGroupList(false);
    g_outbox.store(listed, std::memory_order_release);
    return listed;
}

std::string OutboxBodyPath(int32_t accession)
{
    static std::atomic<bool> made{false};
    igclass* outbox = GetOutbox();
    if (outbox == nullptr)
        return {};
    char folder[kIgFolderSize];
    if (!outbox->GetFolder(folder, sizeof folder))
        return {};
    std::string path = std::string(folder) + "/Msg";
    if (!made.load(std::memory_order_acquire) && CreatePath(path.c_str(), false))
        made.store(true, std::memory_order_release);
    char name[32];
    std::snprintf(name, sizeof name, "/%d.tmp", accession);
    return path + name;
}

bool AppendBodyFile(Message* message, int32_t accession, bool encrypt)
{
    const std::string path = OutboxBodyPath(accession);
    eioclass file;
    if (path.empty() || !file.Open(path.c_str(), "rb", encrypt)) {
        SetSendError("Error opening message file");
        return false;
    }
    const int64_t length = file.GetLength();
    int64_t total = 0;
    char block[4096];
    for (;;) {
        const int64_t got = file.Read(block, sizeof block);
        if (got <= 0)
            break;
        if (message->Append(block, got) != 0) {
            SetSendError("Error opening message file");
            return false;
        }
        total += got;
    }
    if (total != length) {
        SetSendError("Error opening message file");
        return false;
    }
    return true;
}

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
