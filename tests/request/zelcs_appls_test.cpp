// Application and resource requests on a local connection against a real
// catalogue: who may change applications and view rows (group
// administration, a holder's own row), what an application delete takes
// with it, the exit-managed group that keeps its applications, the view
// row of a holder without one of its own, the resource handles' query
// limit, the rights that changing handles takes, the delete of handles of
// vanished objects on a cache-only node, and the compare of two handles.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelfol.h"
#include "catalog/zelres.h"
#include "request/zelcs.h"
#include "request/zelcs_appls_cat.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_folders_cat.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_resources_cat.h"
#include "tests/request/ann_kit.h"
#include "tests/request/idtest.h"

namespace zelcs_appls_test {

namespace {

using annkit::kAgid;

// The caller (user 12) and another user.
constexpr KovId kCaller = 12;
// This user holds view rows but is never logged on, so a request that touches its row is a request
// about somebody else's.
constexpr KovId kOther = 13;

// Tests seed rows through cat_->Unit, which calls the KovDB_ functions directly and so needs no
// rights, and then issue the KovCS_ request under test as USER12. Results are read back with plain
// SQL, so a wrong request cannot hide behind its own read path.
class ApplRequests : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        KovDB_RegisterApplGroupCatalog();
        KovDB_RegisterFolderCatalog();
        KovDB_RegisterApplCatalog();
        KovDB_RegisterResourceCatalog();
        // Permission rows, applications, mappings and handles in the tests name kAgid, so the
        // group goes in before them.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_ApplGroupAdd(s, &group_.g); }), 0);
        // Authority 0 leaves the caller with no more than the permission row a test gives it
        // through Allow. Tests that need authority log on again.
        LogOn(kCaller, "USER12", 0);
    }
    // The catalogues are unregistered, last registered first, while the base fixture is still up.
    void TearDown() override {
        KovCS_SetResourceCatalog(nullptr);
        KovCS_SetApplCatalog(nullptr);
        KovCS_SetFolderCatalog(nullptr);
        KovCS_SetApplGroupCatalog(nullptr);
        Requests::TearDown();
    }
    // Gives holder `id` a permission row on the group.
    void Allow(KovId id, std::uint16_t id_perms, std::uint16_t doc_perms) {
        // The two masks are separate: id_perms governs applications and view rows, doc_perms
        // governs resource handles.
        const KovIdApplGroup row{id, id_perms, doc_perms, 0, nullptr};
        ASSERT_EQ(
            cat_->Unit([&](KovServer* s) { return KovDB_ApplGroupIdAdd(s, kAgid, id, &row); }), 0);
    }
    // Puts application `aid` with its own view row straight into the
    // catalogue.
    void PutAppl(KovAid aid) {
        // The number is chosen by the test and not by the catalogue, so expectations can name it.
        // A failed ASSERT in here leaves only this helper; the calling test goes on.
        KovAppl appl = Appl("A" + std::to_string(aid));
        appl.aid = aid;
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_ApplAdd(s, kAgid, &appl);
            // Holder 0 is everybody. A test that calls PutAppl therefore finds "0 " at the front
            // of Views(aid).
            if (rc == 0) rc = KovDB_ApplIdAdd(s, kAgid, aid, 0, &appl.id_appl);
            return rc;
        }),
                  0);
    }
    void PutView(KovAid aid, KovId id) {
        char text[] = "view";
        const KovIdAppl view{id, text};
        ASSERT_EQ(
            cat_->Unit([&](KovServer* s) { return KovDB_ApplIdAdd(s, kAgid, aid, id, &view); }), 0);
    }
    // The value initialisation zeroes the rest, including aid, which an add request then has to
    // fill in.
    KovAppl Appl(const std::string& name) {
        KovAppl appl{};
        std::snprintf(appl.name, sizeof appl.name, "%s", name.c_str());
        appl.doc_type = 'L';
        appl.doc_comp_type = 'O';
        appl.res_comp_type = 'O';
        return appl;
    }
    // Each value is followed by a space, so rows 0 and 13 read "0 13 " and no rows at all read "".
    // Expected strings need that trailing space.
    std::string Column(const std::string& sql) {
        std::string text;
        for (const auto& row : cat_->Rows(sql, 1)) text += row[0] + " ";
        return text;
    }
    std::string Views(KovAid aid) {
        return Column("SELECT id FROM ROOT.ZELAPPUSR WHERE aid = " + std::to_string(aid) +
                      " ORDER BY id");
    }
    std::string Appls() { return Column("SELECT aid FROM ROOT.ZELAPP ORDER BY aid"); }
    std::string Mappings() { return Column("SELECT aid FROM ROOT.ZELAG2FOL ORDER BY aid"); }
    // A view row whose text the fixture keeps.
    KovIdAppl ViewRow(KovId id) { return KovIdAppl{id, view_text_}; }

    annkit::Group group_;
    // Rows from ViewRow point here instead of owning their text, so the buffer has to outlive the
    // requests that use them.
    char view_text_[5] = "mine";
};

// Right 0x02 on the group is enough here; the logon carries no authority.
TEST_F(ApplRequests, AnAdministratorAddsAnApplicationWithItsOwnViewRow) {
    Allow(kCaller, 0x02, 0x0);
    KovAppl appl = Appl("INVOICES");
    ASSERT_EQ(KovCS_ApplAdd(server(), kAgid, &appl), 0);
    // Appl left aid at 0, so a positive value was assigned by the request. The user and date below
    // are likewise stamped into the caller's struct.
    EXPECT_GT(appl.aid, 0);
    EXPECT_STREQ(appl.upd_userid, "USER12");
    EXPECT_GT(appl.upd_date, 0);
    // The test adds no view row itself: the add request wrote the one for everybody together with
    // the application.
    EXPECT_EQ(Views(appl.aid), "0 ");
    EXPECT_NE(Console().find("Appl to ApplGroup Add: Name(INVOICES) Aid(" +
                             std::to_string(appl.aid) + ") Agid(5001)"),
              std::string::npos);
    // The update reuses the struct the add filled in, because it needs the assigned aid to find
    // the application.
    std::strcpy(appl.description, "changed");
    EXPECT_EQ(KovCS_ApplUpdate(server(), kAgid, &appl), 0);
    EXPECT_NE(Console().find("Appl to ApplGroup Update: Name(INVOICES)"), std::string::npos);
}

TEST_F(ApplRequests, WhoMayChangeApplicationsAndViewRows) {
    struct Case {
        const char* name;
        std::uint16_t authority;
        int id_perms;  // -1: no permission row
        KovCS add_appl;
        KovCS own_view;
        KovCS other_view;
    };
    // The own_view column differs from other_view only for 0x08, which covers the caller's own row
    // and nothing else. The last case has no permission row and gets everything from the logon
    // authority.
    const Case cases[] = {
        {"own private views only", 0, 0x08, kKovCSNotAuthorised, 0, kKovCSNotAuthorised},
        {"group administration (0x02)", 0, 0x02, 0, 0, 0},
        {"group administration (0x04)", 0, 0x04, 0, 0, 0},
        {"no id rights", 0, 0x01, kKovCSNotAuthorised, kKovCSNotAuthorised, kKovCSNotAuthorised},
        {"no row at all", 0, -1, kKovCSNotAuthorised, kKovCSNotAuthorised, kKovCSNotAuthorised},
        {"application-group administrator", 0x10, -1, 0, 0, 0},
    };
    KovAid aid = 9000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the permission row of the previous case. The first case and those after a -1 find
        // none, so not found counts as success.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            const int rc = KovDB_ApplGroupIdDelete(s, kAgid, kCaller);
            return rc == kKovCSNotFound ? 0 : rc;
        }),
                  0);
        if (c.id_perms >= 0) Allow(kCaller, static_cast<std::uint16_t>(c.id_perms), 0);
        // Each case logs on again, since the authority changes from case to case.
        LogOn(kCaller, "USER12", c.authority);
        // A fresh application per case, 9001 to 9006, keeps view rows of earlier cases out of the
        // checks.
        PutAppl(++aid);
        KovAppl appl = Appl("NEW");
        EXPECT_EQ(KovCS_ApplAdd(server(), kAgid, &appl), c.add_appl);
        KovIdAppl mine = ViewRow(kCaller);
        EXPECT_EQ(KovCS_ApplIdAdd(server(), kAgid, nullptr, aid, &mine, kCaller), c.own_view);
        KovIdAppl theirs = ViewRow(kOther);
        EXPECT_EQ(KovCS_ApplIdAdd(server(), kAgid, nullptr, aid, &theirs, kOther), c.other_view);
        // The delete also removes the caller's row again, which the Views check further down
        // relies on.
        if (c.own_view == 0) {
            EXPECT_EQ(KovCS_ApplIdUpdate(server(), kAgid, nullptr, aid, &mine, kCaller), 0);
            EXPECT_EQ(KovCS_ApplIdDelete(server(), kAgid, nullptr, aid, kCaller), 0);
        }
        // The refused add left no row for user 13, so one is put in directly; otherwise the delete
        // would have nothing to be refused on. Afterwards "0 13 " shows that row kept and the
        // caller's own gone or never added.
        if (c.other_view != 0) {
            PutView(aid, kOther);
            EXPECT_EQ(KovCS_ApplIdDelete(server(), kAgid, nullptr, aid, kOther), c.other_view);
            EXPECT_EQ(Views(aid), "0 13 ");
        }
    }
    // Aid 9001 belongs to the first case, so these lines also show that a holder changing only its
    // own row is logged.
    EXPECT_NE(Console().find("Id to Appl Add: Id(12) Aid(9001) Agid(5001)"), std::string::npos);
    EXPECT_NE(Console().find("Id to Appl Delete: Id(12) Aid(9001) Agid(5001)"), std::string::npos);
}

TEST_F(ApplRequests, DeletingAnApplicationTakesItsMappingsAndViewsAlong) {
    Allow(kCaller, 0x04, 0x0);
    PutAppl(7);
    PutAppl(8);
    PutView(7, kOther);
    // One folder is mapped to both applications, so a delete that went by folder or group alone
    // would also lose the mapping of 8.
    ASSERT_EQ(cat_->Unit([&](KovServer* s) {
        int rc = KovDB_FolderApplGroupAdd(s, kAgid, 3001, 7, nullptr, 0);
        if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, kAgid, 3001, 8, nullptr, 0);
        return rc;
    }),
              0);
    KovApplGroup group = group_.g;
    ASSERT_EQ(KovCS_ApplDelete(server(), &group, 7), 0);
    EXPECT_EQ(Appls(), "8 ");
    EXPECT_EQ(Views(7), "");
    // Only the mapping of 7 went; the folder's link to 8 is untouched.
    EXPECT_EQ(Mappings(), "8 ");
    EXPECT_NE(Console().find("Appl to ApplGroup Delete: Aid(7) Agid(5001)"), std::string::npos);
    // No mapping is no error.
    ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_FolderApplGroupDelete(s, kAgid, 0, 0); }),
              0);
    EXPECT_EQ(KovCS_ApplDelete(server(), &group, 8), 0);
    EXPECT_EQ(Appls(), "");
}

TEST_F(ApplRequests, AnExitManagedGroupKeepsItsApplications) {
    LogOn(kCaller, "USER12", 0x4);
    PutAppl(7);
    KovApplGroup group = group_.g;
    // The bit is set on the local copy alone and the catalogue's group row stays as it was, so the
    // refusal follows from the struct handed to the request.
    group.type |= 0x100;
    EXPECT_EQ(KovCS_ApplDelete(server(), &group, 7), kKovCSNotAuthorised);
    // The refusal leaves both the application and its view row in place, with nothing half
    // deleted.
    EXPECT_EQ(Appls(), "7 ");
    EXPECT_EQ(Views(7), "0 ");
}

TEST_F(ApplRequests, TheViewRowOfAHolderWithoutOneOfItsOwn) {
    Allow(kCaller, 0x08, 0x0);
    // This brings in the everybody row, so the not found below is not due to an application
    // without views.
    PutAppl(7);
    PutView(7, kOther);
    KovIdAppl* row = nullptr;
    // The caller itself: the everybody row applies, but it has none.
    EXPECT_EQ(KovCS_ApplIdGetInfo(server(), kAgid, 7, kCaller, &row), kKovCSNotFound);
    EXPECT_EQ(row, nullptr);
    // Another holder's row takes an id right of 0x07.
    EXPECT_EQ(KovCS_ApplIdGetInfo(server(), kAgid, 7, kOther, &row), kKovCSNotAuthorised);
    EXPECT_EQ(row, nullptr);
    // With this authority the request that was just refused goes through, although the permission
    // row is still 0x08.
    LogOn(kCaller, "USER12", 0x4);
    ASSERT_EQ(KovCS_ApplIdGetInfo(server(), kAgid, 7, kOther, &row), 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, kOther);
    EXPECT_STREQ(row->user_view, "view");
    // The returned row belongs to the caller, who must free it. Free hands back the pointer it was
    // given, which is compared here and not read through.
    EXPECT_EQ(KovCS_ApplIdFree(row), row);
}

TEST_F(ApplRequests, TheViewQueryDeliversTheHoldersTheCallerMaySee) {
    Allow(kCaller, 0x08, 0x0);
    PutAppl(7);
    PutView(7, kCaller);
    PutView(7, kOther);
    std::vector<KovId> ids;
    // The callback is a plain function without captures, so the vector reaches it as its data
    // argument by way of the server.
    server()->row_user_data = &ids;
    EXPECT_EQ(KovCS_ApplIdQuery(server(), kAgid, 7,
                                [](void* data, void* row) {
                                    static_cast<std::vector<KovId>*>(data)->push_back(
                                        static_cast<KovIdAppl*>(row)->id);
                                    // Returning 1 lets the query go on to the next row.
                                    return 1;
                                }),
              0);
    // The vector is local to this test, so the server must not keep its address.
    server()->row_user_data = nullptr;
    // Three rows exist: 0, 12 and 13. With 0x08 the caller gets everybody's and its own, and the
    // row of 13 is left out silently, without an error.
    EXPECT_EQ(ids, (std::vector<KovId>{0, kCaller}));
}

// --- Resources ---------------------------------------------------------------------

class ResourceRequests : public ApplRequests {
  protected:
    // Node 1 as primary matches the storage sets built in the delete tests.
    KovResHandle Handle(KovRid rid) {
        KovResHandle h{};
        h.agid = kAgid;
        h.rid = rid;
        h.pri_nid = 1;
        h.comp_type = 'O';
        h.comp_size = 10;
        h.decomp_size = 20;
        return h;
    }
    void PutHandles(int count) {
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = 0;
            // Rids run from 1 to count, and the loop stops at the first failure so that its code
            // is the one reported.
            for (KovRid rid = 1; rid <= count && rc == 0; ++rid) {
                const KovResHandle h = Handle(rid);
                rc = KovDB_ResHandleAdd(s, &h);
            }
            return rc;
        }),
                  0);
    }
    std::vector<KovRid> Query(std::int32_t count) {
        std::vector<KovRid> rids;
        server()->row_user_data = &rids;
        EXPECT_EQ(KovCS_ResHandleQuery(server(), kAgid, count,
                                       [](void* data, void* row) {
                                           static_cast<std::vector<KovRid>*>(data)->push_back(
                                               static_cast<KovResHandle*>(row)->rid);
                                           // The callback never asks to stop, so a short result
                                           // comes from count alone.
                                           return 1;
                                       }),
                  0);
        server()->row_user_data = nullptr;
        return rids;
    }
    std::string Rids() { return Column("SELECT rid FROM ROOT.ZELRES ORDER BY rid"); }
};

// The caller has no permission row here, and the query still answers 0.
TEST_F(ResourceRequests, TheQueryDeliversAtMostCountHandles) {
    PutHandles(5);
    EXPECT_EQ(Query(3).size(), 3u);
    // A count of 0 means no limit, not no handles.
    EXPECT_EQ(Query(0).size(), 5u);
}

TEST_F(ResourceRequests, ChangingHandlesTakesTheDocumentRights) {
    struct Case {
        const char* name;
        std::uint16_t doc_perms;
        KovCS add;
        KovCS remove;
    };
    // Bit 0x01 is common to all three; 0x02 adds and 0x04 deletes. So 0x03 may add but not delete,
    // and 0x05 the reverse.
    const Case cases[] = {
        {"view only", 0x01, kKovCSNotAuthorised, kKovCSNotAuthorised},
        {"add", 0x03, 0, kKovCSNotAuthorised},
        {"delete", 0x05, kKovCSNotAuthorised, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_ApplGroupIdDelete(s, kAgid, kCaller);
            if (rc == kKovCSNotFound) rc = 0;
            // At catalogue level a count of 0 with no list clears the whole group. The request
            // KovCSP_ResHandleDelete treats the same arguments as nothing to do.
            const int gone = KovDB_ResHandleDelete(s, kAgid, 0, nullptr);
            return rc != 0 ? rc : (gone == kKovCSNotFound ? 0 : gone);
        }),
                  0);
        Allow(kCaller, 0x1, c.doc_perms);
        PutHandles(1);
        KovResHandle h = Handle(2);
        EXPECT_EQ(KovCS_ResHandleAdd(server(), &h), c.add);
        EXPECT_EQ(Rids(), c.add == 0 ? "1 2 " : "1 ");
        KovRid rid = 1;
        EXPECT_EQ(KovCSP_ResHandleDelete(server(), kAgid, 1, &rid), c.remove);
        // Tests whether handle 1 is still listed first. In the add case "1 2 " remains and the
        // delete was refused; in the delete case the list goes from "1 " to "".
        EXPECT_EQ(Rids().rfind("1 ", 0) == 0, c.remove != 0);
    }
}

TEST_F(ResourceRequests, ARequestNamingNoResourceDeletesNothing) {
    Allow(kCaller, 0x1, 0x05);
    PutHandles(2);
    // The caller does hold the delete right, so the handles stay because none was named, not
    // because of a refusal.
    EXPECT_EQ(KovCSP_ResHandleDelete(server(), kAgid, 0, nullptr), 0);
    EXPECT_EQ(Rids(), "1 2 ");
}

TEST_F(ResourceRequests, IdsHandlesAndTheirReadBack) {
    Allow(kCaller, 0x1, 0x03);
    KovRid first = 0;
    KovRid second = 0;
    ASSERT_EQ(KovCS_ResGetId(server(), kAgid, &first), 0);
    ASSERT_EQ(KovCS_ResGetId(server(), kAgid, &second), 0);
    EXPECT_GT(second, first);
    KovResHandle h = Handle(second);
    ASSERT_EQ(KovCS_ResHandleAdd(server(), &h), 0);
    KovResHandle* read = nullptr;
    ASSERT_EQ(KovCS_ResHandleGetInfo(server(), kAgid, nullptr, second, &read), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(KovCS_ResHandleCmp(read, &h), 0);
    EXPECT_EQ(KovCS_ResHandleFree(read), read);
    // read still holds the address of the freed handle, so the null check that follows proves that
    // a failed lookup resets the output pointer.
    EXPECT_EQ(KovCS_ResHandleGetInfo(server(), kAgid, nullptr, second + 1, &read), kKovCSNotFound);
    EXPECT_EQ(read, nullptr);
}

TEST_F(ResourceRequests, HandlesOnACacheOnlyPrimaryStay) {
    Allow(kCaller, 0x1, 0x05);
    PutHandles(2);
    // Node and set are built by hand and passed in; nothing is stored in the catalogue for them.
    KovStorageNode node{};
    node.nid = 1;
    node.status = 0x10;
    std::strcpy(node.name, "CACHEONLY");
    KovStorageSet set{};
    set.sid = 1;
    set.num_nodes = 1;
    set.nodes = &node;
    KovApplGroup group = group_.g;
    // The rights are set in the copied struct as well as in the catalogue row, so a missing right
    // cannot be why the handles stay.
    group.id_applgroup.doc_perms = 0x05;
    KovRid rids[] = {1, 2};
    // The answer is 0 although no handle was deleted, so success here does not mean the handles
    // are gone.
    EXPECT_EQ(KovCS_ResHandleDelete(server(), &group, &set, 1, 0, 2, rids), 0);
    EXPECT_EQ(Rids(), "1 2 ");
    // A primary node that is not in the set.
    EXPECT_EQ(KovCS_ResHandleDelete(server(), &group, &set, 9, 0, 2, rids), kKovCSNotFound);
}

// The stored objects a fake storage layer answers the query for: the
// object's name and the query's result.
std::map<std::string, KovCS>* g_objects = nullptr;

// It stands in a table of plain function pointers and cannot capture, so its answers come from
// g_objects, which must be set before any delete request runs.
KovCS QueryObject(KovServer*, KovApplGroup*, KovStorageNode*, void*, KovSMLocationFlags, KovDoc*,
                  const char* object, const char*, std::uint32_t, std::uint32_t,
                  std::uint8_t* location, char**) {
    // Objects are looked up by the rid in decimal, such as "1". A name not in the map counts as
    // present, so a case lists only what is missing or failing.
    const auto found = g_objects->find(object);
    const KovCS rc = found != g_objects->end() ? found->second : 0;
    // The location is filled in only when the object is found.
    if (rc == 0) *location = 2;
    return rc;
}

TEST_F(ResourceRequests, HandlesOfObjectsNotFoundAreDeletedAndOtherFailuresStop) {
    Allow(kCaller, 0x1, 0x05);
    struct Case {
        const char* name;
        std::map<std::string, KovCS> objects;
        KovCS result;
        const char* left;
    };
    // In the last case object 1 is reported gone before object 2 fails, and yet handle 1 stays: a
    // failure part way leaves the full list, not a partial delete.
    const Case cases[] = {
        {"two of three gone", {{"1", kKovCSNotFound}, {"3", kKovCSNotFound}}, 0, "2 "},
        {"none gone", {}, 0, "1 2 3 "},
        {"a failure stops", {{"1", kKovCSNotFound}, {"2", kKovCSFailed}}, kKovCSFailed, "1 2 3 "},
    };
    KovStorageNode node{};
    node.nid = 1;
    node.status = 0x01 | 0x04 | 0x08;
    std::strcpy(node.name, "HERE");
    KovStorageSet set{};
    set.sid = 1;
    set.num_nodes = 1;
    set.nodes = &node;
    // Only the query entry is filled; the delete of handles has to manage without the other three.
    const KovCSObjectStorage fake = {nullptr, nullptr, QueryObject, nullptr};
    KovCS_SetObjectStorage(&fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may leave handles, such as 2 after the first, and PutHandles adds 1 to
        // 3 anew.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            const int gone = KovDB_ResHandleDelete(s, kAgid, 0, nullptr);
            return gone == kKovCSNotFound ? 0 : gone;
        }),
                  0);
        PutHandles(3);
        // A copy, because the case table is const and g_objects points to a map that is not.
        std::map<std::string, KovCS> objects = c.objects;
        g_objects = &objects;
        KovApplGroup group = group_.g;
        group.id_applgroup.doc_perms = 0x05;
        KovRid rids[] = {1, 2, 3};
        EXPECT_EQ(KovCS_ResHandleDelete(server(), &group, &set, 1, 0, 3, rids), c.result);
        EXPECT_EQ(Rids(), c.left);
    }
    g_objects = nullptr;
    // The table is local to this test, so it must be unregistered before the test returns.
    KovCS_SetObjectStorage(nullptr);
}

TEST(ResHandleCmp, ComparesTheFieldsNotThePadding) {
    KovResHandle a;
    KovResHandle b;
    std::memset(&a, 0x00, sizeof a);
    // Different fill bytes make any padding differ, so a comparison of raw memory would fail the
    // first check. Every field has to be set in the loop, since one left out would keep 0x00 in
    // one handle and 0xFF in the other.
    std::memset(&b, 0xFF, sizeof b);
    for (KovResHandle* h : {&a, &b}) {
        h->agid = 5;
        h->rid = 7;
        h->pri_nid = 1;
        h->sec_nid = 2;
        h->comp_type = 'O';
        h->add_date = 100;
        h->comp_size = 10;
        h->decomp_size = 20;
        h->owner = nullptr;
    }
    EXPECT_EQ(KovCS_ResHandleCmp(&a, &b), 0);
    // Read through two connections: two servers' handles.
    KovServer other{};
    b.owner = &other;
    // Only inequality is checked, as the order of two addresses is not predictable.
    EXPECT_NE(KovCS_ResHandleCmp(&a, &b), 0);
    b.owner = nullptr;
    b.rid = 8;
    // Rid 7 against 8, tried both ways round to show that the sign swaps with the arguments.
    EXPECT_LT(KovCS_ResHandleCmp(&a, &b), 0);
    EXPECT_GT(KovCS_ResHandleCmp(&b, &a), 0);
    // Back to 7, so that comp_type alone decides the next comparison.
    b.rid = 7;
    // 0xC0 is 192 as an unsigned byte, above 'O' at 79. Compared as signed char it would be -64
    // and the order would turn round.
    b.comp_type = static_cast<char>(0xC0);  // a byte above the ASCII range orders high
    EXPECT_LT(KovCS_ResHandleCmp(&a, &b), 0);
    EXPECT_EQ(KovCS_ResHandleFree(nullptr), nullptr);
}

}  // namespace
}  // namespace zelcs_appls_test
