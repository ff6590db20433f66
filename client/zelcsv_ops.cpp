// The client library's operation table (zelcsv_ops.h): the request layer's
// operations, made once, or a test's table; and the services a local
// session needs in-process, installed once.
//
// The list of local services is the server program's own list of what it
// hands the layers at its start (programs/zelsockd), less what only a
// server runs (the dispatcher's hooks): a local session runs the same
// request operations against the same catalogue as a server.

#include "client/zelcsv_ops.h"

#include <atomic>
#include <mutex>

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
#include "request/zelcs.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_print.h"
#include "wire/zelxport_client.h"

namespace {

std::atomic<const CsOpTable*> g_table{nullptr};

}  // namespace

const CsOpTable& CsRealOps() {
    static const CsOpTable table = [] {
        CsOpTable t{};
        KovCS_RegisterOps(&t.req);
        t.login = KovCS_ServerLogin;
        t.unified_login = KovCS_ServerUnifiedLogin;
        t.group_query_special = KovCS_GroupQuerySpecial;
        t.server_timeout = KovCS_ServerTimeout;
        t.close = KovXPORT_ClientClose;
        return t;
    }();
    return table;
}

const CsOpTable& CsOps() {
    const CsOpTable* t = g_table.load(std::memory_order_acquire);
    return t != nullptr ? *t : CsRealOps();
}

void CsSetOps(const CsOpTable* table) {
    g_table.store(table, std::memory_order_release);
}

void CsRegisterLocalServices() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The request operations' own tables (the operation bracket's
        // subsystems among them).
        (void)CsRealOps();
        KovDB_RegisterLogonReads();
        KovDB_RegisterStorageCatalog();
        KovDB_RegisterApplGroupCatalog();
        KovDB_RegisterUsersCatalog();
        KovDB_RegisterFolderCatalog();
        KovDB_RegisterNamedQueriesCatalog();
        KovDB_RegisterPrinterCatalog();
        KovDB_RegisterCabinetCatalog();
        KovDB_RegisterApplCatalog();
        KovDB_RegisterResourceCatalog();
        KovCS_RDRegisterChecks();
        KovCS_SetTextSearch(KovSRCH_Search);
        static const KovCSSMRequestCalls storage_requests = {
            KovCS_StorageSetGetInfo, KovCS_StorageSetFree, KovCSP_SSetNodeServer, KovCSP_ResGet};
        KovCSSM_SetRequestCalls(&storage_requests);
        static const KovCSSMPrintCalls print_calls = {KovSRCH_Search,
                                                      KovSRCH_Extract,
                                                      KovCS_ResHandleGetInfo,
                                                      KovCS_ResHandleFree,
                                                      KovCS_DocGetLargeObject,
                                                      KovCS_LargeObjectFree,
                                                      KovCS_DocHandleSegmentInfo};
        KovCSSM_SetPrintCalls(&print_calls);
    });
}
