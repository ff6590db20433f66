// The client library against the real thing: over TCP/IP ("T") to a
// zelsockd the test starts on a free port over a zelinit instance, and
// locally ("L") against that instance's database in this process.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "client/zelcsvht.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_folders.h"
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

// The ledger group of the document-search tests (APP, DAY, NOTE) with one
// application, readable by everybody, and one document per note in one
// segment table, on days 0, 1, ...; then, through the session, a folder
// "Accounts" whose Account searches NOTE and Day searches DAY.
void LoadLedger(zele2e::StoppedServer& inst, const std::vector<std::string>& notes) {
    zele2e::ChangeCatalog(inst, [&](KovServer* s) {
        docqkit::Ledger group;
        group.g.appl_count = 1;
        int rc = KovDB_ApplGroupAdd(s, &group.g);
        const KovIdApplGroup everybody{0, 0x1, 0x1, 0x0, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, group.g.agid, 0, &everybody);
        if (rc == 0) rc = KovDB_GetNextAid(s, &group.appls[0].aid);
        if (rc == 0) rc = KovDB_ApplAdd(s, group.g.agid, &group.appls[0]);
        const KovIdAppl view{0, nullptr};  // everybody sees the data as it is
        if (rc == 0) rc = KovDB_ApplIdAdd(s, group.g.agid, group.appls[0].aid, 0, &view);
        KovSegment seg{};
        seg.agid = group.g.agid;
        std::strcpy(seg.table_name, "LDG1");
        seg.stop_date = 99;
        seg.mask = kKovSegPresent;
        if (rc == 0) rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg);
        std::deque<docqkit::Entry> entries;
        for (std::size_t i = 0; i < notes.size(); ++i)
            entries.emplace_back("A1", static_cast<int>(i), notes[i]);
        std::vector<KovDocList> list(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            list[i] = {entries[i].doc, i + 1 < entries.size() ? &list[i + 1] : nullptr};
        std::int32_t committed = 0;
        if (rc == 0)
            rc = KovDB_DocLoad(s, &group.g, &seg, list.data(), nullptr, 0,
                               static_cast<std::int32_t>(list.size()), &committed);
        return rc;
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

}  // namespace zelcsv_e2e_test
