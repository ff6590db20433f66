// bench-links: server catalog request storage platform ZLIB::ZLIB Threads::Threads
// Document retrieval (the request operation on a local connection, as the
// server runs request 165) against its raw baselines, timed in turn within
// each iteration:
//   DocGetFromCache  a 1 MiB document stored "O" in the disk cache, asked
//                    as "O": the view check, the look-up of the hit's
//                    handle among the rows the caller may see, the storage
//                    layer's pipeline and the output function, which sends
//                    each piece over a local socket
//                    vs reading the stored object (open, pread into a new
//                    buffer) and sending it over the same socket
//                    (target: base / own >= 0.7); check_us is the look-up
//                    alone (a read-only unit of work, the segment list and
//                    one indexed SELECT), timed again after each retrieval
//   DocGetRecompress the same 1 MiB document as a window of its object
//                    (the object holds a little more), so the pipeline
//                    inflates, cuts and deflates again; its output goes to
//                    the socket too
//                    vs zlib alone: inflate of the stored object and
//                    deflate of the document (target: base / own >= 0.9);
//                    front_us is the compression front end alone doing
//                    the same cut (platform/zelcomp.h), which shows how
//                    much of the gap to zlib lies below the request and
//                    storage layers
//   DocGetOverTcp    request 165 from a logged-on client to the real
//                    zelsockd (bench/sockdbench.h) over loopback TCP: a
//                    1 MiB document stored uncompressed and asked as it
//                    is ("D": not compressed for the transfer either), so
//                    the server passes the cache's bytes through, the
//                    client counting what arrives; the hit names the
//                    table of its row, as a search delivered it
//                    vs the same bytes sent over a loopback TCP connection
//                    in writes of 32 KiB to a thread that reads them
//                    (target: own / base <= 1.5, reported as own_per_base;
//                    srv_cpu_us and cli_cpu_us are the server's and the
//                    client's CPU time per retrieval).
//                    A server that starts in thread mode ends a connection
//                    after each request, so each timed retrieval also
//                    connects, is accepted and has its caller checked
//                    afresh, while that baseline sends on a socket that is
//                    already open. A second baseline takes the same shape
//                    as the retrieval: a new connection, its accept, the
//                    1 MiB in writes of 32 KiB, read to the end by the
//                    accepting thread, and a one-byte answer once all of it
//                    has arrived (conn_base_us; own_per_conn_base)
//   DocGetOverTcpKept the same retrieval from a server in process mode with
//                    the disconnect flag off (ZEL_USE_THREADS_FOR_REQUEST=0,
//                    SRVR_FLAGS_DISCONNECT=0), in which one connection
//                    serves all of the client's requests: after the first
//                    none connects, is accepted or has its caller checked
//                    anew, and the same baselines are taken, the first
//                    (own_per_base) being the like-for-like one. The
//                    connection process runs each retrieval in a worker
//                    process it forks, as it starts by default
//   DocGetOverTcpKeptInPlace  the same with ZEL_NO_MULTI_PROC_FOR_REQUEST=1:
//                    the connection process runs the retrieval itself
//   DocGetNewConnection  one retrieval per connection from the server as it
//                    starts, as clients retrieve by default, of 64 KiB and
//                    1 MiB documents stored uncompressed (text or random
//                    bytes), warm (back to back) and cold (after a 20 ms
//                    pause), with the wire compression the server chooses
//                    (what a client asks by default: LZW by the size) or
//                    the bytes as stored; vs a raw server in a process of
//                    its own that answers a 64-byte request on a new
//                    connection with the same bytes in writes of 32 KiB,
//                    the two alternating (target: ratio = raw / own >= 0.5,
//                    on the medians); srv_faults is the server's page
//                    faults per retrieval, which the load of the machine
//                    does not move
// A thread drains the other end of the socket all the time. Each reports
// own_us, base_us and ratio = base / own (higher is better).
// On one core the retrieval and both ends of each baseline share the core,
// so own_per_base is the CPU per MiB against a raw send and receive. It
// moves with the state of the host far more than within a run: one build
// gave 1.2 to 1.8 in runs a minute apart, base_us alone 370 to 560 us, and
// the retrieval leaves its mark on the baseline that follows it in the
// same thread (a client receiving in fewer, larger pieces made base_us
// lower as well). Builds are compared by alternating runs of each, on
// own_us and the CPU counters as well as on the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/alternate.h"
#include "bench/benchdb.h"
#include "bench/fragbench.h"
#include "bench/sockdbench.h"
#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "platform/zelcomp.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_session.h"
#include "storage/zelcssm.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmsms_bridge.h"
#include "tests/request/docq_kit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kDocSize = 1 << 20;
constexpr std::size_t kTail = 4096;  // bytes of the object after the window

std::vector<unsigned char> Text(std::size_t n) {
    std::vector<unsigned char> b(n);
    unsigned x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        b[i] = static_cast<unsigned char>("ACCOUNT BALANCE DUE 0123456789\n"[(x >> 16) % 31]);
    }
    return b;
}

std::vector<unsigned char> Deflate(const unsigned char* data, std::size_t n) {
    uLongf size = compressBound(n);
    std::vector<unsigned char> out(size);
    if (compress2(out.data(), &size, data, n, Z_DEFAULT_COMPRESSION) != Z_OK) std::abort();
    out.resize(size);
    return out;
}

std::vector<unsigned char> Inflate(const std::vector<unsigned char>& in, std::size_t n) {
    std::vector<unsigned char> out(n);
    uLongf size = n;
    if (uncompress(out.data(), &size, in.data(), in.size()) != Z_OK) std::abort();
    out.resize(size);
    return out;
}

// The compression front end alone: `data` of type `from` to type `to`,
// keeping the uncompressed bytes [0, length).
std::size_t FrontEnd(char from, char to, std::uint32_t length,
                     const std::vector<unsigned char>& data) {
    KovCompContext* ctx = nullptr;
    if (KovCOMP_CompressInit(from, to, 0, length, nullptr, &ctx) != 0) std::abort();
    std::vector<unsigned char> buffer(131068);
    std::size_t total = 0;
    bool fed = false;
    for (;;) {
        std::uint32_t made = 0;
        const int rc = KovCOMP_CompressData(ctx, fed ? nullptr : data.data(),
                                            fed ? 0 : static_cast<std::uint32_t>(data.size()),
                                            buffer.data(), buffer.size(), &made);
        if (rc == KOVCOMP_OUTPUT_READY) {
            total += made;
        } else if (rc == KOVCOMP_MORE_INPUT && !fed) {
            fed = true;
        } else {
            break;
        }
    }
    KovCOMP_CompressTerm(ctx);
    return total;
}

// A local socket whose far end a thread keeps empty.
class Sink {
  public:
    Sink() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) std::abort();
        drain_ = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            while (read(fds_[1], buffer.data(), buffer.size()) > 0) {
            }
        });
    }
    ~Sink() {
        shutdown(fds_[0], SHUT_RDWR);
        close(fds_[0]);
        drain_.join();
        close(fds_[1]);
    }
    bool Send(const char* data, std::size_t n) const {
        while (n > 0) {
            const ssize_t sent = send(fds_[0], data, n, 0);
            if (sent <= 0) return false;
            data += sent;
            n -= static_cast<std::size_t>(sent);
        }
        return true;
    }

  private:
    int fds_[2] = {-1, -1};
    std::thread drain_;
};

struct Output {
    const Sink* sink;
    std::uint64_t bytes = 0;
    bool failed = false;
};

// The output function of a retrieval: each piece to the socket; the piece
// stays with the pipeline.
int ToSocket(void* data, char* buffer, std::uint32_t length) {
    auto* out = static_cast<Output*>(data);
    if (buffer == nullptr) return 1;
    if (!out->sink->Send(buffer, length)) out->failed = true;
    out->bytes += length;
    return 1;
}

// A local connection with a started cache of one file system in a scratch
// directory of the build tree, holding object "ABC1AAA", and a group the
// caller may view, in a catalogue of its own with the rows of the two
// documents the benchmarks read: the whole object, and its first
// `window` bytes (none when 0).
class Scratch {
  public:
    explicit Scratch(const std::vector<unsigned char>& object, std::uint32_t window = 0) {
        std::string base = ZEL_BUILD_TREE "/testtmp";
        std::filesystem::create_directories(base);
        dir_ = base + "/zelcs_docget_bench.XXXXXX";
        if (!mkdtemp(dir_.data())) std::abort();
        std::filesystem::create_directories(dir_ + "/c1");
        cfg_ =
            "[CFG]\nZEL_STORAGE_MANAGER=CACHE_ONLY\n[CACHE]\nSMFS_NUM=1\nSMFS1=" + dir_ + "/c1\n";
        server_.conn.kind = kKovConnLocal;
        server_.conn.cfg = cfg_.data();
        server_.conn.owner_uid = geteuid();
        server_.conn.owner_gid = getegid();
        // The catalogue takes the database file for the instance's name;
        // the cache, started after it, the instance's own name.
        setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
        db_path_ = dir_ + "/catalogue.db";
        server_.conn.instance = db_path_.data();
        if (KovDB_Startup(&server_) != 0 || server_.conn.db->funcs.KovDBMS_DatabaseCreate(
                                                nullptr, db_path_.c_str(), "ROOT", nullptr) != 0)
            std::abort();
        server_.conn.instance = instance_;
        if (KovCSSM_Startup(&server_) != 0 || server_.conn.sm->flags != kKovCSSMCacheStarted)
            std::abort();
        // A server's connection holds its layers open between requests.
        server_.conn.flags1 |= kKovCF1DbHeld | kKovCF1MsgHeld | kKovCF1SmHeld;
        KovCache* cache = nullptr;
        KovCACHE_Init(&server_, server_.conn.sm->cache, &cache);
        if (KovCACHE_Store(&server_, cache, "AAA", "ABC1AAA", object.data(), object.size(), 1000, 0,
                           0, 0, 0) != 0)
            std::abort();
        KovCACHE_Term(&server_, cache);
        path_ = dir_ + "/c1/inst1/1000/AAA/DOC/ABC1AAA";
        group_.agid = 5100;
        std::strcpy(group_.name, "Statements");
        std::strcpy(group_.agid_name, "AAA");
        group_.db_seg = 'M';
        group_.sm_cache_doc = 30;
        group_.id_applgroup.doc_perms = 0x1;
        appl_.doc_type = 'L';
        std::memcpy(handle_.doc_name, "ABC1AAA", 7);
        handle_.comp_type = 'O';
        handle_.comp_len = static_cast<std::uint32_t>(object.size());
        handle_.annot = 'N';
        doc_.handle = &handle_;
        // The rows, in a segment table of the group, which the hit names as
        // a search hands it out.
        std::strcpy(doc_.table_name, "AAA1");
        KovDocHandle whole = handle_;
        KovDocHandle part = handle_;
        part.doc_len = window;
        KovDoc docs[2] = {{}, {}};
        docs[0].handle = &whole;
        docs[1].handle = &part;
        KovDocList list[2] = {{docs[0], window != 0 ? &list[1] : nullptr}, {docs[1], nullptr}};
        KovSegment seg{};
        seg.agid = group_.agid;
        std::strcpy(seg.table_name, "AAA1");
        seg.mask = kKovSegPresent;
        std::int32_t committed = 0;
        int rc = KovDB_Init(&server_);
        if (rc == 0) rc = KovDB_ApplGroupAdd(&server_, &group_);
        if (rc == 0) rc = KovDB_SegmentAdd(&server_, &group_, 0, nullptr, &seg);
        if (rc == 0)
            rc = KovDB_DocLoad(&server_, &group_, &seg, list, nullptr, 0, window != 0 ? 2 : 1,
                               &committed);
        if (KovDB_Term(&server_, rc) != 0 || rc != 0) std::abort();
        // A server's connection holds the database from its first request
        // that uses it on (KovCS_InitSubSystem): its connection stays open
        // and each unit of work runs on it.
        if (KovDB_Init(&server_) != 0) std::abort();
    }
    ~Scratch() {
        KovDB_Term(&server_, 0);
        KovCSSM_Shutdown(&server_);
        server_.conn.instance = db_path_.data();
        KovDB_Shutdown(&server_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Retrieves the window [0, length) (0: the whole object) as `transfer`.
    int Get(char transfer, std::uint32_t length, Output* out) {
        handle_.doc_off = 0;
        handle_.doc_len = length;
        server_.row_user_data = out;
        return KovCSP_DocGet(&server_, &group_, &appl_, nullptr, &doc_, nullptr, 'L', transfer, 'N',
                             1, 0, 0, 1, ToSocket);
    }
    // The retrieval's look-up of the handle of the window [0, length)
    // among the rows the caller may see, alone.
    int Check(std::uint32_t length) {
        handle_.doc_off = 0;
        handle_.doc_len = length;
        return KovCSP_DocHandleCheck(&server_, &group_, doc_.table_name, &handle_);
    }
    const std::string& path() const { return path_; }

  private:
    std::string dir_, cfg_, path_, db_path_;
    char instance_[6] = "inst1";
    KovServer server_{};
    KovApplGroup group_{};
    KovAppl appl_{};
    KovDocHandle handle_{};
    KovDoc doc_{};
};

void Report(benchmark::State& state, double own_s, double base_s) {
    const double n = static_cast<double>(state.iterations());
    state.counters["own_us"] = own_s / n * 1e6;
    state.counters["base_us"] = base_s / n * 1e6;
    state.counters["ratio"] = own_s > 0 ? base_s / own_s : 0;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_DocGetFromCache(benchmark::State& state) {
    const std::vector<unsigned char> plain = Text(kDocSize);
    const std::vector<unsigned char> stored = Deflate(plain.data(), plain.size());
    Scratch s(stored);
    const Sink sink;
    double own = 0, base = 0, check = 0;
    for (auto _ : state) {
        Output out{&sink};
        auto t0 = Clock::now();
        if (s.Get('O', 0, &out) != 0 || out.failed || out.bytes != stored.size())
            state.SkipWithError("get");
        const auto t_got = Clock::now();
        // The look-up that the retrieval made, once more on its own.
        if (s.Check(0) != 0) state.SkipWithError("check");
        auto t1 = Clock::now();
        own += Seconds(t0, t_got);
        check += Seconds(t_got, t1);
        const int fd = open(s.path().c_str(), O_RDONLY);
        char* buffer = static_cast<char*>(std::malloc(stored.size()));
        if (pread(fd, buffer, stored.size(), 0) != static_cast<ssize_t>(stored.size()) ||
            !sink.Send(buffer, stored.size()))
            state.SkipWithError("baseline");
        std::free(buffer);
        close(fd);
        auto t2 = Clock::now();
        base += Seconds(t1, t2);
    }
    Report(state, own, base);
    state.counters["check_us"] = check / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_DocGetFromCache)->Unit(benchmark::kMicrosecond);

void BM_DocGetRecompress(benchmark::State& state) {
    const std::vector<unsigned char> plain = Text(kDocSize + kTail);
    const std::vector<unsigned char> stored = Deflate(plain.data(), plain.size());
    Scratch s(stored, kDocSize);
    const Sink sink;
    double own = 0, base = 0, front = 0;
    for (auto _ : state) {
        Output out{&sink};
        auto t0 = Clock::now();
        if (s.Get('O', kDocSize, &out) != 0 || out.failed || out.bytes == 0)
            state.SkipWithError("get");
        auto t1 = Clock::now();
        const std::vector<unsigned char> expanded = Inflate(stored, plain.size());
        benchmark::DoNotOptimize(Deflate(expanded.data(), kDocSize));
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(FrontEnd('O', 'O', kDocSize, stored));
        auto t3 = Clock::now();
        own += Seconds(t0, t1);
        base += Seconds(t1, t2);
        front += Seconds(t2, t3);
    }
    Report(state, own, base);
    state.counters["front_us"] = front / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_DocGetRecompress)->Unit(benchmark::kMicrosecond);

// --- Over TCP -----------------------------------------------------------------------

// Hands `text` over once as the data of a store.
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

// Counts what arrives; the buffer stays with the client.
int CountBytes(void* data, char*, std::uint32_t length) {
    *static_cast<std::uint64_t*>(data) += length;
    return 1;
}

// A loopback listener whose thread accepts one connection after another,
// reads `expect` bytes from each, answers with one byte and closes it: the
// shape of a retrieval on a connection of its own.
struct TcpConnSink {
    int listener = -1;
    std::uint16_t port = 0;
    std::size_t expect = 0;
    std::thread server;
    explicit TcpConnSink(std::size_t bytes) : expect(bytes) {
        listener = sockdbench::ListenLoopback(&port);
        if (listener < 0) return;
        server = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const int c = accept(listener, nullptr, nullptr);
                if (c < 0) return;
                std::size_t got = 0;
                ssize_t n = 1;
                while (got < expect && (n = recv(c, buffer.data(), buffer.size(), 0)) > 0) {
                    got += static_cast<std::size_t>(n);
                }
                const char done = 'D';
                if (got == expect) (void)send(c, &done, 1, MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    ~TcpConnSink() {
        shutdown(listener, SHUT_RDWR);
        close(listener);
        if (server.joinable()) server.join();
    }
    // Connects, sends `n` bytes in writes of 32 KiB and waits for the answer.
    bool Round(const unsigned char* data, std::size_t n) const {
        const int fd = sockdbench::ConnectTo(port);
        if (fd < 0) return false;
        bool ok = true;
        while (ok && n > 0) {
            const std::size_t piece = std::min<std::size_t>(n, 32768);
            const ssize_t sent = send(fd, data, piece, MSG_NOSIGNAL);
            ok = sent > 0;
            if (ok) {
                data += sent;
                n -= static_cast<std::size_t>(sent);
            }
        }
        char answer = 0;
        ok = ok && recv(fd, &answer, 1, 0) == 1;
        close(fd);
        return ok;
    }
};

// How the server serves the client's connection.
enum class Serving {
    kOnePerRequest,  // as it starts: thread mode, a connection per request
    kKept,           // process mode, the disconnect flag off, a worker each
    kKeptInPlace,    // the same, each request run by the connection itself
};

// A server started as `serving` says, holding one document of `data`
// stored uncompressed in a group that keeps its documents in the cache,
// indexed by a row every user may see, and a client logged on to it that
// found the row's table by a search, as clients do. `ok` tells whether all
// of that worked; `error` says what did not.
struct ServedDoc {
    sockdbench::Instance inst;
    docqkit::Ledger group;
    std::unique_ptr<sockdbench::Client> c;
    docqkit::Entry hit{"A1", 7, "kept"};
    const char* error = nullptr;

    static std::string Settings(Serving serving) {
        std::string settings;
        if (serving != Serving::kOnePerRequest) settings = "ZEL_USE_THREADS_FOR_REQUEST=0\n";
        if (serving == Serving::kKeptInPlace) settings += "ZEL_NO_MULTI_PROC_FOR_REQUEST=1\n";
        return settings;
    }
    static std::vector<std::pair<std::string, std::string>> Keys(Serving serving) {
        if (serving == Serving::kOnePerRequest) return {};
        return {{"SRVR_FLAGS_DISCONNECT", "0"}};
    }

    // The default figure runs the server as it starts with no settings.
    ServedDoc(Serving serving, const std::vector<unsigned char>& data)
        : inst(Settings(serving), Keys(serving)) {
        if (!inst.ok) {
            error = "no server";
            return;
        }
        // The search tests' group, keeping its documents in the cache, with
        // a permission row for every user.
        group.g.db_seg = 'M';
        group.g.sm_cache_doc = 30;
        group.g.mgrt_cache_date = -1;
        benchdb::AddGroupForEverybody(
            inst.root + "/data/" + inst.instance + "/db/" + inst.instance + ".db", &group.g);
        c = std::make_unique<sockdbench::Client>(inst.port);
        KovUser row{};
        if (KovCS_ServerLogin(&c->server, "admin", sockdbench::kPassword, &row) != 0) {
            error = "logon failed";
            return;
        }
        std::vector<unsigned char> source = data;
        std::uint32_t stored = 0;
        c->server.row_user_data = &source;
        if (KovCSP_SMStore(&c->server, &group.g, nullptr, nullptr, 0x1, "7FAA1", 'N', 'N', 20250,
                           &stored, HandOver) != 0 ||
            stored != data.size()) {
            error = "store failed";
            return;
        }
        std::strcpy(hit.handle.doc_name, "7FAA1");
        hit.handle.doc_off = 0;
        hit.handle.doc_len = 0;  // the whole object
        hit.handle.comp_off = 0;
        hit.handle.comp_len = stored;
        hit.handle.comp_type = 'N';
        hit.handle.annot = 'N';
        hit.handle.pri_nid = 0;
        // Its row, which the server looks the handle up in; the client
        // knows the table it lies in from its search, as clients do.
        KovDocHandle indexed = hit.handle;
        if (KovCS_DocAdd(&c->server, &group.g, nullptr, hit.values, &indexed, 'N', 'N', nullptr) !=
            0) {
            error = "index failed";
            return;
        }
        c->server.row_user_data = &hit.doc;
        if (KovCS_DocQuery(&c->server, &group.g, nullptr, nullptr, nullptr, nullptr, 0, 'N',
                           nullptr, 0, nullptr, 0,
                           [](void* data, void* row) {
                               auto* own = static_cast<KovDoc*>(data);
                               std::memcpy(own->table_name, static_cast<KovDoc*>(row)->table_name,
                                           sizeof own->table_name);
                               return 1;
                           }) != 0 ||
            hit.doc.table_name[0] == '\0') {
            error = "search failed";
            return;
        }
        c->server.row_user_data = nullptr;
    }
    ~ServedDoc() {
        if (c != nullptr) KovCS_ServerLogoff(&c->server);
    }

    // Retrieves the document as `transfer` asks ('N': the server chooses
    // the wire compression, as clients ask by default; 'D': the bytes as
    // they are stored), `output` taking in what arrives.
    bool Get(char transfer, KovCSDataCallback output, void* data) {
        c->server.row_user_data = data;
        hit.doc.location = 0;
        const bool ok = KovCSP_DocGet(&c->server, &group.g, &group.appls[0], nullptr, &hit.doc,
                                      nullptr, 'A', transfer, 'N', 1, 0, 0, 1, output) == 0;
        c->server.row_user_data = nullptr;
        return ok;
    }
};

void DocGetOverTcp(benchmark::State& state, Serving serving) {
    std::vector<unsigned char> data(kDocSize);
    unsigned x = 777;
    for (unsigned char& b : data) {
        x = x * 1103515245 + 12345;
        b = static_cast<unsigned char>(x >> 16);
    }
    ServedDoc served(serving, data);
    if (served.error != nullptr) {
        state.SkipWithError(served.error);
        return;
    }
    sockdbench::Instance& inst = served.inst;
    sockdbench::TcpSink sink;
    TcpConnSink conn_sink(data.size());
    if (sink.client < 0 || conn_sink.listener < 0) {
        state.SkipWithError("no raw connection");
        return;
    }
    double own = 0, base = 0, conn_base = 0, server_cpu = 0, client_cpu = 0;
    for (auto _ : state) {
        std::uint64_t got = 0;
        const double cpu0 = sockdbench::ServerCpuSeconds(inst.server);
        const double own_cpu0 = fragbench::ThreadCpu();
        auto t0 = Clock::now();
        if (!served.Get('D', CountBytes, &got) || got != kDocSize) state.SkipWithError("get");
        auto t1 = Clock::now();
        client_cpu += fragbench::ThreadCpu() - own_cpu0;
        server_cpu += sockdbench::ServerCpuSeconds(inst.server) - cpu0;
        if (!sink.Send(data.data(), data.size())) state.SkipWithError("baseline");
        auto t2 = Clock::now();
        if (!conn_sink.Round(data.data(), data.size())) state.SkipWithError("connection baseline");
        auto t3 = Clock::now();
        own += Seconds(t0, t1);
        base += Seconds(t1, t2);
        conn_base += Seconds(t2, t3);
    }
    Report(state, own, base);
    state.counters["own_per_base"] = base > 0 ? own / base : 0;
    const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["conn_base_us"] = conn_base / n * 1e6;
    state.counters["own_per_conn_base"] = conn_base > 0 ? own / conn_base : 0;
    // The server's CPU per retrieval: less sensitive to a loaded machine
    // than the times, which wait for the scheduler at every wake-up.
    state.counters["srv_cpu_us"] =
        state.iterations() > 0 ? server_cpu * 1e6 / static_cast<double>(state.iterations()) : 0;
    // The client's CPU per retrieval (the thread that asks and takes in the
    // data).
    state.counters["cli_cpu_us"] = client_cpu / n * 1e6;
}

void BM_DocGetOverTcp(benchmark::State& state) {
    DocGetOverTcp(state, Serving::kOnePerRequest);
}
BENCHMARK(BM_DocGetOverTcp)->Unit(benchmark::kMicrosecond);

void BM_DocGetOverTcpKept(benchmark::State& state) {
    DocGetOverTcp(state, Serving::kKept);
}
BENCHMARK(BM_DocGetOverTcpKept)->Unit(benchmark::kMicrosecond);

void BM_DocGetOverTcpKeptInPlace(benchmark::State& state) {
    DocGetOverTcp(state, Serving::kKeptInPlace);
}
BENCHMARK(BM_DocGetOverTcpKeptInPlace)->Unit(benchmark::kMicrosecond);

// --- One retrieval per connection, as clients retrieve by default -------------------

// A raw server in a process of its own that answers each connection as the
// server answers a retrieval: it reads the client's request (`kRawAsk`
// bytes), sends `bytes` in writes of 32 KiB and closes the connection.
struct RawRetrieval {
    static constexpr std::size_t kRawAsk = 64;
    std::uint16_t port = 0;
    pid_t child = -1;
    explicit RawRetrieval(const std::vector<unsigned char>& bytes) {
        const int listener = sockdbench::ListenLoopback(&port, 16);
        if (listener < 0) return;
        child = sockdbench::ServeInChild(listener, [listener, &bytes] {
            std::vector<char> ask(kRawAsk);
            for (;;) {
                const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                bool ok = sockdbench::ReadFully(c, ask.data(), ask.size());
                for (std::size_t at = 0; ok && at < bytes.size();) {
                    const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 32768);
                    const ssize_t sent = send(c, bytes.data() + at, piece, MSG_NOSIGNAL);
                    ok = sent > 0;
                    if (ok) at += static_cast<std::size_t>(sent);
                }
                close(c);
            }
        });
        close(listener);
    }
    ~RawRetrieval() { sockdbench::StopChild(child); }
    // Connects, asks and reads to the end: the bytes that came, or 0.
    std::size_t Round() const {
        const int fd = sockdbench::ConnectTo(port);
        if (fd < 0) return 0;
        const std::vector<char> ask(kRawAsk, 'q');
        std::size_t got = 0;
        if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
            std::vector<char> buffer(1 << 16);
            ssize_t n = 0;
            while ((n = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
                got += static_cast<std::size_t>(n);
            }
        }
        close(fd);
        return got;
    }
};

// The page faults process `pid` has taken so far (minor and major): a count
// the load of the machine does not move, unlike the times.
double PageFaults(pid_t pid) {
    const std::string stat = sockdbench::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    // After the name: the state and fields 4 to 12, 10 and 12 the faults.
    std::istringstream in(stat.substr(end + 1));
    std::string field;
    double faults = 0;
    for (int n = 3; n <= 12 && in >> field; ++n) {
        if (n == 10 || n == 12) faults += std::strtod(field.c_str(), nullptr);
    }
    return faults;
}

// Print-stream-like text, or random bytes, of `size` bytes.
std::vector<unsigned char> Document(std::size_t size, bool random) {
    if (!random) return Text(size);
    std::vector<unsigned char> data(size);
    unsigned x = 777;
    for (unsigned char& b : data) {
        x = x * 1103515245 + 12345;
        b = static_cast<unsigned char>(x >> 16);
    }
    return data;
}

// Takes in a retrieval's data as the client library does: the pieces of an
// LZW transfer arrive expanded by the transport; the bytes are counted.
struct Received {
    std::uint64_t bytes = 0;
};
int CountReceived(void* data, char*, std::uint32_t length) {
    static_cast<Received*>(data)->bytes += length;
    return 1;
}

// One retrieval per connection from the server as it starts (thread mode,
// each connection ended after its request), against the raw server in a
// process of its own sending the same bytes on a new connection of its
// own, the two alternating. Arguments: the document's size; the pause
// before each round in milliseconds (0 warm, back to back; 20 cold, after
// the server's and the raw server's caches and cores have gone to other
// work); the wire compression (0: the server chooses it, which is what a
// client asks by default, and which for a document stored uncompressed is
// LZW above 200 bytes; 1: the bytes as stored, 'D'); and the data (0 text,
// 1 random bytes). ratio = raw / own (target >= 0.5); srv_cpu_us and
// raw_cpu_us are the CPU per round of the server and of the raw server,
// srv_faults and cli_faults the server's and the client's page faults per
// retrieval.
void BM_DocGetNewConnection(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto pause = std::chrono::milliseconds(state.range(1));
    const char transfer = state.range(2) == 0 ? 'N' : 'D';
    const std::vector<unsigned char> data = Document(size, state.range(3) != 0);
    ServedDoc served(Serving::kOnePerRequest, data);
    if (served.error != nullptr) {
        state.SkipWithError(served.error);
        return;
    }
    RawRetrieval raw(data);
    if (raw.child <= 0) {
        state.SkipWithError("no raw server");
        return;
    }
    sockdbench::Rounds rounds;
    double raw_cpu = 0, faults = 0, client_faults = 0;
    const bool ok = sockdbench::Interleave(
        state, served.inst.server,
        [&] {
            std::this_thread::sleep_for(pause);
            Received got;
            const double faults0 = PageFaults(served.inst.server);
            const double own_faults0 = PageFaults(getpid());
            const auto t0 = Clock::now();
            const bool done = served.Get(transfer, CountReceived, &got);
            const auto t1 = Clock::now();
            faults += PageFaults(served.inst.server) - faults0;
            client_faults += PageFaults(getpid()) - own_faults0;
            return done && got.bytes == size ? Seconds(t0, t1) : -1.0;
        },
        [&] {
            std::this_thread::sleep_for(pause);
            const double cpu0 = sockdbench::CpuSeconds(raw.child);
            const auto t0 = Clock::now();
            const std::size_t got = raw.Round();
            const auto t1 = Clock::now();
            raw_cpu += sockdbench::CpuSeconds(raw.child) - cpu0;
            return got == size ? Seconds(t0, t1) : -1.0;
        },
        &rounds);
    if (!ok) return;
    const double own_us = alternate::Median(rounds.own) * 1e6;
    const double raw_us = alternate::Median(rounds.raw) * 1e6;
    const double n = static_cast<double>(std::max<std::size_t>(rounds.own.size(), 1));
    state.counters["own_us"] = own_us;
    state.counters["raw_us"] = raw_us;
    state.counters["ratio"] = own_us > 0 ? raw_us / own_us : 0;
    state.counters["srv_cpu_us"] = rounds.server_cpu / n * 1e6;
    state.counters["raw_cpu_us"] = raw_cpu / n * 1e6;
    state.counters["srv_faults"] = faults / n;
    state.counters["cli_faults"] = client_faults / n;
}
BENCHMARK(BM_DocGetNewConnection)
    ->ArgNames({"bytes", "pause_ms", "as_stored", "random"})
    ->ArgsProduct({{64 << 10, 1 << 20}, {0, 20}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
