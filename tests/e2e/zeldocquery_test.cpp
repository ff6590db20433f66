// The document search against the real server program over TCP/IP: every
// hit of the group's segment tables streams to the client's callback, a
// segment criterion narrows the tables, the count alone comes back in the
// final response, the restriction of the caller's permission row holds
// whatever the client sends back, a condition outside the search language
// is refused, and a client that cancels in the middle of the stream gets 1
// and can search again at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelid.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "db/zelsys.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_session.h"
#include "server/zelcs_core.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"

namespace zeldocquery_test {

namespace {

using docqkit::kSearchAgid;
using docqkit::Ledger;
using zele2e::Client;
using zele2e::ReadFile;

// Documents of the three segment tables: days 0-99, 100-199 and 200-299.
constexpr int kFirst = 3;
constexpr int kSecond = 4;
constexpr int kThird = 1200;
constexpr int kAll = kFirst + kSecond + kThird;

// What reached the client's callback.
struct Stream {
    std::vector<std::string> notes;
    KovServer* client = nullptr;
    std::size_t cancel_at = 0;  // cancel from another thread at this hit (0: never)
};

int OnHit(void* data, void* row) {
    auto* stream = static_cast<Stream*>(data);
    const auto* hit = static_cast<const KovDoc*>(row);
    stream->notes.emplace_back(hit->values[2].str != nullptr ? hit->values[2].str : "");
    if (stream->notes.size() == stream->cancel_at) {
        std::thread canceller([client = stream->client] { KovCS_Cancel(client); });
        canceller.join();
    }
    return 1;
}

class DocQueryOverTcp : public zele2e::ServerPerSuite<DocQueryOverTcp> {
  public:
    static int Seed(KovServer* s) {
        KovUser viewer = zele2e::MakeUser(41, "viewer", "pw41");
        int rc = KovDB_UserAdd(s, &viewer);
        Ledger group;
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
        KovUser narrow = zele2e::MakeUser(42, "narrow", "pw42");
        if (rc == 0) rc = KovDB_UserAdd(s, &narrow);
        KovIdApplGroup views{41, 0x1, 0x1, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 41, &views);
        // "narrow" sees the first table's days only.
        char restriction[] = "DAY < 100";
        KovIdApplGroup narrowed{42, 0x1, 0x1, 0x0, restriction};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 42, &narrowed);
        const int counts[] = {kFirst, kSecond, kThird};
        for (int n = 1; n <= 3 && rc == 0; ++n) {
            const std::string name = "LDG" + std::to_string(n);
            KovSegment seg{};
            seg.agid = kSearchAgid;
            std::strcpy(seg.table_name, name.c_str());
            seg.start_date = (n - 1) * 100;
            seg.stop_date = seg.start_date + 99;
            seg.mask = kKovSegPresent;
            rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg);
            const docqkit::Load load(name, static_cast<int>(seg.start_date), counts[n - 1]);
            std::int32_t committed = 0;
            if (rc == 0)
                rc = KovDB_DocLoad(s, &group.g, &seg, load.list.data(), nullptr, 0, counts[n - 1],
                                   &committed);
        }
        return rc;
    }

  protected:
    static KovCS Search(Client& client, Stream* stream, KovDBSeg* seg = nullptr,
                        std::int32_t* count = nullptr, const char* where = nullptr) {
        Ledger group;
        // What the client sends back claims no restriction.
        group.g.id_applgroup = {0, 0xF, 0xFF, 0xFF, nullptr};
        stream->client = &client.server;
        client.server.row_user_data = stream;
        const KovCS rc = KovCS_DocQuery(&client.server, &group.g, where, seg, nullptr, nullptr, 0,
                                        'N', nullptr, 0, count, 72, OnHit);
        client.server.row_user_data = nullptr;
        return rc;
    }
};

TEST_F(DocQueryOverTcp, EveryHitStreamsAndTheCountComesAlone) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);

    Stream all;
    ASSERT_EQ(Search(client, &all), 0);
    ASSERT_EQ(all.notes.size(), static_cast<std::size_t>(kAll));
    std::vector<std::string> sorted = all.notes;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "each hit once";
    EXPECT_NE(std::find(sorted.begin(), sorted.end(), "LDG1-0"), sorted.end());
    EXPECT_NE(std::find(sorted.begin(), sorted.end(), "LDG3-1199"), sorted.end());

    // A criterion on the days searches the second table alone.
    KovDBSeg days{};
    days.type = 'I';
    days.low.i32 = 120;
    days.high.i32 = 150;
    Stream second;
    ASSERT_EQ(Search(client, &second, &days), 0);
    EXPECT_EQ(second.notes.size(), static_cast<std::size_t>(kSecond));

    Stream none;
    std::int32_t count = -1;
    ASSERT_EQ(Search(client, &none, nullptr, &count), 0);
    EXPECT_EQ(count, kAll);
    EXPECT_TRUE(none.notes.empty());
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(DocQueryOverTcp, TheCataloguesRestrictionHoldsAndForeignSqlIsRefused) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "narrow", "pw42"), 0);
    Stream narrowed;
    ASSERT_EQ(Search(client, &narrowed), 0);
    EXPECT_EQ(narrowed.notes.size(), static_cast<std::size_t>(kFirst));

    // A malformed condition, plain or in the parameter form, is refused
    // with 8 alike.
    const char* refused[] = {
        "WHERE DAY >= 0; DELETE FROM ROOT.LDG1",
        "WHERE DAY >= 0 OR 1 = 1 UNION SELECT * FROM ROOT.ZELUSER",
        "WHERE DAY >= 0 -- comment",
        "WHERE DAY >= = 0",
        "2;DAY,NOTE;1;WHERE DAY = ? AND NOTE = ?",
        "2;DAY;1,2;WHERE DAY = ? AND DAY = ?",
        "1;DAY;99999999999;WHERE DAY = ?",
        "x;DAY;1;WHERE DAY = ?",
    };
    for (const char* where : refused) {
        Stream none;
        EXPECT_EQ(Search(client, &none, nullptr, nullptr, where), kKovCSNotPossible) << where;
        EXPECT_TRUE(none.notes.empty()) << where;
    }
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(DocQueryOverTcp, ACancelInTheStreamEndsWithOneAndTheNextSearchRuns) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "viewer", "pw41"), 0);
    Stream cut;
    cut.cancel_at = 10;
    EXPECT_EQ(Search(client, &cut), kKovCSCancelled);
    EXPECT_GE(cut.notes.size(), 10u);
    EXPECT_LT(cut.notes.size(), static_cast<std::size_t>(kAll));

    Stream again;
    ASSERT_EQ(Search(client, &again), 0);
    EXPECT_EQ(again.notes.size(), static_cast<std::size_t>(kAll));
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

}  // namespace
}  // namespace zeldocquery_test
