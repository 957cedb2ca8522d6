#pragma once
// i4id: ten 32-bit counters that hand out numbers which must never repeat across
// runs (newsgroup ids, group numbers, message record numbers, part-file and
// output-file names), kept in "IdNums.dat" in the data folder.
//
// The file holds counter 0 at offset 0 to counter 9 at offset 36, signed 32-bit
// little-endian, and nothing else; a shorter file is valid (missing counters
// start at 1) and bytes after the tenth counter are kept. Changes of counters 0
// and 1 are on disk before the changing call returns; the others are written by
// the flush thread (every 5 s once 30 s have passed since the last write) or at
// close. While g_StartupFailed is set every operation does nothing and returns 0.
#include <atomic>
#include <cstdint>

#include "core/NamedLock.h"
#include "core/WorkerThread.h"

class i4id
{
public:
    static constexpr int kCounters = 10;
    static constexpr int kFileBytes = kCounters * 4;

    i4id();
    ~i4id();
    i4id(const i4id&) = delete;
    i4id& operator=(const i4id&) = delete;

    // Opens (or creates) "IdNums.dat" in the data folder, reads the counters and
    // starts the flush thread. False, logged, when the file can be neither
    // opened nor created: the numbers would repeat in the next run, so start-up
    // must not go on.
    [[nodiscard]] bool open();
    // Counter i (0..9); 0 for another index.
    int32_t lastvalue(int i);
    // Adds one to counter i and returns the new value.
    int32_t assign(int i);
    // Returns counter i, then adds one to it.
    int32_t assigntheninc(int i);
    // Sets counter i to value; Reset sets it to 0.
    void Set(int i, int32_t value);
    void Reset(int i);
    // Writes the counters when they changed; takeLock false when the caller holds
    // the lock. False when a write was needed and failed (the counters stay dirty).
    bool Flush(bool takeLock);
    // Stops the flush thread, writes the counters when they changed, closes the file.
    void close();

    // The flush thread's sleep between checks, 5,000 ms; tests shorten it. Takes
    // effect at the thread's next sleep.
    void SetFlushInterval(unsigned ms) { m_flushIntervalMs.store(ms, std::memory_order_relaxed); }

private:
    static void FlushThread(WorkerThread& self, void* parameter);
    // Counters 0 and 1 are written before the lock is released. Lock held.
    void WriteIfUrgent(int i);
    // One 40-byte write at offset 0 and fdatasync. Lock held.
    bool WriteCounters();

    NamedLock m_lock{"i4id"};
    int m_file = -1;  // guarded by m_lock
    int32_t m_counters[kCounters];
    bool m_dirty = false;
    bool m_writeFailed = false;  // a failure is logged once until a write succeeds
    double m_lastWrite = 0;      // UTC time value of the last write
    std::atomic<unsigned> m_flushIntervalMs{5000};
    WorkerThread m_flushThread;
};

// The program's id counters.
extern i4id g_i4id;
