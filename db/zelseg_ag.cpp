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
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelseg.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

// Runs `sql` with the group id bound and calls `each` after each row
// fetched into a buffer laid out by `columns`. 0 (also for no rows), or the
// first failure.
int ForEachRow(KovServer* server, const char* function, std::string sql, std::int32_t agid,
               std::span<const KovDBColumn> columns, std::size_t record_size,
               const std::function<int(const KovDBRow&)>& each) {
    KovDBStmt st(server, kFile, function);
    KovDBRow row;
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParam(KovDBParam::Int(&agid));
    if (rc == 0) rc = st.ExecDirect(std::move(sql));
    if (rc == 0) rc = row.Make(columns, record_size);
    if (rc == 0) rc = row.Bind(&st);
    if (rc == 0) rc = KovDBP_EachRow(&st, [&] { return each(row); });
    return st.Close(rc);
}

// A one-letter column: a blank when NULL.
char Letter(const KovDBRow& row, int column, const char* text) {
    return row.null(column) ? ' ' : text[0];
}

// The "ZELAG" columns segment work reads.
constexpr KovDBColumn kGroupColumns[] = {
    {"name", kKovDBText, 60, offsetof(KovApplGroup, name)},
    {"agid_name", kKovDBText, 8, offsetof(KovApplGroup, agid_name)},
    {"type", kKovDBShort, 0, offsetof(KovApplGroup, type)},
    {"seg_rows", kKovDBInt, 0, offsetof(KovApplGroup, seg_rows)},
};

// A "ZELAGFLD" row as fetched; the letters are read through Letter.
struct FieldRow {
    std::int16_t field;
    char name[19];
    char type[2], qual[2];
    std::int16_t mask;
    char string_type[2];
    std::int16_t string_len;
    char string_case[2];
};
constexpr KovDBColumn kFieldColumns[] = {
    {"field", kKovDBShort, 0, offsetof(FieldRow, field)},
    {"name", kKovDBText, 18, offsetof(FieldRow, name)},
    {"type", kKovDBText, 1, offsetof(FieldRow, type)},
    {"qual", kKovDBText, 1, offsetof(FieldRow, qual)},
    {"mask", kKovDBShort, 0, offsetof(FieldRow, mask)},
    {"string_type", kKovDBText, 1, offsetof(FieldRow, string_type)},
    {"string_len", kKovDBShort, 0, offsetof(FieldRow, string_len)},
    {"string_case", kKovDBText, 1, offsetof(FieldRow, string_case)},
};

// A "ZELAGINDEX" row: one member of an index definition.
struct MemberRow {
    std::int16_t iid;
    std::int32_t type;
    std::int16_t sort_order;
    std::int16_t ag_fld;
    char sort_type[2];
};
constexpr KovDBColumn kMemberColumns[] = {
    {"iid", kKovDBShort, 0, offsetof(MemberRow, iid)},
    {"type", kKovDBInt, 0, offsetof(MemberRow, type)},
    {"sort_order", kKovDBShort, 0, offsetof(MemberRow, sort_order)},
    {"ag_fld", kKovDBShort, 0, offsetof(MemberRow, ag_fld)},
    {"sort_type", kKovDBText, 1, offsetof(MemberRow, sort_type)},
};

// Built-in reads (placeholder, see the top of the file).
int DefaultGet(KovServer* server, std::int32_t agid, KovApplGroup* group) {
    static constexpr const char* kName = "KovDBP_ApplGroupGet";
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables || !group) return 6;
    *group = KovApplGroup{};
    bool found = false;
    int rc = ForEachRow(server, kName,
                        "SELECT " + KovDBP_ColumnList(server, kGroupColumns) + " FROM " +
                            ctx->tables[kKovTblAg] + " WHERE agid = ?",
                        agid, kGroupColumns, sizeof(KovApplGroup), [&](const KovDBRow& row) {
                            row.CopyTo(group);
                            found = true;
                            return 0;
                        });
    if (rc != 0) return rc;
    if (!found) return 11;
    group->agid = agid;

    std::vector<KovFieldFixedInfo> fields;
    rc = ForEachRow(server, kName,
                    "SELECT " + KovDBP_ColumnList(server, kFieldColumns) + " FROM " +
                        ctx->tables[kKovTblAgFld] + " WHERE agid = ? ORDER BY field",
                    agid, kFieldColumns, sizeof(FieldRow), [&](const KovDBRow& row) {
                        if (fields.size() >= 0xFFFF) return 6;
                        FieldRow f{};
                        row.CopyTo(&f);
                        KovFieldFixedInfo fi{};
                        std::memcpy(fi.name, f.name, sizeof fi.name);
                        fi.type = Letter(row, 2, f.type);
                        fi.qual = Letter(row, 3, f.qual);
                        fi.mask = static_cast<std::uint16_t>(f.mask);
                        fi.fixed_info.string_type = Letter(row, 5, f.string_type);
                        fi.fixed_info.string_len = static_cast<std::uint16_t>(f.string_len);
                        fi.fixed_info.string_case = Letter(row, 7, f.string_case);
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
    int rc =
        ForEachRow(server, "KovDBP_ApplGroupIndexGet",
                   "SELECT " + KovDBP_ColumnList(server, kMemberColumns) + " FROM " +
                       ctx->tables[kKovTblAgIndex] + " WHERE agid = ? ORDER BY iid, sort_order",
                   agid, kMemberColumns, sizeof(MemberRow), [&](const KovDBRow& row) {
                       MemberRow m{};
                       row.CopyTo(&m);
                       members.push_back({m.iid, m.type, m.ag_fld, Letter(row, 4, m.sort_type)});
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
