// The reference checks of report distribution on a local connection
// against a real catalogue: what the checks before a group, folder or
// named-query deletion answer with and without the "System Report
// Distribution" group, whoever the caller is; what a user deletion removes
// from bundles, distributions, recipient rows and execution rows, and that
// a failing clean-up keeps the user; and the id-list read and notification
// reset beneath them.

#include "distribution/zelrdref.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelfol.h"
#include "db/zeldbdef.h"
#include "distribution/zelrddb.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_applgroups_cat.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_folders_cat.h"
#include "request/zelcs_folders_int.h"
#include "request/zelcs_groups.h"
#include "request/zelcs_users.h"
#include "tests/request/idtest.h"

namespace zelrdref_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The application group and folder a report names in these tests.
constexpr KovAgid kAgid = 5001;
constexpr KovFid kFid = 7;

// Fixture that writes report, bundle and distribution rows straight into the catalogue tables with
// SQL, then runs the request-layer deletions and reads the tables back. ADMIN (uid 1) is logged
// on, and PLAIN (2) and OTHER (3) serve as the users to delete, notify or keep.
class RDRefs : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        KovDB_RegisterFolderCatalog();
        KovDB_RegisterApplGroupCatalog();
        // Installs the checks and the id clean-up that the deletions below depend on. The hook
        // setters take no server or fixture, so what is registered here would outlast the test;
        // TearDown sets the hooks back to null.
        KovCS_RDRegisterChecks();
        Put(1, "ADMIN", 0x4);
        Put(2, "PLAIN", 0);
        Put(3, "OTHER", 0);
        LogOn(1, "ADMIN", 0x4);
    }
    void TearDown() override {
        KovCS_SetRDApplGroupCheck(nullptr);
        KovCS_SetRDFolderCheck(nullptr);
        KovCS_SetRDIdCleanup(nullptr);
        KovCS_SetApplGroupWrites(nullptr);
        KovCS_SetApplGroupCatalog(nullptr);
        KovCS_SetFolderCatalog(nullptr);
        Requests::TearDown();
    }

    // A failed ASSERT here returns from this helper only. The test is marked as failed but carries
    // on, so later mismatches may just be the result of a row that was not inserted.
    void Sql(const std::string& sql) { ASSERT_EQ(cat_->Sql(sql), 0) << sql; }
    // The group whose existence means report distribution is installed;
    // nobody holds a permission row in it.
    void Install() {
        // The agid 5100 differs from 5001 and 5002, which the checks ask about, so the
        // installation row cannot be mistaken for a group under test.
        Sql("INSERT INTO ROOT.ZELAG (name, agid) VALUES ('System Report Distribution', 5100)");
    }
    // `nameq` is pasted into the statement between quotes, so it must not contain a quote itself.
    void Report(KovReptId rep_id, KovFid fid, KovAgid agid, const char* nameq) {
        Sql("INSERT INTO ROOT.ZELRDREPDT (rep_id, name, qtype, nameq, fid, agid) VALUES (" +
            std::to_string(rep_id) + ", 'R', 'N', '" + nameq + "', " + std::to_string(fid) + ", " +
            std::to_string(agid) + ")");
    }
    // Starts with notify 'Y' and type 9, so that a reset, which leaves 'D', id 0 and type 8, shows
    // in all three columns.
    void Bundle(KovBundId bun_id, KovId notify_id) {
        Sql("INSERT INTO ROOT.ZELRDBUNDT (bun_id, name, notify, notify_id, notify_type) VALUES (" +
            std::to_string(bun_id) + ", 'B', 'Y', " + std::to_string(notify_id) + ", 9)");
    }
    // A distribution notifying `notify_id`, in force, with `recipients`.
    void Dist(KovDistId dis_id, KovId notify_id, const std::vector<KovId>& recipients) {
        // The bundle id is fixed at 1, and no test inserts a bundle with that id, so bundle rows
        // and distributions stay independent here. Notify is 'Y' even when `notify_id` is 0.
        Sql("INSERT INTO ROOT.ZELRDDISDT (dis_id, bun_id, name, notify, notify_id, notify_type) "
            "VALUES (" +
            std::to_string(dis_id) + ", 1, 'D', 'Y', " + std::to_string(notify_id) + ", 9)");
        // No column names are given, so the values must follow the table's column order. The
        // closing 'E' is the state the tests read back; it becomes 'D' once the last recipient is
        // deleted.
        Sql("INSERT INTO ROOT.ZELRDSET VALUES (" + std::to_string(dis_id) +
            ", 1, 1700000000, 0, 'E')");
        for (const KovId rec : recipients)
            Sql("INSERT INTO ROOT.ZELRDDRM VALUES (" + std::to_string(dis_id) + ", " +
                std::to_string(rec) + ", 'E')");
    }
    // Values come back as text, which is why ids are compared with strings such as "10". `columns`
    // has to match the number of columns in the select list.
    Rows Get(const std::string& sql, int columns) { return cat_->Rows(sql, columns); }
    // The installed test, in a unit of work of its own.
    int Installed() {
        // Starts at -1 so that an answer that was never set cannot pass for 0, not installed. The
        // lambda returns 0 whatever the answer, which keeps the result of the unit apart from the
        // result of the test.
        int installed = -1;
        EXPECT_EQ(cat_->Unit([&](KovServer* s) {
            installed = KovCSP_IsRDInstalled(s);
            return 0;
        }),
                  0);
        return installed;
    }
    // Goes through the request rather than the catalogue call, because the clean-up of
    // distribution rows is hooked in at that level. It runs as whoever is logged on, which is
    // ADMIN unless the test changes it.
    KovCS DeleteUser(KovId uid, const char* userid) {
        KovUser user = cattest::User(uid, userid, userid);
        return KovCS_UserDelete(server(), &user);
    }
};

// The three checks before a deletion, through the request layer's hooks
// where it has them.
struct CheckCase {
    const char* what;
    KovAgid agid;  // not 0: the group check
    KovFid fid;    // else the folder check, or with `name` the named-query check
    const char* name;
    // Expected answer once the group exists: 5 when a report holds the reference, 0 when none
    // does. Without the group the expected answer is 0 for every case.
    int installed_rc;
};

// A nonzero `agid` wins, then a null `name` selects the folder check. The 1 passed to the
// named-query check is the uid SetUp logs on.
int RunCheck(KovServer* s, const CheckCase& c) {
    if (c.agid != 0) return KovCS_RDRefConst_ApplGroupDelete(s, c.agid);
    if (c.name == nullptr) return KovCS_RDRefConst_FolderDelete(s, c.fid);
    return KovRDP_RefConstNamedQueryDelete(s, 1, c.fid, c.name);
}

// Each hit is paired with a near miss. With the report on folder 7 and query Q, asking for Q in
// folder 8 or R in folder 7 must give 0, so folder and name have to match together.
const CheckCase kChecks[] = {
    {"group a report names", kAgid, 0, nullptr, 5},  {"another group", 5002, 0, nullptr, 0},
    {"folder a report names", 0, kFid, nullptr, 5},  {"another folder", 0, 8, nullptr, 0},
    {"named query a report names", 0, kFid, "Q", 5}, {"same name in another folder", 0, 8, "Q", 0},
    {"another name in the folder", 0, kFid, "R", 0},
};

TEST_F(RDRefs, WithoutTheGroupEveryCheckAnswersZeroAndUsersKeepTheirRows) {
    Report(1, kFid, kAgid, "Q");
    Bundle(20, 2);
    Dist(10, 2, {2});
    EXPECT_EQ(Installed(), 0);
    for (const CheckCase& c : kChecks) EXPECT_EQ(RunCheck(server(), c), 0) << c.what;

    ASSERT_EQ(DeleteUser(2, "PLAIN"), 0);
    // The recipient row still names user 2 although that user is now deleted: without the group
    // the clean-up leaves distribution data alone.
    EXPECT_EQ(Get("SELECT dis_id, rec_id FROM ROOT.ZELRDDRM", 2), (Rows{{"10", "2"}}));
    EXPECT_EQ(Get("SELECT notify, notify_id, notify_type FROM ROOT.ZELRDBUNDT", 3),
              (Rows{{"Y", "2", "9"}}));
    EXPECT_EQ(Get("SELECT state FROM ROOT.ZELRDSET", 1), (Rows{{"E"}}));
}

TEST_F(RDRefs, WithTheGroupAReportStopsTheDeletionOfWhatItNames) {
    Install();
    Report(1, kFid, kAgid, "Q");
    EXPECT_EQ(Installed(), 1);
    for (const CheckCase& c : kChecks) EXPECT_EQ(RunCheck(server(), c), c.installed_rc) << c.what;

    // Once the report is gone, so is the reference.
    ASSERT_EQ(cat_->Unit([](KovServer* s) { return KovDB_ReportDelete(s, 1); }), 0);
    // The group is still installed at this point, so the zeros come from the missing report and
    // not from the installation test.
    for (const CheckCase& c : kChecks) EXPECT_EQ(RunCheck(server(), c), 0) << c.what;
}

TEST_F(RDRefs, TheChecksRunForACallerWhoCannotSeeTheGroup) {
    Install();
    Report(1, kFid, kAgid, "Q");
    LogOn(3, "OTHER", 0);
    // Through the caller's own groups the installation is not visible ...
    int seen = 0;
    // The callback reports through this pointer by setting the int it refers to. It is cleared
    // after the query because `seen` is a local of this test.
    server()->row_user_data = &seen;
    EXPECT_EQ(KovCS_ApplGroupQuery(server(), 0, 0, 0, caller_.list, nullptr, nullptr, 0,
                                   RDApplGrpCallback),
              0);
    server()->row_user_data = nullptr;
    EXPECT_EQ(seen, 0);
    // ... and yet the references hold.
    EXPECT_EQ(KovCS_RDRefConst_ApplGroupDelete(server(), kAgid), 5);
    EXPECT_EQ(KovCS_RDRefConst_FolderDelete(server(), kFid), 5);
    EXPECT_EQ(KovRDP_RefConstNamedQueryDelete(server(), 3, kFid, "Q"), 5);
}

TEST_F(RDRefs, TheGroupCallbackFlagsARowAndLetsItBeFreed) {
    int seen = 0;
    EXPECT_EQ(RDApplGrpCallback(&seen, nullptr), 1);
    EXPECT_EQ(seen, 1);
    // Null user data is accepted: there is nothing to flag, and the return value is the same.
    EXPECT_EQ(RDApplGrpCallback(nullptr, nullptr), 1);
}

TEST_F(RDRefs, TheCheckOfReportRowsByWhatIsGiven) {
    Report(1, kFid, kAgid, "Q");
    struct Case {
        KovFid fid;
        KovAgid agid;
        const char* name;
        int rc;
    };
    // 5 means a report row matched and 11 that none did. A null and an empty name both count as
    // not given, and with nothing given the answer is 11. An agid that matches is enough even
    // beside folder 8 or name R, which fit no report, while a folder and a name must both match.
    const Case cases[] = {
        {0, 0, nullptr, 11},
        {0, 0, "", 11},
        {0, 0, "Q", 5},
        {0, 0, "R", 11},
        {kFid, 0, "", 5},
        {0, kAgid, "R", 5},
        {8, kAgid, nullptr, 5},
        {8, 0, nullptr, 11},
        // The name is bound: a quote in it is a character like any other.
        {kFid, 0, "Q' OR 'x' = 'x", 11},
    };
    for (const Case& c : cases) {
        int rc = -1;
        // The answer leaves through `rc` and the lambda returns 0, so a 5 or 11 is not taken for a
        // failed unit of work.
        cat_->Unit([&](KovServer* s) {
            rc = KovDB_RDCheck_IsUsedInReportDef(s, c.fid, c.agid, c.name);
            return 0;
        });
        EXPECT_EQ(rc, c.rc) << c.fid << "/" << c.agid << "/" << (c.name ? c.name : "null");
    }
}

TEST_F(RDRefs, DeletingTheOnlyRecipientStopsItsDistributionOneOfTwoLeavesIt) {
    Install();
    // Notify id 0 keeps the notification reset out of this test. Deleting user 2 leaves
    // distribution 10 with no recipient, so its state turns to 'D', while 11 still has user 3 and
    // stays 'E'.
    Dist(10, 0, {2});
    Dist(11, 0, {2, 3});
    // The caller holds no row in the installation group.
    ASSERT_EQ(DeleteUser(2, "PLAIN"), 0);
    EXPECT_EQ(Get("SELECT dis_id, state FROM ROOT.ZELRDSET ORDER BY dis_id", 2),
              (Rows{{"10", "D"}, {"11", "E"}}));
    EXPECT_EQ(Get("SELECT dis_id, rec_id FROM ROOT.ZELRDDRM", 2), (Rows{{"11", "3"}}));
}

TEST_F(RDRefs, AUserNotifiedByTwoBundlesAndADistributionIsResetInAllThree) {
    Install();
    Bundle(20, 2);
    Bundle(21, 2);
    // Bundle 22 and distribution 31 notify user 3 and must come through unchanged, which shows
    // that the reset picks rows by the deleted id.
    Bundle(22, 3);
    Dist(30, 2, {});
    Dist(31, 3, {});
    ASSERT_EQ(DeleteUser(2, "PLAIN"), 0);
    EXPECT_EQ(Get("SELECT bun_id, notify, notify_id, notify_type FROM ROOT.ZELRDBUNDT "
                  "ORDER BY bun_id",
                  4),
              (Rows{{"20", "D", "0", "8"}, {"21", "D", "0", "8"}, {"22", "Y", "3", "9"}}));
    EXPECT_EQ(Get("SELECT dis_id, notify, notify_id, notify_type FROM ROOT.ZELRDDISDT "
                  "ORDER BY dis_id",
                  4),
              (Rows{{"30", "D", "0", "8"}, {"31", "Y", "3", "9"}}));
}

TEST_F(RDRefs, ADeletedGroupIsRemovedFromTheDefinitionsAsAUserIs) {
    Install();
    ASSERT_EQ(cat_->Unit([](KovServer* s) {
        const KovGroup g = cattest::Group(80001, "READERS", 1);
        return KovDB_GroupAdd(s, &g);
    }),
              0);
    // The group appears in each role: notified by a bundle, notified by a distribution, sole
    // recipient of 10 and one of two recipients of 11.
    Bundle(20, 80001);
    Dist(10, 80001, {80001});
    Dist(11, 0, {80001, 3});
    KovGroup g = cattest::Group(80001, "READERS", 1);
    ASSERT_EQ(KovCS_GroupDelete(server(), &g), 0);
    EXPECT_EQ(Get("SELECT notify, notify_id, notify_type FROM ROOT.ZELRDBUNDT", 3),
              (Rows{{"D", "0", "8"}}));
    // Distribution 11 keeps its 'Y' because its notify id was 0 and never named the group.
    EXPECT_EQ(Get("SELECT dis_id, notify, notify_id FROM ROOT.ZELRDDISDT ORDER BY dis_id", 3),
              (Rows{{"10", "D", "0"}, {"11", "Y", "0"}}));
    EXPECT_EQ(Get("SELECT dis_id, state FROM ROOT.ZELRDSET ORDER BY dis_id", 2),
              (Rows{{"10", "D"}, {"11", "E"}}));
    EXPECT_EQ(Get("SELECT dis_id, rec_id FROM ROOT.ZELRDDRM", 2), (Rows{{"11", "3"}}));
}

// A clean-up that fails, by the table it cannot use.
class RDRefCleanUpFailures : public RDRefs, public ::testing::WithParamInterface<const char*> {};

TEST_P(RDRefCleanUpFailures, RollTheUserDeletionBack) {
    Install();
    Bundle(20, 2);
    Dist(10, 0, {2});
    // Dropped only after the rows are in place, since Install and Dist write to these two tables.
    // The tables read below are not among those dropped.
    Sql(std::string("DROP TABLE ROOT.") + GetParam());
    EXPECT_NE(DeleteUser(2, "PLAIN"), 0);
    EXPECT_EQ(Get("SELECT uid FROM ROOT.ZELUSER WHERE uid = 2", 1), (Rows{{"2"}}));
    // In the ZELRDSET case the bundle had already been reset when the clean-up failed, so finding
    // 'Y' and 2 again shows that the earlier steps are undone along with the deletion.
    EXPECT_EQ(Get("SELECT notify, notify_id FROM ROOT.ZELRDBUNDT", 2), (Rows{{"Y", "2"}}));
    EXPECT_EQ(Get("SELECT dis_id, rec_id FROM ROOT.ZELRDDRM", 2), (Rows{{"10", "2"}}));
}

// Without the groups' table the installed test fails; without the
// execution table the last step does, after the bundle was reset.
INSTANTIATE_TEST_SUITE_P(Tables, RDRefCleanUpFailures, ::testing::Values("ZELAG", "ZELRDSET"));

TEST_F(RDRefs, TheIdListReadStopsAtTheCountOrTheRows) {
    Dist(10, 0, {2, 3, 4});
    const std::string sql = "SELECT rec_id FROM ROOT.ZELRDDRM WHERE dis_id = ? ORDER BY rec_id";
    const std::int32_t dis = 10;
    const KovDBParam key[] = {KovDBParam::Int(&dis)};
    struct Case {
        int count;
        std::vector<std::int32_t> ids;
    };
    // Three rows exist. A count of 2 stops the read early at {2, 3}; a count of 5 runs out of
    // rows, fills 3 and leaves the last two slots at their initial 0.
    for (const Case& c : {Case{2, {2, 3}}, Case{3, {2, 3, 4}}, Case{5, {2, 3, 4, 0, 0}}}) {
        std::vector<std::int32_t> ids(static_cast<std::size_t>(c.count), 0);
        int filled = -1;
        EXPECT_EQ(cat_->Unit([&](KovServer* s) {
            return KovDBP_GetIDFromTableUsingQueryStr(s, sql, key, c.count, ids.data(), &filled);
        }),
                  0);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(filled, std::min(c.count, 3));
    }
    // A null output array is refused with 9, and `filled` is still written, going from -1 to 0.
    int filled = -1;
    EXPECT_EQ(cat_->Unit([&](KovServer* s) {
        return KovDBP_GetIDFromTableUsingQueryStr(s, sql, key, 3, nullptr, &filled);
    }),
              9);
    EXPECT_EQ(filled, 0);
    std::int32_t one = 0;
    // A statement that cannot run must surface as an error and not as an empty list. Only a
    // nonzero result is required, not a particular code.
    EXPECT_NE(cat_->Unit([&](KovServer* s) {
        return KovDBP_GetIDFromTableUsingQueryStr(s, "SELECT missing FROM ROOT.ZELRDDRM", {}, 1,
                                                  &one);
    }),
              0);
}

TEST_F(RDRefs, TheNotificationResetNeedsOneIdAndItsRow) {
    Bundle(20, 2);
    Dist(30, 2, {});
    const auto reset = [&](KovBundId bun, KovDistId dis) {
        return cat_->Unit([&](KovServer* s) { return KovDBP_ResetUserNotifyInfo(s, bun, dis); });
    };
    // Neither id given answers 8; an id without a row answers 11. These calls come first, while
    // both rows still hold their starting values.
    EXPECT_EQ(reset(0, 0), 8);
    EXPECT_EQ(reset(21, 0), 11);
    EXPECT_EQ(reset(0, 31), 11);
    EXPECT_EQ(reset(20, 0), 0);
    EXPECT_EQ(Get("SELECT notify, notify_id, notify_type FROM ROOT.ZELRDBUNDT", 3),
              (Rows{{"D", "0", "8"}}));
    // The distribution notifies the same user 2 yet stays as it was: the reset works on the row of
    // the given id, not on the user.
    EXPECT_EQ(Get("SELECT notify, notify_id FROM ROOT.ZELRDDISDT", 2), (Rows{{"Y", "2"}}));
    EXPECT_EQ(reset(0, 30), 0);
    EXPECT_EQ(Get("SELECT notify, notify_id, notify_type FROM ROOT.ZELRDDISDT", 3),
              (Rows{{"D", "0", "8"}}));
}

}  // namespace
}  // namespace zelrdref_test
