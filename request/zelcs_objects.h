// Request operations on stored objects and loads, without index rows
// (codes 87 to 90, 102, 107, 164). They run on the connection that serves
// the storage nodes given.

#ifndef REQUEST_ZELCS_OBJECTS_H_
#define REQUEST_ZELCS_OBJECTS_H_

#include "wire/zelxport_ops.h"

// Stores the data `data` supplies as object `object_name` in the places
// `tiers` names; `stored_size` receives its stored length.
KovCS KovCSP_SMStore(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovSMLocationFlags tiers, const char* object_name,
                     char in_comp_type, char store_comp_type, KovDateType date,
                     std::uint32_t* stored_size, KovCSGetDataFunc data);
// Reads `length` bytes (0: all) at `offset` of a stored object into `data`;
// `tiers` says where to look and comes back saying where it was found.
KovCS KovCSP_SMRetrieve(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                        KovStorageNode* secondary, KovSMLocationFlags* tiers,
                        const char* object_name, std::uint32_t offset, std::uint32_t length,
                        std::uint32_t option, KovCSDataCallback data);
// Deletes the stored objects of `load` from `node`, or from the cache when
// `node` is null.
KovCS KovCSP_SMUnLoad(KovServer* server, KovApplGroup* group, KovStorageNode* node, KovLoad* load);
// Where a document's stored object lies now: `status` receives the
// location byte and `text` a heap text the caller frees (or null).
KovCS KovCSP_SMQuery(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovSMLocationFlags flags, KovDoc* doc,
                     const char* object_name, std::uint32_t offset, std::uint32_t length,
                     char* status, char** text);
// One disk-cache maintenance pass over `groups`.
KovCS KovCSP_SMMaint(KovServer* server, KovApplGroupList* groups, std::int32_t check_groups,
                     KovSMMaintMask mask, KovDateType date, std::int32_t low_percent,
                     std::int32_t high_percent, std::int32_t stats_percent);
// Inserts a load row.
KovCS KovCS_LoadAdd(KovServer* server, KovLoad* load);

#endif  // REQUEST_ZELCS_OBJECTS_H_
