// zelsockd and zelobjd: the archive's library server and object server, one
// program under two names (zelobjd is a link to zelsockd).
//
//   zelsockd [NOSERVICE|START] [INSTANCE [zelsockd|zelobjd]]
//   zelsockd STOP [INSTANCE]
//
// The server runtime sits below the request operations, the parameter
// buffer and the database core; this program is where they meet. It hands
// the runtime the operation table and the other entry points of those
// layers, then runs the server (server/zelsrvmn.h).

#include <cstdlib>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelcab.h"
#include "catalog/zelfol.h"
#include "catalog/zelid_logon.h"
#include "catalog/zelid_users.h"
#include "catalog/zelnq_reqs.h"
#include "catalog/zelprt.h"
#include "catalog/zelres.h"
#include "catalog/zelsm.h"
#include "content/zelparms.h"
#include "content/zelsrch.h"
#include "db/zelsys.h"
#include "distribution/zelrdcs.h"
#include "distribution/zelrdref.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_resources.h"
#include "request/zelcs_storage.h"
#include "server/zelsrvmn.h"
#include "server/zelsrvr_start.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_print.h"

namespace {

// Print options in the order the fax-options exit fills them.
const KovCSXParmSetter kFaxSetters[kKovCSXFaxOptionCount] = {
    ParmsSetPrtOptionsRecipientAttn, ParmsSetPrtOptionsRecipientCompany,
    ParmsSetPrtOptionsRecipientFax,  ParmsSetPrtOptionsSenderFrom,
    ParmsSetPrtOptionsSenderCompany, ParmsSetPrtOptionsSenderTelephone,
    ParmsSetPrtOptionsSenderFax,     ParmsSetPrtOptionsSenderCoverpage,
};

// An exit's failure rolls the operation's unit of work back.
int Rollback(KovServer* server, int rc) {
    KovDB_Term(server, rc != 0 ? rc : 6);
    return rc != 0 ? rc : 6;
}

// The system parameters through the operation table, which holds the
// operation once its family is built.
KovCS SystemGet(KovServer* server, KovSystem** system) {
    const KovXportOps* ops = KovCS_ServerOps();
    *system = nullptr;
    return ops->system_get_info ? ops->system_get_info(server, system) : 8;
}

void SystemFree(KovSystem* system) {
    std::free(system);
}

void* ParmsStart(void* handle, int code_page) {
    return ParmsInit(handle, code_page);
}

// A connection thread gives back the retrieval pieces it kept, so an idle
// thread holds no more memory than it did before its first retrieval. (The
// catalogue answers the binding keeps belong to the process, keyed by the
// caller, and hold for a second at most.)
void ForgetConnection() {
    KovCSSMP_PieceStockRelease();
}

}  // namespace

int main(int argc, char** argv) {
    static const KovSERVHooks hooks = [] {
        KovSERVHooks h{};
        h.ops = KovCS_ServerOps();
        h.fax_setters = kFaxSetters;
        h.rollback = Rollback;
        h.system_get = SystemGet;
        h.system_free = SystemFree;
        h.parms_init = ParmsStart;
        h.connection_end = ForgetConnection;
        return h;
    }();
    KovSERV_SetHooks(&hooks);
    // Logons and the per-request user check read users and groups from the
    // catalogue.
    KovDB_RegisterLogonReads();
    // The storage-set requests read and change the catalogue's sets.
    KovDB_RegisterStorageCatalog();
    // Requests that echo groups, applications and nodes back are bound to
    // the catalogue's rows; segment work reads groups and their index
    // definitions from the catalogue.
    KovDB_RegisterApplGroupCatalog();
    // The users and administration-rights requests change users, their
    // rights and, when a user goes, every permission row it held.
    KovDB_RegisterUsersCatalog();
    // The folder and named-query requests read and change folders, their
    // mappings and their named queries.
    KovDB_RegisterFolderCatalog();
    KovDB_RegisterNamedQueriesCatalog();
    // The printer, printer-option and cabinet requests.
    KovDB_RegisterPrinterCatalog();
    KovDB_RegisterCabinetCatalog();
    // The application and resource requests.
    KovDB_RegisterApplCatalog();
    KovDB_RegisterResourceCatalog();
    // Groups, folders and ids that report distribution names are checked
    // and cleaned up on their deletion.
    KovCS_RDRegisterChecks();
    // The large-object search runs the content layer's text search.
    KovCS_SetTextSearch(KovSRCH_Search);
    // Storage management reads storage sets through the request layer, and
    // fetches a document's resource group there.
    static const KovCSSMRequestCalls storage_requests = {
        KovCS_StorageSetGetInfo, KovCS_StorageSetFree, KovCSP_SSetNodeServer, KovCSP_ResGet};
    KovCSSM_SetRequestCalls(&storage_requests);
    // Server print and bulk search search and cut pages with the content
    // layer, and read resource handles and take large objects apart
    // through the request layer.
    static const KovCSSMPrintCalls print_calls = {KovSRCH_Search,
                                                  KovSRCH_Extract,
                                                  KovCS_ResHandleGetInfo,
                                                  KovCS_ResHandleFree,
                                                  KovCS_DocGetLargeObject,
                                                  KovCS_LargeObjectFree,
                                                  KovCS_DocHandleSegmentInfo};
    KovCSSM_SetPrintCalls(&print_calls);
    return KovSERV_Main(argc, argv, nullptr, 0, 0);
}
