// Request operations on application groups, their permission rows, index
// definitions and maintenance (codes 28 to 37, 105, 152, 163, 167, 168,
// 170).

#ifndef REQUEST_ZELCS_APPLGROUPS_H_
#define REQUEST_ZELCS_APPLGROUPS_H_

#include "wire/zelxport_ops.h"

// Adds `group` on storage set `sid` with `index_count` index definitions;
// its new `agid`, `agid_name`, updater and update time are written back.
KovCS KovCS_ApplGroupAdd(KovServer* server, KovApplGroup* group, KovSid sid,
                         std::uint16_t index_count, KovApplGroupIndex* indexes);
KovCS KovCS_ApplGroupDelete(KovServer* server, KovApplGroup* group);
// Updates `group`; `force` non-zero changes every segment table even when
// the fields and indexes are unchanged.
KovCS KovCS_ApplGroupUpdate(KovServer* server, KovApplGroup* group, KovSid sid,
                            std::uint16_t index_count, KovApplGroupIndex* indexes,
                            std::int32_t force);
// Delivers each group matching `name_cond` that `sec_ids` may use, with its
// applications, one KovApplGroup per call of `row`.
KovCS KovCS_ApplGroupQuery(KovServer* server, std::int32_t full, std::int32_t with_appls,
                           std::int32_t with_fields, const char* sec_ids, const char* name_cond,
                           const char* appl_cond, KovFid fid, KovCSRowCallback row);
KovCS KovCS_ApplGroupGetInfo(KovServer* server, KovAgid agid, const char* sec_ids,
                             KovApplGroup** group);
KovCS KovCS_ApplGroupIndexGetInfo(KovServer* server, KovApplGroup* group, std::uint16_t* count,
                                  KovApplGroupIndex** indexes);
KovCS KovCS_ApplGroupIdAdd(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup* row);
KovCS KovCS_ApplGroupIdDelete(KovServer* server, KovAgid agid, KovId id);
KovCS KovCS_ApplGroupIdUpdate(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup* row);
KovCS KovCS_ApplGroupIdQuery(KovServer* server, KovAgid agid, KovCSRowCallback row);
KovCS KovCS_ApplGroupIdGetInfo(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup** row);
// Releases a group, a permission row or index definitions that the
// operations above handed out (null is allowed); the first two hand back
// the pointer they were given.
KovApplGroup* KovCS_ApplGroupFree(KovApplGroup* group);
KovIdApplGroup* KovCS_ApplGroupIdFree(KovIdApplGroup* row);
void KovCS_ApplGroupIndexFree(std::uint16_t count, KovApplGroupIndex* indexes);
// Expiry and segment maintenance of `group` by `mask` as of `date`.
KovCS KovCS_ApplGroupMaint(KovServer* server, KovApplGroup* group, KovApplGroupMaintMask mask,
                           KovDateType date);

#endif  // REQUEST_ZELCS_APPLGROUPS_H_
