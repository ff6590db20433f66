// bench-links: client server catalog request storage platform ZLIB::ZLIB Threads::Threads
// Opening a document through the client library against its raw baseline,
// timed in turn within each iteration:
//   OpenDocOverTcp/MiB/as_asked/0
//                   CsvOpenDoc of a document of MiB mebibytes (random bytes)
//                   stored uncompressed in the disk cache of the real
//                   zelsockd (bench/sockdbench.h), asked without
//                   compression ("N"), from a session logged on over
//                   loopback TCP; the data call-back counts what arrives,
//                   and the document is closed again
//                   vs the same bytes sent over a loopback TCP connection
//                   in writes of 32 KiB to a thread that reads them
//                   (target: ratio = base / own >= 0.5).
//                   With as_asked 0 the server chooses a compression for
//                   the wire by the document's stored type and length, as
//                   it does by default; with 1 the client's capability bit
//                   0x80000 makes the bytes travel as asked.
//   OpenDocOverTcp/64/0/1
//                   the same with report text stored compressed ("O") and
//                   asked as "N", the server choosing the wire's
//                   compression
//                   vs zlib inflating the same text alone (target:
//                   own_per_base = own / base <= 1.5).
// request_us is the request layer's retrieval of the same document on a
// connection of its own (KovCS_DocGet), which shows what of the time lies
// below the library. Reports own_us, base_us, ratio and own_MiB_s.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchdb.h"
#include "bench/sockdbench.h"
#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "client/zelcsvht.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_session.h"
#include "tests/request/docq_kit.h"
#include "zelcsv/zelcsv.h"

namespace {

using Clock = std::chrono::steady_clock;

// Capability bit of a client whose data travels in the compression it
// asks for.
constexpr KovConnectFlags1 kAsAsked = 0x80000;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Hands the whole buffer over once.
int HandOver(void* data, char** bytes, std::uint32_t* length) {
    auto* text = static_cast<std::vector<unsigned char>*>(data);
    *bytes = nullptr;
    *length = 0;
    if (text->empty()) return 1;
    *bytes = static_cast<char*>(std::malloc(text->size()));
    std::memcpy(*bytes, text->data(), text->size());
    *length = static_cast<std::uint32_t>(text->size());
    text->clear();
    return 1;
}

std::uint64_t g_received = 0;
int Count(CsvFolder*, const char*, std::uint32_t length) {
    g_received += length;
    return 1;
}

CsvInitParms Parms(const std::string& root) {
    CsvInitParms p{};
    p.gui_type = 'A';
    p.folders_supported = 1;
    p.gui_codepage = 819;
    std::strcpy(p.time_zone, "UTC0");
    std::strcpy(p.date_format, "%m/%d/%y");
    p.decimal_char = '.';
    p.thousands_char = ',';
    p.icu_handle = sockdbench::Icu();
    p.install_path = root.c_str();
    return p;
}

int CountBytes(void* data, char*, std::uint32_t length) {
    *static_cast<std::uint64_t*>(data) += length;
    return 1;
}

void BM_OpenDocOverTcp(benchmark::State& state) {
    const std::size_t kDocSize = static_cast<std::size_t>(state.range(0)) << 20;
    const bool stored_o = state.range(2) != 0;
    std::vector<unsigned char> data(kDocSize);
    unsigned x = 777;
    if (stored_o) {
        // Report lines: numbers and words, which compress as reports do.
        std::size_t at = 0;
        for (unsigned line = 0; at < kDocSize; ++line) {
            x = x * 1103515245 + 12345;
            char text[96];
            const int n =
                std::snprintf(text, sizeof text, "%08u  ACCOUNT %06u  BALANCE %10u.%02u\n", line,
                              (x >> 8) % 1000000, x >> 12, x % 100);
            for (int i = 0; i < n && at < kDocSize; ++i)
                data[at++] = static_cast<unsigned char>(text[i]);
        }
    } else {
        for (unsigned char& b : data) {
            x = x * 1103515245 + 12345;
            b = static_cast<unsigned char>(x >> 16);
        }
    }
    sockdbench::Instance inst;
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    // The search tests' group, keeping its documents in the cache, with a
    // permission row for every user.
    docqkit::Ledger group;
    group.g.db_seg = 'M';
    group.g.sm_cache_doc = 30;
    group.g.mgrt_cache_date = -1;
    benchdb::AddGroupForEverybody(
        inst.root + "/data/" + inst.instance + "/db/" + inst.instance + ".db", &group.g);
    // The document: its object stored, its row added, its table found by
    // a search as a client's search finds it.
    docqkit::Entry entry("A1", 7, "large");
    {
        sockdbench::Client c(inst.port);
        KovUser row{};
        if (KovCS_ServerLogin(&c.server, "admin", sockdbench::kPassword, &row) != 0) {
            state.SkipWithError("logon failed");
            return;
        }
        std::vector<unsigned char> source = data;
        std::uint32_t stored = 0;
        c.server.row_user_data = &source;
        if (KovCSP_SMStore(&c.server, &group.g, nullptr, nullptr, 0x1, "7FAA1", 'N',
                           stored_o ? 'O' : 'N', 20250, &stored, HandOver) != 0 ||
            stored == 0 || (!stored_o && stored != kDocSize)) {
            state.SkipWithError("store failed");
            return;
        }
        std::strcpy(entry.handle.doc_name, "7FAA1");
        entry.handle.doc_off = 0;
        entry.handle.doc_len = 0;  // the whole object
        entry.handle.comp_off = 0;
        entry.handle.comp_len = stored;
        entry.handle.pri_nid = 0;
        entry.handle.comp_type = stored_o ? 'O' : 'N';
        if (stored_o) entry.handle.doc_len = static_cast<std::uint32_t>(kDocSize);
        entry.handle.annot = 'N';
        KovDocHandle indexed = entry.handle;
        if (KovCS_DocAdd(&c.server, &group.g, nullptr, entry.values, &indexed, 'N', 'N', nullptr) !=
            0) {
            state.SkipWithError("index failed");
            return;
        }
        c.server.row_user_data = &entry.doc;
        if (KovCS_DocQuery(&c.server, &group.g, nullptr, nullptr, nullptr, nullptr, 0, 'N', nullptr,
                           0, nullptr, 0,
                           [](void* data, void* row) {
                               auto* own = static_cast<KovDoc*>(data);
                               std::memcpy(own->table_name, static_cast<KovDoc*>(row)->table_name,
                                           sizeof own->table_name);
                               return 1;
                           }) != 0 ||
            entry.doc.table_name[0] == '\0') {
            state.SkipWithError("search failed");
            return;
        }
        c.server.row_user_data = nullptr;
        KovCS_ServerLogoff(&c.server);
    }

    const CsvInitParms parms = Parms(inst.root);
    if (CsvInit(&parms) != 1) {
        state.SkipWithError("no library");
        return;
    }
    CsvServer* session = nullptr;
    if (CsvLogon(inst.instance.c_str(), "127.0.0.1", "admin", sockdbench::kPassword, 'T', inst.port,
                 nullptr, &session)
            .rc != 0) {
        CsvTerm();
        state.SkipWithError("library logon failed");
        return;
    }
    sockdbench::Client c(inst.port);
    KovUser row{};
    if (KovCS_ServerLogin(&c.server, "admin", sockdbench::kPassword, &row) != 0) {
        state.SkipWithError("logon failed");
        return;
    }
    if (state.range(1) != 0) {
        // The data travels as asked: the server does not choose a
        // compression for the wire.
        CsvGetKovServer(session)->conn.flags1 |= kAsAsked;
        c.server.conn.flags1 |= kAsAsked;
    }
    // The hit as a search makes it, on the session's connection.
    CsvHit hit{};
    hit.self = &hit;
    hit.group = &group.g;
    hit.appl = &group.appls[0];
    hit.doc = &entry.doc;

    // The baseline of a compressed document: zlib inflating the same
    // content alone.
    std::vector<unsigned char> deflated;
    std::vector<unsigned char> inflated(kDocSize);
    if (stored_o) {
        uLongf size = compressBound(static_cast<uLong>(kDocSize));
        deflated.resize(size);
        if (compress2(deflated.data(), &size, data.data(), static_cast<uLong>(kDocSize), 6) !=
            Z_OK) {
            state.SkipWithError("deflate");
            return;
        }
        deflated.resize(size);
    }
    sockdbench::TcpSink sink;
    if (sink.client < 0) {
        state.SkipWithError("no raw connection");
        return;
    }
    double own = 0, base = 0, request = 0;
    bool own_first = true;
    for (auto _ : state) {
        auto open = [&] {
            g_received = 0;
            const auto t0 = Clock::now();
            CsvDoc* doc = nullptr;
            if (CsvOpenDoc(session, nullptr, &hit, &doc, 0, 0, Count, nullptr, 0, 0).rc != 0 ||
                g_received != kDocSize) {
                state.SkipWithError("open");
            }
            CsvCloseDoc(doc);
            own += Seconds(t0, Clock::now());
        };
        auto raw = [&] {
            const auto t0 = Clock::now();
            if (stored_o) {
                uLongf size = static_cast<uLongf>(inflated.size());
                if (uncompress(inflated.data(), &size, deflated.data(),
                               static_cast<uLong>(deflated.size())) != Z_OK ||
                    size != kDocSize)
                    state.SkipWithError("inflate");
            } else if (!sink.Send(data.data(), data.size())) {
                state.SkipWithError("baseline");
            }
            base += Seconds(t0, Clock::now());
        };
        auto req = [&] {
            std::uint64_t got = 0;
            c.server.row_user_data = &got;
            const auto t0 = Clock::now();
            if (KovCS_DocGet(&c.server, &group.g, &group.appls[0], nullptr, &entry.doc, nullptr,
                             'A', 'N', 'N', 0, 1, CountBytes, nullptr, 0, 0, 0) != 0 ||
                got != kDocSize)
                state.SkipWithError("request");
            request += Seconds(t0, Clock::now());
        };
        if (own_first) {
            open();
            req();
            raw();
        } else {
            raw();
            req();
            open();
        }
        own_first = !own_first;
    }
    const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["own_us"] = own / n * 1e6;
    state.counters["base_us"] = base / n * 1e6;
    state.counters["ratio"] = own > 0 ? base / own : 0;
    state.counters["own_per_base"] = base > 0 ? own / base : 0;
    state.counters["request_us"] = request / n * 1e6;
    state.counters["own_MiB_s"] = own > 0 ? static_cast<double>(state.range(0)) * n / own : 0;
    CsvLogoff(session, 0);
    CsvTerm();
}
BENCHMARK(BM_OpenDocOverTcp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Args({64, 0, 0})
    ->Args({64, 1, 0})
    ->Args({64, 0, 1});

}  // namespace
