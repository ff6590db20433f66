// fuzz-links: server wire platform
// What a database server of the pool receives over its hand-over channel.
// The reader of the whole exchange is internal to the pool; these are the
// pieces it is made of, called as it calls them:
//
//  - the exchange: the client's descriptor (a message with the rights to
//    it; anything else is refused and every descriptor it brought closed)
//    and the two words that follow, each read by the pool's transfer call;
//  - the request: a connection decodes what its client sent, hands it on
//    by encoding it onto the channel, and the database server decodes it
//    from there. Whatever request a connection accepted must reach the
//    database server whole: it decodes, and encodes to the same bytes.
//
// Input: a selector byte. Bit 0 clear: the exchange; bits 1-2 choose how
// many descriptors come with the first byte (none, one, two, nine) and bit
// 3 a channel whose descriptors travel as numbers; the rest is the byte
// stream of the channel. Bit 0 set: the request; the rest is what the
// client sent, fragment header included (request id 1).
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_quiet_log.h"
#include "server/zelsrvr_pool.h"
#include "wire/zelxport_srv.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 16;

void Check(bool condition) {
    if (!condition) std::abort();
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// --- The exchange ------------------------------------------------------------------

// Sends `bytes` with `count` descriptors (copies of /dev/null) on the
// first byte.
void SendWithRights(int fd, const uint8_t* bytes, std::size_t size, int count) {
    int passed[9];
    for (int i = 0; i < count; ++i) passed[i] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    iovec iov{const_cast<uint8_t*>(bytes), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (count > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(c), passed, sizeof(int) * count);
    }
    sendmsg(fd, &msg, MSG_NOSIGNAL);
    for (int i = 0; i < count; ++i) close(passed[i]);
}

void Exchange(uint8_t selector, const uint8_t* data, std::size_t size, bool count_fds = true) {
    // The message layer keeps its console open from its first line on: one
    // refused exchange (two descriptors at once) first, so that the count
    // below sees only what an exchange leaves behind.
    static bool warmed = false;
    if (!warmed) {
        warmed = true;
        const uint8_t byte = 'F';
        Exchange(4, &byte, 1, false);
    }
    static const int kCounts[] = {0, 1, 2, 9};
    const int count = kCounts[(selector >> 1) & 3];
    const bool numbers = (selector & 8) != 0;
    const int before = OpenDescriptors();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // The channel holds the whole stream, then its end: no read waits.
    if (size > 0) {
        SendWithRights(fds[1], data, 1, numbers ? 0 : count);
        if (size > 1) send(fds[1], data + 1, size - 1, MSG_NOSIGNAL);
    }
    shutdown(fds[1], SHUT_WR);

    auto* context = static_cast<KovServerContext*>(std::calloc(1, sizeof(KovServerContext)));
    context->own.conn.flags1 = kKovCF1OwnRecord;
    context->pcb.is_db_server = 0;
    const int kind = numbers ? kKovChannelPipes : kKovChannelSocketPair;
    const KovChannel channel{fds[0], fds[0]};
    int passed = -1;
    std::int32_t other = 0;
    std::int32_t word = 0;
    int rc = KovSERVP_SubSrvrXferRequest(context, 0, kind, &channel, &passed, nullptr, 0);
    if (rc == 0) rc = KovSERVP_SubSrvrXferRequest(context, 0, kind, &channel, nullptr, &other, 4);
    if (rc == 0) rc = KovSERVP_SubSrvrXferRequest(context, 0, kind, &channel, nullptr, &word, 4);
    // Only a real descriptor is closed: a number that travelled is a
    // descriptor of the sending thread, not one this call opened.
    if (!numbers && passed >= 0) Check(close(passed) == 0);
    std::free(context);
    close(fds[0]);
    close(fds[1]);
    if (count_fds) Check(OpenDescriptors() == before);
}

// --- The request --------------------------------------------------------------------

// A channel end over memory: reads take from `in`, writes go to `out`.
struct Channel {
    const uint8_t* in = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::vector<uint8_t> out;
};

int32_t Recv(void* handle, void* buffer, int32_t length) {
    auto* c = static_cast<Channel*>(handle);
    std::size_t take = std::min(static_cast<std::size_t>(length), c->size - c->pos);
    std::memcpy(buffer, c->in + c->pos, take);
    c->pos += take;
    return static_cast<int32_t>(take);
}

int32_t Send(void* handle, const void* bytes, int32_t length) {
    auto* c = static_cast<Channel*>(handle);
    const auto* b = static_cast<const uint8_t*>(bytes);
    c->out.insert(c->out.end(), b, b + length);
    return length;
}

// The connection's hand-over: the request of `from` encoded onto a
// channel with the connection word `word`, as the connection sends it.
std::vector<uint8_t> HandOver(KovServer* from, uint32_t word) {
    KovServer link{};
    Channel channel;
    Check(KovXPORT_ServerSpecialInit(&link, &channel, word, Recv, Send) == 0);
    const int copied = KovXPORT_ServerRequestCopy(&link, KovXPORTP_ServerObject(from));
    const int sent = copied == 0 ? KovXPORT_ServerRequestSend(&link) : copied;
    // The request stays the connection's; the link only borrowed it.
    KovXPORT_ServerThreadTerm(&link, 0, 0, 1);
    KovXPORT_ServerSpecialTerm(&link);
    Check(sent == 0);
    return channel.out;
}

void Request(const uint8_t* data, std::size_t size) {
    constexpr uint32_t kWord = 7;
    // The connection reads the client's request.
    KovServer connection{};
    Channel client;
    client.in = data;
    client.size = size;
    Check(KovXPORT_ServerSpecialInit(&connection, &client, 0, Recv, Send) == 0);
    if (KovXPORT_ServerRequestGet(&connection) == 0) {
        const std::vector<uint8_t> handed = HandOver(&connection, kWord);

        // The database server reads it from the channel, one id below the
        // word it was sent with, as it starts its side.
        KovServer db{};
        Channel channel;
        channel.in = handed.data();
        channel.size = handed.size();
        Check(KovXPORT_ServerSpecialInit(&db, &channel, kWord - 1, Recv, Send) == 0);
        Check(KovXPORT_ServerRequestGet(&db) == 0);
        Check(HandOver(&db, kWord) == handed);
        KovXPORT_RequestFree(&db);
        KovXPORT_ServerSpecialTerm(&db);
    }
    KovXPORT_RequestFree(&connection);
    KovXPORT_ServerSpecialTerm(&connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    ZelFuzzQuietLog();
    if ((data[0] & 1) == 0) {
        Exchange(data[0], data + 1, size - 1);
    } else {
        Request(data + 1, size - 1);
    }
    return 0;
}
