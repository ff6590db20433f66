// Shared by the bulk-request tests: a fake request layer whose bulk
// operations read every piece of the request and then stream documents
// (retrieval), results (search) or print until released, and the client
// side that names the documents and counts what comes back. What the
// operations see is kept in `g_seen`, which a process-mode test places in
// memory shared with the server's processes.
#ifndef TESTS_SERVER_BULK_TESTKIT_H_
#define TESTS_SERVER_BULK_TESTKIT_H_

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "server/zelcs_core.h"
#include "tests/server/loop_testkit.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxport_cancel.h"
#include "wire/zelxport_client.h"

namespace bulkkit {

// ---------------------------------------------------------------------------
// The fake request layer: bulk operations that read every piece, then
// stream documents (retrieval), results (search) or print until released.

inline constexpr std::uint32_t kDataPerDoc = 100;

struct Seen;
inline Seen* g_seen = nullptr;

struct Seen {
    std::atomic<int> pieces{0};     // documents the last operation read
    std::atomic<int> send{0};       // documents (or results) to send back
    std::atomic<bool> slow{false};  // 1 ms between documents
    std::atomic<int> running{0};
    std::atomic<int> cancelled{0};
    std::atomic<bool> release{false};  // a print may end
    std::atomic<int> printed{0};
    std::atomic<bool> names_ok{true};            // the pieces came in order
    std::atomic<pid_t> pid{0};                   // the process of the last operation
    std::atomic<const void*> print_db{nullptr};  // the database a print was given
};

// Notes which process runs the operation.
inline void Began() {
    g_seen->pid = getpid();
    ++g_seen->running;
}

inline KovCS FakeLogin(KovServer* s, const char* userid, const char*, KovUser* row, char**) {
    loopkit::GrantUser7(s, userid, row);
    return 0;
}

inline KovCS FakeSupport(KovServer* s) {
    s->server_support = 0x228;
    return 0;
}

inline void FreeGroup(KovApplGroup* g) {
    if (g == nullptr) return;
    ZelXDR_Free(ZelXDR_KovApplGroup, g);
    std::free(g);
}

// Reads pieces through `next` until the last; 0, or 1 when a piece could
// not be read. Checks that document i is named "<i>FA".
template <typename Next>
inline int ReadPieces(Next next) {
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

inline KovCS FakeBulkProcess(KovServer* s, std::int32_t, std::int32_t, char,
                             KovCSBulkDocFunc next_doc, KovCSBulkHandleFunc handle,
                             KovCSBulkCompFunc, KovCSDataCallback data) {
    Began();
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

inline KovCS FakeBulkSearch(KovServer* s, KovTextSearch*, KovCSBulkSearchDocFunc next_doc,
                            KovCSBulkFoundFunc found) {
    Began();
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

inline KovCS FakeBulkPrint(KovServer* s, KovPrinter*, const char*, const char*, std::int32_t,
                           KovCSBulkPrintDocFunc next_doc) {
    Began();
    g_seen->print_db = s->conn.db;
    if ((s->conn.flags1 & (kKovCF1DbStarted | kKovCF1DbHeld)) != 0) g_seen->print_db = s;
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
inline thread_local Client* t_client = nullptr;

inline void Prepare(Client* c, int count) {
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
inline void NextOf(KovApplGroup** group, KovDoc** doc) {
    Client* c = t_client;
    *group = c->next == 0 ? &c->group : nullptr;
    *doc = c->next < c->docs.size() ? &c->docs[c->next++] : nullptr;
}

inline int NextDoc(void*, KovApplGroup** group, KovDoc** doc, std::uint32_t* value) {
    *value = 0;
    NextOf(group, doc);
    return 0;
}
inline int NextPrintDoc(void*, KovApplGroup** group, KovAppl** appl, KovDoc** doc) {
    *appl = nullptr;
    NextOf(group, doc);
    return 0;
}
inline int NextSearchDoc(void*, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                         std::uint32_t* value) {
    *appl = nullptr;
    *value = 0;
    NextOf(group, doc);
    return 0;
}

inline int OnDocStart(void*, std::uint32_t, std::uint32_t, char, std::uint32_t) {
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

inline int OnData(void*, char*, std::uint32_t length) {
    t_client->bytes += length;
    return 1;
}

inline int OnFound(void*, std::uint32_t, std::int32_t) {
    ++t_client->starts;
    return 0;
}

// Sends bulk request `func` naming `count` documents; its result.
inline int Send(Client* client, KovXPortFunc func, int count) {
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

// The fake operations in `ops`.
inline void SetOps(KovXportOps* ops) {
    ops->server_login = FakeLogin;
    ops->server_support = FakeSupport;
    ops->doc_bulk_process = FakeBulkProcess;
    ops->doc_bulk_search = FakeBulkSearch;
    ops->doc_bulk_print = FakeBulkPrint;
}

}  // namespace bulkkit

#endif  // TESTS_SERVER_BULK_TESTKIT_H_
