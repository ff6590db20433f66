// What the disk-cache tests share: a scratch cache of one or two file
// systems for instance "inst1" on a connection whose logged messages are
// caught, file systems whose sizes a test decides, and small looks at the
// tree (a file's mode, a link's target, every path below a directory).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelsmcac.h"
#include "tests/platform/testutil.h"

namespace cachetest {

// --- Messages --------------------------------------------------------------------

inline std::mutex& PostedMutex() {
    static std::mutex m;
    return m;
}
inline std::vector<int>& Posted() {
    static std::vector<int> v;
    return v;
}

// The message numbers posted since the last call, oldest first.
inline std::vector<int> TakeMessages() {
    std::lock_guard<std::mutex> lock(PostedMutex());
    std::vector<int> numbers;
    for (int index : Posted()) {
        KovMsgsInfo row{};
        numbers.push_back(KovMSGS_GetMessage(index, &row) == 0 ? row.msg_num : -index);
    }
    Posted().clear();
    return numbers;
}

// Logged messages of the test connection are "forwarded" here.
inline int CatchForward(KovServer*, int index, int, const KovMsgField*, KovDocHandle*, char,
                        KovCSGetDataFunc) {
    std::lock_guard<std::mutex> lock(PostedMutex());
    Posted().push_back(index);
    return 0;
}

// --- File-system sizes -------------------------------------------------------------

// The sizes a test gives a root; a root without any is measured for real.
struct FakeFs {
    bool fails = false;
    ZelOSStatvfs sizes{};
};
inline std::map<std::string, FakeFs>& FakeSizes() {
    static std::map<std::string, FakeFs> m;
    return m;
}
inline int FakeStatvfs(const char* path, const char* unused, ZelOSStatvfs* out) {
    auto it = FakeSizes().find(path);
    if (it == FakeSizes().end()) return ZelOS_statvfs(path, unused, out);
    if (it->second.fails) {
        errno = EIO;
        return -1;
    }
    *out = it->second.sizes;
    return 0;
}

// Writes fail with ENOSPC once `write_budget` bytes have gone through
// (negative: never).
inline long long& WriteBudget() {
    static long long budget = -1;
    return budget;
}
inline ssize_t BudgetWrite(int fd, const void* data, std::size_t length) {
    long long& budget = WriteBudget();
    if (budget < 0) return ::write(fd, data, length);
    if (budget == 0) {
        errno = ENOSPC;
        return -1;
    }
    std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(budget));
    ssize_t done = ::write(fd, data, n);
    if (done > 0) budget -= done;
    return done;
}

// Reads of object data are counted, and the largest piece one was asked
// to fill is noted; with a cap (not negative) each gives at most that many
// bytes, as a read may.
inline int& ReadCalls() {
    static int calls = 0;
    return calls;
}
inline std::size_t& ReadLargestPiece() {
    static std::size_t largest = 0;
    return largest;
}
inline long long& ReadCap() {
    static long long cap = -1;
    return cap;
}
inline ssize_t CountedRead(int fd, const struct iovec* pieces, int count, off_t offset) {
    ++ReadCalls();
    for (int i = 0; i < count; ++i)
        ReadLargestPiece() = std::max(ReadLargestPiece(), pieces[i].iov_len);
    const long long cap = ReadCap();
    if (cap < 0) return ::preadv(fd, pieces, count, offset);
    std::vector<struct iovec> capped;
    long long left = cap;
    for (int i = 0; i < count && left > 0; ++i) {
        const long long n = std::min<long long>(left, static_cast<long long>(pieces[i].iov_len));
        capped.push_back({pieces[i].iov_base, static_cast<std::size_t>(n)});
        left -= n;
    }
    return capped.empty() ? 0
                          : ::preadv(fd, capped.data(), static_cast<int>(capped.size()), offset);
}

inline const KovCacheOps kTestOps = {FakeStatvfs, BudgetWrite, CountedRead};

// --- The tree ------------------------------------------------------------------------

inline int ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
inline std::string LinkOf(const std::string& path) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    return ec ? "" : target.string();
}
inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
// Every path below `dir`, relative to it, sorted.
inline std::set<std::string> Tree(const std::string& dir) {
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        paths.insert(it->path().lexically_relative(dir).string());
    }
    return paths;
}

// --- The fixture ---------------------------------------------------------------------

// A cache on `roots` file systems (c1, c2, ...) under a scratch directory,
// for instance "inst1". Start() builds the root and a working object.
class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override { Configure(1); }

    // Sets up `roots` file systems (the first is the primary) on a fresh
    // connection.
    void Configure(int roots, bool make_dirs = true) {
        TearDown();
        dir_ = zeltest::MakeScratchDir("zelsmcac");
        std::string cfg =
            "[CFG]\nZEL_DISABLE_ZELLOG=1\n[CACHE]\nSMFS_NUM=" + std::to_string(roots) + "\n";
        for (int i = 1; i <= roots; ++i) {
            const std::string fs = dir_ + "/c" + std::to_string(i);
            if (make_dirs) std::filesystem::create_directory(fs);
            cfg += "SMFS" + std::to_string(i) + "=" + fs + "\n";
        }
        static const KovMsgLogOps kCatch = {CatchForward, nullptr, nullptr};
        KovMsg_SetLogOps(&kCatch);
        server_ = new KovServer{};
        server_->conn.kind = kKovConnLocal;
        server_->conn.instance = strdup("inst1");
        server_->conn.cfg = strdup(cfg.c_str());
        // Logged messages go to a library server, which lets the test see
        // them; a library server reached locally would store them.
        link_ = new KovServer{};
        link_->conn.kind = kKovConnTcpIp;
        server_->library = link_;
        KovMsg_Init(server_, 1);
        KovCACHEP_SetOps(&kTestOps);
        TakeMessages();
    }
    void TearDown() override {
        Stop();
        KovCACHEP_SetOps(nullptr);
        FakeSizes().clear();
        WriteBudget() = -1;
        ReadCalls() = 0;
        ReadCap() = -1;
        ReadLargestPiece() = 0;
        if (server_) {
            KovMsg_Term();
            KovMsg_SetLogOps(nullptr);
            std::free(server_->conn.cfg);
            std::free(server_->conn.instance);
            delete server_;
            delete link_;
            server_ = nullptr;
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    void Start() {
        ASSERT_EQ(KovCACHE_Startup(server_, &root_), 0);
        ASSERT_EQ(KovCACHE_Init(server_, root_, &cache_), 0);
    }
    void Stop() {
        if (cache_) KovCACHE_Term(server_, cache_);
        if (root_) KovCACHE_Shutdown(server_, root_);
        cache_ = nullptr;
        root_ = nullptr;
    }

    // The root of file system `n` (1 the primary).
    std::string Fs(int n) const { return dir_ + "/c" + std::to_string(n) + "/inst1"; }

    // Gives file system `n` these sizes (4,096-byte blocks unless said).
    void Sizes(int n, std::uint64_t free_blocks, std::uint64_t total_blocks,
               std::uint32_t block_size = 4096) {
        FakeFs& f = FakeSizes()[Fs(n)];
        f.sizes.block_size = block_size;
        f.sizes.free_blocks = free_blocks;
        f.sizes.total_blocks = total_blocks;
    }

    int Store(const std::string& object, const std::string& data, long long date = 900,
              long long migration = 0, short primary = 0, short secondary = 0, int append = 0,
              const char* group = "AAA") {
        return KovCACHE_Store(server_, cache_, group, object.c_str(), data.data(), data.size(),
                              date, migration, primary, secondary, append);
    }

    // The whole object as the cache returns it; "" with the result in *rc.
    std::string Read(const std::string& object, int* rc = nullptr, const char* group = "AAA") {
        char* buffer = nullptr;
        std::uint32_t length = 0;
        int complete = 0;
        int r = KovCACHE_Retrieve(server_, cache_, group, object.c_str(), nullptr, &buffer, 0, 0,
                                  &length, &complete);
        if (rc) *rc = r;
        std::string text = r == 0 ? std::string(buffer, length) : "";
        std::free(buffer);
        return text;
    }

    std::string dir_;
    KovServer* server_ = nullptr;
    KovServer* link_ = nullptr;
    KovCacheRoot* root_ = nullptr;
    KovCache* cache_ = nullptr;
};

}  // namespace cachetest
