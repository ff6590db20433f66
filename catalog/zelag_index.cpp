// The index definitions of application groups: one ZELAGINDEX row per
// member field of each index, numbered by its sort order from 1. The
// segment tables of a group are created with these indexes.
//
// A read checks the stored rows as it folds them into indexes: the sort
// orders of one index must run 1, 2, 3, ... without a gap or a repeat. A
// read that finds them otherwise, or fails in any other way, delivers
// nothing.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "wire/zelcs_results.h"

namespace {

// Turns the nested index definitions of a group into flat rows and back. The add walks indexes and
// members into one list and writes a row for each; the delete removes the whole set of a group at
// once. The read depends on its ORDER BY to bring the rows of an index together, gathers them in
// vectors while the cursor is open, and copies them into heap arrays for the caller only after the
// statement has closed without error.
constexpr const char* kUnit = "zelag_index";

// One ZELAGINDEX row as read.
struct IndexRow {
    std::int16_t iid;
    std::int32_t type;
    std::int16_t sort_order;
    std::int16_t ag_fld;
    char sort_type[2];
};
#define ROW_FIELD(f) offsetof(IndexRow, f)
// This one table gives both the SELECT list and the binding of the fetched row, so names, order
// and offsets cannot drift apart.
constexpr KovDBColumn kIndexColumns[] = {
    {"iid", kKovDBShort, 0, ROW_FIELD(iid)},
    {"type", kKovDBInt, 0, ROW_FIELD(type)},
    {"sort_order", kKovDBShort, 0, ROW_FIELD(sort_order)},
    {"ag_fld", kKovDBShort, 0, ROW_FIELD(ag_fld)},
    {"sort_type", kKovDBByte, 1, ROW_FIELD(sort_type)},
};
#undef ROW_FIELD

// One index as it is gathered.
struct Gathered {
    // Unsigned, as in the caller's record, while the row fields are signed; the read casts each
    // value across.
    std::uint16_t iid;
    std::uint32_t type;
    std::vector<KovApplGroupIndexField> fields;
};

// `count` is the number of leading entries whose `fields` may be freed, which during a failed
// build is less than the array's length.
void FreeIndexes(std::uint16_t count, KovApplGroupIndex* indexes) {
    if (!indexes) return;
    for (std::uint16_t i = 0; i < count; ++i) std::free(indexes[i].fields);
    std::free(indexes);
}

// The caller's array of the gathered indexes: 0, or 9 (nothing allocated).
int ToArray(const std::vector<Gathered>& read, std::uint16_t* count, KovApplGroupIndex** indexes) {
    // `read` must not be empty: calloc of zero elements may return null, which would look like a
    // lack of memory.
    auto* out =
        static_cast<KovApplGroupIndex*>(std::calloc(read.size(), sizeof(KovApplGroupIndex)));
    if (!out) return kKovCSNoMemory;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::vector<KovApplGroupIndexField>& f = read[i].fields;
        out[i].iid = read[i].iid;
        out[i].type = read[i].type;
        out[i].field_count = static_cast<std::uint16_t>(f.size());
        // Never a zero-size request: a gathered index gets its first field in the same step that
        // creates it, or the read fails.
        out[i].fields = static_cast<KovApplGroupIndexField*>(std::malloc(f.size() * sizeof f[0]));
        if (!out[i].fields) {
            // Entry i has no fields yet, so only the i entries before it are released along with
            // the array.
            FreeIndexes(static_cast<std::uint16_t>(i), out);
            return kKovCSNoMemory;
        }
        std::memcpy(out[i].fields, f.data(), f.size() * sizeof f[0]);
    }
    *count = static_cast<std::uint16_t>(read.size());
    *indexes = out;
    return 0;
}

}  // namespace

int KovDB_ApplGroupIndexAdd(KovServer* server, KovAgid agid, std::uint16_t count,
                            const KovApplGroupIndex* indexes) {
    static constexpr const char* kFn = "KovDB_ApplGroupIndexAdd";
    KovDBP_TraceEntry(kFn, "Adding an appl grp index (agid=%d) by user=%s", agid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, count == 0 || indexes, [&] {
        // Every member of every index, as (index, member).
        std::vector<std::pair<std::uint16_t, std::uint16_t>> members;
        // The whole input is checked before any row is written. An index with no members adds no
        // row and so leaves no trace in the table.
        for (std::uint16_t i = 0; i < count; ++i) {
            if (indexes[i].field_count > 0 && !indexes[i].fields) return kKovCSFailed;
            for (std::uint16_t k = 0; k < indexes[i].field_count; ++k) members.emplace_back(i, k);
        }
        // Declared outside the row callback because the parameters take its address and are used
        // after the callback has returned.
        std::int16_t order = 0;
        const std::string sql = KovDBP_InsertSql(KovCAT_Table(server, kKovTblAgIndex), 6);
        return KovCAT_WriteRows(
            server, kUnit, kFn, sql, {.default_rc = 5}, members.size(), [&](std::size_t m) {
                const KovApplGroupIndex& index = indexes[members[m].first];
                const KovApplGroupIndexField& field = index.fields[members[m].second];
                // The order comes from the member's position and starts again for each index:
                // indexes of two and one members give the pairs (0,0), (0,1), (1,0) and the orders
                // 1, 2, 1.
                order = static_cast<std::int16_t>(members[m].second + 1);
                return std::vector<KovDBParam>{
                    KovDBParam::Int(&agid),
                    KovDBParam::Short(&index.iid),
                    KovDBParam::Int(reinterpret_cast<const std::int32_t*>(&index.type)),
                    KovDBParam::Short(&order),
                    KovDBParam::Short(&field.ag_fld),
                    KovDBParam::Byte(&field.sort_type)};
            });
    });
}

int KovDB_ApplGroupIndexDelete(KovServer* server, KovAgid agid) {
    static constexpr const char* kFn = "KovDB_ApplGroupIndexDelete";
    KovDBP_TraceEntry(kFn, "Deleting appl group indexes (agid=%d) by user=%s", agid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const KovCatKey key[] = {{"agid", &agid, kKovDBInt, 1}};
        // A group without indexes: 11, no database-error message.
        return KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblAgIndex, key,
                                   {.direct = 1, .no_data = kKovCatNoData11});
    });
}

// On success the caller owns the array and the separate `fields` block of each entry, all from the
// C heap.
int KovDB_ApplGroupIndexGetInfo(KovServer* server, KovAgid agid, std::uint16_t* count,
                                KovApplGroupIndex** indexes) {
    static constexpr const char* kFn = "KovDB_ApplGroupIndexGetInfo";
    KovDBP_TraceEntry(kFn, "Querying ag index (agid=%d)", agid);
    // Cleared ahead of the argument check, so every failure leaves a zero count and a null
    // pointer.
    if (count) *count = 0;
    if (indexes) *indexes = nullptr;
    return KovCAT_Guarded(server, kFn, count && indexes, [&] {
        std::string sql = "SELECT " + KovDBP_ColumnList(server, kIndexColumns) + " FROM " +
                          KovCAT_Table(server, kKovTblAgIndex) +
                          " WHERE agid = ? ORDER BY iid, sort_order";
        KovDBP_ReadOnly(server, &sql, 0, 0);
        KovDBStmt st(server, kUnit, kFn);
        KovDBRow row;
        std::vector<Gathered> read;
        int rc = st.Alloc();
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&agid));
        if (rc == 0) rc = st.ExecDirect(std::move(sql));
        if (rc == 0 && row.Make(kIndexColumns, sizeof(IndexRow)) != 0) rc = KovCAT_OutOfMemory(kFn);
        if (rc == 0) rc = row.Bind(&st);
        if (rc == 0) {
            rc = KovDBP_EachRow(&st, [&] {
                IndexRow r{};
                row.CopyTo(&r);
                // Only the last index is compared, which suffices because the rows arrive sorted
                // by iid. The type is taken from an index's first row; later rows' types are not
                // looked at.
                if (read.empty() || read.back().iid != static_cast<std::uint16_t>(r.iid))
                    read.push_back({static_cast<std::uint16_t>(r.iid),
                                    static_cast<std::uint32_t>(r.type),
                                    {}});
                Gathered& index = read.back();
                // The next order must be one more than the fields held. For stored orders 1, 2, 4
                // the third row meets two fields, so 3 is expected and the read stops; a repeated
                // 1 fails likewise at the second row.
                if (r.sort_order != static_cast<std::int32_t>(index.fields.size()) + 1) {
                    KovDBP_TraceError(kFn, "rc = %d <break>: pri.sort_order.us= %d, ptr->num= %d",
                                      8, r.sort_order, static_cast<int>(index.fields.size()));
                    return kKovCSNotPossible;
                }
                index.fields.push_back({static_cast<std::uint16_t>(r.ag_fld), r.sort_type[0]});
                return 0;
            });
        }
        rc = st.Close(rc);
        // A read that ends well without rows skips the copy and returns 0 with the cleared
        // outputs.
        if (rc == 0 && !read.empty() && ToArray(read, count, indexes) != 0)
            rc = KovCAT_OutOfMemory(kFn);
        return rc;
    });
}
