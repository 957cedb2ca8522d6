#include "core/i4id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/IoControl.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"

i4id g_i4id;

namespace {

constexpr const char* kIdFileName = "IdNums.dat";
// The flush thread writes changes of counters 2..9 only this long after the
// previous write, so a burst of new numbers costs one write, not one each.
constexpr double kFlushDelaySeconds = 30.0;

bool IsCounterIndex(int i) { return i >= 0 && i < i4id::kCounters; }

bool StartupHasFailed() { return g_StartupFailed.load(std::memory_order_acquire); }

void EncodeCounters(const int32_t* counters, uint8_t* bytes)
{
    for (int i = 0; i < i4id::kCounters; ++i) {
        uint32_t value = static_cast<uint32_t>(counters[i]);
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
    }
}

int32_t DecodeCounter(const uint8_t* bytes)
{
    uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                     static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(value);
}

// Reads exactly size bytes at offset; false on an error or an early end.
bool ReadFully(int file, uint8_t* bytes, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(file, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;  // the file ended early
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteFully(int file, const uint8_t* bytes, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(file, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes a new directory entry durable, so that a file created just now is still
// there after a crash.
void SyncFolderOf(const char* path)
{
    char folder[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    if (!slash)
        return;
    size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof folder)
        return;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    int handle = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return;
    fsync(handle);
    ::close(handle);
}

// Opens the counter file, creating it empty when it does not exist; -1 with errno set on failure.
int OpenOrCreate(const char* path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int file = ::open(path, O_RDWR | O_CLOEXEC);
        if (file >= 0 || errno != ENOENT)
            return file;
        file = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file >= 0) {
            SyncFolderOf(path);
            return file;
        }
        if (errno != EEXIST)
            return -1;
        // Another process created it between the two calls: open that one.
    }
    return -1;
}

}  // namespace

i4id::i4id()
{
    for (int32_t& counter : m_counters)
        counter = 1;
}

i4id::~i4id() { close(); }

bool i4id::open()
{
    if (StartupHasFailed())
        return false;
    NamedLockHold hold(m_lock, "open");
    if (!hold)
        return false;
    if (m_file >= 0)
        return true;

    // Counters that only lived in memory would hand out the same numbers again in
    // the next run, naming files that already exist; so every failure here fails
    // the open and start-up stops.
    char path[PATH_MAX];
    int length = std::snprintf(path, sizeof path, "%s/%s", GetDataFolder(), kIdFileName);
    if (length < 0 || length >= static_cast<int>(sizeof path) || GetDataFolder()[0] == '\0') {
        LogEvent(g_EventLog.load(), kEventError, "Unable to open the id counter file: the data folder is not usable");
        return false;
    }

    int32_t counters[kCounters];
    int file = -1;
    bool read = false;
    int error = 0;
    {
        IoScope io("i4id::open");
        file = OpenOrCreate(path);
        struct stat info;
        if (file >= 0 && fstat(file, &info) == 0) {
            int64_t count = info.st_size / 4;
            int have = count < kCounters ? static_cast<int>(count) : kCounters;
            uint8_t bytes[kFileBytes];
            if (ReadFully(file, bytes, static_cast<size_t>(have) * 4, 0)) {
                for (int i = 0; i < kCounters; ++i)
                    counters[i] = i < have ? DecodeCounter(bytes + i * 4) : 1;
                read = true;
            }
        }
        error = read ? 0 : errno;
    }
    if (!read) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to open the id counter file %s: %s", path,
                 std::strerror(error));
        if (file >= 0)
            ::close(file);
        return false;
    }

    std::memcpy(m_counters, counters, sizeof m_counters);
    m_file = file;
    m_dirty = false;
    m_writeFailed = false;
    m_lastWrite = 0;
    hold.Release();

    if (!m_flushThread.Start("i4idFlush", FlushThread, nullptr, this, ThreadPriority::Normal)) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to start the id counter flush thread");
        close();
        return false;
    }
    return true;
}

int32_t i4id::lastvalue(int i)
{
    if (StartupHasFailed() || !IsCounterIndex(i))
        return 0;
    const NamedLockHold hold(m_lock, "lastvalue");
    return m_counters[i];
}

int32_t i4id::assign(int i)
{
    if (StartupHasFailed() || !IsCounterIndex(i))
        return 0;
    const NamedLockHold hold(m_lock, "assign");
    // Counted in 32 bits that wrap as in the file, without signed overflow.
    int32_t value = static_cast<int32_t>(static_cast<uint32_t>(m_counters[i]) + 1u);
    m_counters[i] = value;
    m_dirty = true;
    WriteIfUrgent(i);
    return value;
}

int32_t i4id::assigntheninc(int i)
{
    if (StartupHasFailed() || !IsCounterIndex(i))
        return 0;
    const NamedLockHold hold(m_lock, "assigntheninc");
    int32_t value = m_counters[i];
    m_counters[i] = static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
    m_dirty = true;
    WriteIfUrgent(i);
    return value;
}

void i4id::Set(int i, int32_t value)
{
    if (StartupHasFailed() || !IsCounterIndex(i))
        return;
    const NamedLockHold hold(m_lock, "Set");
    m_counters[i] = value;
    m_dirty = true;
    WriteIfUrgent(i);
}

void i4id::Reset(int i)
{
    if (StartupHasFailed() || !IsCounterIndex(i))
        return;
    const NamedLockHold hold(m_lock, "Reset");
    m_counters[i] = 0;
    m_dirty = true;
    WriteIfUrgent(i);
}

bool i4id::Flush(bool takeLock)
{
    if (StartupHasFailed())
        return false;
    const NamedLockHold hold = takeLock ? NamedLockHold(m_lock, "Flush") : NamedLockHold();
    return !m_dirty || WriteCounters();
}

void i4id::close()
{
    // The thread ends first, so it cannot write after the file is closed.
    m_flushThread.Stop();
    const NamedLockHold hold(m_lock, "Flush");
    if (m_file >= 0) {
        if (m_dirty && !StartupHasFailed())
            WriteCounters();
        ::close(m_file);
        m_file = -1;
    }
}

void i4id::WriteIfUrgent(int i)
{
    // Counters 0 and 1 name newsgroups and groups that are stored elsewhere at
    // once; a number handed out twice after a crash would join two of them.
    if (i == 0 || i == 1)
        WriteCounters();
}

bool i4id::WriteCounters()
{
    if (m_file < 0)
        return false;
    uint8_t bytes[kFileBytes];
    EncodeCounters(m_counters, bytes);
    // Only the first 40 bytes are rewritten: anything a later version keeps after
    // them stays, and a shorter file is completed.
    if (WriteFully(m_file, bytes, sizeof bytes, 0) && fdatasync(m_file) == 0) {
        m_dirty = false;
        m_writeFailed = false;
        m_lastWrite = GetUtcNow();
        return true;
    }
    // The counters stay dirty, so the next change, flush tick or close tries
    // again; one note per run of failures keeps the log readable.
    if (!m_writeFailed)
        LogEvent(g_EventLog.load(), kEventError, "Unable to write the id counter file: %s", std::strerror(errno));
    m_writeFailed = true;
    return false;
}

void i4id::FlushThread(WorkerThread& self, void* parameter)
{
    i4id* ids = static_cast<i4id*>(parameter);
    // Every tick: when counters changed and the last write is old enough, write
    // them. Counters 0 and 1 never wait here; they are written as they change.
    while (self.Sleep(ids->m_flushIntervalMs.load(std::memory_order_relaxed))) {
        if (StartupHasFailed())
            continue;
        const NamedLockHold hold(ids->m_lock, "Flush");
        if (ids->m_dirty && GetUtcNow() - ids->m_lastWrite >= kFlushDelaySeconds)
            ids->WriteCounters();
    }
}
