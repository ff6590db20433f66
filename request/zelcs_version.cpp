// Protocol-level negotiation, the server-support query and the token
// exchange of a unified logon.
//
// Before a client's first logon or support query on a remote connection it
// offers protocol levels from the newest down until the server takes one;
// the level taken sets the capability bits of the connection's two flag
// words, by which the wire layer chooses record forms and request codes.
//
// The unified logon (the operating-system user logged on by an exchange of
// security tokens, whose logon is in zelcs_migr.cpp) needs a security layer that this platform does
// not have: KovSECURITY_Init reports it as unavailable, so a unified logon ends with 6 on the
// server and 13 for its client, which then logs on with a password as usual.

#include <cstring>

#include "platform/zelsec.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_session.h"
#include "wire/zelxport_client.h"

namespace {

// Client flag that gives up after level 2210.
constexpr KovClientFlags kClientNoOldLevels = 0x20;

// Server-support bits of a local connection that is not a server's own.
constexpr KovServerSupport kLocalSupport = 1568;

struct Level {
    std::uint32_t level;
    KovConnectFlags1 flags1;
    KovConnectFlags2 flags2;
};

// Newest first. 22014 is a level of its own, between 2210 and 2209.
constexpr Level kLevels[] = {
    {8400, 0x50100000, 0x027D0345},  {7128, 0x50100000, 0x007D0345},
    {7125, 0x50100000, 0x003D0345},  {7123, 0x50100000, 0x001D0345},
    {7122, 0x50100000, 0x000D0345},  {7112, 0x50100000, 0x00050345},
    {7110, 0x50100000, 0x00010345},  {7100, 0x50100000, 0x00000345},
    {2219, 0x50100000, 0x00000145},  {2210, 0x50100000, 0x00000045},
    {22014, 0x50100000, 0x00000005}, {2209, 0x50100000, 0x00000001},
    {2208, 0x50100000, 0},           {2207, 0x10100000, 0},
    {2114, 0x00100000, 0},           {210, 0, 0},
};

}  // namespace

KovCS KovCSP_Version(KovServer* server, int stop_before_2114, int stop_before_2207) {
    if (server->conn.kind == kKovConnLocal) return 0;
    KovConnectFlags1 flags1 = server->conn.flags1 & ~kKovCF1AllLevels;
    KovConnectFlags2 flags2 = server->conn.flags2 & ~kKovCF2AllLevels;
    server->conn.flags1 = 0;
    server->conn.flags2 = 0;
    KovCS rc = kKovCSNotSupported;
    bool after_2210 = false;
    for (const Level& l : kLevels) {
        if (after_2210 && (server->client_flags & kClientNoOldLevels) != 0) break;
        if (l.level == 2207 && stop_before_2207 != 0) break;
        if (l.level == 2114 && stop_before_2114 != 0) break;
        rc = KovXPORT_ClientVersion(server, l.level);
        if (rc == 0) {
            flags1 |= l.flags1;
            flags2 |= l.flags2;
            break;
        }
        if (rc != kKovCSNotSupported) break;
        if (l.level == 2210) after_2210 = true;
    }
    // Refused or failed, the words keep their own bits and no level.
    server->conn.flags1 = flags1;
    server->conn.flags2 = flags2;
    return rc;
}

KovCS KovCS_ServerSupport(KovServer* server) {
    return KovCSP_Operation(
        server,
        [&]() -> KovCS {
            if ((server->conn.flags1 & kKovCF1OwnRecord) == 0)
                server->server_support = kLocalSupport;
            return 0;
        },
        [&] {
            const KovCS rc = KovCSP_Version(server, 0, 1);
            if (rc != 0) {
                server->server_support = 0;
                return rc;
            }
            return KovXPORT_ClientServerSupport(server);
        });
}

KovCS KovCSP_ServerUnifiedLogin(KovServer* server, const char* user_name, char* user_name_out,
                                KovCSTokenRecvFunc recv, KovCSTokenSendFunc send) {
    (void)recv;
    (void)send;
    if (user_name_out != nullptr) {
        std::strncpy(user_name_out, user_name != nullptr ? user_name : "", 128);
        user_name_out[128] = '\0';
    }
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    KovSecurityContext* context = nullptr;
    if (KovSECURITY_Init(&context) != 0) {
        rc = kKovCSFailed;
    } else {
        // A security layer that starts would carry the exchange here; the
        // one of this platform never does.
        KovSECURITY_Term(context);
        rc = kKovCSFailed;
    }
    if (server->conn.kind != kKovConnLocal && rc == kKovCSFailed) rc = kKovCSNotAuthorised;
    return KovCS_Shutdown(server, rc);
}
