// The catalogue calls that the application-group requests write with
// (zelcs_applgroups.h): groups, their permission rows and index
// definitions, and the rows a group delete takes with it (folder mappings,
// resource handles, applications and their view rows).
//
// The catalogue sits above this layer and fills the table at start-up,
// together with the reads of zelcs_bind.h (KovDB_RegisterApplGroupCatalog
// in catalog/zelag.h); until then every local change of a group answers 6.
// Each call has the meaning of the catalogue function it stands for
// (catalog/zelag.h, zelapp.h, zelres.h).
//
// Also here: the reference check of report distribution that a group
// delete asks first.

#ifndef REQUEST_ZELCS_APPLGROUPS_CAT_H_
#define REQUEST_ZELCS_APPLGROUPS_CAT_H_

#include <cstdint>

#include "wire/zelcs_results.h"
#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"

struct KovCSApplGroupWrites {
    // Groups: KovDB_GetNextAgid, KovDB_ApplGroupAdd, ...Update, ...Delete.
    int (*next_agid)(KovServer* server, KovAgid* agid);
    int (*applgroup_add)(KovServer* server, const KovApplGroup* group);
    int (*applgroup_update)(KovServer* server, const KovApplGroup* group, const KovApplGroup* old);
    int (*applgroup_delete)(KovServer* server, KovAgid agid);
    // Permission rows: KovDB_ApplGroupIdAdd, ...Update, ...Delete, ...Query,
    // ...QueryNext.
    int (*id_add)(KovServer* server, KovAgid agid, KovId id, const KovIdApplGroup* perms);
    int (*id_update)(KovServer* server, KovAgid agid, KovId id, const KovIdApplGroup* perms);
    int (*id_delete)(KovServer* server, KovAgid agid, KovId id);
    int (*id_query)(KovServer* server, KovAgid agid, KovIdApplGroup* perms);
    int (*id_query_next)(KovServer* server, KovIdApplGroup* perms);
    // Index definitions: KovDB_ApplGroupIndexAdd, ...Delete, ...GetInfo.
    int (*index_add)(KovServer* server, KovAgid agid, std::uint16_t count,
                     const KovApplGroupIndex* indexes);
    int (*index_delete)(KovServer* server, KovAgid agid);
    int (*index_get_info)(KovServer* server, KovAgid agid, std::uint16_t* count,
                          KovApplGroupIndex** indexes);
    // What a group delete removes besides its own rows:
    // KovDB_FolderApplGroupDelete, KovDB_ResHandleDelete, KovDB_ApplDelete,
    // KovDB_ApplIdDelete.
    int (*folder_map_delete)(KovServer* server, KovAgid agid, KovFid fid, KovAid aid);
    int (*res_handle_delete)(KovServer* server, KovAgid agid, std::int32_t count,
                             const std::int32_t* rids);
    int (*appl_delete)(KovServer* server, KovAgid agid, KovAid aid);
    int (*appl_id_delete)(KovServer* server, KovAgid agid, KovAid aid, KovId id);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetApplGroupWrites(const KovCSApplGroupWrites* writes);
// The installed table, or null.
const KovCSApplGroupWrites* KovCSP_ApplGroupWrites();

// The reference check of report distribution before a group is deleted: 5
// when a distribution definition uses group `agid`, 0 when none does or
// report distribution is not installed (it installs its check with
// KovCS_SetRDApplGroupCheck); another answer is a failure of the check.
// The delete goes ahead only on 0. Runs its own unit of work.
KovCS KovCS_RDRefConst_ApplGroupDelete(KovServer* server, KovAgid agid);
void KovCS_SetRDApplGroupCheck(int (*check)(KovServer* server, KovAgid agid));

#endif  // REQUEST_ZELCS_APPLGROUPS_CAT_H_
