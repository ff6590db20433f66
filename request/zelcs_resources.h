// Request operations on resource groups and their handles (codes 62 to 66,
// 154, 161, 166).

#ifndef REQUEST_ZELCS_RESOURCES_H_
#define REQUEST_ZELCS_RESOURCES_H_

#include "wire/zelxport_ops.h"

// Retrieves a resource group's data from `node` and hands it to `data`.
KovCS KovCSP_ResGet(KovServer* server, KovApplGroup* group, KovStorageNode* node, char comp_type,
                    KovResHandle* handle, std::uint32_t options, KovCSDataCallback data);
KovCS KovCS_ResHandleAdd(KovServer* server, KovResHandle* handle);
// Reads the handle of resource `rid` into a new record; `owner` is the
// connection to read it through, or null, and becomes the handle's owner
// link.
KovCS KovCS_ResHandleGetInfo(KovServer* server, KovAgid agid, KovServer* owner, KovRid rid,
                             KovResHandle** handle);
// Delivers at most `count` (0: all) resource handles of group `agid`.
KovCS KovCS_ResHandleQuery(KovServer* server, KovAgid agid, std::int32_t count,
                           KovCSRowCallback row);
KovCS KovCS_ResGetId(KovServer* server, KovAgid agid, KovRid* rid);
// Deletes the handles of the `count` resource ids of group `agid`; a list
// without ids deletes nothing. Adding a handle needs document permission
// 0x2 on its group, deleting 0x4 (the server's internal connections are
// not asked).
KovCS KovCSP_ResHandleDelete(KovServer* server, KovAgid agid, std::uint16_t count, KovRid* rids);

// The server entry of requests 62 and 166: on a client's connection the
// handle sent is replaced by the stored one of the (bound) group with the
// same resource id, then KovCSP_ResGet.
KovCS KovCSP_ResGetRequest(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                           char comp_type, KovResHandle* handle, std::uint32_t options,
                           KovCSDataCallback data);

// Retrieves resource group `handle` of `group`: its nodes in `set` chosen
// for a retrieval, then KovCSP_ResGet on the connection that serves the
// primary side.
KovCS KovCS_ResGet(KovServer* server, KovApplGroup* group, KovStorageSet* set, char comp_type,
                   KovResHandle* handle, std::uint32_t options, KovCSDataCallback data);

// Deletes the handles of those of the `count` resources `rids` whose
// stored objects the primary node no longer holds. Nothing (0) without a
// primary node or when it keeps cache copies only (status 0x10); a query
// failure other than not found stops with that failure.
KovCS KovCS_ResHandleDelete(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                            KovNid primary_nid, KovNid secondary_nid, std::uint16_t count,
                            KovRid* rids);

// Orders two handles by their fields in record order (agid, resource id,
// nodes, compression type, date, sizes, owner link): negative, 0 or
// positive.
int KovCS_ResHandleCmp(const KovResHandle* a, const KovResHandle* b);
// Frees a handle; null is accepted. Hands back the pointer it was given.
KovResHandle* KovCS_ResHandleFree(KovResHandle* handle);

#endif  // REQUEST_ZELCS_RESOURCES_H_
