// The logon of a local connection (how a server carries out a client's
// logon) against a real database: the case rules, the stored-hash check,
// expiry against the system's interval, the security-id list, the logon
// reads the catalogue hands to the request layer, the mark a loader
// credential leaves on the session, and that a server's record leaves the
// system parameters it shares with other connections unwritten.

#include "catalog/zelid_logon.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "cattest.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelos.h"
#include "request/zelcs.h"
#include "request/zelcs_impexp.h"
#include "request/zelcs_session.h"
#include "server/zelsrvr_token.h"
#include "tests/platform/testutil.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport_srv.h"

namespace zelid_logon_test {

namespace {

std::string Hash(const char* password) {
    char salt[3];
    char hash[kZelCryptResultSize] = {};
    EXPECT_EQ(zel_crypt_make_salt(salt), 0);
    EXPECT_NE(ZelOS_crypt(password, salt, hash), nullptr);
    return hash;
}

KovDateType DaysAgo(int days) {
    return KovDate_DateAdd(KovDate_GetCurrent('Z'), -days, 0, 0, 0, 0, 0, 'Z');
}

class LocalLogon : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelid_logon");
        KovDB_RegisterLogonReads();
        KovCS_RegisterSubsystems();
    }
    void TearDown() override {
        KovCS_SetLogonReads(nullptr);
        KovCS_SetSubsystems(nullptr);
    }

    // Adds `u` with `password` hashed (an empty one stays empty).
    void Add(KovUser u, const char* password, std::int32_t gid = 0) {
        std::strcpy(u.passwd, password[0] != '\0' ? Hash(password).c_str() : "");
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_UserAdd(s, &u);
            if (rc == 0 && gid != 0) {
                KovGroup g = cattest::Group(gid, ("G" + std::to_string(gid)).c_str());
                rc = KovDB_GroupAdd(s, &g);
                if (rc == 0) rc = KovDB_UserAddToGroup(s, &u, &g);
            }
            return rc;
        }),
                  0);
    }
    void System(const std::string& set) {
        ASSERT_EQ(
            cat_->Unit([&](KovServer*) { return cat_->Exec("UPDATE ROOT.ZELSYS SET " + set); }), 0);
    }

    // Logs on a fresh local record of the same database.
    KovCS Logon(const char* userid, const char* password, KovUser* row, KovConnectFlags2 flags2 = 0,
                std::string* list = nullptr) {
        dbtest::Record rec("", cat_->path.c_str());
        KovServer* s = rec.server;
        s->conn.owner_uid = geteuid();
        s->conn.owner_gid = getegid();
        s->conn.flags2 = flags2;
        const KovCS rc = KovCS_ServerLogin(s, userid, password, row);
        if (s->sec_id != nullptr && list != nullptr) *list = s->sec_id->list;
        if (rc == 0 || rc == 12) {
            EXPECT_NE(s->sec_id, nullptr);
            EXPECT_EQ(KovCS_ServerLogoff(s), 0);
        }
        EXPECT_EQ(s->sec_id, nullptr);
        return rc;
    }

    std::unique_ptr<cattest::Catalog> cat_;
};

TEST_F(LocalLogon, StoredHashAndCaseRules) {
    KovUser u = cattest::User(7, "Mixed");
    u.last_update = KovDate_GetCurrent('Z');
    Add(u, "PaSs");
    KovUser e = cattest::User(8, "EMPTY");
    e.last_update = KovDate_GetCurrent('Z');
    Add(e, "");

    // Case kept (system mask 3): exact id and password only.
    KovUser row{};
    EXPECT_EQ(Logon("Mixed", "PaSs", &row), 0);
    EXPECT_EQ(row.passwd[0], '\0');  // the stored hash stays in the server
    EXPECT_EQ(row.permissions, 3u);
    EXPECT_EQ(Logon("MIXED", "PaSs", &row), kKovCSNotAuthorised);
    EXPECT_EQ(Logon("Mixed", "pass", &row), kKovCSNotAuthorised);

    // Case folded (mask 0): ids and passwords go to upper case, so the
    // user stored as "Mixed" can no longer be found, and "EMPTY" is found
    // under any case.
    System("sys_mask = 0, passwd_min_len = 0");
    EXPECT_EQ(Logon("empty", "", &row), 0);
    EXPECT_EQ(Logon("Empty", "x", &row),
              kKovCSNotAuthorised);  // no stored hash: only the empty password
    EXPECT_EQ(Logon("Mixed", "PaSs", &row), kKovCSNotAuthorised);

    // While the system asks for a minimum length, a row without a stored
    // password opens to nobody.
    System("passwd_min_len = 1");
    EXPECT_EQ(Logon("empty", "", &row), kKovCSNotAuthorised);
}

TEST_F(LocalLogon, AStoredHashTooShortForSaltAndResultAcceptsNothing) {
    std::int32_t uid = 30;
    for (const char* stored : {"ab", "abc", "abcdefghijkl"}) {
        SCOPED_TRACE(stored);
        const std::string id = "short" + std::to_string(uid);
        KovUser u = cattest::User(uid++, id.c_str());
        u.last_update = KovDate_GetCurrent('Z');
        std::strcpy(u.passwd, stored);
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_UserAdd(s, &u); }), 0);
        KovUser row{};
        // A hash that is a prefix of the stored text must not pass: the
        // whole stored hash has to match.
        char computed[kZelCryptResultSize] = {};
        ZelOS_crypt("", stored, computed);
        EXPECT_EQ(Logon(id.c_str(), "", &row), kKovCSNotAuthorised);
        EXPECT_EQ(Logon(id.c_str(), "ab", &row), kKovCSNotAuthorised);
        EXPECT_EQ(Logon(id.c_str(), computed, &row), kKovCSNotAuthorised);
    }
}

TEST_F(LocalLogon, LongPasswordsNeedTheirCapability) {
    KovUser u = cattest::User(10, "long");
    u.last_update = KovDate_GetCurrent('Z');
    Add(u, "abcdefghij");
    KovUser row{};
    EXPECT_EQ(Logon("long", "abcdefghij", &row), kKovCSNotAuthorised);
    EXPECT_EQ(Logon("long", "abcdefghij", &row, kKovCF2LongPasswords), 0);
    EXPECT_EQ(Logon("long", "abcdefgh", &row), 0);  // the hash takes eight characters
}

TEST_F(LocalLogon, ExpiryAgainstTheUsersAndTheSystemsInterval) {
    struct Case {
        const char* id;
        std::int32_t user_days;
        KovDateType changed;
        const char* system;  // the system's interval
        KovCS rc;
    };
    const Case cases[] = {
        {"u30old", 30, DaysAgo(31), "90", 12},
        {"u30new", 30, DaysAgo(29), "90", 0},
        {"u30never", 30, 0, "90", 12},
        {"neg", -1, DaysAgo(1000), "90", 0},
        {"negnever", -1, 0, "90", 12},
        {"sysold", 0, DaysAgo(91), "90", 12},
        {"sysnew", 0, DaysAgo(10), "90", 0},
        // Expiry switched off in the system: a fresh logon is not expired.
        {"offnew", 0, DaysAgo(1), "0", 0},
        {"offold", 0, DaysAgo(5000), "0", 0},
        {"offnever", 0, 0, "0", 12},
    };
    std::int32_t uid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        KovUser u = cattest::User(uid++, c.id);
        u.passwd_exp = c.user_days;
        u.last_update = c.changed;
        Add(u, "pw");
        System(std::string("passwd_exp = ") + c.system);
        KovUser row{};
        EXPECT_EQ(Logon(c.id, "pw", &row), c.rc);
    }
}

TEST_F(LocalLogon, SecurityIdsListTheUsersGroups) {
    KovUser alone = cattest::User(20, "alone");
    alone.last_update = KovDate_GetCurrent('Z');
    Add(alone, "pw");
    KovUser member = cattest::User(21, "member");
    member.last_update = KovDate_GetCurrent('Z');
    Add(member, "pw", 80001);
    ASSERT_EQ(cat_->Unit([&](KovServer* s) {
        KovGroup g = cattest::Group(80002, "SECOND");
        int rc = KovDB_GroupAdd(s, &g);
        return rc == 0 ? KovDB_UserAddToGroup(s, &member, &g) : rc;
    }),
              0);

    KovUser row{};
    std::string list;
    EXPECT_EQ(Logon("alone", "pw", &row, 0, &list), 0);
    EXPECT_EQ(list, "= 20");
    EXPECT_EQ(Logon("member", "pw", &row, 0, &list), 0);
    EXPECT_EQ(list, "IN (21, 80001, 80002)");
}

TEST_F(LocalLogon, NewHashesUseFreshSaltsAndVerify) {
    dbtest::Record rec("", cat_->path.c_str());
    char a[129] = {};
    char b[129] = {};
    ASSERT_EQ(KovCSP_crypt(rec.server, "secret", a), 0);
    ASSERT_EQ(KovCSP_crypt(rec.server, "secret", b), 0);
    EXPECT_EQ(std::strlen(a), 13u);
    EXPECT_EQ(zel_crypt_verify("secret", a), 1);
    EXPECT_EQ(zel_crypt_verify("secreT", a), 0);
    // Two hashes of one password differ in their salts (a repeat of the
    // same two characters by chance is 1 in 4096; ten tries make it moot).
    bool differ = std::strncmp(a, b, 2) != 0;
    for (int i = 0; i < 10 && !differ; ++i) {
        ASSERT_EQ(KovCSP_crypt(rec.server, "secret", b), 0);
        differ = std::strncmp(a, b, 2) != 0;
    }
    EXPECT_TRUE(differ);
}

TEST_F(LocalLogon, WithoutTheCatalogueReadsEveryLogonFails) {
    KovCS_SetLogonReads(nullptr);
    KovUser row{};
    EXPECT_EQ(Logon("admin", "x", &row), kKovCSFailed);
}

}  // namespace

namespace {

// The group and printer lists that queries deliver into the connection are
// kept in the order of the rows and go with the logoff (the leak check of
// the test build sees any node or record left behind).
TEST_F(LocalLogon, LogoffFreesTheGroupAndPrinterLists) {
    KovUser u = cattest::User(7, "LISTS");
    u.last_update = KovDate_GetCurrent('Z');
    Add(u, "pw");
    dbtest::Record rec("", cat_->path.c_str());
    KovServer* s = rec.server;
    s->conn.owner_uid = geteuid();
    s->conn.owner_gid = getegid();
    KovUser row{};
    ASSERT_EQ(KovCS_ServerLogin(s, "LISTS", "pw", &row), 0);

    KovGroupListHead groups{};
    KovPrinterListHead printers{};
    for (KovId gid : {30, 10, 20}) {
        auto* g = static_cast<KovGroup*>(std::calloc(1, sizeof(KovGroup)));
        g->gid = gid;
        EXPECT_EQ(KovCSP_GroupQuerySpecialFunc(&groups, g), 0);
        EXPECT_EQ(KovCSP_PrinterQuerySpecialFunc(&printers, std::calloc(1, sizeof(KovPrinter))), 0);
    }
    EXPECT_EQ(groups.result, 0);
    EXPECT_EQ(printers.result, 0);
    s->groups = groups.first;
    s->printers = printers.first;
    std::vector<KovId> order;
    for (KovGroupNode* n = s->groups; n != nullptr; n = n->next) order.push_back(n->group->gid);
    EXPECT_EQ(order, (std::vector<KovId>{30, 10, 20}));
    EXPECT_EQ(groups.last->group->gid, 20);

    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
    EXPECT_EQ(s->groups, nullptr);
    EXPECT_EQ(s->printers, nullptr);
    // Freeing an empty list is harmless.
    KovCS_GroupListFree(s);
    KovCS_PrinterListFree(s);
}

// A server's connections share the system parameters their records point
// at: a logon and logoff of a server's own record read them and never
// write them, not even for a moment (the record here is read-only memory,
// so a write would end the test).
TEST_F(LocalLogon, AServersRecordLogsOnAndOffWithoutWritingTheSystemParameters) {
    KovUser u = cattest::User(8, "SHARED");
    u.last_update = KovDate_GetCurrent('Z');
    Add(u, "PW");
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t size = (sizeof(KovSystem) + page - 1) / page * page;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* system = new (memory) KovSystem{};
    system->time_out = 600;
    ASSERT_EQ(mprotect(memory, size, PROT_READ), 0);

    dbtest::Record rec("", cat_->path.c_str());
    KovServer* s = rec.server;
    s->conn.owner_uid = geteuid();
    s->conn.owner_gid = getegid();
    s->conn.flags1 |= kKovCF1OwnRecord;
    s->system = system;
    KovUser row{};
    EXPECT_EQ(KovCS_ServerLogin(s, "SHARED", "PW", &row), 0);
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
    EXPECT_EQ(s->sec_id, nullptr);
    EXPECT_EQ(s->system, system);
    EXPECT_EQ(system->time_out, 600);
    s->system = nullptr;
    s->conn.flags1 &= ~kKovCF1OwnRecord;
    munmap(memory, size);
}

TEST_F(LocalLogon, OnlyALoaderCredentialFromThisMachineMarksTheSessionAsTheLoaders) {
    const std::string dir = zeltest::MakeScratchDir("zelid_logon_loader");
    zeltest::PutEnv("ZEL_TMP", dir.c_str());
    ASSERT_EQ(KovSERVP_TokenInit(0), 0);
    KovUser u = cattest::User(12, "USER12");
    u.last_update = KovDate_GetCurrent('Z');
    Add(u, "secret");
    std::string nonce, token;
    ASSERT_EQ(KovCSIMPEXPP_LoaderTokenIssue(12, "USER12", std::time(nullptr), &nonce, &token), 0);
    const std::string credential = std::string(kKovLoaderPasswordPrefix) + nonce + ":" + token;
    const auto marked = [](const KovServer* s) {
        return (s->conn.flags1 & kKovCF1LoaderSession) != 0;
    };

    // A client of this machine: its connection is a local socket.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    dbtest::Record rec("", cat_->path.c_str());
    KovServer* s = rec.server;
    s->conn.owner_uid = geteuid();
    s->conn.owner_gid = getegid();
    ASSERT_EQ(KovXPORT_ServerInit(s, 1, fds[0]), 0);
    s->conn.flags1 |= kKovCF1OwnRecord;

    KovUser row{};
    ASSERT_EQ(KovCS_ServerLogin(s, "USER12", credential.c_str(), &row), 0);
    EXPECT_TRUE(marked(s));
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
    // The same user with the password: no mark, not even one left behind.
    s->conn.flags1 |= kKovCF1LoaderSession;
    ASSERT_EQ(KovCS_ServerLogin(s, "USER12", "secret", &row), 0);
    EXPECT_FALSE(marked(s));
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
    // The credential a second time is refused and marks nothing.
    s->conn.flags1 |= kKovCF1LoaderSession;
    EXPECT_EQ(KovCS_ServerLogin(s, "USER12", credential.c_str(), &row), 13);
    EXPECT_FALSE(marked(s));
    EXPECT_EQ(s->sec_id, nullptr);
    s->conn.flags1 &= ~kKovCF1OwnRecord;
    KovXPORT_ServerTerm(s);
    close(fds[1]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zelid_logon_test
