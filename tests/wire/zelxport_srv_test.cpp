// Server-side transport and streaming callbacks against a fake client:
// requests encoded by a client stream, responses decoded back. Data chunks
// of the response size, rows with acknowledgement pauses, upload pieces
// and their server acknowledgements, broken connections, and the hand-over
// of a connection to a worker or a database server over a real socket pair,
// right after a request long enough for its reader to read ahead, and a
// graceful close that gives the object back before it waits for the client;
// the bytes a server's reader takes as they arrive, wherever the stream is
// cut, and where they go at a hand-over.
#include "wire/zelxport_srv.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/wire/xport_testkit.h"
#include "wire/zelsock.h"
#include "wire/zelxport_cb.h"

namespace zelxport_srv_test {

namespace {

using namespace xportkit;

// The condition of the deflated request the client sends (DeflatedRequest).
// (Not const: the request body holds it as writable text.)
char kDeflatedCondition[] = "a condition long enough to be deflated";

// The client: encodes requests and decodes responses over its own channel.
struct Client : ChanStream {
    ServerPtr record = NewServer();

    void Begin(uint32_t id) {
        s->op = ZEL_XDR_ENCODE;
        ASSERT_EQ(KovXPORTP_XDRNewRecord(s, id), 1);
    }
    // Appends one request to the open message.
    void Put(KovXPortFunc func, uint32_t req_ack = 0, uint32_t resp_ack = 0,
             uint32_t chunk = kKovXPortChunkAny, void (*fill)(KovXPortBody*) = nullptr) {
        KovXPortRequest r;
        KovXPORTP_InitRequest(&r, 1, record.get(), func, req_ack, resp_ack, chunk);
        if (fill != nullptr) fill(&r.body);
        s->op = ZEL_XDR_ENCODE;
        ASSERT_EQ(KovXPORTP_XDRRequest(s, &r), 1);
    }
    void End() { ASSERT_EQ(KovXPORTP_XDREndRecord(s), 1); }
    // Turns on compression and sends, as message `id`, a request 13 whose
    // condition (kDeflatedCondition) is long enough to be deflated.
    void DeflatedRequest(uint32_t id) {
        KovXPORTP_XDRCompression(s, 1);
        Begin(id);
        Put(13, 0, 0, 0, [](KovXPortBody* b) { b->s1 = kDeflatedCondition; });
        End();
    }

    // Decodes the next response; false when none can be read.
    bool Get(KovXPortResponse* r) {
        KovXPORTP_InitResponse(r);
        s->op = ZEL_XDR_DECODE;
        return KovXPORTP_XDRResponse(s, r) == 1;
    }
};

// The server end: a connection record whose object reads from and writes to
// a channel (the channel a connection keeps to a database server has the
// same form).
struct Server {
    ServerPtr record = NewServer();
    Chan chan;
    KovXportPri* o = nullptr;

    Server() {
        EXPECT_EQ(KovXPORT_ServerSpecialInit(record.get(), &chan, 0, ChanRecv, ChanSend), 0);
        o = KovXPORTP_ServerObject(record.get());
    }
    ~Server() {
        KovXPORT_RequestFree(record.get());
        KovXPORT_ServerSpecialTerm(record.get());
    }
    void Receive(const Client& c) { chan.in = c.chan.out; }
};

// Counts the calls of the connection loop's callbacks, and the shared
// counter at each acknowledgement wait.
struct Loop {
    KovXportPri* o = nullptr;
    std::vector<uint32_t> waits;
    std::vector<size_t> sizes;  // bytes on the wire at each wait (with `chan`)
    const Chan* chan = nullptr;
    int done = 0;
};

int AckWait(void* data) {
    auto* l = static_cast<Loop*>(data);
    l->waits.push_back(l->o->ack_count);
    if (l->chan != nullptr) l->sizes.push_back(l->chan->out.size());
    return 0;
}

int AckWaitNone(void*) {
    return 0;
}

int Done(void* data) {
    ++static_cast<Loop*>(data)->done;
    return 0;
}

// A client's request for data (function 60), asking for an
// acknowledgement every `ack` chunks of at most `chunk` bytes.
void AskForData(Client& client, uint32_t ack, uint32_t chunk) {
    client.Begin(1);
    client.Put(60, 0, ack, chunk);
    client.End();
}

// Reads the request and arms the streaming state as the dispatcher does.
void StartRequest(Server& srv, Loop& loop) {
    ASSERT_EQ(KovXPORT_ServerRequestGet(srv.record.get()), 0);
    loop.o = srv.o;
    KovXPORTP_StreamBegin(srv.o, &loop, AckWait, Done, nullptr);
    KovXPORTP_BulkReset(srv.o);
}

// The final response as the connection loop sends it.
void Finish(Server& srv, KovXPortFunc func) {
    KovXPORTP_StreamEnd(srv.o);
    srv.o->response.func = func;
    std::strcpy(srv.o->message, "final");
    ASSERT_EQ(KovXPORT_ServerResponseSend(srv.record.get()), 0);
}

// ---------------------------------------------------------------------------
// Data senders.

TEST(XportCallbacks, DocumentDataGoesInChunksOfTheResponseSize) {
    struct Case {
        uint32_t asked;   // chunk size in the request header
        uint32_t length;  // bytes handed to the sender
        std::vector<uint32_t> chunks;
        int sends;  // one per acknowledgement interval, one with the final response
                    // (-1: not counted)
    };
    const Case cases[] = {
        {0, 70000, {32767, 32767, 4466}, 2},
        // No limit asked: the data goes as it was handed over, held only
        // to what one fragment reader accepts.
        {kKovXPortChunkAny, 70000, {70000}, 1},
        // (Not counted: chunks this long leave as runs that fill the
        // buffer of fragments held back.)
        {kKovXPortChunkAny, 2 * kKovXportReadMax + 5, {kKovXportReadMax, kKovXportReadMax, 5}, -1},
        {1000, 2500, {1000, 1000, 500}, 2},
        {0, 32767, {32767}, 1},
        {0, 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Client client;
        AskForData(client, 2, c.asked);
        Server srv;
        srv.Receive(client);
        Loop loop;
        loop.chan = &srv.chan;
        StartRequest(srv, loop);
        srv.o->saved_func = 60;
        srv.o->transfer_type = 'O';

        Bytes data(c.length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
        void* cb = srv.record->row_user_data;
        ASSERT_EQ(cb, srv.o);
        EXPECT_EQ(KovXPORTP_DocGetFunc(cb, reinterpret_cast<char*>(data.data()), c.length), 1);
        Finish(srv, 60);
        if (c.sends >= 0) {
            EXPECT_EQ(srv.chan.sends, c.sends);
        }

        client.chan.in = srv.chan.out;
        Bytes got;
        std::vector<uint32_t> sizes;
        KovXPortResponse r;
        for (;;) {
            ASSERT_TRUE(client.Get(&r));
            if (std::strcmp(r.message, "final") == 0) break;
            EXPECT_EQ(r.func, 60);
            EXPECT_EQ(r.body.b1, 'O');
            EXPECT_EQ(r.body.b2, 'U');
            sizes.push_back(r.body.data_len);
            const auto* p = static_cast<unsigned char*>(r.body.data);
            got.insert(got.end(), p, p + r.body.data_len);
            ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
        }
        EXPECT_EQ(r.body.data_len, 0u);
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_EQ(got, data);
        // The client asked for an acknowledgement every 2 chunks, and had
        // both on the wire when the server waited.
        std::vector<uint32_t> waits;
        for (uint32_t n = 2; n <= c.chunks.size(); n += 2) waits.push_back(n);
        EXPECT_EQ(loop.waits, waits);
        ASSERT_EQ(loop.sizes.size(), waits.size());
        for (size_t i = 0; i < waits.size(); ++i) {
            size_t data_sent = 0;
            for (uint32_t k = 0; k < waits[i]; ++k) data_sent += c.chunks[k];
            EXPECT_GT(loop.sizes[i], data_sent) << i;
        }
    }
}

// The wait for the acknowledgement that falls due after a data chunk runs
// only when the stream is next used: the operation reads its next data
// meanwhile. It still comes before anything more goes out, and the end of
// the request ends a wait still due.
TEST(XportCallbacks, AcknowledgementWaitComesWhenTheStreamIsNextUsed) {
    Client client;
    AskForData(client, 2, 1000);
    Server srv;
    srv.Receive(client);
    Loop loop;
    loop.chan = &srv.chan;
    StartRequest(srv, loop);
    srv.o->saved_func = 60;
    srv.o->transfer_type = 'D';
    Bytes data(4000, 'q');
    char* bytes = reinterpret_cast<char*>(data.data());
    ASSERT_EQ(KovXPORTP_DocGetFunc(srv.o, bytes, 2000), 1);
    const size_t first = srv.chan.out.size();
    EXPECT_GT(first, 2000u);  // both chunks left
    EXPECT_TRUE(loop.waits.empty());
    ASSERT_EQ(KovXPORTP_DocGetFunc(srv.o, bytes + 2000, 1000), 1);
    EXPECT_EQ(loop.waits, (std::vector<uint32_t>{2}));
    EXPECT_EQ(loop.sizes, (std::vector<size_t>{first}));
    ASSERT_EQ(KovXPORTP_DocGetFunc(srv.o, bytes + 3000, 1000), 1);
    EXPECT_EQ(loop.waits, (std::vector<uint32_t>{2}));
    const size_t all = srv.chan.out.size();
    KovXPORTP_StreamEnd(srv.o);
    EXPECT_EQ(loop.waits, (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(loop.sizes, (std::vector<size_t>{first, all}));
    EXPECT_EQ(loop.done, 1);
    // Nothing is left due for the next request.
    KovXPORTP_StreamEnd(srv.o);
    EXPECT_EQ(loop.waits.size(), 2u);
}

// Whatever uses the stream next reads a put-off acknowledgement first:
// another response, a continuation request, what is held back, a request
// to the peer, the end of the request.
TEST(XportCallbacks, EveryUseOfTheStreamReadsAPutOffAcknowledgementFirst) {
    using Use = void (*)(Server&);
    const struct {
        const char* name;
        Use use;
    } uses[] = {
        {"response",
         [](Server& srv) {
             KovXPortResponse response;
             KovXPORTP_InitResponse(&response);
             KovXPORTP_ServerResponseSendCont(srv.o, &response, kKovXportModeOwn);
         }},
        {"continuation",
         [](Server& srv) {
             KovXPortRequest piece{};
             KovXPORTP_ServerRequestGetCont2(srv.o, &piece, 1);
             ZelXDR_Free(KovXPORTP_XDRRequestProc, &piece);
         }},
        {"held", [](Server& srv) { KovXPORTP_ServerReleaseHeld(srv.o); }},
        {"request", [](Server& srv) { KovXPORT_ServerRequestSend(srv.record.get()); }},
        {"end", [](Server& srv) { KovXPORTP_StreamEnd(srv.o); }},
    };
    for (const auto& u : uses) {
        SCOPED_TRACE(u.name);
        Client client;
        AskForData(client, 2, 1000);
        Server srv;
        srv.Receive(client);
        Loop loop;
        StartRequest(srv, loop);
        srv.o->saved_func = 60;
        Bytes data(2000, 'q');
        ASSERT_EQ(KovXPORTP_DocGetFunc(srv.o, reinterpret_cast<char*>(data.data()), 2000), 1);
        EXPECT_TRUE(loop.waits.empty());
        u.use(srv);
        EXPECT_EQ(loop.waits, (std::vector<uint32_t>{2}));
        KovXPORTP_StreamEnd(srv.o);
        EXPECT_EQ(loop.waits.size(), 1u);
    }
}

// Data chunks held back for an acknowledgement leave only through the
// connection's send callback: once it refuses (a cancel came), what is held
// stays off the wire.
struct Refusing {
    KovServer* record = nullptr;
    int calls = 0;
    bool cancelled = false;
};

int RefuseAfterTheFirst(void* data) {
    auto* r = static_cast<Refusing*>(data);
    if (r->cancelled) return 1;
    r->cancelled = ++r->calls == 1;
    return KovXPORT_ServerResponseSend(r->record);
}

TEST(XportCallbacks, HeldDataLeavesOnlyThroughTheSendCallback) {
    Client client;
    AskForData(client, 2, 1000);
    Server srv;
    srv.Receive(client);
    Refusing refusing;
    refusing.record = srv.record.get();
    ASSERT_EQ(KovXPORT_ServerRequestGet(srv.record.get()), 0);
    KovXPORTP_StreamBegin(srv.o, &refusing, AckWaitNone, nullptr, RefuseAfterTheFirst);
    srv.o->saved_func = 60;
    srv.o->transfer_type = 'O';
    Bytes data(2500, 7);
    KovXPORTP_DocGetFunc(srv.o, reinterpret_cast<char*>(data.data()), 2500);
    // The first chunk was handed over and held; the cancel kept it there.
    EXPECT_EQ(refusing.calls, 1);
    EXPECT_EQ(srv.chan.sends, 0);
    EXPECT_TRUE(srv.chan.out.empty());
    KovXPORTP_StreamEnd(srv.o);
}

TEST(XportCallbacks, ResponseBufferSizeOnlyForTheSizedSenders) {
    struct Case {
        uint32_t asked;  // chunk size in the request header
        uint32_t size;   // what the sized senders report
    };
    const Case cases[] = {
        {0, 32767},  // an old client, or one that asks for the default
        {1000, 1000},
        {kKovXportReadMax + 1, kKovXportReadMax},
        {kKovXPortChunkAny, kKovXportReadMax},  // no limit: the buffers decide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        Client client;
        AskForData(client, 0, c.asked);
        Server srv;
        srv.Receive(client);
        Loop loop;
        StartRequest(srv, loop);
        void* cb = srv.o;
        EXPECT_EQ(KovXPORT_ServerResponseBufferSize(cb, KovXPORTP_DocGetFunc), c.size);
        EXPECT_EQ(KovXPORT_ServerResponseBufferSize(cb, KovXPORTP_SendFunc), c.size);
        EXPECT_EQ(KovXPORT_ServerResponseBufferSize(cb, KovXPORTP_FileGetFunc), 0u);
        KovXPORTP_StreamEnd(srv.o);
    }
}

// ---------------------------------------------------------------------------
// Row senders and acknowledgements.

TEST(XportCallbacks, RowsShareOneMessageAndPauseForAcknowledgements) {
    struct Case {
        uint32_t interval;
        std::vector<uint32_t> waits;
    };
    const Case cases[] = {{4, {4, 8}}, {3, {3, 6, 9}}, {0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        Client client;
        client.Begin(1);
        client.Put(171, 0, c.interval);
        client.End();
        Server srv;
        srv.Receive(client);
        Loop loop;
        StartRequest(srv, loop);
        srv.o->saved_func = 171;
        KovUser users[10] = {};
        for (int i = 0; i < 10; ++i) {
            users[i].uid = 100 + i;
            EXPECT_EQ(KovXPORTP_UserQueryFunc(srv.o, &users[i]), 1);
        }
        // Nothing has left yet: rows wait for the final response (they are
        // far less than a fragment).
        EXPECT_TRUE(srv.chan.out.empty());
        Finish(srv, 171);
        EXPECT_EQ(loop.waits, c.waits);
        EXPECT_EQ(loop.done, 1);

        client.chan.in = srv.chan.out;
        KovXPortResponse r;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(client.Get(&r));
            EXPECT_EQ(r.func, 171);
            ASSERT_NE(r.body.user, nullptr);
            EXPECT_EQ(r.body.user->uid, 100 + i);
            ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
        }
        ASSERT_TRUE(client.Get(&r));
        EXPECT_STREQ(r.message, "final");
        EXPECT_EQ(r.body.user, nullptr);
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
    }
}

// What a run of document hits left on the wire.
struct HitRun {
    Bytes wire;
    int sends = 0;
    std::vector<size_t> after_hit;  // bytes on the wire after each hit
    std::vector<size_t> at_wait;    // bytes on the wire at each acknowledgement wait
};

struct HitLoop {
    Server* srv = nullptr;
    std::vector<size_t> at_wait;
};

int HitAckWait(void* data) {
    auto* l = static_cast<HitLoop*>(data);
    l->at_wait.push_back(l->srv->chan.out.size());
    return 0;
}

// Sends `hits` hits in a burst under the given acknowledgement interval,
// then the final response.
HitRun SendHits(uint32_t interval, int hits) {
    Client client;
    client.Begin(1);
    client.Put(162, 0, interval);
    client.End();
    Server srv;
    srv.Receive(client);
    HitLoop loop;
    loop.srv = &srv;
    EXPECT_EQ(KovXPORT_ServerRequestGet(srv.record.get()), 0);
    KovXPORTP_StreamBegin(srv.o, &loop, HitAckWait, nullptr, nullptr);
    static KovApplGroup group;
    srv.o->saved_func = 162;
    srv.o->saved_applgroup = &group;
    HitRun run;
    std::vector<KovDocHandle> handles(static_cast<size_t>(hits));
    for (int i = 0; i < hits; ++i) {
        KovDocHandle& h = handles[static_cast<size_t>(i)];
        std::snprintf(h.doc_name, sizeof h.doc_name, "%dFAAA", i % 10000000);
        h.doc_off = static_cast<uint32_t>(i) * 100;
        KovDoc doc{};
        doc.handle = &h;
        EXPECT_EQ(KovXPORTP_DocQueryFunc(srv.o, &doc), 1);
        run.after_hit.push_back(srv.chan.out.size());
    }
    KovXPORTP_StreamEnd(srv.o);
    srv.o->response.func = 162;
    EXPECT_EQ(KovXPORT_ServerResponseSend(srv.record.get()), 0);
    run.wire = srv.chan.out;
    run.sends = srv.chan.sends;
    run.at_wait = loop.at_wait;
    return run;
}

TEST(XportCallbacks, HitsOfABurstKeepTheirBytesAndNoneWaitsBehindAnAcknowledgement) {
    // Without acknowledgements every hit leaves on its own.
    const HitRun plain = SendHits(0, 60);
    EXPECT_EQ(plain.sends, 61);
    EXPECT_TRUE(plain.at_wait.empty());
    const HitRun held = SendHits(25, 60);
    // The same bytes in the same order, in fewer sends.
    EXPECT_EQ(held.wire, plain.wire);
    EXPECT_LT(held.sends, plain.sends);
    // The first hit leaves at once, and every hit the client acknowledges
    // is on the wire before the server waits for it.
    EXPECT_EQ(held.after_hit[0], plain.after_hit[0]);
    EXPECT_EQ(held.at_wait, (std::vector<size_t>{plain.after_hit[24], plain.after_hit[49]}));
}

TEST(XportCallbacks, HitsHeldByACancelledRequestNeverReachTheNext) {
    Client client;
    client.Begin(1);
    client.Put(162, 0, 25);
    client.End();
    Server srv;
    srv.Receive(client);
    Loop loop;
    StartRequest(srv, loop);
    static KovApplGroup group;
    srv.o->saved_func = 162;
    srv.o->saved_applgroup = &group;
    KovDocHandle handle{};
    KovDoc doc{};
    doc.handle = &handle;
    EXPECT_EQ(KovXPORTP_DocQueryFunc(srv.o, &doc), 1);
    const size_t first = srv.chan.out.size();
    EXPECT_GT(first, 0u);
    // The next hit is held (the stream says so); the request ends without
    // its final response, as a cancelled one does.
    srv.o->stream->record->hold = 1;
    EXPECT_EQ(KovXPORTP_DocQueryFunc(srv.o, &doc), 1);
    srv.o->stream->record->hold = 0;
    EXPECT_EQ(srv.chan.out.size(), first);
    KovXPORTP_StreamEnd(srv.o);
    KovXPORTP_StreamBegin(srv.o, &loop, AckWait, Done, nullptr);
    KovXPORTP_StreamEnd(srv.o);
    srv.o->response.func = 9;
    EXPECT_EQ(KovXPORT_ServerResponseSend(srv.record.get()), 0);
    // Only the next request's answer followed the first hit.
    client.chan.in.assign(srv.chan.out.begin() + static_cast<std::ptrdiff_t>(first),
                          srv.chan.out.end());
    KovXPortResponse r;
    ASSERT_TRUE(client.Get(&r));
    EXPECT_EQ(r.func, 9);
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
}

TEST(XportCallbacks, RowKindsEchoTheirCodes) {
    struct Case {
        int (*sender)(void*, void*);
        KovXPortFunc saved;
        KovXPortFunc echo;
    };
    const Case cases[] = {
        {KovXPORTP_UserGroupIdQueryFunc, 0, 120},
        {KovXPORTP_CabinetIdQueryFunc, 0, 182},
        {KovXPORTP_SegmentQueryFunc, 0, 74},
        {KovXPORTP_GroupQueryFunc, 13, 13},
        // The holder sender takes the number itself.
        {[](void* d, void* id) { return KovXPORTP_QueryIdFunc(d, *static_cast<int32_t*>(id)); }, 0,
         115},
    };
    for (const Case& c : cases) {
        Client client;
        client.Begin(1);
        client.Put(9);
        client.End();
        Server srv;
        srv.Receive(client);
        Loop loop;
        StartRequest(srv, loop);
        srv.o->saved_func = c.saved;
        int32_t id = 42;
        KovSegment segment{};
        KovUsrGrpId ugi{};
        KovIdCabinet idc{};
        KovGroup group{};
        void* row = c.echo == 115   ? static_cast<void*>(&id)
                    : c.echo == 74  ? static_cast<void*>(&segment)
                    : c.echo == 120 ? static_cast<void*>(&ugi)
                    : c.echo == 182 ? static_cast<void*>(&idc)
                                    : static_cast<void*>(&group);
        EXPECT_EQ(c.sender(srv.o, row), 1);
        Finish(srv, 9);
        client.chan.in = srv.chan.out;
        KovXPortResponse r;
        ASSERT_TRUE(client.Get(&r));
        EXPECT_EQ(r.func, c.echo);
        if (c.echo == 115) {
            EXPECT_EQ(r.body.i1, 42);
        }
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
    }
}

// ---------------------------------------------------------------------------
// Upload readers.

void OnePiece(KovXPortBody* b) {
    static char text[] = "piece";
    b->data = text;
    b->data_len = 5;
}

TEST(XportCallbacks, UploadPiecesAreReadAndAcknowledged) {
    Client client;
    client.Begin(1);
    client.Put(54, 2, 0);
    client.Put(54, 2, 0, kKovXPortChunkAny, OnePiece);
    client.Put(54, 2, 0, kKovXPortChunkAny, OnePiece);
    client.End();
    // After the server's acknowledgement the client goes on in a new message.
    client.Begin(1);
    client.Put(54, 2, 0, kKovXPortChunkAny, OnePiece);
    client.Put(54, 2, 0);  // the end: no data
    client.End();
    Server srv;
    srv.Receive(client);
    Loop loop;
    StartRequest(srv, loop);

    for (int i = 0; i < 3; ++i) {
        char* bytes = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(KovXPORTP_DocAddFunc(srv.o, &bytes, &length), 1);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(bytes, length), "piece");
        std::free(bytes);
        EXPECT_EQ(loop.done, 0);
    }
    char* bytes = reinterpret_cast<char*>(1);
    uint32_t length = 9;
    ASSERT_EQ(KovXPORTP_DocAddFunc(srv.o, &bytes, &length), 1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(loop.done, 1);
    Finish(srv, 54);
    EXPECT_EQ(loop.done, 1);  // once per request

    // One acknowledgement (after the 2nd piece), then the final response.
    client.chan.in = srv.chan.out;
    KovXPortResponse r;
    ASSERT_TRUE(client.Get(&r));
    EXPECT_EQ(r.func, 1);
    EXPECT_EQ(r.rc, 0);
    ASSERT_TRUE(client.Get(&r));
    EXPECT_EQ(r.func, 54);
    EXPECT_STREQ(r.message, "final");
}

TEST(XportCallbacks, UploadPieceOfTheWrongCodeIsRefused) {
    struct Case {
        int (*reader)(void*, char**, uint32_t*);
        KovXPortFunc piece;
        int result;
    };
    const Case cases[] = {
        {KovXPORTP_DocAddFunc, 87, -2},    {KovXPORTP_DocAddFunc, 96, 1},
        {KovXPORTP_SMStoreFunc, 54, -2},   {KovXPORTP_SMStoreFunc, 87, 1},
        {KovXPORTP_SysLogAddFunc, 87, -2}, {KovXPORTP_SysLogAddFunc, 91, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        Client client;
        client.Begin(1);
        client.Put(54);
        client.Put(c.piece, 0, 0, kKovXPortChunkAny, OnePiece);
        client.End();
        Server srv;
        srv.Receive(client);
        Loop loop;
        StartRequest(srv, loop);
        char* bytes = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(c.reader(srv.o, &bytes, &length), c.result);
        EXPECT_EQ(bytes != nullptr, c.result == 1);
        std::free(bytes);
        KovXPORTP_StreamEnd(srv.o);
    }
}

TEST(XportCallbacks, UploadWithNothingToReadFails) {
    Client client;
    client.Begin(1);
    client.Put(54);
    client.End();
    Server srv;
    srv.Receive(client);
    Loop loop;
    StartRequest(srv, loop);
    char* bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(KovXPORTP_DocAddFunc(srv.o, &bytes, &length), -2);
    EXPECT_EQ(bytes, nullptr);
    KovXPORTP_StreamEnd(srv.o);
}

// ---------------------------------------------------------------------------
// Broken connections.

TEST(XportCallbacks, AfterOneFailedSendEveryLaterSendFailsAtOnce) {
    Client client;
    AskForData(client, 2, 0);
    Server srv;
    srv.Receive(client);
    srv.chan.fail_from = 1;
    Loop loop;
    StartRequest(srv, loop);
    srv.o->saved_func = 60;
    Bytes data(70000, 'x');
    EXPECT_FALSE(KovXPORTP_ServerBroken(srv.o));
    EXPECT_EQ(KovXPORTP_DocGetFunc(srv.o, reinterpret_cast<char*>(data.data()), 70000), 1);
    // The first chunk's send failed; the others never reached the channel,
    // and nobody waits for an acknowledgement of what never left.
    EXPECT_EQ(srv.chan.sends, 1);
    EXPECT_TRUE(loop.waits.empty());
    EXPECT_TRUE(KovXPORTP_ServerBroken(srv.o));
    // The operation learns it from its connection.
    EXPECT_NE(srv.record->conn.flags1 & kKovCF1Cancelled, 0u);
    // Rows and the final response fail at once, writing nothing.
    KovUser user{};
    EXPECT_EQ(KovXPORTP_UserQueryFunc(srv.o, &user), 1);
    srv.o->response_mode = kKovXportModeIdle;
    EXPECT_EQ(KovXPORT_ServerResponseSend(srv.record.get()), 2);
    EXPECT_EQ(srv.chan.sends, 1);
    KovXPORTP_StreamEnd(srv.o);
}

TEST(XportCallbacks, UploadAcknowledgementThatCannotBeSentFailsTheUpload) {
    Client client;
    client.Begin(1);
    client.Put(87, 1, 0);
    client.Put(87, 1, 0, kKovXPortChunkAny, OnePiece);
    client.End();
    Server srv;
    srv.Receive(client);
    srv.chan.fail_from = 1;
    Loop loop;
    StartRequest(srv, loop);
    char* bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(KovXPORTP_SMStoreFunc(srv.o, &bytes, &length), -2);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    KovXPORTP_StreamEnd(srv.o);
}

// ---------------------------------------------------------------------------
// Bulk retrieval.

TEST(XportCallbacks, BulkDocumentHeaderPrecedesItsDataAndZeroOnlyFlushes) {
    Client client;
    client.Begin(1);
    client.Put(156, 0, 0, 0);
    client.End();
    Server srv;
    srv.Receive(client);
    Loop loop;
    StartRequest(srv, loop);
    srv.o->bulk_func = 156;
    EXPECT_EQ(KovXPORTP_HandleFunc(srv.o, 0, 3, 'N', 1), 156);
    KovXPORTP_CompFunc(srv.o, 'O');
    char bytes[] = "abc";
    EXPECT_EQ(KovXPORTP_SendFunc(srv.o, bytes, 3), 1);
    EXPECT_EQ(KovXPORTP_HandleFunc(srv.o, 3, 0, 'Y', 2), 156);
    EXPECT_EQ(KovXPORTP_SendFunc(srv.o, nullptr, 0), 1);
    Finish(srv, 156);

    client.chan.in = srv.chan.out;
    KovXPortResponse r;
    ASSERT_TRUE(client.Get(&r));
    EXPECT_EQ(r.body.kind, 1);
    EXPECT_EQ(r.body.u2, 3u);
    EXPECT_EQ(r.body.u3, 1u);
    ASSERT_TRUE(client.Get(&r));
    EXPECT_EQ(r.body.kind, 0);
    EXPECT_EQ(r.body.data_len, 3u);
    EXPECT_EQ(r.body.b1, 'O');
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
    ASSERT_TRUE(client.Get(&r));
    EXPECT_EQ(r.body.kind, 1);
    EXPECT_EQ(r.body.b1, 'Y');
    EXPECT_EQ(r.body.u3, 2u);
    ASSERT_TRUE(client.Get(&r));
    EXPECT_STREQ(r.message, "final");
}

// The group a bulk request's earlier pieces brought, which the operation
// holds: its two text fields shape the documents of the later pieces.
KovApplGroup* TwoTextsGroup() {
    auto* group = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    group->agid = 5000;
    group->field_count = 2;
    group->fields = static_cast<KovFieldFixedInfo*>(std::calloc(2, sizeof(KovFieldFixedInfo)));
    for (KovFieldFixedInfo* f = group->fields; f != group->fields + 2; ++f) {
        f->type = 'S';
        f->fixed_info.string_type = 'V';
        f->fixed_info.string_len = 9000;
    }
    return group;
}

TEST(XportCallbacks, ABulkPieceThatIsNotHandedOverTakesItsDocumentAlong) {
    // A piece whose document was decoded, all or in part, against the
    // operation's group and is then refused: its texts go with it, the
    // group stays the operation's (a leak check sees the rest).
    struct Case {
        const char* what;
        KovXPortFunc piece;
        bool cut;  // the message ends inside the document's second text
    };
    const Case cases[] = {
        {"of another code", 92, false},
        {"of a code whose body has no group", 13, false},
        {"cut short", 156, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KovApplGroup* group = TwoTextsGroup();
        const std::string first(7600, 'a');   // ends inside the first fragment
        const std::string second(1000, 'b');  // runs on into the second
        KovField values[2];
        values[0].str = const_cast<char*>(first.c_str());
        values[1].str = const_cast<char*>(second.c_str());
        KovDoc doc{};
        doc.values = values;
        KovDocHandle handle{};
        doc.handle = &handle;

        Client client;
        client.Begin(1);
        client.Put(156);
        KovXPortRequest piece;
        KovXPORTP_InitRequest(&piece, 1, client.record.get(), c.piece, 0, 0, kKovXPortChunkAny);
        piece.body.applgroup = group;  // shapes the document; not sent
        piece.body.doc = &doc;
        ASSERT_EQ(KovXPORTP_XDRRequest(client.s, &piece), 1);
        client.End();
        if (c.cut) {
            const uint32_t length = ZelXDR_GetU32(client.chan.out.data() + 4);
            client.chan.out.resize(length);  // the first fragment alone
        }
        Server srv;
        srv.Receive(client);
        Loop loop;
        StartRequest(srv, loop);
        srv.o->bulk_func = 156;
        srv.o->bulk_request.body.applgroup = group;

        KovApplGroup* brought = nullptr;
        KovDoc* handed = nullptr;
        uint32_t value = 0;
        EXPECT_EQ(KovXPORTP_DocFunc(srv.o, &brought, &handed, &value), 1);
        EXPECT_EQ(handed, nullptr);
        EXPECT_EQ(brought, nullptr);
        EXPECT_EQ(srv.o->bulk_request.body.applgroup, group);
        KovXPORTP_BulkReset(srv.o);
        KovXPORTP_StreamEnd(srv.o);
        ZelXDR_Free(ZelXDR_KovApplGroup, group);
        std::free(group);
    }
}

TEST(XportCallbacks, APieceNeverDecodesItsGroupOverTheOperations) {
    // A piece of another code whose body carries a group of its own: the
    // group is the piece's, released with it, and the operation's group
    // keeps what the catalogue gave it.
    KovApplGroup* group = TwoTextsGroup();
    std::strcpy(group->name, "Bound");
    KovApplGroup sent{};
    sent.agid = 7;
    std::strcpy(sent.name, "Sent by the client");
    KovDoc doc{};
    KovDocHandle handle{};
    doc.handle = &handle;

    Client client;
    client.Begin(1);
    client.Put(156);
    KovXPortRequest piece;
    KovXPORTP_InitRequest(&piece, 1, client.record.get(), 55, 0, 0, kKovXPortChunkAny);
    piece.body.applgroup = &sent;
    piece.body.doc = &doc;
    ASSERT_EQ(KovXPORTP_XDRRequest(client.s, &piece), 1);
    client.End();
    Server srv;
    srv.Receive(client);
    Loop loop;
    StartRequest(srv, loop);
    srv.o->bulk_func = 156;
    srv.o->bulk_request.body.applgroup = group;

    KovApplGroup* brought = nullptr;
    KovDoc* handed = nullptr;
    uint32_t value = 0;
    EXPECT_EQ(KovXPORTP_DocFunc(srv.o, &brought, &handed, &value), 1);
    EXPECT_EQ(brought, nullptr);
    EXPECT_EQ(srv.o->bulk_request.body.applgroup, group);
    EXPECT_STREQ(group->name, "Bound");
    EXPECT_EQ(group->agid, 5000);
    EXPECT_EQ(group->field_count, 2);
    KovXPORTP_BulkReset(srv.o);
    KovXPORTP_StreamEnd(srv.o);
    ZelXDR_Free(ZelXDR_KovApplGroup, group);
    std::free(group);
}

// ---------------------------------------------------------------------------
// Request ids, acknowledgement counting, client information.

TEST(XportServer, FragmentsOfAnotherIdBeforeTheRequestAreSkipped) {
    Client client;
    client.Begin(3);
    client.Put(9);
    client.End();
    client.Begin(1);
    client.Put(13);
    client.End();
    Server srv;
    srv.Receive(client);
    ASSERT_EQ(KovXPORT_ServerRequestGet(srv.record.get()), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(srv.record.get()), 13);
    ASSERT_NE(KovXPORT_ServerRequestServer(srv.record.get()), nullptr);
}

TEST(XportServer, IntervalZeroNeverAcknowledges) {
    Server srv;
    srv.o->req_ack = 0;
    srv.o->resp_ack = 0;
    Loop loop;
    loop.o = srv.o;
    srv.o->ack_wait = AckWait;
    srv.o->user_data = &loop;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(KovXPORTP_CheckReqAck(srv.o), 0);
        EXPECT_EQ(KovXPORTP_SendRespAck(srv.o), 0);
    }
    EXPECT_TRUE(loop.waits.empty());
    srv.o->req_ack = 3;
    std::vector<int> due;
    for (int i = 0; i < 7; ++i) due.push_back(KovXPORTP_CheckReqAck(srv.o));
    EXPECT_EQ(due, (std::vector<int>{0, 0, 1, 0, 0, 1, 0}));
}

// The transport's per-request option as the transport sees it: each call
// with the bytes sent before it.
struct OptionCall {
    int flag;
    size_t sent;
};
std::vector<OptionCall> g_options;

int RecordOption(void* handle, int flag) {
    g_options.push_back({flag, static_cast<Chan*>(handle)->out.size()});
    return 0;
}

// Streaming switches the option on at once; switching it off waits until
// the final response has gone, which would otherwise sit behind the last
// data piece until the client's delayed acknowledgement. A request that
// switches it on again meanwhile finds it still on.
TEST(XportServer, StreamOptionGoesOffOnlyAfterTheFinalResponse) {
    for (bool next_streams : {false, true}) {
        SCOPED_TRACE(next_streams);
        g_options.clear();
        Client client;
        client.Begin(1);
        client.Put(60, 0, 0);
        client.End();
        client.Begin(2);
        client.Put(60, 0, 0);
        client.End();
        Server srv;
        srv.o->stream->record->funcs.Options = RecordOption;
        srv.Receive(client);
        Loop loop;
        StartRequest(srv, loop);
        srv.o->saved_func = 60;
        KovXPORTP_StreamOption(srv.o, 1);
        ASSERT_EQ(g_options.size(), 1u);
        EXPECT_EQ(g_options[0].flag, 1);
        Bytes data(1000, 'x');
        void* cb = srv.record->row_user_data;
        KovXPORTP_DocGetFunc(cb, reinterpret_cast<char*>(data.data()), 1000);
        KovXPORTP_StreamOption(srv.o, 0);
        EXPECT_EQ(g_options.size(), 1u);  // not yet: the final response is to come
        const size_t before_final = srv.chan.out.size();
        Finish(srv, 60);
        if (!next_streams) {
            ASSERT_EQ(g_options.size(), 2u);
            EXPECT_EQ(g_options[1].flag, 0);
            EXPECT_GT(g_options[1].sent, before_final);  // behind the final response
            EXPECT_EQ(g_options[1].sent, srv.chan.out.size());
            continue;
        }
        // Settled with the final response; the next request switches it on
        // again.
        ASSERT_EQ(g_options.size(), 2u);
        KovXPORT_RequestFree(srv.record.get());
        ASSERT_EQ(KovXPORT_ServerRequestGet(srv.record.get()), 0);
        KovXPORTP_StreamOption(srv.o, 1);
        ASSERT_EQ(g_options.size(), 3u);
        EXPECT_EQ(g_options[2].flag, 1);
        // Off and on again before any final response: nothing reaches the
        // transport, the option is on throughout.
        KovXPORTP_StreamOption(srv.o, 0);
        KovXPORTP_StreamOption(srv.o, 1);
        EXPECT_EQ(g_options.size(), 3u);
        // Off, and the object handed back without a final response: the
        // option goes then.
        KovXPORTP_StreamOption(srv.o, 0);
        KovXPORT_RequestFree(srv.record.get());
        KovXPORT_ServerThreadTerm(srv.record.get(), 0, 0, 1);
        ASSERT_EQ(g_options.size(), 4u);
        EXPECT_EQ(g_options[3].flag, 0);
    }
}

// On a connection that ends after the exchange nothing goes out after the
// final response: the option is left on, neither switched off behind that
// response nor when the object is handed back.
TEST(XportServer, StreamOptionStaysOnWhenTheConnectionEndsAfterTheResponse) {
    g_options.clear();
    Client client;
    client.Begin(1);
    client.Put(60, 0, 0);
    client.End();
    Server srv;
    srv.o->stream->record->funcs.Options = RecordOption;
    srv.Receive(client);
    Loop loop;
    StartRequest(srv, loop);
    ASSERT_EQ(KovXPORT_ServerResponseFlags(srv.record.get(), kKovXPortRespClose), 0);
    srv.o->saved_func = 60;
    KovXPORTP_StreamOption(srv.o, 1);
    Bytes data(1000, 'x');
    KovXPORTP_DocGetFunc(srv.record->row_user_data, reinterpret_cast<char*>(data.data()), 1000);
    KovXPORTP_StreamOption(srv.o, 0);
    Finish(srv, 60);
    KovXPORT_RequestFree(srv.record.get());
    KovXPORT_ServerThreadTerm(srv.record.get(), 0, 0, 1);
    ASSERT_EQ(g_options.size(), 1u);
    EXPECT_EQ(g_options[0].flag, 1);
}

TEST(XportServer, ClientInfoOnALocalRecordFillsNothing) {
    Server srv;
    uint32_t id = 77;
    int fd = 77;
    char host[8] = "x";
    EXPECT_EQ(KovXPORT_ServerClientInfo(srv.record.get(), &id, &fd, host), 0);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(fd, 77);
    EXPECT_STREQ(host, "x");
}

// ---------------------------------------------------------------------------
// A real connection handed over to a worker.

TEST(XportServer, WorkerTakesOverTheConnection) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ServerPtr parent = NewServer();
    ASSERT_EQ(KovXPORT_ServerInit(parent.get(), 1, fds[0]), 0);

    // The client sends two requests, the second deflated.
    Client client;
    void* handle = nullptr;
    ASSERT_NO_FATAL_FAILURE(AttachSocket(client.s, &fds[1], &handle));
    client.Begin(1);
    client.Put(9);
    client.End();
    client.DeflatedRequest(2);

    ASSERT_EQ(KovXPORT_ServerRequestGet(parent.get()), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(parent.get()), 9);
    KovXPORT_RequestFree(parent.get());

    ServerPtr worker = NewServer();
    ASSERT_EQ(KovXPORT_ServerThreadInit(parent.get(), worker.get(), 1), 0);
    KovXportPri* w = KovXPORTP_ServerObject(worker.get());
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w, KovXPORTP_ServerObject(parent.get()));
    EXPECT_EQ(w->stream->record->write_id, 1u);
    ASSERT_EQ(KovXPORT_ServerRequestGet(worker.get()), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(worker.get()), 13);
    EXPECT_STREQ(w->request.body.s1, kDeflatedCondition);
    // The worker answers on the same socket under the request's id.
    w->response.func = 13;
    EXPECT_EQ(KovXPORT_ServerResponseSend(worker.get()), 0);
    KovXPORT_RequestFree(worker.get());
    client.s->record->write_id = 2;
    KovXPortResponse r;
    ASSERT_TRUE(client.Get(&r));
    EXPECT_EQ(r.func, 13);
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);

    // The worker leaves the socket to its parent, which closes it at once.
    EXPECT_EQ(KovXPORT_ServerThreadTerm(worker.get(), 1, 0, 0), 0);
    EXPECT_EQ(KovXPORTP_ServerObject(worker.get()), nullptr);
    EXPECT_EQ(KovXPORT_ServerClientDisconnect(parent.get(), 0), 0);
    EXPECT_EQ(KovXPORT_ServerTerm(parent.get()), 0);
    DetachSocket(client.s, handle);
}

// What the closing thread's yield callback saw of the record while the
// graceful close waited for the client.
KovServer* g_closing = nullptr;
std::atomic<int> g_closing_ticks{0};
std::atomic<bool> g_object_kept{false};
int NoteClosingTick() {
    if (g_closing->conn.xport_pri != nullptr) g_object_kept = true;
    ++g_closing_ticks;
    return 0;
}

// A graceful close waits for the client to close its side; the record's
// transport object and stream are given back before that wait, so that a
// connection whose client is slow to close holds only its socket.
TEST(XportServer, AGracefulCloseGivesTheObjectBackBeforeItWaitsForTheClient) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ServerPtr server = NewServer();
    ASSERT_EQ(KovXPORT_ServerInit(server.get(), 1, fds[0]), 0);
    g_closing = server.get();
    g_closing_ticks = 0;
    g_object_kept = false;
    server->cancel_poll = NoteClosingTick;
    KovXPORT_ServerFlags(server.get());
    std::atomic<int> rc{-1};
    std::thread closer([&] { rc = KovXPORT_ServerThreadTerm(server.get(), 1, 1, 0); });
    // The close waits (a tick is a second) while the client's side is open.
    for (int i = 0; i < 500 && g_closing_ticks.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(g_closing_ticks.load(), 0);
    EXPECT_EQ(rc.load(), -1);
    close(fds[1]);
    closer.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_FALSE(g_object_kept.load());
    EXPECT_EQ(KovXPORTP_ServerObject(server.get()), nullptr);
}

TEST(XportServer, NextRequestIsWholeForWhoeverTakesTheSocketOver) {
    // The client sends a long upload piece and another request at once; the
    // connection reads the first, then a worker thread (its own object on
    // the same socket, taking over the fragment state) or a database server
    // (a new object on a descriptor passed to it) reads the second.
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "worker thread" : "database server");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ServerPtr parent = NewServer();
        ASSERT_EQ(KovXPORT_ServerInit(parent.get(), 1, fds[0]), 0);

        Client client;
        void* handle = nullptr;
        ASSERT_NO_FATAL_FAILURE(AttachSocket(client.s, &fds[1], &handle));
        client.Begin(1);
        client.Put(54, 0, 0, kKovXPortChunkAny, [](KovXPortBody* b) {
            static std::string data(40000, 'd');
            b->data = data.data();
            b->data_len = static_cast<uint32_t>(data.size());
        });
        client.End();
        client.Begin(2);
        client.Put(9);
        client.End();

        ASSERT_EQ(KovXPORT_ServerRequestGet(parent.get()), 0);
        KovXportPri* p = KovXPORTP_ServerObject(parent.get());
        EXPECT_EQ(KovXPORT_GetCurrentFunc(parent.get()), 54);
        EXPECT_EQ(p->request.body.data_len, 40000u);
        KovXPORT_RequestFree(parent.get());

        ServerPtr next = NewServer();
        int passed = -1;
        if (copy) {
            ASSERT_EQ(KovXPORT_ServerThreadInit(parent.get(), next.get(), 1), 0);
        } else {
            passed = dup(fds[0]);
            ASSERT_EQ(KovXPORT_ServerInit(next.get(), 2, passed), 0);
        }
        ASSERT_EQ(KovXPORT_ServerRequestGet(next.get()), 0);
        EXPECT_EQ(KovXPORT_GetCurrentFunc(next.get()), 9);
        KovXPORT_RequestFree(next.get());

        EXPECT_EQ(KovXPORT_ServerThreadTerm(next.get(), 1, 0, 0), 0);
        if (passed >= 0) close(passed);
        EXPECT_EQ(KovXPORT_ServerClientDisconnect(parent.get(), 0), 0);
        EXPECT_EQ(KovXPORT_ServerTerm(parent.get()), 0);
        DetachSocket(client.s, handle);
    }
}

TEST(XportServer, AWorkerLentTheClientReadsItsAcknowledgementsAndLeavesTheRest) {
    int fds[2], channel[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, channel), 0);
    ServerPtr parent = NewServer();
    ASSERT_EQ(KovXPORT_ServerInit(parent.get(), 1, fds[0]), 0);
    KovXportPri* p = KovXPORTP_ServerObject(parent.get());

    Client client;
    void* handle = nullptr;
    ASSERT_NO_FATAL_FAILURE(AttachSocket(client.s, &fds[1], &handle));
    // Everything after the request deflated, as a client of this level
    // sends it.
    auto send = [&](uint32_t id, KovXPortFunc func) {
        client.Begin(id);
        client.Put(func, 0, 0, 0, [](KovXPortBody* b) {
            static char text[] = "text enough for the message to be deflated";
            b->s1 = text;
        });
        client.End();
    };
    send(1, 162);
    ASSERT_EQ(KovXPORT_ServerRequestGet(parent.get()), 0);
    KovXPORT_RequestFree(parent.get());
    KovXPORTP_XDRCompression(client.s, 1);

    ServerPtr worker = NewServer();
    ASSERT_EQ(KovXPORT_ServerThreadInit(parent.get(), worker.get(), 1), 0);
    KovXPORT_ServerThreadTerm(parent.get(), 0, 0, 1);
    EXPECT_EQ(KovXPORTP_LentDescriptor(worker.get(), nullptr), -1);
    ASSERT_EQ(KovXPORTP_LendReading(parent.get(), worker.get(), channel[0], channel[1]), 0);
    EXPECT_EQ(KovXPORTP_LentDescriptor(worker.get(), nullptr), fds[0]);

    // Nothing there yet; then the acknowledgement, read by the worker.
    EXPECT_EQ(KovXPORTP_ReadLent(worker.get(), ~0u), kKovXportLentBusy);
    send(2, XPORT_ACK);
    EXPECT_EQ(KovXPORTP_ReadLent(worker.get(), ~0u), kKovXportLentAck);

    // A cancel is left for the connection, which is woken and reads it as
    // its next request.
    send(3, XPORT_CANCEL);
    EXPECT_EQ(KovXPORTP_ReadLent(worker.get(), ~0u), kKovXportLentLeft);
    char byte = 0;
    EXPECT_EQ(recv(channel[0], &byte, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(KovXPORTP_ReadLent(worker.get(), ~0u), kKovXportLentBusy);  // one at a time
    ASSERT_EQ(KovXPORT_ServerRequestGet(parent.get()), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(parent.get()), XPORT_CANCEL);
    EXPECT_EQ(p->stream->record->write_id, 3u);
    KovXPORT_RequestFree(parent.get());

    // What the worker does not read, the connection reads itself.
    send(4, XPORT_ACK);
    ASSERT_EQ(KovXPORT_ServerRequestGet(parent.get()), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(parent.get()), XPORT_ACK);
    KovXPORT_RequestFree(parent.get());
    EXPECT_EQ(p->turn.load(), kKovXportTurnFree);

    // The lending ends with a word to the connection, which reads on under
    // the ids that both readers counted.
    KovXPORTP_EndLending(worker.get());
    EXPECT_EQ(KovXPORTP_LentDescriptor(worker.get(), nullptr), -1);
    EXPECT_EQ(recv(channel[0], &byte, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(byte, 'E');
    send(5, 9);
    ASSERT_EQ(KovXPORT_ServerRequestGet(parent.get()), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(parent.get()), 9);
    EXPECT_EQ(p->stream->record->write_id, 5u);
    KovXPORT_RequestFree(parent.get());

    // Lent again, a client that goes away fails the worker's read and then
    // the connection's.
    ASSERT_EQ(KovXPORTP_LendReading(parent.get(), worker.get(), channel[0], channel[1]), 0);
    shutdown(fds[1], SHUT_WR);
    EXPECT_EQ(KovXPORTP_ReadLent(worker.get(), ~0u), kKovXportLentFailed);
    EXPECT_NE(KovXPORT_ServerRequestGet(parent.get()), 0);
    KovXPORT_RequestFree(parent.get());

    EXPECT_EQ(KovXPORT_ServerThreadTerm(worker.get(), 1, 0, 0), 0);
    EXPECT_EQ(p->lent.load(), 0);
    EXPECT_EQ(KovXPORT_ServerClientDisconnect(parent.get(), 0), 0);
    EXPECT_EQ(KovXPORT_ServerTerm(parent.get()), 0);
    DetachSocket(client.s, handle);
    close(channel[0]);
    close(channel[1]);
}

// ---------------------------------------------------------------------------
// Reading ahead.

// The bytes a client sends for `send`.
template <typename F>
Bytes WireBytes(F send) {
    Client client;
    send(client);
    return client.chan.out;
}

void WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        ASSERT_GT(w, 0);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Writes `bytes` to `fd` in two parts cut at `cut`: the second once the
// server's end `peer` has taken in all of the first (or after a while,
// where the reader needs no more of it yet).
std::thread Feed(int fd, int peer, const Bytes& bytes, size_t cut) {
    return std::thread([fd, peer, &bytes, cut] {
        WriteAll(fd, bytes.data(), cut);
        for (int i = 0; i < 200; ++i) {
            int queued = 0;
            if (ioctl(peer, FIONREAD, &queued) != 0 || queued == 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        WriteAll(fd, bytes.data() + cut, bytes.size() - cut);
    });
}

// An upload (its request, then its piece message under the same id), a
// request and a deflated request, as one client sends them.
Bytes UploadAndTwoRequests(size_t* first_message) {
    Bytes request = WireBytes([](Client& c) {
        c.Begin(1);
        c.Put(54, 0, 0);
        c.End();
    });
    *first_message = request.size();
    return WireBytes([](Client& c) {
        c.Begin(1);
        c.Put(54, 0, 0);
        c.End();
        c.Begin(1);
        c.Put(54, 0, 0, kKovXPortChunkAny, OnePiece);
        c.Put(54, 0, 0);
        c.End();
        c.Begin(2);
        c.Put(9);
        c.End();
        c.DeflatedRequest(3);
    });
}

// Reads the upload and the two requests behind it as a connection does.
void ReadUploadAndTwoRequests(KovServer* server) {
    KovXportPri* o = KovXPORTP_ServerObject(server);
    ASSERT_EQ(KovXPORT_ServerRequestGet(server), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(server), 54);
    Loop loop;
    loop.o = o;
    KovXPORTP_StreamBegin(o, &loop, AckWaitNone, Done, nullptr);
    char* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KovXPORTP_DocAddFunc(o, &bytes, &length), 1);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, length), "piece");
    std::free(bytes);
    ASSERT_EQ(KovXPORTP_DocAddFunc(o, &bytes, &length), 1);
    EXPECT_EQ(bytes, nullptr);
    KovXPORTP_StreamEnd(o);
    KovXPORT_RequestFree(server);

    ASSERT_EQ(KovXPORT_ServerRequestGet(server), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(server), 9);
    KovXPORT_RequestFree(server);
    ASSERT_EQ(KovXPORT_ServerRequestGet(server), 0);
    EXPECT_EQ(KovXPORT_GetCurrentFunc(server), 13);
    EXPECT_STREQ(o->request.body.s1, kDeflatedCondition);
    KovXPORT_RequestFree(server);
}

TEST(XportReadAhead, EveryByteArrivesWhereverTheStreamIsCut) {
    size_t first = 0;
    const Bytes bytes = UploadAndTwoRequests(&first);
    for (bool allowed : {true, false}) {
        // Cut at every byte: the bytes of one message and of several come
        // in one receive, and any message or header may be cut short.
        for (size_t cut = 1; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(allowed ? "read ahead" : "whole messages") + ", cut at " +
                         std::to_string(cut));
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            ServerPtr server = NewServer();
            ASSERT_EQ(KovXPORT_ServerInit(server.get(), 1, fds[0]), 0);
            KovXPORTP_ServerReadAhead(server.get(), allowed ? 1 : 0);
            std::thread feed = Feed(fds[1], fds[0], bytes, cut);
            ReadUploadAndTwoRequests(server.get());
            feed.join();
            EXPECT_EQ(KovXPORT_ServerClientDisconnect(server.get(), 0), 0);
            EXPECT_EQ(KovXPORT_ServerTerm(server.get()), 0);
            close(fds[1]);
            if (HasFailure()) return;
        }
    }
}

TEST(XportReadAhead, MessagesThatArrivedTogetherComeInOneReceiveWhereAllowed) {
    size_t first = 0;
    const Bytes bytes = UploadAndTwoRequests(&first);
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "read ahead" : "whole messages");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ServerPtr server = NewServer();
        ASSERT_EQ(KovXPORT_ServerInit(server.get(), 1, fds[0]), 0);
        KovXPORTP_ServerReadAhead(server.get(), allowed ? 1 : 0);
        WriteAll(fds[1], bytes.data(), bytes.size());
        ASSERT_EQ(KovXPORT_ServerRequestGet(server.get()), 0);
        const KovXportRecord* r = KovXPORTP_ServerObject(server.get())->stream->record;
        int queued = -1;
        ASSERT_EQ(ioctl(fds[0], FIONREAD, &queued), 0);
        // Without leave the socket keeps everything behind the request.
        EXPECT_EQ(r->ahead, allowed ? bytes.size() - first : 0u);
        EXPECT_EQ(static_cast<size_t>(queued), allowed ? 0u : bytes.size() - first);
        KovXPORT_RequestFree(server.get());
        EXPECT_EQ(KovXPORT_ServerClientDisconnect(server.get(), 0), 0);
        EXPECT_EQ(KovXPORT_ServerTerm(server.get()), 0);
        close(fds[1]);
    }
}

// A bulk search (which goes to a worker), its piece under the same id and
// the next request. Sets the lengths of the first two messages.
Bytes BulkThenNext(size_t* request, size_t* piece) {
    auto bulk = [](Client& c) {
        c.Begin(1);
        c.Put(XPORT_DOC_BULK_SEARCH, 0, 0);
        c.End();
    };
    auto part = [](Client& c) {
        c.Begin(1);
        c.Put(54, 0, 0, kKovXPortChunkAny, OnePiece);
        c.End();
    };
    *request = WireBytes(bulk).size();
    *piece = WireBytes([&](Client& c) {
                 bulk(c);
                 part(c);
             }).size() -
             *request;
    return WireBytes([&](Client& c) {
        bulk(c);
        part(c);
        c.Begin(2);
        c.Put(9);
        c.End();
    });
}

TEST(XportReadAhead, ARequestsOwnBytesGoWithItToAWorkerAndTheRestStay) {
    size_t request = 0;
    size_t piece = 0;
    const Bytes bytes = BulkThenNext(&request, &piece);
    const struct {
        const char* where;
        size_t cut;
    } cuts[] = {
        {"all at once", bytes.size()},
        {"behind the request", request},
        {"in the piece's header", request + 3},
        {"in the piece", request + 12},
        {"behind the piece", request + piece},
        {"in the next header", request + piece + 5},
        {"in the next request", request + piece + 12},
    };
    for (bool process : {false, true}) {
        for (const auto& c : cuts) {
            SCOPED_TRACE(std::string(process ? "worker process, " : "worker thread, ") + c.where);
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            ServerPtr parent = NewServer();
            ASSERT_EQ(KovXPORT_ServerInit(parent.get(), 1, fds[0]), 0);
            KovXPORTP_ServerReadAhead(parent.get(), 1);
            std::thread feed = Feed(fds[1], fds[0], bytes, c.cut);
            ASSERT_EQ(KovXPORT_ServerRequestGet(parent.get()), 0);
            // A process is forked with no other thread running.
            if (process) feed.join();
            EXPECT_EQ(KovXPORT_GetCurrentFunc(parent.get()), XPORT_DOC_BULK_SEARCH);
            KovXPORT_RequestFree(parent.get());

            // The worker reads the piece: from what came with the request,
            // and from the socket what did not.
            auto read_piece = [](KovXportPri* o) {
                return KovXPORTP_ServerRequestGetCont(o, &o->cont_request) == 0 &&
                       o->cont_request.func == 54 && o->cont_request.body.data_len == 5 &&
                       std::memcmp(o->cont_request.body.data, "piece", 5) == 0;
            };
            ServerPtr worker = NewServer();
            if (process) {
                const pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    KovXPORTP_ServerRequestForked(parent.get(), 1);
                    _exit(read_piece(KovXPORTP_ServerObject(parent.get())) ? 0 : 1);
                }
                KovXPORTP_ServerRequestForked(parent.get(), 0);
                // The connection reads on once the worker has its piece.
                int status = -1;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            } else {
                ASSERT_EQ(KovXPORT_ServerThreadInit(parent.get(), worker.get(), 1), 0);
                KovXPORT_ServerThreadTerm(parent.get(), 0, 0, 1);
                KovXportPri* w = KovXPORTP_ServerObject(worker.get());
                EXPECT_TRUE(read_piece(w));
                ZelXDR_Free(KovXPORTP_XDRRequestProc, &w->cont_request);
                std::memset(&w->cont_request, 0, sizeof w->cont_request);
                EXPECT_EQ(KovXPORT_ServerThreadTerm(worker.get(), 1, 0, 0), 0);
            }

            // The connection reads on behind the piece.
            ASSERT_EQ(KovXPORT_ServerRequestGet(parent.get()), 0);
            EXPECT_EQ(KovXPORT_GetCurrentFunc(parent.get()), 9);
            KovXPORT_RequestFree(parent.get());
            if (feed.joinable()) feed.join();
            EXPECT_EQ(KovXPORT_ServerClientDisconnect(parent.get(), 0), 0);
            EXPECT_EQ(KovXPORT_ServerTerm(parent.get()), 0);
            close(fds[1]);
        }
    }
}

}  // namespace
}  // namespace zelxport_srv_test
