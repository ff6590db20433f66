// The client request call end to end: a real client on one side of a
// loopback TCP port that the kernel picks, and on the other a small
// connection loop over the real server-side transport and dispatcher with
// a fake operation table. Each test runs under a watchdog.
#include "wire/zelxport_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/zelcomp.h"
#include "tests/wire/xport_testkit.h"
#include "wire/zelsock.h"
#include "wire/zelxport_disp.h"

namespace zelxport_client_test {

namespace {

using xportkit::Bytes;

// ---------------------------------------------------------------------------
// What the fake operations and the connection loop share with a test.

struct Shared {
    std::atomic<int> connections{0};
    std::atomic<int> acks{0};
    std::atomic<bool> cancelled{false};
    std::vector<uint32_t> versions;      // levels offered, in order
    uint32_t only_level = 0;             // a version other than this is refused
    std::atomic<bool> drop_next{false};  // close instead of answering once
    int hits = 0;
    int rows = 0;
    KovCS login_rc = 0;
    Bytes payload;  // what a retrieval hands out, uncompressed
    size_t piece = 0;  // uncompressed, it goes out in pieces of this size (0: at once)
    int spoil_piece = -1;  // compressed, the piece of this number goes out as garbage
    KovCompressType stored_type = 0;
    Bytes stored;
    std::atomic<int> served{0};  // requests the connection loops read
    std::mutex mu;
};
Shared* g = nullptr;

KovDoc* NewHit(int n) {
    auto* doc = static_cast<KovDoc*>(std::calloc(1, sizeof(KovDoc)));
    doc->handle = static_cast<KovDocHandle*>(std::calloc(1, sizeof(KovDocHandle)));
    std::snprintf(doc->handle->doc_name, sizeof(doc->handle->doc_name), "%dFA", n % 100);
    std::strcpy(doc->table_name, "ABC1");
    return doc;
}

KovCS FakeDocQuery(KovServer* s, KovApplGroup*, const char*, KovDBSeg*, KovTextSearch*,
                   KovAnnSearch*, uint8_t, char, const char*, int32_t, int32_t* count, uint32_t,
                   KovCSRowCallback row) {
    int sent = 0;
    for (; sent < g->hits && !g->cancelled; ++sent) {
        KovDoc* doc = NewHit(sent);
        if (row(s->row_user_data, doc) != 0) {
            std::free(doc->handle);
            std::free(doc);
        }
    }
    if (count != nullptr) *count = sent;
    return 0;
}

KovCS FakeUserQuery(KovServer* s, const char*, const char*, KovAgid, KovFid, KovCid,
                    KovCSRowCallback row) {
    for (int i = 0; i < g->rows; ++i) {
        auto* user = static_cast<KovUser*>(std::calloc(1, sizeof(KovUser)));
        std::snprintf(user->userid, sizeof(user->userid), "USER%d", i);
        if (row(s->row_user_data, user) != 0) std::free(user);
    }
    return 0;
}

// Hands out the payload in the requested type, compressed here as a store
// would hold it.
KovCS FakeDocGet(KovServer* s, KovApplGroup*, KovAppl*, KovStorageNode*, KovDoc* doc, KovResHandle*,
                 char, char comp_type, char, int32_t, uint32_t, uint32_t, uint32_t,
                 KovCSDataCallback data) {
    if (comp_type == 'N' || comp_type == 'D') {
        // All at once, or in the storage layer's pieces.
        const size_t piece = g->piece != 0 ? g->piece : g->payload.size();
        for (size_t at = 0; at < g->payload.size() && !g->cancelled; at += piece) {
            const size_t n = std::min(piece, g->payload.size() - at);
            data(s->row_user_data, reinterpret_cast<char*>(g->payload.data() + at),
                 static_cast<uint32_t>(n));
        }
    } else {
        KovCompContext* pipe = nullptr;
        if (KovCOMP_CompressInit('N', comp_type, 0, 0, nullptr, &pipe) != 0) return 6;
        std::vector<unsigned char> out(32767);
        const unsigned char* in = g->payload.data();
        uint32_t left = static_cast<uint32_t>(g->payload.size());
        bool ended = false;
        int pieces = 0;
        for (;;) {
            uint32_t n = 0;
            const uint32_t take = left < 65536 ? left : 65536;
            const int st = KovCOMP_CompressData(pipe, in, take, out.data(), 32767, &n);
            if (st == KOVCOMP_OUTPUT_READY) {
                if (pieces++ == g->spoil_piece) std::memset(out.data(), 0xFF, n);
                data(s->row_user_data, reinterpret_cast<char*>(out.data()), n);
            } else if (st == KOVCOMP_MORE_INPUT && !ended) {
                in += take;
                left -= take;
                ended = take == 0;
            } else {
                break;
            }
        }
        KovCOMP_CompressTerm(pipe);
    }
    if (doc != nullptr && doc->handle != nullptr) doc->handle->annot = 'Y';
    return 0;
}

KovCS FakeSMStore(KovServer* s, KovApplGroup*, KovStorageNode*, KovStorageNode*, KovSMLocationFlags,
                  const char*, char in_type, char, KovDateType, uint32_t* stored,
                  KovCSGetDataFunc data) {
    g->stored_type = in_type;
    g->stored.clear();
    for (;;) {
        char* piece = nullptr;
        uint32_t length = 0;
        if (data(s->row_user_data, &piece, &length) != 1) return 6;
        if (piece == nullptr) break;
        g->stored.insert(g->stored.end(), piece, piece + length);
        std::free(piece);
    }
    *stored = static_cast<uint32_t>(g->stored.size());
    return 0;
}

KovCS FakeLogin(KovServer* s, const char* userid, const char*, KovUser* row, char**) {
    if (g->login_rc == 0 || g->login_rc == 12) {
        xportkit::GrantLogon(s, userid, row);
        row->time_out = 900;
    }
    return g->login_rc;
}

KovCS FakeSupport(KovServer* s) {
    s->server_support = 0x620;
    return 0;
}

KovServer* FakeCancel(KovServer* s) {
    return s;
}

KovXportOps FakeOps() {
    KovXportOps ops{};
    ops.doc_query = FakeDocQuery;
    ops.user_query = FakeUserQuery;
    ops.doc_get = FakeDocGet;
    ops.sm_store = FakeSMStore;
    ops.server_login = FakeLogin;
    ops.server_support = FakeSupport;
    ops.cancel = FakeCancel;
    return ops;
}

// ---------------------------------------------------------------------------
// The connection loop of the test server.

struct Loop {
    KovServer* record;
};

// Reads the client's next request while partial responses wait for it: an
// acknowledgement lets them go on, a cancel stops them.
int AckWait(void* data) {
    KovServer* record = static_cast<Loop*>(data)->record;
    KovXPortRequest next{};
    const int rc = KovXPORTP_ServerRequestGetCont2(KovXPORTP_ServerObject(record), &next, 1);
    const KovXPortFunc func = next.func;
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &next);
    if (rc != 0) return 1;
    if (func == XPORT_ACK) {
        ++g->acks;
        return 0;
    }
    if (func == XPORT_CANCEL) g->cancelled = true;
    return 1;
}

// Serves the connection on `fd` until it ends; `read_ahead` lets its reads
// take whatever has arrived, as the server's own connections do, and its
// first request is read under `first_id`.
void ServeConnection(int fd, bool read_ahead = false, uint32_t first_id = 1) {
    auto* record = static_cast<KovServer*>(std::calloc(1, sizeof(KovServer)));
    Loop loop{record};
    if (KovXPORT_ServerInit(record, first_id, fd) != 0) {
        close(fd);
        std::free(record);
        return;
    }
    KovXPORTP_ServerReadAhead(record, read_ahead ? 1 : 0);
    int graceful = 1;
    for (;;) {
        if (KovXPORT_ServerRequestGet(record) != 0) break;
        ++g->served;
        KovXportPri* pri = KovXPORTP_ServerObject(record);
        if (g->drop_next.exchange(false)) {
            // Gone at once: a graceful close would wait for the client.
            KovXPORT_RequestFree(record);
            graceful = 0;
            break;
        }
        // The connection loop takes the capability words from the header.
        if (KovServer* header = pri->request.server) {
            record->conn.flags1 = header->conn.flags1 | kKovCF1NoRecompress;
            record->conn.flags2 = header->conn.flags2;
        }
        int end = 0;
        g->cancelled = false;
        if (pri->request.func == XPORT_VERSION) {
            std::lock_guard<std::mutex> lock(g->mu);
            g->versions.push_back(pri->request.body.u1);
        }
        if (pri->request.func == XPORT_VERSION && g->only_level != 0 &&
            pri->request.body.u1 != g->only_level) {
            KovXPORTP_InitResponse(&pri->response);
            pri->response.rc = 16;
            end = 1;
        } else {
            KovXPORT_ServerRequestProcess(record, &loop, 0, AckWait, nullptr,
                                          xportkit::SendResponse<Loop>, &end);
        }
        if (g->cancelled) KovXPORT_SetCancelResponse(record);
        KovXPORT_ServerResponseFlags(record, end != 0 ? kKovXPortRespClose : 0);
        const int sent = KovXPORT_ServerResponseSend(record);
        KovXPORT_RequestFree(record);
        ZelXDR_Free(KovXPORTP_XDRResponseProc, &pri->response);
        if (sent != 0 || end != 0) break;
    }
    KovXPORT_ServerClientDisconnect(record, graceful);
    KovXPORT_ServerTerm(record);
    if (record->sec_id != nullptr) {
        ZelXDR_Free(ZelXDR_KovSecId, record->sec_id);
        std::free(record->sec_id);
    }
    std::free(record->system);
    std::free(record);
}

// ---------------------------------------------------------------------------

class Client : public ::testing::Test {
  protected:
    // How long a test may take before the watchdog ends the program.
    virtual std::chrono::seconds TimeLimit() const { return std::chrono::seconds(30); }

    void SetUp() override {
        g = &shared_;
        ops_ = FakeOps();
        KovXPORT_SetServerOps(&ops_);
        uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(xportkit::ListenLoopback(&listener_, &port));
        server_ = std::thread([this] { Accept(); });
        watchdog_ = std::thread([this, limit = TimeLimit()] {
            std::unique_lock<std::mutex> lock(watch_mu_);
            if (!watch_cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "test exceeded its time\n");
                std::abort();
            }
        });

        conn_ = static_cast<KovServer*>(std::calloc(1, sizeof(KovServer)));
        conn_->conn.kind = kKovConnTcpIp;
        std::strcpy(conn_->conn.host, "127.0.0.1");
        conn_->conn.port = port;
        conn_->conn.flags1 = kKovCF1AllLevels;  // level 8400 accepted
        conn_->conn.flags2 = kKovCF2AllLevels;
    }

    void TearDown() override {
        KovXPORT_ClientClose(conn_);
        stop_ = true;
        server_.join();
        for (std::thread& t : workers_) t.join();
        close(listener_);
        if (conn_->sec_id != nullptr) {
            ZelXDR_Free(ZelXDR_KovSecId, conn_->sec_id);
            std::free(conn_->sec_id);
        }
        std::free(conn_->system);
        std::free(conn_);
        KovXPORT_SetServerOps(nullptr);
        {
            std::lock_guard<std::mutex> lock(watch_mu_);
            done_ = true;
        }
        watch_cv_.notify_one();
        watchdog_.join();
        g = nullptr;
    }

    void Accept() {
        while (!stop_) {
            const int fd = xportkit::AcceptWithin50ms(listener_);
            if (fd < 0) continue;
            ++shared_.connections;
            workers_.emplace_back([fd] { ServeConnection(fd); });
        }
    }

    bool Open() const { return KovXPORTP_ClientStream(conn_) != nullptr; }

    Shared shared_;
    KovXportOps ops_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread server_;
    std::vector<std::thread> workers_;
    std::thread watchdog_;
    std::mutex watch_mu_;
    std::condition_variable watch_cv_;
    bool done_ = false;
    KovServer* conn_ = nullptr;
};

// ---------------------------------------------------------------------------
// Level negotiation as the request layer runs it: offer from the top, step
// down on 16, and take the capability bits of the accepted level.

struct LevelRow {
    uint32_t level;
    KovConnectFlags1 word1;
    KovConnectFlags2 word2;
};
constexpr LevelRow kLevels[] = {
    {8400, 0x50100000, 0x027D0345}, {7128, 0x50100000, 0x007D0345}, {7125, 0x50100000, 0x003D0345},
    {7123, 0x50100000, 0x001D0345}, {7122, 0x50100000, 0x000D0345}, {7112, 0x50100000, 0x00050345},
    {7110, 0x50100000, 0x00010345}, {7100, 0x50100000, 0x00000345}, {2219, 0x50100000, 0x00000145},
    {2210, 0x50100000, 0x00000045},
};

int Negotiate(KovServer* server) {
    const KovConnectFlags1 saved1 = server->conn.flags1 & ~kKovCF1AllLevels;
    const KovConnectFlags2 saved2 = server->conn.flags2 & ~kKovCF2AllLevels;
    server->conn.flags1 = 0;
    server->conn.flags2 = 0;
    int rc = 16;
    for (const LevelRow& row : kLevels) {
        rc = KovXPORT_ClientVersion(server, row.level);
        if (rc == 0) {
            server->conn.flags1 = saved1 | row.word1;
            server->conn.flags2 = saved2 | row.word2;
            return 0;
        }
        if (rc != 16) break;
    }
    server->conn.flags1 = saved1;
    server->conn.flags2 = saved2;
    return rc;
}

TEST_F(Client, NegotiationStepsDownToTheServersLevel) {
    shared_.only_level = 7100;
    EXPECT_EQ(Negotiate(conn_), 0);
    EXPECT_EQ(shared_.versions,
              (std::vector<uint32_t>{8400, 7128, 7125, 7123, 7122, 7112, 7110, 7100}));
    EXPECT_EQ(conn_->conn.flags1, 0x50100000u);
    EXPECT_EQ(conn_->conn.flags2, 0x345u);
    // Every refusal closed the connection; the accepted one stays open.
    EXPECT_EQ(shared_.connections.load(), 8);
    EXPECT_TRUE(Open());
    // Requests go out in the older forms the level allows.
    EXPECT_EQ(KovXPORTP_ClientFallback(162, conn_->conn.flags1, conn_->conn.flags2, {}), 112);
    EXPECT_EQ(KovXPORT_ClientServerSupport(conn_), 0);
    EXPECT_EQ(conn_->server_support, 0x620u);
}

TEST(ClientFallback, OlderCodesByLevel) {
    struct Case {
        KovXPortFunc func;
        KovConnectFlags1 f1;
        KovConnectFlags2 f2;
        KovXPortFunc sent;
    };
    const KovConnectFlags1 all1 = kKovCF1AllLevels;
    const Case cases[] = {
        {162, all1, 0x027D0345, 162},    {162, all1, 0x0005, 112},  // 22014 without 7128
        {162, kKovCF1Level2114, 0, 100}, {162, 0, 0, 59},
        {165, all1, 0x00050345, 101},    {165, all1, 0x001D0345, 158},
        {171, all1, 0x003D0345, 9},      {163, all1, 0x00010345, 31},
        {163, all1, 0x00050345, 152},    {121, all1, 0x45, 19},
        {92, all1, 0x000D0345, 97},      {155, all1, 0x000D0345, 93},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        EXPECT_EQ(KovXPORTP_ClientFallback(c.func, c.f1, c.f2, {}), c.sent);
    }
    // A delete of three documents cannot go to a server without 7125.
    KovXPortBody body{};
    body.doc_count = 3;
    EXPECT_EQ(KovXPORTP_ClientFallback(159, all1, 0x001D0345, body), -1);
    body.doc_count = 1;
    EXPECT_EQ(KovXPORTP_ClientFallback(159, all1, 0x001D0345, body), 55);
}

// ---------------------------------------------------------------------------
// Streams of hits and rows, acknowledgements, cancel, busy.

struct Collect {
    KovServer* conn = nullptr;
    int hits = 0;
    int cancel_at = -1;
    int busy_rc = -1;
};
Collect* g_collect = nullptr;

int OnHit(void*, void*) {
    Collect* c = g_collect;
    ++c->hits;
    if (c->hits == 1) c->busy_rc = KovXPORT_ClientRequest(c->conn, 109, nullptr);
    if (c->hits == c->cancel_at) {
        // Another thread cancels while the rest of the hits are on the wire.
        std::thread canceller([conn = c->conn] {
            std::atomic_ref<KovConnectFlags1>(conn->conn.flags1).fetch_or(kKovCF1Cancelled);
            KovXPORT_ClientCancel(conn);
        });
        canceller.join();
    }
    return 1;  // the call frees the hit
}

int OnRow(void*, void*) {
    ++g_collect->hits;
    return 1;
}

TEST_F(Client, HitsAreAcknowledgedEveryTwentyFive) {
    KovApplGroup group{};
    Collect collect;
    collect.conn = conn_;
    g_collect = &collect;
    shared_.hits = 60;
    int32_t count = -1;
    EXPECT_EQ(KovXPORT_ClientDocQuery(conn_, &group, "WHERE 1 = 1", 0, &count, OnHit), 0);
    EXPECT_EQ(collect.hits, 60);
    EXPECT_EQ(count, 60);
    EXPECT_EQ(shared_.acks.load(), 2);
    // A second request while the exchange ran was refused at once.
    EXPECT_EQ(collect.busy_rc, kKovCSBusy);

    // Rows of an ordinary query carry an interval of 0: nothing is sent back.
    shared_.acks = 0;
    shared_.rows = 10;
    collect.hits = 0;
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.cb.row = OnRow;
    EXPECT_EQ(KovXPORT_ClientRequest(conn_, 9, &args), 0);
    EXPECT_EQ(collect.hits, 10);
    EXPECT_EQ(shared_.acks.load(), 0);
    EXPECT_EQ(shared_.connections.load(), 1);
    g_collect = nullptr;
}

TEST_F(Client, CancelFromAnotherThreadEndsWithOne) {
    KovApplGroup group{};
    Collect collect;
    collect.conn = conn_;
    collect.cancel_at = 3;
    g_collect = &collect;
    shared_.hits = 60;
    EXPECT_EQ(KovXPORT_ClientDocQuery(conn_, &group, "WHERE 1 = 1", 0, nullptr, OnHit), 1);
    EXPECT_EQ(collect.hits, 3);
    EXPECT_EQ(conn_->conn.flags1 & kKovCF1CancelInProgress, 0u);

    // The cancel is cleared; the next exchange on the same connection works.
    conn_->conn.flags1 &= ~kKovCF1Cancelled;
    collect.hits = 0;
    collect.cancel_at = -1;
    shared_.hits = 5;
    EXPECT_EQ(KovXPORT_ClientDocQuery(conn_, &group, "WHERE 1 = 1", 0, nullptr, OnHit), 0);
    EXPECT_EQ(collect.hits, 5);
    EXPECT_EQ(shared_.connections.load(), 1);
    g_collect = nullptr;
}

// ---------------------------------------------------------------------------
// Retrieval and upload.

Bytes* g_received = nullptr;

int OnData(void*, char* bytes, uint32_t length) {
    if (bytes != nullptr) g_received->insert(g_received->end(), bytes, bytes + length);
    return 1;
}

// Retrieves the test document "1FAAA", stored as `type` and asked as it is
// stored, its data handed to `on_data`: the call's result. The handle's
// annotation flag goes to `annot` when one is given.
int GetDoc(KovServer* conn, char type, int (*on_data)(void*, char*, uint32_t),
           char* annot = nullptr) {
    KovApplGroup group{};
    KovDocHandle handle{};
    std::strcpy(handle.doc_name, "1FAAA");
    handle.comp_type = type;
    KovDoc doc{};
    doc.handle = &handle;
    const int rc = KovXPORT_ClientDocGet(conn, &group, &doc, type, on_data);
    if (annot != nullptr) *annot = handle.annot;
    return rc;
}

TEST_F(Client, OneMegabyteRetrievalArrivesExactInEveryType) {
    shared_.payload.resize(1 << 20);
    uint32_t seed = 12345;
    for (size_t i = 0; i < shared_.payload.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Compressible, but not trivially.
        shared_.payload[i] = static_cast<unsigned char>("abcdefgh"[(seed >> 16) & 7]);
    }
    for (char type : {'N', 'D', 'O', 'F', 'L', '3', '4', '5', 'Z'}) {
        SCOPED_TRACE(type);
        Bytes received;
        g_received = &received;
        char annot = 0;
        EXPECT_EQ(GetDoc(conn_, type, OnData, &annot), 0);
        EXPECT_TRUE(received == shared_.payload) << received.size();
        EXPECT_EQ(annot, 'Y');  // from the final response
    }
    g_received = nullptr;
}

// What the data callback saw of the acknowledgements: each second chunk
// is handed on only once the server holds the acknowledgement that answers
// it (the client sends it as soon as the chunk's length is known), and a
// cancel may come from the callback of any chunk.
struct Chunks {
    KovServer* conn = nullptr;
    int seen = 0;
    int acked_in_time = 0;  // second chunks whose acknowledgement had arrived
    int cancel_at = -1;     // the chunk whose callback cancels
    size_t bytes = 0;
};
Chunks* g_chunks = nullptr;

int OnChunk(void*, char* bytes, uint32_t length) {
    Chunks* c = g_chunks;
    if (bytes == nullptr) return 1;
    c->bytes += length;
    ++c->seen;
    if (c->seen % 2 == 0) {
        // The server reads the acknowledgement before its next chunk: it
        // comes while this callback still holds the client, or never.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (g->acks.load() < c->seen / 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (g->acks.load() >= c->seen / 2) ++c->acked_in_time;
    }
    if (c->seen == c->cancel_at) {
        std::thread canceller([conn = c->conn] {
            std::atomic_ref<KovConnectFlags1>(conn->conn.flags1).fetch_or(kKovCF1Cancelled);
            KovXPORT_ClientCancel(conn);
        });
        canceller.join();
    }
    return 1;
}

// `n` pseudo-random bytes: they do not deflate.
Bytes Pattern(size_t n) {
    Bytes b(n);
    uint32_t seed = 777;
    for (unsigned char& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<unsigned char>(seed >> 16);
    }
    return b;
}

TEST_F(Client, EachSecondChunkIsAcknowledgedBeforeItIsHandedOn) {
    // 1 MiB in the storage layer's pieces: eight whole chunks of 131,068
    // bytes and a short ninth.
    shared_.payload = Pattern(1 << 20);
    shared_.piece = 131068;
    for (char type : {'N', 'D'}) {
        SCOPED_TRACE(type);
        shared_.acks = 0;
        Chunks chunks;
        chunks.conn = conn_;
        g_chunks = &chunks;
        char annot = 0;
        EXPECT_EQ(GetDoc(conn_, type, OnChunk, &annot), 0);
        EXPECT_EQ(chunks.seen, 9);
        EXPECT_EQ(chunks.bytes, size_t{1} << 20);
        EXPECT_EQ(chunks.acked_in_time, 4);
        // One acknowledgement per two chunks, as before: none for the ninth.
        EXPECT_EQ(shared_.acks.load(), 4);
        EXPECT_EQ(annot, 'Y');
    }
    // The exchanges went on under the acknowledgements' ids: the same
    // connection serves the next request.
    Bytes received;
    g_received = &received;
    EXPECT_EQ(GetDoc(conn_, 'O', OnData), 0);
    EXPECT_TRUE(received == shared_.payload);
    EXPECT_EQ(shared_.connections.load(), 1);
    g_received = nullptr;
    g_chunks = nullptr;
}

TEST_F(Client, ACancelDuringAnAcknowledgedChunkStopsTheServerAndKeepsTheStream) {
    // Cancels from the callback of a second chunk (its acknowledgement
    // already out), of a first chunk and of the last chunk of an interval.
    shared_.payload = Pattern(1 << 20);
    shared_.piece = 131068;
    for (int cancel_at : {2, 3, 4}) {
        SCOPED_TRACE(cancel_at);
        shared_.acks = 0;
        Chunks chunks;
        chunks.conn = conn_;
        chunks.cancel_at = cancel_at;
        g_chunks = &chunks;
        EXPECT_EQ(GetDoc(conn_, 'D', OnChunk), 1);
        EXPECT_EQ(chunks.seen, cancel_at);  // nothing handed on after the cancel
        EXPECT_EQ(conn_->conn.flags1 & kKovCF1CancelInProgress, 0u);
        // The server stopped: it took at most the acknowledgement that was
        // out when the cancel came, and read the cancel.
        EXPECT_LE(shared_.acks.load(), (cancel_at + 1) / 2);

        // Nothing of the cancelled retrieval is left in the stream: the
        // next one on the same connection arrives whole.
        conn_->conn.flags1 &= ~kKovCF1Cancelled;
        Bytes received;
        g_received = &received;
        EXPECT_EQ(GetDoc(conn_, 'D', OnData), 0);
        EXPECT_TRUE(received == shared_.payload) << received.size();
        g_received = nullptr;
    }
    EXPECT_EQ(shared_.connections.load(), 1);
    g_chunks = nullptr;
}

TEST_F(Client, DataThatDoesNotExpandMidStreamEndsTheConnection) {
    // The second piece (the one an acknowledgement falls due on) and a
    // later one are garbage: the call fails, and since the server still
    // sends the rest, the next request goes out on a new connection and
    // gets its own answer.
    shared_.payload = Pattern(1 << 20);
    int connections = 1;
    for (int spoil : {1, 4}) {
        SCOPED_TRACE(spoil);
        shared_.spoil_piece = spoil;
        Bytes received;
        g_received = &received;
        EXPECT_NE(GetDoc(conn_, 'O', OnData), 0);
        EXPECT_FALSE(Open());

        shared_.spoil_piece = -1;
        received.clear();
        EXPECT_EQ(GetDoc(conn_, 'O', OnData), 0);
        EXPECT_TRUE(received == shared_.payload) << received.size();
        EXPECT_EQ(shared_.connections.load(), ++connections);
        g_received = nullptr;
    }
}

struct Upload {
    Bytes data;
    bool given = false;
};
Upload* g_upload = nullptr;
// The group of the stores: the server refuses a store that names none.
KovApplGroup g_store_group{};

int GiveData(void*, char** data, uint32_t* length) {
    if (g_upload->given) {
        *data = nullptr;
        *length = 0;
        return 0;
    }
    g_upload->given = true;
    *data = static_cast<char*>(std::malloc(g_upload->data.size()));
    std::memcpy(*data, g_upload->data.data(), g_upload->data.size());
    *length = static_cast<uint32_t>(g_upload->data.size());
    return 1;  // the call frees it
}

Bytes Inflate(const Bytes& in) {
    KovCompContext* pipe = nullptr;
    EXPECT_EQ(KovCOMP_CompressInit('O', 'N', 0, 0, nullptr, &pipe), 0);
    Bytes out;
    std::vector<unsigned char> buffer(32767);
    bool fed = false;
    for (;;) {
        uint32_t n = 0;
        const int st = KovCOMP_CompressData(pipe, fed ? nullptr : in.data(),
                                            fed ? 0 : static_cast<uint32_t>(in.size()),
                                            buffer.data(), 32767, &n);
        if (st == KOVCOMP_OUTPUT_READY) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        } else if (st == KOVCOMP_MORE_INPUT && !fed) {
            fed = true;
        } else {
            break;
        }
    }
    KovCOMP_CompressTerm(pipe);
    return out;
}

TEST_F(Client, SmallUploadsTravelPlainLargerOnesCompressed) {
    struct Case {
        size_t size;
        char type;
    };
    for (const Case& c : {Case{150, 'N'}, Case{300, 'O'}}) {
        SCOPED_TRACE(c.size);
        Upload upload;
        upload.data.resize(c.size);
        for (size_t i = 0; i < c.size; ++i) upload.data[i] = static_cast<unsigned char>(i % 7);
        g_upload = &upload;
        int32_t stored = -1;
        EXPECT_EQ(KovXPORT_ClientSMStore(conn_, &g_store_group, "OBJ", 'N', GiveData, &stored), 0);
        EXPECT_EQ(shared_.stored_type, c.type);
        EXPECT_EQ(stored, static_cast<int32_t>(shared_.stored.size()));
        const Bytes got = c.type == 'N' ? shared_.stored : Inflate(shared_.stored);
        EXPECT_TRUE(got == upload.data);
    }
    g_upload = nullptr;
}

// An upload switches the small-segment delay off for its pieces and leaves
// it off for the next upload; any other request switches it on again first.
TEST_F(Client, AnUploadLeavesNoDelayOnUntilAnotherRequest) {
    auto no_delay = [&] {
        void* handle = KovXPORTP_ClientStream(conn_)->record->handle;
        int fd = -1;
        KovCOM_Info(&handle, &fd, nullptr, 1);
        int on = -1;
        socklen_t length = sizeof on;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
        return on;
    };
    Upload upload;
    upload.data.assign(100, 'x');
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        upload.given = false;
        g_upload = &upload;
        int32_t stored = -1;
        ASSERT_EQ(KovXPORT_ClientSMStore(conn_, &g_store_group, "OBJ", 'N', GiveData, &stored), 0);
        EXPECT_NE(no_delay(), 0);
    }
    g_upload = nullptr;

    shared_.payload.assign(10, 'y');
    Bytes received;
    g_received = &received;
    ASSERT_EQ(GetDoc(conn_, 'N', OnData), 0);
    g_received = nullptr;
    EXPECT_TRUE(received == shared_.payload);
    EXPECT_EQ(no_delay(), 0);
}

// ---------------------------------------------------------------------------
// The sends of an upload.

// Every send of the client's transport, as it went out.
std::vector<Bytes>* g_sends = nullptr;

int32_t RecordSend(void* handle, const void* bytes, int32_t length) {
    const int32_t n = KovCOM_Send(handle, bytes, length);
    if (n > 0) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        g_sends->emplace_back(p, p + n);
    }
    return n;
}

// Records the sends of the open connection's transport from now on.
void RecordSends(KovServer* conn, std::vector<Bytes>* sends) {
    g_sends = sends;
    KovXPORTP_ClientStream(conn)->record->funcs.Send = RecordSend;
}

Bytes Patterned(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 7) % 251);
    return bytes;
}

// Stores `data` (none when empty) through the connection; its result.
int Store(KovServer* conn, const Bytes& data, int32_t* stored) {
    Upload upload;
    upload.data = data;
    g_upload = &upload;
    const int rc = KovXPORT_ClientSMStore(conn, &g_store_group, "OBJ", 'N',
                                          data.empty() ? nullptr : GiveData, stored);
    g_upload = nullptr;
    return rc;
}

// An upload's request leaves with its data: a small one in a single send,
// plain or deflated, and a request without data right behind it is served
// as ever. A large one arrives whole.
TEST_F(Client, AnUploadsRequestLeavesWithItsDataInOneSend) {
    ASSERT_EQ(KovXPORT_ClientServerSupport(conn_), 0);
    std::vector<Bytes> sends;
    RecordSends(conn_, &sends);
    const struct {
        size_t size;
        char type;
        size_t sends;  // 0: more than one
    } cases[] = {
        {0, 'O', 1}, {1, 'N', 1}, {150, 'N', 1}, {1024, 'O', 1}, {300000, 'O', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes data = c.sends != 0 ? Patterned(c.size) : Pattern(c.size);
        sends.clear();
        int32_t stored = -1;
        ASSERT_EQ(Store(conn_, data, &stored), 0);
        if (c.sends != 0) {
            EXPECT_EQ(sends.size(), c.sends);
        } else {
            EXPECT_GT(sends.size(), 1u);
        }
        EXPECT_EQ(shared_.stored_type, c.type);
        EXPECT_EQ(stored, static_cast<int32_t>(shared_.stored.size()));
        const Bytes got = c.type == 'N' ? shared_.stored : Inflate(shared_.stored);
        EXPECT_TRUE(got == data);

        sends.clear();
        EXPECT_EQ(KovXPORT_ClientServerSupport(conn_), 0);
        EXPECT_EQ(sends.size(), 1u);
        EXPECT_EQ(conn_->server_support, 0x620u);
        conn_->server_support = 0;
    }
    g_sends = nullptr;
    EXPECT_EQ(shared_.connections.load(), 1);
}

// What the client sends for an upload and a request without data behind
// it reaches a reader that takes what has arrived (and one that does not)
// whole, and cut anywhere, even inside a fragment's header. A connection
// for every cut makes the test long under the sanitizers on a busy machine,
// so its suite has a time of its own.
class ClientCuts : public Client {
  protected:
    std::chrono::seconds TimeLimit() const override { return std::chrono::seconds(180); }
};

TEST_F(ClientCuts, AnUploadAndTheRequestBehindItArriveWhereverTheyAreCut) {
    ASSERT_EQ(KovXPORT_ClientServerSupport(conn_), 0);
    std::vector<Bytes> sends;
    RecordSends(conn_, &sends);
    const Bytes data = Patterned(150);
    int32_t stored = -1;
    ASSERT_EQ(Store(conn_, data, &stored), 0);
    ASSERT_EQ(KovXPORT_ClientServerSupport(conn_), 0);
    g_sends = nullptr;
    ASSERT_EQ(sends.size(), 2u);
    Bytes wire = sends[0];
    wire.insert(wire.end(), sends[1].begin(), sends[1].end());
    // The upload goes plain: its first fragment begins with its id.
    const uint32_t first_id = ZelXDR_GetU32(wire.data());

    for (bool read_ahead : {true, false}) {
        for (size_t cut = 1; cut <= wire.size(); ++cut) {
            SCOPED_TRACE(std::string(read_ahead ? "read ahead" : "whole messages") + ", cut at " +
                         std::to_string(cut));
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            shared_.served = 0;
            shared_.stored.clear();
            std::thread server(ServeConnection, fds[0], read_ahead, first_id);
            // The rest once the server has taken in the first part, or
            // after a while where it needs no more of it yet.
            ASSERT_EQ(write(fds[1], wire.data(), cut), static_cast<ssize_t>(cut));
            for (int i = 0; i < 200; ++i) {
                int queued = 0;
                if (ioctl(fds[0], FIONREAD, &queued) != 0 || queued == 0) break;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            const size_t rest = wire.size() - cut;
            ASSERT_EQ(write(fds[1], wire.data() + cut, rest), static_cast<ssize_t>(rest));
            shutdown(fds[1], SHUT_WR);
            server.join();
            close(fds[1]);
            EXPECT_EQ(shared_.served.load(), 2);
            EXPECT_TRUE(shared_.stored == data);
            if (HasFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------
// Logon and closing.

TEST_F(Client, LogonAnsweredTwelveKeepsTheConnectionThirteenClosesIt) {
    shared_.login_rc = 12;
    KovUser user{};
    EXPECT_EQ(KovXPORT_ClientLogon(conn_, "ADMIN", "secret", &user, nullptr), 12);
    EXPECT_STREQ(user.userid, "ADMIN");
    ASSERT_NE(conn_->sec_id, nullptr);
    EXPECT_EQ(conn_->sec_id->user, 7);
    EXPECT_EQ(conn_->sec_id->time_out, 900);
    ASSERT_NE(conn_->system, nullptr);
    EXPECT_EQ(conn_->system->passwd_exp, 30);
    EXPECT_TRUE(Open());

    shared_.login_rc = 13;
    EXPECT_EQ(KovXPORT_ClientLogon(conn_, "ADMIN", "wrong", &user, nullptr), 13);
    EXPECT_FALSE(Open());
}

TEST_F(Client, UndecodableResponseClosesEvenAConnectionOpenedEarlier) {
    EXPECT_EQ(KovXPORT_ClientServerSupport(conn_), 0);
    EXPECT_TRUE(Open());
    shared_.drop_next = true;  // the server goes away without answering
    EXPECT_EQ(KovXPORT_ClientServerSupport(conn_), kKovCSNoConnection);
    EXPECT_FALSE(Open());
    // The next exchange reconnects instead of failing on the dead stream.
    EXPECT_EQ(KovXPORT_ClientServerSupport(conn_), 0);
    EXPECT_EQ(shared_.connections.load(), 2);
}

TEST_F(Client, ConnectFailureLeavesTheConnectionClosed) {
    conn_->conn.port = 1;  // nothing listens there
    EXPECT_EQ(KovXPORT_ClientServerSupport(conn_), kKovCSNoConnection);
    EXPECT_FALSE(Open());
    EXPECT_EQ(KovXPORTP_ClientMutex(conn_), nullptr);
}

}  // namespace
}  // namespace zelxport_client_test
