#pragma once
// Disk-space monitor: one record per file system, with its kind and a cached
// free-space figure that is measured again at an interval growing with the free
// space (5 to 60 seconds of the program's seconds counter), so the frequent
// checks of the scanner cost almost nothing. A file system is named by the
// device number of the nearest existing folder of a path.
#include <atomic>
#include <cstdint>

// Kinds of file system; each has its own reserve of free space (settings 279..281).
enum DriveKind : int
{
    kDriveUnknown = 0,
    kDriveSystem = 1,     // the file system of "/"
    kDriveFixed = 2,      // any other file system on a fixed device
    kDriveRemovable = 3,  // a file system on a device the kernel marks removable
};

// Free bytes assumed before the first measurement and when a measurement fails.
constexpr double kAssumedFreeBytes = 2000000000.0;

struct DstEntry
{
    DstEntry* next;   // the list in order of first use, guarded by "DstSection"
    uint64_t device;  // st_dev of the file system
    int kind;         // DriveKind
    // Read and written without the lock: a figure a little stale or measured
    // twice is harmless, but the values themselves must not tear.
    std::atomic<int64_t> lastMeasured;  // seconds counter at the last measurement, -16 before the first
    std::atomic<double> freeBytes;      // bytes free at the last measurement
};

// Raised while a low-space notice has been given; cleared by CheckLowDiskCleared.
extern std::atomic<bool> g_LowDiskSpace;

// The record of the path's file system, created on first use; never null. A
// null, empty or wholly missing path counts as the file system of "/".
DstEntry* getdst(const char* path);
// The configured reserve of free bytes for the kind of the path's file system (0 for an unknown kind).
double GetReservedSpace(const char* path);
// Free bytes available to the user on the path's file system, measured or cached.
double GetFreeDiskSpace(const char* path);
// Gives the low-space notice (three notes in the event log) once until it is re-armed.
void ReportLowDiskSpace(const char* path);
// True, and the notice is re-armed, when no interest group that scans is short of space.
bool CheckLowDiskCleared();
// Frees every record; called at the end of shutdown.
void FreeDstList();

// The kind of a file system: system when it is rootDevice, removable when the
// block device (or, for a partition, its parent) has "removable" = 1 under
// sysDevBlock ("/sys/dev/block" in the program), else fixed.
int GetDriveKind(uint64_t device, uint64_t rootDevice, const char* sysDevBlock);

// Measures the free bytes of an existing folder; false when it cannot be measured.
using FreeSpaceProbe = bool (*)(const char* folder, double* freeBytes);
// Replaces the statvfs measurement; null restores it. Tests use it to fix free space.
void SetFreeSpaceProbe(FreeSpaceProbe probe);
