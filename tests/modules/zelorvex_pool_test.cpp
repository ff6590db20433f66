// The driver's pool of engine connections, seen through the call table: a
// connection comes back clean, is never lent twice at once, is not served
// when its file was removed or replaced, and is not shared with a child
// process; translations of statement texts follow the table owners and the
// cursor kind; the database files are readable by their owner only; no
// engine connection reads the file through a mapping, and each reads it
// whole as other connections grow it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/zeldbms.h"
#include "tests/modules/zelorvex_testutil.h"

namespace zelorvex_pool_test {

namespace {

using namespace orvex_test;

// A connection with the attributes the module starts with (autocommit on).
struct Plain {
    ZelSQLHENV env = nullptr;
    ZelSQLHDBC dbc = nullptr;
    int connected = -99;
    explicit Plain(const std::string& path) {
        auto& f = Funcs();
        f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_ENV, nullptr, &env);
        f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_DBC, env, &dbc);
        connected = f.ZelSQLConnect(dbc, U(path.c_str()), ZEL_SQL_NTS, nullptr, 0, nullptr, 0);
    }
    ~Plain() {
        auto& f = Funcs();
        f.ZelSQLDisconnect(dbc);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_DBC, dbc);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_ENV, env);
    }
    // The result of the statement; `value` gets the first column of its
    // first row, if any.
    int Run(const char* sql, long long* value = nullptr) {
        auto& f = Funcs();
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, dbc, &s) != 0) return -99;
        int64_t v = 0;
        ZelSQLLEN ind = 0;
        int rc = f.ZelSQLExecDirect(s, U(sql), ZEL_SQL_NTS);
        if (rc == 0 && value) {
            f.ZelSQLBindCol(s, 1, ZEL_SQL_C_SBIGINT, &v, 8, &ind);
            rc = f.ZelSQLFetch(s);
            *value = v;
        }
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return rc;
    }
};

// Rows changed since the engine connection behind `c` was opened: tells a
// connection reused from one opened anew.
long long EngineChanges(Plain& c) {
    long long n = -1;
    EXPECT_EQ(c.Run("SELECT total_changes()", &n), 0);
    return n;
}

TEST(OrvexPool, ConnectionComesBackClean) {
    Db setup("pool_clean");
    auto& f = Funcs();
    ASSERT_EQ(setup.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    ASSERT_EQ(setup.Commit(), 0);
    {
        // Left with an open transaction, an open cursor and a query timeout.
        Db left(setup);
        ASSERT_EQ(left.Exec("INSERT INTO ROOT.T VALUES (1)"), 0);
        ZelSQLHSTMT s = left.Stmt();
        f.ZelSQLSetStmtAttr(s, ZEL_SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<void*>(1), 0);
        ASSERT_EQ(f.ZelSQLExecDirect(s, U("SELECT n FROM ROOT.T"), ZEL_SQL_NTS), 0);
        ASSERT_EQ(f.ZelSQLFetch(s), 0);
        ASSERT_EQ(f.ZelSQLDisconnect(left.dbc), 0);
    }
    Plain next(setup.path_);
    ASSERT_EQ(next.connected, 0);
    EXPECT_EQ(EngineChanges(next), 1) << "the engine connection was not reused";
    long long rows = -1;
    EXPECT_EQ(next.Run("SELECT COUNT(*) FROM ROOT.T", &rows), 0);
    EXPECT_EQ(rows, 0) << "the transaction was not rolled back";
    // No statement runs on it any more, and autocommit is on again: the
    // drop is done and seen by another connection at once.
    EXPECT_EQ(next.Run("DROP TABLE ROOT.T"), 0);
    EXPECT_EQ(setup.Exec("SELECT n FROM ROOT.T"), -1);
    EXPECT_EQ(setup.last_state, "42S02");
}

// A connection that made a temporary object is closed when it is given
// back, never lent with it; one that only read and changed rows is lent.
TEST(OrvexPool, ConnectionWithATemporaryObjectIsNotLentAgain) {
    Db setup("pool_temp");
    ASSERT_EQ(setup.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    ASSERT_EQ(setup.Commit(), 0);
    {
        Plain rows(setup.path_);
        ASSERT_EQ(rows.Run("INSERT INTO ROOT.T VALUES (1)"), 0);
    }
    {
        Plain again(setup.path_);
        EXPECT_EQ(EngineChanges(again), 1) << "a connection of rows only was not lent again";
        ASSERT_EQ(again.Run("CREATE TEMP TABLE SCRATCH (n INTEGER)"), 0);
        ASSERT_EQ(again.Run("INSERT INTO SCRATCH VALUES (2)"), 0);
    }
    Plain next(setup.path_);
    ASSERT_EQ(next.connected, 0);
    EXPECT_EQ(EngineChanges(next), 0) << "the connection with a temporary table was lent";
    EXPECT_EQ(next.Run("SELECT n FROM SCRATCH"), -1);
}

// As many connections as a busy server has open at once (one per client
// and more) all find an engine connection in the pool the next time: none
// is closed at its end only to be opened again, schema and all, by the next.
TEST(OrvexPool, ConnectionsOfABusyServerAreAllKept) {
    constexpr int kAtOnce = 40;
    Db setup("pool_busy");
    ASSERT_EQ(setup.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    ASSERT_EQ(setup.Commit(), 0);
    {
        std::vector<std::unique_ptr<Plain>> open;
        for (int i = 0; i < kAtOnce; ++i) {
            open.push_back(std::make_unique<Plain>(setup.path_));
            ASSERT_EQ(open.back()->connected, 0);
            ASSERT_EQ(open.back()->Run("INSERT INTO ROOT.T VALUES (1)"), 0);
        }
    }
    std::vector<std::unique_ptr<Plain>> again;
    int reused = 0;
    for (int i = 0; i < kAtOnce; ++i) {
        again.push_back(std::make_unique<Plain>(setup.path_));
        ASSERT_EQ(again.back()->connected, 0);
        if (EngineChanges(*again.back()) > 0) ++reused;
    }
    EXPECT_EQ(reused, kAtOnce);
}

TEST(OrvexPool, NeverLentToTwoConnectionsAtOnce) {
    Db setup("pool_threads");
    ASSERT_EQ(setup.Exec("CREATE TABLE ROOT.T (who INTEGER, n INTEGER)"), 0);
    ASSERT_EQ(setup.Commit(), 0);
    const std::string path = setup.path_;
    std::atomic<int> failures{0};
    auto worker = [&](int who) {
        auto& f = Funcs();
        for (int n = 0; n < 60; ++n) {
            Plain c(path);
            if (c.connected != 0) {
                ++failures;
                continue;
            }
            f.ZelSQLSetConnectAttr(c.dbc, ZEL_SQL_ATTR_AUTOCOMMIT, nullptr, 0);
            std::string insert = "INSERT INTO ROOT.T VALUES (" + std::to_string(who) + ", " +
                                 std::to_string(n) + ")";
            long long all = -1, mine = -1;
            std::string own = "SELECT COUNT(*) FROM ROOT.T WHERE who = " + std::to_string(who);
            // Alone in its transaction: only its own uncommitted row is seen.
            if (c.Run(insert.c_str()) != 0 || c.Run("SELECT COUNT(*) FROM ROOT.T", &all) != 0 ||
                c.Run(own.c_str(), &mine) != 0 || all != 1 || mine != 1)
                ++failures;
            if (f.ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, c.dbc, ZEL_SQL_ROLLBACK) != 0) ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int who = 0; who < 8; ++who) threads.emplace_back(worker, who);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(setup.Scalar("SELECT COUNT(*) FROM ROOT.T"), 0);
}

TEST(OrvexPool, RemovedOrReplacedFileIsNotServed) {
    auto& f = Funcs();
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        std::string path;
        {
            Db old("pool_moved");
            path = old.path_;
            ASSERT_EQ(old.Exec("CREATE TABLE ROOT.MARK (v INTEGER)"), 0);
            ASSERT_EQ(old.Exec("INSERT INTO ROOT.MARK VALUES (1)"), 0);
            ASSERT_EQ(old.Commit(), 0);
        }  // its engine connection stays open in the pool
        if (replace) {
            // A new database of another owner, made beside the file and
            // moved over it with its log files gone.
            std::string fresh = path + ".new";
            ASSERT_EQ(f.KovDBMS_DatabaseCreate(nullptr, fresh.c_str(), "FRESH", nullptr), 0);
            for (const char* suffix : {"-wal", "-shm"}) unlink((path + suffix).c_str());
            ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
            Plain c(path);
            ASSERT_EQ(c.connected, 0);
            long long owners = 0;
            EXPECT_EQ(c.Run("SELECT COUNT(*) FROM ZELORVEX_OWNER WHERE name = 'FRESH'", &owners),
                      0);
            EXPECT_EQ(owners, 1);
            EXPECT_EQ(c.Run("SELECT v FROM ROOT.MARK"), -1);
            for (const char* suffix : {"-wal", "-shm"}) unlink((fresh + suffix).c_str());
        } else {
            for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
            Plain c(path);
            EXPECT_EQ(c.connected, ZEL_SQL_ERROR);
            EXPECT_EQ(Db::State(c.dbc, ZEL_SQL_HANDLE_DBC), "08001");
        }
    }
}

// A child process is lent no engine connection of its parent's and leaves
// those its parent has in use alone.
TEST(OrvexPool, ChildProcessHasItsOwnConnections) {
    Db db("pool_fork");
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    ASSERT_EQ(db.Commit(), 0);
    {
        Plain idle(db.path_);  // changes a row, then waits in the pool
        ASSERT_EQ(idle.Run("INSERT INTO ROOT.T VALUES (0)"), 0);
        ASSERT_EQ(idle.Run("DELETE FROM ROOT.T"), 0);
    }
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.T VALUES (1)"), 0);  // in use, in a transaction
    const std::string path = db.path_;
    pid_t pid = fork();
    if (pid == 0) {
        int bad = 0;
        for (int round = 0; round < 2; ++round) {
            Plain c(path);
            long long rows = -1;
            bad += c.connected != 0 || c.Run("SELECT COUNT(*) FROM ROOT.T", &rows) != 0 || rows;
            bad += EngineChanges(c) != 0;  // its own, opened in the child
        }
        // The end of the process closes the child's idle connection only.
        std::exit(bad);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(db.Commit(), 0);
    Plain after(path);
    long long rows = 0;
    EXPECT_EQ(after.Run("SELECT COUNT(*) FROM ROOT.T", &rows), 0);
    EXPECT_EQ(rows, 1);
}

// Translations are kept per engine connection: a new table owner and a
// locking cursor each get their own.
TEST(OrvexPool, TranslationsFollowOwnersAndCursorKind) {
    Db db("pool_translate");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.T VALUES (7)"), 0);
    ASSERT_EQ(db.Commit(), 0);
    const char* other = "SELECT COUNT(*) FROM OTHER.T";
    {
        Plain c(db.path_);
        EXPECT_EQ(c.Run(other), -1);  // OTHER is not an owner yet
    }
    ASSERT_EQ(f.KovDBMS_DatabaseCreate(nullptr, db.path_.c_str(), "OTHER", nullptr), 0);
    {
        Plain c(db.path_);
        long long rows = 0;
        EXPECT_EQ(c.Run(other, &rows), 0);
        EXPECT_EQ(rows, 1);
    }
    // The same text as a locking cursor and as a read-only one.
    const char* select = "SELECT n FROM ROOT.T";
    for (int concurrency : {ZEL_SQL_CONCUR_LOCK, ZEL_SQL_CONCUR_READ_ONLY, ZEL_SQL_CONCUR_LOCK}) {
        ZelSQLHSTMT cursor = db.Stmt();
        f.ZelSQLSetStmtAttr(cursor, ZEL_SQL_ATTR_CONCURRENCY,
                            reinterpret_cast<void*>(static_cast<intptr_t>(concurrency)), 0);
        ZelSQLHSTMT update = db.Stmt();
        ASSERT_EQ(f.ZelSQLExecDirect(cursor, U(select), ZEL_SQL_NTS), 0);
        ASSERT_EQ(f.ZelSQLFetch(cursor), 0);
        char name[32] = {};
        ZelSQLSMALLINT len = 0;
        f.ZelSQLGetCursorName(cursor, U(name), sizeof name, &len);
        std::string sql = std::string("UPDATE ROOT.T SET n = 8 WHERE CURRENT OF ") + name;
        int rc = f.ZelSQLExecDirect(update, U(sql.c_str()), ZEL_SQL_NTS);
        if (concurrency == ZEL_SQL_CONCUR_LOCK) {
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(Db::State(update), "42828");
        }
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, update);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, cursor);
        ASSERT_EQ(db.Commit(), 0);
    }
}

// The owners are read at a connect's first statement, not at the connect:
// an owner added by another process while this one's engine connection
// waited in the pool is seen by the next connect that runs a statement,
// and a connect that runs none (a version report) still answers.
TEST(OrvexPool, OwnerAddedByAnotherProcessIsSeen) {
    Db db("pool_owner_elsewhere");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.T VALUES (3)"), 0);
    ASSERT_EQ(db.Commit(), 0);
    // The other process is started first (a fork closes the idle engine
    // connections) and adds the owner when told to.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const std::string path = db.path_;
    const pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        char byte = 0;
        const bool told = read(go[0], &byte, 1) == 1;
        std::exit(told && Funcs().KovDBMS_DatabaseCreate(nullptr, path.c_str(), "ELSEWHERE",
                                                         nullptr) == 0
                      ? 0
                      : 1);
    }
    close(go[0]);
    const char* other = "SELECT n FROM ELSEWHERE.T";
    {
        Plain c(db.path_);  // two changes, then idle in the pool
        EXPECT_EQ(c.Run(other), -1);  // not an owner yet; the translation is kept
        EXPECT_EQ(c.Run("INSERT INTO ROOT.T VALUES (4)"), 0);
        EXPECT_EQ(c.Run("DELETE FROM ROOT.T WHERE n = 4"), 0);
    }
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    {
        Plain quiet(db.path_);  // no statement: nothing read, the version still known
        ASSERT_EQ(quiet.connected, 0);
        char version[64] = {};
        ZelSQLSMALLINT len = 0;
        EXPECT_EQ(f.ZelSQLGetInfo(quiet.dbc, ZEL_SQL_DBMS_VER, version, sizeof version, &len), 0);
        EXPECT_GT(len, 0);
    }
    Plain c(db.path_);
    ASSERT_EQ(c.connected, 0);
    EXPECT_EQ(EngineChanges(c), 2) << "the engine connection was not reused";
    long long n = 0;
    EXPECT_EQ(c.Run(other, &n), 0);
    EXPECT_EQ(n, 3);
}

// In a unit of work (autocommit off) the owners are read inside the first
// statement's transaction (a lone query of a read-only unit: inside the
// snapshot of its first step), and statements prepared before that use the
// owners the engine connection last read. An owner added meanwhile by
// another connection is seen all the same: by a statement naming it, and
// by one prepared or run before the owners were read.
TEST(OrvexPool, UnitOfWorkSeesAnOwnerAddedMeanwhile) {
    Db db("pool_owner_unit");
    auto& f = Funcs();
    ASSERT_EQ(db.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    ASSERT_EQ(db.Exec("INSERT INTO ROOT.T VALUES (5)"), 0);
    ASSERT_EQ(db.Commit(), 0);
    struct Case {
        const char* owner;
        bool read_only;
        bool prepare_both_first;
    } cases[] = {
        {"LATERA", false, true},
        {"LATERB", false, false},
        {"LATERC", true, true},
        {"LATERD", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        {
            Db first(db);  // reads the owners, then waits in the pool
            EXPECT_EQ(first.Exec("SELECT n FROM ROOT.T"), 0);
        }
        ASSERT_EQ(f.KovDBMS_DatabaseCreate(nullptr, db.path_.c_str(), c.owner, nullptr), 0);
        Db unit(db);
        if (c.read_only) {
            ASSERT_EQ(f.ZelSQLSetConnectAttr(unit.dbc, ZEL_SQL_ATTR_ACCESS_MODE,
                                             reinterpret_cast<void*>(ZEL_SQL_MODE_READ_ONLY), 0),
                      0);
        }
        const std::string later = std::string("SELECT n FROM ") + c.owner + ".T";
        ZelSQLHSTMT own = unit.Stmt(), other = unit.Stmt();
        auto run = [&](ZelSQLHSTMT st) {
            int32_t n = 0;
            ZelSQLLEN ind = 0;
            ASSERT_EQ(f.ZelSQLExecute(st), 0) << Db::State(st);
            ASSERT_EQ(f.ZelSQLBindCol(st, 1, ZEL_SQL_C_SLONG, &n, 4, &ind), 0);
            ASSERT_EQ(f.ZelSQLFetch(st), 0);
            EXPECT_EQ(n, 5);
            EXPECT_EQ(f.ZelSQLFetch(st), ZEL_SQL_NO_DATA);
        };
        ASSERT_EQ(f.ZelSQLPrepare(own, U("SELECT n FROM ROOT.T"), ZEL_SQL_NTS), 0);
        if (c.prepare_both_first) {
            ASSERT_EQ(f.ZelSQLPrepare(other, U(later.c_str()), ZEL_SQL_NTS), 0)
                << Db::State(other);
            run(own);
        } else {
            run(own);
            ASSERT_EQ(f.ZelSQLPrepare(other, U(later.c_str()), ZEL_SQL_NTS), 0)
                << Db::State(other);
        }
        run(other);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, own);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, other);
        EXPECT_EQ(unit.Commit(), 0);
    }
}

// A statement handle outlives a disconnect of its connection: using it
// then is refused with "connection is not open", never a crash.
TEST(OrvexPool, StatementOfADisconnectedConnectionIsRefused) {
    Db db("pool_after_disconnect");
    auto& f = Funcs();
    ZelSQLHSTMT s = db.Stmt();
    ASSERT_EQ(f.ZelSQLDisconnect(db.dbc), 0);
    EXPECT_EQ(f.ZelSQLExecDirect(s, U("SELECT 1"), ZEL_SQL_NTS), ZEL_SQL_ERROR);
    EXPECT_EQ(Db::State(s), "08003");
    EXPECT_EQ(f.ZelSQLPrepare(s, U("SELECT 1"), ZEL_SQL_NTS), ZEL_SQL_ERROR);
    EXPECT_EQ(f.ZelSQLExecute(s), ZEL_SQL_ERROR);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    // Connected again for the fixture's own end.
    ASSERT_EQ(f.ZelSQLConnect(db.dbc, U(db.path_.c_str()), ZEL_SQL_NTS, nullptr, 0, nullptr, 0), 0);
}

// A connection names the database file it works on (the file whose changes
// the server's kept answers are held against); a closed one names none.
TEST(OrvexPool, AConnectionNamesItsDatabaseFile) {
    Db db("pool_file_name");
    auto& f = Funcs();
    char file[4096] = {};
    ZelSQLSMALLINT len = 0;
    ASSERT_EQ(f.ZelSQLGetInfo(db.dbc, ZEL_SQL_DATABASE_NAME, file, sizeof file, &len), 0);
    EXPECT_EQ(std::string(file), db.path_);
    EXPECT_EQ(len, static_cast<ZelSQLSMALLINT>(db.path_.size()));
    ASSERT_EQ(f.ZelSQLDisconnect(db.dbc), 0);
    EXPECT_EQ(f.ZelSQLGetInfo(db.dbc, ZEL_SQL_DATABASE_NAME, file, sizeof file, &len),
              ZEL_SQL_ERROR);
    ASSERT_EQ(f.ZelSQLConnect(db.dbc, U(db.path_.c_str()), ZEL_SQL_NTS, nullptr, 0, nullptr, 0), 0);
}

// Mappings of the file at `path` in this process: shared and read-only
// ("r--s") each, or -1 when one is not.
int MappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) {
        if (line.size() < path.size() + 1 ||
            line.compare(line.size() - path.size(), path.size(), path) != 0 ||
            line[line.size() - path.size() - 1] != ' ')
            continue;
        const size_t perms = line.find(' ') + 1;
        if (line.compare(perms, 4, "r--s") != 0) return -1;
        ++n;
    }
    return n;
}

// No engine connection reads the database file through a mapping, so that a
// file cut short under one fails a statement instead of ending the process
// (the engine connections in use at once are all new ones).
TEST(OrvexFileReads, NoEngineConnectionMapsTheFile) {
    Db first("unmapped_each");
    ASSERT_EQ(first.Exec("CREATE TABLE ROOT.T (n INTEGER)"), 0);
    ASSERT_EQ(first.Exec("INSERT INTO ROOT.T VALUES (7)"), 0);
    ASSERT_EQ(first.Commit(), 0);
    EXPECT_EQ(first.Scalar("SELECT n FROM ROOT.T"), 7);
    Db second(first), third(first);
    EXPECT_EQ(second.Scalar("SELECT n FROM ROOT.T"), 7);
    EXPECT_EQ(third.Scalar("SELECT n FROM ROOT.T"), 7);
    EXPECT_EQ(MappingsOf(first.path_), 0);
}

// A connection that read the file reads it whole after another connection
// grew it well past the length it had: inside a unit begun before the
// growth it still sees the rows of its snapshot, after it the rows added.
TEST(OrvexFileReads, FileGrownByAnotherConnectionIsReadWhole) {
    // About 6 MB each time: after the second the log is long enough to be
    // checkpointed into the file.
    constexpr int kRows = 6000;
    Db reader("unmapped_grow");
    auto& f = Funcs();
    ASSERT_EQ(reader.Exec("CREATE TABLE ROOT.G (k INTEGER, v VARCHAR(1000))"), 0);
    ASSERT_EQ(reader.Exec("INSERT INTO ROOT.G VALUES (0, 'first')"), 0);
    ASSERT_EQ(reader.Commit(), 0);
    const std::string text(1000, 'g');
    const long long sum_text = 5 + 2LL * kRows * 1000;
    const long long sum_keys = 1LL * kRows * (kRows + 1);  // each key twice
    struct stat st {};
    ASSERT_EQ(stat(reader.path_.c_str(), &st), 0);
    const off_t small = st.st_size;

    Db writer(reader);
    auto grow = [&] {
        ZelSQLHSTMT ins = writer.Stmt();
        const std::string sql = "INSERT INTO ROOT.G VALUES (?, '" + text + "')";
        ASSERT_EQ(f.ZelSQLPrepare(ins, U(sql.c_str()), ZEL_SQL_NTS), 0) << Db::State(ins);
        int32_t k = 0;
        ZelSQLLEN ind = 0;
        f.ZelSQLBindParameter(ins, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &k, 0, &ind);
        for (k = 1; k <= kRows; ++k) ASSERT_EQ(f.ZelSQLExecute(ins), 0) << Db::State(ins);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, ins);
        ASSERT_EQ(writer.Commit(), 0);
    };

    // A unit that read before the growth keeps its snapshot.
    EXPECT_EQ(reader.Scalar("SELECT COUNT(*) FROM ROOT.G"), 1);
    grow();
    EXPECT_EQ(reader.Scalar("SELECT COUNT(*) FROM ROOT.G"), 1);
    ASSERT_EQ(reader.Commit(), 0);
    // The next unit reads every row, from the file and from the log.
    EXPECT_EQ(reader.Scalar("SELECT COUNT(*) FROM ROOT.G"), 1 + kRows);
    ASSERT_EQ(reader.Commit(), 0);
    grow();
    ASSERT_EQ(stat(reader.path_.c_str(), &st), 0);
    EXPECT_GT(st.st_size, small + (4 << 20)) << "the rows were not checkpointed into the file";
    EXPECT_EQ(reader.Scalar("SELECT COUNT(*) FROM ROOT.G"), 1 + 2 * kRows);
    EXPECT_EQ(reader.Scalar("SELECT SUM(LENGTH(v)) FROM ROOT.G"), sum_text);
    EXPECT_EQ(reader.Scalar("SELECT SUM(k) FROM ROOT.G"), sum_keys);
    const std::string last = "SELECT COUNT(*) FROM ROOT.G WHERE k = 2999 AND v = '" + text + "'";
    EXPECT_EQ(reader.Scalar(last.c_str()), 2);
    ASSERT_EQ(reader.Commit(), 0);
}

TEST(OrvexFiles, DatabaseAndLogFilesAreOwnerOnly) {
    mode_t saved = umask(022);
    {
        Db db("modes");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            ASSERT_EQ(stat((db.path_ + suffix).c_str(), &st), 0) << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
        }
    }
    umask(saved);
}

}  // namespace
}  // namespace zelorvex_pool_test
