#pragma once
// The open-file record of one small database file. A crash in the middle of
// work on the file must leave a record for the next start, but writing the
// record costs a registry rewrite, far more than a lookup. So short steps
// (checks, inserts, deletes) are counted in memory: the record is written when
// a step starts after an idle spell and cleared once the file has been idle
// for kIdleSeconds, by a sweeper thread of its own. Long operations (opening,
// expiring) write their own record with start-up log lines, as before.
//
// All calls are safe from any thread.
#include <atomic>
#include <mutex>
#include <string>

class DbActivity
{
public:
    static constexpr double kIdleSeconds = 2.0;

    // id and description as the record shows them (ActiveFileBegin).
    DbActivity(int id, const char* description);
    ~DbActivity();
    DbActivity(const DbActivity&) = delete;
    DbActivity& operator=(const DbActivity&) = delete;

    void SetPath(const std::string& path);

    // A short step on the file (kind "Opening file"). Every BeginStep is paired
    // with one EndStep.
    void BeginStep();
    void EndStep();

    // A long operation of kind with its own record (description replaces the
    // usual one when given); with log, both ends are written to the start-up log.
    void BeginLong(int kind, bool log, const char* description = nullptr);
    void EndLong(bool log);

    // Clears a step record when no step runs and the last one ended at least
    // kIdleSeconds before now. True while a step record remains.
    bool SweepIdle(double now);
    // Clears a step record at once (the file is being closed).
    void Clear();

private:
    void ClearLocked();

    const int m_id;
    const std::string m_description;
    // Writing and clearing the record happen under m_guard. A step that finds
    // the record written only counts itself: the counter goes up before the
    // record flag is read, and the sweeper clears the flag before it reads the
    // counter again, so one of the two always sees the other.
    std::mutex m_guard;
    std::string m_path;
    std::atomic<int> m_steps{0};
    std::atomic<bool> m_stepRecord{false};  // a step record is written
    std::atomic<double> m_lastEnd{0.0};
};

// The monotonic seconds the sweeper measures idle spells with; tests install
// their own (null restores the steady clock).
void SetDbActivityClock(double (*clock)());
// Clears every step record idle long enough now; the sweeper thread calls it on
// its own, tests call it after moving their clock.
void SweepDbActivity();
