// bench-links: catalog
// The folder catalogue's hot paths against the same statements run
// straight on the driver:
//   - folder open: KovDB_FolderGetInfo of a folder of 40 fields (its
//     applying row, fields and field settings) and the field maps of its
//     three application groups, against the folder joined to its permission
//     rows, the field rows, the settings rows and the three map reads with
//     every column fetched as text;
//   - the logon folder list: the folded folder query over 1,000 folders of
//     three permission rows each, against the same join fetched and folded
//     by hand;
//   - the field settings of 40 fields written through one statement, against
//     a prepared insert run once per field with its parameters bound anew.
// Reports both times per call and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelag.h"
#include "catalog/zelfol.h"
#include "wire/zelxdr.h"

namespace {

// The raw statements repeat this number in their OPTIMIZE FOR 40 ROWS clauses, so change them
// together.
constexpr int kFields = 40;
constexpr int kGroups = 3;
constexpr int kFolders = 1000;
// This folder is also the first of the kFolders listed, whose ids run from 1 to 1000.
constexpr KovFid kOpenFid = 1;

using benchdb::Die;

// Runs `sql` with `keys` bound as INTEGER parameters and fetches every row
// with `columns` text columns; `row` sees each.
template <typename Row>
bool Run(KovServer* server, const char* sql, int columns, std::vector<std::int32_t> keys, Row row) {
    KovDBContext* ctx = server->conn.db;
    KovDBMSFuncs& f = ctx->funcs;
    // Room for 24 columns; the widest query here uses 20. Each fetch overwrites the buffers, so a
    // callback must copy any text it wants to keep.
    static char buffers[24][256];
    static ZelSQLLEN ind[24];
    ZelSQLHSTMT s = nullptr;
    if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return false;
    // The driver is given the addresses of the keys and reads them at execution. keys is a copy
    // owned by this call and is not resized, so the addresses hold.
    for (std::size_t k = 0; k < keys.size(); ++k)
        f.ZelSQLBindParameter(s, static_cast<ZelSQLUSMALLINT>(k + 1), ZEL_SQL_PARAM_INPUT,
                              ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &keys[k], 0, nullptr);
    std::string text = sql;
    bool ok = f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(text.data()), ZEL_SQL_NTS) == 0;
    for (int c = 0; ok && c < columns; ++c)
        f.ZelSQLBindCol(s, static_cast<ZelSQLUSMALLINT>(c + 1), ZEL_SQL_C_CHAR, buffers[c], 256,
                        &ind[c]);
    while (ok && f.ZelSQLFetch(s) == 0) row(buffers);
    // Reached after a failed execution too, so the handle is released either way. The result tells
    // only whether the statement ran; callers detect a short read by checking their row counts.
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    return ok;
}

// A folder of `count` fields, text and decimal in turn.
struct FolderRecord {
    // f.fields points into this object's own vector, so a copied record would still refer to the
    // original's fields. A count of 0 gives a folder without fields.
    FolderRecord(KovFid fid, int count) : fields(static_cast<std::size_t>(count)) {
        f.fid = fid;
        std::snprintf(f.name, sizeof f.name, "Folder %d", fid);
        for (int i = 0; i < count; ++i) {
            KovFieldInfo& fi = fields[static_cast<std::size_t>(i)];
            std::snprintf(fi.name, sizeof fi.name, "FIELD%d", i);
            // Even positions are text and odd ones decimal, so 40 fields make 20 of each.
            fi.type = i % 2 ? 'D' : 'S';
            fi.id_info.query_order = static_cast<std::uint16_t>(i);
            fi.id_info.ops = 0x3f;
            fi.id_info.type_info.decimal_pt_pos = 2;
            // Only decimal fields get a default. WriteRaw writes the same pattern by hand, so both
            // sides store comparable rows.
            if (fi.type == 'D') fi.id_info.def_value1.dbl = 12.5;
        }
        f.field_count = static_cast<std::uint16_t>(count);
        f.fields = fields.data();
    }
    KovFolder f{};
    std::vector<KovFieldInfo> fields;
};

struct Fixture {
    benchdb::Database db{"zelfol_bench"};
    KovServer* server = db.server();

    Fixture() {
        FolderRecord open(kOpenFid, kFields);
        if (int rc = KovDB_FolderAdd(server, &open.f); rc != 0) Die("folder", rc);
        // Stored under id 0, the id OpenRaw asks for when it reads the settings.
        if (int rc = KovDB_FolderIdFldsAdd(server, &open.f, 0); rc != 0) Die("settings", rc);
        // Every folder field maps to application group field 1, the value OpenFamily looks for in
        // the last entry.
        std::vector<KovFolAgFld> map(kFields, KovFolAgFld{1, 0});
        for (int g = 0; g < kGroups; ++g)
            if (int rc =
                    KovDB_FolderApplGroupAdd(server, 5001 + g, kOpenFid, 0, map.data(), kFields);
                rc != 0)
                Die("map", rc);
        for (KovFid fid = kOpenFid; fid < kOpenFid + kFolders; ++fid) {
            // The folder to open was added above with its fields; here it only receives its
            // permission rows, like the others.
            if (fid != kOpenFid) {
                FolderRecord other(fid, 0);
                if (int rc = KovDB_FolderAdd(server, &other.f); rc != 0) Die("folders", rc);
            }
            // Three rows per folder, for ids 0, 12 and 30. The checks below expect 12 to apply:
            // the lowest id other than 0.
            for (KovId id : {0, 12, 30}) {
                KovFolder p{};
                p.fid = fid;
                // Setting the low bit keeps the permissions non-zero for id 0 and different for
                // each id: 1, 13 and 31.
                p.id_folder.perms = static_cast<std::uint16_t>(id | 1);
                if (int rc = KovDB_FolderIdAdd(server, &p, id); rc != 0) Die("perms", rc);
            }
        }
        // The whole catalogue is written in one transaction and committed before the first
        // measurement.
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
    }

    // --- Folder open ---

    bool OpenFamily() {
        // Opens the folder through the catalogue and checks the outcome, so that a fast but wrong
        // answer fails rather than counts as a good time.
        KovFolder f{};
        if (KovDB_FolderGetInfo(server, kOpenFid, "IN (12, 30)", 0, &f) != 0) return false;
        bool ok = f.field_count == kFields && f.id_folder.id == 12;
        for (int g = 0; ok && g < kGroups; ++g) {
            // Filled with 0xFFFF first, so finding 1 in the last entry proves that the call wrote
            // it.
            std::vector<KovFolAgFld> map(kFields, KovFolAgFld{0xFFFF, 0xFFFF});
            ok =
                KovDB_FolderApplGroupFields(server, kOpenFid, 5001 + g, kFields, map.data()) == 0 &&
                map[kFields - 1].appgrp_field1 == 1;
        }
        // Runs whether or not the checks passed, so repeated calls do not pile up memory.
        ZelXDR_Free(ZelXDR_KovFolder, &f);
        return ok;
    }

    bool OpenRaw() {
        // The same reads as OpenFamily without the module. Rows are only counted, and each
        // statement runs only if the one before it succeeded.
        int perms = 0, fields = 0, settings = 0, maps = 0;
        std::vector<char*> texts;
        bool ok =
            Run(server,
                "SELECT ROOT.ZELFOL.*, ROOT.ZELFOLPERMS.* FROM ROOT.ZELFOL, ROOT.ZELFOLPERMS "
                "WHERE ROOT.ZELFOL.fid = ? AND ROOT.ZELFOL.fid = ROOT.ZELFOLPERMS.fid AND id "
                "IN (?, ?, ?) ORDER BY ROOT.ZELFOLPERMS.fid, ROOT.ZELFOLPERMS.id FOR READ ONLY",
                10, {kOpenFid, 0, 12, 30}, [&](char(*)[256]) { ++perms; });
        ok = ok && Run(server,
                       "SELECT field, name, description, type, qual, map_type FROM ROOT.ZELFOLFLD "
                       "WHERE fid = ? FOR READ ONLY",
                       6, {kOpenFid}, [&](char(*)[256]) { ++fields; });
        ok = ok && Run(server,
                       "SELECT field, query_order, dspl_order, sort_order, sort_type, usr_mask, "
                       "ops, def_op, def_value1, def_value2, min_int, max_int, datefmt, "
                       "datedef_type, datedef_arg, min_float, max_float, decimal_pt_pos, "
                       "string_wild, dspl_datefmt FROM ROOT.ZELFOLFLDUSR WHERE fid = ? AND id = ? "
                       "OPTIMIZE FOR 40 ROWS FOR READ ONLY",
                       20, {kOpenFid, 0}, [&](char(*b)[256]) {
                           ++settings;
                           // Column 8 is def_value1. The buffer is reused for the next row, so a
                           // non-empty default is duplicated, which gives this side the cost of
                           // keeping the text. With the fixture's data that is 20 copies, one per
                           // decimal field.
                           if (b[8][0]) texts.push_back(strdup(b[8]));
                       });
        for (int g = 0; ok && g < kGroups; ++g)
            ok = Run(server,
                     "SELECT folder_field, appgrp_field1, appgrp_field2 FROM ROOT.ZELAG2FOL WHERE "
                     "fid = ? AND agid = ? AND aid = 0 OPTIMIZE FOR 40 ROWS FOR READ ONLY",
                     3, {kOpenFid, 5001 + g}, [&](char(*)[256]) { ++maps; });
        for (char* t : texts) std::free(t);
        // Expects 3 permission rows, 40 fields, 40 settings and 120 map rows. The settings count
        // holds while the write benchmark adds rows, because those go under ids other than 0.
        return ok && perms == 3 && fields == kFields && settings == kFields &&
               maps == kGroups * kFields;
    }

    // --- Logon folder list ---

    bool ListFamily() {
        KovFolder f{};
        int n = 0;
        int rc = KovDB_FolderQuery(server, nullptr, nullptr, "IN (12, 30)", &f);
        while (rc == 0) {
            // Adds one for each folder whose applying row is id 12. Reaching exactly kFolders
            // shows that the three permission rows of each folder came back as one entry.
            n += f.id_folder.id == 12;
            rc = KovDB_FolderQueryNext(server, &f);
        }
        // The list must end with code 11; any other code ends the loop as well but counts as a
        // failure.
        return rc == 11 && n == kFolders;
    }

    bool ListRaw() {
        int n = 0;
        // -1 means that no folder is held yet, which works because folder ids start at 1.
        long held_fid = -1, held_id = 0;
        const bool ok = Run(server,
                            "SELECT ROOT.ZELFOL.*, ROOT.ZELFOLPERMS.* FROM ROOT.ZELFOL, "
                            "ROOT.ZELFOLPERMS WHERE ROOT.ZELFOL.fid = ROOT.ZELFOLPERMS.fid AND id "
                            "IN (?, ?, ?) ORDER BY ROOT.ZELFOLPERMS.fid, ROOT.ZELFOLPERMS.id FOR "
                            "READ ONLY",
                            10, {0, 12, 30}, [&](char(*b)[256]) {
                                // Column 2 is the folder id and column 6 the permission row's id.
                                // The statement sorts by folder, so the rows of one folder are
                                // adjacent and a single held id is enough.
                                const long fid = std::atol(b[2]), id = std::atol(b[6]);
                                if (fid != held_fid) {
                                    // A folder is complete only when the next one begins, so it is
                                    // counted here, one folder late.
                                    if (held_fid >= 0) n += held_id == 12;
                                    held_fid = fid;
                                    held_id = id;
                                } else if (held_id == 0 || (id != 0 && id < held_id)) {
                                    // Id 0 gives way to any other id, and among the rest the
                                    // lowest wins. For rows 0, 12 and 30 the held id goes from 0
                                    // to 12, and 30 leaves it alone.
                                    held_id = id;
                                }
                            });
        // No later row closes the last folder, so it is counted after the fetch loop.
        if (held_fid >= 0) n += held_id == 12;
        return ok && n == kFolders;
    }

    // --- Field settings ---

    FolderRecord settings{kOpenFid, kFields};

    // Every write is of a holder of its own: the benchmark runs more than
    // once with the same running numbers.
    std::int32_t holders = 1000;

    // Shares the counter with WriteRaw, which negates it. If this call uses 1001, the next raw
    // call uses -1002, so the two sides never write the same key.
    bool WriteFamily() { return KovDB_FolderIdFldsAdd(server, &settings.f, ++holders) == 0; }

    bool WriteRaw() {
        KovDBContext* ctx = server->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return false;
        std::string sql =
            "INSERT INTO ROOT.ZELFOLFLDUSR VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?)";
        // Prepared once for all the fields; the loop below repeats only the binding and the
        // execution.
        bool ok = f.ZelSQLPrepare(s, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) == 0;
        // These variables are bound by address and must match the C type named in each bind:
        // 32-bit for LONG, 16-bit for SHORT, 64-bit for SBIGINT.
        std::int32_t id = -++holders, fid = kOpenFid, zero = 0;
        std::int16_t n = 0, order = 0, ops = 0x3f, places = 2, szero = 0;
        std::int64_t big = 0;
        double dbl = 0;
        // One empty string serves three columns. It is a single byte although 254 or 60 is passed
        // as its length; the terminated-string indicator makes the driver stop at the terminator.
        char text[255], empty[1] = "", byte = 0;
        ZelSQLLEN nts = ZEL_SQL_NTS, one = 1;
        for (int i = 0; ok && i < kFields; ++i) {
            // The field number doubles as its query order, as in FolderRecord.
            n = static_cast<std::int16_t>(i);
            order = n;
            // The defaults of the family's fields: none on text fields,
            // 12.5 with two places on decimal ones.
            text[0] = '\0';
            // Produces 12.50 for odd fields, while even ones keep the empty text.
            if (i % 2) std::snprintf(text, sizeof text, "%.*f", 2, 12.5);
            auto bind = [&](int p, ZelSQLSMALLINT c, ZelSQLSMALLINT t, ZelSQLULEN size, void* v,
                            ZelSQLLEN len, ZelSQLLEN* ind) {
                return f.ZelSQLBindParameter(s, static_cast<ZelSQLUSMALLINT>(p),
                                             ZEL_SQL_PARAM_INPUT, c, t, size, 0, v, len, ind) == 0;
            };
            // Bindings are dropped and made again for every field on purpose, since that is the
            // cost being compared. The chain stops at the first failure, so the statement never
            // executes with a parameter unbound, and ok then ends the loop.
            ok = f.ZelSQLFreeStmt(s, ZEL_SQL_RESET_PARAMS) == 0 &&
                 bind(1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, &id, 0, nullptr) &&
                 bind(2, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, &fid, 0, nullptr) &&
                 bind(3, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &n, 0, nullptr) &&
                 bind(4, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &order, 0, nullptr) &&
                 bind(5, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &szero, 0, nullptr) &&
                 bind(6, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &szero, 0, nullptr) &&
                 bind(7, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, &byte, 1, &one) &&
                 bind(8, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &szero, 0, nullptr) &&
                 bind(9, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &ops, 0, nullptr) &&
                 bind(10, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &szero, 0, nullptr) &&
                 bind(11, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 254, text, 254, &nts) &&
                 bind(12, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 254, empty, 254, &nts) &&
                 bind(13, ZEL_SQL_C_SBIGINT, ctx->bigint_sql_type, 0, &big, 0, nullptr) &&
                 bind(14, ZEL_SQL_C_SBIGINT, ctx->bigint_sql_type, 0, &big, 0, nullptr) &&
                 bind(15, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 60, empty, 60, &nts) &&
                 bind(16, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, &byte, 1, &one) &&
                 bind(17, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, &zero, 0, nullptr) &&
                 bind(18, ZEL_SQL_C_DOUBLE, ZEL_SQL_FLOAT, 0, &dbl, 0, nullptr) &&
                 bind(19, ZEL_SQL_C_DOUBLE, ZEL_SQL_FLOAT, 0, &dbl, 0, nullptr) &&
                 bind(20, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &places, 0, nullptr) &&
                 bind(21, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, &byte, 1, &one) &&
                 bind(22, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 60, empty, 60, &nts) &&
                 f.ZelSQLExecute(s) == 0;
        }
        // Frees the statement whether the inserts succeeded or stopped partway.
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return ok;
    }
};

// The three benchmarks share one catalogue, built on first use. Each of them fetches it before
// calling CompareWithRaw, so building it is not part of any comparison.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Both sides return false when their results are not the expected ones, as in the two benchmarks
// below.
void BM_FolderOpenVsRaw(benchmark::State& state) {
    Fixture& f = Shared();
    benchdb::CompareWithRaw(
        state, 100, [&](long) { return f.OpenFamily(); }, [&](long) { return f.OpenRaw(); });
}
BENCHMARK(BM_FolderOpenVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

// Neither side writes anything, so repeated calls see the same 1,000 folders.
void BM_FolderListVsRaw(benchmark::State& state) {
    Fixture& f = Shared();
    benchdb::CompareWithRaw(
        state, 1, [&](long) { return f.ListFamily(); }, [&](long) { return f.ListRaw(); });
}
BENCHMARK(BM_FolderListVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each call adds 40 rows under a new holder and leaves them in place, so the settings table grows
// during the run.
void BM_FieldSettingsWriteVsRaw(benchmark::State& state) {
    Fixture& f = Shared();
    benchdb::CompareWithRaw(
        state, 20, [&](long) { return f.WriteFamily(); }, [&](long) { return f.WriteRaw(); });
}
BENCHMARK(BM_FieldSettingsWriteVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
