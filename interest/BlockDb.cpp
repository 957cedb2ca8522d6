/*
 * Decides whether a sender is blocked and maintains the list of blocked names, which are whole
 * addresses or bare sites, in "Block.db". The BlockDb functions forward to a single BlockSenderDb,
 * which leaves opening, closing and locking to DbFile and supplies the statements and an in-memory
 * set of the names. While the set exists it alone decides whether a name is blocked, and the table
 * then only keeps counts and dates; without it, each question goes to the table. Methods that use
 * a statement first check that the database is open and then enter a step or a listing, which can
 * fail. Next works only after a successful First.
 */
#include "interest/BlockDb.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/Dates.h"
#include "core/NamedLockHold.h"
#include "core/ProgramFlags.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/DbFile.h"
#include "storage/SqlStatement.h"
#include "storage/SqlUtil.h"

std::atomic<bool> BlockDb::temporaryBlock{false};

namespace {

constexpr int kExpiringKind = 5;  // operation kind of an expiry's open-file record
constexpr double kSecondsPerDay = 86400.0;
constexpr size_t kNameLimit = 149;  // longest stored name as a string literal
constexpr size_t kAddressSize = 150;
// From this many names on the table alone answers: the copy would cost more
// memory than the tests save.
constexpr int64_t kMostCachedNames = 1000000;
constexpr size_t kDateSize = 32;

// The number of bytes of text that count as the name, 0 for null. Adding, looking up and deleting
// all cut their input this way, so the same text gives the same stored name; the callers treat 0
// as nothing to do.
size_t CutValue(const char* text, size_t limit)
{
    return text != nullptr ? SqlTrimmedLength(text, SqlLiteralPrefix(text, limit)) : 0;
}

// Folds ASCII letters only, whatever the locale; other bytes stay as they are.
char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The order of CompareNoCase: bytes after folding a-z to A-Z.
struct NoCaseLess
{
    using is_transparent = void;
    // The bytes are compared unsigned, so those above 0x7F sort behind the ASCII ones. "Bob" and
    // "BOB" are equal, since neither is less. is_transparent lets the set be searched with a
    // string_view, without building a string for each lookup.
    bool operator()(std::string_view a, std::string_view b) const
    {
        const size_t common = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < common; ++i) {
            const unsigned char x = static_cast<unsigned char>(FoldCase(a[i]));
            const unsigned char y = static_cast<unsigned char>(FoldCase(b[i]));
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

using NameCache = std::set<std::string, NoCaseLess>;

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The checks of setting 262 on the address of a From text (found tells
// whether the text held an address at all).
bool IsInvalidAddress(bool found, const char* address)
{
    // Turning away a leading '@' here also guarantees that at[-1] below lies inside the text.
    if (!found || address[0] == '@')
        return true;
    const char* at = strchr(address, '@');
    // When nothing follows the '@', at[1] is the end byte, which is no letter or digit.
    if (at == nullptr || !IsAsciiAlnum(at[-1]) || !IsAsciiAlnum(at[1]))
        return true;
    // The search starts at the '@', so a dot in front of it does not count.
    const char* dot = strrchr(at, '.');
    if (dot == nullptr)
        return true;
    const size_t last = strlen(dot + 1);
    return last < 2 || last > 5;
}

// The table must come before its indexes. Name_idx serves the lookups by name and Date_idx the
// expiry.
const char* const kBlockSchema[] = {
    "CREATE TABLE Blocking (Key INTEGER PRIMARY KEY, Name TEXT, Date TEXT, Count INTEGER)",
    "CREATE INDEX Name_idx ON Blocking(Name)",
    "CREATE INDEX Date_idx ON Blocking(Date)",
    nullptr,
};

const DbFileSpec kBlockSpec = {
    "Block.db",
    "BlockCS",
    6,
    "Block.db blocked sender database",
    nullptr,
    "SELECT Key FROM Blocking WHERE Key=1",
    kBlockSchema,
    "Blocked sender database is corrupt",
    "Create new Block.db database",
    "Successfully created blocked sender database",
    "Error creating Block.db",
    "Error creating Blocking table in Block.db",
};

class BlockSenderDb final : public DbFile
{
public:
    BlockSenderDb() : DbFile(kBlockSpec) {}

    bool IsBlocked(const char* address)
    {
        const size_t length = CutValue(address, kNameLimit);
        if (length == 0 || !IsOpen())
            return false;
        Step step(*this, "query");
        if (!step)
            return false;
        const std::string_view whole(address, length);
        const size_t at = whole.find('@');
        const std::string_view site = at != std::string_view::npos ? whole.substr(at + 1) : std::string_view();
        // A miss in the set is final and the table is not asked, so the set must hold each name
        // that is to block.
        if (m_cache != nullptr) {
            if (m_cache->contains(whole)) {
                CountHitLocked(whole);
                return true;
            }
            if (at != std::string_view::npos && m_cache->contains(site)) {
                CountHitLocked(site);
                return true;
            }
            return false;
        }
        int64_t key = 0;
        int64_t count = 0;
        // The site is looked up only when the whole address has no row, so key and count belong to
        // the one entry that matched.
        if (FindLocked(whole, &key, &count) || (at != std::string_view::npos && FindLocked(site, &key, &count))) {
            UpdateLocked(key, count + 1);
            return true;
        }
        return false;
    }

    int64_t AddSender(const char* name, bool temporary)
    {
        // "@spam.example" is stored as "spam.example", the form in which IsBlocked looks up a
        // site.
        if (name != nullptr && *name == '@')
            ++name;
        const size_t length = CutValue(name, kNameLimit);
        if (length == 0 || !IsOpen())
            return 0;
        Step step(*this, "AddSender");
        if (!step)
            return 0;
        const std::string_view value(name, length);
        // Done for temporary blocks as well. Such a block lives only in the set: it ends when the
        // database is closed, and does nothing when no set is held.
        if (m_cache != nullptr && !m_cache->contains(value))
            m_cache->emplace(value);
        int64_t key = 0;
        int64_t count = 0;
        // A name that already has a row is counted and dated anew, also for a temporary block, and
        // its key is returned. A temporary block without a row returns 0.
        if (FindLocked(value, &key, &count)) {
            UpdateLocked(key, count + 1);
        } else if (!temporary) {
            char now[kDateSize];
            FormatCompactDate(GetUtcNow(), now);
            (void)m_insert.BindText(1, value.data(), value.size());
            (void)m_insert.BindText(2, now);
            // Key is an INTEGER PRIMARY KEY and therefore the rowid, so the last rowid inserted on
            // this connection is the new key.
            if (RunToEnd(m_insert))
                key = sqlite3_last_insert_rowid(GetConnection());
        }
        m_changed.store(true, std::memory_order_release);
        return key;
    }

    void UpdateCount(const char* name, bool takeLock)
    {
        const size_t length = CutValue(name, kNameLimit);
        if (length == 0 || !IsOpen())
            return;
        Step step(*this, "UpdateAvlCount", takeLock);
        if (step)
            CountHitLocked(std::string_view(name, length));
    }

    void DeleteSender(const char* name, bool takeLock)
    {
        const size_t length = CutValue(name, kNameLimit);
        if (length == 0 || !IsOpen())
            return;
        Step step(*this, "delrec", takeLock);
        if (!step)
            return;
        (void)m_delete.BindText(1, name, length);
        RunToEnd(m_delete);
        if (m_cache != nullptr) {
            // The set is searched by view and erased by iterator, which needs no temporary string.
            auto found = m_cache->find(std::string_view(name, length));
            if (found != m_cache->end())
                m_cache->erase(found);
        }
    }

    void ZeroCounts()
    {
        if (!IsOpen())
            return;
        Step step(*this, "ZeroCounts");
        if (step)
            RunToEnd(m_zero);
    }

    // Each counted hit renews the date, so this deletes the rows that were neither added nor hit
    // for the given number of days. 30 days put the limit 2,592,000 seconds before now.
    bool Expire(int days)
    {
        if (!IsOpen())
            return false;
        char limit[kDateSize];
        FormatCompactDate(GetUtcNow() - days * kSecondsPerDay, limit);
        LongStep step(*this, "Expire", kExpiringKind);
        if (!step)
            return false;
        (void)m_expire.BindText(1, limit);
        return RunToEnd(m_expire);
    }

    // On success the listing stays open after the first entry, so a caller goes on calling Next
    // until it returns false.
    bool First(BlockedSender* entry, bool takeLock)
    {
        if (!BeginListing("First", takeLock))
            return false;
        m_list.Reset();
        return Next(entry);
    }

    bool Next(BlockedSender* entry)
    {
        if (!IsListing())
            return false;
        // An error ends the listing just as the last row does. The statement is reset before
        // EndListing, while the listing still covers it.
        if (m_list.Step() != SqlStep::Row) {
            m_list.Reset();
            EndListing();
            return false;
        }
        m_list.CopyColumnText(0, entry->name, sizeof entry->name);
        // The table holds UTC; callers get local time. ListByKey converts in the same way.
        entry->date = UtcToLocal(ParseCompactDate(m_list.GetColumnText(1)));
        entry->count = m_list.GetColumnInt64(2);
        entry->key = m_list.GetColumnInt64(3);
        return true;
    }

    // Reads the table in portions: the caller passes the last key it got, 0 or less at the start.
    // With keys 1, 2, 5 and 9, afterKey 2 and count 2 append 5 and 9. Since it goes by key and not
    // by row number, rows deleted between two calls make it skip nothing. Rows already in the
    // vector stay.
    int ListByKey(int64_t afterKey, int count, std::vector<BlockedSender>* rows)
    {
        if (count <= 0 || !IsOpen())
            return 0;
        Step step(*this, "Chunk");
        if (!step)
            return 0;
        (void)m_chunk.BindInt64(1, afterKey);
        (void)m_chunk.BindInt64(2, count);
        int appended = 0;
        while (m_chunk.Step() == SqlStep::Row) {
            BlockedSender& entry = rows->emplace_back();
            entry.key = m_chunk.GetColumnInt64(0);
            m_chunk.CopyColumnText(1, entry.name, sizeof entry.name);
            entry.date = UtcToLocal(ParseCompactDate(m_chunk.GetColumnText(2)));
            entry.count = m_chunk.GetColumnInt64(3);
            ++appended;
        }
        // Ends the read even when the last portion stopped before the statement reported its end.
        m_chunk.Reset();
        return appended;
    }

    void DeleteKey(int64_t key, bool takeLock)
    {
        if (!IsOpen())
            return;
        Step step(*this, "delrec", takeLock);
        if (!step)
            return;
        (void)m_nameOfKey.BindInt64(1, key);
        // The set knows names, not keys, so the name must be read while the row still exists.
        std::string name;
        const bool found = m_nameOfKey.Step() == SqlStep::Row;
        if (found)
            name.assign(m_nameOfKey.GetColumnText(0), m_nameOfKey.GetColumnBytes(0));
        // The name was copied above because SQLite's column text is no longer valid after the
        // reset.
        m_nameOfKey.Reset();
        if (!found)
            return;
        (void)m_deleteKey.BindInt64(1, key);
        RunToEnd(m_deleteKey);
        if (m_cache != nullptr) {
            auto cached = m_cache->find(std::string_view(name));
            if (cached != m_cache->end())
                m_cache->erase(cached);
        }
    }

    bool HasCache() const { return m_hasCache.load(std::memory_order_acquire); }
    // Set by AddSender, also for a temporary block, and kept until ClearChanged. Deleting,
    // expiring and counting do not set it.
    bool HasChanged() const { return m_changed.load(std::memory_order_acquire); }
    void ClearChanged() { m_changed.store(false, std::memory_order_release); }

protected:
    bool PrepareStatements(sqlite3* db) override
    {
        // Stops at the first statement that cannot be prepared. The column order here must match
        // the column numbers used where the rows are read; m_list and m_chunk differ in it.
        return m_select.Prepare(db, "SELECT Key, Count FROM Blocking WHERE Name=?") == SQLITE_OK &&
               m_update.Prepare(db, "UPDATE Blocking SET Date=?, Count=? WHERE Key=?") == SQLITE_OK &&
               m_insert.Prepare(db, "INSERT INTO Blocking (Name, Date, Count) VALUES (?, ?, 0)") == SQLITE_OK &&
               m_delete.Prepare(db, "DELETE FROM Blocking WHERE Name=?") == SQLITE_OK &&
               m_zero.Prepare(db, "UPDATE Blocking SET Count=0") == SQLITE_OK &&
               m_expire.Prepare(db, "DELETE FROM Blocking WHERE Date < ?") == SQLITE_OK &&
               m_list.Prepare(db, "SELECT Name, Date, Count, Key FROM Blocking ORDER BY lower(Name)") == SQLITE_OK &&
               m_chunk.Prepare(db, "SELECT Key, Name, Date, Count FROM Blocking WHERE Key > ? ORDER BY Key LIMIT ?") ==
                   SQLITE_OK &&
               m_nameOfKey.Prepare(db, "SELECT Name FROM Blocking WHERE Key=?") == SQLITE_OK &&
               m_deleteKey.Prepare(db, "DELETE FROM Blocking WHERE Key=?") == SQLITE_OK;
    }

    // A statement added to the class must be added here as well, since SQLite does not fully close
    // a connection that still has statements.
    void FinalizeStatements() override
    {
        for (SqlStatement* statement : {&m_select, &m_update, &m_insert, &m_delete, &m_zero, &m_expire, &m_list,
                                        &m_chunk, &m_nameOfKey, &m_deleteKey})
            statement->Finalize();
    }

    void AfterOpen() override
    {
        // The names are counted first: a table too big for the copy is never read whole.
        SqlStatement count(GetConnection(), "SELECT count(*) FROM Blocking");
        // 999,999 rows are still copied, 1,000,000 are not. If the count cannot be read there is
        // no set either, and the table answers.
        if (count.Step() != SqlStep::Row || count.GetColumnInt64(0) >= kMostCachedNames)
            return;
        auto cache = std::make_unique<NameCache>();
        SqlStatement names(GetConnection(), "SELECT Name FROM Blocking");
        SqlStep step;
        // The last step is kept to tell the end of the rows from an error. After an error the set
        // would lack names, and because a miss is final those senders would pass, so it is
        // dropped.
        while ((step = names.Step()) == SqlStep::Row)
            cache->emplace(names.GetColumnText(0), names.GetColumnBytes(0));
        if (step == SqlStep::Done && static_cast<int64_t>(cache->size()) < kMostCachedNames)
            SetCache(std::move(cache));
    }

    // A new table has no rows, so an empty set is already complete.
    void AfterCreate() override { SetCache(std::make_unique<NameCache>()); }
    // Temporary blocks are forgotten here.
    void AfterClose() override { SetCache(nullptr); }

private:
    // True only when the statement ran to its end. The reset follows in either case, so the
    // statement can be bound again and keeps no lock on the database.
    static bool RunToEnd(SqlStatement& statement)
    {
        const bool done = statement.Step() == SqlStep::Done;
        statement.Reset();
        return done;
    }

    // The flag repeats whether there is a set, so that HasCache can answer without the lock.
    // Changing m_cache elsewhere would let the two drift apart.
    void SetCache(std::unique_ptr<NameCache> cache)
    {
        m_cache = std::move(cache);
        m_hasCache.store(m_cache != nullptr, std::memory_order_release);
    }

    // The caller must be inside a step. key and count are written only when a row is found, and
    // they are read before the reset, which ends access to the row.
    bool FindLocked(std::string_view name, int64_t* key, int64_t* count)
    {
        (void)m_select.BindText(1, name.data(), name.size());
        const bool found = m_select.Step() == SqlStep::Row;
        if (found) {
            *key = m_select.GetColumnInt64(0);
            *count = m_select.GetColumnInt64(1);
        }
        m_select.Reset();
        return found;
    }

    // Also sets the date to now, which is what keeps a sender that still writes from expiring.
    void UpdateLocked(int64_t key, int64_t count)
    {
        char now[kDateSize];
        FormatCompactDate(GetUtcNow(), now);
        (void)m_update.BindText(1, now);
        (void)m_update.BindInt64(2, count);
        (void)m_update.BindInt64(3, key);
        RunToEnd(m_update);
    }

    // A name only in the cache (a temporary block) is counted nowhere.
    void CountHitLocked(std::string_view name)
    {
        int64_t key = 0;
        int64_t count = 0;
        if (FindLocked(name, &key, &count))
            UpdateLocked(key, count + 1);
    }

    SqlStatement m_select, m_update, m_insert, m_delete, m_zero, m_expire, m_list, m_chunk, m_nameOfKey, m_deleteKey;
    std::unique_ptr<NameCache> m_cache;  // under the lock
    std::atomic<bool> m_hasCache{false};
    std::atomic<bool> m_changed{false};
};

// Lives for the whole run: workers may still ask it while the program ends,
// and a closed database blocks nobody.
BlockSenderDb& Blocks()
{
    // Built on the first call, which C++ makes happen once even when several threads arrive
    // together, and never deleted.
    static BlockSenderDb* const db = new BlockSenderDb;
    return *db;
}

}  // namespace

bool BlockDb::Open() { return Blocks().Open(); }
bool BlockDb::Create() { return Blocks().Create(); }
void BlockDb::Close() { Blocks().Close(); }
bool BlockDb::Reset() { return Blocks().Reset("Reset"); }
bool BlockDb::Rebuild() { return Blocks().Rebuild(); }

bool BlockDb::IsBlocked(const char* sender)
{
    if (sender == nullptr)
        sender = "";
    char address[kAddressSize];
    // Without an address in the text, the text itself, cut to the buffer, is looked up as a name.
    const bool found = ExtractEmailAddress(sender, address, sizeof address) != nullptr;
    if (!found)
        CopyString(address, sender, sizeof address);
    // With the setting on, a malformed address is blocked without asking the database, so no count
    // changes and it works even while the database is closed.
    if (cfg.blockedSenderChecks != 0 && IsInvalidAddress(found, address))
        return true;
    return Blocks().IsBlocked(address);
}

int64_t BlockDb::AddSender(const char* name, bool temporary) { return Blocks().AddSender(name, temporary); }
void BlockDb::UpdateAvlCount(const char* name, bool takeLock) { Blocks().UpdateCount(name, takeLock); }
void BlockDb::DeleteSender(const char* name, bool takeLock) { Blocks().DeleteSender(name, takeLock); }
void BlockDb::ZeroCounts() { Blocks().ZeroCounts(); }
bool BlockDb::Expire(int days) { return Blocks().Expire(days); }
bool BlockDb::First(BlockedSender* entry, bool takeLock) { return entry != nullptr && Blocks().First(entry, takeLock); }
bool BlockDb::Next(BlockedSender* entry) { return entry != nullptr && Blocks().Next(entry); }
int BlockDb::ListByKey(int64_t afterKey, int count, std::vector<BlockedSender>* rows)
{
    return rows != nullptr ? Blocks().ListByKey(afterKey, count, rows) : 0;
}
void BlockDb::DeleteKey(int64_t key, bool takeLock) { Blocks().DeleteKey(key, takeLock); }
bool BlockDb::HasCache() { return Blocks().HasCache(); }
// Lets a caller keep the lock over several calls; the functions with takeLock can then be told not
// to take it again.
NamedLockHold BlockDb::Hold(const char* label) { return NamedLockHold(Blocks().GetLock(), label); }
bool BlockDb::HasChanged() { return Blocks().HasChanged(); }
void BlockDb::ClearChanged() { Blocks().ClearChanged(); }
