// Hands the named-query requests of the request layer their catalogue
// calls (request/zelcs_namedqueries_cat.h): the named-query rows and the
// folder permission row that decides the caller's rights on them.

#include "catalog/zelnq_reqs.h"

#include "catalog/zelfol.h"
#include "catalog/zelnq.h"
#include "request/zelcs_namedqueries_cat.h"

void KovDB_RegisterNamedQueriesCatalog() {
    static const KovCSNamedQueriesCatalog catalog = {
        .named_add = KovDB_NamedQueryAdd,
        .named_update = KovDB_NamedQueryUpdate,
        .named_delete = KovDB_NamedQueryDelete,
        .named_query = KovDB_NamedQueryQuery,
        .named_query_next = KovDB_NamedQueryQueryNext,
        .folder_id_get_info = KovDB_FolderIdGetInfo,
    };
    KovCS_SetNamedQueriesCatalog(&catalog);
}
