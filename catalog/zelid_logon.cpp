// The catalogue's reads for the logon (see zelid_logon.h).

#include "catalog/zelid_logon.h"

#include "catalog/zelag.h"
#include "catalog/zelid.h"
#include "request/zelcs_session.h"

// Fills one table of function pointers with the catalogue's reads and hands its address to the
// request layer; the table is static, so that address stays valid after the function returns.
void KovDB_RegisterLogonReads() {
    static const KovCSLogonReads reads = {
        .user_query = KovDB_UserQuery,
        .user_check = KovDB_UserCheckRead,
        .group_query = KovDB_GroupQuery,
        .group_query_next = KovDB_GroupQueryNext,
        .user_group_id_query = KovDB_UserGroupIdQuery,
        .user_group_id_query_next = KovDB_UserGroupIdQueryNext,
        .next_ag_load_id = KovDB_GetNextAgLoadId,
    };
    KovCS_SetLogonReads(&reads);
}
