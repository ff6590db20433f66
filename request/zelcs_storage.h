// Request operations on storage sets and storage nodes (codes 46 to 53),
// and the choice of the nodes a store or a retrieval uses.
//
// The six maintenance operations need the authority bits 0x4 or 0x10 of
// the logged-on user (13 otherwise, nothing written), change the catalogue
// in one unit of work and post one system-log message after a commit. The
// rows are the catalogue's (catalog/zelsm.h), which sits above this layer
// and hands its calls over in a table (KovCS_SetStorageCatalog); until the
// table is installed every local operation answers 6.
//
// A set read by KovCS_StorageSetGetInfo gives each of its nodes a
// connection (KovStorageNode::conn): none for a node with status bit 0x01,
// which is served through the requesting connection; the connection of an
// earlier node with the same server text; one lent by the caller's
// new-connection callback (marked kKovCF1NotOwned); or a new connection
// record that the set owns. KovCS_StorageSetFree releases each owned one
// once and never a lent one.
//
// A node's logon and password leave a server only for its own internal
// connections: rows and sets sent to any other peer (codes 52 and 53)
// carry them empty.

#ifndef REQUEST_ZELCS_STORAGE_H_
#define REQUEST_ZELCS_STORAGE_H_

#include "wire/zelxport_ops.h"

// The catalogue calls of the storage family, one per function of
// catalog/zelsm.h with the same meaning.
struct KovCSStorageCatalog {
    int (*next_sid)(KovServer* server, KovSid* sid);
    int (*set_add)(KovServer* server, const KovStorageSet* set);
    int (*set_update)(KovServer* server, const KovStorageSet* set);
    int (*set_delete)(KovServer* server, KovSid sid);
    int (*set_get_info)(KovServer* server, KovSid sid, KovStorageSet* set);
    int (*set_query)(KovServer* server, KovStorageSet* set);
    int (*set_query_next)(KovServer* server, KovStorageSet* set);
    int (*next_nid)(KovServer* server, KovStorageNode* node);
    int (*node_add)(KovServer* server, KovSid sid, const KovStorageNode* node);
    int (*node_update)(KovServer* server, KovSid sid, const KovStorageNode* node);
    int (*node_delete)(KovServer* server, KovSid sid, KovNid nid);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetStorageCatalog(const KovCSStorageCatalog* catalog);

// Adds `node` to storage set `sid`; the new node id, updater and update
// time are written back.
KovCS KovCS_StorageNodeAdd(KovServer* server, KovStorageNode* node, KovSid sid);
KovCS KovCS_StorageNodeDelete(KovServer* server, KovStorageNode* node, KovSid sid);
KovCS KovCS_StorageNodeUpdate(KovServer* server, KovStorageNode* node, KovSid sid);
// Adds the set (its nodes are added one by one with KovCS_StorageNodeAdd);
// the new set id, updater and update time are written back.
KovCS KovCS_StorageSetAdd(KovServer* server, KovStorageSet* set);
// Deletes the set and its nodes; 5 while an application group uses the
// set, which then keeps its nodes.
KovCS KovCS_StorageSetDelete(KovServer* server, KovStorageSet* set);
KovCS KovCS_StorageSetUpdate(KovServer* server, KovStorageSet* set);
// Hands every set, with its nodes and without node connections, to `row`
// with the connection's callback user data; a row the callback does not
// keep (non-zero answer) is freed at once.
KovCS KovCS_StorageSetQuery(KovServer* server, KovCSRowCallback row);
// Reads set `sid` with its nodes into a new record, giving each node a
// connection; `node_server` (or null) may offer an existing one. `owner` is
// the connection the read goes through, or null; a set read through it
// keeps it as its owner link. Free the set with KovCS_StorageSetFree.
KovCS KovCS_StorageSetGetInfo(KovServer* server, KovSid sid, KovServer* owner,
                              KovCSNodeServerFunc node_server, KovStorageSet** set);

// Chooses the primary and the secondary node of `set` for a store (`store`
// non-zero) or a retrieval. `primary_nid` names the primary (0: the set's
// rules choose); `secondary_nid` above 0 names the secondary, below 0 asks
// for the primary's own secondary, 0 lets the set choose one. Both outs
// point into the set, or are null. 0; 11 when a named node is not there or
// a store that named a primary finds no load node; 6 for an unknown load
// type.
KovCS KovCS_StorageSetGetNodes(KovServer* server, KovStorageSet* set, KovNid primary_nid,
                               KovNid secondary_nid, std::int32_t store, KovStorageNode** primary,
                               KovStorageNode** secondary);

// Releases the node connections the set owns, the nodes and the set. Null
// is accepted.
void KovCS_StorageSetFree(KovStorageSet* set);

// The new-connection callback a server passes to KovCS_StorageSetGetInfo
// (with its callback user data set to the requesting connection): the
// requesting connection itself for a node of the same server, else null
// with the new record's connection block filled from the instance section
// that the server text names.
KovServer* KovCSP_SSetNodeServer(void* callback_data, const char* server_text, KovConnectInfo* info,
                                 int flag);

#endif  // REQUEST_ZELCS_STORAGE_H_
