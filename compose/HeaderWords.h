#pragma once
// Header values that hold bytes above 127 (the composer's text is UTF-8) go
// out as encoded words, "=?UTF-8?B?...?=": a header line carries 7-bit bytes
// only. Values without such a byte are never touched, so plain text goes out
// byte for byte as it always did.
//
// The words are at most 75 characters, a UTF-8 character is never split
// between two of them, and a line is folded ("\r\n ") before a word that
// would take it past 78 characters. Readers drop the blank or fold between two
// encoded words; a blank between a word and plain text stays.
//
// Values reach here one line each: the caller has already made CR, LF and NUL
// blanks.
#include <cstddef>
#include <string>

// True when text holds a byte above 127.
bool HasEightBitBytes(const char* text, size_t length);
inline bool HasEightBitBytes(const std::string& text) { return HasEightBitBytes(text.data(), text.size()); }

enum class HeaderWordUse
{
    Text,    // unstructured (Subject, Organization): from the first to the last blank-separated
             // word holding a byte above 127 is encoded, the plain words around it stay
    Phrase,  // a display name: encoded whole, so its commas, quotes and '<' stay inside the words
};

// text as it goes on a header line after column characters (the name, its
// colon and blank). Returned unchanged without a byte above 127. A text that
// is not valid UTF-8 is read as Windows-1252, so the words always hold UTF-8.
std::string EncodeHeaderWords(const std::string& text, size_t column, HeaderWordUse use);

// A mailbox whose display name holds a byte above 127: the name's encoded
// words, then angleAddress ("<a@b.example>") after a blank, or on a line of
// its own when it would pass 78 characters. column as for EncodeHeaderWords.
std::string EncodedMailbox(const std::string& name, const std::string& angleAddress, size_t column);

// An address value as the user typed it ("a@b.example", "Name <a@b.example>",
// "\"Name\" <a@b.example>"): a display name before '<' holding a byte above
// 127 goes out as encoded words (its quotes dropped); anything else is
// returned unchanged.
std::string EncodeAddressValue(const std::string& value, size_t column);
