// bench-links: server catalog request platform Threads::Threads
// A request end to end: the real zelsockd serving an instance made by
// zelinit (install tree staged under the build tree's "benchtmp"), against
// a raw TCP echo server and client on loopback in the same run.
//
//   BM_ServerVersion  one server-version request (connect, request,
//                     response, close) against one raw connect, 128-byte
//                     echo and close;
//   BM_LogonLogoff/N  logon and logoff of the administrator by N clients at
//                     once against two raw round trips per client (each
//                     request is a connection of its own);
//   BM_TransferPlain  100 MiB one way through the fragment layer against a
//                     raw socket (no request moves bulk data without a
//                     storage back end; bench/fragbench.h).
//   BM_IdleConnections  the server's resident memory with 200 connections
//                     accepted and waiting for their first request, and
//                     after they have closed, over three rounds.
//
// Every iteration times one round of the raw baseline and one of the
// server, their order alternating, so both see the same load of the
// machine. Counters:
//   x_raw      median own time / median raw time (1.0 = as fast as raw);
//   ops_per_s  the server's operations per second in its median round;
//   vs_base    (transfer) median raw time / median own time;
//   kib_per_conn  (idle) the largest rise of resident memory over the
//              start, per open connection (target: at most 256);
//   after_pct  (idle) resident memory after the last round's connections
//              closed, in per cent above the start (target: at most 10).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/fragbench.h"
#include "platform/zelicu.h"
#include "request/zelcs_session.h"
#include "server/zelcs_info.h"
#include "wire/zelxport_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fragbench::FreePort;
using fragbench::Median;

constexpr const char* kPassword = "Secr3t!x";
constexpr size_t kEchoSize = 128;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Listening(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Runs `program` with `args` and extra environment `env`, its output to
// `out`; the child's process id.
pid_t Spawn(const std::string& program, std::vector<std::string> args,
            const std::vector<std::string>& env, const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(98);
    }
    return pid;
}

// An install tree with one instance and its server running in the
// foreground; everything is removed again when the program ends.
struct Instance {
    std::string root, instance;
    uint16_t port = 0;
    pid_t server = 0;
    bool ok = false;

    Instance() {
        const std::string base = ZEL_BUILD_TREE "/benchtmp";
        fs::create_directories(base);
        root = base + "/zelsockd.XXXXXX";
        if (mkdtemp(root.data()) == nullptr) return;
        instance = "BENCH" + std::to_string(getpid());
        fs::create_directories(root + "/bin/exits");
        fs::create_directories(root + "/locale");
        for (const char* file : {"bin/zelsockd", "bin/zelinit", "bin/exits/zelorvex.so"}) {
            fs::copy_file(std::string(ZEL_BUILD_TREE "/") + file, root + "/" + file);
        }
        fs::copy_file(ZEL_BUILD_TREE "/locale/zelcpcs.cfg", root + "/locale/zelcpcs.cfg");
        const pid_t init =
            Spawn(root + "/bin/zelinit", {instance},
                  {std::string("ZEL_ADMIN_PASSWORD=") + kPassword}, root + "/init.txt");
        int status = 0;
        waitpid(init, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "zelinit failed: %s\n", ReadAll(root + "/init.txt").c_str());
            return;
        }
        port = FreePort();
        const passwd* me = getpwuid(getuid());
        SetKey("PORT", std::to_string(port));
        SetKey("SRVR_INSTANCE_OWNER", me != nullptr ? me->pw_name : "root");
        server = Spawn(root + "/bin/zelsockd", {instance}, {"ZEL_RUN_AS_DAEMON=0"},
                       root + "/server.txt");
        for (int i = 0; i < 500 && !ok; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ok = Listening(port);
        }
        if (!ok) std::fprintf(stderr, "zelsockd: %s\n", ReadAll(root + "/server.txt").c_str());
    }

    ~Instance() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        unlink(("/tmp/." + instance + ".pid").c_str());
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }

    // Replaces a key of the instance's section of zel.ini.
    void SetKey(const std::string& key, const std::string& value) {
        std::istringstream in(ReadAll(root + "/config/zel.ini"));
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.rfind(key + "=", 0) == 0) line = key + "=" + value;
            out += line + "\n";
        }
        std::ofstream(root + "/config/zel.ini", std::ios::trunc) << out;
    }
};

Instance& TheInstance() {
    static Instance instance;
    return instance;
}

// A raw TCP server that answers each connection by echoing kEchoSize bytes
// and closing it, with enough threads waiting in accept for every client.
struct EchoServer {
    int fd = -1;
    uint16_t port = 0;
    std::vector<std::thread> threads;

    EchoServer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 256) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        port = ntohs(a.sin_port);
        for (int i = 0; i < 40; ++i) threads.emplace_back([this] { Serve(); });
    }
    ~EchoServer() {
        shutdown(fd, SHUT_RDWR);
        close(fd);
        for (std::thread& t : threads) t.join();
    }

    void Serve() {
        char buf[kEchoSize];
        for (;;) {
            const int c = accept(fd, nullptr, nullptr);
            if (c < 0) return;
            size_t got = 0;
            while (got < kEchoSize) {
                const ssize_t n = recv(c, buf + got, kEchoSize - got, 0);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            (void)send(c, buf, got, MSG_NOSIGNAL);
            close(c);
        }
    }
};

EchoServer& TheEcho() {
    static EchoServer echo;
    return echo;
}

// A connected socket to `port` on loopback, or -1.
int ConnectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One raw round trip: connect, send kEchoSize bytes, read them back, close.
bool RawTrip(uint16_t port) {
    const int fd = ConnectTo(port);
    if (fd < 0) return false;
    char buf[kEchoSize] = {};
    bool ok = send(fd, buf, sizeof buf, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof buf);
    size_t got = 0;
    while (ok && got < kEchoSize) {
        const ssize_t n = recv(fd, buf + got, kEchoSize - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return ok && got == kEchoSize;
}

KovIcuStartup* Icu() {
    static KovIcuStartup* icu = [] {
        KovIcuStartup* s = nullptr;
        KovICU_Startup(&s, ZEL_BUILD_TREE "/locale");
        return s;
    }();
    return icu;
}

// A client connection record for the instance, freed with what a logon
// chained to it.
struct Client {
    KovServer server{};
    explicit Client(uint16_t port) {
        server.os.code_page = 819;
        server.cvt_cache = Icu();
        server.conn.kind = kKovConnTcpIp;
        std::snprintf(server.conn.host, sizeof server.conn.host, "127.0.0.1");
        server.conn.port = port;
    }
    ~Client() {
        KovCSP_FreeChain(&server);
        KovXPORT_ClientClose(&server);
        if (server.sec_id != nullptr) {
            std::free(server.sec_id->list);
            std::free(server.sec_id);
        }
        std::free(server.system);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
};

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
// a negative value when an operation failed.
double Round(int clients, int each, const std::function<bool()>& op) {
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                if (!op()) failed = true;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : seconds;
}

// Times rounds of `own` against rounds of `raw`, interleaved.
void Compare(benchmark::State& state, int clients, int each, const std::function<bool()>& own,
             const std::function<bool()>& raw) {
    Instance& inst = TheInstance();
    EchoServer& echo = TheEcho();
    if (!inst.ok || echo.port == 0) {
        state.SkipWithError("no server");
        return;
    }
    // One untimed round of each: the server's and the client's first-use
    // costs (module load, code pages) stay out of the figures.
    Round(clients, 1, raw);
    if (Round(clients, 1, own) < 0) {
        state.SkipWithError("the server's operation failed");
        return;
    }
    std::vector<double> mine, base;
    for (auto _ : state) {
        const bool raw_first = mine.size() % 2 == 0;
        double r = 0;
        if (raw_first) r = Round(clients, each, raw);
        const double m = Round(clients, each, own);
        if (!raw_first) r = Round(clients, each, raw);
        if (m < 0 || r < 0) {
            state.SkipWithError("an operation failed");
            return;
        }
        state.SetIterationTime(m);
        mine.push_back(m);
        base.push_back(r);
    }
    const double own_median = Median(mine);
    const double raw_median = Median(base);
    state.counters["x_raw"] = raw_median > 0 ? own_median / raw_median : 0;
    state.counters["ops_per_s"] = own_median > 0 ? clients * each / own_median : 0;
}

void BM_ServerVersion(benchmark::State& state) {
    const uint16_t port = TheInstance().port;
    const uint16_t echo = TheEcho().port;
    Compare(
        state, 1, 200, [port] { return VersionTrip(port); }, [echo] { return RawTrip(echo); });
}

void BM_LogonLogoff(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const uint16_t port = TheInstance().port;
    const uint16_t echo = TheEcho().port;
    Compare(
        state, clients, 256 / clients, [port] { return LogonLogoff(port); },
        [echo] { return RawTrip(echo) && RawTrip(echo); });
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

// Waits up to a minute for the server's thread count to settle at
// `threads`; whether it did.
bool WaitForThreads(pid_t pid, long threads) {
    for (int i = 0; i < 3000; ++i) {
        if (StatusField(pid, "Threads") == threads) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void BM_IdleConnections(benchmark::State& state) {
    constexpr int kConnections = 200;
    Instance& inst = TheInstance();
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    // Served requests first, so the start figure holds what every server
    // has once it has worked.
    for (int i = 0; i < 20; ++i) VersionTrip(inst.port);
    const long threads = StatusField(inst.server, "Threads");
    WaitForThreads(inst.server, threads);
    const long start = StatusField(inst.server, "VmRSS");
    long highest = start, after = start;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            std::vector<int> fds;
            for (int i = 0; i < kConnections; ++i) {
                const int fd = ConnectTo(inst.port);
                if (fd >= 0) fds.push_back(fd);
            }
            // In thread mode each accepted connection has its thread.
            if (fds.size() != kConnections ||
                !WaitForThreads(inst.server, threads + kConnections)) {
                for (int fd : fds) close(fd);
                state.SkipWithError("the connections were not all accepted");
                return;
            }
            highest = std::max(highest, StatusField(inst.server, "VmRSS"));
            for (int fd : fds) close(fd);
            if (!WaitForThreads(inst.server, threads)) {
                state.SkipWithError("the connections' threads did not end");
                return;
            }
            after = StatusField(inst.server, "VmRSS");
        }
    }
    state.counters["kib_per_conn"] = static_cast<double>(highest - start) / kConnections;
    state.counters["after_pct"] = start > 0 ? 100.0 * static_cast<double>(after - start) / start : 0;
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
