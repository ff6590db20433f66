// Storage-set and storage-node requests against the real server program
// over TCP/IP: an administrator adds, changes, reads and deletes a set and
// its nodes; a user without the authority changes nothing; and the node
// logons and passwords never reach a client.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelid.h"
#include "catalog/zelsm.h"
#include "db/zelsys.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelos.h"
#include "request/zelcs_session.h"
#include "request/zelcs_storage.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelstorage_test {

namespace {

using zele2e::Client;
using zele2e::kAdminPassword;
using zele2e::ReadFile;

// A node whose logon and password the server keeps.
KovStorageNode SecretNode(const char* name, const char* server) {
    // Zeroed first, so nid stays 0 until the caller sets one, as Seed does, or the add request
    // fills it in.
    KovStorageNode node{};
    std::strcpy(node.name, name);
    std::strcpy(node.server, server);
    std::strcpy(node.logon, "nodeuser");
    std::strcpy(node.passwd, "NoDePaSs");
    node.status = 0x6;
    return node;
}

// Both tests share one server, so neither may disturb what the other reads: the first works on a
// set of its own, the second sends only changes that must be refused to set 7001.
class StorageOverTcp : public zele2e::ServerPerSuite<StorageOverTcp> {
  public:
    // Writes to the catalog through the KovDB calls, without a logon. Each step runs only while rc
    // is 0, so the first failure is what gets returned.
    static int Seed(KovServer* s) {
        // A user without authority, and a set with a node.
        KovUser plain = zele2e::MakeUser(30, "plain", "pw30");
        int rc = KovDB_UserAdd(s, &plain);
        KovStorageSet set{};
        // A fixed number, so that a test can name the set without looking it up; the node's nid of
        // 1 serves the same end.
        set.sid = 7001;
        std::strcpy(set.name, "SEEDED");
        set.load_type = 'F';
        if (rc == 0) rc = KovDB_StorageSetAdd(s, &set);
        KovStorageNode node = SecretNode("SEEDNODE", "objsrv");
        node.nid = 1;
        if (rc == 0) rc = KovDB_StorageNodeAdd(s, 7001, &node);
        return rc;
    }

  protected:
    // Every set the query delivers, freed by the caller.
    static std::vector<KovStorageSet*> Query(KovServer* server) {
        std::vector<KovStorageSet*> sets;
        // The callback captures nothing; it reaches the vector through its data argument, which is
        // this pointer.
        server->row_user_data = &sets;
        // EXPECT rather than ASSERT, which gtest allows only in functions returning void; after a
        // failure the rows collected so far are still returned.
        EXPECT_EQ(
            KovCS_StorageSetQuery(server,
                                  [](void* data, void* row) {
                                      static_cast<std::vector<KovStorageSet*>*>(data)->push_back(
                                          static_cast<KovStorageSet*>(row));
                                      // Returning 0 keeps the row, so the pointer stays valid in
                                      // the vector; 1 would have it freed at once.
                                      return 0;
                                  }),
            0);
        // The vector is local to this call, so the session must not go on pointing at it.
        server->row_user_data = nullptr;
        return sets;
    }
};

TEST_F(StorageOverTcp, AnAdministratorMaintainsSetsAndNodes) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "admin", kAdminPassword), 0);
    KovServer* s = &client.server;

    // The sid is left at 0: the server picks one and the add writes it back into set, from where
    // the later requests take it.
    KovStorageSet set{};
    std::strcpy(set.name, "OVERTCP");
    set.load_type = 'L';
    ASSERT_EQ(KovCS_StorageSetAdd(s, &set), 0);
    EXPECT_GT(set.sid, 0);
    EXPECT_STREQ(set.upd_userid, "admin");  // the server's stamp comes back
    KovStorageNode a = SecretNode("A", "objhost");
    KovStorageNode b = SecretNode("B", "objhost:1999");
    ASSERT_EQ(KovCS_StorageNodeAdd(s, &a, set.sid), 0);
    ASSERT_EQ(KovCS_StorageNodeAdd(s, &b, set.sid), 0);
    // The adds write the new numbers into a and b, so the same records serve for the update and
    // the delete below.
    EXPECT_GT(a.nid, 0);
    EXPECT_NE(a.nid, b.nid);
    std::strcpy(b.description, "changed");
    ASSERT_EQ(KovCS_StorageNodeUpdate(s, &b, set.sid), 0);

    KovStorageSet* read = nullptr;
    ASSERT_EQ(KovCS_StorageSetGetInfo(s, set.sid, nullptr, nullptr, &read), 0);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->num_nodes, 2);
    // B is expected at index 1, after A, in the order they were added; the port checks below rely
    // on this too.
    EXPECT_STREQ(read->nodes[1].description, "changed");
    // No credentials for a plain client.
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(read->nodes[i].logon, "");
        EXPECT_STREQ(read->nodes[i].passwd, "");
    }
    // The client's own connections for the nodes, on the client's port
    // unless the node names one.
    ASSERT_NE(read->nodes[0].conn, nullptr);
    EXPECT_EQ(read->nodes[0].conn->conn.kind, kKovConnTcpIp);
    EXPECT_STREQ(read->nodes[0].conn->conn.host, "objhost");
    EXPECT_EQ(read->nodes[0].conn->conn.port, inst_->port);
    ASSERT_NE(read->nodes[1].conn, nullptr);
    EXPECT_EQ(read->nodes[1].conn->conn.port, 1999);
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    EXPECT_EQ(KovCS_StorageSetGetNodes(s, read, 0, 0, 1, &primary, &secondary), 0);
    // A pointer into the array that read owns, not a copy, so it is good only until the free
    // below.
    EXPECT_EQ(primary, &read->nodes[0]);
    KovCS_StorageSetFree(read);

    bool found = false;
    // The query may deliver other sets too, such as the seeded one, so the loop looks for this sid
    // instead of counting rows.
    for (KovStorageSet* row_set : Query(s)) {
        for (std::uint16_t i = 0; i < row_set->num_nodes; ++i) {
            EXPECT_STREQ(row_set->nodes[i].logon, "");
            EXPECT_STREQ(row_set->nodes[i].passwd, "");
        }
        found = found || row_set->sid == set.sid;
        KovCS_StorageSetFree(row_set);
    }
    EXPECT_TRUE(found);

    ASSERT_EQ(KovCS_StorageNodeDelete(s, &a, set.sid), 0);
    // B is still in the set here, so the delete has to succeed on a set that is not empty.
    ASSERT_EQ(KovCS_StorageSetDelete(s, &set), 0);
    // Until this call read still holds the pointer freed above; the request must reset it to null
    // even when it finds nothing.
    EXPECT_EQ(KovCS_StorageSetGetInfo(s, set.sid, nullptr, nullptr, &read), kKovCSNotFound);
    EXPECT_EQ(read, nullptr);
}

TEST_F(StorageOverTcp, AUserWithoutAuthorityChangesNothing) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "plain", "pw30"), 0);
    KovServer* s = &client.server;
    // These records match the seeded set and node, so a refused update or delete cannot be
    // mistaken for one that found no row.
    KovStorageSet set{};
    set.sid = 7001;
    std::strcpy(set.name, "SEEDED");
    set.load_type = 'F';
    KovStorageNode node = SecretNode("SEEDNODE", "objsrv");
    node.nid = 1;
    EXPECT_EQ(KovCS_StorageSetAdd(s, &set), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_StorageSetUpdate(s, &set), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_StorageSetDelete(s, &set), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_StorageNodeAdd(s, &node, 7001), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_StorageNodeUpdate(s, &node, 7001), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_StorageNodeDelete(s, &node, 7001), kKovCSNotAuthorised);
    // Reading needs no authority; the seeded set is whole.
    KovStorageSet* read = nullptr;
    ASSERT_EQ(KovCS_StorageSetGetInfo(s, 7001, nullptr, nullptr, &read), 0);
    // A count of 2 would mean the refused node add took effect, 0 the refused delete.
    ASSERT_EQ(read->num_nodes, 1);
    EXPECT_STREQ(read->name, "SEEDED");
    EXPECT_STREQ(read->nodes[0].logon, "");
    KovCS_StorageSetFree(read);
}

}  // namespace
}  // namespace zelstorage_test
