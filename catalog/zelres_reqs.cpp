// Hands the resource requests of the request layer the catalogue calls
// they need (request/zelcs_resources_cat.h).

#include "catalog/zelag.h"
#include "catalog/zelres.h"
#include "request/zelcs_resources_cat.h"

void KovDB_RegisterResourceCatalog() {
    static const KovCSResourceCatalog catalog = {
        .next_rid = KovDB_GetNextAgRid,
        .add = KovDB_ResHandleAdd,
        .remove = KovDB_ResHandleDelete,
        .get_info = KovDB_ResHandleGetInfo,
        .query = KovDB_ResHandleQuery,
        .query_next = KovDB_ResHandleQueryNext,
    };
    KovCS_SetResourceCatalog(&catalog);
}
