// bench-links: distribution
// The bundle query of report distribution against one raw join producing
// the same rows: 100 bundles of 5 banners and 10 reports each (every report
// of SQL type, with its folder and application group), read whole through
// KovDB_BundleQuery / KovDB_BundleQueryNext (per bundle two counts, the
// banner list and the report list, and three reads per report), against the
// bundles joined to their contents, banners, reports, SQL texts, folder and
// group names in one statement, fetched as text. The indexes an
// installation makes on the contents tables are made on both sides' tables.
// Reports both times per call and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/benchdb.h"
#include "distribution/zelrddb.h"

namespace {

// These three give 100 * (5 + 10) = 1,500 contents rows, the number both readers must reach.
// kReports must stay within the 10 folders and 10 groups the constructor writes, since report i
// refers to folder 100 + i and group 200 + i.
constexpr int kBundles = 100;
constexpr int kBanners = 5;
constexpr int kReports = 10;

using benchdb::Die;

// Holds the database and both ways of reading it. db must stay declared before server, because
// members are initialised in that order and server is taken from db.
struct Fixture {
    benchdb::Database db{"zelrddb_bundle_bench"};
    KovServer* server = db.server();

    // Runs one statement on a handle of its own. The handle is freed before the return code is
    // looked at, and any code but 0 counts as a failure.
    void Sql(const std::string& sql) {
        KovDBContext* ctx = server->conn.db;
        ZelSQLHSTMT s = nullptr;
        if (ctx->funcs.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) Die("alloc", 1);
        // The driver takes a pointer to writable characters, so the const argument is copied into
        // a string that can give one.
        std::string text = sql;
        const int rc =
            ctx->funcs.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(text.data()), ZEL_SQL_NTS);
        ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        if (rc != 0) Die(sql.c_str(), rc);
    }

    Fixture() {
        for (const char* index : {"CREATE INDEX ZELRDBRF_B ON ROOT.ZELRDBRF (bun_id)",
                                  "CREATE INDEX ZELRDREPDT_A ON ROOT.ZELRDREPDT (agid)",
                                  "CREATE INDEX ZELRDREPDT_F ON ROOT.ZELRDREPDT (fid)"})
            Sql(index);
        // Folders get ids 100 to 109 and groups 200 to 209, the ranges the reports below point
        // into.
        for (int g = 0; g < 10; ++g) {
            Sql("INSERT INTO ROOT.ZELFOL (fid, name) VALUES (" + std::to_string(100 + g) +
                ", 'Folder " + std::to_string(g) + "')");
            Sql("INSERT INTO ROOT.ZELAG (agid, name) VALUES (" + std::to_string(200 + g) +
                ", 'Group " + std::to_string(g) + "')");
        }
        // One counter numbers bundles, banners, reports and mapids alike, so no id occurs twice.
        // The first bundle is 1001, its banners and their mapids take 1002 to 1011, its reports
        // and theirs 1012 to 1031, and the second bundle is 1032.
        std::int32_t id = 1000;
        for (int b = 0; b < kBundles; ++b) {
            KovRDBundle bundle{};
            bundle.bun_id = ++id;
            std::snprintf(bundle.name, sizeof bundle.name, "Bundle %d", b);
            std::strcpy(bundle.description, "Month-end statements");
            bundle.manifest = 'Y';
            std::strcpy(bundle.lang, "ENU");
            std::strcpy(bundle.created_by, "admin");
            if (int rc = KovDB_BundleAdd(server, &bundle); rc != 0) Die("bundle", rc);
            // The sequence runs on from banners to reports: banners get 1 to 5 and reports 6 to
            // 15, so the raw join's order by seq has no ties within a bundle.
            int seq = 0;
            for (int i = 0; i < kBanners; ++i) {
                KovRDBanner banner{};
                banner.ban_id = ++id;
                std::snprintf(banner.name, sizeof banner.name, "Banner %d", i);
                banner.type = 'H';
                std::strcpy(reinterpret_cast<char*>(banner.format), "%PAGE% of %TOTAL%");
                if (int rc = KovDB_BannerAdd(server, &banner); rc != 0) Die("banner", rc);
                // The mapid ties the contents entry to its banner: the same value goes into the
                // bundle reference and the banner mapping, and the raw join meets both through it.
                const std::int32_t mapid = ++id;
                if (int rc = KovDB_BundleRefAdd(server, mapid, bundle.bun_id, ++seq); rc != 0)
                    Die("contents", rc);
                if (int rc = KovDB_BannerMappingAdd(server, mapid, banner.ban_id); rc != 0)
                    Die("banner map", rc);
            }
            for (int i = 0; i < kReports; ++i) {
                auto* report = static_cast<KovRDReport*>(std::calloc(1, sizeof(KovRDReport)));
                report->rep_id = ++id;
                std::snprintf(report->name, sizeof report->name, "Report %d", i);
                // Each report of this type gets its SQL text just below, under the same rep_id,
                // which the raw join reads as s.sqlstr.
                report->qtype = 'S';
                report->fid = 100 + i;
                report->agid = 200 + i;
                report->nomatch = 'N';
                if (int rc = KovDB_ReportAdd(server, report); rc != 0) Die("report", rc);
                if (int rc = KovDB_SQLTblAdd(server, report->rep_id,
                                             "SELECT * FROM T WHERE ACCOUNT = 'X'");
                    rc != 0)
                    Die("sql", rc);
                const std::int32_t mapid = ++id;
                if (int rc = KovDB_BundleRefAdd(server, mapid, bundle.bun_id, ++seq); rc != 0)
                    Die("contents", rc);
                if (int rc = KovDB_ReportMappingAdd(server, mapid, report->rep_id); rc != 0)
                    Die("report map", rc);
                std::free(report);
            }
        }
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
    }

    // Every bundle with its arrays, through the family.
    bool Family() {
        int bundles = 0, items = 0;
        KovRDBundle b{};
        // The first call opens the query and already yields a bundle, so the loop body handles
        // that one before asking for the next.
        int rc = KovDB_BundleQuery(server, 0, 0, &b);
        for (; rc == 0; rc = KovDB_BundleQueryNext(server, &b)) {
            ++bundles;
            items += b.num_banners + b.num_reports;
            // Both arrays are released before the next call fills b again, which would otherwise
            // lose the pointers to them.
            std::free(b.banners);
            std::free(b.reports);
        }
        // Any non-zero code ends the loop, but only 11, the end of the rows, counts as a full
        // read. The counts must then be 100 bundles and 1,500 items.
        return rc == 11 && bundles == kBundles && items == kBundles * (kBanners + kReports);
    }

    // The same rows in one join, every column fetched as text.
    bool Raw() {
        // A contents row leads to a banner or to a report, so the outer joins leave the other side
        // NULL. The WHERE clause drops rows that lead to neither, which leaves one row per item.
        static const char* kJoin =
            "SELECT b.bun_id, b.name, b.description, b.manifest, b.transform, b.lang, b.notify, "
            "b.notify_id, b.notify_type, b.created_by, b.create_date, b.updated_by, "
            "b.update_date, c.seq, n.ban_id, n.name, n.description, n.type, n.format, "
            "n.created_by, n.create_date, n.updated_by, n.update_date, r.rep_id, r.name, "
            "r.description, r.qtype, r.nameq, r.fid, r.agid, r.nomatch, r.created_by, "
            "r.create_date, r.updated_by, r.update_date, s.sqlstr, f.name, a.name "
            "FROM ROOT.ZELRDBUNDT b JOIN ROOT.ZELRDBRF c ON c.bun_id = b.bun_id "
            "LEFT JOIN ROOT.ZELRDBBM bm ON bm.mapid = c.mapid "
            "LEFT JOIN ROOT.ZELRDBANDT n ON n.ban_id = bm.ban_id "
            "LEFT JOIN ROOT.ZELRDBRM rm ON rm.mapid = c.mapid "
            "LEFT JOIN ROOT.ZELRDREPDT r ON r.rep_id = rm.rep_id "
            "LEFT JOIN ROOT.ZELRDSQL s ON s.rep_id = r.rep_id "
            "LEFT JOIN ROOT.ZELFOL f ON f.fid = r.fid "
            "LEFT JOIN ROOT.ZELAG a ON a.agid = r.agid "
            "WHERE n.ban_id IS NOT NULL OR r.rep_id IS NOT NULL "
            "ORDER BY b.bun_id, c.seq";
        // Must equal the length of the select list: 13 bundle columns, the sequence, 9 banner
        // columns, 12 report columns, and the SQL text, folder and group names, 38 in all.
        constexpr int kColumns = 38;
        // Static, so every call writes into the same buffers and two calls may not overlap. Rows
        // are only counted, never kept.
        static char buffers[kColumns][256];
        static ZelSQLLEN ind[kColumns];
        KovDBContext* ctx = server->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return false;
        std::string text = kJoin;
        bool ok =
            f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(text.data()), ZEL_SQL_NTS) == 0;
        // The driver numbers columns from 1, so buffer 0 takes column 1. After a failed execution
        // nothing is bound or fetched.
        for (int c = 0; ok && c < kColumns; ++c)
            f.ZelSQLBindCol(s, static_cast<ZelSQLUSMALLINT>(c + 1), ZEL_SQL_C_CHAR, buffers[c], 256,
                            &ind[c]);
        int rows = 0;
        while (ok && f.ZelSQLFetch(s) == 0) ++rows;
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return ok && rows == kBundles * (kBanners + kReports);
    }
};

Fixture& Shared() {
    // Built on the first call and kept until the program ends, so the benchmark library can enter
    // the function repeatedly without loading the rows again.
    static Fixture fixture;
    return fixture;
}

void BM_BundleQueryVsRawJoin(benchmark::State& state) {
    Fixture& f = Shared();
    // Each side returns whether it read everything, and both ignore the call index because each
    // call reads all bundles.
    benchdb::CompareWithRaw(
        state, 1, [&](long) { return f.Family(); }, [&](long) { return f.Raw(); });
}
BENCHMARK(BM_BundleQueryVsRawJoin)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
