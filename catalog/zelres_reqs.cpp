// Hands the resource requests of the request layer the catalogue calls
// they need (request/zelcs_resources_cat.h).

#include "catalog/zelag.h"
#include "catalog/zelres.h"
#include "request/zelcs_resources_cat.h"

void KovDB_RegisterResourceCatalog() {
    static const KovCSResourceCatalog catalog = {
        .next_rid = KovDB_GetNextAgRid,
        .handle_add = KovDB_ResHandleAdd,
        .handle_delete = KovDB_ResHandleDelete,
        .get_info = KovDB_ResHandleGetInfo,
        .handle_query = KovDB_ResHandleQuery,
        .handle_query_next = KovDB_ResHandleQueryNext,
    };
    KovCS_SetResourceCatalog(&catalog);
}
