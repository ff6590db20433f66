// Hands the request layer the catalogue reads its binding of client records
// and its application-group permission check make (request/zelcs_bind.h).

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "request/zelcs_bind.h"

void KovDB_RegisterApplGroupReads() {
    static const KovCSApplGroupReads reads = {
        .group_get_info = KovDB_ApplGroupGetInfo,
        .group_id_get_info = KovDB_ApplGroupIdGetInfo,
        .appl_query = KovDB_ApplQuery,
        .appl_query_next = KovDB_ApplQueryNext,
    };
    KovCS_SetApplGroupReads(&reads);
}
