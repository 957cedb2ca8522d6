/*
 * Opens, creates, resets and compacts one SQLite file. The public calls that work on the file take
 * m_lock and hand over to CreateHeld and the functions ending in Locked, which expect the caller
 * to hold it; Reset, for example, closes, deletes and creates under one hold. Derived classes
 * supply the statements through PrepareStatements and FinalizeStatements, and wrap their work in a
 * Step, a LongStep or a listing, which tie the lock to the open-file record. m_db is set only once
 * the statements are prepared, and m_open follows it.
 */
#include "interest/DbFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/EventLog.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/StartupLog.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "storage/SqlStatement.h"
#include "storage/SqlUtil.h"

namespace {

constexpr int kOpeningFile = 2;  // operation kind of the open-file record
constexpr size_t kErrorSize = 256;

// A database that holds no table at all lost nothing worth keeping: a crash
// between making the file and its schema leaves one.
bool HasNoSchema(sqlite3* db)
{
    // Any failure to prepare or step the count gives false, so only a readable file with zero
    // entries counts as empty and may be deleted by OpenLocked.
    SqlStatement count(db, "SELECT count(*) FROM sqlite_master");
    return count.IsPrepared() && count.Step() == SqlStep::Row && count.GetColumnInt64(0) == 0;
}

// The fixed text of a failed creation, then the reason.
void ReportCreateFailure(const char* text, const std::string& path, const char* reason)
{
    StartupLog("%s", text);
    StartupLog("%s: %s", path.c_str(), reason);
    LogEvent(g_EventLog.load(), kEventError, "%s", text);
    LogEvent(g_EventLog.load(), kEventError, "%s: %s", path.c_str(), reason);
}

}  // namespace

// m_spec is a reference, so the spec passed in must outlive this object.
DbFile::DbFile(const DbFileSpec& spec)
    : m_spec(spec), m_lock(spec.lockName), m_activity(spec.trackId, spec.trackDescription)
{}

// CloseLocked must not be called from here: the derived part is already destroyed, so the pure
// virtual FinalizeStatements would have no override to reach.
DbFile::~DbFile()
{
    // Derived statements are gone by now; only the connection is left.
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
}

std::string DbFile::GetPath() const { return cfg.dataFolder.Get() + "/" + m_spec.fileName; }

DbFile::Step::Step(DbFile& file, const char* label, bool takeLock)
    : m_file(file), m_hold(takeLock ? NamedLockHold(file.m_lock, label) : NamedLockHold())
{
    // The lock is taken in the initialiser list, before m_db is read. The answer is kept because
    // shutdown may begin during the step: the destructor must end exactly the step that was begun,
    // not ask again.
    m_usable = file.m_db != nullptr && !IsShuttingDown();
    if (m_usable)
        file.m_activity.BeginStep();
}

DbFile::Step::~Step()
{
    if (m_usable)
        m_file.m_activity.EndStep();
}

DbFile::LongStep::LongStep(DbFile& file, const char* label, int kind) : m_file(file), m_hold(file.m_lock, label)
{
    m_usable = file.m_db != nullptr && !IsShuttingDown();
    if (m_usable)
        file.m_activity.BeginLong(kind, true);
}

DbFile::LongStep::~LongStep()
{
    if (m_usable)
        m_file.m_activity.EndLong(true);
}

bool DbFile::BeginListing(const char* label, bool takeLock)
{
    // A local hold, so the early return releases the lock; on success it moves into m_listingHold
    // and outlives this call.
    NamedLockHold hold = takeLock ? NamedLockHold(m_lock, label) : NamedLockHold();
    if (m_db == nullptr || IsShuttingDown())
        return false;
    m_activity.BeginStep();
    m_listingHold = std::move(hold);
    m_listing.store(true, std::memory_order_release);
    return true;
}

void DbFile::EndListing()
{
    // The exchange makes a second EndListing, or one without a listing, do nothing, so no step is
    // ended twice.
    if (!m_listing.exchange(false, std::memory_order_acq_rel))
        return;
    m_activity.EndStep();
    m_listingHold.Release();
}

bool DbFile::Open()
{
    SqlSetup(0);
    const std::string path = GetPath();
    const NamedLockHold hold(m_lock, "Open");
    m_activity.SetPath(path);
    m_activity.BeginLong(kOpeningFile, true, m_spec.openDescription);
    const OpenOutcome outcome = OpenLocked(path);
    m_activity.EndLong(true);
    return outcome == OpenOutcome::Opened;
}

DbFile::OpenOutcome DbFile::OpenLocked(const std::string& path)
{
    CloseLocked();
    struct stat info;
    if (stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return OpenOutcome::Missing;

    char error[kErrorSize] = {};
    sqlite3* db = nullptr;
    int code = SqlOpenExisting(path.c_str(), &db, error, sizeof error);
    bool damaged = false;
    if (code == SQLITE_OK)
        code = SqlExec(db, "PRAGMA journal_mode=WAL", error, sizeof error);
    if (code == SQLITE_OK) {
        SqlStatement probe(db, m_spec.probeSql);
        SqlStep step = probe.IsPrepared() ? probe.Step() : SqlStep::Error;
        if (step == SqlStep::Error) {
            code = probe.GetStatus() != 0 ? probe.GetStatus() : SQLITE_ERROR;
            CopyString(error, probe.GetErrorText(), sizeof error);
            // Example: the probe's table is missing, which gives SQLITE_ERROR. With a count of 0
            // the file is taken as half made and deleted below; with 3 entries it holds something
            // else, damaged stays false and the file is kept.
            damaged = code == SQLITE_ERROR && HasNoSchema(db);
        }
    }
    if (code == SQLITE_OK && !PrepareStatements(db)) {
        // Code and text are read before FinalizeStatements, whose calls on the same connection
        // could replace them. If the connection reports no error, SQLITE_ERROR still makes the
        // open fail.
        code = sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errcode(db) : SQLITE_ERROR;
        CopyString(error, sqlite3_errmsg(db), sizeof error);
        FinalizeStatements();
    }
    if (code == SQLITE_OK) {
        m_db = db;
        m_open.store(true, std::memory_order_release);
        AfterOpen();
        return OpenOutcome::Opened;
    }
    sqlite3_close_v2(db);

    if (damaged || SqlIsDamaged(code)) {
        LogEvent(g_EventLog.load(), kEventDuplicate, "%s", m_spec.corruptText);
        StartupLog("%s", m_spec.corruptText);
        StartupLog("%s: %s", m_spec.fileName, error);
        SqlDeleteFiles(path.c_str(), true);
        return OpenOutcome::Damaged;
    }
    // Busy, I/O error, no permission, tables of another program: the rows may
    // be intact, so the file stays for the user or the next start.
    LogEvent(g_EventLog.load(), kEventError, "Unable to open %s: %s", path.c_str(), error);
    StartupLog("Unable to open %s: %s", path.c_str(), error);
    return OpenOutcome::Failed;
}

bool DbFile::Create()
{
    if (IsShuttingDown())
        return false;
    const NamedLockHold hold(m_lock, "Create");
    return CreateHeld(GetPath());
}

bool DbFile::CreateHeld(const std::string& path)
{
    // Create has asked already, but the stop may have begun while it waited for the lock.
    if (IsShuttingDown())
        return false;
    CloseLocked();
    m_activity.SetPath(path);
    LogEvent(g_EventLog.load(), kEventDuplicate, "%s", m_spec.createText);
    m_activity.BeginLong(kOpeningFile, false);
    const bool created = CreateLocked(path);
    m_activity.EndLong(false);
    if (created && m_spec.createdText != nullptr)
        LogEvent(g_EventLog.load(), kEventDuplicate, "%s", m_spec.createdText);
    return created;
}

bool DbFile::CreateLocked(const std::string& path)
{
    // A file by that name holds rows nobody can fetch again: it is never
    // replaced here. Made exclusively, so no other open can slip in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int saved = errno;
        ReportCreateFailure(m_spec.fileErrorText, path, strerror(saved));
        return false;
    }
    ::close(fd);
    // Journals left by an earlier file of that name would be replayed into the new one.
    SqlDeleteFiles(path.c_str(), false);

    char error[kErrorSize] = {};
    sqlite3* db = nullptr;
    int code = SqlOpen(path.c_str(), &db, error, sizeof error);
    if (code == SQLITE_OK)
        code = SqlExec(db, "PRAGMA journal_mode=WAL", error, sizeof error);
    if (code != SQLITE_OK) {
        ReportCreateFailure(m_spec.fileErrorText, path, error);
        sqlite3_close_v2(db);
        // This file was made a few steps above and holds no rows. Left in place, it would make the
        // O_EXCL open of the next Create fail.
        SqlDeleteFiles(path.c_str(), true);
        return false;
    }
    // The schema goes in as one transaction: a crash leaves a file with all of
    // it or with none, and one with none is made anew at the next open.
    code = SqlExec(db, "BEGIN", error, sizeof error);
    // Stops at the first failing statement or at the closing null. After a failure COMMIT is
    // skipped, and closing the connection drops the open transaction.
    for (const char* const* statement = m_spec.schema; code == SQLITE_OK && *statement != nullptr; ++statement)
        code = SqlExec(db, *statement, error, sizeof error);
    if (code == SQLITE_OK)
        code = SqlExec(db, "COMMIT", error, sizeof error);
    if (code == SQLITE_OK && !PrepareStatements(db)) {
        code = SQLITE_ERROR;
        CopyString(error, sqlite3_errmsg(db), sizeof error);
    }
    if (code != SQLITE_OK) {
        const char* text = m_spec.tableErrorText != nullptr ? m_spec.tableErrorText : m_spec.fileErrorText;
        ReportCreateFailure(text, path, error);
        // Also reached when PrepareStatements never ran or stopped half way, so FinalizeStatements
        // has to cope with statements that were not prepared.
        FinalizeStatements();
        sqlite3_close_v2(db);
        SqlDeleteFiles(path.c_str(), true);
        return false;
    }
    m_db = db;
    m_open.store(true, std::memory_order_release);
    AfterCreate();
    return true;
}

void DbFile::Close()
{
    const NamedLockHold hold(m_lock, "Close");
    CloseLocked();
}

void DbFile::CloseLocked()
{
    // The flag falls first, so IsOpen stops saying yes before the connection goes. Statements are
    // finalised before their connection closes. Open and CreateHeld come through here even with
    // nothing open, so FinalizeStatements and AfterClose must bear being called without a
    // connection and more than once.
    m_open.store(false, std::memory_order_release);
    FinalizeStatements();
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_activity.Clear();
    AfterClose();
}

bool DbFile::Reset(const char* label)
{
    const std::string path = GetPath();
    const NamedLockHold hold(m_lock, label);
    CloseLocked();
    // A failed delete is only logged: if the file is still there, CreateHeld fails on O_EXCL and
    // Reset returns false.
    if (!SqlDeleteFiles(path.c_str(), true))
        LogEvent(g_EventLog.load(), kEventError, "Unable to delete %s: %s", path.c_str(), strerror(errno));
    return CreateHeld(path);
}

bool DbFile::Rebuild()
{
    if (!IsOpen())
        return true;
    CompactOutcome outcome = CompactOutcome::Done;
    {
        const NamedLockHold hold(m_lock, "Rebuild");
        // Checked again under the lock, since a Close may have come between; outcome then stays
        // Done and the result is true.
        if (m_db != nullptr) {
            m_activity.BeginLong(kOpeningFile, false);
            BeforeCompact();
            outcome = CompactLocked();
            m_activity.EndLong(false);
        }
    }
    if (outcome == CompactOutcome::Damaged)
        return Reset("Rebuild");
    return outcome == CompactOutcome::Done;
}

DbFile::CompactOutcome DbFile::CompactLocked()
{
    char error[kErrorSize] = {};
    // Example: VACUUM fails for lack of disk space and the quick check returns SQLITE_OK. The
    // result is Kept, the rows stay and Rebuild returns false.
    const int code = SqlExec(m_db, "VACUUM", error, sizeof error);
    if (code == SQLITE_OK)
        return CompactOutcome::Done;
    LogEvent(g_EventLog.load(), kEventError, "Unable to compact %s: %s", m_spec.fileName, error);
    if (SqlIsDamaged(code))
        return CompactOutcome::Damaged;
    // A failed VACUUM leaves the file as it was unless the file itself is bad:
    // only the engine's own check may condemn the rows.
    const int check = SqlQuickCheck(m_db, error, sizeof error);
    if (check == SQLITE_CORRUPT || SqlIsDamaged(check)) {
        LogEvent(g_EventLog.load(), kEventDuplicate, "%s", m_spec.corruptText);
        return CompactOutcome::Damaged;
    }
    // A check that could not run proves nothing against the file, so the outcome is still Kept.
    if (check != SQLITE_OK)
        LogEvent(g_EventLog.load(), kEventError, "Unable to check %s: %s", m_spec.fileName, error);
    return CompactOutcome::Kept;
}
