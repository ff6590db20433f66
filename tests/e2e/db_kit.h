// Changes to an end-to-end instance's catalogue made straight in its
// database while its server is down, for what no request changes yet, the
// user rows they add, and the texts the system log stored.
#ifndef TESTS_E2E_DB_KIT_H_
#define TESTS_E2E_DB_KIT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelos.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/platform/testowner.h"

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
    // The tables are the owner's that zelinit named.
    std::string settings = zeltest::OwnerSettings(s.owner_user);
    record.conn.cfg = settings.data();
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

// Has the system log of `s` store every class of message (its mask in the
// system parameters); without it a fresh instance stores none.
inline int LogEveryClass(KovServer* db) {
    KovDBStmt st(db, "db_kit", "LogEveryClass");
    int rc = st.Alloc();
    if (rc == 0) rc = st.ExecDirect("UPDATE ZELSYS SET syslog_mask = -1");
    return st.Close(rc);
}

// The message texts that the system log of `s` stored as rows of the
// "System Log" group, in the order of its segment tables and rows.
inline std::vector<std::string> SystemLogTexts(const Server& s) {
    std::vector<std::string> texts;
    ChangeCatalog(s, [&](KovServer* db) {
        std::vector<std::string> tables;
        {
            KovDBStmt st(db, "db_kit", "SystemLogTexts");
            char table[19] = {};
            ZelSQLLEN indicator = 0;
            int rc = st.Alloc();
            if (rc == 0)
                rc = st.ExecDirect(
                    "SELECT s.table_name FROM ZELSEG s, ZELAG a WHERE s.agid = a.agid "
                    "AND a.name = 'System Log' ORDER BY s.table_name");
            if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, table, sizeof table, &indicator);
            while (rc == 0 && (rc = st.Fetch()) == 0) tables.emplace_back(table);
            rc = st.Close(rc == 11 ? 0 : rc);
            if (rc != 0) return rc;
        }
        for (const std::string& table : tables) {
            KovDBStmt st(db, "db_kit", "SystemLogTexts");
            char text[256] = {};
            ZelSQLLEN indicator = 0;
            int rc = st.Alloc();
            if (rc == 0) rc = st.ExecDirect("SELECT msg_text FROM " + table);
            if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, text, sizeof text, &indicator);
            while (rc == 0 && (rc = st.Fetch()) == 0) texts.emplace_back(text);
            rc = st.Close(rc == 11 ? 0 : rc);
            if (rc != 0) return rc;
        }
        return 0;
    });
    return texts;
}

// What the log of `s` recorded: the lines of its console file (the tests
// point ZEL_CONSOLE at "console.txt" in the tree) and then the messages
// the "System Log" group stored.
inline std::string Logged(const Server& s) {
    std::string logged = ReadFile(s.root + "/console.txt");
    for (const std::string& text : SystemLogTexts(s)) logged += text + "\n";
    return logged;
}

}  // namespace zele2e

#endif  // TESTS_E2E_DB_KIT_H_
