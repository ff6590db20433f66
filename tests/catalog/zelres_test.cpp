// Resource handles in the catalogue: an add that replaces, the list newest
// first within its limit, NULL date and sizes read as 0, and the batches of
// a delete by a list of resource ids with their result.
#include "catalog/zelres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tests/catalog/cattest.h"
#include "tests/catalog/sqlwatch.h"
#include "wire/zelcs_results.h"

namespace zelres_test {

namespace {

KovResHandle Handle(KovAgid agid, std::int32_t rid, std::uint32_t size = 100) {
    KovResHandle h{};
    h.agid = agid;
    h.rid = rid;
    h.pri_nid = 3;
    h.sec_nid = 4;
    h.comp_type = 'O';
    h.add_date = 1700000000 + rid;
    h.comp_size = size;
    h.decomp_size = size * 3;
    return h;
}

int AddRange(cattest::Catalog& db, KovAgid agid, std::int32_t first, std::int32_t last) {
    return db.Unit([&](KovServer* s) {
        for (std::int32_t rid = first; rid <= last; ++rid) {
            const KovResHandle h = Handle(agid, rid);
            if (int rc = KovDB_ResHandleAdd(s, &h); rc != 0) return rc;
        }
        return 0;
    });
}

// The number of markers in a text.
std::size_t Markers(const std::string& sql) {
    return static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
}

TEST(ResHandles, AnAddReplacesAndAReadGivesItBack) {
    cattest::Catalog db("resadd");
    const KovResHandle first = Handle(5001, 7, 100), second = Handle(5001, 7, 222);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleAdd(s, &first); }), 0);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleAdd(s, &second); }), 0);
    EXPECT_EQ(db.Count("ZELRES"), 1u);
    KovResHandle got{};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleGetInfo(s, 5001, 7, &got); }), 0);
    EXPECT_EQ(got.agid, 5001);
    EXPECT_EQ(got.rid, 7);
    EXPECT_EQ(got.pri_nid, 3);
    EXPECT_EQ(got.sec_nid, 4);
    EXPECT_EQ(got.comp_type, 'O');
    EXPECT_EQ(got.add_date, 1700000007);
    EXPECT_EQ(got.comp_size, 222u);
    EXPECT_EQ(got.decomp_size, 666u);
    // Another group's handle of the same id is another handle.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleGetInfo(s, 5002, 7, &got); }),
              kKovCSNotFound);

    // A handle stored without a date or sizes.
    ASSERT_EQ(
        db.Sql("UPDATE ROOT.ZELRES SET add_date = NULL, comp_size = NULL, decomp_size = NULL"), 0);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleGetInfo(s, 5001, 7, &got); }), 0);
    EXPECT_EQ(got.add_date, 0);
    EXPECT_EQ(got.comp_size, 0u);
    EXPECT_EQ(got.decomp_size, 0u);
}

TEST(ResHandles, AListIsNewestFirstWithinItsLimit) {
    cattest::Catalog db("reslist");
    ASSERT_EQ(AddRange(db, 5001, 1, 12), 0);
    ASSERT_EQ(AddRange(db, 5002, 50, 51), 0);
    auto list = [&](std::int32_t limit) {
        std::vector<std::int32_t> rids;
        EXPECT_EQ(db.Unit([&](KovServer* s) {
            KovResHandle h{};
            int rc = KovDB_ResHandleQuery(s, 5001, limit, &h);
            for (; rc == 0; rc = KovDB_ResHandleQueryNext(s, &h)) {
                EXPECT_EQ(h.agid, 5001);
                // A read of one handle inside the open list leaves it be.
                KovResHandle one{};
                if (rids.empty()) {
                    EXPECT_EQ(KovDB_ResHandleGetInfo(s, 5002, 50, &one), 0);
                }
                rids.push_back(h.rid);
            }
            return rc == 11 ? 0 : rc;
        }),
                  0);
        return rids;
    };
    EXPECT_EQ(list(5), (std::vector<std::int32_t>{12, 11, 10, 9, 8}));
    EXPECT_EQ(list(0).size(), 12u);
    EXPECT_EQ(list(0).back(), 1);
}

TEST(ResHandles, ADeleteRunsItsListInBatches) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> batches;
    } cases[] = {
        {1, {1}}, {9, {9}}, {100, {100}}, {109, {100, 9}}, {1234, {1000, 200, 30, 4}},
    };
    cattest::Catalog db("resbatch");
    for (const Case& c : cases) {
        std::vector<std::int32_t> rids(c.count);
        std::iota(rids.begin(), rids.end(), 1);
        ASSERT_EQ(KovDB_Init(db.server()), 0);
        {
            cattest::SqlWatch watch(db.ctx());
            // None exists: 11.
            EXPECT_EQ(KovDB_ResHandleDelete(db.server(), 5001, static_cast<std::int32_t>(c.count),
                                            rids.data()),
                      kKovCSNotFound);
            std::vector<std::size_t> batches;
            for (const std::string& t : watch.texts) batches.push_back(Markers(t) - 1);
            EXPECT_EQ(batches, c.batches) << c.count << " ids";
            if (c.count == 1) {
                EXPECT_EQ(watch.texts[0], "DELETE FROM ROOT.ZELRES WHERE agid = ? AND rid = ?");
            }
        }
        EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
    }
}

TEST(ResHandles, ADeleteSucceedsWhenAnyBatchDeletes) {
    cattest::Catalog db("resdel");
    // Only the last ids exist: the batch of the first hundred finds nothing.
    ASSERT_EQ(AddRange(db, 5001, 105, 108), 0);
    ASSERT_EQ(AddRange(db, 5002, 1, 2), 0);
    std::vector<std::int32_t> rids(109);
    std::iota(rids.begin(), rids.end(), 1);
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        return KovDB_ResHandleDelete(s, 5001, static_cast<std::int32_t>(rids.size()), rids.data());
    }),
              0);
    EXPECT_EQ(db.Count("ZELRES"), 2u);
    // Every handle of a group, then of a group that has none.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleDelete(s, 5002, 0, nullptr); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleDelete(s, 5002, 0, nullptr); }),
              kKovCSNotFound);
    EXPECT_EQ(db.Count("ZELRES"), 0u);
    // A negative count or a list without ids is refused.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleDelete(s, 5002, -1, nullptr); }),
              kKovCSFailed);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ResHandleDelete(s, 5002, 3, nullptr); }),
              kKovCSFailed);
}

}  // namespace
}  // namespace zelres_test
