// An object server learns its identity from its library server: the
// accept loop's internal logon against the real server program over
// TCP/IP, with the library server down at first and up later; and an
// object server's accept loop on a port of its own serves a request that
// names its library server's id once it knows that id.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "request/zelcs.h"
#include "server/zelsrvr.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_proc.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace zelobjd_logon_test {

namespace {

// Points the object server's link at the library server on `port`.
KovServer* LinkTo(KovServerContext* context, int port) {
    context->pcb.is_object_server = 1;
    KovServer* link = &context->link;
    link->os.code_page = 819;
    link->cvt_cache = zele2e::Icu();
    link->conn.kind = kKovConnTcpIp;
    std::strcpy(link->conn.host, "127.0.0.1");
    link->conn.port = static_cast<std::uint16_t>(port);
    return link;
}

TEST(ObjectServer, LearnsItsIdFromTheLibraryServerOnceItAnswers) {
    static KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    KovXPORT_SetServerOps(&ops);
    KovSERVP_SetServerId(nullptr);

    zele2e::Server library;
    KovServerContext* context = KovSERVP_NewContext();
    ASSERT_NE(context, nullptr);
    KovServer* link = LinkTo(context, library.port);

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

// The object server's storage operation: answers 0 and counts.
std::atomic<int> g_unloads{0};
KovCS CountUnload(KovServer*, KovApplGroup*, KovStorageNode*, KovLoad*) {
    ++g_unloads;
    return 0;
}

// Request 164 on a new connection to `port`, its header naming the server
// `id`; the answer.
int UnloadNaming(int port, const std::string& id) {
    zele2e::Client client(port);
    // The header carries the server id from this level on.
    client.server.conn.flags1 |= kKovCF1Level2114 | kKovCF1Level2208;
    client.server.conn.flags2 |= kKovCF2HeaderServerId;
    std::memcpy(client.server.server_id, id.c_str(),
                std::min(id.size(), sizeof client.server.server_id));
    KovApplGroup group{};
    KovStorageNode node{};
    KovLoad load{};
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.body.applgroup = &group;
    args.body.node = &node;
    args.body.load = &load;
    return KovXPORT_ClientRequest(&client.server, XPORT_SM_UNLOAD, &args);
}

TEST(ObjectServer, ServesRequestsForItsLibraryServerOnceItKnowsItsId) {
    static KovXportOps ops{};
    KovCS_RegisterOps(&ops);
    ops.sm_unload = CountUnload;
    KovXPORT_SetServerOps(&ops);
    KovSERVP_SetServerId(nullptr);
    KovSERVP_ClearStop();

    zele2e::Server library;
    // What the library server's id will be: its instance, then how it is
    // reached (TCP/IP, its port).
    char id[80];
    std::snprintf(id, sizeof id, "%s%04X%d", library.instance.c_str(), 2, library.port);

    // The object server: a port of its own, its link to the library server.
    KovServerContext* context = KovSERVP_NewContext();
    ASSERT_NE(context, nullptr);
    const int port = zele2e::FreePort();
    context->own.conn.kind = kKovConnLocal;
    context->own.conn.listener.port = static_cast<std::uint16_t>(port);
    context->own.conn.listener_protocol = 2;
    context->own.conn.flags1 = kKovCF1EndAfterExchange | kKovCF1OwnRecord | kKovCF1EndAfterRequest;
    context->pcb.thread_mode = 1;
    KovServer* link = LinkTo(context, library.port);
    int loop_rc = -1;
    std::thread loop([&] { loop_rc = KovSERVP_Srvr(context); });
    ASSERT_TRUE(zele2e::WaitFor([&] { return zele2e::Listening(port); }));

    // The library server is down: the object server cannot know whose
    // requests it serves, and refuses.
    EXPECT_NE(UnloadNaming(port, id), 0);
    EXPECT_EQ(g_unloads.load(), 0);

    // Up: the next connection's logon teaches the object server the id.
    ASSERT_TRUE(library.StartForeground());
    zele2e::Watchdog watchdog(library, std::chrono::seconds(120));
    EXPECT_EQ(UnloadNaming(port, id), 0);
    EXPECT_EQ(g_unloads.load(), 1);
    // A request meant for another library server is still refused.
    EXPECT_NE(UnloadNaming(port, std::string(id) + "9"), 0);
    EXPECT_EQ(g_unloads.load(), 1);

    KovSERVP_TermHandler(SIGTERM);
    loop.join();
    EXPECT_EQ(loop_rc, 0);
    KovXPORT_ClientClose(link);
    KovSERVP_FreeContext(context);
    KovSERVP_SetServerId(nullptr);
    KovSERVP_ClearStop();
    KovXPORT_SetServerOps(nullptr);
    kill(library.child, SIGTERM);
    EXPECT_GE(library.WaitChild(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace zelobjd_logon_test
