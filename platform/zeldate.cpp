// Dates and times: formatting, parsing, interval arithmetic, the current
// moment and conversion between the four value types (see zeldate.h).
//
// A value is first broken down into calendar fields (a Moment); the
// formatter writes fields from it and the converters build values of another
// type from it. Day numbers and calendar dates are converted arithmetically,
// so weekday and day of the year never depend on the installed formats. 'Z'
// values go through the system's local-time conversion; 'C' values hold the
// local wall-clock time, so a 'Z' instant becomes 'C' by adding the real UTC
// offset of that instant (half-hour and quarter-hour zones included).
//
// The only shared state is the pointer to the active name record; everything
// else lives on the stack of the call.
#include "platform/zeldate.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

KovDateInfo DateInfo = {};

namespace {

// The built-in English record.
constexpr KovDateInfo DefInfo = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    "AM",
    "PM",
    "%H:%M:%S",
    "%m/%d/%y",
    "%m/%d/%y %H:%M:%S",
    0,
    "",
    "",
};

std::atomic<const KovDateInfo*> g_active_info{&DefInfo};

constexpr const char* kTimeFormat = "%H:%M:%S";
constexpr const char* kDateFormat = "%m/%d/%y";
constexpr const char* kTimestampFormat = "%m/%d/%y %H:%M:%S";

// Formats may name other formats (%c, %x, %X, %C, ...); a record whose
// formats name each other must not recurse without end.
constexpr int kMaxFormatDepth = 4;

// ---------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian, day 0 = 1970-01-01).

bool IsLeap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1970-01-01 to the given date; month 1..12, day may exceed the
// month's length and then runs on into the following months.
int64_t DaysFromCivil(int64_t year, int month, int64_t day) {
    year -= month <= 2;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
    days += 719468;
    const int64_t era = FloorDiv(days, 146097);
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

// ---------------------------------------------------------------------------
// Broken-down values.

struct Moment {
    int64_t year = 0;
    int month = 0;  // 1..12
    int mday = 0;
    int yday = 0;  // 0..365
    int wday = 0;  // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int isdst = 0;
    bool has_date = false;
    char zone[32] = "";  // the system's zone name of the moment, when known
};

void SetDate(Moment& m, int64_t days) {
    CivilFromDays(days, &m.year, &m.month, &m.mday);
    m.yday = static_cast<int>(days - DaysFromCivil(m.year, 1, 1));
    m.wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    m.has_date = true;
}

void SetTimeOfDay(Moment& m, int64_t seconds_of_day) {
    m.hour = static_cast<int>(seconds_of_day / 3600);
    m.minute = static_cast<int>(seconds_of_day % 3600 / 60);
    m.second = static_cast<int>(seconds_of_day % 60);
}

// localtime_r under one lock. The C library keeps the zone names that
// tm_zone points at in strings it allocates on first use; its own lock is
// invisible to the thread checker, so a name read by one thread right after
// another thread's call made it would be reported as a race. Taking our own
// lock around every call orders them visibly, at the cost of a lock the C
// library takes anyway.
struct tm* LocalTime(const time_t* t, struct tm* tm) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    return localtime_r(t, tm);
}

void CopyZone(Moment& m, const struct tm& tm) {
    if (tm.tm_zone != nullptr) {
        std::strncpy(m.zone, tm.tm_zone, sizeof m.zone - 1);
        m.zone[sizeof m.zone - 1] = '\0';
    }
}

bool InRange(KovDateType value, char type) {
    switch (type) {
        case 'D':
            return value >= 1 && value <= KOVDATE_MAX_D;
        case 'T':
            return value >= 0 && value <= KOVDATE_MAX_T;
        case 'Z':
        case 'C':
            return value >= 0 && value <= KOVDATE_MAX_SECONDS;
        default:
            return false;
    }
}

bool BreakDown(KovDateType value, char type, Moment& m) {
    if (!InRange(value, type)) return false;
    switch (type) {
        case 'D':
            SetDate(m, value - 1);
            return true;
        case 'T':
            m.hour = static_cast<int>(value / 1200);
            m.minute = static_cast<int>(value % 1200 / 20);
            m.second = static_cast<int>(value % 20 * 3);
            return true;
        case 'Z': {
            const time_t t = static_cast<time_t>(value);
            struct tm tm;
            if (LocalTime(&t, &tm) == nullptr) return false;
            SetDate(m, DaysFromCivil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday));
            m.hour = tm.tm_hour;
            m.minute = tm.tm_min;
            m.second = tm.tm_sec;
            m.isdst = tm.tm_isdst;
            CopyZone(m, tm);
            return true;
        }
        case 'C': {
            // The fields are the value's own (it already holds wall-clock
            // time); the daylight flag and zone name are those in force at
            // the instant the value names.
            SetDate(m, FloorDiv(value, 86400));
            SetTimeOfDay(m, value - FloorDiv(value, 86400) * 86400);
            const time_t t = static_cast<time_t>(value);
            struct tm tm;
            if (LocalTime(&t, &tm) != nullptr) {
                m.isdst = tm.tm_isdst;
                CopyZone(m, tm);
            }
            return true;
        }
        default:
            return false;
    }
}

// The instant of a local wall-clock time, daylight saving decided by the
// system. False when the system cannot represent it.
bool LocalToInstant(int64_t year, int month, int day, int hour, int minute, int second,
                    int64_t* instant) {
    struct tm tm = {};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // mktime sets it on success; -1 is also a valid instant
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1) && tm.tm_wday == -1) return false;
    *instant = static_cast<int64_t>(t);
    return true;
}

// An instant moved by the real UTC offset in force at that instant, giving
// the 'C' value of the same wall-clock time.
bool InstantToWallClock(int64_t instant, int64_t* wall) {
    const time_t t = static_cast<time_t>(instant);
    struct tm tm;
    if (LocalTime(&t, &tm) == nullptr) return false;
    *wall = instant + tm.tm_gmtoff;
    return true;
}

// The value of the type for calendar fields (month 1..12, day within the
// month); -1 when it lies outside the type's range.
KovDateType FieldsToValue(char type, int64_t year, int month, int day, int hour, int minute,
                          int second) {
    int64_t value = -1;
    switch (type) {
        case 'D':
            if (year < 1970) return -1;
            value = DaysFromCivil(year, month, day) + 1;
            break;
        case 'T':
            value = hour * 1200LL + minute * 20LL + second / 3;
            break;
        case 'Z':
        case 'C': {
            if (year < 1900 || year > 9999) return -1;
            int64_t instant;
            if (!LocalToInstant(year, month, day, hour, minute, second, &instant)) return -1;
            value = instant;
            if (type == 'C' && !InstantToWallClock(instant, &value)) return -1;
            break;
        }
        default:
            return -1;
    }
    return InRange(value, type) ? value : -1;
}

// ---------------------------------------------------------------------------
// Record access. Record texts are read only within their widths, so a
// record a client filled without terminators is never read past its end.

template <size_t N>
std::string_view Text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

const KovDateInfo& ActiveInfo() {
    return *g_active_info.load(std::memory_order_acquire);
}

std::string_view DefaultFormat(const KovDateInfo& info, char type) {
    std::string_view fmt;
    const char* fallback = "";
    switch (type) {
        case 'C':
        case 'Z':
            fmt = Text(info.timestamp_format);
            fallback = kTimestampFormat;
            break;
        case 'D':
            fmt = Text(info.date_format);
            fallback = kDateFormat;
            break;
        case 'T':
            fmt = Text(info.time_format);
            fallback = kTimeFormat;
            break;
        default:
            break;
    }
    return fmt.empty() ? std::string_view(fallback) : fmt;
}

// The conversions that stand for a whole format of their own, which
// formatting and parsing both expand in place; nothing for any other.
std::optional<std::string_view> CompositeFormat(const KovDateInfo& info, char conv) {
    switch (conv) {
        case 'C':
            return "%a %b %e %H:%M:%S %Y";
        case 'c':
            return DefaultFormat(info, 'C');
        case 'x':
            return DefaultFormat(info, 'D');
        case 'X':
            return DefaultFormat(info, 'T');
        case 'D':
            return "%m/%d/%y";
        case 'R':
            return "%H:%M";
        case 'T':
            return "%H:%M:%S";
        case 'r':
            return "%I:%M:%S %p";
        default:
            return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Formatting.

class Output {
  public:
    explicit Output(char* buffer) : buffer_(buffer) {}

    bool Put(char c) {
        if (length_ >= KOVDATE_STRING_SIZE - 1) return false;
        buffer_[length_++] = c;
        return true;
    }
    bool Put(std::string_view text) {
        for (char c : text)
            if (!Put(c)) return false;
        return true;
    }
    // A non-negative number in at most `width` digits, zero-padded to the
    // width when `pad` is set; more digits than the width fail.
    bool Number(int64_t value, int width, bool pad) {
        if (value < 0) return false;
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (n > width) return false;
        for (int i = n; pad && i < width; ++i)
            if (!Put('0')) return false;
        while (n > 0)
            if (!Put(digits[--n])) return false;
        return true;
    }
    void Finish() { buffer_[length_] = '\0'; }

  private:
    char* buffer_;
    int length_ = 0;
};

int Hour12(int hour) {
    return hour % 12 == 0 ? 12 : hour % 12;
}

std::string_view ZoneName(const KovDateInfo& info, const Moment& m) {
    const bool daylight = m.isdst > 0;
    std::string_view name =
        daylight && info.daylight_name > 0 ? Text(info.dst_zone_name) : Text(info.std_zone_name);
    if (!name.empty()) return name;
    if (m.zone[0] != '\0') return m.zone;
    tzset();
    return tzname[daylight ? 1 : 0] != nullptr ? tzname[daylight ? 1 : 0] : "";
}

bool Format(Output& out, std::string_view fmt, const Moment& m, const KovDateInfo& info,
            int depth) {
    if (depth > kMaxFormatDepth) return false;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            if (!out.Put(fmt[i])) return false;
            continue;
        }
        if (++i == fmt.size()) return out.Put('%');
        const char conv = fmt[i];
        // Conversions that show a calendar date have nothing to show for a
        // time of day.
        if (!m.has_date && conv != '\0' && std::strchr("AaBbhCcDdefjUWwxYy", conv) != nullptr)
            return false;
        if (const auto whole = CompositeFormat(info, conv)) {
            if (!Format(out, *whole, m, info, depth + 1)) return false;
            continue;
        }
        bool ok = true;
        switch (conv) {
            case 'A':
                ok = out.Put(Text(info.day_names[m.wday]));
                break;
            case 'a':
                ok = out.Put(Text(info.day_abbrevs[m.wday]));
                break;
            case 'B':
                ok = out.Put(Text(info.month_names[m.month - 1]));
                break;
            case 'b':
            case 'h':
                ok = out.Put(Text(info.month_abbrevs[m.month - 1]));
                break;
            case 'd':
                ok = out.Number(m.mday, 2, true);
                break;
            case 'm':
                ok = out.Number(m.month, 2, true);
                break;
            case 'H':
                ok = out.Number(m.hour, 2, true);
                break;
            case 'M':
                ok = out.Number(m.minute, 2, true);
                break;
            case 'S':
                ok = out.Number(m.second, 2, true);
                break;
            case 'e':
                ok = out.Number(m.mday, 2, false);
                break;
            case 'f':
                ok = out.Number(m.month, 2, false);
                break;
            case 'k':
                ok = out.Number(m.hour, 2, false);
                break;
            case 'I':
                ok = out.Number(Hour12(m.hour), 2, true);
                break;
            case 'l':
                ok = out.Number(Hour12(m.hour), 2, false);
                break;
            case 'j':
                ok = out.Number(m.yday + 1, 3, true);
                break;
            case 'n':
                ok = out.Put('\n');
                break;
            case 't':
                ok = out.Put('\t');
                break;
            case 'p':
                ok = out.Put(m.hour < 12 ? Text(info.am_text) : Text(info.pm_text));
                break;
            case 'U':
                ok = out.Number((m.yday - m.wday + 7) / 7, 2, true);
                break;
            case 'W':
                ok = out.Number((m.yday - (m.wday + 6) % 7 + 7) / 7, 2, true);
                break;
            case 'w':
                ok = out.Number(m.wday, 1, false);
                break;
            case 'Y':
                ok = out.Number(m.year, 4, true);
                break;
            case 'y':
                // Two digits stand for 1970 to 2069 when read back; no other
                // year can be shown this way.
                ok = m.year >= 1970 && m.year <= 2069 && out.Number(m.year % 100, 2, true);
                break;
            case 'Z':
                ok = out.Put(ZoneName(info, m));
                break;
            default:
                ok = out.Put(conv);
                break;
        }
        if (!ok) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Parsing.

struct Parsed {
    int year = 0, month = 0, mday = 0, yday = 0, hour = 0, minute = 0, second = 0;
    bool has_year = false, has_month = false, has_mday = false, has_yday = false;
    bool has_hour = false, has_minute = false, has_second = false;
};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the text at p starts with name, without regard to case.
bool StartsWithNoCase(const char* p, std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i)
        if (p[i] == '\0' || Lower(p[i]) != Lower(name[i])) return false;
    return true;
}

bool ReadNumber(const char*& p, int min_digits, int max_digits, int low, int high, int* value) {
    int n = 0, v = 0;
    while (n < max_digits && p[n] >= '0' && p[n] <= '9') v = v * 10 + (p[n++] - '0');
    if (n < min_digits || v < low || v > high) return false;
    p += n;
    *value = v;
    return true;
}

template <size_t N, size_t W>
bool ReadName(const char*& p, const char (&names)[N][W], int* index) {
    for (size_t i = 0; i < N; ++i) {
        const std::string_view name = Text(names[i]);
        if (!name.empty() && StartsWithNoCase(p, name)) {
            p += name.size();
            *index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool Parse(const char*& p, std::string_view fmt, Parsed& r, const KovDateInfo& info, int depth) {
    if (depth > kMaxFormatDepth) return false;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            if (*p != fmt[i]) return false;
            ++p;
            continue;
        }
        if (++i == fmt.size()) return false;
        const char conv = fmt[i];
        if (const auto whole = CompositeFormat(info, conv)) {
            if (!Parse(p, *whole, r, info, depth + 1)) return false;
            continue;
        }
        bool ok = true;
        int index = 0;
        switch (conv) {
            case 'B':
            case 'b':
            case 'h':
                ok = ReadName(p, conv == 'B' ? info.month_names : info.month_abbrevs, &index);
                r.month = index + 1;
                r.has_month = ok;
                break;
            case 'p': {
                const std::string_view am = Text(info.am_text), pm = Text(info.pm_text);
                if (!am.empty() && StartsWithNoCase(p, am)) {
                    p += am.size();
                    ok = r.hour <= 12;
                } else if (!pm.empty() && StartsWithNoCase(p, pm)) {
                    p += pm.size();
                    r.hour += 12;
                    ok = r.hour <= 23;
                } else {
                    ok = false;
                }
                break;
            }
            case 'd':
            case 'e':
                ok = r.has_mday = ReadNumber(p, 1, 2, 1, 31, &r.mday);
                break;
            case 'm':
            case 'f':
                ok = r.has_month = ReadNumber(p, 1, 2, 1, 12, &r.month);
                break;
            case 'H':
            case 'k':
                ok = r.has_hour = ReadNumber(p, 1, 2, 0, 23, &r.hour);
                break;
            case 'I':
            case 'l':
                // 12 o'clock is hour 0 until a PM adds 12.
                ok = r.has_hour = ReadNumber(p, 1, 2, 1, 12, &r.hour);
                if (ok && r.hour == 12) r.hour = 0;
                break;
            case 'M':
                ok = r.has_minute = ReadNumber(p, 1, 2, 0, 59, &r.minute);
                break;
            case 'S':
                ok = r.has_second = ReadNumber(p, 1, 2, 0, 59, &r.second);
                break;
            case 'j':
                ok = r.has_yday = ReadNumber(p, 1, 3, 1, 366, &r.yday);
                break;
            case 'Y':
                ok = r.has_year = ReadNumber(p, 4, 4, 1970, 9999, &r.year);
                break;
            case 'y':
                ok = r.has_year = ReadNumber(p, 2, 2, 0, 99, &r.year);
                if (ok) r.year += r.year < 70 ? 2000 : 1900;
                break;
            case 'n':
            case 't':
                ok = *p == (conv == 'n' ? '\n' : '\t');
                p += ok;
                break;
            // Names of days, week numbers and zone names cannot be read.
            case 'A':
            case 'a':
            case 'U':
            case 'W':
            case 'w':
            case 'Z':
                ok = false;
                break;
            default:
                ok = *p == conv;
                p += ok;
                break;
        }
        if (!ok) return false;
    }
    return true;
}

bool ParseWhole(const char* text, std::string_view fmt, const KovDateInfo& info, Parsed* out) {
    Parsed r;
    const char* p = text;
    if (!Parse(p, fmt, r, info, 0) || *p != '\0') return false;
    *out = r;
    return true;
}

// Turns parsed fields into the lowest and highest value of the type that
// they denote: fields not given run from their first to their last value.
bool Bounds(const Parsed& r, char type, KovDateType* low, KovDateType* high) {
    if (r.has_minute && !r.has_hour) return false;
    if (r.has_second && !r.has_minute) return false;
    const int hour_lo = r.has_hour ? r.hour : 0, hour_hi = r.has_hour ? r.hour : 23;
    const int min_lo = r.has_minute ? r.minute : 0, min_hi = r.has_minute ? r.minute : 59;
    const int sec_lo = r.has_second ? r.second : 0, sec_hi = r.has_second ? r.second : 59;
    if (type == 'T') {
        *low = FieldsToValue('T', 0, 0, 0, hour_lo, min_lo, sec_lo);
        *high = FieldsToValue('T', 0, 0, 0, hour_hi, min_hi, sec_hi);
        return true;
    }

    if (!r.has_year) return false;
    const bool has_day = (r.has_month && r.has_mday) || r.has_yday;
    if ((r.has_hour || r.has_minute || r.has_second) && !has_day) return false;

    int month_lo, month_hi, day_lo, day_hi;
    if (r.has_yday && !(r.has_month && r.has_mday)) {
        if (r.yday == 366 && !IsLeap(r.year)) return false;
        int64_t y;
        CivilFromDays(DaysFromCivil(r.year, 1, 1) + r.yday - 1, &y, &month_lo, &day_lo);
        month_hi = month_lo;
        day_hi = day_lo;
    } else {
        month_lo = r.has_month ? r.month : 1;
        month_hi = r.has_month ? r.month : 12;
        day_lo = r.has_mday ? r.mday : 1;
        day_hi = r.has_mday ? r.mday : DaysInMonth(r.year, month_hi);
        if (day_lo > DaysInMonth(r.year, month_lo) || day_hi > DaysInMonth(r.year, month_hi))
            return false;
    }
    *low = FieldsToValue(type, r.year, month_lo, day_lo, hour_lo, min_lo, sec_lo);
    *high = FieldsToValue(type, r.year, month_hi, day_hi, hour_hi, min_hi, sec_hi);
    return *low != -1 && *high != -1;
}

bool IsType(char type) {
    return type == 'D' || type == 'T' || type == 'Z' || type == 'C';
}

int StringToDate(const char* text, const char* format, char type, KovDateType* low,
                 KovDateType* high, bool shortcuts) {
    if (text == nullptr || !IsType(type)) return -1;
    const KovDateInfo& info = ActiveInfo();
    const std::string_view fmt =
        format != nullptr && *format != '\0' ? std::string_view(format) : DefaultFormat(info, type);

    Parsed r;
    bool parsed = ParseWhole(text, fmt, info, &r);
    if (!parsed && shortcuts) {
        // Shorter forms, each tried from the start of the text: a year, a
        // month and a year, the type's own default and, for timestamps, a
        // date with an hour or an hour and minutes.
        const std::string own(DefaultFormat(info, type));
        const std::string date(DefaultFormat(info, 'D'));
        std::vector<std::string> tries;
        if (type == 'T') {
            tries = {"%H", "%H:%M"};
            if (own != fmt) tries.push_back(own);
        } else {
            tries = {"%y", "%Y", "%m/%y", "%m/%Y"};
            if (type == 'D') {
                if (own != fmt) tries.push_back(own);
            } else {
                tries.push_back(own != fmt ? own : date);
                tries.push_back(date + " %H");
                tries.push_back(date + " %H:%M");
            }
        }
        for (size_t i = 0; i < tries.size() && !parsed; ++i)
            parsed = ParseWhole(text, tries[i], info, &r);
    }
    if (!parsed) return -1;

    KovDateType lo, hi;
    if (!Bounds(r, type, &lo, &hi) || lo == -1 || hi == -1) return -1;
    if (low != nullptr) *low = lo;
    if (high != nullptr) *high = hi;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface.

const KovDateInfo* KovDate_SetInfo(const KovDateInfo* info) {
    if (info == nullptr) info = &DefInfo;
    g_active_info.store(info, std::memory_order_release);
    return info;
}

const char* KovDate_GetDefaultFormat(char* buffer, char type) {
    const std::string_view fmt = DefaultFormat(ActiveInfo(), type);
    if (buffer == nullptr) {
        // A record field is returned in place only when it is terminated
        // within its width (the built-in literals always are).
        if (fmt.size() < static_cast<size_t>(KOVDATE_FORMAT_SIZE)) return fmt.data();
        return DefaultFormat(DefInfo, type).data();
    }
    const size_t n = std::min<size_t>(fmt.size(), KOVDATE_FORMAT_SIZE - 1);
    std::memcpy(buffer, fmt.data(), n);
    buffer[n] = '\0';
    return buffer;
}

char* KovDate_DateToString(char* buffer, KovDateType value, const char* format, char type) {
    if (buffer == nullptr) return nullptr;
    buffer[0] = '\0';
    Moment m;
    if (!BreakDown(value, type, m)) return nullptr;
    const KovDateInfo& info = ActiveInfo();
    const std::string_view fmt =
        format != nullptr && *format != '\0' ? std::string_view(format) : DefaultFormat(info, type);
    Output out(buffer);
    if (!Format(out, fmt, m, info, 0)) {
        buffer[0] = '\0';
        return nullptr;
    }
    out.Finish();
    return buffer;
}

int KovDate_StringToDate(const char* text, const char* format, char type, KovDateType* low,
                         KovDateType* high) {
    return StringToDate(text, format, type, low, high, true);
}

int KovDate_StringToDateWithNoShortCuts(const char* text, const char* format, char type,
                                        KovDateType* low, KovDateType* high) {
    return StringToDate(text, format, type, low, high, false);
}

KovDateType KovDate_DateAdd(KovDateType value, int days, int months, int years, int hours,
                            int minutes, int seconds, char type) {
    if (!InRange(value, type)) return -1;
    switch (type) {
        case 'Z':
        case 'C': {
            int64_t r = value + seconds + minutes * 60LL + hours * 3600LL + days * 86400LL;
            if (months != 0 || years != 0) {
                // Months and years move the calendar date and keep the
                // wall-clock time: 'Z' through the local breakdown (the
                // system decides daylight saving at the new date), 'C' on its
                // own fields, which already are wall-clock time.
                const int64_t day = FloorDiv(r, 86400);
                Moment m;
                if (type == 'Z') {
                    const time_t t = static_cast<time_t>(r);
                    struct tm tm;
                    if (LocalTime(&t, &tm) == nullptr) return -1;
                    m.year = tm.tm_year + 1900LL;
                    m.month = tm.tm_mon + 1;
                    m.mday = tm.tm_mday;
                    SetTimeOfDay(m, tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec);
                } else {
                    CivilFromDays(day, &m.year, &m.month, &m.mday);
                    SetTimeOfDay(m, r - day * 86400);
                }
                const int64_t total = m.year * 12 + (m.month - 1) + months + years * 12LL;
                const int64_t year = FloorDiv(total, 12);
                const int month = static_cast<int>(total - year * 12) + 1;
                if (year < 1900 || year > 9999) return -1;
                if (type == 'Z') {
                    // The day may run past the month's end; mktime carries it.
                    if (!LocalToInstant(year, month, m.mday, m.hour, m.minute, m.second, &r))
                        return -1;
                } else {
                    r = (DaysFromCivil(year, month, m.mday)) * 86400 + m.hour * 3600LL +
                        m.minute * 60LL + m.second;
                }
            }
            return InRange(r, type) ? r : -1;
        }
        case 'D': {
            const int64_t sum = value + days;
            if (sum <= 0) return -1;
            if (months == 0 && years == 0) return InRange(sum, 'D') ? sum : -1;
            int64_t year;
            int month, mday;
            CivilFromDays(sum - 1, &year, &month, &mday);
            const int64_t total = year * 12 + (month - 1) + months + years * 12LL;
            year = FloorDiv(total, 12);
            month = static_cast<int>(total - year * 12) + 1;
            if (year < 1970) return -1;
            // The day of the month is kept even past the new month's end, so
            // January 31 plus one month is the third of March.
            const int64_t r = DaysFromCivil(year, month, mday) + 1;
            return InRange(r, 'D') ? r : -1;
        }
        case 'T': {
            const int64_t r = value + seconds / 3 + hours * 1200LL + minutes * 20LL;
            if (r < 0) return -1;
            return r > KOVDATE_MAX_T ? KOVDATE_MAX_T : r;
        }
        default:
            return -1;
    }
}

KovDateType KovDate_GetCurrent(char type) {
    if (!IsType(type)) return 0;
    const time_t now = time(nullptr);
    if (type == 'Z') return static_cast<KovDateType>(now);
    struct tm tm;
    if (LocalTime(&now, &tm) == nullptr) return -1;
    switch (type) {
        case 'C':
            return static_cast<KovDateType>(now) + tm.tm_gmtoff;
        case 'D': {
            const int64_t r = DaysFromCivil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday) + 1;
            return InRange(r, 'D') ? r : -1;
        }
        default:  // 'T'
            return tm.tm_hour * 1200LL + tm.tm_min * 20LL + tm.tm_sec / 3;
    }
}

KovDateType KovDate_Convert(KovDateType value, char from_type, char to_type) {
    if (from_type == to_type) return InRange(value, from_type) ? value : -1;
    if (!IsType(to_type)) return -1;
    Moment m;
    if (!BreakDown(value, from_type, m)) return -1;
    // A time of day names no date, so it converts only to another time of
    // day; a day number converts as its midnight.
    if (!m.has_date && to_type != 'T') return -1;
    if (from_type == 'Z' && to_type == 'C') {
        KovDateType wall;
        return InstantToWallClock(value, &wall) && InRange(wall, 'C') ? wall : -1;
    }
    return FieldsToValue(to_type, m.year, m.month, m.mday, m.hour, m.minute, m.second);
}
