// A scratch database of the embedded driver module for the database
// benchmarks: made in /tmp, with a local connection record started on it
// and a unit of work open, and removed with the object; and the timing of
// a read through a family against the same read straight on the driver.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/zelsys.h"

namespace benchdb {

[[noreturn]] inline void Die(const char* what, int rc) {
    std::fprintf(stderr, "setup failed: %s (%d)\n", what, rc);
    std::exit(1);
}

class Database {
  public:
    explicit Database(const char* tag) {
        setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
        path_ = std::string("/tmp/") + tag + "_" + std::to_string(getpid()) + ".db";
        unlink(path_.c_str());
        server_ = new KovServer{};
        server_->conn.kind = kKovConnLocal;
        server_->conn.instance = strdup(path_.c_str());
        if (int rc = KovDB_Startup(server_); rc != 0) Die("start-up", rc);
        KovDBContext* ctx = server_->conn.db;
        if (int rc = ctx->funcs.KovDBMS_DatabaseCreate(nullptr, path_.c_str(), "ROOT", nullptr))
            Die("database", rc);
        if (int rc = KovDB_Init(server_); rc != 0) Die("connect", rc);
    }
    ~Database() {
        KovDB_Term(server_, 0);
        KovDB_Shutdown(server_);
        std::free(server_->conn.instance);
        delete server_;
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((path_ + suffix).c_str());
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    KovServer* server() const { return server_; }
    KovDBContext* ctx() const { return server_->conn.db; }
    // The database file, for a raw connection of its own.
    const std::string& path() const { return path_; }

  private:
    KovServer* server_ = nullptr;
    std::string path_;
};

// Runs `calls` reads through the family, then as many raw ones, per
// iteration; each read gets a running number (0, 1, ... over all
// iterations) and says whether it found what it should. The iteration time
// is the family's; the counters give both times per read and their ratio.
template <typename Family, typename Raw>
void CompareWithRaw(benchmark::State& state, int calls, Family family, Raw raw) {
    double family_total = 0, raw_total = 0;
    long next = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            if (!family(next + i)) state.SkipWithError("family read");
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            if (!raw(next + i)) state.SkipWithError("raw read");
        auto t2 = std::chrono::steady_clock::now();
        next += calls;
        double spent = std::chrono::duration<double>(t1 - t0).count();
        family_total += spent;
        raw_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(spent);
    }
    double n = static_cast<double>(state.iterations()) * calls;
    double family_us = family_total * 1e6 / n, raw_us = raw_total * 1e6 / n;
    state.counters["family_us"] = family_us;
    state.counters["raw_us"] = raw_us;
    state.counters["ratio"] = raw_us > 0 ? family_us / raw_us : 0;
}

}  // namespace benchdb
