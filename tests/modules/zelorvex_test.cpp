// Conformance of the database driver module, used only through its call
// table as the database core uses it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/zeldbms.h"
#include "tests/modules/zelorvex_testutil.h"

namespace zelorvex_test {

namespace {

using namespace orvex_test;

TEST(OrvexLoad, TableIsCompleteAndVersionIsEight) {
    auto& f = Funcs();
    auto* slots = reinterpret_cast<void**>(&f);
    for (size_t i = 0; i < sizeof(KovDBMSFuncs) / sizeof(void*); ++i)
        EXPECT_NE(slots[i], nullptr) << i;
    EXPECT_EQ(sizeof(KovDBMSFuncs) / sizeof(void*), 38u);
    EXPECT_EQ(f.KovDBMS_Version(), 8);
    void* lib = dlopen(ZEL_BUILD_TREE "/bin/exits/zelorvex.so", RTLD_NOW | RTLD_NOLOAD);
    for (const char* name : {"KovDBMS_Cancel", "KovDBMS_DatabaseTableRunstat", "ZelSQLTransact",
                             "ZelSQLGetDiagRec", "KovDBMS_Import"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    int32_t cp = 0;
    EXPECT_EQ(f.KovDBMS_GetCodePage(nullptr, &cp), 0);
    EXPECT_EQ(f.KovDBMS_DatabaseBackup(nullptr, "x", "y"), -1);
}

TEST(OrvexTypes, EveryPairRoundTrips) {
    Db db("types");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.T (c VARCHAR(20), l LONG VARCHAR, s SMALLINT, i INTEGER, "
                      "b BIGINT, d DOUBLE, f CHAR(1) FOR BIT DATA, v VARCHAR(8) FOR BIT DATA, "
                      "p BLOB(1M))"),
              0);
    std::string longtext(32700, 'x');
    longtext[100] = 'y';
    std::string picture(1 << 20, '\0');
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
    struct Row {
        const char* c;
        int16_t s;
        int32_t i;
        int64_t b;
        double d;
        char flag;
        bool nulls;
    } rows[] = {{"hello", -5, 70000, 1LL << 40, 2.5, 'A', false},
                {"", 32767, -1, -(1LL << 62), -1e300, '\0', false},
                {"x", 0, 0, 0, 0, 'Z', true}};
    ZelSQLHSTMT ins = db.Stmt();
    ASSERT_EQ(f.ZelSQLPrepare(ins, U("INSERT INTO ROOT.T VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                              ZEL_SQL_NTS),
              0);
    char cbuf[32];
    int16_t s;
    int32_t i;
    int64_t b;
    double d;
    char flag;
    char vbin[8] = {1, 0, 2, 0, 3, 0, 0, 9};
    ZelSQLLEN ind[9];
    f.ZelSQLBindParameter(ins, 1, 1, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 20, 0, cbuf, 0, &ind[0]);
    f.ZelSQLBindParameter(ins, 2, 1, ZEL_SQL_C_CHAR, ZEL_SQL_LONGVARCHAR, 32700, 0, longtext.data(),
                          0, &ind[1]);
    f.ZelSQLBindParameter(ins, 3, 1, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, 0, &s, 0, &ind[2]);
    f.ZelSQLBindParameter(ins, 4, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &i, 0, &ind[3]);
    f.ZelSQLBindParameter(ins, 5, 1, ZEL_SQL_C_SBIGINT, ZEL_SQL_BIGINT, 0, 0, &b, 0, &ind[4]);
    f.ZelSQLBindParameter(ins, 6, 1, ZEL_SQL_C_DOUBLE, ZEL_SQL_DOUBLE, 0, 0, &d, 0, &ind[5]);
    f.ZelSQLBindParameter(ins, 7, 1, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, 0, &flag, 1, &ind[6]);
    f.ZelSQLBindParameter(ins, 8, 1, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 8, 0, vbin, 8, &ind[7]);
    f.ZelSQLBindParameter(ins, 9, 1, ZEL_SQL_C_BINARY, ZEL_SQL_BLOB, picture.size(), 0,
                          picture.data(), static_cast<ZelSQLLEN>(picture.size()), &ind[8]);
    // The buffers are read at each execute, not at bind time.
    for (const Row& r : rows) {
        snprintf(cbuf, sizeof cbuf, "%s", r.c);
        s = r.s, i = r.i, b = r.b, d = r.d, flag = r.flag;
        ind[0] = ZEL_SQL_NTS;
        ind[1] = r.nulls ? ZEL_SQL_NULL_DATA : ZEL_SQL_NTS;
        for (int k = 2; k < 6; ++k) ind[k] = r.nulls ? ZEL_SQL_NULL_DATA : 0;
        ind[6] = 1;
        ind[7] = 8;
        ind[8] = r.nulls ? ZEL_SQL_NULL_DATA : static_cast<ZelSQLLEN>(picture.size());
        ASSERT_EQ(f.ZelSQLExecute(ins), 0) << Db::State(ins);
    }
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, ins);

    ZelSQLHSTMT q = db.Stmt();
    ASSERT_EQ(f.ZelSQLExecDirect(
                  q, U("SELECT c, l, s, i, b, d, f, v, p FROM ROOT.T ORDER BY c FOR READ ONLY"),
                  ZEL_SQL_NTS),
              0);
    std::string lout(32701, '\0');
    std::string pout(picture.size(), '\0');
    char vout[8];
    f.ZelSQLBindCol(q, 1, ZEL_SQL_C_CHAR, cbuf, 21, &ind[0]);
    f.ZelSQLBindCol(q, 2, ZEL_SQL_C_CHAR, lout.data(), 32701, &ind[1]);
    f.ZelSQLBindCol(q, 3, ZEL_SQL_C_SHORT, &s, 2, &ind[2]);
    f.ZelSQLBindCol(q, 4, ZEL_SQL_C_LONG, &i, 4, &ind[3]);
    f.ZelSQLBindCol(q, 5, ZEL_SQL_C_SBIGINT, &b, 8, &ind[4]);
    f.ZelSQLBindCol(q, 6, ZEL_SQL_C_DOUBLE, &d, 8, &ind[5]);
    f.ZelSQLBindCol(q, 7, ZEL_SQL_C_BINARY, &flag, 1, &ind[6]);
    f.ZelSQLBindCol(q, 8, ZEL_SQL_C_BINARY, vout, 8, &ind[7]);
    f.ZelSQLBindCol(q, 9, ZEL_SQL_C_BINARY, pout.data(), static_cast<ZelSQLLEN>(pout.size()),
                    &ind[8]);
    const Row* order[] = {&rows[1], &rows[0], &rows[2]};
    for (const Row* r : order) {
        // Data that fits never gives "success with information".
        ASSERT_EQ(f.ZelSQLFetch(q), 0) << Db::State(q);
        EXPECT_STREQ(cbuf, r->c);
        EXPECT_EQ(flag, r->flag);
        EXPECT_EQ(ind[6], 1);
        EXPECT_EQ(0, memcmp(vout, vbin, 8));
        if (r->nulls) {
            for (int k : {1, 2, 3, 4, 5, 8}) EXPECT_EQ(ind[k], ZEL_SQL_NULL_DATA) << k;
            continue;
        }
        EXPECT_EQ(ind[1], 32700);
        EXPECT_EQ(lout.substr(0, 32700), longtext);
        EXPECT_EQ(s, r->s);
        EXPECT_EQ(i, r->i);
        EXPECT_EQ(b, r->b);
        EXPECT_EQ(d, r->d);
        EXPECT_EQ(ind[8], static_cast<ZelSQLLEN>(picture.size()));
        EXPECT_TRUE(pout == picture);
    }
    EXPECT_EQ(f.ZelSQLFetch(q), 100);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, q);
    // A one-byte binary value compares equal to a letter and to its hex form.
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.T WHERE f = 'A'"), 1);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.T WHERE f = x'41'"), 1);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.T WHERE f = x'00'"), 1);
    // Trailing blanks do not count in text comparisons; LIKE sees case.
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.T WHERE c = 'hello   '"), 1);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.T WHERE c LIKE 'HEL%'"), 0);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.T WHERE c LIKE 'hel%'"), 1);
}

// A one-byte binary parameter is stored as the one character it holds, so
// that a statement comparing it with a letter finds it; read back, it is
// the byte again, 0x00 included.
TEST(OrvexTypes, BoundOneByteBinaryEqualsItsLetter) {
    Db db("b1letter");
    auto& f = Funcs();
    ZelSQLHSTMT ins = db.Stmt();
    ASSERT_EQ(
        f.ZelSQLPrepare(ins, U("INSERT INTO ROOT.ZELRDSET VALUES (?, 1, 0, 8, ?)"), ZEL_SQL_NTS),
        0);
    int32_t dis = 0;
    char state = 0;
    ZelSQLLEN ind[2] = {0, 1};
    f.ZelSQLBindParameter(ins, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &dis, 0, &ind[0]);
    f.ZelSQLBindParameter(ins, 2, 1, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, 0, &state, 1, &ind[1]);
    for (const char value : {'E', 'D', '\0'}) {
        ++dis;
        state = value;
        ASSERT_EQ(f.ZelSQLExecute(ins), 0) << Db::State(ins);
    }
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, ins);
    EXPECT_EQ(db.Scalar("SELECT dis_id FROM ROOT.ZELRDSET WHERE state = 'E'"), 1);
    EXPECT_EQ(db.Scalar("SELECT dis_id FROM ROOT.ZELRDSET WHERE state = 'D'"), 2);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.ZELRDSET WHERE state = 'E' AND exetime < 5"), 1);
    // Outside readers of the file see the letter.
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.ZELRDSET WHERE typeof(state) = 'text'"), 3);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.ZELRDSET WHERE hex(state) = '00'"), 1);

    ZelSQLHSTMT q = db.Stmt();
    ASSERT_EQ(
        f.ZelSQLExecDirect(q, U("SELECT state FROM ROOT.ZELRDSET ORDER BY dis_id"), ZEL_SQL_NTS),
        0);
    char out = 'x';
    ZelSQLLEN len = 0;
    f.ZelSQLBindCol(q, 1, ZEL_SQL_C_BINARY, &out, 1, &len);
    for (const char value : {'E', 'D', '\0'}) {
        ASSERT_EQ(f.ZelSQLFetch(q), 0) << Db::State(q);
        EXPECT_EQ(out, value);
        EXPECT_EQ(len, 1);
    }
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, q);
}

TEST(OrvexTypes, TruncationIsReportedAsInformation) {
    Db db("trunc");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.ZELPRT VALUES (1, 'abcdefgh', NULL, 'q', 'P', 'u', 5)"), 0);
    ZelSQLHSTMT q = db.Stmt();
    ASSERT_EQ(f.ZelSQLExecDirect(q, U("SELECT name FROM ROOT.ZELPRT"), ZEL_SQL_NTS), 0);
    char buf[4];
    ZelSQLLEN ind;
    f.ZelSQLBindCol(q, 1, ZEL_SQL_C_CHAR, buf, 4, &ind);
    EXPECT_EQ(f.ZelSQLFetch(q), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(ind, 8);
    EXPECT_EQ(Db::State(q), "01004");
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, q);
}

TEST(OrvexErrors, EachClassHasItsState) {
    Db db("errors");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.ZELUSER (uid, userid) VALUES (1, 'a')"), 0);
    EXPECT_EQ(db.Exec("INSERT INTO ROOT.ZELUSER (uid, userid) VALUES (1, 'b')"), -1);
    EXPECT_EQ(db.last_state, "23505");
    ASSERT_EQ(db.Exec("CREATE INDEX ROOT.IX1 ON ROOT.ZELUSER (userid)"), 0);
    EXPECT_EQ(db.Exec("CREATE INDEX ROOT.IX1 ON ROOT.ZELUSER (userid)"), -1);
    EXPECT_EQ(db.last_state, "42S11");
    EXPECT_EQ(db.Exec("DROP INDEX ROOT.NOPE"), -1);
    EXPECT_EQ(db.last_state, "42S12");
    EXPECT_EQ(db.Exec("SELECT * FROM ROOT.NOTABLE"), -1);
    EXPECT_EQ(db.last_state, "42S02");
    EXPECT_EQ(db.Exec("SELECT 1 FROM ROOT.ZELSYS; DELETE FROM ROOT.ZELUSER"), -1);
    EXPECT_EQ(db.last_state, "42601");
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.ZELUSER"), 1);
    // A searched change that matches nothing answers "no data".
    EXPECT_EQ(db.Exec("UPDATE ROOT.ZELUSER SET userid = 'c' WHERE uid = 99"), 100);
    EXPECT_EQ(db.Exec("DELETE FROM ROOT.ZELUSER WHERE uid = 99"), 100);
    // Literals are never rewritten.
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.ZELUSER (uid, userid) VALUES (2, 'x FOR UPDATE; ROOT.y')"),
              0);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.ZELUSER WHERE userid = 'x FOR UPDATE; ROOT.y'"),
              1);
    // Handles of another kind or freed ones are invalid.
    EXPECT_EQ(f.ZelSQLFetch(db.dbc), ZEL_SQL_INVALID_HANDLE);
    EXPECT_EQ(f.ZelSQLFetch(nullptr), ZEL_SQL_INVALID_HANDLE);
    ZelSQLHSTMT s = db.Stmt();
    EXPECT_EQ(f.ZelSQLFetch(s), -1);
    EXPECT_EQ(Db::State(s), "24000");
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
}

TEST(OrvexErrors, LockTimeoutAndCancel) {
    Db a("locks");
    Db b(a);
    auto& f = Funcs();
    ASSERT_EQ(a.Exec("INSERT INTO ROOT.ZELSYS (id, name) VALUES (0, '')"), 0);
    ASSERT_EQ(a.Commit(), 0);
    ASSERT_EQ(a.Exec("UPDATE ROOT.ZELSYS SET id = 1"), 0);  // holds the write lock
    ZelSQLHSTMT s = b.Stmt();
    f.ZelSQLSetStmtAttr(s, ZEL_SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<void*>(1), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.ZelSQLExecDirect(s, U("UPDATE ROOT.ZELSYS SET id = 2"), ZEL_SQL_NTS), -1);
    EXPECT_EQ(Db::State(s), "40001");
    // A lock wait is stopped by a cancel from another thread.
    f.ZelSQLSetStmtAttr(s, ZEL_SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<void*>(0), 0);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f.ZelSQLCancel(s);
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.ZelSQLExecDirect(s, U("UPDATE ROOT.ZELSYS SET id = 3"), ZEL_SQL_NTS), -1);
    canceller.join();
    EXPECT_EQ(Db::State(s), "57014");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    // A running statement is stopped too.
    ZelSQLHSTMT r = a.Stmt();
    std::thread c2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f.ZelSQLCancel(r);
    });
    EXPECT_EQ(
        f.ZelSQLExecDirect(r,
                           U("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                             "SELECT COUNT(*) FROM n"),
                           ZEL_SQL_NTS),
        -1);
    c2.join();
    EXPECT_EQ(Db::State(r), "57014");
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, r);
}

TEST(OrvexErrors, UnitsOnOneConnectionEndAsAsked) {
    Db a("units");
    Db b(a);
    auto& f = Funcs();
    // Each unit begins anew on the same connection; the even ones are
    // committed, the odd ones rolled back.
    for (int uid = 1; uid <= 6; ++uid) {
        const std::string sql = "INSERT INTO ROOT.ZELUSER (uid, userid) VALUES (" +
                                std::to_string(uid) + ", 'u" + std::to_string(uid) + "')";
        ASSERT_EQ(a.Exec(sql.c_str()), 0);
        ASSERT_EQ(f.ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, a.dbc,
                                  uid % 2 == 0 ? ZEL_SQL_COMMIT : ZEL_SQL_ROLLBACK),
                  0);
    }
    EXPECT_EQ(b.Scalar("SELECT SUM(uid) FROM ROOT.ZELUSER"), 2 + 4 + 6);
    EXPECT_EQ(a.Scalar("SELECT COUNT(*) FROM ROOT.ZELUSER"), 3);
}

// Access mode read-only: a query outside a transaction begins none, so
// each query sees what was committed before it (an ordinary unit keeps the
// snapshot of its first read until it ends); a query inside an open
// transaction reads in it; every statement that would write is refused
// with 25006 and changes nothing; read-write again writes as before.
TEST(OrvexAccessMode, ReadOnlyQueriesTakeNoTransactionAndWritesAreRefused) {
    Db a("access");
    Db b(a);
    auto& f = Funcs();
    ASSERT_EQ(b.Exec("INSERT INTO ROOT.ZELSYS (id, name) VALUES (1, '')"), 0);
    ASSERT_EQ(b.Commit(), 0);
    const auto mode = [&](intptr_t m) {
        return f.ZelSQLSetConnectAttr(a.dbc, ZEL_SQL_ATTR_ACCESS_MODE, reinterpret_cast<void*>(m),
                                      0);
    };
    const auto bump = [&](int to) {
        const std::string sql = "UPDATE ROOT.ZELSYS SET id = " + std::to_string(to);
        return b.Exec(sql.c_str()) == 0 && b.Commit() == 0;
    };

    // Ordinary: the first read's snapshot holds until the unit ends.
    EXPECT_EQ(a.Scalar("SELECT id FROM ROOT.ZELSYS"), 1);
    ASSERT_TRUE(bump(2));
    EXPECT_EQ(a.Scalar("SELECT id FROM ROOT.ZELSYS"), 1);
    ASSERT_EQ(a.Commit(), 0);

    // Read-only: every query reads what is committed when it runs.
    ASSERT_EQ(mode(ZEL_SQL_MODE_READ_ONLY), 0);
    EXPECT_EQ(a.Scalar("SELECT id FROM ROOT.ZELSYS"), 2);
    ASSERT_TRUE(bump(3));
    EXPECT_EQ(a.Scalar("SELECT id FROM ROOT.ZELSYS"), 3);

    // Nothing that writes passes, and nothing is written.
    for (const char* sql :
         {"UPDATE ROOT.ZELSYS SET id = 9", "DELETE FROM ROOT.ZELSYS",
          "INSERT INTO ROOT.ZELSYS (id, name) VALUES (9, 'x')",
          "SELECT id FROM ROOT.ZELSYS FOR UPDATE OF id", "CREATE TABLE ROOT.ZELRO (a INTEGER)"}) {
        EXPECT_EQ(a.Exec(sql), -1) << sql;
        EXPECT_EQ(a.last_state, "25006") << sql;
    }
    EXPECT_EQ(a.Commit(), 0);
    EXPECT_EQ(b.Scalar("SELECT COUNT(*) FROM ROOT.ZELSYS WHERE id = 3"), 1);
    EXPECT_EQ(b.Scalar("SELECT COUNT(*) FROM ROOT.ZELSYS"), 1);
    ASSERT_EQ(b.Commit(), 0);

    // Read-write again: the unit writes and sees its own change; and a
    // read-only query inside that open transaction reads it too.
    ASSERT_EQ(mode(ZEL_SQL_MODE_READ_WRITE), 0);
    ASSERT_EQ(a.Exec("UPDATE ROOT.ZELSYS SET id = 4"), 0);
    ASSERT_EQ(mode(ZEL_SQL_MODE_READ_ONLY), 0);
    EXPECT_EQ(a.Scalar("SELECT id FROM ROOT.ZELSYS"), 4);
    ASSERT_EQ(mode(ZEL_SQL_MODE_READ_WRITE), 0);
    ASSERT_EQ(f.ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, a.dbc, ZEL_SQL_ROLLBACK), 0);
    EXPECT_EQ(a.Scalar("SELECT id FROM ROOT.ZELSYS"), 3);
    ASSERT_EQ(a.Commit(), 0);
}

TEST(OrvexCursor, CounterPattern) {
    Db db("counter");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.ZELSYS (id, name) VALUES (0, '')"), 0);
    ASSERT_EQ(db.Commit(), 0);
    for (int round = 1; round <= 3; ++round) {
        ZelSQLHSTMT sel = db.Stmt(), upd = db.Stmt();
        f.ZelSQLSetStmtAttr(sel, 7, reinterpret_cast<void*>(2), ZEL_SQL_IS_UINTEGER);
        ASSERT_EQ(
            f.ZelSQLExecDirect(sel, U("SELECT id FROM ROOT.ZELSYS  FOR UPDATE OF id"), ZEL_SQL_NTS),
            0);
        int32_t v = -1;
        ZelSQLLEN ind;
        f.ZelSQLBindCol(sel, 1, ZEL_SQL_C_LONG, &v, 4, &ind);
        ASSERT_EQ(f.ZelSQLFetch(sel), 0);
        v++;
        ZelSQLCHAR name[32];
        ZelSQLSMALLINT len;
        ASSERT_EQ(f.ZelSQLGetCursorName(sel, name, 32, &len), 0);
        std::string sql = "UPDATE ROOT.ZELSYS SET id = ? WHERE CURRENT OF " +
                          std::string(reinterpret_cast<char*>(name), len);
        ASSERT_EQ(f.ZelSQLPrepare(upd, U(sql.c_str()), ZEL_SQL_NTS), 0) << Db::State(upd);
        f.ZelSQLBindParameter(upd, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &v, 0, nullptr);
        ASSERT_EQ(f.ZelSQLExecute(upd), 0) << Db::State(upd);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, sel);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, upd);
        ASSERT_EQ(db.Commit(), 0);
        EXPECT_EQ(db.Scalar("SELECT id FROM ROOT.ZELSYS"), round);
    }
    // An unknown cursor name is refused.
    EXPECT_EQ(db.Exec("UPDATE ROOT.ZELSYS SET id = 7 WHERE CURRENT OF NOSUCH"), -1);
    EXPECT_EQ(db.last_state, "34000");
}

// Texts the driver has translated in this process.
uint64_t Translations() {
    using Fn = uint64_t (*)();
    static Fn fn = reinterpret_cast<Fn>(
        dlsym(dlopen(ZEL_BUILD_TREE "/bin/exits/zelorvex.so", RTLD_NOW | RTLD_NOLOAD),
              "ZelOrvexTranslations"));
    EXPECT_NE(fn, nullptr);
    return fn ? fn() : 0;
}

// A cursor over the rows of ROOT.T from n = `from` on, fetched `fetches`
// times; `lock` asks for a locking cursor.
ZelSQLHSTMT CursorAt(Db& db, int from, int fetches, bool lock = true) {
    auto& f = Funcs();
    ZelSQLHSTMT c = db.Stmt();
    if (lock)
        f.ZelSQLSetStmtAttr(c, ZEL_SQL_ATTR_CONCURRENCY,
                            reinterpret_cast<void*>(ZEL_SQL_CONCUR_LOCK), 0);
    const std::string sql = "SELECT n FROM ROOT.T WHERE n >= " + std::to_string(from) +
                            " ORDER BY n" + (lock ? " FOR UPDATE OF v" : "");
    EXPECT_EQ(f.ZelSQLExecDirect(c, U(sql.c_str()), ZEL_SQL_NTS), 0) << Db::State(c);
    for (int i = 0; i < fetches; ++i) f.ZelSQLFetch(c);
    return c;
}

std::string CursorName(ZelSQLHSTMT c) {
    char name[32] = {};
    ZelSQLSMALLINT len = 0;
    Funcs().ZelSQLGetCursorName(c, U(name), sizeof name, &len);
    return name;
}

// The positioned update through each new cursor reuses the translation of
// the first, and still changes only the row its own cursor stands on; the
// failures of a cursor that is missing, unpositioned or read-only are the
// same through the reused translation.
TEST(OrvexCursor, PositionedUpdateThroughNewCursorsReusesItsTranslation) {
    Db db("posreuse");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.T (n INTEGER, v INTEGER)"), 0);
    for (int n = 1; n <= 4; ++n)
        ASSERT_EQ(db.Exec(("INSERT INTO ROOT.T VALUES (" + std::to_string(n) + ", 0)").c_str()), 0);
    ASSERT_EQ(db.Commit(), 0);
    const std::string stem = "UPDATE ROOT.T SET v = ? WHERE CURRENT OF ";
    auto prepare = [&](const std::string& cursor, int32_t* value) {
        ZelSQLHSTMT u = db.Stmt();
        EXPECT_EQ(f.ZelSQLPrepare(u, U((stem + cursor).c_str()), ZEL_SQL_NTS), 0) << Db::State(u);
        f.ZelSQLBindParameter(u, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, value, 0, nullptr);
        return u;
    };

    // The first text is translated; later ones, each through a cursor of
    // its own (in lower case too), are not.
    ZelSQLHSTMT first = CursorAt(db, 1, 1);  // on n = 1
    int32_t v1 = 10, v2 = 20, v3 = 30;
    ZelSQLHSTMT u1 = prepare(CursorName(first), &v1);
    const uint64_t translated = Translations();
    ZelSQLHSTMT second = CursorAt(db, 1, 2);  // on n = 2
    ZelSQLHSTMT third = CursorAt(db, 3, 1);   // on n = 3
    const uint64_t cursors = Translations() - translated;
    std::string lower = CursorName(third);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ZelSQLHSTMT u2 = prepare(CursorName(second), &v2);
    ZelSQLHSTMT u3 = prepare(lower, &v3);
    EXPECT_EQ(Translations() - translated, cursors) << "a positioned update was translated again";
    // Both updates wait prepared at once, and run in the other order.
    ASSERT_EQ(f.ZelSQLExecute(u3), 0) << Db::State(u3);
    ASSERT_EQ(f.ZelSQLExecute(u2), 0) << Db::State(u2);
    ASSERT_EQ(f.ZelSQLExecute(u1), 0) << Db::State(u1);
    EXPECT_EQ(db.Scalar("SELECT SUM(n * v) FROM ROOT.T"), 1 * 10 + 2 * 20 + 3 * 30);
    EXPECT_EQ(db.Scalar("SELECT v FROM ROOT.T WHERE n = 4"), 0);
    // The second cursor moves on; its update follows it, the first's stays.
    ASSERT_EQ(f.ZelSQLFetch(second), 0);  // n = 3
    v2 = 21;
    v1 = 11;
    ASSERT_EQ(f.ZelSQLExecute(u2), 0) << Db::State(u2);
    ASSERT_EQ(f.ZelSQLExecute(u1), 0) << Db::State(u1);
    EXPECT_EQ(db.Scalar("SELECT SUM(n * v) FROM ROOT.T"), 1 * 11 + 2 * 20 + 3 * 21);
    for (ZelSQLHSTMT h : {u1, u2, u3, first, second, third})
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, h);
    ASSERT_EQ(db.Commit(), 0);

    // Failures through the reused translation: the cursor's own, each time.
    struct Case {
        const char* what;
        int fetches;  // -1: no such cursor
        bool lock;
        const char* state;
    } cases[] = {
        {"missing", -1, true, "34000"},
        {"not fetched", 0, true, "24504"},
        {"past its end", 5, true, "24504"},
        {"read-only", 1, false, "42828"},
        {"positioned", 1, true, ""},
    };
    for (const Case& c : cases) {
        ZelSQLHSTMT cur = c.fetches >= 0 ? CursorAt(db, 4, c.fetches, c.lock) : nullptr;
        int32_t v = 40;
        const uint64_t before = Translations();
        ZelSQLHSTMT u = prepare(cur ? CursorName(cur) : "NOSUCH", &v);
        EXPECT_EQ(Translations(), before) << c.what;
        const int rc = f.ZelSQLExecute(u);
        EXPECT_EQ(rc, *c.state ? -1 : 0) << c.what;
        EXPECT_EQ(rc < 0 ? Db::State(u) : "", c.state) << c.what;
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, u);
        if (cur) f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, cur);
        EXPECT_EQ(db.Scalar("SELECT v FROM ROOT.T WHERE n = 4"), *c.state ? 0 : 40) << c.what;
    }
    ASSERT_EQ(db.Commit(), 0);
}

TEST(OrvexCursor, PositionedDeleteAcrossCommitsWithConcurrentInserts) {
    Db db("posdel");
    Db other(db);
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.SEG1 (k INTEGER, doc_name VARCHAR(11))"), 0);
    ZelSQLHSTMT ins = db.Stmt();
    int32_t k;
    f.ZelSQLPrepare(ins, U("INSERT INTO ROOT.SEG1 VALUES (?, 'doc')"), ZEL_SQL_NTS);
    f.ZelSQLBindParameter(ins, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &k, 0, nullptr);
    for (k = 0; k < 12000; ++k) ASSERT_EQ(f.ZelSQLExecute(ins), 0);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, ins);
    ASSERT_EQ(db.Commit(), 0);

    ZelSQLHSTMT sel = db.Stmt(), del = db.Stmt();
    f.ZelSQLSetStmtAttr(sel, 7, reinterpret_cast<void*>(2), ZEL_SQL_IS_UINTEGER);
    ASSERT_EQ(f.ZelSQLExecDirect(
                  sel, U("SELECT 1 FROM ROOT.SEG1 WHERE doc_name = 'doc' FOR UPDATE"), ZEL_SQL_NTS),
              0);
    int32_t one;
    ZelSQLLEN ind;
    f.ZelSQLBindCol(sel, 1, ZEL_SQL_C_LONG, &one, 4, &ind);
    ZelSQLCHAR name[32];
    ZelSQLSMALLINT len;
    f.ZelSQLGetCursorName(sel, name, 32, &len);
    std::string sql =
        "DELETE FROM ROOT.SEG1 WHERE CURRENT OF " + std::string(reinterpret_cast<char*>(name));
    ASSERT_EQ(f.ZelSQLPrepare(del, U(sql.c_str()), ZEL_SQL_NTS), 0);
    int deleted = 0, inserted = 0;
    while (f.ZelSQLFetch(sel) == 0) {
        ASSERT_EQ(f.ZelSQLExecute(del), 0) << Db::State(del);
        if (++deleted % 5000 == 0) {
            ASSERT_EQ(db.Commit(), 0);
            ASSERT_EQ(other.Exec("INSERT INTO ROOT.SEG1 VALUES (-1, 'new')"), 0);
            ASSERT_EQ(other.Commit(), 0);
            ++inserted;
        }
    }
    ASSERT_EQ(db.Commit(), 0);
    EXPECT_EQ(deleted, 12000);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.SEG1 WHERE doc_name = 'doc'"), 0);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.SEG1"), inserted);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, sel);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, del);
}

TEST(OrvexCursor, DropTableWhileAnotherStatementFetches) {
    Db db("dropfetch");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.A (k INTEGER)"), 0);
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.B (k INTEGER)"), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(db.Exec("INSERT INTO ROOT.A VALUES (7)"), 0);
    ZelSQLHSTMT q = db.Stmt();
    ASSERT_EQ(f.ZelSQLExecDirect(q, U("SELECT k FROM ROOT.A"), ZEL_SQL_NTS), 0);
    int32_t v;
    ZelSQLLEN ind;
    f.ZelSQLBindCol(q, 1, ZEL_SQL_C_LONG, &v, 4, &ind);
    ASSERT_EQ(f.ZelSQLFetch(q), 0);
    EXPECT_EQ(db.Exec("DROP TABLE ROOT.B"), 0) << db.last_state;
    EXPECT_EQ(db.Exec("DROP TABLE ROOT.A"), 0) << db.last_state;
    int n = 1;
    while (f.ZelSQLFetch(q) == 0) ++n;
    EXPECT_EQ(n, 5);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, q);
}

TEST(OrvexDialect, ConstructsRunAsTheCoreSendsThem) {
    Db db("dialect");
    const char* texts[] = {
        "CREATE TABLESPACE ROOT_SEG2 MANAGED BY SYSTEM USING ( '/x/ARCHIVE/ROOT/SEG2. $N' )",
        "CREATE TABLE ROOT.SEG2 ( f1 INTEGER, s1 VARCHAR(20), doc_name VARCHAR(11) NOT NULL, "
        "annot CHAR(1) FOR BIT DATA, resource INTEGER ) IN  ROOT_SEG2 PARTITIONING KEY ( f1 )",
        "CREATE UNIQUE INDEX ROOT.SEG2_1 ON ROOT.SEG2 ( f1 ) CLUSTER",
        "ALTER TABLE ROOT.SEG2 ADD f2 INTEGER DEFAULT 0 NOT NULL ADD s2 VARCHAR(5) DEFAULT '' ",
        "LOCK TABLE ROOT.SEG2 IN EXCLUSIVE MODE",
        "INSERT INTO ROOT.SEG2 VALUES (1, 'a', 'd1', x'41', 3, 4, 'z')",
        "SELECT VTTBL.*, 'SEG2' FROM ROOT.SEG2 VTTBL WHERE f1 = 1 UNION ALL SELECT VTTBL.*, 'SEG2' "
        "FROM ROOT.SEG2 VTTBL WHERE f1 = 2 ORDER BY 1 FETCH FIRST 5 ROWS ONLY OPTIMIZE FOR 5 ROWS "
        "FOR READ ONLY",
        "SELECT 1 FROM ROOT.SEG2 FETCH FIRST 1 ROW ONLY",
        "SELECT * FROM ROOT.ZELSEG WHERE agid = 1 FOR UPDATE OF start_date, stop_date",
        "DROP INDEX ROOT.SEG2_1",
        "ALTER TABLE ROOT.SEG2 MOVE TABLESPACE X",
        "DROP TABLESPACE ROOT_SEG2",
    };
    for (const char* t : texts) EXPECT_GE(db.Exec(t), 0) << t << " -> " << db.last_state;
    EXPECT_EQ(db.Exec("SELECT * FROM ROOT.SEG2"), -1);  // dropped with its table space
    EXPECT_EQ(db.last_state, "42S02");
}

// The row count is exported beside the table, not in it: the rows the last
// run of a change touched (the expiry's range deletes among them), -1 after
// anything else.
TEST(OrvexRowCount, RowsOfTheLastChange) {
    Db db("rowcount");
    auto& f = Funcs();
    void* lib = dlopen(ZEL_BUILD_TREE "/bin/exits/zelorvex.so", RTLD_NOW | RTLD_NOLOAD);
    auto count = reinterpret_cast<ZelSQLRowCountFn>(dlsym(lib, "ZelSQLRowCount"));
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.RC (d INTEGER, s VARCHAR(4))"), 0);
    ZelSQLHSTMT s = db.Stmt();
    ZelSQLLEN rows = 99;
    EXPECT_EQ(count(s, &rows), 0);
    EXPECT_EQ(rows, -1);  // nothing run yet
    struct Case {
        const char* sql;
        int rc;
        ZelSQLLEN rows;
    } cases[] = {
        {"INSERT INTO ROOT.RC VALUES (1, 'a'), (2, 'b'), (3, 'a'), (4, 'b'), (5, 'a')", 0, 5},
        {"UPDATE ROOT.RC SET s = 'c' WHERE s = 'b'", 0, 2},
        {"SELECT * FROM ROOT.RC", 0, -1},
        {"DELETE FROM ROOT.RC WHERE d > 100", ZEL_SQL_NO_DATA, 0},
        {"DELETE FROM ROOT.RC WHERE (d BETWEEN 0 AND 4) AND rowid > 0 AND rowid <= 3", 0, 3},
        {"DELETE FROM ROOT.RC WHERE (d BETWEEN 0 AND 4) AND rowid > 3", 0, 1},
        {"CREATE INDEX ROOT.RC_1 ON ROOT.RC (d)", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.ZelSQLFreeStmt(s, ZEL_SQL_CLOSE), 0);
        EXPECT_EQ(f.ZelSQLExecDirect(s, U(c.sql), ZEL_SQL_NTS), c.rc) << c.sql << Db::State(s);
        rows = 99;
        EXPECT_EQ(count(s, &rows), 0) << c.sql;
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.RC"), 1);
    EXPECT_EQ(count(s, nullptr), ZEL_SQL_ERROR);
    EXPECT_EQ(Db::State(s), "HY009");
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    EXPECT_EQ(count(nullptr, &rows), ZEL_SQL_INVALID_HANDLE);
}

TEST(OrvexFork, ChildGetsInvalidHandleAndLeavesParentIntact) {
    Db db("fork");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.ZELSYS (id, name) VALUES (5, '')"), 0);
    ASSERT_EQ(db.Commit(), 0);
    ZelSQLHSTMT s = db.Stmt();
    pid_t pid = fork();
    if (pid == 0) {
        int bad = 0;
        bad += f.ZelSQLExecDirect(s, U("DELETE FROM ROOT.ZELSYS"), ZEL_SQL_NTS) !=
               ZEL_SQL_INVALID_HANDLE;
        bad += f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s) != ZEL_SQL_INVALID_HANDLE;
        bad += f.ZelSQLDisconnect(db.dbc) != ZEL_SQL_INVALID_HANDLE;
        _exit(bad);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    EXPECT_EQ(db.Scalar("SELECT id FROM ROOT.ZELSYS"), 5);
}

TEST(OrvexAdmin, ExportImportAndStatistics) {
    Db db("exim");
    auto& f = Funcs();
    int ctx = 0;
    ASSERT_EQ(f.KovDBMS_ConnectionOptions(&ctx, db.dbc), 0);
    ASSERT_EQ(
        db.Exec(
            "CREATE TABLE ROOT.SEG3 (k INTEGER, t VARCHAR(10), f CHAR(1) FOR BIT DATA, d DOUBLE)"),
        0);
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.SEG3 VALUES (1, 'one', x'00', 1.5)"), 0);
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.SEG3 VALUES (2, NULL, 'B', NULL)"), 0);
    ASSERT_EQ(db.Commit(), 0);
    std::string data = TempPath("exim_data"), msg = TempPath("exim_msg");
    int32_t format = 5, rows = 0, code = 0;
    ASSERT_EQ(f.KovDBMS_Export(&ctx, "SEG3", data.c_str(), msg.c_str(), &format, &rows, &code), 0);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(rows, 2);
    ASSERT_EQ(db.Exec("DELETE FROM ROOT.SEG3"), 0);
    format = 0;
    ASSERT_EQ(
        f.KovDBMS_Import(&ctx, "SEG3", data.c_str(), msg.c_str(), "/tmp", &format, &code, &rows),
        0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.SEG3 WHERE f = x'00' AND t = 'one' AND d = 1.5"),
              1);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.SEG3 WHERE t IS NULL AND f = 'B'"), 1);
    EXPECT_EQ(f.KovDBMS_Statistics(&ctx, "SEG3", nullptr), 0);
    EXPECT_NE(
        f.KovDBMS_Export(&ctx, "SEG3; DROP", data.c_str(), msg.c_str(), &format, &rows, &code), 0);
    unlink(data.c_str());
    unlink(msg.c_str());
}

// The rows of a one-column query as text, in the order the engine gives.
std::vector<std::string> Texts(Db& db, const char* sql) {
    auto& f = Funcs();
    ZelSQLHSTMT s = db.Stmt();
    std::vector<std::string> out;
    char buf[64];
    ZelSQLLEN ind = 0;
    EXPECT_EQ(f.ZelSQLExecDirect(s, U(sql), ZEL_SQL_NTS), 0) << sql;
    f.ZelSQLBindCol(s, 1, ZEL_SQL_C_CHAR, buf, sizeof buf, &ind);
    while (f.ZelSQLFetch(s) == 0) out.emplace_back(ind < 0 ? "-" : buf);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    return out;
}

std::string Slurp(const std::string& path) {
    FILE* in = fopen(path.c_str(), "rb");
    std::string out;
    if (!in) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
    fclose(in);
    return out;
}

void Spill(const std::string& path, const std::string& bytes) {
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

// An export keeps the stored order of the rows, whatever the indexes; the
// import joins the core's unit of work, so a rollback undoes it; damaged
// files are refused and leave the table as it was.
TEST(OrvexAdmin, ExportOrderTransactionsAndDamagedFiles) {
    Db db("order");
    auto& f = Funcs();
    int ctx = 0;
    ASSERT_EQ(f.KovDBMS_ConnectionOptions(&ctx, db.dbc), 0);
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.SEG5 (k INTEGER, t VARCHAR(10))"), 0);
    ASSERT_EQ(db.Exec("CREATE UNIQUE INDEX ROOT.SEG5_K ON ROOT.SEG5 (k)"), 0);
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.SEG5 VALUES (3, 'c'), (1, 'a'), (2, 'b')"), 0);
    ASSERT_EQ(db.Commit(), 0);
    std::string data = TempPath("order_data"), msg = TempPath("order_msg");
    int32_t format = 5, rows = 0, code = 0;
    ASSERT_EQ(f.KovDBMS_Export(&ctx, "SEG5", data.c_str(), msg.c_str(), &format, &rows, &code), 0);
    ASSERT_EQ(rows, 3);
    const std::string file = Slurp(data);

    ASSERT_EQ(db.Exec("DELETE FROM ROOT.SEG5"), 0);
    ASSERT_EQ(db.Commit(), 0);
    ASSERT_EQ(
        f.KovDBMS_Import(&ctx, "SEG5", data.c_str(), msg.c_str(), "/tmp", &format, &code, &rows),
        0);
    EXPECT_EQ(Texts(db, "SELECT t FROM ROOT.SEG5"), (std::vector<std::string>{"c", "a", "b"}));
    ASSERT_EQ(f.KovDBMS_Export(&ctx, "SEG5", data.c_str(), msg.c_str(), &format, &rows, &code), 0);
    EXPECT_EQ(Slurp(data), file);
    // Not committed yet: the core may still refuse the rows.
    ASSERT_EQ(f.ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, db.dbc, ZEL_SQL_ROLLBACK), 0);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.SEG5"), 0);
    ASSERT_EQ(
        f.KovDBMS_Import(&ctx, "SEG5", data.c_str(), msg.c_str(), "/tmp", &format, &code, &rows),
        0);
    ASSERT_EQ(db.Commit(), 0);

    // Damaged files: a trailer that miscounts, bytes after the trailer, a
    // cut-off row. The rows stay.
    const std::string damaged[] = {
        file.substr(0, file.size() - 4) + std::string("\x02\0\0\0", 4),
        file + "X",
        file.substr(0, file.size() - 9),
    };
    for (const std::string& bytes : damaged) {
        Spill(data, bytes);
        code = 0;
        EXPECT_NE(f.KovDBMS_Import(&ctx, "SEG5", data.c_str(), msg.c_str(), "/tmp", &format, &code,
                                   &rows),
                  0);
        EXPECT_NE(code, 0);
        ASSERT_EQ(f.ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, db.dbc, ZEL_SQL_ROLLBACK), 0);
        EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.SEG5"), 3);
    }
    EXPECT_NE(Slurp(msg).find("IMPORT failed"), std::string::npos);
    // A planted link is not written through.
    std::string target = TempPath("order_target");
    Spill(target, "keep");
    unlink(data.c_str());
    ASSERT_EQ(symlink(target.c_str(), data.c_str()), 0);
    EXPECT_NE(f.KovDBMS_Export(&ctx, "SEG5", data.c_str(), msg.c_str(), &format, &rows, &code), 0);
    EXPECT_EQ(Slurp(target), "keep");
    for (const std::string& p : {data, msg, target}) unlink(p.c_str());
}

// The table administration entries on a named database: export beside the
// database file and import back, index rebuild, statistics.
TEST(OrvexAdmin, TableExportImportReorgRunstat) {
    Db db("tadmin");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.SEG6 (k INTEGER, t VARCHAR(10))"), 0);
    ASSERT_EQ(db.Exec("CREATE INDEX ROOT.SEG6_K ON ROOT.SEG6 (k)"), 0);
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.SEG6 VALUES (2, 'b'), (1, NULL)"), 0);
    ASSERT_EQ(db.Commit(), 0);
    const char* path = db.path_.c_str();
    ASSERT_EQ(f.KovDBMS_DatabaseTableExport(nullptr, path, "SEG6"), 0);
    std::string file = db.path_.substr(0, db.path_.rfind('/')) + "/SEG6.vorl";
    EXPECT_EQ(Slurp(file).substr(0, 4), "VORL");
    ASSERT_EQ(db.Exec("DELETE FROM ROOT.SEG6"), 0);
    ASSERT_EQ(db.Commit(), 0);
    ASSERT_EQ(f.KovDBMS_DatabaseTableImport(nullptr, path, "SEG6"), 0);
    EXPECT_EQ(Texts(db, "SELECT t FROM ROOT.SEG6"), (std::vector<std::string>{"b", "-"}));
    ASSERT_EQ(db.Commit(), 0);
    EXPECT_EQ(f.KovDBMS_DatabaseTableReorg(nullptr, path, "SEG6"), 0);
    EXPECT_EQ(f.KovDBMS_DatabaseTableRunstat(nullptr, path, "SEG6"), 0);

    struct Case {
        const char* database;
        const char* table;
    } refused[] = {{path, "SEG6; DROP"}, {path, "../SEG6"},    {path, ""},
                   {path, nullptr},      {"NOSUCHDB", "SEG6"}, {path, "NOSUCH"}};
    for (const Case& c : refused) {
        EXPECT_EQ(f.KovDBMS_DatabaseTableReorg(nullptr, c.database, c.table), -1);
        EXPECT_EQ(f.KovDBMS_DatabaseTableRunstat(nullptr, c.database, c.table), -1)
            << (c.table ? c.table : "null");
        EXPECT_EQ(f.KovDBMS_DatabaseTableImport(nullptr, c.database, c.table), -1);
    }
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.SEG6"), 2);
    unlink(file.c_str());
}

}  // namespace

namespace {

// The unique keys and further indexes rows are addressed and looked up by.
TEST(OrvexTables, KeysAndIndexes) {
    Db db("keys");
    struct Case {
        const char* table;
        const char* columns;
        int unique;
    } cases[] = {
        {"ZELNAMEQ", "fid, id, name", 1},
        {"ZELPRT", "pid", 1},
        {"ZELPRTUSR", "pid, id", 1},
        {"ZELPRTOPTS", "id, name", 1},
        {"ZELSET", "sid", 1},
        {"ZELNODE", "sid, nid", 1},
        {"ZELFOL", "fid", 1},
        {"ZELFOLFLD", "fid, field", 1},
        {"ZELFOLPERMS", "fid, id", 1},
        {"ZELFOLFLDUSR", "fid, id, field", 1},
        {"ZELAG", "agid", 1},
        {"ZELAGFLD", "agid, field", 1},
        {"ZELAGPERMS", "agid, id", 1},
        {"ZELAG2FOL", "fid, agid, aid, folder_field", 1},
        {"ZELRES", "agid, rid", 1},
        {"ZELAGINDEX", "agid, iid, sort_order", 1},
        {"ZELAPP", "agid, aid", 1},
        {"ZELAPPUSR", "agid, aid, id", 1},
        {"ZELCAB", "cid", 1},
        {"ZELCABPERMS", "cid, id", 1},
        {"ZELCAB2FOL", "cid, fid", 1},
        {"ZELANN", "agid, doc_name, doc_off", 0},
        {"ZELANN", "id", 0},
        {"ZELAG2FOL", "agid", 0},
        {"ZELCAB2FOL", "fid", 0},
        {"ZELAGFLDALIAS", "agid, field", 0},
        // What the distribution reads look rows up by.
        {"ZELRDSET", "state, exetime", 0},
        {"ZELRDLMT", "agid, load_date", 0},
        {"ZELRDBRF", "bun_id", 0},
        {"ZELRDREPDT", "agid", 0},
        {"ZELRDREPDT", "fid", 0},
        {"ZELRDBRM", "mapid", 1},
        {"ZELRDDRM", "dis_id, rec_id", 1},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT COUNT(*) FROM pragma_index_list('") + c.table +
                                "') AS l WHERE l.\"unique\" = " + std::to_string(c.unique) +
                                " AND (SELECT group_concat(name, ', ') FROM (SELECT name FROM "
                                "pragma_index_info(l.name) ORDER BY seqno)) = '" +
                                c.columns + "'";
        EXPECT_EQ(db.Scalar(sql.c_str()), 1) << c.table << " (" << c.columns << ")";
    }
    // Annotations have no unique key at all.
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM pragma_index_list('ZELANN') AS l WHERE "
                        "l.\"unique\" = 1"),
              0);
}

// Texts and binary strings stay within their declared width in bytes.
TEST(OrvexTables, WidthsAreBytes) {
    Db db("widths");
    struct Case {
        const char* value;
        int rc;
    } cases[] = {
        {"'ABCDEFGH'", 0},
        {"'ABCDEFGHI'", -1},
        {"'\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4'", 0},    // 4 characters, 8 bytes
        {"'\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4x'", -1},  // 5 characters, 9 bytes
        {"X'0001020304050607'", 0},
        {"X'000102030405060708'", -1},
    };
    int agid = 0;
    for (const Case& c : cases) {
        const std::string sql = "INSERT INTO ROOT.ZELAG (agid, agid_name) VALUES (" +
                                std::to_string(++agid) + ", " + c.value + ")";
        EXPECT_EQ(db.Exec(sql.c_str()), c.rc) << c.value;
        if (c.rc != 0) {
            EXPECT_EQ(db.last_state, "22001") << c.value;
        }
    }
    const std::string update = "UPDATE ROOT.ZELAG SET agid_name = 'ABCDEFGHI' WHERE agid = 1";
    EXPECT_EQ(db.Exec(update.c_str()), -1);
    EXPECT_EQ(db.last_state, "22001");
    // A one-byte binary column keeps a 0x00 byte.
    ASSERT_EQ(db.Exec("UPDATE ROOT.ZELAG SET db_seg = X'00' WHERE agid = 1"), 0);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.ZELAG WHERE agid = 1 AND hex(db_seg) = '00'"),
              1);
    EXPECT_EQ(db.Exec("UPDATE ROOT.ZELAG SET db_seg = X'0000' WHERE agid = 1"), -1);
}

// Statements the engine connection behind `db` holds compiled now, the one
// counting them included.
long long EngineStatements(Db& db) {
    return db.Scalar("SELECT COUNT(*) FROM sqlite_stmt");
}

// The names of the users whose uid is at least `from`, in uid order, read
// through a statement prepared with a parameter.
std::string UsersFrom(Db& db, int32_t from) {
    auto& f = Funcs();
    ZelSQLHSTMT s = db.Stmt();
    EXPECT_EQ(f.ZelSQLPrepare(s, U("SELECT userid FROM ROOT.ZELUSER WHERE uid >= ? ORDER BY uid"),
                              ZEL_SQL_NTS),
              0);
    f.ZelSQLBindParameter(s, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &from, 0, nullptr);
    EXPECT_EQ(f.ZelSQLExecute(s), 0) << Db::State(s);
    char name[16];
    ZelSQLLEN ind;
    f.ZelSQLBindCol(s, 1, ZEL_SQL_C_CHAR, name, sizeof name, &ind);
    std::string all;
    while (f.ZelSQLFetch(s) == 0) all += std::string(name) + " ";
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    return all;
}

TEST(OrvexStatementCache, SameTextAgainGivesItsOwnResults) {
    Db db("cache_same");
    auto& f = Funcs();
    for (int uid = 1; uid <= 4; ++uid) {
        std::string sql = "INSERT INTO ROOT.ZELUSER (uid, userid) VALUES (" + std::to_string(uid) +
                          ", 'u" + std::to_string(uid) + "')";
        ASSERT_EQ(db.Exec(sql.c_str()), 0);
    }
    // The same text run again and again, each time on a new handle as the
    // request layer does, with a different value each time.
    struct Case {
        int32_t from;
        const char* names;
    } cases[] = {{1, "u1 u2 u3 u4 "}, {3, "u3 u4 "}, {5, ""}, {2, "u2 u3 u4 "}, {3, "u3 u4 "}};
    for (const Case& c : cases) EXPECT_EQ(UsersFrom(db, c.from), c.names) << c.from;
    // A reused statement whose parameter is not bound this time does not
    // run with the value of its last use.
    ZelSQLHSTMT s = db.Stmt();
    ASSERT_EQ(f.ZelSQLPrepare(s, U("SELECT userid FROM ROOT.ZELUSER WHERE uid >= ? ORDER BY uid"),
                              ZEL_SQL_NTS),
              0);
    EXPECT_EQ(f.ZelSQLExecute(s), -1);
    EXPECT_EQ(Db::State(s), "07002");
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    // Changes made between two uses are seen by the second.
    ASSERT_EQ(db.Exec("DELETE FROM ROOT.ZELUSER WHERE uid = 1"), 0);
    EXPECT_EQ(UsersFrom(db, 1), "u2 u3 u4 ");
}

TEST(OrvexStatementCache, TwoCursorsOfOneTextEachGetTheirOwn) {
    Db db("cache_two");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    for (int n = 1; n <= 6; ++n)
        ASSERT_EQ(db.Exec(("INSERT INTO ROOT.T VALUES (" + std::to_string(n) + ")").c_str()), 0);
    const char* text = "SELECT n FROM ROOT.T ORDER BY n";
    // Once through, so that the text's statement waits in the cache.
    EXPECT_EQ(db.Scalar(text), 1);
    ZelSQLHSTMT a = db.Stmt(), b = db.Stmt();
    ASSERT_EQ(f.ZelSQLExecDirect(a, U(text), ZEL_SQL_NTS), 0);
    ASSERT_EQ(f.ZelSQLExecDirect(b, U(text), ZEL_SQL_NTS), 0);
    int32_t va = 0, vb = 0;
    ZelSQLLEN ia, ib;
    f.ZelSQLBindCol(a, 1, ZEL_SQL_C_LONG, &va, 4, &ia);
    f.ZelSQLBindCol(b, 1, ZEL_SQL_C_LONG, &vb, 4, &ib);
    // Interleaved: a reads two rows for every row of b.
    std::vector<int> seen_a, seen_b;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(f.ZelSQLFetch(a), 0);
        seen_a.push_back(va);
        ASSERT_EQ(f.ZelSQLFetch(a), 0);
        seen_a.push_back(va);
        ASSERT_EQ(f.ZelSQLFetch(b), 0);
        seen_b.push_back(vb);
    }
    EXPECT_EQ(f.ZelSQLFetch(a), ZEL_SQL_NO_DATA);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, a);
    // a's statement went back to the cache while b still reads: a third
    // cursor of the text starts at the first row, b goes on where it was.
    ZelSQLHSTMT c = db.Stmt();
    int32_t vc = 0;
    ZelSQLLEN ic;
    ASSERT_EQ(f.ZelSQLExecDirect(c, U(text), ZEL_SQL_NTS), 0);
    f.ZelSQLBindCol(c, 1, ZEL_SQL_C_LONG, &vc, 4, &ic);
    ASSERT_EQ(f.ZelSQLFetch(c), 0);
    EXPECT_EQ(vc, 1);
    while (f.ZelSQLFetch(b) == 0) seen_b.push_back(vb);
    EXPECT_EQ(seen_a, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(seen_b, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, b);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, c);
}

TEST(OrvexStatementCache, TableDroppedAndCreatedAgainBetweenUses) {
    Db db("cache_ddl");
    Db other(db);
    auto& f = Funcs();
    const char* query = "SELECT * FROM ROOT.SEG1";
    struct Case {
        Db* by;  // the connection that drops and creates the table
        const char* create;
        const char* insert;
        int columns;
    } cases[] = {
        {&db, "CREATE TABLE ROOT.SEG1 (a INTEGER)", "INSERT INTO ROOT.SEG1 VALUES (1)", 1},
        {&db, "CREATE TABLE ROOT.SEG1 (a INTEGER, b INTEGER)",
         "INSERT INTO ROOT.SEG1 VALUES (2, 3)", 2},
        {&other, "CREATE TABLE ROOT.SEG1 (x INTEGER, y INTEGER, z INTEGER)",
         "INSERT INTO ROOT.SEG1 VALUES (4, 5, 6)", 3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.by->Exec(c.create), 0) << c.create;
        ASSERT_EQ(c.by->Exec(c.insert), 0);
        ASSERT_EQ(c.by->Commit(), 0);
        // Read twice, so that the second comes from the cache.
        for (int round = 0; round < 2; ++round) {
            ZelSQLHSTMT s = db.Stmt();
            ASSERT_EQ(f.ZelSQLExecDirect(s, U(query), ZEL_SQL_NTS), 0) << Db::State(s);
            // The last column of the table as it is now.
            int32_t last = 0;
            ZelSQLLEN ind;
            f.ZelSQLBindCol(s, static_cast<ZelSQLUSMALLINT>(c.columns), ZEL_SQL_C_LONG, &last, 4,
                            &ind);
            ASSERT_EQ(f.ZelSQLFetch(s), 0);
            EXPECT_EQ(last, c.columns * (c.columns + 1) / 2) << c.create;
            f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        }
        ASSERT_EQ(db.Commit(), 0);
        ASSERT_EQ(c.by->Exec("DROP TABLE ROOT.SEG1"), 0);
        ASSERT_EQ(c.by->Commit(), 0);
        // Gone: the text fails as a text on a missing table does, and keeps
        // failing, on either connection.
        for (Db* d : {&db, &other}) {
            EXPECT_EQ(d->Exec(query), -1);
            EXPECT_EQ(d->last_state, "42S02");
        }
    }
}

TEST(OrvexStatementCache, FailedStatementLeavesTheCacheUsable) {
    Db db("cache_fail");
    auto& f = Funcs();
    const char* insert = "INSERT INTO ROOT.ZELUSER (uid, userid) VALUES (?, 'x')";
    auto add = [&](int32_t uid) {
        ZelSQLHSTMT s = db.Stmt();
        EXPECT_EQ(f.ZelSQLPrepare(s, U(insert), ZEL_SQL_NTS), 0);
        f.ZelSQLBindParameter(s, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &uid, 0, nullptr);
        int rc = f.ZelSQLExecute(s);
        std::string state = rc < 0 ? Db::State(s) : "";
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return state;
    };
    EXPECT_EQ(add(1), "");
    EXPECT_EQ(add(1), "23505");  // fails at its step
    EXPECT_EQ(add(2), "");
    // Fails at its prepare, then a good text and the bad one again.
    EXPECT_EQ(db.Exec("SELECT nosuch FROM ROOT.ZELUSER"), -1);
    EXPECT_EQ(db.last_state, "42S22");
    EXPECT_EQ(add(3), "");
    EXPECT_EQ(db.Exec("SELECT nosuch FROM ROOT.ZELUSER"), -1);
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM ROOT.ZELUSER"), 3);
    ASSERT_EQ(db.Commit(), 0);
    EXPECT_EQ(db.Scalar("SELECT SUM(uid) FROM ROOT.ZELUSER"), 6);
}

TEST(OrvexStatementCache, LeastRecentlyUsedTextsMakeRoom) {
    Db db("cache_evict");
    const long long start = EngineStatements(db);
    // Far more distinct texts than the cache keeps, each right every time.
    for (int round = 0; round < 2; ++round)
        for (int n = 0; n < 400; ++n) {
            std::string sql = "SELECT COUNT(*) + " + std::to_string(n) + " FROM ROOT.ZELSYS";
            ASSERT_EQ(db.Scalar(sql.c_str()), n);
        }
    const long long after = EngineStatements(db);
    EXPECT_LE(after, 160) << "the cache is not bounded";
    EXPECT_GT(after, start);
    // A text used all along stays, while the others come and go: it keeps
    // its compiled statement (the count does not move when it runs again).
    // (First in the order of texts, where a cache ordered by text cuts.)
    const char* hot = "SELECT 0 + COUNT(*) FROM ROOT.ZELUSER";
    for (int n = 0; n < 300; ++n) {
        ASSERT_EQ(db.Scalar(hot), 0);
        std::string sql = "SELECT COUNT(*) + " + std::to_string(1000 + n) + " FROM ROOT.ZELSYS";
        ASSERT_EQ(db.Scalar(sql.c_str()), 1000 + n);
    }
    EngineStatements(db);  // its own text now waits in the cache too
    const long long full = EngineStatements(db);
    ASSERT_EQ(db.Scalar(hot), 0);
    EXPECT_EQ(EngineStatements(db), full);
}

}  // namespace
}  // namespace zelorvex_test
