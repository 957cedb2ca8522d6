/*
 * Checks that values bound to a prepared statement come back as expected from a real SQLite file,
 * and that misuse, failed steps and reads outside a row give codes and empty values. Each test
 * starts on a new Test.db holding an empty table t; a statement is prepared, bound with parameters
 * counted from 1, stepped, and read with columns counted from 0. Statements are locals of the test
 * body, so they are destroyed before TearDown closes the connection, and that close doubles as a
 * check for leaked statements.
 */
#include "storage/SqlStatement.h"
#include "core/tests/OutsideTools.h"
#include "storage/SqlUtil.h"
#include "storage/tests/SqlTestFolder.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Spliced into a quoted literal, this would close the literal and the parenthesis, drop the
// fixture's table t and comment out the rest, so a surviving t shows the text was taken as data.
constexpr const char* kInjection = "'); DROP TABLE t; --";

class SqlStatementTest : public SqlTestFolder
{
protected:
    void SetUp() override
    {
        SqlTestFolder::SetUp();
        ASSERT_EQ(SqlOpen(PathOf("Test.db").c_str(), &m_db), SQLITE_OK);
        ASSERT_EQ(SqlExec(m_db, "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, n INTEGER, d REAL)"), SQLITE_OK);
    }
    void TearDown() override
    {
        // Plain close fails while any statement is left unfinalized.
        EXPECT_EQ(sqlite3_close(m_db), SQLITE_OK);
        SqlTestFolder::TearDown();
    }

    // Stores text in a fresh row and reads it back.
    std::string RoundTripText(const char* text, size_t length)
    {
        // The checks here are EXPECT because ASSERT returns without a value and so does not
        // compile in a function with a result.
        SqlStatement insert(m_db, "INSERT INTO t (a) VALUES (?)");
        EXPECT_EQ(insert.BindText(1, text, length), SQLITE_OK);
        EXPECT_EQ(insert.Step(), SqlStep::Done);
        SqlStatement select(m_db, "SELECT a FROM t WHERE id = ?");
        EXPECT_EQ(select.BindInt64(1, sqlite3_last_insert_rowid(m_db)), SQLITE_OK);
        EXPECT_EQ(select.Step(), SqlStep::Row);
        // The byte count is passed along so that a text with a NUL inside is compared whole, and
        // the string copies the bytes before select is finalized on return.
        return std::string(select.GetColumnText(0), select.GetColumnBytes(0));
    }

    int64_t CountRows(const char* table)
    {
        // SQL takes no parameter in place of a table name, so the name is joined into the text. A
        // statement that fails to prepare steps to Error, which gives -1, a value no count can
        // have.
        SqlStatement count(m_db, (std::string("SELECT count(*) FROM ") + table).c_str());
        return count.Step() == SqlStep::Row ? count.GetColumnInt64(0) : -1;
    }

    sqlite3* m_db = nullptr;
};

TEST_F(SqlStatementTest, BoundInjectionTextComesBackVerbatim)
{
    EXPECT_EQ(RoundTripText(kInjection, strlen(kInjection)), kInjection);
    EXPECT_EQ(CountRows("t"), 1);  // the table is still there, with the row

    // The same text as the key of a lookup finds exactly its row.
    SqlStatement select(m_db, "SELECT count(*) FROM t WHERE a = ?");
    ASSERT_EQ(select.BindText(1, kInjection), SQLITE_OK);
    ASSERT_EQ(select.Step(), SqlStep::Row);
    EXPECT_EQ(select.GetColumnInt64(0), 1);
}

// A second opinion from the engine's own command-line tool on the file.
TEST_F(SqlStatementTest, CommandLineToolReadsTheBoundTextVerbatim)
{
    REQUIRE_TOOL("sqlite3");
    SqlStatement insert(m_db, "INSERT INTO t (a) VALUES (?)");
    ASSERT_EQ(insert.BindText(1, kInjection), SQLITE_OK);
    ASSERT_EQ(insert.Step(), SqlStep::Done);

    // The finished insert has committed by itself, as no transaction is open, so a second process
    // can read the row while m_db stays open.
    const std::string command = "sqlite3 '" + PathOf("Test.db") + "' 'SELECT a FROM t; PRAGMA integrity_check'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(output, std::string(kInjection) + "\nok\n");
}

TEST_F(SqlStatementTest, TextKeepsEveryByteButTrailingLineEndsAndBlanks)
{
    struct Case
    {
        std::string text;
        std::string stored;
    };
    // Trailing CR, LF and blanks go in any mix, so a text of nothing else ends up empty, while a
    // trailing tab and leading blanks stay. The NUL case gives its length, 3 + 1 + 6 = 10, because
    // a string built from the bare literal would stop after "nul".
    const Case cases[] = {
        {"abc  \r\n", "abc"},
        {"subject\r\n", "subject"},
        {"  leading kept", "  leading kept"},
        {"tab\t", "tab\t"},
        {" \r\n \n", ""},
        {"", ""},
        {"it's \"quoted\" %s %n \\", "it's \"quoted\" %s %n \\"},
        {"caf\xc3\xa9 \xe9\xff\x80", "caf\xc3\xa9 \xe9\xff\x80"},  // bytes as given, valid UTF-8 or not
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
        {std::string(100000, 'x') + " ", std::string(100000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " bytes: " + c.text.substr(0, 40));
        EXPECT_EQ(RoundTripText(c.text.data(), c.text.size()), c.stored);
    }
}

TEST_F(SqlStatementTest, EmptyTextIsNotNullAndNullTextIsNull)
{
    SqlStatement insert(m_db, "INSERT INTO t (id, a) VALUES (?, ?)");
    ASSERT_EQ(insert.BindInt64(1, 1), SQLITE_OK);
    ASSERT_EQ(insert.BindText(2, "  "), SQLITE_OK);
    ASSERT_EQ(insert.Step(), SqlStep::Done);
    ASSERT_EQ(insert.Reset(), SQLITE_OK);
    ASSERT_EQ(insert.BindInt64(1, 2), SQLITE_OK);
    ASSERT_EQ(insert.BindText(2, nullptr), SQLITE_OK);
    ASSERT_EQ(insert.Step(), SqlStep::Done);

    SqlStatement select(m_db, "SELECT a IS NULL, a FROM t ORDER BY id");
    ASSERT_EQ(select.Step(), SqlStep::Row);
    EXPECT_EQ(select.GetColumnInt64(0), 0);
    EXPECT_FALSE(select.IsColumnNull(1));
    EXPECT_STREQ(select.GetColumnText(1), "");
    ASSERT_EQ(select.Step(), SqlStep::Row);
    EXPECT_EQ(select.GetColumnInt64(0), 1);
    EXPECT_TRUE(select.IsColumnNull(1));
    // NULL reads as the same empty string as the first row's text, so only IsColumnNull tells the
    // two apart.
    EXPECT_STREQ(select.GetColumnText(1), "");
    EXPECT_EQ(select.Step(), SqlStep::Done);
}

TEST_F(SqlStatementTest, NumbersRoundTripExactly)
{
    // The two arrays are read by the same index and must stay equally long. The last two integers
    // do not fit a signed 32-bit int, so a bind or read that narrowed them would show.
    const int64_t integers[] = {0, -1, 1, INT64_MIN, INT64_MAX, 0xFFFFFFFFLL, -2147483649LL};
    const double doubles[] = {0.0, -0.5, 719527.0, 739000.123, 1e300, -1e-300, std::numeric_limits<double>::max()};
    SqlStatement insert(m_db, "INSERT INTO t (n, d) VALUES (?, ?)");
    for (size_t i = 0; i < std::size(integers); ++i) {
        ASSERT_EQ(insert.Reset(), SQLITE_OK);
        ASSERT_EQ(insert.BindInt64(1, integers[i]), SQLITE_OK);
        ASSERT_EQ(insert.BindDouble(2, doubles[i]), SQLITE_OK);
        ASSERT_EQ(insert.Step(), SqlStep::Done);
    }
    SqlStatement select(m_db, "SELECT n, d FROM t ORDER BY id");
    for (size_t i = 0; i < std::size(integers); ++i) {
        ASSERT_EQ(select.Step(), SqlStep::Row);
        EXPECT_EQ(select.GetColumnInt64(0), integers[i]);
        EXPECT_EQ(select.GetColumnDouble(1), doubles[i]);
    }
    EXPECT_EQ(select.Step(), SqlStep::Done);
}

TEST_F(SqlStatementTest, FailedStepReportsAndResetLetsTheStatementRunAgain)
{
    ASSERT_EQ(SqlExec(m_db, "CREATE UNIQUE INDEX ta ON t (a)"), SQLITE_OK);
    SqlStatement insert(m_db, "INSERT INTO t (a, n) VALUES (?, ?)");
    ASSERT_EQ(insert.BindText(1, "same"), SQLITE_OK);
    ASSERT_EQ(insert.BindInt64(2, 7), SQLITE_OK);
    ASSERT_EQ(insert.Step(), SqlStep::Done);
    EXPECT_EQ(insert.GetStatus(), 0);

    insert.Reset();
    ASSERT_EQ(insert.BindText(1, "same"), SQLITE_OK);
    EXPECT_EQ(insert.Step(), SqlStep::Error);
    // The low byte is the primary code: the extended code for a unique index, 2067, is 8 * 256 +
    // 19, and 19 is SQLITE_CONSTRAINT. The mask lets the check hold with extended codes on or off.
    EXPECT_EQ(insert.GetStatus() & 0xFF, SQLITE_CONSTRAINT);
    EXPECT_STREQ(insert.GetErrorText(), "UNIQUE constraint failed: t.a");

    // Reset clears the bindings too: n, not bound again, is NULL.
    insert.Reset();
    ASSERT_EQ(insert.BindText(1, "other"), SQLITE_OK);
    EXPECT_EQ(insert.Step(), SqlStep::Done);
    SqlStatement select(m_db, "SELECT n IS NULL FROM t WHERE a = 'other'");
    ASSERT_EQ(select.Step(), SqlStep::Row);
    EXPECT_EQ(select.GetColumnInt64(0), 1);
    EXPECT_EQ(CountRows("t"), 2);
}

TEST_F(SqlStatementTest, UnpreparedStatementsFailWithoutHarm)
{
    SqlStatement bad(m_db, "SELEC a FROM t");
    EXPECT_FALSE(bad.IsPrepared());
    EXPECT_EQ(bad.GetStatus(), SQLITE_ERROR);
    EXPECT_STREQ(bad.GetErrorText(), "near \"SELEC\": syntax error");
    EXPECT_EQ(bad.BindText(1, "x"), SQLITE_MISUSE);
    EXPECT_EQ(bad.BindInt64(1, 1), SQLITE_MISUSE);
    EXPECT_EQ(bad.BindDouble(1, 1.0), SQLITE_MISUSE);
    EXPECT_EQ(bad.BindNull(1), SQLITE_MISUSE);
    EXPECT_EQ(bad.Step(), SqlStep::Error);
    EXPECT_EQ(bad.Reset(), SQLITE_MISUSE);
    EXPECT_EQ(bad.GetColumnCount(), 0);
    EXPECT_STREQ(bad.GetColumnText(0), "");

    SqlStatement empty;
    // SQLite itself reports success for text that holds only a comment and hands back no
    // statement, so the wrapper has to turn this case into an error.
    EXPECT_EQ(empty.Prepare(m_db, "  -- nothing to run\n"), SQLITE_MISUSE);
    EXPECT_FALSE(empty.IsPrepared());
    EXPECT_EQ(empty.Prepare(nullptr, "SELECT 1"), SQLITE_MISUSE);
    EXPECT_EQ(empty.Prepare(m_db, nullptr), SQLITE_MISUSE);

    // A good Prepare after a failed one starts clean.
    ASSERT_EQ(empty.Prepare(m_db, "SELECT 42"), SQLITE_OK);
    EXPECT_EQ(empty.GetStatus(), 0);
    EXPECT_STREQ(empty.GetErrorText(), "");
    ASSERT_EQ(empty.Step(), SqlStep::Row);
    EXPECT_EQ(empty.GetColumnInt64(0), 42);
}

TEST_F(SqlStatementTest, BindOutsideTheParametersIsARangeError)
{
    SqlStatement insert(m_db, "INSERT INTO t (a) VALUES (?)");
    // The one parameter has index 1, so 0 lies just below the range and 2 just above it.
    EXPECT_EQ(insert.BindText(0, "x"), SQLITE_RANGE);
    EXPECT_EQ(insert.BindInt64(2, 1), SQLITE_RANGE);
    EXPECT_EQ(insert.GetStatus(), SQLITE_RANGE);
}

TEST_F(SqlStatementTest, ColumnReadersOutsideARowReadAsNull)
{
    SqlStatement select(m_db, "SELECT 'text', 5, 2.5");
    EXPECT_EQ(select.GetColumnCount(), 3);
    EXPECT_TRUE(select.IsColumnNull(0));  // no Step yet
    EXPECT_STREQ(select.GetColumnText(0), "");
    ASSERT_EQ(select.Step(), SqlStep::Row);
    EXPECT_STREQ(select.GetColumnText(0), "text");
    EXPECT_EQ(select.GetColumnInt64(1), 5);
    EXPECT_EQ(select.GetColumnDouble(2), 2.5);
    EXPECT_STREQ(select.GetColumnText(1), "5");
    for (int column : {-1, 3, 1000}) {
        EXPECT_TRUE(select.IsColumnNull(column));
        EXPECT_EQ(select.GetColumnInt64(column), 0);
        EXPECT_EQ(select.GetColumnDouble(column), 0.0);
        EXPECT_STREQ(select.GetColumnText(column), "");
        EXPECT_EQ(select.GetColumnBytes(column), 0u);
    }
    EXPECT_EQ(select.Step(), SqlStep::Done);
    EXPECT_STREQ(select.GetColumnText(0), "");
}

TEST_F(SqlStatementTest, CopyColumnTextCutsToTheBuffer)
{
    SqlStatement select(m_db, "SELECT 'abcdef'");
    ASSERT_EQ(select.Step(), SqlStep::Row);
    // The sizes are room for the terminator alone, a cut, an exact fit of 6 + 1 and room to spare.
    // Size 4 copies min(6, 3) = 3 bytes, leaving "abc".
    for (size_t size : {size_t{1}, size_t{4}, size_t{7}, size_t{20}}) {
        char buffer[32];
        memset(buffer, '#', sizeof buffer);
        const size_t copied = select.CopyColumnText(0, buffer, size);
        EXPECT_EQ(copied, std::min<size_t>(6, size - 1));
        EXPECT_EQ(std::string(buffer), std::string("abcdef").substr(0, size - 1));
        // The first byte after the given size must still hold the fill; the largest size, 20,
        // stays inside the 32 byte buffer.
        EXPECT_EQ(buffer[size], '#');
    }
    char untouched = '#';
    EXPECT_EQ(select.CopyColumnText(0, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST_F(SqlStatementTest, MovedStatementKeepsRunningAndIsFinalizedOnce)
{
    SqlStatement first(m_db, "SELECT ?");
    ASSERT_EQ(first.BindInt64(1, 9), SQLITE_OK);
    SqlStatement second(std::move(first));
    // The source must have given up its handle, or both objects would finalize the same statement.
    EXPECT_FALSE(first.IsPrepared());
    ASSERT_EQ(second.Step(), SqlStep::Row);
    EXPECT_EQ(second.GetColumnInt64(0), 9);

    SqlStatement third(m_db, "SELECT 1");
    third = std::move(second);  // finalizes third's own statement
    EXPECT_FALSE(second.IsPrepared());
    // The row second had stepped to is still current after the move, so it is read without another
    // Step.
    EXPECT_EQ(third.GetColumnInt64(0), 9);
    EXPECT_EQ(third.Step(), SqlStep::Done);
    // The fixture's plain close then proves nothing was left unfinalized.
}

}  // namespace
