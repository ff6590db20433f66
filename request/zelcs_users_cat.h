// The catalogue calls of the users, groups and administration-rights
// requests (zelcs_users.h, zelcs_groups.h, zelcs_rights.h) that the logon's
// table
// (KovCSLogonReads, zelcs_session.h) does not already carry.
//
// The catalogue sits above this layer and fills the table at start-up
// (KovDB_RegisterUsersCatalog in catalog/zelid_users.h); until then every
// local operation of the three families answers 6. Each call has the meaning
// of the catalogue function of catalog/zelid.h it stands for.

#ifndef REQUEST_ZELCS_USERS_CAT_H_
#define REQUEST_ZELCS_USERS_CAT_H_

#include "wire/zelserver.h"
#include "wire/zelxdrcs_users.h"

// How many permission tables hold rows of a user or group as their holder.
inline constexpr int kKovCSHolderTables = 9;

struct KovCSUsersCatalog {
    int (*user_add)(KovServer* server, const KovUser* user);
    int (*user_update)(KovServer* server, const KovUser* user);
    // The user's row and its memberships.
    int (*user_delete)(KovServer* server, const KovUser* user);
    // The next row of the user query opened with KovCSLogonReads::user_query.
    int (*user_query_next)(KovServer* server, KovUser* user);
    int (*group_add)(KovServer* server, const KovGroup* group);
    // Rewrites owner, name, description and update stamp of group->gid.
    int (*group_update)(KovServer* server, const KovGroup* group);
    // The group's row, its memberships and its ownership of other groups.
    int (*group_delete)(KovServer* server, const KovGroup* group);
    int (*user_add_to_group)(KovServer* server, const KovUser* user, const KovGroup* group);
    int (*user_delete_from_group)(KovServer* server, const KovUser* user, const KovGroup* group);
    int (*right_add)(KovServer* server, const KovUsrGrpId* right);
    int (*right_update)(KovServer* server, const KovUsrGrpId* right);
    // Deletes the rows matching the non-zero parts of (id, owner_id).
    int (*right_delete)(KovServer* server, const KovUsrGrpId* right);
    // Removes holder `id` from one permission table each, in this order:
    // cabinets, folders, per-holder folder fields, application groups,
    // per-holder application views, named queries, annotations,
    // printer-option sets, printers. 11 when the table held no row of it.
    int (*holder_delete[kKovCSHolderTables])(KovServer* server, KovId id);
    // 0 when holder `id` has a permission row on the cabinet, folder or
    // application group; 11 when not.
    int (*cabinet_holder)(KovServer* server, KovCid cid, KovId id);
    int (*folder_holder)(KovServer* server, KovFid fid, KovId id);
    int (*applgroup_holder)(KovServer* server, KovAgid agid, KovId id);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetUsersCatalog(const KovCSUsersCatalog* catalog);
// The installed table, or null.
const KovCSUsersCatalog* KovCSP_UsersCatalog();

#endif  // REQUEST_ZELCS_USERS_CAT_H_
