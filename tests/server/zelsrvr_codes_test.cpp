// The server's per-code answers (routing lists and worker classes) for all
// 184 codes and for codes outside them, against the recorded rows of
// xport_codes_before.h.
#include <gtest/gtest.h>

#include "server/zelsrvr_cancel.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_request.h"
#include "tests/wire/xport_codes_before.h"
#include "wire/zelxport_codes.h"

namespace zelsrvr_codes_test {

namespace {

using codeskit::Has;
using codeskit::kBefore;
using codeskit::WorkerOf;

TEST(ServerCodes, EveryCodeAsBefore) {
    for (const codeskit::Before& row : kBefore) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KovSERVP_IsPreLogonCall(row.code), Has(row, "pre") ? 1 : 0);
        EXPECT_EQ(KovSERVP_IsDBCall(row.code), Has(row, "db") ? 1 : 0);
        EXPECT_EQ(KovSERVP_IsSMCall(row.code), Has(row, "sm") ? 1 : 0);
        EXPECT_EQ(KovSERVP_WorkerClass(row.code), WorkerOf(row));
    }
}

// A code outside the table is database-bound and nothing else: a database
// server answers it as it answers any code without an operation.
TEST(ServerCodes, CodesOutsideTheTable) {
    for (int code : {-1, 184, 1000}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(KovSERVP_IsPreLogonCall(code), 0);
        EXPECT_EQ(KovSERVP_IsDBCall(code), 1);
        EXPECT_EQ(KovSERVP_IsSMCall(code), 0);
        EXPECT_EQ(KovSERVP_WorkerClass(code), 0);
    }
}

// After a request that may write to the database the write generation
// moves: every database-bound request but the plain reads, and every code
// outside the table.
TEST(ServerCodes, WhichRequestsMayWrite) {
    struct Case {
        int code;
        int may_write;
    };
    const Case cases[] = {
        {XPORT_VERSION, 0},
        {XPORT_SYSTEM_GET_INFO, 0},
        {XPORT_USER_QUERY, 0},
        {XPORT_GROUP_QUERY, 0},
        {XPORT_USER_DELETE, 1},
        {XPORT_USER_UPDATE, 1},
        {XPORT_GROUP_ADD_USER, 1},
        {XPORT_GROUP_DELETE_USER, 1},
        {XPORT_SERVER_LOGIN, 1},
        {XPORT_SYSTEM_UPDATE, 1},
        {184, 1},
        {-1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(KovSERVP_RequestMayWrite(c.code), c.may_write);
    }
}

// The write generation that the kept user checks follow moves after every
// request that may write, but for the distribution requests, document adds,
// searches, logons and logoffs, which never write a user, group, membership
// or rights row.
TEST(ServerCodes, WhichRequestsMayChangeCallers) {
    struct Case {
        int code;
        int may_write;
        int may_change;
    };
    const Case cases[] = {
        {XPORT_SYSTEM_GET_INFO, 0, 0},
        {XPORT_USER_QUERY, 0, 0},
        {XPORT_USER_DELETE, 1, 1},
        {XPORT_USER_UPDATE, 1, 1},
        {XPORT_GROUP_ADD_USER, 1, 1},
        {XPORT_GROUP_DELETE_USER, 1, 1},
        {XPORT_SERVER_LOGIN, 1, 0},
        {XPORT_SERVER_LOGOFF, 1, 0},
        {XPORT_SYSTEM_UPDATE, 1, 1},
        {XPORT_RD_BANNER_ADD, 1, 0},
        {XPORT_RD_DIST_UPDATE, 1, 0},
        {XPORT_RD_GET_ID, 1, 0},
        {XPORT_RD_BANNER_QUERY, 0, 0},
        {XPORT_RD_GET_RT_RECIPIENT, 0, 0},
        {XPORT_DOC_ADD, 1, 0},
        {XPORT_DOC_ADD1, 1, 0},
        {XPORT_DOC_ADD2, 1, 0},
        {XPORT_DOC_DELETE, 1, 1},
        {XPORT_DOC_QUERY, 1, 0},
        {XPORT_DOC_QUERY1, 1, 0},
        {XPORT_DOC_QUERY2, 1, 0},
        {XPORT_DOC_QUERY3, 1, 0},
        {XPORT_DOC_UPDATE, 1, 1},
        {XPORT_USER_ADD, 1, 1},
        {XPORT_GROUP_UPDATE, 1, 1},
        {XPORT_USER_GROUP_ID_ADD, 1, 1},
        {XPORT_USER_GROUP_ID_DELETE, 1, 1},
        {XPORT_USER_GROUP_ID_UPDATE, 1, 1},
        {184, 1, 1},
        {-1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(KovSERVP_RequestMayWrite(c.code), c.may_write);
        EXPECT_EQ(KovSERVP_RequestMayChangeCallers(c.code), c.may_change);
    }
}

}  // namespace
}  // namespace zelsrvr_codes_test
