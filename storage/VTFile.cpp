#include "storage/VTFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>

#include "core/IoControl.h"
#include "core/NamedLockHold.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"

namespace {
std::atomic<int64_t> g_reads{0};
std::atomic<int64_t> g_writes{0};
// Test seam: writes left before every write fails (-1: never).
std::atomic<int> g_failAfter{-1};

// Holds the file's lock and a disk admission slot for one call; the lock
// goes first.
class FileCall
{
public:
    FileCall(NamedLock& lock, const char* label) : m_io(label), m_hold(lock, label) {}

private:
    IoScope m_io;
    NamedLockHold m_hold;
};
}  // namespace

// The appends gathered for one file. One file at a time holds them, so bytes
// reach the kernel in the order they were written. Lock order: a file's own
// lock, then this one.
struct PendingWrites
{
    static constexpr int kCapacity = 256 * 1024;

    std::mutex mutex;
    VTFile* owner = nullptr;
    int64_t start = 0;     // file offset of data[0]
    int bytes = 0;         // gathered bytes
    int64_t reserved = 0;  // disk space is reserved up to this offset
    int64_t fileEnd = 0;   // the file's size when the run started
    bool failed = false;   // set when putting the bytes out failed
    unsigned char data[kCapacity];

    int64_t End() const { return start + bytes; }

    // Writes the gathered bytes (caller holds mutex). False when they could
    // not be written; the owner is left in place so its next flush point
    // reports the failure.
    bool PutOut()
    {
        if (owner == nullptr)
            return true;
        bool ok = true;
        int done = 0;
        while (done < bytes) {
            ssize_t n = pwrite(owner->m_fd, data + done, static_cast<size_t>(bytes - done), start + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<int>(n);
        }
        if (!ok) {
            failed = true;
            failedFile = owner;
        }
        // Space reserved past the file's end and never used goes back.
        const int64_t end = std::max(start + done, fileEnd);
        if (reserved > end)
            fallocate(owner->m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end, reserved - end);
        owner = nullptr;
        bytes = 0;
        reserved = 0;
        return ok;
    }

    // Puts out the bytes when file holds them; false if that or an earlier
    // put-out of file's bytes failed.
    bool PutOutFor(VTFile* file)
    {
        bool ok = true;
        if (owner == file)
            ok = PutOut();
        if (failedFile == file && failed) {
            failed = false;
            failedFile = nullptr;
            ok = false;
        }
        return ok;
    }

    VTFile* failedFile = nullptr;
};

namespace {
PendingWrites g_pending;

// A forked child (a test's crash worker, a launched viewer before exec) must
// not write its parent's gathered bytes: the parent does.
void ForgetPendingInChild()
{
    new (&g_pending.mutex) std::mutex;
    g_pending.owner = nullptr;
    g_pending.failedFile = nullptr;
    g_pending.bytes = 0;
    g_pending.reserved = 0;
    g_pending.failed = false;
}
const int g_atFork = pthread_atfork(nullptr, nullptr, ForgetPendingInChild);

// Reserves [from, to) on disk without changing the file's size. False when the
// file system cannot, the disk is full, or the size limit of the process
// would be passed (a reservation would not catch that).
bool ReserveSpace(int fd, int64_t from, int64_t to)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(to) > limit.rlim_cur)
        return false;
    int rc;
    do
        rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, from, to - from);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}
}  // namespace

VTFile::~VTFile() { Close(); }

bool VTFile::Open(const char* path, bool create, bool blockMode, CFio* owner)
{
    Close();
    // A cut path names another file: refuse it.
    if (path == nullptr || strlen(path) >= sizeof m_path)
        return false;
    FileCall call(m_lock, "VTFile::Open");
    CopyString(m_path, path, sizeof m_path);
    m_blockMode = blockMode;
    m_owner = owner;
    int flags = O_RDWR | O_CLOEXEC;
    if (create)
        flags |= O_CREAT | O_TRUNC;
    int fd;
    do
        fd = ::open(path, flags, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // Records are reached by number, not in file order.
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    struct stat st;
    m_size = fstat(fd, &st) == 0 ? st.st_size : 0;
    m_fd = fd;
    return true;
}

void VTFile::Close()
{
    if (m_fd < 0)
        return;
    FileCall call(m_lock, "VTFile::Close");
    {
        std::lock_guard<std::mutex> hold(g_pending.mutex);
        g_pending.PutOutFor(this);
        if (g_pending.failedFile == this)
            g_pending.failedFile = nullptr;
    }
    ::close(m_fd);
    m_fd = -1;
    DropWindow();
    memfree(m_window);
    m_window = nullptr;
    m_windowCapacity = 0;
}

int VTFile::Read(int64_t position, void* buffer, int bytes)
{
    if (m_fd < 0 || bytes <= 0 || position < 0)
        return 0;
    FileCall call(m_lock, m_blockMode ? "VTFile::Readblock" : "VTFile::Read");
    char* out = static_cast<char*>(buffer);
    int64_t offset = ToBytes(position);
    PutOutOverlap(offset, bytes);
    int done = 0;
    while (done < bytes) {
        ssize_t n = pread(m_fd, out + done, static_cast<size_t>(bytes - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int>(n);
    }
    g_reads.fetch_add(1, std::memory_order_relaxed);
    return done;
}

int VTFile::ReadAhead(int64_t position, void* buffer, int bytes, int window)
{
    if (m_fd < 0 || bytes <= 0 || position < 0)
        return 0;
    const int64_t offset = ToBytes(position);
    {
        // Nothing changes the window's bytes while it stands: a write over it
        // drops it first, and it never covers bytes still gathered in memory.
        std::lock_guard<std::mutex> hold(m_windowGuard);
        if (offset >= m_windowStart && offset + bytes <= m_windowStart + m_windowBytes) {
            std::memcpy(buffer, m_window + (offset - m_windowStart), static_cast<size_t>(bytes));
            return bytes;
        }
    }
    if (window < bytes)
        window = bytes;
    FileCall call(m_lock, "VTFile::ReadAhead");
    PutOutOverlap(offset, window);
    DropWindow();
    if (window > m_windowCapacity) {
        memfree(m_window);
        m_window = static_cast<unsigned char*>(memalloc(static_cast<size_t>(window), "vtwindow"));
        m_windowCapacity = window;
    }
    int done = 0;
    while (done < window) {
        ssize_t n = pread(m_fd, m_window + done, static_cast<size_t>(window - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int>(n);
    }
    g_reads.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(m_windowGuard);
        m_windowStart = offset;
        m_windowBytes = done;
    }
    const int got = done < bytes ? done : bytes;
    if (got > 0)
        std::memcpy(buffer, m_window, static_cast<size_t>(got));
    return got;
}

void VTFile::PutOutOverlap(int64_t offset, int bytes)
{
    std::lock_guard<std::mutex> hold(g_pending.mutex);
    if (g_pending.owner == this && offset < g_pending.End() && offset + bytes > g_pending.start)
        g_pending.PutOut();
}

bool VTFile::AppendToRun(int64_t offset, const void* buffer, int bytes)
{
    std::lock_guard<std::mutex> hold(g_pending.mutex);
    if (g_pending.owner != this || offset != g_pending.End() || g_pending.bytes + bytes > PendingWrites::kCapacity)
        return false;
    std::memcpy(g_pending.data + g_pending.bytes, buffer, static_cast<size_t>(bytes));
    g_pending.bytes += bytes;
    if (offset + bytes > m_size)
        m_size = offset + bytes;
    m_lastWriteEnd = offset + bytes;
    g_writes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool VTFile::WriteLocked(int64_t offset, const void* buffer, int bytes)
{
    std::lock_guard<std::mutex> hold(g_pending.mutex);
    if (bytes <= PendingWrites::kCapacity) {
        // Gather a run of neighbouring writes: at the end of what this file
        // already gathers, or a new run starting inside the file or at its end
        // (a rebuild rewrites the file front to back, an insert appends).
        const bool extends =
            g_pending.owner == this && offset == g_pending.End() && g_pending.bytes + bytes <= PendingWrites::kCapacity;
        // Inside the file a run starts only at the second neighbouring write, so
        // scattered in-place changes cost no reservation.
        if (!extends && (offset == m_size || (offset < m_size && offset == m_lastWriteEnd))) {
            // A failure of another file's bytes is that file's to report.
            const bool mine = g_pending.owner == this;
            if (!g_pending.PutOut() && mine)
                return false;
            if (ReserveSpace(m_fd, offset, offset + PendingWrites::kCapacity)) {
                g_pending.owner = this;
                g_pending.start = offset;
                g_pending.reserved = offset + PendingWrites::kCapacity;
                g_pending.fileEnd = m_size;
            }
        }
        if (g_pending.owner == this && offset == g_pending.End() &&
            g_pending.bytes + bytes <= PendingWrites::kCapacity) {
            std::memcpy(g_pending.data + g_pending.bytes, buffer, static_cast<size_t>(bytes));
            g_pending.bytes += bytes;
            if (offset + bytes > m_size)
                m_size = offset + bytes;
            m_lastWriteEnd = offset + bytes;
            g_writes.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    // Everything gathered so far goes first, so the kernel sees writes in order.
    // When this file's own gathered bytes fail, so does this write.
    const bool mine = g_pending.owner == this;
    if (!g_pending.PutOut() && mine)
        return false;
    m_lastWriteEnd = offset + bytes;
    return WriteDirect(offset, buffer, bytes);
}

bool VTFile::WriteDirect(int64_t offset, const void* buffer, int bytes)
{
    const char* in = static_cast<const char*>(buffer);
    int done = 0;
    while (done < bytes) {
        ssize_t n = pwrite(m_fd, in + done, static_cast<size_t>(bytes - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (offset + done > m_size)
                m_size = offset + done;
            return false;
        }
        done += static_cast<int>(n);
    }
    if (offset + bytes > m_size)
        m_size = offset + bytes;
    g_writes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool VTFile::Write(int64_t position, const void* buffer, int bytes)
{
    if (m_fd < 0 || bytes < 0 || position < 0)
        return false;
    int left = g_failAfter.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0)
            return false;
        if (g_failAfter.compare_exchange_weak(left, left - 1))
            break;
    }
    const char* label = m_blockMode ? "VTFile::WriteBlock" : "VTFile::Write";
    const int64_t offset = ToBytes(position);
    {
        // A write that extends the run gathered in memory reaches no disk: it
        // takes the file's lock but no disk admission.
        NamedLockHold hold(m_lock, label);
        DropWindowOver(offset, bytes);
        if (AppendToRun(offset, buffer, bytes))
            return true;
    }
    FileCall call(m_lock, label);
    DropWindowOver(offset, bytes);
    return WriteLocked(offset, buffer, bytes);
}

bool VTFile::Flush()
{
    if (m_fd < 0)
        return false;
    FileCall call(m_lock, "VTFile::Flush");
    bool ok;
    {
        std::lock_guard<std::mutex> hold(g_pending.mutex);
        ok = g_pending.PutOutFor(this);
    }
    int rc;
    do
        rc = fsync(m_fd);
    while (rc != 0 && errno == EINTR);
    return ok && rc == 0;
}

bool VTFile::SetLength(int64_t length)
{
    if (m_fd < 0 || length < 0)
        return false;
    FileCall call(m_lock, m_blockMode ? "VTFile::SetLengthBlock" : "VTFile::SetLength");
    DropWindow();
    {
        std::lock_guard<std::mutex> hold(g_pending.mutex);
        if (!g_pending.PutOutFor(this))
            return false;
    }
    int rc;
    do
        rc = ftruncate(m_fd, ToBytes(length));
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        m_size = ToBytes(length);
    return rc == 0;
}

int64_t VTFile::GetSize()
{
    if (m_fd < 0)
        return -1;
    NamedLockHold call(m_lock, m_blockMode ? "VTFile::Seek" : "VTFile::Seek32");
    const int64_t bytes = m_size;
    return m_blockMode ? (bytes + 511) / 512 : bytes;
}

int64_t VTFile::GetReadCount() { return g_reads.load(std::memory_order_relaxed); }

int64_t VTFile::GetWriteCount() { return g_writes.load(std::memory_order_relaxed); }

void SetFioWriteFailAfter(int writes) { g_failAfter.store(writes < 0 ? -1 : writes); }
