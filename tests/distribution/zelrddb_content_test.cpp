// Banners, reports and bundles: rows written and read back, the order and
// sequence rule of a bundle's lists, the report's query text by type, the
// names read beside a report, the contents left by deletes, and a bundle's
// arrays when rows vanish between count and list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "distribution/zelrddb.h"
#include "distribution/zelrdfree.h"
#include "tests/distribution/rdtest.h"

namespace zelrddb_content_test {

namespace {

using rdtest::Distribution;

// Starts from an all-zero record, so sequence is 0 and unset text is empty. The name is copied
// without a length check, so it must fit its field. The quotes in the description show whether
// text passes through the SQL statement as data; RowsRoundTripAndUpdateRewritesAll compares it
// after reading.
KovRDBanner Banner(KovBanId id, const char* name) {
    KovRDBanner b{};
    b.ban_id = id;
    std::strcpy(b.name, name);
    std::strcpy(b.description, "A banner, 'quoted'");
    b.type = 'H';
    std::strcpy(reinterpret_cast<char*>(b.format), "%PAGE% of %TOTAL%");
    std::strcpy(b.created_by, "creator");
    b.create_date = 1700000000;
    std::strcpy(b.updated_by, "updater");
    b.update_date = 1700000001;
    return b;
}

// Reports are large; the tests keep them on the heap.
std::unique_ptr<KovRDReport> Report(KovReptId id, char qtype, const std::string& query) {
    auto r = std::make_unique<KovRDReport>();
    std::memset(r.get(), 0, sizeof *r);
    r->rep_id = id;
    std::strcpy(r->name, "Report");
    std::strcpy(r->description, "A report");
    r->qtype = qtype;
    r->nomatch = 'Y';
    // Copies at most one byte less than the field holds. The memset above left the last byte zero,
    // so a query that is too long is cut but still terminated.
    std::strncpy(r->sqlstr, query.c_str(), sizeof r->sqlstr - 1);
    // Folder 5 and group 7 are the ids that some tests give a name in ZELFOL and ZELAG. Where no
    // such rows exist, the report is still delivered.
    r->fid = 5;
    r->agid = 7;
    std::strcpy(r->created_by, "creator");
    r->create_date = 1700000000;
    std::strcpy(r->updated_by, "updater");
    r->update_date = 1700000001;
    return r;
}

// Fills each field with its own value, so that two swapped columns show up in the round trip.
// notify_type has its top bit set: 0x80000001 is 2147483649, above the largest signed 32-bit
// number, so it comes back right only if the full unsigned value survives.
KovRDBundle Bundle(KovBundId id) {
    KovRDBundle b{};
    b.bun_id = id;
    std::strcpy(b.name, "Month end");
    std::strcpy(b.description, "Statements");
    b.notify = 0x5;
    b.notify_type = 0x80000001u;
    b.notify_id = 80001;
    b.transform = 3;
    b.manifest = 'Y';
    std::strcpy(b.lang, "ENU");
    std::strcpy(b.created_by, "creator");
    b.create_date = 1700000000;
    std::strcpy(b.updated_by, "updater");
    b.update_date = 1700000001;
    return b;
}

// A contents row of the bundle mapping to a banner (or a report).
int AddBanner(KovServer* s, std::int32_t mapid, KovBundId bun, std::int32_t seq, KovBanId ban) {
    // The contents row and the mapping row are tied by the same mapid. If the first add fails, its
    // code is returned and no mapping is written.
    int rc = KovDB_BundleRefAdd(s, mapid, bun, seq);
    return rc ? rc : KovDB_BannerMappingAdd(s, mapid, ban);
}
// The report twin of AddBanner, writing to the other mapping table. Banner and report entries
// share the contents rows, so a test must give each entry its own mapid across both kinds.
int AddReport(KovServer* s, std::int32_t mapid, KovBundId bun, std::int32_t seq, KovReptId rep) {
    int rc = KovDB_BundleRefAdd(s, mapid, bun, seq);
    return rc ? rc : KovDB_ReportMappingAdd(s, mapid, rep);
}

// The (id, sequence) pairs a banner query delivers, to its end.
std::vector<std::pair<int, int>> Banners(Distribution* db, KovBanId ban, KovBundId bun) {
    std::vector<std::pair<int, int>> rows;
    // Unit hands back the lambda's code. The normal end of a query, 11, is turned into 0 below, so
    // any other code fails the expectation.
    EXPECT_EQ(db->Unit([&](KovServer* s) {
        KovRDBanner b{};
        int rc = KovDB_BannerQuery(s, ban, bun, &b);
        for (; rc == 0; rc = KovDB_BannerQueryNext(s, &b)) rows.emplace_back(b.ban_id, b.sequence);
        // Reading to the end must close the banner cursor, and one more call must still answer 11
        // instead of another error.
        EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorBanner)->stmt.is_open());
        EXPECT_EQ(KovDB_BannerQueryNext(s, &b), 11);
        return rc == 11 ? 0 : rc;
    }),
              0);
    return rows;
}

// Every report a query delivers, to its end.
std::vector<std::unique_ptr<KovRDReport>> Reports(Distribution* db, KovReptId rep, KovBundId bun) {
    std::vector<std::unique_ptr<KovRDReport>> rows;
    EXPECT_EQ(db->Unit([&](KovServer* s) {
        auto r = Report(0, 0, "");
        int rc = KovDB_ReportQuery(s, rep, bun, r.get());
        while (rc == 0) {
            // The filled report moves into the vector and leaves r empty, so a fresh one has to be
            // allocated before the next call writes through r.get().
            rows.push_back(std::move(r));
            r = Report(0, 0, "");
            rc = KovDB_ReportQueryNext(s, r.get());
        }
        return rc == 11 ? 0 : rc;
    }),
              0);
    return rows;
}

// The bundles a query delivers (their arrays owned by the records).
struct Bundles {
    // Each row is a plain copy of the record, so its two array pointers are owned here. The struct
    // must not be copied, as both copies would free the same arrays; QueryBundles fills it through
    // a pointer.
    std::vector<KovRDBundle> rows;
    ~Bundles() {
        for (KovRDBundle& b : rows) {
            // Released with std::free, not delete. A bundle without contents has null pointers
            // here, which free accepts.
            std::free(b.banners);
            std::free(b.reports);
        }
    }
};
void QueryBundles(Distribution* db, KovBundId bun, KovDistId dis, Bundles* out) {
    EXPECT_EQ(db->Unit([&](KovServer* s) {
        KovRDBundle b{};
        int rc = KovDB_BundleQuery(s, bun, dis, &b);
        for (; rc == 0; rc = KovDB_BundleQueryNext(s, &b)) {
            // Copies the pointers, not the arrays. Clearing b afterwards leaves the stored row as
            // the only holder of those arrays before the next bundle is read into b.
            out->rows.push_back(b);
            b = {};
        }
        // Building a bundle's arrays runs banner and report queries inside the bundle query, so
        // both of those cursors must be closed again once the last bundle is done.
        EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorBanner)->stmt.is_open());
        EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorReport)->stmt.is_open());
        return rc == 11 ? 0 : rc;
    }),
              0);
}

TEST(RDBanners, RowsRoundTripAndUpdateRewritesAll) {
    Distribution db("rd_ban_rows");
    KovRDBanner b = Banner(10, "Head");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_BannerAdd(s, &b); }), 0);
    // Adding the same id again is refused with 5, the code for a duplicate key.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BannerAdd(s, &b); }), 5);
    EXPECT_EQ(db.Value("SELECT type FROM ROOT.ZELRDBANDT"), "H");

    std::strcpy(b.name, "Head 2");
    // The format now holds text that would end a string literal if it were pasted into the
    // statement. It must come back character for character.
    std::strcpy(reinterpret_cast<char*>(b.format), "'; DROP TABLE x; --");
    // The update also replaces created_by, so a caller has to pass the full record and not just
    // the changed fields.
    std::strcpy(b.created_by, "someone");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_BannerUpdate(s, &b); }), 0);
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovRDBanner got{};
        // Bundle 0 means no bundle, which is why the sequence read back is 0.
        EXPECT_EQ(KovDB_BannerQuery(s, 10, 0, &got), 0);
        EXPECT_STREQ(got.name, "Head 2");
        EXPECT_STREQ(got.description, "A banner, 'quoted'");
        EXPECT_EQ(got.type, 'H');
        EXPECT_STREQ(reinterpret_cast<char*>(got.format), "'; DROP TABLE x; --");
        EXPECT_STREQ(got.created_by, "someone");
        EXPECT_EQ(got.create_date, 1700000000);
        EXPECT_EQ(got.update_date, 1700000001);
        EXPECT_EQ(got.sequence, 0);
        EXPECT_EQ(KovDB_BannerQueryNext(s, &got), 11);
        return 0;
    }),
              0);

    KovRDBanner missing = Banner(99, "x");
    // Update and delete both report 11 when no row has the id, so a change that touched nothing is
    // not taken for success.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BannerUpdate(s, &missing); }), 11);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BannerDelete(s, 99); }), 11);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BannerDelete(s, 10); }), 0);
    // Zero for both ids asks for every banner; the empty list shows that the delete removed the
    // only one.
    EXPECT_TRUE(Banners(&db, 0, 0).empty());
}

TEST(RDBanners, BundleListOrderAndSequenceRule) {
    Distribution db("rd_ban_seq");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (KovBanId id : {1, 2, 3, 4}) {
            KovRDBanner b = Banner(id, "B");
            // The rc guard runs through the whole block: the first failure stops the later steps
            // and becomes the unit's result.
            if (!rc) rc = KovDB_BannerAdd(s, &b);
        }
        // Bundle 50: banner 1 at seq 2, banner 2 at seq 1; bundle 60: two
        // banners at seq 4, one at seq 7.
        if (!rc) rc = AddBanner(s, 100, 50, 2, 1);
        if (!rc) rc = AddBanner(s, 101, 50, 1, 2);
        if (!rc) rc = AddBanner(s, 102, 60, 4, 3);
        if (!rc) rc = AddBanner(s, 103, 60, 7, 1);
        if (!rc) rc = AddBanner(s, 104, 60, 4, 4);
        return rc;
    }),
              0);

    // The order follows the sequence, not the banner id or the mapid: banner 2 at 1 comes before
    // banner 1 at 2, although banner 1 was added first.
    EXPECT_EQ(Banners(&db, 0, 50), (std::vector<std::pair<int, int>>{{2, 1}, {1, 2}}));
    // The same seq twice in a row: the second reports 0.
    const auto sixty = Banners(&db, 0, 60);
    // The stored sequences in order are 4, 4, 7. The first 4 is delivered, the second equals the
    // one before it and becomes 0, and 7 differs and is delivered. Only the last id is checked,
    // because banners 3 and 4 tie and their order is not fixed.
    ASSERT_EQ(sixty.size(), 3u);
    EXPECT_EQ(sixty[0].second, 4);
    EXPECT_EQ(sixty[1].second, 0);
    EXPECT_EQ(sixty[2], (std::pair<int, int>{1, 7}));
    // One banner of a bundle.
    EXPECT_EQ(Banners(&db, 1, 60), (std::vector<std::pair<int, int>>{{1, 7}}));
    // Without a bundle every sequence is 0.
    for (const auto& [id, seq] : Banners(&db, 0, 0)) EXPECT_EQ(seq, 0) << id;
    // Banner 1 belongs to both bundles, yet without a bundle it is listed once: 4 rows for 5
    // contents entries.
    EXPECT_EQ(Banners(&db, 0, 0).size(), 4u);

    // The bundle's array has the same order.
    KovRDBundle b = Bundle(50);
    // The bundle row is added only now. The banner queries above worked from the contents and
    // mapping rows alone.
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_BundleAdd(s, &b); }), 0);
    Bundles got;
    QueryBundles(&db, 50, 0, &got);
    ASSERT_EQ(got.rows.size(), 1u);
    // An assert, since the lines below index the array by this count.
    ASSERT_EQ(got.rows[0].num_banners, 2);
    EXPECT_EQ(got.rows[0].banners[0].ban_id, 2);
    EXPECT_EQ(got.rows[0].banners[0].sequence, 1);
    EXPECT_EQ(got.rows[0].banners[1].ban_id, 1);
    EXPECT_EQ(got.rows[0].banners[1].sequence, 2);
    EXPECT_EQ(got.rows[0].num_reports, 0);
    // With no reports the count is 0 and the pointer is null, not an empty allocation.
    EXPECT_EQ(got.rows[0].reports, nullptr);
}

TEST(RDReports, QueryTextByType) {
    Distribution db("rd_rep_type");
    // Ten characters longer than the 60 that nameq keeps, so an 'N' query is cut on the way in and
    // reads back as 60.
    const std::string long_name(70, 'n');
    struct Case {
        KovReptId id;
        char qtype;
        std::string query;
        bool sql_row;
        std::string nameq;     // as stored
        std::string readback;  // the query text read back
    } cases[] = {
        {1, 'N', long_name, false, std::string(60, 'n'), std::string(60, 'n')},
        {2, 'S', "SELECT 1", true, "", "SELECT 1 FROM T"},
        {3, 'L', "ignored", true, "", "SELECT 2 FROM T"},
        {4, 'X', "anything", true, "", ""},
    };
    for (const Case& c : cases) {
        auto r = Report(c.id, c.qtype, c.query);
        ASSERT_EQ(db.Unit([&](KovServer* s) {
            int rc = KovDB_ReportAdd(s, r.get());
            // Reports 2, 3 and 4 get an SQL row whose text differs from the one given to
            // KovDB_ReportAdd, so the read shows its source. 'S' and 'L' return the row's text.
            // 'X' has a row too but reads back empty, so the type decides, not the presence of the
            // row.
            if (!rc && c.sql_row)
                rc = KovDB_SQLTblAdd(s, c.id, c.id == 2 ? "SELECT 1 FROM T" : "SELECT 2 FROM T");
            return rc;
        }),
                  0);
        EXPECT_EQ(
            db.Value("SELECT nameq FROM ROOT.ZELRDREPDT WHERE rep_id = " + std::to_string(c.id)),
            c.nameq)
            << c.id;
        auto got = Reports(&db, c.id, 0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]->sqlstr, c.readback) << c.id;
        EXPECT_EQ(got[0]->qtype, c.qtype);
        EXPECT_EQ(got[0]->nomatch, 'Y');
        EXPECT_EQ(got[0]->sequence, 0);
    }
    EXPECT_EQ(Reports(&db, 0, 0).size(), 4u);
}

TEST(RDReports, FolderAndGroupNamesAndDeletedFolder) {
    Distribution db("rd_rep_names");
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELFOL (fid, name) VALUES (5, 'Statements')"), 0);
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAG (agid, name) VALUES (7, 'Loans')"), 0);
    auto r = Report(1, 'N', "Open items");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportAdd(s, r.get()); }), 0);
    auto got = Reports(&db, 1, 0);
    ASSERT_EQ(got.size(), 1u);
    // The report row holds only the ids 5 and 7; the names come from the folder and group tables
    // when the report is read.
    EXPECT_STREQ(got[0]->folder, "Statements");
    EXPECT_STREQ(got[0]->applgroup, "Loans");
    EXPECT_STREQ(got[0]->sqlstr, "Open items");

    ASSERT_EQ(db.Sql("DELETE FROM ROOT.ZELFOL WHERE fid = 5"), 0);
    // With the folder gone the report is still delivered: fid stays 5, the folder name is empty,
    // and the group name is still looked up.
    got = Reports(&db, 1, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0]->folder, "");
    EXPECT_EQ(got[0]->fid, 5);
    EXPECT_STREQ(got[0]->applgroup, "Loans");
}

TEST(RDReports, UpdateWritesTheSqlRowByType) {
    Distribution db("rd_rep_update");
    // Returns the count as text, which is why the checks compare with "1" and "0".
    auto sql_count = [&](int id) {
        return db.Value("SELECT COUNT(*) FROM ROOT.ZELRDSQL WHERE rep_id = " + std::to_string(id));
    };
    // 'L' without an SQL row inserts one, even for an empty text.
    auto l = Report(1, 'L', "");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportAdd(s, l.get()); }), 0);
    // The add above left no SQL row for this 'L' report, so this update is what creates it.
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportUpdate(s, l.get()); }), 0);
    EXPECT_EQ(sql_count(1), "1");
    // ... and with one, sets it.
    std::strcpy(l->sqlstr, "SELECT 3");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportUpdate(s, l.get()); }), 0);
    // Still one row: the second update changes the existing row instead of adding another.
    EXPECT_EQ(sql_count(1), "1");
    EXPECT_EQ(db.Value("SELECT sqlstr FROM ROOT.ZELRDSQL WHERE rep_id = 1"), "SELECT 3");

    // 'S': an empty text leaves the SQL row alone; a text sets it.
    auto s_rep = Report(2, 'S', "");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_ReportAdd(s, s_rep.get());
        return rc ? rc : KovDB_SQLTblAdd(s, 2, "SELECT old");
    }),
              0);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportUpdate(s, s_rep.get()); }), 0);
    EXPECT_EQ(db.Value("SELECT sqlstr FROM ROOT.ZELRDSQL WHERE rep_id = 2"), "SELECT old");
    std::strcpy(s_rep->sqlstr, "SELECT new");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportUpdate(s, s_rep.get()); }), 0);
    EXPECT_EQ(db.Value("SELECT sqlstr FROM ROOT.ZELRDSQL WHERE rep_id = 2"), "SELECT new");

    // 'S' with no SQL row: 11, and the unit rolls the report row back too.
    auto orphan = Report(3, 'S', "");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportAdd(s, orphan.get()); }), 0);
    std::strcpy(orphan->sqlstr, "SELECT x");
    std::strcpy(orphan->name, "Changed");
    // The report row has already taken the new name when the missing SQL row is noticed. The unit
    // ends with 11 and undoes that, so the name below is still "Report".
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportUpdate(s, orphan.get()); }), 11);
    EXPECT_EQ(db.Value("SELECT name FROM ROOT.ZELRDREPDT WHERE rep_id = 3"), "Report");

    // Another type: only the report row; a 'N' update rewrites nameq.
    auto n = Report(4, 'X', "");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportAdd(s, n.get()); }), 0);
    // The type passed to the update decides where the text goes: as 'N' it lands in nameq, and no
    // SQL row is made.
    n->qtype = 'N';
    std::strcpy(n->sqlstr, "Query name");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportUpdate(s, n.get()); }), 0);
    EXPECT_EQ(sql_count(4), "0");
    EXPECT_EQ(db.Value("SELECT nameq FROM ROOT.ZELRDREPDT WHERE rep_id = 4"), "Query name");

    // Delete: the SQL row stays.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportDelete(s, 1); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ReportDelete(s, 1); }), 11);
    EXPECT_EQ(sql_count(1), "1");
}

TEST(RDBundles, RowsRoundTripByIdAndByDistribution) {
    Distribution db("rd_bun_rows");
    KovRDBundle a = Bundle(50);
    KovRDBundle b = Bundle(51);
    std::strcpy(b.name, "Other");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_BundleAdd(s, &a);
        return rc ? rc : KovDB_BundleAdd(s, &b);
    }),
              0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BundleAdd(s, &a); }), 5);
    // Distribution 9 refers to bundle 51 only, which lets the query below select a bundle through
    // its distribution.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDDISDT (dis_id, bun_id, name) VALUES (9, 51, 'D')"), 0);

    Bundles all;
    QueryBundles(&db, 0, 0, &all);
    EXPECT_EQ(all.rows.size(), 2u);
    Bundles of_dist;
    // Bundle 0 with a distribution id means whichever bundle that distribution uses, here 51.
    QueryBundles(&db, 0, 9, &of_dist);
    ASSERT_EQ(of_dist.rows.size(), 1u);
    const KovRDBundle& got = of_dist.rows[0];
    EXPECT_EQ(got.bun_id, 51);
    EXPECT_STREQ(got.name, "Other");
    EXPECT_STREQ(got.description, "Statements");
    EXPECT_EQ(got.notify, 0x5);
    EXPECT_EQ(got.notify_type, 0x80000001u);
    EXPECT_EQ(got.notify_id, 80001);
    EXPECT_EQ(got.transform, 3);
    EXPECT_EQ(got.manifest, 'Y');
    EXPECT_STREQ(got.lang, "ENU");
    EXPECT_STREQ(got.created_by, "creator");
    EXPECT_EQ(got.update_date, 1700000001);
    Bundles wrong;
    // When both ids are given, both must match. Bundle 50 exists but distribution 9 uses 51, so
    // nothing is found, and that is not an error.
    QueryBundles(&db, 50, 9, &wrong);
    EXPECT_TRUE(wrong.rows.empty());

    a.transform = 4;
    std::strcpy(a.lang, "DEU");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_BundleUpdate(s, &a); }), 0);
    EXPECT_EQ(db.Value("SELECT lang FROM ROOT.ZELRDBUNDT WHERE bun_id = 50"), "DEU");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BundleDelete(s, 50); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BundleDelete(s, 50); }), 11);
}

TEST(RDBundles, ContentsWithBannersAndReports) {
    Distribution db("rd_bun_contents");
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELFOL (fid, name) VALUES (5, 'Statements')"), 0);
    KovRDBundle bun = Bundle(50);
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_BundleAdd(s, &bun);
        for (KovBanId id : {1, 2}) {
            KovRDBanner b = Banner(id, "B");
            if (!rc) rc = KovDB_BannerAdd(s, &b);
        }
        for (KovReptId id : {11, 12}) {
            // One report of each kind, so the bundle's array has to take query text from both
            // places: 11 from its SQL row and 12 from nameq.
            auto r = Report(id, id == 11 ? 'S' : 'N', "named");
            if (!rc) rc = KovDB_ReportAdd(s, r.get());
        }
        if (!rc) rc = KovDB_SQLTblAdd(s, 11, "SELECT 11");
        // Banners take positions 1 and 4, reports 2 and 3. Each array keeps these numbers without
        // renumbering, so the two lists can be merged back into one order.
        if (!rc) rc = AddBanner(s, 100, 50, 1, 1);
        if (!rc) rc = AddReport(s, 101, 50, 2, 12);
        if (!rc) rc = AddReport(s, 102, 50, 3, 11);
        if (!rc) rc = AddBanner(s, 103, 50, 4, 2);
        return rc;
    }),
              0);
    {
        Bundles got;
        QueryBundles(&db, 50, 0, &got);
        ASSERT_EQ(got.rows.size(), 1u);
        const KovRDBundle& b = got.rows[0];
        ASSERT_EQ(b.num_banners, 2);
        EXPECT_EQ(b.banners[0].ban_id, 1);
        EXPECT_EQ(b.banners[1].ban_id, 2);
        EXPECT_EQ(b.banners[1].sequence, 4);
        ASSERT_EQ(b.num_reports, 2);
        EXPECT_EQ(b.reports[0].rep_id, 12);
        EXPECT_EQ(b.reports[0].sequence, 2);
        EXPECT_STREQ(b.reports[0].sqlstr, "named");
        EXPECT_STREQ(b.reports[0].folder, "Statements");
        // Report 11 has the lower id but sits at sequence 3, after report 12 at 2.
        EXPECT_EQ(b.reports[1].rep_id, 11);
        EXPECT_STREQ(b.reports[1].sqlstr, "SELECT 11");
    }

    // A deleted banner leaves its contents row; the bundle no longer counts it.
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_BannerDelete(s, 1); }), 0);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDBRF WHERE mapid = 100"), "1");
    {
        Bundles got;
        QueryBundles(&db, 50, 0, &got);
        ASSERT_EQ(got.rows.size(), 1u);
        // The count must agree with the rows that can be delivered. Counting contents rows alone
        // would still give 2, as the row for mapid 100 remains.
        ASSERT_EQ(got.rows[0].num_banners, 1);
        EXPECT_EQ(got.rows[0].banners[0].ban_id, 2);
    }

    // The contents go; their map rows stay; a second delete finds none.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BundleRefDelete(s, 50); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_BundleRefDelete(s, 50); }), 11);
    // Two map rows of each kind: 100 and 103 for banners, 101 and 102 for reports. Map row 100 is
    // still there although its banner was deleted earlier.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDBBM"), "2");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDBRM"), "2");
    Bundles empty;
    QueryBundles(&db, 50, 0, &empty);
    ASSERT_EQ(empty.rows.size(), 1u);
    EXPECT_EQ(empty.rows[0].num_banners, 0);
    EXPECT_EQ(empty.rows[0].banners, nullptr);

    // The update forms of the contents rows.
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        // The last argument, 0, selects the update. It finds no row and returns 11, so the guards
        // skip both mapping updates.
        int rc = KovDBP_BundleRefAddUpdate(s, 100, 51, 9, 0);
        if (!rc) rc = KovDBP_BannerMappingAddUpdate(s, 100, 2, 0);
        if (!rc) rc = KovDBP_ReportMappingAddUpdate(s, 101, 11, 0);
        return rc;
    }),
              11);  // mapid 100 has no contents row any more
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        // Puts the contents row back, so the same update now finds it and moves it to bundle 51.
        // The map row for 100 was never removed and can be pointed from banner 1 to banner 2.
        int rc = KovDB_BundleRefAdd(s, 100, 50, 1);
        if (!rc) rc = KovDBP_BundleRefAddUpdate(s, 100, 51, 9, 0);
        if (!rc) rc = KovDBP_BannerMappingAddUpdate(s, 100, 2, 0);
        return rc;
    }),
              0);
    EXPECT_EQ(db.Value("SELECT bun_id FROM ROOT.ZELRDBRF WHERE mapid = 100"), "51");
    EXPECT_EQ(db.Value("SELECT ban_id FROM ROOT.ZELRDBBM WHERE mapid = 100"), "2");
}

TEST(RDBundles, FillingStopsAtTheRowsTheQueryDelivers) {
    Distribution db("rd_bun_fill");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (KovBanId id : {1, 2, 3}) {
            KovRDBanner b = Banner(id, "B");
            if (!rc) rc = KovDB_BannerAdd(s, &b);
            // Ids 1 to 3 get mapids 101 to 103 and sequences 1 to 3, so array slot i must hold
            // banner i + 1.
            if (!rc) rc = AddBanner(s, 100 + id, 50, id, id);
        }
        return rc;
    }),
              0);
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        // A count of 5 where only 3 rows come: the last two stay zeroed.
        KovRDBanner array[5] = {};
        // The fourth read meets the end of the rows and its 11 is returned, with the three rows
        // already delivered left in the array.
        EXPECT_EQ(KovDBP_GetBannersForBundle2(s, 50, 5, array), 11);
        EXPECT_EQ(array[2].ban_id, 3);
        EXPECT_EQ(array[3].ban_id, 0);
        EXPECT_EQ(array[4].name[0], '\0');
        // A count of 2 ends the open query.
        KovRDBanner two[2] = {};
        // Filling stops with the third row unread, so the end of data never closes the cursor; the
        // function has to do it, as the is_open check confirms.
        EXPECT_EQ(KovDBP_GetBannersForBundle2(s, 50, 2, two), 0);
        EXPECT_EQ(two[1].ban_id, 2);
        EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorBanner)->stmt.is_open());
        // Nothing to fill, and nowhere to fill it.
        EXPECT_EQ(KovDBP_GetBannersForBundle2(s, 50, 0, nullptr), 0);
        EXPECT_EQ(KovDBP_GetBannersForBundle2(s, 50, 1, nullptr), 9);
        EXPECT_EQ(KovDBP_GetReportsForBundle2(s, 50, 1, nullptr), 9);
        return 0;
    }),
              0);
}

TEST(RDReaders, CountsNamesAndSqlText) {
    Distribution db("rd_readers");
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAG (agid, name) VALUES (7, NULL)"), 0);
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDSQL VALUES (4, NULL)"), 0);
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        // A new database already has one row in ZELRDSYS. These checks use EXPECT because the
        // lambda returns a value, and gtest's ASSERT macros work only in functions returning void.
        EXPECT_EQ(KovDBP_GetRowCount(s, "SELECT COUNT(*) FROM ROOT.ZELRDSYS"), 1);

        // Filled beforehand so that an empty string afterwards proves the lookup cleared it. A
        // failed lookup, as for folder 99, must clear it as well.
        char name[61] = "stale";
        EXPECT_EQ(KovDBP_GetAGNameFromID(s, 7, name), 0);  // NULL: empty
        EXPECT_STREQ(name, "");
        std::strcpy(name, "stale");
        EXPECT_NE(KovDBP_GetFolderNameFromID(s, 99, name), 0);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(KovDBP_GetNameFromTableUsingQueryStr(s, 0, "SELECT 'x'", nullptr), 9);

        // No row or a NULL text leaves the caller's text alone.
        auto text = std::make_unique<char[]>(sizeof(KovRDReport::sqlstr));
        std::strcpy(text.get(), "kept");
        EXPECT_EQ(KovDBP_GetSQLStrByReportID(s, 3, text.get()), 11);
        // A NULL text counts as success and a missing row gives 11, but neither writes to the
        // buffer. The name lookup differs: it empties its output.
        EXPECT_EQ(KovDBP_GetSQLStrByReportID(s, 4, text.get()), 0);
        EXPECT_STREQ(text.get(), "kept");

        // Statements that fail: a count of 0, a name lookup of 6.
        EXPECT_EQ(KovDBP_GetRowCount(s, "SELECT COUNT(*) FROM ROOT.NO_SUCH_TABLE"), 0);
        EXPECT_EQ(KovDBP_GetNameFromTableUsingQueryStr(s, 0, "SELECT name FROM ROOT.NOPE", name),
                  6);
        return 0;
    }),
              0);
}

TEST(RDContent, IdsFromTheOneCounterAreUniqueAcrossTables) {
    Distribution db("rd_ids");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        std::int32_t ban = 0, rep = 0;
        int rc = KovDB_GetNextRDId(s, &ban);
        if (!rc) rc = KovDB_GetNextRDId(s, &rep);
        // Checked even when a call failed: both ids start at 0, so two failed calls would also be
        // caught here.
        EXPECT_NE(ban, rep);
        KovRDBanner b = Banner(ban, "B");
        auto r = Report(rep, 'N', "q");
        // The two ids go into different tables, where equal values would not collide, so the
        // comparison above is what tests uniqueness; the adds show that the ids are usable as
        // keys.
        if (!rc) rc = KovDB_BannerAdd(s, &b);
        if (!rc) rc = KovDB_ReportAdd(s, r.get());
        return rc;
    }),
              0);
}

}  // namespace
}  // namespace zelrddb_content_test
