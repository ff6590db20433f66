// The fixture of the users and administration-rights request tests: a real
// catalogue with its tables installed, a local connection whose log goes
// to a console file, a caller logged on with the authority a test names,
// and users put straight into the catalogue.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "catalog/zelid.h"
#include "catalog/zelid_logon.h"
#include "catalog/zelid_users.h"
#include "request/zelcs.h"
#include "request/zelcs_users_int.h"
#include "server/zelcsx.h"
#include "server/zelmsg.h"
#include "tests/catalog/cattest.h"
#include "tests/platform/testutil.h"

namespace idtest {

class Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelcs_users");
        KovCS_RegisterSubsystems();
        KovDB_RegisterLogonReads();
        KovDB_RegisterUsersCatalog();
        console_ = cat_->dir + "/console";
        std::ofstream(console_).close();  // the log appends to an existing console only
        KovMsgP_SetConsolePath(console_.c_str());
        rec_ = std::make_unique<dbtest::Record>("", cat_->path.c_str());
        server()->conn.owner_uid = geteuid();
        server()->conn.owner_gid = getegid();
        system_.passwd_min_len = 6;
        system_.sys_mask = 0x3;
        system_.min_gid = 80001;
        server()->system = &system_;
        LogOn(1, "CALLER", 0x4);
    }
    void TearDown() override {
        server()->sec_id = nullptr;
        server()->system = nullptr;
        KovCS_SetUsersCatalog(nullptr);
        KovCS_SetLogonReads(nullptr);
        KovMsgP_SetConsolePath(nullptr);
        KovCS_SetSubsystems(nullptr);
    }
    KovServer* server() const { return rec_->server; }

    // Makes user `uid` the caller, with the authority bits given and a
    // security-id list of its own number and `groups` (", g1, g2").
    void LogOn(std::int32_t uid, const char* userid, std::uint16_t authority,
               const std::string& groups = "") {
        list_ = groups.empty() ? "= " + std::to_string(uid)
                               : "IN (" + std::to_string(uid) + groups + ")";
        caller_.user = uid;
        caller_.authority = authority;
        caller_.list = list_.data();
        server()->sec_id = &caller_;
        std::strcpy(server()->msg_info.user_id, userid);
    }
    // Puts a user row straight into the catalogue.
    void Put(const KovUser& user) {
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_UserAdd(s, &user); }), 0);
    }
    void Put(std::int32_t uid, const char* userid, KovUsrAdmin admin) {
        KovUser u = cattest::User(uid, userid, userid);
        u.admin = admin;
        Put(u);
    }
    // Puts an administration right straight into the catalogue.
    void Grant(KovId id, KovId holder, KovUsrGrpIdPerms perms) {
        const KovUsrGrpId right{id, holder, perms};
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_UserGroupIdAdd(s, &right); }), 0);
    }
    // The stored rights as "id:holder:perms" lines, in key order.
    std::string Rights() {
        std::string text;
        for (const auto& row : cat_->Rows(
                 "SELECT id, owner_id, perms FROM ROOT.ZELUSRGRPID ORDER BY id, owner_id", 3))
            text += row[0] + ":" + row[1] + ":" + row[2] + "\n";
        return text;
    }
    std::string Console() {
        std::ifstream in(console_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<cattest::Catalog> cat_;
    std::unique_ptr<dbtest::Record> rec_;
    std::string console_;
    std::string list_;
    KovSecId caller_{};
    KovSystem system_{};
};

// A second local connection chained to `head`, on the catalogue at `path`,
// logged on as user `uid` with the security-id list `list`; unchained and
// closed with the object.
class ChainedServer {
  public:
    ChainedServer(KovServer* head, const std::string& path, KovSystem* system, std::int32_t uid,
                  const char* userid, const std::string& list)
        : head_(head), list_(list), link_(std::make_unique<KovServerChain>()) {
        KovServer& s = link_->server;
        s.conn.kind = kKovConnLocal;
        s.conn.instance = strdup(path.c_str());
        s.conn.owner_uid = geteuid();
        s.conn.owner_gid = getegid();
        s.system = system;
        caller_.user = uid;
        caller_.list = list_.data();
        s.sec_id = &caller_;
        std::strcpy(s.msg_info.user_id, userid);
        head_->chain = link_.get();
    }
    ~ChainedServer() {
        head_->chain = nullptr;
        KovServer& s = link_->server;
        s.sec_id = nullptr;
        s.system = nullptr;
        KovDB_Shutdown(&s);
        std::free(s.conn.instance);
    }
    ChainedServer(const ChainedServer&) = delete;
    ChainedServer& operator=(const ChainedServer&) = delete;
    KovServer* server() const { return &link_->server; }

  private:
    KovServer* head_;
    std::string list_;
    KovSecId caller_{};
    std::unique_ptr<KovServerChain> link_;
};

// The user exits of `server` from a scratch directory that holds the test
// exit library (ZELCSX_TESTEXIT) under the exit's file name `exit` and the
// database driver, which is looked for there too; the exits are shut down
// and the built driver put back with the object.
class TestExits {
  public:
    TestExits(KovServer* server, const char* prefix, const char* exit) {
        const std::string dir = zeltest::MakeScratchDir(prefix);
        std::filesystem::create_symlink(ZEL_BUILD_TREE "/bin/exits/zelorvex.so",
                                        dir + "/zelorvex.so");
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", dir.c_str());
        std::filesystem::create_symlink(ZELCSX_TESTEXIT, dir + "/" + exit);
        EXPECT_EQ(KovCSX_Startup(server), 0);
    }
    ~TestExits() {
        KovCSX_Shutdown();
        dbtest::UseBuiltModule();
    }
    TestExits(const TestExits&) = delete;
    TestExits& operator=(const TestExits&) = delete;
};

}  // namespace idtest
