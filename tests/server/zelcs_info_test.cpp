// Tests of the server information requests on a local connection: the
// version report (with stand-in layers, and with the real database and the
// storage layer as this program has them), server files (logon required,
// names confined to the program directory), the peer length of a text, the
// library-server link and the compression results.

#include "server/zelcs_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../db/dbtest.h"
#include "../platform/testutil.h"
#include "platform/zelicu.h"
#include "platform/zelvt.h"
#include "request/zelcs.h"
#include "server/zelcs_core.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"
#include "zelcs_fake.h"

namespace zelcs_info_test {

namespace {

using zelcsfake::L;
namespace fs = std::filesystem;

// Fixture for a local connection over the counting layers. The record is used without any network,
// so a test changes a field of server_ or a result code in L() and then calls the request function
// directly.
class Info : public ::testing::Test {
  protected:
    // Install() zeroes the counters and result codes, so a test starts from a clean count. The
    // owner ids are those the process already has, so switching to the owner needs no extra
    // privilege.
    void SetUp() override {
        zelcsfake::Install();
        server_.conn.kind = kKovConnLocal;
        server_.conn.owner_uid = geteuid();
        server_.conn.owner_gid = getegid();
    }
    void TearDown() override {
        zelcsfake::Remove();
        std::free(server_.conn.cfg);
    }
    // The record holds a heap copy that TearDown frees. An earlier copy is not released here, so a
    // test that sets the text again must free the old one first.
    void Settings(const char* text) { server_.conn.cfg = strdup(text); }

    KovServer server_{};
};

// --- Version ---------------------------------------------------------------------

TEST_F(Info, VersionReportsTheSettingsAndTheLayersVersions) {
    // What one settings text should produce: the database engine and storage manager names
    // expected in the report. An empty string means that the setting was absent.
    struct Case {
        const char* cfg;
        const char* engine;
        const char* sm;
    };
    // The cases cover a plain pair, KELDA reported as KESTA, a lower-case name reported in
    // capitals, the key DB_ENGINE without its prefix, and an over-long name. That last name has 40
    // characters and comes back cut to its first 32, ending in "40_CH".
    const Case cases[] = {
        {"[CFG]\nZEL_DB_ENGINE=ORVEX\nZEL_STORAGE_MANAGER=CACHE_ONLY\n", "ORVEX", "CACHE_ONLY"},
        {"[CFG]\nZEL_DB_ENGINE=ORVEX\nZEL_STORAGE_MANAGER=KELDA\n", "ORVEX", "KESTA"},
        {"[CFG]\nZEL_STORAGE_MANAGER=kesta\n", "", "KESTA"},
        {"[CFG]\nDB_ENGINE=ORACLE\n", "ORACLE", ""},
        {"[CFG]\nZEL_DB_ENGINE=A_VERY_LONG_ENGINE_NAME_OF_40_CHARACTERS\n",
         "A_VERY_LONG_ENGINE_NAME_OF_40_CH", ""},
    };
    // The counters are reset once per test and not per case, so five passes through this loop add
    // up to the 5 checked after it.
    for (const Case& c : cases) {
        std::free(server_.conn.cfg);
        Settings(c.cfg);
        KovServerVersion* v = nullptr;
        ASSERT_EQ(KovCS_ServerVersion(&server_, &v), 0) << c.cfg;
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->version, "8.4.0.1");
        EXPECT_STREQ(v->os_name, "Solaris");
        EXPECT_NE(v->os_level[0], '\0');
        EXPECT_STREQ(v->db_engine, c.engine) << c.cfg;
        EXPECT_STREQ(v->db_version, "3.99.1");
        EXPECT_STREQ(v->sm_name, c.sm) << c.cfg;
        EXPECT_STREQ(v->sm_version, "5.4.0");
        KovCS_ServerVersionFree(v);
    }
    EXPECT_EQ(L().db_init, 5);  // each in a unit of work of its own
    EXPECT_EQ(L().db_term, 5);
}

// The version request treats the database as optional: the call still returns 0 and the field is
// empty. Since db_init failed, there is no unit of work to end, hence no db_term.
TEST_F(Info, ADatabaseThatCannotBeOpenedLeavesItsVersionEmpty) {
    L().db_init_rc = 6;
    KovServerVersion* v = nullptr;
    ASSERT_EQ(KovCS_ServerVersion(&server_, &v), 0);
    EXPECT_STREQ(v->db_version, "");
    EXPECT_EQ(L().db_term, 0);
    KovCS_ServerVersionFree(v);
}

TEST_F(Info, AFailedStorageVersionFailsTheReport) {
    L().sm_version_rc = 11;
    // The pointer starts out non-null on purpose, so the check below proves that the call cleared
    // it. It is never dereferenced. The layer's code 11 reaches the caller as kKovCSNotFound, and
    // a nesting of 0 shows that the operation was closed on the failure path too.
    KovServerVersion* v = reinterpret_cast<KovServerVersion*>(&server_);
    EXPECT_EQ(KovCS_ServerVersion(&server_, &v), kKovCSNotFound);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(server_.conn.nesting, 0);
}

// --- The real layers -------------------------------------------------------------

TEST(InfoRealLayers, NestedOperationsShareOneDatabaseAndVersionReadsIt) {
    // A database made by the driver module; its maker's context is let go
    // so that the bracket opens the database itself.
    dbtest::Database db("zelcs_info");
    ASSERT_NE(db.ctx(), nullptr);
    KovDB_Shutdown(db.server());
    const std::string path = db.path;
    KovCS_RegisterSubsystems();
    dbtest::Record rec("[CFG]\nZEL_DB_ENGINE=ORVEX\nZEL_STORAGE_MANAGER=CACHE_ONLY\n",
                       path.c_str());
    KovServer* s = rec.server;
    s->conn.owner_uid = geteuid();
    s->conn.owner_gid = getegid();

    ASSERT_EQ(KovCS_Startup(s), 0);
    // Kept for comparison. The second startup and the version request must leave this same context
    // in place, the first shutdown must not release it, and the second one must set the field to
    // null.
    KovDBContext* outer = s->conn.db;
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(KovCS_Startup(s), 0);
    EXPECT_EQ(s->conn.db, outer);  // opened once
    KovServerVersion* v = nullptr;
    ASSERT_EQ(KovCS_ServerVersion(s, &v), 0);  // a third level, same context
    EXPECT_EQ(s->conn.db, outer);
    EXPECT_STREQ(v->db_engine, "ORVEX");
    EXPECT_STREQ(v->sm_name, "CACHE_ONLY");
    EXPECT_NE(v->db_version[0], '\0');
    EXPECT_STRNE(v->db_version, "UNKNOWN");
    EXPECT_STREQ(v->sm_version, "5.4.0");  // the bridge's, whatever is configured
    KovCS_ServerVersionFree(v);
    // The test made two startups and so owes two shutdowns. The version request closed the level
    // that it opened itself.
    EXPECT_EQ(KovCS_Shutdown(s, 0), 0);
    EXPECT_EQ(s->conn.db, outer);
    EXPECT_EQ(KovCS_Shutdown(s, 0), 0);
    EXPECT_EQ(s->conn.db, nullptr);  // released once, by the outermost exit
    EXPECT_EQ(s->conn.flags1 & (kKovCF1DbStarted | kKovCF1SmStarted | kKovCF1MsgStarted), 0u);

    // A logged-on user's file fetch reaches the storage layer, which reads
    // the file from the program's directory.
    KovSecId user{};
    // The record only borrows this local object. It is destroyed before rec is, which is why
    // sec_id is set back to null at the end.
    s->sec_id = &user;
    const fs::path file = fs::canonical("/proc/self/exe").parent_path() / "zelcs_info_nested.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is fetched.
    std::ofstream(file) << "nested";
    std::string got;
    // The chunk comes with a length and is not taken to be null-terminated. Appending lets the
    // text build up correctly however many chunks it arrives in; row_user_data supplies the string
    // as the first argument.
    const KovCSDataCallback collect = [](void* data, char* chunk, std::uint32_t length) {
        static_cast<std::string*>(data)->append(chunk, length);
        return 1;
    };
    s->row_user_data = &got;
    EXPECT_EQ(KovCS_FileGet(s, file.filename().c_str(), collect), 0);
    EXPECT_EQ(got, "nested");
    s->row_user_data = nullptr;
    fs::remove(file);
    s->sec_id = nullptr;
    KovCS_SetSubsystems(nullptr);
}

// --- Over TCP/IP -----------------------------------------------------------------

int CountChunkTcp(void*, char*, std::uint32_t) {
    return 1;
}

// A server on a loopback port that carries out one request per connection
// through the dispatcher, on a local connection record of its own that uses
// the real database and storage layers.
class OverTcpIp : public ::testing::Test {
  protected:
    // The sequence matters: the database must exist before a request can use it, and the socket
    // must be listening before a client calls. Once listen() has succeeded, the kernel queues a
    // connection, so a test need not wait for the server thread to reach accept().
    void SetUp() override {
        db_ = std::make_unique<dbtest::Database>("zelcs_info_tcp");
        ASSERT_NE(db_->ctx(), nullptr);
        KovDB_Shutdown(db_->server());
        KovCS_RegisterOps(&ops_);
        KovXPORT_SetServerOps(&ops_);

        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        // The port stays 0, so the system picks a free one and parallel runs do not collide.
        // getsockname() then reads back the chosen port for the client record.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);

        client_.conn.kind = kKovConnTcpIp;
        std::strcpy(client_.conn.host, "127.0.0.1");
        client_.conn.port = ntohs(addr.sin_port);
        client_.conn.flags1 = kKovCF1Level2114 | kKovCF1Level2208;
    }
    // This also runs when an assertion stopped SetUp early, which is why listener_ starts at -1
    // and is tested before closing. The operations table lives in the fixture, so it is
    // unregistered before the fixture goes away.
    void TearDown() override {
        KovXPORT_ClientClose(&client_);
        if (listener_ >= 0) close(listener_);
        KovXPORT_SetServerOps(nullptr);
        KovCS_SetSubsystems(nullptr);
    }

    // Serves the next connection's one request on a thread; `logged_on`
    // gives the server's record a logged-on user.
    std::thread ServeOne(bool logged_on) {
        // The thread uses the fixture through `this`, so it must be joined before the test ends.
        // It waits in accept() until a client connects, so each call needs one matching client
        // request.
        return std::thread([this, logged_on] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            dbtest::Record rec(kSettings, db_->path.c_str());
            KovServer* record = rec.server;
            record->conn.owner_uid = geteuid();
            record->conn.owner_gid = getegid();
            // Lives on this thread's stack and is destroyed before rec, so the record's pointer to
            // it is cleared as the last step.
            KovSecId user{};
            if (logged_on) record->sec_id = &user;
            if (KovXPORT_ServerInit(record, 1, fd) == 0) {
                if (KovXPORT_ServerRequestGet(record) == 0) {
                    // Replaces the whole flag word with the client's, after the request is read
                    // and before it is processed, so that both sides work with the same level
                    // bits.
                    record->conn.flags1 = client_.conn.flags1;
                    // The callbacks are plain function pointers, so the lambdas cannot capture
                    // anything. The record travels through the void pointer inside this struct
                    // instead.
                    struct Loop {
                        KovServer* record;
                    } loop{record};
                    int end = 0;
                    KovXPORT_ServerRequestProcess(
                        record, &loop, 0, [](void*) { return 0; }, nullptr,
                        [](void* d) {
                            return KovXPORT_ServerResponseSend(static_cast<Loop*>(d)->record);
                        },
                        &end);
                    // Sends the response left when processing returns, in addition to those sent
                    // through the callback. It must come before the response is freed below.
                    KovXPORT_ServerResponseSend(record);
                }
                KovXPORT_RequestFree(record);
                // The response belongs to the server object of the record, so it is freed before
                // KovXPORT_ServerTerm ends that object.
                ZelXDR_Free(KovXPORTP_XDRResponseProc, &KovXPORTP_ServerObject(record)->response);
                KovXPORT_ServerClientDisconnect(record, 0);
                KovXPORT_ServerTerm(record);
            } else {
                // When the initialisation fails, the cleanup calls above are skipped, so the
                // accepted socket is closed here.
                close(fd);
            }
            record->sec_id = nullptr;
        });
    }

    // Cache-only: a server set to an archive storage manager starts its
    // plug-in for every request, and the test program's tree has none.
    static constexpr const char* kSettings =
        "[CFG]\nZEL_DB_ENGINE=ORVEX\nZEL_STORAGE_MANAGER=CACHE_ONLY\n";
    std::unique_ptr<dbtest::Database> db_;
    KovXportOps ops_{};
    int listener_ = -1;
    KovServer client_{};
};

TEST_F(OverTcpIp, ServerVersionReportsTheStorageManagerAndTheDatabaseVersion) {
    std::thread server = ServeOne(false);  // allowed before a logon
    KovServerVersion* v = nullptr;
    const KovCS rc = KovCS_ServerVersion(&client_, &v);
    // Joined before the first fatal assertion. A failing ASSERT returns from the test at once, and
    // destroying a thread that is still joinable would terminate the program.
    server.join();
    ASSERT_EQ(rc, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->version, "8.4.0.1");
    EXPECT_STREQ(v->os_name, "Solaris");
    EXPECT_NE(v->os_level[0], '\0');
    EXPECT_STREQ(v->db_engine, "ORVEX");
    EXPECT_STREQ(v->sm_name, "CACHE_ONLY");
    // The engine's own version text, as the driver reports it.
    EXPECT_NE(v->db_version[0], '\0');
    EXPECT_STRNE(v->db_version, "UNKNOWN");
    EXPECT_STREQ(v->sm_version, "5.4.0");  // the bridge's, whatever is configured
    KovCS_ServerVersionFree(v);
}

TEST_F(OverTcpIp, FileGetIsRefusedWithoutALogonAndReachesStorageWithOne) {
    std::thread server = ServeOne(false);
    EXPECT_EQ(KovCS_FileGet(&client_, "zelcs_info_test", CountChunkTcp), kKovCSNotAuthorised);
    server.join();
    // The server thread handles one request per connection, so the client drops its side here and
    // the next call connects afresh.
    KovXPORT_ClientClose(&client_);

    // Assigning to a std::thread that is still joinable terminates the program, so the join above
    // must come first.
    server = ServeOne(true);
    // The user is logged on this time, so the refusal comes from the name and not from the missing
    // logon, although the result code is the same.
    EXPECT_EQ(KovCS_FileGet(&client_, "../../../../etc/passwd", CountChunkTcp),
              kKovCSNotAuthorised);
    server.join();
    KovXPORT_ClientClose(&client_);

    // A file of the program's directory comes back.
    const fs::path file = fs::canonical("/proc/self/exe").parent_path() / "zelcs_info_tcp.txt";
    std::ofstream(file) << "over the network";
    server = ServeOne(true);
    EXPECT_EQ(KovCS_FileGet(&client_, file.filename().c_str(), CountChunkTcp), 0);
    server.join();
    fs::remove(file);
}

// --- File get --------------------------------------------------------------------

// A scratch root with a file, a subdirectory and links inside and out.
class FileGetPath : public ::testing::Test {
  protected:
    // Two separate scratch trees: links named link_in and link_up end inside the root, link_out
    // and dir_out lead to the other tree. The target of link_up is relative to the directory that
    // holds the link, so it resolves to a.txt in the root.
    void SetUp() override {
        root_ = zeltest::MakeScratchDir("zelcs_fileget");
        outside_ = zeltest::MakeScratchDir("zelcs_fileget_out");
        Write(root_ + "/a.txt");
        fs::create_directories(root_ + "/sub");
        Write(root_ + "/sub/b.txt");
        Write(outside_ + "/secret");
        fs::create_symlink(root_ + "/a.txt", root_ + "/link_in");
        fs::create_symlink("../a.txt", root_ + "/sub/link_up");
        fs::create_symlink(outside_ + "/secret", root_ + "/link_out");
        fs::create_directory_symlink(outside_, root_ + "/dir_out");
    }
    static void Write(const std::string& path) { std::ofstream(path) << "data"; }

    std::string root_, outside_;
};

// In the table 13 is a refused name and 6 a permitted name with no regular file behind it. A ".."
// in the name is refused even where the path would stay inside: "sub/../a.txt" gives 13. A ".."
// inside a link's target is judged by where it ends, so "sub/link_up" is accepted.
TEST_F(FileGetPath, NamesStayInsideTheRoot) {
    struct Case {
        const char* name;
        KovCS want;
        const char* resolves_to;  // below the root, when accepted
    };
    const Case cases[] = {
        {"a.txt", 0, "/a.txt"},
        {"sub/b.txt", 0, "/sub/b.txt"},
        {"./sub//b.txt", 0, "/sub/b.txt"},
        {"link_in", 0, "/a.txt"},
        {"sub/link_up", 0, "/a.txt"},  // a link may climb while it stays inside
        {"", 13, nullptr},
        {"/etc/passwd", 13, nullptr},
        {"../a.txt", 13, nullptr},
        {"sub/../a.txt", 13, nullptr},
        {"sub/..", 13, nullptr},
        {"..", 13, nullptr},
        {"link_out", 13, nullptr},
        {"dir_out/secret", 13, nullptr},
        {"missing.txt", 6, nullptr},
        {"sub", 6, nullptr},  // not a regular file
    };
    // The function returns resolved paths, so the expected ones are built on the resolved root;
    // the scratch directory may itself be reached through a link.
    const std::string real_root = fs::canonical(root_).string();
    for (const Case& c : cases) {
        // A non-empty start value shows that a refused name clears the output and does not leave
        // the old text.
        std::string resolved = "stale";
        EXPECT_EQ(KovCSP_FileGetPath(root_.c_str(), c.name, &resolved), c.want) << c.name;
        const std::string want = c.resolves_to ? real_root + c.resolves_to : "";
        EXPECT_EQ(resolved, want) << c.name;
    }
    std::string resolved;
    EXPECT_EQ(KovCSP_FileGetPath(root_.c_str(), nullptr, &resolved), kKovCSNotAuthorised);
    // An over-long root is reported as a failure, while an over-long name below a good root is
    // reported as a refusal.
    EXPECT_EQ(KovCSP_FileGetPath(std::string(PATH_MAX, 'x').c_str(), "a.txt", &resolved),
              kKovCSFailed);
    EXPECT_EQ(KovCSP_FileGetPath(root_.c_str(), std::string(PATH_MAX, 'x').c_str(), &resolved),
              kKovCSNotAuthorised);
}

// A file-scope counter, because the callback is a plain function and ignores its data pointer. A
// test must reset it before counting.
int chunks = 0;
int CountChunk(void*, char*, std::uint32_t) {
    ++chunks;
    return 1;
}

TEST_F(Info, FileGetNeedsALoggedOnUserAndAFileOfTheProgramDirectory) {
    // The running test binary is a file certain to exist in the program directory, so no file has
    // to be created.
    const std::string program = fs::canonical("/proc/self/exe").filename().string();

    chunks = 0;
    EXPECT_EQ(KovCS_FileGet(&server_, program.c_str(), CountChunk),
              kKovCSNotAuthorised);  // nobody logged on
    EXPECT_EQ(L().sm_file_get, 0);

    KovSecId user{};
    server_.sec_id = &user;
    ASSERT_EQ(KovCS_FileGet(&server_, program.c_str(), CountChunk), 0);
    EXPECT_EQ(L().sm_file_get, 1);
    EXPECT_EQ(L().file_got, fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(chunks, 1);

    for (const char* name : {"/etc/passwd", "../CMakeFiles", "x/../../y", ""})
        EXPECT_EQ(KovCS_FileGet(&server_, name, CountChunk), kKovCSNotAuthorised) << name;
    // A well-formed name without a file is a failure and not a refusal. It is still caught before
    // the storage layer, so the count stays at 1.
    EXPECT_EQ(KovCS_FileGet(&server_, "no-such-file", CountChunk), kKovCSFailed);
    EXPECT_EQ(L().sm_file_get, 1);  // the storage layer never saw them

    // The layer's code 9 must come back as kKovCSNoMemory, and the nesting must return to 0 even
    // though the fetch failed.
    L().sm_file_get_rc = 9;
    EXPECT_EQ(KovCS_FileGet(&server_, program.c_str(), CountChunk), kKovCSNoMemory);
    EXPECT_EQ(server_.conn.nesting, 0);
    server_.sec_id = nullptr;
}

// --- String length ---------------------------------------------------------------

TEST_F(Info, StringLengthWithEqualCodePagesOpensNoConverter) {
    // No code-page service at all: any converter would fail to open.
    server_.cvt_cache = nullptr;
    // With equal pages the length is simply the byte count, 3 for "abc", and a null text counts as
    // 0.
    server_.os.code_page = 819;
    server_.peer_os.code_page = 819;
    std::uint32_t length = 0;
    EXPECT_EQ(KovCS_StringLength(&server_, "abc", &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(KovCS_StringLength(&server_, nullptr, &length), 0);
    EXPECT_EQ(length, 0u);

    // Now the pages differ, so a converter is needed and its absence becomes visible. The null
    // result pointer in the last call gives kKovCSFailed even so, which shows that it is checked
    // before any conversion.
    server_.peer_os.code_page = 1208;
    EXPECT_EQ(KovCS_StringLength(&server_, "abc", &length), kKovCSConvertFailed);
    EXPECT_EQ(KovCS_StringLength(&server_, "abc", nullptr), kKovCSFailed);
}

// The result is the larger of the text's own length and its length in the peer's code page. For
// example, 3 bytes in page 819 become 5 in page 1208, giving 5; in the other direction 5 bytes
// shrink to 3, and the answer is still 5.
TEST_F(Info, StringLengthIsTheLongestForm) {
    KovIcuStartup* icu = nullptr;
    ASSERT_EQ(KovICU_Startup(&icu, ZEL_BUILD_TREE "/locale"), 0);
    server_.cvt_cache = icu;
    struct Case {
        std::uint32_t local, peer;
        const char* text;
        std::uint32_t want;
    };
    const Case cases[] = {
        {819, 1208, "abc", 3},                // ASCII is the same everywhere
        {819, 1208, "\xE9t\xE9", 5},          // two letters take two bytes in UTF-8
        {1208, 819, "\xC3\xA9t\xC3\xA9", 5},  // shorter on the peer side: own length
        {819, 13488, "ab", 4},                // UCS-2 bytes on the peer side
        {819, 850, "", 0},
    };
    for (const Case& c : cases) {
        server_.os.code_page = c.local;
        server_.peer_os.code_page = c.peer;
        std::uint32_t length = 0;
        EXPECT_EQ(KovCS_StringLength(&server_, c.text, &length), 0) << c.local << "->" << c.peer;
        EXPECT_EQ(length, c.want) << c.local << "->" << c.peer;
    }
    // The converter service is working here, so the failure comes from the unknown page alone.
    server_.os.code_page = 819;
    server_.peer_os.code_page = 99999;  // unknown page
    std::uint32_t length = 0;
    EXPECT_EQ(KovCS_StringLength(&server_, "abc", &length), kKovCSConvertFailed);
    KovICU_Shutdown(icu);
}

// --- Library server, compression results ------------------------------------------

int PollNothing() {
    return 0;
}
// The test below compares the addresses of this function and of PollNothing, to see that the
// callbacks were handed over.
int NoMessage(void*, const char*) {
    return 0;
}

TEST_F(Info, TheLibraryServerTakesOverTheConnectionsCallbacksAndUser) {
    EXPECT_EQ(KovCS_GetLibraryServer(&server_), &server_);  // no link
    // A record that points to itself as its library is returned unchanged, just like one without a
    // link.
    server_.library = &server_;
    EXPECT_EQ(KovCS_GetLibraryServer(&server_), &server_);  // a library server

    KovServer link{};
    link.conn.kind = kKovConnTcpIp;
    std::strcpy(link.server_name, "library1");
    // The link starts out cancelled, so that the last flag check proves that taking it over clears
    // an old cancellation.
    link.conn.flags1 = kKovCF1Cancelled;
    KovSecId user{};
    int data = 0;
    server_.library = &link;
    server_.sec_id = &user;
    server_.cancel_poll = PollNothing;
    server_.row_user_data = &data;
    server_.msg_callback = NoMessage;
    server_.msg_user_data = &data;

    EXPECT_EQ(KovCS_GetLibraryServer(&server_), &link);
    EXPECT_EQ(link.sec_id, &user);
    EXPECT_EQ(link.cancel_poll, PollNothing);
    EXPECT_EQ(link.row_user_data, &data);
    EXPECT_EQ(link.msg_callback, NoMessage);
    EXPECT_EQ(link.msg_user_data, &data);
    EXPECT_EQ(server_.lib_conn, &link);
    EXPECT_STREQ(server_.msg_name, "library1");
    EXPECT_EQ(link.conn.flags1 & kKovCF1Cancelled, 0u);
    // The user object is local to this test, while server_ lives on until TearDown.
    server_.sec_id = nullptr;
}

TEST(InfoCompression, ResultsMapToResultCodes) {
    // Pairs of compression result and expected code: 0 stays 0, 5 becomes 9, and the other values
    // tried, including the negative one, become 6.
    const std::pair<int, KovCS> cases[] = {{0, 0}, {5, 9}, {1, 6}, {3, 6}, {8, 6}, {-1, 6}};
    for (auto [comp, want] : cases) EXPECT_EQ(KovCS_ConvertCompRC(comp), want) << comp;
}

}  // namespace
}  // namespace zelcs_info_test
