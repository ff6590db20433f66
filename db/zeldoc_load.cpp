// Index rows in bulk: the rows of a load inserted into a segment table, and
// rows removed by load (unload) or by date (expiry).
//
// A load prepares one INSERT with a marker per column of the row layout,
// binds a row buffer once and refills it in place for every document, so
// that the driver compiles the statement once. Unloads walk the matching
// rows with a locking cursor and delete each through it. An expiry with no
// periodic commit counts its rows and deletes them with one statement; one
// that commits part-way deletes batches of at most the commit interval with
// one statement each, where the engine has such a statement and the driver
// tells how many rows a delete took, and walks like an unload otherwise.
// Loads, walks and batches commit every configured number of rows (the
// only table routines that commit on their own), so that a long run keeps
// its transaction small; a failure leaves exactly what was committed, and
// the count the caller gets back says how far the run got. With a
// table-share mode every batch first locks the table again, since the
// commit released the lock.
//
// The caller holds the group's load lock and keeps the segment's row
// counts. One document's row is zeldoc_rows.cpp's, the load table
// zeldoc_loadtab.cpp's.

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

bool Stored(const KovFieldFixedInfo& f) {
    return (f.mask & 0x3) != 0;
}

// The longest text a load writes into a field.
constexpr std::size_t kTextMax = 254;

// The bound row of a load as KovDBP_DocBuildParam binds it in parameter
// mode: a one-block record (value slots, the handle, a text place per
// string field), the two byte buffers of annot and comp_type, and the
// indicators.
struct LoadRow {
    KovApplGroup* group = nullptr;
    KovDoc* doc = nullptr;
    ZelSQLLEN* ind = nullptr;
    char annot[2] = {};
    char comp_type[2] = {};

    LoadRow() = default;
    LoadRow(const LoadRow&) = delete;
    LoadRow& operator=(const LoadRow&) = delete;
    ~LoadRow() {
        if (doc) KovCS_DocFree(group, doc);
        std::free(ind);
    }
};

// Refills the bound row from one document.
void FillLoadRow(const KovApplGroup& group, const KovDocIndicators& at, const KovDoc& doc,
                 LoadRow* row) {
    KovDoc* d = row->doc;
    KovDocHandle* h = d->handle;
    *h = *doc.handle;
    h->text = nullptr;  // never bound, and the row must not own the caller's
    h->doc_name[sizeof h->doc_name - 1] = '\0';
    row->annot[0] = h->annot;
    row->annot[1] = '\0';
    row->comp_type[0] = h->comp_type;
    row->comp_type[1] = '\0';
    const int fc = group.field_count;
    for (int i = 0; i < fc; ++i) {
        const KovFieldFixedInfo& f = group.fields[i];
        if (!Stored(f)) continue;
        if (f.type == 'S') {
            // A longer text is cut to the field's length.
            const char* text = doc.values[i].str ? doc.values[i].str : "";
            std::size_t max =
                f.fixed_info.string_len < kTextMax ? f.fixed_info.string_len : kTextMax;
            std::size_t len = strnlen(text, max);
            char* buffer = d->values[i].str;
            std::memcpy(buffer, text, len);
            buffer[len] = '\0';
            row->ind[i] = ZEL_SQL_NTS;
        } else {
            d->values[i] = doc.values[i];
        }
    }
    ZelSQLLEN* ind = row->ind + fc;
    ind[at.doc_name] = ZEL_SQL_NTS;
    ind[at.annot] = 1;
    ind[at.comp_type] = 1;
    if (group.agid < 5000) {
        // The legacy columns are written as NULL.
        ind[at.doc_type] = ZEL_SQL_NULL_DATA;
        ind[at.res_comp_type] = ZEL_SQL_NULL_DATA;
    }
}

// Checks what becomes part of a segment table's statements.
int CheckGroup(const KovApplGroup& group) {
    if (group.field_count && !group.fields) return kKovCSNotPossible;
    for (int i = 0; i < group.field_count; ++i) {
        const KovFieldFixedInfo& f = group.fields[i];
        if (!Stored(f)) continue;
        if (!std::strchr("BDINS", f.type) || f.type == '\0' || !KovDBP_SegValidName(f.name, 18))
            return kKovCSNotPossible;
    }
    return 0;
}

// The segment's table name, checked, with the owner: 0 or 8.
int QualifiedTable(KovServer* server, const KovSegment* segment, std::string* table,
                   std::string* qualified) {
    const KovDBContext* ctx = KovDBP_Context(server);
    if (!segment) return kKovCSNotPossible;
    table->assign(segment->table_name, strnlen(segment->table_name, sizeof segment->table_name));
    if (!KovDBP_SegValidName(table->c_str(), 18) || !KovDBP_SegValidName(ctx->owner))
        return kKovCSNotPossible;
    *qualified = std::string(ctx->owner) + "." + *table;
    return 0;
}

}  // namespace

// --- Load ------------------------------------------------------------------------------

int KovDB_DocLoad(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                  const KovDocList* list, const KovDocArray* array, std::int32_t begin_row,
                  std::int32_t num_rows, std::int32_t* committed) {
    if (committed) *committed = 0;
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc) return kKovCSFailed;
    if (!group || !committed || begin_row < 0 || num_rows < 0 || CheckGroup(*group) != 0)
        return kKovCSNotPossible;
    std::string table, qualified, lock_sql;
    if (QualifiedTable(server, segment, &table, &qualified) != 0 ||
        KovDBP_DocLockSql(server, table.c_str(), &lock_sql) != 0)
        return kKovCSNotPossible;

    // Every document of the range is found and checked before a row goes
    // in: bad input ends the call with nothing written.
    std::vector<const KovDoc*> docs;
    try {
        docs.reserve(static_cast<std::size_t>(num_rows));
        if (list) {
            const KovDocList* node = list;
            for (std::int32_t skip = 0; node && skip < begin_row; ++skip) node = node->next;
            for (; node && static_cast<std::int32_t>(docs.size()) < num_rows; node = node->next)
                docs.push_back(&node->doc);
        } else if (num_rows > 0) {
            if (!array || !array->blocks || array->block_size == 0 ||
                static_cast<std::int64_t>(begin_row) + num_rows > array->count)
                return kKovCSNotPossible;
            for (std::int32_t r = begin_row; r < begin_row + num_rows; ++r) {
                const KovDoc* block = array->blocks[r / array->block_size];
                if (!block) return kKovCSNotPossible;
                docs.push_back(&block[r % array->block_size]);
            }
        }
    } catch (const std::bad_alloc&) {
        return kKovCSNoMemory;
    }
    if (static_cast<std::int32_t>(docs.size()) != num_rows) return kKovCSNotPossible;
    for (const KovDoc* d : docs)
        if (!d->handle || (group->field_count && !d->values)) return kKovCSNotPossible;

    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_DocLoad";
        KovTRACE_PInfo("Loading document (ag[%d,'%s'], segTable=%s, bgnRow=%d, numRows=%d",
                       group->agid, group->name, table.c_str(), begin_row, num_rows);
    }

    std::string insert = "INSERT INTO " + qualified + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?";
    for (int i = 0; i < group->field_count; ++i)
        if (Stored(group->fields[i])) insert += ", ?";
    if (group->agid < 5000) insert += ", ?, ?";
    insert += ")";

    static constexpr const char* kName = "KovDB_DocLoad";
    KovDBStmt stmt(server, kFile, kName);
    KovDBStmt lock(server, kFile, kName);
    LoadRow row;
    // The record allocation only reads the group.
    row.group = const_cast<KovApplGroup*>(group);
    const KovDocIndicators at = KovDBP_DocIndicatorLayout(group);
    int rc = stmt.Alloc();
    if (rc == 0 && !lock_sql.empty()) {
        rc = lock.Alloc();
        if (rc == 0) rc = lock.Prepare(lock_sql);
    }
    if (rc == 0) rc = stmt.Prepare(insert);
    if (rc == 0)
        rc = KovDBP_DocBuildParam(server, &stmt, row.group, row.annot, row.comp_type, &row.doc,
                                  &row.ind, 0);

    if (rc == 0) {
        const std::int32_t every = ctx->load_commit > 0 ? ctx->load_commit : 0;
        bool lock_due = lock.is_open();
        std::int32_t rows = 0;
        for (const KovDoc* doc : docs) {
            FillLoadRow(*group, at, *doc, &row);
            if (lock_due) {
                rc = lock.Execute();
                if (rc != 0) break;
                lock_due = false;
            }
            // A duplicate is "exists".
            rc = stmt.Execute({.default_rc = 5});
            if (rc != 0) break;
            ++rows;
            if (every != 0 && rows % every == 0) {
                rc = KovDB_Commit(server, 0, kFile, __LINE__);
                if (rc != 0) break;
                *committed = rows;
                lock_due = lock.is_open();
            }
        }
        // The rows since the last commit go in, or with a failure go back.
        rc = KovDB_Commit(server, rc, kFile, __LINE__);
        if (rc == 0) *committed = rows;
    }
    return stmt.Close(lock.Close(rc));
}

// --- Unload and expiry ----------------------------------------------------------------

std::string KovDBP_DocLoadPattern(const char* load_name) {
    std::string pattern;
    for (const char* p = load_name; p < load_name + strnlen(load_name, 11); ++p) {
        // A load name is a prefix, never a pattern of its own.
        if (*p == '!' || *p == '%' || *p == '_') pattern += '!';
        pattern += *p;
    }
    pattern += '%';
    return pattern;
}

namespace {

// An expiry with no periodic commit: one statement deletes every row the
// condition takes. The rows are counted first on a locking cursor (after
// the table lock, as the walk takes them): the engine's write lock is then
// held from the count to the delete, and no other writer can add or remove
// a counted row in between. A delete that finds nothing after a count above zero says the
// count was wrong: a failure, rolled back. `bind` binds the condition's
// values to a statement.
template <typename Bind>
int ExpireAll(KovServer* server, const std::string& qualified, const std::string& condition,
              const std::string& lock_sql, Bind& bind, std::int32_t* deleted) {
    const char* fn = "KovDBP_DocUnLoad";
    KovDBStmt count(server, kFile, fn);
    KovDBStmt lock(server, kFile, fn);
    KovDBStmt del(server, kFile, fn);
    int rc = count.Alloc();
    if (rc == 0) rc = bind(&count);
    if (rc == 0 && !lock_sql.empty()) {
        rc = lock.Alloc();
        if (rc == 0) rc = lock.Prepare(lock_sql);
    }
    if (rc == 0) rc = del.Alloc();
    if (rc == 0) rc = bind(&del);
    if (rc == 0)
        count.TrySetAttr(ZEL_SQL_ATTR_CONCURRENCY, ZEL_SQL_CONCUR_LOCK, ZEL_SQL_IS_UINTEGER);
    if (rc == 0 && lock.is_open()) rc = lock.Execute();
    if (rc == 0)
        rc = count.ExecDirect("SELECT COUNT(*) FROM " + qualified + " WHERE " + condition +
                              " FOR UPDATE");
    std::int32_t found = 0;
    ZelSQLLEN found_ind = 0;
    if (rc == 0) rc = count.BindResult(1, ZEL_SQL_C_LONG, &found, 4, &found_ind);
    if (rc == 0) {
        rc = count.Fetch();
        if (rc == 11) rc = 6;  // a count always has its row
    }
    if (rc == 0 && (found_ind < 0 || found < 0)) rc = 6;
    rc = count.Close(rc);
    if (rc == 0 && found > 0) {
        rc = del.ExecDirect("DELETE FROM " + qualified + " WHERE " + condition, {.no_data = 100});
        if (rc == 100) rc = 6;
    }
    rc = lock.Close(del.Close(rc));
    if (rc == 0) {
        if (found > 0) {
            rc = KovDB_Commit(server, 0, kFile, __LINE__);
            if (rc == 0) *deleted = found;
        }
    } else {
        KovDB_Commit(server, rc, kFile, __LINE__);
    }
    return rc;
}

// The statements of an expiry in batches on the context's engine, every
// one taking the condition's values first. `boundary` finds the row id of
// the batch's last row: the row that `condition` takes at place `?` (from
// 0) after row id `?`, in row-id order, under the write lock. `range`
// deletes the rows the condition takes after row id `?` up to row id `?`,
// `rest` those after row id `?`. Each batch thus starts where the last one
// ended instead of reading again the rows it kept (a row another writer
// adds meanwhile behind that point is left, as the walk, which reads its
// rows once, leaves it). Empty for an engine without an ordered row id
// (its expiry walks a cursor).
struct BatchSql {
    std::string boundary, range, rest;
};
BatchSql BatchStatements(KovDBKind kind, const std::string& qualified,
                         const std::string& condition) {
    if (kind != kKovDBOrvex) return {};
    // Our driver hands these to its engine as written, the owner and the
    // locking clause aside.
    const std::string where = " WHERE (" + condition + ") AND rowid > ?";
    return {
        "SELECT rowid FROM " + qualified + where + " ORDER BY rowid LIMIT 1 OFFSET ? FOR UPDATE",
        "DELETE FROM " + qualified + where + " AND rowid <= ?", "DELETE FROM " + qualified + where};
}

// An expiry that commits every `every` rows, in batches: each runs the
// table lock (with a table-share mode, as the walk does after every
// commit), finds where the batch of `every` rows ends, deletes it with one
// statement, takes the driver's count of it and commits. When fewer rows
// than that are left, the rest is the last batch. A failure rolls back to
// the last commit, so that `deleted` says exactly what is gone. `bind`
// binds the condition's values and gives their number; the driver counts
// rows (KovDBStmt::CountsRows).
template <typename Bind>
int ExpireInBatches(KovServer* server, const BatchSql& sql, const std::string& lock_sql, Bind& bind,
                    std::int32_t every, std::int32_t* deleted) {
    const char* fn = "KovDBP_DocUnLoad";
    KovDBStmt boundary(server, kFile, fn);
    KovDBStmt range(server, kFile, fn);
    KovDBStmt rest(server, kFile, fn);
    KovDBStmt lock(server, kFile, fn);
    // Before every row id.
    std::int64_t after = std::numeric_limits<std::int64_t>::min(), upto = 0;
    std::int32_t place = every - 1;
    ZelSQLLEN upto_ind = 0;
    // Prepares `stmt` and binds the condition's values, then `extra`.
    auto make = [&](KovDBStmt* stmt, const std::string& text,
                    std::initializer_list<std::pair<ZelSQLSMALLINT, void*>> extra) {
        int bound = 0;
        int r = stmt->Alloc();
        if (r == 0 && stmt == &boundary)
            stmt->TrySetAttr(ZEL_SQL_ATTR_CONCURRENCY, ZEL_SQL_CONCUR_LOCK, ZEL_SQL_IS_UINTEGER);
        if (r == 0) r = stmt->Prepare(text);
        if (r == 0) r = bind(stmt, &bound);
        for (const auto& [c_type, value] : extra) {
            if (r != 0) break;
            const bool wide = c_type == ZEL_SQL_C_SBIGINT;
            r = KovDBP_DocSetParam(server, 0, stmt, ++bound, c_type,
                                   wide ? ZEL_SQL_BIGINT : ZEL_SQL_INTEGER, value, wide ? 8 : 4,
                                   nullptr);
        }
        return r;
    };
    int rc = make(&boundary, sql.boundary, {{ZEL_SQL_C_SBIGINT, &after}, {ZEL_SQL_C_LONG, &place}});
    if (rc == 0) rc = boundary.BindResult(1, ZEL_SQL_C_SBIGINT, &upto, 8, &upto_ind);
    if (rc == 0)
        rc = make(&range, sql.range, {{ZEL_SQL_C_SBIGINT, &after}, {ZEL_SQL_C_SBIGINT, &upto}});
    if (rc == 0) rc = make(&rest, sql.rest, {{ZEL_SQL_C_SBIGINT, &after}});
    if (rc == 0 && !lock_sql.empty()) {
        rc = lock.Alloc();
        if (rc == 0) rc = lock.Prepare(lock_sql);
    }
    std::int32_t removed = 0;
    bool last = false;
    while (rc == 0 && !last) {
        if (lock.is_open()) {
            rc = lock.Execute();
            if (rc != 0) break;
        }
        rc = boundary.Execute();
        if (rc == 0) {
            rc = boundary.Fetch();
            if (rc == 0 && upto_ind < 0) rc = 6;  // a row id is never NULL
        }
        if (rc == 11) {
            rc = 0;
            last = true;
        }
        if (rc != 0) break;
        KovDBStmt& del = last ? rest : range;
        std::int32_t batch = 0;
        rc = del.Execute({.no_data = 100});
        if (rc == 100) {
            rc = 0;  // nothing there
        } else if (rc == 0) {
            rc = del.RowCount(&batch);
            // More than the interval would break its promise.
            if (rc == 0 && batch > every) rc = 6;
        }
        if (rc != 0) break;
        if (batch > 0) {
            rc = KovDB_Commit(server, 0, kFile, __LINE__);
            if (rc != 0) break;
            removed += batch;
            *deleted = removed;
        }
        after = upto;
    }
    rc = lock.Close(rest.Close(range.Close(boundary.Close(rc))));
    // Back to the last commit, whatever the classification did.
    if (rc != 0) KovDB_Commit(server, rc, kFile, __LINE__);
    return rc;
}

}  // namespace

int KovDBP_DocUnLoad(KovServer* server, const KovSegment* segment, int pattern_count,
                     const char* const* patterns, std::int16_t pri_nid, std::int16_t sec_nid,
                     const char* date_field, KovDateType date, const char* field2,
                     const char* value, int length, int varying, std::int32_t* deleted) {
    if (deleted) *deleted = 0;
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc) return kKovCSFailed;
    std::string table, qualified, lock_sql;
    if (!deleted || pattern_count < 0 || (pattern_count > 0 && !patterns) ||
        QualifiedTable(server, segment, &table, &qualified) != 0 ||
        KovDBP_DocLockSql(server, table.c_str(), &lock_sql) != 0)
        return kKovCSNotPossible;
    const bool unload = pattern_count > 0;
    const bool second = !unload && field2 && *field2 && value;
    if (!unload && !KovDBP_SegValidName(date_field, 18)) return kKovCSNotPossible;
    if (second && !KovDBP_SegValidName(field2, 18)) return kKovCSNotPossible;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDBP_DocUnLoad";
        KovTRACE_PInfo("Unloading doc (segTable=%s, numLoad=%d, dbName=%s, date=%lld",
                       table.c_str(), pattern_count, unload ? "" : date_field,
                       static_cast<long long>(date));
    }

    // The condition and the values it binds, kept until the select has run.
    std::string condition;
    std::vector<std::string> texts;
    std::vector<ZelSQLLEN> inds;
    std::int16_t nids[2] = {pri_nid, sec_nid};
    std::int64_t cut = date;
    if (unload) {
        condition = "pri_nid = ? AND sec_nid = ? AND (";
        for (int i = 0; i < pattern_count; ++i) {
            if (!patterns[i]) return kKovCSNotPossible;
            condition += i ? " OR doc_name LIKE ? ESCAPE '!'" : "doc_name LIKE ? ESCAPE '!'";
            texts.emplace_back(patterns[i]);
        }
        condition += ")";
    } else {
        condition = std::string(date_field) + " BETWEEN 0 AND ?";
        if (second) {
            condition += std::string(" AND ") + field2 + " = ?";
            std::size_t n =
                length > 0 ? strnlen(value, static_cast<std::size_t>(length)) : std::strlen(value);
            texts.emplace_back(value, n);
        }
    }
    inds.assign(texts.size(), ZEL_SQL_NTS);
    const char* fn = "KovDBP_DocUnLoad";
    // Binds the condition's values to `stmt`, from parameter 1; `bound`
    // (when given) gets their number.
    auto bind_all = [&](KovDBStmt* stmt, int* bound = nullptr) {
        int n = 0;
        auto bind = [&](ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type, void* v, ZelSQLLEN len,
                        ZelSQLLEN* ind) {
            return KovDBP_DocSetParam(server, 0, stmt, ++n, c_type, sql_type, v, len, ind);
        };
        int r = 0;
        if (unload) {
            r = bind(ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &nids[0], 5, nullptr);
            if (r == 0) r = bind(ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &nids[1], 5, nullptr);
            for (std::size_t i = 0; i < texts.size() && r == 0; ++i)
                r = bind(ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, texts[i].data(),
                         static_cast<ZelSQLLEN>(texts[i].size() + 1), &inds[i]);
        } else {
            r = bind(ZEL_SQL_C_SBIGINT, ctx->bigint_sql_type, &cut, 8, nullptr);
            if (r == 0 && second)
                r = bind(ZEL_SQL_C_CHAR, varying ? ZEL_SQL_VARCHAR : ZEL_SQL_CHAR, texts[0].data(),
                         length > 0 ? length : static_cast<ZelSQLLEN>(texts[0].size() + 1),
                         &inds[0]);
        }
        if (bound) *bound = n;
        return r;
    };
    const std::int32_t every = ctx->unload_commit > 0 ? ctx->unload_commit : 0;
    if (!unload && every == 0)
        return ExpireAll(server, qualified, condition, lock_sql, bind_all, deleted);
    if (!unload) {
        const BatchSql batch = BatchStatements(ctx->kind, qualified, condition);
        if (!batch.range.empty() && KovDBStmt(server, kFile, fn).CountsRows())
            return ExpireInBatches(server, batch, lock_sql, bind_all, every, deleted);
    }

    const std::string select_sql =
        "SELECT 1 FROM " + qualified + " WHERE " + condition + " FOR UPDATE";

    KovDBStmt select(server, kFile, fn);
    KovDBStmt lock(server, kFile, fn);
    KovDBStmt del(server, kFile, fn);
    int rc = select.Alloc();
    if (rc == 0) rc = bind_all(&select);
    if (rc == 0 && !lock_sql.empty()) {
        rc = lock.Alloc();
        if (rc == 0) rc = lock.Prepare(lock_sql);
    }
    if (rc == 0) rc = del.Alloc();
    if (rc == 0)
        select.TrySetAttr(ZEL_SQL_ATTR_CONCURRENCY, ZEL_SQL_CONCUR_LOCK, ZEL_SQL_IS_UINTEGER);
    if (rc == 0 && lock.is_open()) rc = lock.Execute();
    if (rc == 0) rc = select.ExecDirect(select_sql);
    std::int32_t one = 0;
    ZelSQLLEN one_ind = 0;
    std::string cursor, delete_sql;
    if (rc == 0) rc = select.BindResult(1, ZEL_SQL_C_LONG, &one, 4, &one_ind);
    if (rc == 0) rc = select.CursorName(&cursor);
    if (rc == 0 && !KovDBP_SegValidName(cursor.c_str(), 31)) rc = 6;
    if (rc == 0) {
        delete_sql = "DELETE FROM " + qualified + " WHERE CURRENT OF " + cursor;
        rc = del.Prepare(delete_sql);
    }

    std::int32_t removed = 0;
    if (rc == 0) {
        bool lock_due = false;
        for (;;) {
            if (lock_due) {
                rc = lock.Execute();
                if (rc != 0) break;
                lock_due = false;
            }
            rc = select.Fetch();
            if (rc != 0) {
                if (rc == 11) rc = 0;  // every row seen
                break;
            }
            // A row that another writer removed since the cursor read it is
            // gone already: nothing to delete, nothing to count.
            rc = del.Execute({.no_data = 100});
            if (rc == 100) {
                rc = 0;
                continue;
            }
            if (rc != 0) break;
            ++removed;
            if (every != 0 && removed % every == 0) {
                rc = KovDB_Commit(server, 0, kFile, __LINE__);
                if (rc != 0) break;
                *deleted = removed;
                lock_due = lock.is_open();
            }
        }
    }
    rc = select.Close(lock.Close(del.Close(rc)));
    if (rc == 0) {
        if (removed > *deleted) {
            rc = KovDB_Commit(server, 0, kFile, __LINE__);
            if (rc == 0) *deleted = removed;
        }
    } else {
        // Back to the last commit, whatever the classification did: the
        // count then says exactly what is gone.
        KovDB_Commit(server, rc, kFile, __LINE__);
    }
    return rc;
}

int KovDB_DocUnLoad(KovServer* server, const KovSegment* segment, int count, const KovLoad* loads,
                    std::int32_t* deleted) {
    if (deleted) *deleted = 0;
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc) return kKovCSFailed;
    if (!segment || !deleted || count < 0 || (count > 0 && !loads)) return kKovCSNotPossible;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_DocUnLoad";
        KovTRACE_PInfo("Unloading documents (agid=%d, segTable=%.18s, num_loads=%d)", segment->agid,
                       segment->table_name, count);
    }

    // Loads by node pair, in the order the pairs first occur; a group holds
    // at most 500 loads, further loads of its pair open another group.
    struct NodeGroup {
        std::int16_t pri, sec;
        std::vector<int> loads;
    };
    std::vector<NodeGroup> groups;
    try {
        std::vector<std::pair<std::pair<std::int16_t, std::int16_t>, std::size_t>> open;
        for (int i = 0; i < count; ++i) {
            const KovLoad& l = loads[i];
            if (l.first_date != 0 && l.last_date != 0 &&
                (l.last_date < segment->start_date || l.first_date > segment->stop_date))
                continue;  // none of its documents can be in this segment
            auto key = std::make_pair(l.pri_nid, l.sec_nid);
            std::size_t at = groups.size();
            for (auto& o : open)
                if (o.first == key) at = o.second;
            if (at == groups.size() || groups[at].loads.size() >= 500) {
                groups.push_back({l.pri_nid, l.sec_nid, {}});
                at = groups.size() - 1;
                bool found = false;
                for (auto& o : open)
                    if (o.first == key) o.second = at, found = true;
                if (!found) open.emplace_back(key, at);
            }
            groups[at].loads.push_back(i);
        }
    } catch (const std::bad_alloc&) {
        return kKovCSNoMemory;
    }

    const int limit = KovDBP_DocNameLimit(server);
    int result = 0;
    for (const NodeGroup& g : groups) {
        int total = static_cast<int>(g.loads.size());
        for (int done = 0; done < total;) {
            int chunk = KovDBP_DocChunk(total - done, limit);
            std::vector<std::string> patterns;
            std::vector<const char*> ptrs;
            for (int i = 0; i < chunk; ++i)
                patterns.push_back(KovDBP_DocLoadPattern(loads[g.loads[done + i]].name));
            for (const std::string& p : patterns) ptrs.push_back(p.c_str());
            std::int32_t removed = 0;
            int rc = KovDBP_DocUnLoad(server, segment, chunk, ptrs.data(), g.pri, g.sec, nullptr, 0,
                                      nullptr, nullptr, 0, 0, &removed);
            *deleted += removed;
            done += chunk;
            if (rc != 0 && rc != 11) {
                if (result == 0) result = rc;
                break;  // this pair ends here; the other pairs still go
            }
        }
    }
    return result;
}

int KovDB_DocExpire(KovServer* server, const KovSegment* segment, const char* date_field,
                    KovDateType date, const char* field2, const char* value, int length,
                    int varying, std::int32_t* deleted) {
    if (deleted) *deleted = 0;
    if (!date_field) return kKovCSNotPossible;
    return KovDBP_DocUnLoad(server, segment, 0, nullptr, 0, 0, date_field, date, field2, value,
                            length, varying, deleted);
}
