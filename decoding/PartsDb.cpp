/*
 * Keeps the parts of multipart posts on disk until a file is whole, then joins them into one
 * message and queues it. AddPart writes a part's text to a numbered file and records that number
 * in the file's database row; when no slot is empty, JoinParts builds the message and the row and
 * its part files go. GetPartsOfFile screens parts beforehand, and Expire clears old rows, on
 * request turning them into partial messages. One named lock guards the connection, the prepared
 * statements and the listing. Open or Create must succeed before parts are stored.
 */
#include "decoding/PartsDb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/ActiveFile.h"
#include "core/Dates.h"
#include "core/EventLog.h"
#include "core/FileNames.h"
#include "core/NamedLock.h"
#include "core/NamedLockHold.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/StartupLog.h"
#include "core/StatusInfo.h"
#include "core/SubjectMatch.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/eioclass.h"
#include "core/i4id.h"
#include "core/memalloc.h"
#include "decoding/DecoderHooks.h"
#include "decoding/Uu.h"
#include "storage/Message.h"
#include "storage/SqlStatement.h"
#include "storage/SqlUtil.h"
#include "transfer/TransferHooks.h"

namespace {

constexpr int kTrackId = 7;      // id of the database's open-file record
constexpr int kOpeningFile = 2;  // open-file record kinds
constexpr int kRebuildingFile = 3;
constexpr int kExpiringFile = 5;
constexpr int kPartCounter = 3;  // i4id counter of part-file numbers
constexpr size_t kSenderLimit = 149;
constexpr size_t kMessageIdLimit = 119;
constexpr size_t kErrorSize = 256;
constexpr double kSecondsPerDay = 86400.0;
constexpr const char* kDescription = "Parts.db pending parts database";

// Run in order inside one transaction, the table first because the indexes need it. Filename_idx
// serves the lookup by key and Date_idx the expiry range. Filename is not declared unique, so code
// that deletes by name has to expect several rows.
const char* const kSchema[] = {
    "CREATE TABLE Parts (Key INTEGER PRIMARY KEY, Filename TEXT, Numpart INTEGER, NGid INTEGER, Date TEXT, "
    "IDvec TEXT, Encoding TEXT, Sender TEXT)",
    "CREATE INDEX Filename_idx ON Parts(Filename)",
    "CREATE INDEX Date_idx ON Parts(Date)",
};

// Every statement is prepared once, when the database opens.
struct Statements
{
    // Gives key, count, vector and encoding letter of a file. AddPart, GetPartsOfFile,
    // DeleteFileLocked and BuildPreview share this one statement, so each use must hold the lock
    // and reset it before another begins.
    SqlStatement selectByName;
    SqlStatement selectByKey;
    SqlStatement insert;
    SqlStatement update;
    SqlStatement deleteKey;
    SqlStatement info;
    // Compares Date as text with a limit written by the same FormatCompactDate that wrote the
    // column, so both sides must keep one format.
    SqlStatement expire;
    SqlStatement listing;
};

// The one state behind all PartsDb calls. The atomics can be read without the lock for a quick
// refusal, but their answer may be out of date by the time the lock is taken, so code that goes on
// to use db tests it again under the lock.
struct PartsState
{
    NamedLock lock{"Parts"};
    sqlite3* db = nullptr;  // under lock
    Statements statements;  // under lock
    std::atomic<bool> open{false};
    // Set when a statement could not be prepared; adding and screening refuse
    // until the next Open.
    std::atomic<bool> failed{false};
    // NextFile answers 0 while this is false, so calling it without FirstFile touches neither the
    // statement nor the lock.
    bool listing = false;       // under lock: FirstFile holds the lock
    NamedLockHold listingHold;  // the take of FirstFile, released by the NextFile that finds no row
};

// The state is a function-local static: it is built at the first call, and the language makes that
// first call thread-safe.
PartsState& State()
{
    static PartsState state;
    return state;
}

// Replacement handlers, null until a setter installs one. While g_sink or g_query is set, AddPart
// or GetPartsOfFile passes its call on and leaves the database alone. The release store in the
// setter pairs with the acquire load at the call.
std::atomic<PartsSink> g_sink{nullptr};
std::atomic<PartsQuery> g_query{nullptr};
std::atomic<GroupCombineWaker> g_combineWaker{nullptr};

evlclass* Log() { return g_EventLog.load(); }

std::string Folder() { return cfg.dataFolder.Get() + "/Parts"; }
std::string DbPath() { return Folder() + "/Parts.db"; }
// The number alone names the file: slot value 57 stands for "57.tmp" in the Parts folder. Writing,
// joining and erasing all build the path here, so they cannot disagree.
std::string PartPath(int32_t number) { return Folder() + "/" + std::to_string(number) + ".tmp"; }

// Folds only A to Z, so the result does not depend on the locale. The length test comes first
// because a string_view has no terminator that would stop the loop.
bool StartsWithNoCase(std::string_view line, const char* word)
{
    const size_t n = strlen(word);
    if (line.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char a = line[i];
        char b = word[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// substr clips at the end of the line, so a line shorter than word just compares unequal.
bool StartsWith(std::string_view line, const char* word) { return line.substr(0, strlen(word)) == word; }

// A line without its line end (LF, or CR LF).
std::string_view Content(std::string_view line)
{
    // The LF has to go first, since the CR stands before it: "abc\r\n" becomes "abc\n" without its
    // LF and then "abc". One CR at most is taken, so "abc\r\r\n" keeps a CR.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Splits text into lines, each with its line end; the last may have none.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    // visit returns false to stop early. The text "a\nb" is visited as "a\n" and then "b"; an
    // empty text gives no visit at all.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (!visit(text.substr(start, end - start)))
            return;
        start = end;
    }
}

// The file key of a subject: leading blanks and control characters skipped,
// the part counter cut, at most kPartsKeyLimit bytes without trailing CR, LF
// and blanks: exactly the text the key column holds.
std::string MakeKey(const char* subject)
{
    char buffer[kMsgSubjectSize] = {};
    // Read as unsigned bytes, so that characters from 0x80 up do not count as negative and get
    // skipped as blanks. A null subject is treated as an empty one.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(subject != nullptr ? subject : "");
    while (*p != '\0' && *p <= ' ')
        ++p;
    CopyString(buffer, reinterpret_cast<const char*>(p), sizeof buffer);
    CutPartCounter(buffer, false);
    size_t length = strlen(buffer);
    if (length > static_cast<size_t>(kPartsKeyLimit))
        length = kPartsKeyLimit;
    // Lookups compare this text with the stored column exactly. Each method that takes a subject
    // or key passes it through here, so a change to the cutting makes rows already stored
    // unreachable.
    return std::string(buffer, SqlTrimmedLength(buffer, length));
}

// The part vector of a row is usable only with exactly count + 1 slots. The
// binding cuts trailing blanks as quoting did, so a stored vector lacks the
// blank that ends its last slot.
bool VectorFits(std::string_view vector, int64_t count)
{
    // A multipart file has at least two parts, so counts 0 and 1 never fit. That also lets callers
    // read index 1 of the slot numbers without a further test.
    if (count < 2 || count >= kPartsCountLimit)
        return false;
    const size_t full = static_cast<size_t>(count + 1) * kPartsSlotSize;
    // With 3 parts a vector has four slots of nine digits and a blank, 40 characters; read back
    // from the database without its last blank it has 39. Both lengths pass, any other is refused.
    return vector.size() == full || vector.size() == full - 1;
}

// The part-file number in slot n (0 for an empty or unreadable slot); the
// caller checked 1 <= n <= count on a fitting vector.
int32_t SlotNumber(std::string_view vector, int n)
{
    const size_t at = static_cast<size_t>(n) * kPartsSlotSize;
    // Only the nine digits must lie inside the vector, not the blank after them. For a stored
    // vector of 39 characters slot 3 starts at 30 and 30 + 9 is 39, so it can still be read; slot
    // 4 gives 0.
    if (at + kPartsSlotSize - 1 > vector.size())
        return 0;
    int32_t value = 0;
    for (size_t i = at; i < at + kPartsSlotSize - 1; ++i) {
        const char c = vector[i];
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Writes number into slot n as nine digits and a blank, so 57 becomes "000000057 ". The vector
// must already have that slot: replace throws when the position lies past the end.
void SetSlot(std::string& vector, int n, int32_t number)
{
    // Rounds the length up to whole slots, which gives back the blank a stored vector lost: 39
    // characters become 40. Without it, writing another slot would leave the last one short.
    const size_t full =
        (vector.size() / kPartsSlotSize + (vector.size() % kPartsSlotSize != 0 ? 1 : 0)) * kPartsSlotSize;
    char slot[24];
    std::snprintf(slot, sizeof slot, "%09d ", static_cast<int>(number % 1000000000));
    vector.resize(vector.size() < full ? full : vector.size(), ' ');
    vector.replace(static_cast<size_t>(n) * kPartsSlotSize, kPartsSlotSize, slot, kPartsSlotSize);
}

// Makes count + 1 slots of zeros. Slot 0 is there so that part n sits in slot n; AddPart refuses
// part 0, so it stays empty.
std::string NewVector(int count)
{
    std::string vector;
    vector.reserve(static_cast<size_t>(count + 1) * kPartsSlotSize);
    for (int i = 0; i <= count; ++i)
        vector += "000000000 ";
    return vector;
}

// The part-file numbers of parts 1 to count at indexes 1 to count.
std::vector<int32_t> SlotNumbers(std::string_view vector, int count)
{
    std::vector<int32_t> numbers(static_cast<size_t>(count) + 1, 0);
    for (int i = 1; i <= count; ++i)
        numbers[static_cast<size_t>(i)] = SlotNumber(vector, i);
    return numbers;
}

// Zero marks an empty slot, so callers can pass slot values on without testing them first.
void ErasePartFile(int32_t number)
{
    if (number > 0)
        EraseFile(PartPath(number).c_str());
}

// Runs a statement that returns no rows to its end; the engine's code.
int RunToEnd(SqlStatement& statement)
{
    // The status is read before Reset, and the Reset runs on failure too, so the shared statement
    // is ready for its next use. A failure without a status of its own is reported as
    // SQLITE_ERROR, never as success.
    const SqlStep step = statement.Step();
    const int code =
        step == SqlStep::Done ? SQLITE_OK : (statement.GetStatus() != 0 ? statement.GetStatus() : SQLITE_ERROR);
    statement.Reset();
    return code;
}

// Stops at the first statement that fails, which can leave some prepared. The caller then has to
// finalize them: Open does so with FinalizeLocked, CreateLocked through CloseLocked. Column order
// matters, because readers fetch columns by index.
bool PrepareLocked(PartsState& s)
{
    Statements& st = s.statements;
    sqlite3* db = s.db;
    return st.selectByName.Prepare(db, "SELECT Key, Numpart, IDvec, Encoding FROM Parts WHERE Filename=?1") ==
               SQLITE_OK &&
           st.selectByKey.Prepare(db, "SELECT Key, Numpart, IDvec FROM Parts WHERE Key=?1") == SQLITE_OK &&
           st.insert.Prepare(db, "INSERT INTO Parts (Filename, Numpart, NGid, IDvec, Date, Encoding, Sender) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)") == SQLITE_OK &&
           st.update.Prepare(db, "UPDATE Parts SET IDvec=?1, Date=?2, Encoding=?3 WHERE Key=?4") == SQLITE_OK &&
           st.deleteKey.Prepare(db, "DELETE FROM Parts WHERE Key=?1") == SQLITE_OK &&
           st.info.Prepare(db, "SELECT Numpart, IDvec, Date FROM Parts WHERE Filename=?1") == SQLITE_OK &&
           st.expire.Prepare(db,
                             "SELECT Key, Filename, Numpart, Date, IDvec, NGid, Encoding FROM Parts WHERE Date<?1") ==
               SQLITE_OK &&
           st.listing.Prepare(db, "SELECT Filename, Numpart, Date, IDvec FROM Parts ORDER BY lower(Filename)") ==
               SQLITE_OK;
}

void FinalizeLocked(PartsState& s)
{
    Statements& st = s.statements;
    for (SqlStatement* statement :
         {&st.selectByName, &st.selectByKey, &st.insert, &st.update, &st.deleteKey, &st.info, &st.expire, &st.listing})
        statement->Finalize();
}

// Clears open first, so callers that test it without the lock turn away at once. The statements
// are finalized before the connection, since sqlite3_close_v2 would otherwise keep the connection
// alive until the last of them is gone. It may be called when nothing is open.
void CloseLocked(PartsState& s)
{
    s.open.store(false, std::memory_order_release);
    FinalizeLocked(s);
    if (s.db != nullptr)
        sqlite3_close_v2(s.db);
    s.db = nullptr;
}

// To be asked under the lock: another thread may have closed the database between an unlocked
// IsOpen and the taking of the lock.
bool Usable(const PartsState& s) { return s.db != nullptr && !IsShuttingDown(); }

// Sets a file the engine calls damaged aside as "Parts.bad" (with its
// journal), so that nothing of it is lost and a new database can be made.
void SetAside(const std::string& path)
{
    const std::string bad = Folder() + "/Parts.bad";
    // rename replaces an existing Parts.bad, so just the latest damaged file is kept.
    if (rename(path.c_str(), bad.c_str()) != 0)
        LogEvent(Log(), kEventError, "Unable to rename %s to %s: %s", path.c_str(), bad.c_str(), strerror(errno));
    const std::string journal = path + "-journal";
    struct stat info;
    // SQLite looks for a rollback journal under the database's name plus "-journal". Moving it to
    // the matching new name keeps the pair together, and keeps the old journal from being applied
    // to a new Parts.db.
    if (stat(journal.c_str(), &info) == 0)
        (void)rename(journal.c_str(), (bad + "-journal").c_str());
    SqlDeleteFiles(path.c_str(), false);
}

// Tells a file whose creation was cut off from one that has other content. When the count cannot
// be read the answer is false, so an unreadable file is not taken for an empty one here.
bool HasNoSchema(sqlite3* db)
{
    SqlStatement count(db, "SELECT count(*) FROM sqlite_master");
    return count.IsPrepared() && count.Step() == SqlStep::Row && count.GetColumnInt64(0) == 0;
}

// The folder, private to the user.
bool MakeFolder()
{
    const std::string folder = Folder();
    if (!CreatePath(folder.c_str(), false))
        return false;
    // Runs on each call, so a folder that existed before with wider permissions is narrowed too.
    chmod(folder.c_str(), 0700);
    return true;
}

// Makes a new database and leaves it open with its statements prepared; the caller holds the lock.
// Whatever was open is closed first, even when the creation then fails. On failure the cause goes
// to the logs, failed is set and false is returned.
bool CreateLocked(PartsState& s)
{
    CloseLocked(s);
    const std::string path = DbPath();
    LogEvent(Log(), kEventDuplicate, "Create new Parts.db database");
    if (!MakeFolder()) {
        StartupLog("Error creating Parts.db");
        StartupLog("%s: %s", Folder().c_str(), strerror(errno));
        LogEvent(Log(), kEventError, "Error creating database");
        s.failed = true;
        return false;
    }
    // An existing file holds parts nobody can fetch again: it is never
    // replaced here. Made exclusively, so no other open slips in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved at once, because the logging calls that follow may change errno. A database file
        // that is already there arrives here as EEXIST.
        const int saved = errno;
        StartupLog("Error creating Parts.db");
        StartupLog("%s: %s", path.c_str(), strerror(saved));
        LogEvent(Log(), kEventError, "Error creating database");
        s.failed = true;
        return false;
    }
    ::close(fd);
    SqlDeleteFiles(path.c_str(), false);

    char error[kErrorSize] = {};
    sqlite3* db = nullptr;
    int code = SqlOpen(path.c_str(), &db, error, sizeof error);
    if (code != SQLITE_OK) {
        StartupLog("Error creating Parts.db");
        StartupLog("%s: %s", path.c_str(), error);
        LogEvent(Log(), kEventError, "Error creating database");
        // SQLite can hand back a connection even when the open fails, and that one must be closed
        // as well. The empty file is then removed, or the exclusive create would fail at the next
        // attempt.
        sqlite3_close_v2(db);
        unlink(path.c_str());
        s.failed = true;
        return false;
    }
    // The schema goes in as one transaction: a crash leaves all of it or none,
    // and a file with none is set aside at the next open.
    code = SqlExec(db, "BEGIN", error, sizeof error);
    // After the first failure the remaining statements are skipped, so error still holds the text
    // of the one that failed.
    for (const char* statement : kSchema)
        if (code == SQLITE_OK)
            code = SqlExec(db, statement, error, sizeof error);
    if (code == SQLITE_OK)
        code = SqlExec(db, "COMMIT", error, sizeof error);
    // Stored before the statements are prepared, so that the failure branch can finalize and close
    // everything through CloseLocked. Closing also rolls back a transaction that did not reach its
    // COMMIT.
    s.db = db;
    if (code == SQLITE_OK && !PrepareLocked(s)) {
        code = SQLITE_ERROR;
        // Copied out now, because the text belongs to the connection that the failure branch
        // closes.
        CopyString(error, sqlite3_errmsg(db), sizeof error);
    }
    if (code != SQLITE_OK) {
        StartupLog("Error creating Parts table in Parts.db");
        StartupLog("%s: %s", path.c_str(), error);
        LogEvent(Log(), kEventError, "Error creating Parts table in Parts.db: %s", error);
        CloseLocked(s);
        // The file is the one made just now and holds nothing.
        unlink(path.c_str());
        SqlDeleteFiles(path.c_str(), false);
        s.failed = true;
        return false;
    }
    s.failed = false;
    // Set last: a thread that sees open as true also sees the connection and statements written
    // before it.
    s.open.store(true, std::memory_order_release);
    LogEvent(Log(), kEventNote, "Creating new file reconstruction database");
    return true;
}

// Appends a file's lines to target. Join state is shared across the parts.
struct Join
{
    // Borrowed from the caller, which releases the message or queues it after the join.
    Message* target = nullptr;
    bool mime = false;         // copy every line
    // Starts as the caller's guess and turns true for the rest of the join once a "=ybegin " line
    // appears; it never turns back.
    bool yenc = false;         // yEnc join (else UU)
    bool dataStarted = false;  // past the "begin " or "=ybegin " line
    // Both counts can start above zero when the caller has already written a header into target.
    int64_t lines = 0;
    int64_t bytes = 0;
    bool appendFailed = false;

    // Gives each line a CR LF end whatever the part file had. "abc\n" is appended as "abc\r\n" and
    // adds 1 to lines and 3 to bytes, as line ends are not counted. appendFailed stays set once
    // any append has failed.
    void Append(std::string_view content)
    {
        if (target->Append(content.data(), static_cast<int64_t>(content.size())) != 0 || target->Append("\r\n", 2) != 0)
            appendFailed = true;
        ++lines;
        bytes += static_cast<int64_t>(content.size());
    }

    // Before the data starts every line is copied, which carries part 1's header and text along.
    // After the "begin " line of a UU join, lines that fail the data test are dropped, so text
    // around the data of later parts stays out. A yEnc or MIME join drops nothing.
    void Line(std::string_view line)
    {
        const std::string_view content = Content(line);
        if (mime) {
            Append(content);
            return;
        }
        // Tested before the UU filter, which could otherwise drop the very line that shows the
        // join to be yEnc.
        if (StartsWith(content, "=ybegin "))
            yenc = true;
        if (!yenc && dataStarted && !IsUuDataLine(content.data(), content.size(), kUuUsualCount))
            return;
        Append(content);
        // Set after the line is appended, so the start line itself is not put to the data test.
        if (yenc ? StartsWith(content, "=ybegin ") : StartsWith(content, "begin "))
            dataStarted = true;
    }
};

bool ReadWholeFile(const std::string& path, std::string* out)
{
    eioclass file;
    if (!file.Open(path.c_str(), "rb", false, false, false))
        return false;
    out->clear();
    char buffer[65536];
    for (;;) {
        const int64_t n = file.Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        out->append(buffer, static_cast<size_t>(n));
    }
    // Read gives 0 or less both at the end and on an error, so the length decides: a file that
    // gave fewer bytes than it holds counts as unreadable instead of being joined short.
    const int64_t length = file.GetLength();
    file.Close();
    return static_cast<int64_t>(out->size()) == length;
}

// AddPart treats the two failures differently: after Unreadable it deletes the row and the
// remaining parts, after AppendFailed it keeps them.
enum class JoinResult
{
    Joined,
    Unreadable,    // a part file could not be read
    AppendFailed,  // the message could not hold the data (no space for its spill file)
};

// Joins the present parts (numbers at indexes 1 to count) into target. The
// part files are left alone; the caller erases them.
JoinResult JoinParts(const char* fileName, bool mime, bool yenc, int count, const std::vector<int32_t>& numbers,
                     Message* target, int64_t lines, int64_t bytes, std::string* unreadable)
{
    Join join;
    join.target = target;
    join.mime = mime;
    join.yenc = yenc;
    join.lines = lines;
    join.bytes = bytes;
    std::string text;
    for (int i = 1; i <= count && !join.appendFailed; ++i) {
        const int32_t number = numbers[static_cast<size_t>(i)];
        if (number == 0) {
            // Without part 1 there is no start line, so one is made from the file name, such as
            // "begin 644 photo.jpg", and the data counts as started. Other missing parts add
            // nothing; the next present part follows directly. A MIME join gets no made-up line.
            if (i == 1 && !join.mime) {
                char line[kFileNameSize + 32];
                std::snprintf(line, sizeof line, join.yenc ? "=ybegin name=%s" : "begin 644 %s", fileName);
                join.Append(line);
                join.dataStarted = true;
            }
            continue;
        }
        const std::string path = PartPath(number);
        if (!ReadWholeFile(path, &text)) {
            // Leaves at once without totals or EndWrite, so a caller must discard target on this
            // result.
            if (unreadable != nullptr)
                *unreadable = path;
            return JoinResult::Unreadable;
        }
        ForEachLine(text, [&](std::string_view line) {
            join.Line(line);
            return !join.appendFailed;
        });
    }
    // Decided by join.yenc and not by the argument, since a "=ybegin " line may have changed it on
    // the way. The closing line is added to each join that is not MIME, whatever the last part
    // held.
    if (!join.mime) {
        join.Append(join.yenc ? "=yend" : "end");
    }
    target->SetLines(static_cast<int32_t>(join.lines));
    target->SetBytes(static_cast<int32_t>(join.bytes));
    target->EndWrite();
    return join.appendFailed ? JoinResult::AppendFailed : JoinResult::Joined;
}

// Deletes the row of id and the part files its vector names; under the lock.
bool DeleteKeyLocked(PartsState& s, int64_t id)
{
    SqlStatement& select = s.statements.selectByKey;
    (void)select.BindInt64(1, id);
    if (select.Step() != SqlStep::Row) {
        select.Reset();
        return false;
    }
    const int64_t count = select.GetColumnInt64(1);
    // Copied before the Reset, because SQLite's column text lasts only until its statement is
    // stepped or reset.
    const std::string vector(select.GetColumnText(2), select.GetColumnBytes(2));
    select.Reset();
    // Only numbers inside the stored vector are read, whatever the count says.
    const int slots = static_cast<int>((vector.size() + 1) / kPartsSlotSize);
    // A 39 character vector gives 40 / 10 = 4 slots, so the last index is 3 at most even if the
    // count says 500. An empty vector gives 0 slots and the loop does not run.
    const int last = count < slots - 1 ? static_cast<int>(count) : slots - 1;
    // The files go before the row. If the program stops in between, the row still names the files,
    // so a later deletion can finish the work; the other order would leave files that no row
    // names.
    for (int i = 0; i <= last; ++i)
        ErasePartFile(SlotNumber(vector, i));
    SqlStatement& del = s.statements.deleteKey;
    (void)del.BindInt64(1, id);
    const int code = RunToEnd(del);
    if (code != SQLITE_OK)
        LogEvent(Log(), kEventError, "Parts: unable to delete pending file %lld: %s", static_cast<long long>(id),
                 sqlite3_errstr(code));
    // True says that the row was found; a DELETE that failed shows in the log and not in the
    // answer.
    return true;
}

// Collects the ids first and ends the SELECT before deleting, so the table is not changed under a
// running query. One key may match several rows, and all of them go. Returns whether any row
// matched.
bool DeleteFileLocked(PartsState& s, const std::string& key)
{
    std::vector<int64_t> ids;
    SqlStatement& select = s.statements.selectByName;
    (void)select.BindText(1, key.data(), key.size());
    while (select.Step() == SqlStep::Row)
        ids.push_back(select.GetColumnInt64(0));
    select.Reset();
    for (int64_t id : ids)
        DeleteKeyLocked(s, id);
    return !ids.empty();
}

// Whether the parts are refused outright.
bool RefusesParts(const PartsState& s)
{
    return s.failed.load() || IsShuttingDown() || g_StartupFailed.load() || cfg.multipartReconstruction == 0;
}

// The lines of one part as the part file keeps them: for part 1 the header
// (its Subject without the part counter) and the empty line after it, then
// the body from its first non-empty line; for other parts the body alone.
struct PartText
{
    std::string text;
    // Taken from the header of any part, without leading blanks and cut to kMessageIdLimit bytes;
    // empty when the header has none.
    std::string messageId;
    // Looked for in part 1 alone, so it stays false for other parts even when they have MIME
    // fields.
    bool mime = false;
    bool yenc = false;
    bool envelope = false;  // a header end and a non-empty body line were found
};

void CutSubjectLine(std::string_view line, std::string* out)
{
    const std::string_view content = Content(line);
    char subject[kMsgSubjectSize] = {};
    // Skips the 8 characters of "Subject:"; the caller has checked that the line starts with them,
    // whatever their case.
    std::string_view value = content.substr(8);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    // Leaves room for the terminator that the zero-filled buffer supplies, as CutPartCounter works
    // on a C string. A longer subject is cut.
    const size_t n = value.size() < sizeof subject - 1 ? value.size() : sizeof subject - 1;
    memcpy(subject, value.data(), n);
    CutPartCounter(subject, false);
    out->append("Subject: ");
    out->append(subject);
    // Appends the line's own ending, which lies behind content, so the CR LF or LF of the article
    // is kept.
    out->append(line.substr(content.size()));
}

// Reads the whole part in one pass over its lines, collecting the header facts and finding where
// the body begins. The caller must check envelope before it stores text: without a body line, part
// 1's text can still hold its header.
PartText ReadPart(Message* part, int n, bool yencHint)
{
    PartText result;
    result.yenc = yencHint;
    part->Rewind();
    const int64_t size = part->GetSize();
    char* body = part->GetText(0);
    // The result then still has envelope false, so AddPart ignores the part.
    if (body == nullptr)
        return result;
    const std::string_view text(body, static_cast<size_t>(size));
    bool inHeader = true;
    bool bodyStarted = false;
    size_t bodyStart = 0;
    ForEachLine(text, [&](std::string_view line) {
        const std::string_view content = Content(line);
        if (inHeader) {
            if (content.empty()) {
                inHeader = false;
                if (n == 1)
                    result.text.append(line);
                return true;
            }
            if (StartsWithNoCase(content, "Message-ID:")) {
                std::string_view id = content.substr(11);
                while (!id.empty() && (id.front() == ' ' || id.front() == '\t'))
                    id.remove_prefix(1);
                result.messageId = std::string(id.substr(0, kMessageIdLimit));
            }
            // The joined message takes its header from part 1, so only that part's header goes
            // into the text.
            if (n == 1) {
                if (StartsWithNoCase(content, "MIME-Version:") || StartsWithNoCase(content, "Content-Type:") ||
                    StartsWithNoCase(content, "Content-Transfer-Encoding:") ||
                    StartsWithNoCase(content, "Content-Disposition:"))
                    result.mime = true;
                if (StartsWithNoCase(content, "Subject:"))
                    CutSubjectLine(line, &result.text);
                else
                    result.text.append(line);
            }
            return true;
        }
        if (!bodyStarted) {
            if (content.empty())
                return true;
            bodyStarted = true;
            // The start is kept as an offset into text, so the body can be copied in one piece
            // below with its line ends unchanged, blank lines inside it included.
            bodyStart = static_cast<size_t>(line.data() - text.data());
        }
        if (!result.yenc && (StartsWith(content, "=ybegin ") || StartsWith(content, "=yend ")))
            result.yenc = true;
        // Once yEnc is known nothing more needs to be learnt from the body and the scan stops;
        // with the hint set that is at the first non-empty body line. Otherwise it reads on to the
        // end, looking for a yEnc line.
        return result.yenc ? false : true;
    });
    if (bodyStarted) {
        result.envelope = true;
        result.text.append(text.substr(bodyStart));
    }
    // GetText's buffer is freed here, so everything in result must be a copy; the views into text
    // end with it.
    memfree(body);
    return result;
}

// Writes text into a new part file, private to the user; false (nothing
// left) when any write or the close fails.
bool WritePartFile(int32_t number, const std::string& text)
{
    const std::string path = PartPath(number);
    char fullPath[kEioPathSize] = {};
    eioclass file;
    if (!file.CreateNewFile(path.c_str(), fullPath, nullptr, nullptr)) {
        LogEvent(Log(), kEventError, "Parts: unable to create %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    if (path != fullPath) {
        // A file of that number exists: it is not ours to use.
        file.Close();
        EraseFile(fullPath);
        LogEvent(Log(), kEventError, "Parts: part file %s exists already", path.c_str());
        return false;
    }
    chmod(fullPath, 0600);
    const bool written = file.Write(text.data(), static_cast<int64_t>(text.size()));
    // Close stands first in the test so that it runs in either case. With the order turned round,
    // a failed write would skip it and the file would be erased while still open.
    if (!file.Close() || !written) {
        LogEvent(Log(), kEventError, "Parts: unable to write %s", path.c_str());
        EraseFile(fullPath);
        return false;
    }
    return true;
}

std::string NowCompact()
{
    char date[32];
    FormatCompactDate(GetUtcNow(), date);
    return date;
}

// A copy of what Expire needs from a row, so that messages can be built after the query and the
// lock are finished. Unless partial messages are wanted, just id and key are filled.
struct ExpiredRow
{
    int64_t id = 0;
    std::string key;
    int ngid = 0;
    int count = 0;
    std::string vector;
    // 'M' for MIME, 'Y' for yEnc, and 'U' for UU, which also stands in when the column is empty.
    char encoding = 'U';
};

// The file name a key names, or the key itself.
std::string KeyFileName(const std::string& key)
{
    char name[kFileNameSize] = {};
    int part = 1;
    int total = 1;
    if (SubjectFileName(key.c_str(), name, &part, &total) && name[0] != '\0')
        return name;
    return key;
}

// Turns an expired incomplete file into a partial message for the
// message-processing worker.
void WritePartialMessage(const ExpiredRow& row)
{
    // A row whose vector does not match its count gives no message, but Expire still deletes it.
    if (!VectorFits(row.vector, row.count))
        return;
    const std::vector<int32_t> numbers = SlotNumbers(row.vector, row.count);
    const std::string fileName = KeyFileName(row.key);
    Message* message = MessageGet(row.ngid);
    message->SetFlags(1);
    message->SetTag21(0);
    message->SetTag47(1);
    char subject[kMsgSubjectSize] = {};
    CopyString(subject, row.key.c_str(), sizeof subject);
    CutPartCounter(subject, false);
    message->SetSubject(subject);
    g_StatusInfo.AddFilesCompleted(1);
    const bool yencHint = MentionsYenc(row.key.c_str());
    int64_t lines = 0;
    int64_t bytes = 0;
    // Part 1 would have brought the header, so one is made from the row: its group, its key as
    // subject and the present time. Otherwise the header comes with part 1's file.
    if (numbers[1] == 0) {
        char group[kMsgNewsgroupSize] = {};
        GetTransferHooks().GetNewsgroupName(row.ngid, group, sizeof group);
        char date[64] = {};
        FormatDate(date, "%u", GetUtcNow());
        const std::string header[] = {
            "From: Partial multipart message",
            std::string("Newsgroups: ") + group,
            "Subject: " + row.key,
            std::string("Date: ") + date + " GMT",
        };
        for (const std::string& line : header) {
            message->Append(line.data(), static_cast<int64_t>(line.size()));
            message->Append("\r\n", 2);
            bytes += static_cast<int64_t>(line.size());
        }
        message->Append("\r\n", 2);
        // Four header lines and the empty line that ends the header. JoinParts goes on counting
        // from here.
        lines = 5;
    }
    const bool mime = row.encoding == 'M';
    const bool yenc = row.encoding == 'Y' || (!mime && yencHint);
    // The message goes to exactly one of the two calls: queued when joined whole, released
    // otherwise. It must not be touched after either.
    if (JoinParts(fileName.c_str(), mime, yenc, row.count, numbers, message, lines, bytes, nullptr) ==
        JoinResult::Joined)
        PutCompletedMultipart(message);
    else
        MessageRelease(message);
}

}  // namespace

// ---- Life cycle ---------------------------------------------------------------------------

int PartsDb::Open()
{
    // Answers 1 when the database is open with its statements ready, and 0 when there is none or
    // it cannot be used. It does not create one; that is left to Create. A connection that is
    // already open is closed first, so the call also serves to reopen.
    SqlSetup(0);
    PartsState& s = State();
    const std::string path = DbPath();
    NamedLockHold hold(s.lock, "Open");
    CloseLocked(s);
    s.failed = false;
    struct stat info;
    // Just a missing file ends the call quietly. Any other stat failure goes on to the open
    // attempt, which reports the cause.
    if (stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return 0;
    ActiveFileBegin(path.c_str(), kDescription, kTrackId, kOpeningFile, 1, 0);
    char error[kErrorSize] = {};
    sqlite3* db = nullptr;
    bool damaged = false;
    int code = SqlOpenExisting(path.c_str(), &db, error, sizeof error);
    if (code == SQLITE_OK) {
        // SQLite reads little of a file until the first query, so this one makes it check the
        // header and the schema. Whether a row with key 1 exists does not matter: no row is as
        // good as one.
        SqlStatement probe(db, "SELECT Key FROM Parts WHERE Key=1");
        const SqlStep step = probe.IsPrepared() ? probe.Step() : SqlStep::Error;
        if (step == SqlStep::Error) {
            code = probe.GetStatus() != 0 ? probe.GetStatus() : SQLITE_ERROR;
            CopyString(error, probe.GetErrorText(), sizeof error);
            // A query that fails because the table is missing gives SQLITE_ERROR. It counts as
            // damage only when the schema is empty, as after a creation that was cut off; a file
            // with other tables in it is not set aside for this error.
            damaged = code == SQLITE_ERROR && HasNoSchema(db);
        }
    }
    if (code == SQLITE_OK) {
        s.db = db;
        if (!PrepareLocked(s)) {
            code = sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errcode(db) : SQLITE_ERROR;
            CopyString(error, sqlite3_errmsg(db), sizeof error);
            // The statements must go while the connection still exists. s.db is cleared as well,
            // since the local db is closed below and must not be closed a second time later.
            FinalizeLocked(s);
            s.db = nullptr;
        }
    }
    if (code == SQLITE_OK) {
        s.open.store(true, std::memory_order_release);
        ActiveFileEnd(kTrackId, 1);
        return 1;
    }
    // Closed before SetAside renames the file, so no connection is left holding it.
    sqlite3_close_v2(db);
    if (damaged || SqlIsDamaged(code)) {
        LogEvent(Log(), kEventDuplicate, "Parts database is corrupt");
        StartupLog("Parts database is corrupt");
        StartupLog("Parts.db: %s", error);
        SetAside(path);
    } else {
        // Busy, locked, I/O error, no permission: the rows may be intact.
        LogEvent(Log(), kEventError, "Unable to open %s: %s", path.c_str(), error);
        StartupLog("Unable to open %s: %s", path.c_str(), error);
    }
    ActiveFileEnd(kTrackId, 1);
    return 0;
}

int PartsDb::Create()
{
    if (IsShuttingDown())
        return 0;
    PartsState& s = State();
    WriteTraceFile("init", "parts:creating file name");
    NamedLockHold hold(s.lock, "Create");
    const bool created = CreateLocked(s);
    hold.Release();
    WriteTraceFile("init", "parts:finished create");
    return created ? 1 : 0;
}

// Waits for the lock, so a statement in use by another thread finishes before the connection goes.
void PartsDb::Close()
{
    PartsState& s = State();
    const NamedLockHold hold(s.lock, "Close");
    CloseLocked(s);
}

// Answers without the lock, so it suits an early refusal; work on the database still needs the
// lock and a second look.
bool PartsDb::IsOpen() { return State().open.load(std::memory_order_acquire); }

// Empties everything and starts over: the connection is closed, the database and the Parts
// folder's content are deleted, and a new database is made. The old file must be gone by then,
// since CreateLocked refuses to replace one. The lock is held throughout, so no part is stored in
// between.
int PartsDb::DeleteAll()
{
    PartsState& s = State();
    const NamedLockHold hold(s.lock, "DeleteAll");
    CloseLocked(s);
    const std::string path = DbPath();
    SqlDeleteFiles(path.c_str(), true);
    unlink((path + "-journal").c_str());
    DeleteDirectoryTree(Folder().c_str(), false, false);
    return CreateLocked(s) ? 1 : 0;
}

// Expires old rows and then compacts the file. Answers 1 when that worked or nothing was open, and
// 0 when compacting failed, except that a damaged database is replaced by a new one and the answer
// then tells whether that succeeded.
int PartsDb::Rebuild()
{
    PartsState& s = State();
    if (!IsOpen())
        return 1;
    const std::string path = DbPath();
    ActiveFileBegin(path.c_str(), kDescription, kTrackId, kRebuildingFile, 1, 0);
    // Called before the lock is taken here: Expire takes it itself and lets it go while it builds
    // and queues partial messages.
    Expire();
    NamedLockHold hold(s.lock, "Rebuild");
    int result = 1;
    if (s.db != nullptr) {
        char error[kErrorSize] = {};
        // VACUUM runs only without prepared statements in progress.
        const int code = SqlExec(s.db, "VACUUM", error, sizeof error);
        if (code != SQLITE_OK) {
            LogEvent(Log(), kEventError, "Parts: unable to compact Parts.db: %s", error);
            char checkError[kErrorSize] = {};
            // A VACUUM can also fail for reasons such as a full disk. Only damage, shown by the
            // check or by the error code, has the file set aside; otherwise the database stays
            // open with its rows.
            if (SqlQuickCheck(s.db, checkError, sizeof checkError) == SQLITE_CORRUPT || SqlIsDamaged(code)) {
                LogEvent(Log(), kEventDuplicate, "Parts database is corrupt");
                CloseLocked(s);
                SetAside(path);
                result = CreateLocked(s) ? 1 : 0;
            } else {
                result = 0;
            }
        }
    }
    hold.Release();
    ActiveFileEnd(kTrackId, 1);
    return result;
}

// ---- Storing parts ------------------------------------------------------------------------

int PartsDb::AddPart(Message* part, const char* fileName, int count, int n, const char* from, const char* subject)
{
    // Answers 1 once the part is stored, even if joining the file then fails, and 0 when it was
    // refused or could not be stored. Unless a sink takes the call, part is used up on each path
    // and the caller must not touch it again.
    if (part == nullptr)
        return 0;
    if (PartsSink sink = g_sink.load(std::memory_order_acquire))
        return sink(part, fileName, count, n, from, subject);

    PartsState& s = State();
    evlclass* log = Log();
    if (RefusesParts(s) || !IsOpen()) {
        LogEvent(log, kEventParts, "Multi-part processing is disabled");
        MessageRelease(part);
        return 0;
    }
    char line[2 * kMsgSubjectSize];
    if (count >= kPartsCountLimit) {
        LogEvent(log, kEventParts, "Total parts %d exceeds limit of %d", count, kPartsCountLimit);
        std::snprintf(line, sizeof line, "Total parts %d exceeds limit of %d", count, kPartsCountLimit);
        PartsLog(line);
        MessageRelease(part);
        return 0;
    }
    // Part 0 is let through here and turned away further down, where it is logged and counted on
    // its own.
    if (count < 2 || n < 0 || n > count) {
        MessageRelease(part);
        return 0;
    }
    const std::string key = MakeKey(subject);
    char senderBuffer[kMsgFromSize] = {};
    ExtractEmailAddress(from != nullptr ? from : "", senderBuffer, sizeof senderBuffer);
    const size_t senderLength = SqlTrimmedLength(senderBuffer, SqlLiteralPrefix(senderBuffer, kSenderLimit));
    const bool yencHint = MentionsYenc(subject != nullptr ? subject : "");

    std::snprintf(line, sizeof line, "%s <%s %d/%d, %d>", subject != nullptr ? subject : "",
                  fileName != nullptr ? fileName : "", n, count, static_cast<int>(part->GetRecord()));
    PartsLog(line);

    const DecoderHooks& hooks = GetDecoderHooks();
    // The whole file may be known under its key or under its file name, so either match refuses
    // the part. This runs before the lock is taken.
    if (hooks.undupCheck(key.c_str(), 0, 0) || (fileName != nullptr && hooks.undupCheck(fileName, 0, 0))) {
        LogEvent(log, kEventDuplicate, "Rejecting duplicate file: %s", key.c_str());
        PartsLog(" Rejected due to duplicate");
        g_StatusInfo.AddDuplicateParts(1);
        MessageRelease(part);
        return 0;
    }
    if (n == 0) {
        LogEvent(log, kEventParts, "Ignoring %s part 0", key.c_str());
        PartsLog(" Ignoring part 0");
        g_Statistics.part0Rejects.fetch_add(1, std::memory_order_relaxed);
        MessageRelease(part);
        return 0;
    }

    NamedLockHold hold(s.lock, "PARTS2");
    if (!Usable(s)) {
        hold.Release();
        MessageRelease(part);
        return 0;
    }
    const std::string path = DbPath();
    ActiveFileBegin(path.c_str(), kDescription, kTrackId, kOpeningFile, 0, 0);
    // From here on each exit goes through leave, which ends the active-file record and frees the
    // lock. It is given nullptr once the part or the joined message has been released or handed
    // on.
    auto leave = [&](Message* release) {
        MessageRelease(release);
        ActiveFileEnd(kTrackId, 0);
        hold.Release();
    };

    // The row of this file, when one exists.
    SqlStatement& select = s.statements.selectByName;
    (void)select.BindText(1, key.data(), key.size());
    const SqlStep found = select.Step();
    if (found == SqlStep::Error) {
        LogEvent(log, kEventError, "Parts: unable to look up %s: %s", key.c_str(), select.GetErrorText());
        select.Reset();
        leave(part);
        return 0;
    }
    int64_t id = 0;
    std::string vector;
    char encoding = 'U';
    if (found == SqlStep::Row) {
        id = select.GetColumnInt64(0);
        const int64_t stored = select.GetColumnInt64(1);
        vector.assign(select.GetColumnText(2), select.GetColumnBytes(2));
        const char* letter = select.GetColumnText(3);
        encoding = letter[0] != '\0' ? letter[0] : 'U';
        select.Reset();
        // For example, the row says 3 parts and this message says 4. The stored file is deleted
        // with its parts and this part is dropped too; the next part to arrive starts a new row.
        if (stored != count || !VectorFits(vector, stored)) {
            std::snprintf(line, sizeof line, " Expected %d parts but msg says %d parts", static_cast<int>(stored),
                          count);
            PartsLog(line);
            LogEvent(log, kEventParts, "Expected %d parts but msg says %d parts", static_cast<int>(stored), count);
            g_Statistics.partsCountDiscrepancy.fetch_add(1, std::memory_order_relaxed);
            DeleteKeyLocked(s, id);
            leave(part);
            return 0;
        }
        if (SlotNumber(vector, n) != 0) {
            std::snprintf(line, sizeof line, " Rejecting duplicate part %d", n);
            PartsLog(line);
            LogEvent(log, kEventParts, "Discarding duplicate: part %d of file %s", n, key.c_str());
            g_StatusInfo.AddDuplicateParts(1);
            leave(part);
            return 0;
        }
    } else {
        select.Reset();
        // The row itself is inserted further down, after the part file has been written, so a part
        // that fails before then leaves no empty row.
        vector = NewVector(count);
    }

    PartText text = ReadPart(part, n, yencHint || encoding == 'Y');
    if (!text.envelope) {
        LogEvent(log, kEventParts, "Ignoring msg, no envelope");
        PartsLog(" Could not find end of envelope");
        leave(part);
        return 0;
    }
    if (!MakeFolder()) {
        LogEvent(log, kEventError, "Parts: unable to make %s", Folder().c_str());
        leave(part);
        return 0;
    }
    const int32_t number = g_i4id.assign(kPartCounter);
    // The file is written before the row names it, so a failure here leaves the row as it was.
    if (number <= 0 || !WritePartFile(number, text.text)) {
        leave(part);
        return 0;
    }
    LogEvent(log, kEventParts, "Storing part %d of %d of %s", n, count, key.c_str());
    // Part 1 alone can set 'M', and it overrides a 'Y' that an earlier part left. Once set, 'M' is
    // not changed by a later yEnc part. With neither sign the letter stays 'U'.
    if (text.mime && n == 1)
        encoding = 'M';
    else if (text.yenc && encoding != 'M')
        encoding = 'Y';
    SetSlot(vector, n, number);
    const std::string date = NowCompact();
    const char letter[2] = {encoding, '\0'};

    int code;
    // 0 means that no row was found; SQLite gives out keys from 1 upwards, so no row made here has
    // it.
    if (id == 0) {
        SqlStatement& insert = s.statements.insert;
        (void)insert.BindText(1, key.data(), key.size());
        (void)insert.BindInt64(2, count);
        (void)insert.BindInt64(3, part->GetGroupNumber());
        (void)insert.BindText(4, vector.data(), vector.size());
        (void)insert.BindText(5, date.c_str());
        (void)insert.BindText(6, letter);
        (void)insert.BindText(7, senderBuffer, senderLength);
        code = RunToEnd(insert);
        if (code == SQLITE_OK)
            id = sqlite3_last_insert_rowid(s.db);
    } else {
        // The update also renews Date, so expiry counts from the last part stored and not from the
        // first.
        SqlStatement& update = s.statements.update;
        (void)update.BindText(1, vector.data(), vector.size());
        (void)update.BindText(2, date.c_str());
        (void)update.BindText(3, letter);
        (void)update.BindInt64(4, id);
        code = RunToEnd(update);
    }
    if (code != SQLITE_OK) {
        // The row does not name the file: it goes, and nothing is counted.
        LogEvent(log, kEventError, "Parts: unable to store part %d of %s: %s", n, key.c_str(), sqlite3_errstr(code));
        ErasePartFile(number);
        leave(part);
        return 0;
    }

    char keptSubject[kMsgSubjectSize] = {};
    // Subject, server and group are read now because the part is released just below, while the
    // joined message still needs them.
    part->GetSubject(keptSubject, sizeof keptSubject);
    CutPartCounter(keptSubject, false);
    if (keptSubject[0] == '\0')
        CopyString(keptSubject, key.c_str(), sizeof keptSubject);
    const int32_t server = part->GetTag21();
    const int32_t group = part->GetGroupNumber();
    MessageRelease(part);
    g_Statistics.partsStored.fetch_add(1, std::memory_order_relaxed);
    // A stored part's Message-ID (part 1's travels with the completed
    // message) is known from now on, so the part is not fetched again.
    if (n != 1 && !text.messageId.empty())
        GetDecoderHooks().undupmsgCheck(text.messageId.c_str(), server, true);

    // One zero among slots 1 to count means that a part is still to come, and the call ends with
    // this part stored.
    const std::vector<int32_t> numbers = SlotNumbers(vector, count);
    for (int i = 1; i <= count; ++i) {
        if (numbers[static_cast<size_t>(i)] == 0) {
            leave(nullptr);
            return 1;
        }
    }

    // Complete: joined under the lock, the row and the part files go.
    Message* combined = MessageGet(group);
    combined->SetFlags(1);
    combined->SetTag21(server);
    combined->SetTag47(1);
    // Part 1's Message-ID travels in its header; another part's is kept.
    if (n != 1 && cfg.writeSha1Codes != 0 && !cfg.sha1File.Get().empty() && !text.messageId.empty())
        combined->SetMessageId(text.messageId.c_str());
    combined->SetSubject(keptSubject);
    g_StatusInfo.AddFilesCompleted(1);
    std::snprintf(line, sizeof line, " * Got complete %s with %d parts", key.c_str(), count);
    PartsLog(line);
    LogEvent(log, kEventParts, "%s is now complete with %d parts", key.c_str(), count);
    std::string unreadable;
    const JoinResult joined = JoinParts(KeyFileName(key).c_str(), encoding == 'M', encoding == 'Y', count, numbers,
                                        combined, 0, 0, &unreadable);
    if (joined == JoinResult::Unreadable) {
        LogEvent(log, kEventParts, "Unable to open %s, cannot reconstruct %s", unreadable.c_str(), key.c_str());
        // The remaining parts cannot make the whole file, so row and files go. The answer is still
        // 1, as this part had been stored.
        DeleteKeyLocked(s, id);
        leave(combined);
        return 1;
    }
    if (joined == JoinResult::AppendFailed) {
        // No room for the joined message: the parts stay for another try.
        LogEvent(log, kEventError, "Parts: no room to join %s; its parts are kept", key.c_str());
        leave(combined);
        return 1;
    }
    // The row goes before the message is queued, and both happen under the lock, so the same file
    // cannot be joined a second time.
    DeleteKeyLocked(s, id);
    PutCompletedMultipart(combined);
    leave(nullptr);
    return 1;
}

// Passing nullptr takes the sink away again, and AddPart goes back to the database.
void SetPartsSink(PartsSink sink) { g_sink.store(sink, std::memory_order_release); }

int PartsDb::GetPartsOfFile(const char* subject, int n, int count)
{
    // An answer of 1 means that the part is not wanted; 0 means that nothing here speaks against
    // it.
    if (PartsQuery query = g_query.load(std::memory_order_acquire))
        return subject != nullptr ? query(subject, n, count) : 0;
    if (count <= 1 || subject == nullptr)
        return 0;
    // Without a database (before the start-up opened it, in tools) the
    // screening decides alone; a database that cannot store wants nothing.
    PartsState& s = State();
    if (!IsOpen())
        return 0;
    if (s.failed.load() || IsShuttingDown())
        return 1;
    char line[160];
    if (count >= kPartsCountLimit) {
        LogEvent(Log(), kEventParts, "Total parts %d exceeds limit of %d", count, kPartsCountLimit);
        std::snprintf(line, sizeof line, "Total parts %d exceeds limit of %d", count, kPartsCountLimit);
        PartsLog(line);
        return 1;
    }
    if (n == 0) {
        g_Statistics.part0Rejects.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    const std::string key = MakeKey(subject);
    const NamedLockHold hold(s.lock, "PARTS7");
    if (!Usable(s))
        return 1;
    SqlStatement& select = s.statements.selectByName;
    (void)select.BindText(1, key.data(), key.size());
    int answer = 0;
    if (select.Step() == SqlStep::Row) {
        const int64_t id = select.GetColumnInt64(0);
        const int64_t stored = select.GetColumnInt64(1);
        const std::string vector(select.GetColumnText(2), select.GetColumnBytes(2));
        select.Reset();
        if (stored != count || !VectorFits(vector, stored)) {
            std::snprintf(line, sizeof line, " Expected %d parts but msg says %d parts", static_cast<int>(stored),
                          count);
            PartsLog(line);
            LogEvent(Log(), kEventParts, "Expected %d parts but msg says %d parts", static_cast<int>(stored), count);
            g_Statistics.partsCountDiscrepancy.fetch_add(1, std::memory_order_relaxed);
            // The old row goes and the answer stays 0, so the part is still wanted and can start a
            // new row with its own count.
            DeleteKeyLocked(s, id);
        } else if (n >= 1 && n <= count && SlotNumber(vector, n) != 0) {
            std::snprintf(line, sizeof line, " Rejecting duplicate part %d", n);
            PartsLog(line);
            LogEvent(Log(), kEventParts, "Discarding duplicate: part %d of file %s", n, key.c_str());
            answer = 1;
        }
    }
    select.Reset();
    return answer;
}

// As with the sink, nullptr brings the database lookup back.
void SetPartsQuery(PartsQuery query) { g_query.store(query, std::memory_order_release); }

// ---- Reading and deleting -----------------------------------------------------------------

int PartsDb::GetInfo(const char* key, int* count, std::vector<int32_t>* numbers, double* date)
{
    // Answers 1 when the key has a row, and 0 otherwise with the outputs left untouched. Any
    // output pointer may be null.
    PartsState& s = State();
    const std::string cut = MakeKey(key);
    const NamedLockHold hold(s.lock, "GetInfo");
    int result = 0;
    if (s.db != nullptr) {
        SqlStatement& info = s.statements.info;
        (void)info.BindText(1, cut.data(), cut.size());
        if (info.Step() == SqlStep::Row) {
            int64_t stored = info.GetColumnInt64(0);
            // Limits a count read from the file, as it sets the size of the vector below.
            if (stored >= kPartsCountLimit)
                stored = kPartsCountLimit - 1;
            if (stored < 0)
                stored = 0;
            const std::string vector(info.GetColumnText(1), info.GetColumnBytes(1));
            if (count != nullptr)
                *count = static_cast<int>(stored);
            if (numbers != nullptr) {
                // Here part i sits at index i - 1, so 3 parts give 3 entries. NextFile places part
                // i at index i instead; the two results cannot be exchanged.
                numbers->assign(static_cast<size_t>(stored), 0);
                for (int i = 1; i <= stored; ++i)
                    (*numbers)[static_cast<size_t>(i - 1)] = SlotNumber(vector, i);
            }
            if (date != nullptr)
                *date = UtcToLocal(ParseCompactDate(info.GetColumnText(2)));
            result = 1;
        }
        info.Reset();
    }
    return result;
}

Message* PartsDb::BuildPreview(const char* key, std::string* fileName)
{
    PartsState& s = State();
    const std::string cut = MakeKey(key);
    bool found = false;
    int64_t count = 0;
    std::string vector;
    char encoding = 'U';
    {
        // The lock covers the row lookup alone, and the files are joined without it. If the file
        // is deleted meanwhile, JoinParts finds a part unreadable and the preview comes back as
        // nullptr.
        const NamedLockHold hold(s.lock, "preview");
        if (s.db != nullptr) {
            SqlStatement& select = s.statements.selectByName;
            (void)select.BindText(1, cut.data(), cut.size());
            if (select.Step() == SqlStep::Row) {
                found = true;
                count = select.GetColumnInt64(1);
                vector.assign(select.GetColumnText(2), select.GetColumnBytes(2));
                const char* letter = select.GetColumnText(3);
                if (letter != nullptr && letter[0] != '\0')
                    encoding = letter[0];
            }
            select.Reset();
        }
    }
    if (!found || count < 1 || count >= kPartsCountLimit || !VectorFits(vector, count))
        return nullptr;
    const int parts = static_cast<int>(count);
    const std::vector<int32_t> numbers = SlotNumbers(vector, parts);
    const std::string name = KeyFileName(cut);
    if (fileName != nullptr)
        *fileName = name;

    Message* message = MessageGet(0);
    message->SetFlags(1);
    char subject[kMsgSubjectSize] = {};
    std::snprintf(subject, sizeof subject, "Preview of %s", cut.c_str());
    CutPartCounter(subject, false);
    CutPartCounter(subject, false);
    message->SetSubject(subject);
    int64_t lines = 0;
    int64_t bytes = 0;
    auto add = [&](const std::string& line) {
        message->Append(line.data(), static_cast<int64_t>(line.size()));
        message->Append("\r\n", 2);
        ++lines;
        bytes += static_cast<int64_t>(line.size());
    };
    // Without part 1 there is no header, so a short one is written with a list of the parts at
    // hand: with parts 2 and 3 of 3 it reads "Part 2 of 3" and "Part 3 of 3". The empty line after
    // the subject ends the header.
    if (numbers[1] == 0) {
        add(std::string("Subject: ") + subject);
        add("");
        add("This preview of " + cut + " was constructed by Vantle from the following parts:");
        for (int i = 1; i <= parts; ++i)
            if (numbers[static_cast<size_t>(i)] != 0)
                add("Part " + std::to_string(i) + " of " + std::to_string(parts));
        add("");
    }
    const bool mime = encoding == 'M';
    const bool yenc = encoding == 'Y' || (!mime && MentionsYenc(cut.c_str()));
    if (JoinParts(name.c_str(), mime, yenc, parts, numbers, message, lines, bytes, nullptr) != JoinResult::Joined) {
        MessageRelease(message);
        return nullptr;
    }
    // The caller owns the message. Row and part files are unchanged, so the file can still be
    // completed.
    return message;
}

// Starts a listing and keeps the lock after returning. The caller has to call NextFile until it
// answers 0, as that call lets the lock go; stopping earlier leaves other threads waiting. It
// answers 1 even without a database, and NextFile then ends at once.
int PartsDb::FirstFile()
{
    PartsState& s = State();
    s.listingHold = NamedLockHold(s.lock, "first");
    s.listing = true;
    if (s.db != nullptr)
        s.statements.listing.Reset();
    return 1;
}

int PartsDb::NextFile(char* key, int keySize, int* count, int* present, double* date, std::vector<int32_t>* numbers)
{
    PartsState& s = State();
    if (!s.listing)
        return 0;
    SqlStatement& listing = s.statements.listing;
    // The end of the rows, an error and a closed database all end the listing the same way: the
    // statement is reset and the lock that FirstFile took is released.
    if (s.db == nullptr || listing.Step() != SqlStep::Row) {
        if (s.db != nullptr)
            listing.Reset();
        s.listing = false;
        s.listingHold.Release();
        return 0;
    }
    if (key != nullptr)
        listing.CopyColumnText(0, key, static_cast<size_t>(keySize));
    int64_t stored = listing.GetColumnInt64(1);
    const std::string vector(listing.GetColumnText(3), listing.GetColumnBytes(3));
    if (stored >= kPartsCountLimit)
        stored = kPartsCountLimit - 1;
    if (stored < 0)
        stored = 0;
    if (count != nullptr)
        *count = static_cast<int>(stored);
    if (date != nullptr)
        *date = UtcToLocal(ParseCompactDate(listing.GetColumnText(2)));
    int filled = 0;
    // One entry more than there are parts: index 0 is unused, so part i is found at index i.
    if (numbers != nullptr)
        numbers->assign(static_cast<size_t>(stored) + 1, 0);
    for (int i = 1; i <= stored; ++i) {
        // A slot past the end of the vector reads as 0, so a count larger than the vector adds no
        // parts to filled.
        const int32_t number = SlotNumber(vector, i);
        if (number != 0)
            ++filled;
        if (numbers != nullptr)
            (*numbers)[static_cast<size_t>(i)] = number;
    }
    if (present != nullptr)
        *present = filled;
    return 1;
}

// Deletes all rows of a key with their part files and answers 1 when there were any. With takeLock
// 0 the caller must already hold the lock, for example through Hold.
int PartsDb::DeleteFile(const char* key, int takeLock)
{
    if (g_Terminating.load() || key == nullptr)
        return 0;
    PartsState& s = State();
    const std::string cut = MakeKey(key);
    const NamedLockHold hold = takeLock ? NamedLockHold(s.lock, "delrec") : NamedLockHold();
    return s.db != nullptr && DeleteFileLocked(s, cut) ? 1 : 0;
}

// The same for a single row, named by its database key; takeLock has the same meaning.
int PartsDb::DeleteKey(int64_t id, int takeLock)
{
    if (g_Terminating.load())
        return 0;
    PartsState& s = State();
    const NamedLockHold hold = takeLock ? NamedLockHold(s.lock, "delrec") : NamedLockHold();
    return s.db != nullptr && DeleteKeyLocked(s, id) ? 1 : 0;
}

// Lets a caller keep the lock over several calls, for as long as the returned object lives.
NamedLockHold PartsDb::Hold(const char* label) { return NamedLockHold(State().lock, label); }

// ---- Expiry -------------------------------------------------------------------------------

int PartsDb::Expire()
{
    const int days = cfg.pendingPartsDays;
    if (IsShuttingDown() || !IsOpen() || days <= 0)
        return 0;
    PartsState& s = State();
    // With 30 days the cut-off lies 30 * 86400 = 2592000 seconds before now. It is computed in UTC
    // like the stored dates; only the text for the log is converted to local time.
    const double cutOff = GetUtcNow() - days * kSecondsPerDay;
    char shown[64] = {};
    FormatDate(shown, "%Z", UtcToLocal(cutOff));
    char line[200];
    std::snprintf(line, sizeof line, "Expiring pending parts older than %d days (before %s)", days, shown);
    LogEvent(Log(), kEventParts, "%s", line);
    PartsLog(line);

    const bool keepPartial = cfg.keepIncompleteExpired != 0;
    std::vector<ExpiredRow> rows;
    NamedLockHold hold(s.lock, "PARTS4");
    if (!Usable(s))
        return 0;
    ActiveFileBegin(DbPath().c_str(), kDescription, kTrackId, kExpiringFile, 1, 0);
    char limit[32];
    FormatCompactDate(cutOff, limit);
    SqlStatement& expire = s.statements.expire;
    (void)expire.BindText(1, limit);
    // Rows are just collected here. The statement must be finished and the lock free before
    // messages are built and rows deleted.
    while (!IsShuttingDown() && expire.Step() == SqlStep::Row) {
        ExpiredRow row;
        row.id = expire.GetColumnInt64(0);
        row.key.assign(expire.GetColumnText(1), expire.GetColumnBytes(1));
        if (keepPartial) {
            row.count = static_cast<int>(expire.GetColumnInt64(2));
            row.vector.assign(expire.GetColumnText(4), expire.GetColumnBytes(4));
            row.ngid = static_cast<int>(expire.GetColumnInt64(5));
            const char* letter = expire.GetColumnText(6);
            row.encoding = letter[0] != '\0' ? letter[0] : 'U';
        }
        rows.push_back(std::move(row));
    }
    expire.Reset();
    ActiveFileEnd(kTrackId, 1);
    hold.Release();

    // Partial messages are built and queued without the lock, which the
    // worker that takes them needs for its next part.
    for (const ExpiredRow& row : rows) {
        // The message must be built first, because DeleteKey erases the part files it is joined
        // from.
        if (keepPartial)
            WritePartialMessage(row);
        DeleteKey(row.id, 1);
    }
    WriteTraceFile("parts", "Completed parts expiration check");
    std::snprintf(line, sizeof line, "Completed parts expiration check. Checked %d, deleted %d",
                  static_cast<int>(rows.size()), static_cast<int>(rows.size()));
    LogEvent(Log(), kEventParts, "%s", line);
    PartsLog(line);
    return 1;
}

// Runs Expire and notes the time in the settings, marking them to be saved. When expiry is turned
// off or the program is shutting down, it logs that and leaves the noted time as it was.
void ExpirePendingParts()
{
    if (cfg.pendingPartsDays <= 0) {
        LogEvent(Log(), kEventParts, "Expiration for pending parts has been turned off on the configuration page");
        return;
    }
    if (IsShuttingDown()) {
        LogEvent(Log(), kEventParts, "Shutdown pending: expiration skipped");
        return;
    }
    PartsDb::Expire();
    if (!g_Terminating.load()) {
        cfg.lastPendingPartsExpiry = GetLocalNow();
        cfg.saveNeeded = 1;
    }
}

// Adds text and a line end to parts.log when that log is turned on. The file is opened and closed
// for each line, so a line is handed to the system before the call returns. If it cannot be
// opened, the line is dropped silently.
void PartsLog(const char* text)
{
    if (cfg.logSplitParts == 0 || g_StartupFailed.load() || g_Terminating.load())
        return;
    const std::string path = Folder() + "/parts.log";
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", text);
        std::fclose(file);
    }
}

// ---- Combine wake-ups ---------------------------------------------------------------------

void WakeGroupCombines()
{
    // Does nothing until a waker is installed. The pointer is loaded once, so the one tested is
    // the one called.
    if (GroupCombineWaker waker = g_combineWaker.load(std::memory_order_acquire))
        waker();
}

void InstallGroupCombineWaker(GroupCombineWaker waker) { g_combineWaker.store(waker, std::memory_order_release); }
