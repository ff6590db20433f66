// Bulk requests over the in-process server loop, in thread mode. A bulk
// retrieval or search sends its documents in pieces after the request;
// its worker reads them from the client while the connection waits for the
// worker's acknowledgement, then answers the client itself. A bulk print's
// worker lets go of the client once it has the pieces; the connection
// answers with the acknowledgement's result while the print goes on.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "server/zelcs_core.h"
#include "server/zelsrvr_cancel.h"
#include "server/zelsrvr_loop.h"
#include "tests/server/loop_testkit.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxport_cancel.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace {

using loopkit::Descriptors;
using loopkit::Eventually;
using loopkit::FreePort;
using loopkit::Threads;

// ---------------------------------------------------------------------------
// The fake request layer: bulk operations that read every piece, then
// stream documents (retrieval), results (search) or print until released.

constexpr std::uint32_t kDataPerDoc = 100;

struct Seen {
    std::atomic<int> pieces{0};     // documents the last operation read
    std::atomic<int> send{0};       // documents (or results) to send back
    std::atomic<bool> slow{false};  // 1 ms between documents
    std::atomic<int> running{0};
    std::atomic<int> cancelled{0};
    std::atomic<bool> release{false};  // a print may end
    std::atomic<int> printed{0};
    std::atomic<bool> names_ok{true};  // the pieces came in order
};
Seen* g_seen = nullptr;

KovCS FakeLogin(KovServer* s, const char* userid, const char*, KovUser* row, char**) {
    loopkit::GrantUser7(s, userid, row);
    return 0;
}

KovCS FakeSupport(KovServer* s) {
    s->server_support = 0x228;
    return 0;
}

void FreeGroup(KovApplGroup* g) {
    if (g == nullptr) return;
    ZelXDR_Free(ZelXDR_KovApplGroup, g);
    std::free(g);
}

// Reads pieces through `next` until the last; 0, or 1 when a piece could
// not be read. Checks that document i is named "<i>FA".
template <typename Next>
int ReadPieces(Next next) {
    KovApplGroup* group = nullptr;
    int docs = 0;
    int rc = 0;
    g_seen->pieces = 0;
    for (;;) {
        KovApplGroup* g = nullptr;
        KovDoc* d = nullptr;
        if (next(&g, &d) != 0) {
            rc = 1;
            break;
        }
        if (g != nullptr) {
            FreeGroup(group);
            group = g;
        }
        if (d == nullptr) break;
        char name[32];
        std::snprintf(name, sizeof name, "%dFA", docs % 1000);
        if (d->handle == nullptr || std::strcmp(d->handle->doc_name, name) != 0) {
            g_seen->names_ok = false;
        }
        KovCS_DocFree(group, d);
        ++docs;
        ++g_seen->pieces;  // counted before the last piece is acknowledged
    }
    FreeGroup(group);
    return rc;
}

KovCS FakeBulkProcess(KovServer* s, std::int32_t, std::int32_t, char, KovCSBulkDocFunc next_doc,
                      KovCSBulkHandleFunc handle, KovCSBulkCompFunc, KovCSDataCallback data) {
    ++g_seen->running;
    void* cb = s->row_user_data;
    KovCS rc = ReadPieces([&](KovApplGroup** g, KovDoc** d) {
        std::uint32_t value = 0;
        return next_doc(cb, g, d, &value);
    });
    char bytes[kDataPerDoc];
    std::memset(bytes, 'x', sizeof bytes);
    for (int i = 0; rc == 0 && i < g_seen->send.load(); ++i) {
        if (KovCS_IsCancelled(s)) {
            ++g_seen->cancelled;
            rc = 1;
            break;
        }
        handle(cb, static_cast<std::uint32_t>(i) * kDataPerDoc, kDataPerDoc, 'N',
               static_cast<std::uint32_t>(i));
        data(cb, bytes, kDataPerDoc);
        if (g_seen->slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --g_seen->running;
    return rc;
}

KovCS FakeBulkSearch(KovServer* s, KovTextSearch*, KovCSBulkSearchDocFunc next_doc,
                     KovCSBulkFoundFunc found) {
    ++g_seen->running;
    void* cb = s->row_user_data;
    const KovCS rc = ReadPieces([&](KovApplGroup** g, KovDoc** d) {
        KovAppl* appl = nullptr;
        std::uint32_t value = 0;
        return next_doc(cb, g, &appl, d, &value);
    });
    for (int i = 0; rc == 0 && i < g_seen->send.load(); ++i) {
        found(cb, static_cast<std::uint32_t>(i), 1);
    }
    --g_seen->running;
    return rc;
}

KovCS FakeBulkPrint(KovServer* s, KovPrinter*, const char*, const char*, std::int32_t,
                    KovCSBulkPrintDocFunc next_doc) {
    ++g_seen->running;
    void* cb = s->row_user_data;
    const KovCS rc = ReadPieces([&](KovApplGroup** g, KovDoc** d) {
        KovAppl* appl = nullptr;
        return next_doc(cb, g, &appl, d);
    });
    // The client has its answer long before the print ends.
    for (int i = 0; i < 500 && !g_seen->release; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (rc == 0) ++g_seen->printed;
    --g_seen->running;
    return 8;  // never reaches the client
}

// ---------------------------------------------------------------------------
// The client side: the documents a bulk request names and what comes back.

struct Client {
    KovServer* conn = nullptr;
    KovApplGroup group{};
    std::vector<KovDocHandle> handles;
    std::vector<KovDoc> docs;
    std::size_t next = 0;
    int starts = 0;  // documents begun (retrieval) or results (search)
    std::uint64_t bytes = 0;
    int cancel_at = -1;  // cancel from another thread at this document
};
thread_local Client* t_client = nullptr;

void Prepare(Client* c, int count) {
    c->handles.assign(static_cast<std::size_t>(count), KovDocHandle{});
    c->docs.assign(static_cast<std::size_t>(count), KovDoc{});
    for (int i = 0; i < count; ++i) {
        auto& h = c->handles[static_cast<std::size_t>(i)];
        std::snprintf(h.doc_name, sizeof h.doc_name, "%dFA", i % 1000);
        auto& d = c->docs[static_cast<std::size_t>(i)];
        std::strcpy(d.table_name, "ABC1");
        d.handle = &h;
    }
    c->next = 0;
    c->starts = 0;
    c->bytes = 0;
}

// The next document of the request, the group with the first.
void NextOf(KovApplGroup** group, KovDoc** doc) {
    Client* c = t_client;
    *group = c->next == 0 ? &c->group : nullptr;
    *doc = c->next < c->docs.size() ? &c->docs[c->next++] : nullptr;
}

int NextDoc(void*, KovApplGroup** group, KovDoc** doc, std::uint32_t* value) {
    *value = 0;
    NextOf(group, doc);
    return 0;
}
int NextPrintDoc(void*, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
    *appl = nullptr;
    NextOf(group, doc);
    return 0;
}
int NextSearchDoc(void*, KovApplGroup** group, KovAppl** appl, KovDoc** doc, std::uint32_t* value) {
    *appl = nullptr;
    *value = 0;
    NextOf(group, doc);
    return 0;
}

int OnDocStart(void*, std::uint32_t, std::uint32_t, char, std::uint32_t) {
    Client* c = t_client;
    ++c->starts;
    if (c->starts == c->cancel_at) {
        std::thread canceller([conn = c->conn] {
            std::atomic_ref<KovConnectFlags1>(conn->conn.flags1).fetch_or(kKovCF1Cancelled);
            KovXPORT_ClientCancel(conn);
        });
        canceller.join();
    }
    return 0;
}

int OnData(void*, char*, std::uint32_t length) {
    t_client->bytes += length;
    return 1;
}

int OnFound(void*, std::uint32_t, std::int32_t) {
    ++t_client->starts;
    return 0;
}

class Bulk : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen = &seen_;
        ops_.server_login = FakeLogin;
        ops_.server_support = FakeSupport;
        ops_.doc_bulk_process = FakeBulkProcess;
        ops_.doc_bulk_search = FakeBulkSearch;
        ops_.doc_bulk_print = FakeBulkPrint;
        KovXPORT_SetServerOps(&ops_);
        ZelSVCTerminate = 0;
        std::memset(ServerId, 0, sizeof ServerId);
        std::snprintf(ServerId, sizeof ServerId, "TESTBULK");
        ServerIdInit = 1;
        KovSERVP_SetIdleLimit(600);
        context_ = static_cast<KovServerContext*>(std::calloc(1, sizeof(KovServerContext)));
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        context_->own.conn.kind = kKovConnLocal;
        context_->own.conn.listener.port = port_;
        context_->own.conn.listener_protocol = 2;
        context_->own.conn.flags1 = kKovCF1OwnRecord;
        if (!keep_connections_) {
            context_->own.conn.flags1 |= kKovCF1EndAfterExchange | kKovCF1EndAfterRequest;
        }
        context_->pcb.thread_mode = 1;
        context_->pcb.stale_index = 0;
        threads_ = Threads();
        fds_ = Descriptors();
        server_ = std::thread([this] { rc_ = KovSERVP_Srvr(context_); });
        ASSERT_TRUE(Eventually([this] { return loopkit::Accepts(port_); }));
    }

    void TearDown() override {
        seen_.release = true;
        EXPECT_TRUE(Eventually([&] { return seen_.running.load() == 0; }));
        KovSERVP_TermHandler(SIGTERM);
        server_.join();
        EXPECT_EQ(rc_, 0);
        EXPECT_EQ(KovSERVP_ActiveConnections(), 0);
        EXPECT_TRUE(seen_.names_ok.load());
        EXPECT_TRUE(Eventually([&] { return Threads() == threads_; }))
            << Threads() << " " << threads_;
        EXPECT_TRUE(Eventually([&] { return Descriptors() == fds_; }))
            << Descriptors() << " " << fds_;
        KovXPORT_SetServerOps(nullptr);
        std::free(context_);
        g_seen = nullptr;
        ZelSVCTerminate = 0;
        signal(SIGTERM, SIG_DFL);
    }

    KovServer* NewClient() {
        KovServer* c = loopkit::NewClient(port_);
        KovUser user{};
        EXPECT_EQ(KovXPORT_ClientLogon(c, "ALICE", "pw", &user, nullptr), 0);
        return c;
    }

    // Sends bulk request `func` naming `count` documents; its result.
    static int Send(Client* client, KovXPortFunc func, int count) {
        Prepare(client, count);
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        KovPrinter printer{};
        args.body.printer = &printer;
        args.cb.bulk_doc = NextDoc;
        args.cb.bulk_print = NextPrintDoc;
        args.cb.bulk_search = NextSearchDoc;
        args.cb.doc_start = OnDocStart;
        args.cb.data = OnData;
        args.cb.found = OnFound;
        t_client = client;
        const int rc = KovXPORT_ClientRequest(client->conn, func, &args);
        t_client = nullptr;
        client->conn->conn.flags1 &= ~kKovCF1Cancelled;
        return rc;
    }

    bool keep_connections_ = false;  // a connection serves many requests
    Seen seen_;
    KovXportOps ops_{};
    KovServerContext* context_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread server_;
    int rc_ = -1;
    int threads_ = 0;
    int fds_ = 0;
};

// More pieces than the client sends between two acknowledgements of the
// server, and more documents back than between two of the client's.
TEST_F(Bulk, RetrievalAndSearchReadTheirPiecesInTheWorkerAndAnswerTheClient) {
    struct Case {
        KovXPortFunc func;
        int pieces;
        int back;
    };
    const Case cases[] = {{156, 120, 7}, {97, 3, 1}, {104, 120, 5}, {156, 0, 0}};
    Client client;
    client.conn = NewClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        seen_.send = c.back;
        EXPECT_EQ(Send(&client, c.func, c.pieces), 0);
        EXPECT_EQ(seen_.pieces.load(), c.pieces);
        EXPECT_EQ(client.starts, c.back);
        if (c.func != 104) {
            EXPECT_EQ(client.bytes, std::uint64_t{kDataPerDoc} * c.back);
        }
        // The next request is served.
        EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
        EXPECT_EQ(client.conn->server_support, 0x228u);
    }
    loopkit::FreeClient(client.conn);
}

TEST_F(Bulk, ACancelDuringARetrievalEndsItWithOneAndTheNextIsServed) {
    Client client;
    client.conn = NewClient();
    seen_.send = 1000000;
    seen_.slow = true;
    client.cancel_at = 30;  // past several acknowledgements
    EXPECT_EQ(Send(&client, 156, 60), 1);
    EXPECT_EQ(client.starts, 30);
    EXPECT_EQ(seen_.pieces.load(), 60);
    EXPECT_TRUE(Eventually([&] { return seen_.running.load() == 0; }));
    EXPECT_EQ(seen_.cancelled.load(), 1);
    EXPECT_TRUE(Eventually([&] { return Threads() == threads_ + 1; }))  // the accept loop
        << Threads() << " " << threads_;

    seen_.send = 3;
    seen_.slow = false;
    client.cancel_at = -1;
    EXPECT_EQ(Send(&client, 156, 2), 0);
    EXPECT_EQ(client.starts, 3);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    loopkit::FreeClient(client.conn);
}

TEST_F(Bulk, APrintIsAnsweredByTheConnectionWhileTheWorkerGoesOn) {
    Client client;
    client.conn = NewClient();
    EXPECT_EQ(Send(&client, 155, 70), 0);
    // Answered with the acknowledgement's result, not the operation's.
    EXPECT_EQ(seen_.pieces.load(), 70);
    EXPECT_EQ(seen_.running.load(), 1);
    EXPECT_EQ(seen_.printed.load(), 0);
    loopkit::FreeClient(client.conn);

    // The connection is gone; only the accept loop and the print remain.
    EXPECT_TRUE(Eventually([&] { return Threads() == threads_ + 2; }))
        << Threads() << " " << threads_;
    Client next;
    next.conn = NewClient();
    EXPECT_EQ(KovXPORT_ClientServerSupport(next.conn), 0);
    loopkit::FreeClient(next.conn);

    seen_.release = true;
    EXPECT_TRUE(Eventually([&] { return seen_.running.load() == 0; }));
    EXPECT_EQ(seen_.printed.load(), 1);
    EXPECT_TRUE(Eventually([&] { return Threads() == threads_ + 1; }))
        << Threads() << " " << threads_;
}

// A connection that serves many requests reads on after a bulk request
// from where its worker left off: the pieces and the acknowledgements the
// worker read, and the request ids they moved on, are accounted for.
class BulkKeep : public Bulk {
  protected:
    void SetUp() override {
        keep_connections_ = true;
        Bulk::SetUp();
    }
};

TEST_F(BulkKeep, TheConnectionReadsOnAfterEachBulkRequest) {
    Client client;
    client.conn = NewClient();
    seen_.send = 9;
    EXPECT_EQ(Send(&client, 156, 120), 0);
    EXPECT_EQ(client.starts, 9);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    EXPECT_EQ(Send(&client, 104, 60), 0);
    EXPECT_EQ(client.starts, 9);

    // The print goes on while the same connection serves the next request.
    EXPECT_EQ(Send(&client, 155, 55), 0);
    EXPECT_EQ(seen_.running.load(), 1);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    EXPECT_EQ(Send(&client, 97, 4), 0);
    EXPECT_EQ(seen_.pieces.load(), 4);
    EXPECT_EQ(KovSERVP_ActiveConnections(), 1);  // all on one connection
    seen_.release = true;
    EXPECT_TRUE(Eventually([&] { return seen_.printed.load() == 1; }));
    loopkit::FreeClient(client.conn);
}

}  // namespace
