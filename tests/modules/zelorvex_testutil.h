// Helpers of the driver module's tests: the module's call table, database
// files in the test directory, and one environment and connection on a
// database.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "db/zeldbms.h"

namespace orvex_test {

// The lambda runs once, on the first call, and later calls return the same table. The library
// handle is never closed, so the function pointers stay valid until the process ends.
inline KovDBMSFuncs& Funcs() {
    static KovDBMSFuncs f = [] {
        KovDBMSFuncs t{};
        void* lib = dlopen(ZEL_BUILD_TREE "/bin/exits/zelorvex.so", RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib, nullptr) << dlerror();
        auto get = reinterpret_cast<KovDBMS_GetFuncsFn>(dlsym(lib, KOVDBMS_GETFUNCS_NAME));
        EXPECT_NE(get, nullptr);
        EXPECT_EQ(get(&t), 0);
        return t;
    }();
    return f;
}

// The process id keeps test processes running at once apart, while the same name within one
// process gives the same file. With ZEL_TEST_TMP unset, name "scan" and pid 4242, the result is
// /tmp/orvex_scan_4242.db.
inline std::string TempPath(const std::string& name) {
    const char* dir = getenv("ZEL_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/orvex_" + name + "_" + std::to_string(getpid()) +
           ".db";
}

// Casts only: the result points at the caller's string, which must outlive its use and must not be
// written through.
inline ZelSQLCHAR* U(const char* s) {
    return reinterpret_cast<ZelSQLCHAR*>(const_cast<char*>(s));
}

// One environment and connection on a fresh database with the system tables.
class Db {
  public:
    // Pass create = false to open a file that an earlier Db of the same name left behind; the
    // destructor does not delete it.
    explicit Db(const std::string& name, bool create = true) : path_(TempPath(name)) {
        auto& f = Funcs();
        if (create) {
            // Clears a leftover file of the same name before creating; a missing file is fine, so
            // the result is ignored.
            unlink(path_.c_str());
            EXPECT_EQ(f.KovDBMS_DatabaseCreate(nullptr, path_.c_str(), "root", nullptr), 0);
        }
        Open();
    }
    // Opens a second, independent connection on the same file. The handles are not copied, since
    // both destructors would then free them.
    Db(const Db& other) : path_(other.path_) { Open(); }
    ~Db() {
        auto& f = Funcs();
        // Work not committed through Commit() is dropped here. Teardown then runs in reverse of
        // Open(), the connection before its environment.
        f.ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, dbc, ZEL_SQL_ROLLBACK);
        f.ZelSQLDisconnect(dbc);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_DBC, dbc);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_ENV, env);
    }
    // Kept out of the constructors because ASSERT_* returns from the enclosing function, which
    // must be void. A failure ends only Open(), leaving later handles null.
    void Open() {
        auto& f = Funcs();
        ASSERT_EQ(f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_ENV, nullptr, &env), 0);
        ASSERT_EQ(f.ZelSQLSetEnvAttr(env, 200, reinterpret_cast<void*>(3), 0), 0);
        ASSERT_EQ(f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_DBC, env, &dbc), 0);
        ASSERT_EQ(f.ZelSQLConnect(dbc, U(path_.c_str()), ZEL_SQL_NTS, nullptr, 0, nullptr, 0), 0);
        ASSERT_EQ(f.ZelSQLSetConnectAttr(dbc, 102, nullptr, 0), 0);
        ASSERT_EQ(f.ZelSQLSetConnectAttr(dbc, 2, reinterpret_cast<void*>(1), 0), 0);
    }
    ZelSQLHSTMT Stmt() {
        ZelSQLHSTMT s = nullptr;
        EXPECT_EQ(Funcs().ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, dbc, &s), 0);
        return s;
    }
    int Exec(const char* sql) {
        ZelSQLHSTMT s = Stmt();
        int rc = Funcs().ZelSQLExecDirect(s, U(sql), ZEL_SQL_NTS);
        // The diagnostics belong to the statement, so they are read before it is freed. Success
        // leaves last_state as it was, so it may describe an earlier failure.
        if (rc < 0) last_state = State(s);
        Funcs().ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return rc;
    }
    int Commit() { return Funcs().ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, dbc, ZEL_SQL_COMMIT); }
    static std::string State(ZelSQLHSTMT s, int type = ZEL_SQL_HANDLE_STMT) {
        // Five state characters plus the terminating zero.
        ZelSQLCHAR state[6] = {};
        ZelSQLINTEGER native = 0;
        ZelSQLCHAR msg[1025];
        ZelSQLSMALLINT len = 0;
        if (Funcs().ZelSQLGetDiagRec(type, s, 1, state, &native, msg, 1025, &len) != 0) return "";
        return reinterpret_cast<char*>(state);
    }
    // The one integer of a one-row query.
    long long Scalar(const char* sql) {
        ZelSQLHSTMT s = Stmt();
        // Marker value that comes back if the fetch stores nothing.
        int64_t v = -999;
        ZelSQLLEN ind = 0;
        EXPECT_EQ(Funcs().ZelSQLExecDirect(s, U(sql), ZEL_SQL_NTS), 0) << sql << State(s);
        Funcs().ZelSQLBindCol(s, 1, ZEL_SQL_C_SBIGINT, &v, 8, &ind);
        EXPECT_EQ(Funcs().ZelSQLFetch(s), 0) << sql;
        Funcs().ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return v;
    }

    std::string path_;
    ZelSQLHENV env = nullptr;
    ZelSQLHDBC dbc = nullptr;
    std::string last_state;
};

}  // namespace orvex_test
