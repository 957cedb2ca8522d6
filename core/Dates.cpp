/*
 * Converts between time values, calendar fields and text, and supplies the current time. On the
 * way out a value is rounded to whole seconds, split into day number and second of the day by
 * SplitTime, and printed piece by piece through Put. On the way in a Cursor walks over the text,
 * the fields read go through DateTimeToSeconds, and a parsed zone offset is taken off before
 * UtcToLocal makes the result local. The shared state held here is one atomic pointer to the clock
 * source; the local zone rules come from the C library.
 */
#include "core/Dates.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Day numbers count from 1 January of year 0 while the two civil-calendar functions count from
// 1970, so UnixEpochDay has to be added or subtracted wherever a value crosses between them.
constexpr int64_t SecondsPerDay = 86400;
// Day number of 1 January 1970.
constexpr int64_t UnixEpochDay = 719527;
// Larger values are held here so that every field fits an int (about year 31,000,000).
constexpr double MaxTimeValue = 1e15;

const char* const DayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const MonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
// The header forms use these exact three-letter tables.
const char* const DayAbbrevs[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthAbbrevs[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Parsed words are turned to upper case and compared with this table, which makes the match
// independent of the case in the text. Its order must stay that of MonthAbbrevs, because the index
// plus one is the month number.
const char* const MonthAbbrevsUpper[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// A value in year 0 has no month; this keeps the width of an abbreviation.
const char* const NoMonthName = "---";

// The 0-based day of the year on which each month starts. The thirteenth entry, 365, is what stops
// the month search in FieldsOfDay for a day in December.
constexpr int CommonYearMonthStarts[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

struct ZoneName
{
    const char* name;
    // Hours and minutes are packed as decimal digits, not as a count of minutes: 930 is 9 h 30
    // min, which ReadZone turns into 34,200 seconds.
    int offset;  // ±hhmm
};
// Searched in this order. Daylight names are one hour ahead of their standard names.
constexpr ZoneName ZoneTable[] = {
    {"GMT", 0},    {"UT", 0},       {"EST", -500},  {"EDT", -400},  {"CST", -600},  {"CDT", -500}, {"MST", -700},
    {"MDT", -600}, {"PST", -800},   {"PDT", -700},  {"HST", -1100}, {"HDT", -900},  {"JST", 900},  {"JDT", 1000},
    {"AST", 900},  {"ADT", 1000},   {"NZST", 1200}, {"NZDT", 1300}, {"MET", 100},   {"CET", 100},  {"EET", 200},
    {"UTC", 0},    {"AHST", -1000}, {"WAT", -100},  {"BST", 100},   {"CEST", 200},  {"WAST", 700}, {"WADT", 800},
    {"CCT", 800},  {"CAST", 930},   {"EAST", 1000}, {"CADT", 1030}, {"EADT", 1100},
};
static_assert(sizeof(ZoneTable) / sizeof(ZoneTable[0]) == 33);

// Days from 1 January 1970 in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // The year is counted from March, which puts the leap day at its very end, so month lengths
    // need no leap-year case. January and February therefore belong to the year before.
    y -= m <= 2;
    // Integer division truncates toward zero; subtracting 399 first makes it round down for
    // negative years, which keeps yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The month term gives the days before each month of a year starting in March: 0 for March, 31
    // for April, 61 for May. January is month 10 of that count and gives 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146,097 days. For 1 January 1970 the year becomes 1969, era 4, yoe
    // 369 and doe 135,080; 584,388 + 135,080 - 719,468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same eras and the same year starting in March. Day 0
// gives era 4, yoe 369, doy 306 and mp 10, which is 1 January, and the final step moves the year
// from 1969 to 1970.
void CivilFromDays(int64_t z, int64_t* year, int* month, int* day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146,096 - 100 + 4 - 1 = 145,999 yields year 399, where 146,000 would yield 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

// Calendar fields of a day number. Year 0 counts 365 days; from year 1 on the day
// numbers line up with the proleptic Gregorian calendar.
struct DayFields
{
    int year = 0;
    int month = 0;
    int day = 0;
    // Counted from 0, so 1 January is 0.
    int dayOfYear = 0;
};

// The day number must not be negative; callers reach this only with values made from x > 0 or from
// a zero total.
DayFields FieldsOfDay(int64_t dayNumber)
{
    DayFields f;
    // The Gregorian rule run backwards would make year 0 a leap year of 366 days, so its 365 days
    // are looked up in the common-year table instead. Day 59 passes the starts 31 and 59 and
    // becomes 1 March.
    if (dayNumber < 365) {
        f.dayOfYear = static_cast<int>(dayNumber);
        int m = 0;
        while (CommonYearMonthStarts[m + 1] <= f.dayOfYear)
            ++m;
        f.month = m + 1;
        f.day = f.dayOfYear - CommonYearMonthStarts[m] + 1;
        return f;
    }
    int64_t year = 0;
    CivilFromDays(dayNumber - UnixEpochDay, &year, &f.month, &f.day);
    f.year = static_cast<int>(year);
    // Subtracting the day number of 1 January of the same year leaves the 0-based position: 1
    // February 1970 is 719,558 - 719,527 = 31.
    f.dayOfYear = static_cast<int>(dayNumber - (DaysFromCivil(year, 1, 1) + UnixEpochDay));
    return f;
}

// Every field of a time value, all from one rounding to whole seconds (x + 0.49),
// so the date and the time of day can never disagree. No date (x <= 0) gives zeros.
struct TimeFields : DayFields
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Stays at 1 when there is no date, so that FormatDate can index the day names with weekday -
    // 1 without a check of its own.
    int weekday = 1;  // 1..7, Sunday first
};

int64_t RoundedSeconds(double x)
{
    // Written as a negated comparison so that NaN also ends here; casting NaN to an integer would
    // be undefined.
    if (!(x > 0))
        return 0;
    if (x > MaxTimeValue)
        x = MaxTimeValue;
    // A fraction of one half still rounds down: 10.5 gives floor(10.99) = 10, while 10.6 gives
    // floor(11.09) = 11.
    return static_cast<int64_t>(std::floor(x + 0.49));
}

// Rounds once, then derives date and time of day from that one total. Rounding 23:59:59.9 thus
// carries into the next day as a whole, instead of showing 00:00:00 on the old date.
TimeFields SplitTime(double x)
{
    TimeFields t;
    const int64_t total = RoundedSeconds(x);
    if (!(x > 0))
        return t;
    const int64_t dayNumber = total / SecondsPerDay;
    const int secondOfDay = static_cast<int>(total % SecondsPerDay);
    static_cast<DayFields&>(t) = FieldsOfDay(dayNumber);
    t.hour = secondOfDay / 3600;
    t.minute = secondOfDay / 60 % 60;
    t.second = secondOfDay % 60;
    // Day 0 counts as a Sunday. Day 719,527 leaves 4 when divided by 7, which gives 5, Thursday,
    // the weekday of 1 January 1970.
    t.weekday = static_cast<int>(dayNumber % 7) + 1;
    return t;
}

// Offset of local time from UTC in seconds at the given UTC instant.
long OffsetAtUtc(double unixSeconds)
{
    // Rounds down rather than toward zero, so an instant shortly before 1970, such as -0.5, is
    // looked up in its own second, -1.
    const time_t t = static_cast<time_t>(std::floor(unixSeconds));
    tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    // Includes daylight saving when it is in force at that instant, because localtime_r has
    // already applied the zone rules.
    return local.tm_gmtoff;
}

// These tests compare plain ASCII ranges. Unlike the ctype functions they do not depend on the
// locale and accept a negative char, which header text with bytes above 127 can contain.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A bounded view of the text being parsed.
struct Cursor
{
    const char* p;
    const char* end;

    bool AtEnd() const { return p >= end; }
    // The end reads as '\0', which is no digit, letter, blank or sign, so callers can test the
    // next character without a separate check for the end.
    char Peek() const { return p < end ? *p : '\0'; }
    void SkipBlanks()
    {
        while (p < end && IsBlank(*p))
            ++p;
    }
    // Leading digits as a number; false when there are none. Long runs saturate
    // so that they fail the range checks instead of overflowing.
    bool ReadNumber(int* value, int* digits = nullptr)
    {
        long long v = 0;
        int n = 0;
        while (p < end && IsDigit(*p)) {
            // Once v has nine digits further ones are consumed but not added, so the result is at
            // most 999,999,999 and fits an int. The digit count keeps growing, which lets ReadZone
            // refuse long runs.
            if (v < 100000000)
                v = v * 10 + (*p - '0');
            ++p;
            ++n;
        }
        if (digits)
            *digits = n;
        *value = static_cast<int>(v);
        return n > 0;
    }
};

// Text bounds with trailing blanks removed.
Cursor Trimmed(const char* text)
{
    // The view points into the caller's text and copies nothing, so the text must outlive the
    // cursor.
    Cursor c{text, text + std::strlen(text)};
    while (c.end > c.p && IsBlank(c.end[-1]))
        --c.end;
    return c;
}

// hh, then optional :mm and :ss; hours at most 24, minutes and seconds at most 60.
bool ReadClock(Cursor& c, int* hour, int* minute, int* second)
{
    *minute = *second = 0;
    c.SkipBlanks();
    // The hour is required: text that ends after the date fails here and the parsers fall back to
    // their default. Hour 24 and minute or second 60 are let through, and the addition in
    // DateTimeToSeconds carries them into the next day, hour or minute.
    if (!c.ReadNumber(hour) || *hour > 24)
        return false;
    if (c.Peek() == ':') {
        ++c.p;
        if (!c.ReadNumber(minute) || *minute > 60)
            return false;
        if (c.Peek() == ':') {
            ++c.p;
            if (!c.ReadNumber(second) || *second > 60)
                return false;
        }
    }
    return true;
}

// Offset of the zone east of UTC in seconds: ±hhmm or a name of the table. A missing
// or unknown zone is UTC.
int ReadZone(Cursor& c)
{
    c.SkipBlanks();
    int sign = 1;
    // The sign is read on a copy. The caller's cursor moves past it only when a digit follows; a
    // sign before anything else stays unread, so the name loop finds no letters and the zone
    // counts as UTC.
    Cursor z = c;
    if (z.Peek() == '+' || z.Peek() == '-') {
        sign = z.Peek() == '-' ? -1 : 1;
        ++z.p;
    }
    if (IsDigit(z.Peek())) {
        int value = 0;
        int digits = 0;
        z.ReadNumber(&value, &digits);
        c = z;
        if (digits > 4)
            return 0;
        // The digits are hours and minutes, not a number of minutes: "-0530" reads as 530 and
        // gives -(5 * 3600 + 30 * 60) = -19,800.
        return sign * ((value / 100) * 3600 + (value % 100) * 60);
    }
    char name[8];
    size_t n = 0;
    // Counts the letters past the size of the buffer without storing them, so a word of eight or
    // more is recognised as too long instead of being cut to something that might match.
    while (!c.AtEnd() && IsLetter(c.Peek())) {
        if (n < sizeof(name) - 1)
            name[n] = ToUpper(c.Peek());
        ++n;
        ++c.p;
    }
    if (n == 0 || n >= sizeof(name))
        return 0;
    name[n] = '\0';
    for (const ZoneName& zone : ZoneTable) {
        if (std::strcmp(zone.name, name) == 0) {
            // Hours and minutes are split from the absolute value and the sign is put back
            // afterwards: EST, -500, becomes 5 * 3600 and then -18,000.
            const int hhmm = zone.offset < 0 ? -zone.offset : zone.offset;
            const int seconds = (hhmm / 100) * 3600 + (hhmm % 100) * 60;
            return zone.offset < 0 ? -seconds : seconds;
        }
    }
    return 0;
}

// A default of 0 is resolved here, at the start of a parse, so later failure paths can return the
// value as it is.
double DefaultDate(double defaultValue) { return defaultValue == 0 ? GetLocalNow() - 21600.0 : defaultValue; }

// Calendar fields read in a zone, as a local time value.
double LocalFromZoned(int year, int month, int day, int hour, int minute, int second, int zoneOffset)
{
    // A zone east of UTC is ahead of it, so its offset is subtracted: 14:03:11 at -0500 is
    // 14:03:11 + 18,000 seconds = 19:03:11 UTC.
    const double utc = DateTimeToSeconds(year, month, day, hour, minute, second) - zoneOffset;
    return UtcToLocal(utc);
}

// Appends one formatted piece and returns the position of its terminating zero, where the next
// piece starts. It cannot know the size of out, so the caller's buffer must hold the whole text
// and the terminator.
__attribute__((format(printf, 2, 3))) char* Put(char* out, const char* format, ...)
{
    // Every piece FormatDate writes is short: numbers are bounded by SplitTime.
    char piece[96];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    if (n >= static_cast<int>(sizeof(piece)))
        n = sizeof(piece) - 1;
    std::memcpy(out, piece, static_cast<size_t>(n));
    out[n] = '\0';
    return out + n;
}

}  // namespace

double DateToSeconds(int year, int month, int day)
{
    // Year 0 is refused too, which keeps 0 free to mean "no date".
    if (year <= 0 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    // The days are added to the first of the month, so 31 February 2009 becomes 3 March. For 1
    // January 1970 the sum is 719,527, or 62,167,132,800 seconds.
    const int64_t dayNumber = DaysFromCivil(year, month, 1) + UnixEpochDay + (day - 1);
    return static_cast<double>(dayNumber) * SecondsPerDay;
}

double DateTimeToSeconds(int year, int month, int day, int hour, int minute, int second)
{
    // A refused date adds 0, which leaves the bare time of day: 14:03:11 alone gives 50,591, a
    // value inside year 0.
    return DateToSeconds(year, month, day) + hour * 3600.0 + minute * 60.0 + second;
}

void SecondsToYearDay(double x, int* year, int* dayOfYear)
{
    const TimeFields t = SplitTime(x);
    *year = t.year;
    *dayOfYear = t.dayOfYear;
}

void SecondsToDate(double x, int* year, int* month, int* day)
{
    const TimeFields t = SplitTime(x);
    *year = t.year;
    *month = t.month;
    *day = t.day;
}

namespace {
// Atomic because SetUtcClockSource may swap the pointer while another thread is asking for the
// time; GetUtcNow loads it once and then calls that same copy.
std::atomic<UtcClockSource> g_clockSource{nullptr};
}

void SetUtcClockSource(UtcClockSource source) { g_clockSource.store(source); }

double GetUtcNow()
{
    if (UtcClockSource source = g_clockSource.load())
        return source();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The integer division drops everything below a millisecond: 123,999,999 ns count as 123 ms
    // and add 0.123.
    return UnixEpochSeconds + static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000000) / 1000.0;
}

double GetLocalNow() { return UtcToLocal(GetUtcNow()); }

double UtcToLocal(double x)
{
    if (!(x > 0))
        return x;
    return x + static_cast<double>(OffsetAtUtc(x - UnixEpochSeconds));
}

double LocalToUtc(double x)
{
    if (!(x > 0))
        return x;
    if (x > MaxTimeValue)
        x = MaxTimeValue;
    // Unlike SplitTime this cuts the fraction off instead of rounding it, since the fraction is
    // added back unchanged after the conversion.
    const double whole = std::floor(x);
    const int64_t seconds = static_cast<int64_t>(whole);
    const DayFields d = FieldsOfDay(seconds / SecondsPerDay);
    const int secondOfDay = static_cast<int>(seconds % SecondsPerDay);
    tm local{};
    // mktime takes the year less 1900 and the month from 0.
    local.tm_year = d.year - 1900;
    local.tm_mon = d.month - 1;
    local.tm_mday = d.day;
    local.tm_hour = secondOfDay / 3600;
    local.tm_min = secondOfDay / 60 % 60;
    local.tm_sec = secondOfDay % 60;
    local.tm_isdst = -1;  // let the zone rules decide, also across a change
    // mktime returns -1 on failure, but -1 is also the correct answer for the last second of 1969
    // in UTC. Clearing errno first lets the check below tell the two apart.
    errno = 0;
    const time_t utc = mktime(&local);
    if (utc == static_cast<time_t>(-1) && errno != 0) {
        // Out of the system's range: the offset at the same wall-clock reading read as UTC.
        return x - static_cast<double>(OffsetAtUtc(whole - UnixEpochSeconds));
    }
    // mktime has already returned Unix time, so only the epoch and the fraction cut off above are
    // added.
    return UnixEpochSeconds + static_cast<double>(utc) + (x - whole);
}

double FileTimeToSeconds(const timespec& fileTime) { return UnixEpochSeconds + static_cast<double>(fileTime.tv_sec); }

double UnixToSeconds(int64_t seconds, bool keepUtc)
{
    const double x = UnixEpochSeconds + static_cast<double>(seconds);
    return keepUtc ? x : UtcToLocal(x);
}

char* FormatUnixSeconds(double x, char* out, bool fromLocal)
{
    if (fromLocal)
        x = LocalToUtc(x);
    double unixSeconds = x - UnixEpochSeconds;
    // Catches NaN as well as dates before 1970. Together with the upper limit, which prints as 16
    // digits, this keeps the text within the 24 bytes promised to callers.
    if (!(unixSeconds >= 0))
        unixSeconds = 0;
    if (unixSeconds > MaxTimeValue)
        unixSeconds = MaxTimeValue;
    return Put(out, "%.0lf", unixSeconds);
}

char* FormatCompactDate(double x, char* out)
{
    const TimeFields t = SplitTime(x);
    return Put(out, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

double ParseCompactDate(const char* text)
{
    if (!text)
        return 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The widths cut the unbroken digits into fields. Fields missing from a short text keep their
    // 0, so "20090105" is midnight of that day, while "2009" alone has month 0 and yields 0.
    std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second);
    return DateTimeToSeconds(year, month, day, hour, minute, second);
}

int MonthFromAbbrev(const char* text)
{
    if (!text)
        return 0;
    for (int m = 0; m < 12; ++m) {
        int i = 0;
        // A text shorter than three characters fails on its terminating zero, so nothing behind it
        // is read.
        while (i < 3 && ToUpper(text[i]) == MonthAbbrevsUpper[m][i])
            ++i;
        if (i == 3)
            return m + 1;
    }
    return 0;
}

char* GetDayName(int weekday, char* out)
{
    // The longest names, "Wednesday" and "September", have nine letters, hence the ten bytes asked
    // of the caller.
    std::strcpy(out, weekday >= 1 && weekday <= 7 ? DayNames[weekday - 1] : "");
    return out;
}

char* GetMonthName(int month, char* out)
{
    std::strcpy(out, month >= 1 && month <= 12 ? MonthNames[month - 1] : "");
    return out;
}

char* FormatDate(char* out, const char* format, double x)
{
    const TimeFields t = SplitTime(x);
    // Guards the month tables: without a date the month can be 0, and month - 1 would index before
    // their start.
    const bool hasDate = t.year != 0;
    const char* monthName = hasDate ? MonthNames[t.month - 1] : NoMonthName;
    const char* monthAbbrev = hasDate ? MonthAbbrevs[t.month - 1] : NoMonthName;
    const char* dayName = DayNames[t.weekday - 1];
    const char* dayAbbrev = DayAbbrevs[t.weekday - 1];
    const int year2 = t.year % 100;
    // Values are built from whole milliseconds; rounding keeps .123 from reading as 122.
    const int milliseconds =
        static_cast<int>(std::floor(std::fmod((x > 0 ? std::fmin(x, MaxTimeValue) : 0) * 1000.0 + 0.5, 1000.0)));

    *out = '\0';
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            *out++ = *f;
            *out = '\0';
            continue;
        }
        const char code = *++f;
        // A lone '%' at the end of the format is dropped. Leaving the loop here matters, since its
        // own increment would step past the terminating zero.
        if (code == '\0')
            break;
        switch (code) {
        case '%': out = Put(out, "%%"); break;
        case 'A': out = Put(out, "%s", dayName); break;
        case 'B': out = Put(out, "%s", monthName); break;
        case 'a': out = Put(out, "%s", dayAbbrev); break;
        case 'b': out = Put(out, "%s", monthAbbrev); break;
        case 'c':
            out = Put(out, "%s %2d %02d:%02d:%02d %4d", monthAbbrev, t.day, t.hour, t.minute, t.second, t.year);
            break;
        case 'd': out = Put(out, "%d", t.day); break;
        // The four codes share the date part; 'E' and 'F' then add the time.
        case 'E':
        case 'F':
        case 'e':
        case 'f':
            if (hasDate)
                out = Put(out, "%02d/%02d/%02d", t.month, t.day, year2);
            else
                out = Put(out, "00/00/00");
            if (code == 'E' || code == 'F')
                out = Put(out, " %02d:%02d", t.hour, t.minute);
            break;
        case 'H': out = Put(out, "%d", t.hour); break;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        case 'I': out = Put(out, "%d", t.hour % 12 == 0 ? 12 : t.hour % 12); break;
        case 'M': out = Put(out, "%d", t.minute); break;
        case 'S': out = Put(out, "%d", t.second); break;
        case 'N':
            if (hasDate)
                out = Put(out, "%02d%02d%02d", year2, t.month, t.day);
            else
                out = Put(out, "000000");
            out = Put(out, " %02d%02d%02d", t.hour, t.minute, t.second);
            break;
        case 'Q': {
            char date[40];
            if (hasDate)
                std::snprintf(date, sizeof(date), "%02d-%02d-%04d", t.month, t.day, t.year);
            else
                std::snprintf(date, sizeof(date), "00-00-0000");
            out = Put(out, "%10s %02d:%02d:%02d", date, t.hour, t.minute, t.second);
            break;
        }
        case 'X': out = Put(out, "%02d:%02d:%02d", t.hour, t.minute, t.second); break;
        case 'h': out = Put(out, "%02d:%02d", t.hour, t.minute); break;
        case 'Y': out = Put(out, "%d", t.year); break;
        case 'y': out = Put(out, "%02d", year2); break;
        case 'j': out = Put(out, "%d", t.dayOfYear); break;
        case 'm': out = Put(out, "%d", t.month); break;
        case 'p': out = Put(out, "%s", t.hour < 12 ? "AM" : "PM"); break;
        case 't': out = Put(out, "%03d", milliseconds); break;
        case 'u':
            out = Put(out, "%s, %d %s %d %2.2d:%2.2d:%2.2d", dayAbbrev, t.day, monthAbbrev, t.year, t.hour, t.minute,
                      t.second);
            break;
        case 'w': out = Put(out, "%d", t.weekday); break;
        case 'x': out = Put(out, "%s %d, %4d", monthAbbrev, t.day, t.year); break;
        case 'Z': out = Put(out, "%2d-%s-%04d %02d:%02d", t.day, monthAbbrev, t.year, t.hour, t.minute); break;
        case 'z': out = Put(out, "%2d-%s-%04d", t.day, monthAbbrev, t.year); break;
        // An unknown code is written as its bare character, without the '%'.
        default:
            *out++ = code;
            *out = '\0';
            break;
        }
    }
    return out;
}

double ParseRfc822Date(const char* text, double defaultValue)
{
    defaultValue = DefaultDate(defaultValue);
    if (!text)
        return defaultValue;
    Cursor c = Trimmed(text);
    // Skips to the first digit, so the weekday is ignored, whether it is present, missing or
    // wrong.
    while (!c.AtEnd() && !IsDigit(c.Peek()))
        ++c.p;
    if (c.AtEnd())
        return defaultValue;

    int day = 0;
    if (!c.ReadNumber(&day) || day < 1 || day > 31)
        return defaultValue;

    c.SkipBlanks();
    char word[10];
    size_t n = 0;
    while (!c.AtEnd() && !IsBlank(c.Peek())) {
        if (n < sizeof(word) - 1)
            word[n] = ToUpper(c.Peek());
        ++n;
        ++c.p;
    }
    // Too long a word is refused before the terminator is written, which would otherwise land
    // outside the buffer. The comparison below takes the three-letter form alone; "January" gives
    // the default.
    if (n == 0 || n >= sizeof(word))
        return defaultValue;
    word[n] = '\0';
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (std::strcmp(word, MonthAbbrevsUpper[m]) == 0)
            month = m + 1;
    }
    if (month == 0)
        return defaultValue;

    c.SkipBlanks();
    int year = 0;
    if (!c.ReadNumber(&year))
        return defaultValue;
    // Two-digit years split at 70: 09 becomes 2009 and 98 becomes 1998. The range check that
    // follows still turns away 51 to 79, which become 2051 to 2069 and 1970 to 1979, and
    // three-digit years such as 109.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    if (year < 1980 || year > 2050)
        return defaultValue;

    int hour = 0, minute = 0, second = 0;
    if (!ReadClock(c, &hour, &minute, &second))
        return defaultValue;
    const int zone = ReadZone(c);
    return LocalFromZoned(year, month, day, hour, minute, second, zone);
}

// Decides which form the text has, then reads the numeric form itself or hands the rest to
// ParseRfc822Date. Passing c.p on works because it points into the caller's zero-terminated text.
double ParseNewsDate(const char* text, double defaultValue)
{
    defaultValue = DefaultDate(defaultValue);
    if (!text)
        return defaultValue;
    Cursor c = Trimmed(text);
    c.SkipBlanks();
    // Drops a leading weekday such as "Mon, ", so the tests below start at the date itself.
    if (c.end - c.p >= 4 && IsLetter(c.p[0]) && c.p[3] == ',') {
        while (!c.AtEnd() && !IsDigit(c.Peek()))
            ++c.p;
    }

    // "5 Jan 2009 ...": a short first word and a word of letters after it.
    const char* wordEnd = c.p;
    while (wordEnd < c.end && !IsBlank(*wordEnd))
        ++wordEnd;
    const char* next = wordEnd;
    while (next < c.end && IsBlank(*next))
        ++next;
    // This test has to come before the search for '-' or '/': a header date with the zone "-0500"
    // contains a '-' and would otherwise be read as year-month-day.
    if (wordEnd > c.p && wordEnd - c.p <= 2 && next < c.end && IsLetter(*next))
        return ParseRfc822Date(c.p, defaultValue);

    bool numericDate = false;
    for (const char* q = c.p; q < c.end; ++q)
        numericDate = numericDate || *q == '/' || *q == '-';
    // Overview dates in no known form count as six hours old, whatever the
    // caller's default.
    if (!numericDate)
        return ParseRfc822Date(c.p, 0);

    // year-month-day, the year as written.
    auto separator = [&c]() {
        if (c.Peek() != ' ' && c.Peek() != '-' && c.Peek() != '/')
            return false;
        ++c.p;
        return true;
    };
    int year = 0, month = 0, day = 0;
    if (!c.ReadNumber(&year) || year < 1 || !separator())
        return defaultValue;
    if (!c.ReadNumber(&month) || month < 1 || month > 12 || !separator())
        return defaultValue;
    if (!c.ReadNumber(&day) || day < 1 || day > 31)
        return defaultValue;
    int hour = 0, minute = 0, second = 0;
    if (!ReadClock(c, &hour, &minute, &second))
        return defaultValue;
    const int zone = ReadZone(c);
    return LocalFromZoned(year, month, day, hour, minute, second, zone);
}
