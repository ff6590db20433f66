// Fragment-layer tests: headers byte for byte for plain, single compressed
// and long compressed messages; every message read back through a transport
// that hands over one byte per system call; stale-id skipping, ids changing
// inside a message, bad lengths, growth of the read buffer, "N" payloads,
// streams that end before their last fragment and drains that never end;
// reading ahead within a plain message: several fragments per receive, a
// reader that leaves the next message whole on the socket for whoever takes
// it over, reads cut short half-way and a message that turns compressed;
// codecs that streams left half-way serving later streams; a client's
// reader taking whatever has arrived, in runs of messages of both kinds and
// a whole acknowledgement interval of data chunks in one receive, and
// waiting at once for the answer to what it sent; held messages, whose
// large data goes straight behind the held bytes, on the wire as unheld,
// or over the built-in transport is sent from the caller's bytes as soon as
// the message ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/wire/xport_testkit.h"
#include "wire/zelsock.h"
#include "wire/zelxport.h"

namespace zelxport_frag_test {

namespace {

using namespace xportkit;

// A stream over an in-memory channel.
struct Stream : ChanStream {
    KovXportRecord* r() { return s->record; }
};

Bytes Message(size_t n, bool compressible, unsigned seed = 1) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) {
        // Compressible: letters from a small alphabet, about half deflated.
        b[i] = compressible ? static_cast<unsigned char>('a' + rng() % 16)
                            : static_cast<unsigned char>(rng());
    }
    return b;
}

// Writes one message under `id`, in pieces of odd sizes as the XDR routines
// would.
Bytes Write(const Bytes& msg, uint32_t id, bool compress) {
    Stream st;
    KovXPORTP_XDRCompression(st.s, compress ? 1 : 0);
    EXPECT_EQ(KovXPORTP_XDRNewRecord(st.s, id), 1);
    size_t at = 0;
    size_t piece = 1;
    while (at < msg.size()) {
        const size_t n = std::min(piece, msg.size() - at);
        EXPECT_EQ(KovXPORTP_XDRPutBytes(st.s, msg.data() + at, static_cast<uint32_t>(n)), 1);
        at += n;
        piece = piece * 3 % 5000 + 1;
    }
    EXPECT_EQ(KovXPORTP_XDREndRecord(st.s), 1);
    return st.chan.out;
}

struct Frag {
    bool compressed;
    uint32_t id;
    uint32_t length;
    uint32_t type;
    uint32_t flags;
};

uint32_t U32(const Bytes& b, size_t at) {
    return ZelXDR_GetU32(b.data() + at);
}

std::vector<Frag> Fragments(const Bytes& wire) {
    std::vector<Frag> out;
    size_t at = 0;
    while (at + 8 <= wire.size()) {
        Frag f{};
        f.compressed = U32(wire, at) == 0xFFFFFFFFu;
        f.length = U32(wire, at + 4);
        f.id = f.compressed ? U32(wire, at + 8) : U32(wire, at);
        if (f.compressed) {
            f.type = U32(wire, at + 12);
            f.flags = U32(wire, at + 16);
        }
        out.push_back(f);
        if (f.length == 0) break;
        at += f.length;
    }
    EXPECT_EQ(at, wire.size());
    return out;
}

// Reads `n` bytes back from `wire` with the built-in transport over a socket
// pair whose writer hands over one byte per write, expecting id `id`.
Bytes ReadTrickled(const Bytes& wire, uint32_t id, size_t n) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread writer([&] {
        for (unsigned char c : wire) {
            if (write(sv[1], &c, 1) != 1) break;
        }
        close(sv[1]);
    });
    ZelXdrStream* s = KovXPORTP_XDRAllocate();
    KovXPORTP_XDRCreate(s, nullptr, 0, 0);
    void* handle = nullptr;
    int fd = sv[0];
    EXPECT_EQ(KovCOM_Info(&handle, &fd, nullptr, 0), 0);
    s->record->handle = handle;
    KovCOM_GetFuncs(&s->record->funcs);
    s->record->write_id = id;
    Bytes got(n);
    EXPECT_EQ(KovXPORTP_XDRSkipRecord(s), 1);
    // The reader asks in pieces of varying size, down to single bytes.
    size_t at = 0;
    size_t piece = 1;
    while (at < n) {
        const size_t k = std::min(piece, n - at);
        if (KovXPORTP_XDRGetBytes(s, got.data() + at, static_cast<uint32_t>(k)) != 1) {
            ADD_FAILURE() << "read failed at " << at;
            break;
        }
        at += k;
        piece = piece * 7 % 3000 + 1;
    }
    writer.join();
    KovCOM_ServerDisconnect(handle, kKovCOMCloseHard);
    KovCOM_ServerTerm(handle);
    KovXPORTP_XDRFree(s);
    return got;
}

// Receives through the built-in transport, counted.
std::atomic<int> g_transport_receives{0};
int32_t CountedSocketRecv(void* handle, void* buffer, int32_t n) {
    ++g_transport_receives;
    return KovCOM_Recv(handle, buffer, n);
}

// A new stream `*s` reading the socket `fd` through the built-in transport
// (`*handle`): with `waiting`, bytes are taken as they have arrived; with
// `counted`, its receives through the transport are counted.
void OpenReader(int fd, bool waiting, bool counted, ZelXdrStream** s, void** handle) {
    *s = KovXPORTP_XDRAllocate();
    KovXPORTP_XDRCreate(*s, nullptr, 0, 0);
    int descriptor = fd;
    ASSERT_NO_FATAL_FAILURE(AttachSocket(*s, &descriptor, handle));
    if (counted) (*s)->record->funcs.Recv = CountedSocketRecv;
    if (waiting) KovXPORTP_XDRReadWaiting(*s, fd);
}

// Lets go of the reader's socket without closing it, and frees the stream.
void CloseReader(ZelXdrStream* s, void* handle) {
    KovCOM_ServerDisconnect(handle, kKovCOMForget);
    DetachSocket(s, handle);
    KovXPORTP_XDRFree(s);
}

TEST(FragWrite, SixteenBytesGoPlainEvenWithCompressionOn) {
    const Bytes msg = Message(16, true);
    const Bytes wire = Write(msg, 5, true);
    ASSERT_EQ(wire.size(), 24u);
    const Bytes head = {0, 0, 0, 5, 0, 0, 0, 0x18};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), wire.begin()));
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), wire.begin() + 8));
    EXPECT_EQ(ReadTrickled(wire, 5, msg.size()), msg);
}

TEST(FragWrite, SeventeenBytesGoAsOneCompressedLastFragment) {
    const Bytes msg = Message(17, true);
    const Bytes wire = Write(msg, 5, true);
    ASSERT_GE(wire.size(), 20u);
    const Bytes head = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), wire.begin()));
    EXPECT_EQ(U32(wire, 4), wire.size());
    EXPECT_EQ(U32(wire, 8), 5u);
    EXPECT_EQ(U32(wire, 12), 0x4Fu);
    EXPECT_EQ(U32(wire, 16), 2u);
    // The payload is one zlib stream holding the message.
    Bytes out(64);
    uLongf out_len = out.size();
    ASSERT_EQ(uncompress(out.data(), &out_len, wire.data() + 20, wire.size() - 20), Z_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), msg);
    EXPECT_EQ(ReadTrickled(wire, 5, msg.size()), msg);
}

TEST(FragWrite, MessageFillingOnePlainFragmentSendsNothingMore) {
    const Bytes msg = Message(8184, false);
    const Bytes wire = Write(msg, 7, false);
    ASSERT_EQ(wire.size(), 8192u);
    EXPECT_EQ(U32(wire, 0), 7u);
    EXPECT_EQ(U32(wire, 4), 8192u);
    EXPECT_EQ(ReadTrickled(wire, 7, msg.size()), msg);

    // One byte more takes a second fragment of 9 bytes.
    const Bytes longer = Message(8185, false);
    const std::vector<Frag> f = Fragments(Write(longer, 7, false));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1].length, 9u);
}

TEST(FragWrite, LongCompressedMessageRunsFlagsZeroOneThenThree) {
    for (bool compressible : {false, true}) {
        SCOPED_TRACE(compressible ? "compressible" : "random");
        const Bytes msg = Message(compressible ? 300000 : 100000, compressible);
        const Bytes wire = Write(msg, 9, true);
        const std::vector<Frag> f = Fragments(wire);
        ASSERT_GE(f.size(), 3u);
        for (size_t i = 0; i < f.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(f[i].compressed);
            EXPECT_EQ(f[i].id, 9u);
            EXPECT_EQ(f[i].type, 0x4Fu);
            EXPECT_LE(f[i].length, 8192u);
            const uint32_t want = i == 0 ? 0 : i + 1 == f.size() ? 3 : 1;
            EXPECT_EQ(f[i].flags, want);
            if (i + 1 < f.size()) {
                EXPECT_EQ(f[i].length, 8192u);
            }
        }
        EXPECT_EQ(ReadTrickled(wire, 9, msg.size()), msg);
    }
    // A long message whose deflated stream fits one fragment.
    const Bytes zeros(100000, 0);
    const std::vector<Frag> f = Fragments(Write(zeros, 9, true));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].flags, 2u);
}

TEST(FragWrite, SmallAndLargerMessagesAreReadBackTheSame) {
    // Up to kKovCompSmallMax bytes a whole message is deflated in one call
    // by the small encoder, beyond it through the pipeline; the reader's
    // inflater takes either.
    const size_t sizes[] = {17,  96, kKovCompSmallMax - 1, kKovCompSmallMax, kKovCompSmallMax + 1,
                            8184};
    unsigned seed = 40;
    for (bool compressible : {true, false}) {
        for (size_t size : sizes) {
            // Random bytes of a whole fragment deflate to more than one.
            if (!compressible && size > kKovCompSmallMax + 1) continue;
            SCOPED_TRACE(std::to_string(size) + (compressible ? " compressible" : " random"));
            const Bytes msg = Message(size, compressible, ++seed);
            const Bytes wire = Write(msg, 4, true);
            const std::vector<Frag> f = Fragments(wire);
            ASSERT_EQ(f.size(), 1u);
            EXPECT_TRUE(f[0].compressed);
            EXPECT_EQ(f[0].type, 0x4Fu);
            EXPECT_EQ(f[0].flags, 2u);
            Bytes out(size + 1);
            uLongf out_len = out.size();
            ASSERT_EQ(uncompress(out.data(), &out_len, wire.data() + 20, wire.size() - 20), Z_OK);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), msg);
            EXPECT_EQ(ReadTrickled(wire, 4, msg.size()), msg);
        }
    }
}

// Hand-built fragments for the reader.
Bytes Plain(uint32_t id, const Bytes& payload, uint32_t length = 0) {
    Bytes b(8);
    ZelXDR_PutU32(b.data(), id);
    ZelXDR_PutU32(b.data() + 4, length != 0 ? length : static_cast<uint32_t>(8 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Comp(uint32_t id, char type, uint32_t flags, const Bytes& payload, uint32_t length = 0) {
    Bytes b(20);
    ZelXDR_PutU32(b.data(), 0xFFFFFFFFu);
    ZelXDR_PutU32(b.data() + 4, length != 0 ? length : static_cast<uint32_t>(20 + payload.size()));
    ZelXDR_PutU32(b.data() + 8, id);
    ZelXDR_PutU32(b.data() + 12, static_cast<unsigned char>(type));
    ZelXDR_PutU32(b.data() + 16, flags);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Deflated(const Bytes& msg) {
    Bytes out(compressBound(msg.size()));
    uLongf n = out.size();
    EXPECT_EQ(compress2(out.data(), &n, msg.data(), msg.size(), 1), Z_OK);
    out.resize(n);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Reads `n` bytes as a message of id `id` from hand-built input; empty on
// failure.
bool Read(Stream& st, uint32_t id, Bytes* got, size_t n, bool skip = true) {
    st.r()->write_id = id;
    if (skip && KovXPORTP_XDRSkipRecord(st.s) != 1) return false;
    got->assign(n, 0);
    return KovXPORTP_XDRGetBytes(st.s, got->data(), static_cast<uint32_t>(n)) == 1;
}

TEST(FragRead, StaleFragmentsBeforeAMessageAreSkipped) {
    const Bytes msg = Message(300, true);
    const Bytes z = Deflated(msg);
    Stream st;
    st.chan.in = Cat({Plain(3, Message(40, false)), Comp(3, 'O', 0, Deflated(Message(50, true))),
                      Comp(3, 'O', 1, Bytes(5, 0xEE)),
                      Plain(4, Bytes(msg.begin(), msg.begin() + 100)), Comp(4, 'O', 2, z)});
    Bytes got;
    ASSERT_TRUE(Read(st, 4, &got, 100));
    EXPECT_EQ(got, Bytes(msg.begin(), msg.begin() + 100));
    // The next message of the same id, compressed, follows at once.
    ASSERT_TRUE(Read(st, 4, &got, msg.size(), false));
    EXPECT_EQ(got, msg);
}

TEST(FragRead, AnotherIdInsideAMessageFails) {
    Stream st;
    st.chan.in = Cat({Plain(4, Bytes(10, 1)), Plain(9, Bytes(10, 2)), Plain(4, Bytes(10, 3))});
    Bytes got;
    EXPECT_FALSE(Read(st, 4, &got, 20));
}

TEST(FragRead, LengthBelowTheHeaderFailsAndLongFragmentsGrowTheBuffer) {
    const struct {
        const char* what;
        Bytes input;
        bool ok;
    } cases[] = {
        {"plain length 7", Plain(1, Bytes(4, 0), 7), false},
        {"empty plain fragment", Plain(1, {}), true},
        {"compressed length 19", Comp(1, 'O', 0, {}, 19), false},
        {"above the reader's limit", Plain(1, {}, kKovXportReadMax + 1), false},
        {"invalid type letter", Comp(1, '?', 0, Bytes(4, 0)), false},
        {"continuation with no stream begun", Comp(1, 'O', 3, Bytes(4, 0)), false},
        {"truncated header", Bytes{0, 0, 0}, false},
        {"announced but never sent", Plain(1, {}, 5000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream st;
        st.chan.in = Cat({c.input, Plain(1, Bytes(4, 7))});
        Bytes got;
        EXPECT_EQ(Read(st, 1, &got, 4), c.ok);
        // Nothing was reserved for a length that never arrived.
        EXPECT_EQ(st.r()->read_cap, 8192u);
    }

    Stream st;
    const Bytes big = Message(10000 - 8, false);
    st.chan.in = Plain(1, big);
    Bytes got;
    ASSERT_TRUE(Read(st, 1, &got, big.size()));
    EXPECT_EQ(got, big);
    EXPECT_EQ(st.r()->read_cap, 10000u);
}

TEST(FragRead, CompressedFragmentOfTypeNDeliversItsPayloadUnchanged) {
    for (char type : {'N', 'D'}) {
        Stream st;
        const Bytes payload = Message(33, false);
        st.chan.in = Comp(2, type, 2, payload);
        Bytes got;
        ASSERT_TRUE(Read(st, 2, &got, payload.size()));
        EXPECT_EQ(got, payload);
    }
}

TEST(FragRead, StreamEndingBeforeItsLastFragmentConsumesTheClosingFragment) {
    const Bytes first = Message(500, true, 1);
    const Bytes second = Message(200, false, 2);
    Stream st;
    // The whole zlib stream sits in a fragment without the last flag; the
    // sender's closing fragment (header alone, flags 3) follows.
    st.chan.in = Cat({Comp(6, 'O', 0, Deflated(first)), Comp(6, 'O', 3, {}),
                      Comp(6, 'O', 0, Deflated(second)), Comp(6, 'O', 3, {}), Plain(6, {1, 2, 3})});
    Bytes got;
    ASSERT_TRUE(Read(st, 6, &got, first.size()));
    EXPECT_EQ(got, first);
    ASSERT_TRUE(Read(st, 6, &got, second.size(), false));
    EXPECT_EQ(got, second);
    ASSERT_TRUE(Read(st, 6, &got, 3, false));
    EXPECT_EQ(got, (Bytes{1, 2, 3}));
}

TEST(FragRead, DrainWithoutAnEndFailsInsteadOfLooping) {
    const Bytes msg = Message(5000, false);
    Bytes z = Deflated(msg);
    z.resize(z.size() / 2);  // the stream stops half-way
    Stream st;
    st.chan.in = Comp(8, 'O', 2, z);
    Bytes got;
    EXPECT_FALSE(Read(st, 8, &got, msg.size()));
}

TEST(FragWrite, SendFailureFailsTheMessage) {
    Stream st;
    st.r()->funcs.Send = [](void*, const void*, int32_t n) { return n - 1; };
    KovXPORTP_XDRNewRecord(st.s, 1);
    const Bytes msg = Message(100, false);
    EXPECT_EQ(KovXPORTP_XDRPutBytes(st.s, msg.data(), 100), 1);
    EXPECT_EQ(KovXPORTP_XDREndRecord(st.s), 0);
    // A new message starts clean.
    st.r()->funcs.Send = ChanSend;
    KovXPORTP_XDRCompression(st.s, 1);
    KovXPORTP_XDRNewRecord(st.s, 2);
    EXPECT_EQ(KovXPORTP_XDRPutBytes(st.s, msg.data(), 100), 1);
    EXPECT_EQ(KovXPORTP_XDREndRecord(st.s), 1);
    const std::vector<Frag> f = Fragments(st.chan.out);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].flags, 2u);
}

// Deflaters and inflaters outlive their streams and serve later ones: one
// left half-way through a message must start the next message afresh.
TEST(FragCodecs, CodecsLeftHalfWayServeTheNextStreamsAsNewOnes) {
    const Bytes big = Message(100000, false, 3);
    const Bytes wire = Write(big, 4, true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            // A writer and a reader that stop inside a compressed message.
            Stream writer;
            KovXPORTP_XDRCompression(writer.s, 1);
            ASSERT_EQ(KovXPORTP_XDRNewRecord(writer.s, 4), 1);
            ASSERT_EQ(KovXPORTP_XDRPutBytes(writer.s, big.data(), 50000), 1);
            Stream reader;
            reader.chan.in = wire;
            Bytes part;
            ASSERT_TRUE(Read(reader, 4, &part, 30000));
            EXPECT_TRUE(std::equal(part.begin(), part.end(), big.begin()));
        }
        // One fragment carries a whole deflated message: its payload is the
        // stream a new deflater at level 1 makes.
        const Bytes msg = Message(5000, true, 4 + round);
        const Bytes one = Write(msg, 5, true);
        const std::vector<Frag> f = Fragments(one);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].flags, 2u);
        EXPECT_EQ(Bytes(one.begin() + 20, one.end()), Deflated(msg));
        Stream reader;
        reader.chan.in = one;
        Bytes got;
        ASSERT_TRUE(Read(reader, 5, &got, msg.size()));
        EXPECT_EQ(got, msg);
    }
}

// One stream writing message after message keeps its compression buffer
// between them: every message still goes out byte for byte as a stream of
// its own would send it, whatever came before (a long message whose
// deflate output ran over a fragment, a plain one, a failed one).
TEST(FragWrite, MessagesInARowGoOutAsFreshStreamsWouldSendThem) {
    struct Case {
        const char* name;
        size_t size;
        bool compressible;
        bool compress;
    } cases[] = {
        {"small deflated", 180, true, true},
        {"long deflated, several fragments", 40000, false, true},
        {"small deflated after a long one", 66, true, true},
        {"plain in between", 100, true, false},
        {"at the edge of compression", 17, true, true},
        {"one fragment's worth", 8184, true, true},
        {"small again", 181, true, true},
    };
    Stream st;
    unsigned seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes msg = Message(c.size, c.compressible, ++seed);
        const size_t before = st.chan.out.size();
        KovXPORTP_XDRCompression(st.s, c.compress ? 1 : 0);
        ASSERT_EQ(KovXPORTP_XDRNewRecord(st.s, 9), 1);
        ASSERT_EQ(KovXPORTP_XDRPutBytes(st.s, msg.data(), static_cast<uint32_t>(msg.size())), 1);
        ASSERT_EQ(KovXPORTP_XDREndRecord(st.s), 1);
        const Bytes mine(st.chan.out.begin() + static_cast<std::ptrdiff_t>(before),
                         st.chan.out.end());
        EXPECT_EQ(mine, Write(msg, 9, c.compress));
        EXPECT_EQ(ReadTrickled(mine, 9, msg.size()), msg);
    }
}

// ---------------------------------------------------------------------------
// Reading ahead.

// Reads a message of `n` bytes under `id` in steps of `step` bytes.
bool ReadInSteps(ZelXdrStream* s, uint32_t id, size_t n, size_t step, Bytes* got) {
    s->record->write_id = id;
    if (KovXPORTP_XDRSkipRecord(s) != 1) return false;
    got->assign(n, 0);
    for (size_t at = 0; at < n; at += step) {
        const size_t k = std::min(step, n - at);
        if (KovXPORTP_XDRGetBytes(s, got->data() + at, static_cast<uint32_t>(k)) != 1) return false;
    }
    return true;
}

// Bytes of a socket until its peer closes.
Bytes Drain(int fd) {
    Bytes all;
    unsigned char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        all.insert(all.end(), buf, buf + n);
    }
    return all;
}

// Writes all of `bytes` to socket `fd` (as a peer does, whatever part of
// them the socket takes at a time) and closes it.
void WriteAndClose(int fd, const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(fd);
}

TEST(FragRead, ReaderLeavesTheNextMessageWholeOnTheSocket) {
    // Both messages are on the socket before the first is read, so a reader
    // that took more than its message would take bytes of the second. What
    // it leaves must start at a fragment boundary of the first message's
    // bytes (a deflated message may leave its closing fragment) and hold
    // the whole second message, as a worker or database server that takes
    // the socket over next would read it.
    const struct {
        const char* what;
        size_t size;
        bool deflated;
        size_t step;
    } cases[] = {
        {"three full fragments at once", 3 * 8184, false, 3 * 8184},
        {"three full fragments in larger steps", 3 * 8184, false, 65536},
        {"one full fragment", 8184, false, 8184},
        {"a short last fragment", 3 * 8184 + 100, false, 65536},
        {"steps across fragment ends", 9 * 8184 + 17, false, 5000},
        {"a long message in window-sized steps", 40 * 8184, false, 65536},
        {"a deflated message", 50000, true, 65536},
    };
    const Bytes next = Message(20000, false, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes msg = Message(c.size, c.deflated, 3);
        const Bytes first = Write(msg, 5, c.deflated);
        const Bytes second = Write(next, 6, false);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::thread writer([&] { WriteAndClose(sv[1], Cat({first, second})); });
        // Everything is on its way before the reader starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

        ZelXdrStream* s = nullptr;
        void* handle = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenReader(sv[0], false, false, &s, &handle));
        Bytes got;
        EXPECT_TRUE(ReadInSteps(s, 5, msg.size(), c.step, &got));
        EXPECT_EQ(got, msg);
        // The reader lets go of the socket without closing it.
        CloseReader(s, handle);

        const Bytes left = Drain(sv[0]);
        writer.join();
        close(sv[0]);
        ASSERT_GE(left.size(), second.size());
        const size_t taken = first.size() + second.size() - left.size();
        if (!c.deflated) {
            EXPECT_EQ(taken, first.size());
        }
        size_t boundary = 0;
        for (const Frag& f : Fragments(first)) {
            if (boundary >= taken) break;
            boundary += f.length;
        }
        EXPECT_EQ(boundary, taken) << "the reader stopped inside a fragment";
        EXPECT_TRUE(std::equal(second.begin(), second.end(), left.end() - second.size()));
    }
}

// Plain fragments of `msg` under `id`, with the payload sizes `sizes` in
// turn (the last repeated for the rest), as a peer that cuts its
// fragments where it likes may send them.
Bytes Frame(const Bytes& msg, uint32_t id, std::vector<size_t> sizes) {
    Bytes wire;
    size_t at = 0;
    for (size_t i = 0; at < msg.size(); ++i) {
        const size_t n = std::min(sizes[std::min(i, sizes.size() - 1)], msg.size() - at);
        unsigned char head[8];
        ZelXDR_PutU32(head, id);
        ZelXDR_PutU32(head + 4, static_cast<uint32_t>(n + 8));
        wire.insert(wire.end(), head, head + 8);
        wire.insert(wire.end(), msg.begin() + static_cast<long>(at),
                    msg.begin() + static_cast<long>(at + n));
        at += n;
    }
    return wire;
}

TEST(FragRead, LargeReadsTakeFragmentsOfAnySizeAndLeaveTheNextMessage) {
    // A reader asking for many fragments' worth at once receives full
    // fragments straight into its buffer; fragments shorter than full
    // anywhere in the message (or of another kind) are read the usual way
    // from there. Either way the message comes whole and the next one stays
    // whole on the socket.
    const struct {
        const char* what;
        std::vector<size_t> sizes;
        size_t step;
    } cases[] = {
        {"full fragments", {8184}, 65536},
        {"a short one among full ones", {8184, 8184, 1000, 8184}, 65536},
        {"a short first one", {17, 8184}, 65536},
        {"short ones only", {3000}, 65536},
        {"full ones read in steps of one", {8184}, 8184},
        {"all of it in one step", {8184, 4000, 8184}, 0},
    };
    const Bytes next = Message(20000, false, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes msg = Message(30 * 8184 + 123, false, 3);
        const Bytes first = Frame(msg, 5, c.sizes);
        const Bytes second = Write(next, 6, false);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::thread writer([&] { WriteAndClose(sv[1], Cat({first, second})); });
        ZelXdrStream* s = nullptr;
        void* handle = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenReader(sv[0], false, false, &s, &handle));
        Bytes got;
        EXPECT_TRUE(ReadInSteps(s, 5, msg.size(), c.step != 0 ? c.step : msg.size(), &got));
        EXPECT_EQ(got, msg);
        CloseReader(s, handle);
        const Bytes left = Drain(sv[0]);
        writer.join();
        close(sv[0]);
        EXPECT_EQ(left, second);
    }
}

TEST(FragWrite, LargePlainPutsOnTheBuiltInTransportGoOutAsTheSameFragments) {
    // Over the built-in transport the fragments that large puts of a plain
    // message fill are sent from the caller's bytes, several in one send,
    // with the fragment begun before them: the wire carries the same
    // fragments as the write buffer's way, and a message after it follows
    // as it would.
    const Bytes head = Message(3, false, 3);
    const Bytes large = Message(100000, false, 4);
    const Bytes small = Message(5, false, 5);
    const Bytes exact = Message(3 * 8184, false, 6);
    const Bytes after = Message(700, false, 7);
    Stream reference;
    auto put = [](ZelXdrStream* s, const Bytes& b) {
        EXPECT_EQ(KovXPORTP_XDRPutBytes(s, b.data(), static_cast<uint32_t>(b.size())), 1);
    };
    auto write = [&](ZelXdrStream* s) {
        EXPECT_EQ(KovXPORTP_XDRNewRecord(s, 4), 1);
        for (const Bytes* b : {&head, &large, &small, &exact, &large}) put(s, *b);
        EXPECT_EQ(KovXPORTP_XDREndRecord(s), 1);
        EXPECT_EQ(KovXPORTP_XDRNewRecord(s, 5), 1);
        put(s, after);
        EXPECT_EQ(KovXPORTP_XDREndRecord(s), 1);
    };
    write(reference.s);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Bytes wire;
    std::thread reader([&] { wire = Drain(sv[1]); });
    ZelXdrStream* s = KovXPORTP_XDRAllocate();
    KovXPORTP_XDRCreate(s, nullptr, 0, 0);
    int fd = sv[0];
    void* handle = nullptr;
    ASSERT_NO_FATAL_FAILURE(AttachSocket(s, &fd, &handle));
    write(s);
    CloseReader(s, handle);
    close(sv[0]);
    reader.join();
    close(sv[1]);
    EXPECT_EQ(wire, reference.chan.out);
    for (const Frag& f : Fragments(wire)) EXPECT_LE(f.length, 8192u);
}

// A channel whose receives are counted.
struct Counted {
    Chan chan;
    int receives = 0;
};

int32_t CountedRecv(void* h, void* buffer, int32_t n) {
    auto* c = static_cast<Counted*>(h);
    ++c->receives;
    return ChanRecv(&c->chan, buffer, n);
}

TEST(FragRead, PlainMessageComesSeveralFragmentsPerReceive) {
    const Bytes msg = Message(8 * 8184, false);
    const Bytes wire = Write(msg, 3, false);
    for (size_t step :
         {size_t{1}, size_t{1000}, size_t{8184}, size_t{8185}, size_t{65536}, msg.size()}) {
        SCOPED_TRACE(step);
        Stream st;
        Counted counted;
        counted.chan.in = wire;
        st.r()->handle = &counted;
        st.r()->funcs.Recv = CountedRecv;
        Bytes got;
        ASSERT_TRUE(ReadInSteps(st.s, 3, msg.size(), step, &got));
        EXPECT_EQ(got, msg);
        // Read a fragment at a time, the eight take a header and a payload
        // receive each; a reader that asks for the whole message gets most
        // of it in one receive.
        EXPECT_LE(counted.receives, 16);
        if (step == msg.size()) {
            EXPECT_LT(counted.receives, 8);
        }
    }
}

// A channel that delivers short once, at a given byte, as a transfer that a
// cancel or a closing peer ended would; later receives go on normally.
struct Cut {
    Chan chan;
    size_t at = 0;
};

int32_t CutRecv(void* h, void* buffer, int32_t n) {
    auto* c = static_cast<Cut*>(h);
    const size_t pos = c->chan.pos;
    if (pos < c->at && pos + static_cast<size_t>(n) > c->at) {
        const auto take = static_cast<int32_t>(c->at - pos);
        c->at = std::numeric_limits<size_t>::max();
        return ChanRecv(&c->chan, buffer, take);
    }
    return ChanRecv(&c->chan, buffer, n);
}

TEST(FragRead, ReadCutShortHalfWayResumesAtTheFragmentItStoppedIn) {
    // The first message fails where its read was cut; the next exchange
    // skips what is left of it, fragment by fragment, and finds the second
    // message whole.
    const Bytes msg = Message(5 * 8184, false, 4);
    const Bytes next = Message(3 * 8184 + 5, false, 5);
    const Bytes wire = Cat({Write(msg, 4, false), Write(next, 5, false)});
    const struct {
        const char* what;
        size_t at;
    } cases[] = {
        {"inside the second header", 8192 + 4},
        {"inside a fragment read ahead", 8192 + 100},
        {"at a fragment boundary", 2 * 8192},
        {"inside the header behind a fragment", 3 * 8192 + 3},
        {"one byte before the message ends", 5 * 8192 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream st;
        Cut cut;
        cut.chan.in = wire;
        cut.at = c.at;
        st.r()->handle = &cut;
        st.r()->funcs.Recv = CutRecv;
        Bytes got;
        EXPECT_FALSE(ReadInSteps(st.s, 4, msg.size(), msg.size(), &got));
        ASSERT_TRUE(ReadInSteps(st.s, 5, next.size(), 65536, &got));
        EXPECT_EQ(got, next);
    }
}

TEST(FragRead, ClientReaderTakesWhatHasArrived) {
    // A client's reader takes whatever has arrived on its socket: runs of
    // small messages (hits), a long plain one, deflated ones behind plain
    // ones, each read back whole under its own id. With everything on the
    // socket before the reader starts it never waits through the
    // transport; with the bytes trickling in, in pieces that cut headers
    // and fragments anywhere, it waits only for what it needs.
    struct Piece {
        Bytes msg;
        bool deflated;
    };
    std::vector<Piece> pieces;
    for (unsigned i = 0; i < 40; ++i) pieces.push_back({Message(150 + i, false, i), false});
    pieces.push_back({Message(5 * 8184 + 33, false, 50), false});
    pieces.push_back({Message(20000, true, 51), true});
    for (unsigned i = 0; i < 10; ++i)
        pieces.push_back({Message(120, i % 2 == 0, 60 + i), i % 2 == 0});
    pieces.push_back({Message(30000, true, 70), true});
    pieces.push_back({Message(90, false, 71), false});
    Bytes all;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Bytes wire = Write(pieces[i].msg, static_cast<uint32_t>(i + 1), pieces[i].deflated);
        all.insert(all.end(), wire.begin(), wire.end());
    }
    ASSERT_LT(all.size(), 120000u);  // fits the socket pair's buffers

    const struct {
        const char* what;
        size_t write_step;  // 0: everything at once, before the reader starts
        size_t read_step;
    } cases[] = {
        {"everything waiting", 0, 65536},
        {"everything waiting, read in small steps", 0, 7},
        {"trickling in odd pieces", 1237, 65536},
        {"trickling in small pieces", 61, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::thread writer([&] {
            size_t at = 0;
            while (at < all.size()) {
                const size_t step = c.write_step == 0 ? all.size() - at : c.write_step;
                const ssize_t n = write(sv[1], all.data() + at, std::min(step, all.size() - at));
                if (n <= 0) break;
                at += static_cast<size_t>(n);
                if (c.write_step != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        if (c.write_step == 0) writer.join();

        ZelXdrStream* s = nullptr;
        void* handle = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenReader(sv[0], true, true, &s, &handle));
        g_transport_receives = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE(i);
            Bytes got;
            ASSERT_TRUE(ReadInSteps(s, static_cast<uint32_t>(i + 1), pieces[i].msg.size(),
                                    c.read_step, &got));
            ASSERT_EQ(got, pieces[i].msg);
        }
        if (c.write_step == 0) {
            EXPECT_EQ(g_transport_receives, 0);
        }
        CloseReader(s, handle);
        if (writer.joinable()) writer.join();
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(FragRead, ClientReaderTakesAnAcknowledgementIntervalInOneReceive) {
    // A retrieval's acknowledgement interval (two data chunks of 131,068
    // bytes, then the final response) waits on the socket as the server
    // sent it in one go. The client's reader takes all of it with the
    // receive that brings the first chunk's first fragment, far more than
    // one read window, and the rest of the interval then reads back whole
    // from what it holds, without another receive.
    const std::vector<Bytes> msgs = {Message(131068 + 40, false, 1), Message(131068 + 40, false, 2),
                                     Message(120, false, 3)};
    Bytes all;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < msgs.size(); ++i) {
        const Bytes wire = Write(msgs[i], static_cast<uint32_t>(i + 1), false);
        sizes.push_back(wire.size());
        all.insert(all.end(), wire.begin(), wire.end());
    }
    ASSERT_GT(all.size() - sizes[0], size_t{kKovXportReadWindow});
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int room = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    const ssize_t put = send(sv[1], all.data(), all.size(), MSG_DONTWAIT);
    if (put != static_cast<ssize_t>(all.size())) {
        close(sv[0]);
        close(sv[1]);
        GTEST_SKIP() << "the socket pair cannot hold an interval";
    }
    ZelXdrStream* s = nullptr;
    void* handle = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenReader(sv[0], true, true, &s, &handle));
    g_transport_receives = 0;
    Bytes got;
    ASSERT_TRUE(ReadInSteps(s, 1, msgs[0].size(), 65536, &got));
    EXPECT_EQ(got, msgs[0]);
    EXPECT_EQ(s->record->ahead, all.size() - sizes[0]);
    for (size_t i = 1; i < msgs.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ReadInSteps(s, static_cast<uint32_t>(i + 1), msgs[i].size(), 65536, &got));
        EXPECT_EQ(got, msgs[i]);
    }
    EXPECT_EQ(g_transport_receives, 0);
    CloseReader(s, handle);
    close(sv[0]);
    close(sv[1]);
}

// Whether thread `tid` of this process is asleep in a wait for `fd`: a
// receive on it that blocks, or a poll of one descriptor with a timeout.
bool AsleepWaitingFor(pid_t tid, int fd) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    std::string args[6];
    if (!(in >> number >> args[0] >> args[1] >> args[2] >> args[3])) return false;
    long a[4] = {};
    for (int i = 0; i < 4; ++i) a[i] = std::stol(args[i], nullptr, 16);
    const long nr = std::stol(number);
    if (nr == SYS_recvfrom) return a[0] == fd && (a[3] & MSG_DONTWAIT) == 0;
#ifdef SYS_poll
    if (nr == SYS_poll) return a[1] == 1 && a[2] != 0;
#endif
    return nr == SYS_ppoll && a[1] == 1;
}

TEST(FragRead, ClientReaderWaitsFirstOnlyForAnAnswer) {
    // Once its own message went out, a client's reader waits for the answer
    // at once (a receive tried first would find nothing as a rule): on its
    // own for a while, and then takes all of the answer that has arrived,
    // and whatever follows without a send of its own, as it has arrived. An
    // answer slower than that wait is waited for through the transport.
    // Without a send before it, a reader finding everything waiting never
    // goes through the transport. Answers come whole either way. The own
    // wait is the socket's receive timeout; on a socket that does not
    // block, it polls instead, with the same outcome.
    //
    // The peer answers on an event, never after a sleep: once the reader
    // is asleep in its own wait (made long enough that the answer is sure
    // to come within it), or once it has turned to the transport.
    const Bytes answer = Message(300, true, 11);
    const Bytes more = Message(5000, false, 12);
    const Bytes request = Message(180, true, 13);
    enum When { kBefore, kInOwnWait, kInTransport };
    const struct {
        const char* what;
        bool send_first;
        When when;
        int transport_receives;
        bool non_blocking;
    } cases[] = {
        {"no send, everything waiting", false, kBefore, 0, false},
        {"a send, the answer already waiting", true, kBefore, 0, false},
        {"a send, the answer coming later", true, kInOwnWait, 0, false},
        {"a send, the answer slower than the reader's own wait", true, kInTransport, 1, false},
        {"non-blocking, the answer coming later", true, kInOwnWait, 0, true},
        {"non-blocking, the answer slower than the own wait", true, kInTransport, 1, true},
    };
    const pid_t reader = static_cast<pid_t>(syscall(SYS_gettid));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        if (c.non_blocking) {
            ASSERT_EQ(fcntl(sv[0], F_SETFL, O_NONBLOCK), 0);
        }
        const Bytes wire = Cat({Write(answer, 7, true), Write(more, 8, false)});
        std::atomic<bool> reading{false};
        auto put = [&] {
            // Waits for the event (a minute at most: a reader that never
            // gets there fails the test instead of hanging it).
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            auto arrived = [&] {
                if (!reading.load()) return false;
                return c.when == kInOwnWait ? AsleepWaitingFor(reader, sv[0])
                                            : g_transport_receives.load() > 0;
            };
            while (c.when != kBefore && !arrived() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(write(sv[1], wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
        };
        std::thread peer;
        if (c.when == kBefore) {
            put();
        } else {
            peer = std::thread(put);
        }

        ZelXdrStream* s = nullptr;
        void* handle = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenReader(sv[0], true, true, &s, &handle));
        timeval tv{};
        socklen_t tv_len = sizeof tv;
        ASSERT_EQ(getsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, &tv_len), 0);
        EXPECT_EQ(tv.tv_sec, 0);
        EXPECT_EQ(tv.tv_usec, 100000);
        EXPECT_EQ(s->record->own_wait_ms, 100);
        if (c.when == kInOwnWait) {
            // A minute's own wait: the answer comes within it however slow
            // the machine.
            s->record->own_wait_ms = 60000;
            const timeval minute{60, 0};
            ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute), 0);
        }
        KovXPORTP_XDRCompression(s, 1);
        if (c.send_first) {
            ASSERT_EQ(KovXPORTP_XDRNewRecord(s, 7), 1);
            ASSERT_EQ(KovXPORTP_XDRPutBytes(s, request.data(), request.size()), 1);
            ASSERT_EQ(KovXPORTP_XDREndRecord(s), 1);
        }
        g_transport_receives = 0;
        reading = true;
        Bytes got;
        EXPECT_TRUE(ReadInSteps(s, 7, answer.size(), 65536, &got));
        EXPECT_EQ(got, answer);
        EXPECT_TRUE(ReadInSteps(s, 8, more.size(), 1000, &got));
        EXPECT_EQ(got, more);
        EXPECT_EQ(g_transport_receives, c.transport_receives);

        CloseReader(s, handle);
        if (peer.joinable()) peer.join();
        if (c.send_first) {
            // What the reader sent is on the wire as written.
            const Bytes sent = Write(request, 7, true);
            Bytes on_wire(sent.size());
            EXPECT_EQ(read(sv[1], on_wire.data(), on_wire.size()),
                      static_cast<ssize_t>(on_wire.size()));
            EXPECT_EQ(on_wire, sent);
        }
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(FragRead, ClientReaderReportsAPeerThatGoesAway) {
    // Half a message, then the end of the connection: the read fails (as
    // through the transport alone) instead of waiting for ever.
    const Bytes wire = Write(Message(3 * 8184, false, 2), 1, false);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], wire.data(), wire.size() / 2), static_cast<ssize_t>(wire.size() / 2));
    close(sv[1]);
    ZelXdrStream* s = nullptr;
    void* handle = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenReader(sv[0], true, false, &s, &handle));
    Bytes got;
    EXPECT_FALSE(ReadInSteps(s, 1, 3 * 8184, 65536, &got));
    CloseReader(s, handle);
    close(sv[0]);
}

// Writes one message under `id` as a response with a head of `head` bytes
// and then `data` in a single put, as a data chunk is written, while the
// record holds fragments back when `hold` is set; the held bytes are then
// released. What reached the channel, and in how many sends.
struct HeldWrite {
    Bytes wire;
    int sends;
    int sends_before_release;
};
HeldWrite WriteHeld(const Bytes& head, const Bytes& data, uint32_t id, bool hold, bool compress,
                    const Bytes& held_before = {}) {
    Stream st;
    KovXPORTP_XDRCompression(st.s, compress ? 1 : 0);
    st.r()->hold = hold ? 1 : 0;
    if (!held_before.empty()) {
        // Fragments of an earlier message already held back.
        EXPECT_EQ(KovXPORTP_XDRNewRecord(st.s, id - 1), 1);
        EXPECT_EQ(KovXPORTP_XDRPutBytes(st.s, held_before.data(),
                                        static_cast<uint32_t>(held_before.size())),
                  1);
        EXPECT_EQ(KovXPORTP_XDREndRecord(st.s), 1);
    }
    EXPECT_EQ(KovXPORTP_XDRNewRecord(st.s, id), 1);
    if (!head.empty()) {
        EXPECT_EQ(KovXPORTP_XDRPutBytes(st.s, head.data(), static_cast<uint32_t>(head.size())), 1);
    }
    EXPECT_EQ(KovXPORTP_XDRPutBytes(st.s, data.data(), static_cast<uint32_t>(data.size())), 1);
    EXPECT_EQ(KovXPORTP_XDREndRecord(st.s), 1);
    st.r()->hold = 0;
    const int before = st.chan.sends;
    EXPECT_EQ(KovXPORTP_XDRReleaseHeld(st.r()), 1);
    return HeldWrite{st.chan.out, st.chan.sends, before};
}

// The messages of the held-write tests: a head, data behind it (deflated
// or not) and bytes held from before it, in the same message's id.
struct HeldCase {
    size_t head, data;
    bool compress;
    size_t held_before;
};
constexpr HeldCase kHeldCases[] = {
    {0, 8184, false, 0},  // exactly one fragment
    {0, 3 * 8184 + 5, false, 0},
    {28, 131068, false, 0},     // a retrieval chunk behind a response head
    {28, 131068, false, 9000},  // behind fragments held from before
    {13, 300000, false, 0},     // past the held limit and more fragments than may be lent
    {28, 131068, true, 0},      // compressed: the usual way
    {0, 100, false, 0},         // too small for a whole fragment
};

std::string Describe(const HeldCase& c) {
    return std::to_string(c.head) + " + " + std::to_string(c.data) + (c.compress ? " z" : "") +
           " behind " + std::to_string(c.held_before);
}

TEST(FragWrite, HeldDataGoesOutAsTheSameFragmentsInFewerSends) {
    // Large data of a held message is put behind the held bytes a whole
    // fragment at a time. Whatever the head before it, the data's length,
    // compression, the held limit (272 KiB) or bytes held from before, the
    // wire carries the same fragments as without holding.
    for (const HeldCase& c : kHeldCases) {
        SCOPED_TRACE(Describe(c));
        const Bytes head = Message(c.head, false, 3);
        const Bytes data = Message(c.data, c.compress, 4);
        const Bytes before = Message(c.held_before, false, 5);
        const HeldWrite plain = WriteHeld(head, data, 9, false, c.compress, before);
        const HeldWrite held = WriteHeld(head, data, 9, true, c.compress, before);
        EXPECT_EQ(held.wire, plain.wire);
        EXPECT_LE(held.sends, plain.sends);
        if (c.held_before + c.head + c.data < 200000) {
            // All of it stayed in hand until the release.
            EXPECT_EQ(held.sends_before_release, 0);
            EXPECT_EQ(held.sends, 1);
        }
        // And it reads back as it was written.
        Stream reader;
        reader.chan.in = held.wire;
        Bytes got;
        if (!before.empty()) {
            ASSERT_TRUE(Read(reader, 8, &got, before.size()));
            EXPECT_EQ(got, before);
        }
        Bytes whole = head;
        whole.insert(whole.end(), data.begin(), data.end());
        ASSERT_TRUE(Read(reader, 9, &got, whole.size()));
        EXPECT_EQ(got, whole);
    }
}

TEST(FragWrite, HeldDataOnTheBuiltInTransportLeavesFromTheCallersBytes) {
    // Over the built-in transport the whole fragments of a message held to
    // lend are sent from the caller's bytes rather than copied, and so the
    // message leaves, with all held before it, as soon as it ends: the
    // caller may reuse its buffer at once.
    // The wire carries the same fragments as without holding, whether
    // anything was held before it, how many fragments it has (past the
    // number that may be lent the rest are copied), or it is compressed.
    for (const HeldCase& c : kHeldCases) {
        SCOPED_TRACE(Describe(c));
        const Bytes head = Message(c.head, false, 3);
        const Bytes data = Message(c.data, c.compress, 4);
        const Bytes before = Message(c.held_before, false, 5);
        const HeldWrite plain = WriteHeld(head, data, 9, false, c.compress, before);

        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        Bytes wire;
        std::thread reader([&] { wire = Drain(sv[1]); });
        ZelXdrStream* s = KovXPORTP_XDRAllocate();
        KovXPORTP_XDRCreate(s, nullptr, 0, 0);
        int fd = sv[0];
        void* handle = nullptr;
        ASSERT_NO_FATAL_FAILURE(AttachSocket(s, &fd, &handle));
        KovXPORTP_XDRCompression(s, c.compress ? 1 : 0);
        s->record->hold = 1;
        if (!before.empty()) {
            // Held as a copy; the next message lends.
            EXPECT_EQ(KovXPORTP_XDRNewRecord(s, 8), 1);
            EXPECT_EQ(KovXPORTP_XDRPutBytes(s, before.data(), static_cast<uint32_t>(before.size())),
                      1);
            EXPECT_EQ(KovXPORTP_XDREndRecord(s), 1);
        }
        Bytes buffer = data;  // the caller's, reused once the message ended
        s->record->hold = kKovXportHoldLend;
        EXPECT_EQ(KovXPORTP_XDRNewRecord(s, 9), 1);
        if (!head.empty()) {
            EXPECT_EQ(KovXPORTP_XDRPutBytes(s, head.data(), static_cast<uint32_t>(head.size())), 1);
        }
        EXPECT_EQ(KovXPORTP_XDRPutBytes(s, buffer.data(), static_cast<uint32_t>(buffer.size())), 1);
        EXPECT_EQ(KovXPORTP_XDREndRecord(s), 1);
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        s->record->hold = 0;
        EXPECT_EQ(KovXPORTP_XDRReleaseHeld(s->record), 1);
        CloseReader(s, handle);
        close(sv[0]);
        reader.join();
        close(sv[1]);
        EXPECT_EQ(wire, plain.wire);
    }
}

TEST(FragRead, PlainMessageTurningCompressedWhereReadAheadFails) {
    // A message is plain or deflated as a whole. Where the reader took bytes
    // ahead on the strength of plain fragments, a compressed one among them
    // fails the message: what was read ahead may be the next message's.
    Stream st;
    st.chan.in = Cat({Plain(1, Message(100, false, 1)), Plain(1, Message(100, false, 2)),
                      Comp(1, 'N', 2, Message(100, false, 3))});
    Bytes got;
    EXPECT_FALSE(Read(st, 1, &got, 300));
}

}  // namespace
}  // namespace zelxport_frag_test
