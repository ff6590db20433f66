// The storage catalogue: storage sets ("ZELSET"), which name where the
// documents of an application group are stored, and their storage nodes
// ("ZELNODE"), the places inside a set, each served by a named server and
// reached with a logon and password of its own.
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSExists the row exists (or the set is still used by an
// application group), kKovCSFailed database failure, kKovCSNoMemory out of memory, kKovCSNotFound
// no such row or no more rows. None opens or ends a unit of work: the caller wraps them in
// KovDB_Init ... KovDB_Term and deletes a set's nodes together with the set. Rights checks, update
// stamps and system-log messages are the request layer's; the rows are stored as given.
//
// A set is read with all its nodes, in ascending node id, into a node array
// that the record owns (malloc'd, freed with the record by ZelXDR_Free).
// The record's last word is a flag word set by every read:
//   0x2  the node read was made (always, once the set row was read);
//   0x1  no node of the set lacks status bit 0x4 (also for a set without
//        nodes).
//
// A node's logon and password are stored as given, since the server logs on
// to the node with them; they never appear in a trace line.

#ifndef CATALOG_ZELSM_H_
#define CATALOG_ZELSM_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"

// The flag word of a set read (KovStorageSet::word_7128).
inline constexpr std::uint32_t kKovSetAllNodesReady = 0x1;
inline constexpr std::uint32_t kKovSetNodesRead = 0x2;
// The node status bit that kKovSetAllNodesReady asks of every node.
inline constexpr std::uint32_t kKovNodeStatusReady = 0x4;

// --- Sets ----------------------------------------------------------------------

// The next set id, from the shared object-id counter.
int KovDB_GetNextSid(KovServer* server, KovSid* sid);
// Inserts the set's row; its nodes are not written.
int KovDB_StorageSetAdd(KovServer* server, const KovStorageSet* set);
// Rewrites every column but sid of the row of set->sid.
int KovDB_StorageSetUpdate(KovServer* server, const KovStorageSet* set);
// Deletes the set's row unless an application group names the set (kKovCSExists). The
// nodes are not deleted.
int KovDB_StorageSetDelete(KovServer* server, KovSid sid);
// Reads set `sid` with its nodes. A query of all sets left open on the
// connection is not disturbed.
int KovDB_StorageSetGetInfo(KovServer* server, KovSid sid, KovStorageSet* set);
// Opens the query of all sets and delivers the first with its nodes / the
// next one; kKovCSNotFound at the end.
int KovDB_StorageSetQuery(KovServer* server, KovStorageSet* set);
int KovDB_StorageSetQueryNext(KovServer* server, KovStorageSet* set);
// The routine behind the three reads: one set (`get_info` non-zero) or the
// next of all sets. The record's node array is replaced (the caller frees
// what it held before); a failed read leaves it with no nodes.
int KovDBP_StorageSetQuery(KovServer* server, KovSid sid, int get_info, KovStorageSet* set);

// --- Nodes ---------------------------------------------------------------------

// Takes the next value of the node counter into node->nid; kKovCSFailed (the node
// unchanged, the counter advanced all the same) for a value below 0 or
// 32,767, so adds fail for good once 32,766 node ids have been handed out.
int KovDB_GetNextNid(KovServer* server, KovStorageNode* node);
// Inserts the row of `node` in set `sid`.
int KovDB_StorageNodeAdd(KovServer* server, KovSid sid, const KovStorageNode* node);
// Rewrites every column but sid and nid of the node's row.
int KovDB_StorageNodeUpdate(KovServer* server, KovSid sid, const KovStorageNode* node);
// Deletes node `nid` of set `sid` (kKovCSNotFound when it does not exist), or with nid 0
// every node of the set (0 also when it had none).
int KovDB_StorageNodeDelete(KovServer* server, KovSid sid, KovNid nid);

// Hands these functions to the storage-set request operations, which sit
// below the catalogue (KovCS_SetStorageCatalog in request/zelcs_storage.h).
void KovDB_RegisterStorageCatalog();

#endif  // CATALOG_ZELSM_H_
