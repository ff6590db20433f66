// Request operations on groups and memberships (codes 10 to 15, 172).

#ifndef REQUEST_ZELCS_GROUPS_H_
#define REQUEST_ZELCS_GROUPS_H_

#include "wire/zelxport_ops.h"

KovCS KovCS_GroupAdd(KovServer* server, KovGroup* group);
KovCS KovCS_GroupDelete(KovServer* server, KovGroup* group);
// Updates `group`; `owner` travels with the request unchanged.
KovCS KovCS_GroupUpdate(KovServer* server, KovGroup* group, KovId owner);
// Delivers each matching KovGroup to `row`; the selection arguments are
// those of KovCS_UserQuery with the roles of the two conditions swapped.
KovCS KovCS_GroupQuery(KovServer* server, const char* user_cond, const char* group_cond,
                       KovAgid agid, KovFid fid, KovCid cid, KovCSRowCallback row);
KovCS KovCS_GroupAddUser(KovServer* server, KovGroup* group, KovUser* user);
KovCS KovCS_GroupDeleteUser(KovServer* server, KovGroup* group, KovUser* user);

// Fills the group list and the printer list of each chained connection and
// then of `server` itself with the logged-on user's groups and the printers
// it may use (the lists are replaced). The first failure ends the walk; the
// lists of the connection that failed stay as they were.
KovCS KovCS_GroupQuerySpecial(KovServer* server);

#endif  // REQUEST_ZELCS_GROUPS_H_
