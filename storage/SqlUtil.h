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
