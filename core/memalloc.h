#pragma once
// The program's one allocator. Every block names its memory type (at most 11
// characters are kept); an allocation never returns null: on shortage the
// program reports the type and size and ends.
//
// When the registry value "TrackMemory" is set at the first allocator call of
// the process, every block carries a header (links, type, size, serial, flags
// and the guard "HHHH" just before the data) and the guard "TTTT" just after it;
// a freed block's head guard becomes "XXXX". The live blocks can then be summed
// by memory type and written as the memory report.
#include <cstddef>
#include <cstdint>

// Exit code of a process ended by an allocation failure (EX_OSERR of sysexits):
// a failed run must never look like a clean one to whoever started it.
constexpr int kOutOfMemoryExitCode = 71;

void* memalloc(size_t size, const char* type);
void* memcalloc(size_t size, const char* type);
// Null is ignored when tracking is off or not settled yet (it settles nothing)
// and reported in an error box when it is on.
void memfree(void* block);

// Tells the user which memory type and size could not be had; when tracking,
// writes "Memory.txt" into the data folder and says so. Then ends the process
// with kOutOfMemoryExitCode. Also for callers whose own allocation failed.
[[noreturn]] void ReportOutOfMemory(uint64_t size, const char* type);

// Writes the memory report: date, version, then text (carriage returns removed)
// or the total of live tracked bytes, then the live blocks summed by memory type,
// largest first. False when the file could not be written.
bool WriteMemoryReport(const char* path, const char* text);

// One memory type's share of the live tracked blocks. The records come from the
// plain heap, not from memalloc: release each with std::free.
struct AllocationSummary
{
    AllocationSummary* next;
    char type[12];
    uint64_t bytes;
    uint64_t count;
};

// Sums the live tracked blocks by memory type (compared exactly); without
// includeMarked the blocks marked by MarkAllAllocations are skipped. Null when
// nothing is tracked.
AllocationSummary* SummariseAllocations(bool includeMarked);
// Marks every live tracked block, so that a later summary without marked blocks
// shows only what was allocated since.
void MarkAllAllocations();

// Formats at most 255 characters and shows them in an error box titled "Error".
void MemErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether this run tracks its blocks (settled by the first allocation).
bool IsMemoryTracked();
// Settles tracking off for this run without reading "TrackMemory", for a
// program that never writes the memory report: call it first in main. True
// when tracking is off afterwards; false when an earlier allocation (a static
// initialiser's) had already settled it on.
bool SettleMemoryTrackingOff();
// The sum of the sizes of all live tracked blocks.
uint64_t GetTrackedBytes();

// The header of a tracked block that has not been released yet, for the
// allocated-memory diagnostics. False when tracking is off or block is null.
struct TrackedBlockInfo
{
    char type[12];
    uint64_t size;
    uint64_t serial;
    uint32_t flags;  // bit 0: marked
    char headGuard[4];
    char tailGuard[4];
};
bool InspectTrackedBlock(const void* block, TrackedBlockInfo* info);

// Diagnostic seam: called by memfree for every tracked block after it left the
// live list and its head guard reads "XXXX", just before its memory goes back to
// the heap. Runs outside the allocator lock; it must not keep the pointer.
using MemReleaseObserver = void (*)(const void* block);
void SetMemReleaseObserver(MemReleaseObserver observer);
