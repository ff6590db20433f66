// Counters, the system row, the security-id restriction and the read-only
// clauses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"

namespace zelsys_ids_test {

namespace {

// The first letter is the lowest place, and a carry moves to the right. "ZA" becomes "AB": Z wraps
// to A and the carry turns A into B. When every letter is Z the name grows by one, so "ZZ" gives
// "AAA".
TEST(Counters, NameSequence) {
    struct Case {
        const char* name;
        const char* next;
    } cases[] = {{"", "A"},    {"A", "B"},    {"Z", "AA"},    {"AA", "BA"},
                 {"ZA", "AB"}, {"ZZ", "AAA"}, {"MZZ", "NZZ"}, {"ZZB", "AAC"}};
    for (const Case& c : cases) EXPECT_EQ(KovDBP_NextName(c.name), c.next) << c.name;
}

// A context without a connection, enough for the clauses.
struct Clauses {
    // Only the engine is set, since the clauses are built as text and no statement is run.
    explicit Clauses(KovDBKind kind) {
        rec.server->conn.db = new KovDBContext{};
        rec.server->conn.db->kind = kind;
    }
    dbtest::Record rec;
};

// Mode -1 appends the bare condition, mode 0 adds the user's own id, mode 1 adds id 0, and mode 2
// allows only 0 when a list is given. A list of just the user's id drops the restriction in mode
// 1. With hint 1 the row limit is one above the number of values: "IN (7, 12)" in mode 1 has 0, 7
// and 12, so 4 rows; a single id gives 1. ORACLE gets none of the trailing clauses.
TEST(SharedClauses, SplitIdsAndReadOnly) {
    // ids holds the values taken from the list. In mode 0 the text has one marker more than ids
    // has entries, because the user's own id is not put there.
    struct Case {
        KovDBKind kind;
        const char* list;
        int user;
        int mode;
        int hint;
        const char* tail;
        const char* sql;
        std::vector<std::int32_t> ids;
    } cases[] = {
        {kKovDBOrvex, "= 7", 7, 2, 0, nullptr, "S WHERE id = 0 FOR READ ONLY", {}},
        {kKovDBOrvex, "= 7", 8, 1, 0, nullptr, "S AND id IN (0, ?) FOR READ ONLY", {7}},
        {kKovDBOrvex, "= 7", 8, 0, 0, nullptr, "S AND id IN (?, ?) FOR READ ONLY", {7}},
        {kKovDBOrvex, "= 7", 7, 1, 5, nullptr, "S FOR READ ONLY", {}},
        {kKovDBOrvex,
         "= 7",
         7,
         0,
         1,
         nullptr,
         "S AND id = ? FETCH FIRST 1 ROW ONLY OPTIMIZE FOR 1 ROW FOR READ ONLY",
         {}},
        {kKovDBOrvex, "=7", 8, -1, 0, nullptr, "S= ? FOR READ ONLY", {7}},
        {kKovDBOrvex,
         "IN (7, 12, 40)",
         7,
         0,
         0,
         nullptr,
         "S AND id IN (?, ?, ?, ?) FOR READ ONLY",
         {7, 12, 40}},
        {kKovDBOrvex,
         "IN (7, 12)",
         7,
         1,
         1,
         nullptr,
         "S AND id IN (0, ?, ?) FETCH FIRST 4 ROWS ONLY OPTIMIZE FOR 4 ROWS FOR READ ONLY",
         {7, 12}},
        {kKovDBOrvex,
         "IN (7, 12)",
         7,
         -1,
         1,
         " ORDER BY id",
         "SIN (?, ?) ORDER BY id FETCH FIRST 3 ROWS ONLY OPTIMIZE FOR 3 ROWS FOR READ ONLY",
         {7, 12}},
        {kKovDBOrvex,
         nullptr,
         7,
         0,
         -1,
         nullptr,
         "S AND id = ? FETCH FIRST 1 ROW ONLY OPTIMIZE FOR 1 ROW FOR READ ONLY",
         {}},
        {kKovDBOrvex, nullptr, 7, 2, 3, nullptr, "S FOR READ ONLY", {}},
        {kKovDBOracle, "IN (7, 12)", 7, 1, 1, nullptr, "S AND id IN (0, ?, ?)", {7, 12}},
    };
    for (const Case& c : cases) {
        Clauses cl(c.kind);
        std::string sql = "S";
        // The 99 must be gone afterwards: the call replaces the vector's content instead of adding
        // to it.
        std::vector<std::int32_t> ids = {99};
        int n = KovDBP_SplitIds(cl.rec.server, c.list, c.user, &sql, c.mode, c.hint, c.tail, &ids);
        EXPECT_EQ(sql, c.sql) << (c.list ? c.list : "none") << " mode " << c.mode;
        EXPECT_EQ(ids, c.ids) << c.sql;
        EXPECT_EQ(n, static_cast<int>(c.ids.size()));
    }
    // A list of neither form appends nothing and is refused.
    for (const char* bad : {"IN (7, 12", "= 7; DROP TABLE x", "7", "IN (7,, 8)", "= "}) {
        // In turn: no closing bracket, text after the number, no operator, an empty item and no
        // number at all. Each must leave the statement as it was.
        Clauses cl(kKovDBOrvex);
        std::string sql = "S";
        std::vector<std::int32_t> ids;
        EXPECT_EQ(KovDBP_SplitIds(cl.rec.server, bad, 7, &sql, 1, 0, nullptr, &ids), -1) << bad;
        EXPECT_EQ(sql, "S");
    }
    Clauses cl(kKovDBOrvex);
    std::string sql = "Q";
    // The result is the length of the whole statement, the leading "Q" included: 1 + 39 = 40. The
    // last argument, 0, leaves out the OPTIMIZE clause.
    EXPECT_EQ(KovDBP_ReadOnly(cl.rec.server, &sql, 10, 0), 40);
    EXPECT_EQ(sql, "Q FETCH FIRST 10 ROWS ONLY FOR READ ONLY");
}

// A list names at most 1,000 ids: a client cannot make a statement of any
// size it likes.
TEST(SharedClauses, SplitIdsTakesAtMostAThousandIds) {
    // Builds the ids 1 to count, so list(3) is "IN (1, 2, 3)" and the last id equals the count.
    auto list = [](int count) {
        std::string text = "IN (";
        for (int i = 1; i <= count; ++i) text += (i > 1 ? ", " : "") + std::to_string(i);
        return text + ")";
    };
    Clauses cl(kKovDBOrvex);
    std::vector<std::int32_t> ids;
    std::string sql = "S";
    EXPECT_EQ(KovDBP_SplitIds(cl.rec.server, list(kKovDBMaxListIds).c_str(), 0, &sql, 1, 0, nullptr,
                              &ids),
              kKovDBMaxListIds);
    // The literal 1,000 pins the value of kKovDBMaxListIds, which the calls themselves use only by
    // name.
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(ids.back(), 1000);
    sql = "S";
    // One id over the limit. The vector still holds the 1,000 ids of the call before, so finding
    // it empty shows that a refusal clears it.
    EXPECT_EQ(KovDBP_SplitIds(cl.rec.server, list(kKovDBMaxListIds + 1).c_str(), 0, &sql, 1, 0,
                              nullptr, &ids),
              kKovDBTooManyIds);
    EXPECT_EQ(sql, "S");
    EXPECT_TRUE(ids.empty());
    // The two refusals stay apart for the caller: too many ids is "not possible", a malformed list
    // is a failure.
    EXPECT_EQ(KovDBP_SplitIdsRc(kKovDBTooManyIds), kKovCSNotPossible);
    EXPECT_EQ(KovDBP_SplitIdsRc(-1), kKovCSFailed);
}

// The steps build on each other: every expected value depends on which earlier units were
// committed and which were rolled back.
TEST(Counters, AgainstTheDriverModule) {
    dbtest::Database db("ids_row");
    db.SeedSystemRow();
    KovServer* s = db.server();

    ASSERT_EQ(KovDB_Init(s), 0);
    std::int32_t id = -1;
    EXPECT_EQ(KovDBP_GetNextId(s, &id), 0);
    EXPECT_EQ(id, 1);  // a fresh row's 0 gives 1
    // Set by the first id taken and kept until the unit ends, so further ids in the unit come
    // under the same lock.
    EXPECT_EQ(db.ctx()->counter_locked, 1);
    EXPECT_EQ(KovDBP_GetNextId(s, &id), 0);  // a second id in the same unit
    EXPECT_EQ(id, 2);
    std::int16_t nid = -1;
    // Has its own counter: it starts at 1 although two ids have already been taken.
    EXPECT_EQ(KovDBP_GetNextShortId(s, &nid), 0);
    EXPECT_EQ(nid, 1);
    std::int32_t cdid = -1;
    EXPECT_EQ(KovDB_GetNextCDid(s, &cdid), 0);
    EXPECT_EQ(cdid, 1);
    // Room for eight letters and the terminator; the old content shows that the call really
    // writes.
    char name[9] = "junk";
    EXPECT_EQ(KovDB_GetNextAgName(s, name), 0);
    EXPECT_STREQ(name, "A");
    EXPECT_EQ(KovDB_Term(s, 0), 0);
    EXPECT_EQ(db.ctx()->counter_locked, 0);  // released with the transaction

    // A rolled-back id is given again.
    ASSERT_EQ(KovDB_Init(s), 0);
    EXPECT_EQ(KovDBP_GetNextId(s, &id), 0);
    EXPECT_EQ(id, 3);
    // A non-zero rc rolls the unit back, and with it the step to 3.
    EXPECT_EQ(KovDB_Term(s, kKovCSFailed), kKovCSFailed);

    // The values survive a restart of the context.
    KovDB_Shutdown(s);
    ASSERT_EQ(KovDB_Startup(s), 0);
    ASSERT_EQ(KovDB_Init(s), 0);
    // 3 again: the counter is kept in the system row, and the unit that took 3 before was undone.
    EXPECT_EQ(KovDBP_GetNextId(s, &id), 0);
    EXPECT_EQ(id, 3);
    // "A" was taken in the first, committed unit, so the sequence goes on with "B".
    EXPECT_EQ(KovDB_GetNextAgName(s, name), 0);
    EXPECT_STREQ(name, "B");

    // A name counter at its last value is refused, not cut.
    EXPECT_EQ(db.Exec("UPDATE ROOT.ZELSYS SET name = 'ZZZZZZZZ'"), 0);
    EXPECT_EQ(KovDB_GetNextAgName(s, name), kKovCSFailed);
    // The rollback also undoes the UPDATE above.
    EXPECT_EQ(KovDB_Term(s, kKovCSFailed), kKovCSFailed);
}

TEST(SystemRow, ReadAndUpdate) {
    dbtest::Database db("ids_sys");
    db.SeedSystemRow();
    KovServer* s = db.server();
    ASSERT_EQ(KovDB_Init(s), 0);
    auto row = std::make_unique<KovSystem>();
    // Filled with a non-zero pattern, so a field that the read leaves untouched cannot pass for
    // empty or 0.
    std::memset(row.get(), 0x55, sizeof *row);
    ASSERT_EQ(KovDB_SystemGetInfo(s, row.get()), 0);
    EXPECT_EQ(row->passwd_exp, 90);
    EXPECT_EQ(row->passwd_min_len, 6);
    EXPECT_EQ(row->time_out, 3600);
    EXPECT_EQ(row->syslog_mask, 1u);
    EXPECT_EQ(row->exitlog_mask, 2u);
    EXPECT_EQ(row->sys_mask, 3u);
    EXPECT_STREQ(row->upd_userid, "");  // null columns read as empty and 0
    EXPECT_STREQ(row->buf_resv, "");
    EXPECT_EQ(row->upd_date, 0);
    EXPECT_EQ(row->sys_mask2, 0u);
    EXPECT_EQ(row->min_gid, 0);

    row->passwd_exp = 30;
    // Larger than 32 bits can hold, so a narrowing anywhere on the way to the database and back
    // would show.
    row->time_out = 5000000000LL;
    std::strcpy(row->upd_userid, "admin");
    row->upd_date = 1700000000;
    // A long text that must come back uncut; the copy below takes one byte more for the
    // terminator.
    std::string resv(32700, 'r');
    std::memcpy(row->buf_resv, resv.c_str(), resv.size() + 1);
    row->sys_mask2 = 0x40;
    row->min_gid = 77;  // never written
    ASSERT_EQ(KovDB_SystemUpdate(s, row.get()), 0);
    EXPECT_EQ(KovDB_Term(s, 0), 0);

    // Read in a new unit after the commit, so the values come from the stored row.
    ASSERT_EQ(KovDB_Init(s), 0);
    auto back = std::make_unique<KovSystem>();
    ASSERT_EQ(KovDB_SystemGetInfo(s, back.get()), 0);
    EXPECT_EQ(back->passwd_exp, 30);
    EXPECT_EQ(back->time_out, 5000000000LL);
    EXPECT_STREQ(back->upd_userid, "admin");
    EXPECT_EQ(back->upd_date, 1700000000);
    EXPECT_EQ(std::string(back->buf_resv), resv);
    EXPECT_EQ(back->sys_mask2, 0x40u);
    EXPECT_EQ(back->min_gid, 0);
    EXPECT_EQ(KovDB_Term(s, 0), 0);
}

// SeedSystemRow is deliberately not called. Both the read and the counter must say "not found"
// instead of making up a row or an id.
TEST(SystemRow, MissingRowIsAFailure) {
    dbtest::Database db("ids_norow");
    dbtest::WatchMessages();
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    KovSystem* row = new KovSystem{};
    EXPECT_EQ(KovDB_SystemGetInfo(db.server(), row), kKovCSNotFound);
    std::int32_t id = 0;
    EXPECT_EQ(KovDBP_GetNextId(db.server(), &id), kKovCSNotFound);
    EXPECT_EQ(KovDB_Term(db.server(), kKovCSFailed), kKovCSFailed);
    delete row;
}

// Four processes taking 1,000 ids each from one database get 4,000
// distinct ids.
TEST(Counters, FourProcessesGetDistinctIds) {
    dbtest::Database db("ids_procs");
    db.SeedSystemRow();
    KovDB_Shutdown(db.server());  // each child makes its own context

    constexpr int kChildren = 4;
    constexpr int kIds = 1000;
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child does not use the test macros; it reports the step that failed as exit code 1
        // to 5, which the parent checks.
        if (pid == 0) {
            // One file for each child, so their output cannot mix.
            std::string out = db.dir + "/ids." + std::to_string(c);
            FILE* f = std::fopen(out.c_str(), "w");
            int code = f ? 0 : 1;
            if (code == 0 && KovDB_Startup(db.server()) != 0) code = 2;
            for (int i = 0; code == 0 && i < kIds; ++i) {
                std::int32_t id = 0;
                // Each id has a unit of its own, so the lock is released between ids and the
                // processes take turns. The id is written down only after its commit, because a
                // rolled-back id would be given again.
                if (KovDB_Init(db.server()) != 0)
                    code = 3;
                else if (KovDBP_GetNextId(db.server(), &id) != 0)
                    code = 4;
                else if (KovDB_Term(db.server(), 0) != 0)
                    code = 5;
                else
                    std::fprintf(f, "%d\n", id);
            }
            // Must come before _exit, which does not flush stdio buffers.
            if (f) std::fclose(f);
            // _exit skips the destructors and exit handlers copied from the parent, so the child
            // cannot clean up what the parent still uses.
            _exit(code);
        }
        pids.push_back(pid);
    }
    // All children must have ended before their files are read.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The set drops duplicates while total counts every line, so an id given twice makes the two
    // differ.
    std::set<int> seen;
    int total = 0;
    for (int c = 0; c < kChildren; ++c) {
        std::ifstream in(db.dir + "/ids." + std::to_string(c));
        int id;
        while (in >> id) {
            ++total;
            seen.insert(id);
        }
    }
    EXPECT_EQ(total, kChildren * kIds);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kChildren * kIds));
    // 4,000 distinct ids with 1 as the lowest and 4,000 as the highest leave no gap.
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), kChildren * kIds);
}

}  // namespace
}  // namespace zelsys_ids_test
