// How folders map onto application groups, as rows of ZELAG2FOL: a
// field-map row (application id 0) per folder field, numbered from 0, with
// the one or two group fields it searches; and an application-list row per
// application of the group that the folder is limited to, with its field
// columns 0.
//
// A delete takes only the keys given. One with no key at all, or a
// field-map-only delete with neither a group nor a folder, would reach
// every folder's rows and is refused (6) before any statement is made.

#include <cstddef>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"

namespace {

constexpr const char* kUnit = "zelag_fol";

}  // namespace

int KovDB_FolderApplGroupAdd(KovServer* server, KovAgid agid, KovFid fid, KovAid aid,
                             const KovFolAgFld* mapping, std::uint16_t count) {
    static constexpr const char* kFn = "KovDB_FolderApplGroupAdd";
    KovDBP_TraceEntry(kFn, "Adding applgrp and folder fields mapping (agid=%d, fid=%d, aid=%d)",
                      agid, fid, aid);
    // An application-list row is one entry (0, 0).
    static constexpr KovFolAgFld kNoFields{0, 0};
    if (aid != 0) {
        mapping = &kNoFields;
        count = 1;
    }
    return KovCAT_Guarded(server, kFn, count == 0 || mapping, [&] {
        std::int16_t position = 0;
        const std::string sql = KovDBP_InsertSql(KovCAT_Table(server, kKovTblAg2Fol), 6);
        return KovCAT_WriteRows(
            server, kUnit, kFn, sql, {.default_rc = 5}, count, [&](std::size_t i) {
                position = static_cast<std::int16_t>(i);
                return std::vector<KovDBParam>{KovDBParam::Int(&fid),
                                               KovDBParam::Int(&agid),
                                               KovDBParam::Int(&aid),
                                               KovDBParam::Short(&position),
                                               KovDBParam::Short(&mapping[i].appgrp_field1),
                                               KovDBParam::Short(&mapping[i].appgrp_field2)};
            });
    });
}

int KovDBP_FolderApplGroupDelete(KovServer* server, KovAgid agid, KovFid fid, KovAid aid,
                                 int map_only) {
    static constexpr const char* kFn = "KovDBP_FolderApplGroupDelete";
    KovDBP_TraceEnter(kFn);
    // Field maps without a group or folder would be every folder's.
    const bool ok = !map_only || agid != 0 || fid != 0;
    return KovCAT_Guarded(server, kFn, ok, [&] {
        static constexpr KovAid kMapRows = 0;
        const KovCatKey keys[] = {
            {"agid", &agid},
            {"fid", &fid},
            map_only ? KovCatKey{"aid", &kMapRows, kKovDBInt, 1} : KovCatKey{"aid", &aid}};
        // All rows of one folder or of one group, and none there: a plain
        // "not found".
        const bool one_side = (agid != 0) != (fid != 0);
        return KovCAT_DeleteByKeys(
            server, kUnit, kFn, kKovTblAg2Fol, keys,
            {.direct = 1, .no_data = one_side ? kKovCatNoData11 : kKovCatNoDataCheck});
    });
}

int KovDB_FolderApplGroupDelete(KovServer* server, KovAgid agid, KovFid fid, KovAid aid) {
    static constexpr const char* kFn = "KovDB_FolderApplGroupDelete";
    KovDBP_TraceEntry(kFn, "Deleting appl group folder fields mapping (agid=%d, fid=%d, aid=%d)",
                      agid, fid, aid);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderApplGroupDelete(server, agid, fid, aid, 0));
}

int KovDB_FolderApplGroupUpdate(KovServer* server, KovAgid agid, KovFid fid,
                                const KovFolAgFld* mapping, std::uint16_t count) {
    static constexpr const char* kFn = "KovDB_FolderApplGroupUpdate";
    KovDBP_TraceEntry(kFn, "Updating application group folder fields mapping (agid=%d, fid=%d)",
                      agid, fid);
    // No map to replace: 11, and nothing is added.
    int rc = KovDBP_FolderApplGroupDelete(server, agid, fid, 0, 1);
    if (rc == 0) rc = KovDB_FolderApplGroupAdd(server, agid, fid, 0, mapping, count);
    return KovDBP_TraceReturn(kFn, rc);
}
