#include "core/WorkFile.h"

#include <atomic>
#include <new>

#include "core/Dates.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/WorkerThread.h"

namespace {

constexpr double kDelaySeconds = 30.0;  // from registration to the first delete
constexpr double kRetrySeconds = 10.0;  // after a failed delete (file still open)
constexpr unsigned kPassMs = 5000;      // between two passes of the thread

std::atomic<WorkFileClock> g_clock{nullptr};
WorkFile* g_head = nullptr;  // newest first, under WorkFileLock()

NamedLock& WorkFileLock()
{
    static NamedLock lock("WorkFileCS");
    return lock;
}

double Now()
{
    WorkFileClock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : GetUtcNow();
}

enum class OnFailure
{
    Retry,   // keep the entry and try again in 10 seconds
    Forget,  // drop the entry, leaving the file behind
};

// Walks the list under the lock and deletes each entry's file when onlyDue is
// false or its due time has passed. An entry is dropped when its file was
// deleted or is gone already; a file that cannot be deleted is handled as
// onFailure says. Returns the number of entries examined.
int DeleteEntries(const char* label, bool onlyDue, OnFailure onFailure)
{
    const NamedLockHold hold(WorkFileLock(), label);
    double now = Now();
    int examined = 0;
    WorkFile* previous = nullptr;
    WorkFile* entry = g_head;
    while (entry) {
        WorkFile* next = entry->m_next;
        if (onlyDue && entry->m_due > now) {
            previous = entry;
            entry = next;
            continue;
        }
        ++examined;
        int error = 0;
        bool gone =
            EraseFile(entry->m_path.c_str(), &error) || error == kEraseFileNotFound || error == kErasePathNotFound;
        if (gone || onFailure == OnFailure::Forget) {
            if (previous)
                previous->m_next = next;
            else
                g_head = next;
            delete entry;
        } else {
            entry->m_due = now + kRetrySeconds;
            previous = entry;
        }
        entry = next;
    }
    return examined;
}

void WorkFileTimeoutThread(WorkerThread& self, void*)
{
    while (self.Sleep(kPassMs))
        DeleteEntries("CheckWorkFileTimeout", true, OnFailure::Retry);
}

void StopCallback(void*) { DeleteAllWorkFiles(false); }

WorkerThread& Thread()
{
    // The lock is constructed first so that it outlives the thread at exit.
    WorkFileLock();
    static WorkerThread thread;
    return thread;
}

}  // namespace

WorkFile::WorkFile(const char* path, double registered, double due) : m_path(path), m_registered(registered), m_due(due)
{}

WorkFile::~WorkFile() = default;

void SetWorkFileClock(WorkFileClock clock) { g_clock.store(clock, std::memory_order_release); }

bool AddWorkFile(const char* path)
{
    if (!path || !*path)
        return false;
    WorkFile* entry;
    try {
        entry = new WorkFile(path, 0, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const NamedLockHold hold(WorkFileLock(), "AddWorkFile");
    double now = Now();
    entry->m_registered = now;
    entry->m_due = now + kDelaySeconds;
    entry->m_next = g_head;
    g_head = entry;
    return true;
}

void CheckWorkFileTimeout() { DeleteEntries("CheckWorkFileTimeout", true, OnFailure::Retry); }

int DeleteAllWorkFiles(bool onlyDeletable)
{
    return DeleteEntries("DeleteAllWorkFiles", false, onlyDeletable ? OnFailure::Retry : OnFailure::Forget);
}

bool StartWorkFiles()
{
    return Thread().Start("WorkFileTimeout", WorkFileTimeoutThread, StopCallback, nullptr, ThreadPriority::Normal);
}

void StopWorkFiles()
{
    // Stop runs the stop callback, which empties the list; a thread that was
    // never started leaves that to us.
    WorkerThread& thread = Thread();
    thread.Stop();
    DeleteAllWorkFiles(false);
}
