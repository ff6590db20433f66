// bench-links: wire platform
// Throughput of one large message through the fragment layer over loopback
// TCP, plain and deflated, against a raw socket writing the same bytes in
// 8 KiB pieces and reading them back.
//
// The message is 32 MB of statement-like text (a 100 MB message works the
// same way but makes each run several times longer without telling more).
// Each benchmark times its own path, then the raw baseline the same number of
// times, and reports:
//   vs_base  baseline time / own time (1.0 = as fast as the raw socket);
//   wire     bytes on the wire / message bytes.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wire/zelsock.h"
#include "wire/zelxport.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
constexpr size_t kMessageSize = 32u << 20;
constexpr size_t kPiece = 8192;

const Bytes& Message() {
    static const Bytes message = [] {
        static const char* const kWords[] = {"ACCOUNT", "BALANCE", "STATEMENT", "TOTAL", "DUE",
                                             "CREDIT",  "DEBIT",   "PAGE",      "    ",  "INVOICE"};
        std::mt19937 gen(1);
        std::string s;
        while (s.size() < kMessageSize) {
            const std::string word = kWords[gen() % 10];
            s += word + std::string(12 - word.size(), ' ') + std::to_string(gen() % 1000000) +
                 ".00\n";
        }
        s.resize(kMessageSize);
        return Bytes(s.begin(), s.end());
    }();
    return message;
}

// A port the kernel reports free.
uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

// A connected pair of built-in transport handles over loopback.
struct Link {
    void* server = nullptr;
    void* client = nullptr;
    bool ok = false;
    Link() {
        KovConnectInfo listen{};
        for (int attempt = 0; !ok && attempt < 5; ++attempt) {
            const uint16_t port = FreePort();
            if (port == 0) continue;
            listen.listener.port = port;
            if (KovCOM_ServerInit(&server, &listen) != 0) continue;
            KovConnectInfo info{};
            info.kind = kKovConnTcpIp;
            std::snprintf(info.host, sizeof info.host, "127.0.0.1");
            info.port = port;
            std::thread accept([&] { KovCOM_ServerConnect(server, nullptr); });
            ok = KovCOM_ClientConnect(&client, &info, nullptr) == 0;
            accept.join();
        }
    }
    ~Link() {
        if (client != nullptr) KovCOM_ServerDisconnect(server, kKovCOMCloseHard);
        KovCOM_ClientDisconnect(client);
        KovCOM_ServerDisconnect(server, kKovCOMCloseListeners);
        KovCOM_ServerTerm(server);
    }
    int Fd(void* h) {
        int fd = -1;
        KovCOM_Info(&h, &fd, nullptr, 1);
        return fd;
    }
};

Link& TheLink() {
    static Link link;
    return link;
}

ZelXdrStream* NewStream(void* handle, uint32_t id, bool compress) {
    ZelXdrStream* s = KovXPORTP_XDRAllocate();
    KovXPORTP_XDRCreate(s, nullptr, 0, 0);
    s->record->handle = handle;
    KovCOM_GetFuncs(&s->record->funcs);
    s->record->write_id = id;
    KovXPORTP_XDRCompression(s, compress ? 1 : 0);
    return s;
}

// Sends the message through the fragment layer while the other end reads it
// back through its own; returns the seconds taken.
double FragmentRound(Link& link, bool compress, uint32_t id, int32_t* wire_bytes) {
    const Bytes& msg = Message();
    ZelXdrStream* writer = NewStream(link.client, id, compress);
    ZelXdrStream* reader = NewStream(link.server, id, false);
    // Counts what goes on the wire (the writer runs on this thread).
    static thread_local int64_t sent = 0;
    sent = 0;
    writer->record->funcs.Send = [](void* h, const void* b, int32_t n) {
        sent += n;
        return KovCOM_Send(h, b, n);
    };
    const auto start = Clock::now();
    std::thread read([&] {
        Bytes buf(65536);
        KovXPORTP_XDRSkipRecord(reader);
        for (size_t got = 0; got < msg.size(); got += buf.size()) {
            if (KovXPORTP_XDRGetBytes(reader, buf.data(), static_cast<uint32_t>(buf.size())) != 1) {
                break;
            }
        }
    });
    KovXPORTP_XDRNewRecord(writer, id);
    for (size_t at = 0; at < msg.size(); at += 65536) {
        KovXPORTP_XDRPutBytes(writer, msg.data() + at, 65536);
    }
    KovXPORTP_XDREndRecord(writer);
    read.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *wire_bytes = static_cast<int32_t>(sent);
    KovXPORTP_XDRFree(writer);
    KovXPORTP_XDRFree(reader);
    return seconds;
}

// The same bytes through the raw sockets in 8 KiB pieces.
double RawRound(Link& link) {
    const Bytes& msg = Message();
    const int out = link.Fd(link.client);
    const int in = link.Fd(link.server);
    const auto start = Clock::now();
    std::thread read([&] {
        Bytes buf(65536);
        size_t got = 0;
        while (got < msg.size()) {
            const ssize_t n = recv(in, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    });
    for (size_t at = 0; at < msg.size(); at += kPiece) {
        size_t done = 0;
        while (done < kPiece) {
            const ssize_t n = send(out, msg.data() + at + done, kPiece - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    read.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Run(benchmark::State& state, bool compress) {
    Link& link = TheLink();
    if (!link.ok) {
        state.SkipWithError("no loopback connection");
        return;
    }
    uint32_t id = compress ? 1000 : 1;
    double own = 0;
    int32_t wire = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        const double t = FragmentRound(link, compress, ++id, &wire);
        state.SetIterationTime(t);
        own += t;
        ++rounds;
    }
    double base = 0;
    for (int64_t i = 0; i < rounds; ++i) base += RawRound(link);
    state.SetBytesProcessed(rounds * static_cast<int64_t>(kMessageSize));
    state.counters["vs_base"] = own > 0 ? base / own : 0;
    state.counters["wire"] = static_cast<double>(wire) / kMessageSize;
}

void BM_FragmentPlain(benchmark::State& state) {
    Run(state, false);
}
void BM_FragmentDeflated(benchmark::State& state) {
    Run(state, true);
}

BENCHMARK(BM_FragmentPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FragmentDeflated)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
