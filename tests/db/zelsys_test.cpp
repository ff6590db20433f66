// The database context against the driver module: units of work opening
// and closing the connection once, a forked child's own connection, the
// cancel protocol, cursors of a held connection, statistics.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"

namespace zelsys_test {

namespace {

// Counting wrappers around the driver's connect and disconnect.
ZelSQLConnectFn g_connect = nullptr;
ZelSQLDisconnectFn g_disconnect = nullptr;
int g_connects = 0;
int g_disconnects = 0;

ZelSQLRETURN CountConnect(ZelSQLHDBC dbc, ZelSQLCHAR* a, ZelSQLSMALLINT b, ZelSQLCHAR* c,
                          ZelSQLSMALLINT d, ZelSQLCHAR* e, ZelSQLSMALLINT f) {
    ++g_connects;
    return g_connect(dbc, a, b, c, d, e, f);
}
ZelSQLRETURN CountDisconnect(ZelSQLHDBC dbc) {
    ++g_disconnects;
    return g_disconnect(dbc);
}

TEST(DbContext, NestedUnitsConnectAndDisconnectOnce) {
    dbtest::Database db("ctx_nested");
    KovDBContext* ctx = db.ctx();
    g_connect = ctx->funcs.ZelSQLConnect;
    g_disconnect = ctx->funcs.ZelSQLDisconnect;
    ctx->funcs.ZelSQLConnect = CountConnect;
    ctx->funcs.ZelSQLDisconnect = CountDisconnect;
    g_connects = g_disconnects = 0;

    ASSERT_EQ(KovDB_Init(db.server()), 0);
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    EXPECT_EQ(ctx->refs, 3);
    EXPECT_STRNE(ctx->version, "UNKNOWN");
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
    EXPECT_EQ(KovDB_Term(db.server(), kKovCSExists),
              kKovCSExists);  // rolled back, the caller's rc returned
    EXPECT_NE(ctx->hdbc, nullptr);
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
    EXPECT_EQ(g_connects, 1);
    EXPECT_EQ(g_disconnects, 1);
    EXPECT_EQ(ctx->refs, 0);
    EXPECT_EQ(ctx->hdbc, nullptr);
    EXPECT_EQ(ctx->henv, nullptr);
    EXPECT_NE(ctx->mutex, nullptr);  // lives as long as the context

    // A unit of work that rolls back leaves nothing behind.
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    EXPECT_EQ(db.Exec("INSERT INTO ROOT.ZELSYS (id, name) VALUES (1, 'x')"), 0);
    EXPECT_EQ(KovDB_Term(db.server(), kKovCSFailed), kKovCSFailed);
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    EXPECT_EQ(db.Exec("DELETE FROM ROOT.ZELSYS"), 100);  // no row to delete
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
    EXPECT_EQ(g_connects, 3);
    EXPECT_EQ(g_disconnects, 3);
}

TEST(DbContext, ForkedChildOpensItsOwnConnection) {
    dbtest::Database db("ctx_fork");
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    ZelSQLHDBC parent = db.ctx()->hdbc;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The copied count says 1, but the handles are the parent's.
        KovDBContext* ctx = db.ctx();
        int code = 0;
        if (KovDB_Init(db.server()) != 0)
            code = 1;
        else if (ctx->hdbc == parent || ctx->refs != 1 || !ctx->inherited)
            code = 2;
        else if (db.Exec("INSERT INTO ROOT.ZELSYS (id, name) VALUES (7, 'c')") != 0)
            code = 3;
        else if (KovDB_Term(db.server(), 0) != 0)
            code = 4;
        else if (ctx->hdbc != nullptr)
            code = 5;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's connection is untouched and sees the child's row.
    EXPECT_EQ(db.ctx()->hdbc, parent);
    EXPECT_EQ(db.Exec("DELETE FROM ROOT.ZELSYS WHERE id = 7"), 0);
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
}

TEST(DbContext, CancelEndsALongStatementWithOne) {
    dbtest::Database db("ctx_cancel");
    dbtest::WatchMessages();
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    KovDBContext* ctx = db.ctx();
    auto raw = std::make_unique<dbtest::RawStmt>(ctx->funcs, ctx->hdbc);
    ASSERT_TRUE(*raw);
    ZelSQLHSTMT s = raw->get();

    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        KovDB_Cancel(db.server(), 1);
    });
    ASSERT_EQ(KovDBP_BeginStatement(db.server(), s), 0);
    int rc = raw->ExecDirect(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT COUNT(*) FROM n");
    KovDBP_EndStatement(db.server());
    canceller.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(KovDBP_ErrorCheck(db.server(), nullptr, nullptr, s, rc, 6, 0, __LINE__, "t.cpp"), 1);
    EXPECT_TRUE(dbtest::Messages().empty());
    EXPECT_EQ(ZelDBP_IsCancelled(db.server()), 1);

    // A cancel that is still pending stops the next statement before it runs.
    EXPECT_EQ(KovDBP_BeginStatement(db.server(), s), 1);
    EXPECT_EQ(ctx->running, nullptr);
    KovDB_Cancel(db.server(), 0);
    EXPECT_EQ(ZelDBP_IsCancelled(db.server()), 0);
    EXPECT_EQ(KovDBP_BeginStatement(db.server(), s), 0);
    KovDBP_EndStatement(db.server());
    raw.reset();
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
}

TEST(DbContext, HeldConnectionFreesCursorsAfterEachRequest) {
    dbtest::Database db("ctx_held");
    KovDBContext* ctx = db.ctx();
    db.server()->conn.flags1 |= kKovCF1DbHeld;
    ASSERT_EQ(KovDB_Init(db.server()), 0);  // the server's own hold
    ASSERT_EQ(KovDB_Init(db.server()), 0);  // one request
    KovDBStmt open(db.server(), "t", "t");
    ASSERT_EQ(open.Alloc(), 0);
    ctx->cursors[3].stmt = std::move(open);
    ctx->cursors[3].state = 2;
    ctx->cursors[3].rows = 9;
    static constexpr KovDBColumn kOne[] = {{"id", kKovDBInt, 0, 0}};
    ASSERT_EQ(ctx->cursors[3].row.Make(kOne, 64), 0);
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
    EXPECT_FALSE(ctx->cursors[3].stmt.is_open());
    EXPECT_FALSE(ctx->cursors[3].row.made());
    EXPECT_EQ(ctx->cursors[3].state, 0);
    EXPECT_EQ(ctx->refs, 1);
    EXPECT_NE(ctx->hdbc, nullptr);  // still connected
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
    EXPECT_EQ(ctx->hdbc, nullptr);
}

TEST(DbContext, StatisticsAndVersion) {
    dbtest::Database db("ctx_stats");
    dbtest::WatchMessages();
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    EXPECT_EQ(KovDBP_Runstats(db.server(), nullptr, "ZELSYS"), 0);
    EXPECT_TRUE(dbtest::Messages().empty());
    EXPECT_EQ(KovDBP_Runstats(db.server(), nullptr, "NO_SUCH_TABLE"), kKovCSFailed);
    auto posted = dbtest::Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 13);
    EXPECT_EQ(posted[0].values[0], "RUNSTATS ON TABLE ROOT.NO_SUCH_TABLE");
    EXPECT_EQ(posted[0].values[1], "Not Defined");
    char version[33];
    EXPECT_EQ(KovDB_GetDBMSVersion(db.server(), version), 0);
    EXPECT_STRNE(version, "UNKNOWN");
    EXPECT_EQ(KovDB_Term(db.server(), 0), 0);
}

// A read-only unit reads as an ordinary one; whatever would write in it,
// in a unit nested inside it too, fails with 6 and changes nothing; the
// units after it write as before; and inside an ordinary unit it reads
// that unit's own change.
TEST(DbContext, ReadOnlyUnitReadsAndRefusesWrites) {
    dbtest::Database db("ctx_read_only");
    db.SeedSystemRow();
    KovServer* s = db.server();
    KovDBContext* ctx = db.ctx();
    auto row = std::make_unique<KovSystem>();
    const auto stored = [&] {
        auto read = std::make_unique<KovSystem>();
        const int rc =
            db.Unit([&](KovServer* srv) { return KovDB_SystemGetInfo(srv, read.get()); });
        return rc == 0 ? read->passwd_exp : -1;
    };

    ASSERT_EQ(KovDB_InitRead(s), 0);
    EXPECT_EQ(KovDB_SystemGetInfo(s, row.get()), 0);
    EXPECT_EQ(row->passwd_exp, 90);
    EXPECT_EQ(KovDB_TermRead(s, 0), 0);
    EXPECT_EQ(ctx->read_only, 0);
    EXPECT_EQ(ctx->refs, 0);

    dbtest::WatchMessages();
    row->passwd_exp = 45;
    ASSERT_EQ(KovDB_InitRead(s), 0);
    EXPECT_EQ(KovDB_SystemUpdate(s, row.get()), kKovCSFailed);
    ASSERT_EQ(KovDB_Init(s), 0);  // nested: read-only as well
    EXPECT_EQ(KovDB_SystemUpdate(s, row.get()), kKovCSFailed);
    EXPECT_EQ(KovDB_Term(s, kKovCSFailed), kKovCSFailed);
    EXPECT_EQ(KovDB_TermRead(s, kKovCSFailed), kKovCSFailed);
    EXPECT_EQ(dbtest::Messages().size(), 2u);  // each refusal is reported
    EXPECT_EQ(stored(), 90);

    // An ordinary unit writes as before.
    EXPECT_EQ(db.Unit([&](KovServer* srv) { return KovDB_SystemUpdate(srv, row.get()); }), 0);
    EXPECT_EQ(stored(), 45);

    // Inside an ordinary unit the read sees the unit's change; its end
    // commits, as the end of any nested unit does.
    row->passwd_exp = 30;
    ASSERT_EQ(KovDB_Init(s), 0);
    ASSERT_EQ(KovDB_SystemUpdate(s, row.get()), 0);
    auto inner = std::make_unique<KovSystem>();
    ASSERT_EQ(KovDB_InitRead(s), 0);
    EXPECT_EQ(KovDB_SystemGetInfo(s, inner.get()), 0);
    EXPECT_EQ(KovDB_TermRead(s, 0), 0);
    EXPECT_EQ(inner->passwd_exp, 30);
    EXPECT_EQ(KovDB_Term(s, 0), 0);
    EXPECT_EQ(stored(), 30);
}

TEST(DbContext, NoContextNoUnitOfWork) {
    dbtest::Record rec;
    EXPECT_EQ(KovDB_Init(rec.server), kKovCSFailed);
    EXPECT_EQ(KovDB_Term(rec.server, 0), 0);
    KovDB_Cancel(rec.server, 1);  // nothing to cancel, nothing breaks
    EXPECT_EQ(ZelDBP_IsCancelled(rec.server), 0);
}

}  // namespace
}  // namespace zelsys_test
