// Helpers of the catalogue tests: a database made by the driver module with
// its system row, a unit of work per test step, and records to fill.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelid.h"
#include "tests/db/dbtest.h"

namespace cattest {

// A fresh database and a logged-on acting user for the trace lines.
class Catalog : public dbtest::Database {
  public:
    explicit Catalog(const std::string& prefix) : dbtest::Database(prefix) {
        std::strcpy(server()->msg_info.user_id, "tester");
        SeedSystemRow();
    }
    // Runs one statement straight on the driver in a unit of its own.
    int Sql(const std::string& sql) {
        return Unit([&](KovServer*) { return Exec(sql); });
    }
    // The rows of a query as the database holds them, the first `columns`
    // columns of each as text ("NULL" for a NULL), straight on the driver.
    std::vector<std::vector<std::string>> Rows(const std::string& sql, int columns) {
        std::vector<std::vector<std::string>> rows;
        if (KovDB_Init(server()) != 0) return rows;
        {
            dbtest::RawStmt st(ctx()->funcs, ctx()->hdbc);
            EXPECT_EQ(st.ExecDirect(sql), 0) << sql;
            std::vector<std::string> buffers(static_cast<std::size_t>(columns),
                                             std::string(32701, '\0'));
            std::vector<ZelSQLLEN> ind(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c)
                ctx()->funcs.ZelSQLBindCol(st.get(), static_cast<ZelSQLUSMALLINT>(c + 1),
                                           ZEL_SQL_C_CHAR, buffers[c].data(), 32701, &ind[c]);
            while (ctx()->funcs.ZelSQLFetch(st.get()) == 0) {
                std::vector<std::string> row;
                for (int c = 0; c < columns; ++c)
                    row.push_back(ind[c] == ZEL_SQL_NULL_DATA ? "NULL" : buffers[c].c_str());
                rows.push_back(std::move(row));
            }
        }
        KovDB_Term(server(), 0);
        return rows;
    }
    // The number of rows of a system table.
    std::size_t Count(const char* table) {
        return Rows(std::string("SELECT * FROM ROOT.") + table, 1).size();
    }
};

inline KovUser User(std::int32_t uid, const char* userid, const char* name = "") {
    KovUser u{};
    u.uid = uid;
    std::strcpy(u.userid, userid);
    std::strcpy(u.name, name);
    std::strcpy(u.passwd, "hash0123456");
    return u;
}

inline KovGroup Group(std::int32_t gid, const char* name, std::int32_t owner = 0) {
    KovGroup g{};
    g.gid = gid;
    g.id = owner;
    std::strcpy(g.name, name);
    return g;
}

// Makes `server`, a local connection on a test catalogue, the instance
// owner's, acting for user 12 ("USER12") with the security-id list `list`,
// held in `user`; both must outlive the connection's use of them.
inline void ActAsUser12(KovServer* server, KovSecId* user, char* list) {
    server->conn.owner_uid = geteuid();
    server->conn.owner_gid = getegid();
    std::strcpy(server->msg_info.user_id, "USER12");
    user->user = 12;
    user->list = list;
    server->sec_id = user;
}

}  // namespace cattest
