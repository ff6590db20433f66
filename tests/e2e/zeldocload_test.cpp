// Changes of a group's document index against the real server program over
// TCP/IP: a load comes back with its rows and the segment table it went
// into, a peer without the newer update and delete codes gets one request
// per document, a table the client names must be a segment table of the
// group, the rights are the caller's catalogued ones whatever the client
// sends back, and an unload removes the load's rows.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelid.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"

namespace zeldocload_test {

namespace {

using docqkit::kSearchAgid;
using docqkit::Ledger;
using zele2e::Client;
using zele2e::ReadFile;

// Capability bits of a peer that takes many documents in one update or
// delete request.
constexpr KovConnectFlags2 kUpdateMany = 0x100000;
constexpr KovConnectFlags2 kDeleteMany = 0x200000;

// The group as the server's catalogue holds it: several loads per table.
// As a client sends it (`claimed`), it claims every right.
struct Catalogued {
    explicit Catalogued(bool claimed = false) {
        group.g.db_seg = 'M';
        group.g.exp_type = 'L';
        if (claimed) group.g.id_applgroup = {0, 0xF, 0xFF, 0xFF, nullptr};
    }
    Ledger group;
};

int CountOnly(void*, void*) {
    return 1;
}

class DocLoadOverTcp : public zele2e::ServerPerSuite<DocLoadOverTcp> {
  public:
    static int Seed(KovServer* s) {
        Catalogued cat;
        int rc = KovDB_ApplGroupAdd(s, &cat.group.g);
        KovUser loader = zele2e::MakeUser(51, "loader", "pw51");
        if (rc == 0) rc = KovDB_UserAdd(s, &loader);
        KovIdApplGroup loads{51, 0x1, 0x0F, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 51, &loads);
        KovUser viewer = zele2e::MakeUser(52, "viewer", "pw52");
        if (rc == 0) rc = KovDB_UserAdd(s, &viewer);
        KovIdApplGroup views{52, 0x1, 0x1, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 52, &views);
        return rc;
    }

  protected:
    static KovLoad LoadRecord(const char* name, int first, int count) {
        KovLoad load{};
        load.agid = kSearchAgid;
        load.pri_nid = 1;
        std::strcpy(load.name, name);
        load.first_date = first;
        load.last_date = first + count - 1;
        return load;
    }
    // Loads the documents; their object is named after the load.
    static KovCS Load(Client& client, docqkit::Load* docs, const char* name, int first, int count,
                      KovSegment* seg, std::uint32_t* rows) {
        for (docqkit::Entry& e : docs->entries)
            std::snprintf(e.handle.doc_name, sizeof e.handle.doc_name, "%s1", name);
        Catalogued cat(true);
        KovLoad load = LoadRecord(name, first, count);
        return KovCS_DocLoad(&client.server, &cat.group.g, docs->list.data(), nullptr, seg, &load,
                             rows);
    }
    static std::int32_t Count(Client& client, const char* where) {
        Catalogued cat(true);
        std::int32_t count = -1;
        EXPECT_EQ(KovCS_DocQuery(&client.server, &cat.group.g, where, nullptr, nullptr, nullptr, 0,
                                 'N', nullptr, 0, &count, 0, CountOnly),
                  0);
        return count;
    }
    static std::vector<KovDoc> Named(docqkit::Load* docs, const char* table) {
        std::vector<KovDoc> named;
        for (docqkit::Entry& e : docs->entries) {
            named.push_back(e.doc);
            std::strcpy(named.back().table_name, table);
        }
        return named;
    }
};

TEST_F(DocLoadOverTcp, LoadUpdateDeleteAndUnload) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "loader", "pw51"), 0);

    docqkit::Load docs("L", 1, 1500);
    KovSegment seg{};
    std::uint32_t rows = 0;
    ASSERT_EQ(Load(client, &docs, "7FAA", 1, 1500, &seg, &rows), 0);
    EXPECT_EQ(rows, 1500u);
    EXPECT_EQ(std::string(seg.table_name).rfind("LDG", 0), 0u) << seg.table_name;
    EXPECT_EQ(Count(client, nullptr), 1500);

    // An older peer: one request per document (the older codes carry one),
    // and the first failure ends the loop.
    client.server.conn.flags2 &= ~(kUpdateMany | kDeleteMany);
    docqkit::Load changed("U", 1, 4);
    for (docqkit::Entry& e : changed.entries)
        std::snprintf(e.handle.doc_name, sizeof e.handle.doc_name, "7FAA1");
    std::vector<KovDoc> old_docs = Named(&docs, seg.table_name);
    std::vector<KovDoc> new_docs = Named(&changed, seg.table_name);
    Catalogued cat(true);
    ASSERT_EQ(KovCS_DocUpdate(&client.server, &cat.group.g, 3, old_docs.data(), new_docs.data()),
              0);
    EXPECT_EQ(Count(client, "WHERE NOTE LIKE 'U-%'"), 3);
    std::strcpy(new_docs[3].table_name, "ZELUSER");
    std::strcpy(old_docs[3].table_name, "ZELUSER");
    EXPECT_EQ(KovCS_DocUpdate(&client.server, &cat.group.g, 1, &old_docs[3], &new_docs[3]),
              kKovCSNotFound);
    std::vector<KovDoc> gone = Named(&changed, seg.table_name);
    std::strcpy(gone[1].table_name, "ZELUSER");
    EXPECT_EQ(KovCS_DocDelete(&client.server, &cat.group.g, 3, gone.data()), kKovCSNotFound);
    EXPECT_EQ(Count(client, nullptr), 1499) << "the first went, the loop ended at the second";

    // A newer peer: all at once.
    client.server.conn.flags2 |= kUpdateMany | kDeleteMany;
    std::vector<KovDoc> more = Named(&docs, seg.table_name);
    ASSERT_EQ(KovCS_DocDelete(&client.server, &cat.group.g, 10, more.data() + 100), 0);
    EXPECT_EQ(Count(client, nullptr), 1489);

    // A group with several loads per table loads into its own tables,
    // whatever name the client gives.
    docqkit::Load extra("E", 1, 2);
    KovSegment named{};
    std::strcpy(named.table_name, "ZELUSER");
    ASSERT_EQ(Load(client, &extra, "8FAA", 1, 2, &named, &rows), 0);
    EXPECT_STREQ(named.table_name, seg.table_name);

    // The unload takes the loads' remaining rows.
    std::uint32_t deleted = 0;
    KovLoad loads[] = {LoadRecord("7FAA", 1, 1500), LoadRecord("8FAA", 1, 2)};
    ASSERT_EQ(KovCS_DocUnLoad(&client.server, 0, &cat.group.g, 2, loads, &deleted), 0);
    EXPECT_EQ(deleted, 1491u);
    EXPECT_EQ(Count(client, nullptr), 0);
}

TEST_F(DocLoadOverTcp, RightsAreTheCataloguedOnes) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw52"), 0);
    docqkit::Load docs("V", 1, 2);
    KovSegment seg{};
    std::uint32_t rows = 0;
    EXPECT_EQ(Load(client, &docs, "9FAA", 1, 2, &seg, &rows), kKovCSNotAuthorised);
    EXPECT_EQ(rows, 0u);
    Catalogued cat(true);
    KovLoad load = LoadRecord("9FAA", 1, 2);
    EXPECT_EQ(KovCS_DocUnLoad(&client.server, 0, &cat.group.g, 1, &load, &rows),
              kKovCSNotAuthorised);
}

}  // namespace
}  // namespace zeldocload_test
