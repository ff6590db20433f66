// The client library against the real thing: over TCP/IP ("T") to a
// zelsockd the test starts on a free port over a zelinit instance, and
// locally ("L") against that instance's database in this process.
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace zelcsv_e2e_test
