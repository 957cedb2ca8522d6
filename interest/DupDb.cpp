/*
 * Remembers which file names, file signatures and message ids were already met, in three SQLite
 * databases, and answers whether a new one is a duplicate. The public undup, undupcrc and undupmsg
 * functions test the settings and null pointers, then pass the call to one long-lived database
 * object apiece. That object cuts the text to its limit, takes the database's lock through a Step,
 * binds the values to a statement prepared at opening and rewinds it afterwards. Dates are stored
 * as compact UTC text that sorts by time, so expiry is a text comparison, and they become local
 * time only for listings. Listings run either as First and then Next until false, or in chunks by
 * key that release the lock in between.
 */
#include "interest/DupDb.h"

#include <sqlite3.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "interest/DbFile.h"
#include "storage/Message.h"
#include "storage/SqlStatement.h"
#include "storage/SqlUtil.h"

namespace {

constexpr int kExpiringKind = 5;  // operation kind of an expiry's open-file record
constexpr double kSecondsPerDay = 86400.0;
constexpr int64_t kSizeTolerance = 2000;  // a re-post may differ this much and still be the same file
// Longest stored texts, as string literals (apostrophes doubled).
constexpr size_t kNameLookupLimit = 399;
constexpr size_t kNameStoreLimit = 252;
constexpr size_t kMessageIdLimit = 119;
constexpr int kMostMessageFiles = 999;
constexpr size_t kDateSize = 32;

// The part of text that is stored or looked up: its literal form cut to limit
// characters, without trailing CR, LF and blanks. 0 when nothing is left.
size_t CutValue(const char* text, size_t limit)
{
    // The result is a length within the caller's own text, which is bound with it and not copied
    // here. An apostrophe counts twice against the limit, so "it's" uses 5 of it although 4
    // characters are bound. Callers treat 0 as "no value" and leave before taking the lock, which
    // covers null and blank input alike.
    return text != nullptr ? SqlTrimmedLength(text, SqlLiteralPrefix(text, limit)) : 0;
}

void NowText(char* out) { FormatCompactDate(GetUtcNow(), out); }

// With 30 days the limit lies 30 * 86400 = 2,592,000 seconds before now. The product is computed
// in double, so a large number of days cannot overflow an int. With 0 days the limit is the
// present moment, which is why the maintenance pass and the compaction test for 0 before they use
// it.
void LimitText(int days, char* out) { FormatCompactDate(GetUtcNow() - days * kSecondsPerDay, out); }

// Runs a statement without rows to its end and rewinds it.
bool RunToEnd(SqlStatement& statement)
{
    // Only Done counts as success; a constraint violation or another error gives false. The reset
    // follows in both cases, because the statement is shared by later calls and must be rewound
    // before it can be bound again.
    const bool done = statement.Step() == SqlStep::Done;
    statement.Reset();
    return done;
}

double LocalDate(const char* compact) { return UtcToLocal(ParseCompactDate(compact)); }

// The stored date of a listed row, kept as text while the lock is held.
using CompactText = std::array<char, kDateSize>;

// Steps a chunk statement bound to (after key, count) and appends each row
// through read, keeping the text of dateColumn in dates; returns the number of
// rows appended. Runs under the lock.
template <typename Entry, typename Read>
int ReadChunk(SqlStatement& statement, int64_t afterKey, int count, int dateColumn, std::vector<Entry>* rows,
              std::vector<CompactText>* dates, Read read)
{
    (void)statement.BindInt64(1, afterKey);
    (void)statement.BindInt64(2, count);
    // The caller pages by passing the last key it received: after rows 4, 7 and 9 it asks for keys
    // above 9. Rows deleted between two chunks therefore neither shift the position nor cause a
    // repeat, as an offset would.
    int appended = 0;
    while (statement.Step() == SqlStep::Row) {
        // The reference stays valid while this row is filled, since the next growth of rows comes
        // only with the next turn. The date goes to a separate vector, so appending there does not
        // disturb it.
        Entry& entry = rows->emplace_back();
        entry.key = statement.GetColumnInt64(0);
        statement.CopyColumnText(dateColumn, dates->emplace_back().data(), kDateSize);
        read(statement, &entry);
        ++appended;
    }
    // Whatever ended the loop, the rewind closes the read before the lock is released, so no open
    // cursor stays behind to hold up a writer.
    statement.Reset();
    return appended;
}

// Turns the kept dates of the rows from first on into local time values, after
// the lock is released: the conversion need not hold up the checks.
template <typename Entry>
void SetLocalDates(std::vector<Entry>* rows, size_t first, const std::vector<CompactText>& dates)
{
    // Points into dates, which does not change here, so no text is copied. For the dates A, A, B
    // the conversion runs twice; only neighbours are compared, so A, B, A would convert three
    // times.
    const CompactText* last = nullptr;
    double value = 0;
    for (size_t i = 0; i < dates.size() && first + i < rows->size(); ++i) {
        // Rows written together share their date: each text is converted once.
        if (last == nullptr || *last != dates[i])
            value = LocalDate(dates[i].data());
        // dates starts at 0 for the new rows while rows may already hold earlier chunks, hence the
        // offset: with first at 200, dates[0] belongs to row 200.
        last = &dates[i];
        (*rows)[first + i].date = value;
    }
}

// What the three duplicate databases list and delete alike: rows in chunks
// by key (Key, a name, Date, ... in the chunk statement's columns), the lock
// released between chunks, and a row deleted by its key.
class DupDbFile : public DbFile
{
public:
    using DbFile::DbFile;

protected:
    // Appends up to count rows after afterKey through read, under the lock
    // with label; their dates are converted after it is released. The number
    // of rows appended.
    template <typename Entry, typename Read>
    int ListChunk(SqlStatement& chunk, const char* label, int64_t afterKey, int count, std::vector<Entry>* rows,
                  Read read)
    {
        // A count of 0 or less must not reach the statement, because SQLite takes a negative LIMIT
        // as no limit and would return the whole table in one hold of the lock.
        if (count <= 0 || !IsOpen())
            return 0;
        // Taken before anything is appended, so that only this chunk's rows get their dates set
        // and those of earlier chunks stay as they are.
        const size_t first = rows->size();
        std::vector<CompactText> dates;
        int appended = 0;
        {
            // The inner block ends the Step, and with it the lock, before the dates are converted.
            Step step(*this, label);
            if (!step)
                return 0;
            // The 2 is the date's column in the chunk statement of all three databases, and column
            // 0 is the key. A change to one of those SELECT lists has to keep both places, since
            // the read callbacks fill only the other columns.
            appended = ReadChunk(chunk, afterKey, count, 2, rows, &dates, read);
        }
        SetLocalDates(rows, first, dates);
        return appended;
    }

    // Deletes the row of key through deleteKey (bound to the key), under the
    // lock with label unless the caller holds it.
    void DeleteRow(SqlStatement& deleteKey, const char* label, int64_t key, bool takeLock)
    {
        if (!IsOpen())
            return;
        // takeLock is false when the caller already has the lock from Hold, as when it deletes
        // many listed rows in a row. The Step can still refuse after IsOpen said yes, so both are
        // tested.
        Step step(*this, label, takeLock);
        if (!step)
            return;
        (void)deleteKey.BindInt64(1, key);
        RunToEnd(deleteKey);
    }
};

void DigestText(const unsigned char* digest, char* out)
{
    // Each turn writes two digits and a terminator that the next turn overwrites, so 20 bytes need
    // 41 characters in out. Bytes 0x0A and 0xFF become "0AFF". The case matters: SQLite compares
    // the stored text exactly, so lower-case digits would not find the row.
    for (int i = 0; i < 20; ++i)
        std::snprintf(out + 2 * i, 3, "%02X", digest[i]);
}

evlclass* Log() { return g_EventLog.load(); }

// ---- "DupFiles.db" -------------------------------------------------------------

const char* const kFilesSchema[] = {
    "CREATE TABLE DupFiles (Key INTEGER PRIMARY KEY, FileName TEXT, Date TEXT, FileSize INTEGER)",
    "CREATE INDEX FileName_idx ON DupFiles(FileName)",
    "CREATE INDEX Date_idx ON DupFiles(Date)",
    nullptr,
};

// The values are given by position and must follow the order in which DbFileSpec declares its
// members. The schema list ends with a nullptr, so a further statement has to go in front of it.
const DbFileSpec kFilesSpec = {
    "DupFiles.db",
    "Udbase",
    3,
    "DupFiles.db duplicate files database",
    nullptr,
    "SELECT Key FROM DupFiles WHERE Key=1",
    kFilesSchema,
    "Duplicate files database is corrupt",
    "Create new DupFiles.db database",
    "Successfully created duplicate file database",
    "Error creating DupFiles.db",
    "Error creating DupFiles table in DupFiles.db",
};

// The names of files already met, with size and date. FileName has an index but no uniqueness, so
// one name can have several rows: Check looks at the first one the lookup returns, Delete removes
// all of them.
class DupFilesDb final : public DupDbFile
{
public:
    DupFilesDb() : DupDbFile(kFilesSpec) {}

    // A hit needs the same name and a size near the stored one. The row takes the new date and
    // size before the sizes are compared, so it ages from the latest sighting and the next check
    // measures against the latest size.
    bool Check(const char* name, int64_t size)
    {
        const size_t length = CutValue(name, kNameLookupLimit);
        if (length == 0 || !IsOpen())
            return false;
        Step step(*this, "UDD8");
        if (!step)
            return false;
        (void)m_select.BindText(1, name, length);
        if (m_select.Step() != SqlStep::Row) {
            m_select.Reset();
            return false;
        }
        // Both columns are copied out before the reset, after which the row can no longer be read.
        const int64_t key = m_select.GetColumnInt64(0);
        const int64_t stored = m_select.GetColumnInt64(1);
        m_select.Reset();
        // Size 0 means that the caller knows no size: the name alone decides, and the row keeps
        // its date and size, as there is nothing to compare or to store.
        if (size == 0)
            return true;
        char now[kDateSize];
        NowText(now);
        (void)m_update.BindText(1, now);
        (void)m_update.BindInt64(2, size);
        (void)m_update.BindInt64(3, key);
        RunToEnd(m_update);
        // The bound is inclusive and works in both directions: with 100000 stored, 102000 is a
        // duplicate and 102001 is not. The comparison uses the value read earlier, not the one
        // just written.
        return std::llabs(stored - size) <= kSizeTolerance;
    }

    // Inserts without looking for the name first, so a caller that wants one row per name has to
    // ask Check before. The log shows the name as given, while the row holds the cut one.
    bool Add(const char* name, int64_t size)
    {
        const size_t length = CutValue(name, kNameStoreLimit);
        if (length == 0 || !IsOpen())
            return false;
        Step step(*this, "UDD9");
        if (!step)
            return false;
        LogEvent(Log(), kEventDuplicate, "Adding duplicate entry for %s with %" PRId64 " bytes", name, size);
        char now[kDateSize];
        NowText(now);
        (void)m_insert.BindText(1, name, length);
        (void)m_insert.BindText(2, now);
        (void)m_insert.BindInt64(3, size);
        return RunToEnd(m_insert);
    }

    // Removes each row whose name matches exactly, upper and lower case told apart. An unknown
    // name deletes nothing and is no error.
    void Delete(const char* name, bool takeLock)
    {
        const size_t length = CutValue(name, kNameLookupLimit);
        if (length == 0 || !IsOpen())
            return;
        Step step(*this, "delrec", takeLock);
        if (!step)
            return;
        (void)m_delete.BindText(1, name, length);
        RunToEnd(m_delete);
    }

    // Deletes the rows whose date is older than the kept period. The shutdown test comes first, so
    // that a long sweep does not start while the program is stopping. True says that the sweep was
    // run, not that it removed anything.
    bool Expire()
    {
        if (IsShuttingDown()) {
            LogEvent(Log(), kEventDuplicate, "Skipping file expiration because of pending shutdown");
            return false;
        }
        if (!IsOpen()) {
            LogEvent(Log(), kEventDuplicate, "Skipping dup file expiration because database is not open");
            return false;
        }
        const int days = cfg.duplicateFileDays;
        char limit[kDateSize];
        // Made before the lock is taken, so the limit is the time of the call even when the wait
        // for the lock is long.
        LimitText(days, limit);
        LongStep step(*this, "sweep", kExpiringKind);
        if (!step)
            return false;
        LogEvent(Log(), kEventDuplicate, "Expiring duplicate file entries older than %d days", days);
        (void)m_expire.BindText(1, limit);
        RunToEnd(m_expire);
        LogEvent(Log(), kEventDuplicate, "Completed expiration check");
        return true;
    }

    // Begins a listing ordered by name without regard to case and returns its first row. The
    // caller goes on with Next until it gives false; that last call is what ends the listing, so
    // stopping earlier leaves it begun. ListByKey has no such state between calls.
    bool First(DupFileEntry* entry)
    {
        if (!BeginListing("UDFfirst", true))
            return false;
        // Rewinds the statement in case an earlier listing stopped half way; otherwise the first
        // row returned would be the one after that point.
        m_list.Reset();
        return Next(entry);
    }

    bool Next(DupFileEntry* entry)
    {
        if (!IsListing())
            return false;
        // The end of the rows and an error are treated alike: the statement is rewound and the
        // listing ended, so a further Next returns false at the test above.
        if (m_list.Step() != SqlStep::Row) {
            m_list.Reset();
            EndListing();
            return false;
        }
        m_list.CopyColumnText(0, entry->name, sizeof entry->name);
        // The text belongs to the statement and lasts only until its next step or reset, so it is
        // converted at once. The columns follow m_list, where the key comes last, not m_chunk,
        // where it comes first.
        entry->date = LocalDate(m_list.GetColumnText(1));
        entry->size = m_list.GetColumnInt64(2);
        entry->key = m_list.GetColumnInt64(3);
        return true;
    }

    int ListByKey(int64_t afterKey, int count, std::vector<DupFileEntry>* rows)
    {
        // The callback runs under the lock once for each row, so it only copies. Columns 0 and 2,
        // the key and the date, are left to ReadChunk.
        return ListChunk(m_chunk, "UDFchunk", afterKey, count, rows, [](SqlStatement& row, DupFileEntry* entry) {
            row.CopyColumnText(1, entry->name, sizeof entry->name);
            entry->size = row.GetColumnInt64(3);
        });
    }

    void DeleteKey(int64_t key, bool takeLock) { DeleteRow(m_deleteKey, "delrec", key, takeLock); }

protected:
    // The order of the question marks is the order of the Bind indexes in the methods above, and
    // the order of the columns that of their reads, so a change to a text here has to be carried
    // through there. The chain stops at the first statement that fails to prepare, and the result
    // is then false.
    bool PrepareStatements(sqlite3* db) override
    {
        return m_select.Prepare(db, "SELECT Key, FileSize FROM DupFiles WHERE FileName=?") == SQLITE_OK &&
               m_update.Prepare(db, "UPDATE DupFiles SET Date=?, FileSize=? WHERE Key=?") == SQLITE_OK &&
               m_insert.Prepare(db, "INSERT INTO DupFiles (FileName, Date, FileSize) VALUES (?, ?, ?)") == SQLITE_OK &&
               m_delete.Prepare(db, "DELETE FROM DupFiles WHERE FileName==?") == SQLITE_OK &&
               m_list.Prepare(db, "SELECT FileName, Date, FileSize, Key FROM DupFiles ORDER BY lower(FileName)") ==
                   SQLITE_OK &&
               m_chunk.Prepare(db, "SELECT Key, FileName, Date, FileSize FROM DupFiles WHERE Key > ? ORDER BY Key "
                                   "LIMIT ?") == SQLITE_OK &&
               m_deleteKey.Prepare(db, "DELETE FROM DupFiles WHERE Key=?") == SQLITE_OK &&
               m_expire.Prepare(db, "DELETE FROM DupFiles WHERE Date < ?") == SQLITE_OK;
    }

    // Each statement of the class has to be in this list: SQLite does not fully close a connection
    // while a prepared statement on it is still alive. A new member is therefore added both here
    // and in PrepareStatements.
    void FinalizeStatements() override
    {
        for (SqlStatement* statement :
             {&m_select, &m_update, &m_insert, &m_delete, &m_list, &m_chunk, &m_deleteKey, &m_expire})
            statement->Finalize();
    }

    // Drops the expired rows first, so that the compaction does not carry them along. It takes no
    // Step of its own, unlike Expire, and so relies on its caller for the lock.
    void BeforeCompact() override
    {
        const int days = cfg.duplicateFileDays;
        // 0 days means that entries are kept for good. Without this test the limit would be the
        // present moment and every earlier row would go.
        if (days == 0)
            return;
        char limit[kDateSize];
        LimitText(days, limit);
        (void)m_expire.BindText(1, limit);
        RunToEnd(m_expire);
    }

private:
    // Shared by all threads that use the database, and therefore bound and stepped only under its
    // lock. Apart from m_list during a listing, each is left rewound by the method that used it.
    SqlStatement m_select, m_update, m_insert, m_delete, m_list, m_chunk, m_deleteKey, m_expire;
};

// ---- "DupCRC.db" ---------------------------------------------------------------

const char* const kSignatureSchema[] = {
    "CREATE TABLE DupFiles (Key INTEGER PRIMARY KEY, Date TEXT, SHA1 TEXT UNIQUE, Name TEXT, Size INTEGER)",
    "CREATE INDEX SHA1_idx ON DupFiles(SHA1)",
    "CREATE INDEX Name_idx ON DupFiles(Name)",
    "CREATE INDEX Date_idx ON DupFiles(Date)",
    nullptr,
};

const DbFileSpec kSignatureSpec = {
    "DupCRC.db",
    "uddcrc",
    4,
    "DupCRC.db file signature database",
    "DupCRC.db duplicate CRC database",
    "SELECT Key FROM DupFiles WHERE Key=1",
    kSignatureSchema,
    "Duplicate files CRC database is corrupt",
    "Create new DupCRC.db database",
    "Successfully created file signature database (DupCRC.db)",
    "Error creating DupCRC.db",
    nullptr,
};

// File signatures as 40 hexadecimal digits, with the name and size kept for the listing. SHA1 is
// unique in the table, so unlike a file name a signature has one row at most.
class DupSignatureDb final : public DupDbFile
{
public:
    DupSignatureDb() : DupDbFile(kSignatureSpec) {}

    // The signature alone decides; name and size are not compared. A hit renews the date, so a
    // signature that keeps turning up does not expire.
    bool Check(const char* digestText)
    {
        if (!IsOpen())
            return false;
        Step step(*this, "UDD8");
        if (!step)
            return false;
        (void)m_select.BindText(1, digestText);
        if (m_select.Step() != SqlStep::Row) {
            m_select.Reset();
            return false;
        }
        const int64_t key = m_select.GetColumnInt64(0);
        m_select.Reset();
        char now[kDateSize];
        NowText(now);
        (void)m_update.BindText(1, now);
        (void)m_update.BindInt64(2, key);
        RunToEnd(m_update);
        return true;
    }

    // Adding a signature that is already stored violates the unique column, so the insert fails,
    // the old row stays unchanged and the result is false. A null name is stored as empty text.
    bool Add(const char* digestText, const char* name, int64_t size)
    {
        if (!IsOpen())
            return false;
        Step step(*this, "UDD9");
        if (!step)
            return false;
        LogEvent(Log(), kEventDuplicate, "Adding duplicate file signature entry for %s with %" PRId64 " bytes",
                 digestText, size);
        char now[kDateSize];
        NowText(now);
        (void)m_insert.BindText(1, digestText);
        (void)m_insert.BindText(2, name != nullptr ? name : "", CutValue(name, kNameLookupLimit));
        (void)m_insert.BindText(3, now);
        (void)m_insert.BindInt64(4, size);
        return RunToEnd(m_insert);
    }

    // Takes the text form, as a listed entry carries it in digest, and not the 20 bytes that the
    // public Check and Add take.
    void Delete(const char* digestText, bool takeLock)
    {
        const size_t length = CutValue(digestText, kNameLookupLimit);
        if (length == 0 || !IsOpen())
            return;
        Step step(*this, "delrec", takeLock);
        if (!step)
            return;
        (void)m_delete.BindText(1, digestText, length);
        RunToEnd(m_delete);
    }

    bool Expire()
    {
        if (IsShuttingDown()) {
            LogEvent(Log(), kEventDuplicate, "Skipping CRC file expiration because of pending shutdown");
            return false;
        }
        if (!IsOpen()) {
            LogEvent(Log(), kEventDuplicate, "Skipping dup CRC expiration because database is not open");
            return false;
        }
        const int days = cfg.fileSignatureDays;
        char limit[kDateSize];
        LimitText(days, limit);
        LongStep step(*this, "sweep", kExpiringKind);
        if (!step)
            return false;
        LogEvent(Log(), kEventDuplicate, "Expiring duplicate file signature entries older than %d days", days);
        (void)m_expire.BindText(1, limit);
        RunToEnd(m_expire);
        LogEvent(Log(), kEventDuplicate, "Completed expiration check");
        return true;
    }

    bool First(DupSignatureEntry* entry)
    {
        if (!BeginListing("first", true))
            return false;
        m_list.Reset();
        return Next(entry);
    }

    bool Next(DupSignatureEntry* entry)
    {
        if (!IsListing())
            return false;
        if (m_list.Step() != SqlStep::Row) {
            m_list.Reset();
            EndListing();
            return false;
        }
        m_list.CopyColumnText(0, entry->name, sizeof entry->name);
        entry->date = LocalDate(m_list.GetColumnText(1));
        entry->size = m_list.GetColumnInt64(2);
        m_list.CopyColumnText(3, entry->digest, sizeof entry->digest);
        entry->key = m_list.GetColumnInt64(4);
        return true;
    }

    int ListByKey(int64_t afterKey, int count, std::vector<DupSignatureEntry>* rows)
    {
        // Column 4 is the signature, which the other two chunk statements do not have; it stands
        // after the size so that the key and the date keep the places ReadChunk expects.
        return ListChunk(m_chunk, "UDCchunk", afterKey, count, rows, [](SqlStatement& row, DupSignatureEntry* entry) {
            row.CopyColumnText(1, entry->name, sizeof entry->name);
            entry->size = row.GetColumnInt64(3);
            row.CopyColumnText(4, entry->digest, sizeof entry->digest);
        });
    }

    void DeleteKey(int64_t key, bool takeLock) { DeleteRow(m_deleteKey, "delrec", key, takeLock); }

protected:
    bool PrepareStatements(sqlite3* db) override
    {
        return m_select.Prepare(db, "SELECT Key FROM DupFiles WHERE SHA1=?") == SQLITE_OK &&
               m_update.Prepare(db, "UPDATE DupFiles SET Date=? WHERE Key=?") == SQLITE_OK &&
               m_insert.Prepare(db, "INSERT INTO DupFiles (SHA1, Name, Date, Size) VALUES (?, ?, ?, ?)") == SQLITE_OK &&
               m_delete.Prepare(db, "DELETE FROM DupFiles WHERE SHA1==?") == SQLITE_OK &&
               m_list.Prepare(db, "SELECT Name, Date, Size, SHA1, Key FROM DupFiles ORDER BY lower(Name)") ==
                   SQLITE_OK &&
               m_chunk.Prepare(db,
                               "SELECT Key, Name, Date, Size, SHA1 FROM DupFiles WHERE Key > ? ORDER BY Key LIMIT ?") ==
                   SQLITE_OK &&
               m_deleteKey.Prepare(db, "DELETE FROM DupFiles WHERE Key=?") == SQLITE_OK &&
               m_expire.Prepare(db, "DELETE FROM DupFiles WHERE Date < ?") == SQLITE_OK;
    }

    void FinalizeStatements() override
    {
        for (SqlStatement* statement :
             {&m_select, &m_update, &m_insert, &m_delete, &m_list, &m_chunk, &m_deleteKey, &m_expire})
            statement->Finalize();
    }

    void BeforeCompact() override
    {
        const int days = cfg.fileSignatureDays;
        if (days <= 0)
            return;
        char limit[kDateSize];
        LimitText(days, limit);
        (void)m_expire.BindText(1, limit);
        RunToEnd(m_expire);
    }

private:
    SqlStatement m_select, m_update, m_insert, m_delete, m_list, m_chunk, m_deleteKey, m_expire;
};

// ---- "DupMsg.db" ---------------------------------------------------------------

const char* const kMessageSchema[] = {
    "CREATE TABLE DupMessage (Key INTEGER PRIMARY KEY, MessageID TEXT, Date TEXT, SibMask INTEGER)",
    "CREATE INDEX MessageID_idx ON DupMessage(MessageID)",
    "CREATE INDEX Date_idx ON DupMessage(Date)",
    nullptr,
};

const DbFileSpec kMessageSpec = {
    "DupMsg.db",
    "udmsgbase",
    5,
    "DupMsg.db duplicate message database",
    nullptr,
    "SELECT Key FROM DupMessage WHERE Key=1",
    kMessageSchema,
    "Duplicate message database is corrupt",
    "Creating database for duplicate message info",
    nullptr,
    "Error creating DupMsg.db",
    "Error creating DupMessage table in DupMsg.db",
};

// The mask bit of a server; ids outside the 32 bits have none.
uint32_t ServerBit(int serverId) { return serverId >= 0 && serverId < 32 ? uint32_t{1} << serverId : 0; }

// Masks are stored as the signed 32-bit number they always were, so server 31
// reads back as a negative value and turns into the same bits.
int64_t StoredMask(uint32_t mask) { return static_cast<int32_t>(mask); }

// Message ids with the set of servers they were seen on, one bit for each server. The table does
// not force ids to be unique; Check with addWhenNew keeps them so by looking and inserting under
// one lock.
class DupMessageDb final : public DupDbFile
{
public:
    DupMessageDb() : DupDbFile(kMessageSpec) {}

    // Returns whether the message was known before this call, so a message that is added here
    // still gives false. For a known one the server's bit is added to the mask and the date
    // renewed, unless the row is fresh enough to be left alone.
    bool Check(const char* messageId, int serverId, bool addWhenNew)
    {
        const size_t length = CutValue(messageId, kMessageIdLimit);
        if (length == 0 || !IsOpen())
            return false;
        Step step(*this, "UDM7");
        if (!step)
            return false;
        (void)m_select.BindText(1, messageId, length);
        if (m_select.Step() != SqlStep::Row) {
            m_select.Reset();
            // The insert happens under the Step already held. With a release in between, two
            // threads could both miss the same id and both add it.
            if (addWhenNew)
                AddLocked(messageId, length, serverId);
            return false;
        }
        const int64_t key = m_select.GetColumnInt64(0);
        const uint32_t mask = static_cast<uint32_t>(m_select.GetColumnInt64(2));
        // An id without a bit gives 0, for which the mask test below is always true, so only the
        // date then decides whether the row is written. The mask stays unchanged in that case.
        const uint32_t bit = ServerBit(serverId);
        const double now = GetUtcNow();
        // A sighting on a known server less than half the kept period after
        // the last write changes nothing worth a write. Dates have a fixed
        // width, so the age test is a text comparison.
        const bool fresh = (mask & bit) == bit && strcmp(m_select.GetColumnText(1), FreshLimit(now)) >= 0;
        // Comes after the date comparison on purpose: the column text is no longer valid once the
        // statement is rewound.
        m_select.Reset();
        if (fresh)
            return true;
        // Uses the time taken for the age test, so the decision and the stored date rest on the
        // same moment.
        char nowText[kDateSize];
        FormatCompactDate(now, nowText);
        (void)m_update.BindText(1, nowText);
        (void)m_update.BindInt64(2, StoredMask(mask | bit));
        (void)m_update.BindInt64(3, key);
        RunToEnd(m_update);
        return true;
    }

    bool Add(const char* messageId, int serverId)
    {
        const size_t length = CutValue(messageId, kMessageIdLimit);
        if (length == 0 || !IsOpen())
            return false;
        Step step(*this, "UDM8");
        return step && AddLocked(messageId, length, serverId);
    }

    // Gives 0 both for an unknown message and for one stored without a server bit, so 0 does not
    // tell the two apart. Reading does not renew the date, in contrast to Check.
    uint32_t GetSibMask(const char* messageId)
    {
        const size_t length = CutValue(messageId, kMessageIdLimit);
        if (length == 0 || !IsOpen())
            return 0;
        Step step(*this, "UDM11");
        if (!step)
            return 0;
        (void)m_mask.BindText(1, messageId, length);
        uint32_t mask = 0;
        if (m_mask.Step() == SqlStep::Row)
            mask = static_cast<uint32_t>(m_mask.GetColumnInt64(0));
        m_mask.Reset();
        return mask;
    }

    void Delete(const char* messageId, bool takeLock)
    {
        const size_t length = CutValue(messageId, kMessageIdLimit);
        if (length == 0 || !IsOpen())
            return;
        Step step(*this, "UDMdelrec", takeLock);
        if (!step)
            return;
        (void)m_delete.BindText(1, messageId, length);
        RunToEnd(m_delete);
    }

    bool Expire()
    {
        if (IsShuttingDown() || !IsOpen())
            return false;
        const int days = cfg.duplicateMessageDays;
        char limit[kDateSize];
        LimitText(days, limit);
        LongStep step(*this, "UDM9", kExpiringKind);
        if (!step)
            return false;
        LogEvent(Log(), kEventDuplicate, "Expiring duplicate message entries more than %d days old.", days);
        (void)m_expire.BindText(1, limit);
        // sqlite3_changes reports the last finished change on the connection, so it has to be read
        // here, still under the lock, before another thread's statement replaces the number. After
        // a failed delete it would tell of an earlier one, hence the 0.
        const int deleted = RunToEnd(m_expire) ? sqlite3_changes(GetConnection()) : 0;
        LogEvent(Log(), kEventDuplicate, "Finished expiring %d duplicate message entries", deleted);
        return true;
    }

    bool First(DupMessageEntry* entry)
    {
        if (!BeginListing("UDMfirst", true))
            return false;
        m_list.Reset();
        return Next(entry);
    }

    bool Next(DupMessageEntry* entry)
    {
        if (!IsListing())
            return false;
        if (m_list.Step() != SqlStep::Row) {
            m_list.Reset();
            EndListing();
            return false;
        }
        m_list.CopyColumnText(0, entry->messageId, sizeof entry->messageId);
        entry->date = LocalDate(m_list.GetColumnText(1));
        entry->key = m_list.GetColumnInt64(2);
        return true;
    }

    int ListByKey(int64_t afterKey, int count, std::vector<DupMessageEntry>* rows)
    {
        return ListChunk(m_chunk, "UDMchunk", afterKey, count, rows, [](SqlStatement& row, DupMessageEntry* entry) {
            row.CopyColumnText(1, entry->messageId, sizeof entry->messageId);
        });
    }

    void DeleteKey(int64_t key, bool takeLock) { DeleteRow(m_deleteKey, "UDMdelrec", key, takeLock); }

protected:
    bool PrepareStatements(sqlite3* db) override
    {
        return m_select.Prepare(db, "SELECT Key, Date, SibMask FROM DupMessage WHERE MessageID=?") == SQLITE_OK &&
               m_update.Prepare(db, "UPDATE DupMessage SET Date=?, SibMask=? WHERE Key=?") == SQLITE_OK &&
               m_insert.Prepare(db, "INSERT INTO DupMessage (MessageID, Date, SibMask) VALUES (?, ?, ?)") ==
                   SQLITE_OK &&
               m_mask.Prepare(db, "SELECT SibMask FROM DupMessage WHERE MessageID=?") == SQLITE_OK &&
               m_delete.Prepare(db, "DELETE FROM DupMessage WHERE MessageID==?") == SQLITE_OK &&
               m_list.Prepare(db, "SELECT MessageID, Date, Key FROM DupMessage ORDER BY lower(MessageID)") ==
                   SQLITE_OK &&
               m_chunk.Prepare(db, "SELECT Key, MessageID, Date FROM DupMessage WHERE Key > ? ORDER BY Key LIMIT ?") ==
                   SQLITE_OK &&
               m_deleteKey.Prepare(db, "DELETE FROM DupMessage WHERE Key=?") == SQLITE_OK &&
               m_expire.Prepare(db, "DELETE FROM DupMessage WHERE Date < ?") == SQLITE_OK;
    }

    void FinalizeStatements() override
    {
        for (SqlStatement* statement :
             {&m_select, &m_update, &m_insert, &m_mask, &m_delete, &m_list, &m_chunk, &m_deleteKey, &m_expire})
            statement->Finalize();
    }

    void BeforeCompact() override
    {
        const int days = cfg.duplicateMessageDays;
        if (days == 0)
            return;
        char limit[kDateSize];
        LimitText(days, limit);
        (void)m_expire.BindText(1, limit);
        RunToEnd(m_expire);
    }

private:
    // The oldest date that is still fresh at now, made again when the second
    // or the kept days change (under the lock).
    const char* FreshLimit(double now)
    {
        // Read on each call, so a changed setting takes effect with the next check. With 30 days
        // the limit lies 30 * 86400 * 0.5 = 1,296,000 seconds, or 15 days, back: a row written 14
        // days ago is fresh, one written 16 days ago is written again.
        const int days = cfg.duplicateMessageDays;
        // Cut to whole seconds so that the many checks of one second share a single formatted
        // text; comparing the full time would format it anew nearly every time.
        const double second = static_cast<double>(static_cast<int64_t>(now));
        if (second != m_freshSecond || days != m_freshDays) {
            FormatCompactDate(second - days * kSecondsPerDay * 0.5, m_freshLimit);
            m_freshSecond = second;
            m_freshDays = days;
        }
        return m_freshLimit;
    }

    // The caller holds a Step on the open database and passes the length that CutValue gave, not
    // 0. The row starts with the bit of this one server; later sightings add theirs in Check.
    bool AddLocked(const char* messageId, size_t length, int serverId)
    {
        char now[kDateSize];
        NowText(now);
        (void)m_insert.BindText(1, messageId, length);
        (void)m_insert.BindText(2, now);
        (void)m_insert.BindInt64(3, StoredMask(ServerBit(serverId)));
        return RunToEnd(m_insert);
    }

    SqlStatement m_select, m_update, m_insert, m_mask, m_delete, m_list, m_chunk, m_deleteKey, m_expire;
    // The two key values of the text in m_freshLimit. No present time equals -1, so the first call
    // always formats the text before it is used.
    double m_freshSecond = -1;
    int m_freshDays = -1;
    char m_freshLimit[kDateSize] = {};
};

// The three databases live for the whole run: workers may still ask them
// while the program ends, and a closed database answers "not a duplicate".
DupFilesDb& Files()
{
    // Made at the first call; C++ guarantees that one thread does this while others wait. The
    // object is never deleted, so no destructor runs at exit underneath a worker that still uses
    // it.
    static DupFilesDb* const db = new DupFilesDb;
    return *db;
}

DupSignatureDb& Signatures()
{
    static DupSignatureDb* const db = new DupSignatureDb;
    return *db;
}

DupMessageDb& Messages()
{
    static DupMessageDb* const db = new DupMessageDb;
    return *db;
}

// The setting is a set of bits: 1 turns on the checks by file name, 2 those by signature, and 3
// both.
bool FileNameChecksOn() { return (cfg.gleanorDuplicateChecks & 1) != 0; }

// The maintenance pass's expiry of one database: skipped while stopping or
// with 0 days, else the expiry and, unless terminating, its time recorded.
template <typename Expire>
void RunMaintenanceExpire(int days, const char* stoppingText, const char* disabledText, Expire expire,
                          CfgDouble& lastExpiry)
{
    if (IsShuttingDown()) {
        LogEvent(Log(), kEventDuplicate, "%s", stoppingText);
        return;
    }
    if (days == 0) {
        LogEvent(Log(), kEventDuplicate, "%s", disabledText);
        return;
    }
    expire();
    // Read after the expiry, not before, because the program may have begun to terminate while the
    // rows were being deleted.
    if (!g_Terminating.load(std::memory_order_acquire)) {
        // This time is local, while the dates in the databases are UTC, so the two must not be
        // compared directly.
        lastExpiry = GetLocalNow();
        cfg.MarkChanged();
    }
}

}  // namespace

// ---- undup -------------------------------------------------------------------------

bool undup::Open() { return Files().Open(); }
bool undup::Create() { return Files().Create(); }
void undup::Close() { Files().Close(); }
bool undup::Expire() { return Files().Expire(); }
bool undup::Reset() { return Files().Reset("UDD7"); }
bool undup::Rebuild() { return Files().Rebuild(); }

void undup::MaintenanceExpire()
{
    RunMaintenanceExpire(
        cfg.duplicateFileDays, "Skipping dup file exp check because of pending shutdown",
        "Skipping dup file check, m_undupexpire==0", [] { Files().Expire(); }, cfg.lastDuplicateFileExpiry);
}

// A force other than 0 asks the database even when the setting has name checks turned off.
// Otherwise "off" and "not a duplicate" both come back as false.
bool undup::Check(const char* name, int64_t size, int force)
{
    if (force == 0 && !FileNameChecksOn())
        return false;
    return Files().Check(name, size);
}

bool undup::Add(const char* name, int64_t size, int force)
{
    if (force == 0 && !FileNameChecksOn())
        return false;
    return Files().Add(name, size);
}

void undup::Forget(const char* name) { Files().Delete(name, true); }
void undup::Delete(const char* name, bool takeLock) { Files().Delete(name, takeLock); }

// Forgets the files of one message so that they no longer count as duplicates. The files are asked
// for by index until GetAttachedFile returns something other than 0, with kMostMessageFiles as the
// upper bound. Each name takes and releases the lock by itself, so the caller must not count on
// all of them going in one step.
void undup::RemoveMessageFiles(const Message* message)
{
    if (message == nullptr || !FileNameChecksOn())
        return;
    char path[kMsgPathSize];
    for (int i = 0; i < kMostMessageFiles && message->GetAttachedFile(i, path, sizeof path) == 0; ++i) {
        // Rows are looked up by bare name, so the folder is cut off at the last separator of
        // either kind: "a/b\c.rar" has the backslash further right and gives "c.rar".
        const char* name = strrchr(path, '/');
        const char* backslash = strrchr(path, '\\');
        if (backslash != nullptr && (name == nullptr || backslash > name))
            name = backslash;
        // A path without a separator is used whole. One that ends in a separator leaves an empty
        // name, which Delete ignores.
        Forget(name != nullptr ? name + 1 : path);
    }
}

// The null test belongs here because the database class writes through the pointer without asking.
bool undup::First(DupFileEntry* entry) { return entry != nullptr && Files().First(entry); }
bool undup::Next(DupFileEntry* entry) { return entry != nullptr && Files().Next(entry); }
int undup::ListByKey(int64_t afterKey, int count, std::vector<DupFileEntry>* rows)
{
    return rows != nullptr ? Files().ListByKey(afterKey, count, rows) : 0;
}
void undup::DeleteKey(int64_t key, bool takeLock) { Files().DeleteKey(key, takeLock); }
// Lets a caller keep the lock over several calls, for instance to delete a number of rows. While
// it keeps the returned hold it passes false as takeLock to Delete and DeleteKey.
NamedLockHold undup::Hold(const char* label) { return NamedLockHold(Files().GetLock(), label); }

// ---- undupcrc ----------------------------------------------------------------------

bool undupcrc::Open() { return Signatures().Open(); }
bool undupcrc::Create() { return Signatures().Create(); }
void undupcrc::Close() { Signatures().Close(); }
bool undupcrc::Expire() { return Signatures().Expire(); }
bool undupcrc::Reset() { return Signatures().Reset("UDDCRC7"); }
bool undupcrc::Rebuild() { return Signatures().Rebuild(); }

void undupcrc::MaintenanceExpire()
{
    RunMaintenanceExpire(
        cfg.fileSignatureDays, "Skipping file signature exp check because of pending shutdown",
        "Skipping file signature check. Expiration period is 0", [] { Signatures().Expire(); },
        cfg.lastFileSignatureExpiry);
}

bool undupcrc::IsFileSignatureCheckOn() { return (cfg.gleanorDuplicateChecks & 2) != 0; }

// digest must point to 20 bytes; they are turned into the same upper-case text that Add stores,
// since the lookup compares texts.
bool undupcrc::Check(const unsigned char* digest, int force)
{
    if (digest == nullptr || (force == 0 && !IsFileSignatureCheckOn()))
        return false;
    char text[41];
    DigestText(digest, text);
    return Signatures().Check(text);
}

bool undupcrc::Add(const unsigned char* digest, const char* name, int64_t size, int force)
{
    if (digest == nullptr || (force == 0 && !IsFileSignatureCheckOn()))
        return false;
    char text[41];
    DigestText(digest, text);
    return Signatures().Add(text, name, size);
}

void undupcrc::Delete(const char* digestText, bool takeLock) { Signatures().Delete(digestText, takeLock); }
bool undupcrc::First(DupSignatureEntry* entry) { return entry != nullptr && Signatures().First(entry); }
bool undupcrc::Next(DupSignatureEntry* entry) { return entry != nullptr && Signatures().Next(entry); }
int undupcrc::ListByKey(int64_t afterKey, int count, std::vector<DupSignatureEntry>* rows)
{
    return rows != nullptr ? Signatures().ListByKey(afterKey, count, rows) : 0;
}
void undupcrc::DeleteKey(int64_t key, bool takeLock) { Signatures().DeleteKey(key, takeLock); }
NamedLockHold undupcrc::Hold(const char* label) { return NamedLockHold(Signatures().GetLock(), label); }

// ---- undupmsg ----------------------------------------------------------------------

bool undupmsg::Open() { return Messages().Open(); }
bool undupmsg::Create() { return Messages().Create(); }
void undupmsg::Close() { Messages().Close(); }
bool undupmsg::Expire() { return Messages().Expire(); }
bool undupmsg::Reset() { return Messages().Reset("UDM6"); }
bool undupmsg::Rebuild() { return Messages().Rebuild(); }

void undupmsg::MaintenanceExpire()
{
    RunMaintenanceExpire(
        cfg.duplicateMessageDays, "Duplicate message expiration is disabled",
        "Duplicate message expiration is disabled", [] { Messages().Expire(); }, cfg.lastDuplicateMessageExpiry);
}

// With the exclusion turned off nothing is looked up and nothing is added either, even when
// addWhenNew is true.
bool undupmsg::Check(const char* messageId, int serverId, bool addWhenNew)
{
    if (cfg.duplicateMessageExclusion == 0)
        return false;
    return Messages().Check(messageId, serverId, addWhenNew);
}

// Unlike Check and GetSibMask this does not ask the setting, so the id is stored even while the
// exclusion is off. It does not look for an existing row either.
bool undupmsg::Add(const char* messageId, int serverId) { return Messages().Add(messageId, serverId); }

uint32_t undupmsg::GetSibMask(const char* messageId)
{
    if (cfg.duplicateMessageExclusion == 0)
        return 0;
    return Messages().GetSibMask(messageId);
}

void undupmsg::Delete(const char* messageId, bool takeLock) { Messages().Delete(messageId, takeLock); }
bool undupmsg::First(DupMessageEntry* entry) { return entry != nullptr && Messages().First(entry); }
bool undupmsg::Next(DupMessageEntry* entry) { return entry != nullptr && Messages().Next(entry); }
int undupmsg::ListByKey(int64_t afterKey, int count, std::vector<DupMessageEntry>* rows)
{
    return rows != nullptr ? Messages().ListByKey(afterKey, count, rows) : 0;
}
void undupmsg::DeleteKey(int64_t key, bool takeLock) { Messages().DeleteKey(key, takeLock); }
NamedLockHold undupmsg::Hold(const char* label) { return NamedLockHold(Messages().GetLock(), label); }
