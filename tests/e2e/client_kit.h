// A client of the end-to-end tests: a TCP/IP connection record for the
// server on a loopback port, in code page 819, with the code-page layer the
// clients share, freed with whatever a logon chained to it; its logon as a
// user or the administrator, and the fixture of a test with a server of its
// own and the administrator logged on.
#ifndef TESTS_E2E_CLIENT_KIT_H_
#define TESTS_E2E_CLIENT_KIT_H_

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/zelicu.h"
#include "request/zelcs_session.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"

namespace zele2e {

// The code-page layer of the test's clients, started once.
inline KovIcuStartup* Icu() {
    static KovIcuStartup* icu = [] {
        KovIcuStartup* s = nullptr;
        EXPECT_EQ(KovICU_Startup(&s, ZEL_BUILD_TREE "/locale"), 0);
        return s;
    }();
    return icu;
}

// The password zelinit gives the kit's administrator.
inline constexpr const char* kAdminPassword = "Secr3t!x";

struct Client {
    explicit Client(int port) {
        server.os.code_page = 819;
        server.cvt_cache = Icu();
        server.conn.kind = kKovConnTcpIp;
        std::strcpy(server.conn.host, "127.0.0.1");
        server.conn.port = static_cast<std::uint16_t>(port);
    }
    ~Client() {
        KovCSP_FreeChain(&server);
        KovXPORT_ClientClose(&server);
        if (server.sec_id != nullptr) {
            std::free(server.sec_id->list);
            std::free(server.sec_id);
        }
        std::free(server.system);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    KovServer server{};
};

// Logs `c` on as `userid` with `password`: the answer (0; 12 when the
// password must be changed first; 13 refused; ...). The user's row as the
// logon returns it goes to `row` when given.
inline int LogOnAs(Client& c, const char* userid, const char* password, KovUser* row = nullptr) {
    KovUser returned{};
    return KovCS_ServerLogin(&c.server, userid, password, row != nullptr ? row : &returned);
}

// Logs `c` on as the administrator. A database-server thread reads the
// system parameters before its first request, which the request layer does
// not build yet: its first logon is answered 8, so a pool's member may
// need one more.
inline int LogOn(Client& c) {
    int rc = 0;
    for (int i = 0; i < 5; ++i) {
        rc = LogOnAs(c, "admin", kAdminPassword);
        if (rc != 8) break;
    }
    return rc;
}

// A test with a server of its own, started in the foreground, and its
// administrator logged on; the server is stopped after the test. What a
// fixture needs in the tree before the server starts (catalogue rows,
// settings) it makes in BeforeStart.
class AdminOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BeforeStart());
        ASSERT_TRUE(inst_.StartForeground(false));
        ASSERT_EQ(LogOn(admin_), 0);
    }
    virtual void BeforeStart() {}
    StoppedServer inst_;
    Client admin_{inst_.port};
};

// Upload data: `left` pieces of 64 KiB, then the end; `before_piece`, when
// set, runs before each piece after the first (a client that stalls).
struct Feed {
    int left = 4;
    std::function<void()> before_piece;
    bool first = true;
};

inline int FeedData(void* data, char** bytes, std::uint32_t* length) {
    auto* feed = static_cast<Feed*>(data);
    *bytes = nullptr;
    *length = 0;
    if (feed->left-- <= 0) return 0;
    if (!feed->first && feed->before_piece) feed->before_piece();
    feed->first = false;
    constexpr std::uint32_t kSize = 64 * 1024;
    *bytes = static_cast<char*>(std::malloc(kSize));
    std::memset(*bytes, 'x', kSize);
    *length = kSize;
    return 1;  // the call frees it
}

// An upload of code `code` with the data of `feed` on `c`: the answer.
inline int Upload(Client& c, int code, Feed feed = {}) {
    c.server.row_user_data = &feed;
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.cb.get_data = FeedData;
    args.body.b1 = 'N';
    args.body.b2 = 'N';
    const int rc = KovXPORT_ClientRequest(&c.server, code, &args);
    c.server.row_user_data = nullptr;
    return rc;
}

// Store data: the std::string of the callback data once, handed over to
// the call (which frees it), then the end.
inline int Text(void* data, char** bytes, std::uint32_t* length) {
    auto* text = static_cast<std::string*>(data);
    *bytes = nullptr;
    *length = 0;
    if (text->empty()) return 1;
    *bytes = static_cast<char*>(std::malloc(text->size()));
    std::memcpy(*bytes, text->data(), text->size());
    *length = static_cast<std::uint32_t>(text->size());
    text->clear();
    return 1;
}

// Collects retrieved data into the std::string of the callback data.
inline int Collect(void* data, char* bytes, std::uint32_t length) {
    if (bytes != nullptr) static_cast<std::string*>(data)->append(bytes, length);
    return 1;  // the buffer stays with the caller
}

}  // namespace zele2e

#endif  // TESTS_E2E_CLIENT_KIT_H_
