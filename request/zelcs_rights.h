// Request operations on user and group administration rights (codes 117 to
// 120): which holder (a user or a group) may administer which user.

#ifndef REQUEST_ZELCS_RIGHTS_H_
#define REQUEST_ZELCS_RIGHTS_H_

#include "wire/zelxport_ops.h"

// Grants the holder (`holder_user` or `holder_group`, the other null)
// `perms` over `user`.
KovCS KovCS_UserGroupIdAdd(KovServer* server, KovUser* user, KovUser* holder_user,
                           KovGroup* holder_group, KovUsrGrpIdPerms perms);
// Removes rows by administered user, holder, or both (null: any).
KovCS KovCS_UserGroupIdDelete(KovServer* server, KovUser* user, KovUser* holder_user,
                              KovGroup* holder_group);
KovCS KovCS_UserGroupIdUpdate(KovServer* server, KovUser* user, KovUser* holder_user,
                              KovGroup* holder_group, KovUsrGrpIdPerms perms);
// Delivers each KovUsrGrpId row of the administered number `id` to `row`.
KovCS KovCS_UserGroupIdQuery(KovServer* server, KovId id, KovCSRowCallback row);
// Frees a row the query delivered; null is allowed. Hands back the pointer.
KovUsrGrpId* KovCS_UserGroupIdFree(KovUsrGrpId* right);

#endif  // REQUEST_ZELCS_RIGHTS_H_
