// Requests a logged-on client can send that no client library would: the
// real zelsockd answers each with a result code and serves on.

#include <gtest/gtest.h>

#include <cstring>

#include "request/zelcs_system.h"
#include "tests/e2e/client_kit.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace zelhostile_test {

namespace {

using namespace zele2e;

class Hostile : public AdminOnServer {};

// Every record of a body may travel as absent; a request whose operation
// needs one is answered 8 before the operation runs.
TEST_F(Hostile, ARequestWithoutTheRecordItNeedsIsAnswered8) {
    // clang-format off
    constexpr KovXPortFunc kCodes[] = {
        XPORT_SNODE_ADD, XPORT_SNODE_DELETE, XPORT_SNODE_UPDATE,
        XPORT_SSET_ADD, XPORT_SSET_DELETE, XPORT_SSET_UPDATE,
        XPORT_DOC_DELETE, XPORT_DOC_DELETE1, XPORT_DOC_UPDATE, XPORT_DOC_UPDATE1,
        XPORT_DOC_LOAD, XPORT_DOC_LOAD1, XPORT_DOC_UNLOAD, XPORT_DOC_UNLOAD1,
        XPORT_DOC_QUERY, XPORT_DOC_QUERY1, XPORT_DOC_QUERY2, XPORT_DOC_QUERY3,
        XPORT_DOC_PRINTER_OPTIONS, XPORT_ANN_ADD, XPORT_ANN_DELETE, XPORT_ANN_UPDATE,
        XPORT_SYSTEM_UPDATE, XPORT_SM_STORE, XPORT_SM_RETRIEVE, XPORT_SM_RETRIEVE1,
        XPORT_SM_QUERY, XPORT_LOAD_ADD, XPORT_GET_LOAD_ID1,
    };
    // clang-format on
    KovServer* s = &admin_.server;
    for (const KovXPortFunc code : kCodes) {
        SCOPED_TRACE(code);
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        EXPECT_EQ(KovXPORT_ClientRequest(s, code, &args), kKovCSNotPossible);
    }
    // The connection and the server serve on.
    KovSystem* system = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(s, &system), 0);
    KovCS_SystemFree(system);
}

}  // namespace

}  // namespace zelhostile_test
