// The catalogue calls of the users, groups and administration-rights requests (see
// zelid_users.h). The permission tables' own delete and read functions take
// more keys than a holder; the adaptors below give each the holder alone.

#include "catalog/zelid_users.h"

#include <cstdlib>

#include "catalog/zelag.h"
#include "catalog/zelann.h"
#include "catalog/zelapp.h"
#include "catalog/zelcab.h"
#include "catalog/zelfol.h"
#include "catalog/zelid.h"
#include "catalog/zelnq.h"
#include "catalog/zelprt.h"
#include "request/zelcs_users_cat.h"

namespace {

// Adapts catalogue calls to two plain shapes: removing a holder's rows from one table, and looking
// up a holder's row for one object. The delete adaptors pass 0 or null for the other keys, so the
// holder's id alone selects the rows. The lookups read into a local record that is then dropped,
// and just the result code goes back. KovDB_RegisterUsersCatalog puts the adaptors and the direct
// catalogue calls into one static table and hands over its address.
int CabinetRows(KovServer* server, KovId id) {
    return KovDB_CabinetIdDelete(server, 0, id);
}
int FolderRows(KovServer* server, KovId id) {
    return KovDB_FolderIdDelete(server, 0, id);
}
int FolderFieldRows(KovServer* server, KovId id) {
    return KovDB_FolderIdFldsDelete(server, 0, id);
}
int ApplGroupRows(KovServer* server, KovId id) {
    return KovDB_ApplGroupIdDelete(server, 0, id);
}
int ApplViewRows(KovServer* server, KovId id) {
    return KovDB_ApplIdDelete(server, 0, 0, id);
}
// An id of 0 is refused with 6, as it leaves the delete without a key; another id removes the
// holder's queries in every folder.
int NamedQueryRows(KovServer* server, KovId id) {
    return KovDB_NamedQueryDelete(server, id, 0, nullptr);
}
int AnnotationRows(KovServer* server, KovId id) {
    return KovDB_AnnDelete(server, nullptr, 0, nullptr, nullptr, nullptr, nullptr, id, 0);
}
int PrinterOptionRows(KovServer* server, KovId id) {
    return KovDB_PrinterOptionsDelete(server, id, nullptr);
}
// Without a printer the id is the only key, and 0 counts as one: it selects the public rows of
// every printer.
int PrinterRows(KovServer* server, KovId id) {
    return KovDB_PrinterIdDelete(server, nullptr, id);
}

int CabinetHolder(KovServer* server, KovCid cid, KovId id) {
    KovIdCabinet entry{};
    return KovDB_CabinetIdGetInfo(server, cid, nullptr, id, &entry);
}
int FolderHolder(KovServer* server, KovFid fid, KovId id) {
    KovIdFolder perms{};
    return KovDB_FolderIdGetInfo(server, fid, nullptr, id, &perms);
}
int ApplGroupHolder(KovServer* server, KovAgid agid, KovId id) {
    KovIdApplGroup perms{};
    const int rc = KovDB_ApplGroupIdGetInfo(server, agid, nullptr, id, 0, &perms);
    // The lookup may leave an allocated text in q_restrict; as the record starts zeroed, the free
    // does nothing when there is none.
    std::free(perms.q_restrict);
    return rc;
}

}  // namespace

void KovDB_RegisterUsersCatalog() {
    static const KovCSUsersCatalog catalog = {
        .user_add = KovDB_UserAdd,
        .user_update = KovDB_UserUpdate,
        .user_delete = KovDB_UserDelete,
        .user_query_next = KovDB_UserQueryNext,
        .group_add = KovDB_GroupAdd,
        .group_update = KovDB_GroupUpdate,
        .group_delete = KovDB_GroupDelete,
        .user_add_to_group = KovDB_UserAddToGroup,
        .user_delete_from_group = KovDB_UserDeleteFromGroup,
        .right_add = KovDB_UserGroupIdAdd,
        .right_update = KovDB_UserGroupIdUpdate,
        .right_delete = KovDB_UserGroupIdDelete,
        .holder_delete = {CabinetRows, FolderRows, FolderFieldRows, ApplGroupRows, ApplViewRows,
                          NamedQueryRows, AnnotationRows, PrinterOptionRows, PrinterRows},
        .cabinet_holder = CabinetHolder,
        .folder_holder = FolderHolder,
        .applgroup_holder = ApplGroupHolder,
    };
    KovCS_SetUsersCatalog(&catalog);
}
