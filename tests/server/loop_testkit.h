// Shared by the tests that run the accept and request loops in this
// process: counts of this process's threads and descriptors, a wait for a
// condition, a free loopback port, a check that the server accepts, TCP/IP
// client records and the logon a fake request layer grants.
#ifndef TESTS_SERVER_LOOP_TESTKIT_H_
#define TESTS_SERVER_LOOP_TESTKIT_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/zelcfg.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport_client.h"

namespace loopkit {

inline int CountDir(const char* path) {
    DIR* d = opendir(path);
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

inline int Threads() {
    return CountDir("/proc/self/task");
}
inline int Descriptors() {
    return CountDir("/proc/self/fd") - 1;  // the directory's own descriptor
}

// Waits until `f` holds or a few seconds pass.
template <typename F>
bool Eventually(F f) {
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

inline std::uint16_t FreePort() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin6_port);
}

// Whether a connection to `port` on IPv4 loopback is accepted.
inline bool Accepts(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A TCP/IP client record for the server on `port`, not yet connected.
inline KovServer* NewClient(std::uint16_t port) {
    auto* c = static_cast<KovServer*>(std::calloc(1, sizeof(KovServer)));
    c->conn.kind = kKovConnTcpIp;
    std::strcpy(c->conn.host, "127.0.0.1");
    c->conn.port = port;
    c->conn.flags1 = kKovCF1AllLevels;
    c->conn.flags2 = kKovCF2AllLevels;
    return c;
}

inline void FreeClient(KovServer* c) {
    KovXPORT_ClientClose(c);
    if (c->sec_id != nullptr) {
        ZelXDR_Free(ZelXDR_KovSecId, c->sec_id);
        std::free(c->sec_id);
    }
    std::free(c->system);
    std::free(c);
}

// What a fake logon grants: user number 7 with the list "= 7".
inline void GrantUser7(KovServer* s, const char* userid, KovUser* row) {
    std::snprintf(row->userid, sizeof row->userid, "%s", userid);
    std::snprintf(s->msg_info.user_id, sizeof s->msg_info.user_id, "%s", userid);
    s->sec_id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    s->sec_id->user = 7;
    s->sec_id->list = strdup("= 7");
}

}  // namespace loopkit

#endif  // TESTS_SERVER_LOOP_TESTKIT_H_
