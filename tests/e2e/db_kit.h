// Changes to an end-to-end instance's catalogue made straight in its
// database while its server is down, for what no request changes yet, the
// user rows and groups they add, the texts the system log stored, and the
// fixtures that fill a catalogue before their server starts: one server a
// test (AdminOnSeededServer) or one a suite (ServerPerSuite).
#ifndef TESTS_E2E_DB_KIT_H_
#define TESTS_E2E_DB_KIT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelid.h"
#include "catalog/zelsm.h"
#include "db/zeldbdef.h"
#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelos.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/platform/testowner.h"
#include "wire/zelxdr.h"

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

// AdminOnServer whose catalogue `Seed` fills before the server starts
// (in one unit of work; its failure fails the test).
template <int (*Seed)(KovServer*)>
class AdminOnSeededServer : public AdminOnServer {
  protected:
    void BeforeStart() override { ChangeCatalog(inst_, Seed); }
};

// A server shared by the tests of one suite: made, filled and started
// before the suite's first test, stopped after its last. `Suite` is the
// fixture deriving from it, so that each suite has a server of its own;
// it hides, with public members of its own, what it needs of these:
//   Seed         the catalogue rows (in one unit of work; none here)
//   BeforeStart  what else the tree needs: files, links, settings
//   Start        how the server starts: StartForeground(false) here
template <typename Suite, typename Instance = StoppedServer>
class ServerPerSuite : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        inst_ = new Instance();
        ASSERT_NO_FATAL_FAILURE(ChangeCatalog(*inst_, Suite::Seed));
        ASSERT_NO_FATAL_FAILURE(Suite::BeforeStart(*inst_));
        ASSERT_TRUE(Suite::Start(*inst_));
    }
    static void TearDownTestSuite() {
        delete inst_;
        inst_ = nullptr;
    }

    static int Seed(KovServer*) { return 0; }
    static void BeforeStart(Instance&) {}
    static ::testing::AssertionResult Start(Instance& inst) { return inst.StartForeground(false); }

  protected:
    static inline Instance* inst_ = nullptr;
};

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

// A group of one text field, TITLE, with one application whose documents
// are stored as they come, documents dated the day they are added, kept in
// the cache and appended to objects of up to `object_size` bytes.
struct TitleGroup {
    TitleGroup(const char* group_name, const char* appl_name, std::uint32_t object_size) {
        std::strcpy(field.name, "TITLE");
        field.type = 'S';
        field.mask = 0x1 | 0x2;
        field.fixed_info.string_type = 'V';
        field.fixed_info.string_len = 40;
        std::strcpy(appl.name, appl_name);
        appl.doc_type = 'A';
        appl.doc_comp_type = 'N';
        appl.res_comp_type = 'N';
        std::strcpy(g.name, group_name);
        g.db_seg = 'M';
        g.ann_type = 'N';
        g.exp_type = 'S';
        g.sm_cache_doc = 30;
        g.mgrt_cache_date = -1;
        g.obj_size = object_size;
        g.field_count = 1;
        g.fields = &field;
    }
    TitleGroup(const TitleGroup&) = delete;
    TitleGroup& operator=(const TitleGroup&) = delete;
    KovFieldFixedInfo field{};
    KovAppl appl{};
    KovApplGroup g{};
};

// Adds `user` and `group` in storage set group->g.sid: the user may see
// and add, nobody else may do anything, and everybody sees the stored data
// as it is. Fills the group's and its application's ids; 0, or the first
// failure.
inline int AddTitleGroup(KovServer* s, const KovUser& user, TitleGroup* group) {
    int rc = KovDB_UserAdd(s, &user);
    if (rc == 0) rc = KovDB_GetNextAgid(s, &group->g.agid);
    if (rc == 0) rc = KovDB_GetNextAgName(s, group->g.agid_name);
    if (rc == 0) rc = KovDB_ApplGroupAdd(s, &group->g);
    const KovIdApplGroup everybody{0, 0, 0, 0, nullptr};
    const KovIdApplGroup rights{user.uid, 0x1, 0x1 | 0x2, 0x0, nullptr};
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, group->g.agid, 0, &everybody);
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, group->g.agid, user.uid, &rights);
    if (rc == 0) rc = KovDB_GetNextAid(s, &group->appl.aid);
    if (rc == 0) rc = KovDB_ApplAdd(s, group->g.agid, &group->appl);
    const KovIdAppl view{0, nullptr};
    if (rc == 0) rc = KovDB_ApplIdAdd(s, group->g.agid, group->appl.aid, 0, &view);
    return rc;
}

// Adds `user` and `group` as AddTitleGroup does on the instance of `inst`,
// in the one storage set zelinit made ("Cache"); the set's id.
inline KovSid AddTitleGroupToTheCacheSet(const Server& inst, const KovUser& user,
                                         TitleGroup* group) {
    KovSid sid = 0;
    ChangeCatalog(inst, [&](KovServer* s) {
        KovStorageSet set{};
        int rc = KovDB_StorageSetQuery(s, &set);
        sid = set.sid;
        EXPECT_STREQ(set.name, "Cache");
        (void)ZelXDR_Free(ZelXDR_KovStorageSet, &set);
        group->g.sid = sid;
        if (rc == 0) rc = AddTitleGroup(s, user, group);
        return rc;
    });
    return sid;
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
