// The reference checks of report distribution in the real server program
// over TCP/IP: once the "System Report Distribution" group exists, an
// application group that a report names cannot be deleted until the report
// is gone, and deleting a user who receives a distribution removes its
// recipient rows and stops the distribution it alone received.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "catalog/zelid.h"
#include "db/zelstmt.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_session.h"
#include "request/zelcs_users.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelrdref_test {

namespace {

using zele2e::ReadFile;

// Two users beside the administrator: one a report goes to, and another.
int Seed(KovServer* s) {
    KovUser a = zele2e::MakeUser(41, "recip", "pw41");
    KovUser b = zele2e::MakeUser(42, "other", "pw42");
    int rc = KovDB_UserAdd(s, &a);
    if (rc == 0) rc = KovDB_UserAdd(s, &b);
    return rc;
}

class RDRefsOverTcp : public zele2e::AdminOnSeededServer<Seed> {};

// A group record named `name` with one field and no rights for everybody.
struct Record {
    explicit Record(const char* name) {
        std::strcpy(field.name, "rdate");
        field.type = 'D';
        field.mask = 0x1;
        std::strcpy(g.name, name);
        g.ann_type = 'N';
        g.db_seg = 'N';
        g.field_count = 1;
        g.fields = &field;
    }
    KovFieldFixedInfo field{};
    KovApplGroup g{};
};

// Runs `sql` on the instance's database.
void Sql(const zele2e::Server& s, const std::string& sql) {
    zele2e::ChangeCatalog(s, [&](KovServer* db) {
        KovDBStmt st(db, "zelrdref_test", "Sql");
        int rc = st.Alloc();
        if (rc == 0) rc = st.ExecDirect(sql);
        return st.Close(rc);
    });
}

// The first column of the rows of `sql`, as one text of "value;" items.
std::string Values(const zele2e::Server& s, const std::string& sql) {
    std::string out;
    zele2e::ChangeCatalog(s, [&](KovServer* db) {
        KovDBStmt st(db, "zelrdref_test", "Values");
        char value[64] = {};
        ZelSQLLEN indicator = 0;
        int rc = st.Alloc();
        if (rc == 0) rc = st.ExecDirect(sql);
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, value, sizeof value, &indicator);
        while (rc == 0 && (rc = st.Fetch()) == 0) out += std::string(value) + ";";
        return st.Close(rc == 11 ? 0 : rc);
    });
    return out;
}

TEST_F(RDRefsOverTcp, AGroupAReportNamesStaysAndARecipientUserTakesItsRowsAlong) {
    KovServer* s = &admin_.server;

    Record installed("System Report Distribution");
    Record loans("Loans");
    ASSERT_EQ(KovCS_ApplGroupAdd(s, &installed.g, 0, 0, nullptr), 0);
    ASSERT_EQ(KovCS_ApplGroupAdd(s, &loans.g, 0, 0, nullptr), 0);
    const std::string agid = std::to_string(loans.g.agid);
    Sql(inst_,
        "INSERT INTO ZELRDREPDT (rep_id, name, qtype, nameq, fid, agid) VALUES (1, 'R', "
        "'A', '', 0, " +
            agid + ")");
    // Distribution 10 goes to user 41 alone, 11 to both users.
    for (const char* sql : {
             "INSERT INTO ZELRDSET VALUES (10, 1, 1700000000, 0, 'E')",
             "INSERT INTO ZELRDSET VALUES (11, 1, 1700000000, 0, 'E')",
             "INSERT INTO ZELRDDRM VALUES (10, 41, 'E')",
             "INSERT INTO ZELRDDRM VALUES (11, 41, 'E')",
             "INSERT INTO ZELRDDRM VALUES (11, 42, 'E')",
         })
        Sql(inst_, sql);

    // Request 29 for the group the report names: 5, and the group stays.
    EXPECT_EQ(KovCS_ApplGroupDelete(s, &loans.g), kKovCSExists);
    EXPECT_EQ(Values(inst_, "SELECT name FROM ZELAG WHERE agid = " + agid), "Loans;");
    Sql(inst_, "DELETE FROM ZELRDREPDT WHERE rep_id = 1");
    EXPECT_EQ(KovCS_ApplGroupDelete(s, &loans.g), 0);
    EXPECT_EQ(Values(inst_, "SELECT name FROM ZELAG WHERE agid = " + agid), "");

    // Request 7 deleting the recipient user.
    KovUser user{};
    user.uid = 41;
    std::strcpy(user.userid, "recip");
    ASSERT_EQ(KovCS_UserDelete(s, &user), 0);
    EXPECT_EQ(Values(inst_, "SELECT dis_id FROM ZELRDDRM WHERE rec_id = 41"), "");
    EXPECT_EQ(Values(inst_, "SELECT rec_id FROM ZELRDDRM"), "42;");
    EXPECT_EQ(Values(inst_, "SELECT state FROM ZELRDSET ORDER BY dis_id"), "D;E;");
}

}  // namespace
}  // namespace zelrdref_test
