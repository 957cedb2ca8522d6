#pragma once
// What the duplicate databases and the blocked-sender database share: one
// SQLite file in the data folder with one connection, one named lock that
// serialises every statement, the open-file record, and the life cycle
// (open without creating, create, close, reset, compact).
//
// A file is deleted only when the engine itself calls it damaged (not a
// database, malformed) or when the user resets it. Any other failure (busy,
// I/O error, full disk, no permission) keeps the file and its rows, logs the
// engine's text and reports failure, because those rows are the user's
// history and cannot be fetched again.
#include <atomic>
#include <string>

#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "interest/DbActivity.h"

struct sqlite3;

// The fixed texts and schema of one database file.
struct DbFileSpec
{
    const char* fileName;          // in the data folder: "DupFiles.db"
    const char* lockName;          // the named lock: "Udbase"
    int trackId;                   // id of its open-file record
    const char* trackDescription;  // description of that record
    const char* openDescription;   // description while opening (null: the same)
    const char* probeSql;          // the statement that proves the file sound
    const char* const* schema;     // the table, then its indexes; null ends the list
    const char* corruptText;       // logged when the file is found damaged
    const char* createText;        // logged when a new file is made
    const char* createdText;       // logged after a new file was made, or null
    const char* fileErrorText;     // start-up log: the file cannot be created
    const char* tableErrorText;    // start-up log: the table cannot be made (null: fileErrorText)
};

class DbFile
{
public:
    explicit DbFile(const DbFileSpec& spec);
    virtual ~DbFile();
    DbFile(const DbFile&) = delete;
    DbFile& operator=(const DbFile&) = delete;

    // Opens the existing file. False when it is missing, when it was found
    // damaged (then it is logged and deleted, so Create may make it anew), or
    // when it could not be opened for another reason (then it is kept, and
    // Create refuses to replace it).
    bool Open();
    // Makes a new empty file; refuses (false) while the program stops or when
    // a file by that name exists. Failures go to the start-up log.
    bool Create();
    void Close();
    // Deletes the file and creates it anew, under the lock with label.
    bool Reset(const char* label);
    // Runs BeforeCompact and "VACUUM" under the lock "Rebuild". A failed
    // VACUUM resets the file only when a quick check finds it damaged; else
    // the rows stay and the result is false. True when not open.
    bool Rebuild();

    bool IsOpen() const { return m_open.load(std::memory_order_acquire); }
    std::string GetPath() const;
    const DbFileSpec& GetSpec() const { return m_spec; }
    NamedLock& GetLock() { return m_lock; }

protected:
    // Holds the lock (unless the caller holds it already) and a short step of
    // the open-file record for one operation; false (nothing held of the
    // record) while the file is closed or the program stops.
    class Step
    {
    public:
        Step(DbFile& file, const char* label, bool takeLock = true);
        ~Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
        explicit operator bool() const { return m_usable; }

    private:
        DbFile& m_file;
        NamedLockHold m_hold;
        bool m_usable;
    };

    // A long operation (an expiry) under label: the lock and an open-file
    // record of kind with start-up log lines; false while closed or stopping.
    class LongStep
    {
    public:
        LongStep(DbFile& file, const char* label, int kind);
        ~LongStep();
        LongStep(const LongStep&) = delete;
        LongStep& operator=(const LongStep&) = delete;
        explicit operator bool() const { return m_usable; }

    private:
        DbFile& m_file;
        NamedLockHold m_hold;
        bool m_usable;
    };

    // A listing holds the lock (unless the caller holds it) and a short step
    // from its start to its end. BeginListing is false, holding nothing, while
    // closed or stopping.
    bool BeginListing(const char* label, bool takeLock);
    void EndListing();
    bool IsListing() const { return m_listing.load(std::memory_order_acquire); }

    // The connection; only while holding the lock.
    sqlite3* GetConnection() const { return m_db; }
    DbActivity& GetActivity() { return m_activity; }

    // Prepares the statements of the open connection; false fails the open.
    virtual bool PrepareStatements(sqlite3* db) = 0;
    virtual void FinalizeStatements() = 0;
    // Called under the lock after a successful Open or Create, and at Close.
    virtual void AfterOpen() {}
    virtual void AfterCreate() {}
    virtual void AfterClose() {}
    // Called under the lock before the VACUUM of Rebuild.
    virtual void BeforeCompact() {}

private:
    enum class OpenOutcome
    {
        Opened,   // open and sound
        Missing,  // no file
        Damaged,  // the engine called it damaged: logged and deleted
        Failed,   // kept: busy, I/O error, no permission, unknown tables
    };
    enum class CompactOutcome
    {
        Done,     // compacted
        Kept,     // VACUUM failed, the file is sound or could not be checked
        Damaged,  // the file is damaged
    };

    OpenOutcome OpenLocked(const std::string& path);
    // Closes and creates under the lock the caller holds.
    bool CreateHeld(const std::string& path);
    bool CreateLocked(const std::string& path);
    void CloseLocked();
    CompactOutcome CompactLocked();

    const DbFileSpec& m_spec;
    NamedLock m_lock;
    DbActivity m_activity;
    sqlite3* m_db = nullptr;  // under m_lock
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_listing{false};
    NamedLockHold m_listingHold;  // under m_lock: the listing's own take of it
};
