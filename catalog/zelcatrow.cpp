// Row access shared by every catalogue table module: statement steps with
// classified failures, the write and query routines built on them, the
// trace lines, and the parsing of the identity filters (see zelcatrow.h).
//
// What a family's rows mean is left to its own unit; this unit knows only
// column kinds, statement handles and cursors.

#include "catalog/zelcatrow.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/zeltrace.h"

namespace {

bool Ok(ZelSQLRETURN rc) {
    return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
}

ZelSQLCHAR* Sql(std::string& text) {
    return reinterpret_cast<ZelSQLCHAR*>(text.data());
}

bool TraceOn(unsigned char level) {
    return KovTRACE_On(kKovTraceCompDatabase, level);
}

void TraceV(void (*writer)(const char*, ...), const char* function, const char* format,
            va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    KovTRACE_Function = function;
    writer("%s", line);
}

int Check(KovCATStmt* st, ZelSQLRETURN rc, int default_rc, int mode, ZelSrcLoc at) {
    return KovDBP_ErrorCheck(st->server, nullptr, st->stmt ? nullptr : st->ctx->hdbc, st->stmt, rc,
                             default_rc, mode, static_cast<int>(at.line()), st->unit);
}

// A text parameter's value: the caller's field cut at the column length
// (a field need not be terminated within it), or the empty text.
std::string TextValue(const KovCatParam& p) {
    if (!p.value) return std::string();
    const char* s = static_cast<const char*>(p.value);
    std::size_t limit = p.size > 0 ? static_cast<std::size_t>(p.size) : 0;
    return std::string(s, strnlen(s, limit));
}

void TraceBindFailure(KovCATStmt* st, int number, const KovCatParam& p, const KovCatSlot& slot,
                      ZelSQLRETURN rc) {
    if (!TraceOn(kKovTraceError)) return;
    if (p.secret) {
        KovCAT_TraceError(st->function, "Bind Parameter (param=%d, sql_rc=%d).Check col definition",
                          number, rc);
        return;
    }
    switch (p.kind) {
        case kKovCatInt:
        case kKovCatShort:
            KovCAT_TraceError(st->function,
                              "Bind Parameter (param=%d, value=%d, sql_rc=%d).Check col definition",
                              number, static_cast<int>(slot.number), rc);
            break;
        case kKovCatByte:
            KovCAT_TraceError(
                st->function,
                "Bind Parameter (param=%d, value=0x%X, sql_rc=%d).Check col definition", number,
                static_cast<unsigned>(slot.number), rc);
            break;
        case kKovCatDate:
            KovCAT_TraceError(
                st->function,
                "Bind Parameter (param=%d, value=%lld, sql_rc=%d).Check col definition", number,
                static_cast<long long>(slot.number), rc);
            break;
        case kKovCatText:
        case kKovCatLongText:
            if (slot.text.size() > 255) {
                KovCAT_TraceError(st->function,
                                  "Bind Parameter (param=%d, len=%d, sql_rc=%d).Check col def, CLI "
                                  "trace",
                                  number, static_cast<int>(slot.text.size()), rc);
            } else {
                KovCAT_TraceError(
                    st->function,
                    "Bind Parameter (param=%d, value='%s', sql_rc=%d).Check col definition", number,
                    slot.text.c_str(), rc);
            }
            break;
    }
}

}  // namespace

// --- Tracing ---------------------------------------------------------------

void KovCAT_TraceEnter(const char* function) {
    if (!TraceOn(kKovTraceEnter)) return;
    KovTRACE_Function = function;
    KovTRACE_PEnter(nullptr);
}

void KovCAT_TraceReturn(const char* function, int rc) {
    if (!TraceOn(kKovTraceEnter)) return;
    KovTRACE_Function = function;
    KovTRACE_PReturn("RC=%d", rc);
}

void KovCAT_TraceInfo(const char* function, const char* format, ...) {
    if (!TraceOn(kKovTraceInfo)) return;
    va_list args;
    va_start(args, format);
    TraceV(KovTRACE_PInfo, function, format, args);
    va_end(args);
}

void KovCAT_TraceError(const char* function, const char* format, ...) {
    if (!TraceOn(kKovTraceError)) return;
    va_list args;
    va_start(args, format);
    TraceV(KovTRACE_PError, function, format, args);
    va_end(args);
}

void KovCAT_TraceWarn(const char* function, const char* format, ...) {
    if (!TraceOn(kKovTraceWarn)) return;
    va_list args;
    va_start(args, format);
    TraceV(KovTRACE_PWarning, function, format, args);
    va_end(args);
}

const char* KovCAT_ActingUser(const KovServer* server) {
    return server ? server->msg_info.user_id : "";
}

const char* KovCAT_SqlForTrace(const std::string& sql) {
    if (sql.size() > 255)
        return "SQL statement too long for output.See database snapshot or CLI trace";
    return sql.c_str();
}

// --- Statements ------------------------------------------------------------

int KovCATStmt_Start(KovCATStmt* st, KovServer* server, const char* unit, const char* function) {
    st->server = server;
    st->ctx = KovDBP_Context(server);
    st->unit = unit;
    st->function = function;
    st->stmt = nullptr;
    st->warn = 0;
    return st->ctx && st->ctx->hdbc ? 0 : 6;
}

int KovCATStmt_Alloc(KovCATStmt* st, ZelSrcLoc at) {
    ZelSQLHSTMT stmt = nullptr;
    ZelSQLRETURN rc = st->ctx->funcs.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, st->ctx->hdbc, &stmt);
    if (!Ok(rc)) {
        st->stmt = nullptr;
        return Check(st, rc, 6, kKovDBModePlain, at);
    }
    st->stmt = stmt;
    return 0;
}

int KovCATStmt_Prepare(KovCATStmt* st, ZelSrcLoc at) {
    ZelSQLRETURN rc = st->ctx->funcs.ZelSQLPrepare(st->stmt, Sql(st->sql), ZEL_SQL_NTS);
    if (Ok(rc)) return 0;
    int r = Check(st, rc, 6, kKovDBModePlain, at);
    KovCAT_TraceError(st->function,
                      "Unable to prepare stmt (sql_rc=%d, sql='%s').Check table definition", rc,
                      st->sql.c_str());
    return r;
}

int KovCATStmt_Bind(KovCATStmt* st, int first, std::span<const KovCatParam> params, ZelSrcLoc at) {
    KovDBMSFuncs& f = st->ctx->funcs;
    int number = first;
    for (const KovCatParam& p : params) {
        KovCatSlot& slot = st->slots.emplace_back();
        ZelSQLSMALLINT c_type = ZEL_SQL_C_LONG;
        ZelSQLSMALLINT sql_type = ZEL_SQL_INTEGER;
        ZelSQLULEN size = 0;
        ZelSQLLEN length = 0;
        void* value = &slot.number;
        ZelSQLLEN* indicator = nullptr;
        switch (p.kind) {
            case kKovCatInt: {
                // The driver reads a 32-bit value: it goes into the slot's
                // first four bytes whatever the byte order.
                std::int32_t v = 0;
                if (p.value) std::memcpy(&v, p.value, sizeof v);
                std::memset(&slot.number, 0, sizeof slot.number);
                std::memcpy(&slot.number, &v, sizeof v);
                break;
            }
            case kKovCatShort: {
                std::int16_t v = 0;
                if (p.value) std::memcpy(&v, p.value, sizeof v);
                std::memset(&slot.number, 0, sizeof slot.number);
                std::memcpy(&slot.number, &v, sizeof v);
                c_type = ZEL_SQL_C_SHORT;
                sql_type = ZEL_SQL_SMALLINT;
                break;
            }
            case kKovCatByte: {
                char v = p.value ? *static_cast<const char*>(p.value) : '\0';
                std::memset(&slot.number, 0, sizeof slot.number);
                std::memcpy(&slot.number, &v, 1);
                c_type = ZEL_SQL_C_BINARY;
                sql_type = ZEL_SQL_BINARY;
                size = 1;
                length = 1;
                slot.indicator = 1;
                indicator = &slot.indicator;
                break;
            }
            case kKovCatDate: {
                std::int64_t v = 0;
                if (p.value) std::memcpy(&v, p.value, sizeof v);
                slot.number = v;
                c_type = ZEL_SQL_C_SBIGINT;
                sql_type = st->ctx->bigint_sql_type;
                break;
            }
            case kKovCatText:
            case kKovCatLongText:
                slot.text = TextValue(p);
                c_type = ZEL_SQL_C_CHAR;
                sql_type = p.kind == kKovCatText ? ZEL_SQL_VARCHAR : ZEL_SQL_LONGVARCHAR;
                size = static_cast<ZelSQLULEN>(p.size);
                length = p.size;
                slot.indicator = ZEL_SQL_NTS;
                indicator = &slot.indicator;
                value = slot.text.data();
                break;
        }
        ZelSQLRETURN rc = f.ZelSQLBindParameter(st->stmt, static_cast<ZelSQLUSMALLINT>(number),
                                                ZEL_SQL_PARAM_INPUT, c_type, sql_type, size, 0,
                                                value, length, indicator);
        if (!Ok(rc)) {
            int r = Check(st, rc, 6, kKovDBModePlain, at);
            // The traced value is read back in its own width.
            if (p.kind == kKovCatInt) {
                std::int32_t v;
                std::memcpy(&v, &slot.number, sizeof v);
                slot.number = v;
            } else if (p.kind == kKovCatShort) {
                std::int16_t v;
                std::memcpy(&v, &slot.number, sizeof v);
                slot.number = v;
            } else if (p.kind == kKovCatByte) {
                unsigned char v;
                std::memcpy(&v, &slot.number, 1);
                slot.number = v;
            }
            TraceBindFailure(st, number, p, slot, rc);
            return r;
        }
        ++number;
    }
    return 0;
}

int KovCATStmt_Execute(KovCATStmt* st, int direct, int default_rc, KovCatNoData no_data,
                       ZelSrcLoc at) {
    KovDBMSFuncs& f = st->ctx->funcs;
    ZelSQLRETURN rc = direct ? f.ZelSQLExecDirect(st->stmt, Sql(st->sql), ZEL_SQL_NTS)
                             : f.ZelSQLExecute(st->stmt);
    if (rc == ZEL_SQL_SUCCESS) return 0;
    if (rc == ZEL_SQL_NO_DATA && no_data == kKovCatNoData11) return 11;
    if (rc == ZEL_SQL_NO_DATA && no_data == kKovCatNoDataOk) return 0;
    int r = Check(st, rc, default_rc, kKovDBModeObject, at);
    if (r != 0) {
        auto trace = st->warn ? KovCAT_TraceWarn : KovCAT_TraceError;
        trace(st->function, "Unable to execute.See CLI trace for more (sql_rc=%d, rc=%d, sql='%s')",
              rc, r, KovCAT_SqlForTrace(st->sql));
    }
    return r;
}

int KovCATStmt_Free(KovCATStmt* st, int rc, ZelSrcLoc at) {
    if (!st->stmt) return rc;
    ZelSQLRETURN r = st->ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, st->stmt);
    int result = rc;
    if (!Ok(r)) {
        int checked = Check(st, r, 6, kKovDBModePlain, at);
        if (result == 0) result = checked;
    }
    st->stmt = nullptr;
    st->slots.clear();
    return result;
}

int KovCAT_Write(KovServer* server, const KovCatWrite& write, ZelSrcLoc at) {
    KovCATStmt st;
    int rc = KovCATStmt_Start(&st, server, write.unit, write.function);
    if (rc != 0) return rc;
    st.warn = write.warn;
    try {
        st.sql = write.sql;
    } catch (const std::bad_alloc&) {
        return 9;
    }
    rc = KovCATStmt_Alloc(&st, at);
    if (rc != 0) return rc;
    if (!write.direct) rc = KovCATStmt_Prepare(&st, at);
    if (rc == 0) {
        try {
            rc = KovCATStmt_Bind(&st, 1, write.params, at);
        } catch (const std::bad_alloc&) {
            rc = 9;
        }
    }
    if (rc == 0) rc = KovCATStmt_Execute(&st, write.direct, write.default_rc, write.no_data, at);
    return KovCATStmt_Free(&st, rc, at);
}

// --- Query cursors ---------------------------------------------------------

KovDBQueryCursor* KovCAT_Cursor(KovServer* server, int family) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || family < 0 || family >= kKovDBQueryCursors) return nullptr;
    return &ctx->cursors[family];
}

int KovCAT_Fetch(KovServer* server, KovDBQueryCursor* cursor, const char* unit,
                 const char* function, ZelSrcLoc at) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !cursor->stmt) return 11;
    ZelSQLRETURN rc = ctx->funcs.ZelSQLFetch(cursor->stmt);
    if (rc == ZEL_SQL_NO_DATA) return 11;
    if (!Ok(rc)) {
        int r = KovDBP_ErrorCheck(server, nullptr, nullptr, cursor->stmt, rc, 6, kKovDBModePlain,
                                  static_cast<int>(at.line()), unit);
        KovCAT_TraceError(
            function, "Error occurred while fetching (sql_rc=%d).Check bound cols definition", rc);
        return r != 0 ? r : 6;
    }
    ++cursor->rows;
    return 0;
}

int KovCAT_CursorClose(KovServer* server, KovDBQueryCursor* cursor, int rc, int release_counts,
                       const char* unit, ZelSrcLoc at) {
    KovDBContext* ctx = KovDBP_Context(server);
    ZelSQLHSTMT stmt = cursor->stmt;
    cursor->stmt = nullptr;
    std::free(cursor->row);
    cursor->row = nullptr;
    cursor->state = 0;
    if (!stmt || !ctx) return rc;
    ZelSQLRETURN r = ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, stmt);
    if (Ok(r)) return rc;
    int checked = KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, 6, kKovDBModePlain,
                                    static_cast<int>(at.line()), unit);
    return release_counts && rc == 0 ? checked : rc;
}

int KovCAT_BindColumns(KovServer* server, KovDBQueryCursor* cursor,
                       std::span<const KovCatColumn> columns, const char* unit, ZelSrcLoc at) {
    KovDBContext* ctx = KovDBP_Context(server);
    auto* base = static_cast<unsigned char*>(cursor->row);
    ZelSQLUSMALLINT number = 1;
    for (const KovCatColumn& c : columns) {
        ZelSQLSMALLINT type = ZEL_SQL_C_LONG;
        ZelSQLLEN length = 4;
        switch (c.kind) {
            case kKovCatInt:
                break;
            case kKovCatShort:
                type = ZEL_SQL_C_SHORT;
                length = 2;
                break;
            case kKovCatByte:
                type = ZEL_SQL_C_BINARY;
                length = 1;
                break;
            case kKovCatDate:
                type = ZEL_SQL_C_SBIGINT;
                length = 8;
                break;
            case kKovCatText:
            case kKovCatLongText:
                type = ZEL_SQL_C_CHAR;
                length = c.size + 1;
                break;
        }
        ZelSQLRETURN rc =
            ctx->funcs.ZelSQLBindCol(cursor->stmt, number, type, base + c.value, length,
                                     reinterpret_cast<ZelSQLLEN*>(base + c.indicator));
        if (!Ok(rc))
            return KovDBP_ErrorCheck(server, nullptr, nullptr, cursor->stmt, rc, 6, kKovDBModePlain,
                                     static_cast<int>(at.line()), unit);
        ++number;
    }
    return 0;
}

void KovCAT_CopyText(char* out, std::size_t size, const char* fetched, ZelSQLLEN indicator) {
    if (size == 0) return;
    if (indicator == ZEL_SQL_NULL_DATA) {
        out[0] = '\0';
        return;
    }
    std::size_t n = strnlen(fetched, size - 1);
    std::memmove(out, fetched, n);
    out[n] = '\0';
}

int KovCAT_Query(KovServer* server, KovCatQuery* q) {
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, q->family);
    if (!cursor) return 6;
    int rc = 0;
    if (q->open) {
        // A query left open by a caller that stopped early gives way.
        if (cursor->stmt || cursor->row) KovCAT_CursorClose(server, cursor, 0, 0, q->unit);
        cursor->state = 0;
        cursor->rows = -1;
        KovCATStmt st;
        if ((rc = KovCATStmt_Start(&st, server, q->unit, q->function)) != 0) return rc;
        try {
            st.sql = q->sql;
        } catch (const std::bad_alloc&) {
            return 9;
        }
        if ((rc = KovCATStmt_Alloc(&st)) != 0) return rc;
        cursor->rows = 0;
        cursor->stmt = st.stmt;
        if (q->prepare) rc = KovCATStmt_Prepare(&st);
        if (rc == 0) {
            try {
                rc = KovCATStmt_Bind(&st, 1, q->params);
            } catch (const std::bad_alloc&) {
                rc = 9;
            }
        }
        if (rc == 0) rc = KovCATStmt_Execute(&st, !q->prepare, 6, kKovCatNoDataCheck);
        st.stmt = nullptr;  // the cursor owns it now
        if (rc == 0) {
            cursor->row = std::calloc(1, q->buffer_size);
            if (!cursor->row) {
                KovCAT_TraceError(q->function, "rc = %d <break>: Out of Memory!", 9);
                rc = 9;
            }
        }
        if (rc == 0 && q->init_buffer) q->init_buffer(cursor->row, q->user);
        if (rc == 0) rc = KovCAT_BindColumns(server, cursor, q->columns, q->unit);
    } else if (!cursor->stmt || !cursor->row) {
        // Nothing open to continue: the rows have ended.
        cursor->state = 0;
        return 11;
    }

    if (rc == 0) rc = KovCAT_Fetch(server, cursor, q->unit, q->function);
    if (rc == 0) rc = q->deliver(cursor->row, q->record, q->user);
    if (rc != 0 && cursor->rows >= 0) {
        rc = KovCAT_CursorClose(server, cursor, rc, 0, q->unit);
    } else if (rc == 0 && q->single_row) {
        rc = KovCAT_CursorClose(server, cursor, rc, 1, q->unit);
    }
    return rc;
}

// --- Filters -----------------------------------------------------------------

int KovCAT_ParseFilter(const char* text, KovCatFilter* filter) {
    filter->is_pattern = 0;
    filter->ids.clear();
    filter->pattern.clear();
    if (!text) return 6;
    const char* p = text;
    if (*p >= '0' && *p <= '9') {
        for (;;) {
            while (*p == ' ') ++p;
            if (*p < '0' || *p > '9') return 6;
            long long v = 0;
            while (*p >= '0' && *p <= '9') {
                v = v * 10 + (*p - '0');
                if (v > std::numeric_limits<std::int32_t>::max()) return 6;
                ++p;
            }
            filter->ids.push_back(static_cast<std::int32_t>(v));
            while (*p == ' ') ++p;
            if (*p == '\0') return 0;
            if (*p != ',') return 6;
            ++p;
        }
    }
    if (*p != '\'') return 6;
    ++p;
    for (;;) {
        if (*p == '\0') return 6;  // no closing quote
        if (*p == '\'') {
            if (p[1] == '\'') {
                filter->pattern.push_back('\'');
                p += 2;
                continue;
            }
            ++p;
            break;
        }
        filter->pattern.push_back(*p++);
    }
    if (*p != '\0') return 6;  // text after the closing quote
    filter->is_pattern = 1;
    return 0;
}

std::string KovCAT_IdMarkers(std::size_t count) {
    if (count == 1) return " = ?";
    std::string s = " IN (";
    for (std::size_t i = 0; i < count; ++i) s += i ? ", ?" : "?";
    s += ")";
    return s;
}
