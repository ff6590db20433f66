// Row access shared by every catalogue table module: statements of whole
// records from their column tables, the write and query routines on the
// database core's statements, and the parsing of the identity filters (see
// zelcatrow.h).
//
// What a family's rows mean is left to its own unit; this unit knows only
// column tables, statements and cursors.

#include "catalog/zelcatrow.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// How a catalogue write's execute is judged.
KovDBRun WriteRun(int default_rc, KovCatNoData no_data, int warn) {
    KovDBRun run;
    run.default_rc = default_rc;
    run.no_data = no_data == kKovCatNoData11 ? 11 : no_data == kKovCatNoDataOk ? 0 : kKovDBClassify;
    // Only a plain success passes unchecked: a warning is classified.
    run.info_ok = false;
    run.trace = warn ? kKovDBTraceWarn : kKovDBTraceError;
    return run;
}

}  // namespace

// --- Tables --------------------------------------------------------------------

const char* KovCAT_Table(KovServer* server, int index) {
    return KovDBP_Context(server)->tables[index];
}

std::string KovCAT_InsertSql(KovServer* server, const KovCatTable& table) {
    return KovDBP_InsertSql(KovCAT_Table(server, table.table),
                            static_cast<int>(table.columns.size()));
}

std::string KovCAT_UpdateSql(KovServer* server, const KovCatTable& table) {
    return KovDBP_UpdateSql(server, KovCAT_Table(server, table.table), table.columns, table.keys);
}

std::string KovCAT_SelectSql(KovServer* server, const KovCatTable& table) {
    return "SELECT " + KovDBP_ColumnList(server, table.columns) + " FROM " +
           KovCAT_Table(server, table.table);
}

std::vector<KovDBParam> KovCAT_Fields(const KovCatTable& table, const void* record) {
    const auto* base = static_cast<const unsigned char*>(record);
    std::vector<KovDBParam> params;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const KovDBColumn& c = table.columns[i];
        params.push_back({c.type, base + c.offset, c.size, static_cast<int>(i) == table.secret});
    }
    return params;
}

std::vector<KovDBParam> KovCAT_UpdateFields(const KovCatTable& table, const void* record) {
    std::vector<KovDBParam> all = KovCAT_Fields(table, record);
    // The key columns go last, after the columns they set.
    std::vector<KovDBParam> params(all.begin() + table.keys, all.end());
    params.insert(params.end(), all.begin(), all.begin() + table.keys);
    return params;
}

// --- Writes ----------------------------------------------------------------------

int KovCAT_Write(KovServer* server, const KovCatWrite& write, std::source_location at) {
    KovDBStmt st(server, write.unit, write.function, at);
    int rc = st.Alloc();
    if (rc != 0) return rc;
    if (!write.direct) rc = st.Prepare(write.sql);
    if (rc == 0) rc = st.BindParams(write.params);
    const KovDBRun run = WriteRun(write.default_rc, write.no_data, write.warn);
    if (rc == 0) rc = write.direct ? st.ExecDirect(write.sql, run) : st.Execute(run);
    return st.Close(rc);
}

int KovCAT_Insert(KovServer* server, const char* unit, const char* function,
                  const KovCatTable& table, const void* record, KovCatHow how,
                  std::source_location at) {
    return KovCAT_Write(server,
                        {unit, function, KovCAT_InsertSql(server, table),
                         KovCAT_Fields(table, record), how.direct, how.default_rc, how.no_data, 0},
                        at);
}

int KovCAT_Update(KovServer* server, const char* unit, const char* function,
                  const KovCatTable& table, const void* record, KovCatHow how,
                  std::source_location at) {
    return KovCAT_Write(
        server,
        {unit, function, KovCAT_UpdateSql(server, table), KovCAT_UpdateFields(table, record),
         how.direct, how.default_rc, how.no_data, 0},
        at);
}

int KovCAT_DeleteByKeys(KovServer* server, const char* unit, const char* function, int table,
                        std::span<const KovCatKey> keys, KovCatHow how, std::source_location at) {
    KovCatWrite write{
        unit,        function,   std::string("DELETE FROM ") + KovCAT_Table(server, table),
        {},          how.direct, how.default_rc,
        how.no_data, 0};
    for (const KovCatKey& key : keys) {
        if (*key.value == 0) continue;
        write.sql += std::string(write.params.empty() ? " WHERE " : " AND ") + key.column + " = ?";
        write.params.push_back(KovDBParam::Int(key.value));
    }
    if (write.params.empty()) return 6;
    return KovCAT_Write(server, write, at);
}

// --- Query cursors -------------------------------------------------------------

KovDBQueryCursor* KovCAT_Cursor(KovServer* server, int family) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || family < 0 || family >= kKovDBQueryCursors) return nullptr;
    return &ctx->cursors[family];
}

namespace {

// Opens the query of `q` in `cursor`: the statement run and its columns
// bound into a new buffer. 0, or the failure (the cursor then closed).
int Open(KovServer* server, KovDBQueryCursor* cursor, const KovCatQuery& q) {
    // A query left open by a caller that stopped early gives way.
    if (cursor->stmt.open() || cursor->row.made()) cursor->Close(0);
    cursor->rows = -1;
    cursor->options = q.options;
    KovDBStmt st(server, q.unit, q.function, q.at);
    int rc = st.Alloc();
    if (rc != 0) return rc;
    cursor->rows = 0;
    if (q.prepare) rc = st.Prepare(q.sql);
    if (rc == 0) rc = st.BindParams(q.params);
    if (rc == 0) {
        KovDBRun run;
        run.info_ok = false;
        run.trace = kKovDBTraceError;
        rc = q.prepare ? st.Execute(run) : st.ExecDirect(q.sql, run);
    }
    if (rc == 0 && cursor->row.Make(q.columns, q.record_size) != 0) {
        KovDBP_TraceError(q.function, "rc = %d <break>: Out of Memory!", 9);
        rc = 9;
    }
    if (rc == 0) rc = cursor->row.Bind(&st);
    cursor->stmt = std::move(st);
    return rc == 0 ? 0 : cursor->Close(rc);
}

}  // namespace

int KovCAT_Query(KovServer* server, KovCatQuery* q) {
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, q->family);
    if (!cursor) return 6;
    cursor->state = 0;
    int rc = 0;
    if (q->open) {
        if ((rc = Open(server, cursor, *q)) != 0) return rc;
    } else if (!cursor->stmt.open() || !cursor->row.made()) {
        // Nothing open to continue: the rows have ended.
        return 11;
    }

    rc = cursor->Fetch();
    if (rc == 0) {
        rc = q->deliver ? q->deliver(cursor->row, q->record, cursor->options)
                        : (cursor->row.CopyTo(q->record), 0);
    }
    if (rc != 0) return cursor->Close(rc);
    // The one row of a single-row read: its release's failure is the result.
    return q->single_row ? cursor->Close(0) : 0;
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

// --- Earlier names ---------------------------------------------------------------

int KovCATStmt_Start(KovCATStmt* st, KovServer* server, const char* unit, const char* function) {
    st->server = server;
    st->ctx = KovDBP_Context(server);
    st->unit = unit;
    st->function = function;
    st->stmt = nullptr;
    return st->ctx && st->ctx->hdbc ? 0 : 6;
}

int KovCATStmt_Alloc(KovCATStmt* st, std::source_location at) {
    st->owner = KovDBStmt(st->server, st->unit, st->function, at);
    int rc = st->owner.Alloc();
    st->stmt = st->owner.handle();
    return rc;
}

int KovCATStmt_Execute(KovCATStmt* st, int direct, int default_rc, KovCatNoData no_data,
                       std::source_location at) {
    st->owner.At(st->unit, static_cast<int>(at.line()));
    const KovDBRun run = WriteRun(default_rc, no_data, 0);
    return direct ? st->owner.ExecDirect(st->sql, run) : st->owner.Execute(run);
}

int KovCATStmt_Free(KovCATStmt* st, int rc, std::source_location) {
    st->stmt = nullptr;
    return st->owner.Close(rc);
}
