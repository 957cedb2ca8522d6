#pragma once
// An SQLite file layer around the system's own that fails on request, for the
// failures a test cannot make a real disk produce at will: a lock that stays
// busy, a read error, a full disk. While installed it is the default layer,
// so every connection opened meanwhile goes through it. Faults apply to files
// whose name contains the target text; the full-disk fault applies to every
// file written (temporary files of a VACUUM included).
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>

class DupFaultVfs
{
public:
    DupFaultVfs()
    {
        Real() = sqlite3_vfs_find(nullptr);
        sqlite3_vfs& vfs = Vfs();
        vfs = *Real();
        vfs.zName = "vantle-fault";
        vfs.pNext = nullptr;
        vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + Real()->szOsFile;
        vfs.xOpen = &Open;
        vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync) { return Real()->xDelete(Real(), name, sync); };
        vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return Real()->xAccess(Real(), name, flags, out);
        };
        vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
            return Real()->xFullPathname(Real(), name, size, out);
        };
        Clear();
        sqlite3_vfs_register(&vfs, 1);
    }
    ~DupFaultVfs()
    {
        Clear();
        sqlite3_vfs_unregister(&Vfs());
    }
    DupFaultVfs(const DupFaultVfs&) = delete;
    DupFaultVfs& operator=(const DupFaultVfs&) = delete;

    // Files whose name contains target get the lock and read faults.
    void SetTarget(const std::string& target) { Target() = target; }
    // Result of taking a shared lock (0: none), e.g. SQLITE_BUSY.
    void FailLocks(int code) { LockFault().store(code); }
    // Result of every read (0: none), e.g. SQLITE_IOERR_READ.
    void FailReads(int code) { ReadFault().store(code); }
    // Result of every write of any file (0: none), e.g. SQLITE_FULL.
    void FailWrites(int code) { WriteFault().store(code); }
    void Clear()
    {
        FailLocks(0);
        FailReads(0);
        FailWrites(0);
    }

private:
    struct FaultFile
    {
        sqlite3_file base;
        sqlite3_file* real;
        bool targeted;
    };

    static sqlite3_vfs*& Real()
    {
        static sqlite3_vfs* real = nullptr;
        return real;
    }
    static sqlite3_vfs& Vfs()
    {
        static sqlite3_vfs vfs;
        return vfs;
    }
    static std::string& Target()
    {
        static std::string target;
        return target;
    }
    static std::atomic<int>& LockFault()
    {
        static std::atomic<int> code{0};
        return code;
    }
    static std::atomic<int>& ReadFault()
    {
        static std::atomic<int> code{0};
        return code;
    }
    static std::atomic<int>& WriteFault()
    {
        static std::atomic<int> code{0};
        return code;
    }

    static sqlite3_file* R(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
    static bool Targeted(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->targeted; }

    static const sqlite3_io_methods* Methods()
    {
        static const sqlite3_io_methods methods = {
            3,
            [](sqlite3_file* f) {
                sqlite3_file* real = R(f);
                const int rc = real->pMethods->xClose(real);
                return rc;
            },
            [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
                if (Targeted(f) && ReadFault().load() != 0)
                    return ReadFault().load();
                return R(f)->pMethods->xRead(R(f), buffer, amount, offset);
            },
            [](sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
                if (WriteFault().load() != 0)
                    return WriteFault().load();
                return R(f)->pMethods->xWrite(R(f), buffer, amount, offset);
            },
            [](sqlite3_file* f, sqlite3_int64 size) { return R(f)->pMethods->xTruncate(R(f), size); },
            [](sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); },
            [](sqlite3_file* f, sqlite3_int64* size) { return R(f)->pMethods->xFileSize(R(f), size); },
            [](sqlite3_file* f, int level) {
                if (Targeted(f) && LockFault().load() != 0)
                    return LockFault().load();
                return R(f)->pMethods->xLock(R(f), level);
            },
            [](sqlite3_file* f, int level) { return R(f)->pMethods->xUnlock(R(f), level); },
            [](sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); },
            [](sqlite3_file* f, int op, void* arg) { return R(f)->pMethods->xFileControl(R(f), op, arg); },
            [](sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); },
            [](sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); },
            [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return R(f)->pMethods->xShmMap(R(f), page, size, extend, out);
            },
            [](sqlite3_file* f, int offset, int n, int flags) {
                return R(f)->pMethods->xShmLock(R(f), offset, n, flags);
            },
            [](sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); },
            [](sqlite3_file* f, int deleteFlag) { return R(f)->pMethods->xShmUnmap(R(f), deleteFlag); },
            // No memory-mapped pages: every read goes through xRead.
            [](sqlite3_file*, sqlite3_int64, int, void** out) {
                *out = nullptr;
                return SQLITE_OK;
            },
            [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
        };
        return &methods;
    }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        FaultFile* fault = reinterpret_cast<FaultFile*>(file);
        fault->real = reinterpret_cast<sqlite3_file*>(fault + 1);
        fault->targeted = name != nullptr && !Target().empty() && strstr(name, Target().c_str()) != nullptr;
        const int rc = Real()->xOpen(Real(), name, fault->real, flags, outFlags);
        fault->base.pMethods = rc == SQLITE_OK && fault->real->pMethods != nullptr ? Methods() : nullptr;
        return rc;
    }
};
