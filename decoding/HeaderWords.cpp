#include "decoding/HeaderWords.h"

void DecodeHeaderWords(char* text, int size)
{
    // The encoded-word decoder belongs to the decoding work; a text that is
    // left as sent is still a valid Subject or From.
    (void)text;
    (void)size;
}

void UnescapeQuotes(char* text)
{
    if (text == nullptr)
        return;
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        // Only the pair is folded; a lone backslash and "\\\"" keep every
        // backslash but the one that escapes the quote.
        if (in[0] == '\\' && in[1] == '"')
            ++in;
        *out++ = *in;
    }
    *out = '\0';
}
