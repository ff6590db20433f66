// Hands the application requests of the request layer the catalogue calls
// they need (request/zelcs_appls_cat.h).

#include "catalog/zelapp.h"
#include "request/zelcs_appls_cat.h"

void KovDB_RegisterApplCatalog() {
    static const KovCSApplCatalog catalog = {
        .next_aid = KovDB_GetNextAid,
        .appl_add = KovDB_ApplAdd,
        .appl_update = KovDB_ApplUpdate,
        .appl_delete = KovDB_ApplDelete,
        .id_add = KovDB_ApplIdAdd,
        .id_update = KovDB_ApplIdUpdate,
        .id_delete = KovDB_ApplIdDelete,
        .id_query = KovDB_ApplIdQuery,
        .id_query_next = KovDB_ApplIdQueryNext,
        .id_get_info = KovDB_ApplIdGetInfo,
    };
    KovCS_SetApplCatalog(&catalog);
}
