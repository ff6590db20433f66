// The connection a storage operation runs on and how it is primed, segment
// lists read from a real catalogue (growth, filters), the drop of one
// segment with its annotations, and the comparison of index definitions.

#include "request/zelcs_route.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "platform/zelcfg.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_bulk.h"
#include "tests/catalog/cattest.h"
#include "tests/db/zelseg_fixture.h"

namespace zelcs_route_test {

namespace {

// --- Routing -----------------------------------------------------------------

struct Servers {
    // Prepares the request's own connection and two object servers. Own and b start with different
    // flags2, so a test can see what is carried over and what b keeps.
    Servers() {
        std::strcpy(own.server_name, "library");
        std::strcpy(a.server_name, "objsrv-a");
        std::strcpy(b.server_name, "objsrv-b");
        // Points into this same object, so a copy of Servers would still refer to the user of the
        // first one.
        own.sec_id = &user;
        own.conn.kind = kKovConnLocal;
        own.os.code_page = 819;
        own.conn.flags2 = kKovCF2StoreReplace | kKovCF2SingleArchiveLogin;
        // Ten bytes are the nine characters and the closing zero.
        std::memcpy(own.server_id, "SERVER-ID", 10);
        b.conn.flags2 = kKovCF2LongPasswords | kKovCF2StoreReplace;
    }
    KovSecId user{};
    KovServer own{}, a{}, b{};
};

TEST(Routing, TheConnectionAndTheTargetBitsThatRemain) {
    struct Case {
        const char* name;
        int primary;    // -1 none, 0 no connection, 1 server a, 2 server b
        int secondary;  // the same
        KovSMLocationFlags tiers;
        int chosen;  // 0 own, 1 a, 2 b
        KovSMLocationFlags left;
    };
    // One call picks one connection and cuts the target bits to those it can serve there. Bits
    // 0x03 go with the primary and 0x04 with the secondary. For 0x07 over servers a and b, the
    // call chooses a and leaves 0x03; 0x04 then needs a call of its own, which chooses b. If both
    // nodes share a connection, 0x07 stays whole. Without a primary, 0x17 shrinks to 0x11 on the
    // own connection.
    const Case cases[] = {
        {"primary and secondary without connections", 0, 0, 0x07, 0, 0x07},
        {"primary without, secondary with one", 0, 2, 0x07, 0, 0x03},
        {"two object servers, the primary side", 1, 2, 0x07, 1, 0x03},
        {"two object servers, then the secondary", 1, 2, 0x04, 2, 0x04},
        {"one object server for both", 1, 1, 0x07, 1, 0x07},
        {"the secondary without one", 1, -1, 0x04, 0, 0x00},
        {"no primary", -1, 2, 0x17, 0, 0x11},
        {"external cache only", 2, -1, 0x10, 2, 0x10},
    };
    for (const Case& c : cases) {
        // New for each case, since the call leaves its choice in lib_conn and msg_name of the own
        // connection.
        Servers s;
        KovServer* conns[] = {nullptr, &s.a, &s.b};
        KovStorageNode p{}, q{};
        // Both -1 and 0 leave the node without a connection. They differ below, where -1 passes no
        // node at all.
        if (c.primary > 0) p.conn = conns[c.primary];
        if (c.secondary > 0) q.conn = conns[c.secondary];
        // The call writes the remaining bits back, so it gets a copy of the constant table's
        // value.
        KovSMLocationFlags tiers = c.tiers;
        KovServer* got = KovCSP_GetServer(&s.own, c.primary < 0 ? nullptr : &p,
                                          c.secondary < 0 ? nullptr : &q, &tiers);
        KovServer* want = c.chosen == 0 ? &s.own : conns[c.chosen];
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(tiers, c.left) << c.name;
        // A null lib_conn stands for the request's own connection; otherwise it names the object
        // server in use.
        EXPECT_EQ(s.own.lib_conn, c.chosen == 0 ? nullptr : want) << c.name;
        EXPECT_STREQ(s.own.msg_name, want->server_name) << c.name;
    }
}

TEST(Routing, ANodeConnectionIsPrimedForTheRequest) {
    Servers s;
    KovStorageNode p{};
    p.conn = &s.b;
    // A cancel left over from an earlier request must not stop the next one that uses this
    // connection.
    s.b.conn.flags1 = kKovCF1Cancelled;
    KovSMLocationFlags tiers = 0x03;
    ASSERT_EQ(KovCSP_GetServer(&s.own, &p, nullptr, &tiers), &s.b);
    EXPECT_EQ(s.b.sec_id, &s.user);
    // Server b keeps its own LongPasswords and gains SingleArchiveLogin from the request. Plain
    // copying of the flags would lose the first.
    EXPECT_EQ(s.b.conn.flags2,
              kKovCF2LongPasswords | kKovCF2StoreReplace | kKovCF2SingleArchiveLogin);
    EXPECT_EQ(s.b.conn.flags1 & kKovCF1Cancelled, 0u);
    EXPECT_STREQ(s.b.server_id, "SERVER-ID");
    // The caller's code page is stored as that of the peer, for seen from b the caller is the
    // other side.
    EXPECT_EQ(s.b.peer_os.code_page, 819u);
    // Back on the request's own connection.
    tiers = 0x03;
    // Returning to the own connection must clear lib_conn, or later steps would still go to b.
    ASSERT_EQ(KovCSP_GetServer(&s.own, nullptr, nullptr, &tiers), &s.own);
    EXPECT_EQ(s.own.lib_conn, nullptr);
    EXPECT_STREQ(s.own.msg_name, "library");
}

// --- Index definitions ---------------------------------------------------------------

// A bulk retrieval goes where the hit's primary node is reached, except
// for a primary of another instance (status 0x80): that one is served on
// the caller's own connection. The supplier tells where the run went by
// the callback data it gets; the object server here has no connection, so
// a request sent there fails before any document is asked for.
struct BulkRun {
    // One entry for each call of the supplier, holding the callback data it was given.
    std::vector<void*> asked;
};
// The callback data is the very thing under test, so the record of the run cannot travel in it and
// is reached from here.
BulkRun* g_bulk_run = nullptr;

int NoDocument(void* data, KovApplGroup** group, KovDoc** doc, std::uint32_t*) {
    // A null group and document tell the run that there is nothing more, so it ends after the
    // first question.
    g_bulk_run->asked.push_back(data);
    *group = nullptr;
    *doc = nullptr;
    return 0;
}
// Needed just to fill the argument: as no document is supplied, there is no header to deliver. The
// same holds for NoData.
int NoHeader(void*, std::uint32_t, std::uint32_t, char, std::uint32_t) {
    return 0;
}
int NoData(void*, char*, std::uint32_t) {
    return 1;
}

TEST(Routing, ABulkRetrievalOfAnotherInstancesObjectRunsOnTheCallersConnection) {
    struct Case {
        const char* name;
        std::uint32_t status;
        bool with_conn;
        bool on_own;
    };
    // The first two cases differ in bit 0x80 alone. Both have a connection to b, yet with the bit
    // set the run must stay on the caller's own.
    const Case cases[] = {
        {"primary of another instance, reached through an object server", 0x80 | 0x04, true, true},
        {"primary reached through an object server", 0x04, true, false},
        {"primary of another instance served through the caller", 0x80 | 0x04 | 0x01, false, true},
        {"primary served through the caller", 0x04 | 0x01, false, true},
    };
    for (const Case& c : cases) {
        Servers s;
        // The caller's run switches no ids and opens nothing it holds.
        s.own.conn.flags1 = kKovCF1DbHeld | kKovCF1MsgHeld | kKovCF1SmHeld;
        s.own.conn.flags2 |= kKovCF2KeepUserIds;
        // Marked as a network connection with nothing behind it, so a request sent to b is bound
        // to fail.
        s.b.conn.kind = kKovConnTcpIp;
        // Just the addresses of these two count; they show on whose behalf the supplier was
        // called.
        int own_data = 0;
        int b_data = 0;
        s.own.row_user_data = &own_data;
        s.b.row_user_data = &b_data;
        KovStorageNode node{};
        node.nid = 1;
        node.status = c.status;
        if (c.with_conn) node.conn = &s.b;
        KovStorageSet set{};
        set.sid = 3;
        set.num_nodes = 1;
        set.nodes = &node;
        KovDocHandle handle{};
        // Must equal the nid of the node in the set, for that is how the document's primary node
        // is found.
        handle.pri_nid = 1;
        KovDoc hit{};
        hit.handle = &handle;
        BulkRun run;
        // Has to be set before the call, as the supplier writes through it, and is cleared after
        // it because run is local to this round.
        g_bulk_run = &run;
        const KovCS rc =
            KovCS_DocBulkProcess(&s.own, &set, &hit, 0, 0, 'N', NoDocument, NoHeader, NoData);
        g_bulk_run = nullptr;
        if (c.on_own) {
            EXPECT_EQ(rc, 0) << c.name;
            // Exactly one question, with the data of the own connection. A run on b would have
            // brought its data or none.
            EXPECT_EQ(run.asked, std::vector<void*>{&own_data}) << c.name;
            EXPECT_EQ(s.own.lib_conn, nullptr) << c.name;
        } else {
            EXPECT_NE(rc, 0) << c.name;
            EXPECT_TRUE(run.asked.empty()) << c.name;
            // The run failed before asking for a document, but lib_conn still shows that it was
            // headed for b.
            EXPECT_EQ(s.own.lib_conn, &s.b) << c.name;
        }
    }
}

TEST(IndexFound, OnlyAnUnchangedDefinitionIsFound) {
    KovApplGroupIndexField two[] = {{1, 'A'}, {2, 'D'}};
    KovApplGroupIndexField other_sort[] = {{1, 'A'}, {2, 'A'}};
    KovApplGroupIndexField other_field[] = {{1, 'A'}, {3, 'D'}};
    // The values are the index id, its type, the number of members and the members, each of these
    // a field number with its sort type.
    const KovApplGroupIndex index{4, 2, 2, two};
    struct Case {
        const char* name;
        std::vector<KovApplGroupIndex> list;
        int found;
    };
    // The search goes by id and then compares type, member count and each member. In the first
    // case index 3 is passed over and 4 matches. In the last case the first entry with id 4 has
    // another sort type, which settles the answer as 0 although an equal definition follows.
    const Case cases[] = {
        {"the same", {{3, 2, 2, other_sort}, {4, 2, 2, two}}, 1},
        {"one sort type changed", {{4, 2, 2, other_sort}}, 0},
        {"one field changed", {{4, 2, 2, other_field}}, 0},
        {"another type", {{4, 1, 2, two}}, 0},
        {"fewer members", {{4, 2, 1, two}}, 0},
        {"not there", {{5, 2, 2, two}}, 0},
        {"the first with its id decides", {{4, 2, 2, other_sort}, {4, 2, 2, two}}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            KovCSP_IndexFound(&index, static_cast<std::uint16_t>(c.list.size()), c.list.data()),
            c.found)
            << c.name;
    }
    // An index without members has a null list, which must compare as equal without being read.
    const KovApplGroupIndex bare{7, 1, 0, nullptr};
    const KovApplGroupIndex stored{7, 1, 0, nullptr};
    EXPECT_EQ(KovCSP_IndexFound(&bare, 1, &stored), 1);
}

// --- Segment lists and segment delete -----------------------------------------------

class Segments : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelcs_route");
        KovDB_RegisterApplGroupCatalog();
    }
    void TearDown() override { KovCS_SetApplGroupCatalog(nullptr); }
    // A catalogue row for segment `table` of group `agid` whose documents
    // date from `start` to `start` + 50.
    int AddRow(KovServer* s, KovAgid agid, const std::string& table, KovDateType start) {
        KovSegment seg = segtest::Segment(agid, table.c_str());
        seg.start_date = start;
        seg.stop_date = start + 50;
        // Any value but zero marks the segment as closed; the delete test below sets zero for an
        // open one.
        seg.closed_date = 1;
        // The table name is taken from the connection's own list, so the row lands where the
        // segment requests will read.
        const std::string sql = std::string("INSERT INTO ") + s->conn.db->tables[kKovTblSeg] +
                                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        return KovDBP_SegSQL(s, sql.c_str(), 0, 0, &seg, seg.start_date, 6, __LINE__, "t");
    }
    std::unique_ptr<cattest::Catalog> cat_;
};

TEST_F(Segments, ListsGrowByTenAndFiltersReadTheirWidth) {
    KovSegList* list = nullptr;
    ASSERT_EQ(cat_->Unit([&](KovServer* s) {
        int rc = 0;
        // Segment i covers i * 100 to i * 100 + 50: AAA3 has 300 to 350 and the last one ends at
        // 1150. One more than ten makes the list grow a second time.
        for (int i = 1; i <= 11 && rc == 0; ++i)
            rc = AddRow(s, 5001, "AAA" + std::to_string(i), i * 100);
        return rc;
    }),
              0);
    struct Case {
        const char* name;
        KovAgid agid;
        bool filtered;
        KovDBSeg filter;
        std::uint16_t count, alloc;
    };
    // The slots of the range hold more than their 16-bit values: a 16-bit
    // read finds 260 to 360, a wider one a range no segment has.
    KovDBSeg narrow{};
    narrow.type = 'N';
    // Read as 16 bits these are 260 and 360. AAA2 ends at 250 and AAA4 starts at 400, so just AAA3
    // falls into the range. Read in full they are 65796 and 65896, far past the last segment.
    narrow.low.i64 = 0x10000 | 260;
    narrow.high.i64 = 0x10000 | 360;
    KovDBSeg wide = narrow;
    wide.type = 'I';
    KovDBSeg named{};
    std::strcpy(named.name, "AAA7");
    // Room is taken in steps of ten: eleven segments need 20 slots, and a group without segments
    // still gets a list with 10.
    const Case cases[] = {
        {"eleven segments", 5001, false, {}, 11, 20},
        {"a group without segments", 5002, false, {}, 0, 10},
        {"a 16-bit range", 5001, true, narrow, 1, 10},
        {"a 32-bit range", 5001, true, wide, 0, 10},
        {"one table", 5001, true, named, 1, 10},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            return KovCS_SegListCreate(s, c.agid, 0, c.filtered ? &c.filter : nullptr, &list);
        }),
                  0)
            << c.name;
        // No hit is not an error, and the caller gets an empty list it has to free like the
        // others.
        ASSERT_NE(list, nullptr) << c.name;
        EXPECT_EQ(list->count, c.count) << c.name;
        EXPECT_EQ(list->alloc, c.alloc) << c.name;
        if (c.count == 1 && c.filtered) {
            EXPECT_STREQ(list->segs[0].table_name, c.filter.name[0] ? "AAA7" : "AAA3") << c.name;
        }
        KovCS_SegListFree(list);
    }
    // Freeing no list must be harmless.
    KovCS_SegListFree(nullptr);
}

TEST_F(Segments, AListStopsGrowingAtItsCount) {
    KovSegList list{};
    // Ten more slots would make 65540, above the 65535 that 16 bits hold; the number would wrap to
    // 4 while the list has 65530 entries. The request must fail first and leave the list as it
    // was.
    list.alloc = 65530;
    list.count = 65530;
    EXPECT_EQ(KovCSP_SegListAllocate(&list), kKovCSNoMemory);
    EXPECT_EQ(list.alloc, 65530);
    EXPECT_EQ(list.segs, nullptr);
}

TEST_F(Segments, TheOpenSegmentStaysUnlessForcedAndItsAnnotationsGoWithIt) {
    dbtest::Group group = segtest::Statements(5001);
    KovSegment seg = segtest::Segment(5001, "AAA1");
    ASSERT_EQ(
        cat_->Unit([&](KovServer* s) { return KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg); }),
        0);
    // The two annotations agree in id and group and differ in their table, so a delete that looked
    // at the group alone would take both.
    ASSERT_EQ(cat_->Sql("INSERT INTO ROOT.ZELANN (id, agid, doc_name, table_name) VALUES "
                        "(12, 5001, '1FAA1', 'AAA1'), (12, 5001, '1FAA2', 'AAA2')"),
              0);
    // Zero means open. It is set in the struct handed to the delete, not in the stored row.
    seg.closed_date = 0;
    // Without force the open segment is skipped and the answer is still 0, so just the row count
    // shows that nothing was deleted.
    ASSERT_EQ(
        cat_->Unit([&](KovServer* s) { return KovCSP_SegmentDelete(s, &group.g, &seg, 0, 1); }), 0);
    EXPECT_EQ(cat_->Rows("SELECT table_name FROM ROOT.ZELSEG", 1).size(), 1u);
    // The same call with the force argument set to 1 removes the segment although it is open.
    ASSERT_EQ(
        cat_->Unit([&](KovServer* s) { return KovCSP_SegmentDelete(s, &group.g, &seg, 1, 1); }), 0);
    EXPECT_EQ(cat_->Rows("SELECT table_name FROM ROOT.ZELSEG", 1).size(), 0u);
    // The annotation of AAA1 went with its segment, and the one of AAA2 must be left.
    EXPECT_EQ(cat_->Rows("SELECT table_name FROM ROOT.ZELANN", 1),
              (std::vector<std::vector<std::string>>{{"AAA2"}}));
}

}  // namespace
}  // namespace zelcs_route_test
