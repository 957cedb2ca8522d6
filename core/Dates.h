#pragma once
// Time values: seconds (with milliseconds as fractions) since the start of
// 1 January of year 0, local or UTC. 0 or less means "no date".

// The current local or UTC time value, with milliseconds.
double GetLocalNow();
double GetUtcNow();
// Formats x with the program's own % codes; returns the end of the text written.
char* FormatDate(char* out, const char* format, double x);
