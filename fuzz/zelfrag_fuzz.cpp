// fuzz-links: wire platform
// Fuzz target for the fragment reader: the input is what a peer sends.
// Any input must end with the reader failing or the input running out: no
// hang, no unbounded allocation.
//
// The first byte picks how the bytes arrive and who reads them:
//  - 0x60 to 0x6F: a client's reader, which takes whatever has arrived on
//    its socket (the bytes lie in one end of a socket pair); it reads the
//    messages of request ids 1, 2, ... in turn, the low half of the second
//    byte telling how much of each, and answers each with a short message,
//    so that it waits for the next answer as a client does;
//  - 0x70 to 0x7F: a server's reader that takes what has arrived (the
//    built-in transport over a socket pair), which reads the messages as
//    the client's reader does, looks at the headers of the fragments it
//    read ahead after each, as a request that changes hands does, and
//    answers each with what it read, repeated to as many bytes as the
//    high half of the second byte says, held back in whole fragments (bit
//    0 of the first byte: lent) as data chunks go out;
//  - any other value: an in-memory transport hands the bytes over in
//    pieces whose sizes the value picks, to a stream that skips to request
//    id 1 and then reads the message in pieces of a size the second byte
//    picks.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/zelsock.h"
#include "wire/zelxport.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t piece;  // most bytes one receive hands over (0: all asked for)
};

int32_t FuzzRecv(void* handle, void* buffer, int32_t length) {
    auto* in = static_cast<Input*>(handle);
    size_t take = static_cast<size_t>(length);
    if (in->piece != 0 && take > in->piece) take = in->piece;
    if (take > in->size - in->pos) take = in->size - in->pos;
    std::memcpy(buffer, in->data + in->pos, take);
    in->pos += take;
    return static_cast<int32_t>(take);
}

void InMemory(const uint8_t* data, size_t size) {
    // A short piece makes every fragment fail as a short read: pieces are
    // either unlimited or large enough for a header.
    Input in{data + 2, size - 2, 0, data[0] < 128 ? 0u : 8u + data[0]};
    const uint32_t ask = 1u + data[1] * 37u;

    ZelXdrStream* stream = KovXPORTP_XDRAllocate();
    if (stream == nullptr) return;
    KovXPORTP_XDRCreate(stream, nullptr, 0, 0);
    stream->record->handle = &in;
    stream->record->funcs.Recv = FuzzRecv;
    stream->record->write_id = 1;

    std::vector<unsigned char> buffer(ask);
    if (KovXPORTP_XDRSkipRecord(stream) == 1) {
        // Inflated output is bounded by what deflate can expand the input
        // to; the cap keeps each run short all the same.
        size_t total = 0;
        while (total < (64u << 20) && KovXPORTP_XDRGetBytes(stream, buffer.data(), ask) == 1) {
            total += ask;
        }
    }
    KovXPORTP_XDRFree(stream);
}

// What one end of a socket pair receives; the other end holds the input
// and is shut for writing, so every read ends.
struct Pair {
    int fds[2] = {-1, -1};
    bool ok = false;

    Pair(const uint8_t* data, size_t size) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        // The input must fit into the socket at once: nothing reads the
        // other end while it is written.
        const int room = 1 << 20;
        setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = send(fds[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
        shutdown(fds[1], SHUT_WR);
        ok = true;
    }
    ~Pair() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
};

int32_t SocketRecv(void* handle, void* buffer, int32_t length) {
    const int fd = *static_cast<int*>(handle);
    int32_t got = 0;
    while (got < length) {
        const ssize_t n = recv(fd, static_cast<char*>(buffer) + got, length - got, 0);
        if (n <= 0) break;
        got += static_cast<int32_t>(n);
    }
    return got;
}

int32_t SocketSend(void* handle, const void* bytes, int32_t length) {
    const ssize_t n = send(*static_cast<int*>(handle), bytes, length, MSG_NOSIGNAL);
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

// Messages read in turn, each answered; `before_read` prepares each read.
// The answers go into the socket the input came through, whose other end
// nobody reads: they are kept small.
template <typename Prepare, typename Answer>
void ReadMessages(ZelXdrStream* stream, uint8_t ask_byte, Prepare before_read, Answer answer) {
    const uint32_t ask = 1u + (ask_byte & 0x0F) * 3u;
    std::vector<unsigned char> buffer(ask);
    KovXportRecord* r = stream->record;
    for (uint32_t id = 1; id <= 64; ++id) {
        r->write_id = id;
        before_read(r);
        stream->op = ZEL_XDR_DECODE;
        if (KovXPORTP_XDRSkipRecord(stream) != 1) return;
        if (KovXPORTP_XDRGetBytes(stream, buffer.data(), ask) != 1) return;
        if (!answer(stream, buffer)) return;
    }
}

void ClientReader(const uint8_t* data, size_t size) {
    Pair pair(data + 2, size - 2);
    if (!pair.ok) return;
    ZelXdrStream* stream = KovXPORTP_XDRAllocate();
    if (stream == nullptr) return;
    KovXPORTP_XDRCreate(stream, nullptr, 0, 0);
    int fd = pair.fds[0];
    stream->record->handle = &fd;
    stream->record->funcs.Recv = SocketRecv;
    stream->record->funcs.Send = SocketSend;
    KovXPORTP_XDRReadWaiting(stream, fd);
    ReadMessages(
        stream, data[1], [](KovXportRecord*) {},
        [](ZelXdrStream* s, const std::vector<unsigned char>&) {
            // An acknowledgement's worth: the reader now waits for an answer.
            static const unsigned char kAck[8] = {0, 0, 0, 0, 0, 0, 0, 1};
            s->op = ZEL_XDR_ENCODE;
            const uint32_t id = s->record->write_id;
            return KovXPORTP_XDRNewRecord(s, id) == 1 &&
                   KovXPORTP_XDRPutBytes(s, kAck, sizeof kAck) == 1 &&
                   KovXPORTP_XDREndRecord(s) == 1 && (s->record->write_id = id, true);
        });
    KovXPORTP_XDRFree(stream);
}

void ServerReader(const uint8_t* data, size_t size) {
    Pair pair(data + 2, size - 2);
    if (!pair.ok) return;
    ZelXdrStream* stream = KovXPORTP_XDRAllocate();
    if (stream == nullptr) return;
    KovXPORTP_XDRCreate(stream, nullptr, 0, 0);
    KovCOMFuncs funcs;
    KovCOM_GetFuncs(&funcs);
    void* handle = nullptr;
    int fd = pair.fds[0];
    if (funcs.Info(&handle, &fd, nullptr, 0) != 0) {
        KovXPORTP_XDRFree(stream);
        return;
    }
    stream->record->funcs = funcs;
    stream->record->handle = handle;
    // The hold mode of the echoes: plain fragments held, or lent.
    const int32_t hold = (data[0] & 1) != 0 ? kKovXportHoldLend : 1;
    const size_t echo = (data[1] >> 4) * 4100u;
    size_t echoed = 0;
    ReadMessages(
        stream, data[1], [](KovXportRecord* r) { r->take_arrived = true; },
        [&](ZelXdrStream* s, const std::vector<unsigned char>& read) {
            KovXportRecord* r = s->record;
            // Where the request would change hands: the fragments read ahead
            // that are its own.
            if (r->ahead_open && r->ahead > 0) {
                if (KovXPORTP_XDRAheadHeaders(r) != 1) return false;
                if (KovXPORTP_XDRAheadOwn(r) > r->ahead) __builtin_trap();
            }
            if (echoed > (128u << 10) || read.empty()) return true;
            std::vector<unsigned char> out;
            while (out.size() < echo) out.insert(out.end(), read.begin(), read.end());
            echoed += out.size();
            const uint32_t id = r->write_id;
            s->op = ZEL_XDR_ENCODE;
            r->hold = hold;
            bool ok = KovXPORTP_XDRNewRecord(s, id) == 1 &&
                      (out.empty() || KovXPORTP_XDRPutBytes(
                                          s, out.data(), static_cast<uint32_t>(out.size())) == 1) &&
                      KovXPORTP_XDREndRecord(s) == 1;
            r->hold = 0;
            ok = ok && KovXPORTP_XDRReleaseHeld(r) == 1;
            r->write_id = id;
            return ok;
        });
    KovXPORTP_XDRDropHeld(stream->record);
    // The socket stays the pair's to close.
    stream->record->funcs.ServerDisconnect(handle, kKovCOMForget);
    stream->record->funcs.ServerTerm(handle);
    stream->record->handle = nullptr;
    KovXPORTP_XDRFree(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (data[0] >= 0x60 && data[0] < 0x70) {
        if (size <= (200u << 10)) ClientReader(data, size);
    } else if (data[0] >= 0x70 && data[0] < 0x80) {
        if (size <= (200u << 10)) ServerReader(data, size);
    } else {
        InMemory(data, size);
    }
    return 0;
}
