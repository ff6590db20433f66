// Stored-object operations: storing, retrieving, locating and deleting the
// objects of an application group across the two storage tiers, the disk
// cache and the archive storage nodes, with the storage exit as a third
// source for retrieval and location.
//
// An object is named by its object name within its group; the group's
// directory in both tiers is its agid_name, or, for a node whose status has
// bit 0x80, the text after the last "-" of the node's name. A large
// object's name ends in "$", which retrieval and location strip. Where an
// object goes or comes from is a KovSMLocationFlags set (0x01 cache, 0x02
// primary node, 0x04 secondary node, 0x08 append, 0x10 storage exit, 0x20
// must be found), narrowed by the group's cache settings and the nodes.
//
// Every tier result passes through KovCSSMP_ProcessSMRC; the first failure
// wins. A store that fails removes what it stored (not under the replace
// mark of the request, and never archive copies of a resource that got no
// cache copy).

#ifndef STORAGE_ZELCSSM_OBJECT_H_
#define STORAGE_ZELCSSM_OBJECT_H_

#include <cstdint>

#include "platform/zelcomp.h"
#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// Bits of KovSMLocationFlags.
inline constexpr KovSMLocationFlags kKovSMCache = 0x01;
inline constexpr KovSMLocationFlags kKovSMPrimary = 0x02;
inline constexpr KovSMLocationFlags kKovSMSecondary = 0x04;
inline constexpr KovSMLocationFlags kKovSMAppend = 0x08;
inline constexpr KovSMLocationFlags kKovSMExit = 0x10;
inline constexpr KovSMLocationFlags kKovSMMustFind = 0x20;

// Where a store puts an object: the flags left and the cache dates.
struct KovSMStorePlan {
    KovSMLocationFlags flags;
    long long date_dir;        // cache date directory
    long long migration_date;  // 0: none
};

// Decides where a store of `object` on day `date` goes, marking the group's
// type (0x200 for sm_cache_doc -1, 0x400 for 0) when the cache is asked.
// `replace` is the request's replace mark. 0; kKovCSFailed when no place is left (the
// caller posts message 130), kKovCSNotFound for that under the replace mark.
KovCS KovCSSMP_StorePlan(KovApplGroup* group, const KovStorageNode* primary,
                         const KovStorageNode* secondary, const char* object, long long date,
                         int replace, KovSMLocationFlags flags, KovSMStorePlan* plan);

// Stores `length` bytes as `object`; *flags gets the places planned. 0 or
// the first failure, after rolling back what was stored.
KovCS KovCSSMP_Store(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovSMLocationFlags* flags, const char* object,
                     const char* data, std::uint32_t length, long long date);

// Gathers the data of `data_function` through the pipeline (type `in` to
// `out`) and stores it; *stored_length receives its length. 0 or the first
// failure (kKovCSNoMemory for data of 4 GiB or more).
KovCS KovCSSM_ObjectStore(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                          KovStorageNode* secondary, KovSMLocationFlags* flags, const char* object,
                          KovCompressType in, KovCompressType out, long long date,
                          std::uint32_t* stored_length, KovCSGetDataFunc data_function);

// Delivers bytes [offset, offset + length) (length 0: to the end) of a
// stored object to `out` (called with the connection's callback user data;
// 0 takes a piece over, anything else leaves it), then once with no data to
// end. *flags in: where to look; out: where the data came from. 0, kKovCSNotFound when
// there is no place to look (message 131), or the first failure; kKovCSFailed when a
// range was asked and the first read delivers nothing.
KovCS KovCSSM_ObjectRetrieve(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                             KovStorageNode* secondary, KovSMLocationFlags* flags,
                             const char* object, const char* handle_text, std::uint32_t offset,
                             std::uint32_t length, void* bridge_value, KovCSDataCallback out);
// The same for the document `doc` (the storage exit may be asked for it),
// and the reader of the data pipeline (zelcssm_data.h). For a pipeline that
// passes pieces on as they are, a range in the cache is read in pieces of
// the pipeline's size, as many with one read as fill kKovCSSMReadAhead
// bytes: one system call per piece would cost more than the copy.
inline constexpr std::uint32_t kKovCSSMReadAhead = 2u << 20;
KovCS KovCSSMP_ObjectRetrieve(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                              KovStorageNode* secondary, KovSMLocationFlags* flags, KovDoc* doc,
                              const char* object, const char* handle_text, std::uint32_t offset,
                              std::uint32_t length, void* bridge_value, KovCSDataCallback out);

// Appends one document's data (through the pipeline, type `in` to `out`)
// to the group's open append object in the cache, piece by piece as it
// arrives, and fills `handle` (object name, node ids, compressed offset and
// length, type). 11, before any data is read, tells the caller to store a
// new object instead: no cache, no append object, or one whose nodes, dates
// or size do not fit. 8 when the document would end past the object's
// 32-bit offsets. On any failure the object is left as it was.
KovCS KovCSSM_ObjectAppend(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                           KovStorageNode* secondary, KovDocHandle* handle, long long date,
                           KovCompressType in, KovCompressType out, KovCSGetDataFunc data_function);

// Finds where an object lies: *location 1 cache, 2 archive storage, 4
// storage exit, 0 nowhere; with `text` given and the object in archive
// storage, *text gets a heap text of its five query-order values (the
// caller frees it). With flag 0x20 an object found nowhere is a failure
// (message 23, kKovCSFailed); without it, 0 and location 0.
KovCS KovCSSM_ObjectQuery(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                          void* reference, KovSMLocationFlags flags, KovDoc* doc,
                          const char* object, const char* handle_text, std::uint32_t offset,
                          std::uint32_t length, std::uint8_t* location, char** text);

// Deletes an object, the objects whose names start with a prefix
// ("prefix*") or every object of the group ("*") from `node`'s archive
// storage, or from the cache without a node (nothing when the cache is
// off). *count (may be null) receives the number deleted.
KovCS KovCSSM_Delete(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                     const char* pattern, std::int32_t* count);

// Copies `object` into `name` (kKovSMObjectNameSize bytes) without one
// trailing "$".
inline constexpr std::size_t kKovSMObjectNameSize = 12;
void KovCSSMP_ProcessObjName(const char* object, char* name);

#endif  // STORAGE_ZELCSSM_OBJECT_H_
