// Segment files in the "System Migration" group against the real server
// program: a closed segment is exported by the database side and marked
// exported (mask 0x02); the loader program, started with a credential that
// this server did not issue, is refused at logon and exits with 1; the
// administrator, who has the group's only permission row (there is none
// for everybody), finds the group and stores the file's pieces with the
// four index values the loader gives them; segment import (request 106)
// over TCP/IP finds them, writes the file back and recreates the table with
// the same rows (mask 0x03). Application-group maintenance (request 105)
// exports a closed segment through the real loader, and fills in the
// application of loads when a group administrator asks for it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelid.h"
#include "db/zeldoc.h"
#include "db/zelimexp.h"
#include "db/zelseg.h"
#include "db/zelsys.h"
#include "platform/zeldate.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_bulk.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_impexp.h"
#include "request/zelcs_session.h"
#include "request/zelcs_storage.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"
#include "wire/zelxdr.h"

namespace zelsegfiles_test {

namespace {

using docqkit::kSearchAgid;
using docqkit::Ledger;
using zele2e::Client;
using zele2e::ReadFile;

class MigrationInstance : public zele2e::StoppedServer {
  public:
    MigrationInstance() {
        std::filesystem::create_hard_link(ZEL_BUILD_TREE "/bin/zelload", root + "/bin/zelload");
    }
};

// The rows of a segment table as text, in key order, and its mask.
std::vector<std::string> TableRows(const zele2e::Server& inst, const std::string& table,
                                   std::uint32_t* mask) {
    std::vector<std::string> rows;
    zele2e::ChangeCatalog(inst, [&](KovServer* s) {
        KovSegment seg{};
        int rc = KovDB_SegmentQuery(s, kSearchAgid, 0, 0, 0, table.c_str(), nullptr, &seg);
        if (rc == 0) {
            *mask = seg.mask;
            KovDB_SegmentQueryNext(s, nullptr);
        }
        if (rc != 0) return rc;
        if ((seg.mask & kKovSegPresent) == 0) return 0;
        KovDBStmt st(s, "zelsegfiles_test", "TableRows");
        char text[256] = {};
        ZelSQLLEN indicator = 0;
        rc = st.Alloc();
        if (rc == 0)
            rc = st.ExecDirect("SELECT doc_name || '|' || COALESCE(NOTE, '') FROM " + table +
                               " ORDER BY doc_name, NOTE");
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, text, sizeof text, &indicator);
        while (rc == 0 && (rc = st.Fetch()) == 0) rows.emplace_back(text);
        return st.Close(rc == 11 ? 0 : rc);
    });
    return rows;
}

// Adds the group's segment table `table` for days 0 to 99, closed on
// `closed_date` (0: open), and loads `rows` rows into it.
int AddLoadedSegment(KovServer* s, KovApplGroup* group, const std::string& table,
                     KovDateType closed_date, std::int32_t rows) {
    KovSegment seg{};
    seg.agid = kSearchAgid;
    std::strcpy(seg.table_name, table.c_str());
    seg.start_date = 0;
    seg.stop_date = 99;
    seg.closed_date = closed_date;
    seg.mask = kKovSegPresent;
    int rc = KovDB_SegmentAdd(s, group, 0, nullptr, &seg);
    const docqkit::Load load(table, 0, rows);
    std::int32_t committed = 0;
    if (rc == 0) rc = KovDB_DocLoad(s, group, &seg, load.list.data(), nullptr, 0, rows, &committed);
    return rc;
}

// The first group a query delivers.
int KeepFirst(void* data, void* row) {
    auto** slot = static_cast<KovApplGroup**>(data);
    if (*slot != nullptr) return 1;
    *slot = static_cast<KovApplGroup*>(row);
    return 0;
}

struct Piece {
    std::string bytes;
};
int PieceData(void* data, char** bytes, std::uint32_t* length) {
    auto* p = static_cast<Piece*>(data);
    *bytes = nullptr;
    *length = 0;
    if (p->bytes.empty()) return 1;
    *bytes = static_cast<char*>(std::malloc(p->bytes.size()));
    std::memcpy(*bytes, p->bytes.data(), p->bytes.size());
    *length = static_cast<std::uint32_t>(p->bytes.size());
    p->bytes.clear();
    return 1;
}

TEST(SegmentFilesOverTcp, AnExportedSegmentComesBackFromSystemMigrationThroughSegmentImport) {
    MigrationInstance inst;
    const std::string table = "LDG1";
    const std::string file = inst.root + "/LDG1.exp";
    zele2e::ChangeCatalog(inst, [&](KovServer* s) {
        Ledger group;
        int rc = KovDB_ApplGroupAdd(s, &group.g);
        // The administrator maintains the group.
        const KovIdApplGroup admin{1, 0x0F, 0x77, 0x73, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 1, &admin);
        if (rc == 0) rc = zele2e::LogEveryClass(s);
        if (rc == 0) rc = AddLoadedSegment(s, &group.g, table, 0, 40);
        return rc;
    });
    std::uint32_t mask = 0;
    const std::vector<std::string> before = TableRows(inst, table, &mask);
    ASSERT_EQ(before.size(), 40u);
    EXPECT_EQ(mask & 0x3, 0x1u);

    // The export of a closed segment, as maintenance does it: the table's
    // rows to the file, then the segment is marked exported (the table
    // goes).
    zele2e::ChangeCatalog(inst, [&](KovServer* s) {
        Ledger group;
        KovSegment seg{};
        int rc = KovDB_SegmentQuery(s, kSearchAgid, 0, 0, 0, table.c_str(), nullptr, &seg);
        if (rc == 0) KovDB_SegmentQueryNext(s, nullptr);
        seg.closed_date = 1;
        if (rc == 0)
            rc = KovDB_SegmentImpExp(s, &group.g, 0, nullptr, &seg, file.c_str(), kKovSegExport);
        seg.mask = (seg.mask & ~kKovSegPresent) | kKovSegExported;
        if (rc == 0) rc = KovDB_SegmentUpdate(s, &seg, 0, 0, 0, 0);
        return rc;
    });
    TableRows(inst, table, &mask);
    EXPECT_EQ(mask & 0x3, 0x2u);
    const std::string data = ReadFile(file);
    ASSERT_FALSE(data.empty());

    ASSERT_TRUE(inst.StartWithConsole());

    // The loader with a credential this server never issued is refused.
    {
        std::ofstream ind(file + ".ind");
        ind << "FIELD NAMES BEGIN:\nobj_name\nsequence\nagid\nappl_id\nFIELD NAMES END:\n"
            << table << "\n1\n"
            << kSearchAgid << "\nD\n"
            << file << "\n0\n"
            << data.size() << "\n";
    }
    const std::string forged(kKovLoaderTokenHex, 'a');
    zele2e::Result loader =
        inst.Exec(inst.root + "/bin/zelload",
                  {"-h", inst.instance, "-f", "-n", "-v", "-a", "System Migration DB Table", "-g",
                   "System Migration", "-u", "admin", "-p", "", "-P",
                   std::string(kKovLoaderNonceHex, '0'), file},
                  {"ZELSYSMIGR=1", "ZEL_LOADER_TOKEN=" + forged});
    EXPECT_EQ(loader.status, 1) << loader.err;
    EXPECT_NE(loader.err.find("zelload: request failed (result 13)"), std::string::npos)
        << loader.err;
    std::filesystem::remove(file + ".ind");

    // The group as the client names it: by its id, without applications.
    Ledger group;
    group.g.appl_count = 0;
    group.g.appls = nullptr;
    {
        // Before any piece is stored, the segment is unknown in System
        // Migration.
        Client probe(inst.port);
        ASSERT_EQ(zele2e::LogOn(probe), 0);
        EXPECT_EQ(KovCS_SegmentImport(&probe.server, &group.g, table.c_str()), 6);
    }
    Client client(inst.port);
    ASSERT_EQ(zele2e::LogOn(client), 0);
    KovServer* s = &client.server;

    // The pieces as the loader stores them: one document each, with the
    // segment name, the sequence, the group id and "D".
    KovApplGroup* migration = nullptr;
    s->row_user_data = &migration;
    ASSERT_EQ(
        KovCS_ApplGroupQuery(s, 1, 1, 1, "= 1", "= 'System Migration'", nullptr, 0, KeepFirst), 0);
    s->row_user_data = nullptr;
    ASSERT_NE(migration, nullptr);
    ASSERT_EQ(migration->field_count, 4);
    KovStorageSet* set = nullptr;
    ASSERT_EQ(KovCS_StorageSetGetInfo(s, migration->sid, nullptr, nullptr, &set), 0);
    // Stored in reverse order of their pieces: the import puts them right.
    const std::size_t half = data.size() / 2;
    const std::string parts[2] = {data.substr(0, half), data.substr(half)};
    for (int sequence : {2, 1}) {
        KovField values[4] = {};
        char name[19] = {};
        std::strcpy(name, table.c_str());
        char id[] = "D";
        values[0].str = name;
        values[1].i16 = static_cast<std::int16_t>(sequence);
        values[2].i32 = kSearchAgid;
        values[3].str = id;
        Piece piece{parts[sequence - 1]};
        KovDocHandle handle{};
        s->row_user_data = &piece;
        ASSERT_EQ(KovCS_DocAdd(s, migration, set, values, &handle, 'N', 'N', PieceData), 0)
            << sequence;
        s->row_user_data = nullptr;
        (void)ZelXDR_Free(ZelXDR_KovDocHandle, &handle);
    }
    KovCS_StorageSetFree(set);
    KovCS_ApplGroupFree(migration);

    // The pieces are in the group, in their stored order, each with its
    // four values.
    std::vector<std::string> stored;
    zele2e::ChangeCatalog(inst, [&](KovServer* db) {
        KovSegment seg{};
        int rc = KovDB_SegmentQuery(db, 5003, 0, 0, 0, nullptr, nullptr, &seg);
        if (rc == 0) KovDB_SegmentQueryNext(db, nullptr);
        if (rc != 0) return rc;
        KovDBStmt st(db, "zelsegfiles_test", "Pieces");
        char text[256] = {};
        ZelSQLLEN indicator = 0;
        rc = st.Alloc();
        if (rc == 0)
            rc = st.ExecDirect(std::string("SELECT obj_name || '|' || sequence || '|' || agid || "
                                           "'|' || appl_id FROM ") +
                               seg.table_name);
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, text, sizeof text, &indicator);
        while (rc == 0 && (rc = st.Fetch()) == 0) stored.emplace_back(text);
        return st.Close(rc == 11 ? 0 : rc);
    });
    EXPECT_EQ(stored, (std::vector<std::string>{"LDG1|2|5002|D", "LDG1|1|5002|D"}));

    // Request 106 finds them, writes the file back in sequence order and
    // recreates the table: mask 0x03, the rows as they were.
    ASSERT_EQ(KovCS_SegmentImport(s, &group.g, table.c_str()), 0) << [&] {
        std::string all;
        for (const std::string& t : zele2e::SystemLogTexts(inst)) all += t + "\n";
        return all;
    }();
    // A second import finds the table present.
    EXPECT_EQ(KovCS_SegmentImport(s, &group.g, table.c_str()), 5);
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
    const std::vector<std::string> after = TableRows(inst, table, &mask);
    EXPECT_EQ(mask & 0x3, 0x3u);
    EXPECT_EQ(after, before);
}

// The catalogue's message texts, one per line, for failure reports.
std::string SystemLog(const zele2e::Server& inst) {
    std::string all;
    for (const std::string& t : zele2e::SystemLogTexts(inst)) all += t + "\n";
    return all;
}

TEST(SegmentFilesOverTcp, MaintenanceExportsAClosedSegmentThroughTheLoader) {
    MigrationInstance inst;
    const std::string table = "LDG1";
    zele2e::ChangeCatalog(inst, [&](KovServer* s) {
        Ledger group;
        group.g.db_mgrt_date = 1;  // a day after closing
        int rc = KovDB_ApplGroupAdd(s, &group.g);
        const KovIdApplGroup admin{1, 0x0F, 0x77, 0x73, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 1, &admin);
        if (rc == 0) rc = zele2e::LogEveryClass(s);
        if (rc == 0) rc = AddLoadedSegment(s, &group.g, table, 1, 40);
        return rc;
    });
    std::uint32_t mask = 0;
    const std::vector<std::string> before = TableRows(inst, table, &mask);
    ASSERT_EQ(before.size(), 40u);
    ASSERT_TRUE(inst.StartForeground(false));

    Ledger group;
    group.g.appl_count = 0;
    group.g.appls = nullptr;
    Client client(inst.port);
    ASSERT_EQ(zele2e::LogOn(client), 0);
    KovServer* s = &client.server;
    ASSERT_EQ(KovCS_ApplGroupMaint(s, &group.g, 0x08, KovDate_GetCurrent('D')), 0)
        << SystemLog(inst);
    TableRows(inst, table, &mask);
    EXPECT_EQ(mask & 0x3, 0x2u) << "exported, and out of the database";
    const std::string logged = SystemLog(inst);
    EXPECT_NE(logged.find("ApplGroup Segment Export: Name(LEDGER) Agid(5002) SegName(LDG1)"),
              std::string::npos)
        << logged;
    // A second run has nothing left to export.
    ASSERT_EQ(KovCS_ApplGroupMaint(s, &group.g, 0x08, KovDate_GetCurrent('D')), 0);

    // What the loader stored comes back through segment import.
    ASSERT_EQ(KovCS_SegmentImport(s, &group.g, table.c_str()), 0) << SystemLog(inst);
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
    const std::vector<std::string> after = TableRows(inst, table, &mask);
    EXPECT_EQ(mask & 0x3, 0x3u);
    EXPECT_EQ(after, before);
}

TEST(SegmentFilesOverTcp, AGroupAdministratorFillsInTheApplicationOfLoads) {
    zele2e::Server inst;
    zele2e::ChangeCatalog(inst, [&](KovServer* s) {
        KovUser keeper = zele2e::MakeUser(41, "keeper", "pw41");
        KovUser reader = zele2e::MakeUser(42, "reader", "pw42");
        int rc = KovDB_UserAdd(s, &keeper);
        if (rc == 0) rc = KovDB_UserAdd(s, &reader);
        Ledger group;
        if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group.g);
        for (std::uint16_t i = 0; rc == 0 && i < group.g.appl_count; ++i)
            rc = KovDB_ApplAdd(s, kSearchAgid, &group.appls[i]);
        // "keeper" administers the group, "reader" only uses it.
        const KovIdApplGroup keeps{41, 0x2, 0x1, 0x0, nullptr};
        const KovIdApplGroup reads{42, 0x1, 0x1, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 41, &keeps);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, kSearchAgid, 42, &reads);
        // Day 1's document ("1FAA1") carries the second application.
        if (rc == 0) rc = AddLoadedSegment(s, &group.g, "LDG1", 0, 4);
        KovLoad row{};
        row.agid = kSearchAgid;
        std::strcpy(row.name, "1FAA");
        row.last_date = 99;
        if (rc == 0) rc = KovDB_LoadAdd(s, &row);
        return rc;
    });
    ASSERT_TRUE(inst.StartForeground(false));
    const auto aid = [&] {
        std::string text;
        zele2e::ChangeCatalog(inst, [&](KovServer* db) {
            KovDBStmt st(db, "zelsegfiles_test", "LoadAid");
            char value[32] = {};
            ZelSQLLEN indicator = 0;
            int rc = st.Alloc();
            if (rc == 0) rc = st.ExecDirect("SELECT aid FROM ZELLOAD WHERE name = '1FAA'");
            if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, value, sizeof value, &indicator);
            if (rc == 0) rc = st.Fetch();
            text = value;
            return st.Close(rc);
        });
        return text;
    };
    Ledger group;
    group.g.appl_count = 0;
    group.g.appls = nullptr;
    {
        Client client(inst.port);
        ASSERT_EQ(zele2e::LogOnAs(client, "reader", "pw42"), 0);
        EXPECT_EQ(KovCS_ApplGroupMaint(&client.server, &group.g, 0x10, KovDate_GetCurrent('D')),
                  kKovCSNotAuthorised);
        EXPECT_EQ(aid(), "0");
    }
    Client client(inst.port);
    ASSERT_EQ(zele2e::LogOnAs(client, "keeper", "pw41"), 0);
    EXPECT_EQ(KovCS_ApplGroupMaint(&client.server, &group.g, 0x10, KovDate_GetCurrent('D')), 0);
    EXPECT_EQ(aid(), "2");
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

}  // namespace
}  // namespace zelsegfiles_test
