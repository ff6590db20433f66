// bench-links: server catalog request platform Threads::Threads
// What a refused request costs the real zelsockd (bench/sockdbench.h),
// against the same request answered, in the same run: a server-version
// request whose header names another server is refused (message 108, of
// severity 2: a console line, and a run of "zellog" where that is switched
// on), the same request naming no server is answered. Each request is a
// connection of its own, as a current client's are.
//
//   BM_RefusedRequest/0  an instance as zelinit makes it ("zellog" off);
//   BM_RefusedRequest/1  "zellog" switched on: the stand-in, appending each
//                        run's line to a file.
//
// Every iteration times one round of answered requests and one of refused
// ones, their order alternating, so both see the same load of the
// machine. Counters:
//   x_answered  median refused round / median answered round (target: at
//               most 2);
//   refused_us, answered_us  the median rounds' time per request;
//   srv_cpu_x_answered  the server's CPU time per refused request over its
//               CPU time per answered one, over every timed round;
//   zellog_runs_per_refused  runs of "zellog" per refused request (the
//               stand-in's lines once the server's runs are done): the
//               server starts one at a time, and a request that comes
//               while the queue is full starts none.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/alternate.h"
#include "bench/sockdbench.h"
#include "platform/zelcfg.h"
#include "server/zelcs_info.h"
#include "wire/zelxdr.h"

namespace {

using Clock = std::chrono::steady_clock;
using alternate::Median;
using sockdbench::Client;
using sockdbench::Instance;

constexpr int kRequests = 200;

// One server-version request at level 2210; with `refused`, at 2219, its
// header naming another server. Whether it was answered (or refused) as it
// should be.
bool Version(uint16_t port, bool refused) {
    Client c(port);
    c.server.conn.flags1 |= ZEL_CAP1_2114 | ZEL_CAP1_2208;
    c.server.conn.flags2 |= ZEL_CAP2_2209 | ZEL_CAP2_2210;
    if (refused) {
        c.server.conn.flags2 |= ZEL_CAP2_2219 | kKovCF2HeaderServerId;
        std::snprintf(c.server.server_id, sizeof c.server.server_id, "%s", "another server");
    }
    KovServerVersion* version = nullptr;
    const int rc = KovCS_ServerVersion(&c.server, &version);
    KovCS_ServerVersionFree(version);
    return refused ? rc != 0 : rc == 0;
}

// A round of kRequests requests: its seconds, or a negative value when one
// went otherwise; the server's CPU time is added to `cpu`.
double Round(const Instance& inst, bool refused, double* cpu) {
    const double cpu0 = sockdbench::ServerCpuSeconds(inst.server);
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        if (!Version(inst.port, refused)) return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *cpu += sockdbench::ServerCpuSeconds(inst.server) - cpu0;
    return seconds;
}

long Lines(const std::string& path) {
    std::ifstream in(path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

void BM_RefusedRequest(benchmark::State& state) {
    const bool zellog = state.range(0) != 0;
    const std::string out = ZEL_BUILD_TREE "/benchtmp/zellog.out." + std::to_string(getpid());
    unlink(out.c_str());
    Instance inst(
        zellog ? "ZEL_DISABLE_ZELLOG=0\n" : "", {},
        zellog ? std::vector<std::string>{"ZELLOG_OUT=" + out} : std::vector<std::string>{},
        zellog ? std::vector<std::string>{"bin/zellog"} : std::vector<std::string>{});
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    double cpu_answered = 0, cpu_refused = 0, unused = 0;
    // Untimed first rounds: the first-use costs stay out of the figures.
    if (Round(inst, false, &unused) < 0 || Round(inst, true, &unused) < 0) {
        state.SkipWithError("a request went otherwise");
        return;
    }
    // Settled: the runs of the untimed round are done (the stand-in's
    // line count holds still for half a second).
    auto settle = [&] {
        long before = -1;
        for (long now = Lines(out); now != before; now = Lines(out)) {
            before = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return before;
    };
    const long runs_before = settle();
    std::vector<double> answered, refused;
    for (auto _ : state) {
        const bool refused_first = answered.size() % 2 == 1;
        double a = 0, r = 0;
        if (refused_first) r = Round(inst, true, &cpu_refused);
        a = Round(inst, false, &cpu_answered);
        if (!refused_first) r = Round(inst, true, &cpu_refused);
        if (a < 0 || r < 0) {
            state.SkipWithError("a request went otherwise");
            return;
        }
        state.SetIterationTime(r);
        answered.push_back(a);
        refused.push_back(r);
    }
    const long runs = settle() - runs_before;
    const double a = Median(answered), r = Median(refused);
    state.counters["x_answered"] = a > 0 ? r / a : 0;
    state.counters["refused_us"] = 1e6 * r / kRequests;
    state.counters["answered_us"] = 1e6 * a / kRequests;
    state.counters["srv_cpu_x_answered"] = cpu_answered > 0 ? cpu_refused / cpu_answered : 0;
    state.counters["zellog_runs_per_refused"] =
        static_cast<double>(runs) / static_cast<double>(refused.size() * kRequests);
    unlink(out.c_str());
}

BENCHMARK(BM_RefusedRequest)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

}  // namespace
