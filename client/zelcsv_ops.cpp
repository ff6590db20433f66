// The client library's operation table (zelcsv_ops.h): the request layer's
// operations, made once, or a test's table; and the services a local
// session needs in-process, installed once.
//
// The local services are the list the server program hands the layers at
// its start (services/zelservices.h): a local session runs the same request
// operations against the same catalogue as a server.

#include "client/zelcsv_ops.h"

#include <atomic>
#include <mutex>

#include "request/zelcs.h"
#include "server/zelmsg.h"
#include "services/zelservices.h"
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
        t.close_transport = KovXPORT_ClientClose;
        t.doc_add_to_set = KovCS_DocAdd;
        t.doc_get = KovCS_DocGet;
        t.res_get = KovCS_ResGet;
        t.handle_msgv = KovCS_HandleMsgv;
        t.sm_retrieve_routed = KovCS_SMRetrieve;
        t.sm_query_routed = KovCS_SMQuery;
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
        KovSVCS_RegisterLayers();
    });
}
