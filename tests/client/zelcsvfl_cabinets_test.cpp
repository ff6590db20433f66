// Cabinets against scripted operations: open handles, the folder names of
// a cabinet and the folder id of a name, permission rows, and what the
// changes of cabinets, their rows and their folder links send.
#include <string>
#include <vector>

#include "tests/client/csvtest.h"

namespace zelcsvfl_cabinets_test {

using namespace zelcsvtest;

// A delivered cabinet with the folder ids `fids` and the applying row
// (`id`, `perms`).
KovCabinet* Cabinet(const char* name, KovCid cid, std::vector<KovFid> fids, KovId id = 0,
                    KovCabinetIdPerms perms = 3) {
    // The qualified call is needed: inside this function the plain name finds this function first,
    // which hides the helper pulled in by the using directive and does not accept a name alone.
    KovCabinet* c = zelcsvtest::Cabinet(name);
    c->cid = cid;
    std::snprintf(c->description, sizeof c->description, "about %s", name);
    c->id_perms = KovIdCabinet{id, perms};
    c->num_folders = static_cast<std::uint16_t>(fids.size());
    // An empty list allocates nothing. Audit, for example, has num_folders 0 and keeps whatever
    // folder pointer the helper gave it.
    if (!fids.empty()) {
        c->folders = static_cast<KovFid*>(std::malloc(sizeof(KovFid) * fids.size()));
        for (std::size_t i = 0; i < fids.size(); ++i) c->folders[i] = fids[i];
    }
    return c;
}

// SetUp installs default answers for the cabinet, folder, permission row and change operations.
// The lambdas read answer_, rows_ and chained_ when they are called, so a test can change the
// server's reply halfway by assigning a member, or replace a whole script entry.
class Cabinets : public ScriptedTest {
  protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // Loans is delivered first, yet the tests find Audit at the front of the session's list
        // and Loans at its end. Loans carries folder ids 21, 22 and 23 and the applying row (7,
        // 2); Audit has no folders and the default row (0, 3).
        script_.cabinet_query = [](KovServer* c, const char*, KovCSRowCallback row) {
            Deliver(c, row, Cabinet("Loans", 300, {21, 22, 23}, 7, 2));
            Deliver(c, row, Cabinet("Audit", 301, {}));
            return 0;
        };
        // No folder with id 22 is delivered although Loans names it, which makes it the folder the
        // user cannot see. With chained_ set, id 23 arrives twice, the second time for the chained
        // server.
        script_.folder_query = [this](KovServer* c, const char*, const char*,
                                      KovCSRowCallback row) {
            Deliver(c, row, Folder("LOAN FILES", 21));
            Deliver(c, row, Folder("Mortgages", 23));
            if (chained_) Deliver(c, row, Folder("Mortgages", 23, chained_));
            return 0;
        };
        script_.cabinet_id_query = [this](KovServer* c, KovCid cid, KovCSRowCallback row) {
            // These rows stand for Loans only, so a query for another cabinet fails the test.
            EXPECT_EQ(cid, 300);
            for (const KovIdCabinet r : rows_) {
                // Each row gets its own heap copy, because the loop variable is gone after its
                // iteration while the session keeps the rows it was delivered.
                auto* copy = static_cast<KovIdCabinet*>(std::malloc(sizeof r));
                *copy = r;
                Deliver(c, row, copy);
            }
            return 0;
        };
        script_.cabinet_change = [this](const std::string& op, KovServer*, KovCabinet* cab,
                                        std::int32_t number) {
            // The record is taken before the cid is filled in, so sent_ shows the cabinet as the
            // session passed it. The struct copy is shallow, and its folder pointer must not be
            // followed later.
            sent_.push_back({op, *cab, number});
            // The id is written whatever answer_ is, so a refused add has one filled in too.
            if (op == "cabinet_add") cab->cid = 302;
            return answer_;
        };
    }

    CsvServer* LogOnWithCabinets() {
        CsvServer* s = LogOn();
        s->conn.conn.flags2 |= 0x2000000;
        return s;
    }

    // The expectation does not stop the test, so a failed open is reported with its name and the
    // caller goes on with the handle it got, which starts as null.
    CsvCabinet* Open(CsvServer* s, const char* name) {
        CsvCabinet* handle = nullptr;
        EXPECT_EQ(CsvOpenCabinet(s, name, &handle).rc, 0) << name;
        return handle;
    }

    struct Sent {
        std::string op;
        KovCabinet cabinet;  // its folder array is not kept
        std::int32_t number;
    };
    std::vector<Sent> sent_;
    KovCS answer_ = 0;
    // Id 0 is the row for everybody, and 7 is the holder whose row the script applies to the user
    // of Loans.
    std::vector<KovIdCabinet> rows_ = {{0, 1}, {7, 2}, {80001, 3}};
    KovServer* chained_ = nullptr;
};

TEST_F(Cabinets, AnOpenCabinetIsOpenedAgainAsTheSameHandle) {
    CsvServer* s = LogOnWithCabinets();
    EXPECT_EQ(CsvGetNumCabinets(s), 2);
    CsvCabinet* loans = Open(s, "Loans");
    ASSERT_NE(loans, nullptr);
    EXPECT_EQ(Open(s, "Loans"), loans);
    EXPECT_STREQ(CsvGetCabinetName(loans), "Loans");
    EXPECT_STREQ(CsvGetCabinetDesc(loans), "about Loans");
    CsvCabinetInfo* info = nullptr;
    CsvRetrieveCabinetInfo(loans, &info);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->cid, 300);

    // Only open cabinets have handles to walk.
    EXPECT_EQ(CsvGetFirstCabinet(s), nullptr);  // Audit, not open
    // The walk does not skip closed entries: the first call gives null for Audit instead of moving
    // on to Loans, and after Loans is closed the last call gives null although Audit is open.
    EXPECT_EQ(CsvGetLastCabinet(s), loans);
    CsvCabinet* audit = Open(s, "Audit");
    EXPECT_EQ(CsvGetFirstCabinet(s), audit);
    EXPECT_EQ(CsvGetNextCabinet(audit), loans);
    EXPECT_EQ(CsvGetNextCabinet(loans), nullptr);

    CsvCloseCabinet(s, loans);
    EXPECT_EQ(CsvGetLastCabinet(s), nullptr);
    CsvCabinet* again = Open(s, "Loans");
    EXPECT_EQ(CsvGetLastCabinet(s), again);
    // Counting, opening, closing and reopening all worked from one delivered list.
    EXPECT_EQ(script_.calls["cabinet_query"], 1);
}

TEST_F(Cabinets, AnUnknownOrDifferentlyCasedNameOpensNothing) {
    CsvServer* s = LogOnWithCabinets();
    // The cast is needed because a braced list in a range for must have one element type, and a
    // bare nullptr would not match the string literals.
    for (const char* name : {"loans", "Nothing", static_cast<const char*>(nullptr)}) {
        // Starting from a non-null value proves that a failed open clears the handle.
        CsvCabinet* handle = reinterpret_cast<CsvCabinet*>(1);
        const CsvStatus st = CsvOpenCabinet(s, name, &handle);
        EXPECT_EQ(st.rc, 9);
        EXPECT_EQ(st.reason, 77);
        EXPECT_EQ(handle, nullptr);
    }
}

TEST_F(Cabinets, AnAddedCabinetIsAppendedAndCounted) {
    script_.cabinet_query = [](KovServer*, const char*, KovCSRowCallback) { return 0; };
    CsvServer* s = LogOnWithCabinets();
    EXPECT_EQ(CsvGetNumCabinets(s), 0);
    const std::string description(150, 'd');
    const CsvCabinetInfo info{0, "Claims", description.c_str()};
    ASSERT_EQ(CsvCabinetAdd(s, &info).rc, 0);
    EXPECT_EQ(CsvGetNumCabinets(s), 1);
    ASSERT_EQ(sent_.size(), 1u);
    // Of the 150 characters given, 120 reach the server; the rest are cut off without an error.
    EXPECT_EQ(std::string(sent_[0].cabinet.description), description.substr(0, 120));
    CsvCabinet* claims = Open(s, "Claims");
    CsvCabinetInfo* kept = nullptr;
    CsvRetrieveCabinetInfo(claims, &kept);
    EXPECT_EQ(kept->cid, 302);  // as the server filled it in
    EXPECT_EQ(CsvGetNumFoldersInCabinet(claims), 0);

    // A refused add adds nothing.
    answer_ = 13;
    EXPECT_EQ(CsvCabinetAdd(s, &info).rc, 6);
    EXPECT_EQ(CsvGetNumCabinets(s), 1);
}

// Folder 22 is hidden from the user: two names, and the result counts the
// cabinet's three folder ids.
TEST_F(Cabinets, FolderNamesSkipFoldersTheUserCannotSee) {
    CsvServer* s = LogOnWithCabinets();
    CsvCabinet* loans = Open(s, "Loans");
    ASSERT_EQ(CsvGetNumFoldersInCabinet(loans), 3);
    std::vector<CsvNamePair> names(3);
    std::int32_t count = -1;
    EXPECT_EQ(CsvGetFolderNamesInCabinet(s, loans, &count, names.data()), 3);
    EXPECT_EQ(count, 2);
    // Names are packed without gaps: Mortgages belongs to the third folder id, 23, but lands in
    // slot 1 because 22 yields nothing.
    EXPECT_STREQ(names[0].name, "LOAN FILES");
    EXPECT_STREQ(names[1].name, "Mortgages");
    EXPECT_STREQ(names[1].description, "about Mortgages");
}

// An own and a chained folder may share an id: the names never run past
// the room for the cabinet's folder ids.
TEST_F(Cabinets, FolderNamesStopAtTheCabinetsCount) {
    KovServer chained{};
    std::strcpy(chained.server_name, "ARCHIVE2");
    chained_ = &chained;
    // One folder id gives room for one name, while the folder script delivers two folders with id
    // 23, the user's own and the chained one.
    script_.cabinet_query = [](KovServer* c, const char*, KovCSRowCallback row) {
        Deliver(c, row, Cabinet("Loans", 300, {23}));
        return 0;
    };
    CsvServer* s = LogOnWithCabinets();
    CsvCabinet* loans = Open(s, "Loans");
    const std::size_t room = static_cast<std::size_t>(CsvGetNumFoldersInCabinet(loans));
    ASSERT_EQ(room, 1u);
    const CsvNamePair past_the_end{"untouched", nullptr};
    // The extra element is a guard: a second name written for id 23 would overwrite "untouched".
    std::vector<CsvNamePair> names(room + 1, past_the_end);
    std::int32_t count = -1;
    EXPECT_EQ(CsvGetFolderNamesInCabinet(s, loans, &count, names.data()), 1);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(names[0].name, "Mortgages");
    EXPECT_STREQ(names[1].name, "untouched");
}

TEST_F(Cabinets, AFolderNameFindsItsIdWithoutRegardToCase) {
    CsvServer* s = LogOnWithCabinets();
    ASSERT_EQ(CsvFolderQuery(s).rc, 0);
    std::int32_t fid = -1;
    EXPECT_EQ(CsvFolderNameToFid(s, "loan files", &fid).rc, 0);
    EXPECT_EQ(fid, 21);
    // A miss also resets the id, here from 21 to 0, so the result of an earlier lookup does not
    // linger.
    const CsvStatus none = CsvFolderNameToFid(s, "loans", &fid);
    EXPECT_EQ(none.rc, 9);
    EXPECT_EQ(none.reason, 77);
    EXPECT_EQ(fid, 0);

    CsvCabinet* loans = Open(s, "Loans");
    ASSERT_EQ(CsvCabinetFolderAdd(s, loans, "MORTGAGES").rc, 0);
    ASSERT_EQ(CsvCabinetFolderDelete(s, loans, "Loan Files").rc, 0);
    EXPECT_EQ(CsvCabinetFolderAdd(s, loans, "nowhere").reason, 77);
    // Only two changes were sent: the unknown folder name failed before anything reached the
    // server.
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].op, "cabinet_folder_add");
    EXPECT_EQ(sent_[0].number, 23);
    EXPECT_EQ(sent_[0].cabinet.cid, 300);
    EXPECT_EQ(sent_[1].op, "cabinet_folder_delete");
    EXPECT_EQ(sent_[1].number, 21);
}

TEST_F(Cabinets, PermissionRowsAreAskedForOnceAndLookedUpById) {
    CsvServer* s = LogOnWithCabinets();
    CsvCabinet* loans = Open(s, "Loans");
    std::uint32_t perms = 0;
    EXPECT_EQ(CsvCabinetIdRetrieve(s, loans, 80001, &perms).rc, 0);
    EXPECT_EQ(perms, 3u);
    EXPECT_EQ(CsvCabinetIdRetrieve(s, loans, 0, &perms).rc, 0);
    EXPECT_EQ(perms, 1u);
    // An id without a row is answered from the rows already read, so the query count stays at 1.
    EXPECT_EQ(CsvCabinetIdRetrieve(s, loans, 99, &perms).reason, 77);
    EXPECT_EQ(script_.calls["cabinet_id_query"], 1);
    std::vector<std::int32_t> ids;
    for (CsvCabinetPermsEntry* e = CsvGetFirstCabinetPerms(loans); e != nullptr;
         e = CsvGetNextCabinetPerms(e)) {
        ids.push_back(e->id);
        EXPECT_EQ(e->self, e);
        EXPECT_EQ(e->row->id, e->id);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 7, 80001}));
    CsvCabinetPermsFree(loans);
    EXPECT_EQ(CsvGetFirstCabinetPerms(loans), nullptr);
    EXPECT_EQ(CsvCabinetPermsQuery(s, loans).rc, 0);
    EXPECT_EQ(script_.calls["cabinet_id_query"], 2);

    // A failed query is 9/77 for a lookup and leaves no rows.
    CsvCabinetPermsFree(loans);
    script_.cabinet_id_query = [](KovServer* c, KovCid, KovCSRowCallback row) {
        // A zeroed row for id 0 is delivered before the failure. Were it kept, the lookup of id 0
        // below would succeed, so 77 shows that partial results are dropped.
        auto* r = static_cast<KovIdCabinet*>(std::calloc(1, sizeof(KovIdCabinet)));
        Deliver(c, row, r);
        return 6;
    };
    EXPECT_EQ(CsvCabinetIdRetrieve(s, loans, 0, &perms).reason, 77);
    EXPECT_EQ(CsvGetFirstCabinetPerms(loans), nullptr);
}

// The row sent names the holder and its rights; the cabinet kept in the
// list keeps the row that applies to the session's user.
TEST_F(Cabinets, PermissionChangesSendTheHolderInACopy) {
    CsvServer* s = LogOnWithCabinets();
    CsvCabinet* loans = Open(s, "Loans");
    ASSERT_EQ(CsvCabinetIdAdd(s, loans, 80002, 3).rc, 0);
    ASSERT_EQ(CsvCabinetIdUpdate(s, loans, 80002, 1).rc, 0);
    ASSERT_EQ(CsvCabinetIdDelete(s, loans, 80002, 0).rc, 0);
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].op, "cabinet_id_add");
    EXPECT_EQ(sent_[0].number, 80002);
    EXPECT_EQ(sent_[0].cabinet.id_perms.id, 80002);
    EXPECT_EQ(sent_[0].cabinet.id_perms.perms, 3u);
    EXPECT_EQ(sent_[1].cabinet.id_perms.perms, 1u);
    EXPECT_EQ(sent_[2].op, "cabinet_id_delete");
    // Loans is the last entry of the list, and its row must still be the (7, 2) from the script
    // after three changes for 80002.
    const KovCabinet* cached = s->cabinets.last->cabinet;
    EXPECT_EQ(cached->id_perms.id, 7);
    EXPECT_EQ(cached->id_perms.perms, 2u);

    answer_ = 13;
    const CsvStatus refused = CsvCabinetIdAdd(s, loans, 80002, 3);
    EXPECT_EQ(refused.rc, 6);
    EXPECT_EQ(refused.reason, 35);
    // The reason depends on the server's answer: 13 gives reason 35 above, while 6 gives 10.
    answer_ = 6;
    EXPECT_EQ(CsvCabinetIdDelete(s, loans, 80002, 0).reason, 10);
}

// The server writes the update's row back as the row for everybody: it
// carries that row's bits as the server has them now, whatever rows the
// session read before.
TEST_F(Cabinets, AnUpdateKeepsTheRowForEverybody) {
    CsvServer* s = LogOnWithCabinets();
    CsvCabinet* loans = Open(s, "Loans");
    ASSERT_EQ(CsvCabinetPermsQuery(s, loans).rc, 0);
    // The session has already read 1 for id 0. The server now says 5, and the update must send 5,
    // which it can only learn by asking again.
    rows_ = {{0, 5}};
    const CsvCabinetInfo info{0, "Loans 2024", nullptr};
    ASSERT_EQ(CsvCabinetUpdate(s, loans, &info).rc, 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].op, "cabinet_update");
    EXPECT_EQ(sent_[0].cabinet.cid, 300);
    EXPECT_STREQ(sent_[0].cabinet.name, "Loans 2024");
    EXPECT_EQ(sent_[0].cabinet.id_perms.id, 0);
    EXPECT_EQ(sent_[0].cabinet.id_perms.perms, 5u);
    // The rows the session read stay as they were.
    std::uint32_t cached = 0;
    EXPECT_EQ(CsvCabinetIdRetrieve(s, loans, 0, &cached).rc, 0);
    EXPECT_EQ(cached, 1u);
    // Id 80001 is no longer in rows_, so finding it shows that the update's own query did not
    // replace the rows read earlier.
    EXPECT_EQ(CsvCabinetIdRetrieve(s, loans, 80001, &cached).rc, 0);

    // Without the row's bits the update is not sent.
    script_.cabinet_id_query = [](KovServer*, KovCid, KovCSRowCallback) { return 6; };
    EXPECT_EQ(CsvCabinetUpdate(s, loans, &info).reason, 10);
    EXPECT_EQ(sent_.size(), 1u);

    // The list is not changed by an update or a delete.
    EXPECT_STREQ(CsvGetCabinetName(loans), "Loans");
    ASSERT_EQ(CsvCabinetDelete(s, loans).rc, 0);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[1].op, "cabinet_delete");
    // The deleted cabinet is still counted, since the session's list stays as it was read.
    EXPECT_EQ(CsvGetNumCabinets(s), 2);
}

TEST_F(Cabinets, DestroyingTheListClosesItsCabinets) {
    CsvServer* s = LogOnWithCabinets();
    CsvCabinet* loans = Open(s, "Loans");
    // Permission rows and the cabinet info are both fetched first, so the list is destroyed while
    // an open cabinet still holds them.
    ASSERT_EQ(CsvCabinetPermsQuery(s, loans).rc, 0);
    CsvCabinetInfo* info = nullptr;
    CsvRetrieveCabinetInfo(loans, &info);
    CsvDestroyCabinetsList(s);
    // The field is read directly because CsvGetNumCabinets would load the list again, as the
    // second cabinet query below shows.
    EXPECT_EQ(s->cabinets.count, 0);
    // Another session's handle, or a closed one, is refused.
    EXPECT_EQ(CsvCabinetPermsQuery(s, nullptr).reason, 10);
    EXPECT_EQ(CsvGetNumCabinets(s), 2);
    EXPECT_EQ(script_.calls["cabinet_query"], 2);
}

}  // namespace zelcsvfl_cabinets_test
