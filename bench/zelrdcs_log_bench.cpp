// bench-links: distribution server request platform
// The distribution log's own cost per request operation, in process: one
// hold of a change the process carries out itself (its entry, success and
// exit lines, one write), and one of an operation that sends its request
// to a server (entry line at once, exit line at the end: two writes). The
// raw baseline is the writes alone: as many bytes appended to a file of
// its own with as many write calls, so that what is left over is what
// making the lines and checking the kept file cost.
// Counters:
//   op_us        microseconds per held operation (three lines, one write);
//   send_op_us   the same for an operation that sends (two lines, two writes);
//   raw_us, raw_send_us  the bare appends of the two;
//   over_raw_us  op_us - raw_us: what the lines cost beyond their write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "distribution/zelrdlog.h"
#include "wire/zelserver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOps = 2000;

std::string LogPath(const char* name) {
    std::filesystem::create_directories(ZEL_BUILD_TREE "/benchtmp");
    return ZEL_BUILD_TREE "/benchtmp/" + std::string(name) + "." + std::to_string(getpid());
}

void Change(KovServer* s) {
    const KovRDP_LogHold hold(s, false);
    zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
    zelrdlog(s, kKovRDMsgAddOk, kKovRDLogRequest, kKovRDOpBannerAdd, "123456");
    zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerAdd);
}

void Send(KovServer* s) {
    const KovRDP_LogHold hold(s, true);
    zelrdlog(s, kKovRDMsgEnters, kKovRDLogRequest, kKovRDOpBannerAdd);
    zelrdlog(s, kKovRDMsgLeaves, kKovRDLogRequest, kKovRDOpBannerAdd);
}

template <typename Op>
double PerOp(Op op) {
    const auto start = Clock::now();
    for (int i = 0; i < kOps; ++i) op();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kOps;
}

void BM_RDLogOperation(benchmark::State& state) {
    const std::string log = LogPath("rdlogbench");
    const std::string raw = LogPath("rdlograw");
    unlink(log.c_str());
    unlink(raw.c_str());
    auto server = std::make_unique<KovServer>();
    std::strcpy(server->msg_info.user_id, "admin");
    // A line as long as the server's, for the raw appends.
    setenv("ZEL_RD_LOG", log.c_str(), 1);
    Change(server.get());
    std::string one;
    {
        char buf[4096];
        const int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf) : -1;
        if (fd >= 0) close(fd);
        if (n <= 0) {
            state.SkipWithError("no log written");
            return;
        }
        one.assign(buf, static_cast<std::size_t>(n));
    }
    const std::string two = one.substr(0, one.size() * 2 / 3);
    const int fd = open(raw.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const auto append = [fd](const std::string& text) {
        return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    double op = 0, send = 0, base = 0, base_send = 0;
    int rounds = 0;
    for (auto _ : state) {
        op += PerOp([&] { Change(server.get()); });
        send += PerOp([&] { Send(server.get()); });
        base += PerOp([&] { append(one); });
        base_send += PerOp([&] {
            append(two.substr(0, two.size() / 2));
            append(two.substr(two.size() / 2));
        });
        ++rounds;
        state.SetIterationTime(op / rounds * kOps / 1e6);
    }
    unsetenv("ZEL_RD_LOG");
    close(fd);
    unlink(log.c_str());
    unlink(raw.c_str());
    state.counters["op_us"] = op / rounds;
    state.counters["send_op_us"] = send / rounds;
    state.counters["raw_us"] = base / rounds;
    state.counters["raw_send_us"] = base_send / rounds;
    state.counters["over_raw_us"] = (op - base) / rounds;
}

BENCHMARK(BM_RDLogOperation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
