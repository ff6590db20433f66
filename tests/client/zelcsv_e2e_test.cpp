// The client library against the real thing: over TCP/IP ("T") to a
// zelsockd the test starts on a free port over a zelinit instance, and
// locally ("L") against that instance's database in this process.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelsm.h"
#include "client/zelcsvdc.h"
#include "client/zelcsvht.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_folders.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_storage.h"
#include "tests/client/csvtest.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "tests/request/docq_kit.h"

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

    void Start() { ASSERT_TRUE(inst_.StartForeground(false)); }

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

// --- The main road's fixture through the administration functions ------------------

// The storage set the instance was made with (its only one).
KovSid InstanceStorageSet(CsvServer* s) {
    static KovSid sid;
    sid = 0;
    EXPECT_EQ(KovCS_StorageSetQuery(CsvGetKovServer(s),
                                    [](void*, void* row) {
                                        auto* set = static_cast<KovStorageSet*>(row);
                                        sid = set->sid;
                                        KovCS_StorageSetFree(set);
                                        return 0;
                                    }),
              0);
    EXPECT_NE(sid, 0);
    return sid;
}

// The main road's fixture: the group "E2E Docs" (fields Account and Date),
// its application "E2E Text" of type T, and the folder "E2E Folder" whose
// criteria Account and Date search the group's fields, built through the
// public administration functions alone; *added is the group's entry.
void AddTheFixture(CsvServer* s, CsvApplGroupEntry** added) {
    // The group.
    CsvApplGroupField fields[2] = {};
    std::strcpy(fields[0].name, "Account");
    fields[0].type = 'S';
    fields[0].qual = 'B';
    fields[0].string.type = 'V';
    fields[0].string.length = 20;
    fields[0].string.string_case = 'M';
    fields[0].mask = 0x1;
    std::strcpy(fields[1].name, "Date");
    fields[1].type = 'I';
    fields[1].qual = 'D';
    fields[1].string.type = 'F';
    fields[1].string.string_case = 'M';
    fields[1].mask = 0x1 | 0x4;
    CsvApplGroupInfo group{};
    std::strcpy(group.name, "E2E Docs");
    std::strcpy(group.description, "documents of the main road");
    group.db_seg = 'M';
    group.ann_type = 'N';
    group.exp_type = 'S';
    group.sid = InstanceStorageSet(s);
    group.seg_rows = 10000;
    group.sm_cache_doc = 30;
    group.mgrt_cache_date = -1;
    group.obj_size = 1000;
    group.id_perms = 0x1;
    group.doc_perms = 0x1 | 0x2 | 0x4;
    group.field_count = 2;
    group.fields = fields;
    CsvStatus st = CsvApplGroupAdd(s, &group);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    CsvApplGroupEntry* entry = CsvGetLastApplGroup(s);
    ASSERT_NE(entry, nullptr);
    EXPECT_GE(CsvGetApplGroupId(entry), 5000);
    EXPECT_STRNE(CsvGetApplGroupAGIDName(entry), "");

    // Its application.
    CsvApplInfo appl{};
    std::strcpy(appl.name, "E2E Text");
    std::strcpy(appl.description, "text documents");
    appl.doc_type = 'T';
    appl.doc_comp_type = 'N';
    appl.res_comp_type = 'N';
    appl.idx_type = 'N';
    st = CsvApplAdd(s, entry, &appl);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    EXPECT_NE(CsvGetApplId(entry, "E2E Text"), 0);

    // The folder, then the group in it.
    CsvFolderFieldInfo criteria[2] = {};
    std::strcpy(criteria[0].name, "Account");
    criteria[0].type = 'S';
    criteria[0].qual = 'B';
    criteria[0].map_type = 1;
    criteria[0].query_order = criteria[0].dspl_order = criteria[0].sort_order = 1;
    criteria[0].sort_type = 'A';
    criteria[0].ops = 0x1 | 0x100;
    criteria[0].def_op = 0x1;
    criteria[0].limits.string_wild = 'N';
    std::strcpy(criteria[1].name, "Date");
    criteria[1].type = 'I';
    criteria[1].qual = 'D';
    criteria[1].map_type = 1;
    criteria[1].query_order = criteria[1].dspl_order = criteria[1].sort_order = 2;
    criteria[1].sort_type = 'A';
    criteria[1].ops = 0x1 | 0x3E | 0x400;
    criteria[1].def_op = 0x400;
    std::strcpy(criteria[1].limits.integer.date_fmt, "%m/%d/%y");
    std::strcpy(criteria[1].limits.integer.dspl_date_fmt, "%m/%d/%y");
    criteria[1].limits.integer.min = 0;
    criteria[1].limits.integer.max = INT32_MAX;
    CsvFolderDefinition folder{};
    std::strcpy(folder.name, "E2E Folder");
    std::strcpy(folder.description, "the main road's folder");
    folder.perms = 0x1;
    folder.hit_limit = 200;
    folder.field_count = 2;
    folder.fields = criteria;
    st = CsvAddFolder(s, 0, &folder);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    const CsvFolderFieldMap maps[2] = {{0, 65535}, {1, 65535}};
    st = CsvAddApplGroupToFolder(s, "E2E Folder", entry, 2, maps);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    *added = entry;
}

// The fixture built, read back and removed through the public
// administration functions alone.
void BuildReadAndRemoveTheFixture(CsvServer* s) {
    CsvApplGroupEntry* entry = nullptr;
    ASSERT_NO_FATAL_FAILURE(AddTheFixture(s, &entry));
    CsvStatus st{};
    // Read back by name and application, as a new entry.
    CsvDestroyApplGroupsList(s);
    st = CsvRetrieveOneApplGroup(s, "E2E Docs", "= 'E2E Text'");
    ASSERT_EQ(st.rc, 0) << st.reason;
    ASSERT_EQ(CsvGetNumApplGroups(s), 1);
    entry = CsvGetFirstApplGroup(s);
    EXPECT_EQ(CsvGetNumAppls(entry), 1);
    EXPECT_EQ(CsvGetApplDocType(entry, 0), 'T');
    EXPECT_EQ(CsvGetNumApplGrpFields(entry), 2);
    EXPECT_STREQ(CsvGetApplGrpFieldName(entry, 1), "Date");
    CsvApplGroupInfo* read = nullptr;
    st = CsvGetApplGroupInfo(s, entry, &read);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    EXPECT_STREQ(read->name, "E2E Docs");
    EXPECT_EQ(read->sm_cache_doc, 30);
    EXPECT_EQ(read->obj_size, 1000);
    EXPECT_EQ(read->id_perms, 0x1u);
    ASSERT_EQ(read->field_count, 2);
    EXPECT_EQ(read->fields[0].string.length, 20);
    CsvApplGroupInfoFree(read);
    CsvApplInfo* info = nullptr;
    ASSERT_EQ(CsvGetApplInfo(s, entry, "e2e text", &info).rc, 0);
    EXPECT_EQ(info->doc_type, 'T');
    EXPECT_EQ(info->printer, nullptr);
    CsvApplInfoFree(info);

    // An application the group does not have sends nothing.
    EXPECT_EQ(CsvRemoveApplFromApplGrpInFolder(s, "E2E Folder", entry, "E2E Txet").reason, 77);

    // The folder reads back with its criteria and its group; the list had
    // it before the group was attached, so it is read afresh.
    CsvDestroyFoldersList(s);
    CsvFolder* open = nullptr;
    CsvFolderDefinition* def = nullptr;
    st = CsvGetFolderInfo(s, "E2E Folder", nullptr, &open, &def);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    ASSERT_EQ(def->field_count, 2);
    EXPECT_STREQ(def->fields[0].name, "Account");
    EXPECT_STREQ(def->fields[1].name, "Date");
    EXPECT_EQ(def->fields[1].def_op, 0x400u);
    ASSERT_EQ(def->applgroup_count, 1);
    EXPECT_STREQ(def->applgroup_names[0], "E2E Docs");
    EXPECT_EQ(def->mappings[0][1].field1, 1);
    CsvFreeFolderInfo(def);

    // And everything goes again.
    st = CsvRemoveApplGroupFromFolder(s, "E2E Folder", entry);
    EXPECT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    st = CsvDeleteFolder(s, "E2E Folder", 0);
    EXPECT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    st = CsvApplDelete(s, entry, 0);
    EXPECT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    st = CsvApplGroupDelete(s, entry);
    EXPECT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    EXPECT_EQ(CsvGetNumApplGroups(s), 0);
    EXPECT_EQ(CsvRetrieveOneApplGroup(s, "E2E Docs", "").rc, 0);
    EXPECT_EQ(CsvGetNumApplGroups(s), 0);
    EXPECT_EQ(CsvFolderQueryByName(s, "E2E Folder").reason, 77);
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
    // The main road's fixture is built and removed locally as over TCP/IP.
    // (Here: the driver of a process knows the database of the first
    // instance it opened only.)
    BuildReadAndRemoveTheFixture(s);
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

TEST_F(EndToEnd, TheMainRoadsFixtureIsBuiltAndRemovedOverTcp) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    // The server speaks the level whose cache ages are type bits.
    EXPECT_NE(CsvGetKovServer(s)->conn.flags2 & ZEL_CAP2_7128, 0u);
    BuildReadAndRemoveTheFixture(s);
    CsvLogoff(s, 0);
}

// A cache expiry age of -1 travels as type bits and reads back as -1; an
// update to 0 reads back as 0. The group's permission rows list once.
TEST_F(EndToEnd, CacheAgesAndPermissionRowsOfAGroupOverTcp) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    CsvApplGroupField field{};
    std::strcpy(field.name, "Account");
    field.type = 'S';
    field.qual = 'B';
    field.string.type = 'V';
    field.string.length = 10;
    field.string.string_case = 'U';
    field.mask = 0x1;
    CsvApplGroupInfo group{};
    std::strcpy(group.name, "Ages");
    group.db_seg = 'M';
    group.ann_type = 'N';
    group.exp_type = 'S';
    group.sid = InstanceStorageSet(s);
    group.sm_cache_doc = -1;
    group.type = 0x20;
    group.id_perms = 0x2;
    group.field_count = 1;
    group.fields = &field;
    ASSERT_EQ(CsvApplGroupAdd(s, &group).rc, 0);
    CsvApplGroupEntry* entry = CsvGetLastApplGroup(s);
    CsvApplGroupInfo* read = nullptr;
    ASSERT_EQ(CsvGetApplGroupInfo(s, entry, &read).rc, 0);
    EXPECT_EQ(read->sm_cache_doc, -1);
    EXPECT_EQ(read->type, 0x20);
    EXPECT_EQ(read->id_perms, 0x6u);
    EXPECT_EQ(read->fields[0].string.string_case, 'U');
    read->sm_cache_doc = 0;
    ASSERT_EQ(CsvApplGroupUpdate(s, entry, read).rc, 0);
    CsvApplGroupInfoFree(read);
    ASSERT_EQ(CsvGetApplGroupInfo(s, entry, &read).rc, 0);
    EXPECT_EQ(read->sm_cache_doc, 0);
    CsvApplGroupInfoFree(read);
    EXPECT_EQ(CsvApplGroupPermsQuery(s, entry).rc, 0);
    ASSERT_NE(CsvGetFirstApplGroupPerms(entry), nullptr);
    EXPECT_EQ(CsvGetApplGrpPermsIdPerms(CsvGetFirstApplGroupPerms(entry)), 0x6u);
    EXPECT_EQ(CsvApplGroupDelete(s, entry).rc, 0);
    CsvLogoff(s, 0);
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

// Adds `group` with `doc_perms` for everybody, its first application
// shown as it is to everybody, and segment table "LDG1" holding `entries`
// as one load. 0, or the first failure.
int AddLedgerLoad(KovServer* s, docqkit::Ledger& group, std::uint16_t doc_perms,
                  std::deque<docqkit::Entry>& entries) {
    int rc = KovDB_ApplGroupAdd(s, &group.g);
    const KovIdApplGroup everybody{0, 0x1, doc_perms, 0x0, nullptr};
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, group.g.agid, 0, &everybody);
    if (rc == 0) rc = KovDB_ApplAdd(s, group.g.agid, &group.appls[0]);
    const KovIdAppl view{0, nullptr};
    if (rc == 0) rc = KovDB_ApplIdAdd(s, group.g.agid, group.appls[0].aid, 0, &view);
    KovSegment seg{};
    seg.agid = group.g.agid;
    std::strcpy(seg.table_name, "LDG1");
    seg.stop_date = 99;
    seg.mask = kKovSegPresent;
    if (rc == 0) rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg);
    std::vector<KovDocList> list(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        list[i] = {entries[i].doc, i + 1 < entries.size() ? &list[i + 1] : nullptr};
    std::int32_t committed = 0;
    if (rc == 0)
        rc = KovDB_DocLoad(s, &group.g, &seg, list.data(), nullptr, 0,
                           static_cast<std::int32_t>(list.size()), &committed);
    return rc;
}

// The ledger group of the document-search tests (APP, DAY, NOTE) with one
// application, readable by everybody, and one document per note in one
// segment table, on days 0, 1, ...; then, through the session, a folder
// "Accounts" whose Account searches NOTE and Day searches DAY.
void LoadLedger(zele2e::StoppedServer& inst, const std::vector<std::string>& notes) {
    zele2e::ChangeCatalog(inst, [&](KovServer* s) {
        docqkit::Ledger group;
        group.g.appl_count = 1;
        std::deque<docqkit::Entry> entries;
        for (std::size_t i = 0; i < notes.size(); ++i)
            entries.emplace_back("A1", static_cast<int>(i), notes[i]);
        const int rc = KovDB_GetNextAid(s, &group.appls[0].aid);
        return rc != 0 ? rc : AddLedgerLoad(s, group, 0x1, entries);
    });
}

void AddAccountsFolder(CsvServer* s) {
    KovFieldInfo fields[2] = {};
    const char* names[2] = {"Account", "Day"};
    for (int i = 0; i < 2; ++i) {
        std::strcpy(fields[i].name, names[i]);
        fields[i].type = i == 0 ? 'S' : 'I';
        fields[i].map_type = 1;
        KovFieldIdInfo& id = fields[i].id_info;
        id.query_order = id.dspl_order = static_cast<std::uint16_t>(i + 1);
        id.ops = 0xFFF;
        id.def_op = 0x1;
    }
    fields[1].id_info.type_info.min_int = 0;
    fields[1].id_info.type_info.max_int = 1000;
    KovFolder folder{};
    std::strcpy(folder.name, "Accounts");
    folder.field_count = 2;
    folder.fields = fields;
    folder.id_folder = {0, 0, -1};
    KovServer* c = CsvGetKovServer(s);
    ASSERT_EQ(KovCS_FolderAdd(c, &folder), 0);
    KovFolAgFld map[2] = {{2, 0xFFFF}, {1, 0xFFFF}};
    ASSERT_EQ(KovCS_FolderApplGroupAdd(c, folder.fid, docqkit::kSearchAgid, 0, 2, map), 0);
}

// The notes of the hits of the folder's list, in list order.
std::vector<std::string> Notes(CsvServer* s, CsvFolder* f) {
    std::vector<std::string> notes;
    for (CsvHit* h = CsvGetFirstHit(s, f); h != nullptr; h = CsvGetNextHit(h))
        notes.emplace_back(h->doc->values[2].str != nullptr ? h->doc->values[2].str : "");
    return notes;
}

// What a user types reaches the server as one literal: quotes, commas and
// SQL words in a value are searched for as they are.
TEST_F(EndToEnd, TypedValuesAreSearchedAsLiterals) {
    LoadLedger(inst_, {"4711", "4712", "O'Brien", "a,b", "x' OR 'a'='a", "5000"});
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    AddAccountsFolder(s);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(s, "Accounts", &f).rc, 0);
    struct Case {
        std::uint32_t opr;
        const char* value;
        std::vector<std::string> found;
    } cases[] = {
        {CSV_OPR_EQ, "4711", {"4711"}},
        {CSV_OPR_EQ, "O'Brien", {"O'Brien"}},
        {CSV_OPR_EQ, "a,b", {"a,b"}},
        {CSV_OPR_EQ, "x' OR 'a'='a", {"x' OR 'a'='a"}},
        {CSV_OPR_EQ, "' OR ''='", {}},
        {CSV_OPR_EQ, "4711' OR '1'='1", {}},
        {CSV_OPR_LIKE, "47%", {"4711", "4712"}},
        {CSV_OPR_IN, "4712 a,b O'Brien", {"4712", "O'Brien", "a,b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string value = c.value;
        f->crit[0].opr = c.opr;
        f->crit[0].value1 = value.data();
        CsvSearchError error{};
        const CsvStatus st =
            CsvSearchFolder(s, f, 0, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, &error);
        ASSERT_EQ(st.rc, 0) << st.reason << " " << CsvGetKovServer(s)->conn.host;
        std::vector<std::string> notes = Notes(s, f);
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(notes, c.found);
    }
    // The application's own condition goes as it is.
    const CsvStatus st =
        CsvSearchFolderWithSQL(s, f, "WHERE NOTE = '5000'", nullptr, nullptr, nullptr, "LEDGER",
                               nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_EQ(st.rc, 0) << st.reason;
    EXPECT_EQ(Notes(s, f), (std::vector<std::string>{"5000"}));
    CsvLogoff(s, 0);
}

// --- Server print ---------------------------------------------------------------------

// Two line-data documents of the ledger, each the whole of its own stored
// object on a cache-only node of the storage set of the print tests.
struct Printed {
    int day;
    const char* note;
    const char* text;
};
const Printed kPrinted[] = {
    {1, "INV1", "INVOICE 1\nTOTAL DUE 12.00\n"},
    {2, "INV2", "INVOICE 2\nNOTHING DUE\n"},
};

// The ledger of the print tests: one application, LINES, of line data, on
// storage set 7101.
struct PrintLedger : docqkit::Ledger {
    PrintLedger() {
        g.sid = 7101;
        g.sm_cache_doc = 30;
        g.mgrt_cache_date = -1;
        g.appl_count = 1;
        appls[0].doc_type = 'L';
        std::strcpy(appls[0].name, "LINES");
    }
};

void DescribePrinted(docqkit::Entry* e, const Printed& d) {
    const auto length = static_cast<std::uint32_t>(std::strlen(d.text));
    e->handle.doc_off = 0;
    e->handle.doc_len = length;
    e->handle.comp_off = 0;
    e->handle.comp_len = length;
    e->handle.comp_type = 'N';
}

// The ledger's rows in the catalogue, everybody allowed to view, add and
// print.
void LoadPrintLedger(zele2e::StoppedServer& inst) {
    zele2e::ChangeCatalog(inst, [](KovServer* s) {
        KovStorageSet set{};
        set.sid = 7101;
        std::strcpy(set.name, "PRINTSET");
        set.load_type = 'F';
        int rc = KovDB_StorageSetAdd(s, &set);
        KovStorageNode node{};
        node.nid = 1;
        node.status = 0x11;  // this server's, cache only
        std::strcpy(node.name, "CACHE");
        if (rc == 0) rc = KovDB_StorageNodeAdd(s, 7101, &node);
        PrintLedger group;
        std::deque<docqkit::Entry> entries;
        for (const Printed& d : kPrinted) {
            entries.emplace_back("A1", d.day, d.note);
            DescribePrinted(&entries.back(), d);
        }
        return rc != 0 ? rc : AddLedgerLoad(s, group, 0x1 | 0x2 | 0x10, entries);
    });
}

// The lines of `path` once it has `count` of them, or what it has when
// the server has not written them within a generous bound.
std::vector<std::string> LinesOnceThere(const std::string& path, std::size_t count) {
    std::vector<std::string> lines;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
        lines.clear();
        const std::string text = ReadFile(path);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(text.substr(start, end - start));
        if (lines.size() >= count || std::chrono::steady_clock::now() > give_up) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Hits found through the session are printed on a fax printer it added:
// the server starts the print command once per document with the printer's
// queue, the copies, the user, the group and application, and the file,
// beside which lie the fax options and the notes the caller gave.
TEST_F(EndToEnd, PrintedHitsReachThePrintCommandWithTheExpectedArguments) {
    LoadPrintLedger(inst_);
    const std::string spool = inst_.root + "/spool";
    const std::string print = inst_.root + "/print";
    std::filesystem::create_directories(spool);
    std::filesystem::create_directories(print);
    std::filesystem::create_hard_link(ZEL_BUILD_TREE "/bin/zelprt", inst_.root + "/bin/zelprt");
    ASSERT_TRUE(
        inst_.StartForeground(false, {"ZEL_PRT_SPOOL=" + spool, "ZEL_PRINT_PATH=" + print}));
    {
        zele2e::Client loader(inst_.port);
        ASSERT_EQ(zele2e::LogOnAs(loader, "admin", kAdminPassword), 0);
        PrintLedger group;
        for (const Printed& d : kPrinted) {
            std::string data = d.text;
            const std::string object = std::to_string(d.day) + "FAA1";
            std::uint32_t stored = 0;
            loader.server.row_user_data = &data;
            ASSERT_EQ(KovCSP_SMStore(&loader.server, &group.g, nullptr, nullptr, 0x1,
                                     object.c_str(), 'N', 'N', 20250, &stored, zele2e::Text),
                      0);
            loader.server.row_user_data = nullptr;
        }
        EXPECT_EQ(KovCS_ServerLogoff(&loader.server), 0);
    }

    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(CsvRetrievePrinters(s).rc, 0);
    const CsvPrinterInfo fax{"Front desk fax", "the fax by the door", "Q1", 'F'};
    CsvStatus st = CsvPrinterAdd(s, &fax);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    CsvPrinterItem* printer = CsvGetLastPrinter(s);
    ASSERT_NE(printer, nullptr);
    EXPECT_GT(CsvGetPrinterPID(printer), 0);

    AddAccountsFolder(s);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(s, "Accounts", &f).rc, 0);
    std::string value = "INV%";
    f->crit[0].opr = CSV_OPR_LIKE;
    f->crit[0].value1 = value.data();
    CsvSearchError error{};
    st = CsvSearchFolder(s, f, 0, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, &error);
    ASSERT_EQ(st.rc, 0) << st.reason;
    std::vector<CsvHit*> hits;
    for (CsvHit* h = CsvGetFirstHit(s, f); h != nullptr; h = CsvGetNextHit(h)) hits.push_back(h);
    ASSERT_EQ(hits.size(), std::size(kPrinted));

    st = CsvPrintHits(printer, hits.data(), static_cast<std::int32_t>(hits.size()), 2, "Attention",
                      "Company", "555-0100", nullptr, nullptr, nullptr, nullptr, nullptr,
                      "Statement", "see the notes", nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;

    const std::vector<std::string> lines = LinesOnceThere(spool + "/zelprt.log", hits.size());
    ASSERT_EQ(lines.size(), hits.size()) << inst_.Output();
    std::vector<std::string> printed;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("Q1\t2\tadmin\tLEDGER\tLINES\t\t", 0), 0u);
        const std::string base =
            spool + "/" +
            std::filesystem::path(line.substr(line.rfind('\t') + 1)).filename().string();
        printed.push_back(ReadFile(base));
        const std::string options = ReadFile(base + ".opts");
        EXPECT_EQ(options.rfind("Statement\n", 0), 0u) << options;
        EXPECT_NE(options.find("\nAttention\n555-0100\nCompany\n"), std::string::npos) << options;
        EXPECT_EQ(ReadFile(base + ".notes"), "see the notes");
    }
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, (std::vector<std::string>{kPrinted[0].text, kPrinted[1].text}));
    CsvLogoff(s, 0);
}

// The first column of every row of `sql` on the instance's database, read
// while its server runs.
std::vector<std::string> Column(const zele2e::Server& inst, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(zele2e::DatabaseOf(inst).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
            }
        } else {
            out.emplace_back(std::string("<error: ") + sqlite3_errmsg(db) + ">");
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Searches the fixture folder for account `account`; the number of hits.
std::int64_t HitsForAccount(CsvServer* s, CsvFolder* f, const char* account) {
    std::string value = account;
    f->crit[0].opr = CSV_OPR_EQ;
    f->crit[0].value1 = value.data();
    f->crit[1].opr = 0;
    const CsvStatus st =
        CsvSearchFolder(s, f, 0, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    f->crit[0].value1 = nullptr;
    return CsvGetNumHits(s, f);
}

// A document stored into the fixture's group lands in a segment table that
// the segment catalogue counts; deleting its hit removes the row.
TEST_F(EndToEnd, ADocumentIsStoredFoundAndDeletedOverTcp) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    CsvApplGroupEntry* entry = nullptr;
    ASSERT_NO_FATAL_FAILURE(AddTheFixture(s, &entry));
    const std::string agid = std::to_string(CsvGetApplGroupId(entry));
    CsvDestroyFoldersList(s);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(s, "E2E Folder", &f).rc, 0);
    EXPECT_EQ(CsvPermToAddDoc(f, "E2E Docs"), 1);

    std::FILE* data = std::tmpfile();
    ASSERT_NE(data, nullptr);
    const std::string bytes(100000, 'q');
    std::fwrite(bytes.data(), 1, bytes.size(), data);
    char account[] = "4711";
    char date[] = "01/15/24";
    char* values[2] = {account, date};
    std::int32_t position = -1;
    CsvStatus st = CsvStoreDoc(s, f, "E2E Docs", "E2E Text", values, 0, data, &position);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    std::fclose(data);
    const std::string catalog = "SELECT table_name FROM ZELSEG WHERE agid = " + agid;
    const std::vector<std::string> tables = Column(inst_, catalog);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(Column(inst_, "SELECT ins_rows FROM ZELSEG WHERE agid = " + agid),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Column(inst_, "SELECT COUNT(*) FROM " + tables[0]), (std::vector<std::string>{"1"}));

    // A date that does not read is refused at its position, nothing stored.
    char bad[] = "13/45/24";
    values[1] = bad;
    st = CsvStoreDoc(s, f, "E2E Docs", "E2E Text", values, 0, nullptr, &position);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 44);
    EXPECT_EQ(position, 1);

    ASSERT_EQ(HitsForAccount(s, f, "4711"), 1);
    CsvHit* hit = CsvGetFirstHit(s, f);
    EXPECT_EQ(CsvPermToDeleteHit(hit), 1);

    // The server takes the load-id search of the system log, every window
    // of it; a document added alone was logged by no load.
    ASSERT_EQ(CsvRetrieveOneApplGroup(s, "System Log", "").rc, 0);
    CsvApplGroupEntry* log = CsvGetLastApplGroup(s);
    ASSERT_NE(log, nullptr);
    CsvFolderFieldInfo time{};
    std::strcpy(time.name, "Time");
    time.type = 'I';
    time.qual = 'Z';
    time.map_type = 1;
    time.query_order = time.dspl_order = time.sort_order = 1;
    time.sort_type = 'A';
    time.ops = 0x1;
    time.def_op = 0x1;
    CsvFolderDefinition log_folder{};
    std::strcpy(log_folder.name, "E2E Log");
    std::strcpy(log_folder.description, "the system log");
    log_folder.perms = 0x1;
    log_folder.hit_limit = 200;
    log_folder.field_count = 1;
    log_folder.fields = &time;
    ASSERT_EQ(CsvAddFolder(s, 0, &log_folder).rc, 0);
    const CsvFolderFieldMap time_map[1] = {{0, 65535}};
    ASSERT_EQ(CsvAddApplGroupToFolder(s, "E2E Log", log, 1, time_map).rc, 0);
    CsvDestroyFoldersList(s);
    CsvFolder* logf = nullptr;
    ASSERT_EQ(CsvOpenFolder(s, "E2E Log", &logf).rc, 0);
    ASSERT_EQ(CsvOpenFolder(s, "E2E Folder", &f).rc, 0);
    ASSERT_EQ(HitsForAccount(s, f, "4711"), 1);
    hit = CsvGetFirstHit(s, f);
    char load_id[CSV_LOAD_ID_TEXT_SIZE] = "x";
    st = CsvGetLoadIDString(s, logf, hit, load_id);
    EXPECT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    EXPECT_TRUE(load_id[0] == '\0' || CsvLoadIDValid(load_id, nullptr) == 1) << load_id;
    st = CsvDeleteDoc(s, f, 1, &hit);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    EXPECT_EQ(CsvGetNumHits(s, f), 0);
    EXPECT_EQ(Column(inst_, "SELECT COUNT(*) FROM " + tables[0]), (std::vector<std::string>{"0"}));
    EXPECT_EQ(HitsForAccount(s, f, "4711"), 0);
    CsvLogoff(s, 0);
}

// The main-road program (tests/e2e/csv_mainroad.c) over TCP/IP, then in a
// process of its own on the stopped instance: every step passes (the
// program builds its fixture through the administration functions and
// removes it again), no leak is reported, and each run leaves the
// catalogue without the fixture's group, folder and segment tables and the
// cache without the documents it stored.
TEST_F(EndToEnd, TheMainRoadProgramPassesOverTcpAndLocally) {
    Start();
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> env = {
        std::string("ZEL_PASSWORD=") + kAdminPassword,
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=1"};
    const std::string cache = inst_.root + "/data/" + inst_.instance + "/cache";
    auto expect_nothing_left = [&] {
        EXPECT_EQ(Column(inst_, "SELECT COUNT(*) FROM ZELAG WHERE name = 'E2E Docs'"),
                  (std::vector<std::string>{"0"}));
        EXPECT_EQ(Column(inst_, "SELECT COUNT(*) FROM ZELFOL WHERE name = 'E2E Folder'"),
                  (std::vector<std::string>{"0"}));
        EXPECT_EQ(Column(inst_,
                         "SELECT COUNT(*) FROM ZELSEG WHERE agid NOT IN "
                         "(SELECT agid FROM ZELAG)"),
                  (std::vector<std::string>{"0"}));
        // The group's stored objects went with it from the cache.
        std::vector<std::string> objects;
        std::error_code none;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, none)) {
            if (entry.is_regular_file()) objects.push_back(entry.path().string());
        }
        EXPECT_EQ(objects, std::vector<std::string>{});
    };

    auto tcp = inst_.Exec(ZEL_MAINROAD,
                          {"T", inst_.root, inst_.instance, std::to_string(inst_.port)}, env);
    EXPECT_EQ(tcp.status, 0) << tcp.err;
    EXPECT_NE(tcp.err.find(" passed, 0 failed"), std::string::npos) << tcp.err;
    expect_nothing_left();

    ASSERT_TRUE(inst_.Stop());
    auto local = inst_.Exec(ZEL_MAINROAD, {"L", inst_.root, inst_.instance}, env);
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_NE(local.err.find(" passed, 0 failed"), std::string::npos) << local.err;
    expect_nothing_left();
}

// --- Documents of hits ---------------------------------------------------------------

// The group "Reports" (one text field, Title) with its application
// "Report" of type T in the instance's storage set, readable by everybody,
// one document per title with its bytes, and the folder "Reports" whose
// criterion Title searches the field.
void AddReports(CsvServer* s, const std::vector<std::pair<std::string, std::string>>& docs) {
    KovServer* c = CsvGetKovServer(s);
    const KovSid sid = InstanceStorageSet(s);
    KovFieldFixedInfo field{};
    std::strcpy(field.name, "title");
    field.type = 'S';
    field.mask = 0x1 | 0x2;
    field.fixed_info.string_type = 'V';
    field.fixed_info.string_len = 40;
    KovApplGroup group{};
    std::strcpy(group.name, "Reports");
    group.db_seg = 'M';
    group.ann_type = 'N';
    group.exp_type = 'S';
    group.sm_cache_doc = 30;
    group.mgrt_cache_date = -1;
    group.obj_size = 1000000;
    group.sid = sid;
    group.field_count = 1;
    group.fields = &field;
    group.id_applgroup = {0, 0x1, 0x1, 0x0, nullptr};  // everybody may view
    ASSERT_EQ(KovCS_ApplGroupAdd(c, &group, sid, 0, nullptr), 0);
    KovAppl appl{};
    std::strcpy(appl.name, "Report");
    appl.doc_type = 'T';
    appl.doc_comp_type = 'N';
    appl.res_comp_type = 'N';
    ASSERT_EQ(KovCS_ApplAdd(c, group.agid, &appl), 0);
    group.appl_count = 1;
    group.appls = &appl;

    KovStorageSet* set = nullptr;
    ASSERT_EQ(KovCS_StorageSetGetInfo(c, sid, nullptr, nullptr, &set), 0);
    for (const auto& [title, body] : docs) {
        KovField values[1] = {};
        std::string name = title;
        values[0].str = name.data();
        std::string data = body;
        KovDocHandle handle{};
        c->row_user_data = &data;
        EXPECT_EQ(KovCS_DocAdd(c, &group, set, values, &handle, 'N', 'N', zele2e::Text), 0)
            << title;
        c->row_user_data = s;
    }
    KovCS_StorageSetFree(set);

    KovFieldInfo criterion{};
    std::strcpy(criterion.name, "Title");
    criterion.type = 'S';
    criterion.map_type = 1;
    criterion.id_info.query_order = criterion.id_info.dspl_order = 1;
    criterion.id_info.sort_order = 1;
    criterion.id_info.sort_type = 'A';
    criterion.id_info.ops = 0x3F;
    criterion.id_info.def_op = 0x1;
    KovFolder folder{};
    std::strcpy(folder.name, "Reports");
    folder.field_count = 1;
    folder.fields = &criterion;
    folder.id_folder = {0, 0, -1};
    ASSERT_EQ(KovCS_FolderAdd(c, &folder), 0);
    KovFolAgFld map[1] = {{0, 0xFFFF}};
    ASSERT_EQ(KovCS_FolderApplGroupAdd(c, folder.fid, group.agid, 0, 1, map), 0);
}

// The first hit of the folder's search for `title`, or null.
CsvHit* FindReport(CsvServer* s, CsvFolder* f, const char* title) {
    std::string value = title;
    f->crit[0].opr = CSV_OPR_EQ;
    f->crit[0].value1 = value.data();
    CsvSearchError error{};
    const CsvStatus st =
        CsvSearchFolder(s, f, 0, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, &error);
    f->crit[0].value1 = nullptr;
    EXPECT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    return CsvGetFirstHit(s, f);
}

std::string g_report;
int CollectReport(CsvFolder*, const char* data, std::uint32_t length) {
    g_report.append(data, length);
    return 1;
}

// A megabyte arrives byte for byte, and a part of it exactly.
TEST_F(EndToEnd, ADocumentOfAHitArrivesByteIdenticalOverTcp) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    std::string body(1u << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919u) >> 3);
    AddReports(s, {{"big", body}, {"small", "a small report\n"}});
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(s, "Reports", &f).rc, 0);
    CsvHit* hit = FindReport(s, f, "big");
    ASSERT_NE(hit, nullptr);

    g_report.clear();
    CsvDoc* doc = nullptr;
    CsvStatus st = CsvOpenDoc(s, f, hit, &doc, 0, 0, CollectReport, nullptr, 0, 0);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    EXPECT_EQ(g_report.size(), body.size());
    EXPECT_TRUE(g_report == body);
    EXPECT_EQ(CsvGetFolderForDoc(doc), f);
    EXPECT_EQ(CsvGetDocTypeForHit(hit), 'T');

    g_report.clear();
    CsvDoc* part = nullptr;
    st = CsvOpenDoc(s, f, hit, &part, 0, 0, CollectReport, nullptr, 100, 50);
    ASSERT_EQ(st.rc, 0) << st.reason << " " << st.server_message;
    EXPECT_TRUE(g_report == body.substr(100, 50)) << g_report.size();
    EXPECT_EQ(CsvGetNumDocs(s), 2);
    EXPECT_EQ(part->notes, doc->notes);

    // The other document, then the folder's documents go with the folder.
    hit = FindReport(s, f, "small");
    ASSERT_NE(hit, nullptr);
    g_report.clear();
    ASSERT_EQ(CsvOpenDoc(s, f, hit, &doc, 0, 0, CollectReport, nullptr, 0, 0).rc, 0);
    EXPECT_EQ(g_report, "a small report\n");
    CsvCloseAllFolderDocs(s, f);
    EXPECT_EQ(CsvGetNumDocs(s), 0);
    CsvLogoff(s, 0);
}

// A storage set the server sends a client carries no node logons.
TEST_F(EndToEnd, AStorageSetReachesAClientWithoutNodeLogons) {
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    KovServer* c = CsvGetKovServer(s);
    KovStorageSet set{};
    std::strcpy(set.name, "Remote");
    std::strcpy(set.description, "on another server");
    set.load_type = 'F';
    ASSERT_EQ(KovCS_StorageSetAdd(c, &set), 0);
    KovStorageNode node{};
    std::strcpy(node.name, "Far");
    std::strcpy(node.server, "far.example");
    std::strcpy(node.description, "far");
    std::strcpy(node.logon, "nodeuser");
    std::strcpy(node.passwd, "NoDePaSs");
    node.status = 0x6;
    ASSERT_EQ(KovCS_StorageNodeAdd(c, &node, set.sid), 0);

    KovApplGroup group{};
    group.sid = set.sid;
    CsvStorageSetItem* item = CsGetStorageSet(s, &group);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->set, nullptr);
    ASSERT_EQ(item->set->num_nodes, 1);
    EXPECT_STREQ(item->set->nodes[0].name, "Far");
    EXPECT_STREQ(item->set->nodes[0].logon, "");
    EXPECT_STREQ(item->set->nodes[0].passwd, "");
    CsvLogoff(s, 0);
}

// --- A load's documents stepped through -----------------------------------------------------

// A group whose stored objects stay in the cache.
void KeptInCache(KovApplGroup* group) {
    group->db_seg = 'M';
    group->sm_cache_doc = 30;
    group->mgrt_cache_date = -1;
}

// The ledger group on storage set 31 (one node, served by this server)
// with one load "1FAA": the documents of `notes` in object "1FAA1".
void LoadOneLoad(zele2e::StoppedServer& inst, const std::vector<std::string>& notes) {
    zele2e::ChangeCatalog(inst, [&](KovServer* s) {
        docqkit::Ledger group;
        group.g.appl_count = 1;
        group.g.sid = 31;
        KeptInCache(&group.g);
        KovStorageSet set{};
        set.sid = 31;
        std::strcpy(set.name, "LOADS");
        KovStorageNode node{};
        node.nid = 1;
        node.status = 0x01;
        std::strcpy(node.name, "NODE1");
        int rc = KovDB_StorageSetAdd(s, &set);
        if (rc == 0) rc = KovDB_StorageNodeAdd(s, set.sid, &node);
        std::deque<docqkit::Entry> entries;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            docqkit::Entry& e = entries.emplace_back("A1", 1, notes[i]);
            e.handle.doc_off = static_cast<std::uint32_t>(i) * 10;
        }
        if (rc == 0) rc = KovDB_GetNextAid(s, &group.appls[0].aid);
        return rc != 0 ? rc : AddLedgerLoad(s, group, 0x3, entries);
    });
}

// A full-load list holds the load's documents the server still finds:
// a line of the index object whose document is gone is dropped.
TEST_F(EndToEnd, AFullLoadListKeepsOnlyTheHitsStillFound) {
    std::string index = "<load 1FAA>\n";
    const char* notes[] = {"p", "q", "r", "gone"};
    for (int i = 0; i < 4; ++i) {
        index += std::string("A1\t1\t") + notes[i] + "\t1FAA1\t" + std::to_string(i * 10) +
                 "\t10\t0\t10\tU\tO\t0\t1\t0\n";
    }
    LoadOneLoad(inst_, {"p", "q", "r"});
    Start();
    CsvServer* s = TcpLogon();
    ASSERT_NE(s, nullptr);
    AddAccountsFolder(s);
    CsvFolder* f = nullptr;
    ASSERT_EQ(CsvOpenFolder(s, "Accounts", &f).rc, 0);
    {
        // The load's index object, stored as a loader stores it.
        zele2e::Client loader(inst_.port);
        ASSERT_EQ(zele2e::LogOnAs(loader, "admin", kAdminPassword), 0);
        docqkit::Ledger group;
        KeptInCache(&group.g);
        std::string plain = index;
        loader.server.row_user_data = &plain;
        std::uint32_t size = 0;
        ASSERT_EQ(KovCSP_SMStore(&loader.server, &group.g, nullptr, nullptr, 0x1, "1FAA1", 'N', 'O',
                                 20250, &size, zele2e::Text),
                  0);
        loader.server.row_user_data = nullptr;
    }
    std::string value = "q";
    f->crit[0].opr = CSV_OPR_EQ;
    f->crit[0].value1 = value.data();
    CsvSearchError error{};
    ASSERT_EQ(
        CsvSearchFolder(s, f, 0, 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, &error).rc, 0);
    ASSERT_EQ(Notes(s, f), (std::vector<std::string>{"q"}));
    CsvHit* first = nullptr;
    int full = 0;
    const CsvStatus st = CsvCreateHitlistForLoad(s, f, CsvGetFirstHit(s, f), &first, &full);
    ASSERT_EQ(st.rc, 0) << st.reason;
    ASSERT_NE(f->entry->full_load_hits, nullptr);
    EXPECT_EQ(full, 1);
    std::vector<std::string> kept;
    for (CsvHit* h = first; h != nullptr; h = h->next) kept.emplace_back(h->doc->values[2].str);
    EXPECT_EQ(kept, (std::vector<std::string>{"p", "q", "r"}));
    EXPECT_EQ(Notes(s, f), (std::vector<std::string>{"q"}));
    CsvLogoff(s, 0);
}

}  // namespace zelcsv_e2e_test
