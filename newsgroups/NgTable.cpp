// The newsgroup table: the file "ng.dat", its open chain and daily backup, the
// loader, the block cache and the in-memory chain and vector.
#include "newsgroups/NgTable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/ActiveFile.h"
#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/StartupLog.h"
#include "core/StatusInfo.h"
#include "core/Tio.h"
#include "core/WorkerThread.h"
#include "core/cfgclass.h"
#include "core/i4id.h"
#include "core/memalloc.h"
#include "interest/igclass.h"
#include "newsgroups/NgCategories.h"
#include "newsgroups/NgTableIndex.h"
#include "transfer/sib.h"

// Newsgroups live in two forms here: fixed-size records in a locked file, and entries in memory
// whose index is also their record number. Open has to come before Load, because it finds or
// builds the file and leaves the locked descriptor that record reads use. Load turns records into
// arena entries, stores them in a vector for lookup by index and links them into a chain sorted by
// name. Record reads and writes share one block cache under m_io, which must reach the file before
// the descriptor closes or a backup is copied. Readers on other threads follow atomic pointers, so
// an entry is filled in before it is linked.
NgTable g_NgTable;

namespace {

constexpr char kVersionText[] = "VERSION2";
constexpr int kNameTag = 10;
constexpr int kServersTag = 23;
constexpr int kFlagsTag = 24;
constexpr int kNewTag = 25;
constexpr int kCountTag = 26;
constexpr int kHighestTag = 40;
// NewEntry starts another block rather than let an entry reach into the last 4 bytes of this one.
constexpr int kArenaUsable = kNgArenaBlockSize - 4;
// NewEntry cuts longer names to this many characters for the copy in memory.
constexpr int kEntryNameMax = 99;
// One day in seconds; Close makes a backup only when the last one is older than this.
constexpr double kBackupSeconds = 86400.0;

// A null text gives an empty string and a text that is too long is cut, so out is terminated
// whenever it has room for at least one byte. A null out is accepted, which lets callers of Open
// pass no message buffer.
void CopyText(char* out, int size, const char* text)
{
    if (out == nullptr || size <= 0)
        return;
    std::snprintf(out, static_cast<size_t>(size), "%s", text != nullptr ? text : "");
}

// Bytes read at offset; fewer at the end of the file; -1 on an error.
ssize_t ReadAt(int fd, unsigned char* buffer, size_t count, off_t offset)
{
    size_t done = 0;
    while (done < count) {
        // pread may return less than was asked for, so the loop asks again for the remainder at
        // the advanced offset. It does not move the descriptor's file position, so reads at
        // different offsets do not disturb each other.
        ssize_t n = ::pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool WriteAllAt(int fd, const unsigned char* buffer, size_t count, off_t offset)
{
    size_t done = 0;
    while (done < count) {
        // A short write is continued from the first byte not yet written; only an error other than
        // an interrupted call ends the loop early, with errno left for the caller's log line.
        ssize_t n = ::pwrite(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool DataFile(const char* name, char* out)
{
    const int n = std::snprintf(out, kPathSize, "%s/%s", GetDataFolder(), name);
    // snprintf returns the length the whole path would have had, so a result of kPathSize or more
    // means the path was cut and must not be used.
    return n > 0 && n < kPathSize;
}

bool ProgramFile(const char* name, char* out)
{
    // The configured program folder wins; ProgramFilePath decides only when that setting is empty.
    std::string folder = cfg.programFolder.Get();
    if (folder.empty())
        return ProgramFilePath(name, out, kPathSize);
    const int n = std::snprintf(out, kPathSize, "%s/%s", folder.c_str(), name);
    return n > 0 && n < kPathSize;
}

// Compares device and inode, so two spellings of one path, or a link, count as the same file. If
// either file cannot be examined the answer is false, which is why Load compares the path strings
// as well before it erases anything.
bool SameFile(const char* a, const char* b)
{
    struct stat sa;
    struct stat sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Plain byte order, so upper case sorts before lower case. MergeDefaultList and CheckInvariants
// compare with strcmp too; a different order here would break the merge walk.
bool NameLess(const NgEntry* a, const NgEntry* b) { return std::strcmp(a->name, b->name) < 0; }

std::atomic<NgLoadedNotifier> g_loadedNotifier{nullptr};
std::atomic<double> g_loadedUtc{0.0};

}  // namespace

// ---- Records --------------------------------------------------------------------

void NgPackHeader(unsigned char record[kNgRecordSize])
{
    // The header fills a whole record slot, number 0, so that record i lies at i * kNgRecordSize
    // and newsgroup indices start at 1.
    std::memset(record, ' ', kNgRecordSize);
    std::memcpy(record, kVersionText, 8);
    record[8] = 0;
}

// Lays a record out as a mark byte 1, a list of tagged values, zero filling and a mark byte 2 in
// the last position. NgUnpackRecord demands both marks, so a slot of which only one end was
// written is rejected.
void NgPackRecord(const NgRecordFields& fields, unsigned char record[kNgRecordSize])
{
    std::memset(record, 0, kNgRecordSize);
    record[0] = 1;
    char name[kNgMaxName + 1];
    // Cuts the name to kNgMaxName characters, which bounds the space the string takes in the tag
    // list.
    std::snprintf(name, sizeof name, "%s", fields.name);
    unsigned char* p = record + 1;
    p = TioPutString(p, kNameTag, name);
    p = TioPutInt(p, kServersTag, static_cast<int32_t>(fields.servers));
    p = TioPutInt(p, kNewTag, static_cast<int32_t>(fields.newOn));
    // Bit 0x80 of the flags is masked off, so it does not reach the file; Load masks the same bit
    // when it makes an entry.
    p = TioPutInt(p, kFlagsTag, static_cast<int32_t>(fields.flags & 0x7F));
    p = TioPutInt(p, kCountTag, static_cast<int32_t>(fields.count));
    TioPutEnd(p);
    record[kNgRecordSize - 1] = 2;
}

bool NgUnpackRecord(const unsigned char record[kNgRecordSize], NgRecordFields* fields, int maxName)
{
    // Both end marks are tested first, which rejects free slots and the header record (it begins
    // with 'V') before the tag list is looked at.
    if (record[0] != 1 || record[kNgRecordSize - 1] != 2)
        return false;
    unsigned char copy[kNgRecordSize];
    std::memcpy(copy, record, kNgRecordSize);
    copy[kNgRecordSize - 1] = 0;  // the list ends inside the record
    const unsigned char* list = copy + 1;
    const int listSize = kNgRecordSize - 1;
    // The list is checked as a whole before a value is taken from it, because the getters below
    // walk it by the lengths it contains.
    if (TioValidate(list, kHighestTag, kNgRecordSize, listSize) != kTioValid)
        return false;
    const int nameLength = TioValueLength(list, kNameTag);
    if (nameLength < 1 || nameLength > maxName)
        return false;
    // Values are gathered in a local and copied to the caller at the end, so fields stays
    // untouched when the record is refused. A tag that is absent leaves the member at its initial
    // value.
    NgRecordFields out;
    TioGetStringN(list, kNameTag, out.name, sizeof out.name);
    if (out.name[0] == '\0')
        return false;  // a name of zero bytes would be an entry without a name
    int32_t value = 0;
    if (TioGetIntChecked(list, kServersTag, &value, listSize) != nullptr)
        out.servers = static_cast<uint32_t>(value);
    if (TioGetIntChecked(list, kNewTag, &value, listSize) != nullptr)
        out.newOn = static_cast<uint32_t>(value);
    if (TioGetIntChecked(list, kFlagsTag, &value, listSize) != nullptr)
        out.flags = static_cast<uint8_t>(value);
    if (TioGetIntChecked(list, kCountTag, &value, listSize) != nullptr)
        out.count = static_cast<uint32_t>(value);
    *fields = out;
    return true;
}

// Gives 1 for a record that unpacks, 0 for a free slot and -1 for anything else. A slot counts as
// free by its first and last bytes alone: the zeros of ClearRecord give 0, while first byte 0 with
// last byte 2 gives -1.
int NgClassifyRecord(const unsigned char record[kNgRecordSize])
{
    if (record[0] == 1) {
        NgRecordFields fields;
        return NgUnpackRecord(record, &fields) ? 1 : -1;
    }
    if (record[0] == 0)
        return record[kNgRecordSize - 1] == 0 ? 0 : -1;
    return -1;
}

// ---- The vector and the name index -------------------------------------------------

struct NgTable::Vector
{
    int capacity = 0;
    std::atomic<NgEntry*>* slots = nullptr;
};

NgTable::NgTable() = default;

NgTable::~NgTable()
{
    // Static destruction: the program ends without freeing (entries may still
    // be read by a worker abandoned at shutdown); only the descriptor goes.
    if (m_fd >= 0)
        ::close(m_fd);
}

int NgTable::VectorCapacity() const
{
    Vector* v = m_vector.load(std::memory_order_acquire);
    return v != nullptr ? v->capacity : 0;
}

// Puts the entry in the slot of its index and grows the vector when the index does not fit. Calls
// must not overlap: an entry stored into the old slots after they were copied would be missing
// from the new vector.
void NgTable::StoreInVector(NgEntry* entry)
{
    const int32_t index = entry->index;
    if (index < 0)
        return;
    Vector* v = m_vector.load(std::memory_order_acquire);
    if (v == nullptr || index >= v->capacity) {
        const int32_t highest = std::max(m_highest.load(std::memory_order_relaxed), index);
        // Spare room keeps growth rare. Index 5 in an empty table gives 60000 slots; when index
        // 60000 arrives and is the highest, the new capacity is 80000.
        int capacity = highest >= 40000 ? highest + 20000 : 60000;
        if (capacity <= index)
            capacity = index + 20000;
        auto* grown = new Vector;
        grown->capacity = capacity;
        // The trailing parentheses zero the slots, so an index that has no entry yet reads as null
        // in GetEntry.
        grown->slots = new std::atomic<NgEntry*>[static_cast<size_t>(capacity)]();
        if (v != nullptr) {
            for (int i = 0; i < v->capacity; ++i)
                grown->slots[i].store(v->slots[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
            // A reader may still hold the old vector: it stays until shutdown.
            m_retired.push_back(v);
        }
        // The release store comes after the copy, so a reader that loads the new pointer with
        // acquire also sees the copied slots.
        m_vector.store(grown, std::memory_order_release);
        v = grown;
    }
    v->slots[index].store(entry, std::memory_order_release);
}

// Null for index 0 (the header's slot), for one above the highest and for a gap. Callers that
// raise the highest index before they store the entry can make a reader see null for a moment, so
// null has to be expected even for a recent index.
NgEntry* NgTable::GetEntry(int32_t index) const
{
    if (index <= 0 || index > m_highest.load(std::memory_order_acquire))
        return nullptr;
    Vector* v = m_vector.load(std::memory_order_acquire);
    if (v == nullptr || index >= v->capacity)
        return nullptr;
    return v->slots[index].load(std::memory_order_acquire);
}

// Takes the entry and its name from the arena in one piece, the text right behind the struct.
// Entries are not freed one by one: they last until ResetForTest releases the blocks. The new
// entry is in neither the chain nor the vector; the caller links it. Null means there was no
// memory for a block.
NgEntry* NgTable::NewEntry(const char* name, int32_t index, uint32_t servers, uint32_t newOn, uint8_t flags,
                           uint32_t count)
{
    size_t length = std::strlen(name);
    if (length > kEntryNameMax)
        length = kEntryNameMax;
    size_t size = sizeof(NgEntry) + length + 1;
    // Rounds up to a multiple of 8 so the next entry starts aligned: 61 becomes 64, and 64 stays
    // 64.
    size = (size + 7) & ~static_cast<size_t>(7);
    if (m_arena == nullptr || m_arenaUsed + static_cast<int>(size) > kArenaUsable) {
        auto* block = static_cast<unsigned char*>(memalloc(kNgArenaBlockSize, "ngblk"));
        if (block == nullptr)
            return nullptr;
        // The first bytes link to the previous block, so Shutdown frees them all.
        std::memcpy(block, &m_arena, sizeof m_arena);
        m_arena = block;
        // Entries begin at byte 8, behind the link to the previous block, which also keeps them on
        // multiples of 8.
        m_arenaUsed = 8;
    }
    unsigned char* place = m_arena + m_arenaUsed;
    m_arenaUsed += static_cast<int>(size);
    auto* entry = new (place) NgEntry;
    char* text = reinterpret_cast<char*>(place + sizeof(NgEntry));
    std::memcpy(text, name, length);
    text[length] = '\0';
    entry->name = text;
    entry->index = index;
    entry->servers.store(servers, std::memory_order_relaxed);
    entry->newOn.store(newOn, std::memory_order_relaxed);
    entry->flags.store(flags, std::memory_order_relaxed);
    entry->count.store(count, std::memory_order_relaxed);
    return entry;
}

void NgTable::RaiseHighest(int32_t index)
{
    int32_t seen = m_highest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends as soon as another thread has stored an
    // equal or higher index. The value therefore cannot fall back when two threads raise it
    // together.
    while (index > seen && !m_highest.compare_exchange_weak(seen, index, std::memory_order_release))
        ;
}

// Counter 0 only rises: indices already held by subscriptions, bit vectors,
// mark files and records must never be handed to another newsgroup, so a
// table restored from an older copy keeps the counter where it was.
void NgTable::RaiseIdCounter()
{
    const int32_t highest = m_highest.load(std::memory_order_acquire);
    if (g_i4id.lastvalue(0) < highest) {
        g_i4id.Set(0, highest);
        // Runs only when the counter was moved, since the set is rebuilt for the new range of
        // indices.
        BuildScannedNewsgroupSet();
    }
}

// ---- Record I/O ----------------------------------------------------------------------

bool NgTable::Writable() const { return m_fd >= 0 && !g_StartupFailed.load(std::memory_order_acquire); }

bool NgTable::WriteAt(int32_t i, const unsigned char* bytes, int count)
{
    // With writing disabled the call reports success, so WriteBlock clears its dirty mark and
    // callers do not log an error for a write that was not meant to happen.
    if (!Writable())
        return true;
    if (!WriteAllAt(m_fd, bytes, static_cast<size_t>(count), static_cast<off_t>(i) * kNgRecordSize)) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to write the newsgroup file %s: %s", m_path,
                 std::strerror(errno));
        return false;
    }
    recordsWritten.fetch_add(count / kNgRecordSize, std::memory_order_relaxed);
    return true;
}

// Writes the cached run of consecutive records with one call. The caller must hold m_io. After a
// failure the block stays dirty, so a later call can try again while the cache still holds it.
bool NgTable::WriteBlock()
{
    if (!m_cacheDirty || m_cacheCount == 0)
        return true;
    const bool ok = WriteAt(m_cacheFirst, m_cache, m_cacheCount * kNgRecordSize);
    if (ok) {
        m_cacheDirty = false;
        blocksWritten.fetch_add(1, std::memory_order_relaxed);
    }
    return ok;
}

// Serves record i from the cache, or on a miss refills the cache starting at i. Load asks for
// rising indices, so one file read serves a whole block of its calls. False at the end of the file
// is what ends that loop.
bool NgTable::ReadRecord(int32_t i, unsigned char out[kNgRecordSize])
{
    std::lock_guard io(m_io);
    if (i < 0 || m_fd < 0)
        return false;
    if (i < m_cacheFirst || i >= m_cacheFirst + m_cacheCount) {
        // Changed records must go to the file before the read below overwrites the buffer they are
        // in.
        WriteBlock();
        const ssize_t n = ReadAt(m_fd, m_cache, sizeof m_cache, static_cast<off_t>(i) * kNgRecordSize);
        m_cacheFirst = i;
        // The division drops an incomplete record at the end of the file; an error or the end
        // itself leaves an empty cache.
        m_cacheCount = n > 0 ? static_cast<int>(n / kNgRecordSize) : 0;
        m_cacheDirty = false;
        if (m_cacheCount == 0)
            return false;
    }
    std::memcpy(out, m_cache + (i - m_cacheFirst) * kNgRecordSize, kNgRecordSize);
    recordsRead.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool NgTable::ReadRecordFields(int32_t i, NgRecordFields* fields)
{
    // Index 0 is the header and holds no newsgroup.
    if (i <= 0)
        return false;
    unsigned char record[kNgRecordSize];
    if (!ReadRecord(i, record) || !NgUnpackRecord(record, fields))
        return false;
    // The index is not stored in the record; it comes from the record's position.
    fields->index = i;
    return true;
}

// Stores a record in the cache and leaves the file write for later, so WriteCache must follow a
// series of calls. With records 1 to 3 cached, record 2 is replaced in place, record 4 is appended
// if there is room, and record 9 first writes the block out and then starts a new one.
void NgTable::PutRecord(int32_t i, const unsigned char record[kNgRecordSize])
{
    std::lock_guard io(m_io);
    if (m_cacheCount > 0 && i >= m_cacheFirst && i < m_cacheFirst + m_cacheCount) {
        std::memcpy(m_cache + (i - m_cacheFirst) * kNgRecordSize, record, kNgRecordSize);
    } else if (m_cacheCount > 0 && i == m_cacheFirst + m_cacheCount && m_cacheCount < kNgCacheRecords) {
        std::memcpy(m_cache + m_cacheCount * kNgRecordSize, record, kNgRecordSize);
        ++m_cacheCount;
    } else {
        WriteBlock();
        std::memcpy(m_cache, record, kNgRecordSize);
        m_cacheFirst = i;
        m_cacheCount = 1;
    }
    m_cacheDirty = true;
}

void NgTable::WriteCurrent(int32_t i, const NgRecordFields& fields)
{
    unsigned char record[kNgRecordSize];
    NgPackRecord(fields, record);
    std::lock_guard io(m_io);
    // A cached record has to be changed in the cache: a write straight to the file would be undone
    // when the block is next written, and ReadRecord would return the old copy.
    if (m_cacheCount > 0 && i >= m_cacheFirst && i < m_cacheFirst + m_cacheCount) {
        std::memcpy(m_cache + (i - m_cacheFirst) * kNgRecordSize, record, kNgRecordSize);
        m_cacheDirty = true;
        return;
    }
    // During shutdown a record outside the cache is not written; a cached one was already updated
    // above.
    if (IsShuttingDown())
        return;
    WriteAt(i, record, kNgRecordSize);
}

// Zeroes a slot, which Load then skips as free. When Load calls this for a bad record, that record
// was just read and so is in the cache; the change reaches the file with the next block change or
// with the WriteCache after the loop.
void NgTable::ClearRecord(int32_t i)
{
    unsigned char record[kNgRecordSize] = {};
    std::lock_guard io(m_io);
    if (m_cacheCount > 0 && i >= m_cacheFirst && i < m_cacheFirst + m_cacheCount) {
        std::memcpy(m_cache + (i - m_cacheFirst) * kNgRecordSize, record, kNgRecordSize);
        m_cacheDirty = true;
        return;
    }
    if (IsShuttingDown())
        return;
    WriteAt(i, record, kNgRecordSize);
}

bool NgTable::WriteCache(bool flushFile)
{
    std::lock_guard io(m_io);
    bool ok = WriteBlock();
    // The block write alone leaves data in the system's buffers; fdatasync waits for the disk. It
    // runs even when the block write failed, and the result is true only if both succeeded.
    if (flushFile && Writable() && ::fdatasync(m_fd) != 0) {
        LogEvent(g_EventLog.load(), kEventError, "Unable to flush the newsgroup file %s: %s", m_path,
                 std::strerror(errno));
        ok = false;
    }
    return ok;
}

bool NgTable::Flush() { return WriteCache(true); }

// ---- Opening -------------------------------------------------------------------------

bool NgTable::ReadHeader(char* messageOut, int messageSize)
{
    unsigned char header[kNgRecordSize] = {};
    const ssize_t n = ReadAt(m_fd, header, 9, 0);
    // Eight bytes are enough to accept the file; the comparison includes the version digit, so
    // another version is refused as corrupt.
    if (n < 8 || std::memcmp(header, kVersionText, 8) != 0) {
        CopyText(messageOut, messageSize, "ng.dat file is corrupt. Bad version number.");
        StartupLog("%s", "ng.dat file is corrupt. Bad version number.");
        return false;
    }
    m_version = header[7] - '0';
    {
        std::lock_guard io(m_io);
        // The cache may describe contents from before the file was replaced, so it is emptied
        // before records are read.
        m_cacheFirst = 0;
        m_cacheCount = 0;
        m_cacheDirty = false;
    }
    m_isOpen.store(true, std::memory_order_release);
    return true;
}

// Opens and locks the file, then checks its header. When a descriptor is already held, the open
// and lock are skipped and just the header is read again; this is how Open tests a fallback copied
// in place. The status tells Open whether it may go on to replace the contents.
int NgTable::OpenFile(const char* path, char* messageOut, int messageSize)
{
    StartupLog("Opening %s", path);
    if (m_fd < 0) {
        int fd = ::open(path, O_RDWR | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        // Another copy of the program may be just ending: try the lock a few times.
        for (int attempt = 0; fd >= 0; ++attempt) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            error = errno;
            if (error == EINTR)
                continue;
            // When the lock is busy each time, the tenth try gives up after nine pauses of
            // m_retryPauseMs. Any error other than a busy lock or an interrupted call ends the
            // tries at once.
            if (error != EWOULDBLOCK || attempt == 9) {
                ::close(fd);
                fd = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_retryPauseMs));
        }
        if (fd < 0) {
            StartupLog("Unable to open %s", path);
            int status = kNgOpenError;
            char text[100];
            if (error == ENOENT) {
                status = kNgOpenMissing;
                StartupLog("Unable to get attributes for %s", path);
                CopyText(text, sizeof text, "A ng.dat file does not exist");
            } else if (error == EWOULDBLOCK) {
                // Locked and read-only have their own status because Open stops on them: the file
                // belongs to another process or may not be written, so no fallback may be copied
                // over it.
                status = kNgOpenLocked;
                CopyText(text, sizeof text, "The ng.dat file is locked by another program");
            } else if (error == EACCES || error == EROFS) {
                status = kNgOpenReadOnly;
                CopyText(text, sizeof text, "ng.dat file is set to read-only access");
            } else {
                StartupLog("ng.dat open error.  Attributes = %X", static_cast<unsigned>(error));
                std::snprintf(text, sizeof text, "Open error status = %X", static_cast<unsigned>(error));
            }
            StartupLog("%s", text);
            CopyText(messageOut, messageSize, text);
            return status;
        }
        m_fd = fd;
        CopyText(m_path, sizeof m_path, path);
    }
    StartupLog("Successfully opened %s", path);
    if (!ReadHeader(messageOut, messageSize))
        return kNgOpenError;  // the descriptor stays held for a fallback copied into it
    return kNgOpenOk;
}

// Drops cached changes without writing them, so WriteCache or Close has to run first when they
// matter.
void NgTable::CloseDescriptor()
{
    std::lock_guard io(m_io);
    if (m_fd >= 0) {
        ::close(m_fd);  // also drops the lock
        m_fd = -1;
    }
    m_cacheCount = 0;
    m_cacheDirty = false;
    m_isOpen.store(false, std::memory_order_release);
}

// Copies source into "ng.dat" in place through the locked descriptor (taken,
// creating the file, when not held yet): renaming over "ng.dat" would leave the
// lock on a deleted file and let a second copy in.
bool NgTable::CopyInto(const char* source)
{
    // The source is opened before the target is touched, so a missing fallback leaves ng.dat as it
    // was and Open can try the next one.
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    if (m_fd < 0) {
        int fd = ::open(m_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            ::close(in);
            return false;
        }
        m_fd = fd;
    }
    // Emptying the file first matters when the source is shorter: old records would otherwise
    // remain behind the copied ones and be loaded with them.
    bool ok = ::ftruncate(m_fd, 0) == 0;
    std::vector<unsigned char> buffer(1 << 20);
    off_t offset = 0;
    while (ok) {
        const ssize_t n = ReadAt(in, buffer.data(), buffer.size(), offset);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = WriteAllAt(m_fd, buffer.data(), static_cast<size_t>(n), offset);
        offset += n;
    }
    ::close(in);
    if (ok)
        ok = ::fdatasync(m_fd) == 0;
    std::lock_guard io(m_io);
    // The cached records belong to the contents just replaced; writing them later would damage the
    // copy.
    m_cacheCount = 0;
    m_cacheDirty = false;
    return ok;
}

// Makes a table that holds the header and no records, so the first ReadRecord(1) meets the end of
// the file. It does not mark the table open; Open does that afterwards.
bool NgTable::CreateNew()
{
    if (m_fd < 0) {
        int fd = ::open(m_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0)
            return false;
        m_fd = fd;
    }
    unsigned char header[kNgRecordSize];
    NgPackHeader(header);
    if (::ftruncate(m_fd, 0) != 0 || !WriteAllAt(m_fd, header, sizeof header, 0))
        return false;
    // ReadHeader does not run for a new file, so the version is set here.
    m_version = 2;
    {
        std::lock_guard io(m_io);
        m_cacheCount = 0;
        m_cacheDirty = false;
    }
    return true;
}

// Returns 1 when a table is open by any route and 0 when none could be opened or created. A
// missing or damaged file leads to the fallbacks and at last to an empty table; a locked or
// read-only one ends the call at once.
int NgTable::Open(char* pathOut, char* messageOut, int messageSize)
{
    if (IsOpen())
        return 1;
    char path[kPathSize];
    if (!DataFile("ng.dat", path)) {
        CopyText(messageOut, messageSize, "Unable to create new newsgroup file");
        return 0;
    }
    CopyText(m_path, sizeof m_path, path);
    if (pathOut != nullptr)
        CopyText(pathOut, kPathSize, path);
    char oldPath[kPathSize];
    char ispPath[kPathSize];
    char defPath[kPathSize];
    DataFile("ng.old", oldPath);
    ProgramFile("ng.isp", ispPath);
    ProgramFile("ng.def", defPath);

    StartupLog("Attempting to open %s", path);
    int status = OpenFile(path, messageOut, messageSize);
    m_lastOpenStatus = status;
    switch (status) {
    case kNgOpenOk: StartupLog("Successfully opened %s", path); return 1;
    case kNgOpenMissing: StartupLog("Primary ng.dat file does not exist: %s", path); break;
    case kNgOpenError:
        // Keeps Close from replacing ng.old for the rest of this run, so the backup from before
        // the damage survives even if the recovered table is incomplete.
        m_noBackup = true;
        StartupLog("Primary ng.dat file corrupt.  Attempting to copy %s", oldPath);
        if (CopyInto(oldPath)) {
            StartupLog("%s", "Successfully copied backup file.  Attempting to open it");
            const int again = OpenFile(path, messageOut, messageSize);
            if (again == kNgOpenOk) {
                StartupLog("%s", "Successfully opened backup copy of ng.dat");
                return 1;
            }
            StartupLog("Error %d attempting to open backup file copy", again);
        } else {
            StartupLog("Unable to copy backup file: %s", oldPath);
        }
        break;
    case kNgOpenLocked: StartupLog("ng.dat is  locked %s", path); return 0;
    case kNgOpenReadOnly: StartupLog("ng.dat is  read-only %s", path); return 0;
    default: StartupLog("Status %d while trying to open %s", status, path); break;
    }

    // The message of the first failed attempt is cleared, because a fallback may still succeed;
    // the attempts below write their messages to a buffer that is not passed on.
    CopyText(messageOut, messageSize, "");
    // The fallbacks in order: the backup, the prepared table, the default list.
    const char* const sources[] = {oldPath, ispPath, defPath};
    for (int step = 0; step < 3; ++step) {
        const char* source = sources[step];
        if (step == 0)
            StartupLog("Cannot open ng.dat file. Trying to copy %s", source);
        else if (step == 1)
            StartupLog("Cannot open backup file. Trying to copy ISP file: %s", source);
        else
            StartupLog("Trying to copy default ng file: %s", source);
        if (!CopyInto(source))
            continue;
        StartupLog("Copied %s over ng.dat.  Trying to open replaced ng.dat", source);
        char ignored[200];
        const int result = OpenFile(path, ignored, sizeof ignored);
        if (result == kNgOpenOk) {
            if (step == 0)
                StartupLog("Successfully opened backup file copy: %s", source);
            else if (step == 1)
                StartupLog("Successfully opened ISP file copy: %s", source);
            else
                StartupLog("Successfully opened copy of default file: %s", source);
            return 1;
        }
        if (result != kNgOpenMissing) {
            if (step == 2)
                StartupLog("Error %d opening default file copy: %s", result, source);
            else
                StartupLog("Error %d opening %s", result, source);
        }
    }

    StartupLog("Creating a new ng.dat file: %s", path);
    if (!CreateNew()) {
        StartupLog("Unable to create new ng file: %s", path);
        CopyText(messageOut, messageSize, "Unable to create new newsgroup file");
        CloseDescriptor();
        return 0;
    }
    StartupLog("Successfully created %s", path);
    // A fresh install starts at index 1; a counter that handed out indices
    // before keeps them (they may still name newsgroups in other files).
    if (g_i4id.lastvalue(0) <= 1)
        g_i4id.Set(0, 0);
    m_isOpen.store(true, std::memory_order_release);
    // A time of zero marks the backup as overdue for the age test in Close.
    cfg.lastFullGroupList = 0;
    cfg.MarkChanged();
    return 1;
}

// ---- Loading -------------------------------------------------------------------------

int NgTable::Load()
{
    char path[kPathSize];
    CopyText(path, sizeof path, m_path);
    constexpr int kActiveId = 0x4E47;
    ActiveFileBegin(path, "ng.dat newsgroup file", kActiveId, 0, 1, 0);
    g_StatusInfo.SetActionText("Loading newsgroup information");

    std::vector<NgEntry*> loaded;
    m_badRecords = 0;
    if (!g_Terminating.load(std::memory_order_acquire)) {
        unsigned char record[kNgRecordSize];
        // Starts behind the header record. The loop ends at the first record that cannot be read,
        // when memory runs out or when the program is stopping, and what was loaded so far is
        // still sorted and linked.
        for (int32_t i = 1; !g_Stopping.load(std::memory_order_acquire); ++i) {
            if (!ReadRecord(i, record))
                break;
            NgRecordFields fields;
            if (record[0] == 0 && record[kNgRecordSize - 1] == 0)
                continue;
            if (!NgUnpackRecord(record, &fields)) {
                ++m_badRecords;
                // A damaged slot is cleared in the file too, so the next start sees a free slot
                // and does not count it again.
                ClearRecord(i);
                continue;
            }
            NgEntry* entry = NewEntry(fields.name, i, fields.servers, fields.newOn, fields.flags & 0x7F, fields.count);
            if (entry == nullptr)
                break;
            if ((fields.flags & kNgDefaultList) != 0)
                m_defaultListPresent.store(true, std::memory_order_release);
            // Raised first, because StoreInVector bases the size of a new vector on the highest
            // index.
            RaiseHighest(i);
            StoreInVector(entry);
            loaded.push_back(entry);
        }
    }
    // Sends the last block with cleared records to the file.
    WriteCache(true);
    if (!loaded.empty())
        LogEvent(g_EventLog.load(), kEventNote, "Information was loaded about %d newsgroups",
                 static_cast<int>(loaded.size()));
    // At exactly 100 bad records nothing is logged; 101 gives both messages.
    if (m_badRecords > 100) {
        LogEvent(g_EventLog.load(), kEventError, "Newsgroup file had %d bad records", m_badRecords);
        LogEvent(g_EventLog.load(), kEventError, "%s", "You should reget the list of newsgroups");
    }

    // Records lie in index order, but the chain runs by name, so it is linked only after sorting.
    // Storing the head last lets a reader that loads it with acquire see the links made before.
    std::sort(loaded.begin(), loaded.end(), NameLess);
    for (size_t k = 0; k + 1 < loaded.size(); ++k)
        loaded[k]->next.store(loaded[k + 1], std::memory_order_relaxed);
    m_head.store(loaded.empty() ? nullptr : loaded.front(), std::memory_order_release);
    m_entryCount.store(static_cast<int>(loaded.size()), std::memory_order_release);
    RaiseIdCounter();

    char defData[kPathSize];
    char defProgram[kPathSize];
    if (DataFile("ng.def", defData)) {
        ProgramFile("ng.def", defProgram);
        if (!HasDefaultList() && FileExists(defData))
            MergeDefaultList(defData);
        // The program folder's default list is the last source of the open
        // chain: when the data folder is the program folder it stays.
        if (!SameFile(defData, defProgram) && std::strcmp(defData, defProgram) != 0)
            EraseFile(defData);
    }
    ActiveFileEnd(kActiveId, 1);
    return 1;
}

// Walks the sorted list and the chain side by side, so one pass serves both. Known names get the
// default-list flag in memory and in their record; unknown ones get a new index, record and entry.
// With a and c in the chain, b stops with previous at a and cursor at c, goes in between them, and
// the next name continues from b.
void NgTable::MergeDefaultList(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    unsigned char block[kNgCacheRecords * kNgRecordSize];
    off_t offset = 0;
    NgEntry* previous = nullptr;  // the entry after which the walk stands (null: before the head)
    char lastName[kNgMaxName + 1] = {};
    for (;;) {
        const ssize_t n = ReadAt(fd, block, sizeof block, offset);
        if (n < kNgRecordSize)
            break;
        offset += n;
        const int records = static_cast<int>(n / kNgRecordSize);
        for (int r = 0; r < records; ++r) {
            NgRecordFields fields;
            // Records that do not unpack are passed over, among them a header like the one
            // NgPackHeader makes.
            if (!NgUnpackRecord(block + r * kNgRecordSize, &fields, 199))
                continue;
            handledNames.fetch_add(1, std::memory_order_relaxed);
            // The list should be sorted like the chain; a name out of order
            // starts the walk again rather than break the chain's order.
            if (std::strcmp(fields.name, lastName) < 0)
                previous = nullptr;
            CopyText(lastName, sizeof lastName, fields.name);
            NgEntry* cursor = previous != nullptr ? previous->next.load(std::memory_order_relaxed)
                                                  : m_head.load(std::memory_order_relaxed);
            while (cursor != nullptr && std::strcmp(cursor->name, fields.name) < 0) {
                previous = cursor;
                cursor = cursor->next.load(std::memory_order_relaxed);
            }
            m_defaultListPresent.store(true, std::memory_order_release);
            if (cursor != nullptr && std::strcmp(cursor->name, fields.name) == 0) {
                cursor->flags.fetch_or(kNgDefaultList, std::memory_order_relaxed);
                NgRecordFields stored;
                // The stored record is read back so that its other values are kept. The read
                // brings it into the cache, so PutRecord replaces it there.
                if (ReadRecordFields(cursor->index, &stored)) {
                    stored.flags |= kNgDefaultList;
                    unsigned char record[kNgRecordSize];
                    NgPackRecord(stored, record);
                    PutRecord(cursor->index, record);
                }
                continue;
            }
            const int32_t index = g_i4id.assign(0);
            if (index <= 0)
                continue;
            fields.index = index;
            unsigned char record[kNgRecordSize];
            NgPackRecord(fields, record);
            PutRecord(index, record);
            NgEntry* entry = NewEntry(fields.name, index, 0, 0, kNgDefaultList, 0);
            if (entry == nullptr)
                break;
            // The new entry points onward before anything points to it. A reader walking the chain
            // meanwhile sees it either without the entry or with it, and does not lose the rest.
            entry->next.store(cursor, std::memory_order_relaxed);
            if (previous != nullptr)
                previous->next.store(entry, std::memory_order_release);
            else
                m_head.store(entry, std::memory_order_release);
            previous = entry;
            RaiseHighest(index);
            StoreInVector(entry);
            m_entryCount.fetch_add(1, std::memory_order_release);
        }
    }
    ::close(fd);
    WriteCache(true);
    BuildScannedNewsgroupSet();
}

// ---- Closing -------------------------------------------------------------------------

void NgTable::MakeBackup()
{
    char oldPath[kPathSize];
    char tmpPath[kPathSize];
    if (!DataFile("ng.old", oldPath) || !DataFile("ng.old.tmp", tmpPath))
        return;
    const int out = ::open(tmpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    std::vector<unsigned char> buffer(1 << 20);
    off_t offset = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ReadAt(m_fd, buffer.data(), buffer.size(), offset);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (!WriteAllAt(out, buffer.data(), static_cast<size_t>(n), offset)) {
            ok = false;
            break;
        }
        offset += n;
    }
    if (ok)
        ok = ::fdatasync(out) == 0;
    // close stands first in the expression so that the descriptor is released even when the copy
    // failed; an error from close also rejects the copy.
    ok = ::close(out) == 0 && ok;
    if (ok && ::rename(tmpPath, oldPath) == 0) {
        // Here lastFullGroupList holds the time of the last backup. It moves only after a
        // successful rename, so a failed backup is due again at the next close.
        cfg.lastFullGroupList = GetLocalNow();
        cfg.MarkChanged();
    } else {
        LogEvent(g_EventLog.load(), kEventError, "Unable to write the newsgroup backup %s: %s", oldPath,
                 std::strerror(errno));
        ::unlink(tmpPath);
    }
}

// Writes pending records, marks the table closed and makes the backup when one is due. The
// descriptor and its lock remain until CloseDescriptor, so no other copy of the program can take
// the file while it is being backed up. A second call does nothing.
void NgTable::Close(bool backup)
{
    if (!IsOpen())
        return;
    WriteCache(true);
    m_isOpen.store(false, std::memory_order_release);
    if (backup && !m_noBackup && !g_StartupFailed.load(std::memory_order_acquire) && m_fd >= 0 &&
        GetLocalNow() - cfg.lastFullGroupList > kBackupSeconds)
        MakeBackup();
}

// The order matters: Close still needs the descriptor for the cache and the backup, and the
// entries go last. No thread may use an entry pointer after this.
void NgTable::Shutdown()
{
    Close(true);
    CloseDescriptor();
    NgFreeCategories();
    ResetForTest();
}

// Returns the table to its state before Open and frees the memory of all entries and vectors,
// including vectors kept for late readers. It writes nothing, so unsaved cache contents are lost
// unless Close came first.
void NgTable::ResetForTest()
{
    if (m_fd >= 0)
        CloseDescriptor();
    m_head.store(nullptr, std::memory_order_release);
    m_entryCount.store(0);
    m_highest.store(0);
    Vector* v = m_vector.exchange(nullptr);
    m_retired.push_back(v);
    for (Vector* old : m_retired) {
        if (old != nullptr) {
            delete[] old->slots;
            delete old;
        }
    }
    m_retired.clear();
    while (m_arena != nullptr) {
        unsigned char* previous = nullptr;
        // The link to the previous block lies inside the block, so it must be read before the
        // block is freed.
        std::memcpy(&previous, m_arena, sizeof previous);
        memfree(m_arena);
        m_arena = previous;
    }
    m_arenaUsed = 0;
    m_loaded.store(false);
    m_defaultListPresent.store(false);
    m_noBackup = false;
    m_badRecords = 0;
    m_version = 0;
    m_lastOpenStatus = 0;
    handledNames.store(0);
}

// Checks that names do not descend along the chain, that the vector slot of each entry leads back
// to it and that the entry count matches the chain. Equal neighbouring names pass. It stops at the
// first mismatch and describes it in why, which may be null.
bool NgTable::CheckInvariants(std::string* why) const
{
    int count = 0;
    const NgEntry* previous = nullptr;
    for (const NgEntry* e = First(); e != nullptr; e = e->next.load(std::memory_order_acquire)) {
        ++count;
        if (previous != nullptr && std::strcmp(previous->name, e->name) > 0) {
            if (why != nullptr)
                *why = std::string("chain out of order at ") + e->name;
            return false;
        }
        if (GetEntry(e->index) != e) {
            if (why != nullptr)
                *why = std::string("vector slot does not point to ") + e->name;
            return false;
        }
        previous = e;
    }
    if (count != EntryCount()) {
        if (why != nullptr)
            *why = "entry count " + std::to_string(EntryCount()) + " but chain holds " + std::to_string(count);
        return false;
    }
    return true;
}

// ---- The loader ------------------------------------------------------------------------

void SetNgLoadedNotifier(NgLoadedNotifier notifier) { g_loadedNotifier.store(notifier); }

double NgLoadedUtc() { return g_loadedUtc.load(std::memory_order_acquire); }

void NgReadThread(WorkerThread&, void*)
{
    g_NgTable.Load();
    // Bits are numbered from 0, so a highest index of 500 needs 501 of them.
    const int bits = g_NgTable.HighestIndex() + 1;
    igExpandbv(bits);
    GrowSibGroupBits(bits);
    // Set after the bit vectors have grown, because threads in WaitForNewsgroupData go on as soon
    // as they see it.
    g_NgTable.SetLoaded();
    if (NgLoadedNotifier notifier = g_loadedNotifier.load())
        notifier();
    // Stored after the notifier returns, so during the first load NgLoadedUtc still gives 0.0
    // inside the notifier.
    g_loadedUtc.store(GetUtcNow(), std::memory_order_release);
}

// Blocks until the load is done and returns true, or false when the program stops first. If the
// table is loaded already, the result is true even while stopping.
bool WaitForNewsgroupData()
{
    while (!g_NgTable.IsLoaded()) {
        if (g_Stopping.load(std::memory_order_acquire))
            return false;
        // Waits in steps of 10 ms, up to 50 per round, and looks at both flags at each step, so a
        // stop or a finished load is noticed within about one step.
        for (int step = 0; step < 50 && !g_NgTable.IsLoaded() && !g_Stopping.load(); ++step)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
