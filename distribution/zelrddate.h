// When a distribution schedule runs next.
//
// A schedule names a start day and optionally an end day (day numbers,
// 1 = 1970-01-01), a time of day (`schour`:`scmin`) and repeat flags
// (KOVRD_REPEAT_*): once, daily, on a week day or on a day of the month,
// forever or until the end day. Run times are local wall-clock times of the
// server's time zone, as the C library's localtime_r and mktime apply it: a
// run found across a daylight-saving change keeps its wall-clock time, and
// a time of day that the change skips moves forward with it.
//
// The day search examines at most 367 days and converts with mktime at most
// three times. The distribution operations fill the execution table with
// it; the function is also exported to clients.

#ifndef DISTRIBUTION_ZELRDDATE_H_
#define DISTRIBUTION_ZELRDDATE_H_

#include <ctime>

#include "platform/zeldate.h"
#include "wire/zelxdrcs_rd.h"

// The highest day number a schedule may name: 9999-12-31.
inline constexpr KovDateType kKovRDMaxDay = 2932897;

// The next run of `schedule` at or after `now` (seconds since the epoch)
// into *next: 0; 6 for an invalid schedule (a week day outside 1..7 or a
// month day outside 1..31 where those rules apply, an hour outside 0..23, a
// minute outside 0..59, a start day outside 1..9999-12-31, an end day
// after it) or a `now` after 9999-12-31; 11 when the schedule has no run at
// or after now. *next is 0 whenever the result is not 0.
//
// The run found on the first day examined may lie up to 59 seconds before
// now: a run counts while its minute lasts.
int KovDate_GetNextRDScheduleTime(KovDateType now, KovDateType* next,
                                  const KovRDSchedule* schedule);

// The day search: from the day of `start` (a local broken-down time), the
// first day on which the schedule runs, with its run time, into *out. On the
// first day only a run at or after start's minute counts. 0, or 11 when none
// of the start day and the 366 days after it qualifies.
int KovDateP_FindNextRDDate(const KovRDSchedule* schedule, const struct tm* start, struct tm* out);

// Moves a broken-down date to the next day (week day, day of month, month
// and year; the day of the year is left as it is).
void KovRDDateP_AddOneDay(struct tm* tm);

// gmtime_r / localtime_r of `value` into *out; null when the value cannot
// be broken down.
struct tm* zel_gmtime(KovDateType value, struct tm* out);
struct tm* zel_localtime(KovDateType value, struct tm* out);

#endif  // DISTRIBUTION_ZELRDDATE_H_
