#pragma once
// Quoted-printable text lines.

// Decodes one line into out (size bytes, terminated); at most size - 2 characters
// of the line are produced. A line ending in '=' (after trailing blanks) is a soft
// break and gets no line end; other lines end with "\n" after those characters.
// Returns the characters produced, the line end included.
int DecodeQpLine(const char* line, char* out, int size);
