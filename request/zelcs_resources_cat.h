// The catalogue calls of the resource requests (zelcs_resources.h).
//
// The catalogue sits above this layer and fills the table at start-up
// (KovDB_RegisterResourceCatalog in catalog/zelres.h); until then every
// local operation of the family answers 6. Each call has the meaning of the
// catalogue function it stands for: the group's next resource id is
// catalog/zelag.h's, the handles catalog/zelres.h's.

#ifndef REQUEST_ZELCS_RESOURCES_CAT_H_
#define REQUEST_ZELCS_RESOURCES_CAT_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxdrcs_ident.h"

struct KovCSResourceCatalog {
    // KovDB_GetNextAgRid.
    int (*next_rid)(KovServer* server, KovAgid agid, std::int32_t* rid);
    // KovDB_ResHandleAdd, ...Delete, ...GetInfo, ...Query, ...QueryNext.
    int (*handle_add)(KovServer* server, const KovResHandle* handle);
    int (*handle_delete)(KovServer* server, KovAgid agid, std::int32_t count,
                         const std::int32_t* rids);
    int (*get_info)(KovServer* server, KovAgid agid, std::int32_t rid, KovResHandle* handle);
    int (*handle_query)(KovServer* server, KovAgid agid, std::int32_t limit, KovResHandle* handle);
    int (*handle_query_next)(KovServer* server, KovResHandle* handle);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetResourceCatalog(const KovCSResourceCatalog* catalog);
// The installed table, or null.
const KovCSResourceCatalog* KovCSP_ResourceCatalog();

#endif  // REQUEST_ZELCS_RESOURCES_CAT_H_
