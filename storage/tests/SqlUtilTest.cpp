/*
 * Checks the helpers around a SQLite connection: the text functions that double apostrophes for a
 * literal and undo it, and the calls that open, run, check and delete database files. Several
 * buffer tests fill the buffer with a marker character first, so a write past the given size
 * shows. The SqlUtil fixture opens Test.db in a temporary folder and closes it with a plain close,
 * which fails if a test left a statement unfinalized. The shared cache switch outlives a
 * connection and applies to later opens, so its own fixture turns it off again after each test.
 */
#include "storage/SqlUtil.h"
#include "storage/SqlStatement.h"
#include "storage/tests/SqlTestFolder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr char kCanary = '#';

struct QuoteCase
{
    const char* text;
    size_t size;
    const char* expected;
};

TEST(SqlQuote, DoublesApostrophesCutsToTheBufferAndTrimsTheEnd)
{
    // Size 4 leaves room for 3 characters: i and t go in, and the pair for the apostrophe needs
    // two places where one is left, so "it" remains. The cut comes before the trim: "abc   x" in 5
    // bytes is first "abc " and then "abc".
    const QuoteCase cases[] = {
        {"it's", 10, "it''s"},    {"it's", 4, "it"},  // the doubled apostrophe does not fit with the terminator
        {"it's", 5, "it''"},                          // it fits, the letter after it does not
        {"abc  \r\n", 20, "abc"}, {"a b \r\n \n", 20, "a b"},
        {"  lead", 20, "  lead"}, {"tab\t", 20, "tab\t"},  // only CR, LF and blanks are cut
        {"abcdef", 4, "abc"},     {"abc   x", 5, "abc"},   // the cut leaves blanks at the end: they go too
        {"''", 4, "''"},          {"''", 5, "''''"},
        {"x'\n", 10, "x''"},      {"", 10, ""},
        {nullptr, 10, ""},        {"abc", 1, ""},
        {"\r\n", 10, ""},
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + (c.text != nullptr ? c.text : "(null)") + "\" size " +
                     std::to_string(c.size));
        char buffer[64];
        memset(buffer, kCanary, sizeof buffer);
        char* end = SqlQuote(c.text, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected);
        // The result points at the terminator, so a caller can go on writing from there.
        EXPECT_EQ(end, buffer + strlen(c.expected));
        for (size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], kCanary) << "written past the buffer at " << i;
    }
}

TEST(SqlQuote, ZeroSizeWritesNothing)
{
    char buffer[4] = {kCanary, kCanary, kCanary, kCanary};
    EXPECT_EQ(SqlQuote("abc", buffer, 0), buffer);
    EXPECT_EQ(buffer[0], kCanary);
}

// limit counts characters written, without the terminator, and a doubled apostrophe counts as one:
// "a''b" gives "a'" at 2 and "a'b" at 3. A limit of 0 stands for the default.
struct UnquoteCase
{
    const char* text;
    size_t limit;
    const char* expected;
};

TEST(SqlUnquote, TurnsDoubledApostrophesBackAndStopsAtTheLimit)
{
    // Pairs are taken from the left and a lone apostrophe is kept as it is, so three in a row
    // become two.
    const UnquoteCase cases[] = {
        {"it''s", 0, "it's"}, {"it's", 0, "it's"}, {"''''", 0, "''"},    {"'''", 0, "''"},  {"'", 0, "'"},
        {"", 0, ""},          {nullptr, 0, ""},    {"abcdef", 3, "abc"}, {"a''b", 2, "a'"}, {"a''b", 3, "a'b"},
    };
    for (const UnquoteCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + (c.text != nullptr ? c.text : "(null)") + "\" limit " +
                     std::to_string(c.limit));
        char buffer[32];
        memset(buffer, kCanary, sizeof buffer);
        const char* input = c.text;
        EXPECT_EQ(SqlUnquote(input, buffer, c.limit), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(SqlUnquote, InPlaceAndDefaultLimit)
{
    char text[] = "O''Brien''s ''quoted'' name";
    EXPECT_EQ(SqlUnquote(text), text);
    EXPECT_STREQ(text, "O'Brien's 'quoted' name");

    EXPECT_EQ(SqlUnquote(static_cast<char*>(nullptr)), nullptr);

    // Limit 0 means 65000 characters.
    std::string longText(70000, 'x');
    // The buffer has room for all 70,000 characters and a terminator, so a missing limit would
    // fail the check instead of writing past the end.
    std::string output(70001, kCanary);
    SqlUnquote(longText.c_str(), output.data(), 0);
    EXPECT_EQ(strlen(output.c_str()), 65000u);
    EXPECT_EQ(output[65001], kCanary);
}

TEST(SqlUnquote, UndoesSqlQuote)
{
    // None of these ends in a blank, CR or LF: SqlQuote trims those, and the round trip could not
    // bring them back.
    for (const char* text : {"plain", "it's", "''", "a'b''c'''d", "'lead and trail'", "%s %n \\ \""}) {
        char quoted[64];
        char back[64];
        SqlQuote(text, quoted, sizeof quoted);
        SqlUnquote(static_cast<const char*>(quoted), back, sizeof back - 1);
        EXPECT_STREQ(back, text);
    }
}

class SqlUtil : public SqlTestFolder
{
protected:
    void SetUp() override
    {
        SqlTestFolder::SetUp();
        ASSERT_EQ(SqlOpen(PathOf("Test.db").c_str(), &m_db), SQLITE_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(sqlite3_close(m_db), SQLITE_OK);
        SqlTestFolder::TearDown();
    }

    sqlite3* m_db = nullptr;
};

TEST_F(SqlUtil, ExecReportsTheEngineTextAndEmptiesItOnSuccess)
{
    char error[200];
    strcpy(error, "stale text");
    EXPECT_EQ(SqlExec(m_db, "CREATE TABLE t (a TEXT)", error, sizeof error), SQLITE_OK);
    EXPECT_STREQ(error, "");

    EXPECT_NE(SqlExec(m_db, "SELEC 1", error, sizeof error), SQLITE_OK);
    EXPECT_STREQ(error, "near \"SELEC\": syntax error");

    EXPECT_EQ(SqlExec(m_db, "INSERT INTO missing VALUES (1)", error, sizeof error), SQLITE_ERROR);
    EXPECT_STREQ(error, "no such table: missing");

    // Without a buffer the code alone tells.
    EXPECT_EQ(SqlExec(m_db, "INSERT INTO missing VALUES (1)"), SQLITE_ERROR);
    EXPECT_EQ(SqlExec(m_db, "INSERT INTO t VALUES ('x'); INSERT INTO t VALUES ('y')"), SQLITE_OK);
    SqlStatement count(m_db, "SELECT count(*) FROM t");
    ASSERT_EQ(count.Step(), SqlStep::Row);
    EXPECT_EQ(count.GetColumnInt64(0), 2);
}

TEST_F(SqlUtil, ExecCutsTheErrorTextToTheBufferSize)
{
    const std::string full = "near \"SELEC\": syntax error";
    // The text has 26 characters, so size 26 still loses the last one and 27 is the first that
    // holds it whole; size 1 leaves only the terminator.
    for (size_t size : {size_t{1}, size_t{2}, size_t{6}, full.size(), full.size() + 1, size_t{100}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        char buffer[128];
        memset(buffer, kCanary, sizeof buffer);
        EXPECT_EQ(SqlExec(m_db, "SELEC 1", buffer, size), SQLITE_ERROR);
        EXPECT_EQ(std::string(buffer), full.substr(0, size - 1));
        for (size_t i = size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], kCanary) << "written past the buffer at " << i;
    }
    // A size of 0 writes nothing at all.
    char untouched[4] = {kCanary, kCanary, kCanary, kCanary};
    EXPECT_EQ(SqlExec(m_db, "SELEC 1", untouched, 0), SQLITE_ERROR);
    EXPECT_EQ(untouched[0], kCanary);
}

TEST_F(SqlUtil, ExecWithoutConnectionOrTextIsMisuse)
{
    char error[64] = "";
    EXPECT_EQ(SqlExec(nullptr, "SELECT 1", error, sizeof error), SQLITE_MISUSE);
    EXPECT_STRNE(error, "");
    EXPECT_EQ(SqlExec(m_db, nullptr), SQLITE_MISUSE);
}

// Text values spliced in through SqlQuote stay inside their literal, however
// many apostrophes and statement separators they hold.
TEST_F(SqlUtil, QuotedTextStaysInsideItsLiteral)
{
    ASSERT_EQ(SqlExec(m_db, "CREATE TABLE t (a TEXT)"), SQLITE_OK);
    const char* hostile = "'); DROP TABLE t; --";
    char quoted[100];
    // The text's one apostrophe becomes two, which SQL reads as a single one inside the literal.
    // SqlExec runs several statements in one call, so a literal that ended early would let the
    // DROP run.
    SqlQuote(hostile, quoted, sizeof quoted);
    const std::string insert = std::string("INSERT INTO t VALUES ('") + quoted + "')";
    char error[200];
    ASSERT_EQ(SqlExec(m_db, insert.c_str(), error, sizeof error), SQLITE_OK) << error;

    SqlStatement select(m_db, "SELECT a FROM t");
    ASSERT_EQ(select.Step(), SqlStep::Row);
    EXPECT_STREQ(select.GetColumnText(0), hostile);
    EXPECT_EQ(select.Step(), SqlStep::Done);
}

TEST_F(SqlUtil, OpenSetsSynchronousNormalOnEveryConnection)
{
    // synchronous belongs to the connection and is not stored in the file, so a second connection
    // to the same file is checked as well.
    sqlite3* second = nullptr;
    ASSERT_EQ(SqlOpen(PathOf("Test.db").c_str(), &second), SQLITE_OK);
    sqlite3* other = nullptr;
    ASSERT_EQ(SqlOpen(PathOf("Other.db").c_str(), &other), SQLITE_OK);
    for (sqlite3* db : {m_db, second, other}) {
        SqlStatement pragma(db, "PRAGMA synchronous");
        ASSERT_EQ(pragma.Step(), SqlStep::Row);
        EXPECT_EQ(pragma.GetColumnInt64(0), 1);  // NORMAL
    }
    EXPECT_EQ(sqlite3_close(second), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(other), SQLITE_OK);
}

TEST_F(SqlUtil, OpenFailureLeavesNoConnection)
{
    // Starting from a value other than null proves that the failing call itself sets the pointer
    // to null.
    sqlite3* db = reinterpret_cast<sqlite3*>(&m_db);  // anything but null
    char error[200] = "";
    EXPECT_EQ(SqlOpen(PathOf("no such folder/Test.db").c_str(), &db, error, sizeof error), SQLITE_CANTOPEN);
    EXPECT_EQ(db, nullptr);
    EXPECT_STREQ(error, "unable to open database file");

    db = reinterpret_cast<sqlite3*>(&m_db);
    EXPECT_EQ(SqlOpen("", &db, error, sizeof error), SQLITE_MISUSE);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(SqlOpen(nullptr, &db), SQLITE_MISUSE);
    EXPECT_EQ(SqlOpen(PathOf("x.db").c_str(), nullptr), SQLITE_MISUSE);
}

// Under a shared cache a connection with read_uncommitted sees another
// connection's uncommitted rows; with private caches it sees only committed ones.
int CountUncommittedRowsSeen(sqlite3* writer, sqlite3* reader)
{
    EXPECT_EQ(SqlExec(writer, "CREATE TABLE IF NOT EXISTS t (a INTEGER)"), SQLITE_OK);
    // The transaction stays open until the ROLLBACK, so the row is uncommitted while the reader
    // counts. The table was committed before it, so the reader can prepare its query under either
    // cache mode.
    EXPECT_EQ(SqlExec(writer, "BEGIN; INSERT INTO t VALUES (1)"), SQLITE_OK);
    EXPECT_EQ(SqlExec(reader, "PRAGMA read_uncommitted=1"), SQLITE_OK);
    SqlStatement count(reader, "SELECT count(*) FROM t");
    // -1 remains when the count could not be read, so a failure is not taken for 0 rows seen.
    int seen = -1;
    if (count.Step() == SqlStep::Row)
        seen = static_cast<int>(count.GetColumnInt64(0));
    EXPECT_EQ(SqlExec(writer, "ROLLBACK"), SQLITE_OK);
    return seen;
}

class SqlSharedCache : public SqlTestFolder
{
protected:
    void TearDown() override
    {
        SqlSetup(0);
        SqlTestFolder::TearDown();
    }

    // Two connections opened by the engine's own call with its default cache.
    int SeenThroughPlainOpen(const char* name)
    {
        // SqlOpen would not do here, since it keeps its cache private whatever the switch says;
        // sqlite3_open follows the default that SqlSetup changes.
        const std::string path = PathOf(name);
        sqlite3* writer = nullptr;
        sqlite3* reader = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
        EXPECT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
        const int seen = CountUncommittedRowsSeen(writer, reader);
        sqlite3_close(reader);
        sqlite3_close(writer);
        return seen;
    }
};

TEST_F(SqlSharedCache, SetupZeroTurnsTheSharedCacheOff)
{
    ASSERT_EQ(SqlSetup(1), SQLITE_OK);
    EXPECT_EQ(SeenThroughPlainOpen("Shared.db"), 1);  // the probe does see a shared cache
    ASSERT_EQ(SqlSetup(0), SQLITE_OK);
    EXPECT_EQ(SeenThroughPlainOpen("Private.db"), 0);
}

TEST_F(SqlSharedCache, OpenKeepsItsCachePrivateEvenWhenSharingIsOn)
{
    ASSERT_EQ(SqlSetup(1), SQLITE_OK);
    const std::string path = PathOf("Test.db");
    sqlite3* writer = nullptr;
    sqlite3* reader = nullptr;
    ASSERT_EQ(SqlOpen(path.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(SqlOpen(path.c_str(), &reader), SQLITE_OK);
    EXPECT_EQ(CountUncommittedRowsSeen(writer, reader), 0);
    sqlite3_close(reader);
    sqlite3_close(writer);
}

// limit counts characters of the quoted form, length the source bytes that fit in it: "it's" needs
// 5, so a limit of 4 keeps "it'", 3 bytes, and a limit of 3 keeps only "it".
struct PrefixCase
{
    const char* text;
    size_t limit;
    size_t length;
};

// The bytes to bind are those SqlQuote keeps: a doubled apostrophe is never split.
TEST(SqlLiteralPrefix, KeepsWhatAQuotedCopyOfThatSizeKeeps)
{
    const PrefixCase cases[] = {
        {"abc", 3, 3}, {"abc", 2, 2}, {"it's", 3, 2},  {"it's", 4, 3}, {"''", 3, 1},
        {"''", 4, 2},  {"", 10, 0},   {nullptr, 5, 0}, {"a'", 1, 1},   {"x", 0, 0},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(std::string(c.text != nullptr ? c.text : "(null)") + " limit " + std::to_string(c.limit));
        EXPECT_EQ(SqlLiteralPrefix(c.text, c.limit), c.length);
        if (c.text == nullptr)
            continue;
        char quoted[64];
        // One more than the limit, because SqlQuote's size includes the terminator.
        SqlQuote(c.text, quoted, c.limit + 1);
        char back[64];
        SqlUnquote(static_cast<const char*>(quoted), back, sizeof back - 1);
        EXPECT_EQ(std::string(back), std::string(c.text, c.length));
    }
}

TEST(SqlIsDamaged, OnlyTheEnginesVerdictsOnTheFile)
{
    // SQLITE_CORRUPT_INDEX is an extended code, 3 * 256 + 11, whose low byte is SQLITE_CORRUPT, so
    // extended forms have to be recognised too.
    for (int code : {SQLITE_NOTADB, SQLITE_CORRUPT, SQLITE_CORRUPT_INDEX})
        EXPECT_TRUE(SqlIsDamaged(code)) << code;
    // Locks, a full disk, missing rights or a failed read can occur with a sound file, so none of
    // them may count as damage.
    for (int code : {SQLITE_OK, SQLITE_BUSY, SQLITE_LOCKED, SQLITE_IOERR, SQLITE_IOERR_READ, SQLITE_FULL,
                     SQLITE_CANTOPEN, SQLITE_PERM, SQLITE_READONLY, SQLITE_ERROR})
        EXPECT_FALSE(SqlIsDamaged(code)) << code;
}

TEST_F(SqlUtil, OpenExistingCreatesNothing)
{
    sqlite3* db = reinterpret_cast<sqlite3*>(&m_db);
    char error[200] = "";
    EXPECT_EQ(SqlOpenExisting(PathOf("Missing.db").c_str(), &db, error, sizeof error), SQLITE_CANTOPEN);
    EXPECT_EQ(db, nullptr);
    EXPECT_STREQ(error, "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(PathOf("Missing.db")));

    ASSERT_EQ(SqlExec(m_db, "CREATE TABLE t (a)"), SQLITE_OK);
    ASSERT_EQ(SqlOpenExisting(PathOf("Test.db").c_str(), &db), SQLITE_OK);
    SqlStatement pragma(db, "PRAGMA synchronous");
    ASSERT_EQ(pragma.Step(), SqlStep::Row);
    EXPECT_EQ(pragma.GetColumnInt64(0), 1);
    pragma.Finalize();
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

TEST_F(SqlUtil, QuickCheckTellsSoundFromDamaged)
{
    ASSERT_EQ(SqlExec(m_db, "CREATE TABLE t (a); INSERT INTO t VALUES (1)"), SQLITE_OK);
    char error[200] = "stale";
    EXPECT_EQ(SqlQuickCheck(m_db, error, sizeof error), SQLITE_OK);
    EXPECT_STREQ(error, "");

    // Pages overwritten inside a sound header: the check lists the fault.
    sqlite3* db = nullptr;
    ASSERT_EQ(SqlOpen(PathOf("Damaged.db").c_str(), &db), SQLITE_OK);
    // Two thousand rows and their index spread over enough pages that the overwritten ones are in
    // use.
    ASSERT_EQ(SqlExec(db, "CREATE TABLE t (a TEXT); CREATE INDEX a_idx ON t(a);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                          "INSERT INTO t SELECT 'row ' || i FROM n"),
              SQLITE_OK);
    sqlite3_close(db);
    {
        std::fstream file(PathOf("Damaged.db"), std::ios::binary | std::ios::in | std::ios::out);
        // With SQLite's usual 4096 byte pages this skips pages 1 to 3 and overwrites 4 to 6, so
        // the header and the schema on page 1 still let the file open.
        file.seekp(3 * 4096);
        const std::string garbage(3 * 4096, '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    ASSERT_EQ(SqlOpenExisting(PathOf("Damaged.db").c_str(), &db), SQLITE_OK);
    const int code = SqlQuickCheck(db, error, sizeof error);
    EXPECT_TRUE(code == SQLITE_CORRUPT || SqlIsDamaged(code)) << code;
    EXPECT_STRNE(error, "");
    sqlite3_close(db);

    // A file that is not a database fails at its open already.
    {
        std::ofstream(PathOf("Text.db"), std::ios::binary) << std::string(4096, 'x');
    }
    char openError[200] = "";
    // SQLite's own open does not read the file yet, so the error has to come from a first access
    // made inside SqlOpenExisting.
    EXPECT_EQ(SqlOpenExisting(PathOf("Text.db").c_str(), &db, openError, sizeof openError), SQLITE_NOTADB);
    EXPECT_STREQ(openError, "file is not a database");
    // db still held the address of the connection closed above, so null shows that the failed open
    // reset it.
    EXPECT_EQ(db, nullptr);
}

TEST_F(SqlUtil, DeleteFilesRemovesTheJournalsAndOnRequestTheFile)
{
    // SQLite uses these names for the write-ahead log and its shared memory index; here they are
    // one-byte files made by hand.
    for (const char* suffix : {"-wal", "-shm"})
        std::ofstream(PathOf("Test.db") + suffix) << "x";
    EXPECT_TRUE(SqlDeleteFiles(PathOf("Test.db").c_str(), false));
    EXPECT_FALSE(std::filesystem::exists(PathOf("Test.db-wal")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("Test.db-shm")));
    EXPECT_TRUE(std::filesystem::exists(PathOf("Test.db")));
    EXPECT_TRUE(SqlDeleteFiles(PathOf("Gone.db").c_str(), true)) << "nothing there is nothing left";
    EXPECT_FALSE(SqlDeleteFiles("", true));
}

}  // namespace
