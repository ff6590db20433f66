// Test helpers shared by the transport tests: an in-memory byte channel, a
// transport stream over a channel of its own, zeroed connection records,
// a stream attached to one end of a real socket pair through the built-in
// transport, a listener on a loopback port, the response sender of a test
// connection loop and what a fake logon leaves on the record. Each test
// keeps its own fake peers and requests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "wire/zelserver.h"
#include "wire/zelsock.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport.h"

namespace xportkit {

using Bytes = std::vector<unsigned char>;

// An in-memory byte channel: sends append to `out`, receives take from `in`
// (a short count when it runs out). `fail_from` makes the n-th send and
// every later one fail.
struct Chan {
    Bytes in;
    size_t pos = 0;
    Bytes out;
    int sends = 0;
    int fail_from = 0;  // 0: never
};

inline int32_t ChanSend(void* h, const void* bytes, int32_t n) {
    auto* c = static_cast<Chan*>(h);
    ++c->sends;
    if (c->fail_from != 0 && c->sends >= c->fail_from) return 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    c->out.insert(c->out.end(), p, p + n);
    return n;
}

inline int32_t ChanRecv(void* h, void* buffer, int32_t n) {
    auto* c = static_cast<Chan*>(h);
    const size_t left = c->in.size() - c->pos;
    const size_t take = left < static_cast<size_t>(n) ? left : static_cast<size_t>(n);
    std::memcpy(buffer, c->in.data() + c->pos, take);
    c->pos += take;
    return static_cast<int32_t>(take);
}

struct ServerDeleter {
    void operator()(KovServer* s) const { std::free(s); }
};
using ServerPtr = std::unique_ptr<KovServer, ServerDeleter>;

// A zeroed connection record at levels 2114 and 2208 (responses carry a
// message text), without a code page (texts pass unconverted).
inline ServerPtr NewServer() {
    ServerPtr s(static_cast<KovServer*>(std::calloc(1, sizeof(KovServer))));
    s->conn.flags1 = ZEL_CAP1_2114 | ZEL_CAP1_2208;
    return s;
}

// A transport stream that sends to and receives from its own channel.
struct ChanStream {
    ZelXdrStream* s = KovXPORTP_XDRAllocate();
    Chan chan;

    ChanStream() {
        KovXPORTP_XDRCreate(s, nullptr, 0, 0);
        s->record->handle = &chan;
        s->record->funcs.Send = ChanSend;
        s->record->funcs.Recv = ChanRecv;
    }
    ~ChanStream() { KovXPORTP_XDRFree(s); }
    ChanStream(const ChanStream&) = delete;
    ChanStream& operator=(const ChanStream&) = delete;
};

// Points stream `s` at the socket `*fd` through the built-in transport;
// `*handle` is the transport's handle, given up by DetachSocket.
inline void AttachSocket(ZelXdrStream* s, int* fd, void** handle) {
    KovCOMFuncs funcs;
    KovCOM_GetFuncs(&funcs);
    *handle = nullptr;
    ASSERT_EQ(funcs.Info(handle, fd, nullptr, 0), 0);
    s->record->funcs = funcs;
    s->record->handle = *handle;
}

inline void DetachSocket(ZelXdrStream* s, void* handle) {
    s->record->funcs.ServerTerm(handle);
    s->record->handle = nullptr;
}

// Opens `*fd` listening on a loopback port the kernel picks, `*port` (host
// order). Each step that fails fails the test.
inline void ListenLoopback(int* fd, uint16_t* port) {
    *fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(*fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(*fd, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(*fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
}

// A connection taken from `listener` within 50 ms, or -1; accept loops call
// it until they are told to stop.
inline int AcceptWithin50ms(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) return -1;
    return accept(listener, nullptr, nullptr);
}

// The response sender of a test's connection loop, whose callback data is
// a `Loop` with the connection record in `record`.
template <typename Loop>
int SendResponse(void* data) {
    return KovXPORT_ServerResponseSend(static_cast<Loop*>(data)->record);
}

// What a fake logon that succeeds leaves behind: the user id in the row, a
// security id list of user 7 and system parameters with passwords expiring
// after 30 days on the record (the record frees them).
inline void GrantLogon(KovServer* s, const char* userid, KovUser* row) {
    std::strcpy(row->userid, userid);
    s->sec_id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    s->sec_id->user = 7;
    s->system = static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem)));
    s->system->passwd_exp = 30;
}

}  // namespace xportkit
