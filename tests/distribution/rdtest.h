// Helpers of the distribution table tests: a database made by the driver
// module with the options row in place, a unit of work per test step, and
// a look at single values as the database holds them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/db/dbtest.h"

namespace rdtest {

// A fresh database, the options row as an installation makes it (id
// counter 1) and a logged-on acting user.
class Distribution : public dbtest::Database {
  public:
    explicit Distribution(const std::string& prefix) : dbtest::Database(prefix) {
        std::strcpy(server()->msg_info.user_id, "tester");
        EXPECT_EQ(Unit([this](KovServer*) {
                      return Exec(
                          "INSERT INTO ROOT.ZELRDSYS VALUES ('E', 60, '', '', '', '', "
                          "3, NULL, 24, 'admin', 0, 1)");
                  }),
                  0);
    }
    // Runs one statement in a unit of its own; the driver's code.
    int Sql(const std::string& sql) {
        int out = -1;
        Unit([&](KovServer*) { return out = Exec(sql); });
        return out;
    }
    // The first column of the first row of `sql` as text ("NULL", or
    // "<none>" without a row), read in a unit of its own.
    std::string Value(const std::string& sql) {
        std::string out = "<none>";
        Unit([&](KovServer*) {
            dbtest::RawStmt st(ctx()->funcs, ctx()->hdbc);
            if (!st || st.ExecDirect(sql) != 0) {
                out = "<error>";
                return 0;
            }
            char buf[512] = {};
            ZelSQLLEN ind = 0;
            ctx()->funcs.ZelSQLBindCol(st.get(), 1, ZEL_SQL_C_CHAR, buf, sizeof buf, &ind);
            const int rc = ctx()->funcs.ZelSQLFetch(st.get());
            if (rc == 0 || rc == 1) out = ind == ZEL_SQL_NULL_DATA ? "NULL" : buf;
            return 0;
        });
        return out;
    }
};

}  // namespace rdtest
