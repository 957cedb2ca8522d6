#pragma once
// Header texts of overview lines as the storage layer cleans them before
// storing: encoded words in Subject and From, and escaped quotes in From.
#include <cstddef>

// Decodes the encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") of a
// header text in place; the text is read up to its end or size characters and
// the result is cut to size - 1 characters. Bytes are kept as 8-bit text: no
// character set is converted. Blanks and folding between two encoded words
// are dropped (a long text goes out split into several words); beside plain
// text they stay. When a word was decoded, control characters of the result
// become blanks.
void DecodeHeaderWords(char* text, int size);
// Replaces every backslash followed by a double quote by the double quote
// alone, in place. A null text does nothing.
void UnescapeQuotes(char* text);
