// Application-group maintenance on a local connection against a real
// catalogue and real segment tables: the load pass that fills in the
// application of loads, expiry by document, by load and by segment, the
// segment pass (re-import expiry, statistics, migration left alone), and
// who may ask for it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelsm.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "platform/zeldate.h"
#include "request/zelcs.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_objects.h"
#include "server/zelcsl.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "tests/request/docq_kit.h"
#include "tests/request/ledger_test.h"

namespace zelcs_agmaint_test {

namespace {

using docqkit::kSearchAgid;
using docqkit::Ledger;
using Rows = std::vector<std::vector<std::string>>;

// The removes the storage layer was asked for, as "pattern"; the answer it
// gives.
std::vector<std::string> g_removed;
// Returned by FakeRemove on each call: 0 lets an unload finish, another value stands for a storage
// node that could not remove the objects.
KovCS g_remove_answer = 0;

// Stands in for the object storage: it notes the name pattern, reports a count of 0 and hands back
// `g_remove_answer`, so a test can check which objects were asked for and can play a failure
// without a real storage node.
KovCS FakeRemove(KovServer*, KovApplGroup*, KovStorageNode*, const char* pattern,
                 std::int32_t* count) {
    g_removed.emplace_back(pattern);
    *count = 0;
    return g_remove_answer;
}

// Only the remove entry is filled. The other three are null, so a test that leads a pass to
// another storage operation needs a function there first.
const KovCSObjectStorage kFakeStorage = {nullptr, nullptr, nullptr, FakeRemove};

// Field mask bits of the ledger's day field: in the segment tables, the
// segment field, the expiry date field.
constexpr std::uint16_t kDayField = 0x1 | 0x4 | 0x10;

// Fixture of the maintenance tests. A test changes `group_`, stores it with Store, adds documents,
// load rows or segments, runs Maint and reads the result back from the catalogue, the segment
// tables and `log_`. Changes to `group_` made after Store do not reach the catalogue; a test then
// has to update the tables by SQL.
class ApplGroupMaint : public ledgertest::LedgerTest {
  protected:
    void SetUp() override {
        // The group is held back here because each test still sets retention, expiry type or field
        // masks; Store adds it later.
        Open("zelcs_agmaint", false);
        KovDB_RegisterStorageCatalog();
        ASSERT_EQ(KovCSL_LockInit(0, -1), 0);
        // These two are globals and outlive a test, so what the previous one left is cleared
        // before the storage hook is installed.
        g_removed.clear();
        g_remove_answer = 0;
        KovCS_SetObjectStorage(&kFakeStorage);
        group_.g.db_seg = 'M';
        // Turns DAY into the segment field and the expiry date field as well; the ledger itself
        // only marks it as stored in the segment tables.
        group_.g.fields[1].mask = kDayField;
        group_.g.fields[1].qual = 'D';
        group_.g.id_applgroup = {0, 0x1, 0x0F, 0x1, nullptr};
        // Open logged user 12 on. The same `user_` and `list_` objects are overwritten in place,
        // after Open, to make the caller user 1 with authority 0x4; PlainUser later takes that
        // authority away in the same manner.
        std::strcpy(server()->msg_info.user_id, "ADMIN");
        user_.user = 1;
        user_.authority = 0x4;
        std::strcpy(list_, "= 1");
    }
    void TearDown() override {
        // Takes back what SetUp installed outside the fixture. The base TearDown has to be called
        // by name, since this override replaces it, and it clears the connection's borrowed
        // pointers and the log hooks.
        KovCS_SetObjectStorage(nullptr);
        KovCSL_LockTerm();
        KovCS_SetStorageCatalog(nullptr);
        LedgerTest::TearDown();
    }

    // Stores the group as set up by the test, with its applications
    // (retention days `a1`, `a2`).
    void Store(std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
        // A retention of 0 means that the application has none of its own.
        group_.appls[0].db_exp_date = a1;
        group_.appls[1].db_exp_date = a2;
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_ApplGroupAdd(s, &group_.g);
            // The loop follows `appl_count`, not the size of `appls`, so a test that sets the
            // count to 1 stores just A1. The first failure skips the remaining steps and is
            // returned from the unit of work.
            for (std::uint16_t i = 0; rc == 0 && i < group_.g.appl_count; ++i)
                rc = KovDB_ApplAdd(s, kSearchAgid, &group_.appls[i]);
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 0, &group_.g.id_applgroup);
            return rc;
        }),
                  0);
    }
    static KovLoad LoadRecord(const char* name, KovDateType first, KovDateType last,
                              KovDateType exp = 0) {
        // Zeroed first, so `aid` is 0, the mark of a load whose application is not yet known and
        // which the load pass is to fill in.
        KovLoad load{};
        load.agid = kSearchAgid;
        load.pri_nid = 1;
        std::strcpy(load.name, name);
        load.first_date = first;
        load.last_date = last;
        load.exp_date = exp;
        return load;
    }
    // Loads `count` documents (days first, first + 1, ...) under load
    // `name`, each with the application value `app` (or A1 and A2 in
    // turn), and adds the load's row with expiry day `exp`.
    void Load(const char* name, int first, int count, const char* app = nullptr,
              KovDateType exp = 0) {
        // The entries alternate between A1 and A2, starting with A1. Their days start again after
        // 100 entries, so `last_date` below, first + count - 1, is right for up to 100 documents.
        docqkit::Load docs(name, first, count);
        for (docqkit::Entry& e : docs.entries) {
            // An Entry names its object after its day, so load 2FAA from day 6 would start with
            // "6FAA1". Here all documents of the load get the load's name plus "1", as in "2FAA1".
            // The list holds copies of each KovDoc, but their pointers lead to these same entries,
            // so the changes reach the load.
            std::snprintf(e.handle.doc_name, sizeof e.handle.doc_name, "%s1", name);
            if (app != nullptr) std::snprintf(e.app_text, sizeof e.app_text, "%s", app);
        }
        KovLoad load = LoadRecord(name, first, first + count - 1, exp);
        KovSegment seg{};
        std::uint32_t rows = 0;
        ASSERT_EQ(KovCS_DocLoad(server(), &group_.g, docs.list.data(), nullptr, &seg, &load, &rows),
                  0);
        // The row is built afresh instead of from `load`, which KovCS_DocLoad was given by
        // pointer. It thus starts with application 0 whatever that call does to its argument.
        AddLoadRow(LoadRecord(name, first, first + count - 1, exp));
    }
    void AddLoadRow(KovLoad load) {
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_LoadAdd(s, &load); }), 0);
    }
    // Adds segment `table` with the days `start` to `stop`, closed on day
    // `closed` (0: the open one), with `mask`.
    void Segment(const char* table, KovDateType start, KovDateType stop, KovDateType closed,
                 std::uint32_t mask = kKovSegPresent) {
        // The segment is added as present, then its mask and dates are written by SQL, so that the
        // state a test asks for stands whatever the add itself stored.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            KovSegment seg{};
            seg.agid = kSearchAgid;
            std::strcpy(seg.table_name, table);
            seg.start_date = start;
            seg.stop_date = stop;
            seg.closed_date = closed;
            seg.mask = kKovSegPresent;
            return KovDB_SegmentAdd(s, &group_.g, 0, nullptr, &seg);
        }),
                  0);
        Set(table, "mask = " + std::to_string(mask) + ", closed_date = " + std::to_string(closed) +
                       ", stop_date = " + std::to_string(stop));
    }
    // `what` is the whole SET list, so one call can change several columns, as in "last_stats = 5,
    // last_update = 10".
    void Set(const std::string& table, const std::string& what) {
        ASSERT_EQ(
            cat_->Sql("UPDATE ROOT.ZELSEG SET " + what + " WHERE table_name = '" + table + "'"), 0);
    }
    // Since only the id is sent, the pass has to take retention, expiry type and fields from the
    // catalogue. `date` plays the current day: with 100 and a retention of 90 days the cut-off is
    // day 10.
    KovCS Maint(KovApplGroupMaintMask mask, KovDateType date) {
        KovApplGroup sent{};  // the request carries the group's id
        sent.agid = kSearchAgid;
        return KovCS_ApplGroupMaint(server(), &sent, mask, date);
    }
    Rows Loads() {
        return cat_->Rows("SELECT name, aid FROM ROOT.ZELLOAD WHERE agid = 5002 ORDER BY name", 2);
    }
    Rows Segs() {
        return cat_->Rows(
            "SELECT table_name, mask FROM ROOT.ZELSEG WHERE agid = 5002 ORDER BY table_name", 2);
    }
    // Gives "none" if the query yields no row at all, which cannot be mistaken for a count of "0".
    std::string RowCount(const std::string& table, const std::string& where = "") {
        const Rows rows = cat_->Rows(
            "SELECT COUNT(*) FROM ROOT." + table + (where.empty() ? "" : " WHERE " + where), 1);
        return rows.empty() ? "none" : rows[0][0];
    }
    std::string Logged() const {
        std::string all;
        for (const std::string& text : log_.texts) all += text + "\n";
        return all;
    }
    // Counts messages that contain `what`, each once. The log is not emptied between runs, so
    // after a second Maint the number covers both.
    std::size_t Times(const std::string& what) const {
        std::size_t n = 0;
        for (const std::string& text : log_.texts)
            if (text.find(what) != std::string::npos) ++n;
        return n;
    }
    // Makes the caller a plain user (id 2) holding `id_perms` in the group,
    // or no row at all with 0.
    void PlainUser(std::uint16_t id_perms) {
        // Changes the caller in place. With 0 the function returns before adding a row, so the
        // group is left with the row for id 0 that Store wrote.
        user_.user = 2;
        user_.authority = 0;
        std::strcpy(list_, "= 2");
        if (id_perms == 0) return;
        const KovIdApplGroup row{2, id_perms, 0x1, 0x1, nullptr};
        ASSERT_EQ(
            cat_->Unit([&](KovServer* s) { return KovDB_ApplGroupIdAdd(s, kSearchAgid, 2, &row); }),
            0);
    }
};

// --- Load pass ------------------------------------------------------------------------

TEST_F(ApplGroupMaint, LoadsWhoseDocumentsCarryTheSecondAliasGetItsAid) {
    Store();
    Load("1FAA", 1, 5, "A2");
    Load("2FAA", 6, 5, "A2");
    Load("3FAA", 11, 5, "A2");
    // Confirms that the loads start without an application, so that the 2 seen afterwards comes
    // from the pass.
    ASSERT_EQ(Loads(), (Rows{{"1FAA", "0"}, {"2FAA", "0"}, {"3FAA", "0"}}));
    ASSERT_EQ(Maint(0x10, 100), 0) << Logged();
    EXPECT_EQ(Loads(), (Rows{{"1FAA", "2"}, {"2FAA", "2"}, {"3FAA", "2"}}));
    // Nothing left without an application: nothing changes.
    ASSERT_EQ(Maint(0x10, 100), 0);
    EXPECT_EQ(Loads(), (Rows{{"1FAA", "2"}, {"2FAA", "2"}, {"3FAA", "2"}}));
    EXPECT_EQ(Times("Unable to determine"), 0u) << Logged();
}

TEST_F(ApplGroupMaint, AGroupWithOneApplicationGivesItToEveryLoad) {
    // With a single application there is nothing to look up: these load rows have no documents and
    // still get aid 1. In a group of two, the next test shows, such a load stays at 0.
    group_.g.appl_count = 1;
    Store();
    AddLoadRow(LoadRecord("1FAA", 1, 5));
    AddLoadRow(LoadRecord("2FAA", 6, 9));
    ASSERT_EQ(Maint(0x10, 100), 0);
    EXPECT_EQ(Loads(), (Rows{{"1FAA", "1"}, {"2FAA", "1"}}));
}

TEST_F(ApplGroupMaint, ALoadWithoutDocumentsIsNamedAndThePassGoesOn) {
    Store();
    AddLoadRow(LoadRecord("1FAA", 1, 5));  // no documents
    Load("2FAA", 6, 5, "A1");
    ASSERT_EQ(Maint(0x10, 100), 0);
    EXPECT_EQ(Loads(), (Rows{{"1FAA", "0"}, {"2FAA", "1"}}));
    // The load id in the message holds, among others, the group 5002, the node 1, the name and the
    // first and last day, here 1 and 5.
    EXPECT_EQ(Times("Unable to determine application aid because no documents were found for "
                    "ApplGroupName(LEDGER) LoadId(5002-1-0-1FAA-1-5)"),
              1u)
        << Logged();
}

TEST_F(ApplGroupMaint, AnAliasOfNoApplicationStopsThePassWith8) {
    Store();
    // Documents are found here but their value fits neither alias. Unlike a load without
    // documents, this ends the pass, so 2FAA keeps 0 although its A1 could be resolved.
    Load("1FAA", 1, 5, "ZZ");
    Load("2FAA", 6, 5, "A1");
    EXPECT_EQ(Maint(0x10, 100), kKovCSNotPossible);
    EXPECT_EQ(Times("Unable to determine application aid for ApplGroupName(LEDGER) "
                    "LoadId(5002-1-0-1FAA-1-5)"),
              1u)
        << Logged();
    EXPECT_EQ(Loads(), (Rows{{"1FAA", "0"}, {"2FAA", "0"}})) << "the pass stopped at the first";
}

TEST_F(ApplGroupMaint, ALoadNameThatIsNoLoadIdNeverReachesTheSearch) {
    Store();
    // Rows planted with names that would change the search pattern.
    for (const char* name : {"1'A", "1%", "1_A", "", "1faa"}) AddLoadRow(LoadRecord(name, 1, 5));
    // These documents make the check meaningful: an empty name used as a prefix would match them
    // and its row would turn to 2. Instead the five planted names are reported as having no
    // documents and keep 0.
    Load("2FAA", 6, 5, "A2");
    ASSERT_EQ(Maint(0x10, 100), 0) << Logged();
    EXPECT_EQ(Times("Unable to determine application aid because no documents"), 5u) << Logged();
    const Rows loads = Loads();
    ASSERT_EQ(loads.size(), 6u);
    // Compared row by row on the name, so the check does not depend on how the database sorts
    // characters such as "%" and "_".
    for (const auto& row : loads) EXPECT_EQ(row[1], row[0] == "2FAA" ? "2" : "0") << row[0];
}

// Calls the search callback directly, without a catalogue. The state brings in the group and the
// index of the application field and carries out the aid found and the number of hits; aid 0 means
// that no application matched.
TEST(LoadFind, TakesTheFirstHitsApplicationAndCountsEveryHit) {
    Ledger group;
    struct Case {
        const char* what;
        const char* app;  // null: a hit without values
        KovAid aid;
    };
    const Case cases[] = {
        {"the second alias", "A2", 2},
        {"the first alias", "A1", 1},
        {"no application's alias", "ZZ", 0},
        {"no values", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        docqkit::Entry entry(c.app != nullptr ? c.app : "", 1, "n");
        // The Entry constructor copies its text and needs a real string, so the hit without values
        // is made by dropping the pointer afterwards.
        if (c.app == nullptr) entry.doc.values = nullptr;
        KovCSP_LoadFindState state{&group.g, docqkit::kApplFieldIndex, 0, 0};
        EXPECT_EQ(KovCSP_KovLoadFind(&state, &entry.doc), 1);
        EXPECT_EQ(KovCSP_KovLoadFind(&state, &entry.doc), 1);
        EXPECT_EQ(state.aid, c.aid);
        EXPECT_EQ(state.hits, 2);
    }
}

// --- Expiry by document ---------------------------------------------------------------

TEST_F(ApplGroupMaint, DocumentExpiryDeletesTheRowsUpToTheCutOff) {
    group_.g.exp_type = 'A';
    // On day 100 the cut-off is 100 - 90 = 10, and the cut-off day itself expires: of days 1 to
    // 20, the first ten go and ten rows stay.
    group_.g.db_exp_date = 90;
    Store();
    Load("1FAA", 1, 20);
    const std::string table = Segs()[0][0];
    ASSERT_EQ(Maint(0x01, 100), 0) << Logged();
    EXPECT_EQ(RowCount(table), "10");
    EXPECT_EQ(RowCount(table, "DAY <= 10"), "0");
    EXPECT_EQ(Times("ApplGroup Document Expire:  Name(LEDGER) Agid(5002) Cnt(10)"), 1u) << Logged();
}

TEST_F(ApplGroupMaint, ApplicationsWithTheirOwnRetentionExpireByTheirAlias) {
    group_.g.exp_type = 'A';
    group_.g.db_exp_date = 90;
    Store(95, 0);  // A1 keeps 95 days (cut-off 5), A2 the group's 90 (10)
    // A1 falls on the odd days and A2 on the even ones. A1 loses days 1, 3 and 5 and keeps 7 rows;
    // A2 loses 2, 4, 6, 8 and 10 and keeps 5.
    Load("1FAA", 1, 20);
    const std::string table = Segs()[0][0];
    ASSERT_EQ(Maint(0x01, 100), 0) << Logged();
    EXPECT_EQ(RowCount(table, "APP = 'A1' AND DAY <= 5"), "0");
    EXPECT_EQ(RowCount(table, "APP = 'A1' AND DAY > 5"), "7");
    EXPECT_EQ(RowCount(table, "APP = 'A2' AND DAY <= 10"), "0");
    EXPECT_EQ(RowCount(table, "APP = 'A2' AND DAY > 10"), "5");
}

TEST_F(ApplGroupMaint, DocumentExpiryNamesAnExportedSegmentAndAnswers10) {
    group_.g.exp_type = 'A';
    group_.g.db_exp_date = 30;
    Store();
    Load("1FAA", 1, 20);
    // Mask 2 is exported without present. The cut-off is day 70, so the documents of days 1 to 20
    // are due, but their segment is not there to delete from.
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSEG SET mask = 2 WHERE agid = 5002"), 0);
    EXPECT_EQ(Maint(0x01, 100), kKovCSNotAvailable);
    EXPECT_EQ(Times("ApplGroup Segment Not Available: Name(LEDGER) Agid(5002)"), 1u) << Logged();
}

TEST_F(ApplGroupMaint, DocumentExpiryOfAGroupTheExitHandlesGives13) {
    group_.g.exp_type = 'A';
    group_.g.db_exp_date = 30;
    group_.g.type = 0x100;
    Store();
    EXPECT_EQ(Maint(0x01, 100), kKovCSNotAuthorised);
}

TEST_F(ApplGroupMaint, DocumentExpiryWithoutAnExpiryFieldGives8) {
    group_.g.exp_type = 'A';
    group_.g.db_exp_date = 30;
    // Leaves out 0x10, the expiry date bit, so the pass has no field to compare with the cut-off.
    group_.g.fields[1].mask = 0x1 | 0x4;
    Store();
    EXPECT_EQ(Maint(0x01, 100), kKovCSNotPossible);
}

TEST_F(ApplGroupMaint, NoRetentionExpiresNothingAndAnUnknownTypeGives6) {
    group_.g.exp_type = 'A';
    Store();
    Load("1FAA", 1, 20);
    // The group was stored with retention 0. The later updates set 5 days, a cut-off of 95 that
    // would take all 20 documents, so the rows that remain under type 'M' are kept because of the
    // type.
    EXPECT_EQ(Maint(0x01, 100), 0);
    EXPECT_EQ(RowCount(Segs()[0][0]), "20");
    ASSERT_EQ(
        cat_->Sql("UPDATE ROOT.ZELAG SET expiry_type = 'Q', db_exp_date = 5 WHERE agid = 5002"), 0);
    EXPECT_EQ(Maint(0x01, 100), kKovCSFailed);
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELAG SET expiry_type = 'M' WHERE agid = 5002"), 0);
    EXPECT_EQ(Maint(0x01, 100), 0);
    EXPECT_EQ(RowCount(Segs()[0][0]), "20");
}

// --- Expiry by load ---------------------------------------------------------------------

TEST_F(ApplGroupMaint, ExpiredLoadsLoseRowsObjectsAndLoadRowInThatOrder) {
    group_.g.exp_type = 'L';
    // The cut-off is 100 - 30 = 70 and is held against the load's expiry day, not its document
    // days: 2FAA ends on day 20 but stays, as it expires on 90.
    group_.g.db_exp_date = 30;
    Store();
    Load("1FAA", 1, 10, nullptr, 60);   // expires on day 60
    Load("2FAA", 11, 10, nullptr, 90);  // after the cut-off 70
    const std::string table = Segs()[0][0];
    ASSERT_EQ(Maint(0x01, 100), 0) << Logged();
    EXPECT_EQ(g_removed, (std::vector<std::string>{"1FAA*"}));
    EXPECT_EQ(Loads(), (Rows{{"2FAA", "0"}}));
    EXPECT_EQ(RowCount(table), "10");
    EXPECT_EQ(Times("ApplGroup Load Expire:  Name(LEDGER) LoadId(5002-1-0-1FAA-1-10)"), 1u)
        << Logged();
}

TEST_F(ApplGroupMaint, ALoadWhoseObjectsStayKeepsItsRowToBeFoundAgain) {
    group_.g.exp_type = 'L';
    group_.g.db_exp_date = 30;
    Store();
    Load("1FAA", 1, 10, nullptr, 60);
    // The load row is what a later run finds the load by, so it may go only after its objects
    // have. A failed remove therefore leaves the row and the message out.
    g_remove_answer = kKovCSFailed;
    EXPECT_EQ(Maint(0x01, 100), kKovCSFailed);
    EXPECT_EQ(Loads(), (Rows{{"1FAA", "0"}})) << "the row stays";
    EXPECT_EQ(Times("ApplGroup Load Expire"), 0u);
    // The next run finds it and finishes.
    g_remove_answer = 0;
    g_removed.clear();
    ASSERT_EQ(Maint(0x01, 100), 0) << Logged();
    EXPECT_EQ(g_removed, (std::vector<std::string>{"1FAA*"}));
    EXPECT_TRUE(Loads().empty());
}

TEST_F(ApplGroupMaint, ALoadRowWithoutALoadIdIsNeverUnloaded) {
    group_.g.exp_type = 'L';
    group_.g.db_exp_date = 30;
    Store();
    AddLoadRow(LoadRecord("", 1, 5, 10));  // would be every object of the group
    AddLoadRow(LoadRecord("1%", 1, 5, 10));
    Load("2FAA", 1, 10, nullptr, 60);
    // The two unusable rows make the answer a failure but do not stop the pass: 2FAA, due on day
    // 60 against the cut-off 70, is still unloaded.
    EXPECT_EQ(Maint(0x01, 100), kKovCSFailed);
    EXPECT_EQ(g_removed, (std::vector<std::string>{"2FAA*"})) << "only the load id";
    EXPECT_EQ(Loads(), (Rows{{"", "0"}, {"1%", "0"}}));
}

TEST_F(ApplGroupMaint, LoadsOfApplicationsWithTheirOwnRetentionExpireByThem) {
    group_.g.exp_type = 'L';
    Store(50, 0);  // A1 keeps 50 days (cut-off 50); A2 has none and stays
    KovLoad a1 = LoadRecord("1FAA", 1, 5, 40);
    // The retention is chosen by the aid in the load row, which LoadRecord leaves at 0, so it is
    // set by hand. Both loads expire on day 40; only A1 has a cut-off to compare it with.
    a1.aid = 1;
    KovLoad a2 = LoadRecord("2FAA", 1, 5, 40);
    a2.aid = 2;
    AddLoadRow(a1);
    AddLoadRow(a2);
    ASSERT_EQ(Maint(0x01, 100), 0) << Logged();
    EXPECT_EQ(Loads(), (Rows{{"2FAA", "2"}}));
}

// --- Expiry by segment --------------------------------------------------------------------

TEST_F(ApplGroupMaint, SegmentExpiryDropsClosedOldSegmentsAndTheIdleOpenOne) {
    group_.g.exp_type = 'S';
    group_.g.db_exp_date = 30;
    Store();
    // The cut-off is 200 - 30 = 170: LDGOLD closed on 169 and goes, LDGNEW closed on 171 and
    // stays.
    const KovDateType d = 200;
    Segment("LDGOLD", 100, d - 31, d - 31);  // closed, past retention
    Segment("LDGNEW", 100, d - 29, d - 29);  // closed, still kept
    Segment("LDGOPEN", 100, d - 40, 0);      // open, updated just now
    // An open segment is also judged by when it was last updated, in seconds of the real clock and
    // not by the day passed to Maint. Its last day, 160, is past retention, yet a fresh update
    // keeps it.
    Set("LDGOPEN", "last_update = " + std::to_string(KovDate_GetCurrent('Z')));
    ASSERT_EQ(Maint(0x01, d), 0) << Logged();
    EXPECT_EQ(Segs(), (Rows{{"LDGNEW", "1"}, {"LDGOPEN", "1"}}));
    EXPECT_EQ(Times("ApplGroup Segment Expire:  Name(LEDGER) Agid(5002) Seg(LDGOLD)"), 1u)
        << Logged();
    // Idle for more than a day, the open segment goes too.
    Set("LDGOPEN", "last_update = " + std::to_string(KovDate_GetCurrent('Z') - 2 * 86400));
    ASSERT_EQ(Maint(0x01, d), 0) << Logged();
    EXPECT_EQ(Segs(), (Rows{{"LDGNEW", "1"}}));
}

TEST_F(ApplGroupMaint, SegmentExpiryRefusesApplicationRetentionAndTheExitsGroups) {
    group_.g.exp_type = 'S';
    group_.g.db_exp_date = 30;
    // A segment can hold documents of both applications, so dropping it whole cannot honour a
    // retention that A1 alone has. The request is refused until that retention is cleared; type
    // 256, the 0x100 flag, then gives the other refusal.
    Store(10, 0);
    Segment("LDGOLD", 100, 100, 100);
    EXPECT_EQ(Maint(0x01, 200), kKovCSNotPossible);
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELAPP SET db_exp_date = 0 WHERE agid = 5002"), 0);
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELAG SET type = 256 WHERE agid = 5002"), 0);
    EXPECT_EQ(Maint(0x01, 200), kKovCSNotAuthorised);
    EXPECT_EQ(Segs().size(), 1u);
}

// --- Segment pass -----------------------------------------------------------------------

TEST_F(ApplGroupMaint, AReimportedSegmentExpiresAgainOnItsLastDayNotBefore) {
    group_.g.reimport_exp_date = 7;
    Store();
    Segment("LDGBACK", 1, 10, 10, kKovSegPresent | kKovSegExported);
    // Reimported on day 100 and kept for 7 days, it is still there on 106 and expires on 107. Its
    // mask goes from 3 to 2: the present bit is cleared, while the exported bit and the row stay.
    Set("LDGBACK", "reimported_date = 100");
    ASSERT_EQ(Maint(0x04, 106), 0);
    EXPECT_EQ(Segs(), (Rows{{"LDGBACK", "3"}}));
    EXPECT_EQ(Times("ApplGroup Segment Expire Maintenance"), 0u);
    ASSERT_EQ(Maint(0x04, 107), 0) << Logged();
    EXPECT_EQ(Segs(), (Rows{{"LDGBACK", "2"}}));
    EXPECT_EQ(
        Times("ApplGroup Segment Expire Maintenance: Name(LEDGER) Agid(5002) SegName(LDGBACK)"), 1u)
        << Logged();
}

TEST_F(ApplGroupMaint, WithoutAMigrationAgeNoSegmentIsExported) {
    Store();
    Segment("LDGOLD", 1, 10, 10);
    // The date lies far beyond the closing day 10, so it is the migration age of 0 that keeps the
    // segment from being exported.
    ASSERT_EQ(Maint(0x08, 30000), 0);
    EXPECT_EQ(Segs(), (Rows{{"LDGOLD", "1"}}));
    EXPECT_EQ(Times("ApplGroup Segment Export"), 0u);
}

TEST_F(ApplGroupMaint, TheSegmentPassDoesNothingWithoutItsBits) {
    group_.g.reimport_exp_date = 7;
    group_.g.db_mgrt_date = 1;
    Store();
    Segment("LDGBACK", 1, 10, 10, kKovSegPresent | kKovSegExported);
    Set("LDGBACK", "reimported_date = 100");
    // The pass is called directly here instead of through the request, so the test opens and ends
    // the unit of work itself and hands the result to KovCS_Shutdown.
    ASSERT_EQ(KovCS_Startup(server()), 0);
    KovApplGroup g = group_.g;
    // Both the re-import retention and the migration age are set and long past on day 30000. The
    // mask holds none of 0x02, 0x04 and 0x08, so neither may act.
    const KovCS rc = KovCSP_ApplGroupDBMaint(server(), &g, 0x01 | 0x10, 30000);
    ASSERT_EQ(KovCS_Shutdown(server(), rc), 0);
    EXPECT_EQ(Segs(), (Rows{{"LDGBACK", "3"}}));
    EXPECT_TRUE(log_.texts.empty()) << Logged();
}

TEST_F(ApplGroupMaint, StatisticsAreRefreshedForChangedSegmentsOnly) {
    Store();
    Load("1FAA", 1, 10);
    const std::string table = Segs()[0][0];
    // Statistics older than the last update mark the segment as changed. After the refresh the
    // second run finds nothing to do, and the message count stays at 1.
    Set(table, "last_stats = 5, last_update = 10");
    ASSERT_EQ(Maint(0x02, 100), 0) << Logged();
    EXPECT_EQ(Times("ApplGroup Segment Maintenance: Name(LEDGER) Agid(5002) SegName(" + table +
                    ") Action(2)"),
              1u)
        << Logged();
    // Refreshed: the next run leaves it.
    ASSERT_EQ(Maint(0x02, 100), 0);
    EXPECT_EQ(Times("ApplGroup Segment Maintenance:"), 1u);
}

// --- Rights -------------------------------------------------------------------------------

TEST_F(ApplGroupMaint, OnlyAdministratorsOfTheGroupMayAskForIt) {
    Store();
    struct Case {
        const char* who;
        std::uint16_t id_perms;
        KovCS expected;
    };
    const Case cases[] = {
        {"a plain user without a row", 0, kKovCSNotAuthorised},
        {"a user of the group", 0x1, kKovCSNotAuthorised},
        {"a group administrator", 0x2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        (void)cat_->Sql("DELETE FROM ROOT.ZELAGPERMS WHERE id = 2");
        // The user's row from the previous case was deleted above, so the rights tested are those
        // of this case alone.
        PlainUser(c.id_perms);
        AddLoadRow(LoadRecord("1FAA", 1, 5));
        // The administrator gets 0 although the load has no documents, because the load pass
        // reports such a load and goes on.
        EXPECT_EQ(Maint(0x10, 100), c.expected);
    }
}

}  // namespace
}  // namespace zelcs_agmaint_test
