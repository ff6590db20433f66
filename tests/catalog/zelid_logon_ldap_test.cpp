// The logon of a local connection with the system's LDAP bit set, against a
// real database and a real directory server started for the test: the
// directory's password and mapped id replace the stored hash, "admin" stays
// with the stored hash, and a directory that cannot be reached leaves the
// stored hash to decide.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "catalog/zelid_logon.h"
#include "cattest.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelos.h"
#include "request/zelcs.h"
#include "request/zelcs_session.h"
#include "server/zelldap.h"
#include "tests/server/slapd_kit.h"
#include "wire/zelcs_results.h"

namespace zelid_logon_ldap_test {

namespace {

// jsmith maps to the catalogue's DIRMAN; the directory's admin entry maps
// to the catalogue's admin; ghost maps to a user the catalogue lacks.
constexpr const char* kDirectory = R"(dn: cn=John Smith,dc=example,dc=com
objectClass: inetOrgPerson
cn: John Smith
sn: Smith
uid: jsmith
displayName: dirman
userPassword: directory-pw

dn: cn=admin,dc=example,dc=com
objectClass: inetOrgPerson
cn: admin
sn: admin
uid: admin
displayName: admin
userPassword: dir-admin

dn: cn=ghost,dc=example,dc=com
objectClass: inetOrgPerson
cn: ghost
sn: ghost
uid: ghost
displayName: nosuch
userPassword: ghost-pw
)";

std::string Hash(const char* password) {
    char salt[3];
    char hash[kZelCryptResultSize] = {};
    EXPECT_EQ(zel_crypt_make_salt(salt), 0);
    EXPECT_NE(ZelOS_crypt(password, salt, hash), nullptr);
    return hash;
}

class LdapLogon : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!slapdkit::Installed()) GTEST_SKIP() << "slapd is not installed";
        const char* tmp = std::getenv("ZEL_TEST_TMP");
        ASSERT_EQ(
            directory_.Start(std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
                                 ("ldaplogon." + std::to_string(getpid()) + "." +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()),
                             kDirectory),
            "");
        directory_.PointEnvironment();
        KovLDAPP_SetTimeout(2);

        cat_ = std::make_unique<cattest::Catalog>("zelid_logon_ldap");
        KovDB_RegisterLogonReads();
        KovCS_RegisterSubsystems();
        // Case kept, logons checked against the directory.
        ASSERT_EQ(cat_->Unit([&](KovServer*) {
            return cat_->Exec("UPDATE ROOT.ZELSYS SET sys_mask = " +
                              std::to_string(3 | kKovSysLdap));
        }),
                  0);
        // DIRMAN never changed its stored password: a check by the stored
        // hash says expired (12), one by the directory does not.
        Add(cattest::User(7, "DIRMAN"), "stored1", 0);
        Add(cattest::User(1, "admin"), "adminpw", KovDate_GetCurrent('Z'));
        Add(cattest::User(9, "local"), "localpw", KovDate_GetCurrent('Z'));
        // Not in the directory, with a password longer than eight
        // characters.
        Add(cattest::User(11, "LONG"), "ninechars", KovDate_GetCurrent('Z'));
    }
    void TearDown() override {
        KovCS_SetLogonReads(nullptr);
        KovCS_SetSubsystems(nullptr);
    }

    void Add(KovUser u, const char* password, KovDateType changed) {
        u.passwd_exp = 30;
        u.last_update = changed;
        std::strcpy(u.passwd, Hash(password).c_str());
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_UserAdd(s, &u); }), 0);
    }

    // Logs on a fresh local record of the database; `row` gets the user row.
    KovCS Logon(const char* userid, const char* password, KovUser* row) {
        dbtest::Record rec("", cat_->path.c_str());
        KovServer* s = rec.server;
        s->conn.owner_uid = geteuid();
        s->conn.owner_gid = getegid();
        *row = KovUser{};
        const KovCS rc = KovCS_ServerLogin(s, userid, password, row);
        if (rc == 0 || rc == 12) {
            EXPECT_NE(s->sec_id, nullptr);
            if (s->sec_id != nullptr) {
                EXPECT_EQ(s->sec_id->user, row->uid);
            }
            EXPECT_EQ(KovCS_ServerLogoff(s), 0);
        }
        EXPECT_EQ(s->sec_id, nullptr);
        return rc;
    }

    slapdkit::Directory directory_;
    std::unique_ptr<cattest::Catalog> cat_;
};

TEST_F(LdapLogon, DirectoryPasswordLogsOnAsTheMappedUser) {
    KovUser row{};
    // The directory's password, longer than eight characters and without
    // the long-password capability, logs jsmith on as DIRMAN; expiry of the
    // stored password does not apply.
    EXPECT_EQ(Logon("jsmith", "directory-pw", &row), 0);
    EXPECT_STREQ(row.userid, "DIRMAN");
    EXPECT_EQ(row.uid, 7);
    EXPECT_EQ(row.passwd[0], '\0');

    struct Case {
        const char* user;
        const char* password;
        KovCS rc;
    } cases[] = {
        // The directory refuses the password: the logon fails, and the
        // stored hash of the mapped user is not tried.
        {"jsmith", "wrong-pw", 6},
        {"jsmith", "stored1", 6},
        {"jsmith", "", 6},
        // The directory vouches, but the catalogue has no such user.
        {"ghost", "ghost-pw", 13},
        // Not in the directory: the stored hash decides, expiry included.
        {"local", "localpw", 0},
        {"local", "wrong", 13},
        {"DIRMAN", "stored1", 12},
        {"DIRMAN", "directory-pw", 13},
        // A configured directory lifts the eight-character limit even for
        // a user it does not know.
        {"LONG", "ninechars", 0},
        {"LONG", "wrong", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        EXPECT_EQ(Logon(c.user, c.password, &row), c.rc);
    }
}

TEST_F(LdapLogon, AdminAlwaysUsesTheStoredHash) {
    KovUser row{};
    EXPECT_EQ(Logon("admin", "adminpw", &row), 0);
    EXPECT_STREQ(row.userid, "admin");
    EXPECT_EQ(row.uid, 1);
    EXPECT_EQ(Logon("admin", "dir-admin", &row), kKovCSNotAuthorised);
}

TEST_F(LdapLogon, DirectoryDownFallsBackToTheStoredHash) {
    directory_.Stop();
    KovUser row{};
    EXPECT_EQ(Logon("jsmith", "directory-pw", &row), kKovCSNotAuthorised);
    EXPECT_EQ(Logon("DIRMAN", "stored1", &row), kKovCSPasswordExpired);
    EXPECT_EQ(Logon("DIRMAN", "wrong", &row), kKovCSNotAuthorised);
    EXPECT_EQ(Logon("admin", "adminpw", &row), 0);
    EXPECT_EQ(Logon("local", "localpw", &row), 0);
    // The directory is configured though not answering: a password of nine
    // characters is still judged by the stored hash, not refused for its
    // length.
    EXPECT_EQ(Logon("LONG", "ninechars", &row), 0);
    EXPECT_EQ(row.uid, 11);
    EXPECT_EQ(Logon("LONG", "wrongpass", &row), kKovCSNotAuthorised);
}

}  // namespace
}  // namespace zelid_logon_ldap_test
