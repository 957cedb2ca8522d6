/*
 * Opens, checks and deletes SQLite database files, and converts text to and from the inside of an
 * SQL literal. Both open calls go through OpenWith, which hands out a connection only after its
 * setup statement has succeeded. Failures come back as SQLite codes, with a message cut to fit the
 * caller's buffer, which may be null. SqlQuote doubles apostrophes and trims the end through
 * SqlTrimmedLength, SqlLiteralPrefix measures how much text fits once doubled, and SqlUnquote
 * undoes the doubling but cannot restore trimmed characters.
 */
#include "storage/SqlUtil.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The cut SqlQuote and SqlStatement::BindText make: the end of a line that came
// from a header or a text field carries no meaning in a stored value.
bool IsTrailingBlank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// A null text empties the buffer, so callers also use this with "" to clear an old message after
// success.
void CopyErrorText(const char* text, char* errorText, size_t errorTextSize)
{
    if (errorText == nullptr || errorTextSize == 0)
        return;
    size_t length = text != nullptr ? strlen(text) : 0;
    if (length > errorTextSize - 1)
        length = errorTextSize - 1;
    if (length > 0)
        memcpy(errorText, text, length);
    errorText[length] = '\0';
}

constexpr size_t kDefaultUnquoteLimit = 65000;

// limit counts characters without the terminator, so a separate output needs limit + 1 bytes, or
// 65001 when limit is 0. A pair of apostrophes becomes one, as in "it''s" to "it's"; a single one
// is copied as it is.
char* Unquote(const char* text, char* output, size_t limit)
{
    if (limit == 0)
        limit = kDefaultUnquoteLimit;
    size_t written = 0;
    if (text != nullptr) {
        // Reading never falls behind writing, so output may be text itself.
        while (*text != '\0' && written < limit) {
            output[written++] = *text;
            text += (text[0] == '\'' && text[1] == '\'') ? 2 : 1;
        }
    }
    output[written] = '\0';
    return output;
}

}  // namespace

int SqlSetup(int value) { return sqlite3_enable_shared_cache(value); }

namespace {

// The caller's flags decide only whether a missing file is created. *db stays null unless every
// step succeeds, so a caller never receives a half-opened connection.
int OpenWith(const char* path, sqlite3** db, int flags, char* errorText, size_t errorTextSize)
{
    if (db == nullptr)
        return SQLITE_MISUSE;
    *db = nullptr;
    if (path == nullptr || *path == '\0') {
        CopyErrorText(sqlite3_errstr(SQLITE_MISUSE), errorText, errorTextSize);
        return SQLITE_MISUSE;
    }
    // A private cache on every connection, whatever the process-wide switch
    // says: connections of different threads must not share one cache's locks.
    // Serialized, because workers of several threads may share a connection.
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE;
    sqlite3* connection = nullptr;
    int code = sqlite3_open_v2(path, &connection, flags, nullptr);
    if (code == SQLITE_OK) {
        // NORMAL, not OFF: a crash or power loss may drop the last
        // transactions but never leaves a damaged database file.
        code = SqlExec(connection, "PRAGMA synchronous=NORMAL", errorText, errorTextSize);
    } else {
        CopyErrorText(connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(code), errorText,
                      errorTextSize);
    }
    if (code != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails, so it is closed here too,
        // after its message has been copied.
        sqlite3_close_v2(connection);
        return code;
    }
    if (errorText != nullptr && errorTextSize > 0)
        errorText[0] = '\0';
    *db = connection;
    return SQLITE_OK;
}

// A file that was not there counts as deleted, so repeating a deletion succeeds.
bool DeleteIfPresent(const std::string& path) { return std::remove(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

int SqlOpen(const char* path, sqlite3** db, char* errorText, size_t errorTextSize)
{
    return OpenWith(path, db, SQLITE_OPEN_CREATE, errorText, errorTextSize);
}

int SqlOpenExisting(const char* path, sqlite3** db, char* errorText, size_t errorTextSize)
{
    return OpenWith(path, db, 0, errorText, errorTextSize);
}

// Extended codes keep the primary code in the low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xFF is 11,
// SQLITE_CORRUPT.
bool SqlIsDamaged(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// A sound database answers with the single row "ok". The first row with other text ends the check
// and becomes the error text; a run without rows also counts as corrupt. A step that fails returns
// its own code, so a busy database is not reported as damaged.
int SqlQuickCheck(sqlite3* db, char* errorText, size_t errorTextSize)
{
    sqlite3_stmt* statement = nullptr;
    int code = db != nullptr ? sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) : SQLITE_MISUSE;
    bool sound = true;
    bool anyRow = false;
    while (code == SQLITE_OK) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            code = step;
            break;
        }
        anyRow = true;
        const unsigned char* text = sqlite3_column_text(statement, 0);
        if (text == nullptr || strcmp(reinterpret_cast<const char*>(text), "ok") != 0) {
            CopyErrorText(text != nullptr ? reinterpret_cast<const char*>(text) : "", errorText, errorTextSize);
            sound = false;
            break;
        }
    }
    // The message is copied before the finalize call, which may change the connection's error
    // state.
    if (code != SQLITE_OK)
        CopyErrorText(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code), errorText, errorTextSize);
    sqlite3_finalize(statement);
    if (code != SQLITE_OK)
        return code;
    if (!sound || !anyRow)
        return SQLITE_CORRUPT;
    CopyErrorText("", errorText, errorTextSize);
    return SQLITE_OK;
}

bool SqlDeleteFiles(const char* path, bool mainFile)
{
    if (path == nullptr || *path == '\0')
        return false;
    const std::string base(path);
    bool gone = DeleteIfPresent(base + "-wal");
    // The deletion stands left of &&, so it is tried even when an earlier one failed, while gone
    // still remembers that failure.
    gone = DeleteIfPresent(base + "-shm") && gone;
    if (mainFile)
        gone = DeleteIfPresent(base) && gone;
    return gone;
}

int SqlExec(sqlite3* db, const char* sql, char* errorText, size_t errorTextSize)
{
    if (db == nullptr || sql == nullptr) {
        CopyErrorText(sqlite3_errstr(SQLITE_MISUSE), errorText, errorTextSize);
        return SQLITE_MISUSE;
    }
    char* engineText = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &engineText);
    if (code != SQLITE_OK)
        CopyErrorText(engineText != nullptr ? engineText : sqlite3_errstr(code), errorText, errorTextSize);
    else
        CopyErrorText("", errorText, errorTextSize);
    // SQLite allocated this text, so it must be released with SQLite's own function; null after
    // success is accepted.
    sqlite3_free(engineText);
    return code;
}

// Writes no surrounding apostrophes and returns the position of the terminator, where a caller can
// go on appending. With outputSize 5, "it's" becomes "it''": the pair fills indexes 2 and 3, and
// the s no longer fits. With outputSize 4 only "it" remains.
char* SqlQuote(const char* text, char* output, size_t outputSize)
{
    if (output == nullptr || outputSize == 0)
        return output;
    size_t written = 0;
    if (text != nullptr) {
        for (; *text != '\0'; ++text) {
            const size_t needed = *text == '\'' ? 2 : 1;
            // The terminator must still fit, and a doubled apostrophe is never split.
            if (written + needed + 1 > outputSize)
                break;
            output[written++] = *text;
            if (*text == '\'')
                output[written++] = '\'';
        }
    }
    // Trimmed after the cut, because the cut itself can leave a blank at the end: "ab cd" with
    // outputSize 4 first gives "ab " and then "ab".
    written = SqlTrimmedLength(output, written);
    output[written] = '\0';
    return output + written;
}

// Returns a length in the unquoted text, while limit counts quoted characters without a
// terminator. For "it's", limit 3 gives 2 because the apostrophe needs two places; limit 4 gives
// 3.
size_t SqlLiteralPrefix(const char* text, size_t limit)
{
    if (text == nullptr)
        return 0;
    size_t quoted = 0;
    size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        const size_t needed = text[length] == '\'' ? 2 : 1;
        if (quoted + needed > limit)
            break;
        quoted += needed;
    }
    return length;
}

// Tabs are not trimmed, and text is not read when length is 0.
size_t SqlTrimmedLength(const char* text, size_t length)
{
    while (length > 0 && IsTrailingBlank(text[length - 1]))
        --length;
    return length;
}

// With a null output the text is rewritten in place, which needs no extra room since unquoting
// never lengthens it. The overload for const text has no such fallback and returns null.
char* SqlUnquote(char* text, char* output, size_t limit)
{
    if (output == nullptr) {
        if (text == nullptr)
            return nullptr;
        output = text;
    }
    return Unquote(text, output, limit);
}

char* SqlUnquote(const char* text, char* output, size_t limit)
{
    if (output == nullptr)
        return nullptr;
    return Unquote(text, output, limit);
}
