// The shared row access: filter texts, statement texts in traces, and the
// trace of a family's work, which names statements and keys but never a
// password or a filter value spliced into SQL.
#include "catalog/zelcatrow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zeltrace.h"
#include "tests/catalog/cattest.h"
#include "tests/db/faultshim.h"

namespace {

TEST(Filters, IdListsAndPatterns) {
    struct Case {
        const char* text;
        int rc;
        int is_pattern;
        std::vector<std::int32_t> ids;
        const char* pattern;
    } cases[] = {
        {"7", 0, 0, {7}, ""},
        {"7,8", 0, 0, {7, 8}, ""},
        {"7 , 80001 ,9", 0, 0, {7, 80001, 9}, ""},
        {"0", 0, 0, {0}, ""},
        {"2147483647", 0, 0, {2147483647}, ""},
        {"'A%'", 0, 1, {}, "A%"},
        {"''", 0, 1, {}, ""},
        {"'O''NEIL'", 0, 1, {}, "O'NEIL"},
        {"''''", 0, 1, {}, "'"},
        {"'a'' OR ''1''=''1'", 0, 1, {}, "a' OR '1'='1"},
        // Neither form.
        {"2147483648", 6, 0, {}, ""},
        {"7,", 6, 0, {}, ""},
        {"7 8", 6, 0, {}, ""},
        {"7)", 6, 0, {}, ""},
        {"-7", 6, 0, {}, ""},
        {" 7", 6, 0, {}, ""},
        {"'open", 6, 0, {}, ""},
        {"'a' OR 1=1", 6, 0, {}, ""},
        {"'a'--", 6, 0, {}, ""},
        {"name", 6, 0, {}, ""},
        {"", 6, 0, {}, ""},
    };
    for (const Case& c : cases) {
        KovCatFilter f;
        EXPECT_EQ(KovCAT_ParseFilter(c.text, &f), c.rc) << c.text;
        if (c.rc != 0) continue;
        EXPECT_EQ(f.is_pattern, c.is_pattern) << c.text;
        EXPECT_EQ(f.ids, c.ids) << c.text;
        EXPECT_EQ(f.pattern, c.pattern) << c.text;
    }
    KovCatFilter f;
    EXPECT_EQ(KovCAT_ParseFilter(nullptr, &f), 6);
    EXPECT_EQ(KovCAT_IdMarkers(1), " = ?");
    EXPECT_EQ(KovCAT_IdMarkers(3), " IN (?, ?, ?)");
}

TEST(Trace, LongStatementsAreShownOnlyUpTo255Characters) {
    std::string sql(255, 'x');
    EXPECT_EQ(std::string(KovDBP_SqlForTrace(sql.c_str())), sql);
    sql += 'x';
    EXPECT_EQ(std::string(KovDBP_SqlForTrace(sql.c_str())),
              "SQL statement too long for output.See database snapshot or CLI trace");
}

TEST(Trace, FamilyWorkIsTracedWithoutPasswords) {
    cattest::Catalog db("trace");
    const std::string path = db.dir + "/trace.log";
    ASSERT_EQ(KovTRACE_Init(path.c_str(), "FFFFFFFFFF", kKovTraceText, "cattest", 0, 0, 0), 0);
    KovUser u = cattest::User(3, "TRACED", "Tracy");
    std::strcpy(u.passwd, "SeCrEtHaSh");
    int add = db.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &u); });
    int dup = db.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &u); });
    int upd = db.Unit([&](KovServer* s) { return KovDB_UserUpdate(s, &u); });
    KovUser out{};
    int logon =
        db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "TRACED", nullptr, 2, &out); });
    KovTRACE_Term();
    EXPECT_EQ(add, 0);
    EXPECT_EQ(dup, 5);
    EXPECT_EQ(upd, 0);
    EXPECT_EQ(logon, 0);
    EXPECT_STREQ(out.passwd, "SeCrEtHaSh");

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    EXPECT_NE(trace.find("Adding new user (uid=3, userid=TRACED, name=Tracy) by user tester"),
              std::string::npos);
    EXPECT_NE(trace.find("Unable to execute.See CLI trace for more"), std::string::npos);
    EXPECT_NE(trace.find("KovDB_UserQuery"), std::string::npos);
    EXPECT_NE(trace.find("RC=5"), std::string::npos);
    EXPECT_EQ(trace.find("SeCrEtHaSh"), std::string::npos);
}

// Every family's statements go back to the driver whatever call fails,
// also when a query stops early and the unit of work ends.
TEST(RowAccess, HandlesAreFreedOnEveryWayOut) {
    using dbtest::FaultShim;
    cattest::Catalog db("rowfree");
    KovUser owner = cattest::User(1, "OWNER");
    KovGroup group = cattest::Group(80001, "GROUP", 1);
    KovUsrGrpId right{2, 1, {}};
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_UserAdd(s, &owner);
        if (rc == 0) rc = KovDB_GroupAdd(s, &group);
        if (rc == 0) rc = KovDB_UserAddToGroup(s, &owner, &group);
        if (rc == 0) rc = KovDB_UserGroupIdAdd(s, &right);
        return rc;
    }),
              0);
    KovUser u{};
    KovGroup g{};
    KovUsrGrpId r{};
    KovUser added = cattest::User(9, "ADDED");
    struct Operation {
        const char* name;
        std::function<int(KovServer*)> run;
    } operations[] = {
        {"user add", [&](KovServer* s) { return KovDB_UserAdd(s, &added); }},
        {"user update", [&](KovServer* s) { return KovDB_UserUpdate(s, &owner); }},
        {"user listing",
         [&](KovServer* s) {
             int rc = KovDB_UserQuery(s, nullptr, nullptr, 0, &u);
             while (rc == 0) rc = KovDB_UserQueryNext(s, &u);
             return rc;
         }},
        {"user listing stopped",
         [&](KovServer* s) { return KovDB_UserQuery(s, "1", "80001", 0, &u); }},
        {"logon read", [&](KovServer* s) { return KovDB_UserQuery(s, "OWNER", nullptr, 2, &u); }},
        {"groups of a user",
         [&](KovServer* s) { return KovDB_GroupQuery(s, nullptr, nullptr, 1, 0, &g); }},
        {"rights", [&](KovServer* s) { return KovDB_UserGroupIdQuery(s, 0, "IN (1, 5)", &r); }},
        {"right delete", [&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &right); }},
        {"user delete", [&](KovServer* s) { return KovDB_UserDelete(s, &owner); }},
    };
    const FaultShim::Entry entries[] = {
        FaultShim::kAlloc,      FaultShim::kPrepare, FaultShim::kBindParameter, FaultShim::kExecute,
        FaultShim::kExecDirect, FaultShim::kBindCol, FaultShim::kFetch,         FaultShim::kFree};
    for (const Operation& op : operations) {
        for (FaultShim::Entry entry : entries) {
            for (int nth : {1, 2, 3}) {
                FaultShim shim(db.ctx());
                shim.Fail(entry, nth, ZEL_SQL_ERROR);
                // The unit rolls back, so every case starts from the same rows.
                db.Unit([&](KovServer* s) {
                    int rc = op.run(s);
                    return rc != 0 ? rc : 6;
                });
                EXPECT_EQ(shim.Open(), 0) << op.name << ", entry " << entry << ", call " << nth;
            }
        }
    }
}

TEST(RowAccess, KeylessDeleteMakesNoStatement) {
    cattest::Catalog db("rowkeyless");
    dbtest::FaultShim shim(db.ctx());
    KovUsrGrpId neither{};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &neither); }), 6);
    EXPECT_EQ(shim.Calls(dbtest::FaultShim::kAlloc), 0);
}

}  // namespace
