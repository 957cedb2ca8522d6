#pragma once
// Text routines shared by the composer, the readers, the web-page handling and
// the storage layer. Their input often comes straight from news servers and
// mail, so every routine is bounded by its output size and accepts any bytes:
// empty or null text, unterminated markup, broken escapes, malformed UTF-8.
// All are pure functions of their arguments and safe on any thread.
//
// A blank is the space character; a control character is any byte below 32.
// Output sizes count the terminator; a size of 0 or less writes nothing.
#include <cstddef>

// ---- Reflowing and layout -------------------------------------------------

// A new tracked block ("string") holding text rewrapped to width columns
// (at least 20). With keepQuotes every line end stays and a line's leading
// run of blanks and '>' (at most 7) is repeated on the lines continued from
// it; without it single line ends are rejoined into paragraphs. With crlf the
// lines end in CR LF. The result always ends in exactly one line end. Columns
// count characters when the text is valid UTF-8 (a line never breaks inside a
// sequence), else bytes.
char* WordWrapText(const char* text, int width, bool keepQuotes, bool crlf);

// text is a tracked block. Without a tab it is returned as it is; otherwise a
// new block ("tabexpand") with every tab widened to the next column that is a
// multiple of 4 is returned and text is freed.
char* ExpandTabs(char* text);

// text is a tracked block (or null); returns a new block ("htmllines") with
// line ends folded into blanks and "<p>"/"<br>" turned into line ends, ending
// in one CR LF. text is freed.
char* HtmlLinesToText(char* text);

// In place, within a buffer of size bytes: leading line ends go, runs of CR
// become one, blanks before CR LF go, three line ends in a row become two, and
// the text ends in exactly one CR LF when the buffer has room for it.
// Returns the new length.
int TidyTextLines(char* text, int size);

// ---- HTML and escapes -------------------------------------------------------

// In place: tags removed ('<' to the next '>'; an unclosed '<' removes the
// rest), each run of CR and LF becomes one blank, trailing blanks removed.
void StripHtmlTags(char* text);

// In place: &quot; &amp; &gt; &lt; &nbsp; (any case) decoded, other entities
// kept as they are, and every complete tag removed.
void DecodeHtmlEntities(char* text);

// Copies text with '"', '&', '<' and '>' written as entities; copying stops
// when fewer than 8 bytes of out remain. Returns the number of characters.
int EscapeHtml(const char* text, char* out, int size);

// File-name cleaner: %XX escapes decoded (a broken escape and a decoded NUL
// are dropped), then '"', '%', '*', '<', '>' and '?' dropped and '|' turned
// into '-'; with a positive size at most size-2 characters are kept; blanks
// and control characters trimmed at both ends. out null means in place (size
// may then be 0 for no limit). Returns the end of the result.
char* UrlDecode(char* text, char* out, int size);

// Standard Base64 with '=' padding and no line breaks, whole groups only while
// the output so far is below size-4. Returns the number of characters.
int Base64Encode(const void* data, size_t length, char* out, int size);

// Decodes groups of four while the bytes so far are below size-4. A group
// with a character outside the alphabet, a misplaced '=' or more than two '='
// makes the result 0; a final short group is ignored. Returns the bytes.
int Base64Decode(const char* text, void* out, int size);

// A new terminated tracked block ("nullencode") holding data with 0x00 written
// as 0x80 0x80 and 0x80 as 0x80 0x81, so binary fields fit in texts.
char* NullEncode(const void* data, size_t length);

// In place: reverses NullEncode; returns the decoded length. Decoding stops
// at the terminator, also when it follows a lone 0x80.
size_t NullDecode(char* text);

// Converts UTF-8 to single bytes: code points below 256 as themselves, others
// as a blank. An invalid lead byte or code point 0 ends the text. At most
// size-1 bytes; returns the length.
int Utf8ToAnsi(const char* text, char* out, int size);

// True when length bytes of text are well-formed UTF-8: shortest forms only,
// no surrogates, nothing past U+10FFFF. Null or empty text is valid.
bool IsValidUtf8(const char* text, size_t length);

// Converts Windows-1252 to UTF-8, each byte one character. The five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1
// control characters of the same value. At most size-1 bytes, never part of a
// character; returns the length.
int Windows1252ToUtf8(const char* text, char* out, int size);

// The 8-bit texts of news and mail as UTF-8: text valid as UTF-8 is copied as
// it is, any other is read as Windows-1252. Bounded as Windows1252ToUtf8.
int TextToUtf8(const char* text, char* out, int size);

// In place: A-M and a-m move 13 letters forward, N-Z and n-z 13 back.
void Rot13(char* text);

// ---- Cleaning and searching -------------------------------------------------

// In place: blanks and control characters removed at both ends; returns the end.
char* TrimWhite(char* text);

// In place: everything but ASCII letters and digits becomes a blank, then runs
// of blanks become one and both ends are trimmed.
void SqueezeBlanks(char* text);

// True for null, empty, or only blanks and tabs.
bool IsBlank(const char* text);

// The part of path after its last '/', '\\' or ':'. Copied to out (at most
// size-1 characters), or moved to the start of path when out is null.
// Returns the result.
char* FileNamePart(char* path, char* out, int size);

// Appends as much of text as fits into buffer of size bytes, always
// terminated. Returns the end of the buffer's text.
char* AppendBounded(char* buffer, const char* text, int size);

// Copies text to position without passing bufferStart + bufferSize
// (terminator included). Returns the new terminator position; a position
// outside the buffer is returned unchanged and nothing is written.
char* CopyAdvance(char* bufferStart, char* position, const char* text, int bufferSize);

// First place of pattern in text, ignoring ASCII case; null when none.
const char* FindNoCase(const char* text, const char* pattern);
char* FindNoCase(char* text, const char* pattern);
// The same search through the upper-case table, for the interest-group index.
const char* FindTextNoCase(const char* text, const char* pattern);

// The value of the first header line beginning with name (ignoring case; the
// caller includes the ':'), after the name and its following blanks, up to
// the line end, at most size-1 characters. The search stops at an empty line
// or at the third line without ':'. False (and out empty) when not found.
bool GetHeaderValue(const char* headers, const char* name, char* out, int size);

// Letters, digits and # $ % & * + , - . / : ; = ? @ _ ~
bool IsAddressChar(char c);

// Exactly one '@', not the first character, with a '.' somewhere after it.
bool LooksLikeEmailAddress(const char* text);

// The e-mail address of a From line, at most size-1 characters. Returns the
// position of its '@' in from, or null (and out empty) when there is none.
const char* ExtractEmailAddress(const char* from, char* out, int size);

// The display name of a From line: the text before the address, else a name
// after it (in parentheses or quotes), else the address; empty without one.
void ExtractSenderName(const char* from, char* out, int size);
