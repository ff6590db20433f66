// bench-links: storage
// The data pipeline's hot paths against their raw baselines, timed in turn
// within each iteration:
//   DocGetPassThrough  a 1 MiB document stored "O", asked as "O", from the
//                      disk cache to a counting output function
//                      vs pread of the same range into one new buffer
//                      (target 1.2)
//   DocGetRecompress   the same document cut out ("O" stored, the whole
//                      1 MiB window) and sent as "Z"
//                      vs the compression front end alone, zlib inflate and
//                      the LZW encoder over the same bytes (target 1.15)
//   Gather64M          a 64 MiB store gathered from 64 KiB pieces that the
//                      producer keeps vs one memcpy of 64 MiB into a new
//                      block (target 2)
// Both baselines allocate their buffer as the code must: in a virtual
// machine first touches of new pages dominate large copies.
// Each reports own_us, base_us and ratio = own / base (wall clock). The
// pass-through also reports cpu_ratio, the same ratio of the thread's CPU
// time (each side's includes one reading of that clock, a system call): on
// a loaded machine the wall clock also counts the time a side waited for a
// processor. It reports chunks (output calls per document) and big_allocs (blocks
// of 4 KiB or more allocated per document): the document's handle names
// its range, which the retrieval reads in pieces of the pipeline's output
// limit (131,068 bytes), each in a block of its own that goes to the output
// function as it is; a copy on the way would show as more big blocks than
// chunks. base_big_allocs is the baseline's (1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/zelcomp.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_docget.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmsms_bridge.h"

// Allocations of 4 KiB or more while counting is on: malloc is wrapped
// here, the allocator itself stays the C library's.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_big_allocs{0};
}  // namespace
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
    if (size >= 4096 && g_counting.load(std::memory_order_relaxed))
        g_big_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> Text(std::size_t n) {
    std::vector<unsigned char> b(n);
    unsigned x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        b[i] = static_cast<unsigned char>("ACCOUNT BALANCE DUE 0123456789\n"[(x >> 16) % 31]);
    }
    return b;
}

// Converts `data` from one type to another with the compression front end.
std::vector<unsigned char> Convert(char from, char to, const std::vector<unsigned char>& data) {
    KovCompContext* ctx = nullptr;
    if (KovCOMP_CompressInit(from, to, 0, 0, nullptr, &ctx) != 0) std::abort();
    std::vector<unsigned char> out, buffer(131068);
    bool fed = false;
    for (;;) {
        std::uint32_t made = 0;
        const int rc = KovCOMP_CompressData(ctx, fed ? nullptr : data.data(),
                                            fed ? 0 : static_cast<std::uint32_t>(data.size()),
                                            buffer.data(), buffer.size(), &made);
        if (rc == KOVCOMP_OUTPUT_READY) {
            out.insert(out.end(), buffer.begin(), buffer.begin() + made);
        } else if (rc == KOVCOMP_MORE_INPUT && !fed) {
            fed = true;
        } else {
            break;
        }
    }
    KovCOMP_CompressTerm(ctx);
    return out;
}

struct Counter {
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
};

int Count(void* data, char* buffer, std::uint32_t length) {
    auto* c = static_cast<Counter*>(data);
    if (buffer == nullptr) return 1;
    c->bytes += length;
    ++c->chunks;
    std::free(buffer);
    return 0;
}

// A cache of one file system in a scratch directory of the build tree,
// started as a connection's storage state, holding object "ABC1AAA".
class Scratch {
  public:
    explicit Scratch(const std::vector<unsigned char>& object)
        : stored_(static_cast<std::uint32_t>(object.size())) {
        std::string base = ZEL_BUILD_TREE "/testtmp";
        std::filesystem::create_directories(base);
        dir_ = base + "/zelcssm_bench.XXXXXX";
        if (!mkdtemp(dir_.data())) std::abort();
        std::filesystem::create_directories(dir_ + "/c1");
        cfg_ =
            "[CFG]\nZEL_STORAGE_MANAGER=CACHE_ONLY\n[CACHE]\nSMFS_NUM=1\nSMFS1=" + dir_ + "/c1\n";
        server_.conn.kind = kKovConnLocal;
        server_.conn.instance = instance_;
        server_.conn.cfg = cfg_.data();
        if (KovCSSM_Startup(&server_) != 0 || server_.conn.sm->flags != kKovCSSMCacheStarted)
            std::abort();
        KovCache* cache = nullptr;
        KovCACHE_Init(&server_, server_.conn.sm->cache, &cache);
        if (KovCACHE_Store(&server_, cache, "AAA", "ABC1AAA", object.data(), object.size(), 1000, 0,
                           0, 0, 0) != 0)
            std::abort();
        KovCACHE_Term(&server_, cache);
        path_ = dir_ + "/c1/inst1/1000/AAA/DOC/ABC1AAA";
        std::strcpy(group_.name, "Statements");
        std::strcpy(group_.agid_name, "AAA");
        group_.sm_cache_doc = 30;
        appl_.doc_type = 'L';
        std::memcpy(handle_.doc_name, "ABC1AAA", 7);
        handle_.comp_type = 'O';
        doc_.handle = &handle_;
    }
    ~Scratch() {
        KovCSSM_Shutdown(&server_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Streams the document to a counter, as `transfer`, with the window.
    int Get(char transfer, std::uint32_t offset, std::uint32_t length, Counter* counter) {
        handle_.doc_off = offset;
        handle_.doc_len = length;
        handle_.comp_len = stored_;
        server_.row_user_data = counter;
        KovSMLocationFlags flags = 0x01;
        return KovCSSM_DocGet(&server_, &group_, &appl_, nullptr, &doc_, 'L', transfer, nullptr, 1,
                              0, 0, nullptr, &flags, Count);
    }
    const std::string& path() const { return path_; }

  private:
    std::uint32_t stored_;  // the object holds one document
    std::string dir_, cfg_, path_;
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
    state.counters["ratio"] = base_s > 0 ? own_s / base_s : 0;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// CPU time of the calling thread.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_DocGetPassThrough(benchmark::State& state) {
    const std::vector<unsigned char> stored = Convert('N', 'O', Text(1 << 20));
    Scratch s(stored);
    double own = 0, base = 0, own_cpu = 0, base_cpu = 0;
    std::uint64_t chunks = 0, own_allocs = 0, base_allocs = 0;
    for (auto _ : state) {
        Counter c;
        g_big_allocs = 0;
        g_counting = true;
        const double c0 = ThreadSeconds();
        auto t0 = Clock::now();
        if (s.Get('O', 0, 0, &c) != 0 || c.bytes != stored.size()) state.SkipWithError("get");
        auto t1 = Clock::now();
        const double c1 = ThreadSeconds();
        own_allocs += g_big_allocs.exchange(0);
        const auto t1b = Clock::now();
        const int fd = open(s.path().c_str(), O_RDONLY);
        char* buffer = static_cast<char*>(std::malloc(stored.size()));
        if (pread(fd, buffer, stored.size(), 0) != static_cast<ssize_t>(stored.size()))
            state.SkipWithError("pread");
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
        close(fd);
        auto t2 = Clock::now();
        const double c2 = ThreadSeconds();
        g_counting = false;
        base_allocs += g_big_allocs.exchange(0);
        own += Seconds(t0, t1);
        base += Seconds(t1b, t2);
        own_cpu += c1 - c0;
        base_cpu += c2 - c1;
        chunks += c.chunks;
    }
    Report(state, own, base);
    state.counters["cpu_ratio"] = base_cpu > 0 ? own_cpu / base_cpu : 0;
    const double n = static_cast<double>(state.iterations());
    state.counters["chunks"] = static_cast<double>(chunks) / n;
    state.counters["big_allocs"] = static_cast<double>(own_allocs) / n;
    state.counters["base_big_allocs"] = static_cast<double>(base_allocs) / n;
}
BENCHMARK(BM_DocGetPassThrough);

void BM_DocGetRecompress(benchmark::State& state) {
    const std::vector<unsigned char> plain = Text(1 << 20);
    const std::vector<unsigned char> stored = Convert('N', 'O', plain);
    Scratch s(stored);
    double own = 0, base = 0;
    for (auto _ : state) {
        Counter c;
        auto t0 = Clock::now();
        if (s.Get('Z', 0, 1 << 20, &c) != 0) state.SkipWithError("get");
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(Convert('O', 'Z', stored));
        auto t2 = Clock::now();
        own += Seconds(t0, t1);
        base += Seconds(t1, t2);
    }
    Report(state, own, base);
}
BENCHMARK(BM_DocGetRecompress);

// Hands out a 64 MiB source in 64 KiB pieces that stay the producer's.
struct Source {
    const std::vector<char>* data;
    std::size_t at = 0;
};
int Piece(void* data, char** chunk, std::uint32_t* length) {
    auto* s = static_cast<Source*>(data);
    const std::size_t n = std::min<std::size_t>(65536, s->data->size() - s->at);
    *chunk = n ? const_cast<char*>(s->data->data() + s->at) : nullptr;
    *length = static_cast<std::uint32_t>(n);
    s->at += n;
    return 0;
}

void BM_Gather64M(benchmark::State& state) {
    const std::vector<char> source(64u << 20, 'x');
    KovApplGroup group{};
    std::strcpy(group.name, "Statements");
    double own = 0, base = 0;
    for (auto _ : state) {
        KovServer server{};
        Source src{&source};
        server.row_user_data = &src;
        KovDataBuffer buffer;
        auto t0 = Clock::now();
        KovCSSMP_GetDataFuncInit(&server, Piece, &buffer);
        server.row_user_data = &buffer;
        if (KovCSSMP_DataGet(&server, &group, nullptr, nullptr, nullptr, "ABC1AAA", nullptr, 0, 0,
                             0, 0, 'N', 'N', nullptr, nullptr, KovCSSMP_GetDataFuncProcess,
                             KovCSSMP_GetDataBufferFunc) != 0 ||
            buffer.length != source.size())
            state.SkipWithError("gather");
        KovCSSMP_GetDataFuncTerm(&buffer);
        auto t1 = Clock::now();
        char* copy = static_cast<char*>(std::malloc(source.size()));
        std::memcpy(copy, source.data(), source.size());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
        auto t2 = Clock::now();
        own += Seconds(t0, t1);
        base += Seconds(t1, t2);
    }
    Report(state, own, base);
}
BENCHMARK(BM_Gather64M);

}  // namespace
