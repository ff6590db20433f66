// Storage-set and storage-node requests on a local connection against a
// real catalogue: who may change sets and nodes, the rows and messages of a
// change, a set still in use, the query, the connection each node of a read
// set gets and how a set releases them, node logons kept from peers, and the
// choice of primary and secondary node.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelsm.h"
#include "request/zelcs.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "wire/zelxport_codes.h"
#include "wire/zelxport_srv.h"

namespace zelcs_storage_test {

namespace {

// Builds a record as a client would send it. `nid` stays 0 until an add fills it in. The fixed
// logon and password are the texts the logon test looks for, and the description doubles as an
// instance name for a node with status 0x80.
KovStorageNode Node(const char* name, const char* server, KovNodeStatus status) {
    KovStorageNode node{};
    std::snprintf(node.name, sizeof node.name, "%s", name);
    std::snprintf(node.server, sizeof node.server, "%s", server);
    std::strcpy(node.description, "instance B");
    std::strcpy(node.logon, "nodeuser");
    std::strcpy(node.passwd, "NoDePaSs");
    node.status = status;
    return node;
}

KovStorageSet SetRecord(const char* name, char load_type = 'F') {
    KovStorageSet set{};
    std::snprintf(set.name, sizeof set.name, "%s", name);
    std::strcpy(set.description, "documents");
    set.load_type = load_type;
    return set;
}

// Requests run straight on the record's server, with no network between. The registrations and the
// console path are process-wide, so each test installs them in SetUp and takes them out in
// TearDown.
class StorageRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        // The catalogue comes first because the console file lives in its directory and the record
        // below opens its path.
        cat_ = std::make_unique<cattest::Catalog>("zelcs_storage");
        KovCS_RegisterSubsystems();
        KovDB_RegisterStorageCatalog();
        console_ = cat_->dir + "/console";
        std::ofstream(console_).close();  // the log appends to an existing console only
        KovMsgP_SetConsolePath(console_.c_str());
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        server()->conn.owner_uid = geteuid();
        server()->conn.owner_gid = getegid();
        std::strcpy(server()->msg_info.user_id, "ADMIN1");
        // Tests start with 0x10, one of the two authority bits that allow changes. The message
        // test logs on with the other, 0x4, so both are exercised.
        LogOn(0x10);
    }
    void TearDown() override {
        // The security id points into this fixture, whose `user_` is destroyed before `rec_`, so
        // the server must let go of it here.
        server()->sec_id = nullptr;
        KovCS_SetStorageCatalog(nullptr);
        KovMsgP_SetConsolePath(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }
    // Sends no request: it only swaps the authority behind the server's security id, so a test may
    // call it again halfway through.
    void LogOn(std::uint16_t authority) {
        user_.user = 12;
        user_.authority = authority;
        user_.list = list_;
        server()->sec_id = &user_;
    }
    // Reads the whole file on each call, so the text grows through a test. To show that a request
    // wrote nothing, compare it with an earlier copy.
    std::string Console() {
        std::ifstream in(console_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::size_t Count(const char* table) { return cat_->Count(table); }

    // A set "SET1" of load type `load_type` with the given nodes, added
    // through the requests; its id.
    KovSid AddSet(const std::vector<KovStorageNode>& nodes, char load_type = 'F') {
        // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Two calls
        // in one test make two sets with the same name, told apart by their sid.
        KovStorageSet set = SetRecord("SET1", load_type);
        EXPECT_EQ(KovCS_StorageSetAdd(server(), &set), 0);
        // Copies each node, since the add takes a pointer it can write to and stores the new nid
        // in the record.
        for (KovStorageNode node : nodes)
            EXPECT_EQ(KovCS_StorageNodeAdd(server(), &node, set.sid), 0);
        return set.sid;
    }
    // The caller owns the result and releases it with KovCS_StorageSetFree. No connection is
    // passed to be kept, so `owner` stays null. With a callback, nodes may get a lent connection
    // instead of a new one.
    KovStorageSet* Read(KovSid sid, KovCSNodeServerFunc callback = nullptr) {
        KovStorageSet* set = nullptr;
        EXPECT_EQ(KovCS_StorageSetGetInfo(server(), sid, nullptr, callback, &set), 0);
        return set;
    }

    // Members are destroyed in reverse order, so the record closes before the catalogue it was
    // opened on goes away. Keep this order.
    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    std::string console_;
    char list_[8] = "= 12";
    KovSecId user_{};
};

TEST_F(StorageRequests, ChangesNeedSystemOrApplicationGroupAdministrator) {
    const KovSid sid = AddSet({Node("N1", "objsrv", 0x6)});
    const std::string console = Console();
    // A different name but the real sid: an add let through would raise the ZELSET count to 2, and
    // a delete let through would aim at the existing set.
    KovStorageSet set = SetRecord("SET2");
    set.sid = sid;
    KovStorageNode node = Node("N2", "objsrv", 0x6);
    node.nid = 1;
    // The lambdas capture by reference and look up the security id when they run, so one table
    // serves both rounds: first with 0xffff & ~0x14 = 0xffeb, then with no security id at all.
    const std::vector<std::pair<const char*, std::function<KovCS()>>> cases = {
        {"node add", [&] { return KovCS_StorageNodeAdd(server(), &node, sid); }},
        {"node delete", [&] { return KovCS_StorageNodeDelete(server(), &node, sid); }},
        {"node update", [&] { return KovCS_StorageNodeUpdate(server(), &node, sid); }},
        {"set add", [&] { return KovCS_StorageSetAdd(server(), &set); }},
        {"set delete", [&] { return KovCS_StorageSetDelete(server(), &set); }},
        {"set update", [&] { return KovCS_StorageSetUpdate(server(), &set); }},
    };
    // Every authority bit but the two that allow it.
    LogOn(0xffff & ~0x14);
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), kKovCSNotAuthorised) << name;
    server()->sec_id = nullptr;
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), kKovCSNotAuthorised) << name;
    EXPECT_EQ(Count("ZELSET"), 1u);
    EXPECT_EQ(Count("ZELNODE"), 1u);
    EXPECT_EQ(cat_->Rows("SELECT name FROM ROOT.ZELNODE", 1).at(0).at(0), "N1");
    EXPECT_EQ(cat_->Rows("SELECT name FROM ROOT.ZELSET", 1).at(0).at(0), "SET1");
    // Refused requests leave no message either; the copy was taken after AddSet had written its
    // own.
    EXPECT_EQ(Console(), console);
}

TEST_F(StorageRequests, ChangesWriteRowsAndOneMessageEach) {
    LogOn(0x4);
    KovStorageSet set = SetRecord("SET1");
    ASSERT_EQ(KovCS_StorageSetAdd(server(), &set), 0);
    // The add completes the caller's record in place with the id, the user and the date. The later
    // update and delete rely on that sid.
    EXPECT_GT(set.sid, 0);
    EXPECT_STREQ(set.upd_userid, "ADMIN1");
    EXPECT_GT(set.upd_date, 0);
    KovStorageNode node = Node("N1", "objsrv:1446", 0x6);
    ASSERT_EQ(KovCS_StorageNodeAdd(server(), &node, set.sid), 0);
    EXPECT_GT(node.nid, 0);
    EXPECT_STREQ(node.upd_userid, "ADMIN1");
    const std::string sid = std::to_string(set.sid), nid = std::to_string(node.nid);
    std::strcpy(node.description, "renamed");
    ASSERT_EQ(KovCS_StorageNodeUpdate(server(), &node, set.sid), 0);
    std::strcpy(set.description, "changed");
    ASSERT_EQ(KovCS_StorageSetUpdate(server(), &set), 0);
    EXPECT_EQ(cat_->Rows("SELECT description, upd_userid FROM ROOT.ZELNODE", 2).at(0),
              (std::vector<std::string>{"renamed", "ADMIN1"}));

    // A delete names the node as the catalogue holds it.
    KovStorageNode by_id{};
    // Only the nid identifies the node here. The server text is left empty and the name is wrong,
    // yet the message expected below says N1 and objsrv:1446, so both must come from the stored
    // row.
    by_id.nid = node.nid;
    std::strcpy(by_id.name, "FORGED");
    ASSERT_EQ(KovCS_StorageNodeDelete(server(), &by_id, set.sid), 0);
    EXPECT_EQ(Count("ZELNODE"), 0u);
    EXPECT_EQ(KovCS_StorageNodeDelete(server(), &by_id, set.sid), kKovCSNotFound);
    ASSERT_EQ(KovCS_StorageSetDelete(server(), &set), 0);
    EXPECT_EQ(Count("ZELSET"), 0u);

    const std::string console = Console();
    for (const std::string& text :
         {"StorageSet Add: Name(SET1) Sid(" + sid + ")",
          "StorageNode Add: Name(N1) Server(objsrv:1446) Nid(" + nid + ") Sid(" + sid + ")",
          "StorageNode Update: Name(N1) Server(objsrv:1446) Nid(" + nid + ") Sid(" + sid + ")",
          "StorageSet Update: Name(SET1) Sid(" + sid + ")",
          "StorageNode Delete: Name(N1) Server(objsrv:1446) Nid(" + nid + ") Sid(" + sid + ")",
          "StorageSet Delete: Name(SET1) Sid(" + sid + ")"}) {
        EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
    }
    EXPECT_EQ(console.find("FORGED"), std::string::npos);
}

TEST_F(StorageRequests, ASetInUseIsNotDeletedAndKeepsItsNodes) {
    const KovSid sid = AddSet({Node("N1", "objsrv", 0x6), Node("N2", "objsrv", 0x6)});
    // An application group row that refers to the sid is what makes the set count as in use. It is
    // written by SQL, as no request here creates one.
    ASSERT_EQ(
        cat_->Sql("INSERT INTO ROOT.ZELAG (agid, sid) VALUES (5001, " + std::to_string(sid) + ")"),
        0);
    KovStorageSet set{};
    set.sid = sid;
    EXPECT_EQ(KovCS_StorageSetDelete(server(), &set), kKovCSExists);
    EXPECT_EQ(Count("ZELSET"), 1u);
    // Both nodes must survive: a refused delete may not leave the set behind with its nodes
    // already gone.
    EXPECT_EQ(Count("ZELNODE"), 2u);
    EXPECT_EQ(Console().find("StorageSet Delete"), std::string::npos);
}

TEST_F(StorageRequests, TheQueryHandsOverEverySetWithItsNodes) {
    AddSet({Node("N1", "objsrv", 0x6)});
    AddSet({Node("N2", "objsrv", 0x6), Node("N3", "other", 0x1)});
    struct Seen {
        std::vector<KovStorageSet*> kept;
        int calls = 0;
    } seen;
    // The query passes this pointer to the callback as its first argument. It points to a local,
    // so it is cleared at the end of the test.
    server()->row_user_data = &seen;
    // The return value decides ownership: 1 leaves the set to the query, 0 makes the callback's
    // side responsible for freeing it. The lambda captures nothing so that it can convert to a
    // plain function pointer.
    auto keep_second = [](void* data, void* row) -> int {
        auto* s = static_cast<Seen*>(data);
        auto* set = static_cast<KovStorageSet*>(row);
        EXPECT_STREQ(set->nodes[0].logon, "nodeuser");  // a local reader gets them
        if (++s->calls == 1) return 1;                  // not kept: the query frees it
        s->kept.push_back(set);
        return 0;
    };
    ASSERT_EQ(KovCS_StorageSetQuery(server(), keep_second), 0);
    EXPECT_EQ(seen.calls, 2);
    ASSERT_EQ(seen.kept.size(), 1u);
    EXPECT_EQ(seen.kept[0]->num_nodes, 2);
    // The query hands over node records without connecting to the nodes, unlike a plain read of
    // one set.
    EXPECT_EQ(seen.kept[0]->nodes[1].conn, nullptr);
    KovCS_StorageSetFree(seen.kept[0]);
    server()->row_user_data = nullptr;
}

TEST_F(StorageRequests, NodeLogonsGoOnlyToInternalPeers) {
    const KovSid sid = AddSet({Node("N1", "objsrv", 0x6)});
    // Logons are blanked while the server answers 52 or 53, unless the peer of a 53 logged on as
    // internal. The 52 is recognised by the saved request code, the 53 by a connection flag.
    struct Case {
        const char* name;
        KovConnectFlags1 flags1;
        KovXPortFunc serving;  // the request being answered, or -1
        bool hidden;
    } cases[] = {
        {"own use", 0, -1, false},
        {"answering 53", kKovCF1ServingStorageSet, -1, true},
        {"answering 53 to an internal peer", kKovCF1ServingStorageSet | kKovCF1InternalLogon, -1,
         false},
        {"answering 52", 0, XPORT_SSET_QUERY, true},
        {"answering another request", 0, XPORT_SSET_ADD, false},
    };
    for (const Case& c : cases) {
        auto pri = std::make_unique<KovXportPri>();
        pri->saved_func = c.serving;
        server()->conn.xport_pri = c.serving >= 0 ? pri.get() : nullptr;
        server()->conn.flags1 |= c.flags1;
        KovStorageSet* set = Read(sid);
        ASSERT_NE(set, nullptr) << c.name;
        EXPECT_STREQ(set->nodes[0].logon, c.hidden ? "" : "nodeuser") << c.name;
        EXPECT_STREQ(set->nodes[0].passwd, c.hidden ? "" : "NoDePaSs") << c.name;
        // Answering 53 makes no node connections.
        EXPECT_EQ(set->nodes[0].conn == nullptr, (c.flags1 & kKovCF1ServingStorageSet) != 0)
            << c.name;
        KovCS_StorageSetFree(set);
        // Takes the case's bits off again and drops the pointer to `pri`, which dies with this
        // iteration, so that nothing carries over to the next case.
        server()->conn.flags1 &= ~c.flags1;
        server()->conn.xport_pri = nullptr;
    }
}

// The connection the test lends for every node of server "lender".
KovServer g_lent{};
// Compares the exact text, yet node G, "lender:7", is lent as well, so the callback is given the
// name with its port already cut off. Null means nothing is lent and the read makes its own
// connection.
KovServer* LendForLender(void*, const char* server_text, KovConnectInfo*, int) {
    return std::strcmp(server_text, "lender") == 0 ? &g_lent : nullptr;
}

TEST_F(StorageRequests, NodesShareConnectionsByServerTextAsItStands) {
    // Supplies the port for a node text without one: "hostA" gets 1500, while "hostC:1446" keeps
    // its own 1446.
    server()->conn.listener_protocol = kKovConnTcpIp;
    server()->conn.listener.port = 1500;
    // The order matters, as a node shares with one before it. C's text is already cut to "hostC"
    // when D is compared, so "hostC:1446" finds no match.
    const KovSid sid = AddSet({
        Node("A", "hostA", 0x6),       // own connection
        Node("B", "HOSTA", 0x6),       // shares A's (case ignored)
        Node("C", "hostC:1446", 0x6),  // own connection, text cut to "hostC"
        Node("D", "hostC:1446", 0x6),  // no match with "hostC": own connection
        Node("E", "hostA", 0x1),       // served through the requesting connection
        Node("F", "lender", 0x6),      // lent by the callback
        Node("G", "lender:7", 0x6),    // lent again
        Node("H", "other", 0x86),      // the instance its description names
    });
    g_lent = KovServer{};
    KovStorageSet* set = Read(sid, LendForLender);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->num_nodes, 8);
    const KovStorageNode* n = set->nodes;
    ASSERT_NE(n[0].conn, nullptr);
    EXPECT_EQ(n[1].conn, n[0].conn);
    EXPECT_NE(n[2].conn, nullptr);
    EXPECT_NE(n[3].conn, n[2].conn);
    EXPECT_STREQ(n[2].server, "hostC");
    EXPECT_EQ(n[4].conn, nullptr);
    EXPECT_EQ(n[5].conn, &g_lent);
    EXPECT_EQ(n[6].conn, &g_lent);
    // This mark is what keeps KovCS_StorageSetFree from releasing a connection that belongs to the
    // lender.
    EXPECT_EQ(g_lent.conn.flags1 & kKovCF1NotOwned, kKovCF1NotOwned);

    const KovServer& a = *n[0].conn;
    EXPECT_STREQ(a.server_name, "hostA");
    EXPECT_STREQ(a.conn.host, "hostA");
    EXPECT_EQ(a.conn.kind, kKovConnTcpIp);
    EXPECT_EQ(a.conn.port, 1500);  // the configured port of the local connection
    EXPECT_EQ(n[2].conn->conn.port, 1446);
    // The node connection holds the same pointers as the requesting one, not copies of what they
    // point to.
    EXPECT_EQ(a.library, server());
    EXPECT_EQ(a.sec_id, server()->sec_id);
    EXPECT_STREQ(a.msg_info.user_id, "ADMIN1");
    // With the level bits masked out, exactly these two flags may remain; a not-owned mark here,
    // for example, would fail the test.
    EXPECT_EQ(a.conn.flags1 & ~kKovCF1AllLevels, kKovCF1EndAfterExchange | kKovCF1MsgHeld);
    // Status 0x86 is 0x80 with 0x6: the 0x80 makes the description the instance name. Node A lacks
    // it and gets its server name instead.
    EXPECT_STREQ(n[7].conn->instance, "instance B");
    EXPECT_STREQ(a.instance, "hostA");
    EXPECT_EQ(set->owner, nullptr);
    // Each owned connection is released once; the lent one stays (ASan).
    KovCS_StorageSetFree(set);
    KovCS_StorageSetFree(nullptr);
}

TEST_F(StorageRequests, AReadSetKeepsTheConnectionItWasReadThrough) {
    const KovSid sid = AddSet({Node("A", "hostA", 0x1)});
    KovStorageSet* set = nullptr;
    ASSERT_EQ(KovCS_StorageSetGetInfo(server(), sid, server(), nullptr, &set), 0);
    EXPECT_EQ(set->owner, server());
    KovCS_StorageSetFree(set);
    // `set` still holds the freed address at this point, so the null check below proves that a
    // failed read clears the result.
    EXPECT_EQ(KovCS_StorageSetGetInfo(server(), sid + 1000, nullptr, nullptr, &set),
              kKovCSNotFound);
    EXPECT_EQ(set, nullptr);
}

// ---------------------------------------------------------------------------
// The choice of nodes, on sets made in memory.

struct NodeSpec {
    KovNid nid;
    // As the cases use them, 0x8 opens a node to retrievals, and a load candidate needs 0x2
    // together with 0x4 or 0x10: 0x6 and 0x12 qualify, 0x2 or 0x4 alone does not.
    KovNodeStatus status;
    KovNid sec_nid = 0;
    const char* server = "objsrv";
    std::uint16_t conn_kind = 0;  // 0: no connection
};

// `set` and the nodes point into this object's own vectors. A copy would still point into the
// source's, so build it in place or move it.
struct MemSet {
    MemSet(char load_type, std::vector<NodeSpec> specs, std::uint32_t status = 0) {
        set.load_type = load_type;
        set.word_7128 = status;
        // Sized once before addresses are taken, since growing the vector would move the
        // connections the nodes point to. For the same reason `nodes.data()` is read only after
        // the loop.
        conns.resize(specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            KovStorageNode node{};
            node.nid = specs[i].nid;
            node.status = specs[i].status;
            node.sec_nid = specs[i].sec_nid;
            std::snprintf(node.server, sizeof node.server, "%s", specs[i].server);
            if (specs[i].conn_kind != 0) {
                conns[i].conn.kind = specs[i].conn_kind;
                node.conn = &conns[i];
            }
            nodes.push_back(node);
        }
        set.nodes = nodes.data();
        set.num_nodes = static_cast<std::uint16_t>(nodes.size());
    }
    std::vector<KovStorageNode> nodes;
    std::vector<KovServer> conns;
    KovStorageSet set{};
};

TEST(StorageNodeChoice, FollowsTheSetsRules) {
    KovServer local{};
    local.conn.kind = kKovConnLocal;
    struct Case {
        const char* name;
        MemSet set;
        // Zero leaves the choice to the function. A secondary of -1 asks for the one named by the
        // primary's `sec_nid`.
        KovNid primary_nid, secondary_nid;
        int store;
        KovCS rc;
        KovNid primary, secondary;  // -1: none
    };
    // When only the secondary is missing, the primary is still handed over along with
    // kKovCSNotFound. In the case with 0x8C, the 0x80 bit makes the requested secondary 3 give way
    // to the automatic choice, node 2.
    Case cases[] = {
        {"retrieval: first primary open to retrievals, automatic secondary",
         MemSet('F', {{1, 0x4}, {2, 0xC}, {3, 0x8}}), 0, 0, 0, 0, 2, 3},
        {"retrieval without 0x08 on any node: cache only", MemSet('F', {{1, 0x4}, {2, 0x6}}), 0, 0,
         0, 0, -1, -1},
        {"retrieval of a named node", MemSet('F', {{1, 0x4}, {2, 0x6}}), 2, 0, 0, 0, 2, -1},
        {"retrieval of a missing node", MemSet('F', {{1, 0x4}}), 9, 0, 0, kKovCSNotFound, -1, -1},
        {"no automatic secondary by the set's status", MemSet('F', {{1, 0xC}, {2, 0x8}}, 0x1), 0, 0,
         0, 0, 1, -1},
        {"secondary by id", MemSet('F', {{1, 0xC}, {2, 0x8}, {3, 0x4}}), 0, 3, 0, 0, 1, 3},
        {"secondary id not there", MemSet('F', {{1, 0xC}}), 0, 4, 0, kKovCSNotFound, 1, -1},
        {"secondary id ignored for a node of another instance",
         MemSet('F', {{1, 0x8C}, {2, 0x8}, {3, 0x4}}), 0, 3, 0, 0, 1, 2},
        {"primary's own secondary", MemSet('F', {{1, 0xC, 3}, {2, 0x8}, {3, 0x4}}), 0, -1, 0, 0, 1,
         3},
        {"primary's own secondary is none", MemSet('F', {{1, 0xC, 0}, {2, 0x8}}), 0, -1, 0, 0, 1,
         -1},
        {"primary's own secondary not there", MemSet('F', {{1, 0xC, 7}}), 0, -1, 0, kKovCSNotFound,
         1, -1},
        {"fixed store: first load candidate", MemSet('F', {{1, 0x4}, {2, 0x2}, {3, 0x12}}), 0, 0, 1,
         0, 3, -1},
        {"fixed store without candidate", MemSet('F', {{1, 0x4}}), 0, 0, 1, 0, -1, -1},
        {"fixed store without candidate, primary named", MemSet('F', {{1, 0x4}}), 1, 0, 1,
         kKovCSNotFound, -1, -1},
        {"local store: the candidate served here",
         MemSet('L', {{1, 0x6, 0, "objsrv", kKovConnTcpIp}, {2, 0x6, 0, "self", kKovConnLocal}}), 0,
         0, 1, 0, 2, -1},
        {"local store: served through the requesting connection",
         MemSet('L', {{1, 0x6, 0, "objsrv", kKovConnTcpIp}, {2, 0x7}}), 0, 0, 1, 0, 2, -1},
        {"local store: first candidate at last",
         MemSet('L', {{1, 0x4}, {2, 0x6, 0, "objsrv", kKovConnTcpIp}}), 0, 0, 1, 0, 2, -1},
        {"unknown load type", MemSet('X', {{1, 0x6}}), 0, 0, 1, kKovCSFailed, -1, -1},
        {"a set without nodes", MemSet('F', {}), 3, 0, 1, 0, -1, -1},
    };
    for (Case& c : cases) {
        // Both start as a non-null address that is no node, so a null result must have been
        // written by the call and not left over.
        KovStorageNode* primary = reinterpret_cast<KovStorageNode*>(&c);
        KovStorageNode* secondary = primary;
        EXPECT_EQ(KovCS_StorageSetGetNodes(&local, &c.set.set, c.primary_nid, c.secondary_nid,
                                           c.store, &primary, &secondary),
                  c.rc)
            << c.name;
        EXPECT_EQ(primary ? primary->nid : -1, c.primary) << c.name;
        EXPECT_EQ(secondary ? secondary->nid : -1, c.secondary) << c.name;
    }
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    EXPECT_EQ(KovCS_StorageSetGetNodes(&local, nullptr, 1, 1, 1, &primary, &secondary), 0);
}

TEST(StorageNodeChoice, ALocalStoreFindsTheServerTheSettingsName) {
    KovServer local{};
    local.conn.kind = kKovConnLocal;
    // Node 1 is a candidate on another server, and node 2 is on the named server but is no
    // candidate with 0x2 alone. Node 3 has 0x12 and matches "objB" with case ignored. Without the
    // setting, node 1 would win as the first candidate.
    char cfg[] = "[CFG]\nZEL_LOCAL_SRVR=objB\n";
    local.conn.cfg = cfg;
    MemSet set('L', {{1, 0x6, 0, "objA", kKovConnTcpIp},
                     {2, 0x2, 0, "objB", kKovConnTcpIp},  // not a candidate
                     {3, 0x12, 0, "OBJB", kKovConnTcpIp},
                     {4, 0x8}});
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    ASSERT_EQ(KovCS_StorageSetGetNodes(&local, &set.set, 0, 0, 1, &primary, &secondary), 0);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->nid, 3);
    ASSERT_NE(secondary, nullptr);
    // A store gets an automatic secondary too: node 4, the one with 0x8.
    EXPECT_EQ(secondary->nid, 4);
}

}  // namespace
}  // namespace zelcs_storage_test
