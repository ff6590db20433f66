// Fragment-layer tests: headers byte for byte for plain, single compressed
// and long compressed messages; every message read back through a transport
// that hands over one byte per system call; stale-id skipping, ids changing
// inside a message, bad lengths, growth of the read buffer, "N" payloads,
// streams that end before their last fragment and drains that never end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/wire/xport_testkit.h"
#include "wire/zelsock.h"
#include "wire/zelxport.h"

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

}  // namespace
