#pragma once
// Helpers shared by the CFio*.cpp files; not for other users.
#include "core/NamedLock.h"
#include "storage/CFio.h"
#include "storage/FioFormat.h"

// Holds the operation lock of a record file for one operation.
class OpGuard
{
public:
    OpGuard(CFio* fio, const char* label) : m_fio(fio) { m_fio->Enter(label); }
    ~OpGuard() { m_fio->Leave(); }
    OpGuard(const OpGuard&) = delete;
    OpGuard& operator=(const OpGuard&) = delete;

private:
    CFio* m_fio;
};

NamedLock& FioListLock();
CFio* FioListFirst();
CFio* FioListNext(CFio* fio);
// The side file name beside a main file's path; false when it does not fit.
bool SideFilePath(const char* mainPath, const char* name, char* out);
// The checks of a file header read from disk (got bytes).
bool FioCheckFileHeader(const unsigned char* block, int got);
// Block cache of the old layout.
void AllocCache(CFio* fio);
void FreeCache(CFio* fio);
