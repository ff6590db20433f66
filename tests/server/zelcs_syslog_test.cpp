// The system log across the wire: a library server runs in this process
// (the accept and request loops with the request layer's real call table,
// only the logon faked), and clients post messages on TCP/IP connections.
//
// A logged message a client posts is forwarded with request 91 and shows
// up on the library server's console with every field; request 91 carries
// the index, the nine values, the document handle, the kind letter and the
// uploaded data; a message that arrives forwarded is never forwarded again,
// even when the receiving connection's library link leads back to the same
// server. Client and server share this process's console file: the
// instance name at the head of each line tells whose line it is.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/zelmsgs.h"
#include "request/zelcs.h"
#include "request/zelcs_session.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_loop.h"
#include "tests/platform/testutil.h"
#include "tests/server/loop_testkit.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace zelcs_syslog_test {

namespace {

using loopkit::Eventually;

// Message 65: severity 4, class 0x10, nine inserts.
const int kAgQuery = KovMSGS_IndexOf(65);
// Message 30, "Login: %1$s": severity 4, class 0x2.
const int kLogin = KovMSGS_IndexOf(30);

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LinesOf(const std::vector<std::string>& lines, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.compare(0, head.size(), head) == 0) out.push_back(l);
    }
    return out;
}

// What reached the server's request 91.
struct Arrived {
    std::mutex mu;
    int calls = 0;
    int index = -1;
    std::vector<std::pair<char, std::string>> fields;
    bool has_handle = false;
    KovDocHandle handle{};
    char doc_kind = 0;
    bool had_data = false;
    std::string data;  // read here when `read_data`
    bool read_data = false;
};
Arrived* g_arrived = nullptr;

// Notes the request, then hands it to the real operation.
KovCS SpySysLogAdd(KovServer* server, int index, int count, const KovMsgField* fields,
                   KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data) {
    Arrived& a = *g_arrived;
    {
        std::lock_guard<std::mutex> lock(a.mu);
        ++a.calls;
        a.index = index;
        a.fields.clear();
        for (int i = 0; i < count; ++i) {
            const KovMsgField& f = fields[i];
            a.fields.emplace_back(f.kind, f.kind == 'S' ? f.string : f.text);
        }
        a.has_handle = handle != nullptr;
        if (handle) a.handle = *handle;
        a.doc_kind = doc_kind;
        a.had_data = data != nullptr;
    }
    if (data && a.read_data) {
        for (;;) {
            char* bytes = nullptr;
            std::uint32_t length = 0;
            if (data(server->row_user_data, &bytes, &length) < 0 || !bytes) break;
            a.data.append(bytes, length);
            std::free(bytes);
        }
        data = nullptr;
    }
    return KovCS_SysLogAdd(server, index, count, fields, handle, doc_kind, data);
}

class SysLogWire : public loopkit::ThreadServer {
  protected:
    void SetUp() override {
        g_arrived = &arrived_;
        dir_ = zeltest::MakeScratchDir("zelcs_syslog");
        console_ = dir_ + "/console";
        std::ofstream(console_).close();
        KovMsgP_SetConsolePath(console_.c_str());

        KovCS_RegisterOps(&ops_);
        ops_.server_login = loopkit::FakeLogin;
        ops_.server_support = loopkit::FakeSupport;
        ops_.syslog_add = SpySysLogAdd;
        ASSERT_NO_FATAL_FAILURE(Prepare("TESTSYSLOG"));

        KovServer* own = &context_->own;
        std::strcpy(own->instance, "LIBSRV");
        // The layers are held for the server's life, as a server does:
        // request operations open nothing, and run as this user.
        own->conn.flags1 |= kKovCF1DbHeld | kKovCF1MsgHeld | kKovCF1SmHeld;
        own->conn.flags2 = kKovCF2KeepUserIds;
        own->conn.cfg = strdup("[CFG]\nZEL_DISABLE_ZELLOG=1\n");
        ASSERT_EQ(KovMsg_Init(own, 1), 0);
    }

    void TearDown() override {
        if (server_.joinable()) StopAndCheckServer();
        KovCS_SetSubsystems(nullptr);
        KovMsg_SetLogOps(nullptr);
        KovMsg_Term();
        KovMsgP_SetConsolePath(nullptr);
        if (context_ != nullptr) std::free(context_->own.conn.cfg);
        Release();
        g_arrived = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A logged-on client whose identity block names ALICE, alias AL, pid 777.
    KovServer* NewClient() {
        KovServer* c = loopkit::NewClient(port_);
        std::strcpy(c->instance, "CLIENT");
        std::strcpy(c->msg_info.user_id, "ALICE");
        std::strcpy(c->msg_info.alias, "AL");
        c->msg_info.pid = 777;
        KovUser user{};
        EXPECT_EQ(KovXPORT_ClientLogon(c, "ALICE", "pw", &user, nullptr), 0);
        std::strcpy(c->msg_info.alias, "AL");
        c->msg_info.pid = 777;
        return c;
    }

    Arrived arrived_;
    std::string dir_;
    std::string console_;
};

TEST_F(SysLogWire, AMessagePostedOnAClientIsForwardedAndLoggedByTheLibraryServer) {
    StartServer();
    KovServer* client = NewClient();
    // Nine values of every kind; the library server has no "System Log"
    // group, so it answers 6 and both sides write the message.
    const int rc = KovCS_Post(client, kAgQuery, "Bank\nStatements", 5001, "select", "restrict",
                              static_cast<short>(-3), 2.5, "text", std::int64_t{1} << 40, 9);
    EXPECT_EQ(rc, kKovCSFailed);
    {
        std::lock_guard<std::mutex> lock(arrived_.mu);
        EXPECT_EQ(arrived_.calls, 1);
        EXPECT_EQ(arrived_.index, kAgQuery);
        const std::vector<std::pair<char, std::string>> want = {{'S', "Bank\nStatements"},
                                                                {'I', "5001"},
                                                                {'S', "select"},
                                                                {'S', "restrict"},
                                                                {'N', "-3"},
                                                                {'D', "2.500"},
                                                                {'S', "text"},
                                                                {'B', "1099511627776"},
                                                                {'I', "9"}};
        EXPECT_EQ(arrived_.fields, want);
        EXPECT_FALSE(arrived_.had_data);
    }

    const std::vector<std::string> lines = Lines(console_);
    const std::string text =
        "ApplGroup Query: Name(Bank?Statements) Agid(5001) Sql(select) SqlR(restrict) "
        "TextSearch(-3) AnnColor(2.500) AnnText(text) OrderBy(1099511627776) Count(9)";
    const std::vector<std::string> server_lines = LinesOf(lines, "zelsockd (LIBSRV): ");
    ASSERT_EQ(server_lines.size(), 1u);
    const std::string tail = " ALICE-AL  4 65 " + text;
    const std::string& line = server_lines[0];
    ASSERT_GT(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // The date, then the client's process id.
    EXPECT_NE(line.find(" 777 ALICE-AL "), std::string::npos);
    // The client reports the failed forward on its own console.
    EXPECT_EQ(LinesOf(lines, "zelsockd (CLIENT): ").size(), 1u);
    loopkit::FreeClient(client);
}

TEST_F(SysLogWire, Request91CarriesEveryMemberAndTheData) {
    StartServer();
    KovServer* client = NewClient();
    arrived_.read_data = true;

    KovMsgField fields[2] = {};
    KovMsgP_SetField(&fields[0], "jdoe");
    KovMsgP_SetField(&fields[1], 42);
    KovDocHandle handle{};
    std::strcpy(handle.doc_name, "12FAAA");
    handle.doc_off = 7;
    handle.doc_len = 99;
    handle.annot = 'U';
    handle.comp_type = 'O';

    // The document's text in three pieces.
    static int piece = 0;
    piece = 0;
    auto pieces = [](void*, char** bytes, std::uint32_t* length) -> int {
        static const char* const kParts[] = {"first line\n", "second ", "line\n"};
        if (piece == 3) {
            *bytes = nullptr;
            *length = 0;
            return 1;
        }
        *length = static_cast<std::uint32_t>(std::strlen(kParts[piece]));
        *bytes = static_cast<char*>(std::malloc(*length));
        std::memcpy(*bytes, kParts[piece], *length);
        ++piece;
        return 1;
    };
    EXPECT_EQ(KovCS_SysLogAdd(client, kLogin, 2, fields, &handle, 'T', pieces), 6);
    {
        std::lock_guard<std::mutex> lock(arrived_.mu);
        EXPECT_EQ(arrived_.calls, 1);
        EXPECT_EQ(arrived_.index, kLogin);
        const std::vector<std::pair<char, std::string>> want = {{'S', "jdoe"}, {'I', "42"}};
        EXPECT_EQ(arrived_.fields, want);
        ASSERT_TRUE(arrived_.has_handle);
        EXPECT_STREQ(arrived_.handle.doc_name, "12FAAA");
        EXPECT_EQ(arrived_.handle.doc_off, 7u);
        EXPECT_EQ(arrived_.handle.doc_len, 99u);
        EXPECT_EQ(arrived_.doc_kind, 'T');
        EXPECT_TRUE(arrived_.had_data);
        EXPECT_EQ(arrived_.data, "first line\nsecond line\n");
    }

    // The same left unread by the log: the operation reads it to the end,
    // and the client gets its answer and goes on.
    arrived_.read_data = false;
    piece = 0;
    EXPECT_EQ(KovCS_SysLogAdd(client, kLogin, 2, fields, nullptr, 'T', pieces), 6);
    EXPECT_EQ(piece, 3);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client), 0);

    // Without values or a handle.
    EXPECT_EQ(KovCS_SysLogAdd(client, kLogin, 0, nullptr, nullptr, 'D', nullptr), 6);
    {
        std::lock_guard<std::mutex> lock(arrived_.mu);
        EXPECT_EQ(arrived_.calls, 3);
        EXPECT_TRUE(arrived_.fields.empty());
        EXPECT_FALSE(arrived_.has_handle);
        EXPECT_FALSE(arrived_.had_data);
    }
    const std::vector<std::string> server_lines = LinesOf(Lines(console_), "zelsockd (LIBSRV): ");
    ASSERT_EQ(server_lines.size(), 3u);
    EXPECT_NE(server_lines[0].find(" ALICE-AL  4 30 Login: jdoe"), std::string::npos);
    loopkit::FreeClient(client);
}

TEST_F(SysLogWire, AForwardedMessageIsNotForwardedAgainOverALinkToItself) {
    // The connections' library link leads back to this very server, as it
    // does on a library server that hands database work to database
    // servers. A message arriving by request 91 is recorded here: were it
    // forwarded again, it would go round for ever.
    KovServer* link = &context_->link;
    link->conn.kind = kKovConnTcpIp;
    std::strcpy(link->conn.host, "127.0.0.1");
    link->conn.port = port_;
    link->conn.flags1 = kKovCF1AllLevels;
    link->conn.flags2 = kKovCF2AllLevels;
    context_->own.library = link;
    StartServer();

    KovServer* client = NewClient();
    EXPECT_EQ(KovCS_Post(client, kLogin, "jdoe"), kKovCSFailed);
    {
        std::lock_guard<std::mutex> lock(arrived_.mu);
        EXPECT_EQ(arrived_.calls, 1);
    }
    EXPECT_EQ(LinesOf(Lines(console_), "zelsockd (LIBSRV): ").size(), 1u);
    loopkit::FreeClient(client);
    context_->own.library = nullptr;
}

TEST_F(SysLogWire, AClientThatCannotReachItsServerWritesTheMessageOnce) {
    // No server listens: the forward fails, and whatever the transport
    // posts about it is not forwarded in turn.
    KovServer* client = loopkit::NewClient(port_);
    std::strcpy(client->instance, "CLIENT");
    std::strcpy(client->msg_info.user_id, "ALICE");
    const int rc = KovCS_Post(client, kLogin, "jdoe");
    EXPECT_GT(rc, 1);
    const std::vector<std::string> lines = LinesOf(Lines(console_), "zelsockd (CLIENT): ");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Login: jdoe"), std::string::npos);
    loopkit::FreeClient(client);
}

}  // namespace
}  // namespace zelcs_syslog_test
