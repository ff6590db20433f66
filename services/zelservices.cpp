// The one list of services the layers are handed at start-up
// (zelservices.h).

#include "services/zelservices.h"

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
#include "content/zelsrch.h"
#include "distribution/zelrdref.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_resources.h"
#include "request/zelcs_storage.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_print.h"

void KovSVCS_RegisterLayers() {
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
}
