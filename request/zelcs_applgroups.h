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
// the fields and indexes are unchanged. No index definitions (count 0 and
// no array, as request 30 and a request 168 without any carry them) keeps
// the stored ones; the group's field rows end at its new field count.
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
// Expiry and segment maintenance of `group` by `mask` as of `date`
// (zelcs_agmaint.cpp). The work is done on the group as the catalogue
// holds it, with all its applications; only its id and owner link are
// taken from `group`.
KovCS KovCS_ApplGroupMaint(KovServer* server, KovApplGroup* group, KovApplGroupMaintMask mask,
                           KovDateType date);

// The passes of the maintenance, on this server, inside the caller's unit
// of work; `group` is the catalogue's record with the rights the
// maintenance acts with.
//
// Deletes the index rows of `group` whose expiry value lies up to `cutoff`
// (a day number), segment by segment, only those of the application whose
// alias is `alias` when it is given. 0, 8 without an expiry field (or an
// alias without an application field), 10 when a segment was not in the
// database (message 168), or the first failure.
KovCS KovCSP_DocApplExpire(KovServer* server, KovApplGroup* group, const char* alias,
                           KovDateType cutoff);
// Expires the loads of `group` (of application `aid`, or all with 0) that
// expire on or before `cutoff`: their index rows, then their stored objects
// on `set` (or the cache without one), then their load rows. A load whose
// name is not a load id is left alone and the result is then 6. 0 or the
// first failure.
KovCS KovCSP_LoadApplExpire(KovServer* server, KovApplGroup* group, KovAid aid, KovDateType cutoff,
                            KovStorageSet* set);
// The segment pass of `mask` (0x02 statistics, 0x04 re-import expiry, 0x08
// migration) as of `date`. 0 or the first failure.
KovCS KovCSP_ApplGroupDBMaint(KovServer* server, KovApplGroup* group, KovApplGroupMaintMask mask,
                              KovDateType date);
// The load pass's row callback: `data` is a KovCSP_LoadFindState. Counts
// the hit and, while no application is known, takes the one whose alias
// the hit carries in the application field. Always 1 (the hit is freed).
struct KovCSP_LoadFindState {
    const KovApplGroup* group;
    std::uint16_t appl_field;  // the field count when the group has none
    KovAid aid;
    std::int32_t hits;
};
int KovCSP_KovLoadFind(void* data, void* row);

#endif  // REQUEST_ZELCS_APPLGROUPS_H_
