// bench-links: storage
// The disk cache's hot paths against the bare system calls that do the same
// work on the same file system, timed in turn within each iteration:
//   Store     a 64 KiB object    vs open + write + close + symlink
//   Retrieve  a 4 KiB range      vs open + pread + close
//   Append    1 KiB documents    vs write with O_APPEND under an OFD lock
//                                   (open, lock, write, close)
// Each reports own_us and base_us (microseconds per operation) and
// ratio = own / base; the targets are 1.3 (store, retrieve) and 1.5
// (append). The append also reports same_us and ratio_same: the bare calls
// that its own path cannot do without (the two link reads from the group's
// marker through the migration link to the data file, open, lock, stat,
// write, close), which shows what the code adds to the calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/zelsmcac.h"
#include "wire/zelxdrcs_doc.h"

namespace {

using Clock = std::chrono::steady_clock;

// A cache of one file system for instance "inst1" in a scratch directory
// of the build tree, and a directory beside it for the baselines.
class Scratch {
  public:
    Scratch() {
        std::string base = ZEL_BUILD_TREE "/testtmp";
        std::filesystem::create_directories(base);
        dir_ = base + "/zelsmcac_bench.XXXXXX";
        if (!mkdtemp(dir_.data())) std::abort();
        std::filesystem::create_directories(dir_ + "/c1");
        std::filesystem::create_directories(raw_dir());
        cfg_ = "[CACHE]\nSMFS_NUM=1\nSMFS1=" + dir_ + "/c1\n";
        server_.conn.kind = kKovConnLocal;
        server_.conn.instance = instance_;
        server_.conn.cfg = cfg_.data();
        if (KovCACHE_Startup(&server_, &root_) != 0) std::abort();
        if (KovCACHE_Init(&server_, root_, &cache_) != 0) std::abort();
    }
    ~Scratch() {
        KovCACHE_Term(&server_, cache_);
        KovCACHE_Shutdown(&server_, root_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    KovServer* server() { return &server_; }
    const KovCacheRoot* root() const { return root_; }
    // A working object for the whole run.
    KovCache* cache() { return cache_; }
    std::string cache_root() const { return dir_ + "/c1/inst1"; }
    std::string raw_dir() const { return dir_ + "/raw"; }

  private:
    std::string dir_;
    std::string cfg_;
    char instance_[8] = "inst1";
    KovServer server_{};
    KovCacheRoot* root_ = nullptr;
    KovCache* cache_ = nullptr;
};

// Object names "1" and a count in base 36: valid, distinct, short.
std::string ObjectName(long n) {
    std::string s;
    do {
        s.insert(s.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36]);
        n /= 36;
    } while (n > 0);
    return "D" + s;
}

void Report(benchmark::State& state, double own_s, double base_s) {
    const double n = static_cast<double>(state.iterations());
    state.counters["own_us"] = own_s / n * 1e6;
    state.counters["base_us"] = base_s / n * 1e6;
    state.counters["ratio"] = base_s > 0 ? own_s / base_s : 0;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_Store64K(benchmark::State& state) {
    Scratch scratch;
    KovCache* cache = scratch.cache();
    const std::vector<char> data(64 * 1024, 'x');
    const std::string raw = scratch.raw_dir();
    std::filesystem::create_directories(raw + "/data");
    std::filesystem::create_directories(raw + "/links");
    double own = 0;
    double base = 0;
    long n = 0;
    for (auto _ : state) {
        const std::string name = ObjectName(n++);
        const auto t0 = Clock::now();
        if (KovCACHE_Store(scratch.server(), cache, "AAA", name.c_str(), data.data(), data.size(),
                           900, 0, 0, 0, 0) != 0) {
            state.SkipWithError("store failed");
            break;
        }
        const auto t1 = Clock::now();
        const std::string file = raw + "/data/" + name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0400);
        benchmark::DoNotOptimize(::write(fd, data.data(), data.size()));
        ::close(fd);
        benchmark::DoNotOptimize(::symlink(file.c_str(), (raw + "/links/" + name).c_str()));
        const auto t2 = Clock::now();
        own += Seconds(t0, t1);
        base += Seconds(t1, t2);
        if (n % 2000 == 0) {
            // Keep the directories small, outside the timed parts.
            state.PauseTiming();
            std::int32_t count = 0;
            KovCACHE_Delete(scratch.server(), cache, "AAA", "*", &count);
            std::filesystem::remove_all(raw + "/data");
            std::filesystem::remove_all(raw + "/links");
            std::filesystem::create_directories(raw + "/data");
            std::filesystem::create_directories(raw + "/links");
            state.ResumeTiming();
        }
    }
    Report(state, own, base);
}
BENCHMARK(BM_Store64K);

void BM_Retrieve4K(benchmark::State& state) {
    Scratch scratch;
    KovCache* cache = scratch.cache();
    const std::vector<char> data(64 * 1024, 'r');
    if (KovCACHE_Store(scratch.server(), cache, "AAA", "1FAA1", data.data(), data.size(), 900, 0, 0,
                       0, 0) != 0) {
        state.SkipWithError("store failed");
        return;
    }
    const std::string file = scratch.cache_root() + "/900/AAA/DOC/1FAA1";
    char buffer[4096];
    double own = 0;
    double base = 0;
    long n = 0;
    for (auto _ : state) {
        const std::int64_t offset = (n++ % 15) * 4096;
        char* into = buffer;
        std::uint32_t length = sizeof buffer;
        int complete = 0;
        const auto t0 = Clock::now();
        KovCACHE_Retrieve(scratch.server(), cache, "AAA", "1FAA1", nullptr, &into, 0, offset,
                          &length, &complete);
        const auto t1 = Clock::now();
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::pread(fd, buffer, sizeof buffer, offset));
        ::close(fd);
        const auto t2 = Clock::now();
        if (complete != 1) {
            state.SkipWithError("retrieve failed");
            break;
        }
        own += Seconds(t0, t1);
        base += Seconds(t1, t2);
    }
    Report(state, own, base);
}
BENCHMARK(BM_Retrieve4K);

void BM_Append1K(benchmark::State& state) {
    Scratch scratch;
    if (KovCACHE_Store(scratch.server(), scratch.cache(), "AAA", "1FAA1", "", 0, 900, 905, 1, 2,
                       1) != 0) {
        state.SkipWithError("store failed");
        return;
    }
    const std::string own_file = scratch.cache_root() + "/900/AAA/DOC/1FAA1";
    const std::string raw_file = scratch.raw_dir() + "/append";
    ::close(::open(raw_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string marker = scratch.cache_root() + "/retr/AAA/APPEND";
    const std::string migration_link = scratch.cache_root() + "/migr/905/AAA1FAA1.1.2";
    const std::vector<char> doc(1024, 'a');
    double own = 0;
    double base = 0;
    double same = 0;
    long n = 0;
    for (auto _ : state) {
        // One operation as the storage layer makes it: a working object,
        // the locked append object, the document written, all closed.
        const auto t0 = Clock::now();
        KovCache* cache = nullptr;
        KovCACHE_Init(scratch.server(), scratch.root(), &cache);
        KovDocHandle handle{};
        long long date_dir = 0;
        long long migration = 0;
        short primary = 0;
        short secondary = 0;
        std::uint64_t size = 0;
        const int rc = KovCACHE_StoreAppend(scratch.server(), cache, "AAA", &handle, &date_dir,
                                            &migration, &primary, &secondary, &size);
        KovCACHE_StoreAppendCommit(scratch.server(), cache, doc.data(), doc.size());
        KovCACHE_Term(scratch.server(), cache);
        const auto t1 = Clock::now();
        const int fd = ::open(raw_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ::fcntl(fd, F_OFD_SETLKW, &lock);
        benchmark::DoNotOptimize(::write(fd, doc.data(), doc.size()));
        ::close(fd);
        const auto t2 = Clock::now();
        char link[1025];
        benchmark::DoNotOptimize(::readlink(marker.c_str(), link, sizeof link));
        benchmark::DoNotOptimize(::readlink(migration_link.c_str(), link, sizeof link));
        const int same_fd = ::open(own_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ::fcntl(same_fd, F_OFD_SETLKW, &lock);
        struct stat st;
        benchmark::DoNotOptimize(::fstat(same_fd, &st));
        benchmark::DoNotOptimize(::write(same_fd, doc.data(), doc.size()));
        ::close(same_fd);
        const auto t3 = Clock::now();
        if (rc != 0) {
            state.SkipWithError("append failed");
            break;
        }
        own += Seconds(t0, t1);
        base += Seconds(t1, t2);
        same += Seconds(t2, t3);
        if (++n % 16384 == 0) {
            state.PauseTiming();
            benchmark::DoNotOptimize(::truncate(own_file.c_str(), 0));
            benchmark::DoNotOptimize(::truncate(raw_file.c_str(), 0));
            state.ResumeTiming();
        }
    }
    Report(state, own, base);
    state.counters["same_us"] = same / static_cast<double>(state.iterations()) * 1e6;
    state.counters["ratio_same"] = same > 0 ? own / same : 0;
}
BENCHMARK(BM_Append1K);

}  // namespace
