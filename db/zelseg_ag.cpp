// The application-group reads of segment work, reached through one call
// table that the catalogue layer fills (KovDB_SetApplGroupReads).
//
// PLACEHOLDER: until the application-group catalogue module installs its
// reads, the built-in ones below stand in. They do the least segment work
// needs: the "ZELAG" row of one group (id, name, internal name, type, rows
// per segment), its "ZELAGFLD" rows (name, type letters, string length,
// mask) and its "ZELAGINDEX" rows, read by id through the driver. Aliases,
// applications and permissions are not read. The catalogue module replaces
// them as a whole; nothing else here depends on how they read.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelseg.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

bool Ok(ZelSQLRETURN rc) {
    return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
}

// One result column: where it goes and how it is fetched.
struct Col {
    ZelSQLSMALLINT c_type;
    void* value;
    ZelSQLLEN size;
    ZelSQLLEN ind;
};

// Runs `sql` with the group id bound and calls `row` for each fetched row.
// 0 (also for no rows), or the classified failure.
int ForEachRow(KovServer* server, const std::string& text, std::int32_t agid,
               std::vector<Col>& cols, const std::function<int()>& row) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc) return 6;
    KovDBMSFuncs& f = ctx->funcs;
    ZelSQLHSTMT stmt = nullptr;
    ZelSQLRETURN r = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
    if (!Ok(r))
        return KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, 6, kKovDBModePlain,
                                 __LINE__, kFile);
    std::string sql = text;
    int rc = 0;
    r = f.ZelSQLBindParameter(stmt, 1, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_SLONG, ZEL_SQL_INTEGER, 0, 0,
                              &agid, 0, nullptr);
    if (Ok(r)) r = f.ZelSQLExecDirect(stmt, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS);
    for (std::size_t i = 0; Ok(r) && i < cols.size(); ++i)
        r = f.ZelSQLBindCol(stmt, static_cast<ZelSQLUSMALLINT>(i + 1), cols[i].c_type,
                            cols[i].value, cols[i].size, &cols[i].ind);
    if (!Ok(r))
        rc = KovDBP_ErrorCheck(server, nullptr, nullptr, stmt, r, 6, kKovDBModeObject, __LINE__,
                               kFile);
    while (rc == 0) {
        r = f.ZelSQLFetch(stmt);
        if (r == ZEL_SQL_NO_DATA) break;
        if (!Ok(r)) {
            rc = KovDBP_ErrorCheck(server, nullptr, nullptr, stmt, r, 6, kKovDBModePlain, __LINE__,
                                   kFile);
            break;
        }
        rc = row();
    }
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, stmt);
    return rc;
}

char Letter(const char* text, ZelSQLLEN ind) {
    return ind == ZEL_SQL_NULL_DATA ? ' ' : text[0];
}

void CopyText(char* out, std::size_t size, const char* in, ZelSQLLEN ind) {
    out[0] = '\0';
    if (ind == ZEL_SQL_NULL_DATA) return;
    std::size_t n = strnlen(in, size - 1);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// Built-in reads (placeholder, see the top of the file).
int DefaultGet(KovServer* server, std::int32_t agid, KovApplGroup* group) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables || !group) return 6;
    *group = KovApplGroup{};
    char name[61] = {}, agid_name[9] = {};
    std::int16_t type = 0;
    std::int32_t seg_rows = 0;
    std::vector<Col> cols = {{ZEL_SQL_C_CHAR, name, sizeof name, 0},
                             {ZEL_SQL_C_CHAR, agid_name, sizeof agid_name, 0},
                             {ZEL_SQL_C_SSHORT, &type, 2, 0},
                             {ZEL_SQL_C_SLONG, &seg_rows, 4, 0}};
    bool found = false;
    int rc = ForEachRow(server,
                        std::string("SELECT name, agid_name, type, seg_rows FROM ") +
                            ctx->tables[kKovTblAg] + " WHERE agid = ?",
                        agid, cols, [&] {
                            found = true;
                            return 0;
                        });
    if (rc != 0) return rc;
    if (!found) return 11;
    group->agid = agid;
    CopyText(group->name, sizeof group->name, name, cols[0].ind);
    CopyText(group->agid_name, sizeof group->agid_name, agid_name, cols[1].ind);
    group->type = static_cast<std::uint16_t>(cols[2].ind == ZEL_SQL_NULL_DATA ? 0 : type);
    group->seg_rows = static_cast<std::uint32_t>(cols[3].ind == ZEL_SQL_NULL_DATA ? 0 : seg_rows);

    std::vector<KovFieldFixedInfo> fields;
    std::int16_t field = 0, mask = 0, string_len = 0;
    char fname[19] = {}, ftype[2] = {}, qual[2] = {}, stype[2] = {}, scase[2] = {};
    std::vector<Col> fcols = {
        {ZEL_SQL_C_SSHORT, &field, 2, 0},         {ZEL_SQL_C_CHAR, fname, sizeof fname, 0},
        {ZEL_SQL_C_CHAR, ftype, sizeof ftype, 0}, {ZEL_SQL_C_CHAR, qual, sizeof qual, 0},
        {ZEL_SQL_C_SSHORT, &mask, 2, 0},          {ZEL_SQL_C_CHAR, stype, sizeof stype, 0},
        {ZEL_SQL_C_SSHORT, &string_len, 2, 0},    {ZEL_SQL_C_CHAR, scase, sizeof scase, 0}};
    rc = ForEachRow(server,
                    std::string("SELECT field, name, type, qual, mask, string_type, string_len, "
                                "string_case FROM ") +
                        ctx->tables[kKovTblAgFld] + " WHERE agid = ? ORDER BY field",
                    agid, fcols, [&] {
                        if (fields.size() >= 0xFFFF) return 6;
                        KovFieldFixedInfo fi{};
                        CopyText(fi.name, sizeof fi.name, fname, fcols[1].ind);
                        fi.type = Letter(ftype, fcols[2].ind);
                        fi.qual = Letter(qual, fcols[3].ind);
                        fi.mask = static_cast<std::uint16_t>(mask);
                        fi.fixed_info.string_type = Letter(stype, fcols[5].ind);
                        fi.fixed_info.string_len = static_cast<std::uint16_t>(string_len);
                        fi.fixed_info.string_case = Letter(scase, fcols[7].ind);
                        fields.push_back(fi);
                        return 0;
                    });
    if (rc != 0) return rc;
    if (!fields.empty()) {
        // Allocated as a decoded record's array, so ZelXDR_Free releases it.
        group->fields =
            static_cast<KovFieldFixedInfo*>(std::calloc(fields.size(), sizeof(KovFieldFixedInfo)));
        if (!group->fields) return 9;
        std::memcpy(group->fields, fields.data(), fields.size() * sizeof(KovFieldFixedInfo));
        group->field_count = static_cast<std::uint16_t>(fields.size());
    }
    return 0;
}

int DefaultGetIndexes(KovServer* server, std::int32_t agid, std::uint16_t* count,
                      KovApplGroupIndex** indexes) {
    KovDBContext* ctx = KovDBP_Context(server);
    *count = 0;
    *indexes = nullptr;
    if (!ctx || !ctx->tables) return 6;
    struct Member {
        std::int16_t iid;
        std::int32_t type;
        std::int16_t ag_fld;
        char sort;
    };
    std::vector<Member> members;
    std::int16_t iid = 0, sort_order = 0, ag_fld = 0;
    std::int32_t type = 0;
    char sort[2] = {};
    std::vector<Col> cols = {{ZEL_SQL_C_SSHORT, &iid, 2, 0},
                             {ZEL_SQL_C_SLONG, &type, 4, 0},
                             {ZEL_SQL_C_SSHORT, &sort_order, 2, 0},
                             {ZEL_SQL_C_SSHORT, &ag_fld, 2, 0},
                             {ZEL_SQL_C_CHAR, sort, sizeof sort, 0}};
    int rc =
        ForEachRow(server,
                   std::string("SELECT iid, type, sort_order, ag_fld, sort_type FROM ") +
                       ctx->tables[kKovTblAgIndex] + " WHERE agid = ? ORDER BY iid, sort_order",
                   agid, cols, [&] {
                       members.push_back({iid, type, ag_fld, Letter(sort, cols[4].ind)});
                       return members.size() > 0xFFFF ? 6 : 0;
                   });
    if (rc != 0 || members.empty()) return rc;

    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (i == 0 || members[i].iid != members[i - 1].iid) starts.push_back(i);
    auto* list =
        static_cast<KovApplGroupIndex*>(std::calloc(starts.size(), sizeof(KovApplGroupIndex)));
    if (!list) return 9;
    for (std::size_t d = 0; d < starts.size(); ++d) {
        std::size_t end = d + 1 < starts.size() ? starts[d + 1] : members.size();
        KovApplGroupIndex& def = list[d];
        def.iid = static_cast<std::uint16_t>(members[starts[d]].iid);
        def.type = static_cast<std::uint32_t>(members[starts[d]].type);
        def.fields = static_cast<KovApplGroupIndexField*>(
            std::calloc(end - starts[d], sizeof(KovApplGroupIndexField)));
        if (!def.fields) {
            ZelXDR_FreeApplGroupIndex(static_cast<std::uint16_t>(d), list);
            return 9;
        }
        def.field_count = static_cast<std::uint16_t>(end - starts[d]);
        for (std::size_t m = starts[d]; m < end; ++m) {
            def.fields[m - starts[d]].ag_fld = static_cast<std::uint16_t>(members[m].ag_fld);
            def.fields[m - starts[d]].sort_type = members[m].sort;
        }
    }
    *count = static_cast<std::uint16_t>(starts.size());
    *indexes = list;
    return 0;
}

const KovDBApplGroupReads kDefaultReads = {DefaultGet, DefaultGetIndexes};
std::atomic<const KovDBApplGroupReads*> g_reads{&kDefaultReads};

}  // namespace

void KovDB_SetApplGroupReads(const KovDBApplGroupReads* reads) {
    g_reads.store(reads && reads->get && reads->get_indexes ? reads : &kDefaultReads);
}

int KovDBP_ApplGroupGet(KovServer* server, std::int32_t agid, KovApplGroup* group) {
    return g_reads.load()->get(server, agid, group);
}

int KovDBP_ApplGroupIndexGet(KovServer* server, std::int32_t agid, std::uint16_t* count,
                             KovApplGroupIndex** indexes) {
    return g_reads.load()->get_indexes(server, agid, count, indexes);
}
