// Test helpers shared by the transport tests: an in-memory byte channel, a
// transport stream over a channel of its own, zeroed connection records,
// and a stream attached to one end of a real socket pair through the
// built-in transport. Each test keeps its own fake peers and requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "wire/zelserver.h"
#include "wire/zelsock.h"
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

}  // namespace xportkit
