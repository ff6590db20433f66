// The real zelsockd for the benchmarks that measure requests end to end: an
// install tree staged under the build tree's "benchtmp" with one instance
// made by zelinit and its server running in the foreground, a client
// connection record for it, and the raw-socket helpers of the baselines.
//
// The server writes its console lines to a file in the install tree, as an
// installation without a system console does: a virtual machine's console
// is a slow device, and its writes are not the server's time.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include <utility>
#include <vector>

#include "platform/zelicu.h"
#include "request/zelcs_session.h"
#include "tests/platform/testport.h"
#include "wire/zelsock_spin.h"
#include "wire/zelxport_client.h"

namespace sockdbench {

inline constexpr const char* kPassword = "Secr3t!x";

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A connected socket to `port` on loopback, or -1. The benchmark's own
// sockets are closed on exec: a server started while one is open must not
// keep it open, or its peer never sees it end.
inline int ConnectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// A socket listening on a free loopback port, or -1; *port gets the port.
inline int ListenLoopback(uint16_t* port, int backlog = 1) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

inline bool Listening(uint16_t port) {
    const int fd = ConnectTo(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Runs `program` with `args` and extra environment `env`, its output to
// `out`; the child's process id.
inline pid_t Spawn(const std::string& program, std::vector<std::string> args,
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

// The servers of the Instances alive now. A benchmark whose setup fails
// ends through exit(), which runs no destructor of a local Instance: its
// server is killed at exit instead of being left serving.
inline void KillRunningServers();

inline std::vector<pid_t>& RunningServers() {
    static std::vector<pid_t> servers;
    // Registered after the list is made, so it runs before the list goes.
    static const int registered = std::atexit(KillRunningServers);
    (void)registered;
    return servers;
}

inline void KillRunningServers() {
    for (pid_t pid : RunningServers()) kill(pid, SIGKILL);
}

// An install tree with one instance and its server running in the
// foreground; everything is removed again when the object goes. `settings`
// (lines "KEY=value\n") go into the instance's settings file, in place of
// the lines zelinit wrote for the same keys; `keys` go into its section of
// zel.ini; `env` into the server's environment; `files` (paths in the
// build tree) are copied to the same place in the install tree.
struct Instance {
    std::string root, instance;
    uint16_t port = 0;
    pid_t server = 0;
    bool ok = false;

    explicit Instance(const std::string& settings = "",
                      const std::vector<std::pair<std::string, std::string>>& keys = {},
                      const std::vector<std::string>& env = {},
                      const std::vector<std::string>& files = {}) {
        namespace fs = std::filesystem;
        const std::string base = ZEL_BUILD_TREE "/benchtmp";
        fs::create_directories(base);
        root = base + "/zelsockd.XXXXXX";
        if (mkdtemp(root.data()) == nullptr) return;
        // A second instance of one benchmark program gets a name of its own.
        static int made = 0;
        instance = "BENCH";
        instance += std::to_string(getpid());
        if (made++ > 0) {
            instance += 'N';
            instance += std::to_string(made);
        }
        fs::create_directories(root + "/bin/exits");
        fs::create_directories(root + "/locale");
        for (const char* file : {"bin/zelsockd", "bin/zelinit", "bin/exits/zelorvex.so"}) {
            fs::copy_file(std::string(ZEL_BUILD_TREE "/") + file, root + "/" + file);
        }
        for (const std::string& file : files) {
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
        MergeSettings(root + "/config/" + instance + "/zel.cfg", settings);
        port = zeltest::FreePort();
        if (port == 0) {  // a PORT of 0 would mean the default port
            std::fprintf(stderr, "no free port\n");
            return;
        }
        const passwd* me = getpwuid(getuid());
        SetKey("PORT", std::to_string(port));
        SetKey("SRVR_INSTANCE_OWNER", me != nullptr ? me->pw_name : "root");
        for (const auto& [key, value] : keys) SetKey(key, value);
        std::vector<std::string> server_env = {"ZEL_RUN_AS_DAEMON=0",
                                               "ZEL_CONSOLE=" + root + "/console.txt"};
        server_env.insert(server_env.end(), env.begin(), env.end());
        server = Spawn(root + "/bin/zelsockd", {instance}, server_env, root + "/server.txt");
        if (server > 0) RunningServers().push_back(server);
        for (int i = 0; i < 500 && !ok; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ok = Listening(port);
        }
        if (!ok) std::fprintf(stderr, "zelsockd: %s\n", ReadAll(root + "/server.txt").c_str());
    }

    ~Instance() {
        if (server > 0) {
            std::erase(RunningServers(), server);
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        unlink(("/tmp/." + instance + ".pid").c_str());
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Writes the lines of `settings` into the settings file at `path`, each
    // in place of a line of the same key, else at the end.
    static void MergeSettings(const std::string& path, const std::string& settings) {
        std::vector<std::string> lines;
        std::istringstream old(ReadAll(path));
        for (std::string line; std::getline(old, line);) lines.push_back(line);
        std::istringstream added(settings);
        for (std::string line; std::getline(added, line);) {
            const std::string key = line.substr(0, line.find('=') + 1);
            bool replaced = false;
            for (std::string& l : lines) {
                if (!key.empty() && l.rfind(key, 0) == 0) {
                    l = line;
                    replaced = true;
                }
            }
            if (!replaced) lines.push_back(line);
        }
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        std::ofstream(path, std::ios::trunc) << out;
    }

    // Sets a key of the instance's section of zel.ini (zelinit's zel.ini
    // holds that section only, so a new key goes at its end).
    void SetKey(const std::string& key, const std::string& value) {
        std::istringstream in(ReadAll(root + "/config/zel.ini"));
        std::string line, out;
        bool found = false;
        while (std::getline(in, line)) {
            if (line.rfind(key + "=", 0) == 0) {
                line = key + "=" + value;
                found = true;
            }
            out += line + "\n";
        }
        if (!found) out += key + "=" + value + "\n";
        std::ofstream(root + "/config/zel.ini", std::ios::trunc) << out;
    }
};

inline KovIcuStartup* Icu() {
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

// The descriptor of this process's socket whose peer is `port` on
// loopback, or -1.
inline int SocketTo(uint16_t port) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            found = fd;
        }
    }
    closedir(dir);
    return found;
}

// Bytes sent and acknowledged, and bytes received, on socket `fd`.
inline bool WireCounts(int fd, uint64_t* sent, uint64_t* received) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    *sent = info.tcpi_bytes_acked;
    *received = info.tcpi_bytes_received;
    return true;
}

// The CPU time process `pid` has used so far, in seconds; 0 when unknown.
inline double CpuSeconds(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The processes `pid` has started and not yet waited for.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::istringstream in(
        ReadAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    pid_t child = 0;
    while (in >> child) children.push_back(child);
    return children;
}

// The CPU time of the children process `pid` has waited for, in seconds
// (clock ticks, so only sums over many requests mean much).
inline double WaitedChildrenCpuSeconds(pid_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    // After the name: state and fields 4 to 17, the last two the waited
    // children's user and system time.
    std::istringstream in(stat.substr(end + 1));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 17 && in >> field; ++n) {
        if (n >= 16) ticks += std::strtod(field.c_str(), nullptr);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of a server: its own and that of its connection processes
// (a connection thread's is its process's), with the worker processes a
// connection process forks for its requests. Running or ended, each is
// counted: the time of a process that has been waited for moves to its
// parent's waited children's, so that of a connection or a worker that
// ends between two looks is not lost.
inline double ServerCpuSeconds(pid_t pid) {
    double seconds = CpuSeconds(pid) + WaitedChildrenCpuSeconds(pid);
    for (pid_t child : ChildrenOf(pid)) {
        seconds += CpuSeconds(child) + WaitedChildrenCpuSeconds(child);
        for (pid_t worker : ChildrenOf(child)) seconds += CpuSeconds(worker);
    }
    return seconds;
}

// The timed rounds of a comparison with a raw baseline: the times of the
// server's rounds and of the baseline's, and the server's CPU time over its
// rounds.
struct Rounds {
    std::vector<double> own, raw, raw_process;
    double server_cpu = 0;
};

// Each iteration of `state` times one round of `raw` and one of `own` (each
// returns its seconds, or a negative value when an operation failed), their
// order alternating, so both see the same load of the machine; and, when
// given, one round of `raw_process` (the same baseline with its server side
// in a process of its own) beside `raw`. False, with the benchmark marked
// failed, when a round failed.
inline bool Interleave(benchmark::State& state, pid_t server, const std::function<double()>& own,
                       const std::function<double()>& raw, Rounds* rounds,
                       const std::function<double()>& raw_process = nullptr) {
    for (auto _ : state) {
        const bool raw_first = rounds->own.size() % 2 == 0;
        double r = 0, p = 0;
        auto baselines = [&] {
            r = raw();
            if (raw_process) p = raw_process();
        };
        if (raw_first) baselines();
        const double cpu = ServerCpuSeconds(server);
        const double m = own();
        rounds->server_cpu += ServerCpuSeconds(server) - cpu;
        if (!raw_first) baselines();
        if (m < 0 || r < 0 || p < 0) {
            state.SkipWithError("an operation failed");
            return false;
        }
        state.SetIterationTime(m);
        rounds->own.push_back(m);
        rounds->raw.push_back(r);
        if (raw_process) rounds->raw_process.push_back(p);
    }
    return true;
}

// Runs `serve` in a child process of its own, with `keep` the only
// descriptor above the standard three it keeps open, so that it holds none
// of the benchmark's connections; the child's process id, or -1. The
// child runs until it is killed (see StopChild).
inline pid_t ServeInChild(int keep, const std::function<void()>& serve) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep) close(fd);
    }
    serve();
    _exit(0);
}

inline void StopChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Reads exactly `length` bytes from `fd`; false when the peer ends first.
// With `spin`, each receive that would wait looks for the bytes for up to
// `budget_us` first, as the server's and the client's receives do.
inline bool ReadFully(int fd, char* buffer, size_t length, KovCOMSpin* spin = nullptr,
                      int budget_us = 0) {
    size_t got = 0;
    while (got < length) {
        if (spin != nullptr) (void)KovCOM_SpinWait(spin, fd, budget_us);
        const ssize_t n = recv(fd, buffer + got, length - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// A raw ping-pong on one loopback connection: the client writes `request`
// bytes and reads `response` bytes back, each in one call, as often as it
// likes. Its server side is a thread of the benchmark's process, or, with
// `in_process` false, a process of its own, as a real server is: on this
// machine a switch between processes costs more than one between threads
// of a process, and every round trip to a server pays two. Both sides look
// for the bytes before they wait, for as long as the client's and the
// server's receives do: the trip costs what it costs them.
struct PingPong {
    int listener = -1, client = -1;
    size_t request = 0, response = 0;
    std::thread server;
    pid_t child = -1;

    PingPong(size_t request_bytes, size_t response_bytes, bool in_process = true)
        : request(request_bytes), response(response_bytes) {
        uint16_t port = 0;
        listener = sockdbench::ListenLoopback(&port);
        if (listener < 0) return;
        if (in_process) {
            server = std::thread([this] { Echo(); });
        } else {
            child = ServeInChild(listener, [this] { Echo(); });
            close(listener);
            listener = -1;
            if (child < 0) return;
        }
        client = ConnectTo(port);
    }
    ~PingPong() {
        if (client >= 0) close(client);
        if (listener >= 0) {
            shutdown(listener, SHUT_RDWR);
            close(listener);
        }
        if (server.joinable()) server.join();
        StopChild(child);
    }

    void Echo() {
        const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<char> in(request), out(response, 'r');
        KovCOMSpin spin{};
        while (c >= 0 && ReadFully(c, in.data(), in.size(), &spin, kKovCOMSpinNextUs) &&
               send(c, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
        }
        if (c >= 0) close(c);
    }

    // One round trip, through buffers made once so that the trip costs
    // what the socket costs.
    bool Trip() {
        trip_out.resize(request, 'q');
        trip_in.resize(response);
        return send(client, trip_out.data(), trip_out.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(trip_out.size()) &&
               ReadFully(client, trip_in.data(), trip_in.size(), &trip_spin, kKovCOMSpinAnswerUs);
    }
    std::vector<char> trip_out, trip_in;
    KovCOMSpin trip_spin{};
};

// The bytes one request moves each way on the client's connection to
// `port` that a logon left open: `op` (one request) run `counted` times,
// the kernel's counters of that connection read before and after. False
// when the requests did not keep the connection.
inline bool TripBytes(uint16_t port, int counted, const std::function<bool()>& op, size_t* request,
                      size_t* response) {
    const int fd = SocketTo(port);
    uint64_t sent0 = 0, received0 = 0, sent1 = 0, received1 = 0;
    if (fd < 0 || !WireCounts(fd, &sent0, &received0)) return false;
    for (int i = 0; i < counted; ++i) op();
    if (!WireCounts(fd, &sent1, &received1) || SocketTo(port) != fd) return false;
    *request = (sent1 - sent0) / counted;
    *response = (received1 - received0) / counted;
    return true;
}

// A loopback TCP connection whose far end a thread reads and drops: the
// raw cost of sending bytes to a peer.
struct TcpSink {
    int listener = -1, client = -1;
    std::thread reader;
    TcpSink() {
        std::uint16_t port = 0;
        listener = ListenLoopback(&port);
        if (listener < 0) return;
        reader = std::thread([this] {
            const int c = accept(listener, nullptr, nullptr);
            std::vector<char> buffer(1 << 16);
            while (c >= 0 && recv(c, buffer.data(), buffer.size(), 0) > 0) {
            }
            if (c >= 0) close(c);
        });
        client = ConnectTo(port);
    }
    ~TcpSink() {
        if (client >= 0) close(client);
        shutdown(listener, SHUT_RDWR);
        close(listener);
        if (reader.joinable()) reader.join();
    }
    bool Send(const unsigned char* data, std::size_t n) const {
        while (n > 0) {
            const std::size_t piece = std::min<std::size_t>(n, 32768);
            const ssize_t sent = send(client, data, piece, 0);
            if (sent <= 0) return false;
            data += sent;
            n -= static_cast<std::size_t>(sent);
        }
        return true;
    }
};

}  // namespace sockdbench
