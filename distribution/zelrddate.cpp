// The next run time of a distribution schedule (see zelrddate.h).
//
// Start and end times are built as UTC broken-down times of the day number
// and the time of day, then read back by mktime as local times, so that the
// start time is the local `schour`:`scmin` of the start day whatever the
// zone. The search itself steps through broken-down local dates in memory;
// only its result goes through mktime again, with the daylight-saving flag
// left to the library: the run time stays at its wall-clock time on a day
// whose offset differs from the starting day's.

#include "distribution/zelrddate.h"

namespace {

constexpr KovDateType kSecondsPerDay = 86400;

bool IsSet(const KovRDSchedule* s, KovRDScheduleRepeat flag) {
    return (s->repeat & flag) != 0;
}

// The local time `hour`:`minute`:`second` on day `day` (1 = 1970-01-01);
// -1 when it cannot be made. The day lies in 1..kKovRDMaxDay.
KovDateType LocalTimeOfDay(KovDateType day, int hour, int minute, int second) {
    struct tm tm;
    if (!zel_gmtime((day - 1) * kSecondsPerDay + hour * 3600 + minute * 60 + second, &tm))
        return -1;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

bool IsLeapYear(long long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Whether the schedule runs on the day of `tm`.
bool Qualifies(const KovRDSchedule* s, const struct tm& tm) {
    if (IsSet(s, KOVRD_REPEAT_DAILY) || IsSet(s, KOVRD_REPEAT_ONCE)) return true;
    if (IsSet(s, KOVRD_REPEAT_WEEKLY) && s->scday == tm.tm_wday + 1) return true;
    return IsSet(s, KOVRD_REPEAT_MONTHLY) && s->scday == tm.tm_mday;
}

}  // namespace

struct tm* zel_gmtime(KovDateType value, struct tm* out) {
    const time_t t = static_cast<time_t>(value);
    return gmtime_r(&t, out);
}

struct tm* zel_localtime(KovDateType value, struct tm* out) {
    const time_t t = static_cast<time_t>(value);
    return localtime_r(&t, out);
}

void KovRDDateP_AddOneDay(struct tm* tm) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    tm->tm_wday = tm->tm_wday == 6 ? 0 : tm->tm_wday + 1;
    ++tm->tm_mday;
    const int month = tm->tm_mon >= 0 && tm->tm_mon < 12 ? tm->tm_mon : 0;
    const int length = kDays[month] + (month == 1 && IsLeapYear(tm->tm_year + 1900LL) ? 1 : 0);
    if (tm->tm_mday > length) {
        tm->tm_mday = 1;
        if (++tm->tm_mon == 12) {
            tm->tm_mon = 0;
            ++tm->tm_year;
        }
    }
}

int KovDateP_FindNextRDDate(const KovRDSchedule* schedule, const struct tm* start, struct tm* out) {
    *out = *start;
    // Without a day rule no day qualifies: the year of days need not be
    // walked to find that out.
    constexpr KovRDScheduleRepeat kDayRules =
        KOVRD_REPEAT_DAILY | KOVRD_REPEAT_ONCE | KOVRD_REPEAT_WEEKLY | KOVRD_REPEAT_MONTHLY;
    if ((schedule->repeat & kDayRules) == 0) return 11;
    // On the first day the run counts while its minute has not passed.
    bool counts = schedule->schour > start->tm_hour ||
                  (schedule->schour == start->tm_hour && schedule->scmin >= start->tm_min);
    for (int advances = 0;; ++advances) {
        if (counts && Qualifies(schedule, *out)) {
            out->tm_hour = schedule->schour;
            out->tm_min = schedule->scmin;
            out->tm_sec = 0;
            return 0;
        }
        if (advances == 366) return 11;
        KovRDDateP_AddOneDay(out);
        counts = true;
    }
}

int KovDate_GetNextRDScheduleTime(KovDateType now, KovDateType* next,
                                  const KovRDSchedule* schedule) {
    if (!next) return 6;
    *next = 0;
    if (!schedule) return 6;
    const KovRDSchedule* s = schedule;

    // The day rule, the time of day and the days, each within its range:
    // day numbers beyond the last four-digit year would overflow the time
    // arithmetic below.
    if (IsSet(s, KOVRD_REPEAT_WEEKLY)) {
        if (s->scday < 1 || s->scday > 7) return 6;
    } else if (IsSet(s, KOVRD_REPEAT_MONTHLY)) {
        if (s->scday < 1 || s->scday > 31) return 6;
    }
    if (s->schour < 0 || s->schour > 23 || s->scmin < 0 || s->scmin > 59) return 6;
    if (s->startdate <= 0 || s->startdate > kKovRDMaxDay || s->enddate > kKovRDMaxDay) return 6;
    if (now > KOVDATE_MAX_SECONDS) return 6;

    const KovDateType start = LocalTimeOfDay(s->startdate, s->schour, s->scmin, 0);
    // The end day's run still counts: the end lies one second after it.
    const KovDateType end = s->enddate > 0 ? LocalTimeOfDay(s->enddate, s->schour, s->scmin, 1) : 0;
    // mktime's failure: a day the library cannot place.
    if (start == -1 || end == -1) return 6;

    const bool until = IsSet(s, KOVRD_REPEAT_UNTIL);
    if (until && end < now) return 11;
    if (IsSet(s, KOVRD_REPEAT_ONCE)) {
        if (start < now) return 11;
        *next = start;
        return 0;
    }

    struct tm from;
    if (!zel_localtime(now > start ? now : start, &from)) return 6;
    struct tm found;
    if (KovDateP_FindNextRDDate(s, &from, &found) != 0) return 11;
    // The wall-clock time of the day found, in that day's offset.
    found.tm_isdst = -1;
    const KovDateType run = mktime(&found);
    if (run == -1) return 6;
    if (until && end < run) return 11;
    *next = run;
    return 0;
}
