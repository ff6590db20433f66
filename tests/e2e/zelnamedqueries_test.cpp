// Named-query and segment-query requests against the real server program
// over TCP/IP: a plain user with the folder's private-create bit adds,
// changes and deletes a query of its own, may not add a public one nor
// touch the administrator's, and lists the public and its own queries
// while the administrator lists them all; the segment query hands out the
// segment rows its condition selects among the groups the caller may see,
// refuses a condition outside its language with the tables left alone, and
// refuses one that selects only rows of groups hidden from the caller.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelfol.h"
#include "catalog/zelid.h"
#include "db/zelseg.h"
#include "request/zelcs_namedqueries.h"
#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"

namespace zelnamedqueries_test {

namespace {

using docqkit::kSearchAgid;
using docqkit::Ledger;
using zele2e::Client;
using zele2e::ReadFile;

constexpr KovFid kFid = 7;

// A group that the plain user has no row on.
constexpr KovAgid kHiddenAgid = kSearchAgid + 100;

// A plain user with the private-create bit on folder 7, a group it may use
// with two segment tables, and a group it may not see with one; the
// administrator may use both.
int Seed(KovServer* s) {
    KovUser plain = zele2e::MakeUser(41, "plain", "pw41");
    int rc = KovDB_UserAdd(s, &plain);
    KovFolder row{};
    row.fid = kFid;
    row.id_folder = {41, 0x1 | 0x40, -1};
    if (rc == 0) rc = KovDB_FolderIdAdd(s, &row, 41);
    Ledger group;
    if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
    KovIdApplGroup uses{41, 0x1, 0x1, 0x0, nullptr};
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 41, &uses);
    Ledger hidden;
    hidden.g.agid = kHiddenAgid;
    std::strcpy(hidden.g.name, "HIDDEN");
    std::strcpy(hidden.g.agid_name, "HDN");
    if (rc == 0) rc = KovDB_ApplGroupAdd(s, &hidden.g);
    // The administrator (user 1) holds a row on both.
    KovIdApplGroup administers{1, 0x7, 0x1, 0x0, nullptr};
    for (KovAgid agid : {kSearchAgid, kHiddenAgid})
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, agid, 1, &administers);
    const struct {
        Ledger* group;
        const char* table;
    } segments[] = {{&group, "AAA1"}, {&group, "AAA2"}, {&hidden, "HDN1"}};
    for (const auto& t : segments) {
        KovSegment seg{};
        seg.agid = t.group->g.agid;
        std::strcpy(seg.table_name, t.table);
        seg.mask = kKovSegPresent;
        if (rc == 0) rc = KovDB_SegmentAdd(s, &t.group->g, 0, nullptr, &seg);
    }
    return rc;
}

class NamedQueriesOverTcp : public zele2e::AdminOnSeededServer<Seed> {};
class SegmentQueryOverTcp : public zele2e::AdminOnSeededServer<Seed> {};

KovNamedQuery Query(KovId id, const char* name, const char* text) {
    KovNamedQuery q{};
    q.fid = kFid;
    q.id = id;
    std::strcpy(q.name, name);
    q.buf = const_cast<char*>(text);
    return q;
}

// The listing of folder 7 as "id:name=text " in key order.
std::string Listed(KovServer* s, KovCS* rc) {
    std::vector<std::string> seen;
    s->row_user_data = &seen;
    *rc = KovCS_NamedQueryQuery(s, kFid, nullptr, [](void* data, void* row) {
        auto* q = static_cast<KovNamedQuery*>(row);
        static_cast<std::vector<std::string>*>(data)->push_back(
            std::to_string(q->id) + ":" + q->name + "=" + (q->buf != nullptr ? q->buf : ""));
        KovCS_NamedQueryFree(q);
        return 0;  // kept, and freed here
    });
    s->row_user_data = nullptr;
    std::sort(seen.begin(), seen.end());
    std::string text;
    for (const std::string& t : seen) text += t + " ";
    return text;
}

// The segment rows the condition selects, "agid/table " in order.
std::string Segments(KovServer* s, const char* condition, KovCS* rc) {
    std::vector<std::string> seen;
    s->row_user_data = &seen;
    *rc = KovCS_SegmentQuery(s, nullptr, condition, [](void* data, void* row) {
        auto* seg = static_cast<KovSegment*>(row);
        static_cast<std::vector<std::string>*>(data)->push_back(std::to_string(seg->agid) + "/" +
                                                                seg->table_name);
        return 1;  // released by the client
    });
    s->row_user_data = nullptr;
    std::sort(seen.begin(), seen.end());
    std::string text;
    for (const std::string& t : seen) text += t + " ";
    return text;
}

TEST_F(NamedQueriesOverTcp, AUserKeepsItsOwnQueriesAndSeesThePublicOnes) {
    KovServer* a = &admin_.server;
    Client plain(inst_.port);
    ASSERT_EQ(zele2e::LogOnAs(plain, "plain", "pw41"), 0);
    KovServer* p = &plain.server;

    KovNamedQuery open = Query(0, "Open", "APP = 'A1'");
    KovNamedQuery admins = Query(1, "Admins", "DAY > 3");
    ASSERT_EQ(KovCS_NamedQueryAdd(a, &open), 0);
    ASSERT_EQ(KovCS_NamedQueryAdd(a, &admins), 0);

    KovNamedQuery mine = Query(41, "Mine", "DAY = 1");
    ASSERT_EQ(KovCS_NamedQueryAdd(p, &mine), 0);
    mine.buf = const_cast<char*>("DAY = 2");
    ASSERT_EQ(KovCS_NamedQueryUpdate(p, &mine), 0);
    KovNamedQuery public_one = Query(0, "Mine too", "DAY = 1");
    EXPECT_EQ(KovCS_NamedQueryAdd(p, &public_one), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_NamedQueryUpdate(p, &admins), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_NamedQueryDelete(p, 1, kFid, nullptr, "Admins"), kKovCSNotAuthorised);

    KovCS rc = -1;
    EXPECT_EQ(Listed(p, &rc), "0:Open=APP = 'A1' 41:Mine=DAY = 2 ");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Listed(a, &rc), "0:Open=APP = 'A1' 1:Admins=DAY > 3 41:Mine=DAY = 2 ");
    EXPECT_EQ(rc, 0);

    ASSERT_EQ(KovCS_NamedQueryDelete(p, 41, kFid, nullptr, "Mine"), 0);
    EXPECT_EQ(Listed(p, &rc), "0:Open=APP = 'A1' ");
    EXPECT_EQ(KovCS_NamedQueryDelete(p, 41, kFid, nullptr, "Mine"), kKovCSNotFound);
}

TEST_F(SegmentQueryOverTcp, TheConditionSelectsRowsAndAForeignOneIsRefused) {
    Client plain(inst_.port);
    ASSERT_EQ(zele2e::LogOnAs(plain, "plain", "pw41"), 0);
    KovServer* p = &plain.server;
    const std::string both =
        std::to_string(kSearchAgid) + "/AAA1 " + std::to_string(kSearchAgid) + "/AAA2 ";

    KovCS rc = -1;
    const std::string condition = "agid = " + std::to_string(kSearchAgid);
    EXPECT_EQ(Segments(p, condition.c_str(), &rc), both);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Segments(p, "table_name = 'AAA2'", &rc), std::to_string(kSearchAgid) + "/AAA2 ");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Segments(p, "agid = 1", &rc), "");
    EXPECT_EQ(rc, 0);
    for (const char* refused : {"1=1; DROP TABLE ROOT.ZELSEG", "nosuch = 1"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(Segments(p, refused, &rc), "");
        EXPECT_EQ(rc, kKovCSFailed);
    }
    EXPECT_EQ(Segments(p, condition.c_str(), &rc), both);
    EXPECT_EQ(rc, 0);
}

TEST_F(SegmentQueryOverTcp, OnlyTheGroupsTheCallerMaySeeAreListed) {
    Client plain(inst_.port);
    ASSERT_EQ(zele2e::LogOnAs(plain, "plain", "pw41"), 0);
    KovServer* p = &plain.server;
    const std::string mine =
        std::to_string(kSearchAgid) + "/AAA1 " + std::to_string(kSearchAgid) + "/AAA2 ";
    const std::string hidden = std::to_string(kHiddenAgid) + "/HDN1 ";

    // Every row: the hidden group's stay out.
    KovCS rc = -1;
    EXPECT_EQ(Segments(p, "agid > 0", &rc), mine);
    EXPECT_EQ(rc, 0);
    // Asked about the hidden group alone: refused.
    const std::string other = "agid = " + std::to_string(kHiddenAgid);
    EXPECT_EQ(Segments(p, other.c_str(), &rc), "");
    EXPECT_EQ(rc, kKovCSNotAuthorised);
    EXPECT_EQ(Segments(p, "table_name = 'HDN1'", &rc), "");
    EXPECT_EQ(rc, kKovCSNotAuthorised);
    // The administrator, with a row on each group, sees both.
    EXPECT_EQ(Segments(&admin_.server, "agid > 0", &rc), mine + hidden);
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace zelnamedqueries_test
