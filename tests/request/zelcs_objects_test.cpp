// Stored-object and load requests on local connections, with a stand-in
// for the storage layer that records each call: the document right each
// request needs, the connection a routed request runs on, what a peer below
// protocol level 7125 is told of an object's location, where a store goes
// and the messages it writes, the steps of an unload and the load names it
// takes, the load rows a caller may add, and who may start a cache
// maintenance pass with which arguments.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "platform/zeldate.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "server/zelmsg.h"
#include "storage/zelcssm_object.h"
#include "tests/catalog/cattest.h"
#include "wire/zelxdr.h"

namespace zelcs_objects_test {

namespace {

// One call of the storage stand-in: the object name or delete pattern,
// and for a store the bytes it read.
struct StorageCall {
    std::string op;
    KovServer* server;
    KovSMLocationFlags flags;
    std::string object;
    // The primary node argument of the call, null when the cache alone is meant. The secondary
    // node of a store or retrieve is not recorded.
    const KovStorageNode* node;
    // Filled by a store only; the other calls leave it empty.
    std::string data;
};

// What the storage stand-in answers and what it was asked: `rc` from every
// call (`fail_at`: only from that call, counting from 0), `location` from
// a query, `stored` the places a store reports (0: those asked), `deleted`
// the count of a delete.
struct FakeStorage {
    KovCS rc = 0;
    // With -1 the answer `rc` applies from the first call on, so a test that sets only `rc` makes
    // each store, retrieve and delete fail.
    int fail_at = -1;
    std::uint8_t location = 1;
    KovSMLocationFlags stored = 0;
    std::int32_t deleted = 3;
    std::chrono::milliseconds store_time{0};
    std::vector<StorageCall> calls;

    KovCS Answer() const {
        if (fail_at < 0) return rc;
        return static_cast<int>(calls.size()) - 1 == fail_at ? rc : 0;
    }
};
FakeStorage* g_fake = nullptr;

// Drains the data callback the way a store has to: it asks for pieces until one comes back null or
// empty, and joins them into one string. The byte count goes back through `stored` and the places
// through `flags`.
KovCS FakeStore(KovServer* server, KovApplGroup*, KovStorageNode* primary, KovStorageNode*,
                KovSMLocationFlags* flags, const char* object, KovCompressType, KovCompressType,
                long long, std::uint32_t* stored, KovCSGetDataFunc data) {
    std::string bytes;
    for (;;) {
        char* piece = nullptr;
        std::uint32_t length = 0;
        // The return value tells who owns the piece: 1 hands it over to be freed here, 0 leaves it
        // with the callback. The end of the data also returns 1 but with a null pointer, so the
        // pointer and length are tested before the mark.
        const int mark = data(server->row_user_data, &piece, &length);
        if (piece == nullptr || length == 0) break;
        bytes.append(piece, length);
        if (mark == 1) std::free(piece);
    }
    // Recorded before the flags are changed below, so a test sees what the request layer asked for
    // and not what the store reported.
    g_fake->calls.push_back({"store", server, *flags, object, primary, bytes});
    if (g_fake->stored != 0) *flags = g_fake->stored;
    *stored = static_cast<std::uint32_t>(bytes.size());
    // The wait happens inside the call, so a caller that times the store sees it in the elapsed
    // time.
    std::this_thread::sleep_for(g_fake->store_time);
    return g_fake->Answer();
}

// Reports the cache as the place found and delivers no data: the data callback is not invoked,
// which is why a test can pass null for it.
KovCS FakeRetrieve(KovServer* server, KovApplGroup*, KovStorageNode* primary, KovStorageNode*,
                   KovSMLocationFlags* flags, const char* object, const char*, std::uint32_t,
                   std::uint32_t, void*, KovCSDataCallback) {
    g_fake->calls.push_back({"retrieve", server, *flags, object, primary, ""});
    *flags = kKovSMCache;
    return g_fake->Answer();
}

KovCS FakeDelete(KovServer* server, KovApplGroup*, KovStorageNode* node, const char* pattern,
                 std::int32_t* count) {
    // A null `node` in the record means that the delete was for the cache.
    g_fake->calls.push_back({"delete", server, 0, pattern, node, ""});
    *count = g_fake->deleted;
    return g_fake->Answer();
}

// Unlike the other three, this returns `rc` directly, so `fail_at` has no effect on a query. The
// location is written even when `rc` is an error.
KovCS FakeQuery(KovServer* server, KovApplGroup*, KovStorageNode* node, void*,
                KovSMLocationFlags flags, KovDoc*, const char* object, const char*, std::uint32_t,
                std::uint32_t, std::uint8_t* location, char**) {
    g_fake->calls.push_back({"query", server, flags, object, node, ""});
    *location = g_fake->location;
    return g_fake->rc;
}

// Filled by position in the order store, retrieve, query, delete; the query comes before the
// delete here although it is defined after it.
const KovCSObjectStorage kFake = {FakeStore, FakeRetrieve, FakeQuery, FakeDelete};

// The data of a store: "payload" in two pieces, the second handed over.
int TwoPieces(void* callback_data, char** data, std::uint32_t* length) {
    // The step counter belongs to the caller, who passes it as the connection's row_user_data and
    // must set it to 0 before each store. The calls then give "pay", "load" and the end, 7 bytes
    // in all. A counter that is not reset stays past 1 and gives an empty store.
    int* step = static_cast<int*>(callback_data);
    // Static, because the pointer is used after this function has returned; the matching return of
    // 0 keeps the reader from freeing it.
    static char first[] = "pay";
    switch ((*step)++) {
        case 0:
            *data = first;
            *length = 3;
            return 0;
        case 1:
            *data = strdup("load");
            *length = 4;
            // The piece came from strdup, so the reader has to free it, and 1 tells it so.
            return 1;
        default:
            *data = nullptr;
            *length = 0;
            return 1;
    }
}

class ObjectRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelcs_objects");
        KovCS_RegisterSubsystems();
        console_ = cat_->dir + "/console";
        std::ofstream(console_).close();  // the log appends to an existing console only
        KovMsgP_SetConsolePath(console_.c_str());
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        other_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        // Both connections belong to the user the test runs as and speak level 7125, so locations
        // come back unchanged unless a test takes the capability away.
        for (KovServer* s : {server(), other()}) {
            s->conn.owner_uid = geteuid();
            s->conn.owner_gid = getegid();
            s->conn.flags2 |= ZEL_CAP2_7125;
        }
        // The connection is lent `user_`, so a later change to `user_.authority` takes effect on
        // its next request without another call here.
        cattest::ActAsUser12(server(), &user_, list_);
        group_.agid = 5001;
        std::strcpy(group_.name, "PAYROLL");
        std::strcpy(group_.agid_name, "AAA");
        // 0x1 is the view right, 0x2 the add right and 0x4 the delete right, so 0x7 lets each
        // stored-object request through.
        group_.id_applgroup.doc_perms = 0x7;
        g_fake = &fake_;
        KovCS_SetObjectStorage(&kFake);
    }
    void TearDown() override {
        KovCS_SetObjectStorage(nullptr);
        g_fake = nullptr;
        // `user_` is declared after `rec_` and so is destroyed before it; without this the
        // connection would keep a pointer to a dead member.
        server()->sec_id = nullptr;
        // The console path points into `console_`, so it is taken back while that string still
        // exists.
        KovMsgP_SetConsolePath(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }
    // The connection of a storage node on another server.
    KovServer* other() const { return other_->server; }
    // Opens the file anew on each call, so the text holds everything the console has received so
    // far in this test, not only what is new since the last call.
    std::string Console() {
        std::ifstream in(console_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A set of node 1 (primary, served here), node 2 (primary, served by
    // other()) and node 3 (served by other()).
    void MakeSet() {
        // A null connection means that the node is served by this server; it then also gets an
        // empty server name. Only node 1 has bit 0x01, and a routed query that names no primary
        // ends up on it.
        const struct {
            KovNid nid;
            const char* name;
            KovNodeStatus status;
            KovServer* conn;
        } nodes[] = {{1, "HERE", 0x01 | 0x04 | 0x08, nullptr},
                     {2, "THERE", 0x04, other()},
                     {3, "SECOND", 0x08, other()}};
        for (std::size_t i = 0; i < 3; ++i) {
            // `nodes_` has no initializer of its own, so this also gives the fields that are not
            // set below a defined value. A test has to call MakeSet before it uses a node.
            nodes_[i] = KovStorageNode{};
            nodes_[i].nid = nodes[i].nid;
            std::strcpy(nodes_[i].name, nodes[i].name);
            std::strcpy(nodes_[i].server, nodes[i].conn != nullptr ? "archive-b" : "");
            nodes_[i].status = nodes[i].status;
            nodes_[i].conn = nodes[i].conn;
        }
        set_.sid = 7;
        set_.num_nodes = 3;
        // The set points at the fixture's array and does not copy it, so a status changed in
        // `nodes_` after this call is what the next request sees.
        set_.nodes = nodes_;
    }

    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    std::unique_ptr<dbtest::Record> other_;
    std::string console_;
    KovApplGroup group_{};
    char list_[8] = "= 12";
    KovSecId user_{};
    FakeStorage fake_;
    KovStorageNode nodes_[3];
    KovStorageSet set_{};
};

TEST_F(ObjectRequests, TheQueryNeedsTheViewRight) {
    // 0x6 holds the add and delete rights without view and is still refused: no other right stands
    // in for view. The refusal has to come before the storage layer is asked, hence 0 calls.
    const struct {
        std::uint16_t doc_perms;
        KovCS rc;
        std::size_t calls;
    } cases[] = {{0x0, kKovCSNotAuthorised, 0}, {0x6, kKovCSNotAuthorised, 0}, {0x1, 0, 1}};
    for (const auto& c : cases) {
        fake_.calls.clear();
        group_.id_applgroup.doc_perms = c.doc_perms;
        // Starts at a value that neither outcome produces, so the check below proves that a
        // refused query writes 0 rather than leaving the variable alone.
        char status = 9;
        EXPECT_EQ(KovCSP_SMQuery(server(), &group_, nullptr, nullptr, 0x13, nullptr, "ABC1AAA", 0,
                                 0, &status, nullptr),
                  c.rc)
            << c.doc_perms;
        EXPECT_EQ(fake_.calls.size(), c.calls);
        EXPECT_EQ(status, c.rc == 0 ? 1 : 0);
    }
}

TEST_F(ObjectRequests, APeerBelowLevel7125SeesOnlyTheOldLocations) {
    // The old-peer column is not a plain mask. 18 (0x12), 34 (0x22), 50 (0x32), 66 (0x42) and 82
    // (0x52) all become 2, yet 17 (0x11) and 98 (0x62) pass unchanged; keeping only the low four
    // bits would turn them into 1 and 2.
    const struct {
        std::uint8_t location;
        char old_peer;
    } cases[] = {{0, 0},  {1, 1},  {2, 2},  {4, 4},   {18, 2}, {34, 2},
                 {50, 2}, {66, 2}, {82, 2}, {17, 17}, {98, 98}};
    for (const auto& c : cases) {
        fake_.location = c.location;
        for (const bool old_peer : {false, true}) {
            // The capability is set or cleared on each round, since the round before it left the
            // connection at the other level.
            if (old_peer)
                server()->conn.flags2 &= ~ZEL_CAP2_7125;
            else
                server()->conn.flags2 |= ZEL_CAP2_7125;
            char status = 0;
            ASSERT_EQ(KovCSP_SMQuery(server(), &group_, nullptr, nullptr, 0x13, nullptr, "ABC1AAA",
                                     0, 0, &status, nullptr),
                      0);
            EXPECT_EQ(status, old_peer ? c.old_peer : static_cast<char>(c.location))
                << int(c.location) << (old_peer ? " old peer" : " new peer");
        }
    }
}

TEST_F(ObjectRequests, TheRoutedQueryRunsWhereThePrimaryNodeIsServed) {
    MakeSet();
    const struct {
        const char* what;
        // 0 names no node and leaves the choice to the set.
        KovNid primary;
        KovCS rc;
        KovServer* on;
        KovNid node;
    } cases[] = {
        {"a node served here", 1, 0, server(), 1},
        {"a node of another server", 2, 0, other(), 2},
        {"the set's retrieval node", 0, 0, server(), 1},
        {"a node not in the set", 9, kKovCSNotFound, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.calls.clear();
        char status = 0;
        EXPECT_EQ(KovCS_SMQuery(server(), &group_, &set_, 0x13, c.primary, 0, nullptr, "ABC1AAA", 0,
                                0, &status, nullptr),
                  c.rc);
        // A node that is not in the set has to fail before storage is reached; there is no
        // recorded call to look at, so the remaining checks are skipped.
        if (c.on == nullptr) {
            EXPECT_TRUE(fake_.calls.empty());
            continue;
        }
        // Stops the test on a wrong count, because the lines below index the first call.
        ASSERT_EQ(fake_.calls.size(), 1u);
        EXPECT_EQ(fake_.calls[0].server, c.on);
        ASSERT_NE(fake_.calls[0].node, nullptr);
        EXPECT_EQ(fake_.calls[0].node->nid, c.node);
        EXPECT_EQ(fake_.calls[0].object, "ABC1AAA");
    }
    // Without a set there are no nodes: the cache alone is asked.
    fake_.calls.clear();
    char status = 0;
    EXPECT_EQ(KovCS_SMQuery(server(), &group_, nullptr, 0x13, 0, 0, nullptr, "ABC1AAA", 0, 0,
                            &status, nullptr),
              0);
    ASSERT_EQ(fake_.calls.size(), 1u);
    EXPECT_EQ(fake_.calls[0].node, nullptr);
    // Asked for 0x13, the request passes on 0x11: bit 0x02 is dropped when there is no node to
    // look on, and the cache bit 0x01 stays.
    EXPECT_EQ(fake_.calls[0].flags, 0x11);
}

TEST_F(ObjectRequests, EachRequestNeedsItsDocumentRight) {
    KovLoad load{};
    std::strcpy(load.name, "1FAA");
    KovSMLocationFlags tiers = kKovSMCache;
    char status = 0;
    const struct {
        const char* what;
        std::uint16_t right;
        std::function<KovCS()> run;
    } cases[] = {
        {"store", 0x2,
         [&]() -> KovCS {
             // A new counter for each run. It is gone once the lambda returns, so row_user_data is
             // set again by the next store and cleared at the end of the test.
             int step = 0;
             server()->row_user_data = &step;
             std::uint32_t size = 0;
             return KovCSP_SMStore(server(), &group_, nullptr, nullptr, kKovSMCache, "1FAA1", 'O',
                                   'O', 20250, &size, TwoPieces);
         }},
        {"retrieve", 0x1,
         [&]() -> KovCS {
             return KovCSP_SMRetrieve(server(), &group_, nullptr, nullptr, &tiers, "1FAA1", 0, 0, 1,
                                      nullptr);
         }},
        {"unload", 0x4,
         [&]() -> KovCS { return KovCSP_SMUnLoad(server(), &group_, nullptr, &load); }},
        {"query", 0x1,
         [&]() -> KovCS {
             return KovCSP_SMQuery(server(), &group_, nullptr, nullptr, 0x13, nullptr, "1FAA1", 0,
                                   0, &status, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All five low bits except the one under test: for the store 0x1F & ~0x2 is 0x1D. A
        // refusal can then come only from the missing right, and the second run below shows that
        // this right alone is enough.
        group_.id_applgroup.doc_perms = static_cast<std::uint16_t>(0x1F & ~c.right);
        fake_.calls.clear();
        EXPECT_EQ(c.run(), kKovCSNotAuthorised);
        EXPECT_TRUE(fake_.calls.empty());
        group_.id_applgroup.doc_perms = c.right;
        EXPECT_EQ(c.run(), 0);
        // The refused run left the list empty, so this one call is the permitted run's. The unload
        // makes one as well: with a null node it deletes from the cache only.
        EXPECT_EQ(fake_.calls.size(), 1u);
    }
    server()->row_user_data = nullptr;
}

TEST_F(ObjectRequests, WhereAStoreGoes) {
    MakeSet();
    const struct {
        const char* what;
        // -1 means that the group does not migrate. 0 and 5 both count as migrating, and the tiers
        // asked for shrink to the cache bit: 0x3 and 0x7 both become 0x1.
        std::int32_t migration;
        KovNid secondary;
        // With 0x7 and a secondary on another server the request is split: 0x3 runs here and the
        // remaining 0x4 on the other connection.
        KovSMLocationFlags tiers;
        // The places of each store, on this server or the other.
        std::vector<std::pair<KovServer*, KovSMLocationFlags>> stores;
    } cases[] = {
        {"a migrating group stores into the cache only", 0, 0, 0x3, {{server(), 0x1}}},
        {"a group without migration stores everywhere asked", -1, 0, 0x3, {{server(), 0x3}}},
        {"a secondary of another server gets its own store",
         -1,
         3,
         0x7,
         {{server(), 0x3}, {other(), 0x4}}},
        {"a migrating group makes no secondary copy", 5, 3, 0x7, {{server(), 0x1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        group_.mgrt_cache_date = c.migration;
        fake_.calls.clear();
        int step = 0;
        server()->row_user_data = &step;
        std::uint32_t size = 0;
        EXPECT_EQ(KovCS_SMStore(server(), &group_, &set_, 1, c.secondary, c.tiers, "1FAA1", 'O',
                                'O', 20250, &size, TwoPieces),
                  0);
        // 3 bytes of "pay" and 4 of "load". A second store does not add to the size, so it stays 7
        // and not 14.
        EXPECT_EQ(size, 7u);
        ASSERT_EQ(fake_.calls.size(), c.stores.size());
        for (std::size_t i = 0; i < c.stores.size(); ++i) {
            EXPECT_EQ(fake_.calls[i].server, c.stores[i].first) << i;
            EXPECT_EQ(fake_.calls[i].flags, c.stores[i].second) << i;
            // The callback gives its data once and the test does not rewind it between two stores.
            // The second store can match only if the request layer kept the bytes for it.
            EXPECT_EQ(fake_.calls[i].data, "payload") << i;
        }
    }
    // A failed first store makes no second one.
    fake_.calls.clear();
    // `fail_at` is still -1, so a second store would fail with 6 too; the return value alone
    // proves nothing, and the number of calls is what shows that it was not tried.
    fake_.rc = 6;
    int step = 0;
    server()->row_user_data = &step;
    std::uint32_t size = 0;
    // The same arguments made two stores in the table above, so a single call here can come only
    // from the failure.
    group_.mgrt_cache_date = -1;
    EXPECT_EQ(KovCS_SMStore(server(), &group_, &set_, 1, 3, 0x7, "1FAA1", 'O', 'O', 20250, &size,
                            TwoPieces),
              6);
    EXPECT_EQ(fake_.calls.size(), 1u);
    server()->row_user_data = nullptr;
}

// The store messages the console shows, one line each.
std::vector<std::string> Lines(const std::string& text, const std::string& with) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Matching lines keep the order of the console, which the log test relies on to tell the
        // first message from the later ones.
        if (line.find(with) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

TEST_F(ObjectRequests, AStoreIsLoggedOncePerPlaceWithTheTimeOnTheFirst) {
    MakeSet();
    // One storage call reports all three places, so the three messages come from a single store
    // and not from three.
    fake_.stored = 0x7;
    // Long enough to show in a time printed with three decimals, where 30 ms is 0.030.
    fake_.store_time = std::chrono::milliseconds(30);
    KovStorageNode* primary = &nodes_[0];
    KovStorageNode* secondary = &nodes_[2];
    int step = 0;
    server()->row_user_data = &step;
    std::uint32_t size = 0;
    group_.log = 0;
    ASSERT_EQ(KovCSP_SMStore(server(), &group_, primary, secondary, 0x7, "1FAA1", 'O', 'O', 20250,
                             &size, TwoPieces),
              0);
    EXPECT_TRUE(Lines(Console(), "ObjStore").empty());

    group_.log = 0x20;
    // The first store used up the data; without the reset this one would read nothing.
    step = 0;
    ASSERT_EQ(KovCSP_SMStore(server(), &group_, primary, secondary, 0x7, "1FAA1", 'O', 'O', 20250,
                             &size, TwoPieces),
              0);
    const std::vector<std::string> lines = Lines(Console(), "ObjStore");
    // The console still holds the first store's time span, but that store had logging off and
    // added no line, so all three belong to the second.
    ASSERT_EQ(lines.size(), 3u) << Console();
    // The order is primary, secondary, cache, so the measured time lands on the primary's message.
    EXPECT_NE(lines[0].find("NodeName(HERE) Nid(1)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("NodeName(SECOND) Nid(3) Server(archive-b)"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("NodeName(-CACHE-)"), std::string::npos) << lines[2];
    for (const std::string& line : lines)
        EXPECT_NE(line.find("Name(PAYROLL) Agid(5001)"), std::string::npos) << line;
    // The store took 30 ms: the first message says so, the others 0.
    EXPECT_EQ(lines[0].find("Time(0.000)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Time(0.000)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Time(0.000)"), std::string::npos) << lines[2];
    server()->row_user_data = nullptr;
}

TEST_F(ObjectRequests, AnUnloadDeletesTheCacheThenEachNode) {
    MakeSet();
    KovLoad load{};
    std::strcpy(load.name, "1FAA");
    const struct {
        const char* what;
        // A secondary of 0 leaves the choice to the set: in the second case that is node 3,
        // although the load names none.
        KovNid primary, secondary;
        // Bit 0x80 marks the objects as another instance's. The unload then succeeds with no
        // delete at all, neither in the cache nor on the set's secondary.
        KovNodeStatus primary_status;
        // With 1 the cache delete (call 0) succeeds and the primary's delete (call 1) answers 6.
        // The unload returns that 6 and the secondary is not touched.
        int fail_at;
        // Each delete: the connection and the node (0: the cache).
        std::vector<std::pair<KovServer*, KovNid>> deletes;
        KovCS rc;
    } cases[] = {
        {"the cache, the primary, the secondary",
         1,
         3,
         0x01 | 0x04 | 0x08,
         -1,
         {{server(), 0}, {server(), 1}, {other(), 3}},
         0},
        {"a primary of another server: its cache there; the set's own secondary",
         2,
         0,
         0x04,
         -1,
         {{other(), 0}, {other(), 2}, {other(), 3}},
         0},
        {"another instance's objects are left alone", 2, 0, 0x04 | 0x80, -1, {}, 0},
        {"a failed step stops the unload",
         1,
         3,
         0x01 | 0x04 | 0x08,
         1,
         {{server(), 0}, {server(), 1}},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Node ids run from 1 in array order, so id 2 is entry 1. Writing the status each time
        // keeps a case from inheriting what an earlier one set on its primary.
        nodes_[c.primary - 1].status = c.primary_status;
        load.pri_nid = static_cast<std::int16_t>(c.primary);
        load.sec_nid = static_cast<std::int16_t>(c.secondary);
        fake_.calls.clear();
        fake_.fail_at = c.fail_at;
        fake_.rc = c.fail_at >= 0 ? 6 : 0;
        EXPECT_EQ(KovCS_SMUnLoad(server(), &group_, &set_, &load), c.rc);
        ASSERT_EQ(fake_.calls.size(), c.deletes.size());
        for (std::size_t i = 0; i < c.deletes.size(); ++i) {
            EXPECT_EQ(fake_.calls[i].server, c.deletes[i].first) << i;
            EXPECT_EQ(fake_.calls[i].node != nullptr ? fake_.calls[i].node->nid : 0,
                      c.deletes[i].second)
                << i;
            // The load name with a star after it, so one delete takes every object whose name
            // begins with the load id.
            EXPECT_EQ(fake_.calls[i].object, "1FAA*") << i;
        }
    }
    EXPECT_NE(Console().find("ApplGroup Unload SM: Name(PAYROLL) Agid(5001) NodeName(-CACHE-)"),
              std::string::npos);
    EXPECT_NE(Console().find("LoadId(1FAA) Objects Deleted(3)"), std::string::npos);
}

TEST_F(ObjectRequests, AnUnloadTakesOnlyLoadIds) {
    MakeSet();
    const struct {
        const char* what;
        const char* name;
        // Only the server's own logon may leave the name empty, which gives the pattern "*" and so
        // matches every object. A name with a star in it is refused even then.
        bool internal;
        KovCS rc;
        const char* pattern;  // null: nothing deleted
    } cases[] = {
        {"a load id", "1FAA", false, 0, "1FAA*"},
        {"an empty name from a client", "", false, kKovCSFailed, nullptr},
        {"an empty name from the server itself", "", true, 0, "*"},
        {"a name that climbs out", "../AAA", false, kKovCSFailed, nullptr},
        {"a pattern of its own", "1F*", true, kKovCSFailed, nullptr},
        {"small letters", "1faa", false, kKovCSFailed, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KovLoad load{};
        std::strcpy(load.name, c.name);
        // Set or cleared for each case, so that the right of an internal case does not carry over
        // to the client cases after it.
        if (c.internal)
            server()->conn.flags1 |= kKovCF1InternalLogon;
        else
            server()->conn.flags1 &= ~kKovCF1InternalLogon;
        fake_.calls.clear();
        EXPECT_EQ(KovCSP_SMUnLoadRequest(server(), &group_, nullptr, &load), c.rc);
        if (c.pattern == nullptr) {
            EXPECT_TRUE(fake_.calls.empty());
        } else {
            // With a null node only the cache is cleared, hence one call for an accepted name.
            ASSERT_EQ(fake_.calls.size(), 1u);
            EXPECT_EQ(fake_.calls[0].object, c.pattern);
        }
    }
    server()->conn.flags1 &= ~kKovCF1InternalLogon;
    // A node that keeps its objects in the cache has none of its own.
    KovLoad load{};
    std::strcpy(load.name, "1FAA");
    nodes_[0].status = 0x10;
    fake_.calls.clear();
    // KovCSP_SMUnLoad handles one place per call: the cache for a null node, otherwise the node
    // given. Here it succeeds with nothing to do, and it does not turn to the cache instead.
    EXPECT_EQ(KovCSP_SMUnLoad(server(), &group_, &nodes_[0], &load), 0);
    EXPECT_TRUE(fake_.calls.empty());
}

// No cache is started in these tests, so a maintenance pass that passed
// its checks reaches the storage layer and answers 10 there.
constexpr KovCS kReachedTheCache = kKovCSNotAvailable;

TEST_F(ObjectRequests, OnlyAnAdministratorOrTheServerItselfStartsCacheMaintenance) {
    const KovDateType today = KovDate_GetCurrent('D');
    const struct {
        const char* what;
        // 0x4 is the system administrator and 0x2 the user administrator. Only the first may start
        // a pass; the server's own connection needs neither.
        std::uint16_t authority;
        bool internal;
        KovDateType date;
        // The marks have to satisfy 0 <= low <= high <= 100. Equal marks pass at both ends, 0/0
        // and 100/100, while 81/80, -1/80 and 70/101 fail.
        std::int32_t low;
        std::int32_t high;
        KovCS rc;
    } cases[] = {
        {"a plain user", 0x0, false, today, 70, 80, kKovCSNotAuthorised},
        {"a user administrator", 0x2, false, today, 70, 80, kKovCSNotAuthorised},
        {"a plain user with bad arguments", 0x0, false, today + 9, 0, 200, kKovCSNotAuthorised},
        {"the system administrator", 0x4, false, today, 70, 80, kReachedTheCache},
        {"the server's own connection", 0x0, true, today, 70, 80, kReachedTheCache},
        {"an earlier date", 0x4, false, today - 30, 70, 80, kReachedTheCache},
        {"both marks 0", 0x4, false, today, 0, 0, kReachedTheCache},
        {"both marks 100", 0x4, false, today, 100, 100, kReachedTheCache},
        {"a date after today", 0x4, false, today + 1, 70, 80, kKovCSFailed},
        {"a far-future date", 0x4, true, 32767, 0, 0, kKovCSFailed},
        {"low above high", 0x4, false, today, 81, 80, kKovCSFailed},
        {"a negative low mark", 0x4, false, today, -1, 80, kKovCSFailed},
        {"a high mark above 100", 0x4, false, today, 70, 101, kKovCSFailed},
    };
    // Rights are checked before arguments: a plain user with a future date and a high mark of 200
    // is told "not authorised", not "failed". The argument checks still hold for the server's own
    // connection, as the far-future case shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Changes the caller in place; the connection sees it through the pointer it was given in
        // SetUp.
        user_.authority = c.authority;
        if (c.internal)
            server()->conn.flags1 |= kKovCF1InternalLogon;
        else
            server()->conn.flags1 &= ~kKovCF1InternalLogon;
        EXPECT_EQ(KovCSP_SMMaint(server(), nullptr, 0, 0x3, c.date, c.low, c.high, 95), c.rc);
    }
    server()->conn.flags1 &= ~kKovCF1InternalLogon;
    user_.authority = 0;
}

TEST_F(ObjectRequests, CacheMaintenanceOnAnotherConnectionActsForTheCaller) {
    const KovDateType today = KovDate_GetCurrent('D');
    std::strcpy(other()->server_name, "archive-b");
    std::strcpy(server()->msg_name, "here");
    // Only its address matters: it shows that the caller's row_user_data is handed to the other
    // connection.
    int poll_data = 0;
    server()->row_user_data = &poll_data;
    // Without the caller's security ids the other connection is nobody.
    user_.authority = 0x4;
    // The starting point the test depends on: if the other connection had ids already, the success
    // below would not show that the caller's were passed on.
    ASSERT_EQ(other()->sec_id, nullptr);
    EXPECT_EQ(KovCS_SMMaint(server(), other(), nullptr, 0, 0x1, today, 70, 80, 95),
              kReachedTheCache);
    // The pointer itself is passed on, not a copy, and it stays there after the call.
    EXPECT_EQ(other()->sec_id, &user_);
    EXPECT_EQ(other()->row_user_data, &poll_data);
    // The caller's connection remembers which connection did the work and takes that server's name
    // for its messages in place of "here".
    EXPECT_EQ(server()->lib_conn, other());
    EXPECT_STREQ(server()->msg_name, "archive-b");
    // A plain user's rights travel the same way.
    user_.authority = 0;
    EXPECT_EQ(KovCS_SMMaint(server(), other(), nullptr, 0, 0x1, today, 70, 80, 95),
              kKovCSNotAuthorised);
    // The connection itself, or none named, runs it here.
    server()->lib_conn = nullptr;
    EXPECT_EQ(KovCS_SMMaint(server(), nullptr, nullptr, 0, 0x1, today, 70, 80, 95),
              kKovCSNotAuthorised);
    EXPECT_EQ(server()->lib_conn, nullptr);
    user_.authority = 0x4;
    EXPECT_EQ(KovCS_SMMaint(server(), server(), nullptr, 0, 0x1, today, 70, 80, 95),
              kReachedTheCache);
    EXPECT_EQ(server()->lib_conn, nullptr);
    // TearDown resets only the first connection, so the borrowed pointers on the second are
    // dropped here, before `user_` and `poll_data` go away.
    other()->sec_id = nullptr;
    other()->row_user_data = nullptr;
    server()->row_user_data = nullptr;
    user_.authority = 0;
}

// Load rows against a real group in the catalogue.
class LoadRequests : public ObjectRequests {
  protected:
    // The base class comes first, because it creates the catalogue and fills the group that is
    // extended here.
    void SetUp() override {
        ObjectRequests::SetUp();
        KovDB_RegisterApplGroupCatalog();
        fields_[0] = KovFieldFixedInfo{};
        std::strcpy(fields_[0].name, "DAY");
        fields_[0].type = 'I';
        group_.field_count = 1;
        // The group points at the fixture's array, so `fields_` has to outlive each use of the
        // group.
        group_.fields = fields_;
        // Replaces the whole record of the base fixture, including its 0x7 rights. The test sets
        // doc_perms in the catalogue row instead.
        group_.id_applgroup = {12, 0x1, 0x1, 0x0, nullptr};
    }
    void TearDown() override {
        KovCS_SetApplGroupCatalog(nullptr);
        ObjectRequests::TearDown();
    }
    // Adds the group and then the row for user id 12 in one unit of work. The second insert runs
    // only if the first returned 0; otherwise the first error is the result.
    KovCS AddGroup() {
        return cat_->Unit([&](KovServer* s) {
            const int rc = KovDB_ApplGroupAdd(s, &group_);
            return rc != 0 ? rc : KovDB_ApplGroupIdAdd(s, 5001, 12, &group_.id_applgroup);
        });
    }
    KovFieldFixedInfo fields_[1];
};

TEST_F(LoadRequests, ALoadRowNeedsTheAddRightAndALoadId) {
    const struct {
        const char* what;
        // 0x1 is view and 0x3 is view with add. The first case has a good name and the next two
        // have the add right, so each refusal has a single cause.
        std::uint16_t doc_perms;
        const char* name;
        KovCS rc;
    } cases[] = {
        {"view only", 0x1, "1FAA", kKovCSNotAuthorised},
        {"a malformed name", 0x3, "1FA/", kKovCSFailed},
        {"an empty name", 0x3, "", kKovCSFailed},
        {"add right", 0x3, "1FAA", 0},
    };
    ASSERT_EQ(AddGroup(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A load row names its group by id only, so the rights are read from the catalogue and a
        // change to `group_` would have no effect. The update has no condition and covers the row
        // that AddGroup wrote.
        ASSERT_EQ(
            cat_->Sql("UPDATE ROOT.ZELAGPERMS SET doc_perms = " + std::to_string(c.doc_perms)), 0);
        KovLoad load{};
        load.agid = 5001;
        load.pri_nid = 1;
        std::strcpy(load.name, c.name);
        EXPECT_EQ(KovCS_LoadAdd(server(), &load), c.rc);
    }
    // One row in the whole table: the refused cases left nothing behind.
    EXPECT_EQ(cat_->Rows("SELECT agid, name FROM ROOT.ZELLOAD", 2),
              (std::vector<std::vector<std::string>>{{"5001", "1FAA"}}));
    // No row for the caller in another group is no right there.
    KovLoad other{};
    other.agid = 5002;
    std::strcpy(other.name, "2FAA");
    EXPECT_EQ(KovCS_LoadAdd(server(), &other), kKovCSNotAuthorised);
    // Freeing a null load is allowed and gives null back.
    EXPECT_EQ(KovCS_LoadFree(nullptr), nullptr);
}

}  // namespace
}  // namespace zelcs_objects_test
