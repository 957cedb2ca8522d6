// The mark store's ".bv" file: reading, writing and deleting.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ActiveFile.h"
#include "core/ConfigAccessors.h"
#include "core/Dates.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "storage/mmoclass.h"

namespace {

constexpr int kHeaderSize = 12;
constexpr double kDaySeconds = 86400;
// Nine records of at most 1 + 1 + 8 bytes and the end byte.
constexpr int kListRoom = 9 * 10 + 1;

struct MemFree
{
    void operator()(void* block) const { memfree(block); }
};
using Block = std::unique_ptr<unsigned char, MemFree>;

void PutLe32(unsigned char* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces path with bytes: a new temporary file beside it, every write
// checked, flushed to disk and renamed over the old one. On any failure the old
// file is as it was and the temporary file is gone.
bool ReplaceWhole(const char* path, const unsigned char* bytes, size_t length)
{
    std::string temp = std::string(path) + ".tmpXXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes, length) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// Reads a whole regular file of at most limit bytes. 1 read, 0 cannot be
// opened, -1 larger than the limit, -2 read error.
int ReadWhole(const char* path, int64_t limit, Block* bytes, int64_t* size)
{
    *size = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -2;
    }
    if (info.st_size > limit) {
        close(fd);
        return -1;
    }
    const auto length = static_cast<size_t>(info.st_size);
    bytes->reset(static_cast<unsigned char*>(memalloc(length + 1, "mmoread")));
    size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, bytes->get() + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done != length)
        return -2;
    *size = static_cast<int64_t>(length);
    return 1;
}

// A 64-bit record, else its 32-bit companion (sign-extended when asked), else
// 0. False when the 64-bit record is wider than 8 bytes.
bool ReadArticle(const unsigned char* list, int tag64, int tag32, bool signExtend, int64_t* value)
{
    *value = 0;
    const int length = TioValueLength(list, tag64);
    if (length > 8)
        return false;
    if (length >= 0) {
        TioGetInt64(list, tag64, value);
        return true;
    }
    int32_t low = 0;
    if (TioGetInt(list, tag32, &low) != nullptr)
        *value = signExtend ? static_cast<int64_t>(low) : static_cast<int64_t>(static_cast<uint32_t>(low));
    return true;
}

bool ArticleInBounds(int64_t value) { return value >= -1 && value <= mmoclass::kMaxArticle; }

// A date from a file that is missing a sign, lies in the future or is no number
// at all becomes one day before now.
double CheckedDate(double date, double now) { return !(date >= 0) || date > now ? now - kDaySeconds : date; }

// Removes a file; a name that resists is tried once more.
void UnlinkFile(const char* path)
{
    if (unlink(path) != 0 && errno != ENOENT)
        unlink(path);
}

}  // namespace

bool mmoclass::BuildPath(char* path, int size, int serverId, int groupNumber, int projectNumber)
{
    const char* data = GetDataFolder();
    if (*data == '\0')
        return false;
    const int n =
        projectNumber > 0
            ? std::snprintf(path, static_cast<size_t>(size), "%s/Projects/%d/Hdrinfo.bv", data, projectNumber)
            : std::snprintf(path, static_cast<size_t>(size), "%s/Hdrinfo/%03d-%d.bv", data, serverId, groupNumber);
    return n > 0 && n < size;
}

int mmoclass::mmoRead(int serverId, int groupNumber, int projectNumber)
{
    const NamedLockHold hold(m_lock, "mmoRead");
    m_dirty = 0;
    if (serverId < 0)
        serverId = m_serverId;
    if (groupNumber < 0)
        groupNumber = m_groupNumber;
    m_serverId = serverId;
    m_groupNumber = groupNumber;
    m_projectNumber = projectNumber;
    char path[kPathSize];
    int result = 0;
    if (!BuildPath(path, sizeof path, serverId, groupNumber, projectNumber)) {
        EmptyStored();
    } else {
        ActiveMarkFileBegin(path, serverId, groupNumber, projectNumber, 2);
        result = ReadLocked(path);
        ActiveMarkFileEnd(serverId, groupNumber, projectNumber);
    }
    if (result == 0)
        EmptyStored();
    return result;
}

// Reads the file at path into the store; 0 when it is missing or was deleted
// as damaged.
int mmoclass::ReadLocked(const char* path)
{
    Block file;
    int64_t size = 0;
    const int got = ReadWhole(path, kMaxFileSize, &file, &size);
    if (got == 0 || got == -2)
        return 0;
    const unsigned char* bytes = file.get();
    // Every number below comes from the file and is checked before use.
    bool damaged = got == -1 || size < kHeaderSize || GetLe32(bytes) != kMagic;
    const int64_t listSize = damaged ? 0 : GetLe32(bytes + 4);
    damaged = damaged || listSize > size - kHeaderSize ||
              TioValidate(bytes + kHeaderSize, kHighestTag, static_cast<int>(listSize), static_cast<int>(listSize)) !=
                  kTioValid;
    const unsigned char* list = bytes + kHeaderSize;
    int64_t start = 0, end = 0, high = 0;
    damaged = damaged || !ReadArticle(list, 16, 10, true, &start) || !ReadArticle(list, 17, 11, false, &end) ||
              !ReadArticle(list, 18, 12, false, &high);
    if (damaged) {
        UnlinkFile(path);
        return 0;
    }
    double headerDate = 0, startDate = 0;
    TioGetDouble(list, 13, &headerDate);
    TioGetDouble(list, 14, &startDate);
    int32_t bitMode = 1;
    if (TioFind(list, 15) != nullptr)
        TioGetInt(list, 15, &bitMode);
    if (end == kNoArticle)
        end = 1;
    if (start == kNoArticle)
        start = 0;

    // The file's own mode says whether bits follow the list, whatever the
    // setting is now: the setting is applied after the load.
    int64_t bits = 0;
    if (ArticleInBounds(start) && ArticleInBounds(end) && ArticleInBounds(high) && bitMode != 0) {
        bits = end >= start ? end - start + 1 : 0;
        damaged = bits > kMaxBits || (bits + 7) / 8 > size - kHeaderSize - listSize;
    } else {
        damaged = !ArticleInBounds(start) || !ArticleInBounds(end) || !ArticleInBounds(high);
    }
    if (damaged) {
        UnlinkFile(path);
        return 0;
    }

    const double now = GetUtcNow();
    m_headerDate = CheckedDate(headerDate, now);
    m_startDate = CheckedDate(startDate, now);
    m_storedStart = start;
    m_storedEnd = end;
    m_high = high;
    m_stored.Reset();
    m_working.Reset();
    if (bitMode != 0 && bits > 0) {
        m_stored.SetBytes(list + listSize, static_cast<int>(bits));
        m_working = m_stored;
    }
    m_bitMode = bitMode != 0 ? 1 : 0;
    m_workStart = start;
    m_workEnd = m_workBitEnd = end;
    // Everything below the range was handled; the range's first article was not
    // necessarily, so the high mark names the one before it.
    if (start - 1 > m_high)
        m_high = start - 1;
    SwitchMode();
    return 1;
}

int mmoclass::mmoWrite(int serverId, int groupNumber, int projectNumber)
{
    if (g_StartupFailed.load(std::memory_order_acquire))
        return 1;
    const NamedLockHold hold(m_lock, "mmoWrite");
    int result = 1;
    if (m_dirty != 0) {
        if (serverId < 0)
            serverId = m_serverId;
        if (groupNumber < 0)
            groupNumber = m_groupNumber;
        if (cfg.rescanMissingMessages == 0 && m_bitMode != 0)
            LeaveBitMode();
        unsigned char list[kListRoom];
        unsigned char* p = list;
        p = TioPutInt64(p, 16, m_workStart);
        p = TioPutInt(p, 10, static_cast<int32_t>(static_cast<uint32_t>(m_workStart)));
        p = TioPutInt64(p, 17, m_workBitEnd);
        p = TioPutInt(p, 11, static_cast<int32_t>(static_cast<uint32_t>(m_workBitEnd)));
        p = TioPutInt64(p, 18, m_high);
        p = TioPutInt(p, 12, static_cast<int32_t>(static_cast<uint32_t>(m_high)));
        p = TioPutDouble(p, 13, m_headerDate);
        p = TioPutDouble(p, 14, m_startDate);
        p = TioPutInt(p, 15, m_bitMode);
        p = TioPutEnd(p);
        const auto listSize = static_cast<size_t>(p - list);
        const int64_t n = m_bitMode != 0 ? m_workBitEnd - m_workStart + 1 : 0;
        const size_t bitBytes = n > 0 ? static_cast<size_t>((n + 7) / 8) : 0;
        const size_t total = kHeaderSize + listSize + bitBytes + kPaddingSize;
        Block record(static_cast<unsigned char*>(memcalloc(total, "mmorec")));
        PutLe32(record.get(), kMagic);
        PutLe32(record.get() + 4, static_cast<uint32_t>(listSize));
        std::memcpy(record.get() + kHeaderSize, list, listSize);
        if (bitBytes > 0)
            m_working.CopyTo(record.get() + kHeaderSize + listSize, static_cast<int>(n));

        char path[kPathSize];
        char folder[kPathSize];
        bool ok = BuildPath(path, sizeof path, serverId, groupNumber, projectNumber);
        if (ok) {
            std::snprintf(folder, sizeof folder, "%s", path);
            *std::strrchr(folder, '/') = '\0';
            ok = CreatePath(folder, true) && ReplaceWhole(path, record.get(), total);
        }
        if (ok)
            m_dirty = 0;
        else
            result = 0;
    }
    return result;
}

// ---- Deleting files -------------------------------------------------------------------

void DeleteHdrinfo(int serverId, int groupNumber, int projectNumber)
{
    char path[kPathSize];
    if (mmoclass::BuildPath(path, sizeof path, serverId, groupNumber, projectNumber))
        UnlinkFile(path);
}

void DeleteServerHdrinfo(int serverId)
{
    char folder[kPathSize];
    char prefix[32];
    const int n = std::snprintf(folder, sizeof folder, "%s/Hdrinfo", GetDataFolder());
    if (n <= 0 || n >= static_cast<int>(sizeof folder))
        return;
    std::snprintf(prefix, sizeof prefix, "%03d-", serverId);
    const size_t prefixLength = std::strlen(prefix);
    // Names are matched exactly ("NNN-" digits ".bv"), never through a
    // pattern, so no other server's or program's file can be caught.
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            const size_t length = std::strlen(name);
            if (length <= prefixLength + 3 || std::strncmp(name, prefix, prefixLength) != 0 ||
                std::strcmp(name + length - 3, ".bv") != 0)
                continue;
            bool digits = true;
            for (size_t i = prefixLength; i < length - 3; ++i)
                digits = digits && name[i] >= '0' && name[i] <= '9';
            if (digits)
                names.emplace_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names)
        UnlinkFile((std::string(folder) + "/" + name).c_str());
}
