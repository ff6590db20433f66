// The storage front end: the layer between the request operations and the
// two storage tiers of a server, the disk cache (zelsmcac.h) and the
// archive storage plug-in behind its bridge (zelsmsms_bridge.h).
//
// It owns the connection's storage state (KovCSSMState, hung on the
// connection block while the outermost request on a local connection runs),
// starts and stops both tiers, maps the tiers' small result codes onto
// request results, tells which kind of archive storage a node stands for and
// keeps a per-call list of storage sets for the bulk operations. Each tier
// may be absent: a server runs with both, either or neither, and every
// operation checks the tier it needs.
//
// Storage sets are read through the request layer, which sits above this
// one; the front end reaches it through a table that the program installs
// at start-up (KovCSSM_SetRequestCalls). Server files and the message of the
// day are served by zelcssm_files.cpp.

#ifndef STORAGE_ZELCSSM_H_
#define STORAGE_ZELCSSM_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// Size of the version text that KovCSSM_Version writes.
inline constexpr int kKovCSSMVersionSize = 1025;

// The storage result of a part that is not configured, as a KovCS code.
inline constexpr KovCS kKovCSSMNotConfigured = 10;

// --- Request-layer calls ---------------------------------------------------------

// The request-layer operations the storage layer needs, filled by the
// program (request/zelcs_storage.h gives their meaning).
struct KovCSSMRequestCalls {
    KovCS (*storage_set_get_info)(KovServer* server, KovSid sid, KovServer* owner,
                                  KovCSNodeServerFunc node_server, KovStorageSet** set);
    void (*storage_set_free)(KovStorageSet* set);
    // The node callback passed to storage_set_get_info.
    KovCSNodeServerFunc node_server;
    // Retrieves a resource group through the request layer (may be null).
    KovCS (*res_get)(KovServer* server, KovApplGroup* group, KovStorageNode* node, char comp_type,
                     KovResHandle* handle, std::uint32_t options, KovCSDataCallback data);
};

// Installs the table (kept by pointer; null removes it). Without one a
// storage-set read answers kKovCSFailed.
void KovCSSM_SetRequestCalls(const KovCSSMRequestCalls* calls);

// --- Life of the storage state -----------------------------------------------------

// Starts the disk cache and the archive storage plug-in as configured,
// keeping their state in the connection (parts not configured are skipped;
// a connection without an instance configuration starts neither). 0, kKovCSNoMemory or
// the failure of a part; on failure nothing is left started.
KovCS KovCSSM_Startup(KovServer* server);

// Stops what KovCSSM_Startup started and frees the connection's storage
// state. 0 or the first failure (no state: 0).
KovCS KovCSSM_Shutdown(KovServer* server);

// Writes the archive storage bridge's version, "5.4.0", into `version`
// (kKovCSSMVersionSize bytes), emptied first. 0, or kKovCSFailed without a buffer.
KovCS KovCSSM_Version(KovServer* server, char* version);

// Cancelling storage work takes no action.
extern "C" void ZelCSSM_Cancel();

// --- Shared by the storage operations ----------------------------------------------

// A tier result (cache or archive bridge) as a request result:
// 0->kKovCSOk, 1->kKovCSCancelled, 2->kKovCSFailed, 3->kKovCSExists, 4->kKovCSNotFound,
// 5->kKovCSNotAvailable, anything else kKovCSFailed.
KovCS KovCSSMP_ProcessSMRC(int code);

// The kind of archive storage a node's status selects, tested in the order
// 0x20 (0), 0x40 (1), 0x100 (2), 0x400 (5), 0x200 (3); none of them 6.
int KovCSSMP_GetSMType(const KovStorageNode* node);

// The storage sets one call has read, newest first.
struct KovCSSMSetList {
    KovStorageSet* set;
    KovCSSMSetList* next;
};

// Gives storage set `sid` in *set, reading it through the library server
// once per list: a set already in *list is handed back, a new one is pushed
// at its head. `owner` is the application group's object-server connection
// or null. Id 0 gives no set and 0. 0, the read's failure, or kKovCSNoMemory.
KovCS KovCSSMP_StorageSetGet(KovServer* server, KovSid sid, KovServer* owner, KovCSSMSetList** list,
                             KovStorageSet** set);
// Frees the list and every set in it; *list becomes null.
void KovCSSMP_StorageSetFree(KovCSSMSetList** list);

// Hands resource group `handle` from `node` in type `comp_type` to `data`
// (with the connection's callback user data) through the request layer's
// res_get. 0, its failure, or kKovCSFailed without one.
KovCS KovCSSMP_ResGet(KovServer* server, KovApplGroup* group, KovStorageNode* node, char comp_type,
                      KovResHandle* handle, KovCSDataCallback data);

// --- Cache maintenance ---------------------------------------------------------------

// One maintenance pass over the disk cache, in this order: migration of
// the objects waiting for archive storage (options 0x2), expiry between
// `low_percent` and `high_percent` of objects whose date plus their
// group's sm_cache_delta is not after `date` (0x1), validation (0x4; with
// `check_groups`, an entry of a group not in `groups` is invalid) and the
// statistics (always; every file system reported with 0x8, message 129 at
// `threshold_percent`). Only objects of the groups in `groups` are
// migrated or expired. 0 or the first failure; kKovCSNotAvailable without a cache.
KovCS KovCSSM_Maint(KovServer* server, KovApplGroupList* groups, std::int32_t check_groups,
                    KovSMMaintMask options, long long date, std::int32_t low_percent,
                    std::int32_t high_percent, std::int32_t threshold_percent);

// --- Server files ------------------------------------------------------------------

// A server file is read in pieces of this size, and one larger than the
// cap is refused (it would be no file of the server's own).
inline constexpr std::uint32_t kKovFileGetPiece = 65536;
inline constexpr std::uint64_t kKovFileGetMax = 0x7FFFFFFF;

// Streams the named file's bytes unchanged to `data` through the data
// pipeline, then the end of data. 0, kKovCSFailed (with message 114, 116, 118 or 122)
// or kKovCSNoMemory.
KovCS KovCSSM_FileGet(KovServer* server, const char* file_name, KovCSDataCallback data);

// The reader of a file get (a KovCSSMReader whose object is the file's
// path): opens the file without following a final link and without
// waiting, takes regular files up to kKovFileGetMax only (others: message
// 114, kKovCSFailed), and pushes it into `sink` in pieces of kKovFileGetPiece bytes
// that the pipeline owns, then the end of data. A file that holds fewer
// bytes than fstat said when it is read gives message 118 and kKovCSFailed.
KovCS KovCSSMP_GetFileFunc(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                           KovStorageNode* secondary, KovSMLocationFlags* flags, KovDoc* doc,
                           const char* path, const char* handle_text, std::uint32_t offset,
                           std::uint32_t length, void* bridge_value, KovCSDataCallback sink);

// Reads the file that ZEL_MESSAGE_OF_THE_DAY (section "CFG") names into the
// connection's message text: cleared first, at most 1,024 bytes, always
// terminated; a longer file is cut. An empty setting leaves the text as it
// is and gives 0. Never waits on a FIFO. 0, or kKovCSFailed with message 114 (the
// text unchanged), 118 or 122 (the text read stays).
KovCS KovCSSM_GetMessageOfTheDay(KovServer* server);

#endif  // STORAGE_ZELCSSM_H_
