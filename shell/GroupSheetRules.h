#pragma once
// What the group property pages do with the texts the user typed, without
// windows: numbers, expressions, folders, extension lists, and the password
// protection of a group together with its newsgroup's flag in "ng.dat".
#include <cstdint>
#include <string>

class igclass;

// Plain decimal conversion of a typed number: leading blanks, an optional
// sign, then digits up to the first other character; text that is not a
// number gives 0. Values beyond 32 bits are held at the limit.
int32_t ParseTypedNumber(const char* text);

// The text of a typed expression, or empty when it holds only blanks, tabs
// and line ends (the group then has no expression).
std::string TakeExpressionText(const std::string& typed);

// Whether text compiles with syntax (0 word search, 1 regular expression). On
// an error, *error gets the compiler's text: the regular-expression error, or
// the search-expression error cut to 90 characters. An empty text compiles.
bool CheckGroupExpression(const std::string& text, int syntax, std::string* error);

// A typed home folder without trailing blanks and separators.
std::string CleanHomeFolder(const std::string& typed);

// A typed extension list as stored: every character that is not an ASCII
// letter or digit becomes a blank, runs of blanks become one, both ends are
// trimmed; letter case is kept. Cut to size - 1 bytes.
void CleanExtensionList(const char* typed, char* out, int size);

// A typed save folder with a trailing '/'; false when it does not fit in
// size or cannot be created.
bool PrepareSaveFolder(const std::string& typed, char* out, int size);

// Sets or clears the group's password protection (tag 54) and, for a
// subscribed newsgroup known to the newsgroup table, the newsgroup's
// protected flag (0x20) in memory and in "ng.dat", flushed. kNgDone;
// kNgBusyListing while a newsgroup listing holds the table and
// kNgWriteFailed when "ng.dat" could not be written, both with nothing changed.
int StoreGroupProtection(igclass* group, bool on);
