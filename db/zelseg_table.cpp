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
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelseg.h"
#include "server/zelcsx.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);
// Trace names: statements run directly are traced under the routine that
// runs them, whichever step asked for them.
constexpr const char* kSqlName = "KovDBP_SegSQL";
constexpr const char* kAddName = "KovDBP_SegmentAdd";
constexpr const char* kDropName = "KovDBP_SegmentDelete";
constexpr const char* kIndexName = "KovDBP_CreateIndex";

std::atomic<int> g_retry_budget_ms{20000};

// One statement run directly, in the name of the caller at `file` and
// `line`; `timeout_s` above 0 limits how long it waits for a lock (engines
// whose driver maps the query timeout onto lock waits). With a segment
// record its 17 catalogue columns are bound, `start_date` in place of the
// record's.
int RunSql(KovServer* server, const char* text, int no_data_is_11, int quiet, const KovSegment* seg,
           KovDateType start_date, int default_rc, int line, const char* file, int timeout_s) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !text) return kKovCSFailed;
    KovDBStmt st(server, file, kSqlName);
    st.At(file, line);
    st.SetDefault(default_rc);
    int rc = st.Alloc();
    if (rc != 0) return rc;
    if (timeout_s > 0) st.TrySetAttr(ZEL_SQL_ATTR_QUERY_TIMEOUT, timeout_s, ZEL_SQL_IS_UINTEGER);
    if (seg) {
        KovSegment row = *seg;
        row.start_date = start_date;
        rc = st.BindFields(kKovSegColumns, &row);
    }
    if (rc == 0) {
        KovDBRun run;
        run.default_rc = default_rc;
        run.mode = quiet ? kKovDBModeQuiet : kKovDBModeObject;
        run.no_data = no_data_is_11 ? 11 : kKovDBClassify;
        // A warning is classified, except on Microsoft SQL Server.
        run.info_ok = ctx->kind == kKovDBMsSql;
        rc = st.ExecDirect(text, run);
    }
    return st.Close(rc);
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
    if (!ctx) return kKovCSFailed;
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
    if (!ctx || !group || !segment) return KovDBP_SegTraceReturn(kIndexName, kKovCSFailed);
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
    if (!ctx || !group || !segment) return kKovCSFailed;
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
    if (!old_group) return kKovCSFailed;
    return KovDBP_SegmentAdd(server, new_group, old_group, new_count, new_indexes, old_count,
                             old_indexes, changed, segment, 0x32);
}

namespace {

// One creation or update of a segment's table, phase by phase. Each phase
// does its work when the action asks for it; the first failure ends the
// run and undoes what it made.
class SegmentWork {
  public:
    SegmentWork(KovServer* server, KovApplGroup* group, const KovApplGroup* old_group,
                std::uint16_t new_count, const KovApplGroupIndex* new_indexes,
                std::uint16_t old_count, const KovApplGroupIndex* old_indexes, int changed,
                KovSegment* seg, int action)
        : server_(server),
          ctx_(KovDBP_Context(server)),
          group_(group),
          old_group_(old_group),
          new_count_(new_count),
          new_indexes_(new_indexes),
          old_count_(old_count),
          old_indexes_(old_indexes),
          changed_(changed != 0),
          seg_(seg),
          action_(action),
          names_{ctx_->kind, ctx_->owner ? ctx_->owner : "", seg->table_name,
                 ctx_->database ? ctx_->database : ""},
          qualified_(names_.qualified()),
          space_(names_.space()),
          base_(names_.index_base()),
          add_(old_group == nullptr),
          recreate_((action & kKovSegActRecreate) != 0),
          exit_group_(ExitGroup(group)),
          mask_on_entry_(seg->mask) {}

    // 0, or 8 when the owner or the table name may not stand in DDL.
    int CheckNames() const {
        return KovDBP_SegValidName(names_.owner.c_str()) &&
                       KovDBP_SegValidName(names_.table.c_str(), 18)
                   ? 0
                   : kKovCSNotPossible;
    }

    int Run() {
        using Phase = int (SegmentWork::*)();
        static constexpr Phase kPhases[] = {
            &SegmentWork::MakeSpaceAndTable, &SegmentWork::DropStaleIndexes,
            &SegmentWork::AddColumns,        &SegmentWork::MoveIntoNewSpace,
            &SegmentWork::MakeFieldIndexes,  &SegmentWork::MakeDefinitionIndexes,
            &SegmentWork::UpdateStatistics,  &SegmentWork::InsertCatalogueRow,
            &SegmentWork::RecordNewMask,
        };
        for (Phase phase : kPhases)
            if (int rc = (this->*phase)(); rc != 0) return Undo(rc);
        return 0;
    }

  private:
    // What this call made goes again on the add path. A re-creation never
    // drops: its table already held the segment's rows; it only gets its
    // mask back.
    int Undo(int rc) {
        if (created_ && add_ && !recreate_) {
            KovDBP_SegmentDelete(server_, seg_, 1);
            Commit(server_, 0);
        }
        if (recreate_) seg_->mask = mask_on_entry_;
        return rc;
    }

    bool Wants(int bits) const { return (action_ & bits) != 0; }

    // The own space when the group asks for one (through the table-space
    // exit when one is set), then the table; an import's table exists
    // already and only counts as made.
    int MakeSpaceAndTable() {
        if (!add_ || (Wants(kKovSegActDropIndexes | kKovSegActColumns) && !recreate_)) return 0;
        if (!Wants(kKovSegActCreate)) {
            created_ = true;  // an import's table: dropped again on failure
            return 0;
        }
        const int space_bits = group_->type & 0x70;
        const bool single = (group_->type & 0x50) != 0;
        if (ctx_->tablespace_exit && space_bits) {
            std::int32_t done = 0;
            int rc =
                KovCSX_DBTableSpaceCreate(server_, &exit_group_, space_.c_str(), qualified_.c_str(),
                                          nullptr, nullptr, 1, &done, ctx_->tablespace_exit);
            if (rc != 0) return rc;
            if (done) {
                seg_->mask |= kKovSegOwnSpace;
                created_ = true;
            }
        } else if (!ctx_->tablespace_exit && space_bits &&
                   (ctx_->kind == kKovDBOrvex || ctx_->kind == kKovDBMsSql ||
                    ctx_->kind == kKovDBOracle)) {
            KovSegEstimate size =
                KovDBP_SegEstimate(ctx_->kind, *group_, new_count_, new_indexes_, *seg_);
            if (KovDBP_SegFSCalc(server_, single ? 1 : 0, size.total_pages) != 0)
                return kKovCSFailed;
            if (int rc = CreateSpace(server_, names_, single); rc != 0) return rc;
            seg_->mask |= kKovSegOwnSpace;
            created_ = true;
        }
        if (recreate_) return 0;

        std::string sql;
        int rc = KovDBP_SegCreateTableSql(names_, *group_, seg_->mask, ctx_->partition, &sql);
        if (rc != 0) return rc;
        std::int32_t done = 0;
        if (ctx_->tablespace_exit) {
            rc =
                KovCSX_DBTableSpaceCreate(server_, &exit_group_, space_.c_str(), qualified_.c_str(),
                                          nullptr, sql.c_str(), 2, &done, ctx_->tablespace_exit);
            if (rc != 0) return rc;
        }
        if (!done && (rc = KovDBP_SegSQLRetried(server_, sql.c_str(), 0, 0, __LINE__)) != 0)
            return rc;
        created_ = true;
        return 0;
    }

    // The indexes that no longer fit: a field that lost its index flag, a
    // definition that is gone or changed; on a re-creation every index.
    int DropStaleIndexes() {
        if (!Wants(kKovSegActDropIndexes) || !changed_) return 0;
        std::vector<std::string> drops;
        if (recreate_) {
            for (int n = 0; n <= group_->field_count; ++n)
                drops.push_back(IndexName(base_, n, false));
            for (int d = 0; d < new_count_; ++d)
                drops.push_back(IndexName(base_, new_indexes_[d].iid, true));
        } else {
            if (old_group_) {
                std::vector<int> numbers = AddPathNumbers(*group_);
                for (int i = 0; i < old_group_->field_count && i < group_->field_count; ++i) {
                    if ((old_group_->fields[i].mask & 0x2) && !(group_->fields[i].mask & 0x2) &&
                        (group_->fields[i].mask & 0x1))
                        drops.push_back(
                            IndexName(base_, numbers[static_cast<std::size_t>(i)], false));
                }
            }
            for (int d = 0; d < old_count_; ++d)
                if (!KovDBP_IndexFound(&old_indexes_[d], new_count_, new_indexes_))
                    drops.push_back(IndexName(base_, old_indexes_[d].iid, true));
        }
        for (const std::string& index : drops) {
            std::string sql = KovDBP_SegDropIndexSql(names_, index);
            if (int rc = KovDBP_SegSQLRetried(server_, sql.c_str(), 1, 11, __LINE__); rc != 0)
                return rc;
        }
        return 0;
    }

    // The columns of fields added to the group.
    int AddColumns() {
        if (!Wants(kKovSegActColumns)) return 0;
        std::string sql;
        int rc = KovDBP_SegAlterAddSql(names_, group_, old_group_ ? old_group_->field_count : 0,
                                       seg_->mask, &sql);
        if (rc != 0 || sql.empty()) return rc;
        return KovDBP_SegSQLRetried(server_, sql.c_str(), 0, 0, __LINE__);
    }

    // A re-created segment's table moves into its new space.
    int MoveIntoNewSpace() {
        if (!recreate_) return 0;
        std::string sql = "ALTER TABLE " + qualified_ + " MOVE TABLESPACE " + space_;
        return Commit(server_,
                      RunSql(server_, sql.c_str(), 0, 0, nullptr, 0, 6, __LINE__, kFile, 0));
    }

    bool WantsIndexes() const { return Wants(kKovSegActIndexes) && changed_; }

    // The missing index of each indexed field and of doc_name, numbered by
    // position (see AddPathNumbers).
    int MakeFieldIndexes() {
        if (!WantsIndexes()) return 0;
        KovFieldFixedInfo doc_name;
        KovDBP_InitDocNameFld(&doc_name);
        std::vector<int> numbers = AddPathNumbers(*group_);
        const bool grew = old_group_ && group_->field_count > old_group_->field_count;
        for (int i = 0; i <= group_->field_count; ++i) {
            const bool is_doc = i == group_->field_count;
            const KovFieldFixedInfo& f = is_doc ? doc_name : group_->fields[i];
            int n;
            bool wanted;
            if (add_) {
                n = numbers[static_cast<std::size_t>(i)];
                wanted = is_doc || (f.mask & 0x2);
            } else {
                n = is_doc ? old_group_->field_count : i + (grew ? 1 : 0);
                if (is_doc) {
                    wanted = true;
                } else if (i >= old_group_->field_count) {
                    wanted = (f.mask & 0x2) != 0;
                } else {
                    const std::uint16_t was = old_group_->fields[i].mask;
                    wanted = (f.mask & 0x2) && !(was & 0x2) && (was & 0x1);
                }
            }
            if (!wanted) continue;
            if (!KovDBP_SegValidName(f.name, 18)) return kKovCSNotPossible;
            std::string index = IndexName(base_, n, false);
            int rc = KovDBP_CreateIndex(server_, group_, seg_, index.c_str(), qualified_.c_str(),
                                        space_.c_str(), f.name, KovDBP_GetFieldSize(ctx_->kind, f),
                                        (f.mask & 0x80) != 0, (f.mask & 0x200) != 0,
                                        (seg_->mask & kKovSegNotNull) != 0, is_doc ? 1 : 0);
            if (rc != 0) return rc;
        }
        return 0;
    }

    // The index of each new or changed definition; on the add path the
    // table-space exit then hears that the indexes are done.
    int MakeDefinitionIndexes() {
        if (!WantsIndexes()) return 0;
        for (int d = 0; d < new_count_; ++d) {
            const KovApplGroupIndex& def = new_indexes_[d];
            if (KovDBP_IndexFound(&def, old_count_, old_indexes_)) continue;
            std::string columns;
            if (!DefinitionColumns(*group_, def, &columns)) return kKovCSNotPossible;
            std::string index = IndexName(base_, def.iid, true);
            int rc = KovDBP_CreateIndex(server_, group_, seg_, index.c_str(), qualified_.c_str(),
                                        space_.c_str(), columns.c_str(), 0, (def.type & 2) != 0,
                                        (def.type & 1) != 0, (seg_->mask & kKovSegNotNull) != 0, 1);
            if (rc != 0) return rc;
        }
        if (!add_ || !ctx_->tablespace_exit) return 0;
        std::int32_t done = 0;
        return KovCSX_DBTableSpaceCreate(server_, &exit_group_, space_.c_str(), qualified_.c_str(),
                                         nullptr, nullptr, 4, &done, ctx_->tablespace_exit);
    }

    int UpdateStatistics() {
        if (!Wants(kKovSegActStats)) return 0;
        int rc = Commit(server_, 0);
        return rc != 0 ? rc : KovDBP_Runstats(server_, group_, seg_->table_name);
    }

    // The segment's row in the catalogue (ORACLE keeps dates in 32 bits).
    int InsertCatalogueRow() {
        if (!Wants(kKovSegActCatalogue)) return 0;
        KovDateType start = seg_->start_date;
        if (ctx_->kind == kKovDBOracle && start > 2147483647) start = 2147483647;
        std::string sql =
            KovDBP_InsertSql(ctx_->tables[kKovTblSeg], static_cast<int>(std::size(kKovSegColumns)));
        return Commit(server_,
                      RunSql(server_, sql.c_str(), 0, 0, seg_, start, 6, __LINE__, kFile, 0));
    }

    // A re-created segment's row gets its new mask.
    int RecordNewMask() {
        if (!recreate_) return 0;
        return KovDB_SegmentUpdate(server_, seg_, IsSystemLog(group_) ? 1 : 0, 0, 0, 0);
    }

    KovServer* server_;
    KovDBContext* ctx_;
    KovApplGroup* group_;
    const KovApplGroup* old_group_;
    std::uint16_t new_count_;
    const KovApplGroupIndex* new_indexes_;
    std::uint16_t old_count_;
    const KovApplGroupIndex* old_indexes_;
    bool changed_;
    KovSegment* seg_;
    int action_;
    KovSegNames names_;
    std::string qualified_, space_, base_;
    bool add_;
    bool recreate_;
    KovExitApplGroupInfo exit_group_;
    const std::uint32_t mask_on_entry_;
    bool created_ = false;  // what a failure on the add path drops again
};

int AddSegment(KovServer* server, KovApplGroup* group, const KovApplGroup* old_group,
               std::uint16_t new_count, const KovApplGroupIndex* new_indexes,
               std::uint16_t old_count, const KovApplGroupIndex* old_indexes, int changed,
               KovSegment* seg, int action) {
    if (!KovDBP_Context(server) || !group || !seg) return kKovCSFailed;
    SegmentWork work(server, group, old_group, new_count, new_indexes, old_count, old_indexes,
                     changed, seg, action);
    int rc = work.CheckNames();
    return rc != 0 ? rc : work.Run();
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

// Reads the text columns of every row of a query (trailing blanks cut).
int ReadNames(KovServer* server, const std::string& query, int columns, std::size_t size,
              std::vector<std::vector<std::string>>* rows) {
    KovDBStmt st(server, kFile, kDropName);
    st.SetCancellable(true);
    std::vector<std::string> buf(static_cast<std::size_t>(columns), std::string(size + 1, '\0'));
    std::vector<ZelSQLLEN> ind(static_cast<std::size_t>(columns));
    int rc = st.Alloc();
    if (rc == 0) rc = st.ExecDirect(query);
    for (int c = 0; rc == 0 && c < columns; ++c)
        rc = st.BindResult(c + 1, ZEL_SQL_C_CHAR, buf[static_cast<std::size_t>(c)].data(),
                           static_cast<ZelSQLLEN>(size + 1), &ind[static_cast<std::size_t>(c)]);
    if (rc == 0) {
        rc = KovDBP_EachRow(&st, [&] {
            std::vector<std::string> row;
            for (const std::string& b : buf) {
                std::string v = b.c_str();
                while (!v.empty() && v.back() == ' ') v.pop_back();
                row.push_back(std::move(v));
            }
            rows->push_back(std::move(row));
            return 0;
        });
    }
    return st.Close(rc);
}

int DropSegment(KovServer* server, KovSegment* seg, int force) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !seg) return kKovCSFailed;
    if (!force && !(seg->mask & kKovSegPresent)) return 0;
    KovSegNames names{ctx->kind, ctx->owner ? ctx->owner : "", seg->table_name,
                      ctx->database ? ctx->database : ""};
    if (!KovDBP_SegValidName(names.owner.c_str()) || !KovDBP_SegValidName(names.table.c_str(), 18))
        return kKovCSNotPossible;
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
            if (!KovDBP_SegValidName(names.database.c_str())) return kKovCSNotPossible;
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
