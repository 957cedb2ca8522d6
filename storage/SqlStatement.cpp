/*
 * Wraps one SQLite statement from preparing to finalizing. After Prepare the order is bind, Step,
 * read the columns after each Row, then Reset to bind and run again. Failures pass through
 * Remember, which keeps the code and a copy of the message; a later success leaves them in place
 * until the next Prepare. m_hasRow is true only after a Step that returned a row, and the value
 * readers check it through HasColumn, so without a row they give empty values.
 */
#include "storage/SqlStatement.h"

#include "storage/SqlUtil.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

SqlStatement::SqlStatement(sqlite3* db, const char* sql) { (void)Prepare(db, sql); }

SqlStatement::~SqlStatement() { Finalize(); }

// Takes over the handle and leaves other without a statement, so its destructor finalizes nothing
// and the handle is released once.
SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_status(std::exchange(other.m_status, 0)), m_hasRow(std::exchange(other.m_hasRow, false))
{
    memcpy(m_errorText, other.m_errorText, sizeof m_errorText);
    other.m_errorText[0] = '\0';
}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept
{
    if (this != &other) {
        // The statement held so far must go before its pointer is overwritten, or its handle would
        // leak.
        Finalize();
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_status = std::exchange(other.m_status, 0);
        m_hasRow = std::exchange(other.m_hasRow, false);
        memcpy(m_errorText, other.m_errorText, sizeof m_errorText);
        other.m_errorText[0] = '\0';
    }
    return *this;
}

// Row and Done are results, not failures, so they pass through like OK without touching the stored
// status.
int SqlStatement::Remember(int code)
{
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return code;
    m_status = code;
    const char* text = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    size_t length = strlen(text);
    // A 300-byte message keeps its first 255 bytes, which leaves index 255 for the terminator.
    if (length > sizeof m_errorText - 1)
        length = sizeof m_errorText - 1;
    memcpy(m_errorText, text, length);
    m_errorText[length] = '\0';
    return code;
}

int SqlStatement::Prepare(sqlite3* db, const char* sql)
{
    Finalize();
    m_status = 0;
    m_errorText[0] = '\0';
    m_db = db;
    if (db == nullptr || sql == nullptr)
        return Remember(SQLITE_MISUSE);
    const int code = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return Remember(code);
    }
    if (m_stmt == nullptr) {
        // Only blanks or comments: nothing to run is a caller's mistake.
        m_db = nullptr;
        // SQLite reports success for such text, so the connection holds no message about it; with
        // m_db null, Remember takes the text from the code instead.
        return Remember(SQLITE_MISUSE);
    }
    return SQLITE_OK;
}

void SqlStatement::Finalize()
{
    if (m_stmt != nullptr)
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_hasRow = false;
}

int SqlStatement::BindText(int index, const char* text)
{
    if (text == nullptr)
        return BindNull(index);
    return BindText(index, text, strlen(text));
}

int SqlStatement::BindText(int index, const char* text, size_t length)
{
    if (m_stmt == nullptr)
        return Remember(SQLITE_MISUSE);
    if (text == nullptr)
        return BindNull(index);
    // "ab \r\n" with length 5 is bound as the 2 bytes "ab"; text of blanks alone becomes an empty
    // text, not NULL.
    length = SqlTrimmedLength(text, length);
    // The engine keeps its own copy: the caller's buffer may change before Step.
    return Remember(sqlite3_bind_text64(m_stmt, index, text, length, SQLITE_TRANSIENT, SQLITE_UTF8));
}

int SqlStatement::BindInt64(int index, int64_t value)
{
    if (m_stmt == nullptr)
        return Remember(SQLITE_MISUSE);
    return Remember(sqlite3_bind_int64(m_stmt, index, value));
}

int SqlStatement::BindDouble(int index, double value)
{
    if (m_stmt == nullptr)
        return Remember(SQLITE_MISUSE);
    return Remember(sqlite3_bind_double(m_stmt, index, value));
}

int SqlStatement::BindNull(int index)
{
    if (m_stmt == nullptr)
        return Remember(SQLITE_MISUSE);
    return Remember(sqlite3_bind_null(m_stmt, index));
}

SqlStep SqlStatement::Step()
{
    // Cleared before running, so that a step that ends or fails leaves no row for the readers.
    m_hasRow = false;
    if (m_stmt == nullptr) {
        Remember(SQLITE_MISUSE);
        return SqlStep::Error;
    }
    const int code = sqlite3_step(m_stmt);
    if (code == SQLITE_ROW) {
        m_hasRow = true;
        return SqlStep::Row;
    }
    if (code == SQLITE_DONE)
        return SqlStep::Done;
    Remember(code);
    return SqlStep::Error;
}

int SqlStatement::Reset()
{
    m_hasRow = false;
    if (m_stmt == nullptr)
        return Remember(SQLITE_MISUSE);
    // sqlite3_reset repeats the code of a failed last step; that failure was
    // already reported by Step, and the statement is rewound all the same.
    sqlite3_reset(m_stmt);
    // Rewinding alone keeps the bound values, so they are cleared separately; a parameter not
    // bound again is NULL in the next run.
    return Remember(sqlite3_clear_bindings(m_stmt));
}

// The gate for the value readers: SQLite's column calls need a current row and an index within the
// column count, so both are checked before the engine is asked.
bool SqlStatement::HasColumn(int column) const
{
    return m_stmt != nullptr && m_hasRow && column >= 0 && column < sqlite3_column_count(m_stmt);
}

int SqlStatement::GetColumnCount() const { return m_stmt != nullptr ? sqlite3_column_count(m_stmt) : 0; }

bool SqlStatement::IsColumnNull(int column) const
{
    return !HasColumn(column) || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int64_t SqlStatement::GetColumnInt64(int column) const
{
    return HasColumn(column) ? sqlite3_column_int64(m_stmt, column) : 0;
}

double SqlStatement::GetColumnDouble(int column) const
{
    return HasColumn(column) ? sqlite3_column_double(m_stmt, column) : 0.0;
}

const char* SqlStatement::GetColumnText(int column) const
{
    if (!HasColumn(column))
        return "";
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

size_t SqlStatement::GetColumnBytes(int column) const
{
    if (!HasColumn(column))
        return 0;
    // Text first, then its length: the conversion to text may change the byte count.
    (void)sqlite3_column_text(m_stmt, column);
    return static_cast<size_t>(sqlite3_column_bytes(m_stmt, column));
}

size_t SqlStatement::CopyColumnText(int column, char* output, size_t outputSize) const
{
    if (output == nullptr || outputSize == 0)
        return 0;
    // A missing or NULL column gives "" and length 0, so output becomes an empty string.
    const char* text = GetColumnText(column);
    size_t length = GetColumnBytes(column);
    // With outputSize 4, "abcdef" is cut to "abc" and 3 is returned; the return value alone does
    // not tell that text was dropped.
    if (length > outputSize - 1)
        length = outputSize - 1;
    memcpy(output, text, length);
    output[length] = '\0';
    return length;
}

const char* SqlStatement::GetErrorText() const { return m_errorText; }
