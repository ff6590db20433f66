// Document search over the segment tables of an application group.
//
// A search takes the segments in list order, a batch at a time: as many as
// fit one statement by a size estimate, at most 16. Each present segment of
// the batch adds one SELECT to a UNION ALL statement; absent segments add
// nothing but still count towards the batch. Rows are fetched one per call
// into one bound row and copied into the caller's record; when a batch runs
// out its statement is freed and the next batch is opened at once.
//
// The client's condition and sort order never reach the statement as they
// came: both are checked against the condition language (zelcond.h) and
// written out again, the condition always in parentheses so that the
// permission's restriction appended after it restricts every row, and
// every value (literals of a plain condition, values of the parameter
// form) is bound. The parameter form is parsed by zeldoc_parm.cpp.
//
// The state between calls lives in the database context: doc_cursor holds
// the open statement, the cursor state and the rows fetched; the rest hangs
// on doc_row and is released with the context's cursors when the unit of
// work ends.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/zelcond.h"
#include "db/zeldbdef.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = "zeldoc";
// The routine every line of a search's statements is traced under.
constexpr const char* kQueryName = "KovDBP_DocQuery";

constexpr int kMaxTables = 16;
constexpr int kBudget = 32672;
constexpr int kSortedBudget = 32660;

std::atomic<KovDocSqlObserver> g_sql_observer{nullptr};

bool Stored(const KovFieldFixedInfo& f) {
    return (f.mask & 0x3) != 0;
}
bool Appended(const KovFieldFixedInfo& f) {
    return (f.mask & 0x4000) != 0;
}
bool Legacy(const KovApplGroup* g) {
    return g->agid < 5000;
}

// What a search keeps between calls besides doc_cursor.
struct DocCursor {
    char annot[2] = {};
    char comp_type[2] = {};
    KovDoc* row = nullptr;         // the bound row of the open statement
    ZelSQLLEN* ind = nullptr;      // its indicators
    int next = 0;                  // first segment not yet in a statement
    std::vector<KovSegment> segs;  // the segment list of the search
    std::string condition;         // as given (parsed again for each batch)
    bool has_condition = false;
    std::string order_by;
    bool has_order_by = false;
    std::int32_t limit = 0;    // row limit of the batch being opened
    std::int32_t wanted = -1;  // rows still wanted; -1 no limit
    std::int32_t count = 0;    // target of a count search's column
};

void FreeBound(DocCursor* c) {
    if (c->row) KovCS_DocFree(nullptr, c->row);  // a one-block row needs no group
    c->row = nullptr;
    std::free(c->ind);
    c->ind = nullptr;
}

void FreeCursor(void* p) {
    auto* c = static_cast<DocCursor*>(p);
    FreeBound(c);
    delete c;
}

DocCursor* Cursor(KovDBContext* ctx) {
    if (!ctx->doc_row) {
        auto* c = new (std::nothrow) DocCursor;
        if (!c) return nullptr;
        ctx->doc_row = c;
        ctx->doc_row_free = FreeCursor;
    }
    return static_cast<DocCursor*>(ctx->doc_row);
}

// The names a condition or sort order of `group` may use: its stored
// fields and the fixed document columns of its tables.
KovCondNames GroupNames(const KovApplGroup* group, KovDBKind kind) {
    return [group, kind](const std::string& upper) -> std::string {
        for (int i = 0; i < group->field_count; ++i) {
            const KovFieldFixedInfo& f = group->fields[i];
            if (Stored(f) && ZelOS_stricmp(f.name, upper.c_str()) == 0 &&
                KovDBP_SegValidName(f.name, 18))
                return f.name;
        }
        const char* resource = nullptr;
        KovDBDEF_ReservedNames(kind, nullptr, nullptr, nullptr, &resource);
        std::vector<const char*> fixed = {"doc_name", "doc_off", "doc_len",   "comp_off",
                                          "comp_len", "annot",   "comp_type", resource,
                                          "pri_nid",  "sec_nid"};
        if (Legacy(group)) {
            fixed.push_back("doc_type");
            fixed.push_back("res_comp_type");
        }
        for (const char* name : fixed)
            if (ZelOS_stricmp(name, upper.c_str()) == 0) return name;
        return "";
    };
}

// The condition of one batch, written and with what its markers need.
struct Condition {
    std::string sql;                   // without WHERE; empty for none
    std::vector<KovCondValue> values;  // one per marker of `sql`
    std::vector<ZelSQLLEN> literal_ind;
    int number = 0;  // parameters of the parameter form
    KovDocTkParam* params = nullptr;
    char** texts = nullptr;
    ZelSQLLEN* ind = nullptr;
    ~Condition() { KovDBP_DocTkFree(params, texts, ind, number); }
};

// A parameter form that cannot be read (its count, names or value list
// malformed, a value that does not fit its field) is a malformed
// condition like any other: 8, as a plain condition outside the language
// gets. Running out of memory stays 9.
int FormRefused(int rc) {
    return rc == 6 ? kKovCSNotPossible : rc;
}

// Reads the condition as given: plain, or in the parameter form when its
// first non-blank character is a digit. 0, 9, or 8 (outside the condition
// language, or a parameter form that cannot be read).
int ReadCondition(KovServer* server, KovApplGroup* group, const char* text, Condition* out) {
    KovDBContext* ctx = KovDBP_Context(server);
    KovCondNames names = GroupNames(group, ctx->kind);
    if (!text) return 0;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return KovDBP_CondSearch(p, names, &out->sql, &out->values);

    std::size_t size = std::strlen(p) + 1;
    std::unique_ptr<char[]> names_part(new (std::nothrow) char[size]);
    std::unique_ptr<char[]> values_part(new (std::nothrow) char[size]);
    std::unique_ptr<char[]> sql_part(new (std::nothrow) char[size]);
    if (!names_part || !values_part || !sql_part) return kKovCSNoMemory;
    int rc = KovDBP_DocTkParse(server, p, &out->number, names_part.get(), values_part.get(),
                               sql_part.get());
    if (rc != 0) {
        out->number = 0;
        return FormRefused(rc);
    }
    if (out->number > 0) {
        std::size_t n = static_cast<std::size_t>(out->number);
        out->params = static_cast<KovDocTkParam*>(std::calloc(n, sizeof(KovDocTkParam)));
        out->texts = static_cast<char**>(std::calloc(n, sizeof(char*)));
        out->ind = static_cast<ZelSQLLEN*>(std::calloc(n, sizeof(ZelSQLLEN)));
        if (!out->params || !out->texts || !out->ind) return kKovCSNoMemory;
        rc = KovDBP_DocTkInit(server, names_part.get(), values_part.get(), out->number, group,
                              out->texts, out->params, static_cast<int>(size));
        if (rc != 0) return FormRefused(rc);
    }
    rc = KovDBP_CondSearch(sql_part.get(), names, &out->sql, &out->values);
    if (rc != 0) return rc;
    int markers = 0;
    for (const KovCondValue& v : out->values)
        if (v.kind == KovCondValue::kMarker) ++markers;
    return markers == out->number ? 0 : kKovCSNotPossible;
}

// Binds the markers of one SELECT from *position on.
int BindCondition(KovServer* server, const KovApplGroup* group, KovDBStmt* stmt, Condition* c,
                  int* position) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (c->number > 0) KovDBP_DocTkTraceBind(group, c->number);
    c->literal_ind.resize(c->values.size());
    for (std::size_t i = 0; i < c->values.size(); ++i) {
        KovCondValue& v = c->values[i];
        int r = 0;
        switch (v.kind) {
            case KovCondValue::kMarker:
                r = KovDBP_DocTkBindOne(server, stmt, &c->params[v.marker], &c->ind[v.marker],
                                        *position);
                break;
            case KovCondValue::kInt:
                r = KovDBP_DocSetParam(server, 0, stmt, *position, ZEL_SQL_C_SBIGINT,
                                       ctx->bigint_sql_type, &v.number, 0, nullptr);
                break;
            case KovCondValue::kReal:
                r = KovDBP_DocSetParam(server, 0, stmt, *position, ZEL_SQL_C_DOUBLE, ZEL_SQL_DOUBLE,
                                       &v.real, 0, nullptr);
                break;
            case KovCondValue::kText:
                c->literal_ind[i] = ZEL_SQL_NTS;
                r = KovDBP_DocSetParam(server, 0, stmt, *position, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR,
                                       v.text.data(), static_cast<ZelSQLLEN>(v.text.size()),
                                       &c->literal_ind[i]);
                break;
        }
        if (r != 0) return r;
        ++*position;
    }
    return 0;
}

// Ends the open statement of the search: frees it (a failure there does
// not change the result) and the bound row.
void EndBatch(KovDBContext* ctx, DocCursor* c, int rc) {
    ctx->doc_cursor.stmt.Close(rc);
    ctx->doc_cursor.rows = -1;
    if (c) FreeBound(c);
}

// Where a one-block record keeps the text of field `index`, and how much.
char* TextPlace(const KovApplGroup* g, KovDoc* doc, int index, std::uint32_t* capacity) {
    char* at = reinterpret_cast<char*>(doc->values + g->field_count);
    for (int k = 0; k < index; ++k) at += ZelXdrFieldTextCapacity(&g->fields[k]);
    *capacity = ZelXdrFieldTextCapacity(&g->fields[index]);
    return at;
}

// Copies the fetched row into *doc (a new one-block record when null).
int DeliverRow(KovApplGroup* g, DocCursor* c, KovDoc** doc) {
    bool fresh = *doc == nullptr;
    if (fresh && KovCS_DocAllocate(g, doc, 0, ZEL_DOC_ALLOC_PREPARE) != 0) {
        *doc = nullptr;
        return kKovCSNoMemory;
    }
    KovDoc* d = *doc;
    const bool block = d->one_block == ZEL_DOC_BLOCK;
    if (!d->handle) {
        d->handle = static_cast<KovDocHandle*>(std::calloc(1, sizeof(KovDocHandle)));
        if (!d->handle) return kKovCSNoMemory;
    }
    if (!d->values && g->field_count) {
        d->values = static_cast<KovField*>(std::calloc(g->field_count + 1u, sizeof(KovField)));
        if (!d->values) return kKovCSNoMemory;
    }
    const KovDoc* row = c->row;
    const KovDocIndicators at = KovDBP_DocIndicatorLayout(g);
    const int fc = g->field_count;
    std::memcpy(d->table_name, row->table_name, sizeof d->table_name);
    d->table_name[sizeof d->table_name - 1] = '\0';
    std::free(d->handle->text);
    *d->handle = *row->handle;
    d->handle->text = nullptr;
    d->handle->annot = c->annot[0];
    d->handle->comp_type = c->comp_type[0];
    if (c->ind[fc + at.doc_name] == ZEL_SQL_NULL_DATA) d->handle->doc_name[0] = '\0';
    d->handle->doc_name[sizeof d->handle->doc_name - 1] = '\0';
    auto zero_if_null = [&](int entry, auto* value) {
        if (c->ind[fc + entry] == ZEL_SQL_NULL_DATA) *value = 0;
    };
    zero_if_null(at.pri_nid, &d->handle->pri_nid);
    zero_if_null(at.sec_nid, &d->handle->sec_nid);
    zero_if_null(at.doc_off, &d->handle->doc_off);
    zero_if_null(at.doc_len, &d->handle->doc_len);
    zero_if_null(at.comp_off, &d->handle->comp_off);
    zero_if_null(at.comp_len, &d->handle->comp_len);
    zero_if_null(at.resource, &d->handle->resource);

    for (int i = 0; i < fc; ++i) {
        const KovFieldFixedInfo& f = g->fields[i];
        KovField& slot = d->values[i];
        const bool text_type = f.type == 'S' || f.type == 'T' || f.type == 'A';
        if (!block && text_type) {
            std::free(slot.str);
            slot.str = nullptr;
        }
        const bool null = c->ind[i] == ZEL_SQL_NULL_DATA;
        if (!Stored(f)) {
            slot.i64 = 0;
            continue;
        }
        switch (f.type) {
            case 'B':
                slot.i64 = null ? 0 : row->values[i].i64;
                break;
            case 'D':
                slot.dbl = null ? 0 : row->values[i].dbl;
                break;
            case 'I':
                slot.i64 = 0;
                slot.i32 = null ? 0 : row->values[i].i32;
                break;
            case 'N':
                slot.i64 = 0;
                slot.i16 = null ? 0 : row->values[i].i16;
                break;
            case 'S': {
                const char* text = row->values[i].str;
                if (null || !text || !*text) {
                    slot.str = nullptr;
                    break;
                }
                if (block) {
                    // The record's own place for this field, found from its
                    // layout, so a slot that an earlier row left without
                    // text still has room.
                    std::uint32_t cap = 0;
                    char* place = TextPlace(g, d, i, &cap);
                    std::size_t n = std::min<std::size_t>(std::strlen(text), cap ? cap - 1 : 0);
                    std::memcpy(place, text, n);
                    place[n] = '\0';
                    slot.str = place;
                } else {
                    slot.str = strdup(text);
                    if (!slot.str) return kKovCSNoMemory;
                }
                break;
            }
            default:
                break;
        }
    }
    return 0;
}

// Opens the statement of the next batch. 0 with the statement open and its
// result columns bound; 11 when the batch has nothing to run.
int OpenBatch(KovServer* server, KovDBContext* ctx, DocCursor* c, KovApplGroup* group,
              bool count_search) {
    ctx->doc_cursor.rows = -1;
    const int total = static_cast<int>(c->segs.size());
    if (total == 0 || c->next >= total) return kKovCSNotFound;
    if (c->wanted == 0) {
        // Every row the caller asked for has been delivered.
        c->next = total;
        return kKovCSNotFound;
    }

    Condition cond;
    int rc = ReadCondition(server, group, c->has_condition ? c->condition.c_str() : nullptr, &cond);
    if (rc != 0) return rc;
    KovDocBatchText text;
    text.owner = ctx->owner ? ctx->owner : "";
    text.condition = cond.sql;
    text.restriction = KovDBP_DocRestriction(group);
    text.count = count_search;
    if (!count_search && c->has_order_by) {
        rc = KovDBP_CondOrderBy(c->order_by.c_str(), GroupNames(group, ctx->kind), &text.order_by);
        if (rc != 0) return rc;
    }
    int n = 0;
    rc = KovDBP_DocBatchSize(text, c->next, total, &n);
    if (rc != 0) return rc;
    int selects = 0;
    std::string sql = KovDBP_DocBatchSql(server, text, c->segs.data(), c->next, n,
                                         count_search ? 0 : c->limit, &selects);
    if (selects < 0) return kKovCSNotPossible;  // a name that may not stand in a statement
    c->next += n;
    if (selects == 0) return kKovCSNotFound;  // every table of the batch is absent

    KovDBStmt opened(server, kFile, kQueryName);
    if ((rc = opened.Alloc()) != 0) return rc;
    ctx->doc_cursor.stmt = std::move(opened);
    ctx->doc_cursor.rows = 0;
    KovDBStmt& stmt = ctx->doc_cursor.stmt;
    stmt.SetCancellable(true);
    if (ctx->kind == kKovDBOrvex && (rc = stmt.SetAttr(1261, 1, ZEL_SQL_IS_UINTEGER)) != 0)
        return rc;
    int position = 1;
    for (int s = 0; s < selects && !cond.values.empty(); ++s)
        if ((rc = BindCondition(server, group, &stmt, &cond, &position)) != 0) return rc;
    if (KovDocSqlObserver observer = g_sql_observer.load()) observer(sql.c_str());
    if ((rc = stmt.ExecDirect(std::move(sql))) != 0) return rc;
    if (count_search)
        return stmt.BindResult(1, ZEL_SQL_C_LONG, &c->count, sizeof c->count, nullptr);
    return KovDBP_DocBuildParam(server, &stmt, group, c->annot, c->comp_type, &c->row, &c->ind, 1);
}

int FetchRow(KovDBContext* ctx, DocCursor* c, KovApplGroup* group, KovDoc** doc,
             std::int32_t* count) {
    KovDBStmt& stmt = ctx->doc_cursor.stmt;
    if (!stmt.is_open()) return kKovCSNotFound;
    if (int rc = stmt.Fetch(); rc != 0) return rc;
    ++ctx->doc_cursor.rows;
    if (count) {
        *count = c->count;
        return 0;
    }
    KovDoc* before = *doc;
    int rc = DeliverRow(group, c, doc);
    if (rc != 0) {
        if (!before && *doc) {
            KovCS_DocFree(group, *doc);
            *doc = nullptr;
        }
        return rc;
    }
    if (c->wanted > 0) --c->wanted;
    return 0;
}

}  // namespace

// --- Binding the row layout ------------------------------------------------------

KovDocIndicators KovDBP_DocIndicatorLayout(const KovApplGroup* group) {
    KovDocIndicators at{};
    at.doc_name = 0;
    at.annot = 1;
    if (Legacy(group)) {
        at.doc_type = 2;
        at.comp_type = 3;
        at.res_comp_type = 4;
        at.pri_nid = 5;
        at.sec_nid = 6;
    } else {
        at.doc_type = at.res_comp_type = -1;
        at.comp_type = 2;
        at.pri_nid = 3;
        at.sec_nid = 4;
    }
    // The spare entries keep a NULL in a numeric document column from
    // failing the fetch.
    at.doc_off = 7;
    at.doc_len = 8;
    at.comp_off = 9;
    at.comp_len = 10;
    at.resource = 11;
    return at;
}

int KovDBP_DocSetParam(KovServer* server, int mode, KovDBStmt* stmt, int number,
                       ZelSQLSMALLINT buffer_type, ZelSQLSMALLINT sql_type, void* value,
                       ZelSQLLEN length, ZelSQLLEN* indicator) {
    static constexpr const char* kName = "KovDBP_DocSetParam";
    KovDBP_TraceEnter(kName);
    if (!KovDBP_Context(server) || !stmt) return KovDBP_TraceReturn(kName, kKovCSFailed);
    // A refused binding is traced under this routine's name.
    const char* caller = stmt->Rename(kName);
    int rc = mode ? stmt->BindResult(number, buffer_type, value, length, indicator)
                  : stmt->BindBuffer(number, buffer_type, sql_type, static_cast<ZelSQLULEN>(length),
                                     value, length, indicator);
    stmt->Rename(caller);
    return KovDBP_TraceReturn(kName, rc);
}

namespace {

int BuildParam(KovServer* server, KovDBStmt* stmt, KovApplGroup* group, char* annot,
               char* comp_type, KovDoc** row, ZelSQLLEN** indicators, int mode) {
    *row = nullptr;
    *indicators = nullptr;
    const int fc = group->field_count;
    if (KovCS_DocAllocate(group, row, 0, ZEL_DOC_ALLOC_PREPARE) != 0) return kKovCSNoMemory;
    ZelSQLLEN* ind = static_cast<ZelSQLLEN*>(std::calloc(fc + 12u, sizeof(ZelSQLLEN)));
    if (!ind) {
        KovCS_DocFree(group, *row);
        *row = nullptr;
        return kKovCSNoMemory;
    }
    *indicators = ind;
    KovDoc* d = *row;
    KovDocHandle* h = d->handle;
    const KovDocIndicators at = KovDBP_DocIndicatorLayout(group);
    const bool result = mode != 0;
    int col = 1;
    auto bind = [&](ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type, void* value, ZelSQLLEN len,
                    ZelSQLLEN* indicator) {
        return KovDBP_DocSetParam(server, mode, stmt, col++, c_type, sql_type, value, len,
                                  indicator);
    };
    auto field = [&](int i) {
        const KovFieldFixedInfo& f = group->fields[i];
        KovField& slot = d->values[i];
        ZelSQLLEN* fi = result ? &ind[i] : nullptr;
        switch (f.type) {
            case 'B':
                return bind(ZEL_SQL_C_SBIGINT, ZEL_SQL_BIGINT, &slot.i64, 0, fi);
            case 'D':
                return bind(ZEL_SQL_C_DOUBLE, ZEL_SQL_DOUBLE, &slot.dbl, 0, fi);
            case 'I':
                return bind(ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &slot.i32, 0, fi);
            case 'N':
                return bind(ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &slot.i16, 0, fi);
            case 'S': {
                ZelSQLSMALLINT sql =
                    f.fixed_info.string_type == 'F' ? ZEL_SQL_CHAR : ZEL_SQL_VARCHAR;
                std::uint32_t cap = ZelXdrFieldTextCapacity(&f);
                ZelSQLLEN len = result ? std::min<ZelSQLLEN>(f.fixed_info.string_len + 1,
                                                             static_cast<ZelSQLLEN>(cap))
                                       : f.fixed_info.string_len;
                if (!result) ind[i] = ZEL_SQL_NTS;
                return bind(ZEL_SQL_C_CHAR, sql, slot.str, len, &ind[i]);
            }
            default:
                ++col;  // a column this layer does not bind
                return 0;
        }
    };
    int rc = 0;
    for (int i = 0; i < fc && rc == 0; ++i)
        if (Stored(group->fields[i]) && !Appended(group->fields[i])) rc = field(i);
    ZelSQLLEN* spare = result ? ind + fc : nullptr;
    auto entry = [&](int k) { return spare ? spare + k : nullptr; };
    if (rc == 0) {
        ind[fc + at.doc_name] = result ? 12 : ZEL_SQL_NTS;
        rc = bind(ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, h->doc_name, result ? 12 : 11,
                  &ind[fc + at.doc_name]);
    }
    if (rc == 0) rc = bind(ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &h->doc_off, 0, entry(at.doc_off));
    if (rc == 0) rc = bind(ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &h->doc_len, 0, entry(at.doc_len));
    if (rc == 0) rc = bind(ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &h->comp_off, 0, entry(at.comp_off));
    if (rc == 0) rc = bind(ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &h->comp_len, 0, entry(at.comp_len));
    if (rc == 0) {
        ind[fc + at.annot] = 1;
        rc = bind(ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, annot, 1, &ind[fc + at.annot]);
    }
    if (rc == 0 && Legacy(group)) {
        if (result) {
            ++col;
        } else {
            ind[fc + at.doc_type] = 0;
            rc = bind(ZEL_SQL_C_CHAR, ZEL_SQL_CHAR, nullptr, 1, &ind[fc + at.doc_type]);
        }
    }
    if (rc == 0) {
        ind[fc + at.comp_type] = 1;
        rc = bind(ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, comp_type, 1, &ind[fc + at.comp_type]);
    }
    if (rc == 0) rc = bind(ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &h->resource, 0, entry(at.resource));
    if (rc == 0 && Legacy(group)) {
        if (result) {
            ++col;
        } else {
            ind[fc + at.res_comp_type] = 0;
            rc = bind(ZEL_SQL_C_CHAR, ZEL_SQL_CHAR, nullptr, 1, &ind[fc + at.res_comp_type]);
        }
    }
    if (rc == 0) rc = bind(ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &h->pri_nid, 0, entry(at.pri_nid));
    if (rc == 0) rc = bind(ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &h->sec_nid, 0, entry(at.sec_nid));
    for (int i = 0; i < fc && rc == 0; ++i)
        if (Stored(group->fields[i]) && Appended(group->fields[i])) rc = field(i);
    if (rc == 0 && result)
        rc = bind(ZEL_SQL_C_CHAR, ZEL_SQL_CHAR, d->table_name, sizeof d->table_name, nullptr);
    if (rc != 0) {
        KovCS_DocFree(group, *row);
        *row = nullptr;
        std::free(ind);
        *indicators = nullptr;
    }
    return rc;
}

}  // namespace

int KovDBP_DocBuildParam(KovServer* server, KovDBStmt* stmt, KovApplGroup* group, char* annot,
                         char* comp_type, KovDoc** row, ZelSQLLEN** indicators, int mode) {
    static constexpr const char* kName = "KovDBP_DocBuildParam";
    KovDBP_TraceEnter(kName);
    return KovDBP_TraceReturn(
        kName, BuildParam(server, stmt, group, annot, comp_type, row, indicators, mode));
}

// --- Statement of one batch ---------------------------------------------------------

std::string KovDBP_DocRestriction(const KovApplGroup* group) {
    const char* restriction = group->id_applgroup.q_restrict;
    std::string text = restriction != nullptr ? restriction : "";
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) text.clear();
    return text;
}

int KovDBP_DocBatchSize(const KovDocBatchText& text, int next, int total, int* n) {
    const bool cond = !text.condition.empty();
    const bool restr = !text.restriction.empty();
    // The written condition stands as " WHERE (" condition ")".
    const int cond_len = cond ? static_cast<int>(text.condition.size()) + 8 : 0;
    const int sep = (!cond && restr) ? 7 : 1;
    const int estimate = static_cast<int>(text.owner.size()) + sep + cond_len +
                         (cond && restr ? 7 : 0) + static_cast<int>(text.restriction.size()) +
                         (text.count ? 74 : 97);
    const bool sorted = !text.count && !text.order_by.empty();
    const int budget = sorted ? kSortedBudget - static_cast<int>(text.order_by.size()) : kBudget;
    int tables = budget > 0 ? budget / estimate : 0;
    if (tables <= 0) tables = 1;
    tables = std::min(tables, total - next);
    if (tables > kMaxTables) {
        // A sorted search must sort all its rows in one statement.
        if (sorted) return kKovCSNotPossible;
        tables = kMaxTables;
    }
    *n = tables;
    return 0;
}

std::string KovDBP_DocBatchSql(KovServer* server, const KovDocBatchText& text,
                               const KovSegment* segs, int first, int n, std::int32_t limit,
                               int* selects) {
    *selects = 0;
    if (!KovDBP_SegValidName(text.owner.c_str())) {
        *selects = -1;
        return "";
    }
    std::string where;
    if (!text.condition.empty()) {
        where = " WHERE (" + text.condition + ")";
        if (!text.restriction.empty()) where += " AND (" + text.restriction + ")";
    } else if (!text.restriction.empty()) {
        where = " WHERE " + text.restriction;
    } else {
        where = " ";
    }
    std::string sql;
    for (int i = first; i < first + n; ++i) {
        const KovSegment& s = segs[i];
        if (!(s.mask & kKovSegPresent)) continue;
        char table[sizeof s.table_name + 1] = {};
        std::memcpy(table, s.table_name, sizeof s.table_name);
        if (!KovDBP_SegValidName(table, 18)) {
            *selects = -1;
            return "";
        }
        if (*selects) sql += " UNION ALL ";
        if (text.count) {
            sql += "SELECT COUNT(*) FROM ";
        } else {
            sql += "SELECT VTTBL.*, '";
            sql += table;
            sql += "' FROM ";
        }
        sql += text.owner + "." + table + " VTTBL" + where;
        ++*selects;
    }
    if (*selects == 0) return "";
    if (!text.count) {
        if (!text.order_by.empty()) sql += " ORDER BY " + text.order_by;
        KovDBP_ReadOnly(server, &sql, limit, limit);
    }
    return sql;
}

void KovDBP_DocSetSqlObserver(KovDocSqlObserver observer) {
    g_sql_observer.store(observer);
}

// --- Search ------------------------------------------------------------------------

int KovDBP_DocQuery(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                    const char* condition, const char* order_by, std::int32_t max_rows,
                    KovDoc** doc, std::int32_t* count) {
    static constexpr const char* kName = kQueryName;
    KovDBP_TraceEnter(kName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !group || (!count && !doc)) return KovDBP_TraceReturn(kName, kKovCSFailed);
    DocCursor* c = Cursor(ctx);
    if (!c) return KovDBP_TraceReturn(kName, kKovCSNoMemory);
    const std::int32_t state = ctx->doc_cursor.state;
    ctx->doc_cursor.state = 0;
    ctx->doc_group = group;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kName;
        if (state == 1)
            KovTRACE_PInfo("Fetches the next rowset of data from the result set (current cnt = %d)",
                           ctx->doc_cursor.rows);
        else if (segs)
            KovTRACE_PInfo("Querying documents (ag[%d,'%s'], rows=%d ws='%s')", group->agid,
                           group->name, max_rows, KovDBP_SqlForTrace(condition));
    }

    int rc = 0;
    if (state == 0) {
        if (segs) {
            // A new search: remember what later batches need.
            c->segs.assign(segs->segs, segs->segs + (segs->segs ? segs->count : 0));
            c->has_condition = condition != nullptr;
            c->condition = condition ? condition : "";
            c->has_order_by = order_by != nullptr;
            c->order_by = order_by ? order_by : "";
            c->next = 0;
            c->limit = max_rows > 0 ? max_rows : 0;
            c->wanted = max_rows > 0 && !count ? max_rows : -1;
        } else {
            c->limit = c->wanted > 0 ? c->wanted : 0;
        }
        rc = OpenBatch(server, ctx, c, group, count != nullptr);
    }
    if (rc == 0) rc = FetchRow(ctx, c, group, doc, count);
    if (rc != 0) EndBatch(ctx, c, rc);
    return KovDBP_TraceReturn(kName, rc);
}

int KovDBP_DocQueryNext(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                        const char* condition, const char* order_by, std::int32_t max_rows,
                        KovDoc** doc, std::int32_t* count, int continue_query) {
    static constexpr const char* kName = "KovDBP_DocQueryNext";
    KovDBP_TraceEnter(kName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return KovDBP_TraceReturn(kName, kKovCSFailed);
    DocCursor* c = Cursor(ctx);
    if (!c) return KovDBP_TraceReturn(kName, kKovCSNoMemory);
    int rc;
    if (continue_query) {
        ctx->doc_cursor.state = ctx->doc_cursor.stmt.is_open() ? 1 : 0;
        rc = KovDBP_DocQuery(server, group, nullptr, nullptr, nullptr, 0, doc, count);
    } else {
        // A search always starts afresh, whatever an earlier one left.
        EndBatch(ctx, c, 0);
        ctx->doc_cursor.state = 0;
        static const KovSegList kNone{};
        rc = KovDBP_DocQuery(server, group, segs ? segs : &kNone, condition, order_by, max_rows,
                             doc, count);
    }
    const int total = static_cast<int>(c->segs.size());
    while (rc == 11 && c->next < total) {
        if (KovDBP_TraceOn(kKovTraceInfo)) {
            KovTRACE_Function = kName;
            KovTRACE_PInfo("Querying documents for the next segments (done %d of %d)", c->next,
                           total);
        }
        rc = KovDBP_DocQuery(server, group, nullptr, nullptr, nullptr, 0, doc, count);
    }
    return KovDBP_TraceReturn(kName, rc);
}

int KovDB_DocQuery(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                   const char* condition, const char* order_by, std::int32_t max_rows, KovDoc** doc,
                   std::int32_t* count) {
    static constexpr const char* kName = "KovDB_DocQuery";
    KovDBP_TraceEnter(kName);
    return KovDBP_TraceReturn(kName, KovDBP_DocQueryNext(server, group, segs, condition, order_by,
                                                         max_rows, doc, count, 0));
}

int KovDB_DocQueryNext(KovServer* server, KovApplGroup* group, KovDoc** doc, std::int32_t* count) {
    static constexpr const char* kName = "KovDB_DocQueryNext";
    KovDBP_TraceEnter(kName);
    return KovDBP_TraceReturn(
        kName, KovDBP_DocQueryNext(server, group, nullptr, nullptr, nullptr, 0, doc, count, 1));
}
