#include "core/DiskSpace.h"

std::atomic<bool> g_LowDiskSpace{false};

DstEntry* getdst(const char*) { return nullptr; }
int64_t GetReservedSpace(const char*) { return 0; }
double GetFreeDiskSpace(const char*) { return kAssumedFreeBytes; }
void ReportLowDiskSpace(const char*) {}
bool CheckLowDiskCleared() { return true; }
void FreeDstList() {}
int GetDriveKind(uint64_t, uint64_t, const char*) { return kDriveFixed; }
void SetFreeSpaceProbe(FreeSpaceProbe) {}
