// One document's index row changed or removed, and the small pieces that
// the row, load and load-table routines share (chunking of name lists, the
// table lock of the share mode).
//
// A row is found by its old values: every stored field of the group and the
// object name, offsets and lengths of its handle. Rows that hold the same
// values are indistinguishable to that match, and the caller means one
// document, so the row is found by a locking cursor and changed through it
// (a positioned UPDATE or DELETE): exactly one row changes. A text that was
// delivered without a value (absent, or empty) may be stored as NULL or as
// the empty text; the match accepts both. An update sets only the columns
// whose values differ, and with nothing to set runs nothing at all.
//
// Nothing here commits: the request layer holds the group's load lock and
// ends the unit of work. The search that delivered the documents is
// zeldoc_query.cpp's; loading, unloading and expiring rows in bulk is
// zeldoc_load.cpp's.

#include <cstring>
#include <new>
#include <string>

#include "db/zeldbdef.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

// A share mode is one or more words of letters ("SHARE", "EXCLUSIVE",
// "ROW EXCLUSIVE"): it is spliced into LOCK TABLE, so nothing else passes.
bool ValidShareMode(const char* mode) {
    if (!mode || !*mode) return false;
    bool word = false;
    for (const char* p = mode; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            word = true;
        } else if (c == ' ' && word) {
            word = false;
        } else {
            return false;
        }
    }
    return word;
}

}  // namespace

// --- Shared pieces -------------------------------------------------------------

int KovDBP_DocChunk(int remaining, int limit) {
    int k = remaining < limit ? remaining : limit;
    if (k >= 100) return 100 * (k / 100);
    if (k >= 10) return 10 * (k / 10);
    return k;
}

int KovDBP_DocNameLimit(const KovServer* server) {
    const KovDBContext* ctx = KovDBP_Context(server);
    return ctx && ctx->kind == kKovDBOracle ? 10 : 500;
}

int KovDBP_DocLockSql(const KovServer* server, const char* table, std::string* sql) {
    sql->clear();
    const KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->table_share || !*ctx->table_share) return 0;
    if (!ValidShareMode(ctx->table_share) || !KovDBP_SegValidName(ctx->owner) ||
        !KovDBP_SegValidName(table, 18))
        return kKovCSNotPossible;
    *sql =
        std::string("LOCK TABLE ") + ctx->owner + "." + table + " IN " + ctx->table_share + " MODE";
    return 0;
}

// --- Lists ---------------------------------------------------------------------

int KovDBP_DocUpdateSQL(KovServer* server, std::string* list, const char* column, int* param,
                        KovDBStmt* stmt, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type,
                        void* value, ZelSQLLEN length, ZelSQLLEN* ind) {
    if (!list->empty()) *list += ", ";
    *list += column;
    *list += " = ?";
    ++*param;
    return KovDBP_DocSetParam(server, 0, stmt, *param, c_type, sql_type, value, length, ind);
}

int KovDBP_DocWhereSQL(KovServer* server, std::string* list, const char* column, int* param,
                       KovDBStmt* stmt, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type, void* value,
                       ZelSQLLEN length, ZelSQLLEN* ind) {
    const KovDBContext* ctx = KovDBP_Context(server);
    if (!list->empty()) *list += " AND ";
    const bool text = sql_type == ZEL_SQL_CHAR || sql_type == ZEL_SQL_VARCHAR;
    const bool empty = text && (!value || static_cast<const char*>(value)[0] == '\0');
    if (empty && ctx->kind == kKovDBOracle) {
        *list += column;
        *list += " IS NULL";
        return 0;
    }
    if (empty) {
        // The search delivers a NULL text and an empty one alike, without
        // a value; either may be what is stored.
        *list += std::string("(") + column + " = ? OR " + column + " IS NULL)";
    } else {
        *list += column;
        *list += " = ?";
    }
    ++*param;
    return KovDBP_DocSetParam(server, 0, stmt, *param, c_type, sql_type, value, length, ind);
}

namespace {

using Adder = int (*)(KovServer*, std::string*, const char*, int*, KovDBStmt*, ZelSQLSMALLINT,
                      ZelSQLSMALLINT, void*, ZelSQLLEN, ZelSQLLEN*);

bool Stored(const KovFieldFixedInfo& f) {
    return (f.mask & 0x3) != 0;
}

// The text of a value slot; an absent text reads as the empty one.
const char* TextOf(const KovField& v) {
    return v.str ? v.str : "";
}

// Binds list items with copies of their values that the statement keeps
// until it has run.
struct Binder {
    KovServer* server;
    std::string* list;
    KovDBStmt* stmt;
    int* param;
    Adder add;

    int Value(const char* column, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type, const void* v,
              std::size_t width, ZelSQLLEN length) {
        void* slot = stmt->Keep(v, width);
        if (!slot) return kKovCSNoMemory;
        return add(server, list, column, param, stmt, c_type, sql_type, slot, length, nullptr);
    }
    int Text(const char* column, const char* text, std::size_t max, ZelSQLSMALLINT sql_type,
             ZelSQLLEN length) {
        const std::size_t n = strnlen(text, max);
        auto* t = static_cast<char*>(stmt->Keep(text, n + 1));
        ZelSQLLEN* ind = stmt->KeepIndicator(ZEL_SQL_NTS);
        if (!t || !ind) return kKovCSNoMemory;
        t[n] = '\0';
        return add(server, list, column, param, stmt, ZEL_SQL_C_CHAR, sql_type, t, length, ind);
    }
    int Int(const char* column, std::int32_t v) {
        return Value(column, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &v, sizeof v, 4);
    }
    int Short(const char* column, std::int16_t v) {
        return Value(column, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &v, sizeof v, 5);
    }
    int Byte(const char* column, char v) {
        void* slot = stmt->Keep(&v, 1);
        ZelSQLLEN* ind = stmt->KeepIndicator(1);
        if (!slot || !ind) return kKovCSNoMemory;
        return add(server, list, column, param, stmt, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, slot, 1,
                   ind);
    }
    // One field's value from a slot, bound by the field's type.
    int Field(const KovFieldFixedInfo& f, const KovField& v) {
        switch (f.type) {
            case 'B':
                return Value(f.name, ZEL_SQL_C_SBIGINT, ZEL_SQL_BIGINT, &v.i64, sizeof v.i64, 8);
            case 'D':
                return Value(f.name, ZEL_SQL_C_DOUBLE, ZEL_SQL_DOUBLE, &v.dbl, sizeof v.dbl, 8);
            case 'I':
                return Int(f.name, v.i32);
            case 'N':
                return Short(f.name, v.i16);
            case 'S':
                return Text(f.name, TextOf(v), 254,
                            f.fixed_info.string_type == 'F' ? ZEL_SQL_CHAR : ZEL_SQL_VARCHAR, 254);
            default:
                return kKovCSNotPossible;
        }
    }
};

bool SameField(const KovFieldFixedInfo& f, const KovField& a, const KovField& b) {
    switch (f.type) {
        case 'B':
            return a.i64 == b.i64;
        case 'D':
            return a.dbl == b.dbl;
        case 'I':
            return a.i32 == b.i32;
        case 'N':
            return a.i16 == b.i16;
        case 'S':
            // Absent and empty are the same to the search, and so here.
            return std::strcmp(TextOf(a), TextOf(b)) == 0;
        default:
            return true;
    }
}

bool BindableType(char type) {
    return type == 'B' || type == 'D' || type == 'I' || type == 'N' || type == 'S';
}

}  // namespace

int KovDBP_DocUpdateDeleteParms(KovServer* server, const KovApplGroup* group, const KovDoc* old_doc,
                                const KovDoc* new_doc, std::string* list, KovDBStmt* stmt,
                                int* param) {
    for (int i = 0; i < group->field_count; ++i) {
        const KovFieldFixedInfo& f = group->fields[i];
        if (!Stored(f)) continue;
        if (!BindableType(f.type) || !KovDBP_SegValidName(f.name, 18)) return kKovCSNotPossible;
    }
    const KovDocHandle& oh = *old_doc->handle;
    int rc = 0;
    if (new_doc) {
        Binder b{server, list, stmt, param, KovDBP_DocUpdateSQL};
        const KovDocHandle& nh = *new_doc->handle;
        for (int i = 0; i < group->field_count && rc == 0; ++i) {
            const KovFieldFixedInfo& f = group->fields[i];
            if (!Stored(f) || SameField(f, old_doc->values[i], new_doc->values[i])) continue;
            rc = b.Field(f, new_doc->values[i]);
        }
        if (rc == 0 && oh.pri_nid != nh.pri_nid) rc = b.Short("PRI_NID", nh.pri_nid);
        if (rc == 0 && oh.sec_nid != nh.sec_nid) rc = b.Short("SEC_NID", nh.sec_nid);
        if (rc == 0 && std::strncmp(oh.doc_name, nh.doc_name, sizeof oh.doc_name) != 0)
            rc = b.Text("DOC_NAME", nh.doc_name, 11, ZEL_SQL_VARCHAR, 12);
        const std::uint32_t KovDocHandle::*sizes[] = {
            &KovDocHandle::doc_off, &KovDocHandle::doc_len, &KovDocHandle::comp_off,
            &KovDocHandle::comp_len};
        const char* size_names[] = {"DOC_OFF", "DOC_LEN", "COMP_OFF", "COMP_LEN"};
        for (int k = 0; k < 4 && rc == 0; ++k)
            if (oh.*sizes[k] != nh.*sizes[k])
                rc = b.Int(size_names[k], static_cast<std::int32_t>(nh.*sizes[k]));
        if (rc == 0 && oh.annot != nh.annot) rc = b.Byte("ANNOT", nh.annot);
        if (rc == 0 && oh.comp_type != nh.comp_type) rc = b.Byte("COMP_TYPE", nh.comp_type);
        if (rc == 0 && oh.resource != nh.resource) {
            const KovDBContext* ctx = KovDBP_Context(server);
            const char* resource = nullptr;
            KovDBDEF_ReservedNames(ctx->kind, nullptr, nullptr, nullptr, &resource);
            rc = b.Int(resource, nh.resource);
        }
        return rc;
    }
    Binder b{server, list, stmt, param, KovDBP_DocWhereSQL};
    for (int i = 0; i < group->field_count && rc == 0; ++i) {
        const KovFieldFixedInfo& f = group->fields[i];
        if (Stored(f)) rc = b.Field(f, old_doc->values[i]);
    }
    if (rc == 0) rc = b.Text("DOC_NAME", oh.doc_name, 11, ZEL_SQL_VARCHAR, 12);
    if (rc == 0) rc = b.Int("DOC_OFF", static_cast<std::int32_t>(oh.doc_off));
    if (rc == 0) rc = b.Int("DOC_LEN", static_cast<std::int32_t>(oh.doc_len));
    if (rc == 0) rc = b.Int("COMP_OFF", static_cast<std::int32_t>(oh.comp_off));
    if (rc == 0) rc = b.Int("COMP_LEN", static_cast<std::int32_t>(oh.comp_len));
    return rc;
}

// --- Update and delete -----------------------------------------------------------

namespace {

constexpr const char* kUpdateName = "KovDB_DocUpdate";

// Statements run here judge a warning like a failure.
constexpr KovDBRun kRun{.info_ok = false};

}  // namespace

int KovDB_DocUpdate(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                    const KovDoc* old_doc, const KovDoc* new_doc) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc) return kKovCSFailed;
    if (!group || !old_doc || !old_doc->handle || (new_doc && !new_doc->handle))
        return kKovCSNotPossible;
    if (group->field_count && (!group->fields || !old_doc->values || (new_doc && !new_doc->values)))
        return kKovCSNotPossible;
    char table[19] = {};
    const char* from = segment ? segment->table_name : old_doc->table_name;
    std::memcpy(table, from, strnlen(from, sizeof table - 1));
    if (!KovDBP_SegValidName(table, 18) || !KovDBP_SegValidName(ctx->owner))
        return kKovCSNotPossible;
    std::string lock_sql;
    if (KovDBP_DocLockSql(server, table, &lock_sql) != 0) return kKovCSNotPossible;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_DocUpdate";
        KovTRACE_PInfo("Updating document (ag[%d,'%s'], segTable=%s)", group->agid, group->name,
                       table);
    }
    const std::string qualified = std::string(ctx->owner) + "." + table;

    // The statements of the call, released in order whatever happens.
    KovDBStmt select(server, kFile, kUpdateName);
    KovDBStmt change(server, kFile, kUpdateName);
    KovDBStmt lock(server, kFile, kUpdateName);
    auto finish = [&](int rc) { return select.Close(change.Close(lock.Close(rc))); };
    std::string where, set;
    int rc = select.Alloc();
    int param = 0;
    try {
        if (rc == 0)
            rc = KovDBP_DocUpdateDeleteParms(server, group, old_doc, nullptr, &where, &select,
                                             &param);
        if (rc == 0) rc = change.Alloc();
        if (rc == 0 && new_doc) {
            param = 0;
            rc =
                KovDBP_DocUpdateDeleteParms(server, group, old_doc, new_doc, &set, &change, &param);
            // Nothing differs: nothing to run.
            if (rc == 0 && set.empty()) return finish(0);
        }
    } catch (const std::bad_alloc&) {
        rc = 9;
    }
    if (rc != 0) return finish(rc);

    if (!lock_sql.empty()) {
        // A failing lock is the result, but the change is still tried.
        rc = lock.Alloc();
        if (rc == 0) rc = lock.ExecDirect(lock_sql, kRun);
    }

    // The row is taken through a locking cursor, so that one row changes
    // even when others hold the same values.
    select.TrySetAttr(ZEL_SQL_ATTR_CONCURRENCY, ZEL_SQL_CONCUR_LOCK, ZEL_SQL_IS_UINTEGER);
    int r =
        select.ExecDirect("SELECT 1 FROM " + qualified + " WHERE " + where + " FOR UPDATE", kRun);
    std::int32_t one = 0;
    ZelSQLLEN one_ind = 0;
    if (r == 0) r = select.BindResult(1, ZEL_SQL_C_LONG, &one, 4, &one_ind);
    // No row (no data) is classified like a change that matched none.
    if (r == 0) r = select.Fetch(kKovDBClassify);
    std::string cursor;
    if (r == 0) r = select.CursorName(&cursor);
    if (r != 0) return finish(r);
    if (!KovDBP_SegValidName(cursor.c_str(), 31)) return finish(6);
    std::string change_sql = new_doc ? "UPDATE " + qualified + " SET " + set + " WHERE CURRENT OF "
                                     : "DELETE FROM " + qualified + " WHERE CURRENT OF ";
    r = change.ExecDirect(change_sql + cursor, kRun);
    if (r != 0) rc = r;
    return finish(rc);
}

int KovDB_DocDelete(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                    const KovDoc* doc) {
    return KovDB_DocUpdate(server, group, segment, doc, nullptr);
}
