// bench-links: server catalog request platform Threads::Threads
// The system parameters over TCP: request 84 (KovCS_SystemGetInfo) round
// trips on one connection of a logged-on client to the real zelsockd
// (bench/sockdbench.h), against a raw socket ping-pong on one loopback
// connection that moves the same bytes each way per round trip, its server
// side a thread of the benchmark's process and, timed beside it, a process
// of its own.
//
// A server keeps a connection for more than one request when it runs
// connections as processes with SRVR_FLAGS_DISCONNECT 0 (a connection
// thread always ends after one request of a current client), so the
// instance runs so. The byte counts come from the kernel's counters of the
// client's connection over the first round trips.
//
// Every iteration times one round of each, their order alternating, so both
// see the same load of the machine. Counters:
//   vs_raw     median raw time / median own time: the server's rate as a
//              share of the raw ping-pong's (target: at most 0.5 below 1,
//              that is at least 0.5);
//   vs_raw_paired  the median over the iterations of each one's own ratio
//              (its two rounds ran side by side);
//   vs_raw_process, vs_raw_process_paired  the same against the ping-pong
//              whose server side is a process: the like-for-like baseline,
//              since the server is a process of its own too, and on this
//              machine each switch between two processes costs more than
//              one between two threads of a process (a round trip has two);
//   trips_per_s  the server's round trips per second in its median round;
//   srv_cpu_us  CPU time of the server per round trip over every timed round;
//   raw_srv_cpu_us  the same for the ping-pong's server process;
//   srv_cpu_x_raw  srv_cpu_us / raw_srv_cpu_us (target: at most 2);
//   req_bytes, rsp_bytes  bytes on the wire per request and per response.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/fragbench.h"
#include "bench/sockdbench.h"
#include "request/zelcs_system.h"

namespace {

using Clock = std::chrono::steady_clock;
using fragbench::Median;
using sockdbench::Client;
using sockdbench::Instance;
using sockdbench::PingPong;

constexpr int kTrips = 200;

bool GetInfo(Client& c) {
    KovSystem* system = nullptr;
    const bool ok = KovCS_SystemGetInfo(&c.server, &system) == 0;
    KovCS_SystemFree(system);
    return ok;
}

template <typename Op>
double TimeTrips(Op op) {
    const auto start = Clock::now();
    for (int i = 0; i < kTrips; ++i) {
        if (!op()) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SystemGetInfoTcp(benchmark::State& state) {
    Instance inst("ZEL_USE_THREADS_FOR_REQUEST=0\n", {{"SRVR_FLAGS_DISCONNECT", "0"}});
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    Client c(inst.port);
    KovUser row{};
    if (KovCS_ServerLogin(&c.server, "admin", sockdbench::kPassword, &row) != 0 || !GetInfo(c)) {
        state.SkipWithError("logon or first request failed");
        return;
    }
    // The bytes of one round trip, from the connection the logon left open.
    size_t request = 0, response = 0;
    if (!sockdbench::TripBytes(
            inst.port, 10, [&] { return GetInfo(c); }, &request, &response)) {
        state.SkipWithError("the request did not keep its connection");
        return;
    }
    PingPong raw(request, response);
    PingPong raw_process(request, response, false);
    if (raw.client < 0 || !raw.Trip() || raw_process.client < 0 || !raw_process.Trip()) {
        state.SkipWithError("no raw connection");
        return;
    }

    sockdbench::Rounds rounds;
    double raw_server_cpu = 0;
    if (!sockdbench::Interleave(
            state, inst.server, [&] { return TimeTrips([&] { return GetInfo(c); }); },
            [&] { return TimeTrips([&] { return raw.Trip(); }); }, &rounds,
            [&] {
                const double cpu = sockdbench::CpuSeconds(raw_process.child);
                const double seconds = TimeTrips([&] { return raw_process.Trip(); });
                raw_server_cpu += sockdbench::CpuSeconds(raw_process.child) - cpu;
                return seconds;
            })) {
        return;
    }
    const double own_median = Median(rounds.own);
    state.counters["vs_raw"] = own_median > 0 ? Median(rounds.raw) / own_median : 0;
    state.counters["vs_raw_process"] = own_median > 0 ? Median(rounds.raw_process) / own_median : 0;
    // Each iteration's own ratio, its rounds side by side, then the median:
    // steadier than the ratio of medians when the load drifts.
    auto paired = [&](const std::vector<double>& base) {
        std::vector<double> ratios;
        for (size_t i = 0; i < rounds.own.size(); ++i) {
            if (rounds.own[i] > 0) ratios.push_back(base[i] / rounds.own[i]);
        }
        return Median(ratios);
    };
    state.counters["vs_raw_paired"] = paired(rounds.raw);
    state.counters["vs_raw_process_paired"] = paired(rounds.raw_process);
    state.counters["trips_per_s"] = own_median > 0 ? kTrips / own_median : 0;
    const double trips = static_cast<double>(rounds.own.size()) * kTrips;
    state.counters["srv_cpu_us"] = 1e6 * rounds.server_cpu / trips;
    state.counters["raw_srv_cpu_us"] = 1e6 * raw_server_cpu / trips;
    state.counters["srv_cpu_x_raw"] = raw_server_cpu > 0 ? rounds.server_cpu / raw_server_cpu : 0;
    state.counters["req_bytes"] = static_cast<double>(request);
    state.counters["rsp_bytes"] = static_cast<double>(response);
}

BENCHMARK(BM_SystemGetInfoTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
