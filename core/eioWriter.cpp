// The pool of 256 KiB write buffers and the one asynchronous writer thread.
//
// The writer thread, started with the first queued buffer, loops:
//   take the head of the queue under "AsyncCS"; with an empty queue either end
//   (program stopping or FreeAllEioBuffer, and only once the queue is drained,
//   so no queued byte is lost) or wait for the next buffer;
//   write the buffer to its file under disk admission; a failure sets that
//   file's sticky error flag, which its Close reports;
//   return the buffer to the pool, take one from the file's queued count and
//   wake whoever waits for the file's queue to shrink.
// Buffers are written one at a time in the order queued, so each file's bytes
// reach the disk in order, and a file's own direct writes (the rest of its
// buffer at Close, flushes before a seek) wait until its queue is empty.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "core/EventLog.h"
#include "core/IoControl.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/WorkerThread.h"
#include "core/eioclass.h"
#include "core/memalloc.h"

namespace {

// How often an idle writer looks at the program's stopping flag.
constexpr auto kIdleCheck = std::chrono::milliseconds(200);
// Queued buffers of a file at which a producer held at the limit goes on.
constexpr int kRefillMark = kEioMaxQueuedPerFile * 3 / 4;

NamedLock g_bufferLock("EioBufCS");
EioBuffer* g_pool = nullptr;  // guarded by g_bufferLock

NamedLock g_asyncLock("AsyncCS");

// Lets the condition variables wait on the named lock with a fixed label.
struct AsyncLockRef
{
    const char* label;
    void lock() { g_asyncLock.Lock(label); }
    void unlock() { g_asyncLock.Unlock(); }
};

// All guarded by g_asyncLock.
std::condition_variable_any g_queued;   // a buffer was queued, or the writer should end
std::condition_variable_any g_written;  // a buffer was written
EioBuffer* g_queueFirst = nullptr;
EioBuffer* g_queueLast = nullptr;
bool g_writerRunning = false;
bool g_writerStop = false;
EioStatistics g_stats = {};

// Holds the writer thread. Built after the locks and the queue above, so it is
// destroyed first: the thread drains and ends before what it uses goes away.
struct WriterHolder
{
    WorkerThread thread;
    ~WriterHolder();
} g_writer;

void StopWriter()
{
    AsyncLockRef ref{"AsyncStop"};
    std::unique_lock<AsyncLockRef> hold(ref);
    g_writerStop = true;
    g_queued.notify_all();
    WorkerThread ending = std::move(g_writer.thread);
    hold.unlock();
    ending.Join();
    hold.lock();
    g_writerStop = false;
}

WriterHolder::~WriterHolder() { StopWriter(); }

}  // namespace

// Large files written through the writer are handed to the kernel's writeback
// every few MB, so that the disk works while the producer goes on and the final
// fsync of a large file finds little left to write.
constexpr int64_t kWritebackStep = 8 * 1024 * 1024;

void EioWriter::WriteBuffer(EioBuffer* buffer)
{
    eioclass* file = buffer->owner;
    int error;
    {
        IoScope io("eioclass::AsyncWrite");
        error = WriteAll(file->m_fd, buffer->data, buffer->count);
    }
    if (error) {
        file->SetError(error);
        return;
    }
    const off_t end = lseek(file->m_fd, 0, SEEK_CUR);
    if (end < 0)
        return;
    if (file->m_writebackStart < 0 || file->m_writebackStart > end)
        file->m_writebackStart = end - buffer->count;
    if (end - file->m_writebackStart >= kWritebackStep) {
        // Only starts writeback: it neither waits nor promises durability.
        sync_file_range(file->m_fd, file->m_writebackStart, end - file->m_writebackStart, SYNC_FILE_RANGE_WRITE);
        file->m_writebackStart = end;
    }
}

void EioWriter::Run()
{
    AsyncLockRef ref{"AsyncWriteThread"};
    for (;;) {
        std::unique_lock<AsyncLockRef> hold(ref);
        while (!g_queueFirst) {
            if (g_writerStop || g_Stopping.load(std::memory_order_acquire)) {
                g_writerRunning = false;
                return;
            }
            g_queued.wait_for(hold, kIdleCheck);
        }
        EioBuffer* buffer = g_queueFirst;
        g_queueFirst = buffer->next;
        if (!g_queueFirst)
            g_queueLast = nullptr;
        buffer->next = nullptr;
        hold.unlock();

        eioclass* file = buffer->owner;
        WriteBuffer(buffer);
        FreeBuffer(buffer);

        AsyncLockRef done{"AsyncWriteThread2"};
        const std::lock_guard<AsyncLockRef> doneHold(done);
        // Only the two counts anyone waits for wake the waiters: an empty queue
        // (Close, flushes) and the refill mark of a producer held at the limit.
        int left = --file->m_queuedWrites;
        if (left == 0 || left == kRefillMark)
            g_written.notify_all();
    }
}

EioBuffer* EioWriter::GetBuffer()
{
    EioBuffer* buffer = nullptr;
    {
        const NamedLockHold hold(g_bufferLock, "GetEioBuffer");
        buffer = g_pool;
        if (buffer)
            g_pool = buffer->next;
    }
    if (!buffer) {
        buffer = static_cast<EioBuffer*>(memalloc(sizeof(EioBuffer), "eiobuf"));
        buffer->pooled = true;
    }
    buffer->next = nullptr;
    buffer->owner = nullptr;
    buffer->count = 0;
    return buffer;
}

void EioWriter::FreeBuffer(EioBuffer* buffer)
{
    if (!buffer)
        return;
    if (!buffer->pooled) {
        memfree(buffer);
        return;
    }
    const NamedLockHold hold(g_bufferLock, "FreeEioBuffer");
    buffer->next = g_pool;
    g_pool = buffer;
}

void EioWriter::Queue(eioclass* file, EioBuffer* buffer)
{
    AsyncLockRef ref{"AsyncStart"};
    std::unique_lock<AsyncLockRef> hold(ref);
    if (!g_writerRunning) {
        // A writer that ended (program stopping) has released the lock before we
        // got it, so joining it here is immediate.
        g_writer.thread.Join();
        // No thread to be had: this buffer is written in place below, in order
        // after the file's earlier buffers (there are none without a writer).
        if (g_writer.thread.Start("EioWriter", Run))
            g_writerRunning = true;
    }
    if (!g_writerRunning) {
        hold.unlock();
        buffer->owner = file;
        WriteBuffer(buffer);
        FreeBuffer(buffer);
        return;
    }
    if (file->m_queuedWrites >= kEioMaxQueuedPerFile) {
        // Held at the limit: resume once a quarter of the queue went out, so the
        // writer is not interrupted after every buffer to let one more in.
        while (file->m_queuedWrites > kRefillMark)
            g_written.wait(hold);
    }
    ++file->m_queuedWrites;
    g_stats.lastQueued = file->m_queuedWrites;
    if (file->m_queuedWrites > g_stats.highestQueued)
        g_stats.highestQueued = file->m_queuedWrites;
    buffer->owner = file;
    buffer->next = nullptr;
    if (g_queueLast)
        g_queueLast->next = buffer;
    else
        g_queueFirst = buffer;
    g_queueLast = buffer;
    g_queued.notify_one();
}

void EioWriter::WaitForQueued(eioclass* file, int limit)
{
    AsyncLockRef ref{"AsyncWait"};
    std::unique_lock<AsyncLockRef> hold(ref);
    while (file->m_queuedWrites > limit)
        g_written.wait(hold);
}

int EioWriter::WriteAll(int fd, const void* bytes, int64_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (n > 0) {
        ssize_t done = ::write(fd, p, static_cast<size_t>(n));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0)
            return EIO;
        p += done;
        n -= done;
    }
    return 0;
}

void FreeAllEioBuffer()
{
    StopWriter();
    EioBuffer* buffer = nullptr;
    {
        const NamedLockHold hold(g_bufferLock, "FreeAllEioBuffer");
        buffer = g_pool;
        g_pool = nullptr;
    }
    while (buffer) {
        EioBuffer* next = buffer->next;
        memfree(buffer);
        buffer = next;
    }
}

EioStatistics GetEioStatistics()
{
    AsyncLockRef ref{"GetEioStatistics"};
    const std::lock_guard<AsyncLockRef> hold(ref);
    return g_stats;
}
