// Tests of the LDAP logon against a real directory server.
//
// Each test process starts its own slapd on a loopback port the kernel picks,
// with a small directory built by slapadd under $ZEL_TEST_TMP, and stops it at
// the end. The directory holds a service identity, a few users whose
// displayName is the mapped attribute, and an entry whose uid is full of
// filter metacharacters. The tests set the ZEL_LDAP_* variables themselves.

#include "server/zelldap.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/zeltrace.h"
#include "tests/server/slapd_kit.h"

namespace zelldap_test {

namespace {

namespace fs = std::filesystem;

using slapdkit::kServiceDn;
using slapdkit::kServicePwd;

constexpr const char* kDirectory = R"(dn: cn=John Smith,dc=example,dc=com
objectClass: inetOrgPerson
cn: John Smith
sn: Smith
uid: jsmith
displayName: jsmith
userPassword: jsmith-pw

dn: cn=literal,dc=example,dc=com
objectClass: inetOrgPerson
cn: literal
sn: literal
uid: x(y)\z*
displayName: literal
userPassword: literal-pw

dn: cn=boss,dc=example,dc=com
objectClass: inetOrgPerson
cn: boss
sn: boss
uid: boss
displayName: admin
userPassword: boss-pw

dn: cn=nomap,dc=example,dc=com
objectClass: inetOrgPerson
cn: nomap
sn: nomap
uid: nomap
userPassword: nomap-pw
)";

// A listening socket that accepts connections and never says a word.
class SilentServer {
  public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) == 1) {
                    int c = accept(fd_, nullptr, nullptr);
                    if (c >= 0) held_.push_back(c);
                }
            }
        });
    }
    ~SilentServer() {
        stop_ = true;
        thread_.join();
        for (int c : held_) close(c);
        close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

class LdapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!slapdkit::Installed()) GTEST_SKIP() << "slapd is not installed";
        const char* tmp = std::getenv("ZEL_TEST_TMP");
        dir_ = fs::path(tmp != nullptr ? tmp : "/tmp") /
               ("ldap." + std::to_string(getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(slapd_.Start(dir_, kDirectory), "");
        slapd_.PointEnvironment();
        KovLDAPP_SetTimeout(2);
    }

    void TearDown() override {
        slapd_.Stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs the logon; `out` gets the mapped id.
    int Auth(const char* user, const char* password) {
        std::memset(out, 'x', sizeof out);
        return KovLDAP_Authenticate(user, password, out);
    }

    void UseAnonymous(const char* allow) {
        unsetenv("ZEL_LDAP_BIND_DN");
        unsetenv("ZEL_LDAP_BIND_DN_PWD");
        if (allow != nullptr)
            setenv("ZEL_LDAP_ALLOW_ANONYMOUS", allow, 1);
        else
            unsetenv("ZEL_LDAP_ALLOW_ANONYMOUS");
    }

    char out[kKovLDAPUserIdSize];
    fs::path dir_;
    slapdkit::Directory slapd_;
};

TEST_F(LdapTest, DirectoryUserGetsMappedIdInUpperCase) {
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPOk);
    EXPECT_STREQ(out, "JSMITH");
}

// Every step shows in the DEBUG trace of component 27, but neither the
// service password nor the user's password ever does.
TEST_F(LdapTest, TraceShowsStepsAndNoPasswords) {
    std::string path = (dir_ / "ldap.trc").string();
    ASSERT_EQ(KovTRACE_Init(path.c_str(), "0", kKovTraceText, "test", 0, 0, 0), 0);
    char levels[kKovTraceComponents] = {};
    levels[0] = 1;
    levels[kKovTraceCompLdap] = 0x1F;
    KovTRACE_Update(levels);
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPOk);
    EXPECT_EQ(Auth("jsmith", "wrong-pw"), kKovLDAPBadPassword);
    KovTRACE_Term();
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Searching with filter uid=jsmith"), std::string::npos);
    EXPECT_NE(text.find("LDAP allow anonymous bind: FALSE"), std::string::npos);
    EXPECT_NE(text.find("Vantrel userid is JSMITH"), std::string::npos);
    EXPECT_NE(text.find("RC=1"), std::string::npos);
    EXPECT_EQ(text.find(kServicePwd), std::string::npos);
    EXPECT_EQ(text.find("jsmith-pw"), std::string::npos);
    EXPECT_EQ(text.find("wrong-pw"), std::string::npos);
}

TEST_F(LdapTest, PasswordChecks) {
    struct Case {
        const char* user;
        const char* password;
        int rc;
        const char* mapped;
    } cases[] = {
        {"jsmith", "wrong", kKovLDAPBadPassword, ""},
        // An empty password never reaches the directory, whose answer to an
        // unauthenticated bind could be success.
        {"jsmith", "", kKovLDAPBadPassword, ""},
        {"jsmith", nullptr, kKovLDAPBadPassword, ""},
        // The directory never speaks for the administrator.
        {"boss", "boss-pw", kKovLDAPBadPassword, ""},
        // Not in the directory, or no mapped attribute: the caller's own
        // check decides.
        {"nobody", "whatever", kKovLDAPOk, ""},
        {"nomap", "nomap-pw", kKovLDAPOk, ""},
        // "admin" is not looked up at all.
        {"admin", "x", kKovLDAPAdmin, ""},
        {"ADMIN", "x", kKovLDAPAdmin, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + (c.password ? c.password : "(null)"));
        EXPECT_EQ(Auth(c.user, c.password), c.rc);
        EXPECT_STREQ(out, c.mapped);
    }
}

TEST_F(LdapTest, FilterMetacharactersAreSearchedLiterally) {
    // Unescaped, "j*" would find jsmith and log on with his password.
    EXPECT_EQ(Auth("j*", "jsmith-pw"), kKovLDAPOk);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Auth("*", "jsmith-pw"), kKovLDAPOk);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Auth("jsmith)(uid=*", "jsmith-pw"), kKovLDAPOk);
    EXPECT_STREQ(out, "");
    // The entry whose uid holds every metacharacter is found as written.
    EXPECT_EQ(Auth("x(y)\\z*", "literal-pw"), kKovLDAPOk);
    EXPECT_STREQ(out, "LITERAL");
    EXPECT_EQ(KovLDAPP_EscapeFilterValue("x(y)\\z*"), "x\\28y\\29\\5cz\\2a");
}

TEST_F(LdapTest, AnonymousSearchOnlyWhenAllowed) {
    for (const char* allow : {"TRUE", "true", "1", "on", "ON"}) {
        SCOPED_TRACE(allow);
        UseAnonymous(allow);
        EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPOk);
        EXPECT_STREQ(out, "JSMITH");
    }
    for (const char* allow : {"NO", "YES", "false", "0", "", "TRUE "}) {
        SCOPED_TRACE(allow);
        UseAnonymous(allow);
        EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPUnreachable);
        EXPECT_STREQ(out, "");
    }
    UseAnonymous(nullptr);
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPUnreachable);
    // A bind DN without its password would be an unauthenticated bind.
    setenv("ZEL_LDAP_BIND_DN", kServiceDn, 1);
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPUnreachable);
}

TEST_F(LdapTest, ServiceBindFailures) {
    setenv("ZEL_LDAP_BIND_DN_PWD", "not-the-password", 1);
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPUnreachable);
    setenv("ZEL_LDAP_BIND_DN_PWD", kServicePwd, 1);
    setenv("ZEL_LDAP_PORT", "38x", 1);
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPUnreachable);
}

TEST_F(LdapTest, MissingAttributes) {
    unsetenv("ZEL_LDAP_BIND_ATTRIBUTE");
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPNoBindAttr);
    unsetenv("ZEL_LDAP_MAPPED_ATTRIBUTE");
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPNoMappedAttr);
    setenv("ZEL_LDAP_BIND_ATTRIBUTE", "uid", 1);
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPNoMappedAttr);
    EXPECT_STREQ(out, "");
}

TEST_F(LdapTest, DirectoryDownGivesUnreachable) {
    slapd_.Stop();
    EXPECT_EQ(Auth("jsmith", "jsmith-pw"), kKovLDAPUnreachable);
    EXPECT_STREQ(out, "");
}

// The logon runs in a child process, so that a logon that hangs fails the
// test after the bound instead of holding the test forever.
TEST_F(LdapTest, SilentDirectoryTimesOut) {
    SilentServer silent;
    setenv("ZEL_LDAP_PORT", std::to_string(silent.port()).c_str(), 1);
    KovLDAPP_SetTimeout(1);
    for (const char* allow : {static_cast<const char*>(nullptr), "TRUE"}) {
        SCOPED_TRACE(allow ? "anonymous" : "service identity");
        if (allow != nullptr) UseAnonymous(allow);
        auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(Auth("jsmith", "jsmith-pw"));
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                FAIL() << "the logon did not time out";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kKovLDAPUnreachable);
    }
}

}  // namespace
}  // namespace zelldap_test
