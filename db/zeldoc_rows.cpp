// One document's index row changed or removed, and the small pieces that
// the row, load and load-table routines share (chunking of name lists, the
// table lock of the share mode, statement release).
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
#include <string>

#include "db/zeldbdef.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

bool Ok(ZelSQLRETURN rc) {
    return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
}

ZelSQLCHAR* Sql(std::string& text) {
    return reinterpret_cast<ZelSQLCHAR*>(text.data());
}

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
        return 8;
    *sql =
        std::string("LOCK TABLE ") + ctx->owner + "." + table + " IN " + ctx->table_share + " MODE";
    return 0;
}

int KovDBP_DocAllocStmt(KovServer* server, ZelSQLHSTMT* stmt, int line, const char* file) {
    KovDBContext* ctx = KovDBP_Context(server);
    ZelSQLRETURN r = ctx->funcs.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, stmt);
    if (Ok(r)) return 0;
    *stmt = nullptr;
    return KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, 6, kKovDBModePlain, line,
                             file);
}

int KovDBP_DocFreeStmt(KovServer* server, ZelSQLHSTMT* stmt, int rc, int line, const char* file) {
    if (!*stmt) return rc;
    KovDBContext* ctx = KovDBP_Context(server);
    ZelSQLRETURN r = ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, *stmt);
    *stmt = nullptr;
    if (Ok(r)) return rc;
    int f = KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, rc == 1 ? 1 : 6,
                              kKovDBModePlain, line, file);
    return rc != 0 ? rc : f;
}

// --- Lists ---------------------------------------------------------------------

int KovDBP_DocUpdateSQL(KovServer* server, std::string* list, const char* column, int* param,
                        ZelSQLHSTMT stmt, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type,
                        void* value, ZelSQLLEN length, ZelSQLLEN* ind) {
    if (!list->empty()) *list += ", ";
    *list += column;
    *list += " = ?";
    ++*param;
    return KovDBP_DocSetParam(server, 0, stmt, *param, c_type, sql_type, value, length, ind);
}

int KovDBP_DocWhereSQL(KovServer* server, std::string* list, const char* column, int* param,
                       ZelSQLHSTMT stmt, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type,
                       void* value, ZelSQLLEN length, ZelSQLLEN* ind) {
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

using Adder = int (*)(KovServer*, std::string*, const char*, int*, ZelSQLHSTMT, ZelSQLSMALLINT,
                      ZelSQLSMALLINT, void*, ZelSQLLEN, ZelSQLLEN*);

bool Stored(const KovFieldFixedInfo& f) {
    return (f.mask & 0x3) != 0;
}

// The text of a value slot; an absent text reads as the empty one.
const char* TextOf(const KovField& v) {
    return v.str ? v.str : "";
}

// Where the list routines keep what they bind.
struct Binder {
    KovServer* server;
    std::string* list;
    ZelSQLHSTMT stmt;
    int* param;
    KovDocParmWork* work;
    Adder add;

    int Text(const char* column, const char* text, std::size_t max, ZelSQLSMALLINT sql_type,
             ZelSQLLEN length) {
        std::string& t = work->texts.emplace_back(text, strnlen(text, max));
        ZelSQLLEN& ind = work->inds.emplace_back(ZEL_SQL_NTS);
        return add(server, list, column, param, stmt, ZEL_SQL_C_CHAR, sql_type, t.data(), length,
                   &ind);
    }
    int Int(const char* column, std::int32_t v) {
        std::int32_t& slot = work->ints.emplace_back(v);
        return add(server, list, column, param, stmt, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &slot, 4,
                   nullptr);
    }
    int Short(const char* column, std::int16_t v) {
        std::int16_t& slot = work->shorts.emplace_back(v);
        return add(server, list, column, param, stmt, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &slot, 5,
                   nullptr);
    }
    int Byte(const char* column, char v) {
        std::string& t = work->texts.emplace_back(1, v);
        ZelSQLLEN& ind = work->inds.emplace_back(1);
        return add(server, list, column, param, stmt, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, t.data(), 1,
                   &ind);
    }
    // One field's value from a slot, bound by the field's type.
    int Field(const KovFieldFixedInfo& f, const KovField& v) {
        switch (f.type) {
            case 'B': {
                KovField& slot = work->values.emplace_back(v);
                return add(server, list, f.name, param, stmt, ZEL_SQL_C_SBIGINT, ZEL_SQL_BIGINT,
                           &slot.i64, 8, nullptr);
            }
            case 'D': {
                KovField& slot = work->values.emplace_back(v);
                return add(server, list, f.name, param, stmt, ZEL_SQL_C_DOUBLE, ZEL_SQL_DOUBLE,
                           &slot.dbl, 8, nullptr);
            }
            case 'I':
                return Int(f.name, v.i32);
            case 'N':
                return Short(f.name, v.i16);
            case 'S':
                return Text(f.name, TextOf(v), 254,
                            f.fixed_info.string_type == 'F' ? ZEL_SQL_CHAR : ZEL_SQL_VARCHAR, 254);
            default:
                return 8;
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
                                const KovDoc* new_doc, std::string* list, ZelSQLHSTMT stmt,
                                int* param, KovDocParmWork* work) {
    for (int i = 0; i < group->field_count; ++i) {
        const KovFieldFixedInfo& f = group->fields[i];
        if (!Stored(f)) continue;
        if (!BindableType(f.type) || !KovDBP_SegValidName(f.name, 18)) return 8;
    }
    const KovDocHandle& oh = *old_doc->handle;
    int rc = 0;
    if (new_doc) {
        Binder b{server, list, stmt, param, work, KovDBP_DocUpdateSQL};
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
    Binder b{server, list, stmt, param, work, KovDBP_DocWhereSQL};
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

// The statements of one call, released in order whatever happens.
struct RowStatements {
    KovServer* server;
    ZelSQLHSTMT lock = nullptr;
    ZelSQLHSTMT select = nullptr;
    ZelSQLHSTMT change = nullptr;

    int Free(int rc) {
        rc = KovDBP_DocFreeStmt(server, &lock, rc, __LINE__, kFile);
        rc = KovDBP_DocFreeStmt(server, &change, rc, __LINE__, kFile);
        return KovDBP_DocFreeStmt(server, &select, rc, __LINE__, kFile);
    }
};

int ExecDirect(KovServer* server, ZelSQLHSTMT stmt, std::string sql, int line) {
    KovDBContext* ctx = KovDBP_Context(server);
    ZelSQLRETURN r = ctx->funcs.ZelSQLExecDirect(stmt, Sql(sql), ZEL_SQL_NTS);
    if (r == ZEL_SQL_SUCCESS) return 0;
    int rc = KovDBP_ErrorCheck(server, nullptr, nullptr, stmt, r, 6, kKovDBModeObject, line, kFile);
    KovDBP_TraceExecute("KovDB_DocUpdate", r, rc, sql.c_str());
    return rc;
}

}  // namespace

int KovDB_DocUpdate(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                    const KovDoc* old_doc, const KovDoc* new_doc) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc) return 6;
    if (!group || !old_doc || !old_doc->handle || (new_doc && !new_doc->handle)) return 8;
    if (group->field_count && (!group->fields || !old_doc->values || (new_doc && !new_doc->values)))
        return 8;
    char table[19] = {};
    const char* from = segment ? segment->table_name : old_doc->table_name;
    std::memcpy(table, from, strnlen(from, sizeof table - 1));
    if (!KovDBP_SegValidName(table, 18) || !KovDBP_SegValidName(ctx->owner)) return 8;
    std::string lock_sql;
    if (KovDBP_DocLockSql(server, table, &lock_sql) != 0) return 8;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_DocUpdate";
        KovTRACE_PInfo("Updating document (ag[%d,'%s'], segTable=%s)", group->agid, group->name,
                       table);
    }
    const std::string qualified = std::string(ctx->owner) + "." + table;

    RowStatements st{server};
    KovDocParmWork work;
    std::string where, set;
    int rc = KovDBP_DocAllocStmt(server, &st.select, __LINE__, kFile);
    int param = 0;
    try {
        if (rc == 0)
            rc = KovDBP_DocUpdateDeleteParms(server, group, old_doc, nullptr, &where, st.select,
                                             &param, &work);
        if (rc == 0) rc = KovDBP_DocAllocStmt(server, &st.change, __LINE__, kFile);
        if (rc == 0 && new_doc) {
            param = 0;
            rc = KovDBP_DocUpdateDeleteParms(server, group, old_doc, new_doc, &set, st.change,
                                             &param, &work);
            // Nothing differs: nothing to run.
            if (rc == 0 && set.empty()) return st.Free(0);
        }
    } catch (const std::bad_alloc&) {
        rc = 9;
    }
    if (rc != 0) return st.Free(rc);

    if (!lock_sql.empty()) {
        // A failing lock is the result, but the change is still tried.
        rc = KovDBP_DocAllocStmt(server, &st.lock, __LINE__, kFile);
        if (rc == 0) rc = ExecDirect(server, st.lock, lock_sql, __LINE__);
    }

    // The row is taken through a locking cursor, so that one row changes
    // even when others hold the same values.
    ctx->funcs.ZelSQLSetStmtAttr(st.select, ZEL_SQL_ATTR_CONCURRENCY,
                                 reinterpret_cast<ZelSQLPOINTER>(ZEL_SQL_CONCUR_LOCK),
                                 ZEL_SQL_IS_UINTEGER);
    int r = ExecDirect(server, st.select,
                       "SELECT 1 FROM " + qualified + " WHERE " + where + " FOR UPDATE", __LINE__);
    if (r != 0) return st.Free(r);
    std::int32_t one = 0;
    ZelSQLLEN one_ind = 0;
    ZelSQLRETURN f = ctx->funcs.ZelSQLBindCol(st.select, 1, ZEL_SQL_C_LONG, &one, 4, &one_ind);
    if (Ok(f)) f = ctx->funcs.ZelSQLFetch(st.select);
    if (!Ok(f)) {
        // No row (no data) is classified like a change that matched none.
        r = KovDBP_ErrorCheck(server, nullptr, nullptr, st.select, f, 6, kKovDBModeObject, __LINE__,
                              kFile);
        return st.Free(r != 0 ? r : 6);
    }
    char cursor[32] = {};
    ZelSQLSMALLINT cursor_len = 0;
    f = ctx->funcs.ZelSQLGetCursorName(st.select, reinterpret_cast<ZelSQLCHAR*>(cursor),
                                       sizeof cursor, &cursor_len);
    if (!Ok(f)) {
        r = KovDBP_ErrorCheck(server, nullptr, nullptr, st.select, f, 6, kKovDBModePlain, __LINE__,
                              kFile);
        return st.Free(r != 0 ? r : 6);
    }
    if (!KovDBP_SegValidName(cursor, 31)) return st.Free(6);
    std::string change = new_doc ? "UPDATE " + qualified + " SET " + set + " WHERE CURRENT OF "
                                 : "DELETE FROM " + qualified + " WHERE CURRENT OF ";
    change += cursor;
    r = ExecDirect(server, st.change, change, __LINE__);
    if (r != 0) rc = r;
    return st.Free(rc);
}

int KovDB_DocDelete(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                    const KovDoc* doc) {
    return KovDB_DocUpdate(server, group, segment, doc, nullptr);
}
