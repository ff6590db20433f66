// Bulk document retrieval: the data of many documents for one request,
// gathered from a caller's supplier, sorted by storage node and by their
// position in archive storage, fetched with as few storage accesses and
// archive logons as possible and streamed through the caller's functions as
// a header per document followed by its data. A run keeps the bulk log
// (zelcssm_bulklog.h) and files it with system-log message 90 at the end.
//
// This header holds the records of a run (the entry array, the group list,
// the in-memory object that holds one fetched span of a stored object), the
// in-memory functions, which the cache maintenance uses too, the
// comparators and the two entry points. The work is zelcssm_bulk.cpp's.
//
// The run needs a few request-layer operations (node choice, handle
// comparison, the annotation query, document retrieval); the storage layer
// sits below them and reaches them through a table the request layer
// installs (KovCSSM_SetBulkCalls).

#ifndef STORAGE_ZELCSSM_BULK_H_
#define STORAGE_ZELCSSM_BULK_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// --- Records of a run ------------------------------------------------------------

// One distinct application group of a run (compared by group id).
struct KovBulkGroup {
    KovApplGroup* group;
    KovStorageSet* set;  // filled before retrieval; owned by the run's set list
    KovBulkGroup* next;
};

// One document of a run.
struct KovBulkItem {
    std::uint32_t index;      // the caller's
    std::uint32_t qorder[5];  // zero until located; all 0xFFFFFFFF: in the cache
    std::uint32_t length;     // document length, 0 for a large object
    KovDoc* doc;
    KovBulkGroup* group;
    KovStorageNode* node;  // primary node, or null
};

// The entry array grows by this many entries; outside a server one batch
// holds at most kKovBulkBatch of them.
inline constexpr std::uint32_t kKovBulkGrow = 1000;
inline constexpr std::uint32_t kKovBulkBatch = 100000;

// Query-order value of an object that lies in the disk cache, and of one
// that the storage exit holds.
inline constexpr std::uint32_t kKovBulkInCache = 0xFFFFFFFF;
inline constexpr std::uint32_t kKovBulkAtExit = 0xFFFFFFFE;

// One span of a stored object fetched in one piece.
struct KovInMemoryObject {
    KovCS status;            // 0, or 9 when an enlargement failed, 6 for a bad range
    void* saved_user_data;   // the connection's callback data while the fetch runs
    char* data;              // owned (malloc)
    std::uint32_t offset;    // where `data` starts in the stored object
    std::uint32_t length;    // bytes held
    std::uint32_t capacity;  // bytes allocated at `data`
    int handed_out;          // KovCSSMP_InMemoryPutFunc gave the data
};

// --- In-memory functions -----------------------------------------------------------

// The sink that gathers a fetched span (a KovCSDataCallback whose data is
// the KovInMemoryObject): a zero length or an object in error gives 1; the
// first piece is adopted as the object's data (0: the piece is the
// object's now); later pieces are appended (1: the caller keeps its
// piece); a failed enlargement sets status 9.
int KovCSSMP_InMemoryGetFunc(void* object, char* data, std::uint32_t length);

// The reader of the data pipeline (a KovCSSMReader) over an in-memory
// object, which comes as the reader's bridge value: serves bytes [offset,
// offset + length) of the stored object (length 0: to the end of what is
// held) in a fresh buffer to `sink` (lent instead to a pass-through
// pipeline that holds an output buffer of its own, which copies it there),
// then ends the data unless the pipeline has ended. The object's status;
// kKovCSNoMemory without a buffer, kKovCSFailed for a range the object does not hold.
KovCS KovCSSMP_InMemorySaveFunc(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                                KovStorageNode* secondary, KovSMLocationFlags* flags, KovDoc* doc,
                                const char* object, const char* handle_text, std::uint32_t offset,
                                std::uint32_t length, void* bridge_value, KovCSDataCallback sink);

// A data supplier (KovCSGetDataFunc) over an in-memory object: hands out
// the whole held data once, then nothing; always -1 (the data stays the
// object's).
int KovCSSMP_InMemoryPutFunc(void* object, char** data, std::uint32_t* length);

// Frees the object's data and clears it.
void KovCSSMP_InMemoryFree(KovInMemoryObject* object);

// --- Comparators (each -1, 0 or 1) ---------------------------------------------------

// The two object names, character by character as signed characters; at
// the first difference a '$' in one name where the other ends counts as
// equal; otherwise the smaller character sorts first.
int KovCSSMP_ObjNameCmp(const KovDocHandle* a, const KovDocHandle* b);
// Primary node id (entries without a node first), group id, object name.
int KovCSSMP_DocsNodeCompare(const KovBulkItem* a, const KovBulkItem* b);
// Primary node id, the five query-order values, group id, object name,
// compressed offset, compressed length and document offset of the handle,
// document length of the entry.
int KovCSSMP_DocsCompare(const KovBulkItem* a, const KovBulkItem* b);

// Sorts `count` entries by `compare`. Equal entries keep their order, and
// a comparator that is not a strict order (the '$' rule) cannot make the
// sort leave the array.
void KovCSSMP_BulkSort(KovBulkItem* items, std::uint32_t count,
                       int (*compare)(const KovBulkItem*, const KovBulkItem*));

// --- Request-layer calls --------------------------------------------------------------

struct KovCSSMBulkCalls {
    // Chooses the primary and secondary node of `set` for a retrieval
    // (request/zelcs_storage.h, KovCS_StorageSetGetNodes).
    KovCS (*set_get_nodes)(KovServer* server, KovStorageSet* set, KovNid primary_nid,
                           KovNid secondary_nid, std::int32_t store, KovStorageNode** primary,
                           KovStorageNode** secondary);
    // 1 for a large-object document (KovCS_DocIsLargeObject). Decided by
    // the handle's object name alone: a run asks once for documents in a
    // row whose names are written alike.
    std::int32_t (*is_large_object)(const KovDocHandle* handle);
    // Settles the handle's annotation flag by the annotation query in
    // counting mode (KovCS_AnnQuery with no row callback).
    KovCS (*ann_settle)(KovServer* server, KovAgid agid, KovServer* owner, KovDocHandle* handle);
    // The application of a document: the one whose identifying value is
    // the document's value of the group's application field, else the
    // group's first; null when the group has none (KovCSP_FindAppl).
    KovAppl* (*find_appl)(const KovApplGroup* group, const KovDoc* doc);
    // Releases a group record the supplier delivered (KovCS_ApplGroupFree).
    KovApplGroup* (*group_free)(KovApplGroup* group);
};

// Installs the table (kept by pointer; null removes it). Without one a run
// answers kKovCSFailed.
void KovCSSM_SetBulkCalls(const KovCSSMBulkCalls* calls);
// The installed table, or null.
const KovCSSMBulkCalls* KovCSSMP_BulkCalls();

// --- Entry points ----------------------------------------------------------------------

// Whether the caller may have `doc` of `group`: the view right (kKovCSNotAuthorised without
// it) and, for a group with the record exit, the exit's consent to a
// retrieval (kKovCSNotAuthorised when it keeps the document back, or the exit's failure).
KovCS KovCSSMP_CheckDocument(KovServer* server, KovApplGroup* group, KovDoc* doc);

// Settles and returns the annotation flag of `handle`: unchanged without
// `sec_ids` or when it is already "Y" or "N"; otherwise the annotation
// query of group `agid` on `owner` (null: the library server) settles it.
// *flag receives it. 0 or the query's failure.
KovCS CheckDocAnnotation(KovServer* library, const char* sec_ids, KovAgid agid, KovServer* owner,
                         KovDocHandle* handle, char* flag);

// Runs KovCSSMP_DocBulkProcess with the bridge value 1.
KovCS KovCSSM_DocBulkProcess(KovServer* server, int server_side, int compress, int keep_order,
                             const char* sec_ids, KovCSBulkDocFunc supplier,
                             KovCSBulkHandleFunc header, KovCSBulkCompFunc comp_type,
                             KovCSDataCallback data);

// One bulk retrieval (see the file's opening). `server_side`: the records
// the supplier delivers are the run's to free. `compress`: the data goes in
// its stored compression. `keep_order`: no sorting and no location lookup.
// `sec_ids` switches the annotation check on. Every caller function gets
// the connection's callback data first. 0; kKovCSCancelled supplier stop or cancel;
// kKovCSNotPossible a document without a group; kKovCSNoMemory no memory; kKovCSNotAuthorised no
// view permission or refused by the record exit; else the failing layer's code.
KovCS KovCSSMP_DocBulkProcess(KovServer* server, int server_side, int compress, int keep_order,
                              const char* sec_ids, KovCSBulkDocFunc supplier,
                              KovCSBulkHandleFunc header, KovCSBulkCompFunc comp_type,
                              KovCSDataCallback data, void* bridge_value);

#endif  // STORAGE_ZELCSSM_BULK_H_
