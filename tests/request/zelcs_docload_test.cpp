// Changes of a group's document index on a local connection against a real
// catalogue and real segment tables: loads into new and named segment
// tables, their catalogue rows and messages, the names a client may give,
// and the unload of whole loads; then the updates and deletes of single
// documents with their commits, and the small pieces (load-id names, the
// application of a batch).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs_int.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "tests/platform/testutil.h"
#include "tests/request/docq_kit.h"
#include "tests/request/ledger_test.h"
#include "tests/server/zelcsx_testexit.h"

namespace zelcs_docload_test {

namespace {

using docqkit::kSearchAgid;
using docqkit::Ledger;

class DocIndex : public ledgertest::LedgerTest {
  protected:
    void SetUp() override {
        group_.g.db_seg = 'M';
        group_.g.id_applgroup.doc_perms = 0x0F;
        Open("zelcs_docload");
    }
    void TearDown() override { LedgerTest::TearDown(); }

    static KovLoad LoadRecord(const char* name, KovDateType first, KovDateType last) {
        KovLoad load{};
        load.agid = kSearchAgid;
        load.pri_nid = 1;
        std::strcpy(load.name, name);
        load.first_date = first;
        load.last_date = last;
        return load;
    }
    // Loads `count` documents (days first, first + 1, ...) under load `name`.
    KovCS Load(const char* name, int first, int count, KovSegment* seg = nullptr,
               std::uint32_t* rows = nullptr, const char* table = "") {
        docqkit::Load docs(name, first, count);
        Own(&docs, name);
        KovLoad load = LoadRecord(name, first, first + count - 1);
        KovSegment own{};
        if (seg == nullptr) seg = &own;
        std::strcpy(seg->table_name, table);
        std::uint32_t loaded = 0;
        if (rows == nullptr) rows = &loaded;
        return KovCS_DocLoad(server(), &group_.g, const_cast<KovDocList*>(docs.list.data()),
                             nullptr, seg, &load, rows);
    }
    // The documents of a load live in the load's first object.
    static void Own(docqkit::Load* docs, const char* name) {
        for (docqkit::Entry& e : docs->entries)
            std::snprintf(e.handle.doc_name, sizeof e.handle.doc_name, "%s1", name);
    }
    // The documents of a load as a request names them, in table `table`.
    static std::vector<KovDoc> Named(docqkit::Load* docs, const char* table) {
        std::vector<KovDoc> named;
        for (docqkit::Entry& e : docs->entries) {
            named.push_back(e.doc);
            std::strcpy(named.back().table_name, table);
        }
        return named;
    }
    // Loads `docs` (made by the caller and kept for later requests) into
    // one 'M' table; its name.
    std::string LoadKept(docqkit::Load* docs, const char* name, int first, int count) {
        Own(docs, name);
        KovLoad load = LoadRecord(name, first, first + count - 1);
        KovSegment seg{};
        std::uint32_t rows = 0;
        EXPECT_EQ(
            KovCS_DocLoad(server(), &group_.g, docs->list.data(), nullptr, &seg, &load, &rows), 0);
        return seg.table_name;
    }
    KovCS Unload(const std::vector<KovLoad>& loads, std::uint32_t* rows, std::int32_t ann = 0) {
        std::vector<KovLoad> copy = loads;
        return KovCS_DocUnLoad(server(), ann, &group_.g, static_cast<std::uint16_t>(copy.size()),
                               copy.data(), rows);
    }
    // The segment rows of the group: table name, ins_rows, max_rows,
    // closed or not, in name order.
    std::vector<std::vector<std::string>> Segments() {
        return cat_->Rows(
            "SELECT table_name, ins_rows, max_rows, closed_date > 0, start_date, stop_date, "
            "del_rows, upd_rows FROM ROOT.ZELSEG WHERE agid = 5002 ORDER BY create_date, "
            "table_name",
            8);
    }
    std::string RowCount(const std::string& table) {
        const auto rows = cat_->Rows("SELECT COUNT(*) FROM ROOT." + table, 1);
        return rows.empty() ? "none" : rows[0][0];
    }
    std::string Logged() const {
        std::string all;
        for (const std::string& text : log_.texts) all += text + "\n";
        return all;
    }
    std::size_t Times(const std::string& what) const {
        std::size_t n = 0;
        for (const std::string& text : log_.texts)
            if (text.find(what) != std::string::npos) ++n;
        return n;
    }

    // Loads the test exit library as the record exit; it lets the first
    // document (or load) of a request through and no other.
    void Exits() {
        ZelTestExit = {};
        const std::string dir = zeltest::MakeScratchDir("zelcs_docload_exit");
        std::filesystem::create_symlink(ZEL_BUILD_TREE "/bin/exits/zelorvex.so",
                                        dir + "/zelorvex.so");
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", dir.c_str());
        std::filesystem::create_symlink(ZELCSX_TESTEXIT, dir + "/zelufrm");
        ASSERT_EQ(KovCSX_Startup(server()), 0);
    }
    void NoExits() {
        KovCSX_Shutdown();
        dbtest::UseBuiltModule();
    }
};

// --- Loads ---------------------------------------------------------------------

TEST_F(DocIndex, SeveralLoadsPerTableFillTablesUpToTheRowLimit) {
    group_.g.seg_rows = 1000;
    group_.g.log = 0x80;
    KovSegment seg{};
    std::uint32_t rows = 1;  // asks for the closing exit call; there is no exit
    ASSERT_EQ(Load("1FAA", 1, 2500, &seg, &rows), 0);
    EXPECT_EQ(rows, 2500u);
    const auto segs = Segments();
    ASSERT_EQ(segs.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(segs[i][1], "1000") << segs[i][0];
        EXPECT_EQ(segs[i][2], "1000") << segs[i][0];
        EXPECT_EQ(segs[i][3], "1") << "a full table is closed: " << segs[i][0];
        EXPECT_EQ(RowCount(segs[i][0]), "1000");
    }
    EXPECT_EQ(segs[2][1], "500");
    EXPECT_EQ(segs[2][3], "0") << "the last table stays open";
    EXPECT_EQ(RowCount(segs[2][0]), "500");
    EXPECT_STREQ(seg.table_name, segs[2][0].c_str()) << "the segment used comes back";
    EXPECT_EQ(segs[0][0].rfind("LDG", 0), 0u) << "named agid_name and a number";
    EXPECT_EQ(Times("ApplGroup Load DB: Name(LEDGER) Agid(5002) Rows(2500)"), 1u) << Logged();

    // The next load goes on in the open table.
    ASSERT_EQ(Load("2FAA", 1, 700, nullptr, &rows), 0);
    const auto after = Segments();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[2][1], "1000");
    EXPECT_EQ(RowCount(after[2][0]), "1000");
    EXPECT_EQ(RowCount(after[3][0]), "200");
}

// Loads that go on in the open table widen its dates and count their rows
// with the reservation; the segment record coming back says the same.
TEST_F(DocIndex, LoadsIntoTheOpenTableWidenItsDates) {
    group_.g.seg_rows = 1000;
    ASSERT_EQ(Load("1FAA", 10, 30), 0);  // a new table: 10 to 39
    KovSegment seg{};
    ASSERT_EQ(Load("2FAA", 5, 20, &seg), 0);  // 5 to 24
    EXPECT_EQ(seg.start_date, 5);
    EXPECT_EQ(seg.stop_date, 39);
    EXPECT_EQ(seg.ins_rows, 50u);
    ASSERT_EQ(Load("3FAA", 50, 5), 0);  // 50 to 54
    const auto segs = Segments();
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0][1], "55");
    EXPECT_EQ(segs[0][3], "0");
    EXPECT_EQ(segs[0][4], "5");
    EXPECT_EQ(segs[0][5], "54");
    EXPECT_EQ(RowCount(segs[0][0]), "55");
}

// Documents added one by one (whose reservations may go straight to the
// table their connection used last) fill the tables as loads do: up to the
// row limit, closing each full one, with the dates and counts of every row,
// also when a load takes rows of the open table in between.
TEST_F(DocIndex, SingleAddsFillTablesAsLoadsDo) {
    group_.g.seg_rows = 4;
    struct Step {
        const char* name;
        int first, count;
        bool single;
    } steps[] = {{"1FAA", 10, 1, true},  {"2FAA", 5, 1, true},  {"3FAA", 20, 1, true},
                 {"4FAA", 30, 2, false}, {"5FAA", 40, 1, true}, {"6FAA", 3, 1, true},
                 {"7FAA", 50, 1, true},  {"8FAA", 60, 1, true}};
    for (const Step& step : steps) {
        server()->conn.flags2 = step.single ? kKovCF2SingleDocAdd : 0;
        ASSERT_EQ(Load(step.name, step.first, step.count), 0) << step.name;
    }
    server()->conn.flags2 = 0;
    // Nine rows: 4 (closed), 4 (closed), 1 (open). A load's rows carry the
    // load's dates.
    const auto segs = Segments();
    ASSERT_EQ(segs.size(), 3u);
    const char* expected[3][4] = {
        {"4", "1", "5", "31"}, {"4", "1", "3", "50"}, {"1", "0", "60", "60"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(segs[i][0]);
        EXPECT_EQ(segs[i][1], expected[i][0]);
        EXPECT_EQ(segs[i][3], expected[i][1]);
        EXPECT_EQ(segs[i][4], expected[i][2]);
        EXPECT_EQ(segs[i][5], expected[i][3]);
        EXPECT_EQ(RowCount(segs[i][0]), expected[i][0]);
    }
}

TEST_F(DocIndex, OneLoadPerTableMakesATableNamedByTheLoad) {
    group_.g.db_seg = 'S';
    ASSERT_EQ(Load("12FAA", 10, 30), 0);
    ASSERT_EQ(Load("13FAA", 50, 20), 0);
    const auto segs = Segments();
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0][0], "LDG12FAA");
    EXPECT_EQ(segs[0][1], "30");
    EXPECT_EQ(segs[0][4], "10");
    EXPECT_EQ(segs[0][5], "39");
    EXPECT_EQ(segs[1][0], "LDG13FAA");
    EXPECT_EQ(RowCount("LDG13FAA"), "20");
}

TEST_F(DocIndex, LoadNamesThatCannotNameATableAreRefused) {
    group_.g.db_seg = 'S';
    const char* names[] = {"ZELUSER", "1FAA;DROP", "1234567FAA", "FAA", "12faa", "1F", ""};
    for (const char* name : names) {
        EXPECT_EQ(Load(name, 1, 3), kKovCSNotPossible) << name;
    }
    EXPECT_TRUE(Segments().empty());
}

TEST_F(DocIndex, NamedTablesMustBeSegmentsOfTheGroup) {
    group_.g.db_seg = 'S';
    ASSERT_EQ(Load("1FAA", 1, 5), 0);
    const std::size_t users = cat_->Count("ZELUSER");
    struct Case {
        const char* table;
        KovCS rc;
    };
    const Case cases[] = {
        {"ZELUSER", kKovCSNotFound},       {"ZELAGPERMS", kKovCSNotFound},
        {"LDG1FAA; DROP", kKovCSNotFound}, {"ldg1faa", kKovCSNotFound},
        {"LDG2FAA", kKovCSNotFound},
    };
    for (const Case& c : cases) {
        std::uint32_t rows = 0;
        EXPECT_EQ(Load("2FAA", 1, 2, nullptr, &rows, c.table), c.rc) << c.table;
        EXPECT_EQ(rows, 0u) << c.table;
    }
    EXPECT_EQ(cat_->Count("ZELUSER"), users);
    EXPECT_EQ(Segments().size(), 1u) << "nothing was made";

    // The group's own table takes rows.
    std::uint32_t rows = 0;
    ASSERT_EQ(Load("2FAA", 1, 2, nullptr, &rows, "LDG1FAA"), 0);
    EXPECT_EQ(RowCount("LDG1FAA"), "7");

    // An exported one does not.
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSEG SET mask = 3 WHERE table_name = 'LDG1FAA'"), 0);
    EXPECT_EQ(Load("3FAA", 1, 2, nullptr, &rows, "LDG1FAA"), kKovCSNotAvailable);
    EXPECT_EQ(Times("ApplGroup Segment Not Available: Name(LEDGER) Agid(5002) SegName(LDG1FAA)"),
              1u)
        << Logged();
    EXPECT_EQ(RowCount("LDG1FAA"), "7");
}

TEST_F(DocIndex, LoadNeedsTheLoadRight) {
    group_.g.id_applgroup.doc_perms = 0x0D;
    EXPECT_EQ(Load("1FAA", 1, 3), kKovCSNotAuthorised);
    EXPECT_TRUE(Segments().empty());
}

TEST_F(DocIndex, TheLoadMessageFollowsTheLogFlagsAndTheKindOfCall) {
    struct Case {
        std::uint32_t log;
        bool single;
        int rows;
        const char* message;  // null: none
    };
    const Case cases[] = {
        {0x000, false, 1, nullptr},   {0x000, true, 1, nullptr},   {0x100, false, 1, "Load DB"},
        {0x100, true, 1, "DocAdd"},   {0x100, true, 2, "Load DB"}, {0x080, true, 1, "Load DB"},
        {0x180, false, 1, "Load DB"}, {0x180, true, 1, "DocAdd"},  {0x180, true, 3, "Load DB"},
    };
    for (const Case& c : cases) {
        log_.texts.clear();
        group_.g.log = c.log;
        server()->conn.flags2 = c.single ? kKovCF2SingleDocAdd : 0;
        ASSERT_EQ(Load("1FAA", 1, c.rows), 0);
        const std::size_t loads = Times("ApplGroup Load DB:");
        const std::size_t adds = Times("ApplGroup DocAdd: Name(LEDGER) Agid(5002) Flds(");
        const std::string what =
            std::to_string(c.log) + (c.single ? " single " : " load ") + std::to_string(c.rows);
        if (c.message == nullptr) {
            EXPECT_EQ(loads + adds, 0u) << what;
        } else if (std::strcmp(c.message, "DocAdd") == 0) {
            EXPECT_EQ(adds, 1u) << what;
            EXPECT_EQ(loads, 0u) << what;
        } else {
            EXPECT_EQ(loads, 1u) << what;
            EXPECT_EQ(adds, 0u) << what;
        }
    }
    server()->conn.flags2 = 0;
}

TEST_F(DocIndex, AClientsLogOverrideCannotSwitchTheLoadMessageOff) {
    group_.g.log = 0x80;
    // An override as the server's entry keeps it (only an internal logon's
    // reaches here): its group mask is added to the group's flags.
    server()->msg_info.log_override = -1;
    server()->msg_info.syslog_mask = 0xFFFFFFFF;
    server()->msg_info.applgrp_log_mask = 0;
    ASSERT_EQ(Load("1FAA", 1, 2), 0);
    EXPECT_EQ(Times("ApplGroup Load DB:"), 1u) << Logged();
    // It may add logging.
    group_.g.log = 0;
    server()->msg_info.applgrp_log_mask = 0x80;
    ASSERT_EQ(Load("2FAA", 1, 2), 0);
    EXPECT_EQ(Times("ApplGroup Load DB:"), 2u) << Logged();
    server()->msg_info.log_override = 0;
}

// --- Unloads ---------------------------------------------------------------------

TEST_F(DocIndex, UnloadingAOneLoadTableDropsIt) {
    group_.g.db_seg = 'S';
    ASSERT_EQ(Load("12FAA", 10, 30), 0);
    ASSERT_EQ(Load("13FAA", 50, 20), 0);
    std::uint32_t rows = 0;
    ASSERT_EQ(Unload({LoadRecord("12FAA", 10, 39)}, &rows), 0);
    EXPECT_EQ(rows, 30u);
    const auto segs = Segments();
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0][0], "LDG13FAA");
    EXPECT_TRUE(cat_->Rows("SELECT name FROM sqlite_master WHERE name = 'LDG12FAA'", 1).empty())
        << "the table is gone";
    EXPECT_EQ(Times("ApplGroup Unload DB: Name(LEDGER) Agid(5002) LoadId(12FAA-10-39) Rows "
                    "Deleted(30)"),
              1u)
        << Logged();

    // Several loads at once: each one's table goes.
    ASSERT_EQ(Load("14FAA", 80, 5), 0);
    ASSERT_EQ(Unload({LoadRecord("13FAA", 50, 69), LoadRecord("14FAA", 80, 84)}, &rows), 0);
    EXPECT_EQ(rows, 25u);
    EXPECT_TRUE(Segments().empty());
    EXPECT_EQ(Times("LoadId(14FAA-80-84) Rows Deleted(25)"), 1u) << Logged();
}

TEST_F(DocIndex, UnloadingFromSharedTablesRemovesOnlyTheLoadsRows) {
    group_.g.seg_rows = 100;
    group_.g.exp_type = 'L';
    ASSERT_EQ(Load("1FAA", 1, 60), 0);
    ASSERT_EQ(Load("2FAA", 61, 60), 0);
    ASSERT_EQ(Load("3FAA", 121, 10), 0);
    ASSERT_EQ(Segments().size(), 2u);
    ASSERT_EQ(cat_->Unit([&](KovServer* s) {
        KovLoad loads[] = {LoadRecord("1FAA", 1, 60), LoadRecord("2FAA", 61, 120),
                           LoadRecord("3FAA", 121, 130)};
        int rc = 0;
        for (KovLoad& l : loads)
            if (rc == 0) rc = KovDB_LoadAdd(s, &l);
        return rc;
    }),
              0);
    // Two loads, message 84 once each with the total.
    std::uint32_t rows = 0;
    ASSERT_EQ(Unload({LoadRecord("1FAA", 1, 60), LoadRecord("2FAA", 61, 120)}, &rows), 0);
    EXPECT_EQ(rows, 120u);
    EXPECT_EQ(Times("ApplGroup Unload DB: Name(LEDGER) Agid(5002) LoadId(1FAA-1-60) Rows "
                    "Deleted(120)"),
              1u)
        << Logged();
    EXPECT_EQ(Times("LoadId(2FAA-61-120) Rows Deleted(120)"), 1u);
    // The first table was emptied and closed: it went. The open one stays
    // with the third load's rows.
    const auto segs = Segments();
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(RowCount(segs[0][0]), "10");
    EXPECT_EQ(cat_->Rows("SELECT name FROM ROOT.ZELLOAD WHERE agid = 5002", 1),
              (std::vector<std::vector<std::string>>{{"3FAA"}}));
}

TEST_F(DocIndex, AnExportedTableKeepsItsRowsAndTheLoadRow) {
    group_.g.exp_type = 'L';
    ASSERT_EQ(Load("1FAA", 1, 20), 0);
    const std::string table = Segments()[0][0];
    ASSERT_EQ(cat_->Unit([&](KovServer* s) {
        KovLoad l = LoadRecord("1FAA", 1, 20);
        return KovDB_LoadAdd(s, &l);
    }),
              0);
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSEG SET mask = 3 WHERE agid = 5002"), 0);
    std::uint32_t rows = 7;
    EXPECT_EQ(Unload({LoadRecord("1FAA", 1, 20)}, &rows), kKovCSNotAvailable);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(Times("ApplGroup Segment Not Available"), 1u) << Logged();
    EXPECT_EQ(Times("ApplGroup Unload DB:"), 0u) << "nothing was unloaded";
    EXPECT_EQ(RowCount(table), "20");
    EXPECT_EQ(cat_->Count("ZELLOAD"), 1u) << "the load can still be found";
}

TEST_F(DocIndex, TheExpiryUnloadLeavesTheLoadRowToItsCaller) {
    group_.g.exp_type = 'L';
    ASSERT_EQ(Load("1FAA", 1, 20), 0);
    ASSERT_EQ(cat_->Unit([&](KovServer* s) {
        KovLoad l = LoadRecord("1FAA", 1, 20);
        return KovDB_LoadAdd(s, &l);
    }),
              0);
    KovLoad load = LoadRecord("1FAA", 1, 20);
    std::uint32_t rows = 0;
    // Inside the caller's operation.
    ASSERT_EQ(KovCS_Startup(server()), 0);
    const KovCS rc = KovCSP_DocUnLoadIndex(server(), &group_.g, 1, &load, &rows);
    ASSERT_EQ(KovCS_Shutdown(server(), rc), 0);
    EXPECT_EQ(rows, 20u);
    EXPECT_EQ(cat_->Count("ZELLOAD"), 1u);
}

TEST_F(DocIndex, UnloadRefusals) {
    ASSERT_EQ(Load("1FAA", 1, 5), 0);
    std::uint32_t rows = 0;
    KovLoad other = LoadRecord("1FAA", 1, 5);
    other.agid = 5003;
    EXPECT_EQ(Unload({other}, &rows), kKovCSNotPossible) << "a load of another group";
    group_.g.db_seg = 'S';
    EXPECT_EQ(Unload({LoadRecord("1FAA' OR 'A", 1, 5)}, &rows), kKovCSNotPossible);
    group_.g.id_applgroup.doc_perms = 0x0B;
    EXPECT_EQ(Unload({LoadRecord("1FAA", 1, 5)}, &rows), kKovCSNotAuthorised);
    EXPECT_EQ(RowCount(Segments()[0][0]), "5");
}

// --- Updates and deletes ----------------------------------------------------------

TEST_F(DocIndex, AnUpdateWidensTheDateRangeOnlyWhenTheSegmentFieldChanges) {
    group_.fields[1].mask = 0x4 | 0x1;  // DAY is the segment field
    group_.g.log = 0x10;
    docqkit::Load docs("1FAA", 10, 10);
    const std::string table = LoadKept(&docs, "1FAA", 10, 10);
    std::vector<KovDoc> old_docs = Named(&docs, table.c_str());

    // New notes, the same days: the range stays.
    docqkit::Load changed("X", 10, 10);
    Own(&changed, "1FAA");
    std::vector<KovDoc> new_docs = Named(&changed, table.c_str());
    ASSERT_EQ(KovCS_DocUpdate(server(), &group_.g, 3, old_docs.data(), new_docs.data()), 0);
    auto segs = Segments();
    EXPECT_EQ(segs[0][4], "10");
    EXPECT_EQ(segs[0][5], "19");
    EXPECT_EQ(segs[0][7], "3") << "updated rows";
    EXPECT_EQ(Times("ApplGroup DocUpdate: Name(LEDGER) Agid(5002) OrigFlds("), 3u) << Logged();
    EXPECT_EQ(cat_->Rows("SELECT COUNT(*) FROM ROOT." + table + " WHERE NOTE LIKE 'X-%'", 1)[0][0],
              "3");

    // A day moved outside: the range follows.
    KovDoc moved_old = new_docs[0];
    docqkit::Entry moved("A1", 4, "X-0");
    std::snprintf(moved.handle.doc_name, sizeof moved.handle.doc_name, "1FAA1");
    moved.handle.doc_off = docs.entries[0].handle.doc_off;
    KovDoc moved_new = moved.doc;
    std::strcpy(moved_new.table_name, table.c_str());
    ASSERT_EQ(KovCS_DocUpdate(server(), &group_.g, 1, &moved_old, &moved_new), 0);
    segs = Segments();
    EXPECT_EQ(segs[0][4], "4");
    EXPECT_EQ(segs[0][5], "19");
}

TEST_F(DocIndex, ADeleteCommitsEveryFiveThousandDocumentsOfARun) {
    docqkit::Load docs("1FAA", 1, 12000);
    const std::string table = LoadKept(&docs, "1FAA", 1, 12000);
    std::vector<KovDoc> named = Named(&docs, table.c_str());
    // The document after the 10,000th is not there: the request fails
    // there, and the work since the last commit is undone.
    docqkit::Entry missing("A1", 1, "nowhere");
    missing.doc.values[2].str = missing.note_text.data();
    named.insert(named.begin() + 10000, missing.doc);
    std::strcpy(named[10000].table_name, table.c_str());
    group_.g.log = 0x200;
    EXPECT_EQ(KovCS_DocDelete(server(), &group_.g, static_cast<std::uint16_t>(named.size()),
                              named.data()),
              kKovCSNotFound);
    EXPECT_EQ(RowCount(table), "2000");
    EXPECT_EQ(Segments()[0][6], "10000") << "deleted rows as committed";
    EXPECT_EQ(Times("ApplGroup DocDelete:"), 0u) << "a failed request names no document";

    // The rest goes in one run with a commit at its end.
    named.erase(named.begin(), named.begin() + 10001);
    ASSERT_EQ(KovCS_DocDelete(server(), &group_.g, static_cast<std::uint16_t>(named.size()),
                              named.data()),
              0);
    EXPECT_EQ(RowCount(table), "0");
    EXPECT_EQ(Segments()[0][6], "12000");
    EXPECT_EQ(Times("ApplGroup DocDelete: Name(LEDGER) Agid(5002) Flds("), 2000u);
}

TEST_F(DocIndex, DocumentsNameOnlySegmentTablesOfTheGroup) {
    docqkit::Load docs("1FAA", 1, 3);
    const std::string table = LoadKept(&docs, "1FAA", 1, 3);
    const std::size_t users = cat_->Count("ZELUSER");
    struct Case {
        const char* table;
        KovCS rc;
    };
    const Case cases[] = {
        {"ZELUSER", kKovCSNotFound},    {"ZELAGPERMS", kKovCSNotFound}, {"zeluser", kKovCSNotFound},
        {"LDG1; DROP", kKovCSNotFound}, {"", kKovCSNotFound},
    };
    for (const Case& c : cases) {
        std::vector<KovDoc> named = Named(&docs, c.table);
        EXPECT_EQ(KovCS_DocDelete(server(), &group_.g, 1, named.data()), c.rc) << c.table;
        EXPECT_EQ(KovCS_DocUpdate(server(), &group_.g, 1, named.data(), named.data()), c.rc)
            << c.table;
    }
    EXPECT_EQ(cat_->Count("ZELUSER"), users);
    EXPECT_EQ(RowCount(table), "3");

    // An exported table: message 168 and 10.
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSEG SET mask = 3 WHERE agid = 5002"), 0);
    std::vector<KovDoc> named = Named(&docs, table.c_str());
    EXPECT_EQ(KovCS_DocDelete(server(), &group_.g, 1, named.data()), kKovCSNotAvailable);
    EXPECT_EQ(
        Times("ApplGroup Segment Not Available: Name(LEDGER) Agid(5002) SegName(" + table + ")"),
        1u)
        << Logged();
    EXPECT_EQ(RowCount(table), "3");

    // Rights.
    group_.g.id_applgroup.doc_perms = 0x03;
    EXPECT_EQ(KovCS_DocDelete(server(), &group_.g, 1, named.data()), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_DocUpdate(server(), &group_.g, 1, named.data(), named.data()),
              kKovCSNotAuthorised);
}

TEST_F(DocIndex, TheRecordExitDecidesPerDocumentAndPerLoad) {
    docqkit::Load docs("1FAA", 1, 6);
    const std::string table = LoadKept(&docs, "1FAA", 1, 6);
    Exits();
    group_.g.type = 0x100;
    group_.g.log = 0x200;
    std::vector<KovDoc> named = Named(&docs, table.c_str());
    ASSERT_EQ(KovCS_DocDelete(server(), &group_.g, 3, named.data()), 0);
    EXPECT_EQ(ZelTestExit.action, 6);
    EXPECT_EQ(RowCount(table), "5") << "only the first was let through";
    EXPECT_EQ(Times("ApplGroup DocDelete:"), 1u);

    // A load: the start and, when asked for, the end.
    ZelTestExit = {};
    std::uint32_t rows = 1;
    KovSegment seg{};
    ASSERT_EQ(Load("2FAA", 1, 4, &seg, &rows), 0);
    EXPECT_EQ(rows, 4u);
    EXPECT_EQ(ZelTestExit.calls, 2);
    EXPECT_EQ(ZelTestExit.action, 9);
    ZelTestExit = {};
    rows = 0;
    ASSERT_EQ(Load("3FAA", 1, 4, &seg, &rows), 0);
    EXPECT_EQ(ZelTestExit.calls, 1);

    // An unload of two loads takes only the first.
    ZelTestExit = {};
    ASSERT_EQ(Unload({LoadRecord("2FAA", 1, 4), LoadRecord("3FAA", 1, 4)}, &rows), 0);
    EXPECT_EQ(ZelTestExit.action, 10);
    EXPECT_EQ(rows, 4u);
    EXPECT_EQ(Times("LoadId(2FAA-1-4)"), 1u);
    EXPECT_EQ(Times("LoadId(3FAA-1-4)"), 0u);
    NoExits();
}

// --- Small pieces ----------------------------------------------------------------

TEST(DocIndexNames, LoadIdForm) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"1FAA", true},    {"123456ZZZ", true}, {"FAA", false},   {"1234567FAA", false},
        {"1FA", false},    {"1FAAA", false},    {"1faa", false},  {"1F-A", false},
        {"12FAA'", false}, {"", false},         {"A1FAA", false}, {"9ABC", true},
    };
    for (const Case& c : cases) EXPECT_EQ(KovCSP_LoadIdName(c.name), c.ok) << c.name;
}

TEST(DocIndexNames, ApplicationOfABatch) {
    Ledger group;
    docqkit::Load docs("T", 1, 2);
    // The first document is A1's.
    EXPECT_EQ(KovCSP_FindApplFromDoc(&group.g, docs.list.data(), nullptr), &group.appls[0]);
    KovDoc* blocks[] = {&docs.entries[1].doc};
    KovDocArray array{1, 1, blocks};
    EXPECT_EQ(KovCSP_FindApplFromDoc(&group.g, nullptr, &array), &group.appls[1]);
    // Without an application field: none, unless there is only one.
    group.fields[0].mask = 0x1;
    EXPECT_EQ(KovCSP_FindApplFromDoc(&group.g, docs.list.data(), nullptr), nullptr);
    group.g.appl_count = 1;
    EXPECT_EQ(KovCSP_FindApplFromDoc(&group.g, docs.list.data(), nullptr), &group.appls[0]);
}

}  // namespace
}  // namespace zelcs_docload_test
