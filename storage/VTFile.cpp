#include "storage/VTFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/IoControl.h"
#include "core/TextUtil.h"
#include "core/memalloc.h"

namespace {
std::atomic<int64_t> g_reads{0};
std::atomic<int64_t> g_writes{0};
// Test seam: writes left before every write fails (-1: never).
std::atomic<int> g_failAfter{-1};

// Holds the file's lock for one call that does not reach the disk.
class LockOnly
{
public:
    LockOnly(NamedLock& lock, const char* label) : m_lock(lock) { m_lock.Lock(label); }
    ~LockOnly() { m_lock.Unlock(); }
    LockOnly(const LockOnly&) = delete;
    LockOnly& operator=(const LockOnly&) = delete;

private:
    NamedLock& m_lock;
};

// Holds the file's lock and a disk admission slot for one call.
class FileCall
{
public:
    FileCall(NamedLock& lock, const char* label) : m_lock(lock), m_io(label) { m_lock.Lock(label); }
    ~FileCall() { m_lock.Unlock(); }
    FileCall(const FileCall&) = delete;
    FileCall& operator=(const FileCall&) = delete;

private:
    NamedLock& m_lock;
    IoScope m_io;
};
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
    m_fd = fd;
    return true;
}

void VTFile::Close()
{
    if (m_fd < 0)
        return;
    FileCall call(m_lock, "VTFile::Close");
    ::close(m_fd);
    m_fd = -1;
    memfree(m_window);
    m_window = nullptr;
    m_windowBytes = m_windowCapacity = 0;
}

int VTFile::Read(int64_t position, void* buffer, int bytes)
{
    if (m_fd < 0 || bytes <= 0 || position < 0)
        return 0;
    FileCall call(m_lock, m_blockMode ? "VTFile::Readblock" : "VTFile::Read");
    char* out = static_cast<char*>(buffer);
    int64_t offset = ToBytes(position);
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
        LockOnly hold(m_lock, "VTFile::ReadAhead");
        if (offset >= m_windowStart && offset + bytes <= m_windowStart + m_windowBytes) {
            std::memcpy(buffer, m_window + (offset - m_windowStart), static_cast<size_t>(bytes));
            return bytes;
        }
    }
    if (window < bytes)
        window = bytes;
    FileCall call(m_lock, "VTFile::ReadAhead");
    if (window > m_windowCapacity) {
        memfree(m_window);
        m_window = static_cast<unsigned char*>(memalloc(static_cast<size_t>(window), "vtwindow"));
        m_windowCapacity = window;
    }
    m_windowStart = offset;
    m_windowBytes = 0;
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
    m_windowBytes = done;
    const int got = done < bytes ? done : bytes;
    if (got > 0)
        std::memcpy(buffer, m_window, static_cast<size_t>(got));
    return got;
}

bool VTFile::WriteLocked(int64_t offset, const void* buffer, int bytes)
{
    int left = g_failAfter.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0)
            return false;
        if (g_failAfter.compare_exchange_weak(left, left - 1))
            break;
    }
    const char* in = static_cast<const char*>(buffer);
    int done = 0;
    while (done < bytes) {
        ssize_t n = pwrite(m_fd, in + done, static_cast<size_t>(bytes - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<int>(n);
    }
    g_writes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool VTFile::Write(int64_t position, const void* buffer, int bytes)
{
    if (m_fd < 0 || bytes < 0 || position < 0)
        return false;
    FileCall call(m_lock, m_blockMode ? "VTFile::WriteBlock" : "VTFile::Write");
    DropWindow();
    return WriteLocked(ToBytes(position), buffer, bytes);
}

bool VTFile::Flush()
{
    if (m_fd < 0)
        return false;
    FileCall call(m_lock, "VTFile::Flush");
    int rc;
    do
        rc = fsync(m_fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool VTFile::SetLength(int64_t length)
{
    if (m_fd < 0 || length < 0)
        return false;
    FileCall call(m_lock, m_blockMode ? "VTFile::SetLengthBlock" : "VTFile::SetLength");
    DropWindow();
    int rc;
    do
        rc = ftruncate(m_fd, ToBytes(length));
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int64_t VTFile::GetSize()
{
    if (m_fd < 0)
        return -1;
    FileCall call(m_lock, m_blockMode ? "VTFile::Seek" : "VTFile::Seek32");
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return -1;
    int64_t bytes = st.st_size;
    return m_blockMode ? (bytes + 511) / 512 : bytes;
}

int64_t VTFile::GetReadCount() { return g_reads.load(std::memory_order_relaxed); }

int64_t VTFile::GetWriteCount() { return g_writes.load(std::memory_order_relaxed); }

void SetFioWriteFailAfter(int writes) { g_failAfter.store(writes < 0 ? -1 : writes); }
