#pragma once
// A prepared statement that owns its engine handle. Every value from outside
// reaches a statement through one of the Bind calls, so no text can change
// what the statement does. No call throws; failures come back as the engine's
// result codes. One thread at a time uses a statement.
#include <cstddef>
#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

// What one Step produced.
enum class SqlStep
{
    Row,    // a result row is ready for the column readers
    Done,   // the statement has run to its end
    Error,  // the engine failed; GetStatus and GetErrorText tell why
};

class SqlStatement
{
public:
    SqlStatement() = default;
    // Prepares sql on db; IsPrepared tells whether it worked.
    SqlStatement(sqlite3* db, const char* sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&& other) noexcept;

    // Finalizes any earlier statement and prepares the first statement of sql.
    // Returns the engine's result code; text with no statement is a failure.
    [[nodiscard]] int Prepare(sqlite3* db, const char* sql);
    // Finalizes the statement; the object may be prepared again.
    void Finalize();
    bool IsPrepared() const { return m_stmt != nullptr; }

    // Parameters count from 1. Each returns the engine's result code.
    // Binds a copy of text without its trailing CR, LF and blanks, the same
    // cut SqlQuote makes; a null text binds NULL.
    [[nodiscard]] int BindText(int index, const char* text);
    // The same for the first length bytes of text (which may hold NULs).
    [[nodiscard]] int BindText(int index, const char* text, size_t length);
    [[nodiscard]] int BindInt64(int index, int64_t value);
    [[nodiscard]] int BindDouble(int index, double value);
    [[nodiscard]] int BindNull(int index);

    // Runs the statement to its next row or to its end.
    [[nodiscard]] SqlStep Step();
    // Rewinds the statement to run again and clears every bound value to NULL.
    // Returns the engine's result code.
    int Reset();

    // Column readers of the current row; columns count from 0. A column out of
    // range or a statement with no row reads as NULL (0, 0.0, empty text).
    int GetColumnCount() const;
    bool IsColumnNull(int column) const;
    int64_t GetColumnInt64(int column) const;
    double GetColumnDouble(int column) const;
    // The column as text, never null ("" for NULL); valid until the next Step,
    // Reset or Finalize.
    const char* GetColumnText(int column) const;
    // Byte length of the column's text.
    size_t GetColumnBytes(int column) const;
    // Copies the column's text into output, cut to outputSize bytes with its
    // terminator. Returns the number of characters copied.
    size_t CopyColumnText(int column, char* output, size_t outputSize) const;

    // The engine's code of the last failed call, or 0.
    int GetStatus() const { return m_status; }
    // The engine's text for the last failure ("" when none), cut to 255 characters.
    const char* GetErrorText() const;
    sqlite3_stmt* GetHandle() const { return m_stmt; }

private:
    int Remember(int code);
    bool HasColumn(int column) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    int m_status = 0;
    bool m_hasRow = false;
    // Copied at the failure: the connection's own text changes with its next call.
    char m_errorText[256] = {};
};
