// An object server learns its identity from its library server: the
// accept loop's internal logon against the real server program over
// TCP/IP, with the library server down at first and up later.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "request/zelcs.h"
#include "server/zelsrvr.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_proc.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace {

TEST(ObjectServer, LearnsItsIdFromTheLibraryServerOnceItAnswers) {
    static KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    KovXPORT_SetServerOps(&ops);
    KovSERVP_SetServerId(nullptr);

    zele2e::Server library;
    KovServerContext* context = KovSERVP_NewContext();
    ASSERT_NE(context, nullptr);
    context->pcb.is_object_server = 1;
    KovServer* link = &context->link;
    link->os.code_page = 819;
    link->cvt_cache = zele2e::Icu();
    link->conn.kind = kKovConnTcpIp;
    std::strcpy(link->conn.host, "127.0.0.1");
    link->conn.port = static_cast<std::uint16_t>(library.port);

    // Nobody answers yet: the id stays unknown, and nothing of the
    // internal logon stays on the link.
    EXPECT_NE(KovSERVP_LibraryServerLogon(context), 0);
    EXPECT_FALSE(KovSERVP_Process().server_id_known);
    EXPECT_EQ(link->conn.flags1 & (kKovCF1InternalLogon1 | kKovCF1InternalLogon2 | kKovCF1Internal),
              0u);

    ASSERT_TRUE(library.StartForeground());
    zele2e::Watchdog watchdog(library, std::chrono::seconds(120));
    EXPECT_EQ(KovSERVP_LibraryServerLogon(context), 0);
    ASSERT_TRUE(KovSERVP_Process().server_id_known);
    // The library server's id: its instance, then how it is reached.
    const std::string id(KovSERVP_Process().server_id,
                         strnlen(KovSERVP_Process().server_id, sizeof link->server_id));
    EXPECT_EQ(id.rfind(library.instance, 0), 0u) << id;
    EXPECT_EQ(std::memcmp(context->own.server_id, KovSERVP_Process().server_id,
                          sizeof context->own.server_id),
              0);
    EXPECT_EQ(link->sec_id, nullptr);  // nobody was logged on
    EXPECT_EQ(link->conn.flags1 & (kKovCF1InternalLogon1 | kKovCF1InternalLogon2 | kKovCF1Internal),
              0u);
    // Known now: no further logon.
    EXPECT_EQ(KovSERVP_LibraryServerLogon(context), 0);

    KovXPORT_ClientClose(link);
    KovSERVP_FreeContext(context);
    KovSERVP_SetServerId(nullptr);
    KovXPORT_SetServerOps(nullptr);
    kill(library.child, SIGTERM);
    EXPECT_GE(library.WaitChild(std::chrono::seconds(60)), 0);
}

}  // namespace
