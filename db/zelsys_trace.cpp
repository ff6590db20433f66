// The failure lines of the database layer's trace (see zelsys_trace.h).
// They are out of line because they are written only when something went
// wrong; the level tests and the entry and return lines are inline.

#include "db/zelsys_trace.h"

#include <cstdint>
#include <cstring>

#include "db/zeldbms.h"

const char* KovDBP_SqlForTrace(const char* sql) {
    if (!sql) return "";
    if (std::strlen(sql) >= 256)
        return "SQL statement too long for output.See database snapshot or CLI trace";
    return sql;
}

void KovDBP_TracePrepare(const char* function, int sql_rc, const char* sql) {
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    KovTRACE_Function = function;
    KovTRACE_PError("Unable to prepare stmt (sql_rc=%d, sql='%s').Check table definition", sql_rc,
                    KovDBP_SqlForTrace(sql));
}

void KovDBP_TraceExecute(const char* function, int sql_rc, int rc, const char* sql) {
    if (rc == 0 || rc == 11) return;
    // A duplicate (5) may be what the caller accepts, and a lock conflict
    // (15) is tried again: neither is an error yet.
    const bool warning = rc == 5 || rc == 15;
    if (!KovDBP_TraceOn(warning ? kKovTraceWarn : kKovTraceError)) return;
    KovTRACE_Function = function;
    const char* format = "Unable to execute.See CLI trace for more (sql_rc=%d, rc=%d, sql='%s')";
    if (warning)
        KovTRACE_PWarning(format, sql_rc, rc, KovDBP_SqlForTrace(sql));
    else
        KovTRACE_PError(format, sql_rc, rc, KovDBP_SqlForTrace(sql));
}

void KovDBP_TraceFetch(const char* function, int sql_rc) {
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    KovTRACE_Function = function;
    KovTRACE_PError("Error occurred while fetching (sql_rc=%d).Check bound cols definition",
                    sql_rc);
}

void KovDBP_TraceBindInt(const char* function, int param, int value, int sql_rc) {
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    KovTRACE_Function = function;
    KovTRACE_PError("Bind Parameter (param=%d, value=%d, sql_rc=%d).Check col definition", param,
                    value, sql_rc);
}

void KovDBP_TraceBindDate(const char* function, int param, long long value, int sql_rc) {
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    KovTRACE_Function = function;
    KovTRACE_PError("Bind Parameter (param=%d, value=%lld, sql_rc=%d).Check col definition", param,
                    value, sql_rc);
}

void KovDBP_TraceBindDouble(const char* function, int param, double value, int sql_rc) {
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    KovTRACE_Function = function;
    KovTRACE_PError("Bind Parameter (param=%d, value=%f, sql_rc=%d).Check col definition", param,
                    value, sql_rc);
}

void KovDBP_TraceBindText(const char* function, int param, const char* value, int sql_rc) {
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    KovTRACE_Function = function;
    KovTRACE_PError("Bind Parameter (param=%d, value='%s', sql_rc=%d).Check col definition", param,
                    value ? value : "", sql_rc);
}

void KovDBP_TraceBind(const char* function, int param, int buffer_type, const void* value,
                      int sql_rc) {
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    switch (value ? buffer_type : 0) {
        case ZEL_SQL_C_LONG:
        case ZEL_SQL_C_SLONG:
            KovDBP_TraceBindInt(function, param, *static_cast<const std::int32_t*>(value), sql_rc);
            return;
        case ZEL_SQL_C_SHORT:
        case ZEL_SQL_C_SSHORT:
            KovDBP_TraceBindInt(function, param, *static_cast<const std::int16_t*>(value), sql_rc);
            return;
        case ZEL_SQL_C_DOUBLE:
            KovDBP_TraceBindDouble(function, param, *static_cast<const double*>(value), sql_rc);
            return;
        case ZEL_SQL_C_SBIGINT:
            KovDBP_TraceBindDate(function, param,
                                 static_cast<long long>(*static_cast<const std::int64_t*>(value)),
                                 sql_rc);
            return;
        case ZEL_SQL_C_CHAR:
            KovDBP_TraceBindText(function, param, static_cast<const char*>(value), sql_rc);
            return;
        default:
            KovTRACE_Function = function;
            KovTRACE_PError("Unknown data type; Check CLI trace");
            return;
    }
}
