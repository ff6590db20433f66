// Helpers shared by the database-core tests: a local connection record
// with its own settings text, a scratch directory, the driver module's
// directory, and the messages this layer posts, as the test sees them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../platform/testutil.h"
#include "db/zelsys.h"
#include "wire/zelxdrcs_ag.h"

namespace dbtest {

// A field definition of an application group.
inline KovFieldFixedInfo Field(const char* name, char type, std::uint16_t mask,
                               char string_type = 'V', std::uint16_t len = 0) {
    KovFieldFixedInfo f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.mask = mask;
    f.fixed_info.string_type = string_type;
    f.fixed_info.string_len = len;
    return f;
}

// The application group "Statements" (counter letters "AAA") with the
// given fields.
struct Group {
    Group(std::int32_t agid, std::vector<KovFieldFixedInfo> f, std::uint16_t type = 0)
        : fields(std::move(f)) {
        g.agid = agid;
        std::strcpy(g.name, "Statements");
        std::strcpy(g.agid_name, "AAA");
        g.type = type;
        Sync();
    }
    // Points the record at the fields again after they changed.
    void Sync() {
        g.field_count = static_cast<std::uint16_t>(fields.size());
        g.fields = fields.data();
    }
    std::vector<KovFieldFixedInfo> fields;
    KovApplGroup g{};
};

// One posted message: its number and its values as text.
struct Posted {
    int number;
    std::vector<std::string> values;
};

inline std::mutex& PostedMutex() {
    static std::mutex mu;
    return mu;
}
inline std::vector<Posted>& PostedList() {
    static std::vector<Posted> list;
    return list;
}

inline void Observe(const KovServer*, int index, int count, const KovMsgField* fields) {
    KovMsgsInfo row{};
    KovMSGS_GetMessage(index, &row);
    Posted p{row.msg_num, {}};
    for (int i = 0; i < count; ++i)
        p.values.emplace_back(fields[i].kind == 'S' ? (fields[i].string ? fields[i].string : "")
                                                    : fields[i].text);
    std::lock_guard<std::mutex> lock(PostedMutex());
    PostedList().push_back(std::move(p));
}

// Starts watching; returns the messages seen since.
inline void WatchMessages() {
    KovDBP_SetMsgObserver(Observe);
    std::lock_guard<std::mutex> lock(PostedMutex());
    PostedList().clear();
}
inline std::vector<Posted> Messages() {
    std::lock_guard<std::mutex> lock(PostedMutex());
    return PostedList();
}

// The installed driver module's directory.
inline void UseBuiltModule() {
    setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
}

// A local connection record whose settings are `cfg` (an ini text) and
// whose database is `database` (a file path, or null for the default
// name).
class Record {
  public:
    explicit Record(const std::string& cfg = "", const char* database = nullptr) {
        server = new KovServer{};
        server->conn.kind = kKovConnLocal;
        if (!cfg.empty()) server->conn.cfg = strdup(cfg.c_str());
        if (database) server->conn.instance = strdup(database);
    }
    ~Record() {
        KovDB_Shutdown(server);
        std::free(server->conn.cfg);
        std::free(server->conn.instance);
        delete server;
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    KovDBContext* ctx() const { return server->conn.db; }
    KovServer* server;
};

}  // namespace dbtest

namespace dbtest {

// A statement straight on the driver beneath the database core, for tests
// that look at the database as it is: the driver's own codes, nothing
// classified. The handle goes with the object.
class RawStmt {
  public:
    RawStmt(const KovDBMSFuncs& funcs, ZelSQLHDBC dbc) : f_(funcs) {
        if (f_.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, dbc, &s_) != 0) s_ = nullptr;
    }
    ~RawStmt() {
        if (s_) f_.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s_);
    }
    RawStmt(const RawStmt&) = delete;
    RawStmt& operator=(const RawStmt&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    ZelSQLHSTMT get() const { return s_; }
    int ExecDirect(const std::string& sql) {
        std::string text = sql;
        return f_.ZelSQLExecDirect(s_, reinterpret_cast<ZelSQLCHAR*>(text.data()), ZEL_SQL_NTS);
    }

  private:
    KovDBMSFuncs f_;
    ZelSQLHSTMT s_ = nullptr;
};

// A database made by the driver module in a scratch directory, and a
// record whose context is started on it.
class Database {
  public:
    explicit Database(const std::string& prefix, const std::string& cfg = "") {
        UseBuiltModule();
        dir = zeltest::MakeScratchDir(prefix);
        path = dir + "/archive.db";
        rec = std::make_unique<Record>(cfg, path.c_str());
        if (KovDB_Startup(rec->server) != 0) {
            ADD_FAILURE() << "start-up failed";
            return;
        }
        EXPECT_EQ(ctx()->funcs.KovDBMS_DatabaseCreate(nullptr, path.c_str(), "ROOT", nullptr), 0);
    }
    KovServer* server() const { return rec->server; }
    KovDBContext* ctx() const { return rec->ctx(); }

    // Runs `body` in one unit of work that commits when it returns 0.
    template <typename Body>
    int Unit(Body body) {
        if (KovDB_Init(server()) != 0) return -1;
        int rc = body(server());
        return KovDB_Term(server(), rc);
    }

    // Runs one statement on the open connection; its return code.
    int Exec(const std::string& sql) {
        RawStmt s(ctx()->funcs, ctx()->hdbc);
        return s ? s.ExecDirect(sql) : -99;
    }

    // Puts the one row of the system table in place, in its own unit.
    void SeedSystemRow() {
        ASSERT_EQ(KovDB_Init(server()), 0);
        ASSERT_EQ(Exec("INSERT INTO ROOT.ZELSYS (id, nid, cdid, name, passwd_exp, passwd_min_len, "
                       "time_out, syslog_mask, exitlog_mask, sys_mask) VALUES (0, 0, 0, '', 90, "
                       "6, 3600, 1, 2, 3)"),
                  0);
        ASSERT_EQ(KovDB_Term(server(), 0), 0);
    }

    std::string dir;
    std::string path;
    std::unique_ptr<Record> rec;
};

}  // namespace dbtest
