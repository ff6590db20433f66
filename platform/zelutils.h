// Small utilities shared across the system: a wildcard match of a whole text
// against a pattern (the client library maps field values through such
// patterns), an elapsed-time timer for the log messages of queries,
// retrievals and bulk operations, a trailing-blank cut for fixed-width
// database values, and the step to the next character used to advance the
// letter suffixes of generated names.
#ifndef ZEL_PLATFORM_ZELUTILS_H
#define ZEL_PLATFORM_ZELUTILS_H

#include <cstddef>
#include <cstdint>

// A start time with seconds and milliseconds.
struct KovTimer {
    int64_t seconds;
    int32_t milliseconds;
};

// 1 when the whole text matches the pattern, else 0. In the pattern '%' and
// '*' stand for any run of characters (also none), '_' and '?' for exactly
// one character each, and every other character for itself (case matters).
// A run of wildcards that holds a '%' or '*' is one any-run. A null pattern
// or text matches nothing.
int KovUTIL_Substring(const char* pattern, const char* text);

// Clears the timer, stores the current time in it and returns it.
KovTimer* KovUTIL_StartTime(KovTimer* timer);

// Seconds elapsed since KovUTIL_StartTime, to the millisecond.
double KovUTIL_StopTime(const KovTimer* timer);

// Cuts the text to its first `length` characters (0: its whole length) and
// removes trailing blanks. A null or empty text is returned unchanged. When
// the text is longer than `length`, text[length] is overwritten by the
// terminator, so the buffer must hold length + 1 bytes.
char* KovUTIL_StripTrailingSpaces(char* text, size_t length);

// The character whose code is one higher, as an 8-bit signed character.
signed char KovUTIL_GetNextChar(char c);

#endif  // ZEL_PLATFORM_ZELUTILS_H
