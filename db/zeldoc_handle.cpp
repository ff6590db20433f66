// Index rows found by the bytes they point at: whether a row of an
// application group that a caller may see names a given handle, and the
// large-object rows whose segments an object name may belong to.
//
// A handle comes from a client, which may have made it up; the rows are
// what the caller may see. So the look-up runs over the group's segment
// tables with the caller's restriction (the permission row's q_restrict,
// as the search appends it) ANDed to the match, and every value of the
// match is a bound parameter. The object name is indexed in every segment
// table, so one look-up costs one index probe per table; callers that know
// the table a row lies in (a hit names it) pass that table alone.
//
// Nothing here changes a row; the statements run inside the caller's unit
// of work and end with it.

#include <cstdio>
#include <cstring>
#include <string>

#include "db/zeldbdef.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

// The columns a look-up delivers, in this order.
constexpr const char* kColumns =
    "SELECT VTTBL.doc_name, VTTBL.doc_off, VTTBL.doc_len, VTTBL.comp_off, VTTBL.comp_len, "
    "VTTBL.comp_type, VTTBL.pri_nid, VTTBL.sec_nid FROM ";

// The match of one handle's bytes, and of a family of object names.
constexpr const char* kExact =
    "VTTBL.doc_name = ? AND VTTBL.doc_off = ? AND VTTBL.doc_len = ? AND VTTBL.comp_off = ? AND "
    "VTTBL.comp_len = ?";
constexpr const char* kFamily = "VTTBL.doc_name LIKE ? ESCAPE '!'";

// The table a hit names must be one of the group's: the segment
// catalogue is asked in the same statement.
constexpr const char* kGroupsTable =
    " AND EXISTS (SELECT 1 FROM %s WHERE agid = ? AND table_name = ?)";

// What one look-up binds: the handle's columns, or one name pattern; and
// with a named table, the group and that table.
struct Match {
    const KovDocHandle* handle = nullptr;
    std::string pattern;
    std::int32_t agid = 0;
    std::string table;  // empty: the tables of a segment list
};

int BindMatch(KovDBStmt* stmt, const Match& m) {
    if (!m.table.empty()) {
        Match plain = m;
        plain.table.clear();
        int rc = BindMatch(stmt, plain);
        if (rc == 0) rc = stmt->BindParam(KovDBParam::Int(&m.agid));
        if (rc == 0) rc = stmt->BindParam(KovDBParam::Text(m.table.c_str(), 18));
        return rc;
    }
    if (m.handle == nullptr) return stmt->BindParam(KovDBParam::Text(m.pattern.c_str(), 24));
    const KovDocHandle& h = *m.handle;
    const std::int32_t numbers[] = {
        static_cast<std::int32_t>(h.doc_off), static_cast<std::int32_t>(h.doc_len),
        static_cast<std::int32_t>(h.comp_off), static_cast<std::int32_t>(h.comp_len)};
    int rc = stmt->BindParam(KovDBParam::Text(h.doc_name, sizeof h.doc_name - 1));
    for (const std::int32_t& n : numbers)
        if (rc == 0) rc = stmt->BindParam(KovDBParam::Int(&n));
    return rc;
}

// Runs the match over the present tables of `segs`, a batch at a time,
// and hands each row found (at most `limit` in all) to `each`, which ends
// the look-up by answering non-zero. 0 (also when nothing was found), 8
// for a name that may not stand in a statement, or the classified
// failure.
template <typename Each>
int Look(KovServer* server, const KovApplGroup* group, const KovSegList* segs, const Match& m,
         int limit, Each each) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (ctx == nullptr || ctx->hdbc == nullptr) return kKovCSFailed;
    if (group == nullptr || segs == nullptr || (segs->count > 0 && segs->segs == nullptr))
        return kKovCSNotPossible;
    KovDocBatchText text;
    text.owner = ctx->owner != nullptr ? ctx->owner : "";
    text.condition = m.handle != nullptr ? kExact : kFamily;
    text.restriction = KovDBP_DocRestriction(group);
    if (!KovDBP_SegValidName(text.owner.c_str())) return kKovCSNotPossible;
    std::string where = " WHERE (" + text.condition + ")" +
                        (text.restriction.empty() ? "" : " AND (" + text.restriction + ")");
    if (!m.table.empty()) {
        char clause[128];
        std::snprintf(clause, sizeof clause, kGroupsTable, ctx->tables[kKovTblSeg]);
        where += clause;
    }

    int delivered = 0;
    const int total = segs->count;
    for (int next = 0; next < total && delivered < limit;) {
        int n = 0;
        if (int rc = KovDBP_DocBatchSize(text, next, total, &n); rc != 0) return rc;
        std::string sql;
        int selects = 0;
        for (int i = next; i < next + n; ++i) {
            const KovSegment& s = segs->segs[i];
            if (!(s.mask & kKovSegPresent)) continue;
            char table[sizeof s.table_name + 1] = {};
            std::memcpy(table, s.table_name, sizeof s.table_name);
            if (!KovDBP_SegValidName(table, 18)) return kKovCSNotPossible;
            if (selects++ > 0) sql += " UNION ALL ";
            sql += kColumns + text.owner + "." + table + " VTTBL" + where;
        }
        next += n;
        if (selects == 0) continue;
        KovDBP_ReadOnly(server, &sql, limit - delivered, limit - delivered);

        KovDBStmt stmt(server, kFile, "KovDBP_DocHandleLook");
        int rc = stmt.Alloc();
        for (int s = 0; s < selects && rc == 0; ++s) rc = BindMatch(&stmt, m);
        if (rc == 0) rc = stmt.ExecDirect(std::move(sql));
        // Result columns 1 to 8, in the order of kColumns.
        KovDocHandle row{};
        std::int32_t numbers[4] = {};
        ZelSQLLEN ind[8] = {};
        if (rc == 0)
            rc = stmt.BindResult(1, ZEL_SQL_C_CHAR, row.doc_name, sizeof row.doc_name, &ind[0]);
        for (int k = 0; k < 4 && rc == 0; ++k)
            rc = stmt.BindResult(2 + k, ZEL_SQL_C_LONG, &numbers[k], 0, &ind[1 + k]);
        if (rc == 0) rc = stmt.BindResult(6, ZEL_SQL_C_BINARY, &row.comp_type, 1, &ind[5]);
        if (rc == 0) rc = stmt.BindResult(7, ZEL_SQL_C_SHORT, &row.pri_nid, 0, &ind[6]);
        if (rc == 0) rc = stmt.BindResult(8, ZEL_SQL_C_SHORT, &row.sec_nid, 0, &ind[7]);
        bool ended = false;
        while (rc == 0 && delivered < limit && !ended) {
            std::memset(&row, 0, sizeof row);
            std::memset(numbers, 0, sizeof numbers);
            rc = stmt.Fetch();
            if (rc != 0) break;
            ++delivered;
            row.doc_name[sizeof row.doc_name - 1] = '\0';
            row.doc_off = static_cast<std::uint32_t>(numbers[0]);
            row.doc_len = static_cast<std::uint32_t>(numbers[1]);
            row.comp_off = static_cast<std::uint32_t>(numbers[2]);
            row.comp_len = static_cast<std::uint32_t>(numbers[3]);
            ended = each(row) != 0;
        }
        rc = stmt.Close(rc == 11 ? 0 : rc);
        if (rc != 0 || ended) return rc;
    }
    return 0;
}

}  // namespace

int KovDB_DocHandleFind(KovServer* server, const KovApplGroup* group, const KovSegList* segs,
                        const KovDocHandle* handle) {
    static constexpr const char* kName = "KovDB_DocHandleFind";
    KovDBP_TraceEnter(kName);
    if (handle == nullptr) return KovDBP_TraceReturn(kName, kKovCSNotPossible);
    Match m;
    m.handle = handle;
    bool found = false;
    const int rc = Look(server, group, segs, m, 1, [&](const KovDocHandle&) {
        found = true;
        return 1;
    });
    return KovDBP_TraceReturn(kName, rc != 0 ? rc : found ? 0 : 11);
}

int KovDB_DocHandleFindIn(KovServer* server, const KovApplGroup* group, const char* table_name,
                          const KovDocHandle* handle) {
    static constexpr const char* kName = "KovDB_DocHandleFindIn";
    KovDBP_TraceEnter(kName);
    if (handle == nullptr || group == nullptr || table_name == nullptr ||
        !KovDBP_SegValidName(table_name, 18))
        return KovDBP_TraceReturn(kName, kKovCSNotPossible);
    Match m;
    m.handle = handle;
    m.agid = group->agid;
    m.table = table_name;
    KovSegment segment{};
    std::snprintf(segment.table_name, sizeof segment.table_name, "%s", table_name);
    segment.mask = kKovSegPresent;
    const KovSegList one{1, 1, &segment};
    bool found = false;
    const int rc = Look(server, group, &one, m, 1, [&](const KovDocHandle&) {
        found = true;
        return 1;
    });
    return KovDBP_TraceReturn(kName, rc != 0 ? rc : found ? 0 : 11);
}

int KovDB_DocHandleFamily(KovServer* server, const KovApplGroup* group, const KovSegList* segs,
                          const char* prefix, int limit, KovDocHandleVisit visit, void* data) {
    static constexpr const char* kName = "KovDB_DocHandleFamily";
    KovDBP_TraceEnter(kName);
    if (prefix == nullptr || visit == nullptr || limit <= 0)
        return KovDBP_TraceReturn(kName, kKovCSNotPossible);
    Match m;
    m.pattern = KovDBP_DocLoadPattern(prefix);
    bool found = false;
    const int rc = Look(server, group, segs, m, limit, [&](const KovDocHandle& row) {
        // Only large objects have segments.
        if (std::memchr(row.doc_name, '$', sizeof row.doc_name) == nullptr) return 0;
        found = true;
        return visit(data, &row);
    });
    return KovDBP_TraceReturn(kName, rc != 0 ? rc : found ? 0 : 11);
}
