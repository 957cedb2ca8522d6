#pragma once
// Header texts of overview lines as the storage layer cleans them before
// storing: encoded words in Subject and From, and escaped quotes in From.
#include <cstddef>

// Decodes the encoded words ("=?charset?B|Q?...?=") of a header text in place,
// never writing past size bytes. Until the decoder arrives the text stays as
// it is.
void DecodeHeaderWords(char* text, int size);
// Replaces every backslash followed by a double quote by the double quote
// alone, in place. A null text does nothing.
void UnescapeQuotes(char* text);
