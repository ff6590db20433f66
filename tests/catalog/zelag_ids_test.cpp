// The counters of an application group's row: load ids with their suffix
// stepping and their checks of the stored pair, ids given back by a
// roll-back, two connections taking ids at once, and resource and segment
// ids per group; and the group's index definitions, stored one row per
// member and read back checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "server/zelcsl.h"
#include "tests/catalog/cattest.h"
#include "wire/zelcs_results.h"

namespace zelag_ids_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A ZELAG row of group `agid` with the given stored load pair.
void PutGroup(cattest::Catalog& db, KovAgid agid, const std::string& number,
              const std::string& suffix) {
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAG (name, agid, load_id, resgrp, load_id_suffix, seg_id) "
                     "VALUES ('G" +
                     std::to_string(agid) + "', " + std::to_string(agid) + ", " + number +
                     ", 1, '" + suffix + "', 0)"),
              0);
}

// One load id in a unit of its own: the result and the text.
std::pair<int, std::string> LoadId(cattest::Catalog& db, KovAgid agid) {
    char text[kKovLoadIdSize] = "junk";
    const int rc = db.Unit([&](KovServer* s) { return KovDB_GetNextAgLoadId(s, agid, 0, text); });
    return {rc, text};
}

TEST(LoadIds, SuffixStepsWithTheFirstLetterFastest) {
    struct Case {
        const char* number;
        const char* suffix;
        const char* handed;
        const char* next_suffix;
        const char* next_number;
    } cases[] = {
        {"1", "FAA", "1FAA", "FAA", "2"},           {"999999", "FAA", "999999FAA", "GAA", "1"},
        {"999999", "ZAA", "999999ZAA", "FBA", "1"}, {"999999", "ZZA", "999999ZZA", "FAB", "1"},
        {"999999", "YZZ", "999999YZZ", "ZZZ", "1"},
    };
    for (const Case& c : cases) {
        cattest::Catalog db("loadid");
        PutGroup(db, 5001, c.number, c.suffix);
        EXPECT_EQ(LoadId(db, 5001), std::make_pair(0, std::string(c.handed))) << c.handed;
        EXPECT_EQ(db.Rows("SELECT load_id, load_id_suffix FROM ROOT.ZELAG", 2),
                  (Rows{{c.next_number, c.next_suffix}}))
            << c.handed;
    }
}

TEST(LoadIds, ACorruptOrExhaustedPairIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* number;
        const char* suffix;
    } cases[] = {
        {"999999", "ZZZ"},  {"1", "AB"},           {"-1", "FAA"}, {"0", "FAA"},
        {"1000000", "FAA"}, {"2147483647", "FAA"}, {"1", "fAA"},  {"NULL", "FAA"},
    };
    for (const Case& c : cases) {
        cattest::Catalog db("loadbad");
        PutGroup(db, 5001, c.number, c.suffix);
        EXPECT_EQ(LoadId(db, 5001), std::make_pair(6, std::string())) << c.number << c.suffix;
        EXPECT_EQ(db.Rows("SELECT load_id, load_id_suffix FROM ROOT.ZELAG", 2),
                  (Rows{{c.number, c.suffix}}));
    }
    cattest::Catalog db("loadnone");
    EXPECT_EQ(LoadId(db, 5001).first, 11);
}

TEST(LoadIds, ARolledBackUnitHandsOutTheSameIdAgain) {
    cattest::Catalog db("loadroll");
    PutGroup(db, 5001, "1", "FAA");
    char text[kKovLoadIdSize] = {};
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        EXPECT_EQ(KovDB_GetNextAgLoadId(s, 5001, 0, text), 0);
        return 6;
    }),
              kKovCSFailed);
    EXPECT_STREQ(text, "1FAA");
    EXPECT_EQ(LoadId(db, 5001), std::make_pair(0, std::string("1FAA")));
    EXPECT_EQ(LoadId(db, 5001), std::make_pair(0, std::string("2FAA")));
}

TEST(LoadIds, TwoConnectionsOnOneGroupGetDistinctIds) {
    cattest::Catalog db("loadthreads");
    PutGroup(db, 5001, "1", "FAA");
    // The group's load lock orders the two threads first, as in a server.
    ASSERT_EQ(KovCSL_LockInit(0, -1), 0);
    constexpr int kEach = 25;
    std::vector<std::string> got[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            dbtest::Record rec("", db.path.c_str());
            std::strcpy(rec.server->msg_info.user_id, "tester");
            if (KovDB_Startup(rec.server) != 0) return;
            for (int i = 0; i < kEach; ++i) {
                char text[kKovLoadIdSize] = {};
                if (KovDB_Init(rec.server) != 0) continue;
                const int rc = KovDB_GetNextAgLoadId(rec.server, 5001, 0, text);
                if (KovDB_Term(rec.server, rc) == 0) got[t].push_back(text);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    KovCSL_LockTerm();
    std::set<std::string> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    EXPECT_EQ(got[0].size() + got[1].size(), 2u * kEach);
    EXPECT_EQ(all.size(), got[0].size() + got[1].size());
    EXPECT_EQ(db.Rows("SELECT load_id FROM ROOT.ZELAG", 1),
              (Rows{{std::to_string(2 * kEach + 1)}}));
}

// One connection holds the database's write lock and then wants the
// group's load lock; the other holds the load lock and waits for the row.
// The row wait is bounded: the second gives up (and lets go of the load
// lock), the first gets its id.
TEST(LoadIds, ALoadLockHolderWaitingForTheRowGivesWay) {
    cattest::Catalog db("loadorder");
    PutGroup(db, 5001, "1", "FAA");
    ASSERT_EQ(KovCSL_LockInit(0, -1), 0);
    dbtest::Record a("", db.path.c_str());
    dbtest::Record b("", db.path.c_str());
    ASSERT_EQ(KovDB_Startup(a.server), 0);
    ASSERT_EQ(KovDB_Startup(b.server), 0);

    ASSERT_EQ(KovDB_Init(a.server), 0);
    const KovFolAgFld map[] = {{1, 1}};
    ASSERT_EQ(KovDB_FolderApplGroupAdd(a.server, 5002, 9, 0, map, 1), 0);  // the write lock
    int b_rc = -1;
    std::thread other([&] {
        char text[kKovLoadIdSize] = {};
        if (KovDB_Init(b.server) != 0) return;
        b_rc = KovDB_GetNextAgLoadId(b.server, 5001, 0, text);
        KovDB_Term(b.server, b_rc);
    });
    // Let the other connection take the load lock and reach the row.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    char text[kKovLoadIdSize] = {};
    const int a_rc = KovDB_GetNextAgLoadId(a.server, 5001, 0, text);
    EXPECT_EQ(KovDB_Term(a.server, a_rc), 0);
    other.join();
    KovCSL_LockTerm();
    EXPECT_EQ(a_rc, 0);
    EXPECT_STREQ(text, "1FAA");
    EXPECT_NE(b_rc, 0);  // a failure of the timed-out wait, not an endless one
    EXPECT_EQ(db.Rows("SELECT load_id FROM ROOT.ZELAG", 1), (Rows{{"2"}}));
}

TEST(GroupCounters, ResourceAndSegmentIdsRunPerGroup) {
    cattest::Catalog db("agcounters");
    PutGroup(db, 5001, "1", "FAA");
    PutGroup(db, 5002, "1", "FAA");
    std::vector<std::int32_t> ids;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        std::int32_t id = 0;
        for (KovAgid agid : {5001, 5001, 5002, 5001}) {
            if (int rc = KovDB_GetNextAgRid(s, agid, &id); rc != 0) return rc;
            ids.push_back(id);
        }
        for (KovAgid agid : {5002, 5002, 5001}) {
            if (int rc = KovDB_GetNextAgSegId(s, agid, &id); rc != 0) return rc;
            ids.push_back(id);
        }
        return 0;
    }),
              0);
    // Resource ids start after the stored 1, segment ids after the stored 0.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 3, 2, 4, 1, 2, 1}));
    std::int32_t id = -1;
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_GetNextAgRid(s, 7777, &id); }),
              kKovCSNotFound);
}

// --- Index definitions ------------------------------------------------------------

TEST(GroupIndexes, StoredOneRowPerMemberAndReadBackInIdOrder) {
    cattest::Catalog db("agindex");
    KovApplGroupIndexField first[] = {{3, 'A'}, {1, 'D'}};
    KovApplGroupIndexField second[] = {{2, 'A'}};
    // Given in the other order: the read sorts by index id.
    KovApplGroupIndex indexes[] = {{2, 0x20, 1, second}, {1, 0x11, 2, first}, {3, 0x5, 0, nullptr}};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIndexAdd(s, 9, 3, indexes); }), 0);
    EXPECT_EQ(
        db.Rows("SELECT iid, sort_order, ag_fld, type, sort_type FROM ROOT.ZELAGINDEX "
                "ORDER BY iid, sort_order",
                5),
        (Rows{{"1", "1", "3", "17", "A"}, {"1", "2", "1", "17", "D"}, {"2", "1", "2", "32", "A"}}));
    // The same rows again: 5.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIndexAdd(s, 9, 1, indexes); }),
              kKovCSExists);

    std::uint16_t count = 0;
    KovApplGroupIndex* read = nullptr;
    ASSERT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_ApplGroupIndexGetInfo(s, 9, &count, &read); }), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(read[0].iid, 1);
    EXPECT_EQ(read[0].type, 0x11u);
    ASSERT_EQ(read[0].field_count, 2);
    EXPECT_EQ(read[0].fields[0].ag_fld, 3);
    EXPECT_EQ(read[0].fields[0].sort_type, 'A');
    EXPECT_EQ(read[0].fields[1].ag_fld, 1);
    EXPECT_EQ(read[0].fields[1].sort_type, 'D');
    EXPECT_EQ(read[1].iid, 2);
    ASSERT_EQ(read[1].field_count, 1);
    EXPECT_EQ(read[1].fields[0].ag_fld, 2);
    for (int i = 0; i < count; ++i) std::free(read[i].fields);
    std::free(read);

    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIndexDelete(s, 9); }), 0);
    EXPECT_EQ(db.Count("ZELAGINDEX"), 0u);
}

TEST(GroupIndexes, GapsRepeatsAndAbsentDefinitions) {
    struct Case {
        std::vector<std::pair<int, int>> rows;  // (iid, sort_order) of group 9
        int rc;
    } cases[] = {
        {{{1, 1}, {1, 3}}, 8},
        {{{1, 2}}, 8},
        {{{1, 1}, {2, 1}, {2, 3}}, 8},
        {{}, 0},
    };
    for (const Case& c : cases) {
        cattest::Catalog db("agindexbad");
        for (auto [iid, order] : c.rows)
            ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAGINDEX VALUES (9, " + std::to_string(iid) +
                             ", 0, " + std::to_string(order) + ", 1, 'A')"),
                      0);
        std::uint16_t count = 77;
        KovApplGroupIndex* read = reinterpret_cast<KovApplGroupIndex*>(&count);
        EXPECT_EQ(
            db.Unit([&](KovServer* s) { return KovDB_ApplGroupIndexGetInfo(s, 9, &count, &read); }),
            c.rc)
            << c.rows.size();
        EXPECT_EQ(count, 0);
        EXPECT_EQ(read, nullptr);
    }
    cattest::Catalog db("agindexnone");
    dbtest::WatchMessages();
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIndexDelete(s, 9); }),
              kKovCSNotFound);
    EXPECT_TRUE(dbtest::Messages().empty());
}

}  // namespace
}  // namespace zelag_ids_test
