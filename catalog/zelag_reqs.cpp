// Hands the request layer the catalogue calls of its application-group
// routines: the binding of client records, the group permission check, the
// segment delete and the annotations (request/zelcs_bind.h).

#include "catalog/zelag.h"
#include "catalog/zelann.h"
#include "catalog/zelapp.h"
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
}
