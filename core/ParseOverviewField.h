#pragma once
// One field of an overview (XOVER) line.

// Copies field n (0-based, separated by tabs) of line into buffer, cut to
// size - 1 characters and terminated; an empty text when the line has fewer
// fields. Returns buffer. A size below 1 writes nothing.
char* ParseOverviewField(const char* line, char* buffer, int size, int n);
