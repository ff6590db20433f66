// bench-links: server catalog request platform Threads::Threads
// A request end to end: the real zelsockd serving an instance made by
// zelinit (bench/sockdbench.h), against a raw TCP echo server and client on
// loopback in the same run.
//
//   BM_ServerVersion  one server-version request (connect, request,
//                     response, close) against one raw connect, 128-byte
//                     echo and close;
//   BM_LogonLogoff/N  logon and logoff of the administrator by N clients at
//                     once against raw connections moving the same messages
//                     per client: each request is a connection of its own,
//                     and the logon's first settles the protocol level, so
//                     the logon's raw connection makes two exchanges and
//                     the logoff's one;
//   BM_TransferPlain  100 MiB one way through the fragment layer against a
//                     raw socket sending 64 KiB at a time (no request moves
//                     bulk data without a storage back end;
//                     bench/fragbench.h).
//   BM_IdleConnections  the server's resident memory with 200 connections
//                     accepted and waiting for their first request, and
//                     after they have closed (with the pool's idle threads
//                     waiting, and once they have left), over three rounds.
//
// Every iteration times one round of the raw baseline and one of the
// server, their order alternating, so both see the same load of the
// machine. Counters:
//   x_raw      median own time / median raw time (1.0 = as fast as raw);
//   x_raw_process  the same against the raw echo server run as a process
//              of its own, as the server is: the like-for-like baseline,
//              since on this machine each switch between two processes
//              costs more than one between two threads of a process;
//   ops_per_s  the server's operations per second in its median round;
//   srv_cpu_us  the CPU time the server process spent per operation, over
//              every timed round (what is left of a round's time is waiting
//              and the client's share);
//   cli_cpu_us  the CPU time of the client threads per operation;
//   raw_srv_cpu_us, raw_cli_cpu_us  the same for the raw echo server in a
//              process of its own and its clients;
//   srv_cpu_x_raw  srv_cpu_us / raw_srv_cpu_us: the server's CPU time per
//              operation against the raw server's (target: at most 2);
//   cpu_x_raw  (srv_cpu_us + cli_cpu_us) / (raw_srv_cpu_us +
//              raw_cli_cpu_us): what x_raw_process comes to once every core
//              is busy, when the time of a round is the CPU time it takes;
//   vs_base    (transfer) median raw time / median own time;
//   kib_per_conn  (idle) the largest rise of resident memory over the
//              start, per open connection (target: at most 256);
//   pooled_pct  (idle) the most resident memory once a round's
//              connections closed and the burst settled (the pool gives
//              its memory back after a second with every thread idle), with
//              the pool's idle threads still waiting, in per cent above the
//              start;
//   after_pct  (idle) the most resident memory once a round's
//              connections closed and the pool's threads left, in per cent
//              above the start (target: at most 10), on a server of its
//              own for each run, so that the first exposure counts;
//   after_first_pct  (idle) the same after the first round alone.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/fragbench.h"
#include "bench/sockdbench.h"
#include "server/zelcs_info.h"
#include "server/zelsrvr_threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using fragbench::Median;
using sockdbench::Client;
using sockdbench::ConnectTo;
using sockdbench::Instance;
using sockdbench::kPassword;
using sockdbench::ReadAll;

constexpr size_t kEchoSize = 128;

Instance& TheInstance() {
    static Instance instance;
    return instance;
}

// A raw exchange: the client sends a header of three 32-bit words (the
// request's length, the response's length, and 1 when it is the
// connection's last exchange) and the request's bytes in one send; the
// server answers with the response's bytes, and after the last exchange
// closes the connection.
struct RawHeader {
    uint32_t request, response, last;
};
constexpr uint32_t kRawMax = 4096;

// A raw TCP server that answers the exchanges of each connection and
// closes it after the last, with enough threads waiting in accept for
// every client: threads of the benchmark's process, or, with `in_process`
// false, of a process of its own, as a real server is (a switch between
// processes costs more than one between threads of a process).
struct EchoServer {
    static constexpr int kThreads = 40;
    int fd = -1;
    uint16_t port = 0;
    std::vector<std::thread> threads;
    pid_t child = -1;

    explicit EchoServer(bool in_process) {
        uint16_t bound = 0;
        fd = sockdbench::ListenLoopback(&bound, 256);
        if (fd < 0) return;
        if (in_process) {
            for (int i = 0; i < kThreads; ++i) threads.emplace_back([this] { Serve(); });
        } else {
            child = sockdbench::ServeInChild(fd, [this] {
                for (int i = 0; i < kThreads; ++i) threads.emplace_back([this] { Serve(); });
                for (std::thread& t : threads) t.join();
            });
            close(fd);
            fd = -1;
            if (child < 0) return;
        }
        port = bound;
    }
    ~EchoServer() {
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
            close(fd);
        }
        for (std::thread& t : threads) t.join();
        sockdbench::StopChild(child);
    }

    // Answers one exchange on `c`; false when the connection is done.
    static bool Answer(int c, char* buf) {
        // The header and the request mostly come in one receive.
        size_t got = 0;
        while (got < sizeof(RawHeader)) {
            const ssize_t n = recv(c, buf + got, sizeof(RawHeader) + kRawMax - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        RawHeader h;
        std::memcpy(&h, buf, sizeof h);
        if (h.request > kRawMax || h.response > kRawMax) return false;
        const size_t whole = sizeof h + h.request;
        if (got < whole && !sockdbench::ReadFully(c, buf + got, whole - got)) return false;
        if (send(c, buf + sizeof h, h.response, MSG_NOSIGNAL) != static_cast<ssize_t>(h.response))
            return false;
        return h.last == 0;
    }

    void Serve() {
        std::vector<char> buf(sizeof(RawHeader) + kRawMax);
        for (;;) {
            const int c = accept(fd, nullptr, nullptr);
            if (c < 0) return;
            while (Answer(c, buf.data())) {
            }
            close(c);
        }
    }
};

EchoServer& TheEcho() {
    static EchoServer echo(true);
    return echo;
}

EchoServer& TheEchoProcess() {
    static EchoServer echo(false);
    return echo;
}

// One raw connection: connect, the exchanges (bytes out, bytes back) in
// turn, close.
bool RawConnection(uint16_t port, std::initializer_list<std::pair<uint32_t, uint32_t>> exchanges) {
    const int fd = ConnectTo(port);
    if (fd < 0) return false;
    char buf[sizeof(RawHeader) + kRawMax] = {};
    bool ok = true;
    size_t left = exchanges.size();
    for (const auto& [request, response] : exchanges) {
        const RawHeader h{request, response, --left == 0 ? 1u : 0u};
        std::memcpy(buf, &h, sizeof h);
        const ssize_t whole = static_cast<ssize_t>(sizeof h + request);
        ok = ok && send(fd, buf, static_cast<size_t>(whole), MSG_NOSIGNAL) == whole &&
             sockdbench::ReadFully(fd, buf, response);
    }
    close(fd);
    return ok;
}

// One raw round trip: connect, send kEchoSize bytes, read as many back,
// close.
bool RawTrip(uint16_t port) {
    return RawConnection(port, {{kEchoSize, kEchoSize}});
}

// What an administrator's logon and logoff move, raw: the logon's
// connection the level's exchange and the logon request, the logoff's its
// request, each with the sizes they have on the wire (within a few bytes:
// the bodies are compressed).
bool RawLogonLogoff(uint16_t port) {
    return RawConnection(port, {{80, 16}, {115, 240}}) && RawConnection(port, {{192, 40}});
}

bool VersionTrip(uint16_t port) {
    Client c(port);
    KovServerVersion* version = nullptr;
    const bool ok = KovCS_ServerVersion(&c.server, &version) == 0;
    KovCS_ServerVersionFree(version);
    return ok;
}

bool LogonLogoff(uint16_t port) {
    Client c(port);
    KovUser row{};
    return KovCS_ServerLogin(&c.server, "admin", kPassword, &row) == 0 &&
           KovCS_ServerLogoff(&c.server) == 0;
}

// `clients` threads each doing `op` `each` times; the seconds it took, or
// a negative value when an operation failed. The CPU time the threads
// spent is added to `cpu` when given.
double Round(int clients, int each, const std::function<bool()>& op, double* cpu = nullptr) {
    std::atomic<bool> failed{false};
    std::atomic<long long> cpu_ns{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                if (!op()) failed = true;
            }
            timespec used{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            cpu_ns += used.tv_sec * 1000000000LL + used.tv_nsec;
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (cpu != nullptr) *cpu += static_cast<double>(cpu_ns.load()) * 1e-9;
    return failed ? -1 : seconds;
}

// Times rounds of `own` against rounds of `raw`, interleaved: `raw` with
// the echo server's port, once for the server in the benchmark's process
// and once for the one in a process of its own.
void Compare(benchmark::State& state, int clients, int each, const std::function<bool()>& own,
             const std::function<bool(uint16_t)>& raw) {
    Instance& inst = TheInstance();
    const uint16_t echo = TheEcho().port;
    const uint16_t echo_process = TheEchoProcess().port;
    if (!inst.ok || echo == 0 || echo_process == 0) {
        state.SkipWithError("no server");
        return;
    }
    auto raw_at = [&](uint16_t port) { return [&raw, port] { return raw(port); }; };
    // One untimed round of each: the server's and the client's first-use
    // costs (module load, code pages) stay out of the figures.
    Round(clients, 1, raw_at(echo));
    Round(clients, 1, raw_at(echo_process));
    if (Round(clients, 1, own) < 0) {
        state.SkipWithError("the server's operation failed");
        return;
    }
    sockdbench::Rounds rounds;
    double own_client_cpu = 0, raw_client_cpu = 0, raw_server_cpu = 0;
    const auto raw_process_round = [&] {
        const double before = sockdbench::CpuSeconds(TheEchoProcess().child);
        const double seconds = Round(clients, each, raw_at(echo_process), &raw_client_cpu);
        raw_server_cpu += sockdbench::CpuSeconds(TheEchoProcess().child) - before;
        return seconds;
    };
    if (!sockdbench::Interleave(
            state, inst.server, [&] { return Round(clients, each, own, &own_client_cpu); },
            [&] { return Round(clients, each, raw_at(echo)); }, &rounds, raw_process_round)) {
        return;
    }
    const double own_median = Median(rounds.own);
    const double raw_median = Median(rounds.raw);
    const double raw_process_median = Median(rounds.raw_process);
    state.counters["x_raw"] = raw_median > 0 ? own_median / raw_median : 0;
    state.counters["x_raw_process"] = raw_process_median > 0 ? own_median / raw_process_median : 0;
    state.counters["ops_per_s"] = own_median > 0 ? clients * each / own_median : 0;
    const double ops = static_cast<double>(rounds.own.size()) * clients * each;
    state.counters["srv_cpu_us"] = 1e6 * rounds.server_cpu / ops;
    state.counters["cli_cpu_us"] = 1e6 * own_client_cpu / ops;
    state.counters["raw_srv_cpu_us"] = 1e6 * raw_server_cpu / ops;
    state.counters["raw_cli_cpu_us"] = 1e6 * raw_client_cpu / ops;
    state.counters["srv_cpu_x_raw"] = raw_server_cpu > 0 ? rounds.server_cpu / raw_server_cpu : 0;
    const double raw_cpu = raw_server_cpu + raw_client_cpu;
    state.counters["cpu_x_raw"] = raw_cpu > 0 ? (rounds.server_cpu + own_client_cpu) / raw_cpu : 0;
}

void BM_ServerVersion(benchmark::State& state) {
    const uint16_t port = TheInstance().port;
    Compare(
        state, 1, 200, [port] { return VersionTrip(port); }, RawTrip);
}

void BM_LogonLogoff(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const uint16_t port = TheInstance().port;
    Compare(
        state, clients, 256 / clients, [port] { return LogonLogoff(port); }, RawLogonLogoff);
}

void BM_TransferPlain(benchmark::State& state) {
    fragbench::Run(state, fragbench::kPlainSize, false);
}

// A field of /proc/<pid>/status, in its unit (kB for memory); -1 when
// the process or field is missing.
long StatusField(pid_t pid, const std::string& field) {
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// The server's threads that serve connections, busy or idle in the pool
// (they carry the pool's name); -1 when the process is gone.
long ConnectionThreads(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    long count = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string name = ReadAll(tasks + "/" + e->d_name + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name == "zelconn") ++count;
    }
    closedir(dir);
    return count;
}

// Waits up to a minute for `holds` to hold; whether it did.
bool WaitFor(const std::function<bool()>& holds) {
    for (int i = 0; i < 3000; ++i) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The idle-connection rounds. Each connection holds a thread of the
// server's pool while it is open; once they have closed, up to the pool's
// limit of threads wait for the next connections (the memory they keep is
// `pooled_pct`), and after the pool's idle wait all but the one the pool
// keeps leave (the memory then is `after_pct`).
void BM_IdleConnections(benchmark::State& state) {
    constexpr int kConnections = 200;
    constexpr long kBatch = 50;
    // A server of its own: each run is the server's first exposure to the
    // idle connections, the one whose memory counts (a server that took
    // them once before gives back a warmed figure), also when the
    // benchmark is repeated.
    Instance inst;
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    const pid_t pid = inst.server;
    // Served requests first, so the start figure holds what every server
    // has once it has worked, and then only the threads the pool keeps.
    for (int i = 0; i < 20; ++i) VersionTrip(inst.port);
    if (!WaitFor([&] { return ConnectionThreads(pid) <= kKovPoolKeptListening; })) {
        state.SkipWithError("the pool's threads did not leave");
        return;
    }
    const long start = StatusField(pid, "VmRSS");
    long highest = start, pooled = start, after = start, after_first = -1;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // The connections come in batches, each taken by the server
            // before the next: more handshakes at once than the listen
            // backlog (128) make the kernel answer with SYN cookies, and
            // with the listener's deferred accept a cookie can then hand
            // the server a second socket for a connection, which no client
            // ever closes and whose thread stays until keepalive ends it.
            std::vector<int> fds;
            bool accepted = true;
            for (int i = 0; accepted && i < kConnections; ++i) {
                const int fd = ConnectTo(inst.port);
                if (fd >= 0) fds.push_back(fd);
                // Each accepted connection has its thread (and the pool may
                // keep one more waiting for the next).
                const long opened = static_cast<long>(fds.size());
                if (opened % kBatch == 0 || i + 1 == kConnections)
                    accepted = WaitFor([&] { return ConnectionThreads(pid) >= opened; });
            }
            if (fds.size() != kConnections || !accepted) {
                for (int fd : fds) close(fd);
                state.SkipWithError("the connections were not all accepted");
                return;
            }
            highest = std::max(highest, StatusField(pid, "VmRSS"));
            for (int fd : fds) close(fd);
            if (!WaitFor([&] { return ConnectionThreads(pid) <= kKovPoolMaxIdle; })) {
                state.SkipWithError("the connections' threads did not end");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            pooled = std::max(pooled, StatusField(pid, "VmRSS"));
            if (!WaitFor([&] { return ConnectionThreads(pid) <= kKovPoolKeptListening; })) {
                state.SkipWithError("the pool's threads did not leave");
                return;
            }
            const long now = StatusField(pid, "VmRSS");
            if (after_first < 0) after_first = now;
            after = std::max(after, now);
        }
    }
    state.counters["kib_per_conn"] = static_cast<double>(highest - start) / kConnections;
    state.counters["pooled_pct"] =
        start > 0 ? 100.0 * static_cast<double>(pooled - start) / start : 0;
    state.counters["after_pct"] =
        start > 0 ? 100.0 * static_cast<double>(after - start) / start : 0;
    state.counters["after_first_pct"] =
        start > 0 ? 100.0 * static_cast<double>(after_first - start) / start : 0;
    state.counters["start_kib"] = static_cast<double>(start);
}

BENCHMARK(BM_ServerVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_LogonLogoff)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK(BM_TransferPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_IdleConnections)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
