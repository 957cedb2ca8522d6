// Date tests run twice: under TZ=UTC and under TZ=America/New_York. Expectations that
// depend on the zone are written out for both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "core/Dates.h"
#include "core/tests/OutsideTools.h"

namespace {

// The zones the expectations are written for. Other stands for the rest, including an unset TZ.
enum class Zone
{
    Utc,
    NewYork,
    Other
};

// Judges by the text of TZ alone, with or without the leading colon that POSIX allows. Another
// name for the same rules, such as EST5EDT, counts as Other.
Zone CurrentZone()
{
    const char* tz = std::getenv("TZ");
    if (!tz)
        return Zone::Other;
    if (std::strcmp(tz, "UTC") == 0 || std::strcmp(tz, ":UTC") == 0)
        return Zone::Utc;
    if (std::strcmp(tz, "America/New_York") == 0 || std::strcmp(tz, ":America/New_York") == 0)
        return Zone::NewYork;
    return Zone::Other;
}

// The zone file TZ=America/New_York names (tzdata). Without it the C library
// quietly runs in UTC, and every New York expectation would fail for a reason
// that is not the program's.
std::string NewYorkZoneFile()
{
    // An empty TZDIR is treated like an unset one. The pointer is tested before it is read, as
    // getenv returns null for an unset variable.
    const char* folder = std::getenv("TZDIR");
    return std::string(folder && *folder ? folder : "/usr/share/zoneinfo") + "/America/New_York";
}

// Only New York needs a file here, so each other zone passes without a look at the disk.
bool ZoneFilePresent() { return CurrentZone() != Zone::NewYork || access(NewYorkZoneFile().c_str(), R_OK) == 0; }

// Tests whose expectations are written out for the two zones only.
#define REQUIRE_KNOWN_ZONE()                                                                                           \
    REQUIRE_CONDITION(CurrentZone() != Zone::Other && ZoneFilePresent(),                                               \
                      "TZ=UTC, or TZ=America/New_York with its zone file "                                             \
                          << NewYorkZoneFile() << " (TZ is " << (std::getenv("TZ") ? std::getenv("TZ") : "unset")      \
                          << ")")

// The literal one of two expectations for the zone the test runs in.
const char* ForZone(const char* utc, const char* newYork) { return CurrentZone() == Zone::Utc ? utc : newYork; }

// Besides returning the text, this checks on each call that FormatDate returns a pointer to the
// terminating zero, on which callers that append more text depend. The result must fit the 256
// bytes.
std::string Format(const char* format, double x)
{
    char out[256];
    char* end = FormatDate(out, format, x);
    EXPECT_EQ(end, out + std::strlen(out)) << format;
    return out;
}

// Month, day, year and time to the second, in one string. Failures become readable, but fractions
// are rounded away, so exact checks compare the doubles instead.
std::string Q(double x) { return Format("%Q", x); }

// No zone is applied. The name only marks a reading that the test means as UTC.
double Utc(int year, int month, int day, int hour, int minute, int second)
{
    return DateTimeToSeconds(year, month, day, hour, minute, second);
}

// Seconds east of UTC at this moment, summer time included: in New York -18000 in winter and
// -14400 in summer.
long GmtOffsetNow()
{
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

}  // namespace

TEST(DatesCalendar, DayNumbersOfKnownDays)
{
    // Dates are seconds in a double, counted from the start of year 0, so a day's value is its day
    // number times 86400.
    EXPECT_EQ(DateToSeconds(1970, 1, 1), 719527.0 * 86400);
    EXPECT_EQ(DateToSeconds(1900, 1, 1), 693960.0 * 86400);
    EXPECT_EQ(DateToSeconds(1990, 1, 1), 726832.0 * 86400);
    EXPECT_EQ(DateToSeconds(1, 1, 1), 365.0 * 86400);  // year 0 counts 365 days
    // 2000 is a leap year, so 29 February lies between the two days. 1900 is not, although it
    // divides by 4.
    EXPECT_EQ(DateToSeconds(2000, 3, 1) - DateToSeconds(2000, 2, 28), 2 * 86400.0);
    EXPECT_EQ(DateToSeconds(1900, 3, 1) - DateToSeconds(1900, 2, 28), 86400.0);
    EXPECT_EQ(DateToSeconds(2009, 2, 31), DateToSeconds(2009, 3, 3));  // days past the month's end run on
    // The time is added as seconds of the day: 1 * 3600 + 2 * 60 + 3 = 3723.
    EXPECT_EQ(DateTimeToSeconds(1970, 1, 2, 1, 2, 3), 719528.0 * 86400 + 3723);
}

TEST(DatesCalendar, InvalidDatesGiveNoDate)
{
    const int cases[][3] = {{0, 1, 1}, {-5, 1, 1}, {2009, 0, 1}, {2009, 13, 1}, {2009, 1, 0}, {2009, 1, 32}};
    // 0 is the value for no date. The day is checked against 31 only, not against the length of
    // the month, which is why 31 February is accepted above and 32 January is refused here.
    for (const auto& c : cases)
        EXPECT_EQ(DateToSeconds(c[0], c[1], c[2]), 0.0) << c[0] << "-" << c[1] << "-" << c[2];

    // Starting at -1 shows that the outputs are really written: untouched, the three would add up
    // to -3.
    int year = -1, month = -1, day = -1, dayOfYear = -1;
    SecondsToDate(0, &year, &month, &day);
    EXPECT_EQ(year + month + day, 0);
    // Negative values also give zeros in all fields, and not a year before 0.
    SecondsToDate(-86400.0 * 800, &year, &month, &day);
    EXPECT_EQ(year + month + day, 0);
    SecondsToYearDay(-1, &year, &dayOfYear);
    EXPECT_EQ(year + dayOfYear, 0);
}

TEST(DatesCalendar, AgreesWithGmtimeOnRandomInstants)
{
    // A fixed seed makes a failing instant come up again in the next run.
    std::mt19937_64 random(20090105);
    // 1 January 1900 to 1 January 2100.
    std::uniform_int_distribution<int64_t> instant(-2208988800LL, 4102444799LL);
    for (int i = 0; i < 10000; ++i) {
        const int64_t t = instant(random);
        const time_t tt = static_cast<time_t>(t);
        tm g{};
        ASSERT_TRUE(gmtime_r(&tt, &g));
        // The flag true keeps the UTC reading, so the result can be compared with gmtime in either
        // zone.
        const double x = UnixToSeconds(t, true);
        int year = 0, month = 0, day = 0, dayOfYear = 0;
        SecondsToDate(x, &year, &month, &day);
        SecondsToYearDay(x, &year, &dayOfYear);
        // A tm counts years from 1900 and months from 0, while SecondsToDate gives the calendar
        // numbers. The day of the year starts at 0 in both.
        ASSERT_EQ(year, g.tm_year + 1900) << t;
        ASSERT_EQ(month, g.tm_mon + 1) << t;
        ASSERT_EQ(day, g.tm_mday) << t;
        ASSERT_EQ(dayOfYear, g.tm_yday) << t;
        // Weekdays run from 1 for Sunday, where tm_wday starts at 0.
        ASSERT_EQ(Format("%w", x), std::to_string(g.tm_wday + 1)) << t;
        char expected[32];
        std::strftime(expected, sizeof(expected), "%H:%M:%S %a", &g);
        ASSERT_EQ(Format("%X %a", x), expected) << t;
        // Closes the circle: the separate fields must give back exactly the value they came from.
        ASSERT_EQ(DateTimeToSeconds(year, month, day, g.tm_hour, g.tm_min, g.tm_sec), x) << t;
    }
}

TEST(DatesFormat, OneRowPerCode)
{
    // Monday 5 January 2009, 14:03:11.25
    const double x = Utc(2009, 1, 5, 14, 3, 11) + 0.25;
    // The rows also fix the padding. The day is a bare 5 for %d, follows a space in %z and is 05
    // in %Q. %j counts from 0, so 5 January is 4, and %w gives Monday as 2. The quarter second
    // appears only in %t, as 11.25 + 0.49 is still below 12.
    const struct
    {
        const char* format;
        const char* expected;
    } rows[] = {
        {"%%", "%"},
        {"%A", "Monday"},
        {"%B", "January"},
        {"%a", "Mon"},
        {"%b", "Jan"},
        {"%c", "Jan  5 14:03:11 2009"},
        {"%d", "5"},
        {"%E", "01/05/09 14:03"},
        {"%F", "01/05/09 14:03"},
        {"%e", "01/05/09"},
        {"%f", "01/05/09"},
        {"%H", "14"},
        {"%I", "2"},
        {"%M", "3"},
        {"%S", "11"},
        {"%N", "090105 140311"},
        {"%Q", "01-05-2009 14:03:11"},
        {"%X", "14:03:11"},
        {"%h", "14:03"},
        {"%Y", "2009"},
        {"%y", "09"},
        {"%j", "4"},
        {"%m", "1"},
        {"%p", "PM"},
        {"%t", "250"},
        {"%u", "Mon, 5 Jan 2009 14:03:11"},
        {"%w", "2"},
        {"%x", "Jan 5, 2009"},
        {"%Z", " 5-Jan-2009 14:03"},
        {"%z", " 5-Jan-2009"},
        {"%q", "q"},             // an unknown code is written as it stands
        {"at %h%", "at 14:03"},  // a lone '%' at the end writes nothing
        {"%N GMT", "090105 140311 GMT"},
        {"Date: %u GMT\r\n", "Date: Mon, 5 Jan 2009 14:03:11 GMT\r\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Format(row.format, x), row.expected) << row.format;
}

TEST(DatesFormat, RoundingAndClockEdges)
{
    // A time of day with no date, which falls in year 0.
    const double noon = 12 * 3600.0;
    const struct
    {
        const char* format;
        double x;
        const char* expected;
    } rows[] = {
        // Every field comes from x + 0.49: 59.6 s rounds up, 59.4 s does not.
        {"%X", noon + 59.6, "12:01:00"},
        {"%X", noon + 59.4, "12:00:59"},
        {"%X", Utc(2009, 1, 5, 12, 0, 59) + 0.6, "12:01:00"},
        // Rounding over midnight moves date, weekday and time together.
        {"%u", Utc(2009, 1, 5, 23, 59, 59) + 0.6, "Tue, 6 Jan 2009 00:00:00"},
        {"%u", Utc(2009, 1, 5, 23, 59, 59) + 0.4, "Mon, 5 Jan 2009 23:59:59"},
        {"%Q", Utc(2008, 12, 31, 23, 59, 59) + 0.55, "01-01-2009 00:00:00"},
        {"%E", 0, "00/00/00 00:00"},
        {"%N", 0, "000000 000000"},
        {"%j", Utc(2009, 1, 1, 0, 0, 0), "0"},
        {"%j", Utc(2008, 12, 31, 0, 0, 0), "365"},
        {"%I %p", Utc(2009, 1, 5, 0, 30, 0), "12 AM"},
        {"%I %p", Utc(2009, 1, 5, 12, 30, 0), "12 PM"},
        {"%I %p", Utc(2009, 1, 5, 11, 59, 59), "11 AM"},
        {"%y", Utc(2000, 6, 1, 0, 0, 0), "00"},
        {"%t", Utc(2009, 1, 5, 14, 3, 11) + 0.123, "123"},
        {"%t", Utc(2009, 1, 5, 14, 3, 11) + 0.999, "999"},
        // Year 0 carries a time of day but no date.
        {"%E", noon + 59.6, "00/00/00 12:01"},
        {"%e", noon, "00/00/00"},
        {"%N", noon + 59.6, "000000 120100"},
        {"%Q", noon + 59.6, "00-00-0000 12:01:00"},
        {"%b|%B", noon, "---|---"},
        {"%z", noon, " 1-----0000"},
        {"%Y %h", noon, "0 12:00"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Format(row.format, row.x), row.expected) << row.format << " of " << row.x;
}

TEST(DatesFormat, CompactDateNeverRunsADayAhead)
{
    char out[32];
    // 59.55 + 0.49 passes 60 and moves the whole stamp to the next day, while 59.45 + 0.49 = 59.94
    // below stays. Date and time must come from the same rounded value, or the stamp would join
    // one day's date with the other day's time.
    FormatCompactDate(Utc(2009, 1, 5, 23, 59, 59) + 0.55, out);
    EXPECT_STREQ(out, "20090106000000");
    FormatCompactDate(Utc(2009, 1, 5, 23, 59, 59) + 0.45, out);
    EXPECT_STREQ(out, "20090105235959");
    // No date is written as zeros at the full width of 14 characters.
    FormatCompactDate(0, out);
    EXPECT_STREQ(out, "00000000000000");

    // Against gmtime of the instant rounded to the nearest second, at fractions that
    // sit clear of the rounding point.
    std::mt19937_64 random(55);
    std::uniform_int_distribution<int64_t> instant(-2208988800LL, 4102444799LL);
    const double fractions[] = {0.0, 0.25, 0.5, 0.55, 0.75, 0.95};
    for (int i = 0; i < 10000; ++i) {
        const int64_t t = instant(random);
        const double fraction = fractions[i % 6];
        // The same rule as x + 0.49 in whole numbers: a fraction of 0.51 or more reaches the next
        // second. So 0.5 stays and 0.55 goes up.
        const time_t rounded = static_cast<time_t>(t + (fraction >= 0.51 ? 1 : 0));
        tm g{};
        gmtime_r(&rounded, &g);
        char expected[32];
        std::strftime(expected, sizeof(expected), "%Y%m%d%H%M%S", &g);
        const double x = UnixToSeconds(t, true) + fraction;
        char* end = FormatCompactDate(x, out);
        ASSERT_STREQ(out, expected) << t << " + " << fraction;
        // Four digits of year and two for each of the other five fields make 14, and the returned
        // pointer is just behind them.
        ASSERT_EQ(end, out + 14);
        // Reading the stamp back gives the rounded second, as the fraction is not stored.
        // UnixEpochSeconds moves the Unix count to the program's starting point.
        ASSERT_EQ(ParseCompactDate(out), static_cast<double>(rounded) + UnixEpochSeconds);
    }
    EXPECT_EQ(ParseCompactDate(nullptr), 0.0);
    // Eight digits without a time mean midnight of that day.
    EXPECT_EQ(ParseCompactDate("20090105"), DateToSeconds(2009, 1, 5));
}

TEST(DatesFormat, NamesAndMonthAbbreviations)
{
    char out[16];
    // Days are numbered 1 to 7 from Sunday, as %w writes them. A number outside the range gives an
    // empty string.
    EXPECT_STREQ(GetDayName(1, out), "Sunday");
    EXPECT_STREQ(GetDayName(7, out), "Saturday");
    EXPECT_STREQ(GetDayName(0, out), "");
    EXPECT_STREQ(GetDayName(8, out), "");
    EXPECT_STREQ(GetMonthName(1, out), "January");
    EXPECT_STREQ(GetMonthName(9, out), "September");
    EXPECT_STREQ(GetMonthName(12, out), "December");
    EXPECT_STREQ(GetMonthName(0, out), "");
    EXPECT_STREQ(GetMonthName(13, out), "");

    // Only the first three letters count, in any case, so text may follow them. Fewer than three
    // letters, an unknown name or null gives 0, which is no month.
    const struct
    {
        const char* text;
        int month;
    } rows[] = {{"Jan", 1}, {"feb", 2}, {"mAY", 5}, {"DEC", 12}, {"Dec 2009", 12},
                {"Foo", 0}, {"Ja", 0},  {"", 0},    {nullptr, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(MonthFromAbbrev(row.text), row.month) << (row.text ? row.text : "(null)");
}

TEST(DatesParse, NewsDateHeadersGiveTheirLocalTime)
{
    REQUIRE_KNOWN_ZONE();
    // A zone is subtracted to reach UTC: 14:03:11 -0500 is 19:03:11, and 14:03:11 +0530 is
    // 08:33:11. A missing or unknown zone counts as UTC. New York is then five hours behind in
    // January and four in July. Two-digit years go to the nearer century, 09 to 2009 and 85 to
    // 1985. The last row carries its overflow: 24:60:60 is 25 hours and one minute, so 01:01:00 on
    // the next day.
    const struct
    {
        const char* header;
        const char* utc;      // expected %Q under TZ=UTC
        const char* newYork;  // and under TZ=America/New_York
    } rows[] = {
        {"Mon, 05 Jan 2009 14:03:11 -0500", "01-05-2009 19:03:11", "01-05-2009 14:03:11"},
        {"5 Jan 2009 14:03:11 +0530", "01-05-2009 08:33:11", "01-05-2009 03:33:11"},
        {"Mon, 5 Jan 09 14:03 EST", "01-05-2009 19:03:00", "01-05-2009 14:03:00"},
        {"05 Jan 85 14:03:11 GMT", "01-05-1985 14:03:11", "01-05-1985 09:03:11"},
        {"Mon, 05 Jan 2009 14:03:11 +0000 (UTC)", "01-05-2009 14:03:11", "01-05-2009 09:03:11"},
        {"Sun, 05 Jul 2009 14:03:11 PDT", "07-05-2009 21:03:11", "07-05-2009 17:03:11"},
        {"Mon, 05 Jan 2009 14:03:11 XYZ", "01-05-2009 14:03:11", "01-05-2009 09:03:11"},
        {"Mon, 05 Jan 2009 14:03:11 Z", "01-05-2009 14:03:11", "01-05-2009 09:03:11"},
        {"Mon, 05 jan 2009 14:03:11 HDT", "01-05-2009 23:03:11", "01-05-2009 18:03:11"},
        {"Mon, 05 Jan 2009 14:03:11 CAST", "01-05-2009 04:33:11", "01-04-2009 23:33:11"},
        {"Mon, 05 Jan 2009 14:03:11 nzdt", "01-05-2009 01:03:11", "01-04-2009 20:03:11"},
        {"  Mon, 05 Jan 2009 14:03:11 -0500 \r\n", "01-05-2009 19:03:11", "01-05-2009 14:03:11"},
        {"Mon, 05 Jan 2009 14:03", "01-05-2009 14:03:00", "01-05-2009 09:03:00"},
        {"Mon, 05 Jan 2009 14", "01-05-2009 14:00:00", "01-05-2009 09:00:00"},
        {"Mon, 05 Jan 1980 24:60:60", "01-06-1980 01:01:00", "01-05-1980 20:01:00"},
    };
    for (const auto& row : rows) {
        // The default is 1 and not 0, because 0 would ask for the present time less six hours. A
        // failed parse then shows as a date in year 0.
        EXPECT_EQ(Q(ParseRfc822Date(row.header, 1)), ForZone(row.utc, row.newYork)) << row.header;
        // Header dates must read the same through both parsers.
        EXPECT_EQ(Q(ParseNewsDate(row.header, 1)), ForZone(row.utc, row.newYork)) << row.header;
    }
}

TEST(DatesParse, FailuresGiveTheCallersDefault)
{
    // A nonzero date that appears in none of the texts, so a result equal to it can only be the
    // default.
    const double fallback = DateToSeconds(2001, 2, 3);
    const char* rows[] = {
        "Mon, 05 January 2009 14:03:11 GMT",  // month words are three letters
        "05 Septembers 2009 14:03:11 GMT",    // ten characters
        "05 Jan 1975 14:03:11 GMT",           // years run from 1980 to 2050
        "05 Jan 2051 14:03:11 GMT",
        "0 Jan 2009 14:03:11 GMT",
        "32 Jan 2009 14:03:11 GMT",
        "05 Jan 2009 25:03:11 GMT",
        "05 Jan 2009 14:61:11 GMT",
        "05 Jan 2009 14:03:61 GMT",
        "05 Jan 2009",  // no time
        "05 Jan",
    };
    for (const char* text : rows) {
        EXPECT_EQ(ParseRfc822Date(text, fallback), fallback) << text;
        EXPECT_EQ(ParseNewsDate(text, fallback), fallback) << text;
    }
    // Overview dates that are neither numeric nor start with a day number fall
    // back to now minus six hours, whatever default the caller gave.
    for (const char* text : {"XYZ", "", "   "}) {
        EXPECT_EQ(ParseRfc822Date(text, fallback), fallback) << text;
        // 21600 is six hours in seconds. The two seconds of tolerance allow for the clock moving
        // on between the parser's reading and this one.
        EXPECT_NEAR(ParseNewsDate(text, fallback), GetLocalNow() - 21600, 2.0) << text;
    }
    EXPECT_EQ(ParseRfc822Date(nullptr, fallback), fallback);
    // Null is not treated like an empty text: it gives the caller's default, where the empty text
    // above gives a time near now.
    EXPECT_EQ(ParseNewsDate(nullptr, fallback), fallback);

    // Month 13 or 0, day 32, a missing time, year 0, hour 25, a lone dash and an empty month. Each
    // has a dash in it, so these texts fail as numeric dates and the caller's default is returned.
    const char* numericRows[] = {"2009-13-05 14:03:11",
                                 "2009-00-05 14:03",
                                 "2009-01-32 14:03",
                                 "2009-01-05",
                                 "0-01-05 14:03",
                                 "2009-01-05 25:00",
                                 "-",
                                 "2009--01 14:00"};
    for (const char* text : numericRows)
        EXPECT_EQ(ParseNewsDate(text, fallback), fallback) << text;

    // A default of 0 stands for local now minus six hours.
    const double expected = GetLocalNow() - 21600;
    // The default of 0 works the same in both parsers, so a caller that passes it cannot tell a
    // failed parse from a recent date.
    EXPECT_NEAR(ParseRfc822Date("no date here", 0), expected, 2.0);
    EXPECT_NEAR(ParseNewsDate("2009-99-99", 0), expected, 2.0);
}

TEST(DatesParse, NumericNewsDates)
{
    REQUIRE_KNOWN_ZONE();
    // Without a zone the time is UTC. With +0100, 14:03:11 is 13:03:11 UTC, and New York shows
    // 09:03:11 in July. In the year 9 row the local offset is 4:56:02, so 14:03:00 becomes
    // 09:06:58.
    const struct
    {
        const char* text;
        const char* utc;
        const char* newYork;
    } rows[] = {
        {"2009-01-05 14:03:11", "01-05-2009 14:03:11", "01-05-2009 09:03:11"},
        // The year is taken as written; New York then kept its local mean time.
        {"09-01-05 14:03", "01-05-0009 14:03:00", "01-05-0009 09:06:58"},
        {"2009/07/05 14:03:11 +0100", "07-05-2009 13:03:11", "07-05-2009 09:03:11"},
        {"2009-01-05 14:03:11 EST", "01-05-2009 19:03:11", "01-05-2009 14:03:11"},
        {"2009 01-05 14:03:11", "01-05-2009 14:03:11", "01-05-2009 09:03:11"},
        {"Mon, 2009-01-05 14:03:11", "01-05-2009 14:03:11", "01-05-2009 09:03:11"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Q(ParseNewsDate(row.text, 1)), ForZone(row.utc, row.newYork)) << row.text;

    // Without '-' or '/' the text goes to the header parser, whatever its weekday form.
    EXPECT_EQ(Q(ParseNewsDate("Monday, 05 Jan 2009 14:03:11 GMT", 1)),
              ForZone("01-05-2009 14:03:11", "01-05-2009 09:03:11"));
}

TEST(DatesLocal, EachInstantUsesItsOwnOffset)
{
    REQUIRE_KNOWN_ZONE();
    // The offset must belong to the converted instant, not to the day the test runs: 19:03:11 UTC
    // is 14:03:11 in January and 15:03:11 in July. The pairs around a change are one second apart
    // in UTC but jump by an hour in local time.
    const struct
    {
        double utc;
        const char* utcZone;
        const char* newYork;
    } rows[] = {
        {Utc(2009, 1, 5, 19, 3, 11), "01-05-2009 19:03:11", "01-05-2009 14:03:11"},
        {Utc(2009, 7, 5, 19, 3, 11), "07-05-2009 19:03:11", "07-05-2009 15:03:11"},
        // The spring change: 02:00 EST becomes 03:00 EDT.
        {Utc(2009, 3, 8, 6, 59, 59), "03-08-2009 06:59:59", "03-08-2009 01:59:59"},
        {Utc(2009, 3, 8, 7, 0, 0), "03-08-2009 07:00:00", "03-08-2009 03:00:00"},
        // The autumn change: 02:00 EDT becomes 01:00 EST.
        {Utc(2009, 11, 1, 5, 59, 59), "11-01-2009 05:59:59", "11-01-2009 01:59:59"},
        {Utc(2009, 11, 1, 6, 0, 0), "11-01-2009 06:00:00", "11-01-2009 01:00:00"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Q(UtcToLocal(row.utc)), ForZone(row.utcZone, row.newYork)) << Q(row.utc);

    // 0 has to stay 0 in both directions. Shifted by an offset, no date would turn into a negative
    // value or a time of day in year 0.
    EXPECT_EQ(UtcToLocal(0), 0.0);
    EXPECT_EQ(LocalToUtc(0), 0.0);
}

TEST(DatesLocal, LocalToUtcInvertsUtcToLocalAcrossTheChanges)
{
    // The expectations come from the conversions themselves, so any zone will do as long as its
    // rules can be loaded.
    REQUIRE_CONDITION(ZoneFilePresent(), "the zone file " << NewYorkZoneFile());
    // Each step of five minutes over three days around both changes of 2009, with a
    // fraction that must survive. Only local readings that occur twice are ambiguous.
    const double starts[] = {Utc(2009, 3, 7, 0, 0, 0), Utc(2009, 10, 31, 0, 0, 0)};
    int ambiguous = 0;
    for (double start : starts) {
        // The steps are whole seconds and 0.25 is exact in binary, so the sums carry no rounding
        // error and the results can be compared with ==.
        for (double utc = start; utc < start + 3 * 86400; utc += 300) {
            const double x = utc + 0.25;
            const double local = UtcToLocal(x);
            // A reading that another instant an hour away also shows is ambiguous:
            // either instant is a correct answer.
            if (UtcToLocal(x - 3600) == local || UtcToLocal(x + 3600) == local) {
                ++ambiguous;
                const double back = LocalToUtc(local);
                // Either of the two instants will do, but nothing else: the result may be off by
                // exactly one hour and must keep the fraction.
                ASSERT_TRUE(back == x || std::fabs(back - x) == 3600) << Q(x);
                continue;
            }
            ASSERT_EQ(LocalToUtc(local), x) << Q(x);
        }
    }
    // New York shows 01:00 to 01:59 twice in November, 24 steps of UTC; UTC repeats nothing.
    if (CurrentZone() == Zone::Utc) {
        // Guards the test itself: if UTC readings counted as ambiguous, the strict comparison
        // would be skipped without notice.
        EXPECT_EQ(ambiguous, 0);
    }
    if (CurrentZone() == Zone::NewYork) {
        // The repeated hour has twelve readings five minutes apart, and each is met from two
        // instants, 2 * 12 = 24. In spring an hour is skipped and none repeats.
        EXPECT_EQ(ambiguous, 24);
    }
}

TEST(DatesLocal, NowAndConversions)
{
    // The two clocks and the offset are read one after the other, so a pause or a zone change in
    // between can spoil a round. Up to three rounds are tried, and the ASSERT below fails only on
    // the third, when attempt is 2.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double utc = GetUtcNow();
        const double local = GetLocalNow();
        const long offset = GmtOffsetNow();
        if (std::fabs(local - utc - offset) < 1.0)
            break;
        ASSERT_LT(attempt, 2) << "local - utc = " << local - utc << ", offset " << offset;
    }
    const double now = GetUtcNow();
    EXPECT_NEAR(now, UnixEpochSeconds + static_cast<double>(std::time(nullptr)), 2.0);
    // Thousandths have no exact binary form, and doubles of this size are about 0.0076 ms apart,
    // so the product can only be close to a whole number.
    EXPECT_LT(std::fabs(now * 1000 - std::round(now * 1000)), 0.01) << "whole milliseconds";

    const int64_t t = 1231182191;  // Monday 5 January 2009 19:03:11 UTC
    EXPECT_EQ(UnixToSeconds(t, true), Utc(2009, 1, 5, 19, 3, 11));
    EXPECT_EQ(UnixToSeconds(t, false), UtcToLocal(Utc(2009, 1, 5, 19, 3, 11)));
    // The nanoseconds are dropped and not rounded, even one short of the next second.
    EXPECT_EQ(FileTimeToSeconds(timespec{t, 999999999}), Utc(2009, 1, 5, 19, 3, 11));

    char out[32];
    // The flag tells which reading is passed in: false for UTC, true for local time, which is
    // first turned back into UTC. Both calls must therefore print the same number.
    char* end = FormatUnixSeconds(UnixToSeconds(t, true), out, false);
    EXPECT_STREQ(out, "1231182191");
    EXPECT_EQ(end, out + 10);
    FormatUnixSeconds(UnixToSeconds(t, false), out, true);
    EXPECT_STREQ(out, "1231182191");
    // Instants before 1970 are written as 0, not as a negative number, and so is a missing date
    // below.
    FormatUnixSeconds(Utc(1969, 12, 31, 23, 59, 59), out, false);
    EXPECT_STREQ(out, "0");
    FormatUnixSeconds(0, out, true);
    EXPECT_STREQ(out, "0");
}

TEST(DatesClock, FixedSourceFeedsEveryNow)
{
    // Static, so that the lambda can use it without a capture.
    static const double fixed = DateTimeToSeconds(2009, 7, 5, 19, 3, 11);
    SetUtcClockSource([] { return fixed; });
    EXPECT_EQ(GetUtcNow(), fixed);
    EXPECT_EQ(GetLocalNow(), UtcToLocal(fixed));
    // Puts the real clock back for the tests that follow in the same process. The checks above are
    // EXPECT and not ASSERT, so a failure among them does not leave the test before this line.
    SetUtcClockSource(nullptr);
    // The fixed time lies in 2009, so a later year shows that the real clock is in use again.
    EXPECT_GT(GetUtcNow(), DateToSeconds(2020, 1, 1));
}
