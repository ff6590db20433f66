// A client of the end-to-end tests: a TCP/IP connection record for the
// server on a loopback port, in code page 819, with the code-page layer the
// clients share, freed with whatever a logon chained to it.
#ifndef TESTS_E2E_CLIENT_KIT_H_
#define TESTS_E2E_CLIENT_KIT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/zelicu.h"
#include "request/zelcs_session.h"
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

}  // namespace zele2e

#endif  // TESTS_E2E_CLIENT_KIT_H_
