#include "transfer/MhdLine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/memalloc.h"

namespace {

// The pool's list and counts. "MdhCS" shows the holder in the lock report; the
// plain mutex beside it serves the condition variable the waiters sleep on and
// is only taken inside the named lock or alone for the wait.
struct MhdPool
{
    NamedLock lock{"MdhCS"};
    std::mutex waitGuard;
    std::condition_variable released;
    MhdLine* freeList = nullptr;
    int freeCount = 0;
    int inUse = 0;
};

MhdPool& Pool()
{
    static MhdPool pool;
    return pool;
}

}  // namespace

void MhdLine::SetLine(const char* line, size_t lineLength)
{
    if (static_cast<size_t>(capacity) < lineLength + 1) {
        memfree(text);
        size_t size = std::max(lineLength, static_cast<size_t>(kMhdMinBuffer)) + 1;
        text = static_cast<char*>(memalloc(size, "msghdr"));
        capacity = static_cast<int>(size);
    }
    memcpy(text, line, lineLength);
    text[lineLength] = '\0';
    length = static_cast<int>(lineLength);
}

MhdLine* MhdGet()
{
    MhdPool& pool = Pool();
    NamedLockHold hold;
    for (;;) {
        hold = NamedLockHold(pool.lock, "MhdGet");
        if (pool.freeList != nullptr || pool.inUse < kMhdMaxInUse || IsShuttingDown()) {
            break;
        }
        hold.Release();
        // The consumer's release notifies under waitGuard, so a release between
        // the test above and this wait is seen by the predicate.
        std::unique_lock<std::mutex> guard(pool.waitGuard);
        pool.released.wait_for(guard, std::chrono::seconds(10), [&pool] {
            const NamedLockHold check(pool.lock, "MhdGet2");
            return pool.freeList != nullptr || pool.inUse < kMhdMaxInUse || IsShuttingDown();
        });
    }
    MhdLine* record = pool.freeList;
    if (record != nullptr) {
        pool.freeList = record->next;
        pool.freeCount--;
    }
    pool.inUse++;
    hold.Release();
    if (record == nullptr) {
        record = new MhdLine;
    } else {
        char* text = record->text;
        int capacity = record->capacity;
        *record = MhdLine{};
        record->text = text;
        record->capacity = capacity;
        if (text != nullptr) {
            text[0] = '\0';
        }
    }
    return record;
}

void MhdRelease(MhdLine* record)
{
    if (record == nullptr) {
        return;
    }
    record->attachment.reset();
    if (record->capacity > kMhdKeepBuffer) {
        memfree(record->text);
        record->text = nullptr;
        record->capacity = 0;
    }
    MhdPool& pool = Pool();
    bool destroy = false;
    {
        const NamedLockHold hold(pool.lock, "MhdRelease");
        pool.inUse--;
        if (pool.freeCount > kMhdMaxFree) {
            destroy = true;
        } else {
            record->next = pool.freeList;
            pool.freeList = record;
            pool.freeCount++;
        }
    }
    if (destroy) {
        memfree(record->text);
        delete record;
    }
    std::lock_guard<std::mutex> guard(pool.waitGuard);
    pool.released.notify_all();
}

void MhdFreeAll()
{
    MhdPool& pool = Pool();
    MhdLine* list = nullptr;
    {
        const NamedLockHold hold(pool.lock, "MhdFreeAll");
        list = pool.freeList;
        pool.freeList = nullptr;
        pool.freeCount = 0;
    }
    while (list != nullptr) {
        MhdLine* next = list->next;
        memfree(list->text);
        delete list;
        list = next;
    }
    std::lock_guard<std::mutex> guard(pool.waitGuard);
    pool.released.notify_all();
}

int MhdInUseCount()
{
    MhdPool& pool = Pool();
    const NamedLockHold hold(pool.lock, "MhdInUseCount");
    return pool.inUse;
}

int MhdFreeCount()
{
    MhdPool& pool = Pool();
    const NamedLockHold hold(pool.lock, "MhdFreeCount");
    return pool.freeCount;
}
