// Request operations on users (codes 6 to 9, 116, 169, 171).

#ifndef REQUEST_ZELCS_USERS_H_
#define REQUEST_ZELCS_USERS_H_

#include "wire/zelxport_ops.h"

// Adds `user` (updated in place); `status` receives the password-rule
// result (0, 1 shorter than the minimum, 2 refused by the security exit).
KovCS KovCS_UserAdd(KovServer* server, KovUser* user, KovPasswdRC* status);

// Deletes the user named by `uid` and `userid` of the record.
KovCS KovCS_UserDelete(KovServer* server, KovUser* user);

// Updates `user` and, when `new_password` is not null, its password;
// `status` as for KovCS_UserAdd.
KovCS KovCS_UserUpdate(KovServer* server, KovUser* user, const char* new_password,
                       KovPasswdRC* status);

// Delivers each matching KovUser to `row`: users matching `user_cond`, of
// the group of `group_cond`, holding permission rows on application group
// `agid`, folder `fid` or cabinet `cid` when those are not 0.
KovCS KovCS_UserQuery(KovServer* server, const char* user_cond, const char* group_cond,
                      KovAgid agid, KovFid fid, KovCid cid, KovCSRowCallback row);

// The first free (mode 0) or highest used plus one (mode 1) user number
// (`is_user` 1) or group number (0).
KovCS KovCSP_UserGroupGetId(KovServer* server, std::int32_t is_user, std::int32_t mode,
                            KovId* number);
KovCS KovCS_UserGetId(KovServer* server, std::int32_t mode, KovId* number);
KovCS KovCS_GroupGetId(KovServer* server, std::int32_t mode, KovId* number);

// Frees a record the query delivered; null is allowed. Hands back the
// pointer.
KovUser* KovCS_UserFree(KovUser* user);

#endif  // REQUEST_ZELCS_USERS_H_
