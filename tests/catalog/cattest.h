// Helpers of the catalogue tests: a database made by the driver module with
// its system row, a unit of work per test step, and records to fill.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
    // Runs `body` in one unit of work that commits when it returns 0.
    template <typename Body>
    int Unit(Body body) {
        if (KovDB_Init(server()) != 0) return -1;
        int rc = body(server());
        return KovDB_Term(server(), rc);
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

}  // namespace cattest
