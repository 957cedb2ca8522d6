#include "decoding/PartsDb.h"

#include <atomic>

#include "storage/Message.h"

namespace {
std::atomic<PartsSink> g_sink{nullptr};
std::atomic<PartsQuery> g_query{nullptr};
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
