// Segment tables: creating a segment (own table space, table, indexes,
// statistics, catalogue row), bringing existing segment tables up to date
// when a group's fields or index definitions change, re-creating a
// segment's table space, and dropping a segment table with its space.
//
// Each DDL statement is committed or rolled back as soon as it has run, so
// these routines must not run inside a unit of work whose other changes may
// not be committed early; the caller holds the group's load lock. A
// statement that meets a lock conflict is tried again, but only within a
// bounded time budget, so a group's load lock is never held for long by a
// statement that cannot get through. A failed creation drops again what it
// made. The texts are built in zelseg_sql.cpp; the catalogue row's own
// routines are in zelseg_cat.cpp.

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelseg.h"
#include "server/zelcsx.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);
// Trace names: statements run directly are traced under the routine that
// runs them, whichever step asked for them.
constexpr const char* kSqlName = "KovDBP_SegSQL";
constexpr const char* kAddName = "KovDBP_SegmentAdd";
constexpr const char* kDropName = "KovDBP_SegmentDelete";
constexpr const char* kIndexName = "KovDBP_CreateIndex";

bool Ok(ZelSQLRETURN rc) {
    return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
}

ZelSQLCHAR* Sql(std::string& text) {
    return reinterpret_cast<ZelSQLCHAR*>(text.data());
}

std::atomic<int> g_retry_budget_ms{20000};

// One statement run directly; `timeout_s` above 0 limits how long it waits
// for a lock (engines whose driver maps the query timeout onto lock waits).
int RunSql(KovServer* server, const char* text, int no_data_is_11, int quiet, const KovSegment* seg,
           KovDateType start_date, int default_rc, int line, const char* file, int timeout_s) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !text) return 6;
    KovDBMSFuncs& f = ctx->funcs;
    ZelSQLHSTMT stmt = nullptr;
    ZelSQLRETURN r = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
    if (!Ok(r))
        return KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, default_rc,
                                 kKovDBModePlain, line, file);
    int rc = 0;
    if (timeout_s > 0)
        f.ZelSQLSetStmtAttr(stmt, ZEL_SQL_ATTR_QUERY_TIMEOUT,
                            reinterpret_cast<ZelSQLPOINTER>(static_cast<intptr_t>(timeout_s)),
                            ZEL_SQL_IS_UINTEGER);

    // The catalogue row's 17 columns, in table order.
    std::int32_t agid = 0;
    char table[19] = {}, dbname[9] = {};
    std::int64_t dates[8] = {};
    std::int32_t words[6] = {};
    ZelSQLLEN nts[2] = {ZEL_SQL_NTS, ZEL_SQL_NTS};
    if (seg) {
        agid = seg->agid;
        std::memcpy(table, seg->table_name, sizeof table - 1);
        std::memcpy(dbname, seg->database_name, sizeof dbname - 1);
        const KovDateType d[8] = {start_date,       seg->stop_date,       seg->create_date,
                                  seg->closed_date, seg->reimported_date, seg->last_update,
                                  seg->last_backup, seg->last_stats};
        std::memcpy(dates, d, sizeof dates);
        const std::uint32_t w[6] = {seg->mask,     seg->ins_rows, seg->upd_rows,
                                    seg->del_rows, seg->mod_rows, seg->max_rows};
        for (int i = 0; i < 6; ++i) words[i] = static_cast<std::int32_t>(w[i]);
        ZelSQLUSMALLINT n = 0;
        r = f.ZelSQLBindParameter(stmt, ++n, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_SLONG, ZEL_SQL_INTEGER,
                                  0, 0, &agid, 0, nullptr);
        if (!Ok(r)) KovDBP_SegTraceBindInt(kSqlName, n, agid, r);
        if (Ok(r)) {
            r = f.ZelSQLBindParameter(stmt, ++n, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_CHAR, ZEL_SQL_CHAR,
                                      18, 0, table, sizeof table, &nts[0]);
            if (!Ok(r)) KovDBP_SegTraceBindText(kSqlName, n, table, r);
        }
        for (int i = 0; Ok(r) && i < 8; ++i) {
            r = f.ZelSQLBindParameter(stmt, ++n, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_SBIGINT,
                                      ctx->bigint_sql_type, 0, 0, &dates[i], 0, nullptr);
            if (!Ok(r)) KovDBP_SegTraceBindDate(kSqlName, n, dates[i], r);
        }
        for (int i = 0; Ok(r) && i < 6; ++i) {
            r = f.ZelSQLBindParameter(stmt, ++n, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_SLONG,
                                      ZEL_SQL_INTEGER, 0, 0, &words[i], 0, nullptr);
            if (!Ok(r)) KovDBP_SegTraceBindInt(kSqlName, n, words[i], r);
        }
        if (Ok(r)) {
            r = f.ZelSQLBindParameter(stmt, ++n, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_CHAR, ZEL_SQL_CHAR,
                                      8, 0, dbname, sizeof dbname, &nts[1]);
            if (!Ok(r)) KovDBP_SegTraceBindText(kSqlName, n, dbname, r);
        }
        if (!Ok(r))
            rc = KovDBP_ErrorCheck(server, nullptr, nullptr, stmt, r, 6, kKovDBModePlain, line,
                                   file);
    }
    if (rc == 0) {
        std::string sql = text;
        r = f.ZelSQLExecDirect(stmt, Sql(sql), ZEL_SQL_NTS);
        if (r == ZEL_SQL_SUCCESS || (r == ZEL_SQL_SUCCESS_WITH_INFO && ctx->kind == kKovDBMsSql)) {
            rc = 0;
        } else if (r == ZEL_SQL_NO_DATA && no_data_is_11) {
            rc = 11;
        } else {
            rc = KovDBP_ErrorCheck(server, nullptr, nullptr, stmt, r, default_rc,
                                   quiet ? kKovDBModeQuiet : kKovDBModeObject, line, file);
            KovDBP_SegTraceExecute(kSqlName, r, rc, text);
        }
    }
    r = f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, stmt);
    if (!Ok(r)) {
        int fr = KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, default_rc,
                                   kKovDBModePlain, line, file);
        if (rc == 0) rc = fr;
    }
    return rc;
}

int Commit(KovServer* server, int rc) {
    return KovDB_Commit(server, rc, kFile, __LINE__);
}

bool IsSystemLog(const KovApplGroup* group) {
    return group && std::strcmp(group->name, "System Log") == 0;
}

KovExitApplGroupInfo ExitGroup(const KovApplGroup* group) {
    return KovExitApplGroupInfo{group->name, group->agid, group->agid_name};
}

std::string IndexName(const std::string& base, int n, bool definition) {
    char buf[16];
    std::snprintf(buf, sizeof buf, definition ? "_C%hd" : "_%hd", static_cast<short>(n));
    return base + buf;
}

}  // namespace

// --- Running statements --------------------------------------------------------------

int KovDBP_SegSQL(KovServer* server, const char* sql, int no_data_is_11, int quiet,
                  const KovSegment* segment, KovDateType start_date, int default_rc, int line,
                  const char* file) {
    return RunSql(server, sql, no_data_is_11, quiet, segment, start_date, default_rc, line,
                  file ? file : kFile, 0);
}

void KovDBP_SegSetRetryBudget(int milliseconds) {
    g_retry_budget_ms.store(milliseconds > 0 ? milliseconds : 1);
}

int KovDBP_SegRetryDelay(int attempt, long long elapsed_ms, int budget_ms) {
    if (attempt >= 9) return -1;
    long long sleep = (attempt + 1) * 1000LL;
    long long left = budget_ms - elapsed_ms;
    if (left <= 0) return -1;
    // The last sleep is cut so that the next attempt still starts in time.
    if (sleep >= left) sleep = left / 2;
    return sleep < 50 ? -1 : static_cast<int>(sleep);
}

int KovDBP_SegSQLRetried(KovServer* server, const char* sql, int quiet, int ok_rc, int line) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return 6;
    const int budget = g_retry_budget_ms.load();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    int rc = 6;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Each attempt waits for locks at most for what is left of the
        // budget (where the driver maps its query timeout onto lock waits).
        int timeout_s = 0;
        if (ctx->kind == kKovDBOrvex) {
            long long left = budget - elapsed();
            timeout_s = static_cast<int>(left <= 1000 ? 1 : (left + 999) / 1000);
        }
        rc = RunSql(server, sql, 0, quiet, nullptr, 0, attempt == 9 ? 6 : 15, line, kFile,
                    timeout_s);
        rc = Commit(server, rc);
        if (rc == 0 || (ok_rc != 0 && rc == ok_rc)) return 0;
        if (rc != 15) return rc;  // only a lock conflict may pass by itself
        rc = 6;
        int delay = KovDBP_SegRetryDelay(attempt, elapsed(), budget);
        if (delay < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    return rc;
}

// --- Indexes ----------------------------------------------------------------------------

int KovDBP_IndexFound(const KovApplGroupIndex* index, std::uint16_t count,
                      const KovApplGroupIndex* list) {
    for (int i = 0; i < count; ++i) {
        const KovApplGroupIndex& other = list[i];
        if (other.iid != index->iid) continue;
        if (other.type != index->type || other.field_count != index->field_count) return 0;
        for (int m = 0; m < index->field_count; ++m) {
            if (other.fields[m].ag_fld != index->fields[m].ag_fld ||
                other.fields[m].sort_type != index->fields[m].sort_type)
                return 0;
        }
        return 1;
    }
    return 0;
}

int KovDBP_CreateIndex(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                       const char* index, const char* table, const char* tablespace,
                       const char* columns, int, int unique, int cluster, int, int exists_allowed) {
    KovDBP_SegTraceEnter(kIndexName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !group || !segment) return KovDBP_SegTraceReturn(kIndexName, 6);
    if (KovDBP_SegTraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kIndexName;
        KovTRACE_PInfo("Create index: ag=%s, idx_exit_name=%s, table=%s, tablespace=%s, columns=%s",
                       group->name, index ? index : "", table ? table : "",
                       tablespace ? tablespace : "", columns ? columns : "");
    }
    std::string sql =
        KovDBP_SegIndexSql(ctx->kind, index, table, columns, unique != 0, cluster != 0,
                           (segment->mask & kKovSegOwnSpace) ? tablespace : nullptr);
    if (ctx->tablespace_exit) {
        KovExitApplGroupInfo info = ExitGroup(group);
        std::int32_t done = 0;
        int rc = KovCSX_DBTableSpaceCreate(server, &info, tablespace, table, index, sql.c_str(), 3,
                                           &done, ctx->tablespace_exit);
        if (rc != 0 || done) return KovDBP_SegTraceReturn(kIndexName, rc);
    }
    return KovDBP_SegTraceReturn(kIndexName,
                                 KovDBP_SegSQLRetried(server, sql.c_str(), exists_allowed,
                                                      exists_allowed ? 5 : 0, __LINE__));
}

namespace {

// The number of a field's own index on the add path: its position, one
// more from the first appended indexed field on (doc_name stands at the
// field count).
std::vector<int> AddPathNumbers(const KovApplGroup& group) {
    std::vector<int> n(static_cast<std::size_t>(group.field_count) + 1);
    int bump = 0;
    for (int i = 0; i <= group.field_count; ++i) {
        if (i < group.field_count && !bump && (group.fields[i].mask & 0x4000) &&
            (group.fields[i].mask & 0x2))
            bump = 1;
        n[static_cast<std::size_t>(i)] = i + bump;
    }
    return n;
}

// The column list of an index definition; false for a member outside the
// field list or a name that is not an identifier.
bool DefinitionColumns(const KovApplGroup& group, const KovApplGroupIndex& def, std::string* out) {
    out->clear();
    if (def.field_count == 0) return false;
    for (int m = 0; m < def.field_count; ++m) {
        std::uint16_t n = def.fields[m].ag_fld;
        if (n >= group.field_count || !KovDBP_SegValidName(group.fields[n].name, 18)) return false;
        if (m) *out += ", ";
        *out += group.fields[n].name;
        if (def.fields[m].sort_type == 'D') *out += " DESC";
    }
    return true;
}

// Makes the own space of a new segment on the chosen file systems.
int CreateSpace(KovServer* server, const KovSegNames& names, bool single) {
    KovDBContext* ctx = KovDBP_Context(server);
    std::vector<std::string> stmts;
    int rc = KovDBP_SegTablespaceSql(names, single, ctx->fs, ctx->fs_count, &stmts);
    if (rc != 0) return rc;
    switch (names.kind) {
        case kKovDBMsSql:
            rc = Commit(server, 0);
            if (rc == 0) rc = KovDBP_SegSQLRetried(server, stmts[0].c_str(), 0, 0, __LINE__);
            if (rc == 0) rc = KovDBP_SegSQLRetried(server, stmts[1].c_str(), 0, 0, __LINE__);
            return rc;
        case kKovDBOracle:
            for (std::size_t i = 0; i + 1 < stmts.size(); ++i)
                rc = Commit(server, RunSql(server, stmts[i].c_str(), 0, 0, nullptr, 0, 6, __LINE__,
                                           kFile, 0));
            if (rc != 0) return rc;
            return KovDBP_SegSQLRetried(server, stmts.back().c_str(), 0, 0, __LINE__);
        default:
            return KovDBP_SegSQLRetried(server, stmts[0].c_str(), 0, 0, __LINE__);
    }
}

}  // namespace

// --- Creating and altering -------------------------------------------------------------

int KovDB_SegmentAdd(KovServer* server, KovApplGroup* group, std::uint16_t index_count,
                     const KovApplGroupIndex* indexes, KovSegment* segment) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !group || !segment) return 6;
    int action;
    if (segment->mask & kKovSegRecreate) {
        action = 0x53;
        segment->mask &= ~kKovSegRecreate;
    } else if (segment->mask & kKovSegTableOnly) {
        action = kKovSegActCreate;
    } else {
        action = 0x0F;
        if (ctx->kind != kKovDBOracle) segment->mask |= kKovSegNotNull;
    }
    return KovDBP_SegmentAdd(server, group, nullptr, index_count, indexes, 0, nullptr, 1, segment,
                             action);
}

int KovDB_SegmentModify(KovServer* server, KovSegment* segment, KovApplGroup* new_group,
                        const KovApplGroup* old_group, std::uint16_t new_count,
                        const KovApplGroupIndex* new_indexes, std::uint16_t old_count,
                        const KovApplGroupIndex* old_indexes, int changed) {
    if (!old_group) return 6;
    return KovDBP_SegmentAdd(server, new_group, old_group, new_count, new_indexes, old_count,
                             old_indexes, changed, segment, 0x32);
}

namespace {

int AddSegment(KovServer* server, KovApplGroup* group, const KovApplGroup* old_group,
               std::uint16_t new_count, const KovApplGroupIndex* new_indexes,
               std::uint16_t old_count, const KovApplGroupIndex* old_indexes, int changed,
               KovSegment* seg, int action) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !group || !seg) return 6;
    KovSegNames names{ctx->kind, ctx->owner ? ctx->owner : "", seg->table_name,
                      ctx->database ? ctx->database : ""};
    if (!KovDBP_SegValidName(names.owner.c_str()) || !KovDBP_SegValidName(names.table.c_str(), 18))
        return 8;
    const std::string qualified = names.qualified();
    const std::string space = names.space();
    const std::string base = names.index_base();
    const bool add = old_group == nullptr;
    const bool recreate = (action & kKovSegActRecreate) != 0;
    KovExitApplGroupInfo exit_group = ExitGroup(group);

    // What this call made; a failure on the add path drops it again. A
    // re-creation never drops: its table already held the segment's rows.
    bool created = false;
    const std::uint32_t mask_on_entry = seg->mask;
    auto fail = [&](int rc) {
        if (created && add && !recreate) {
            KovDBP_SegmentDelete(server, seg, 1);
            Commit(server, 0);
        }
        if (recreate) seg->mask = mask_on_entry;
        return rc;
    };

    // Steps 4 to 6: the own space and the table.
    if (add && !((action & (kKovSegActDropIndexes | kKovSegActColumns)) && !recreate)) {
        if (!(action & kKovSegActCreate)) {
            created = true;  // an import's table: dropped again on failure
        } else {
            const int space_bits = group->type & 0x70;
            const bool single = (group->type & 0x50) != 0;
            if (ctx->tablespace_exit && space_bits) {
                std::int32_t done = 0;
                int rc =
                    KovCSX_DBTableSpaceCreate(server, &exit_group, space.c_str(), qualified.c_str(),
                                              nullptr, nullptr, 1, &done, ctx->tablespace_exit);
                if (rc != 0) return fail(rc);
                if (done) {
                    seg->mask |= kKovSegOwnSpace;
                    created = true;
                }
            } else if (!ctx->tablespace_exit && space_bits &&
                       (ctx->kind == kKovDBOrvex || ctx->kind == kKovDBMsSql ||
                        ctx->kind == kKovDBOracle)) {
                KovSegEstimate size =
                    KovDBP_SegEstimate(ctx->kind, *group, new_count, new_indexes, *seg);
                if (KovDBP_SegFSCalc(server, single ? 1 : 0, size.total_pages) != 0) return fail(6);
                int rc = CreateSpace(server, names, single);
                if (rc != 0) return fail(rc);
                seg->mask |= kKovSegOwnSpace;
                created = true;
            }

            if (!recreate) {
                std::string sql;
                int rc = KovDBP_SegCreateTableSql(names, *group, seg->mask, ctx->partition, &sql);
                if (rc != 0) return fail(rc);
                std::int32_t done = 0;
                if (ctx->tablespace_exit) {
                    rc = KovCSX_DBTableSpaceCreate(server, &exit_group, space.c_str(),
                                                   qualified.c_str(), nullptr, sql.c_str(), 2,
                                                   &done, ctx->tablespace_exit);
                    if (rc != 0) return fail(rc);
                }
                if (!done) {
                    rc = KovDBP_SegSQLRetried(server, sql.c_str(), 0, 0, __LINE__);
                    if (rc != 0) return fail(rc);
                }
                created = true;
            }
        }
    }

    // Step 8: indexes that no longer fit.
    if ((action & kKovSegActDropIndexes) && changed) {
        std::vector<std::string> drops;
        if (recreate) {
            for (int n = 0; n <= group->field_count; ++n)
                drops.push_back(IndexName(base, n, false));
        } else if (old_group) {
            std::vector<int> numbers = AddPathNumbers(*group);
            for (int i = 0; i < old_group->field_count && i < group->field_count; ++i) {
                if ((old_group->fields[i].mask & 0x2) && !(group->fields[i].mask & 0x2) &&
                    (group->fields[i].mask & 0x1))
                    drops.push_back(IndexName(base, numbers[static_cast<std::size_t>(i)], false));
            }
        }
        if (recreate) {
            for (int d = 0; d < new_count; ++d)
                drops.push_back(IndexName(base, new_indexes[d].iid, true));
        } else {
            for (int d = 0; d < old_count; ++d)
                if (!KovDBP_IndexFound(&old_indexes[d], new_count, new_indexes))
                    drops.push_back(IndexName(base, old_indexes[d].iid, true));
        }
        for (const std::string& index : drops) {
            std::string sql = KovDBP_SegDropIndexSql(names, index);
            int rc = KovDBP_SegSQLRetried(server, sql.c_str(), 1, 11, __LINE__);
            if (rc != 0) return fail(rc);
        }
    }

    // Step 9: columns of fields added to the group.
    if (action & kKovSegActColumns) {
        std::string sql;
        int rc = KovDBP_SegAlterAddSql(names, group, old_group ? old_group->field_count : 0,
                                       seg->mask, &sql);
        if (rc != 0) return fail(rc);
        if (!sql.empty()) {
            rc = KovDBP_SegSQLRetried(server, sql.c_str(), 0, 0, __LINE__);
            if (rc != 0) return fail(rc);
        }
    }

    // Step 10: move a re-created segment's table into its new space.
    if (recreate) {
        std::string sql = "ALTER TABLE " + qualified + " MOVE TABLESPACE " + space;
        int rc =
            Commit(server, RunSql(server, sql.c_str(), 0, 0, nullptr, 0, 6, __LINE__, kFile, 0));
        if (rc != 0) return fail(rc);
    }

    // Step 11: the indexes that are missing.
    if ((action & kKovSegActIndexes) && changed) {
        KovFieldFixedInfo doc_name;
        KovDBP_InitDocNameFld(&doc_name);
        std::vector<int> numbers = AddPathNumbers(*group);
        const bool grew = old_group && group->field_count > old_group->field_count;
        for (int i = 0; i <= group->field_count; ++i) {
            const bool is_doc = i == group->field_count;
            const KovFieldFixedInfo& f = is_doc ? doc_name : group->fields[i];
            int n;
            bool wanted;
            if (add) {
                n = numbers[static_cast<std::size_t>(i)];
                wanted = is_doc || (f.mask & 0x2);
            } else {
                n = is_doc ? old_group->field_count : i + (grew ? 1 : 0);
                if (is_doc) {
                    wanted = true;
                } else if (i >= old_group->field_count) {
                    wanted = (f.mask & 0x2) != 0;
                } else {
                    const std::uint16_t was = old_group->fields[i].mask;
                    wanted = (f.mask & 0x2) && !(was & 0x2) && (was & 0x1);
                }
            }
            if (!wanted) continue;
            if (!KovDBP_SegValidName(f.name, 18)) return fail(8);
            std::string index = IndexName(base, n, false);
            int rc = KovDBP_CreateIndex(server, group, seg, index.c_str(), qualified.c_str(),
                                        space.c_str(), f.name, KovDBP_GetFieldSize(ctx->kind, f),
                                        (f.mask & 0x80) != 0, (f.mask & 0x200) != 0,
                                        (seg->mask & kKovSegNotNull) != 0, is_doc ? 1 : 0);
            if (rc != 0) return fail(rc);
        }
        for (int d = 0; d < new_count; ++d) {
            const KovApplGroupIndex& def = new_indexes[d];
            if (KovDBP_IndexFound(&def, old_count, old_indexes)) continue;
            std::string columns;
            if (!DefinitionColumns(*group, def, &columns)) return fail(8);
            std::string index = IndexName(base, def.iid, true);
            int rc = KovDBP_CreateIndex(server, group, seg, index.c_str(), qualified.c_str(),
                                        space.c_str(), columns.c_str(), 0, (def.type & 2) != 0,
                                        (def.type & 1) != 0, (seg->mask & kKovSegNotNull) != 0, 1);
            if (rc != 0) return fail(rc);
        }
        if (add && ctx->tablespace_exit) {
            std::int32_t done = 0;
            int rc =
                KovCSX_DBTableSpaceCreate(server, &exit_group, space.c_str(), qualified.c_str(),
                                          nullptr, nullptr, 4, &done, ctx->tablespace_exit);
            if (rc != 0) return fail(rc);
        }
    }

    // Step 12: statistics.
    if (action & kKovSegActStats) {
        int rc = Commit(server, 0);
        if (rc == 0) rc = KovDBP_Runstats(server, group, seg->table_name);
        if (rc != 0) return fail(rc);
    }

    // Step 13: the catalogue row.
    if (action & kKovSegActCatalogue) {
        KovDateType start = seg->start_date;
        if (ctx->kind == kKovDBOracle && start > 2147483647) start = 2147483647;
        std::string sql = std::string("INSERT INTO ") + ctx->tables[kKovTblSeg] +
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        int rc = RunSql(server, sql.c_str(), 0, 0, seg, start, 6, __LINE__, kFile, 0);
        rc = Commit(server, rc);
        if (rc != 0) return fail(rc);
    }

    // Step 14: a re-created segment's row gets its new mask.
    if (recreate) {
        int rc = KovDB_SegmentUpdate(server, seg, IsSystemLog(group) ? 1 : 0, 0, 0, 0);
        if (rc != 0) return fail(rc);
    }
    return 0;
}

}  // namespace

int KovDBP_SegmentAdd(KovServer* server, KovApplGroup* group, const KovApplGroup* old_group,
                      std::uint16_t new_count, const KovApplGroupIndex* new_indexes,
                      std::uint16_t old_count, const KovApplGroupIndex* old_indexes, int changed,
                      KovSegment* seg, int action) {
    KovDBP_SegTraceEnter(kAddName);
    action &= 0xFF;
    if (group && seg && KovDBP_SegTraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kAddName;
        KovTRACE_PInfo("Creating new segment (table_name=%s, ag[%d,%s], action=%X) by user %s",
                       seg->table_name, group->agid, group->name, static_cast<unsigned>(action),
                       KovDBP_SegTraceUser(server));
    }
    return KovDBP_SegTraceReturn(
        kAddName, AddSegment(server, group, old_group, new_count, new_indexes, old_count,
                             old_indexes, changed, seg, action));
}

// --- Dropping ----------------------------------------------------------------------------

namespace {

// Reads the text column of every row of a query (trailing blanks cut).
int ReadNames(KovServer* server, const std::string& query, int columns, std::size_t size,
              std::vector<std::vector<std::string>>* rows) {
    KovDBContext* ctx = KovDBP_Context(server);
    KovDBMSFuncs& f = ctx->funcs;
    ZelSQLHSTMT stmt = nullptr;
    ZelSQLRETURN r = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
    if (!Ok(r))
        return KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, 6, kKovDBModePlain,
                                 __LINE__, kFile);
    std::vector<std::string> buf(static_cast<std::size_t>(columns), std::string(size + 1, '\0'));
    std::vector<ZelSQLLEN> ind(static_cast<std::size_t>(columns));
    std::string sql = query;
    int rc = 0;
    r = f.ZelSQLExecDirect(stmt, Sql(sql), ZEL_SQL_NTS);
    for (int c = 0; Ok(r) && c < columns; ++c)
        r = f.ZelSQLBindCol(stmt, static_cast<ZelSQLUSMALLINT>(c + 1), ZEL_SQL_C_CHAR,
                            buf[static_cast<std::size_t>(c)].data(),
                            static_cast<ZelSQLLEN>(size + 1), &ind[static_cast<std::size_t>(c)]);
    if (!Ok(r)) {
        rc = KovDBP_ErrorCheck(server, nullptr, nullptr, stmt, r, 6, kKovDBModeObject, __LINE__,
                               kFile);
        KovDBP_SegTraceExecute(kDropName, r, rc, query.c_str());
    }
    while (rc == 0) {
        if (KovDBP_BeginStatement(server, stmt)) {
            rc = 1;
            break;
        }
        r = f.ZelSQLFetch(stmt);
        KovDBP_EndStatement(server);
        if (r == ZEL_SQL_NO_DATA) break;
        if (!Ok(r)) {
            KovDBP_SegTraceFetch(kDropName, r);
            rc = KovDBP_ErrorCheck(server, nullptr, nullptr, stmt, r, 6, kKovDBModePlain, __LINE__,
                                   kFile);
            break;
        }
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) {
            std::string v = buf[static_cast<std::size_t>(c)].c_str();
            while (!v.empty() && v.back() == ' ') v.pop_back();
            row.push_back(v);
        }
        rows->push_back(std::move(row));
    }
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, stmt);
    return rc;
}

int DropSegment(KovServer* server, KovSegment* seg, int force) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !seg) return 6;
    if (!force && !(seg->mask & kKovSegPresent)) return 0;
    KovSegNames names{ctx->kind, ctx->owner ? ctx->owner : "", seg->table_name,
                      ctx->database ? ctx->database : ""};
    if (!KovDBP_SegValidName(names.owner.c_str()) || !KovDBP_SegValidName(names.table.c_str(), 18))
        return 8;
    const bool own = (seg->mask & kKovSegOwnSpace) != 0;
    auto run = [&](const std::string& sql) {
        return RunSql(server, sql.c_str(), 0, 0, nullptr, 0, 6, __LINE__, kFile, 0);
    };
    switch (ctx->kind) {
        case kKovDBOrvex:
            return run(own ? "DROP TABLESPACE " + names.space()
                           : "DROP TABLE " + names.qualified());
        case kKovDBMsSql: {
            int rc = run("DROP TABLE " + names.qualified());
            if (rc != 0 || !own) return rc;
            if (!KovDBP_SegValidName(names.database.c_str())) return 8;
            rc = Commit(server, 0);
            std::vector<std::vector<std::string>> files;
            if (rc == 0)
                rc = ReadNames(server,
                               "SELECT NAME, FILENAME FROM SYSFILES WHERE GROUPID = ( SELECT "
                               "GROUPID FROM SYSFILEGROUPS WHERE GROUPNAME = '" +
                                   names.space() + "' )",
                               2, 1024, &files);
            rc = Commit(server, rc);
            int last = rc;
            for (const auto& file : files) {
                // A logical name read back from the engine still becomes
                // statement text: it must be an identifier.
                if (!KovDBP_SegValidName(file[0].c_str())) {
                    last = 8;
                    continue;
                }
                last = Commit(server,
                              run("ALTER DATABASE " + names.database + " REMOVE FILE " + file[0]));
            }
            if (rc == 0 && last == 0)
                last = Commit(server, run("ALTER DATABASE " + names.database +
                                          " REMOVE FILEGROUP " + names.space()));
            return last;
        }
        case kKovDBOracle: {
            std::vector<std::vector<std::string>> files;
            int rc = 0;
            if (own) {
                std::string owner = names.owner;
                for (char& c : owner)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                rc = ReadNames(server,
                               "SELECT FILE_NAME FROM DBA_DATA_FILES WHERE TABLESPACE_NAME = '" +
                                   owner + "_" + names.table + "'",
                               1, 512, &files);
                rc = Commit(server, rc);
                if (rc != 0) return rc;
                rc = run("DROP TABLESPACE " + names.space() + " INCLUDING CONTENTS");
            } else {
                rc = run("DROP TABLE " + names.qualified());
            }
            if (rc != 0) return rc;
            for (const auto& file : files) {
                if (!KovDBP_SegValidPath(file[0].c_str())) continue;
                unlink(file[0].c_str());
                KovDBP_SegRemoveDirs(server, file[0].c_str(), 3);
            }
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace

int KovDBP_SegmentDelete(KovServer* server, KovSegment* seg, int force) {
    KovDBP_SegTraceEnter(kDropName);
    if (seg && KovDBP_SegTraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kDropName;
        KovTRACE_PInfo("Dropping data segment table (table_name=%s, force=%d) by user %s",
                       seg->table_name, force, KovDBP_SegTraceUser(server));
    }
    return KovDBP_SegTraceReturn(kDropName, DropSegment(server, seg, force));
}
