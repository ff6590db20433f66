// The next run time of a schedule, as one table of cases in UTC and in a
// zone with daylight-saving time, and the day stepping beneath it.
#include "distribution/zelrddate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

namespace zelrddate_test {

namespace {

// Sets TZ for the life of the object.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

constexpr KovRDScheduleRepeat kForever = KOVRD_REPEAT_FOREVER;
constexpr KovRDScheduleRepeat kUntil = KOVRD_REPEAT_UNTIL;
constexpr KovRDScheduleRepeat kOnce = KOVRD_REPEAT_ONCE;
constexpr KovRDScheduleRepeat kDaily = KOVRD_REPEAT_DAILY;
constexpr KovRDScheduleRepeat kWeekly = KOVRD_REPEAT_WEEKLY;
constexpr KovRDScheduleRepeat kMonthly = KOVRD_REPEAT_MONTHLY;
constexpr KovRDScheduleRepeat kLoad = KOVRD_REPEAT_LOAD;

// Day numbers (1 = 1970-01-01) and moments used below.
constexpr KovDateType k20240301 = 19784;
constexpr KovDateType k20240313 = 19796;
constexpr KovDateType kWed20240313Noon = 1710331200;

struct Case {
    const char* what;
    const char* zone;
    KovRDScheduleRepeat flags;
    std::int32_t scday, hour, minute;
    KovDateType start, end;
    KovDateType now;
    int rc;
    KovDateType next;
};

const Case kCases[] = {
    // Daily at 10:30 on 2024-03-13: the run counts while its minute lasts.
    {"daily, a second before", "UTC", kDaily | kForever, 0, 10, 30, k20240301, 0, 1710325799, 0,
     1710325800},
    {"daily, within the minute", "UTC", kDaily | kForever, 0, 10, 30, k20240301, 0, 1710325845, 0,
     1710325800},
    {"daily, the minute past", "UTC", kDaily | kForever, 0, 10, 30, k20240301, 0, 1710325860, 0,
     1710412200},
    // Weekly on Sunday (day 1), from a Wednesday.
    {"weekly sunday", "UTC", kWeekly, 1, 9, 0, k20240301, 0, kWed20240313Noon, 0, 1710666000},
    {"weekly day 0", "UTC", kWeekly, 0, 9, 0, k20240301, 0, kWed20240313Noon, 6, 0},
    {"weekly day 8", "UTC", kWeekly, 8, 9, 0, k20240301, 0, kWed20240313Noon, 6, 0},
    // Monthly on a day some months lack.
    {"monthly 31 from april", "UTC", kMonthly, 31, 8, 0, 19815, 0, kWed20240313Noon, 0, 1717142400},
    {"monthly 29, february 2100", "UTC", kMonthly, 29, 8, 0, 47514, 0, kWed20240313Noon, 0,
     4109990400},
    {"monthly 29, february 2000", "UTC", kMonthly, 29, 8, 0, 10989, 0, 947937600, 0, 951811200},
    {"monthly day 32", "UTC", kMonthly, 32, 8, 0, 10989, 0, 947937600, 6, 0},
    // No day rule: the whole search finds nothing.
    {"forever alone", "UTC", kForever, 0, 10, 30, k20240301, 0, kWed20240313Noon, 11, 0},
    {"load alone", "UTC", kLoad, 0, 10, 30, k20240301, 0, kWed20240313Noon, 11, 0},
    // Once, at the start.
    {"once, past", "UTC", kOnce, 0, 8, 0, k20240301, 0, kWed20240313Noon, 11, 0},
    {"once, now", "UTC", kOnce, 0, 8, 0, k20240313, 0, 1710316800, 0, 1710316800},
    // Until the end day, whose run still counts.
    {"until, before the run", "UTC", kUntil | kDaily, 0, 10, 30, k20240301, k20240313, 1710324000,
     0, 1710325800},
    {"until, at the run", "UTC", kUntil | kDaily, 0, 10, 30, k20240301, k20240313, 1710325800, 0,
     1710325800},
    {"until, after the run", "UTC", kUntil | kDaily, 0, 10, 30, k20240301, k20240313, 1710325860,
     11, 0},
    {"until without end", "UTC", kUntil | kDaily, 0, 10, 30, k20240301, 0, 1710324000, 11, 0},
    // A start in the future: its own day.
    {"future start", "UTC", kDaily, 0, 6, 15, 19803, 0, 1710370800, 0, 1710915300},
    // Times of day and days out of range.
    {"hour 24", "UTC", kDaily, 0, 24, 0, k20240301, 0, kWed20240313Noon, 6, 0},
    {"hour -1", "UTC", kDaily, 0, -1, 0, k20240301, 0, kWed20240313Noon, 6, 0},
    {"minute 60", "UTC", kDaily, 0, 10, 60, k20240301, 0, kWed20240313Noon, 6, 0},
    {"minute -1", "UTC", kDaily, 0, 10, -1, k20240301, 0, kWed20240313Noon, 6, 0},
    {"start 0", "UTC", kDaily, 0, 10, 0, 0, 0, kWed20240313Noon, 6, 0},
    {"start 9999-12-31", "UTC", kDaily, 0, 10, 30, 2932897, 0, kWed20240313Noon, 0, 253402252200},
    {"start after 9999", "UTC", kDaily, 0, 10, 30, 2932898, 0, kWed20240313Noon, 6, 0},
    {"start far beyond", "UTC", kDaily, 0, 10, 30, std::numeric_limits<KovDateType>::max(), 0,
     kWed20240313Noon, 6, 0},
    {"end after 9999", "UTC", kUntil | kDaily, 0, 10, 30, k20240301, 2932898, kWed20240313Noon, 6,
     0},
    {"now after 9999", "UTC", kDaily, 0, 10, 30, k20240301, 0, 253402300800, 6, 0},
    // Across the change to summer time (2024-03-31, 02:00 CET): the run
    // keeps its wall-clock time, and a time the change skips moves on.
    {"berlin, daily over the change", "Europe/Berlin", kDaily, 0, 10, 0, k20240301, 0, 1711796400,
     0, 1711872000},
    {"berlin, skipped time", "Europe/Berlin", kDaily, 0, 2, 30, k20240301, 0, 1711796400, 0,
     1711848600},
    {"berlin, monthly 29 into summer 2100", "Europe/Berlin", kMonthly, 29, 8, 0, 47514, 0,
     kWed20240313Noon, 0, 4109983200},
    {"berlin, start in winter", "Europe/Berlin", kDaily, 0, 10, 30, k20240313, 0, 1710316800, 0,
     1710322200},
};

TEST(RDNextRun, TableOfCases) {
    for (const Case& c : kCases) {
        ZoneGuard zone(c.zone);
        KovRDSchedule s{};
        s.repeat = c.flags;
        s.scday = c.scday;
        s.schour = c.hour;
        s.scmin = c.minute;
        s.startdate = c.start;
        s.enddate = c.end;
        KovDateType next = -7;
        EXPECT_EQ(KovDate_GetNextRDScheduleTime(c.now, &next, &s), c.rc) << c.what;
        EXPECT_EQ(next, c.next) << c.what;
    }
}

TEST(RDNextRun, MissingArguments) {
    KovRDSchedule s{};
    s.repeat = kDaily;
    s.startdate = 1;
    KovDateType next = -7;
    EXPECT_EQ(KovDate_GetNextRDScheduleTime(0, nullptr, &s), 6);
    EXPECT_EQ(KovDate_GetNextRDScheduleTime(0, &next, nullptr), 6);
    EXPECT_EQ(next, 0);
}

TEST(RDNextRun, DayStepping) {
    struct Step {
        int year, month, day, wday;  // month 1..12, wday 0 = Sunday
        int next_year, next_month, next_day, next_wday;
    } steps[] = {
        {2100, 2, 28, 0, 2100, 3, 1, 1},   // not a leap year
        {2000, 2, 28, 1, 2000, 2, 29, 2},  // a leap year by 400
        {2024, 2, 29, 4, 2024, 3, 1, 5},   //
        {2024, 12, 31, 6, 2025, 1, 1, 0},  // year and week day wrap
        {2024, 4, 30, 2, 2024, 5, 1, 3},   // a 30-day month
        {2024, 1, 15, 1, 2024, 1, 16, 2},  //
    };
    for (const Step& s : steps) {
        struct tm tm {};
        tm.tm_year = s.year - 1900;
        tm.tm_mon = s.month - 1;
        tm.tm_mday = s.day;
        tm.tm_wday = s.wday;
        KovRDDateP_AddOneDay(&tm);
        EXPECT_EQ(tm.tm_year + 1900, s.next_year) << s.year << "-" << s.month << "-" << s.day;
        EXPECT_EQ(tm.tm_mon + 1, s.next_month) << s.year << "-" << s.month << "-" << s.day;
        EXPECT_EQ(tm.tm_mday, s.next_day) << s.year << "-" << s.month << "-" << s.day;
        EXPECT_EQ(tm.tm_wday, s.next_wday) << s.year << "-" << s.month << "-" << s.day;
    }
}

TEST(RDNextRun, SearchStopsAfterAYearOfDays) {
    // Monthly on the 30th, from 30 January 2024 after the run time: February
    // has no 30th, so 30 March.
    struct tm start {};
    start.tm_year = 124;
    start.tm_mon = 0;
    start.tm_mday = 30;
    start.tm_wday = 2;
    start.tm_hour = 12;
    KovRDSchedule s{};
    s.repeat = kMonthly;
    s.scday = 30;
    s.schour = 8;
    struct tm out {};
    ASSERT_EQ(KovDateP_FindNextRDDate(&s, &start, &out), 0);
    EXPECT_EQ(out.tm_mon, 2);
    EXPECT_EQ(out.tm_mday, 30);
    EXPECT_EQ(out.tm_hour, 8);
    EXPECT_EQ(out.tm_sec, 0);
    // A day no month has: 11.
    s.scday = 32;
    EXPECT_EQ(KovDateP_FindNextRDDate(&s, &start, &out), 11);
}

}  // namespace
}  // namespace zelrddate_test
