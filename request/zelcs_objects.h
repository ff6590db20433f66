// Request operations on stored objects and loads, without index rows
// (codes 87 to 90, 102, 107, 164), and the disk-cache maintenance pass.
//
// Each stored-object operation comes in two layers. A routing function
// (KovCS_SMStore, KovCS_SMRetrieve, KovCS_SMUnLoad, KovCS_SMQuery) chooses
// the primary and secondary node of the storage set from the node ids it is
// given and the connection that serves them (KovCSP_GetServer), runs the
// request operation there and clears the cancel state of the connections it
// used. The request operation (KovCSP_SM*) is one framed request: on a
// local connection it checks the caller's document permissions in the
// group (13 when missing), calls the storage layer and writes its log
// message; on a remote one it sends its request with the group and no
// applications.
//
// The storage layer is reached through a table (KovCSObjectStorage) that
// holds its stored-object operations unless another one is installed.

#ifndef REQUEST_ZELCS_OBJECTS_H_
#define REQUEST_ZELCS_OBJECTS_H_

#include <cstdint>

#include "platform/zelcomp.h"
#include "wire/zelxport_ops.h"

// The storage layer's stored-object operations (storage/zelcssm_object.h
// gives their meaning).
struct KovCSObjectStorage {
    KovCS (*object_store)(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                          KovStorageNode* secondary, KovSMLocationFlags* flags, const char* object,
                          KovCompressType in, KovCompressType out, long long date,
                          std::uint32_t* stored_length, KovCSGetDataFunc data_function);
    KovCS (*object_retrieve)(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                             KovStorageNode* secondary, KovSMLocationFlags* flags,
                             const char* object, const char* handle_text, std::uint32_t offset,
                             std::uint32_t length, void* bridge_value, KovCSDataCallback out);
    KovCS (*object_query)(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                          void* reference, KovSMLocationFlags flags, KovDoc* doc,
                          const char* object, const char* handle_text, std::uint32_t offset,
                          std::uint32_t length, std::uint8_t* location, char** text);
    KovCS (*object_delete)(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                           const char* pattern, std::int32_t* count);
};

// Installs `storage` (kept by pointer); null puts the storage layer's own
// operations back.
void KovCS_SetObjectStorage(const KovCSObjectStorage* storage);

// --- Routing functions ------------------------------------------------------------

// Where a stored object lies: the query of KovCSP_SMQuery on the nodes
// `primary_nid` and `secondary_nid` of `set` (null: no nodes). 11 when a
// named node is not in the set.
KovCS KovCS_SMQuery(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                    KovSMLocationFlags flags, KovNid primary_nid, KovNid secondary_nid, KovDoc* doc,
                    const char* object_name, std::uint32_t offset, std::uint32_t length,
                    char* status, char** text);

// Stores an object: the store of KovCSP_SMStore on the nodes of `set`. When
// `tiers` asks for the cache and the group migrates its cache
// (`mgrt_cache_date` 0 or more), the cache alone is written (migration makes
// the archive copies later). A secondary node served by another server than
// the primary gets its copy there (tiers 0x4) after the first store
// succeeded; the data is then read from `data` once and handed to both.
KovCS KovCS_SMStore(KovServer* server, KovApplGroup* group, KovStorageSet* set, KovNid primary_nid,
                    KovNid secondary_nid, KovSMLocationFlags tiers, const char* object_name,
                    char in_comp_type, char store_comp_type, KovDateType date,
                    std::uint32_t* stored_size, KovCSGetDataFunc data);

// Reads a stored object: the retrieval of KovCSP_SMRetrieve on the nodes of
// `set`, on the connection that serves the primary side.
KovCS KovCS_SMRetrieve(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                       KovSMLocationFlags* tiers, KovNid primary_nid, KovNid secondary_nid,
                       const char* object_name, std::uint32_t offset, std::uint32_t length,
                       std::uint32_t option, KovCSDataCallback data);

// Deletes the stored objects of `load` from the nodes of `set` named by the
// load: nothing when the primary node's objects belong to another instance
// (status 0x80); otherwise the cache copies, then the primary's, then the
// secondary's, each step only after the one before succeeded, each on the
// connection that serves it.
KovCS KovCS_SMUnLoad(KovServer* server, KovApplGroup* group, KovStorageSet* set, KovLoad* load);

// --- Request operations ---------------------------------------------------------

// Stores the data `data` supplies as object `object_name` in the places
// `tiers` names; `stored_size` receives its stored length. Needs document
// permission 0x2. With the group's log flag 0x20 the store is timed and
// message 82 names each place the storage layer stored in (primary,
// secondary, cache), the first with the time.
KovCS KovCSP_SMStore(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovSMLocationFlags tiers, const char* object_name,
                     char in_comp_type, char store_comp_type, KovDateType date,
                     std::uint32_t* stored_size, KovCSGetDataFunc data);
// Reads `length` bytes (0: all) at `offset` of a stored object into `data`;
// `tiers` says where to look and comes back saying where it was found.
// Needs document permission 0x1; with log flag 0x40, message 81.
KovCS KovCSP_SMRetrieve(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                        KovStorageNode* secondary, KovSMLocationFlags* tiers,
                        const char* object_name, std::uint32_t offset, std::uint32_t length,
                        std::uint32_t option, KovCSDataCallback data);
// Deletes the stored objects whose names begin with the load's name from
// `node`, or from the cache when `node` is null; a cache-only node (status
// 0x10) keeps none and is left alone. An empty load name deletes every
// object of the group, which the server's own group delete uses; any other
// name must be a load id (1 to 11 capitals and digits, else 6). Needs
// document permission 0x4. Message 85 with the number deleted when the
// delete succeeded or deleted any.
KovCS KovCSP_SMUnLoad(KovServer* server, KovApplGroup* group, KovStorageNode* node, KovLoad* load);
// The server entry of request 89: a client must name a load (an empty name
// gives 6); only the server's own internal connections may ask for every
// object of the group. Then KovCSP_SMUnLoad.
KovCS KovCSP_SMUnLoadRequest(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                             KovLoad* load);
// Where a document's stored object lies now: `status` receives the
// location byte (1 cache, 2 archive storage, 4 storage exit, 0 nowhere;
// places reported together, 18, 34, 50, 66 and 82, read as 2 for a peer
// below protocol level 7125) and `text` (may be null) a heap text the
// caller frees, or null. Needs document permission 0x1.
KovCS KovCSP_SMQuery(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovSMLocationFlags flags, KovDoc* doc,
                     const char* object_name, std::uint32_t offset, std::uint32_t length,
                     char* status, char** text);
// One disk-cache maintenance pass over `groups` (KovCSSM_Maint with the
// same arguments; request 107). Expiry on a cache-only node deletes the
// only copy, so only a system administrator (authority 0x4) or the
// server's own internal connections may start it (13), the date may not be
// after today and 0 <= low <= high <= 100 (else 6). A client's groups
// reach this as the catalogue's rows read by their ids (the server entry
// binds them), so the client chooses which groups, never their names,
// cache periods or rights.
KovCS KovCSP_SMMaint(KovServer* server, KovApplGroupList* groups, std::int32_t check_groups,
                     KovSMMaintMask mask, KovDateType date, std::int32_t low_percent,
                     std::int32_t high_percent, std::int32_t stats_percent);
// KovCSP_SMMaint on `other` (null or `server` itself: on `server`). Another
// connection first takes over the caller's message callback, security ids,
// callback user data and cancel poll, and becomes the caller's current
// object-server link whose server name the caller's messages carry.
KovCS KovCS_SMMaint(KovServer* server, KovServer* other, KovApplGroupList* groups,
                    std::int32_t check_groups, KovSMMaintMask mask, KovDateType date,
                    std::int32_t low_percent, std::int32_t high_percent,
                    std::int32_t stats_percent);
// Inserts a load row in a unit of work of its own. The load's name must be
// a load id (1 to 11 capitals and digits, else 6), and the caller needs
// document permission 0x2 in the load's group (13; the server's own
// internal connections are not asked).
KovCS KovCS_LoadAdd(KovServer* server, KovLoad* load);
// Frees a load record; null is accepted. Hands back the pointer it was
// given.
KovLoad* KovCS_LoadFree(KovLoad* load);

#endif  // REQUEST_ZELCS_OBJECTS_H_
