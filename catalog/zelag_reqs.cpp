// Hands the request layer the catalogue calls of its application-group
// routines: the binding of client records, the group permission check, the
// segment delete and the annotations (request/zelcs_bind.h), and the writes
// of the application-group requests (request/zelcs_applgroups_cat.h); and
// the database layer the group reads of its segment work (db/zelseg.h).

#include "catalog/zelag.h"
#include "catalog/zelann.h"
#include "catalog/zelapp.h"
#include "catalog/zelres.h"
#include "db/zelseg.h"
#include "request/zelcs_applgroups_cat.h"
#include "request/zelcs_bind.h"

void KovDB_RegisterApplGroupCatalog() {
    static const KovCSApplGroupCatalog catalog = {
        .group_get_info = KovDB_ApplGroupGetInfo,
        .group_id_get_info = KovDB_ApplGroupIdGetInfo,
        .appl_query = KovDB_ApplQuery,
        .appl_query_next = KovDB_ApplQueryNext,
        .ann_add = KovDB_AnnAdd,
        .ann_update = KovDB_AnnUpdate,
        .ann_query = KovDB_AnnQuery,
        .ann_query_next = KovDB_AnnQueryNext,
        .ann_count = KovDB_AnnCount,
        .ann_delete = KovDB_AnnDelete,
    };
    KovCS_SetApplGroupCatalog(&catalog);

    // Segment work reads the definition of a group, not a caller's view of
    // it: the read by id joins no permission row.
    static const KovDBApplGroupReads segment_reads = {
        .get = KovDB_ApplGroupDefinition,
        .get_indexes = KovDB_ApplGroupIndexGetInfo,
    };
    KovDB_SetApplGroupReads(&segment_reads);

    static const KovCSApplGroupWrites writes = {
        .next_agid = KovDB_GetNextAgid,
        .applgroup_add = KovDB_ApplGroupAdd,
        .applgroup_update = KovDB_ApplGroupUpdate,
        .applgroup_delete = KovDB_ApplGroupDelete,
        .id_add = KovDB_ApplGroupIdAdd,
        .id_update = KovDB_ApplGroupIdUpdate,
        .id_delete = KovDB_ApplGroupIdDelete,
        .id_query = KovDB_ApplGroupIdQuery,
        .id_query_next = KovDB_ApplGroupIdQueryNext,
        .index_add = KovDB_ApplGroupIndexAdd,
        .index_delete = KovDB_ApplGroupIndexDelete,
        .index_get_info = KovDB_ApplGroupIndexGetInfo,
        .folder_map_delete = KovDB_FolderApplGroupDelete,
        .res_handle_delete = KovDB_ResHandleDelete,
        .appl_delete = KovDB_ApplDelete,
        .appl_id_delete = KovDB_ApplIdDelete,
    };
    KovCS_SetApplGroupWrites(&writes);
}
