// The lines of the database layer's trace that are not inline (see
// zelsys_trace.h): the formatted lines of a routine's work and the failure
// lines of statements. They are out of line because they format; the level
// tests and the entry and return lines are inline.

#include "db/zelsys_trace.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Formats printf-style arguments into one bounded line and hands it to the trace writer for its
// level. The four variadic functions collect their arguments and meet in Line, which tests the
// level before it formats. The statement and bind functions pick a wording and a level and then go
// through those variadic functions. KovTRACE_Function is shared state, so it is set to the calling
// routine's name just before each writer call.
void Line(unsigned char level, void (*writer)(const char*, ...), const char* function,
          const char* format, va_list args) {
    if (!KovDBP_TraceOn(level)) return;
    char line[1024];
    // vsnprintf ends the text within the buffer, so a longer line is cut to 1023 characters and
    // cannot overrun it.
    std::vsnprintf(line, sizeof line, format, args);
    KovTRACE_Function = function;
    // The finished text goes through "%s" because it may hold SQL or a bound text: a '%' in it, as
    // in LIKE 'A%', would otherwise be read as a conversion.
    writer("%s", line);
}

}  // namespace

// The two lines are tested against different levels, kKovTraceEnter and kKovTraceInfo, so either
// can appear without the other.
void KovDBP_TraceEntry(const char* function, const char* format, ...) {
    KovDBP_TraceEnter(function);
    va_list args;
    va_start(args, format);
    Line(kKovTraceInfo, KovTRACE_PInfo, function, format, args);
    va_end(args);
}

void KovDBP_TraceInfo(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line(kKovTraceInfo, KovTRACE_PInfo, function, format, args);
    va_end(args);
}

void KovDBP_TraceError(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line(kKovTraceError, KovTRACE_PError, function, format, args);
    va_end(args);
}

void KovDBP_TraceWarn(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line(kKovTraceWarn, KovTRACE_PWarning, function, format, args);
    va_end(args);
}

// The result is either the caller's own pointer or a literal, so nothing is to be freed and it
// lives no longer than `sql` does. Null gives "" so that "%s" has a string to print. A text of 255
// characters passes unchanged, one of 256 is replaced.
const char* KovDBP_SqlForTrace(const char* sql) {
    if (!sql) return "";
    if (std::strlen(sql) >= 256)
        return "SQL statement too long for output.See database snapshot or CLI trace";
    return sql;
}

void KovDBP_TracePrepare(const char* function, int sql_rc, const char* sql) {
    KovDBP_TraceError(function,
                      "Unable to prepare stmt (sql_rc=%d, sql='%s').Check table definition", sql_rc,
                      KovDBP_SqlForTrace(sql));
}

void KovDBP_TraceExecute(const char* function, int sql_rc, int rc, const char* sql) {
    if (rc == 0 || rc == 11) return;
    // A duplicate (5) may be what the caller accepts, and a lock conflict
    // (15) is tried again: neither is an error yet.
    const bool warning = rc == 5 || rc == 15;
    KovDBP_TraceExecuteAt(function, warning ? kKovTraceWarn : kKovTraceError, sql_rc, rc, sql);
}

// A level other than kKovTraceWarn is written as an error, kKovTraceInfo included.
void KovDBP_TraceExecuteAt(const char* function, unsigned char level, int sql_rc, int rc,
                           const char* sql) {
    const char* format = "Unable to execute.See CLI trace for more (sql_rc=%d, rc=%d, sql='%s')";
    if (level == kKovTraceWarn)
        KovDBP_TraceWarn(function, format, sql_rc, rc, KovDBP_SqlForTrace(sql));
    else
        KovDBP_TraceError(function, format, sql_rc, rc, KovDBP_SqlForTrace(sql));
}

void KovDBP_TraceFetch(const char* function, int sql_rc) {
    KovDBP_TraceError(
        function, "Error occurred while fetching (sql_rc=%d).Check bound cols definition", sql_rc);
}

void KovDBP_TraceBind(const char* function, int param, KovDBShown shown, const void* value,
                      int sql_rc) {
    // Tested ahead of the calls below, which test it again, so that the value is not read or
    // measured while the error level is off.
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    // A null value has no bytes to read and falls to the unknown line. A secret keeps its own
    // line, which never reads the value.
    if (!value && shown != kKovDBShowSecret) shown = kKovDBShowUnknown;
    const char* format = "Bind Parameter (param=%d, value=%d, sql_rc=%d).Check col definition";
    switch (shown) {
        case kKovDBShowInt32: {
            std::int32_t v;
            // The value comes as an untyped pointer; copying its bytes works at any alignment,
            // where a cast and a read might not.
            std::memcpy(&v, value, sizeof v);
            KovDBP_TraceError(function, format, param, static_cast<int>(v), sql_rc);
            return;
        }
        case kKovDBShowInt16: {
            std::int16_t v;
            std::memcpy(&v, value, sizeof v);
            KovDBP_TraceError(function, format, param, static_cast<int>(v), sql_rc);
            return;
        }
        case kKovDBShowInt64: {
            std::int64_t v;
            std::memcpy(&v, value, sizeof v);
            // The cast makes the argument match "%lld" where int64_t is a plain long.
            KovDBP_TraceError(
                function, "Bind Parameter (param=%d, value=%lld, sql_rc=%d).Check col definition",
                param, static_cast<long long>(v), sql_rc);
            return;
        }
        case kKovDBShowDouble: {
            double v;
            std::memcpy(&v, value, sizeof v);
            KovDBP_TraceError(function,
                              "Bind Parameter (param=%d, value=%f, sql_rc=%d).Check col definition",
                              param, v, sql_rc);
            return;
        }
        case kKovDBShowText: {
            const char* text = static_cast<const char*>(value);
            const std::size_t length = std::strlen(text);
            // A text of 255 characters is shown whole; one of 256 is shown as len=256 without its
            // content.
            if (length > 255) {
                KovDBP_TraceError(
                    function,
                    "Bind Parameter (param=%d, len=%d, sql_rc=%d).Check col def, CLI trace", param,
                    static_cast<int>(length), sql_rc);
            } else {
                KovDBP_TraceError(
                    function,
                    "Bind Parameter (param=%d, value='%s', sql_rc=%d).Check col definition", param,
                    text, sql_rc);
            }
            return;
        }
        case kKovDBShowByte:
            // Read as unsigned, so a byte of 0xFF prints as 0xFF and not sign-extended.
            KovDBP_TraceError(
                function, "Bind Parameter (param=%d, value=0x%X, sql_rc=%d).Check col definition",
                param, static_cast<unsigned>(*static_cast<const unsigned char*>(value)), sql_rc);
            return;
        case kKovDBShowSecret:
            KovDBP_TraceError(function, "Bind Parameter (param=%d, sql_rc=%d).Check col definition",
                              param, sql_rc);
            return;
        case kKovDBShowUnknown:
            KovDBP_TraceError(function, "Unknown data type; Check CLI trace");
            return;
    }
}
