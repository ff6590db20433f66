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
// connection to read it through, or null.
KovCS KovCS_ResHandleGetInfo(KovServer* server, KovAgid agid, KovServer* owner, KovRid rid,
                             KovResHandle** handle);
// Delivers at most `count` (0: all) resource handles of group `agid`.
KovCS KovCS_ResHandleQuery(KovServer* server, KovAgid agid, std::int32_t count,
                           KovCSRowCallback row);
KovCS KovCS_ResGetId(KovServer* server, KovAgid agid, KovRid* rid);
KovCS KovCSP_ResHandleDelete(KovServer* server, KovAgid agid, std::uint16_t count, KovRid* rids);

#endif  // REQUEST_ZELCS_RESOURCES_H_
