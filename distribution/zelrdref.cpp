// The reference checks as the request layer calls them (see zelrdref.h):
// the checks before an application group, a folder or a named query is
// deleted, each a request entry and a unit of work of its own; the
// clean-up after a user or group deletion, inside that deletion's unit of
// work; and their installation in the request layer's hooks.
//
// The statements are zelrdref_db's.

#include "distribution/zelrdref.h"

#include "db/zelsys.h"
#include "request/zelcs_applgroups_cat.h"
#include "request/zelcs_folders_int.h"
#include "request/zelcs_namedqueries.h"
#include "request/zelcs_users_int.h"
#include "server/zelcs_core.h"

namespace {

// The check before a deletion: 5 when installed and a report names the
// object, else 0, or the failure of the entry or of the unit of work. Its
// unit only reads, so it is committed whatever the check finds; the
// deletion opens its own afterwards.
int CheckBeforeDelete(KovServer* server, KovFid fid, KovAgid agid, const char* name) {
    int rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    rc = KovDB_Init(server);
    if (rc == 0) {
        int used = 11;
        if (KovCSP_IsRDInstalled(server))
            used = KovDB_RDCheck_IsUsedInReportDef(server, fid, agid, name);
        rc = KovDB_Term(server, 0);
        if (rc == 0 && used == 5) rc = 5;
    }
    return KovCS_Shutdown(server, rc);
}

}  // namespace

int RDApplGrpCallback(void* user_data, void* /*row*/) {
    if (user_data) *static_cast<int*>(user_data) = 1;
    return 1;
}

int KovRDP_RefConstApplGroupDelete(KovServer* server, KovAgid agid) {
    return CheckBeforeDelete(server, 0, agid, nullptr);
}

int KovRDP_RefConstFolderDelete(KovServer* server, KovFid fid) {
    return CheckBeforeDelete(server, fid, 0, nullptr);
}

int KovRDP_RefConstNamedQueryDelete(KovServer* server, KovId /*owner*/, KovFid fid,
                                    const char* name) {
    return CheckBeforeDelete(server, fid, 0, name);
}

int KovRDP_RefConstUserDeleteOrGroupDelete(KovServer* server, KovId id) {
    // A test that fails is a failure of the clean-up, not "not installed":
    // the deletion is rolled back rather than leaving rows that name the id.
    bool installed = false;
    const int rc = KovRDP_InstalledTest(server, &installed);
    if (rc != 0) return rc;
    return installed ? KovDB_RDUserGroupDeleteAll(server, id) : 0;
}

void KovCS_RDRegisterChecks() {
    KovCS_SetRDApplGroupCheck(KovRDP_RefConstApplGroupDelete);
    KovCS_SetRDFolderCheck(KovRDP_RefConstFolderDelete);
    KovCS_SetRDNamedQueryCheck(KovRDP_RefConstNamedQueryDelete);
    KovCS_SetRDIdCleanup(KovRDP_RefConstUserDeleteOrGroupDelete);
}
