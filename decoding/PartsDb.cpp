#include "decoding/PartsDb.h"

#include <atomic>

#include "storage/Message.h"

namespace {
std::atomic<PartsSink> g_sink{nullptr};
std::atomic<PartsQuery> g_query{nullptr};
std::atomic<Message*> g_completed{nullptr};
std::atomic<GroupCombineWaker> g_combineWaker{nullptr};
}  // namespace

int PartsDb::Rebuild() { return 1; }

int PartsDb::DeleteAll() { return 1; }

int PartsDb::AddPart(Message* part, const char* fileName, int count, int n, const char* from, const char* subject)
{
    if (part == nullptr)
        return 0;
    PartsSink sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr)
        return sink(part, fileName, count, n, from, subject);
    // Without a database nothing can wait for the rest of the set.
    MessageRelease(part);
    return 0;
}

void SetPartsSink(PartsSink sink) { g_sink.store(sink, std::memory_order_release); }

int PartsDb::GetPartsOfFile(const char* fileName, int n, int count)
{
    PartsQuery query = g_query.load(std::memory_order_acquire);
    return query != nullptr && fileName != nullptr ? query(fileName, n, count) : 0;
}

void SetPartsQuery(PartsQuery query) { g_query.store(query, std::memory_order_release); }

void PutCompletedMultipart(Message* message)
{
    MessageRelease(g_completed.exchange(message, std::memory_order_acq_rel));
}

Message* TakeCompletedMultipart()
{
    if (g_completed.load(std::memory_order_acquire) == nullptr)
        return nullptr;
    return g_completed.exchange(nullptr, std::memory_order_acq_rel);
}

void WakeGroupCombines()
{
    if (GroupCombineWaker waker = g_combineWaker.load(std::memory_order_acquire))
        waker();
}

void InstallGroupCombineWaker(GroupCombineWaker waker) { g_combineWaker.store(waker, std::memory_order_release); }
