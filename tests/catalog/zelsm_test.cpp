// Storage sets and nodes in the catalogue: a set read back with its nodes
// in node order and its flag word, the results of deletes and reads of
// what is not there, a set an application group still names, the end of
// the node ids, a read of one set inside an open query, and traces that
// never show a node's password.
#include "catalog/zelsm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "platform/zeltrace.h"
#include "tests/catalog/cattest.h"
#include "tests/db/faultshim.h"
#include "wire/zelcs_results.h"

namespace zelsm_test {

namespace {

// Zeroing leaves nodes null and num_nodes 0. snprintf cuts a name or description that is too long
// for its field instead of running past it.
KovStorageSet Set(KovSid sid, const std::string& name, const std::string& description = "") {
    KovStorageSet set{};
    set.sid = sid;
    std::snprintf(set.name, sizeof set.name, "%s", name.c_str());
    std::snprintf(set.description, sizeof set.description, "%s", description.c_str());
    set.load_type = 'L';
    std::strcpy(set.upd_userid, "ADMIN");
    set.upd_date = 1700000000;
    return set;
}

// The name is derived from the id, so node 3 is called NODE3. The password can be chosen so that a
// test can search for it later.
KovStorageNode Node(KovNid nid, KovNodeStatus status, const char* passwd = "NoDePaSs") {
    KovStorageNode node{};
    node.nid = nid;
    node.status = status;
    node.sec_nid = 0;
    std::snprintf(node.name, sizeof node.name, "NODE%d", nid);
    std::strcpy(node.description, "a node");
    std::strcpy(node.logon, "nodeuser");
    std::snprintf(node.passwd, sizeof node.passwd, "%s", passwd);
    std::strcpy(node.server, "objsrv.example");
    std::strcpy(node.upd_userid, "ADMIN");
    node.upd_date = 1700000001;
    return node;
}

// Set `sid` as GetInfo reads it; the caller frees its nodes.
int Read(cattest::Catalog& db, KovSid sid, KovStorageSet* out) {
    *out = KovStorageSet{};
    // The record was zeroed just above, so a read that finds nothing leaves nodes null, and the
    // caller can free it in either case. Zeroing also drops an earlier pointer, so nodes from a
    // previous read must be freed before the record is used again.
    return db.Unit([&](KovServer* s) { return KovDB_StorageSetGetInfo(s, sid, out); });
}

TEST(StorageSets, ASetWithItsNodesRoundTripsInNodeOrder) {
    cattest::Catalog db("smround");
    // Both texts are compared in full after the read, so a cut or padded value would show.
    const std::string name(60, 'N'), description(120, 'd');
    KovStorageSet set = Set(7001, name, description);
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_StorageSetAdd(s, &set);
        // Added out of order; both ready.
        KovStorageNode second = Node(9, 0x4 | 0x1), first = Node(3, 0x4);
        // Node 9 goes in before node 3, so finding 3 first in the read shows that the order comes
        // from the node id and not from insertion.
        if (rc == 0) rc = KovDB_StorageNodeAdd(s, 7001, &second);
        if (rc == 0) rc = KovDB_StorageNodeAdd(s, 7001, &first);
        return rc;
    }),
              0);
    KovStorageSet got;
    ASSERT_EQ(Read(db, 7001, &got), 0);
    EXPECT_EQ(got.sid, 7001);
    EXPECT_EQ(got.name, name);
    EXPECT_EQ(got.description, description);
    EXPECT_EQ(got.load_type, 'L');
    EXPECT_STREQ(got.upd_userid, "ADMIN");
    EXPECT_EQ(got.upd_date, 1700000000);
    // Both statuses contain the bit 0x4, so the all-ready flag is set; the extra 0x1 on node 9
    // does not prevent it.
    EXPECT_EQ(got.word_7128, kKovSetNodesRead | kKovSetAllNodesReady);
    ASSERT_EQ(got.num_nodes, 2);
    EXPECT_EQ(got.nodes[0].nid, 3);
    EXPECT_EQ(got.nodes[1].nid, 9);
    EXPECT_EQ(got.nodes[1].status, 0x5u);
    // The server logs on to the node with what was stored.
    EXPECT_STREQ(got.nodes[0].logon, "nodeuser");
    EXPECT_STREQ(got.nodes[0].passwd, "NoDePaSs");
    EXPECT_STREQ(got.nodes[0].server, "objsrv.example");
    EXPECT_EQ(got.nodes[0].upd_date, 1700000001);
    // The read allocates the node array and the caller owns it. It has to go before the next Read,
    // which clears the record.
    std::free(got.nodes);

    // An update rewrites the set row and one node; a 61-byte name is no
    // name of the column.
    set.load_type = 'C';
    KovStorageNode changed = Node(3, 0x4);
    std::strcpy(changed.server, "other.example");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_StorageSetUpdate(s, &set);
        return rc != 0 ? rc : KovDB_StorageNodeUpdate(s, 7001, &changed);
    }),
              0);
    ASSERT_EQ(Read(db, 7001, &got), 0);
    EXPECT_EQ(got.load_type, 'C');
    // Still two nodes: the update changed node 3 in place and added nothing.
    ASSERT_EQ(got.num_nodes, 2);
    EXPECT_STREQ(got.nodes[0].server, "other.example");
    std::free(got.nodes);
}

TEST(StorageSets, TheFlagWordOfARead) {
    struct Case {
        std::vector<KovNodeStatus> statuses;
        std::uint32_t word;
    } cases[] = {
        {{}, kKovSetNodesRead | kKovSetAllNodesReady},
        {{0x1}, kKovSetNodesRead},
        {{0x4, 0x0}, kKovSetNodesRead},
        {{0x4, 0x6}, kKovSetNodesRead | kKovSetAllNodesReady},
    };
    // All cases share one catalogue, so each takes its own set id, from 101 to 104. Node ids start
    // again at 1 in each set, which works because the same node id may appear in different sets.
    cattest::Catalog db("smword");
    KovSid sid = 100;
    for (const Case& c : cases) {
        ++sid;
        KovStorageSet set = Set(sid, "SET");
        ASSERT_EQ(db.Unit([&](KovServer* s) {
            int rc = KovDB_StorageSetAdd(s, &set);
            KovNid nid = 0;
            // The ready flag needs 0x4 in every status: 0x6 contains it, 0x1 does not, and a
            // single node with 0x0 is enough to lose it. A set without nodes counts as ready,
            // since no node fails the test.
            for (KovNodeStatus status : c.statuses) {
                KovStorageNode node = Node(++nid, status);
                if (rc == 0) rc = KovDB_StorageNodeAdd(s, sid, &node);
            }
            return rc;
        }),
                  0);
        KovStorageSet got;
        got.word_7128 = 0xFF00;
        ASSERT_EQ(Read(db, sid, &got), 0);
        EXPECT_EQ(got.word_7128, c.word) << c.statuses.size() << " nodes";
        EXPECT_EQ(got.num_nodes, c.statuses.size());
        if (c.statuses.empty()) {
            // No nodes means a null array, not an empty allocation.
            EXPECT_EQ(got.nodes, nullptr);
        }
        std::free(got.nodes);
    }
}

TEST(StorageSets, DeletesAndReadsOfWhatIsNotThere) {
    cattest::Catalog db("smdelete");
    KovStorageSet set = Set(8001, "USED");
    KovStorageNode node = Node(1, 0x4);
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_StorageSetAdd(s, &set);
        return rc != 0 ? rc : KovDB_StorageNodeAdd(s, 8001, &node);
    }),
              0);
    // This row is what makes the set count as used; it is written by SQL and names nothing but the
    // group and the set.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAG (agid, sid) VALUES (5, 8001)"), 0);
    // Named by a group: refused, nothing changed.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageSetDelete(s, 8001); }), kKovCSExists);
    // Both counts matter: a refusal after the nodes had already been deleted would leave the set
    // without them.
    EXPECT_EQ(db.Count("ZELSET"), 1u);
    EXPECT_EQ(db.Count("ZELNODE"), 1u);
    // A twin of the node is a duplicate.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageNodeAdd(s, 8001, &node); }),
              kKovCSExists);

    KovStorageSet empty = Set(8002, "EMPTY");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageSetAdd(s, &empty); }), 0);
    // Node id 0 names no single node, and the delete succeeds although the set has none. Asking
    // for node 7, which does not exist, gives not found.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageNodeDelete(s, 8002, 0); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageNodeDelete(s, 8001, 7); }),
              kKovCSNotFound);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageSetDelete(s, 8002); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageSetDelete(s, 8002); }),
              kKovCSNotFound);
    KovStorageSet got;
    // The failed read must leave no array and no count behind, so there is nothing to free here.
    EXPECT_EQ(Read(db, 8002, &got), kKovCSNotFound);
    EXPECT_EQ(got.nodes, nullptr);
    EXPECT_EQ(got.num_nodes, 0);
    // The group protects the set row but not its nodes: the last node can be deleted while the set
    // is still named.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageNodeDelete(s, 8001, 1); }), 0);
    EXPECT_EQ(db.Count("ZELNODE"), 0u);
}

TEST(StorageSets, NodeIdsEndAt32766) {
    cattest::Catalog db("smnid");
    // The counter lives in the system row, and the UPDATE below would change nothing if that row
    // were missing.
    db.SeedSystemRow();
    struct Case {
        int counter;
        int rc;
        KovNid nid;
    } cases[] = {{0, 0, 1}, {32765, 0, 32766}, {32766, 6, 77}, {-5, 6, 77}};
    // The stored counter is the last id given out, so 32765 yields 32766 and the next request
    // fails with 6. A negative counter fails the same way. The 77 put in beforehand shows that a
    // refused call leaves nid untouched.
    for (const Case& c : cases) {
        ASSERT_EQ(db.Sql("UPDATE ROOT.ZELSYS SET nid = " + std::to_string(c.counter)), 0);
        KovStorageNode node{};
        node.nid = 77;
        EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_GetNextNid(s, &node); }), c.rc)
            << c.counter;
        EXPECT_EQ(node.nid, c.nid) << c.counter;
    }
}

// A read of one set while a query of all sets is open leaves the query
// where it was.
TEST(StorageSets, GetInfoInsideAnOpenQuery) {
    cattest::Catalog db("smnest");
    dbtest::FaultShim shim(db.ctx());
    db.Unit([&](KovServer* s) {
        for (KovSid sid : {1, 2, 3}) {
            KovStorageSet set = Set(sid, "S" + std::to_string(sid));
            EXPECT_EQ(KovDB_StorageSetAdd(s, &set), 0);
        }
        std::vector<KovSid> seen;
        KovStorageSet set{}, one{};
        int rc = KovDB_StorageSetQuery(s, &set);
        while (rc == 0) {
            seen.push_back(set.sid);
            // Set 2 is read at every step, including the one where the outer query stands on set 2
            // itself. These sets have no nodes, so there is no array to free.
            EXPECT_EQ(KovDB_StorageSetGetInfo(s, 2, &one), 0);
            EXPECT_EQ(one.sid, 2);
            rc = KovDB_StorageSetQueryNext(s, &set);
        }
        EXPECT_EQ(rc, kKovCSNotFound);
        EXPECT_EQ(seen.size(), 3u);
        // Checked inside the unit, so the handles must have been released by the query reaching
        // its end and not by the closing of the unit.
        EXPECT_EQ(shim.Open(), 0);
        return 0;
    });
}

TEST(StorageSets, TracesNeverShowANodePassword) {
    cattest::Catalog db("smtrace");
    const std::string path = db.dir + "/trace.log";
    ASSERT_EQ(KovTRACE_Init(path.c_str(), "FFFFFFFFFF", kKovTraceText, "cattest", 0, 0, 0), 0);
    KovStorageSet set = Set(9001, "TRACED");
    KovStorageNode node = Node(1, 0x4, "PaSsWoRd77");
    int add = db.Unit([&](KovServer* s) {
        int rc = KovDB_StorageSetAdd(s, &set);
        return rc != 0 ? rc : KovDB_StorageNodeAdd(s, 9001, &node);
    });
    // Adding the same node again brings the password into the path of a duplicate, and the update
    // and the read then handle it as well.
    int dup = db.Unit([&](KovServer* s) { return KovDB_StorageNodeAdd(s, 9001, &node); });
    int upd = db.Unit([&](KovServer* s) { return KovDB_StorageNodeUpdate(s, 9001, &node); });
    KovStorageSet got;
    int read = Read(db, 9001, &got);
    std::free(got.nodes);
    int refused;
    {
        // The password is the sixth parameter of a node insert.
        dbtest::FaultShim shim(db.ctx());
        // The bind of the password itself is made to fail, so the error trace is written for the
        // very parameter that must not be shown.
        shim.Fail(dbtest::FaultShim::kBindParameter, 6, ZEL_SQL_ERROR);
        KovStorageNode other = Node(2, 0x4, "PaSsWoRd77");
        refused = db.Unit([&](KovServer* s) { return KovDB_StorageNodeAdd(s, 9001, &other); });
    }
    // The trace is closed before the file is read, so that its whole text is there to search.
    KovTRACE_Term();
    EXPECT_EQ(add, 0);
    EXPECT_EQ(dup, 5);
    EXPECT_EQ(upd, 0);
    EXPECT_EQ(read, 0);
    EXPECT_NE(refused, 0);

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    // These two finds show that the add and the failed bind were really traced. Without them an
    // empty file would pass the password check below.
    EXPECT_NE(trace.find("Adding new storage node (sid=9001, nid=1"), std::string::npos);
    EXPECT_NE(trace.find("Bind Parameter"), std::string::npos);
    EXPECT_EQ(trace.find("PaSsWoRd77"), std::string::npos);
}

}  // namespace
}  // namespace zelsm_test
