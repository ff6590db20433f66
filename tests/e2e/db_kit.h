// Changes to an end-to-end instance's catalogue made straight in its
// database while its server is down, for what no request changes yet, and
// the user rows they add.
#ifndef TESTS_E2E_DB_KIT_H_
#define TESTS_E2E_DB_KIT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "db/zeldbdef.h"
#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelos.h"
#include "tests/e2e/e2e_kit.h"

namespace zele2e {

// The database file of the instance of `s`.
inline std::string DatabaseOf(const Server& s) {
    return s.root + "/data/" + s.instance + "/db/" + s.instance + ".db";
}

// Runs `change` in a unit of work on the instance's database; `change`
// returns 0 or the failure that rolls it back.
template <typename F>
void ChangeCatalog(const Server& s, F change) {
    setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
    KovServer record{};
    record.conn.kind = kKovConnLocal;
    record.conn.instance = strdup(DatabaseOf(s).c_str());
    ASSERT_EQ(KovDB_Startup(&record), 0);
    ASSERT_EQ(KovDB_Init(&record), 0);
    const int rc = change(&record);
    EXPECT_EQ(KovDB_Term(&record, rc), 0);
    EXPECT_EQ(rc, 0);
    KovDB_Shutdown(&record);
    std::free(record.conn.instance);
}

// A user row with `password` hashed as stored.
inline KovUser MakeUser(std::int32_t uid, const char* userid, const char* password) {
    KovUser u{};
    u.uid = uid;
    std::strcpy(u.userid, userid);
    if (password[0] != '\0') {
        char salt[3];
        char hash[kZelCryptResultSize] = {};
        EXPECT_EQ(zel_crypt_make_salt(salt), 0);
        EXPECT_NE(ZelOS_crypt(password, salt, hash), nullptr);
        std::strcpy(u.passwd, hash);
    }
    u.last_update = KovDate_GetCurrent('Z');
    return u;
}

}  // namespace zele2e

#endif  // TESTS_E2E_DB_KIT_H_
