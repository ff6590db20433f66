// Dates and times: the 64-bit date/time values of documents, definitions,
// log entries and search criteria, whose meaning a one-letter type gives.
//
//   'D'  day number, 1 = 1970-01-01, valid 1 to 32767
//   'T'  time of day in 3-second units (hours v/1200, minutes v%1200/20,
//        seconds v%20*3), valid 0 to 28799
//   'Z'  seconds since 1970-01-01 00:00 UTC, shown as local time
//   'C'  seconds holding the local wall-clock time as if it were UTC
//
// This unit formats values with its own strftime-like formatter, parses texts
// back into the lowest and highest value they denote, adds intervals, gives
// the current value of each type and converts between types. Month and day
// names, AM/PM texts and default formats come from a replaceable record so a
// client can present dates in its own language. It leaves the building of
// such records (from client parameters) to the client library.
#ifndef ZEL_PLATFORM_ZELDATE_H
#define ZEL_PLATFORM_ZELDATE_H

#include <cstdint>

// A date/time value; its type letter travels beside it.
using KovDateType = int64_t;

// Size of the text buffer that KovDate_DateToString fills: at most 127
// characters and the terminator.
constexpr int KOVDATE_STRING_SIZE = 128;
// Size of a default-format buffer for KovDate_GetDefaultFormat.
constexpr int KOVDATE_FORMAT_SIZE = 61;

// Valid ranges of the bounded types, and the largest 'Z' or 'C' value
// (9999-12-31 23:59:59), the last moment a four-digit year can show.
constexpr KovDateType KOVDATE_MAX_D = 32767;
constexpr KovDateType KOVDATE_MAX_T = 28799;
constexpr KovDateType KOVDATE_MAX_SECONDS = 253402300799LL;

// Names and default formats used by formatting and parsing. Every text is
// NUL-terminated within its width.
struct KovDateInfo {
    char month_names[12][21];    // January first
    char month_abbrevs[12][21];  // Jan first
    char day_names[7][21];       // Sunday first
    char day_abbrevs[7][21];     // Sun first
    char am_text[5];
    char pm_text[5];
    char time_format[61];       // default format of 'T'
    char date_format[61];       // default format of 'D'
    char timestamp_format[61];  // default format of 'C' and 'Z'
    int32_t daylight_name;      // positive: %Z may print the daylight-time name
    char std_zone_name[31];
    char dst_zone_name[31];
};

// The record a client fills and installs with KovDate_SetInfo.
extern KovDateInfo DateInfo;

// Makes the record active for the whole process and returns it; null makes
// the built-in English record active again (and returns it).
const KovDateInfo* KovDate_SetInfo(const KovDateInfo* info);

// The active record's default format for the type ('C' and 'Z' timestamp,
// 'D' date, 'T' time; an empty field falls back to the built-in format, any
// other letter gives ""). With a buffer of KOVDATE_FORMAT_SIZE bytes the
// format is copied into it (at most 60 characters) and the buffer returned.
const char* KovDate_GetDefaultFormat(char* buffer, char type);

// Formats a value into buffer (KOVDATE_STRING_SIZE bytes). A null or empty
// format means the type's default. Returns the buffer, or null for an invalid
// value or type, a text that does not fit, or a field that cannot be shown.
char* KovDate_DateToString(char* buffer, KovDateType value, const char* format, char type);

// Parses text with format (null or empty: the type's default) and stores the
// lowest and highest value of the type that the text denotes. When the format
// does not fit, a few shortcut forms (a year, a month and a year, ...) are
// tried. Returns 0, or -1 when nothing fits (low and high are then untouched).
int KovDate_StringToDate(const char* text, const char* format, char type, KovDateType* low,
                         KovDateType* high);
// The same without the shortcut forms.
int KovDate_StringToDateWithNoShortCuts(const char* text, const char* format, char type,
                                        KovDateType* low, KovDateType* high);

// The value moved by the interval; -1 for an invalid value or type or a
// result outside the type's range ('T' results above 28799 become 28799).
KovDateType KovDate_DateAdd(KovDateType value, int days, int months, int years, int hours,
                            int minutes, int seconds, char type);

// The current moment as a value of the type; -1 when the local time is not
// available; 0 for an unknown letter.
KovDateType KovDate_GetCurrent(char type);

// The same moment as a value of another type; -1 on failure.
KovDateType KovDate_Convert(KovDateType value, char from_type, char to_type);

#endif  // ZEL_PLATFORM_ZELDATE_H
