// Cabinet requests on a local connection against a real catalogue: what a
// new cabinet gets, who administers a cabinet, which cabinets a listing
// delivers (with the permission exit, and through a security-id list other
// than the caller's own), the messages of every change, and the removals
// that would take more than the one row or link they name.

#include "request/zelcs_cabinets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/zelcab.h"
#include "platform/zelcfg.h"
#include "request/zelcs_cabinets_cat.h"
#include "server/zelcsx.h"
#include "tests/platform/testutil.h"
#include "tests/request/idtest.h"
#include "tests/server/zelcsx_testexit.h"

namespace zelcs_cabinets_test {

namespace {

// Zeroes the whole record first, so fields a request is meant to fill in, such as upd_userid and
// upd_date, start out empty. Pass cid 0 when the add request is to choose the number. The name is
// copied without a length check, so it must fit the field.
KovCabinet MakeCabinet(KovCid cid, const char* name, KovCabinetIdPerms perms = 0x1) {
    KovCabinet c{};
    c.cid = cid;
    std::strcpy(c.name, name);
    c.id_perms.perms = perms;
    return c;
}

// What a listing delivered of one cabinet.
struct Listed {
    KovCid cid;
    KovCabinetIdPerms perms;
    std::uint16_t folders;
    // Lets EXPECT_EQ compare whole listings; number, bits, folder count and the order of the rows
    // must all match.
    bool operator==(const Listed&) const = default;
};

// The catalogue starts with plain users 2 and 3 and group 80001, of which user 2 is a member. A
// test can therefore give user 2 a permission directly, through the group, or through the public
// row, and use user 3 as the stranger.
class CabinetRequests : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        KovDB_RegisterCabinetCatalog();
        Put(2, "PLAIN", 0);
        Put(3, "OTHER", 0);
        const KovGroup g = cattest::Group(80001, "READERS");
        const KovUser u = cattest::User(2, "");
        // Both writes run in one unit, and the first result other than 0 is handed back, so a
        // failed group add is not hidden by the membership add.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            const int rc = KovDB_GroupAdd(s, &g);
            return rc == 0 ? KovDB_UserAddToGroup(s, &u, &g) : rc;
        }),
                  0);
    }
    void TearDown() override {
        // The registered catalogue functions outlive the fixture object, so they are taken out
        // here, before the base class takes down what it set up.
        KovCS_SetCabinetsCatalog(nullptr);
        Requests::TearDown();
    }
    // Logs on as user 2 without any authority; the last argument adds group 80001 to the numbers
    // the caller acts under. Tests call it after PutCabinet, which does not depend on who is
    // logged on.
    void Plain() { LogOn(2, "PLAIN", 0, ", 80001"); }
    // Puts a cabinet with its public row (bits `everybody`), the rows of
    // `holders` and the folders straight into the catalogue.
    void PutCabinet(KovCid cid, const char* name, KovCabinetIdPerms everybody,
                    const std::vector<std::pair<KovId, KovCabinetIdPerms>>& holders = {},
                    const std::vector<KovFid>& folders = {}) {
        // One record serves all the permission rows: its bits are overwritten for each holder
        // below, so the public row has to be written first, while the record still carries
        // `everybody`.
        KovCabinet c = MakeCabinet(cid, name, everybody);
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_CabinetAdd(s, &c);
            // Id 0 is the row for everybody.
            if (rc == 0) rc = KovDB_CabinetIdAdd(s, &c, 0);
            for (const auto& [id, perms] : holders) {
                c.id_perms.perms = perms;
                // After a failure the loops run on without writing, so rc keeps the first error
                // for the assertion.
                if (rc == 0) rc = KovDB_CabinetIdAdd(s, &c, id);
            }
            for (const KovFid fid : folders)
                if (rc == 0) rc = KovDB_CabinetFolderAdd(s, cid, fid);
            return rc;
        }),
                  0);
    }
    // The permission rows of a cabinet as "id:perms " and its links as
    // "fid ", in key order.
    std::string Rows(KovCid cid) {
        std::string text;
        for (const auto& row : cat_->Rows("SELECT id, perms FROM ROOT.ZELCABPERMS WHERE cid = " +
                                              std::to_string(cid) + " ORDER BY id",
                                          2))
            text += row[0] + ":" + row[1] + " ";
        return text;
    }
    std::string Links(KovCid cid) {
        std::string text;
        for (const auto& row : cat_->Rows("SELECT fid FROM ROOT.ZELCAB2FOL WHERE cid = " +
                                              std::to_string(cid) + " ORDER BY fid",
                                          1))
            text += row[0] + " ";
        return text;
    }
    // Lists through `sec_ids` (the caller's own list when null); *rc gets
    // the result.
    std::vector<Listed> Query(const char* sec_ids = nullptr, KovCS* rc = nullptr, KovCid cid = 0) {
        std::vector<Listed> seen;
        // The callback has no captures, because the request takes a plain function; the vector
        // reaches it through row_user_data, which arrives as `data`.
        server()->row_user_data = &seen;
        const KovCS result =
            KovCS_CabinetQuery(server(), cid, nullptr, sec_ids != nullptr ? sec_ids : caller_.list,
                               [](void* data, void* row) {
                                   const auto* c = static_cast<KovCabinet*>(row);
                                   static_cast<std::vector<Listed>*>(data)->push_back(
                                       {c->cid, c->id_perms.perms, c->num_folders});
                                   return 1;
                               });
        // `seen` is local, so the server must not keep its address after the return.
        server()->row_user_data = nullptr;
        // A caller that passes rc checks the result itself; without rc a listing that fails also
        // fails the test, so an empty vector cannot be mistaken for a clean empty listing.
        if (rc != nullptr) {
            *rc = result;
        } else {
            EXPECT_EQ(result, 0);
        }
        return seen;
    }
};

// Authority 0 and 0x8 are refused, while 0x200, 0x10 and 0x4 are each enough alone. The accepted
// cases add up in one catalogue, so the expected number is worked out afresh in each pass.
TEST_F(CabinetRequests, ANewCabinetGetsTheNextIdThePublicBitsAndItsCreator) {
    const struct {
        std::uint16_t authority;
        KovCS rc;
    } cases[] = {
        {0, kKovCSNotAuthorised}, {0x8, kKovCSNotAuthorised}, {0x200, 0}, {0x10, 0}, {0x4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        LogOn(2, "PLAIN", c.authority);
        KovCid next = 0;
        // Must come directly before the add: the new cabinet is expected exactly one above the
        // number returned here, and another request for a number in between would shift it.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_GetNextCid(s, &next); }), 0);
        KovCabinet cabinet = MakeCabinet(0, "NEW", 0x1);
        ASSERT_EQ(KovCS_CabinetAdd(server(), &cabinet), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(cabinet.cid, next + 1);
        // The record still holds the public bits it came with, although the creator's own row was
        // written with 0x3.
        EXPECT_EQ(cabinet.id_perms.perms, 0x1u);
        EXPECT_STREQ(cabinet.upd_userid, "PLAIN");
        EXPECT_NE(cabinet.upd_date, 0);
        // Row 0 has the requested 0x1; row 2 is the creator, user 2, with use and administration
        // (0x1 | 0x2 = 3).
        EXPECT_EQ(Rows(cabinet.cid), "0:1 2:3 ");
        EXPECT_EQ(Links(cabinet.cid), "0 ");
        EXPECT_NE(Console().find("Cabinet Add: Name(NEW) Cid(" + std::to_string(cabinet.cid) + ")"),
                  std::string::npos);
    }
}

// User 2 reaches both cabinets through group 80001 alone: cabinet 100 with use, cabinet 101 with
// administration but not use.
TEST_F(CabinetRequests, TheUseBitListsAndTheAdministrationBitChanges) {
    PutCabinet(100, "USED", 0, {{80001, 0x1}}, {10});
    PutCabinet(101, "RUN", 0, {{80001, 0x2}});
    Plain();
    // Either bit is enough to be listed. Cabinet 100 counts one folder although its links read "0
    // 10 ", so the placeholder link 0 is left out of the count.
    EXPECT_EQ(Query(), (std::vector<Listed>{{100, 0x1, 1}, {101, 0x2, 0}}));
    // The order matters for cabinet 101, where they all succeed: folder 20 and id 3 are added
    // before they are removed, and the cabinet itself goes last.
    const std::vector<std::function<KovCS(KovCabinet*)>> changes = {
        [&](KovCabinet* c) { return KovCS_CabinetUpdate(server(), c); },
        [&](KovCabinet* c) { return KovCS_CabinetFolderAdd(server(), c, 20); },
        [&](KovCabinet* c) { return KovCS_CabinetIdAdd(server(), c, 3); },
        [&](KovCabinet* c) { return KovCS_CabinetIdUpdate(server(), c, 80001); },
        [&](KovCabinet* c) { return KovCS_CabinetFolderDelete(server(), c, 20); },
        [&](KovCabinet* c) { return KovCS_CabinetIdDelete(server(), c, 3); },
        [&](KovCabinet* c) { return KovCS_CabinetDelete(server(), c); },
    };
    for (const KovCid cid : {100, 101}) {
        SCOPED_TRACE(cid);
        for (const auto& change : changes) {
            // The bits are 0x2 because the update writes them to the public row and the id update
            // to the row of 80001. With 0x1 the caller would give away its own administration
            // halfway through the list.
            KovCabinet c = MakeCabinet(cid, "CHANGED", 0x2);
            EXPECT_EQ(change(&c), cid == 100 ? kKovCSNotAuthorised : 0);
        }
    }
    // The refused changes left cabinet 100 as it was put; cabinet 101 is gone together with its
    // rows and links.
    EXPECT_EQ(Rows(100), "0:0 80001:1 ");
    EXPECT_EQ(Links(100), "0 10 ");
    EXPECT_EQ(Rows(101), "");
    EXPECT_EQ(Links(101), "");
}

TEST_F(CabinetRequests, APublicRowWithoutBitsIsNotListedToAPlainUser) {
    PutCabinet(100, "CLOSED", 0, {}, {10});
    PutCabinet(101, "OPEN", 0x1);
    // User 2 has a row of its own and one through the group. The listing below shows 0x1, not 0x3:
    // the user's own row wins and the two are not combined.
    PutCabinet(102, "OWN", 0, {{2, 0x1}, {80001, 0x3}});
    Plain();
    EXPECT_EQ(Query(), (std::vector<Listed>{{101, 0x1, 0}, {102, 0x1, 0}}));
    KovCS rc = 0;
    // Asking for a closed cabinet by number gives an empty listing with result 0, not a refusal.
    EXPECT_TRUE(Query(nullptr, &rc, 100).empty());
    EXPECT_EQ(rc, 0);
    // The administrator sees every cabinet, with the row that applies.
    LogOn(1, "CALLER", 0x14);
    // User 1 holds no row in these cabinets, so the bits shown are those of the public rows:
    // cabinet 102 reads 0 in spite of its two holders.
    EXPECT_EQ(Query(), (std::vector<Listed>{{100, 0, 1}, {101, 0x1, 0}, {102, 0, 0}}));
}

TEST_F(CabinetRequests, AListOtherThanTheCallersOwnNeedsEveryNumberVisible) {
    PutCabinet(100, "CLOSED", 0, {{3, 0x1}});
    PutCabinet(101, "OTHERS", 0, {{3, 0x3}});
    PutCabinet(102, "GROUPS", 0, {{80001, 0x1}});
    // The list decides which rows count, not the caller's groups: "= 2" leaves out 80001, so
    // cabinet 102, open to that group, is missing, while "IN (80001)" finds it.
    const struct {
        std::int32_t uid;
        std::uint16_t authority;
        const char* list;
        KovCS rc;
        std::vector<Listed> seen;
    } cases[] = {
        // Another user's list from a plain user.
        {2, 0, "= 3", kKovCSNotAuthorised, {}},
        {2, 0, "IN (2, 3)", kKovCSNotAuthorised, {}},
        // Numbers the caller sees, in a text of their own: the cabinets
        // those numbers may use, and no cabinet closed to them.
        {2, 0, "IN (80001)", 0, {{102, 0x1, 0}}},
        {2, 0, "= 2", 0, {}},
        // The user administrator sees every user: what user 3 may use.
        {1, 0x8, "= 3", 0, {{100, 0x1, 0}, {101, 0x3, 0}}},
        // Lists of other forms.
        {2, 0, "= 3 OR 1 = 1", kKovCSNotPossible, {}},
        {2, 0, "IN (2, 3", kKovCSNotPossible, {}},
        {2, 0, "IN ()", kKovCSNotPossible, {}},
        // The cabinet administrator's view: no denial.
        {1, 0x14, "= 2", 0, {{100, 0, 0}, {101, 0, 0}, {102, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        LogOn(c.uid, c.uid == 2 ? "PLAIN" : "CALLER", c.authority, c.uid == 2 ? ", 80001" : "");
        KovCS rc = -1;
        EXPECT_EQ(Query(c.list, &rc), c.seen);
        EXPECT_EQ(rc, c.rc);
    }
    // A list of more numbers than a statement takes.
    std::string many = "IN (2";
    // Makes 1001 numbers, all of them the caller's own, so the refusal can come from their count
    // and not from a number the caller may not see.
    for (int i = 0; i < 1000; ++i) many += ", 2";
    Plain();
    KovCS rc = -1;
    EXPECT_TRUE(Query((many + ")").c_str(), &rc).empty());
    EXPECT_EQ(rc, kKovCSNotPossible);
}

TEST_F(CabinetRequests, EveryChangeWritesItsMessage) {
    KovCabinet c = MakeCabinet(0, "FILES", 0x1);
    ASSERT_EQ(KovCS_CabinetAdd(server(), &c), 0);
    const std::string cid = std::to_string(c.cid);
    // From here on the messages must carry the new name; the add's message alone keeps FILES.
    std::strcpy(c.name, "PAPERS");
    // The update replaces the bits of the public row, 0:1 becoming 0:0, and leaves the creator's
    // row 1:3 alone.
    c.id_perms.perms = 0x0;
    ASSERT_EQ(KovCS_CabinetUpdate(server(), &c), 0);
    EXPECT_EQ(Rows(c.cid), "0:0 1:3 ");
    ASSERT_EQ(KovCS_CabinetFolderAdd(server(), &c, 10), 0);
    ASSERT_EQ(KovCS_CabinetFolderAdd(server(), &c, 20), 0);
    ASSERT_EQ(KovCS_CabinetFolderDelete(server(), &c, 10), 0);
    c.id_perms.perms = 0x1;
    ASSERT_EQ(KovCS_CabinetIdAdd(server(), &c, 3), 0);
    c.id_perms.perms = 0x3;
    ASSERT_EQ(KovCS_CabinetIdUpdate(server(), &c, 3), 0);
    ASSERT_EQ(KovCS_CabinetIdAdd(server(), &c, 80001), 0);
    ASSERT_EQ(KovCS_CabinetIdDelete(server(), &c, 80001), 0);
    EXPECT_EQ(Rows(c.cid), "0:0 1:3 3:3 ");
    EXPECT_EQ(Links(c.cid), "0 20 ");

    // Number 0 names the placeholder link and the row for everybody; as a
    // removal's key it would take every link or row of the cabinet.
    EXPECT_EQ(KovCS_CabinetFolderDelete(server(), &c, 0), kKovCSNotPossible);
    EXPECT_EQ(KovCS_CabinetIdDelete(server(), &c, 0), kKovCSNotPossible);
    EXPECT_EQ(Rows(c.cid), "0:0 1:3 3:3 ");
    EXPECT_EQ(Links(c.cid), "0 20 ");

    ASSERT_EQ(KovCS_CabinetDelete(server(), &c), 0);
    EXPECT_EQ(Rows(c.cid), "");
    EXPECT_EQ(Links(c.cid), "");
    // This was the one cabinet in the catalogue, so the table must now be empty.
    EXPECT_EQ(cat_->Count("ZELCAB"), 0u);
    const std::string console = Console();
    for (const std::string& text : {
             "Cabinet Add: Name(FILES) Cid(" + cid + ")",
             "Cabinet Update: Name(PAPERS) Cid(" + cid + ")",
             "Folder to Cabinet Add: Fid(10) Cabinet(PAPERS) Cid(" + cid + ")",
             "Folder to Cabinet Delete: Fid(10) Cabinet(PAPERS) Cid(" + cid + ")",
             "Id to Cabinet Add: Id(3) Cabinet(PAPERS) Cid(" + cid + ")",
             "Id to Cabinet Update: Id(3) Cabinet(PAPERS) Cid(" + cid + ")",
             "Id to Cabinet Delete: Id(80001) Cabinet(PAPERS) Cid(" + cid + ")",
             "Cabinet Delete: Name(PAPERS) Cid(" + cid + ")",
         }) {
        EXPECT_NE(console.find(text), std::string::npos) << text;
    }
}

// The same cabinet is read twice, by the fixture's first caller and then by user 2. User 2 sees
// the public row, itself and its group, but not user 3.
TEST_F(CabinetRequests, APermissionRowListShowsTheHoldersTheCallerSees) {
    PutCabinet(100, "SHARED", 0x1, {{2, 0x1}, {3, 0x1}, {80001, 0x1}});
    const auto holders = [&] {
        std::vector<KovId> ids;
        server()->row_user_data = &ids;
        EXPECT_EQ(KovCS_CabinetIdQuery(server(), 100,
                                       [](void* data, void* row) {
                                           static_cast<std::vector<KovId>*>(data)->push_back(
                                               static_cast<KovIdCabinet*>(row)->id);
                                           return 1;
                                       }),
                  0);
        server()->row_user_data = nullptr;
        return ids;
    };
    EXPECT_EQ(holders(), (std::vector<KovId>{0, 2, 3, 80001}));
    Plain();
    EXPECT_EQ(holders(), (std::vector<KovId>{0, 2, 80001}));
}

class CabinetsWithExit : public CabinetRequests {
  protected:
    void SetUp() override {
        CabinetRequests::SetUp();
        // The exit's state is a global shared between tests; without the reset, the call count and
        // a changed answer would carry over.
        ZelTestExit = {};
        exits_ = std::make_unique<idtest::TestExits>(server(), "zelcs_cabinets_exit", "zeluperm");
        // This flag makes the connection ask the exit when it lists cabinets.
        server()->conn.flags2 |= kKovCF2CabinetExit;
    }
    void TearDown() override {
        // The exits were built on this server, so they go before the base class ends it.
        exits_.reset();
        CabinetRequests::TearDown();
    }
    std::unique_ptr<idtest::TestExits> exits_;
};

TEST_F(CabinetsWithExit, AnExitThatGrantsListsThePublicRowWithUse) {
    PutCabinet(100, "CLOSED", 0);
    PutCabinet(101, "OWN", 0, {{2, 0x3}});
    Plain();
    // The exit answers 2: use, on the row for everybody only.
    EXPECT_EQ(Query(), (std::vector<Listed>{{100, 0x1, 0}, {101, 0x3, 0}}));
    // Two cabinets are listed but the exit was asked once, for cabinet 100; for cabinet 101 the
    // row of user 2 applies.
    EXPECT_EQ(ZelTestExit.calls, 1);
    EXPECT_STREQ(ZelTestExit.entry, "PERMEXIT");
    // An exit that fails ends the listing.
    ZelTestExit.answer = 5;
    KovCS rc = 0;
    // No row is delivered at all, not even cabinet 101, which user 2 may use by its own row.
    EXPECT_TRUE(Query(nullptr, &rc).empty());
    EXPECT_EQ(rc, kKovCSFailed);
}

}  // namespace
}  // namespace zelcs_cabinets_test
