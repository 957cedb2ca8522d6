#pragma once
// The few calls every SQLite database of the program shares: opening a
// connection with the program's settings, running a statement, and moving
// texts into and out of SQL string literals. Values from outside (subjects,
// names, addresses, file names) are bound through SqlStatement, never spliced
// into statement text.
#include <cstddef>

struct sqlite3;

// Sets the engine's process-wide shared-cache switch to value (0 = off) before
// a database is opened. Returns the engine's result code.
int SqlSetup(int value);

// Opens (creating when missing) the database file at path as a private-cache,
// serialized connection and sets synchronous=NORMAL on it. Returns the engine's
// result code; on success *db holds the connection (close it with
// sqlite3_close_v2), on failure *db is null and errorText, when given, holds
// the engine's error text cut to errorTextSize bytes with its terminator.
[[nodiscard]] int SqlOpen(const char* path, sqlite3** db, char* errorText = nullptr, size_t errorTextSize = 0);

// The same for a database file that must exist: nothing is created. A missing
// file gives SQLITE_CANTOPEN and a null *db; any other failure gives the
// engine's code and text as for SqlOpen; a file that is not a database may
// fail here already (SQLITE_NOTADB), a damaged one at a later statement.
[[nodiscard]] int SqlOpenExisting(const char* path, sqlite3** db, char* errorText = nullptr, size_t errorTextSize = 0);

// True for the engine's verdicts on the file itself, "not a database" and
// "malformed": the only failures after which a database file is worth nothing.
// Busy, locked, I/O, full and permission failures say nothing about the data.
bool SqlIsDamaged(int code);

// Runs "PRAGMA quick_check". Returns SQLITE_OK when the engine reports the
// file sound, SQLITE_CORRUPT when it lists a fault, and the engine's code when
// the check itself could not run (errorText as for SqlExec).
[[nodiscard]] int SqlQuickCheck(sqlite3* db, char* errorText = nullptr, size_t errorTextSize = 0);

// Deletes the journal files "<path>-wal" and "<path>-shm" of a database file,
// and with mainFile also the file itself. Files that do not exist are skipped.
// True when none of them is left.
bool SqlDeleteFiles(const char* path, bool mainFile);

// Runs the statement text (one or more statements) without a row callback.
// Returns the engine's result code (0 = success). When errorText is given it
// holds the engine's error text after a failure, cut to errorTextSize bytes
// with its terminator, and is emptied after a success.
[[nodiscard]] int SqlExec(sqlite3* db, const char* sql, char* errorText = nullptr, size_t errorTextSize = 0);

// Copies text into output as the inside of an SQL string literal: every
// apostrophe is doubled, copying stops when the next character (both
// characters of a doubled apostrophe) would not fit with the terminator, and
// trailing CR, LF and blanks are cut. A null text gives an empty output.
// Returns the position of the terminator (output itself when outputSize is 0
// and nothing was written).
char* SqlQuote(const char* text, char* output, size_t outputSize);

// The length of the longest start of text whose string-literal form (every
// apostrophe doubled) has at most limit characters; a doubled apostrophe is
// never split. Binding those bytes stores the value that quoting text into a
// buffer of limit + 1 bytes and unquoting it again would give.
size_t SqlLiteralPrefix(const char* text, size_t limit);

// The length of the first length bytes of text without their trailing CR, LF
// and blanks: the cut SqlQuote and SqlStatement::BindText make.
size_t SqlTrimmedLength(const char* text, size_t length);

// Copies text into output turning every doubled apostrophe back into one, for
// at most limit characters written (65000 when limit is 0), and terminates:
// output needs limit + 1 bytes. A null output unquotes text in place. A null
// text gives an empty output. Returns the start of the output.
char* SqlUnquote(char* text, char* output = nullptr, size_t limit = 0);
// The same for a text that cannot be changed; output must not be null.
char* SqlUnquote(const char* text, char* output, size_t limit = 0);
