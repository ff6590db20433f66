// The catalogue calls of the named-query requests (zelcs_namedqueries.h):
// the named-query rows and the caller's permission row on their folder,
// which decides who may change them and who sees them all.
//
// The catalogue sits above this layer and fills the table at start-up
// (KovDB_RegisterNamedQueriesCatalog in catalog/zelnq_reqs.h); until then
// every local named-query operation answers 6. Each call has the meaning
// of the catalogue function it stands for (catalog/zelnq.h, zelfol.h). The
// segment query needs no table: the segment catalogue is the database
// core's.

#ifndef REQUEST_ZELCS_NAMEDQUERIES_CAT_H_
#define REQUEST_ZELCS_NAMEDQUERIES_CAT_H_

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"

struct KovCSNamedQueriesCatalog {
    // KovDB_NamedQueryAdd, ...Update, ...Delete, ...Query, ...QueryNext.
    int (*named_add)(KovServer* server, const KovNamedQuery* query);
    int (*named_update)(KovServer* server, const KovNamedQuery* query);
    int (*named_delete)(KovServer* server, KovId id, KovFid fid, const char* name);
    int (*named_query)(KovServer* server, KovFid fid, const char* sec_ids, KovNamedQuery* query);
    int (*named_query_next)(KovServer* server, KovNamedQuery* query);
    // The folder permission row that applies: KovDB_FolderIdGetInfo.
    int (*folder_id_get_info)(KovServer* server, KovFid fid, const char* sec_ids, KovId id,
                              KovIdFolder* perms);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetNamedQueriesCatalog(const KovCSNamedQueriesCatalog* catalog);
// The installed table, or null.
const KovCSNamedQueriesCatalog* KovCSP_NamedQueriesCatalog();

#endif  // REQUEST_ZELCS_NAMEDQUERIES_CAT_H_
