#include "core/DiskSpace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/CoreHooks.h"
#include "core/EventLog.h"
#include "core/IgBase.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

std::atomic<bool> g_LowDiskSpace{false};

namespace {

constexpr int64_t kNeverMeasured = -16;
// Re-measure after free / 500,000 seconds, 5 to 60: a drive that is nearly full
// is watched closely, one with room to spare once a minute.
constexpr double kBytesPerSecondOfInterval = 500000.0;
constexpr int64_t kShortestInterval = 5;
constexpr int64_t kLongestInterval = 60;

NamedLock& DstSection()
{
    static NamedLock lock("DstSection");
    return lock;
}

DstEntry* g_dstList = nullptr;  // guarded by "DstSection"
std::atomic<FreeSpaceProbe> g_probe{nullptr};

bool MeasureWithStatvfs(const char* folder, double* freeBytes)
{
    struct statvfs info;
    if (statvfs(folder, &info) != 0)
        return false;
    // Blocks available to an unprivileged user, as df's "avail" shows them: the
    // reserve of the file system for root is no room for our downloads.
    *freeBytes = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
    return true;
}

// The nearest existing folder of path (or the path itself when it exists), and
// its device. A path of which nothing exists falls back to "/" when absolute and
// to "." when relative; a null or empty path means "/".
void ResolveExisting(const char* path, char* existing, size_t size, uint64_t* device)
{
    if (!path || !*path || std::strlen(path) >= size)
        path = "/";
    std::snprintf(existing, size, "%s", path);
    for (;;) {
        struct stat info;
        if (stat(existing, &info) == 0) {
            *device = static_cast<uint64_t>(info.st_dev);
            return;
        }
        size_t length = std::strlen(existing);
        while (length > 1 && existing[length - 1] == '/')
            existing[--length] = '\0';
        char* slash = std::strrchr(existing, '/');
        if (slash == existing) {
            existing[1] = '\0';  // "/"
        } else if (slash) {
            *slash = '\0';
        } else {
            std::snprintf(existing, size, ".");
        }
        if ((std::strcmp(existing, "/") == 0 || std::strcmp(existing, ".") == 0) && stat(existing, &info) != 0) {
            *device = 0;  // even the last resort is gone: one shared record
            return;
        }
    }
}

uint64_t RootDevice()
{
    struct stat info;
    return stat("/", &info) == 0 ? static_cast<uint64_t>(info.st_dev) : 0;
}

// "1" in a sysfs attribute file.
bool AttributeIsOne(const char* path)
{
    int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[8] = {};
    ssize_t n = read(file, text, sizeof text - 1);
    ::close(file);
    return n > 0 && text[0] == '1';
}

DstEntry* FindOrAddEntry(uint64_t device)
{
    const NamedLockHold hold(DstSection(), "getdst");
    DstEntry* last = nullptr;
    for (DstEntry* entry = g_dstList; entry; entry = entry->next) {
        if (entry->device == device)
            return entry;
        last = entry;
    }
    DstEntry* entry = new (memalloc(sizeof(DstEntry), "dst")) DstEntry{};
    entry->next = nullptr;
    entry->device = device;
    entry->kind = GetDriveKind(device, RootDevice(), "/sys/dev/block");
    entry->lastMeasured.store(kNeverMeasured, std::memory_order_relaxed);
    entry->freeBytes.store(kAssumedFreeBytes, std::memory_order_relaxed);
    if (last)
        last->next = entry;
    else
        g_dstList = entry;
    return entry;
}

}  // namespace

int GetDriveKind(uint64_t device, uint64_t rootDevice, const char* sysDevBlock)
{
    if (device == rootDevice)
        return kDriveSystem;
    dev_t number = static_cast<dev_t>(device);
    char path[PATH_MAX];
    // A partition has no "removable" of its own: the disk above it does. The
    // kernel resolves ".." from the target of the device link, not the link.
    const char* attributes[] = {"removable", "../removable"};
    for (const char* attribute : attributes) {
        int length =
            std::snprintf(path, sizeof path, "%s/%u:%u/%s", sysDevBlock, major(number), minor(number), attribute);
        if (length < 0 || length >= static_cast<int>(sizeof path))
            break;
        if (access(path, F_OK) == 0)
            return AttributeIsOne(path) ? kDriveRemovable : kDriveFixed;
    }
    return kDriveFixed;
}

DstEntry* getdst(const char* path)
{
    char existing[PATH_MAX];
    uint64_t device = 0;
    ResolveExisting(path, existing, sizeof existing, &device);
    return FindOrAddEntry(device);
}

double GetReservedSpace(const char* path)
{
    switch (getdst(path)->kind) {
    case kDriveSystem: return cfg.reserveSystemDisk;
    case kDriveFixed: return cfg.reserveFixedDisks;
    case kDriveRemovable: return cfg.reserveRemovable;
    default: return 0;
    }
}

double GetFreeDiskSpace(const char* path)
{
    char existing[PATH_MAX];
    uint64_t device = 0;
    ResolveExisting(path, existing, sizeof existing, &device);
    DstEntry* entry = FindOrAddEntry(device);

    double cached = entry->freeBytes.load(std::memory_order_relaxed);
    int64_t last = entry->lastMeasured.load(std::memory_order_relaxed);
    int64_t now = static_cast<int64_t>(GetSecondsTicks());
    int64_t interval = static_cast<int64_t>(cached / kBytesPerSecondOfInterval);
    if (interval < kShortestInterval)
        interval = kShortestInterval;
    if (interval > kLongestInterval)
        interval = kLongestInterval;
    if (last != kNeverMeasured && now - last < interval)
        return cached;

    FreeSpaceProbe probe = g_probe.load(std::memory_order_acquire);
    double freeBytes = 0;
    if (!(probe ? probe(existing, &freeBytes) : MeasureWithStatvfs(existing, &freeBytes)))
        freeBytes = kAssumedFreeBytes;  // unknown: never stop work on a guess
    entry->freeBytes.store(freeBytes, std::memory_order_relaxed);
    entry->lastMeasured.store(now, std::memory_order_relaxed);
    return freeBytes;
}

void ReportLowDiskSpace(const char* path)
{
    if (g_LowDiskSpace.exchange(true))
        return;
    evlclass* log = g_EventLog.load();
    LogEvent(log, kEventNote, "Low free disk space: %s", path ? path : "");
    LogEvent(log, kEventNote, "The reserved free space for this disk is %.2lf MB", GetReservedSpace(path) / 1000000.0);
    LogEvent(log, kEventNote, "Free space now is %.2lf MB", GetFreeDiskSpace(path) / 1000000.0);
}

bool CheckLowDiskCleared()
{
    // The first scanning interest group that is short of room keeps the notice
    // standing; its check has already given (or kept) the warning.
    CoreHooks& hooks = GetCoreHooks();
    for (IgBase* group = hooks.FirstGroup(true); group; group = hooks.NextGroup(group)) {
        if (group->scanning && group->kind == kIgInterest && !group->CheckFreeSpace(0)) {
            hooks.UnlockGroup(group);
            return false;
        }
    }
    g_LowDiskSpace.store(false);
    return true;
}

void FreeDstList()
{
    const NamedLockHold hold(DstSection(), "FreeDstList");
    DstEntry* entry = g_dstList;
    g_dstList = nullptr;
    while (entry) {
        DstEntry* next = entry->next;
        entry->~DstEntry();
        memfree(entry);
        entry = next;
    }
}

void SetFreeSpaceProbe(FreeSpaceProbe probe) { g_probe.store(probe, std::memory_order_release); }
