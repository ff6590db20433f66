// Tests of the date and time unit: formatting, parsing with shortcuts and
// bounds, interval arithmetic, conversion and the current moment, with the
// time zone pinned per test (POSIX zone strings, so no zone database is
// needed) — including half-hour and quarter-hour zones and daylight-saving
// changes.
#include "platform/zeldate.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zeldate_test {

namespace {

// Checks the KovDate functions against literal expectations and against the C library's timegm,
// gmtime_r and strftime. Utc and Day build the expected numbers, Fmt wraps formatting, and a
// fixture pins the zone before a test and undoes the changes after it. Two pieces of process-wide
// state are shared, the TZ variable and the installed name record, so tests that change them
// depend on that cleanup. The type letter picks the unit: 'D' counts days from 1, 'T' counts
// three-second units since midnight, 'Z' counts UTC seconds since 1970, and 'C' counts seconds of
// the wall-clock reading as though it were UTC.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// POSIX offsets count hours west of Greenwich, so a zone east of it has a minus sign: "IST-5:30"
// is UTC plus 5:30.
constexpr const char* kIndia = "IST-5:30";
// Southern rule: daylight time starts on the first Sunday of October and ends on the first Sunday
// of April at 03:00. January is therefore the daylight case here and July the standard one, the
// reverse of New York.
constexpr const char* kAdelaide = "ACST-9:30ACDT,M10.1.0,M4.1.0/3";
constexpr const char* kNepal = "NPT-5:45";

// Seconds of a UTC calendar time, computed by the system as an oracle.
int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, while callers pass calendar numbers.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm));
}

// The day number of a date (1 = 1970-01-01).
KovDateType Day(int y, int mo, int d) {
    // Utc gives midnight here, so the division is exact. Day(1970, 1, 31) is 30 * 86400 / 86400 +
    // 1 = 31.
    return Utc(y, mo, d) / 86400 + 1;
}

std::string Fmt(KovDateType value, const char* format, char type) {
    char buffer[KOVDATE_STRING_SIZE];
    const char* text = KovDate_DateToString(buffer, value, format, type);
    // A std::string must not be built from a null pointer. The marker text also lets the tables
    // list failures in the same column as ordinary results.
    return text != nullptr ? std::string(text) : std::string("<null>");
}

class DateTest : public ::testing::Test {
  protected:
    void SetUp() override { SetZone("UTC0"); }
    // Runs even after a failed ASSERT. The record must be uninstalled here because several tests
    // install one that lives on their own stack, and the unit goes on reading through that
    // pointer.
    void TearDown() override {
        KovDate_SetInfo(nullptr);
        unsetenv("TZ");
        tzset();
    }
    static void SetZone(const char* zone) {
        setenv("TZ", zone, 1);
        // localtime_r need not look at TZ again by itself, so a new value is certain to count only
        // after tzset.
        tzset();
    }
};

// ---------------------------------------------------------------------------
// Formatting

TEST_F(DateTest, FormatsValuesOfEachType) {
    const int64_t z = Utc(2021, 3, 4, 17, 6, 9);  // a Thursday
    // Rows for 'T' are in three-second units: 16200 is 13 * 1200 + 30 * 20, or 13:30, and the last
    // unit, 28799, is 86397 seconds, or 23:59:57. A two-digit year stands for 1970 to 2069, so
    // "%y" fails for 2070 while "%Y" still works.
    struct Case {
        KovDateType value;
        char type;
        // Null and the empty string both select the default format of the type.
        const char* format;
        const char* expected;
    } cases[] = {
        {1, 'D', "%m/%d/%Y", "01/01/1970"},
        {1, 'D', nullptr, "01/01/70"},
        {1, 'D', "", "01/01/70"},
        {32767, 'D', "%m/%d/%Y", "09/17/2059"},
        {32768, 'D', "%m/%d/%Y", "<null>"},
        {0, 'D', "%m/%d/%Y", "<null>"},
        {-1, 'D', "%m/%d/%Y", "<null>"},
        {1, 'D', "%H:%M:%S", "00:00:00"},
        {1200, 'T', "%H:%M:%S", "01:00:00"},
        {1200, 'T', nullptr, "01:00:00"},
        {28799, 'T', nullptr, "23:59:57"},
        {28800, 'T', nullptr, "<null>"},
        {-1, 'T', nullptr, "<null>"},
        {16200, 'T', "%I:%M %p|%l|%r|%R|%T|%k", "01:30 PM|1|01:30:00 PM|13:30|13:30:00|13"},
        {0, 'T', "%I %p %l", "12 AM 12"},
        {14400, 'T', "%I %p", "12 PM"},
        {1200, 'T', "%d", "<null>"},  // a time of day has no date to show
        {1200, 'T', "%x", "<null>"},
        {z, 'Z', nullptr, "03/04/21 17:06:09"},
        {z, 'C', nullptr, "03/04/21 17:06:09"},
        {z, 'Z', "%A %a %B %b %h", "Thursday Thu March Mar Mar"},
        {z, 'Z', "%C", "Thu Mar 4 17:06:09 2021"},
        {z, 'Z', "%c|%x|%X|%D", "03/04/21 17:06:09|03/04/21|17:06:09|03/04/21"},
        {z, 'Z', "%e.%f.%Y %k:%M", "4.3.2021 17:06"},
        {z, 'Z', "%j %U %W %w", "063 09 09 4"},
        {z, 'Z', "a%nb%tc%%d%qe", "a\nb\tc%dqe"},
        {z, 'Z', "%Z", "UTC"},
        {z, 'Z', "tail%", "tail%"},
        {Utc(2069, 12, 31), 'Z', "%y", "69"},
        {Utc(2070, 1, 1), 'Z', "%y", "<null>"},  // would read back as 1970
        {Utc(2070, 1, 1), 'Z', "%Y", "2070"},
        {KOVDATE_MAX_SECONDS, 'Z', nullptr, "<null>"},  // "%y" cannot show 9999
        {KOVDATE_MAX_SECONDS, 'Z', "%m/%d/%Y %T", "12/31/9999 23:59:59"},
        {KOVDATE_MAX_SECONDS, 'Z', "%Y", "9999"},
        {KOVDATE_MAX_SECONDS + 1, 'Z', "%Y", "<null>"},
        {-1, 'Z', "%Y", "<null>"},
        {-1, 'C', "%Y", "<null>"},
        {z, 'X', "%Y", "<null>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fmt(c.value, c.format, c.type), c.expected)
            << c.type << " " << c.value << " " << (c.format ? c.format : "(null)");
}

TEST_F(DateTest, OutputIsLimitedTo127Characters) {
    const std::string fits(127, 'x'), too_long(128, 'x');
    EXPECT_EQ(Fmt(1, fits.c_str(), 'D'), fits);
    EXPECT_EQ(Fmt(1, too_long.c_str(), 'D'), "<null>");
    // A field that crosses the limit fails the whole call.
    const std::string almost = std::string(126, 'x') + "%Y";
    // 126 characters plus "1970" would make 130. The call fails instead of cutting the year short.
    EXPECT_EQ(Fmt(1, almost.c_str(), 'D'), "<null>");
    char buffer[KOVDATE_STRING_SIZE];
    EXPECT_EQ(KovDate_DateToString(nullptr, 1, nullptr, 'D'), nullptr);
    EXPECT_EQ(KovDate_DateToString(buffer, 1, almost.c_str(), 'D'), nullptr);
    // The buffer was never initialised, so this also shows that a failing call leaves a terminated
    // empty string and not the 126 characters that did fit.
    EXPECT_STREQ(buffer, "");
}

// The standard conversions agree with the system's strftime over a spread
// of instants.
TEST_F(DateTest, AgreesWithSystemFormatter) {
    // Leaves out conversions whose meaning differs from strftime: here "%C" is a full date and
    // time, not the century, and "%e" has no leading space.
    const char* format = "%a %A %b %B %d %H %I %j %m %M %p %S %U %w %W %Y";
    // The odd step moves the weekday by two and the clock by 1:00:07 each time, so the samples
    // vary in all their fields instead of always falling on midnight.
    for (int64_t t = 0; t < Utc(2060, 1, 1); t += 86400 * 37 + 3607) {
        const time_t tt = static_cast<time_t>(t);
        struct tm tm;
        gmtime_r(&tt, &tm);
        char expected[128];
        strftime(expected, sizeof expected, format, &tm);
        ASSERT_EQ(Fmt(t, format, 'Z'), expected) << t;
    }
}

// Every day number formats, carries the right weekday and day of the year,
// and reads back as itself.
TEST_F(DateTest, EveryDayNumberRoundTrips) {
    for (KovDateType v = 1; v <= KOVDATE_MAX_D; ++v) {
        // Day 1 is the epoch itself, so one is taken off before scaling to seconds.
        const time_t t = static_cast<time_t>((v - 1) * 86400);
        struct tm tm;
        gmtime_r(&t, &tm);
        char expected[64];
        strftime(expected, sizeof expected, "%Y-%m-%d %w %j %U %W", &tm);
        ASSERT_EQ(Fmt(v, "%Y-%m-%d %w %j %U %W", 'D'), expected) << v;

        // The empty entry means the default "%m/%d/%y". Its two-digit year is unambiguous here
        // because the last day number falls in 2059, before the window ends in 2069.
        for (const char* format : {"%m/%d/%Y", "", "%Y-%j", "%d %B %Y"}) {
            const std::string text = Fmt(v, format, 'D');
            KovDateType low = 0, high = 0;
            // With shortcuts off, a partial format such as "%m/%Y" cannot step in and hide a text
            // that the given format fails to read.
            ASSERT_EQ(KovDate_StringToDateWithNoShortCuts(text.c_str(), format, 'D', &low, &high),
                      0)
                << text;
            ASSERT_EQ(low, v) << text;
            // A complete date names one day, so both bounds must meet on it.
            ASSERT_EQ(high, v) << text;
        }
    }
}

TEST_F(DateTest, EveryTimeOfDayRoundTrips) {
    for (KovDateType v = 0; v <= KOVDATE_MAX_T; ++v) {
        const std::string text = Fmt(v, nullptr, 'T');
        // -5 is no valid time of day, so bounds that the call failed to write would show up. Unit
        // 1 prints as "00:00:03" and must come back as 1, not 3.
        KovDateType low = -5, high = -5;
        ASSERT_EQ(KovDate_StringToDate(text.c_str(), nullptr, 'T', &low, &high), 0) << text;
        ASSERT_EQ(low, v);
        ASSERT_EQ(high, v);
    }
}

// ---------------------------------------------------------------------------
// Parsing

TEST_F(DateTest, ParsesTextsIntoBounds) {
    struct Case {
        const char* text;
        // Shortcuts apply when the default format does not fit: the text "10" for a time is then
        // read as an hour alone.
        const char* format;
        char type;
        int result;
        // Inclusive bounds of everything the text may mean. "10" as a time covers 10 * 1200 =
        // 12000 to 13199, and "10:05" covers 12100 to 12119. For "15/2020" the missing month
        // becomes January in the low bound and December in the high one. Rows that expect failure
        // hold 0 here, which is not compared.
        KovDateType low, high;
    } cases[] = {
        // A month and a year: the default format fails, "%m/%Y" fits.
        {"05/2007", nullptr, 'D', 0, Day(2007, 5, 1), Day(2007, 5, 31)},
        {"05/07", nullptr, 'D', 0, Day(2007, 5, 1), Day(2007, 5, 31)},
        {"02/2020", "", 'D', 0, Day(2020, 2, 1), Day(2020, 2, 29)},
        {"10", nullptr, 'T', 0, 12000, 13199},
        {"10:05", nullptr, 'T', 0, 12100, 12119},
        {"10:5", "%H:%M", 'T', 0, 12100, 12119},
        {"23:59:59", nullptr, 'T', 0, 28799, 28799},
        {"70", nullptr, 'D', 0, 1, 365},
        {"1970", nullptr, 'D', 0, 1, 365},
        {"69", nullptr, 'Z', 0, Utc(2069, 1, 1), Utc(2069, 12, 31, 23, 59, 59)},
        {"1969", "%Y", 'D', -1, 0, 0},
        {"01:30:00 PM", "%I:%M:%S %p", 'T', 0, 16200, 16200},
        {"12:00:00 AM", "%I:%M:%S %p", 'T', 0, 0, 0},
        {"12:00:00 PM", "%I:%M:%S %p", 'T', 0, 14400, 14400},
        {"12:00:00 pm", "%I:%M:%S %p", 'T', 0, 14400, 14400},
        {"01:30:00 PM", "%r", 'T', 0, 16200, 16200},
        {"13:00 PM", "%H:%M %p", 'T', -1, 0, 0},
        {"13:00 AM", "%H:%M %p", 'T', -1, 0, 0},
        {"2020-366", "%Y-%j", 'D', 0, Day(2020, 12, 31), Day(2020, 12, 31)},
        {"2021-060", "%Y-%j", 'D', 0, Day(2021, 3, 1), Day(2021, 3, 1)},
        {"2021-366", "%Y-%j", 'D', -1, 0, 0},
        {"2020-000", "%Y-%j", 'D', -1, 0, 0},
        {"2020-367", "%Y-%j", 'D', -1, 0, 0},
        {"02/29/20", nullptr, 'D', 0, Day(2020, 2, 29), Day(2020, 2, 29)},
        {"02/29/21", nullptr, 'D', -1, 0, 0},
        {"04/31/20", nullptr, 'D', -1, 0, 0},
        {"15/2020", "%d/%Y", 'D', 0, Day(2020, 1, 15), Day(2020, 12, 15)},
        {"09/17/59", nullptr, 'D', 0, 32767, 32767},
        {"09/18/59", nullptr, 'D', -1, 0, 0},  // beyond the last day number
        {"2059", "%Y", 'D', -1, 0, 0},
        {"March 5, 2020", "%B %e, %Y", 'D', 0, Day(2020, 3, 5), Day(2020, 3, 5)},
        {"mar 5 2020", "%b %e %Y", 'D', 0, Day(2020, 3, 5), Day(2020, 3, 5)},
        {"Thu 03/05/20", "%a %m/%d/%y", 'D', -1, 0, 0},
        {"05/01/20x", nullptr, 'D', -1, 0, 0},
        {"05-01-20", nullptr, 'D', -1, 0, 0},
        {"", nullptr, 'D', -1, 0, 0},
        {"30", "%M", 'T', -1, 0, 0},                // a minute needs an hour
        {"10:30", "%H:%S", 'T', -1, 0, 0},          // a second needs a minute
        {"05/01", "%m/%d", 'D', -1, 0, 0},          // no year
        {"05/2007 10", "%m/%Y %H", 'C', -1, 0, 0},  // an hour needs a day
        {"2007 10", "%Y %H", 'Z', -1, 0, 0},
        {"2007-032 10", "%Y-%j %H", 'Z', 0, Utc(2007, 2, 1, 10), Utc(2007, 2, 1, 10, 59, 59)},
        {"03/05/20 10", nullptr, 'Z', 0, Utc(2020, 3, 5, 10), Utc(2020, 3, 5, 10, 59, 59)},
        {"03/05/20 10:30", nullptr, 'C', 0, Utc(2020, 3, 5, 10, 30), Utc(2020, 3, 5, 10, 30, 59)},
        {"03/05/20", nullptr, 'Z', 0, Utc(2020, 3, 5), Utc(2020, 3, 5, 23, 59, 59)},
        {"03/05/20 10:30:15", "%D %T", 'C', 0, Utc(2020, 3, 5, 10, 30, 15),
         Utc(2020, 3, 5, 10, 30, 15)},
        {"05/2007", nullptr, 'X', -1, 0, 0},
    };
    for (const Case& c : cases) {
        // -7 is outside the range of every type, so a write to the bounds on a failing call can be
        // seen.
        KovDateType low = -7, high = -7;
        const int rc = KovDate_StringToDate(c.text, c.format, c.type, &low, &high);
        EXPECT_EQ(rc, c.result) << c.type << " '" << c.text << "'";
        // Bounds are compared when success was both expected and returned. A wrong result code is
        // already reported above.
        if (rc == 0 && c.result == 0) {
            EXPECT_EQ(low, c.low) << c.text;
            EXPECT_EQ(high, c.high) << c.text;
        }
        if (rc != 0) {
            EXPECT_EQ(low, -7) << "bounds touched on failure: " << c.text;
            EXPECT_EQ(high, -7);
        }
    }
    // A null text is refused even though the bounds pointers are null too.
    EXPECT_EQ(KovDate_StringToDate(nullptr, nullptr, 'D', nullptr, nullptr), -1);
}

TEST_F(DateTest, ShortcutsCanBeSwitchedOff) {
    KovDateType low, high;
    // This text and the next one succeed in the table above, where shortcuts are allowed. Without
    // them a text must supply every field of the default format.
    EXPECT_EQ(KovDate_StringToDateWithNoShortCuts("05/2007", nullptr, 'D', &low, &high), -1);
    EXPECT_EQ(KovDate_StringToDateWithNoShortCuts("10", nullptr, 'T', &low, &high), -1);
    EXPECT_EQ(KovDate_StringToDateWithNoShortCuts("05/01/07", nullptr, 'D', &low, &high), 0);
    EXPECT_EQ(low, Day(2007, 5, 1));
    // A format given by the caller that fails falls back to the default.
    EXPECT_EQ(KovDate_StringToDate("05/01/07", "%Y", 'D', &low, &high), 0);
    EXPECT_EQ(low, Day(2007, 5, 1));
}

// ---------------------------------------------------------------------------
// Time zones and daylight saving

// Wall-clock texts in zones with whole-hour, half-hour and quarter-hour
// offsets, in and out of daylight saving.
TEST_F(DateTest, ZonesAndOffsets) {
    struct Case {
        const char* zone;
        int y, mo, d, h, mi, s;
        int offset;  // seconds east of UTC at that wall-clock time
        const char* name;
    } cases[] = {
        {"UTC0", 2020, 6, 15, 12, 0, 0, 0, "UTC"},
        {kNewYork, 2020, 1, 15, 12, 0, 0, -5 * 3600, "EST"},
        {kNewYork, 2020, 7, 15, 23, 30, 0, -4 * 3600, "EDT"},
        {kIndia, 2020, 1, 15, 12, 0, 0, 5 * 3600 + 1800, "IST"},
        {kIndia, 2020, 1, 15, 2, 15, 0, 5 * 3600 + 1800, "IST"},  // UTC date is a day earlier
        {kAdelaide, 2020, 1, 15, 12, 0, 0, 10 * 3600 + 1800, "ACDT"},
        {kAdelaide, 2020, 7, 15, 0, 10, 0, 9 * 3600 + 1800, "ACST"},
        {kNepal, 2020, 5, 1, 8, 45, 30, 5 * 3600 + 2700, "NPT"},
    };
    for (const Case& c : cases) {
        SetZone(c.zone);
        // Zones repeat in the table, so the time is added to tell the rows apart in a failure
        // message.
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.h) + ":" + std::to_string(c.mi));
        char text[64];
        // The default format takes a two-digit year, hence 2020 % 100 = 20.
        snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", c.mo, c.d, c.y % 100, c.h,
                 c.mi, c.s);
        const int64_t wall = Utc(c.y, c.mo, c.d, c.h, c.mi, c.s);
        // Wall-clock time minus the eastward offset gives the instant: noon in India is 06:30 UTC,
        // and 02:15 there is 20:45 UTC on the day before.
        const int64_t instant = wall - c.offset;

        KovDateType low, high;
        ASSERT_EQ(KovDate_StringToDate(text, nullptr, 'Z', &low, &high), 0);
        EXPECT_EQ(low, instant);
        EXPECT_EQ(high, instant);
        ASSERT_EQ(KovDate_StringToDate(text, nullptr, 'C', &low, &high), 0);
        EXPECT_EQ(low, wall);  // the real offset, minutes included
        EXPECT_EQ(Fmt(instant, nullptr, 'Z'), text);
        EXPECT_EQ(Fmt(wall, nullptr, 'C'), text);
        EXPECT_EQ(Fmt(instant, "%Z", 'Z'), c.name);
        EXPECT_EQ(Fmt(wall, "%Z", 'C'), c.name);
        EXPECT_EQ(KovDate_Convert(instant, 'Z', 'C'), wall);
        EXPECT_EQ(KovDate_Convert(wall, 'C', 'Z'), instant);
        // The day is the local one. For the 02:15 row in India the instant still lies on January
        // 14 in UTC, but the result must be January 15.
        EXPECT_EQ(KovDate_Convert(instant, 'Z', 'D'), Day(c.y, c.mo, c.d));
        // Seconds are cut down to whole units: 8:45:30 is 8 * 1200 + 45 * 20 + 10 = 10510.
        EXPECT_EQ(KovDate_Convert(wall, 'C', 'T'), c.h * 1200 + c.mi * 20 + c.s / 3);
        EXPECT_EQ(KovDate_Convert(Day(c.y, c.mo, c.d), 'D', 'C'), Utc(c.y, c.mo, c.d));
    }
}

TEST_F(DateTest, CurrentWallClockUsesRealOffset) {
    for (const char* zone : {kIndia, kNepal, kAdelaide, kNewYork}) {
        SetZone(zone);
        const time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        const KovDateType z = KovDate_GetCurrent('Z');
        const KovDateType c = KovDate_GetCurrent('C');
        // The expected offset comes from the system because daylight saving depends on the day the
        // test runs. One second of tolerance covers a clock tick between the two calls.
        EXPECT_NEAR(static_cast<double>(c - z), static_cast<double>(tm.tm_gmtoff), 1.0) << zone;
    }
}

TEST_F(DateTest, DaylightSavingChanges) {
    SetZone(kNewYork);
    KovDateType t, high;
    // Spring forward: one second after 01:59:59 EST is 03:00:00 EDT.
    ASSERT_EQ(KovDate_StringToDate("03/08/20 01:59:59", nullptr, 'Z', &t, &high), 0);
    // Still standard time, five hours behind UTC.
    EXPECT_EQ(t, Utc(2020, 3, 8, 6, 59, 59));
    EXPECT_EQ(Fmt(t + 1, "%D %T %Z", 'Z'), "03/08/20 03:00:00 EDT");
    // A whole day on 'Z' is 86,400 seconds, so the clock moves an hour.
    ASSERT_EQ(KovDate_StringToDate("03/07/20 12:00:00", nullptr, 'Z', &t, &high), 0);
    // Noon EST is 17:00 UTC. The same UTC time a day later falls under daylight time, four hours
    // behind, and so reads 13:00.
    EXPECT_EQ(Fmt(KovDate_DateAdd(t, 1, 0, 0, 0, 0, 0, 'Z'), nullptr, 'Z'), "03/08/20 13:00:00");
    // Months keep the wall-clock time across the change.
    ASSERT_EQ(KovDate_StringToDate("02/15/20 12:00:00", nullptr, 'Z', &t, &high), 0);
    // Keeping noon means the instant moves by 29 days less one hour, so months cannot be added as
    // a fixed number of seconds.
    EXPECT_EQ(Fmt(KovDate_DateAdd(t, 0, 1, 0, 0, 0, 0, 'Z'), nullptr, 'Z'), "03/15/20 12:00:00");
    ASSERT_EQ(KovDate_StringToDate("01/15/20 12:00:00", nullptr, 'C', &t, &high), 0);
    EXPECT_EQ(Fmt(KovDate_DateAdd(t, 0, 6, 0, 0, 0, 0, 'C'), "%D %T %Z", 'C'),
              "07/15/20 12:00:00 EDT");
    // Fall back: 01:30 happens twice; as wall-clock time it is one value.
    ASSERT_EQ(KovDate_StringToDate("11/01/20 01:30:00", nullptr, 'C', &t, &high), 0);
    EXPECT_EQ(t, Utc(2020, 11, 1, 1, 30));
    ASSERT_EQ(KovDate_StringToDate("11/01/20 01:30:00", nullptr, 'Z', &t, &high), 0);
    // 05:30 UTC is the daylight reading and 06:30 UTC the standard one. The text cannot tell them
    // apart, so either is accepted, and both must print as 01:30 again.
    EXPECT_TRUE(t == Utc(2020, 11, 1, 5, 30) || t == Utc(2020, 11, 1, 6, 30)) << t;
    EXPECT_EQ(Fmt(t, nullptr, 'Z'), "11/01/20 01:30:00");
    // The day of the change has its full range of wall-clock times.
    ASSERT_EQ(KovDate_StringToDate("11/01/20", nullptr, 'C', &t, &high), 0);
    EXPECT_EQ(t, Utc(2020, 11, 1));
    EXPECT_EQ(high, Utc(2020, 11, 1, 23, 59, 59));
    ASSERT_EQ(KovDate_StringToDate("11/01/20", nullptr, 'Z', &t, &high), 0);
    // Local midnight is 04:00 UTC under daylight time, while 23:59:59 is 04:59:59 UTC on the next
    // day under standard time.
    EXPECT_EQ(high - t, 25 * 3600 - 1);  // a 25-hour day
}

TEST_F(DateTest, ZoneNamesFromTheRecord) {
    SetZone(kNewYork);
    const KovDateType winter = Utc(2020, 1, 15, 17), summer = Utc(2020, 7, 15, 16);
    // Passing null reinstalls the built-in record and returns it. The test edits a copy, so the
    // built-in names stay as they are.
    KovDateInfo info = *KovDate_SetInfo(nullptr);
    std::strcpy(info.std_zone_name, "HNE");
    std::strcpy(info.dst_zone_name, "HAE");
    info.daylight_name = 1;
    // The record is read through the pointer and not copied: the edits to info below take effect
    // without another call, and info must outlive its use.
    KovDate_SetInfo(&info);
    EXPECT_EQ(Fmt(winter, "%Z", 'Z'), "HNE");
    EXPECT_EQ(Fmt(summer, "%Z", 'Z'), "HAE");
    info.daylight_name = 0;  // no daylight name: the standard one throughout
    EXPECT_EQ(Fmt(summer, "%Z", 'Z'), "HNE");
    info.std_zone_name[0] = '\0';  // empty: the system's name
    // The system's name follows the season even though daylight_name is still 0. That flag matters
    // just for the record's own names.
    EXPECT_EQ(Fmt(summer, "%Z", 'Z'), "EDT");
    EXPECT_EQ(Fmt(Day(2020, 1, 1), "%Z", 'D'), "EST");
}

// ---------------------------------------------------------------------------
// Interval arithmetic

TEST_F(DateTest, DateAdd) {
    struct Case {
        KovDateType value;
        // Months and years move the calendar date and keep the day number, and a day that does not
        // exist runs over into the next month. January 31 plus one month is "February 31", which
        // is March 3 in 1970 and March 2 in the leap year 1972.
        int days, months, years, hours, minutes, seconds;
        char type;
        // -1 marks failure. A starting value out of range fails even if the interval would bring
        // it back, as with 32768 minus a day. Times of day differ at the two ends: running past
        // midnight stops at 28799, while going below zero fails.
        KovDateType expected;
    } cases[] = {
        {Day(1972, 1, 1), 0, 2, 0, 0, 0, 0, 'D', Day(1972, 3, 1)},
        {Day(1970, 1, 31), 0, 1, 0, 0, 0, 0, 'D', Day(1970, 3, 3)},
        {Day(1972, 1, 31), 0, 1, 0, 0, 0, 0, 'D', Day(1972, 3, 2)},
        {Day(1971, 1, 15), 0, -1, 0, 0, 0, 0, 'D', Day(1970, 12, 15)},
        {Day(1971, 1, 15), 0, -13, 0, 0, 0, 0, 'D', -1},  // before 1970
        {Day(1971, 1, 15), 0, 25, -1, 0, 0, 0, 'D', Day(1972, 2, 15)},
        {Day(2000, 2, 29), 0, 0, 1, 0, 0, 0, 'D', Day(2001, 3, 1)},
        {Day(2000, 2, 29), 10, 0, 0, 0, 0, 0, 'D', Day(2000, 3, 10)},
        {1, -1, 0, 0, 0, 0, 0, 'D', -1},
        {32767, 0, 0, 0, 0, 0, 0, 'D', 32767},
        {32767, 1, 0, 0, 0, 0, 0, 'D', -1},
        {32700, 0, 3, 0, 0, 0, 0, 'D', -1},
        {0, 1, 0, 0, 0, 0, 0, 'D', -1},
        {32768, -1, 0, 0, 0, 0, 0, 'D', -1},
        {28790, 0, 0, 0, 1, 0, 0, 'T', 28799},
        {28797, 0, 0, 0, 0, 0, 3, 'T', 28798},  // three seconds are one unit
        {28798, 0, 0, 0, 0, 0, 3, 'T', 28799},
        {28798, 0, 0, 0, 0, 0, 6, 'T', 28799},
        {1200, 0, 0, 0, 1, 30, 9, 'T', 2400 + 600 + 3},
        {100, 0, 0, 0, -1, 0, 0, 'T', -1},
        {28800, 0, 0, 0, 0, 0, 0, 'T', -1},
        {Utc(2020, 1, 31, 10), 0, 1, 0, 0, 0, 0, 'Z', Utc(2020, 3, 2, 10)},
        {Utc(2020, 1, 31, 10), 1, 0, 0, 2, 3, 4, 'Z', Utc(2020, 2, 1, 12, 3, 4)},
        {Utc(2020, 2, 29), 0, 0, 1, 0, 0, 0, 'C', Utc(2021, 3, 1)},
        {Utc(2020, 5, 31), 0, -15, 0, 0, 0, 0, 'C', Utc(2019, 3, 3)},
        {Utc(2020, 5, 31), 0, 0, 8000, 0, 0, 0, 'C', -1},
        {10, -1, 0, 0, 0, 0, 0, 'Z', -1},
        {-1, 0, 0, 0, 0, 0, 0, 'Z', -1},
        {5, 0, 0, 0, 0, 0, 0, 'X', -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KovDate_DateAdd(c.value, c.days, c.months, c.years, c.hours, c.minutes, c.seconds,
                                  c.type),
                  c.expected)
            << c.type << " " << c.value << " +" << c.days << "d " << c.months << "m " << c.years
            << "y";
}

// ---------------------------------------------------------------------------
// Current moment and conversion

TEST_F(DateTest, CurrentValues) {
    // The two system readings bracket the calls, so the checks hold even if a second or a day
    // passes in between.
    const time_t before = time(nullptr);
    const KovDateType z = KovDate_GetCurrent('Z');
    const KovDateType d = KovDate_GetCurrent('D');
    const KovDateType t = KovDate_GetCurrent('T');
    const KovDateType c = KovDate_GetCurrent('C');
    const time_t after = time(nullptr);
    EXPECT_GE(z, before);
    EXPECT_LE(z, after);
    EXPECT_GE(c, before);  // UTC: wall clock equals the instant
    EXPECT_LE(c, after);
    EXPECT_GE(d, before / 86400 + 1);
    EXPECT_LE(d, after / 86400 + 1);
    // A time of day starts again at 0 at midnight, so it cannot be bracketed like the others and
    // just its range is checked.
    EXPECT_GE(t, 0);
    EXPECT_LE(t, KOVDATE_MAX_T);
    // An unknown type gives 0 here, unlike DateAdd and Convert, which return -1.
    EXPECT_EQ(KovDate_GetCurrent('X'), 0);
}

TEST_F(DateTest, Convert) {
    SetZone(kNewYork);
    const KovDateType z = Utc(2021, 3, 4, 17, 6, 9);  // 12:06:09 EST
    struct Case {
        KovDateType value;
        char from, to;
        // Converting a type to itself still checks the range, so -3 and 40000 give -1. A day
        // becomes its local midnight, 05:00 UTC in New York, and the time of z is 12 * 1200 + 6 *
        // 20 + 3 = 14523 units.
        KovDateType expected;
    } cases[] = {
        {z, 'Z', 'Z', z},
        {-3, 'Z', 'Z', -1},
        {40000, 'D', 'D', -1},
        {z, 'Z', 'D', Day(2021, 3, 4)},
        {z, 'Z', 'T', 12 * 1200 + 6 * 20 + 3},
        {z, 'Z', 'C', Utc(2021, 3, 4, 12, 6, 9)},
        {Day(2021, 3, 4), 'D', 'Z', Utc(2021, 3, 4, 5)},
        {Day(2021, 3, 4), 'D', 'T', 0},
        {1200, 'T', 'D', -1},  // a time of day has no date
        {1200, 'T', 'Z', -1},
        {Utc(2021, 3, 4, 12, 6, 9), 'C', 'Z', z},
        {Utc(2021, 3, 4, 12, 6, 9), 'C', 'D', Day(2021, 3, 4)},
        {Utc(2070, 3, 4, 12), 'C', 'Z', Utc(2070, 3, 4, 17)},  // beyond two-digit years
        {z, 'Z', 'X', -1},
        {z, 'X', 'Z', -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KovDate_Convert(c.value, c.from, c.to), c.expected)
            << c.value << " " << c.from << "->" << c.to;

    // Conversion does not depend on the installed texts: a record whose date
    // format cannot be read back still converts.
    KovDateInfo info = *KovDate_SetInfo(nullptr);
    std::strcpy(info.date_format, "%A %e %B");
    std::strcpy(info.timestamp_format, "%a %R");
    KovDate_SetInfo(&info);
    EXPECT_EQ(KovDate_Convert(z, 'Z', 'D'), Day(2021, 3, 4));
    EXPECT_EQ(KovDate_Convert(z, 'Z', 'C'), Utc(2021, 3, 4, 12, 6, 9));
}

// ---------------------------------------------------------------------------
// The name record

TEST_F(DateTest, DefaultFormats) {
    char buffer[KOVDATE_FORMAT_SIZE];
    EXPECT_STREQ(KovDate_GetDefaultFormat(nullptr, 'C'), "%m/%d/%y %H:%M:%S");
    EXPECT_STREQ(KovDate_GetDefaultFormat(nullptr, 'Z'), "%m/%d/%y %H:%M:%S");
    EXPECT_STREQ(KovDate_GetDefaultFormat(nullptr, 'D'), "%m/%d/%y");
    EXPECT_STREQ(KovDate_GetDefaultFormat(nullptr, 'T'), "%H:%M:%S");
    EXPECT_STREQ(KovDate_GetDefaultFormat(nullptr, 'Q'), "");
    // With a buffer the text is copied there and the buffer returned. With null the caller gets a
    // pointer to the text itself.
    EXPECT_EQ(KovDate_GetDefaultFormat(buffer, 'D'), buffer);
    EXPECT_STREQ(buffer, "%m/%d/%y");

    KovDateInfo info = {};  // empty formats fall back to the built-in ones
    EXPECT_EQ(KovDate_SetInfo(&info), &info);
    EXPECT_STREQ(KovDate_GetDefaultFormat(nullptr, 'D'), "%m/%d/%y");
    std::memset(info.date_format, 'd', sizeof info.date_format);  // no terminator
    EXPECT_EQ(KovDate_GetDefaultFormat(buffer, 'D'), buffer);
    // Sixty characters are copied and then terminated, although the field has no terminator of its
    // own.
    EXPECT_EQ(std::string(buffer), std::string(60, 'd'));
    // Without a buffer there is nowhere to add a terminator, so the unterminated field is passed
    // over for the built-in format.
    EXPECT_STREQ(KovDate_GetDefaultFormat(nullptr, 'D'), "%m/%d/%y");
    std::strcpy(info.date_format, "%d.%m.%Y");
    EXPECT_STREQ(KovDate_GetDefaultFormat(nullptr, 'D'), "%d.%m.%Y");
    EXPECT_STREQ(KovDate_SetInfo(nullptr)->month_names[0], "January");
}

TEST_F(DateTest, InstalledRecordNamesAndFormats) {
    static const char* const kMonths[12] = {"Januar",    "Februar", "März",     "April",
                                            "Mai",       "Juni",    "Juli",     "August",
                                            "September", "Oktober", "November", "Dezember"};
    KovDateInfo& info = DateInfo;
    info = *KovDate_SetInfo(nullptr);
    for (int i = 0; i < 12; ++i) std::strcpy(info.month_names[i], kMonths[i]);
    // Day names are indexed from Sunday as 0, so 3 is Wednesday, the weekday of 2020-03-04.
    std::strcpy(info.day_names[3], "Mittwoch");
    std::strcpy(info.date_format, "%d.%m.%Y");
    std::strcpy(info.am_text, "vorm");
    std::strcpy(info.pm_text, "nachm");
    KovDate_SetInfo(&info);

    EXPECT_EQ(Fmt(Day(2020, 3, 4), "%A, %e. %B %Y", 'D'), "Mittwoch, 4. März 2020");
    EXPECT_EQ(Fmt(Day(2020, 3, 4), nullptr, 'D'), "04.03.2020");
    EXPECT_EQ(Fmt(16200, "%l %p", 'T'), "1 nachm");
    KovDateType low, high;
    // Names match without regard to the case of ASCII letters: the text differs from the record's
    // "März" in its first letter.
    ASSERT_EQ(KovDate_StringToDate("4. märz 2020", "%e. %B %Y", 'D', &low, &high), 0);
    EXPECT_EQ(low, Day(2020, 3, 4));
    ASSERT_EQ(KovDate_StringToDate("04.03.2020", nullptr, 'D', &low, &high), 0);
    EXPECT_EQ(low, Day(2020, 3, 4));
    ASSERT_EQ(KovDate_StringToDate("1:30 nachm", "%l:%M %p", 'T', &low, &high), 0);
    // The record's own afternoon text adds twelve hours: 13 * 1200 + 30 * 20 = 16200.
    EXPECT_EQ(low, 16200);

    // Names that fill their field without a terminator are read only within
    // it.
    std::memset(info.month_names[2], 'x', sizeof info.month_names[2]);
    // A read past the field would run on into the next month's name, "April".
    EXPECT_EQ(Fmt(Day(2020, 3, 4), "%B", 'D'), std::string(21, 'x'));
}

TEST_F(DateTest, FormatsThatNameEachOtherDoNotRecurseForever) {
    KovDateInfo info = *KovDate_SetInfo(nullptr);
    // "%x" stands for the date format, so this format names itself.
    std::strcpy(info.date_format, "%x");
    std::strcpy(info.timestamp_format, "%x %X");
    // "%c" expands to the timestamp format, whose "%X" leads back to this one: a loop through two
    // fields.
    std::strcpy(info.time_format, "%c");
    KovDate_SetInfo(&info);
    EXPECT_EQ(Fmt(1, nullptr, 'D'), "<null>");
    EXPECT_EQ(Fmt(1200, nullptr, 'T'), "<null>");
    KovDateType low, high;
    // Parsing expands the same formats, so it too must end in failure and not in endless
    // recursion.
    EXPECT_EQ(KovDate_StringToDate("01/01/70", "%x", 'D', &low, &high), -1);
}

}  // namespace
}  // namespace zeldate_test
