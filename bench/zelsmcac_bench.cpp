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
// marker through the migration link to the data file, open, lock, the
// marker read again, stat, write, close), which shows what the code adds to
// the calls.
//   Expire    a walk over 100,000 objects
//                                vs readdir of every directory + lstat of
//                                   every file (what a walk must look at)
//   Migrate   a walk over 100,000 migration links
//                                vs readdir + readlink + stat of every link
// Both walks hand out every object without committing; the target is 1.5.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
        // The marker read again under the lock: a migration may have taken
        // the object meanwhile.
        benchmark::DoNotOptimize(::readlink(marker.c_str(), link, sizeof link));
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

// A tree of 100,000 objects written directly in the cache's layout: 10
// date directories of one group, each object with a migration link (spread
// over 10 migration dates) but already mode 0400, so that expiry hands out
// every object and migration every link. Built once for both walks.
class WalkTree {
  public:
    static constexpr long kObjects = 100000;
    static WalkTree& Get() {
        static WalkTree tree;
        return tree;
    }
    Scratch scratch;
    std::vector<std::string> date_dirs;  // every directory down to DOC
    std::vector<std::string> migr_dirs;

  private:
    WalkTree() {
        const std::string root = scratch.cache_root();
        for (int d = 0; d < 10; ++d) {
            const std::string date = root + "/" + std::to_string(900 + d);
            const std::string doc = date + "/AAA/DOC";
            const std::string migr = root + "/migr/" + std::to_string(905 + d);
            std::filesystem::create_directories(doc);
            std::filesystem::create_directories(migr);
            date_dirs.insert(date_dirs.end(), {date, date + "/AAA", doc});
            migr_dirs.push_back(migr);
        }
        for (long n = 0; n < kObjects; ++n) {
            std::string name = ObjectName(n);
            name[0] = '1';
            const std::string file = date_dirs[(n % 10) * 3 + 2] + "/" + name;
            ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0400));
            const std::string link = migr_dirs[(n / 10) % 10] + "/AAA" + name + ".1.2";
            if (::symlink(file.c_str(), link.c_str()) != 0) std::abort();
        }
    }
};

// The object count of one full walk of `dirs`, each directory read and
// each name under a "DOC" directory given to `look`.
template <typename Look>
long RawWalk(const std::vector<std::string>& dirs, const Look& look) {
    long count = 0;
    for (const std::string& dir : dirs) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        const bool leaves = dir.size() > 4 && (dir.compare(dir.size() - 4, 4, "/DOC") == 0 ||
                                               dir.find("/migr/") != std::string::npos);
        while (struct dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (leaves && look((dir + "/" + e->d_name).c_str())) ++count;
        }
        ::closedir(d);
    }
    return count;
}

void BM_ExpireWalk100K(benchmark::State& state) {
    WalkTree& tree = WalkTree::Get();
    KovServer* server = tree.scratch.server();
    double own = 0;
    double base = 0;
    for (auto _ : state) {
        KovCache* cache = nullptr;
        KovCACHE_Init(server, tree.scratch.root(), &cache);
        char group[9];
        char object[12];
        long long date = 0;
        long own_count = 0;
        const auto t0 = Clock::now();
        while (KovCACHE_Expire(server, cache, 0, 0, 0, group, object, &date) == 0) ++own_count;
        const auto t1 = Clock::now();
        KovCACHE_Term(server, cache);
        const auto t2 = Clock::now();
        const long base_count = RawWalk(tree.date_dirs, [](const char* path) {
            struct stat st;
            return ::lstat(path, &st) == 0 && !(st.st_mode & S_IWUSR);
        });
        const auto t3 = Clock::now();
        if (own_count != WalkTree::kObjects || base_count != WalkTree::kObjects) {
            state.SkipWithError("walk incomplete");
            break;
        }
        own += Seconds(t0, t1);
        base += Seconds(t2, t3);
    }
    Report(state, own, base);
}
BENCHMARK(BM_ExpireWalk100K)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MigrateWalk100K(benchmark::State& state) {
    WalkTree& tree = WalkTree::Get();
    KovServer* server = tree.scratch.server();
    double own = 0;
    double base = 0;
    for (auto _ : state) {
        KovCache* cache = nullptr;
        KovCACHE_Init(server, tree.scratch.root(), &cache);
        char group[9];
        char object[12];
        short primary = 0;
        short secondary = 0;
        long long date = 0;
        long own_count = 0;
        const auto t0 = Clock::now();
        while (KovCACHE_Migrate(server, cache, 0, group, object, &primary, &secondary, &date) ==
               0) {
            ++own_count;
        }
        const auto t1 = Clock::now();
        KovCACHE_Term(server, cache);
        const auto t2 = Clock::now();
        const long base_count = RawWalk(tree.migr_dirs, [](const char* path) {
            char target[1025];
            struct stat st;
            const ssize_t n = ::readlink(path, target, sizeof target - 1);
            if (n <= 0) return false;
            target[n] = '\0';
            return ::stat(target, &st) == 0;
        });
        const auto t3 = Clock::now();
        if (own_count != WalkTree::kObjects || base_count != WalkTree::kObjects) {
            state.SkipWithError("walk incomplete");
            break;
        }
        own += Seconds(t0, t1);
        base += Seconds(t2, t3);
    }
    Report(state, own, base);
}
BENCHMARK(BM_MigrateWalk100K)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
