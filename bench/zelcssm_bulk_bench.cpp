// bench-links: storage
// Bulk retrieval's hot paths against their raw baselines, timed in turn
// within each iteration:
//   BulkSort100k   100,000 entries sorted by node, query-order values,
//                  group, name, offsets and length (KovCSSMP_BulkSort with
//                  KovCSSMP_DocsCompare)
//                  vs std::sort of the same keys as one packed struct
//                  (target 2)
//   BulkSpan1000   a run of 1,000 documents of 1 KiB in one cached object,
//                  inside a server: the object read once as a span, the
//                  documents merged into one transfer, a header each
//                  vs one pread of the object into a new buffer (target 1.3
//                  plus the per-document header cost; `headers` counts the
//                  header calls of a run, `fixed_us` is a run without
//                  documents: the report's file and converter;
//                  `one_doc_us` a run of one document that is the whole
//                  object, so that own_us - one_doc_us is what the
//                  documents cost one by one: headers, checks, merging;
//                  `one_doc_ratio` = one_doc_us / base_us; `header_us` is
//                  the headers alone: the header function called for each
//                  document with what the run gives it, nothing else, and
//                  `header_ratio` = own_us / (base_us + header_us), the
//                  target's form; `cpu_header_ratio` the same of the
//                  thread's CPU time; `paired_header_ratio` the median of
//                  each iteration's own header ratio, which a burst of
//                  load on one side of a few iterations does not move;
//                  `pieces_us` the baseline's read into the blocks the
//                  span reads into (the thread's stock of pieces) instead
//                  of one buffer, and `pieces_ratio` = pieces_us / base_us:
//                  how fast the kernel's copy is into the span's memory.
//                  Both sides read the object with one system call of
//                  the same size: the baseline into one buffer, the span
//                  into pieces of the pipeline's output limit, which go
//                  out as they are. Each timed read follows an untimed
//                  read of the object into the same memory: how long the
//                  copy takes depends mostly on whether the object's pages
//                  and the memory it goes into are still in the
//                  processor's caches, so each side starts as warm as the
//                  other. The span's blocks start on a page whatever the
//                  process did before; the baseline's new buffer lands
//                  wherever the allocator puts a mebibyte, which moves
//                  with what earlier benchmarks of the process left in the
//                  heap, and the kernel's copy into it is a tenth or more
//                  faster at some places than at others: compare
//                  `pieces_ratio`, the same read into page-aligned blocks)
// Each reports own_us, base_us and ratio = own / base (wall clock). The
// span also reports cpu_ratio, the same ratio of the thread's CPU time
// (each side's includes one reading of that clock, a system call): on a
// loaded machine the wall clock also counts the time a side waited for a
// processor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/zelcfg.h"
#include "platform/zelicu.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_bulk.h"
#include "storage/zelcssm_data.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmsms_bridge.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// CPU time of the calling thread.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state, double own_s, double base_s) {
    const double n = static_cast<double>(state.iterations());
    state.counters["own_us"] = own_s / n * 1e6;
    state.counters["base_us"] = base_s / n * 1e6;
    state.counters["ratio"] = base_s > 0 ? own_s / base_s : 0;
}

// --- Sorting ------------------------------------------------------------------------------

// The same keys in one packed record.
#pragma pack(push, 1)
struct Packed {
    std::int16_t nid;
    std::uint32_t q[5];
    std::int32_t agid;
    char name[12];
    std::uint32_t comp_off, comp_len, doc_off, length;
};
#pragma pack(pop)

bool PackedLess(const Packed& a, const Packed& b) {
    const int names = std::strncmp(a.name, b.name, sizeof a.name);
    return std::tie(a.nid, a.q[0], a.q[1], a.q[2], a.q[3], a.q[4], a.agid) <
               std::tie(b.nid, b.q[0], b.q[1], b.q[2], b.q[3], b.q[4], b.agid) ||
           (std::tie(a.nid, a.q[0], a.q[1], a.q[2], a.q[3], a.q[4], a.agid) ==
                std::tie(b.nid, b.q[0], b.q[1], b.q[2], b.q[3], b.q[4], b.agid) &&
            (names < 0 ||
             (names == 0 && std::tie(a.comp_off, a.comp_len, a.doc_off, a.length) <
                                std::tie(b.comp_off, b.comp_len, b.doc_off, b.length))));
}

void BM_BulkSort100k(benchmark::State& state) {
    constexpr std::size_t kCount = 100000;
    std::vector<KovStorageNode> nodes(4);
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].nid = static_cast<KovNid>(i + 1);
    std::vector<KovApplGroup> groups(8);
    std::vector<KovBulkGroup> listed(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        groups[i].agid = static_cast<std::int32_t>(5000 + i);
        listed[i].group = &groups[i];
    }
    std::vector<KovDocHandle> handles(kCount);
    std::vector<KovDoc> docs(kCount);
    std::vector<KovBulkItem> items(kCount);
    std::vector<Packed> packed(kCount);
    unsigned x = 12345;
    const auto next = [&x] { return x = x * 1103515245 + 12345; };
    for (std::size_t i = 0; i < kCount; ++i) {
        KovDocHandle& h = handles[i];
        std::snprintf(h.doc_name, sizeof h.doc_name, "%uFAA%u", next() % 500, next() % 3);
        h.comp_off = next() % 100000;
        h.comp_len = 1000;
        h.doc_off = next() % 4000;
        docs[i].handle = &h;
        KovBulkItem& e = items[i];
        e.doc = &docs[i];
        e.node = &nodes[next() % nodes.size()];
        e.group = &listed[next() % listed.size()];
        e.qorder[0] = 1;
        e.qorder[1] = 7;
        e.qorder[3] = next() % 1000;
        e.length = 500;
        Packed& p = packed[i];
        p = Packed{};
        p.nid = e.node->nid;
        std::memcpy(p.q, e.qorder, sizeof p.q);
        p.agid = e.group->group->agid;
        std::memcpy(p.name, h.doc_name, sizeof p.name);
        p.comp_off = h.comp_off;
        p.comp_len = h.comp_len;
        p.doc_off = h.doc_off;
        p.length = e.length;
    }
    double own = 0, base = 0;
    for (auto _ : state) {
        std::vector<KovBulkItem> a = items;
        std::vector<Packed> b = packed;
        auto t0 = Clock::now();
        KovCSSMP_BulkSort(a.data(), static_cast<std::uint32_t>(a.size()), KovCSSMP_DocsCompare);
        auto t1 = Clock::now();
        std::sort(b.begin(), b.end(), PackedLess);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        own += Seconds(t0, t1);
        base += Seconds(t1, t2);
    }
    Report(state, own, base);
}
BENCHMARK(BM_BulkSort100k)->Unit(benchmark::kMillisecond);

// --- A span --------------------------------------------------------------------------------

KovCS NoNodes(KovServer*, KovStorageSet*, KovNid, KovNid, std::int32_t, KovStorageNode** primary,
              KovStorageNode** secondary) {
    *primary = nullptr;
    *secondary = nullptr;
    return 0;
}
std::int32_t NotLarge(const KovDocHandle*) {
    return 0;
}
KovCS NoAnn(KovServer*, KovAgid, KovServer*, KovDocHandle*) {
    return 0;
}
KovAppl* NoAppl(const KovApplGroup*, const KovDoc*) {
    return nullptr;
}
KovApplGroup* KeepGroup(KovApplGroup* g) {
    return g;
}
const KovCSSMBulkCalls kCalls = {NoNodes, NotLarge, NoAnn, NoAppl, KeepGroup};

struct SpanRun {
    KovApplGroup* group;
    std::vector<KovDoc>* docs;
    std::size_t next = 0;
    std::uint64_t bytes = 0;
    std::uint32_t headers = 0;
};

int Supply(void* data, KovApplGroup** group, KovDoc** doc, std::uint32_t* index) {
    auto* r = static_cast<SpanRun*>(data);
    *group = r->next == 0 ? r->group : nullptr;
    *doc = r->next < r->docs->size() ? &(*r->docs)[r->next] : nullptr;
    *index = static_cast<std::uint32_t>(r->next++);
    return 0;
}
int Header(void* data, std::uint32_t, std::uint32_t, char, std::uint32_t) {
    ++static_cast<SpanRun*>(data)->headers;
    return 0;
}
int Count(void* data, char* bytes, std::uint32_t length) {
    if (bytes != nullptr) static_cast<SpanRun*>(data)->bytes += length;
    return 1;
}

// Reads the file at `path` (`size` bytes) with one system call, as the
// baseline does, but into blocks of the pipeline's output limit taken from
// the thread's stock of pieces and given back after: the memory the span
// reads into. False when the read falls short.
bool ReadIntoPieces(const std::string& path, std::size_t size) {
    constexpr int kMost = 16;
    struct iovec pieces[kMost];
    int count = 0;
    for (std::size_t left = size; left > 0 && count < kMost; ++count) {
        const std::size_t piece = std::min<std::size_t>(left, kKovDataChunkLimit);
        pieces[count].iov_base = KovCSSMP_PieceGet(static_cast<std::uint32_t>(piece));
        pieces[count].iov_len = piece;
        left -= piece;
    }
    const int fd = open(path.c_str(), O_RDONLY);
    const bool read = fd >= 0 && preadv(fd, pieces, count, 0) == static_cast<ssize_t>(size);
    if (fd >= 0) close(fd);
    for (int i = 0; i < count; ++i)
        KovCSSMP_PiecePut(static_cast<char*>(pieces[i].iov_base),
                          static_cast<std::uint32_t>(pieces[i].iov_len));
    return read;
}

void BM_BulkSpan1000(benchmark::State& state) {
    constexpr std::uint32_t kDocs = 1000;
    constexpr std::uint32_t kSize = 1024;
    std::string object(kDocs * kSize, '\0');
    for (std::size_t i = 0; i < object.size(); ++i)
        object[i] = "ACCOUNT BALANCE DUE 0123456789\n"[i % 31];

    const std::string base_dir = ZEL_BUILD_TREE "/testtmp";
    std::filesystem::create_directories(base_dir);
    std::string dir = base_dir + "/zelcssm_bulk_bench.XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    std::filesystem::create_directories(dir + "/c1");
    setenv("ZEL_TMP", dir.c_str(), 1);
    std::string cfg =
        "[CFG]\nZEL_STORAGE_MANAGER=CACHE_ONLY\n[CACHE]\nSMFS_NUM=1\nSMFS1=" + dir + "/c1\n";
    char instance[6] = "inst1";
    KovServer server{};
    server.conn.kind = kKovConnLocal;
    server.conn.instance = instance;
    server.conn.cfg = cfg.data();
    server.conn.flags1 |= 0x8;  // inside a server: spans
    KovIcuStartup* icu = nullptr;
    if (KovICU_Startup(&icu, ZEL_BUILD_TREE "/locale") != 0) std::abort();
    server.cvt_cache = icu;
    server.os.code_page = 819;
    if (KovCSSM_Startup(&server) != 0) std::abort();
    KovCache* cache = nullptr;
    KovCACHE_Init(&server, server.conn.sm->cache, &cache);
    if (KovCACHE_Store(&server, cache, "AAA", "1FAA1", object.data(), object.size(), 1000, 0, 0, 0,
                       0) != 0)
        std::abort();
    KovCACHE_Term(&server, cache);
    const std::string path = dir + "/c1/inst1/1000/AAA/DOC/1FAA1";
    KovCSSM_SetBulkCalls(&kCalls);

    KovApplGroup group{};
    group.agid = 5001;
    std::strcpy(group.name, "Statements");
    std::strcpy(group.agid_name, "AAA");
    group.sm_cache_doc = 30;
    group.id_applgroup.doc_perms = 0x1;
    std::vector<KovDocHandle> handles(kDocs);
    std::vector<KovDoc> docs(kDocs);
    for (std::uint32_t i = 0; i < kDocs; ++i) {
        KovDocHandle& h = handles[i];
        std::strcpy(h.doc_name, "1FAA1");
        h.comp_off = i * kSize;
        h.comp_len = kSize;
        h.doc_len = kSize;
        h.comp_type = 'N';
        h.annot = 'N';
        docs[i].handle = &h;
    }

    double own = 0, base = 0, fixed = 0, own_cpu = 0, base_cpu = 0, one = 0, header_s = 0,
           header_cpu = 0, pieces = 0;
    std::uint32_t headers = 0;
    // Made before the first iteration: a vector growing between them would
    // move the pieces' blocks in the heap from one iteration to the next.
    std::vector<double> paired;
    paired.reserve(static_cast<std::size_t>(state.max_iterations));
    std::vector<KovDoc> none;
    // The whole object as one document.
    KovDocHandle whole = handles[0];
    whole.comp_len = whole.doc_len = static_cast<std::uint32_t>(object.size());
    std::vector<KovDoc> single(1);
    single[0].handle = &whole;
    // One read of the object into a new buffer, as the baseline reads it.
    const auto read_whole = [&path, &object] {
        const int fd = open(path.c_str(), O_RDONLY);
        char* buffer = static_cast<char*>(std::malloc(object.size()));
        const bool read =
            fd >= 0 && pread(fd, buffer, object.size(), 0) == static_cast<ssize_t>(object.size());
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
        if (fd >= 0) close(fd);
        return read;
    };
    // The header function as a run sees it: a pointer the compiler cannot
    // see through.
    KovCSBulkHandleFunc header = Header;
    benchmark::DoNotOptimize(header);
    for (auto _ : state) {
        // Every timed read of the object starts as warm as the others: right
        // after an untimed read of the whole object into the memory it
        // reads into (the span's: the thread's stock of pieces; the
        // baseline's: a new buffer, which the allocator gives at the same
        // place each time). A 1 MiB copy takes a quarter to a half longer
        // when the memory it goes into, or the object's pages, are no
        // longer in the processor's caches. Without this the span's blocks,
        // which every run reuses, had been written just before the span,
        // while the baseline's buffer had been written last an iteration
        // before: the comparison favoured the span.
        if (!ReadIntoPieces(path, object.size())) state.SkipWithError("pieces");
        // The headers alone: the header function with the arguments a run
        // gives it, called through a pointer as the run calls it. Made just
        // before the span, so that the span finds the documents as recently
        // used as a supplier that has just made them would hand them over.
        const double c4 = ThreadSeconds();
        const auto t4b = Clock::now();
        SpanRun headed{&group, &docs};
        for (std::uint32_t i = 0; i < kDocs; ++i) {
            const KovDocHandle& h = *docs[i].handle;
            header(&headed, i * kSize, h.doc_len, h.annot, i);
        }
        benchmark::DoNotOptimize(headed.headers);
        auto t5 = Clock::now();
        header_cpu += ThreadSeconds() - c4;

        SpanRun run{&group, &docs};
        server.row_user_data = &run;
        const double c0 = ThreadSeconds();
        auto t0 = Clock::now();
        // The caller's order: no location lookup, the cached object read as
        // one span.
        const KovCS rc =
            KovCSSM_DocBulkProcess(&server, 0, 0, 1, nullptr, Supply, Header, nullptr, Count);
        if (rc != 0 || run.bytes != object.size()) {
            const std::string what = "bulk rc " + std::to_string(rc) + " bytes " +
                                     std::to_string(run.bytes) + " headers " +
                                     std::to_string(run.headers);
            state.SkipWithError(what.c_str());
        }
        auto t1 = Clock::now();
        const double c1 = ThreadSeconds();

        if (!read_whole()) state.SkipWithError("pread");
        const double c1b = ThreadSeconds();
        const auto t1b = Clock::now();
        if (!read_whole()) state.SkipWithError("pread");
        auto t2 = Clock::now();
        const double c2 = ThreadSeconds();

        // The raw read again, into the blocks the span reads into, as warm
        // as the two above.
        if (!ReadIntoPieces(path, object.size())) state.SkipWithError("pieces");
        const auto t2p = Clock::now();
        if (!ReadIntoPieces(path, object.size())) state.SkipWithError("pieces");
        const auto t2q = Clock::now();
        const auto t2b = Clock::now();
        // What a run costs without documents: the report's file and
        // converter.
        SpanRun empty{&group, &none};
        server.row_user_data = &empty;
        KovCSSM_DocBulkProcess(&server, 0, 0, 1, nullptr, Supply, Header, nullptr, Count);
        auto t3 = Clock::now();
        SpanRun alone{&group, &single};
        server.row_user_data = &alone;
        if (KovCSSM_DocBulkProcess(&server, 0, 0, 1, nullptr, Supply, Header, nullptr, Count) !=
                0 ||
            alone.bytes != object.size())
            state.SkipWithError("one document");
        auto t4 = Clock::now();
        own += Seconds(t0, t1);
        header_s += Seconds(t4b, t5);
        base += Seconds(t1b, t2);
        if (Seconds(t1b, t2) + Seconds(t4b, t5) > 0)
            paired.push_back(Seconds(t0, t1) / (Seconds(t1b, t2) + Seconds(t4b, t5)));
        fixed += Seconds(t2b, t3);
        one += Seconds(t3, t4);
        pieces += Seconds(t2p, t2q);
        own_cpu += c1 - c0;
        base_cpu += c2 - c1b;
        headers = run.headers;
    }
    Report(state, own, base);
    state.counters["cpu_ratio"] = base_cpu > 0 ? own_cpu / base_cpu : 0;
    state.counters["headers"] = headers;
    state.counters["fixed_us"] = fixed / static_cast<double>(state.iterations()) * 1e6;
    state.counters["one_doc_us"] = one / static_cast<double>(state.iterations()) * 1e6;
    state.counters["one_doc_ratio"] = base > 0 ? one / base : 0;
    state.counters["pieces_us"] = pieces / static_cast<double>(state.iterations()) * 1e6;
    state.counters["pieces_ratio"] = base > 0 ? pieces / base : 0;
    state.counters["header_us"] = header_s / static_cast<double>(state.iterations()) * 1e6;
    state.counters["header_ratio"] = base + header_s > 0 ? own / (base + header_s) : 0;
    state.counters["cpu_header_ratio"] =
        base_cpu + header_cpu > 0 ? own_cpu / (base_cpu + header_cpu) : 0;
    state.counters["paired_header_ratio"] = Median(std::move(paired));
    server.row_user_data = nullptr;
    KovCSSM_SetBulkCalls(nullptr);
    KovCSSM_Shutdown(&server);
    server.cvt_cache = nullptr;
    KovICU_Shutdown(icu);
    unsetenv("ZEL_TMP");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_BulkSpan1000)->Unit(benchmark::kMicrosecond);

}  // namespace
