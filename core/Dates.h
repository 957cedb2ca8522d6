#pragma once
// Time values: seconds (with milliseconds as fractions) since the start of
// 1 January of year 0, local or UTC. 0 or less means "no date".
//
// Day 0 is 1 January of year 0. Year 0 is a common year of 365 days and every
// later year follows the Gregorian rule, so 1 January 1970 is day 719,527. A
// positive value inside year 0 carries a time of day but no date.
#include <cstdint>
#include <ctime>

// Seconds from day 0 to the Unix epoch.
constexpr double UnixEpochSeconds = 719527.0 * 86400.0;

// Midnight starting that day; 0 when year <= 0, month outside 1..12 or day
// outside 1..31. Days past the end of the month run on into the next one.
double DateToSeconds(int year, int month, int day);
// DateToSeconds plus the seconds of the day.
double DateTimeToSeconds(int year, int month, int day, int hour, int minute, int second);
// The day ⌊(x + 0.49) / 86,400⌋ as its year and 0-based day of that year; both 0 when x <= 0.
void SecondsToYearDay(double x, int* year, int* dayOfYear);
// Year, month 1..12 and day 1..31 of x; all 0 when x <= 0.
void SecondsToDate(double x, int* year, int* month, int* day);

// The current local or UTC time value, with milliseconds. Every "now" of the
// program comes from here.
double GetLocalNow();
double GetUtcNow();
// Replaces the system clock as the source of GetUtcNow (and so GetLocalNow);
// null restores the system clock. Tests use it to fix or step time.
using UtcClockSource = double (*)();
void SetUtcClockSource(UtcClockSource source);
// Each conversion uses the offset from UTC in force at the instant converted, so
// dates on either side of a daylight-saving change show their own local time.
// In the repeated hour of a change LocalToUtc picks one of the two instants;
// values <= 0 ("no date") are returned unchanged.
double LocalToUtc(double x);
double UtcToLocal(double x);

// UTC time value of a file time, whole seconds.
double FileTimeToSeconds(const timespec& fileTime);
// The time value of Unix seconds, turned to local time unless keepUtc is true.
double UnixToSeconds(int64_t seconds, bool keepUtc);
// Unix seconds of x as decimal text (after LocalToUtc when fromLocal is true); "0" for
// dates before 1970. Returns the end of the text; out holds at least 24 bytes.
char* FormatUnixSeconds(double x, char* out, bool fromLocal);

// "YYYYMMDDhhmmss", the form stored in the SQL databases; out holds at least 15 bytes
// (more for years past 9999). Returns the end of the text.
char* FormatCompactDate(double x, char* out);
// The reverse of FormatCompactDate; 0 for a null text.
double ParseCompactDate(const char* text);

// "Jan".."Dec" in any case (the first three characters of text) to 1..12; 0 when unknown.
int MonthFromAbbrev(const char* text);
// Full names of weekday 1..7 (Sunday first) and month 1..12; an empty text outside the
// range. out holds at least 10 bytes; returns out.
char* GetDayName(int weekday, char* out);
char* GetMonthName(int month, char* out);

// Formats x with the program's own % codes; returns the end of the text written.
// Every field comes from x rounded once to whole seconds (x + 0.49). In year 0, which
// carries no date, the numeric date forms show zeros and month names show "---".
char* FormatDate(char* out, const char* format, double x);

// A Date header ("Mon, 05 Jan 2009 14:03:11 -0500") as a local time value. Any
// failure returns defaultValue; a defaultValue of 0 stands for now minus six hours.
double ParseRfc822Date(const char* text, double defaultValue);
// The date forms news servers send in overview lines: the header form above, or
// "year-month-day hh:mm:ss" with '-', '/' or a blank between the date fields.
double ParseNewsDate(const char* text, double defaultValue);
