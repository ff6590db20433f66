// Row access shared by every catalogue table module: statements of whole
// records from their column tables, the write, delete and query routines on
// the database core's statements, and the parsing of the identity filters
// and name conditions (see zelcatrow.h).
//
// What a family's rows mean is left to its own unit; this unit knows only
// column tables, statements and cursors.

#include "catalog/zelcatrow.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "wire/zelcs_results.h"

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

int KovCAT_OutOfMemory(const char* function) {
    KovDBP_TraceError(function, "rc = %d <break>: Out of Memory!", 9);
    return kKovCSNoMemory;
}

// --- Writes ----------------------------------------------------------------------

int KovCAT_Write(KovServer* server, const KovCatWrite& write, ZelSrcLoc at) {
    KovDBStmt st(server, write.unit, write.function, at);
    int rc = st.Alloc();
    if (rc != 0) return rc;
    if (!write.direct) rc = st.Prepare(write.sql);
    if (rc == 0) rc = write.bind ? write.bind(&st) : st.BindParams(write.params);
    const KovDBRun run = WriteRun(write.default_rc, write.no_data, write.warn);
    if (rc == 0) rc = write.direct ? st.ExecDirect(write.sql, run) : st.Execute(run);
    return st.Close(rc);
}

int KovCAT_Insert(KovServer* server, const char* unit, const char* function,
                  const KovCatTable& table, const void* record, KovCatHow how, ZelSrcLoc at) {
    return KovCAT_Write(
        server,
        {unit, function, KovCAT_InsertSql(server, table), KovCAT_Fields(table, record), how.direct,
         how.default_rc, how.no_data, how.warn},
        at);
}

int KovCAT_Update(KovServer* server, const char* unit, const char* function,
                  const KovCatTable& table, const void* record, KovCatHow how, ZelSrcLoc at) {
    return KovCAT_Write(
        server,
        {unit, function, KovCAT_UpdateSql(server, table), KovCAT_UpdateFields(table, record),
         how.direct, how.default_rc, how.no_data, how.warn},
        at);
}

int KovCAT_IdRowAddUpdate(KovServer* server, const char* unit, const char* function, int add,
                          const KovCatIdRow& row, KovCatHow how, ZelSrcLoc at) {
    const char* table = KovCAT_Table(server, row.table);
    KovCatWrite write{unit, function, {}, {}, how.direct, how.default_rc, how.no_data, how.warn};
    if (add) {
        write.sql = KovDBP_InsertSql(table, static_cast<int>(2 + row.values.size()));
        write.params = {KovDBParam::Int(row.id), KovDBParam::Int(row.owner)};
        write.params.insert(write.params.end(), row.values.begin(), row.values.end());
    } else {
        write.sql = std::string("UPDATE ") + table + " SET ";
        for (std::size_t i = 0; i < row.value_columns.size(); ++i) {
            write.sql += std::string(i == 0 ? "" : ", ") + row.value_columns[i] + " = ?";
        }
        write.sql += std::string(" WHERE ") + row.owner_column + " = ? AND id = ?";
        write.params = row.values;
        write.params.push_back(KovDBParam::Int(row.owner));
        write.params.push_back(KovDBParam::Int(row.id));
    }
    return KovCAT_Write(server, write, at);
}

int KovCAT_WriteRows(KovServer* server, const char* unit, const char* function,
                     const std::string& sql, KovCatHow how, std::size_t count,
                     const std::function<std::vector<KovDBParam>(std::size_t)>& row, ZelSrcLoc at) {
    if (count == 0) return 0;
    KovDBStmt st(server, unit, function, at);
    int rc = st.Alloc();
    if (rc != 0) return rc;
    rc = st.Prepare(sql);
    const KovDBRun run = WriteRun(how.default_rc, how.no_data, how.warn);
    for (std::size_t i = 0; rc == 0 && i < count; ++i) {
        if (i > 0) rc = st.ResetParams();
        if (rc == 0) rc = st.BindParams(row(i));
        if (rc == 0) rc = st.Execute(run);
    }
    return st.Close(rc);
}

int KovCAT_DeleteByKeys(KovServer* server, const char* unit, const char* function, int table,
                        std::span<const KovCatKey> keys, KovCatHow how, ZelSrcLoc at) {
    KovCatWrite write{
        unit,        function,   std::string("DELETE FROM ") + KovCAT_Table(server, table),
        {},          how.direct, how.default_rc,
        how.no_data, how.warn};
    for (const KovCatKey& key : keys) {
        const KovDBParam value = key.type == kKovDBShort
                                     ? KovDBParam::Short(key.value)
                                     : KovDBParam::Int(static_cast<const std::int32_t*>(key.value));
        const bool zero = key.type == kKovDBShort
                              ? *static_cast<const std::int16_t*>(key.value) == 0
                              : *static_cast<const std::int32_t*>(key.value) == 0;
        if (zero && !key.always) continue;
        write.sql += std::string(write.params.empty() ? " WHERE " : " AND ") + key.column + " = ?";
        write.params.push_back(value);
    }
    if (write.params.empty()) return kKovCSFailed;
    return KovCAT_Write(server, write, at);
}

// --- Batched deletes -------------------------------------------------------------

namespace {

// What the driver's "no data" becomes in a batch: a value the
// classification never returns, so a batch that found nothing is told
// apart from every failure.
constexpr int kBatchFoundNothing = -100;

std::size_t BatchLimit(int kind) {
    return kind == kKovDBOracle ? 10 : 500;
}

}  // namespace

std::size_t KovCAT_BatchBlocks(std::size_t left, int kind) {
    const std::size_t first = left < BatchLimit(kind) ? left : BatchLimit(kind);
    if (first >= 100) return (left / 100 < 10 ? left / 100 : 10) * 100;
    // The tens take whole tens of all that is left; on ORACLE, where every
    // batch starts here, a cap keeps a statement within what an engine takes.
    if (first >= 10) return (left / 10 < 1000 ? left / 10 : 1000) * 10;
    return left;
}

std::size_t KovCAT_BatchRuns(std::size_t left, int kind) {
    const std::size_t n = left < BatchLimit(kind) ? left : BatchLimit(kind);
    if (n >= 100) return n / 100 * 100;
    if (n >= 10) return n / 10 * 10;
    return n;
}

int KovCAT_BatchDelete(KovServer* server, const KovCatBatch& batch, ZelSrcLoc at) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !batch.size || batch.count == 0) return kKovCSFailed;
    KovDBStmt st(server, batch.unit, batch.function, at);
    int rc = st.Alloc();
    if (rc != 0) return rc;
    KovDBRun run;
    run.default_rc = 6;
    run.no_data = kBatchFoundNothing;
    run.info_ok = false;
    run.trace = kKovDBTraceError;
    bool deleted = false;
    for (std::size_t done = 0; rc == 0 && done < batch.count;) {
        std::size_t n = batch.size(batch.count - done, ctx->kind);
        if (n == 0 || n > batch.count - done) n = batch.count - done;
        if (done > 0) rc = st.ResetParams();
        if (rc == 0) rc = st.BindParams(batch.fixed);
        for (std::size_t i = 0; rc == 0 && i < n; ++i) rc = batch.bind(&st, done + i);
        if (rc == 0) rc = st.ExecDirect(batch.head + batch.clause(n), run);
        if (rc == 0) deleted = true;
        if (rc == kBatchFoundNothing) rc = 0;
        done += n;
    }
    if (rc != 0) return st.Close(rc);
    // A failing release replaces "nothing found" as well as success.
    const int freed = st.Close(0);
    return freed != 0 ? freed : (deleted ? 0 : 11);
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
    if (cursor->stmt.is_open() || cursor->row.made()) cursor->Close(0);
    cursor->rows = -1;
    cursor->ahead = 0;
    cursor->options = q.options;
    KovDBStmt st(server, q.unit, q.function, q.at);
    int rc = st.Alloc();
    if (rc != 0) return rc;
    cursor->rows = 0;
    st.SetCancellable(q.cancellable != 0);
    if (q.prepare) rc = st.Prepare(q.sql);
    if (rc == 0) rc = st.BindParams(q.params);
    if (rc == 0) {
        KovDBRun run;
        run.info_ok = false;
        run.trace = kKovDBTraceError;
        rc = q.prepare ? st.Execute(run) : st.ExecDirect(q.sql, run);
    }
    if (rc == 0 && cursor->row.Make(q.columns, q.record_size) != 0)
        rc = KovCAT_OutOfMemory(q.function);
    if (rc == 0) rc = cursor->row.Bind(&st);
    // The buffer is the target of every fetch of the query.
    if (rc == 0 && q.bind_more) rc = q.bind_more(&st, const_cast<void*>(cursor->row.record()));
    cursor->stmt = std::move(st);
    return rc == 0 ? 0 : cursor->Close(rc);
}

int Deliver(const KovCatQuery& q, const KovDBQueryCursor& cursor) {
    if (q.deliver) return q.deliver(cursor.row, q.record, cursor.options);
    cursor.row.CopyTo(q.record);
    return 0;
}

// One object of a folded read: its first row (the one waiting, or the
// first of the result set), then every following row of the same key. The
// row after the object stays in the buffer for the next call; when the
// rows run out the cursor remembers it, so the next call ends the query.
int FoldOne(const KovCatQuery& q, KovDBQueryCursor* cursor) {
    if (cursor->ahead < 0) return kKovCSNotFound;
    int rc = cursor->ahead == 0 ? cursor->stmt.Fetch() : 0;
    if (rc != 0) return rc;
    if ((rc = Deliver(q, *cursor)) != 0) return rc;
    const std::int32_t key = q.fold->key >= 0 ? cursor->row.Int(q.fold->key) : 0;
    for (;;) {
        rc = cursor->stmt.Fetch();
        if (rc == 11) {
            cursor->ahead = -1;
            break;
        }
        if (rc != 0) return rc;
        if (q.fold->key >= 0 && cursor->row.Int(q.fold->key) != key) {
            cursor->ahead = 1;
            break;
        }
        if ((rc = q.fold->merge(cursor->row, q.record, cursor->options)) != 0) return rc;
    }
    ++cursor->rows;
    return 0;
}

}  // namespace

int KovCAT_HolderRows(KovServer* server, const char* sec_ids, const std::int32_t* id,
                      std::vector<std::int32_t>* ids, bool get_info, KovCatQuery* query) {
    if (!get_info) {
        KovDBP_ReadOnly(server, &query->sql, 0, 0);
        return 0;
    }
    if (const int n = KovDBP_SplitIds(server, sec_ids, *id, &query->sql, 0, 1, nullptr, ids); n < 0)
        return KovDBP_SplitIdsRc(n);
    query->params.push_back(KovDBParam::Int(id));
    for (const std::int32_t& listed : *ids) query->params.push_back(KovDBParam::Int(&listed));
    return 0;
}

int KovCAT_Query(KovServer* server, KovCatQuery* q) {
    KovDBQueryCursor* cursor = q->cursor ? q->cursor : KovCAT_Cursor(server, q->family);
    if (!cursor) return kKovCSFailed;
    cursor->state = 0;
    int rc = 0;
    if (q->open) {
        if ((rc = Open(server, cursor, *q)) != 0) return rc;
    } else if (!cursor->stmt.is_open() || !cursor->row.made()) {
        // Nothing open to continue: the rows have ended.
        return kKovCSNotFound;
    }

    if (q->fold) {
        rc = FoldOne(*q, cursor);
    } else if ((rc = cursor->Fetch()) == 0) {
        rc = Deliver(*q, *cursor);
    }
    if (rc != 0) return cursor->Close(rc);
    // The one object of a single-object read: its release's failure is the
    // result.
    return q->single_row ? cursor->Close(0) : 0;
}

int KovCAT_HeapText(const KovDBRow& row, int column, const char* fetched, char** out) {
    *out = nullptr;
    if (row.null(column) || fetched[0] == '\0') return 0;
    *out = strdup(fetched);
    return *out ? 0 : kKovCSNoMemory;
}

// --- Filters -----------------------------------------------------------------

int KovCAT_ParseFilter(const char* text, KovCatFilter* filter) {
    filter->is_pattern = 0;
    filter->ids.clear();
    filter->pattern.clear();
    if (!text) return kKovCSFailed;
    const char* p = text;
    if (*p >= '0' && *p <= '9') {
        for (;;) {
            while (*p == ' ') ++p;
            if (*p < '0' || *p > '9') return kKovCSFailed;
            long long v = 0;
            while (*p >= '0' && *p <= '9') {
                v = v * 10 + (*p - '0');
                if (v > std::numeric_limits<std::int32_t>::max()) return kKovCSFailed;
                ++p;
            }
            filter->ids.push_back(static_cast<std::int32_t>(v));
            while (*p == ' ') ++p;
            if (*p == '\0') return 0;
            if (*p != ',') return kKovCSFailed;
            ++p;
        }
    }
    if (*p != '\'') return kKovCSFailed;
    ++p;
    for (;;) {
        if (*p == '\0') return kKovCSFailed;  // no closing quote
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
    if (*p != '\0') return kKovCSFailed;  // text after the closing quote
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

// --- Name conditions --------------------------------------------------------------

namespace {

bool Blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    return text;
}

bool Word(std::string_view text, const char* word) {
    if (text.size() != std::strlen(word)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

// The name between the quotes of a one-name form: doubled quotes read as
// one when every quote in it is doubled, else the text as it stands.
std::string OneName(std::string_view inner) {
    std::string name;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\'') {
            name += inner[i];
        } else if (i + 1 < inner.size() && inner[i + 1] == '\'') {
            name += '\'';
            ++i;
        } else {
            return std::string(inner);
        }
    }
    return name;
}

// The list of an IN form after its "(": quoted names separated by commas,
// the closing parenthesis, nothing after it. False for anything else.
bool InList(std::string_view text, std::vector<std::string>* names) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && Blank(text[i])) ++i;
    };
    for (;;) {
        skip();
        if (i >= text.size() || text[i] != '\'') return false;
        std::string name;
        for (++i;; ++i) {
            if (i >= text.size()) return false;
            if (text[i] != '\'') {
                name += text[i];
            } else if (i + 1 < text.size() && text[i + 1] == '\'') {
                name += '\'';
                ++i;
            } else {
                break;
            }
        }
        ++i;
        names->push_back(std::move(name));
        skip();
        if (i >= text.size()) return false;
        if (text[i++] == ')') break;
        if (text[i - 1] != ',') return false;
    }
    skip();
    return i == text.size();
}

}  // namespace

int KovCAT_ParseNameCond(const char* text, KovCatNameCond* cond, std::size_t max) {
    cond->op.clear();
    cond->values.clear();
    if (!text) return kKovCSNotPossible;
    const std::string_view all = Trim(text);
    const std::size_t quote = all.find('\'');
    if (quote == std::string_view::npos) return kKovCSNotPossible;
    const std::string_view head = Trim(all.substr(0, quote));
    if (head.size() >= 3 && Word(Trim(head.substr(0, 2)), "IN") && head.back() == '(' &&
        Trim(head.substr(2, head.size() - 3)).empty()) {
        cond->op = "IN";
        if (!InList(all.substr(quote), &cond->values)) return kKovCSNotPossible;
    } else {
        if (head.empty() || head == "=" || head == "==") {
            cond->op = "=";
        } else if (Word(head, "LIKE")) {
            cond->op = "LIKE";
        } else {
            return kKovCSNotPossible;
        }
        const std::string_view quoted = all.substr(quote);
        if (quoted.size() < 2 || quoted.back() != '\'') return kKovCSNotPossible;
        cond->values.push_back(OneName(quoted.substr(1, quoted.size() - 2)));
    }
    for (const std::string& v : cond->values)
        if (v.size() > max) return kKovCSNotPossible;
    return 0;
}

std::string KovCAT_NameCondSql(const KovCatNameCond& cond) {
    if (cond.op != "IN") return cond.op + " ?";
    std::string sql = "IN (";
    for (std::size_t i = 0; i < cond.values.size(); ++i) sql += i ? ", ?" : "?";
    return sql + ")";
}

void KovCAT_NameCondParams(const KovCatNameCond& cond, std::vector<KovDBParam>* params) {
    for (const std::string& v : cond.values) params->push_back(KovDBParam::Text(v.c_str(), 60));
}
