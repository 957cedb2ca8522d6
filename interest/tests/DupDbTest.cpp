/*
 * Runs the four SQLite-backed stores behind duplicate and sender checks against real files in the
 * fixture's data folder, under a clock the tests move by hand. The life-cycle tests walk one table
 * of function pointers, so the stores must pass the same open, create, damage and compaction
 * steps; the later tests go into names, signatures, Message-IDs, expiry, threads and open-file
 * records. Results are often read back over a path with Query or the sqlite3 program instead of
 * through the store under test. Disk failures come from DupFaultVfs, which affects connections
 * opened while it exists, so it has to be constructed before the store is opened and outlive its
 * close.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Registry.h"
#include "core/tests/OutsideTools.h"
#include "interest/tests/DupDbFixture.h"
#include "interest/tests/DupFaultVfs.h"
#include "storage/Message.h"

namespace {

// The zero byte in the middle matters: code that treated a digest as a C string would stop after
// eight bytes. kDigestAText is the same value as two upper-case hex digits per byte, and the two
// must be changed together.
constexpr unsigned char kDigestA[20] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0xFF,
                                        0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0};
// Never added to a store, so looking it up must fail even while kDigestA is present.
constexpr unsigned char kDigestB[20] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x00, 0x11,
                                        0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
constexpr const char* kDigestAText = "0123456789ABCDEF00FF102030405060708090A0";
// Pasted unescaped between apostrophes in a statement, this name would end the literal at its
// second character and leave the rest to be parsed as SQL. It has to come back unchanged from both
// file stores.
constexpr const char* kHostileName = "O'Brien's \"x\"; DROP TABLE DupFiles;--.rar";
constexpr const char* kHostileId = "<a'b%c\\@d>";

// Returns what the command writes to standard output. The exit status is dropped and a failed
// popen gives an empty string, so a caller notices failure only by comparing the text with what it
// expects.
std::string RunTool(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// One row per store, letting a test loop over stores that live in separate namespaces. A new store
// joins the life-cycle tests by getting a row in kDatabases.
struct DatabaseOps
{
    const char* file;
    bool (*open)();
    bool (*create)();
    void (*close)();
    bool (*reset)();
    bool (*rebuild)();
    // Compared as a whole with the output of .schema, so the order of the statements, the spacing
    // and the final newline all count.
    const char* schema;
    const char* corruptText;
    // Needed apart from the file name because they differ: DupCRC.db also calls its table
    // DupFiles, and Block.db uses Blocking.
    const char* table;
};

// The compaction test fills any of these tables through Key and Date alone, so a table added here
// needs both columns and must accept rows with the others left null. The index SQLite makes for
// the UNIQUE column has no SQL text and therefore does not appear in the expected schema.
const DatabaseOps kDatabases[] = {
    {"DupFiles.db", undup::Open, undup::Create, undup::Close, undup::Reset, undup::Rebuild,
     "CREATE TABLE DupFiles (Key INTEGER PRIMARY KEY, FileName TEXT, Date TEXT, FileSize INTEGER);\n"
     "CREATE INDEX FileName_idx ON DupFiles(FileName);\n"
     "CREATE INDEX Date_idx ON DupFiles(Date);\n",
     "Duplicate files database is corrupt", "DupFiles"},
    {"DupCRC.db", undupcrc::Open, undupcrc::Create, undupcrc::Close, undupcrc::Reset, undupcrc::Rebuild,
     "CREATE TABLE DupFiles (Key INTEGER PRIMARY KEY, Date TEXT, SHA1 TEXT UNIQUE, Name TEXT, Size INTEGER);\n"
     "CREATE INDEX SHA1_idx ON DupFiles(SHA1);\n"
     "CREATE INDEX Name_idx ON DupFiles(Name);\n"
     "CREATE INDEX Date_idx ON DupFiles(Date);\n",
     "Duplicate files CRC database is corrupt", "DupFiles"},
    {"DupMsg.db", undupmsg::Open, undupmsg::Create, undupmsg::Close, undupmsg::Reset, undupmsg::Rebuild,
     "CREATE TABLE DupMessage (Key INTEGER PRIMARY KEY, MessageID TEXT, Date TEXT, SibMask INTEGER);\n"
     "CREATE INDEX MessageID_idx ON DupMessage(MessageID);\n"
     "CREATE INDEX Date_idx ON DupMessage(Date);\n",
     "Duplicate message database is corrupt", "DupMessage"},
    {"Block.db", BlockDb::Open, BlockDb::Create, BlockDb::Close, BlockDb::Reset, BlockDb::Rebuild,
     "CREATE TABLE Blocking (Key INTEGER PRIMARY KEY, Name TEXT, Date TEXT, Count INTEGER);\n"
     "CREATE INDEX Name_idx ON Blocking(Name);\n"
     "CREATE INDEX Date_idx ON Blocking(Date);\n",
     "Blocked sender database is corrupt", "Blocking"},
};

using DupDbTest = DupDbFixture;

// ---- Files and their life cycle ----------------------------------------------------

TEST_F(DupDbTest, EachFileHoldsExactlyItsSchema)
{
    REQUIRE_TOOL("sqlite3");
    for (const DatabaseOps& db : kDatabases) {
        SCOPED_TRACE(db.file);
        ASSERT_FALSE(db.open()) << "a missing file is not created by Open";
        EXPECT_FALSE(std::filesystem::exists(DataPath(db.file)));
        ASSERT_TRUE(db.create());
        db.close();
        // The quotes keep a path with spaces together as one shell argument.
        EXPECT_EQ(RunTool("sqlite3 '" + DataPath(db.file) + "' .schema"), db.schema);
        // WAL mode is recorded in the database file itself, so it can still be read after the
        // connection that set it has closed.
        EXPECT_EQ(Query(DataPath(db.file), "PRAGMA journal_mode"), "wal");
        EXPECT_TRUE(db.open());
        db.close();
    }
}

// Open reports false for a damaged file just as it does for a missing one, after deleting it. The
// caller can therefore answer both cases with Create, which would refuse if the file were still
// there.
TEST_F(DupDbTest, DamagedFileIsLoggedDeletedAndCreatedAnew)
{
    // Not a database at all, with a stale journal beside it; then an empty file.
    for (const DatabaseOps& db : kDatabases) {
        SCOPED_TRACE(db.file);
        // 5000 bytes of 'x' lack the SQLite header, so the content cannot be read as a database.
        WriteText(DataPath(db.file), std::string(5000, 'x'));
        // SQLite looks for a journal under the database's name plus "-wal", so a leftover one
        // would sit beside the newly created file. Create has to succeed and give an empty table
        // in spite of it.
        WriteText(DataPath((std::string(db.file) + "-wal").c_str()), "stale journal");
        EXPECT_FALSE(db.open());
        EXPECT_TRUE(Logged(db.corruptText));
        EXPECT_NE(StartupLogText().find(db.corruptText), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(DataPath(db.file)));
        ASSERT_TRUE(db.create());
        db.close();
        EXPECT_EQ(Query(DataPath(db.file), std::string("SELECT count(*) FROM ") + db.table), "0");
    }
    WriteText(DataPath("DupFiles.db"), "");  // an empty file is an empty database
    // SQLite accepts a file of zero bytes as a valid database without tables, so the engine raises
    // no error here. Open must still turn it down for want of its table.
    EXPECT_FALSE(undup::Open());
    EXPECT_FALSE(std::filesystem::exists(DataPath("DupFiles.db")));
    EXPECT_TRUE(undup::Create());
}

// Create and Reset differ in what they do to existing rows: Create fails and leaves them, Reset
// discards them and leaves the store open for the Check and Add that follow without another Open.
TEST_F(DupDbTest, CreateNeverReplacesAFileAndResetStartsEmpty)
{
    ASSERT_TRUE(undup::Create());
    ASSERT_TRUE(undup::Add("kept.rar", 10, 1));
    undup::Close();
    EXPECT_FALSE(undup::Create());
    EXPECT_NE(StartupLogText().find("Error creating DupFiles.db"), std::string::npos);
    EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT FileName FROM DupFiles"), "kept.rar");

    ASSERT_TRUE(undup::Open());
    // A size of 0 makes this a question about the name alone, so the lookup does not alter the
    // row.
    EXPECT_TRUE(undup::Check("kept.rar", 0, 0));
    EXPECT_TRUE(undup::Reset());
    EXPECT_FALSE(undup::Check("kept.rar", 0, 0));
    EXPECT_TRUE(undup::Add("new.rar", 10, 1));
    EXPECT_TRUE(undup::Check("new.rar", 0, 0));
}

// A code of 0 lets that operation through, so each row of the table below injects a single kind of
// failure.
struct ProbeFault
{
    const char* name;
    int lockCode;
    int readCode;
    const char* engineText;
};

// A busy file or an I/O error says nothing about the rows: the file stays,
// Create refuses to replace it, and the start-up log carries the engine's text.
TEST_F(DupDbTest, ProbeFailureKeepsTheFileAndReportsTheEngineText)
{
    const ProbeFault faults[] = {
        {"busy", SQLITE_BUSY, 0, "database is locked"},
        {"io error", 0, SQLITE_IOERR_READ, "disk I/O error"},
    };
    for (const ProbeFault& fault : faults) {
        for (const DatabaseOps& db : kDatabases) {
            SCOPED_TRACE(std::string(fault.name) + " " + db.file);
            ASSERT_TRUE(db.create());
            db.close();
            // Taken after the close, when the store no longer writes, so that the comparison below
            // shows whether the failed Open or Create touched the content.
            const std::string before = ReadText(DataPath(db.file));
            {
                // The block limits the fault to connections opened inside it. Its end unregisters
                // the layer, and the Open further down reaches the real file again.
                DupFaultVfs vfs;
                // The target is matched as a substring of the path, so "DupFiles.db" also covers
                // "DupFiles.db-wal".
                vfs.SetTarget(db.file);
                vfs.FailLocks(fault.lockCode);
                vfs.FailReads(fault.readCode);
                EXPECT_FALSE(db.open());
                EXPECT_FALSE(db.create()) << "the start-up stops instead of replacing the file";
                // Closing here makes sure no connection is left using the layer when the block
                // ends.
                db.close();
            }
            EXPECT_EQ(ReadText(DataPath(db.file)), before);
            EXPECT_FALSE(Logged(db.corruptText));
            const std::string log = StartupLogText();
            EXPECT_NE(log.find(std::string("Unable to open ") + DataPath(db.file) + ": " + fault.engineText),
                      std::string::npos)
                << log;
            EXPECT_TRUE(db.open()) << "the file opens once the fault is gone";
            db.close();
            // Each store comes round again with the second fault, and Create would fail on a file
            // left from the first.
            std::filesystem::remove(DataPath(db.file));
        }
    }
}

// A VACUUM on a full disk fails; the rows stay and the result says so.
TEST_F(DupDbTest, CompactionOnAFullDiskKeepsEveryRow)
{
    for (const DatabaseOps& db : kDatabases) {
        SCOPED_TRACE(db.file);
        ASSERT_TRUE(db.create());
        db.close();
        // The recursive query counts i from 1 to 300 and inserts one row per value, giving the
        // compaction something to copy and the later count a known figure.
        ASSERT_EQ(Query(DataPath(db.file), std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                                       "FROM n WHERE i < 300) INSERT INTO ") +
                                               db.table + " (Key, Date) SELECT i, '20090105140311' FROM n"),
                  "");
        {
            // Installed before the Open, because a connection keeps the layer it was opened with;
            // one opened earlier would not see the write fault.
            DupFaultVfs vfs;
            ASSERT_TRUE(db.open());
            // Set only after the Open, so that opening works and the failure falls on the
            // compaction.
            vfs.FailWrites(SQLITE_FULL);
            EXPECT_FALSE(db.rebuild());
            // Lifted before the close, since closing the last connection of a WAL database copies
            // the journal back into the file and needs to write.
            vfs.Clear();
            db.close();
        }
        EXPECT_FALSE(Logged(db.corruptText));
        EXPECT_EQ(Query(DataPath(db.file), std::string("SELECT count(*) FROM ") + db.table), "300");
        // The row count alone could look right in a file with broken pages; quick_check also
        // examines the page structure.
        EXPECT_EQ(Query(DataPath(db.file), "PRAGMA quick_check"), "ok");
        ASSERT_TRUE(db.open());
        EXPECT_TRUE(db.rebuild()) << "compaction works again with room on the disk";
        db.close();
    }
}

// The same on a file system that really fills up: the data folder is a 4 MiB
// tmpfs (mounted as root) with 64 KB left beside the database, so VACUUM's
// copy of the pages back into the file runs out of room.
TEST_F(DupDbTest, CompactionOnANearlyFullTmpfsKeepsEveryRow)
{
    const bool mounted = ::mount("tmpfs", m_data.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0;
    REQUIRE_CONDITION(mounted, "a 4 MiB tmpfs mounted on the data folder (needs root)");
    // Unmounts from a destructor because a failed ASSERT returns from the test at once. MNT_DETACH
    // lets the unmount go through even if a file on the tmpfs is still open at that moment.
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{m_data};

    ASSERT_TRUE(undupmsg::Create());
    undupmsg::Close();
    // 5,000 Message-IDs of 60 characters: about 800 KB with their index.
    const std::string file = DataPath("DupMsg.db");
    // The format gives 58 zero-padded digits between two brackets, 60 characters in all. Row 42
    // becomes "<", 56 zeros and "42>", the value looked up near the end of the test.
    ASSERT_EQ(Query(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                          "INSERT INTO DupMessage (MessageID, Date, SibMask) "
                          "SELECT printf('<%058d>', i), '20090105140311', 1 FROM n"),
              "");
    // Moves the journal's pages into the database and cuts the journal to zero length, so that the
    // free space measured next is not about to change when the journal is folded in.
    Query(file, "PRAGMA wal_checkpoint(TRUNCATE)");
    struct statvfs fs;
    ASSERT_EQ(::statvfs(m_data.c_str(), &fs), 0);
    const uint64_t freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // Guards the unsigned subtraction below: with less than 64 KB free it would wrap round to an
    // enormous filler size.
    ASSERT_GT(freeBytes, 128u * 1024);
    {
        // The inner block closes the stream, so the filler's bytes have been handed to the file
        // system before the compaction starts.
        std::ofstream filler(DataPath("filler"), std::ios::binary);
        // Takes all but 65,536 bytes. With 3,000,000 bytes free, for instance, the filler would be
        // 2,934,464 bytes long.
        const std::string block(freeBytes - 64 * 1024, '\0');
        filler.write(block.data(), static_cast<std::streamsize>(block.size()));
        ASSERT_TRUE(filler.good());
    }

    ASSERT_TRUE(undupmsg::Open());
    EXPECT_FALSE(undupmsg::Rebuild());
    undupmsg::Close();
    EXPECT_FALSE(Logged("Duplicate message database is corrupt"));
    EXPECT_EQ(Query(file, "SELECT count(*) FROM DupMessage"), "5000");
    EXPECT_EQ(Query(file, "PRAGMA quick_check"), "ok");

    std::filesystem::remove(DataPath("filler"));
    ASSERT_TRUE(undupmsg::Open());
    EXPECT_TRUE(undupmsg::Rebuild()) << "compaction works again with room on the disk";
    // Server 0 matches the SibMask of 1 given to the rows, and the false argument keeps the lookup
    // from adding an entry, so a hit proves that the row came through both compactions.
    EXPECT_TRUE(undupmsg::Check(("<" + std::string(56, '0') + "42>").c_str(), 0, false));
    undupmsg::Close();
    // The successful Rebuild also runs an expiry, so the full count relies on the inserted date
    // lying within the kept period of the fixture's clock.
    EXPECT_EQ(Query(file, "SELECT count(*) FROM DupMessage"), "5000");
}

// ---- File names ----------------------------------------------------------------------

TEST_F(DupDbTest, HostileNamesAreStoredFoundAndListedVerbatim)
{
    ASSERT_TRUE(undup::Create());
    // Exactly at the limit of 252 characters, so it must be stored without a cut.
    const std::string longName = std::string(248, 'n') + ".rar";  // 252 characters
    // "%" and "_" are wildcards to LIKE, and "%s" is a conversion to printf-style formatting; the
    // last name would come out changed or match too much if either were applied to it.
    const std::string names[] = {kHostileName, "it's.zip", longName, "100%_%s.par2"};
    for (const std::string& name : names)
        ASSERT_TRUE(undup::Add(name.c_str(), 1000, 0)) << name;
    for (const std::string& name : names)
        EXPECT_TRUE(undup::Check(name.c_str(), 0, 0)) << name;
    // The beginning of a stored name is not a match; the whole name has to agree.
    EXPECT_FALSE(undup::Check("O'Brien's", 0, 0));
    // Pasted into a WHERE clause, this text would make the condition true for every row. Treated
    // as a value, it is simply an unknown name.
    EXPECT_FALSE(undup::Check("' OR '1'='1", 0, 0));

    std::vector<std::string> listed;
    DupFileEntry entry;
    for (bool more = undup::First(&entry); more; more = undup::Next(&entry)) {
        listed.push_back(entry.name);
        EXPECT_EQ(entry.size, 1000);
        EXPECT_DOUBLE_EQ(entry.date, UtcToLocal(Now()));
    }
    // Entries come in name order without regard to case, not in the order they were added: plain
    // byte order would put the capital "O" before "i" and "n".
    const std::vector<std::string> expected = {"100%_%s.par2", "it's.zip", longName, kHostileName};
    EXPECT_EQ(listed, expected);
    // Shows that the DROP TABLE inside the stored name was kept as text and not run.
    EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT count(*) FROM sqlite_master WHERE name='DupFiles'"), "1");
}

// A name as passed to Add, and the form expected in the FileName column.
struct CutCase
{
    std::string name;
    std::string stored;
};

// Names are cut so that their literal form (apostrophes doubled) fits 252
// characters, never inside a doubled apostrophe; trailing blanks and line ends go.
TEST_F(DupDbTest, StoredNamesAreCutAsLiteralsWithoutSplittingAnApostrophe)
{
    // An apostrophe counts as two characters. After 251 letters it would need places 252 and 253,
    // so it is dropped whole; after 250 it fills 251 and 252 and stays, while the "b" goes. In the
    // last case 126 apostrophes make 252.
    const CutCase cases[] = {
        {std::string(253, 'a'), std::string(252, 'a')},
        {std::string(251, 'a') + "'b", std::string(251, 'a')},
        {std::string(250, 'a') + "'b", std::string(250, 'a') + "'"},
        {"trailing.rar  \r\n", "trailing.rar"},
        {std::string(300, '\''), std::string(126, '\'')},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        // Gives each case an empty table, so that the query returns one name. The first pass also
        // shows that Reset works when nothing has been opened or created yet.
        ASSERT_TRUE(undup::Reset());
        ASSERT_TRUE(undup::Add(c.name.c_str(), 5, 0));
        EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT FileName FROM DupFiles"), c.stored);
        EXPECT_TRUE(undup::Check(c.stored.c_str(), 0, 0));
    }
}

// The size passed to Check, and whether it should count as the same file as a stored size of
// 100000.
struct SizeCase
{
    int64_t newSize;
    bool duplicate;
};

TEST_F(DupDbTest, SizesWithin2000BytesAreTheSameFileAndTheNewSizeIsKept)
{
    // The limit is inclusive on both sides: 102000 differs by 2000 and matches, 102001 differs by
    // 2001 and does not. The last size does not fit in 32 bits and tests the width of the stored
    // and compared values.
    const SizeCase cases[] = {
        {102000, true}, {102001, false}, {98000, true}, {97999, false}, {100000, true}, {5000000000, false},
    };
    ASSERT_TRUE(undup::Create());
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.newSize);
        // The Check of the previous case overwrote the stored size, so the entry is removed and
        // added again to start from 100000. On the first pass there is nothing to delete.
        undup::Delete("movie.mkv", true);
        ASSERT_TRUE(undup::Add("movie.mkv", 100000, 0));
        // Moves the clock away from the time of the Add; otherwise the date query below could not
        // tell a refreshed date from the first one.
        Now() += 60;
        EXPECT_EQ(undup::Check("movie.mkv", c.newSize, 0), c.duplicate);
        // The new size is written even when Check answers false, so the next comparison is made
        // against the size seen last.
        EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT FileSize FROM DupFiles"), std::to_string(c.newSize));
        char date[32];
        FormatCompactDate(Now(), date);
        EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT Date FROM DupFiles"), date);
    }
    // Size 0 asks only whether the name is known, and writes nothing.
    Now() += 60;
    EXPECT_TRUE(undup::Check("movie.mkv", 0, 0));
    EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT FileSize FROM DupFiles"), "5000000000");
}

// The third argument of Add and Check overrides the setting. With the setting at 2, unforced calls
// return false whether or not the name is stored, so a false from Check does not by itself mean an
// unknown file.
TEST_F(DupDbTest, FileNameChecksFollowTheSwitchUnlessForced)
{
    ASSERT_TRUE(undup::Create());
    cfg.gleanorDuplicateChecks = 2;
    EXPECT_FALSE(undup::Add("a.rar", 1, 0));
    EXPECT_TRUE(undup::Add("a.rar", 1, 1));
    EXPECT_FALSE(undup::Check("a.rar", 0, 0));
    EXPECT_TRUE(undup::Check("a.rar", 0, 1));
    // At 1 the name checks are on, whereas the signature test uses the same value to turn
    // signature checks off.
    cfg.gleanorDuplicateChecks = 1;
    EXPECT_TRUE(undup::Check("a.rar", 0, 0));
    EXPECT_FALSE(undup::Check("", 0, 0));
    // Blanks are trimmed before the lookup, which leaves an empty name, and that is never a
    // duplicate.
    EXPECT_FALSE(undup::Check("   ", 0, 0));
    EXPECT_FALSE(undup::Check(nullptr, 0, 0));
    EXPECT_TRUE(Logged("Dup: Adding duplicate entry for a.rar with 1 bytes"));
}

// Attached files carry full paths while the store holds bare names, so the removal has to work on
// the last path component, as the entry in the "sub" folder shows.
TEST_F(DupDbTest, ForgettingAMessagesFilesRemovesTheirNames)
{
    ASSERT_TRUE(undup::Create());
    for (const char* name : {"one.rar", "two's.r00", "other.rar"})
        ASSERT_TRUE(undup::Add(name, 1, 0));
    Message* message = MessageGet(0);
    message->AddAttachedFile("/data/Projects/1/Files/one.rar", 1);
    message->AddAttachedFile("/data/Projects/1/Files/sub/two's.r00", 1);
    undup::RemoveMessageFiles(message);
    MessageRelease(message);
    EXPECT_FALSE(undup::Check("one.rar", 0, 0));
    EXPECT_FALSE(undup::Check("two's.r00", 0, 0));
    EXPECT_TRUE(undup::Check("other.rar", 0, 0));
}

// Every call here that should be refused returns false instead of failing loudly, even with the
// force argument set. Callers therefore treat files as new while a store is closed or the program
// is stopping.
TEST_F(DupDbTest, ClosedOrStoppingDatabasesKnowNothingAndKeepNothing)
{
    EXPECT_FALSE(undup::Add("a.rar", 1, 1));
    EXPECT_FALSE(undup::Check("a.rar", 0, 1));
    EXPECT_FALSE(undupmsg::Check("<x@y>", 0, true));
    ASSERT_TRUE(undup::Create());
    ASSERT_TRUE(undup::Add("a.rar", 1, 1));
    // The database is open and holds a.rar at this point, so the false results below come from the
    // flag alone.
    g_Stopping.store(true);
    EXPECT_FALSE(undup::Check("a.rar", 0, 1));
    EXPECT_FALSE(undup::Add("b.rar", 1, 1));
    EXPECT_FALSE(undup::Expire());
    EXPECT_FALSE(undup::Create());
    // The flag is global to the process and has to be cleared again before other code runs. The
    // query then shows that b.rar was not stored.
    g_Stopping.store(false);
    EXPECT_EQ(Query(DataPath("DupFiles.db"), "SELECT FileName FROM DupFiles"), "a.rar");
}

// ---- Signatures ----------------------------------------------------------------------

TEST_F(DupDbTest, SignaturesAreStoredAsUpperCaseHexAndRefreshedOnSight)
{
    ASSERT_TRUE(undupcrc::Create());
    // Unlike undupmsg::Check, this lookup does not store what it fails to find; the Add below
    // would otherwise be refused as a repeat.
    EXPECT_FALSE(undupcrc::Check(kDigestA, 0));
    ASSERT_TRUE(undupcrc::Add(kDigestA, kHostileName, 7000000000, 0));
    // The refused Add must not change the row either: the listing further down still shows the
    // first name and size.
    EXPECT_FALSE(undupcrc::Add(kDigestA, "again.rar", 1, 0)) << "a digest is stored once";
    EXPECT_TRUE(
        Logged(std::string("Adding duplicate file signature entry for ") + kDigestAText + " with 7000000000 bytes"));
    // An hour's difference makes the refresh visible, because a successful Check rewrites the
    // row's date.
    Now() += 3600;
    EXPECT_TRUE(undupcrc::Check(kDigestA, 0));
    EXPECT_FALSE(undupcrc::Check(kDigestB, 0));
    EXPECT_FALSE(undupcrc::Check(nullptr, 1)) << "no digest ready";
    char date[32];
    FormatCompactDate(Now(), date);
    EXPECT_EQ(Query(DataPath("DupCRC.db"), "SELECT Date FROM DupFiles"), date);

    DupSignatureEntry entry;
    ASSERT_TRUE(undupcrc::First(&entry));
    EXPECT_STREQ(entry.name, kHostileName);
    EXPECT_STREQ(entry.digest, kDigestAText);
    EXPECT_EQ(entry.size, 7000000000);
    EXPECT_FALSE(undupcrc::Next(&entry));

    cfg.gleanorDuplicateChecks = 1;
    EXPECT_FALSE(undupcrc::IsFileSignatureCheckOn());
    EXPECT_FALSE(undupcrc::Check(kDigestA, 0));
    EXPECT_TRUE(undupcrc::Check(kDigestA, 1));
    // Delete takes the hex text, the form in which First and Next list a digest, while Add and
    // Check take the 20 raw bytes.
    undupcrc::Delete(kDigestAText, true);
    EXPECT_FALSE(undupcrc::Check(kDigestA, 1));
}

// ---- Message-IDs ---------------------------------------------------------------------

TEST_F(DupDbTest, AMessageIdSeenOnAnyServerIsADuplicate)
{
    ASSERT_TRUE(undupmsg::Create());
    // With the last argument true, Check answers false for a new Message-ID and stores it in the
    // same call, along with the bit of the server that was asked. Server 0 gives 1 << 0 = 1.
    EXPECT_FALSE(undupmsg::Check("<first@example>", 0, true));
    EXPECT_EQ(undupmsg::GetSibMask("<first@example>"), 1u);
    Now() += 3600;
    // A new server adds its bit to the mask: 1 | (1 << 3) = 9. This writes the row, and the date
    // with it, even though the entry is only an hour old.
    EXPECT_TRUE(undupmsg::Check("<first@example>", 3, true));
    EXPECT_EQ(undupmsg::GetSibMask("<first@example>"), 9u);
    char date[32];
    FormatCompactDate(Now(), date);
    EXPECT_EQ(Query(DataPath("DupMsg.db"), "SELECT Date || ' ' || SibMask FROM DupMessage"), std::string(date) + " 9");

    // Seen again on a known server within half the kept period: nothing written.
    Now() += 1.5 * 86400 - 3600;
    // The kept period is 3 days, so half of it is 129,600 s. The entry was refreshed 126,000 s ago
    // and server 3 is already in the mask, which leaves nothing to write.
    EXPECT_TRUE(undupmsg::Check("<first@example>", 3, true));
    EXPECT_EQ(Query(DataPath("DupMsg.db"), "SELECT Date FROM DupMessage"), date);
    // Past half the period the date is refreshed.
    Now() += 3601;
    // Now 129,601 s after the last refresh, one second past the half. Server 0 is already known,
    // so age alone causes this write.
    EXPECT_TRUE(undupmsg::Check("<first@example>", 0, true));
    FormatCompactDate(Now(), date);
    EXPECT_EQ(Query(DataPath("DupMsg.db"), "SELECT Date FROM DupMessage"), date);

    // Server 31's bit is stored as the signed number it always was.
    EXPECT_TRUE(undupmsg::Check("<first@example>", 31, true));
    // The mask is 0x80000009, or 2147483657 unsigned. Read as a signed 32-bit number it is
    // 2147483657 - 4294967296 = -2147483639, and GetSibMask has to turn it back.
    EXPECT_EQ(Query(DataPath("DupMsg.db"), "SELECT SibMask FROM DupMessage"), "-2147483639");
    EXPECT_EQ(undupmsg::GetSibMask("<first@example>"), 0x80000009u);

    EXPECT_FALSE(undupmsg::Check("<new@example>", 2, false));
    EXPECT_EQ(undupmsg::GetSibMask("<new@example>"), 0u) << "not added when not asked";
    // With the exclusion off, both calls answer as if the store were empty although the row is
    // still there.
    cfg.duplicateMessageExclusion = 0;
    EXPECT_FALSE(undupmsg::Check("<first@example>", 0, true));
    EXPECT_EQ(undupmsg::GetSibMask("<first@example>"), 0u);
}

TEST_F(DupDbTest, HostileMessageIdsAreFoundAndListedVerbatim)
{
    ASSERT_TRUE(undupmsg::Create());
    // 204 characters, more than the store keeps. Check must shorten an ID just as Add does, or the
    // full ID would not be found again.
    const std::string longId = "<" + std::string(200, 'i') + "@x>";
    const std::string ids[] = {kHostileId, "<it's@x'); DROP TABLE DupMessage;-->", longId};
    for (const std::string& id : ids)
        ASSERT_TRUE(undupmsg::Add(id.c_str(), 1));
    for (const std::string& id : ids)
        EXPECT_TRUE(undupmsg::Check(id.c_str(), 1, false)) << id;
    EXPECT_FALSE(undupmsg::Add("", 1)) << "an empty Message-ID is never stored";
    EXPECT_FALSE(undupmsg::Add(" \r\n", 1));

    std::vector<std::string> listed;
    DupMessageEntry entry;
    for (bool more = undupmsg::First(&entry); more; more = undupmsg::Next(&entry))
        listed.push_back(entry.messageId);
    // The long ID is listed with its first 119 characters. It precedes the DROP TABLE one because
    // they first differ at the third character, "i" against "t".
    const std::vector<std::string> expected = {kHostileId, longId.substr(0, 119),
                                               "<it's@x'); DROP TABLE DupMessage;-->"};
    EXPECT_EQ(listed, expected);
    undupmsg::Delete(kHostileId, true);
    EXPECT_FALSE(undupmsg::Check(kHostileId, 1, false));
}

// ---- Expiry --------------------------------------------------------------------------

TEST_F(DupDbTest, ExpiryDeletesEntriesOlderThanTheKeptDays)
{
    ASSERT_TRUE(undup::Create());
    ASSERT_TRUE(undupmsg::Create());
    ASSERT_TRUE(undup::Add("old.rar", 1, 0));
    ASSERT_TRUE(undupmsg::Add("<old@x>", 0));
    Now() += 2 * 86400;
    ASSERT_TRUE(undup::Add("young.rar", 1, 0));
    ASSERT_TRUE(undupmsg::Add("<young@x>", 0));
    // The old entries are now 259,201 s old, one second over 3 days, and the young ones 86,401 s.
    // Expiry has to separate the two.
    Now() += 86400 + 1;
    undup::MaintenanceExpire();
    undupmsg::MaintenanceExpire();
    EXPECT_FALSE(undup::Check("old.rar", 0, 0));
    EXPECT_TRUE(undup::Check("young.rar", 0, 0));
    EXPECT_FALSE(undupmsg::Check("<old@x>", 0, false));
    EXPECT_TRUE(undupmsg::Check("<young@x>", 0, false));
    EXPECT_TRUE(Logged("Expiring duplicate file entries older than 3 days"));
    EXPECT_TRUE(Logged("Completed expiration check"));
    EXPECT_TRUE(Logged("Expiring duplicate message entries more than 3 days old."));
    EXPECT_TRUE(Logged("Finished expiring 1 duplicate message entries"));
    // A finished run records its time, in local time, in the configuration.
    EXPECT_DOUBLE_EQ(cfg.lastDuplicateFileExpiry, GetLocalNow());
    EXPECT_DOUBLE_EQ(cfg.lastDuplicateMessageExpiry, GetLocalNow());
    EXPECT_NE(StartupLogText().find("(5) " + DataPath("DupMsg.db") + " DupMsg.db duplicate message database"),
              std::string::npos);
}

TEST_F(DupDbTest, ZeroDaysDisablesExpiry)
{
    ASSERT_TRUE(undupmsg::Create());
    ASSERT_TRUE(undup::Create());
    ASSERT_TRUE(undupmsg::Add("<old@x>", 0));
    ASSERT_TRUE(undup::Add("old.rar", 1, 0));
    cfg.duplicateMessageDays = 0;
    cfg.duplicateFileDays = 0;
    // Set to a known value so that the check further down can tell that a disabled expiry leaves
    // the time of the last run alone.
    cfg.lastDuplicateMessageExpiry = 0.0;
    Now() += 400 * 86400;
    undupmsg::MaintenanceExpire();
    undup::MaintenanceExpire();
    EXPECT_TRUE(Logged("Duplicate message expiration is disabled"));
    EXPECT_TRUE(Logged("Skipping dup file check, m_undupexpire==0"));
    EXPECT_TRUE(undupmsg::Check("<old@x>", 0, false));
    EXPECT_TRUE(undup::Check("old.rar", 0, 0));
    EXPECT_EQ(cfg.lastDuplicateMessageExpiry, 0.0);
    // Rebuild expires on its own account as well as compacting, so the setting of 0 days must hold
    // on this path too.
    EXPECT_TRUE(undupmsg::Rebuild());
    EXPECT_TRUE(undupmsg::Check("<old@x>", 0, false)) << "Rebuild expires nothing with 0 days either";
}

TEST_F(DupDbTest, RebuildExpiresAndCompacts)
{
    ASSERT_TRUE(undup::Create());
    ASSERT_TRUE(undup::Add("old.rar", 1, 0));
    // One day past the kept period; young.rar is added after the jump and so has no age when
    // Rebuild runs.
    Now() += 4 * 86400;
    ASSERT_TRUE(undup::Add("young.rar", 1, 0));
    EXPECT_TRUE(undup::Rebuild());
    EXPECT_FALSE(undup::Check("old.rar", 0, 0));
    EXPECT_TRUE(undup::Check("young.rar", 0, 0));
}

// The download, decode and processing threads and the window thread share the
// objects: every statement runs under the database's lock.
TEST_F(DupDbTest, ThreadsShareADatabaseWhileItIsCompacted)
{
    ASSERT_TRUE(undupmsg::Create());
    constexpr int kThreads = 4;
    constexpr int kIds = 500;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop variable changes while threads run. The
        // counter is shared by reference and must outlive them, which the joins below ensure.
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kIds; ++i) {
                const std::string id = "<" + std::to_string(t) + "." + std::to_string(i) + "@x>";
                // IDs contain the thread number, so threads never meet each other's entries. The
                // first Check must therefore report a new ID and store it, and the second, for the
                // next server, must find it; any other answer is counted.
                if (undupmsg::Check(id.c_str(), t, true))
                    ++wrong;
                if (!undupmsg::Check(id.c_str(), t + 1, true))
                    ++wrong;
            }
        });
    }
    // EXPECT rather than ASSERT matters here: returning early would destroy joinable threads,
    // which ends the whole process.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(undupmsg::Rebuild());
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 threads with 500 IDs each give 2000 rows, so no insert was lost or doubled during the
    // compactions.
    EXPECT_EQ(Query(DataPath("DupMsg.db"), "SELECT count(*) FROM DupMessage"), std::to_string(kThreads * kIds));
    // Thread 2 checked its IDs for servers 2 and 3, so the mask is 4 | 8 = 0xC.
    EXPECT_EQ(undupmsg::GetSibMask("<2.7@x>"), 0xCu);
}

// ---- Open-file records ---------------------------------------------------------------

// A record is written when work starts after an idle spell, not for each check,
// and cleared once the file has been idle for 2 s.
TEST_F(DupDbTest, ChecksWriteTheOpenFileRecordOncePerBusySpell)
{
    ASSERT_TRUE(undupmsg::Create());
    // Creating the store leaves no record behind; the first Check does.
    ASSERT_EQ(CountActiveFiles(), 0);
    EXPECT_FALSE(undupmsg::Check("<a@x>", 0, true));
    EXPECT_EQ(CountActiveFiles(), 1);
    char value[600] = {};
    ASSERT_TRUE(GetRegString("ActiveFile0", value, sizeof value));
    EXPECT_EQ(std::string(value), DataPath("DupMsg.db") + "|DupMsg.db duplicate message database|5|2|0|0|0|");

    // Further checks do not write the record again.
    DeleteRegValue("ActiveFile0");
    for (int i = 0; i < 100; ++i)
        undupmsg::Check("<a@x>", 0, true);
    EXPECT_FALSE(GetRegString("ActiveFile0", value, sizeof value));

    ActivityClock() += 1.9;
    SweepDbActivity();
    // Still 1 although the ActiveFile0 value was deleted above, so this count does not depend on
    // that value being present.
    EXPECT_EQ(CountActiveFiles(), 1) << "not idle long enough";
    // Brings the idle time to 2.1 s, past the limit of 2 s.
    ActivityClock() += 0.2;
    SweepDbActivity();
    EXPECT_EQ(CountActiveFiles(), 0);

    undupmsg::Check("<a@x>", 0, true);
    EXPECT_TRUE(GetRegString("ActiveFile0", value, sizeof value)) << "written again after the idle spell";
    // Close clears the record at once, without waiting for the idle time or a sweep.
    undupmsg::Close();
    EXPECT_EQ(CountActiveFiles(), 0);
}

// No call to SweepDbActivity here: the record has to disappear without help from the test. The
// wait polls up to 200 times at 50 ms, so it gives up after about 10 s.
TEST_F(DupDbTest, TheSweeperClearsAnIdleRecordOnItsOwn)
{
    SetDbActivityClock(nullptr);
    ASSERT_TRUE(undup::Create());
    // The name is unknown, yet the lookup counts as activity and writes the record.
    undup::Check("a.rar", 0, 0);
    EXPECT_EQ(CountActiveFiles(), 1);
    // Bounded wait on the real clock: the sweeper needs 2 s of idle time.
    for (int i = 0; i < 200 && CountActiveFiles() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CountActiveFiles(), 0);
}

}  // namespace
