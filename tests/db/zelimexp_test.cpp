// Segment export, import and maintenance on the embedded database: a
// segment exported, dropped and imported again comes back with the same
// rows in the same order and its indexes; row counts that do not match
// refuse the step and leave the data as it was; counters that drifted are
// recounted; the messages carry the utility's message file; maintenance
// rewrites the row and collects statistics as its mask asks.
#include "db/zelimexp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zeltrace.h"
#include "tests/db/zelseg_fixture.h"
#include "wire/zelcs_results.h"

namespace zelimexp_test {

namespace {

using namespace segtest;

// A message as this unit posted it, with the document attached to it.
struct Seen {
    int number;
    std::vector<std::string> values;
    // Set by Observe from the connection's user data, so a message without a file can be told from
    // one whose file reads as empty.
    bool attached;
    std::string document;
};

// Guards g_seen in Observe, Clear and Posted. Posted returns a copy, so a test can go through its
// result without holding the lock.
std::mutex g_seen_mu;
std::vector<Seen> g_seen;

// While a message is posted the connection's callback user data is the
// reader of the attached file (null when nothing is attached).
void Observe(const KovServer* server, int index, int count, const KovMsgField* fields) {
    // The observer is given a table index, not the message number; the number the tests compare
    // (13, 14, 116) has to be looked up in the message's row.
    KovMsgsInfo row{};
    KovMSGS_GetMessage(index, &row);
    Seen s{row.msg_num, {}, false, {}};
    for (int i = 0; i < count; ++i)
        s.values.emplace_back(fields[i].kind == 'S' ? (fields[i].string ? fields[i].string : "")
                                                    : fields[i].text);
    // The attached file has to be read here, while the message is being posted: it is removed
    // before the export or import returns, so a test could not read it afterwards.
    if (server && server->row_user_data) {
        s.attached = true;
        auto* reader = static_cast<KovDBMsgFileReader*>(server->row_user_data);
        char* data = nullptr;
        std::uint32_t length = 0;
        // KovDBP_MsgFunc returns -1 even when it delivers a piece, so the loop ends on a null data
        // pointer and not on the return code.
        for (;;) {
            KovDBP_MsgFunc(reader, &data, &length);
            if (!data) break;
            s.document.append(data, length);
        }
    }
    // The message is complete by now, which keeps the file reading outside the lock.
    std::lock_guard<std::mutex> lock(g_seen_mu);
    g_seen.push_back(std::move(s));
}

// Stand-ins wrapped around the driver's utility entries.
KovDBMS_ExportFn g_real_export;
KovDBMS_ImportFn g_real_import;
KovDBMS_StatisticsFn g_real_stats;
int g_export_skew;      // added to the rows the export reports
bool g_export_unlinks;  // the export's data file vanishes
bool g_export_silent;   // the export writes no messages
// The format value the last import was called with: 0 when the segment's mask has kKovSegVorl, 1
// when it has not.
std::int32_t g_import_format_in;
int g_stats_calls;

// Runs the real export first and then falsifies its outcome, leaving the return code and SQL code
// as they were. With five rows in the table and a skew of -1 the caller is told 4, although the
// file holds all five.
int SkewedExport(void* ctx, const char* table, const char* data, const char* msgs,
                 std::int32_t* format, std::int32_t* rows, std::int32_t* code) {
    // An empty path takes the place of msgs, so the caller's own message file gets nothing from
    // the export.
    int rc = g_real_export(ctx, table, data, g_export_silent ? "" : msgs, format, rows, code);
    *rows += g_export_skew;
    // Removed after the real export has succeeded, so the row counts agree and it is the caller's
    // later look at the file that fails.
    if (g_export_unlinks) unlink(data);
    return rc;
}
// Passes the import through unchanged. The format is noted before the call because it travels by
// pointer and the real import gets the same pointer.
int WatchedImport(void* ctx, const char* table, const char* data, const char* msgs, const char* tmp,
                  std::int32_t* format, std::int32_t* code, std::int32_t* rows) {
    g_import_format_in = *format;
    return g_real_import(ctx, table, data, msgs, tmp, format, code, rows);
}
// Counts the call before making it, so a failed collection of statistics counts too.
int CountedStats(void* ctx, const char* table, const char* index) {
    ++g_stats_calls;
    return g_real_stats(ctx, table, index);
}

// Runs each test with the wrappers in the driver's function table and the observer installed. The
// wrappers' switches and the collected messages are globals that outlive a fixture, so SetUp
// resets them; a new switch needs its reset there as well.
class ImpExp : public Seg {
  protected:
    void SetUp() override {
        // Points ZEL_TMP at the database's own directory, which is where the bad-file test later
        // looks for leftover message files.
        setenv("ZEL_TMP", db_.dir.c_str(), 1);
        Seg::SetUp();
        KovDBMSFuncs& f = db_.ctx()->funcs;
        // The real entries are saved before the wrappers go in. In the other order each saved
        // pointer would name its own wrapper, and the first call would recurse without end.
        g_real_export = f.KovDBMS_Export;
        g_real_import = f.KovDBMS_Import;
        g_real_stats = f.KovDBMS_Statistics;
        f.KovDBMS_Export = SkewedExport;
        f.KovDBMS_Import = WatchedImport;
        f.KovDBMS_Statistics = CountedStats;
        g_export_skew = 0;
        g_export_unlinks = g_export_silent = false;
        // A value that is neither 0 nor 1, the two formats the tests expect, so an import that did
        // not reach the driver cannot pass for either.
        g_import_format_in = -7;
        g_stats_calls = 0;
        KovDBP_SetMsgObserver(Observe);
        Clear();
    }
    void TearDown() override {
        // Taken out before the base is torn down, so that messages posted during the teardown are
        // not collected.
        KovDBP_SetMsgObserver(nullptr);
        Seg::TearDown();
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(g_seen_mu);
        g_seen.clear();
    }
    static std::vector<Seen> Posted() {
        std::lock_guard<std::mutex> lock(g_seen_mu);
        return g_seen;
    }

    // A present segment of the statement group holding five rows, stored
    // out of key order, with its catalogue row counting them.
    KovSegment Filled(const char* table) {
        // index_ keeps a pointer to members_, and the tests pass &index_ again to later exports
        // and imports. Both are therefore fixture fields and not locals of this method.
        members_[0] = KovApplGroupIndexField{1, 'A'};
        index_ = KovApplGroupIndex{1, 2, 1, members_};
        KovSegment seg = Segment(group_.g.agid, table);
        EXPECT_EQ(KovDB_SegmentAdd(server(), &group_.g, 1, &index_, &seg), 0);
        std::string sql = std::string("INSERT INTO ROOT.") + table +
                          " (rdate, acct, note, doc_name, doc_off, doc_len, comp_off, comp_len, "
                          "annot, comp_type, resource, pri_nid, sec_nid) VALUES ";
        // Neither rdate (9, 7, 8, 1, 5) nor acct (c, a, e, b, d) is ascending, so a step that
        // sorted the rows by a key would show in Rows. D1 is the one row with annot x'01', which
        // makes a lost flag visible too.
        const char* rows[] = {"(9, 'c', 3, 'D3', 0, 1, 0, 1, x'00', x'4F', 1, 0, 0)",
                              "(7, 'a', 0, 'D1', 5, 1, 0, 1, x'01', x'4F', 1, 0, 0)",
                              "(8, 'e', 5, 'D5', 0, 2, 0, 1, x'00', x'00', 1, 0, 0)",
                              "(1, 'b', 2, 'D2', 0, 1, 0, 1, x'00', x'4F', 1, 0, 0)",
                              "(5, 'd', 4, 'D4', 0, 1, 0, 1, x'00', x'4F', 1, 0, 0)"};
        for (std::size_t i = 0; i < std::size(rows); ++i)
            sql += (i ? ", " : "") + std::string(rows[i]);
        EXPECT_EQ(db_.Exec(sql), 0);
        // The rows went in by plain SQL, which does not touch the catalogue; this brings ins_rows
        // to 5, the count that exports and imports are checked against.
        EXPECT_EQ(KovDB_SegmentUpdate(server(), &seg, 0, 5, 0, 0), 0);
        EXPECT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
        // Read back from the catalogue, because the local seg is not relied on to carry the new
        // count.
        return Stored(group_.g.agid, table);
    }
    // Every row as text, in the order the table gives them.
    std::vector<std::string> Rows(const char* table) {
        // There is no ORDER BY on purpose of the comparison: a changed row order must show.
        // COALESCE is needed because joining a null note would turn the whole text into null. The
        // first row reads D3|9|c|3|00.
        return Column(std::string("SELECT doc_name || '|' || rdate || '|' || acct || '|' || "
                                  "COALESCE(note, -1) || '|' || hex(annot) FROM ROOT.") +
                      table);
    }
    // Builds the path only; the file is made by the export or by the test itself.
    std::string DataFile(const char* name) { return db_.dir + "/" + name + ".vorl"; }
    // A file that cannot be opened reads as an empty string, not as an error.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The caller's part of an export: the segment leaves the database.
    void MarkExported(KovSegment* seg) {
        // Rewriting the row with present off and exported on also drops the table, which the first
        // test checks right after calling this. The four zeros leave the counters alone. A failed
        // ASSERT here leaves this helper only; the calling test goes on.
        seg->mask = (seg->mask & ~kKovSegPresent) | kKovSegExported;
        ASSERT_EQ(KovDB_SegmentUpdate(server(), seg, 0, 0, 0, 0), 0);
        ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    }

    // The id 5300 is spelled out in the trace lines that the last test searches for, so the two
    // must change together.
    Group group_ = Statements(5300);
    KovApplGroupIndexField members_[1] = {};
    KovApplGroupIndex index_{};
};

// Takes one segment through export, drop and import, then exports it again and imports it once
// more with a mask bit cleared. The snapshot taken at the start is compared after both imports.
TEST_F(ImpExp, ExportDropImportGivesTheSameRowsInTheSameOrder) {
    KovSegment seg = Filled("AAE1");
    const std::vector<std::string> before = Rows("AAE1");
    const std::vector<std::string> indexes = Indexes("AAE1");
    ASSERT_EQ(before.size(), 5u);
    const std::string file = DataFile("first");

    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegExport), 0);
    // The export sets this bit in the caller's struct, and the import below reads it there to
    // choose its format. A caller that lost the struct's mask in between would import with format
    // 1.
    EXPECT_TRUE(seg.mask & kKovSegVorl);
    EXPECT_TRUE(TableExists("AAE1"));  // the caller drops it
    std::vector<Seen> seen = Posted();
    ASSERT_EQ(seen.size(), 1u);
    // In these tests 14 is the number of a step that went through and 13 that of a refused one.
    EXPECT_EQ(seen[0].number, 14);
    // rfind with position 0 is a test for the start of the text. The time after it varies from run
    // to run, so the rest of the message is searched for separately.
    EXPECT_EQ(seen[0].values[0].rfind("Exported(5) Expected(5) Time(", 0), 0u) << seen[0].values[0];
    EXPECT_NE(seen[0].values[0].find("SqlCode(0)-- EXPORT TO " + file +
                                     " OF VORL SELECT * FROM ROOT.AAE1"),
              std::string::npos)
        << seen[0].values[0];
    EXPECT_TRUE(seen[0].attached);
    EXPECT_NE(seen[0].document.find("Number of rows exported: 5"), std::string::npos);

    MarkExported(&seg);
    EXPECT_FALSE(TableExists("AAE1"));

    // The request layer brings the segment back.
    Clear();
    seg.mask |= kKovSegPresent;
    // A recognisable value, read back from the stored row below to show that the import writes the
    // caller's struct to the catalogue.
    seg.reimported_date = 4000;
    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegImport), 0);
    EXPECT_EQ(g_import_format_in, 0);  // mask 8: the exchange format
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    EXPECT_EQ(Rows("AAE1"), before);
    EXPECT_EQ(Indexes("AAE1"), indexes);
    KovSegment stored = Stored(group_.g.agid, "AAE1");
    EXPECT_TRUE(stored.mask & kKovSegPresent);
    EXPECT_EQ(stored.reimported_date, 4000);
    EXPECT_EQ(stored.ins_rows, 5u);
    seen = Posted();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].number, 14);
    EXPECT_EQ(seen[0].values[0].rfind("Imported(5) Expected(5) Time(", 0), 0u);
    EXPECT_NE(
        seen[0].values[0].find("SqlCode(0) -- IMPORT REPLACE INTO ROOT.AAE1 OF VORL FROM " + file),
        std::string::npos)
        << seen[0].values[0];

    // Exported again, the file is the same byte for byte.
    const std::string again = DataFile("again");
    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, again.c_str(), kKovSegExport),
        0);
    EXPECT_EQ(Slurp(again), Slurp(file));

    // Without mask 8 the import asks for another format.
    seg.mask &= ~kKovSegVorl;
    MarkExported(&seg);
    seg.mask |= kKovSegPresent;
    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegImport), 0);
    // Format 1 is one that KovDBP_Format names UNK; the rows still come back from the same file.
    EXPECT_EQ(g_import_format_in, 1);
    EXPECT_EQ(Rows("AAE1"), before);
}

// The segment is deleted here and not marked exported, so there is no catalogue row for an import
// to rewrite. That is the case for kKovSegImportNewRow, where the first test uses kKovSegImport.
TEST_F(ImpExp, ImportIntoAnExistingTableAddsTheCatalogueRow) {
    KovSegment seg = Filled("AAE2");
    const std::vector<std::string> before = Rows("AAE2");
    const std::string file = DataFile("existing");
    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegExport), 0);
    std::int32_t deleted = 0;
    ASSERT_EQ(KovDB_SegmentDelete(server(), &seg, 0, &deleted), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    // The caller made the bare table; the row comes with the import.
    ASSERT_EQ(KovDBP_SegmentAdd(server(), &group_.g, nullptr, 1, &index_, 0, nullptr, 0, &seg,
                                kKovSegActCreate),
              0);
    ASSERT_EQ(KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(),
                                  kKovSegImportNewRow),
              0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    EXPECT_EQ(Rows("AAE2"), before);
    EXPECT_EQ(Stored(group_.g.agid, "AAE2").ins_rows, 5u);
}

TEST_F(ImpExp, ImportOfTheWrongRowCountIsRefusedAndItsTableDropped) {
    // Settings text for the connection, with the words expected in the message. A missing
    // ZEL_DB_IMPORT and the value 0 both choose IMPORT; the value 1 chooses LOAD.
    struct Case {
        const char* cfg;
        const char* word;
        const char* verb;
    } cases[] = {{"", "Imported", "IMPORT"},
                 {"[CFG]\nZEL_DB_IMPORT=0\n", "Imported", "IMPORT"},
                 {"[CFG]\nZEL_DB_IMPORT=1\n", "Loaded", "LOAD"}};
    KovSegment seg = Filled("AAE3");
    const std::string file = DataFile("short");
    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegExport), 0);
    MarkExported(&seg);
    // The loop points conn.cfg at string literals, so the connection's own pointer is kept and put
    // back before the fixture is torn down.
    char* saved_cfg = server()->conn.cfg;
    for (const Case& c : cases) {
        Clear();
        server()->conn.cfg = const_cast<char*>(c.cfg);
        // A fresh copy for each round, since the call takes the segment by a writable pointer and
        // seg must stay as exported.
        KovSegment wrong = seg;
        wrong.mask |= kKovSegPresent;
        wrong.ins_rows = 6;  // the catalogue expects a row more than the file has
        EXPECT_EQ(KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &wrong, file.c_str(),
                                      kKovSegImport),
                  kKovCSFailed);
        EXPECT_FALSE(TableExists("AAE3")) << c.cfg;
        std::vector<Seen> seen = Posted();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].number, 13);
        EXPECT_EQ(seen[0].values[0].rfind(std::string(c.word) + "(5) Expected(6) Time(", 0), 0u)
            << seen[0].values[0];
        EXPECT_NE(seen[0].values[0].find(std::string("-- ") + c.verb + " REPLACE INTO ROOT.AAE3"),
                  std::string::npos);
        EXPECT_EQ(seen[0].values[1], "Not Defined");
        // The utility itself succeeded and just the count was wrong, so its SQL code is 0. With
        // the bad file of the next test the utility fails and the code is not 0.
        EXPECT_EQ(seen[0].values[2], "0");
    }
    server()->conn.cfg = saved_cfg;
    // The catalogue row is as the caller left it: exported, not present.
    KovSegment stored = Stored(group_.g.agid, "AAE3");
    EXPECT_EQ(stored.mask & (kKovSegPresent | kKovSegExported), kKovSegExported);
    EXPECT_EQ(stored.ins_rows, 5u);
}

TEST_F(ImpExp, ImportOfABadFileIsRefusedWithTheUtilityMessages) {
    KovSegment seg = Filled("AAE4");
    MarkExported(&seg);
    const std::string file = DataFile("bad");
    // The hex escape ends at the g, which is no hex digit; a text starting with a to f would be
    // swallowed by it. The stream is a temporary, so the file is closed before the import opens
    // it.
    std::ofstream(file) << "VORL\x01garbage";
    seg.mask |= kKovSegPresent;
    EXPECT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegImport),
        kKovCSFailed);
    EXPECT_FALSE(TableExists("AAE4"));
    std::vector<Seen> seen = Posted();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].number, 13);
    EXPECT_EQ(seen[0].values[0].rfind("Imported(0) Expected(5)", 0), 0u);
    EXPECT_NE(seen[0].values[2], "0");  // the utility's SQL code
    EXPECT_TRUE(seen[0].attached);
    EXPECT_NE(seen[0].document.find("IMPORT failed"), std::string::npos) << seen[0].document;
    // The message file is gone with the call.
    for (const auto& entry : std::filesystem::directory_iterator(db_.dir))
        EXPECT_EQ(entry.path().filename().string().find("ZEL."), std::string::npos) << entry.path();
}

TEST_F(ImpExp, ExportOfTheWrongRowCountIsRefusedAndLeavesTheSegment) {
    KovSegment seg = Filled("AAE5");
    const std::vector<std::string> before = Rows("AAE5");
    // The table still holds five rows and so agrees with the catalogue. There is no counter to
    // mend, and reporting 4 against 5 has to refuse the step.
    g_export_skew = -1;  // a utility that lost a row
    const std::string file = DataFile("lost");
    EXPECT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegExport),
        kKovCSFailed);
    EXPECT_FALSE(seg.mask & kKovSegVorl);
    EXPECT_EQ(seg.ins_rows, 5u);
    EXPECT_EQ(Rows("AAE5"), before);
    KovSegment stored = Stored(group_.g.agid, "AAE5");
    EXPECT_EQ(stored.mask, seg.mask);
    EXPECT_EQ(stored.ins_rows, 5u);
    std::vector<Seen> seen = Posted();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].number, 13);
    EXPECT_EQ(seen[0].values[0].rfind("Exported(4) Expected(5)", 0), 0u);
    EXPECT_EQ(seen[0].values[1], "Not Defined");
}

TEST_F(ImpExp, ExportRecountsCountersThatDrifted) {
    // A load committed its rows and ended before its catalogue update (the
    // catalogue lags behind), or an unload ended before counting its
    // deletions (the catalogue is ahead).
    struct Case {
        // The table holds five rows, and ins_rows less del_rows should equal that. For 3 and 0 the
        // difference is 3, so ins_rows becomes 5; for 9 and 1 it is 8, so ins_rows becomes 5 + 1 =
        // 6. The deletions are kept and the insertions give way.
        std::uint32_t ins_rows, del_rows, mended_ins;
    } cases[] = {{3, 0, 5}, {9, 1, 6}};
    int n = 0;
    for (const Case& c : cases) {
        std::string table = "AAF" + std::to_string(++n);
        KovSegment seg = Filled(table.c_str());
        ASSERT_EQ(db_.Exec("UPDATE ROOT.ZELSEG SET ins_rows = " + std::to_string(c.ins_rows) +
                           ", del_rows = " + std::to_string(c.del_rows) + " WHERE table_name = '" +
                           table + "'"),
                  0);
        ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
        // Read again after the direct UPDATE; the struct from Filled still carries the right count
        // of 5 and would hide the drift.
        seg = Stored(group_.g.agid, table.c_str());
        Clear();
        const std::string file = DataFile(table.c_str());
        ASSERT_EQ(
            KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegExport),
            0)
            << table;
        EXPECT_EQ(seg.ins_rows, c.mended_ins);
        EXPECT_EQ(seg.del_rows, c.del_rows);
        std::vector<Seen> seen = Posted();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].number, 14);
        // The expected figure is the mended net count, 5 - 0 in the first round and 6 - 1 in the
        // second.
        EXPECT_EQ(seen[0].values[0].rfind("Exported(5) Expected(5)", 0), 0u);
        // The caller's rewrite keeps the mended count, and the segment
        // comes back with it.
        MarkExported(&seg);
        EXPECT_EQ(Stored(group_.g.agid, table.c_str()).ins_rows, c.mended_ins);
        seg.mask |= kKovSegPresent;
        EXPECT_EQ(
            KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegImport),
            0);
        ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    }
}

TEST_F(ImpExp, ExportWhoseFileVanishedFails) {
    KovSegment seg = Filled("AAE6");
    g_export_unlinks = true;
    const std::string file = DataFile("vanished");
    EXPECT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegExport),
        kKovCSFailed);
    std::vector<Seen> seen = Posted();
    // Two messages for one failure: 116 names the file and the errno, then 13 refuses the step,
    // although the reported row count was right.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].number, 116);
    EXPECT_EQ(seen[0].values[0], file);
    EXPECT_EQ(seen[0].values[1], std::to_string(ENOENT));
    EXPECT_EQ(seen[1].number, 13);
    EXPECT_FALSE(seg.mask & kKovSegVorl);
}

TEST_F(ImpExp, AnEmptyMessageFileIsNotAttached) {
    KovSegment seg = Filled("AAE7");
    g_export_silent = true;
    const std::string file = DataFile("silent");
    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegExport), 0);
    std::vector<Seen> seen = Posted();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].number, 14);
    // The message is still posted, but Observe found no reader on the connection while it was.
    EXPECT_FALSE(seen[0].attached);
    EXPECT_EQ(server()->row_user_data, nullptr);  // restored
}

TEST_F(ImpExp, FileAndNameChecks) {
    KovSegment seg = Filled("AAE8");
    // A link planted at the data file's name is not followed.
    const std::string target = DataFile("target");
    std::ofstream(target) << "keep";
    const std::string link = DataFile("link");
    // The export has to refuse the link itself; the content of its target, checked below, shows
    // that nothing was written through it.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, link.c_str(), kKovSegExport),
        kKovCSFailed);
    EXPECT_EQ(Slurp(target), "keep");
    KovSegment bad = seg;
    // The table name becomes part of the statement text, as in ROOT.AAE1, so a name like this is
    // refused. The result differs from the kKovCSFailed that a bad file path gives.
    std::strcpy(bad.table_name, "A;DROP");
    EXPECT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &bad, target.c_str(), kKovSegExport),
        kKovCSNotPossible);
    EXPECT_EQ(KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, "", kKovSegExport),
              kKovCSFailed);
    EXPECT_TRUE(TableExists("AAE8"));
}

TEST_F(ImpExp, MaintenanceByMask) {
    // Mask 4 rewrites the row and mask 2 rewrites it and collects statistics. Mask 6 is both bits,
    // and there 4 wins: no statistics. Masks 1 and 0 do nothing and still return 0.
    struct Case {
        int mask;
        int stats_calls;
        bool rewritten;
    } cases[] = {{4, 0, true}, {6, 0, true}, {2, 1, true}, {1, 0, false}, {0, 0, false}};
    Filled("AAE9");
    KovDateType stamp = 5000;
    for (const Case& c : cases) {
        g_stats_calls = 0;
        KovSegment changed = Stored(group_.g.agid, "AAE9");
        // A new stamp for each round, 5001 to 5005, so a match can come from this round alone.
        // Mask 1 offers 5004 and the row keeps the 5003 that mask 2 wrote.
        changed.last_stats = ++stamp;
        EXPECT_EQ(KovDB_SegmentMaint(server(), &group_.g, &changed, c.mask), 0) << c.mask;
        ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
        EXPECT_EQ(g_stats_calls, c.stats_calls) << c.mask;
        EXPECT_EQ(Stored(group_.g.agid, "AAE9").last_stats == stamp, c.rewritten) << c.mask;
    }
    // Mask 4 commits its rewrite itself.
    KovSegment changed = Stored(group_.g.agid, "AAE9");
    changed.last_stats = ++stamp;
    ASSERT_EQ(KovDB_SegmentMaint(server(), &group_.g, &changed, 4), 0);
    // Given a failure code, this call ends the transaction without keeping pending work; the stamp
    // survives because it was committed before.
    KovDB_Commit(server(), kKovCSFailed, "t", __LINE__);
    EXPECT_EQ(Stored(group_.g.agid, "AAE9").last_stats, stamp);
}

TEST(ImpExpReader, MessageFileReaderAndFormatNames) {
    std::string dir = zeltest::MakeScratchDir("msgfunc");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/messages";
    // One full piece of 4096 bytes and a rest of 100, so the reader has to deliver a short last
    // piece.
    std::string text(4096 + 100, 'x');
    text[0] = 'A';
    std::ofstream(path) << text;

    KovDBMsgFileReader reader{};
    std::snprintf(reader.path, sizeof reader.path, "%s", path.c_str());
    char* data = nullptr;
    std::uint32_t length = 0;
    std::vector<std::uint32_t> pieces;
    std::string read;
    // Three calls are enough: 4096 bytes, 100 bytes, then the end. The bound of five stops a
    // reader that does not end.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(KovDBP_MsgFunc(&reader, &data, &length), -1);
        if (!data) break;
        pieces.push_back(length);
        read.append(data, length);
    }
    EXPECT_EQ(pieces, (std::vector<std::uint32_t>{4096, 100}));
    EXPECT_EQ(read, text);
    // The file is null both before the first call and after the end, so it cannot tell a finished
    // reader from a fresh one; the next call must still not start over.
    EXPECT_EQ(reader.file, nullptr);
    // Once at its end the reader stays there.
    EXPECT_EQ(KovDBP_MsgFunc(&reader, &data, &length), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);

    // A file that cannot be opened looks the same as the end of one: null data and length 0. A
    // loop like the one in Observe then just yields an empty document.
    KovDBMsgFileReader missing{};
    std::snprintf(missing.path, sizeof missing.path, "%s/none", dir.c_str());
    EXPECT_EQ(KovDBP_MsgFunc(&missing, &data, &length), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);

    EXPECT_STREQ(KovDBP_Format(0), "VORL");
    EXPECT_STREQ(KovDBP_Format(1), "UNK");
    EXPECT_STREQ(KovDBP_Format(-1), "UNK");
    std::filesystem::remove_all(dir);
}

// The trace lines of the three routines, with the database component on.
class ImpExpTrace : public ImpExp {
  protected:
    // Tracing starts after the base is set up, so what the base does leaves no lines in the file.
    void SetUp() override {
        ImpExp::SetUp();
        std::string settings = db_.dir + "/trace.ini";
        // The F in the ninth place switches on the database component. The file name must match
        // the one Trace opens.
        std::ofstream(settings) << "[TRACE]\nCOMPONENT_LEVEL=00000000F\nTRACE_FILE=imexp.trc\n"
                                   "TRACE_FORMAT=TEXT\n";
        // Has to be in the environment before KovTRACE_Init, which finds the settings through it.
        setenv("ZEL_TRACE_SETTINGS", settings.c_str(), 1);
        ASSERT_EQ(KovTRACE_Init(nullptr, nullptr, kKovTraceXml, "ZELSOCKD", 0, 0, 0), 0);
        std::strcpy(server()->msg_info.user_id, "tracer");
    }
    void TearDown() override {
        KovTRACE_Term();
        unsetenv("ZEL_TRACE_SETTINGS");
        ImpExp::TearDown();
    }
    // Read while tracing is still on, so a line is found only once it has reached the file.
    std::string Trace() { return Slurp(db_.dir + "/imexp.trc"); }
};

TEST_F(ImpExpTrace, LinesOfExportImportAndMaintenance) {
    KovSegment seg = Filled("AAT1");
    const std::string file = DataFile("traced");
    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegExport), 0);
    MarkExported(&seg);
    seg.mask |= kKovSegPresent;
    ASSERT_EQ(
        KovDB_SegmentImpExp(server(), &group_.g, 1, &index_, &seg, file.c_str(), kKovSegImport), 0);
    ASSERT_EQ(KovDB_SegmentMaint(server(), &group_.g, &seg, 6), 0);
    std::string trace = Trace();
    // Each line is searched for on its own, so neither the order nor the number of occurrences is
    // checked; one RC=0 of the export or the import satisfies that entry.
    for (const std::string& line :
         {"Exporting segment table (ag[5300, Statements], table=AAT1, file=" + file +
              ") by user tracer",
          "Importing segment table (ag[5300, Statements], table=AAT1, file=" + file +
              ") by user tracer",
          std::string("Maintaining segment (ag[5300, Statements], table_name=AAT1, mask=6) by "
                      "user tracer"),
          std::string("KovDB_SegmentImpExp RC=0"), std::string("KovDB_SegmentMaint RC=0")})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace zelimexp_test
