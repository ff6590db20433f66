// The document search on a local connection against a real catalogue and
// real segment tables: which tables take part, counting, the log messages,
// the per-hit exits and the annotation search, commits and memory over many
// hits, and hit records that change hands; then the search's small pieces
// on their own (white-space clean-up, the application of a hit, the
// annotation match, the text-search callbacks and pending lists).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "platform/zelcfg.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_storage.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "storage/zelcssm_object.h"
#include "tests/catalog/cattest.h"
#include "tests/platform/testutil.h"
#include "tests/request/docq_kit.h"
#include "tests/request/ledger_test.h"
#include "tests/server/zelcsx_testexit.h"

namespace zelcs_docquery_test {

namespace {

using docqkit::Entry;
using docqkit::kApplFieldIndex;
using docqkit::kSearchAgid;
using docqkit::Ledger;

// What a search delivered, and whether the callback keeps the hits.
struct Delivered {
    // Field 2 of each hit in order of delivery, copied as a string because the search may refill
    // the record for the next row. A null value is kept as an empty string.
    std::vector<std::string> notes;
    // Filled only while keep is set. These records belong to the test, which must release each
    // with KovCS_DocFree; TearDown does so for the fixture's own Delivered, and a test with a
    // local one frees them by hand.
    std::vector<KovDoc*> kept;
    std::vector<char> annot;
    std::vector<std::uint8_t> location;
    bool keep = false;
};

// The return value decides who owns the record: 1 leaves it with the search, 0 takes it over. A
// hit pushed to kept must therefore return 0, and one that is only looked at must return 1.
int OnHit(void* data, void* row) {
    auto* d = static_cast<Delivered*>(data);
    auto* hit = static_cast<KovDoc*>(row);
    d->notes.emplace_back(hit->values[2].str != nullptr ? hit->values[2].str : "");
    d->annot.push_back(hit->handle->annot);
    d->location.push_back(hit->location);
    if (!d->keep) return 1;
    d->kept.push_back(hit);
    return 0;
}

// Returns 1 even though the test has failed by then, so the record stays with the search and
// nothing leaks.
int NoHitExpected(void*, void*) {
    ADD_FAILURE() << "a hit reached the callback";
    return 1;
}

// Counts the commits of the search's connection, and the hits delivered
// when each came, through a wrapped driver entry installed at the first
// hit (the connection's database context exists only inside the search).
struct CommitWatch {
    KovServer* server = nullptr;
    // The driver's own entry, saved when the wrapper goes in. Null means that no wrapper has been
    // installed yet.
    ZelSQLRETURN (*end_tran)(ZelSQLSMALLINT, ZelSQLHANDLE, ZelSQLSMALLINT) = nullptr;
    // One entry for each commit: the number of hits the callback had received at that moment.
    std::vector<std::size_t> at;
    std::size_t hits = 0;
};
// The driver entry and the calloc hook have no argument for test data, so they reach the watch
// through this pointer. It is null outside the one test that uses it, and CountingCalloc checks
// for that.
CommitWatch* g_watch = nullptr;

// Notes commits only; other completions are just passed on. The real entry is called in each case,
// so the unit of work ends as it would without the wrapper.
ZelSQLRETURN WatchedEndTran(ZelSQLSMALLINT type, ZelSQLHANDLE handle, ZelSQLSMALLINT completion) {
    if (completion == ZEL_SQL_COMMIT) g_watch->at.push_back(g_watch->hits);
    return g_watch->end_tran(type, handle, completion);
}

int CountAndWatch(void*, void*) {
    KovDBContext* ctx = g_watch->server->conn.db;
    // Only the first hit may save the entry. A second pass would save WatchedEndTran as its own
    // target, and the next commit would call itself without end.
    if (g_watch->end_tran == nullptr) {
        g_watch->end_tran = ctx->funcs.ZelSQLEndTran;
        ctx->funcs.ZelSQLEndTran = WatchedEndTran;
    }
    // Counted after the wrapper is in place, and only once the row has reached the callback. A
    // commit made before the 1,000th row goes out is therefore noted as 999.
    ++g_watch->hits;
    return 1;
}

// Counts the hit blocks made once hits flow.
std::size_t g_late_blocks = 0;
// Blocks made before the first hit are left out, since the search needs one record to begin with.
// What is counted is any further block made while rows are flowing.
void* CountingCalloc(std::size_t count, std::size_t size) {
    if (g_watch != nullptr && g_watch->hits > 0) ++g_late_blocks;
    return std::calloc(count, size);
}

// The text-search runs of a document search, seen through a stand-in
// for the bulk search: the hits each run was handed (the node entry it
// searches), the units of work then open on the searching connection, and
// every hit it is offered reported found.
struct SearchRuns {
    // The connection that runs the document search. Its unit of work is the one examined, not that
    // of the server handed to the bulk search.
    KovServer* requester = nullptr;
    std::vector<std::uint32_t> hits;
    // The reference count of the requester's database context at the start of each run, or -1 if
    // there was no context.
    std::vector<std::int32_t> units;
};
SearchRuns* g_runs = nullptr;

// Plays the bulk search's side of the contract: it pulls hits until next_doc fails or hands out no
// document, and reports each by the index it was given. The size of the entry is noted before the
// first pull, so it includes hits that next_doc will skip.
KovCS CountingBulkSearch(KovServer* server, KovTextSearch*, KovCSBulkSearchDocFunc next_doc,
                         KovCSBulkFoundFunc found) {
    const auto* data = static_cast<const KovCSP_DocSearchData*>(server->row_user_data);
    g_runs->hits.push_back(data->entry->used);
    const KovDBContext* ctx = g_runs->requester->conn.db;
    g_runs->units.push_back(ctx != nullptr ? ctx->refs : -1);
    for (;;) {
        // Reset for every pull: next_doc leaves the group and the application null when they have
        // not changed, and a null document is the sign of the end.
        KovApplGroup* group = nullptr;
        KovAppl* appl = nullptr;
        KovDoc* doc = nullptr;
        std::uint32_t index = 0;
        if (next_doc(server->row_user_data, &group, &appl, &doc, &index) != 0 || doc == nullptr)
            return 0;
        found(server->row_user_data, index, 1);
    }
}

// The group's storage set, from a stand-in catalogue: one node served
// through the requesting connection.
constexpr KovSid kNodeSet = 7;
// Knows one set only; any other id is reported as not found. The node array is allocated here and
// passes to the caller with the set.
int OneNodeSet(KovServer*, KovSid sid, KovStorageSet* set) {
    if (sid != kNodeSet) return kKovCSNotFound;
    set->sid = sid;
    set->num_nodes = 1;
    // Zeroed memory, so the node members not set below are 0 or null.
    set->nodes = static_cast<KovStorageNode*>(std::calloc(1, sizeof(KovStorageNode)));
    if (set->nodes == nullptr) return kKovCSNoMemory;
    set->nodes[0].nid = 1;
    set->nodes[0].status = 0x01;
    return 0;
}
// Only the lookup of a set by its id is supplied. A search that came to need another entry of the
// catalogue would find a null pointer here.
const KovCSStorageCatalog kOneNodeCatalog = {nullptr,    nullptr, nullptr, nullptr,
                                             OneNodeSet, nullptr, nullptr, nullptr,
                                             nullptr,    nullptr, nullptr};

// The system log of the tests: a "System Log" group is found, and every
// message stored is kept here (or refused with `answer`).
class DocSearch : public ledgertest::LedgerTest {
  protected:
    // Open must come first, because server() is used right after it. The callbacks receive
    // row_user_data as their data argument, so hits land in delivered_ unless a test points it
    // elsewhere.
    void SetUp() override {
        Open("zelcs_docq");
        KeepConsole();
        server()->row_user_data = &delivered_;
    }
    void TearDown() override {
        server()->row_user_data = nullptr;
        // Kept hits are freed before the base class takes the fixture down, while the group they
        // are released against is still in use.
        for (KovDoc* hit : delivered_.kept) KovCS_DocFree(&group_.g, hit);
        LedgerTest::TearDown();
    }

    // Adds segment table LDG<n> for the days [first, first + 99] with
    // `count` documents (days first, first + 1, ...; application A1 for
    // even days, A2 for odd ones; notes "<table>-<i>").
    void Table(int n, int first, int count) {
        const std::string name = "LDG" + std::to_string(n);
        const docqkit::Load load(name, first, count);
        // The segment is added before its documents, and the first failing return code ends the
        // work and fails the test. With a count of 0 the table is added but stays empty.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            KovSegment seg{};
            seg.agid = kSearchAgid;
            std::strcpy(seg.table_name, name.c_str());
            seg.start_date = first;
            seg.stop_date = first + 99;
            seg.mask = kKovSegPresent;
            int rc = KovDB_SegmentAdd(s, &group_.g, 0, nullptr, &seg);
            std::int32_t committed = 0;
            if (rc == 0 && count > 0)
                rc = KovDB_DocLoad(s, &group_.g, &seg, load.list.data(), nullptr, 0, count,
                                   &committed);
            return rc;
        }),
                  0);
    }
    // Marks a segment table as not in the database.
    void Drop(int n) {
        // Only the catalogue row changes: the mask loses kKovSegPresent, which Table had set. The
        // table itself and its documents stay where they are.
        ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSEG SET mask = 0 WHERE table_name = 'LDG" +
                            std::to_string(n) + "'"),
                  0);
    }
    // The three tables of most tests: days 0-99, 100-199 and 200-299, with
    // 2, 3 and 4 documents.
    void ThreeTables() {
        // The figures in the tests below rest on these days: 0 and 1, then 100 to 102, then 200 to
        // 203. That makes nine documents, eight from day 1 on and seven from day 100 on.
        Table(1, 0, 2);
        Table(2, 100, 3);
        Table(3, 200, 4);
    }
    // The plain search: no text search, no annotation search, and 'N' for the annotation flag. A
    // count pointer turns it into a counting query, and extra carries either caller bytes for each
    // hit or a flag such as kKovDocNoHitRecords.
    KovCS Query(const char* where, KovDBSeg* seg = nullptr, std::int32_t* count = nullptr,
                std::uint32_t extra = 0, KovCSRowCallback row = OnHit) {
        return KovCS_DocQuery(server(), &group_.g, where, seg, nullptr, nullptr, 0, 'N', nullptr, 0,
                              count, extra, row);
    }
    // Every message text the system log stored, one per line.
    std::string Logged() const {
        std::string all;
        for (const std::string& text : log_.texts) all += text + "\n";
        return all;
    }
    // A range with both ends as 32-bit integers, used to choose the segment tables that take part.
    static KovDBSeg Days(int low, int high) {
        KovDBSeg seg{};
        seg.type = 'I';
        seg.low.i32 = low;
        seg.high.i32 = high;
        return seg;
    }
    // Loads the test exit library as the permission and record exits.
    void Exits() {
        // Clears the counters left by an earlier test. The links and the directory setting must be
        // in place before KovCSX_Startup.
        ZelTestExit = {};
        exit_dir_ = zeltest::MakeScratchDir("zelcs_docq_exit");
        // The scratch directory becomes the user exits directory, so the built zelorvex.so is
        // linked into it beside the two exits.
        std::filesystem::create_symlink(ZEL_BUILD_TREE "/bin/exits/zelorvex.so",
                                        exit_dir_ + "/zelorvex.so");
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", exit_dir_.c_str());
        // One test library stands under both names, so both exits report to the same ZelTestExit.
        std::filesystem::create_symlink(ZELCSX_TESTEXIT, exit_dir_ + "/zeluperm");
        std::filesystem::create_symlink(ZELCSX_TESTEXIT, exit_dir_ + "/zelufrm");
        ASSERT_EQ(KovCSX_Startup(server()), 0);
    }
    // Undoes Exits. Every test that calls Exits ends with this, so that the next one does not run
    // with the exits still loaded.
    void NoExits() {
        KovCSX_Shutdown();
        dbtest::UseBuiltModule();
    }

    std::string exit_dir_;
    Delivered delivered_;
};

// Shows that the date range picks tables and not rows, and that a range lying wholly after the
// group's newest document is answered without a search.
TEST_F(DocSearch, EveryTableOfTheRangeAndNothingAfterTheNewestDocument) {
    ThreeTables();
    ASSERT_EQ(Query(nullptr), 0);
    EXPECT_EQ(delivered_.notes.size(), 9u);

    struct Case {
        const char* name;
        int low, high;
        KovDateType last_doc_date;
        std::size_t hits;
    };
    // In the first case the documents are of days 100 to 102, outside 120 to 150, yet all three
    // arrive because their table covers the range. In the third, 250 is later than the newest date
    // 240, so nothing runs. A newest date of 0 means unknown, and the same range then delivers the
    // four hits of the last table.
    const Case cases[] = {
        {"the middle table", 120, 150, 0, 3},
        {"two tables", 50, 150, 0, 5},
        {"after the newest document", 250, 260, 240, 0},
        {"no newest date: the search runs", 250, 260, 0, 4},
        {"up to the newest document", 240, 260, 240, 4},
    };
    for (const Case& c : cases) {
        delivered_ = {};
        group_.g.last_doc_date = c.last_doc_date;
        // Set only now, so the unrestricted query at the top of the test left no message. Four of
        // the five cases account for the four messages counted below.
        group_.g.log = 0x1;
        KovDBSeg seg = Days(c.low, c.high);
        EXPECT_EQ(Query(nullptr, &seg), 0) << c.name;
        EXPECT_EQ(delivered_.notes.size(), c.hits) << c.name;
    }
    // Every search that ran wrote its message; the one that could find
    // nothing wrote none.
    const std::string logged = Logged();
    std::size_t messages = 0;
    for (std::size_t at = logged.find("ApplGroup Query:"); at != std::string::npos;
         at = logged.find("ApplGroup Query:", at + 1))
        ++messages;
    EXPECT_EQ(messages, 4u);
}

TEST_F(DocSearch, CountingDeliversNoHitAndRunsNoHitExit) {
    ThreeTables();
    Exits();
    group_.g.type = 0x100;
    server()->conn.flags2 |= kKovCF2DocumentExit;
    // Starts at a value no count can have, so a count that was never written would show.
    std::int32_t count = -1;
    // Day 0 is excluded, which leaves 1 + 3 + 4 = 8. The callback fails the test if any row is
    // delivered.
    EXPECT_EQ(Query("WHERE DAY >= 1", nullptr, &count, 0, NoHitExpected), 0);
    EXPECT_EQ(count, 8) << "the sum over the three tables";
    EXPECT_EQ(ZelTestExit.documents, 0);
    // The record exit saw the query and the end of the hits, nothing between.
    EXPECT_EQ(ZelTestExit.calls, 2);
    EXPECT_EQ(ZelTestExit.action, 7);
    NoExits();
}

TEST_F(DocSearch, TheQueryExitsTextsStandForOneSearch) {
    ThreeTables();
    Exits();
    server()->conn.flags2 |= kKovCF2SqlQueryExit;
    group_.g.log = 0x1;
    // A writable array with an address of its own: the check below compares pointers, so it proves
    // that the group's own text was put back and not merely an equal one. The put-back has to
    // happen on the failing path too, as this query is refused.
    char restriction[] = "DAY < 250";
    group_.g.id_applgroup.q_restrict = restriction;
    // The exit's condition names no field of the group: the database
    // refuses it, which shows it was the one that ran.
    EXPECT_EQ(Query("WHERE DAY >= 0"), kKovCSNotPossible);
    EXPECT_EQ(ZelTestExit.calls, 1);
    EXPECT_NE(Logged().find("Sql(fld = 1) SqlR(fld > 0)"), std::string::npos) << Logged();
    EXPECT_EQ(group_.g.id_applgroup.q_restrict, restriction) << "the group's own is back";
    // The array ends with this test while the group lives on until TearDown, so the pointer must
    // not stay behind.
    group_.g.id_applgroup.q_restrict = nullptr;
    NoExits();
}

TEST_F(DocSearch, TheQueryMessageNamesWhatTheDatabaseGot) {
    ThreeTables();
    group_.g.log = 0x1;
    // The two spaces are there on purpose. The messages below still show both, so the clean-up
    // applies to the caller's condition and not to the group's restriction.
    group_.g.id_applgroup.q_restrict = const_cast<char*>("DAY <  250");
    // Covers three kinds of run: spaces shrink to one, two tabs shrink to one tab, and the spaces
    // between backslashes stay because they are part of a value.
    ASSERT_EQ(Query("WHERE   DAY\t\t>= 100  AND NOTE <> '\\a  b\\'", nullptr), 0);
    // Three hits of days 100 to 102 and four of days 200 to 203; the restriction to days below 250
    // removes none of them.
    EXPECT_EQ(delivered_.notes.size(), 7u);
    EXPECT_NE(Logged().find("ApplGroup Query: Name(LEDGER) Agid(5002) Sql(WHERE DAY\t>= 100 AND "
                            "NOTE <> '\\a  b\\') SqlR(DAY <  250) TextSearch() AnnColor(-1) "
                            "AnnText() OrderBy() Count()"),
              std::string::npos)
        << Logged();
    // The same query with a count pointer: the message ends in Count(*) where a query for rows
    // shows Count().
    std::int32_t count = 0;
    ASSERT_EQ(Query("WHERE DAY >= 100", nullptr, &count), 0);
    EXPECT_NE(Logged().find("Sql(WHERE DAY >= 100) SqlR(DAY <  250) TextSearch() AnnColor(-1) "
                            "AnnText() OrderBy() Count(*)"),
              std::string::npos);
    // A query that cannot be logged does not run.
    log_.answer = 6;
    delivered_ = {};
    EXPECT_EQ(Query("WHERE DAY >= 100", nullptr), 6);
    EXPECT_TRUE(delivered_.notes.empty());
    group_.g.id_applgroup.q_restrict = nullptr;
}

TEST_F(DocSearch, TheTimeMessageCountsRowsTheExitDropped) {
    ThreeTables();
    Exits();
    ZelTestExit.drop_every = 3;
    server()->conn.flags2 |= kKovCF2DocumentExit;
    group_.g.log = 0x2000;
    group_.g.ann_type = 'Y';
    // The 'Y' after the 0 asks for the annotation flag of each hit. Query always passes 'N' there,
    // so the call is written out in full.
    EXPECT_EQ(KovCS_DocQuery(server(), &group_.g, nullptr, nullptr, nullptr, nullptr, 0, 'Y',
                             nullptr, 0, nullptr, 0, OnHit),
              0);
    EXPECT_EQ(delivered_.notes.size(), 6u) << "three of nine dropped";
    EXPECT_EQ(ZelTestExit.documents, 9);
    // The annotation flag is the one in the index, not looked up.
    EXPECT_EQ(std::count(delivered_.annot.begin(), delivered_.annot.end(), 'U'), 6);
    const std::string logged = Logged();
    // The elapsed time differs from run to run, so the message is matched in two parts: up to
    // "Time(", then the rest, searched from that place on. Hits(9) counts the rows read, although
    // only six were delivered.
    const std::size_t at = logged.find("ApplGroup Query: Name(LEDGER) Agid(5002) Time(");
    ASSERT_NE(at, std::string::npos) << logged;
    EXPECT_NE(logged.find(") Hits(9) Count() Sql() SqlR() OrderBy() TextSearch()", at),
              std::string::npos)
        << logged;
    NoExits();
}

TEST_F(DocSearch, MissingTables) {
    ThreeTables();
    Drop(2);
    // A missing table does not stop the search: the 2 + 4 hits of the other tables are delivered
    // first, and the code 10 then tells the caller that the result is incomplete.
    ASSERT_EQ(Query(nullptr), 10);
    EXPECT_EQ(delivered_.notes.size(), 6u) << "the other tables were searched";
    EXPECT_NE(Logged().find("ApplGroup Segment Not Available: Name(LEDGER) Agid(5002) "
                            "SegName(LDG2)"),
              std::string::npos);

    Drop(1);
    Drop(3);
    delivered_ = {};
    std::vector<std::string> statements;
    // The observer is a plain function pointer, so its lambda can capture nothing. A static
    // pointer can be used without capture and leads it to the local vector.
    static std::vector<std::string>* seen = nullptr;
    seen = &statements;
    KovDBP_DocSetSqlObserver([](const char* sql) { seen->emplace_back(sql); });
    EXPECT_EQ(Query(nullptr), 10);
    // Removed before the vector it writes to goes out of scope.
    KovDBP_DocSetSqlObserver(nullptr);
    EXPECT_TRUE(delivered_.notes.empty());
    EXPECT_TRUE(statements.empty()) << "no query when every table is missing";
}

TEST_F(DocSearch, ManyHitsCommitEveryThousandRowsInFlatMemory) {
    // The two tables give 2,500 rows, and the count towards a commit runs on from one to the
    // other: the second commit falls 500 rows into the second table.
    Table(1, 0, 1500);
    Table(2, 100, 1000);
    CommitWatch watch;
    watch.server = server();
    g_watch = &watch;
    // The hook is shared by the whole program, so the old one is saved and put back right after
    // the query. g_watch is cleared as well, because the watch is a local object.
    void* (*calloc_before)(std::size_t, std::size_t) = ZelXdrDocBlockCalloc;
    ZelXdrDocBlockCalloc = CountingCalloc;
    g_late_blocks = 0;
    ASSERT_EQ(Query(nullptr, nullptr, nullptr, 0, CountAndWatch), 0);
    ZelXdrDocBlockCalloc = calloc_before;
    g_watch = nullptr;
    EXPECT_EQ(watch.hits, 2500u);
    // The commits at 1,000 and 2,000 rows come before those rows go out;
    // the last ends the unit of work.
    EXPECT_EQ(watch.at, (std::vector<std::size_t>{999, 1999, 2500}));
    EXPECT_EQ(g_late_blocks, 0u) << "one hit record, filled again for every row";
}

TEST_F(DocSearch, HitRecordsThatChangeHands) {
    ThreeTables();
    // Kept hits belong to the callee; with caller bytes each is compacted
    // and a new record is made for the next row.
    delivered_.keep = true;
    ASSERT_EQ(Query(nullptr, nullptr, nullptr, 72), 0);
    ASSERT_EQ(delivered_.kept.size(), 9u);
    for (KovDoc* hit : delivered_.kept) EXPECT_EQ(hit->one_block, ZEL_DOC_COMPACT);
    std::vector<std::string> notes = delivered_.notes;
    // Sorted so that the test does not depend on the order in which the tables are searched.
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes.front(), "LDG1-0");
    EXPECT_EQ(notes.back(), "LDG3-3");

    // Records of the database layer's own making.
    Delivered own;
    own.keep = true;
    server()->row_user_data = &own;
    ASSERT_EQ(Query(nullptr, nullptr, nullptr, kKovDocNoHitRecords), 0);
    EXPECT_EQ(own.kept.size(), 9u);
    for (KovDoc* hit : own.kept) KovCS_DocFree(&group_.g, hit);
    server()->row_user_data = &delivered_;

    // A text search hands every hit to its pending list, compacted; the
    // next row must get a record of its own (a group without storage set
    // searches no node, so the hits are dropped).
    KovTextSearch search{0, const_cast<char*>("word"), nullptr};
    Delivered none;
    server()->row_user_data = &none;
    // Runs the search with and without kKovCF1OwnRecord, since the flag changes how many hits
    // gather before a text search starts. Neither way may the next row reuse a record that is
    // waiting in a list.
    for (const KovConnectFlags1 batch : {KovConnectFlags1{0}, kKovCF1OwnRecord}) {
        server()->conn.flags1 = (server()->conn.flags1 & ~kKovCF1OwnRecord) | batch;
        EXPECT_EQ(KovCS_DocQuery(server(), &group_.g, nullptr, nullptr, &search, nullptr, 0, 'N',
                                 nullptr, 0, nullptr, 0, OnHit),
                  0);
    }
    EXPECT_TRUE(none.notes.empty());
    server()->row_user_data = &delivered_;
    // Records the database layer makes cannot be held for a text search.
    EXPECT_EQ(KovCS_DocQuery(server(), &group_.g, nullptr, nullptr, &search, nullptr, 0, 'N',
                             nullptr, 0, nullptr, kKovDocNoHitRecords, OnHit),
              kKovCSNotPossible);
}

// Checks when the text search runs: at once for each hit on a client's connection, in batches of
// 100 on a server's own, with the remainder run after the database unit of work has ended.
TEST_F(DocSearch, TextSearchRunsInBatchesAndTheLastAfterTheUnitOfWork) {
    Table(1, 0, 150);
    group_.g.sid = kNodeSet;
    KovCS_SetStorageCatalog(&kOneNodeCatalog);
    KovCSP_SetDocBulkSearch(CountingBulkSearch);
    struct Case {
        const char* name;
        KovConnectFlags1 flags;
        const char* where;
        std::vector<std::uint32_t> hits;
        std::vector<bool> in_unit;
        std::size_t delivered;  // the hits of A1, the application with data
    };
    // The figures count days 0, 1 and 2 twice, as the 150 documents go through the table's 100
    // days and begin again. "DAY < 3" thus finds six hits, four of them of A1 (days 0 and 2).
    // Without a condition, 150 hits make one full batch of 100 and a rest of 50, and half of them,
    // 75, are of A1.
    const Case cases[] = {
        {"a client's connection: one hit a run",
         0,
         "WHERE DAY < 3",
         {1, 1, 1, 1, 1, 1},
         {true, true, true, true, true, true},
         4},
        {"a server's own connection: batches of 100, the rest after the unit",
         kKovCF1OwnRecord,
         nullptr,
         {100, 50},
         {true, false},
         75},
        {"a server's own connection, fewer hits than a batch: searched after the unit",
         kKovCF1OwnRecord,
         "WHERE DAY < 3",
         {6},
         {false},
         4},
    };
    for (const Case& c : cases) {
        SearchRuns runs;
        runs.requester = server();
        g_runs = &runs;
        // The flag is cleared before the case's own value is set, so no case inherits it from the
        // one before.
        server()->conn.flags1 = (server()->conn.flags1 & ~kKovCF1OwnRecord) | c.flags;
        KovTextSearch search{0, const_cast<char*>("word"), nullptr};
        Delivered got;
        server()->row_user_data = &got;
        const KovCS rc = KovCS_DocQuery(server(), &group_.g, c.where, nullptr, &search, nullptr, 0,
                                        'N', nullptr, 0, nullptr, 0, OnHit);
        // got ends with this round of the loop, so the server must not keep pointing at it.
        server()->row_user_data = &delivered_;
        server()->conn.flags1 &= ~kKovCF1OwnRecord;
        g_runs = nullptr;
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(runs.hits, c.hits) << c.name;
        EXPECT_EQ(runs.units.size(), c.in_unit.size()) << c.name;
        // Bounded by both lengths: a wrong number of runs is reported by the check above and does
        // not lead to a read past the end. A count above 0 means that a unit of work was open
        // during the run.
        for (std::size_t i = 0; i < c.in_unit.size() && i < runs.units.size(); ++i)
            EXPECT_EQ(runs.units[i] > 0, c.in_unit[i]) << c.name << ": run " << i;
        EXPECT_EQ(got.notes.size(), c.delivered) << c.name;
    }
    KovCSP_SetDocBulkSearch(nullptr);
    KovCS_SetStorageCatalog(nullptr);
}

TEST_F(DocSearch, AnnotationSearch) {
    Table(1, 0, 3);
    // Notes on the first document: one of the caller's with colour 5, one
    // public; the second document has none.
    KovDoc* first = nullptr;
    Delivered kept;
    // The hit must outlive its query, as the two notes are attached to it afterwards. It is freed
    // by hand once they are stored.
    kept.keep = true;
    server()->row_user_data = &kept;
    ASSERT_EQ(Query("WHERE NOTE = 'LDG1-0'", nullptr, nullptr, 72), 0);
    ASSERT_EQ(kept.kept.size(), 1u);
    first = kept.kept[0];
    KovAnn mine{};
    mine.id = 12;
    mine.page = 1;
    mine.time_stamp = 100;
    // The first reserved byte carries the colour that the colour search compares.
    mine.reserved[0] = 5;
    KovAnn pub{};
    pub.page = 1;
    pub.time_stamp = 200;
    pub.reserved[0] = 7;
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, first, &mine), 0);
    ASSERT_EQ(KovCS_AnnAdd(server(), &group_.g, first, &pub), 0);
    KovCS_DocFree(&group_.g, first);
    server()->row_user_data = &delivered_;

    struct Case {
        const char* name;
        std::int32_t colour_switch;
        char colour;
        const char* text;
        std::size_t hits;
    };
    // Colour and text must both hold when both are given: colour 7 is found with "user1" but not
    // with "nobody". The text also matches the author, in any case of letters. A search with
    // neither finds nothing, rather than everything.
    const Case cases[] = {
        {"colour 5", 1, 5, nullptr, 1},
        {"colour 6", 1, 6, nullptr, 0},
        {"colour 7 and the author", 1, 7, "user1", 1},
        {"colour 7 and another author", 1, 7, "nobody", 0},
        {"the author alone, any case", 0, 0, "User12", 1},
        {"neither colour nor text", 0, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        delivered_ = {};
        KovAnnSearch search{c.colour_switch, c.colour, const_cast<char*>(c.text)};
        EXPECT_EQ(KovCS_DocQuery(server(), &group_.g, nullptr, nullptr, nullptr, &search, 0, 'N',
                                 nullptr, 0, nullptr, 0, OnHit),
                  0)
            << c.name;
        // Must stop the test on a mismatch, since the first elements are read next.
        ASSERT_EQ(delivered_.notes.size(), c.hits) << c.name;
        if (c.hits == 1) {
            EXPECT_EQ(delivered_.notes[0], "LDG1-0") << c.name;
            EXPECT_EQ(delivered_.annot[0], 'Y') << c.name;
        }
    }

    // Asked for, the flag of each hit is looked up when it is not known.
    delivered_ = {};
    ASSERT_EQ(KovCS_DocQuery(server(), &group_.g, nullptr, nullptr, nullptr, nullptr, 0, 'Y',
                             nullptr, 0, nullptr, 0, OnHit),
              0);
    // Sorted because the order of the rows does not matter here: one document has notes and the
    // other two have none.
    std::vector<char> flags = delivered_.annot;
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, (std::vector<char>{'N', 'N', 'Y'}));
}

// The storage layer's location query, answering `location` (or failing
// with `rc`) and counting its calls.
struct FakeLocation {
    std::uint8_t location = 0x1;
    KovCS rc = 0;
    int calls = 0;
};
// The query function has no argument for test data, so it finds its answer here.
FakeLocation* g_location = nullptr;

KovCS FakeObjectQuery(KovServer*, KovApplGroup*, KovStorageNode*, void*, KovSMLocationFlags,
                      KovDoc*, const char*, const char*, std::uint32_t, std::uint32_t,
                      std::uint8_t* location, char**) {
    ++g_location->calls;
    *location = g_location->location;
    return g_location->rc;
}

TEST_F(DocSearch, TheStoredObjectStatusIsAskedForDataOnly) {
    FakeLocation fake;
    g_location = &fake;
    // Only the location query is supplied, the one entry this test needs.
    const KovCSObjectStorage storage = {nullptr, nullptr, FakeObjectQuery, nullptr};
    KovCS_SetObjectStorage(&storage);
    KovStorageNode node{};
    node.nid = 1;
    std::strcpy(node.name, "HERE");
    node.status = 0x01 | 0x04 | 0x08;
    KovStorageSet set{};
    set.sid = 7;
    set.num_nodes = 1;
    set.nodes = &node;

    struct Case {
        const char* name;
        const char* app;
        std::uint8_t options;
        KovCS query_rc;
        std::uint8_t location;
        int calls;
    };
    // The query is made only when option 0x10 is given and the application keeps data, as A1 does
    // and A2 does not. The calls column tells a question that was never asked from one that
    // failed, as both leave 0.
    const Case cases[] = {
        {"data of an application that keeps it", "A1", 0x10, 0, 0x1, 1},
        {"not asked for", "A1", 0x00, 0, 0, 0},
        {"an application without data", "A2", 0x10, 0, 0, 0},
        {"a failed query leaves 0", "A1", 0x10, kKovCSFailed, 0, 1},
    };
    for (const Case& c : cases) {
        fake = {};
        fake.rc = c.query_rc;
        Entry entry(c.app, 5, "n");
        // Starts at a value none of the cases expects, so a location left untouched would show.
        entry.doc.location = 0x7;
        EXPECT_EQ(KovCSP_CheckDocInfo(server(), &group_.g, &set, kApplFieldIndex, c.options, 'N',
                                      &entry.doc),
                  0)
            << c.name;
        EXPECT_EQ(entry.doc.location, c.location) << c.name;
        EXPECT_EQ(fake.calls, c.calls) << c.name;
    }
    KovCS_SetObjectStorage(nullptr);
    g_location = nullptr;
}

// --- The pieces ---------------------------------------------------------------

TEST(DocSearchPieces, WhiteSpaceRunsShrinkOutsideValues) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A run is replaced by its first character, so a tab-led run becomes a tab. A backslash opens
    // a value and the next one closes it, with a doubled one inside staying as it is. A value that
    // is never closed keeps its spaces up to the end, and a run at either end of the text shrinks
    // to one but is not removed.
    const Case cases[] = {
        {"", ""},
        {"a  b", "a b"},
        {"a \t\n b", "a b"},
        {"a\t\t b", "a\tb"},
        {"x = \\a   b\\   AND  y", "x = \\a   b\\ AND y"},
        {"\\  \\\\  \\  z", "\\  \\\\  \\ z"},
        {"open \\a   b", "open \\a   b"},
        {"   lead and trail   ", " lead and trail "},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        // The text is shortened in place, so it has to be a writable copy. It is read back through
        // c_str() because the string object still has its old length.
        KovCSP_ModSql(text.data());
        EXPECT_STREQ(text.c_str(), c.out) << '"' << c.in << '"';
    }
    // A null text is accepted and left alone.
    KovCSP_ModSql(nullptr);
}

TEST(DocSearchPieces, TheApplicationOfAHit) {
    struct Case {
        const char* name;
        char type;
        KovField value;
        const char* alias1;
        const char* alias2;
        int appls;
        int want;  // index of the application, -1 none
    };
    KovField text{};
    text.str = const_cast<char*>("A2");
    KovField number{};
    number.i32 = -7;
    KovField shortnum{};
    shortnum.i16 = 12;
    KovField big{};
    big.i64 = 1099511627776LL;
    KovField dbl{};
    dbl.dbl = 1.5;
    // Numbers are turned into text by the type of the field and then compared with each alias, so
    // a 'D' value of 1.5 must read 1.500000e+00. With a single application there is no comparison:
    // -7 is taken although the alias is "X". With none the result is null.
    const Case cases[] = {
        {"text equal to the second alias", 'S', text, "A1", "A2", 2, 1},
        {"no alias equal", 'S', text, "A9", "A8", 2, -1},
        {"an 'I' value as text", 'I', number, "-7", "A2", 2, 0},
        {"an 'N' value as text", 'N', shortnum, "12", "A2", 2, 0},
        {"a 'B' value as text", 'B', big, "1099511627776", "A2", 2, 0},
        {"a 'D' value as text", 'D', dbl, "1.500000e+00", "A2", 2, 0},
        {"an absent text matches an empty alias", 'S', KovField{}, "", "A2", 2, 0},
        {"one application is taken whatever the value", 'I', number, "X", "Y", 1, 0},
        {"no application", 'S', text, "A1", "A2", 0, -1},
    };
    for (const Case& c : cases) {
        Ledger g;
        g.fields[0].type = c.type;
        g.appls[0].alias.str = const_cast<char*>(c.alias1);
        g.appls[1].alias.str = const_cast<char*>(c.alias2);
        g.g.appl_count = static_cast<std::uint16_t>(c.appls);
        KovField values[3] = {c.value, {}, {}};
        KovDoc hit{};
        hit.values = values;
        EXPECT_EQ(KovCSP_FindAppl(&g.g, kApplFieldIndex, &hit),
                  c.want < 0 ? nullptr : &g.appls[static_cast<std::size_t>(c.want)])
            << c.name;
    }
    // Without an application field the first application is the hit's.
    Ledger ledger;
    KovDoc hit{};
    // An index equal to the number of fields stands for "no application field".
    EXPECT_EQ(KovCSP_FindAppl(&ledger.g, ledger.g.field_count, &hit), &ledger.appls[0]);
}

TEST(DocSearchPieces, AnAnnotationMatches) {
    struct Case {
        const char* name;
        std::int32_t colour_switch;
        char colour;
        const char* search_text;
        std::uint32_t ann_type;
        const char* ann_text;
        bool matches;
    };
    // The note's own text takes part only if its type has 0x4 set; without it the same "was paid
    // late" is not searched. "ali" is found within the author ALICE, so part of a name is enough
    // and case is ignored. An empty text counts as none.
    const Case cases[] = {
        {"colour alone", 1, 3, nullptr, 0, nullptr, true},
        {"other colour", 1, 4, nullptr, 0, nullptr, false},
        {"colour and text in the note", 1, 3, "PAID", 0x4, "was paid late", true},
        {"a text the note does not flag as one", 1, 3, "PAID", 0, "was paid late", false},
        {"text in the author", 0, 0, "ali", 0, nullptr, true},
        {"text nowhere", 0, 0, "bob", 0x4, "was paid", false},
        {"no colour, no text", 0, 0, nullptr, 0x4, "anything", false},
        {"empty text", 0, 0, "", 0x4, "anything", false},
    };
    for (const Case& c : cases) {
        KovAnn ann{};
        std::strcpy(ann.userid, "ALICE");
        ann.reserved[0] = 3;
        ann.type = c.ann_type;
        ann.text_buf = const_cast<char*>(c.ann_text);
        KovAnnSearch search{c.colour_switch, c.colour, const_cast<char*>(c.search_text)};
        KovCSP_AnnMatch match{0, 0, &search};
        // Returns 1 whether or not the note matches. The result is found in matched, while seen
        // records that a note was there at all.
        EXPECT_EQ(KovCSP_DocQueryAnnFunc(&match, &ann), 1) << c.name;
        EXPECT_EQ(match.seen, 1) << c.name;
        EXPECT_EQ(match.matched, c.matches ? 1 : 0) << c.name;
    }
}

TEST(DocSearchPieces, TextSearchCallbacksAndPendingLists) {
    Ledger ledger;
    ledger.appls.resize(3);
    ledger.appls[2].aid = 3;
    ledger.appls[2].alias.str = const_cast<char*>("A3");
    ledger.appls[2].doc_type = 'L';
    ledger.g.appl_count = 3;
    // Growing the vector may have moved its elements, so the group's pointer and count are set
    // anew.
    ledger.g.appls = ledger.appls.data();
    // Hits of node 1: A1, A2 (no text: skipped), A1, A3, unknown; one of
    // node 2.
    const char* apps[] = {"A1", "A2", "A1", "A3", "ZZ", "A1"};
    const KovNid nodes[] = {1, 1, 1, 1, 1, 2};
    KovDocNodeBatch* list = nullptr;
    for (int i = 0; i < 6; ++i) {
        KovDoc* hit = nullptr;
        ASSERT_EQ(KovCS_DocAllocate(&ledger.g, &hit, 0, ZEL_DOC_ALLOC_PREPARE), 0);
        std::strcpy(hit->values[0].str, apps[i]);
        hit->handle->pri_nid = nodes[i];
        // The list takes over the hit: the test never frees one itself, only the list at the end.
        // The 2 is the batch size by which an entry's array grows, so the five hits of node 1 take
        // it from 2 to 4 to 6.
        ASSERT_EQ(KovCSP_DocNodeListAdd(&list, hit, 2), 0);
    }
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->nid, 2) << "new entries go first";
    ASSERT_NE(list->next, nullptr);
    KovDocNodeBatch* node1 = list->next;
    EXPECT_EQ(node1->used, 5u);
    EXPECT_EQ(node1->alloc, 6u) << "grown by the batch size";

    // Searches the entry of node 1 only; the hit of node 2 must not appear among the steps.
    KovCSP_DocSearchData data{&ledger.g, &ledger.g, node1, kApplFieldIndex, 0, nullptr, 0};
    struct Step {
        KovApplGroup* group;
        KovAppl* appl;
        std::uint32_t index;
    };
    std::vector<Step> steps;
    // The same pull loop as a bulk search makes: it ends at the null document, and the index must
    // lead back to the very hit that was handed out.
    for (;;) {
        KovApplGroup* group = nullptr;
        KovAppl* appl = nullptr;
        KovDoc* doc = nullptr;
        std::uint32_t index = 99;
        ASSERT_EQ(KovCSP_DocSearchFunc(&data, &group, &appl, &doc, &index), 0);
        if (doc == nullptr) break;
        EXPECT_EQ(doc, node1->hits[index]);
        steps.push_back({group, appl, index});
    }
    // Hit 1 is skipped because A2 has no text, which leaves hits 0, 2, 3 and 4. The index is the
    // place in the entry and not the number of the step, so step 1 carries index 2.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].group, &ledger.g);
    EXPECT_EQ(steps[0].appl, &ledger.appls[0]);
    EXPECT_EQ(steps[0].index, 0u);
    EXPECT_EQ(steps[1].group, nullptr) << "the group goes with the first hit only";
    EXPECT_EQ(steps[1].appl, nullptr) << "the same application is not handed again";
    EXPECT_EQ(steps[1].index, 2u);
    EXPECT_EQ(steps[2].appl, &ledger.appls[2]);
    EXPECT_EQ(steps[3].appl, nullptr) << "an unknown application goes without one";
    EXPECT_EQ(steps[3].index, 4u);

    EXPECT_EQ(KovCSP_DocSearchFoundFunc(&data, 2, 3), 0);
    EXPECT_EQ(KovCSP_DocSearchFoundFunc(&data, 4, 0), 0);
    EXPECT_EQ(KovCSP_DocSearchFoundFunc(&data, 77, 1), 0) << "beyond the hits: ignored";
    // found is a flag and not a count: three finds are stored as 1.
    EXPECT_EQ(node1->found[2], 1);
    EXPECT_EQ(node1->found[4], 0);
    EXPECT_EQ(data.found, 2u);
    KovCSP_DocNodeListFree(&ledger.g, list);
    // A null list is accepted, so a search that gathered no hits needs no check of its own.
    KovCSP_DocNodeListFree(&ledger.g, nullptr);
}

}  // namespace
}  // namespace zelcs_docquery_test
