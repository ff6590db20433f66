// The client library against the real thing: over TCP/IP ("T") to a
// zelsockd the test starts on a free port over a zelinit instance, and
// locally ("L") against that instance's database in this process.
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "request/zelcs_applgroups.h"
#include "request/zelcs_folders.h"
#include "tests/client/csvtest.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelcsv_e2e_test {

using zelcsvtest::Parms;
using zele2e::kAdminPassword;
using zele2e::ReadFile;

// A server of its own (stopped after the case) and the library started
// with the instance's tree as its install base.
class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        params_ = Parms(inst_.root.c_str());
        ASSERT_EQ(CsvInit(&params_), 1);
    }
    void TearDown() override { CsvTerm(); }

    void Start() {
        ASSERT_TRUE(inst_.StartForeground(false)) << ReadFile(inst_.root + "/server.txt");
    }

    CsvServer* TcpLogon() {
        CsvServer* s = nullptr;
        const CsvStatus st = CsvLogon(inst_.instance.c_str(), "127.0.0.1", "admin", kAdminPassword,
                                      'T', static_cast<std::uint16_t>(inst_.port), nullptr, &s);
        EXPECT_EQ(st.rc, 0) << st.reason;
        return s;
    }

    zele2e::StoppedServer inst_;
    CsvInitParms params_{};
};

// Adds a folder named `name` through the session's connection.
void AddFolder(CsvServer* s, const char* name) {
    KovFieldInfo fields[1] = {};
    std::strcpy(fields[0].name, "Account");
    fields[0].type = 'S';
    KovFolder folder{};
    std::strcpy(folder.name, name);
    std::strcpy(folder.description, "test folder");
    folder.field_count = 1;
    folder.fields = fields;
    ASSERT_EQ(KovCS_FolderAdd(CsvGetKovServer(s), &folder), 0) << name;
}

std::vector<std::string> FolderNames(CsvServer* s) {
    std::vector<CsvFolderName> names(static_cast<std::size_t>(CsvGetNumFolders(s)));
    EXPECT_EQ(CsvGetAllFolderNames(s, names.data()).rc, 0);
    std::vector<std::string> out;
    for (const CsvFolderName& n : names) out.emplace_back(n.name);
    return out;
}

TEST_F(EndToEnd, TheAdministratorLogsOnOverTcpListsFoldersAndLogsOff) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CsvLoggedOn(s), 1);
    EXPECT_EQ(CsvLoggedOnToLocalServer(s), 0);
    EXPECT_STRNE(CsvGetServerVersionString(s), "");
    EXPECT_STREQ(CsvGetServerDBString(s), "ORVEX");
    EXPECT_EQ(CsvGetServerOS(s, 0, -1), 9);  // this platform's kind, 15
    EXPECT_NE(CsvGetLogId(s), 0);

    AddFolder(s, "Loans");
    AddFolder(s, "claims");
    EXPECT_EQ(FolderNames(s), (std::vector<std::string>{"claims", "Loans"}));
    EXPECT_EQ(CsvFolderQueryByName(s, "Lo%").rc, 0);
    EXPECT_EQ(FolderNames(s), (std::vector<std::string>{"Loans"}));
    const CsvStatus none = CsvFolderQueryByName(s, "Nothing%");
    EXPECT_EQ(none.rc, 9);
    EXPECT_EQ(none.reason, 77);
    EXPECT_EQ(CsvRetrieveCabinets(s).rc, 0);
    std::int32_t groups = -1;
    EXPECT_EQ(CsvGetNumGroupsForUser(s, &groups).rc, 0);
    EXPECT_EQ(groups, 0);
    CsvLogoff(s, 0);
    EXPECT_EQ(CsvLoggedOn(s), 0);
}

TEST_F(EndToEnd, AWrongPasswordIsRefusedWithoutASession) {
    Start();
    CsvServer* s = reinterpret_cast<CsvServer*>(1);
    const CsvStatus st = CsvLogon(inst_.instance.c_str(), "127.0.0.1", "admin", "Wr0ng!pass", 'T',
                                  static_cast<std::uint16_t>(inst_.port), nullptr, &s);
    EXPECT_EQ(st.rc, 6);
    EXPECT_EQ(st.reason, 28);
    EXPECT_EQ(s, nullptr);
    ASSERT_NE(CsGlobals().first, nullptr);
    EXPECT_EQ(CsvLoggedOn(CsGlobals().first), 0);
    // CsvTerm (TearDown) frees the record; the sanitizer build checks it.
}

TEST_F(EndToEnd, ALogIdComesFromTheServerAndLeavesNoSession) {
    Start();
    std::int32_t id = 0;
    const CsvStatus st = CsvGetNewLogId(inst_.instance.c_str(), "127.0.0.1", "admin", 'T',
                                        static_cast<std::uint16_t>(inst_.port), nullptr, &id);
    EXPECT_EQ(st.rc, 0) << st.reason;
    EXPECT_NE(id, 0);
    EXPECT_EQ(CsGlobals().first, nullptr);
}

// A second thread's cancel ends a long retrieval with result 2, and the
// session goes on.
TEST_F(EndToEnd, AnotherThreadCancelsALongRetrieval) {
    const std::string name = "zelcsv_big.bin";
    constexpr std::size_t kSize = 8u << 20;
    {
        std::ofstream out(inst_.root + "/bin/" + name, std::ios::binary);
        const std::string block(1 << 20, 'z');
        for (std::size_t i = 0; i < kSize / block.size(); ++i) out << block;
    }
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    static CsvServer* session;
    static std::size_t received;
    session = s;
    received = 0;
    const CsvStatus st = CsvGetFile(s, name.c_str(), [](CsvFolder*, const char*, std::uint32_t n) {
        if (received == 0) std::thread([] { CsvCancelOperation(session); }).join();
        received += n;
        return 1;
    });
    EXPECT_EQ(st.rc, 2);
    EXPECT_EQ(st.reason, 0);
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, kSize);

    // The session still serves requests.
    std::ofstream(inst_.root + "/bin/small.txt") << "small";
    static std::string small;
    small.clear();
    const CsvStatus again =
        CsvGetFile(s, "small.txt", [](CsvFolder*, const char* d, std::uint32_t n) {
            small.append(d, n);
            return 1;
        });
    EXPECT_EQ(again.rc, 0) << again.reason;
    EXPECT_EQ(small, "small");
    CsvLogoff(s, 0);
}

TEST_F(EndToEnd, ALocalSessionRunsOnTheInstancesDatabaseInThisProcess) {
    CsvServer* s = nullptr;
    const CsvStatus st = CsvLogon(inst_.instance.c_str(), nullptr, "admin", kAdminPassword, 'L', 0,
                                  "/srv/documents", &s);
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(CsvLoggedOnToLocalServer(s), 1);
    KovServer* c = CsvGetKovServer(s);
    EXPECT_STREQ(c->conn.host, "LOCAL");
    char dir[256] = {};
    const std::string section = "@SRV@_" + inst_.instance;
    KovPROF_BufferGetPrivateProfileString(section.c_str(), "DIRECTORY", "", dir, sizeof dir,
                                          c->conn.cfg);
    EXPECT_STREQ(dir, "/srv/documents");
    EXPECT_STREQ(CsvGetServerDBString(s), "ORVEX");

    AddFolder(s, "Local folder");
    EXPECT_EQ(FolderNames(s), (std::vector<std::string>{"Local folder"}));
    // The server program sees what the local session stored.
    Start();
    CsvServer* t = TcpLogon();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(FolderNames(t), (std::vector<std::string>{"Local folder"}));
    CsvLogoff(t, 0);
    CsvLogoff(s, 0);

    // A wrong password is refused locally as over TCP/IP.
    CsvServer* refused = nullptr;
    const CsvStatus no =
        CsvLogon(inst_.instance.c_str(), nullptr, "admin", "Wr0ng!pass", 'L', 0, nullptr, &refused);
    EXPECT_EQ(no.rc, 6);
    EXPECT_EQ(no.reason, 28);
    EXPECT_EQ(refused, nullptr);
}

// --- Users, groups and cabinets ------------------------------------------------------------

namespace admin {

// The entry of the session's user list with user id `userid`, or null.
CsvUserEntry* FindUser(CsvServer* s, const char* userid) {
    for (CsvUserEntry* e = CsvGetFirstUser(s); e != nullptr; e = CsvGetNextUser(e)) {
        if (std::strcmp(CsvGetUserName(e), userid) == 0) return e;
    }
    return nullptr;
}

CsvGroupEntry* FindGroup(CsvServer* s, const char* name) {
    for (CsvGroupEntry* e = CsvGetFirstGroup(s); e != nullptr; e = CsvGetNextGroup(e)) {
        if (std::strcmp(CsvGetGroupName(e), name) == 0) return e;
    }
    return nullptr;
}

// Adds user `userid` with `password` under the first free user number.
CsvStatus AddUser(CsvServer* s, const char* userid, const char* password, int keep = 0) {
    std::int64_t uid = 0;
    EXPECT_EQ(CsvGetFirstAvailUserUID(s, &uid).rc, 0);
    CsvUserInfo info{};
    info.userid = userid;
    info.password = password;
    info.description = "a clerk";
    info.name = "Carl Clerk";
    info.uid = uid;
    return CsvUserAdd(s, &info, keep);
}

}  // namespace admin

// Logs `userid` on over TCP/IP; the status, and the session into *out.
CsvStatus LogonAs(const zele2e::StoppedServer& inst, const char* userid, const char* password,
                  CsvServer** out) {
    return CsvLogon(inst.instance.c_str(), "127.0.0.1", userid, password, 'T',
                    static_cast<std::uint16_t>(inst.port), nullptr, out);
}

TEST_F(EndToEnd, UsersAreAddedRetrievedUpdatedAndDeletedOverTcp) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    std::int64_t last = 0;
    ASSERT_EQ(CsvGetLastUID(s, &last).rc, 0);
    EXPECT_EQ(last, 80000);  // the instance's first group number less one

    ASSERT_EQ(admin::AddUser(s, "Clerk1", "Pass1234").rc, 0);
    EXPECT_EQ(CsvGetNumUsers(s), 1);  // the added user, the list not read yet
    // A server's logon answer carries no system parameters: the session
    // has no minimum length to point the insert at.
    const CsvStatus short_password = admin::AddUser(s, "Clerk2", "abc");
    EXPECT_EQ(short_password.rc, 6);
    EXPECT_EQ(short_password.reason, 29);
    EXPECT_EQ(short_password.inserts->insert[0].kind, CSV_INSERT_NUMBER);

    CsvDestroyUsersList(s);
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    EXPECT_EQ(CsvGetNumUsers(s), 2);  // admin and Clerk1
    CsvUserEntry* clerk = admin::FindUser(s, "Clerk1");
    ASSERT_NE(clerk, nullptr);
    const CsvUserInfo* info = CsvRetrieveUserInfo(clerk);
    EXPECT_STREQ(info->description, "a clerk");
    EXPECT_STREQ(info->name, "Carl Clerk");
    EXPECT_STREQ(info->password, "");
    EXPECT_EQ(info->printer_name, nullptr);

    CsvUserInfo change = *info;
    change.description = "chief clerk";
    ASSERT_EQ(CsvUserUpdate(s, clerk, &change, nullptr, 0).rc, 0);
    ASSERT_EQ(CsvGetLatestUserInfo(s, clerk, 0).rc, 0);
    EXPECT_STREQ(CsvRetrieveUserInfo(clerk)->description, "chief clerk");

    // The clerk changes its own password; the instance asks for six
    // characters.
    CsvServer* c = nullptr;
    const CsvStatus first = LogonAs(inst_, "Clerk1", "Pass1234", &c);
    ASSERT_TRUE(first.rc == 0 || first.rc == 3) << first.rc << "/" << first.reason;
    const CsvStatus mismatch = CsvChangePassword(c, "Pass1234", "Newpw123", "Newpw124");
    EXPECT_EQ(mismatch.rc, 9);
    EXPECT_EQ(mismatch.reason, 31);
    const CsvStatus too_short = CsvChangePassword(c, "Pass1234", "abc", "abc");
    EXPECT_EQ(too_short.rc, 6);
    EXPECT_EQ(too_short.reason, 29);
    const CsvStatus wrong = CsvChangePassword(c, "Wrong123", "Newpw123", "Newpw123");
    EXPECT_EQ(wrong.rc, 6);
    EXPECT_EQ(wrong.reason, 32);
    ASSERT_EQ(CsvChangePassword(c, "Pass1234", "Newpw123", "Newpw123").rc, 0);
    // The logon hands the client no hash to compare with.
    EXPECT_NE(CsvComparePassword(c, "Newpw123"), 0);
    ASSERT_EQ(CsvSetPassword(c, "Newpw123"), 0);
    EXPECT_EQ(CsvComparePassword(c, "Newpw123"), 0);
    EXPECT_NE(CsvComparePassword(c, "Pass1234"), 0);
    CsvLogoff(c, 0);
    c = nullptr;
    ASSERT_EQ(LogonAs(inst_, "Clerk1", "Newpw123", &c).rc, 0);
    CsvLogoff(c, 0);

    ASSERT_EQ(CsvUserDelete(s, clerk).rc, 0);
    EXPECT_EQ(admin::FindUser(s, "Clerk1"), nullptr);
    c = nullptr;
    EXPECT_EQ(LogonAs(inst_, "Clerk1", "Newpw123", &c).reason, 28);
    CsvLogoff(s, 0);
}

// A server takes no capability to hand out hashes or to store a password
// as given from a client: over TCP/IP no hash comes back, and a password
// "kept" is hashed and checked by the rules like any other.
TEST_F(EndToEnd, AServerNeitherHandsOutHashesNorKeepsPasswordsAsGiven) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(admin::AddUser(s, "Clerk3", "Keep1234", 1).rc, 0);
    ASSERT_EQ(CsvRetrieveUsersWithPassword(s, 1).rc, 0);
    ASSERT_GE(CsvGetNumUsers(s), 2);
    for (CsvUserEntry* e = CsvGetFirstUser(s); e != nullptr; e = CsvGetNextUser(e)) {
        EXPECT_STREQ(CsvRetrieveUserInfo(e)->password, "") << CsvGetUserName(e);
    }
    CsvServer* c = nullptr;
    const CsvStatus kept = LogonAs(inst_, "Clerk3", "Keep1234", &c);
    EXPECT_TRUE(kept.rc == 0 || kept.rc == 3) << kept.rc << "/" << kept.reason;
    CsvLogoff(c, 0);
    EXPECT_EQ(admin::AddUser(s, "Clerk4", "abc", 1).reason, 29);  // too short all the same
    CsvLogoff(s, 0);
}

TEST_F(EndToEnd, GroupsAndTheirMembersAreKeptOverTcp) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(admin::AddUser(s, "Clerk1", "Pass1234").rc, 0);
    CsvUserEntry* clerk = CsvGetFirstUser(s);
    std::int64_t gid = 0;
    ASSERT_EQ(CsvGetFirstAvailGroupGID(s, &gid).rc, 0);
    EXPECT_GE(gid, 80001);
    const CsvGroupInfo add{gid, "Clerks", "the clerks", 0};
    ASSERT_EQ(CsvGroupAdd(s, &add).rc, 0);
    CsvDestroyGroupsList(s);
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    CsvGroupEntry* clerks = admin::FindGroup(s, "Clerks");
    ASSERT_NE(clerks, nullptr);
    EXPECT_EQ(CsvGetGroupGID(clerks), gid);

    ASSERT_EQ(CsvGroupUserAdd(s, clerks, clerk).rc, 0);
    CsvGroupUserFree(clerks);
    const std::string gid_text = std::to_string(gid);
    ASSERT_EQ(CsvGroupUserQuery(s, clerks, gid_text.c_str()).rc, 0);
    ASSERT_NE(CsvGetFirstGroupUser(clerks), nullptr);
    EXPECT_STREQ(CsvGetFirstGroupUser(clerks)->userid, "Clerk1");
    const std::string uid_text = std::to_string(CsvGetUserUID(clerk));
    ASSERT_EQ(CsvUserGroupQuery(s, clerk, uid_text.c_str()).rc, 0);
    ASSERT_NE(CsvGetFirstUserGroup(clerk), nullptr);
    EXPECT_STREQ(CsvGetFirstUserGroup(clerk)->name, "Clerks");

    CsvGroupInfo* info = nullptr;
    CsvRetrieveGroupInfo(clerks, &info);
    CsvGroupInfo change = *info;
    change.description = "all clerks";
    ASSERT_EQ(CsvGroupUpdate(s, clerks, &change, 0).rc, 0);
    ASSERT_EQ(CsvGetLatestGroupInfo(s, clerks).rc, 0);
    CsvRetrieveGroupInfo(clerks, &info);
    EXPECT_STREQ(info->description, "all clerks");

    ASSERT_EQ(CsvGroupUserDelete(s, clerks, clerk).rc, 0);
    EXPECT_EQ(CsvGetFirstGroupUser(clerks), nullptr);
    ASSERT_EQ(CsvGroupDelete(s, clerks).rc, 0);
    CsvDestroyGroupsList(s);
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    EXPECT_EQ(admin::FindGroup(s, "Clerks"), nullptr);
    CsvLogoff(s, 0);
}

TEST_F(EndToEnd, CabinetsAreKeptWithTheirFoldersAndRightsOverTcp) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    AddFolder(s, "Loans");
    const CsvCabinetInfo add{0, "Loan cabinet", "loans"};
    ASSERT_EQ(CsvCabinetAdd(s, &add).rc, 0);
    ASSERT_EQ(CsvGetNumCabinets(s), 1);
    CsvCabinet* cabinet = nullptr;
    ASSERT_EQ(CsvOpenCabinet(s, "Loan cabinet", &cabinet).rc, 0);
    CsvCabinet* again = nullptr;
    ASSERT_EQ(CsvOpenCabinet(s, "Loan cabinet", &again).rc, 0);
    EXPECT_EQ(again, cabinet);

    ASSERT_GE(CsvGetNumFolders(s), 1);
    ASSERT_EQ(CsvCabinetFolderAdd(s, cabinet, "LOANS").rc, 0);
    ASSERT_EQ(CsvCabinetIdAdd(s, cabinet, 80001, 1).rc, 0);
    std::uint32_t everybody = 99;
    ASSERT_EQ(CsvCabinetIdRetrieve(s, cabinet, 0, &everybody).rc, 0);
    std::uint32_t perms = 0;
    ASSERT_EQ(CsvCabinetIdRetrieve(s, cabinet, 80001, &perms).rc, 0);
    EXPECT_EQ(perms, 1u);
    ASSERT_EQ(CsvCabinetIdUpdate(s, cabinet, 0, 1).rc, 0);

    // The list shows changes once read again.
    const CsvCabinetInfo change{0, "Loan files", "all loans"};
    ASSERT_EQ(CsvCabinetUpdate(s, cabinet, &change).rc, 0);
    CsvDestroyCabinetsList(s);
    EXPECT_EQ(CsvOpenCabinet(s, "Loan cabinet", &cabinet).reason, 77);
    ASSERT_EQ(CsvOpenCabinet(s, "Loan files", &cabinet).rc, 0);
    EXPECT_STREQ(CsvGetCabinetDesc(cabinet), "all loans");
    ASSERT_EQ(CsvGetNumFoldersInCabinet(cabinet), 1);
    std::vector<CsvNamePair> names(1);
    std::int32_t count = 0;
    EXPECT_EQ(CsvGetFolderNamesInCabinet(s, cabinet, &count, names.data()), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names[0].name, "Loans");
    // The rename kept the row for everybody as it was.
    ASSERT_EQ(CsvCabinetIdRetrieve(s, cabinet, 0, &perms).rc, 0);
    EXPECT_EQ(perms, 1u);

    ASSERT_EQ(CsvCabinetFolderDelete(s, cabinet, "Loans").rc, 0);
    ASSERT_EQ(CsvCabinetIdDelete(s, cabinet, 80001, 0).rc, 0);
    ASSERT_EQ(CsvCabinetDelete(s, cabinet).rc, 0);
    CsvDestroyCabinetsList(s);
    EXPECT_EQ(CsvGetNumCabinets(s), 0);
    CsvLogoff(s, 0);
}

// The fixture folder "Statements", added through the session's request
// operations: an
// application group "Statements" with a text field acct (12) and an
// integer field amount, and a folder of two fields, Account and Amount,
// mapped onto them.
void AddStatementsFolder(CsvServer* s) {
    KovServer* c = CsvGetKovServer(s);
    KovFieldFixedInfo group_fields[2] = {};
    std::strcpy(group_fields[0].name, "acct");
    group_fields[0].type = 'S';
    group_fields[0].mask = 0x1;
    group_fields[0].fixed_info.string_type = 'V';
    group_fields[0].fixed_info.string_len = 12;
    std::strcpy(group_fields[1].name, "amount");
    group_fields[1].type = 'I';
    group_fields[1].mask = 0x1;
    KovApplGroup group{};
    std::strcpy(group.name, "Statements");
    group.ann_type = 'N';
    group.db_seg = 'N';
    group.field_count = 2;
    group.fields = group_fields;
    ASSERT_EQ(KovCS_ApplGroupAdd(c, &group, 0, 0, nullptr), 0);

    KovFieldInfo fields[2] = {};
    const char* names[2] = {"Account", "Amount"};
    for (int i = 0; i < 2; ++i) {
        std::strcpy(fields[i].name, names[i]);
        fields[i].type = i == 0 ? 'S' : 'I';
        fields[i].map_type = 1;
        KovFieldIdInfo& id = fields[i].id_info;
        id.query_order = id.dspl_order = static_cast<std::uint16_t>(i + 1);
        id.sort_order = static_cast<std::uint16_t>(i + 1);
        id.sort_type = 'A';
        id.ops = 0x3F;
        id.def_op = 0x1;
    }
    fields[1].id_info.type_info.min_int = 0;
    fields[1].id_info.type_info.max_int = 100000;
    KovFolder folder{};
    std::strcpy(folder.name, "Statements");
    std::strcpy(folder.description, "statements by account");
    folder.field_count = 2;
    folder.fields = fields;
    folder.id_folder = {0, 0, -1};
    ASSERT_EQ(KovCS_FolderAdd(c, &folder), 0);
    KovFolAgFld map[2] = {{0, 0xFFFF}, {1, 0xFFFF}};
    ASSERT_EQ(KovCS_FolderApplGroupAdd(c, folder.fid, group.agid, 0, 2, map), 0);
}

// Checks the fixture folder as `s` opens it.
void ExpectStatementsFolder(CsvServer* s) {
    CsvFolder* f = nullptr;
    const CsvStatus st = CsvOpenFolder(s, "Statements", &f);
    ASSERT_EQ(st.rc, 0) << st.reason;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->crit_count, 2);
    EXPECT_EQ(f->query_count, 2);
    EXPECT_STREQ(CsvGetCritName(f, 0), "Account");
    EXPECT_EQ(f->crit[0].kind, CSV_CRIT_VALUE);
    EXPECT_EQ(f->crit[0].value_width, 12);
    EXPECT_EQ(f->crit[1].integer, 1);
    EXPECT_EQ(f->crit[1].value_width, 6);  // "100000"
    EXPECT_EQ(f->sort_count, 2);
    EXPECT_STREQ(CsvGetFirstApplGrpName(f), "Statements");
    EXPECT_EQ(CsvFolderApplGrpFieldIndex(f, 0, 1, 0), 1);
    EXPECT_EQ(CsvIsCritValueValid(s, f, "Statements", "4711", 2).rc, 0);
    EXPECT_EQ(CsvIsCritValueValid(s, f, "Statements", "47x", 2).reason, 42);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 1);
    EXPECT_EQ(CsvGetNumHits(s, f), 0);
    CsvCloseFolder(s, f, 1);
    EXPECT_EQ(CsvGetNumOpenFolders(s), 0);
}

TEST_F(EndToEnd, TheFixtureFolderOpensWithTwoCriteria) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    AddStatementsFolder(s);
    ExpectStatementsFolder(s);
    // Reopened after the release, it is read again; logoff closes it.
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(s, "Statements", &f).rc, 0);
    CsvLogoff(s, 0);
}

}  // namespace zelcsv_e2e_test
