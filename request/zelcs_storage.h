// Request operations on storage sets and storage nodes (codes 46 to 53).

#ifndef REQUEST_ZELCS_STORAGE_H_
#define REQUEST_ZELCS_STORAGE_H_

#include "wire/zelxport_ops.h"

// Adds `node` to storage set `sid`; the new node id, updater and update
// time are written back.
KovCS KovCS_StorageNodeAdd(KovServer* server, KovStorageNode* node, KovSid sid);
KovCS KovCS_StorageNodeDelete(KovServer* server, KovStorageNode* node, KovSid sid);
KovCS KovCS_StorageNodeUpdate(KovServer* server, KovStorageNode* node, KovSid sid);
KovCS KovCS_StorageSetAdd(KovServer* server, KovStorageSet* set);
KovCS KovCS_StorageSetDelete(KovServer* server, KovStorageSet* set);
KovCS KovCS_StorageSetUpdate(KovServer* server, KovStorageSet* set);
KovCS KovCS_StorageSetQuery(KovServer* server, KovCSRowCallback row);
// Reads set `sid` with its nodes into a new record, giving each node a
// connection; `node_server` (or null) may offer an existing one. `owner` is
// the connection the read goes through, or null.
KovCS KovCS_StorageSetGetInfo(KovServer* server, KovSid sid, KovServer* owner,
                              KovCSNodeServerFunc node_server, KovStorageSet** set);

#endif  // REQUEST_ZELCS_STORAGE_H_
