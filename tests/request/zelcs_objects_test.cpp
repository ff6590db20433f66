// Stored-object requests on local connections, with a stand-in for the
// storage layer that records each call: the document right each request
// needs, the connection a routed request runs on, and what a peer below
// protocol level 7125 is told of an object's location.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "request/zelcs.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "wire/zelxdr.h"

namespace {

// One call of the storage stand-in.
struct StorageCall {
    std::string op;
    KovServer* server;
    KovSMLocationFlags flags;
    std::string object;
    const KovStorageNode* node;
};

// What the storage stand-in answers and what it was asked.
struct FakeStorage {
    KovCS rc = 0;
    std::uint8_t location = 1;
    std::vector<StorageCall> calls;
};
FakeStorage* g_fake = nullptr;

KovCS FakeQuery(KovServer* server, KovApplGroup*, KovStorageNode* node, void*,
                KovSMLocationFlags flags, KovDoc*, const char* object, const char*, std::uint32_t,
                std::uint32_t, std::uint8_t* location, char**) {
    g_fake->calls.push_back({"query", server, flags, object, node});
    *location = g_fake->location;
    return g_fake->rc;
}

const KovCSObjectStorage kFake = {nullptr, nullptr, FakeQuery, nullptr};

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
        for (KovServer* s : {server(), other()}) {
            s->conn.owner_uid = geteuid();
            s->conn.owner_gid = getegid();
            s->conn.flags2 |= ZEL_CAP2_7125;
        }
        std::strcpy(server()->msg_info.user_id, "USER12");
        user_.user = 12;
        user_.list = list_;
        server()->sec_id = &user_;
        group_.agid = 5001;
        std::strcpy(group_.name, "PAYROLL");
        std::strcpy(group_.agid_name, "AAA");
        group_.id_applgroup.doc_perms = 0x7;
        g_fake = &fake_;
        KovCS_SetObjectStorage(&kFake);
    }
    void TearDown() override {
        KovCS_SetObjectStorage(nullptr);
        g_fake = nullptr;
        server()->sec_id = nullptr;
        KovMsgP_SetConsolePath(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }
    // The connection of a storage node on another server.
    KovServer* other() const { return other_->server; }
    std::string Console() {
        std::ifstream in(console_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A set of node 1 (primary, served here), node 2 (primary, served by
    // other()) and node 3 (served by other()).
    void MakeSet() {
        const struct {
            KovNid nid;
            const char* name;
            KovNodeStatus status;
            KovServer* conn;
        } nodes[] = {{1, "HERE", 0x01 | 0x04 | 0x08, nullptr},
                     {2, "THERE", 0x04, other()},
                     {3, "SECOND", 0x08, other()}};
        for (std::size_t i = 0; i < 3; ++i) {
            nodes_[i] = KovStorageNode{};
            nodes_[i].nid = nodes[i].nid;
            std::strcpy(nodes_[i].name, nodes[i].name);
            std::strcpy(nodes_[i].server, nodes[i].conn != nullptr ? "archive-b" : "");
            nodes_[i].status = nodes[i].status;
            nodes_[i].conn = nodes[i].conn;
        }
        set_.sid = 7;
        set_.num_nodes = 3;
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
    const struct {
        std::uint16_t doc_perms;
        KovCS rc;
        std::size_t calls;
    } cases[] = {{0x0, kKovCSNotAuthorised, 0}, {0x6, kKovCSNotAuthorised, 0}, {0x1, 0, 1}};
    for (const auto& c : cases) {
        fake_.calls.clear();
        group_.id_applgroup.doc_perms = c.doc_perms;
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
    const struct {
        std::uint8_t location;
        char old_peer;
    } cases[] = {{0, 0},  {1, 1},  {2, 2},  {4, 4},   {18, 2}, {34, 2},
                 {50, 2}, {66, 2}, {82, 2}, {17, 17}, {98, 98}};
    for (const auto& c : cases) {
        fake_.location = c.location;
        for (const bool old_peer : {false, true}) {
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
        if (c.on == nullptr) {
            EXPECT_TRUE(fake_.calls.empty());
            continue;
        }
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
    EXPECT_EQ(fake_.calls[0].flags, 0x11);
}

}  // namespace
