// Resource handles ("ZELRES"): where a stored resource group of an
// application group lies (its resource id within the group, the primary and
// secondary storage node), its compression type, when it was added and its
// sizes.
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSExists the row exists, kKovCSFailed database failure or bad
// arguments, kKovCSNoMemory out of memory, kKovCSNotFound no such handle or no more handles. None
// opens or ends a unit of work: the caller wraps them in KovDB_Init ...
// KovDB_Term.

#ifndef CATALOG_ZELRES_H_
#define CATALOG_ZELRES_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxdrcs_ident.h"

// Stores the handle, replacing the one of the same group and resource id.
int KovDB_ResHandleAdd(KovServer* server, const KovResHandle* handle);
// Deletes the handles of the `count` resource ids of group `agid`, or every
// handle of the group when `count` is 0. The ids go in batches of one
// statement each (see KovCAT_BatchBlocks); 0 when any batch deleted a
// handle, kKovCSNotFound when none did.
int KovDB_ResHandleDelete(KovServer* server, KovAgid agid, std::int32_t count,
                          const std::int32_t* rids);
// One handle. A query of the family left open is not disturbed.
int KovDB_ResHandleGetInfo(KovServer* server, KovAgid agid, std::int32_t rid, KovResHandle* handle);
// The handles of a group, newest resource id first, at most `limit` of them
// when it is not 0; one per call, kKovCSNotFound at the end.
int KovDB_ResHandleQuery(KovServer* server, KovAgid agid, std::int32_t limit, KovResHandle* handle);
int KovDB_ResHandleQueryNext(KovServer* server, KovResHandle* handle);

// The routine behind the three reads: one handle (`single`) or the next of
// the group's list.
int KovDBP_ResHandleQuery(KovServer* server, KovAgid agid, std::int32_t rid, int single,
                          std::int32_t limit, KovResHandle* handle);

// Hands the resource requests these calls (request/zelcs_resources_cat.h).
// Call once before the server takes requests.
void KovDB_RegisterResourceCatalog();

#endif  // CATALOG_ZELRES_H_
