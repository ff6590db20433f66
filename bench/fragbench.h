// The fragment layer's throughput against a raw socket, shared by the
// benchmarks that measure it: one large message through the fragment layer
// over loopback TCP (written in pieces of 64 KiB, read back in the same)
// against the same bytes in raw sends of a given size read back in 64 KiB
// receives, on one connection, rounds interleaved. The fragment layer
// frames the bytes into fragments of 8 KiB but need not send them one by
// one, so the raw side is measured with the sends an application moving
// the same data would make: 64 KiB (what it was given) or more, and for
// comparison 8 KiB.
//
// The plain message is 100 MiB, the deflated one 32 MiB of statement-like
// text (deflating is bound by zlib, and a larger message makes the run
// longer without telling more). Every iteration times one round of the raw
// baseline and one of the fragment layer on the same connection, their
// order alternating, so that both see the same load of the machine; the
// ratio is taken between the medians. Counters:
//   vs_base  median baseline time / median own time (1.0 = as fast as the
//            raw socket);
//   cpu_vs_base  the same for the processor time of the writing and the
//            reading thread together (steadier than the time on a busy
//            machine, where both threads wait for a processor);
//   wire     bytes on the wire / message bytes.
#pragma once

#include <benchmark/benchmark.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/alternate.h"
#include "tests/platform/testport.h"
#include "wire/zelsock.h"
#include "wire/zelxport.h"

namespace fragbench {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
inline constexpr size_t kPlainSize = 100u << 20;
inline constexpr size_t kDeflatedSize = 32u << 20;
inline constexpr size_t kReadSize = 65536;

inline const Bytes& Message() {
    static const Bytes message = [] {
        static const char* const kWords[] = {"ACCOUNT", "BALANCE", "STATEMENT", "TOTAL", "DUE",
                                             "CREDIT",  "DEBIT",   "PAGE",      "    ",  "INVOICE"};
        std::mt19937 gen(1);
        std::string s;
        while (s.size() < kPlainSize) {
            const std::string word = kWords[gen() % 10];
            s += word + std::string(12 - word.size(), ' ') + std::to_string(gen() % 1000000) +
                 ".00\n";
        }
        s.resize(kPlainSize);
        return Bytes(s.begin(), s.end());
    }();
    return message;
}

using zeltest::FreePort;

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

inline Link& TheLink() {
    static Link link;
    return link;
}

// The bytes socket `fd` has received so far.
inline uint64_t Received(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_bytes_received
                                                                       : 0;
}

// Processor time of the calling thread, in seconds.
inline double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Time and processor time of one round.
struct Round {
    double seconds;
    double cpu;
};

inline ZelXdrStream* NewStream(void* handle, uint32_t id, bool compress) {
    ZelXdrStream* s = KovXPORTP_XDRAllocate();
    KovXPORTP_XDRCreate(s, nullptr, 0, 0);
    s->record->handle = handle;
    KovCOM_GetFuncs(&s->record->funcs);
    s->record->write_id = id;
    KovXPORTP_XDRCompression(s, compress ? 1 : 0);
    return s;
}

// Sends `size` bytes of the message through the fragment layer while the
// other end reads them back through its own.
inline Round FragmentRound(Link& link, size_t size, bool compress, uint32_t id,
                           int64_t* wire_bytes) {
    const Bytes& msg = Message();
    ZelXdrStream* writer = NewStream(link.client, id, compress);
    ZelXdrStream* reader = NewStream(link.server, id, false);
    // What goes on the wire: the kernel's count of the bytes the reader's
    // socket received (the transport's own calls stay in place, so that
    // the layer takes the ways it takes with them).
    const int in = link.Fd(link.server);
    const uint64_t received = Received(in);
    double read_cpu = 0;
    const auto start = Clock::now();
    const double cpu = ThreadCpu();
    std::thread read([&] {
        const double begin = ThreadCpu();
        Bytes buf(kReadSize);
        KovXPORTP_XDRSkipRecord(reader);
        for (size_t got = 0; got < size; got += buf.size()) {
            if (KovXPORTP_XDRGetBytes(reader, buf.data(), static_cast<uint32_t>(buf.size())) != 1) {
                break;
            }
        }
        read_cpu = ThreadCpu() - begin;
    });
    KovXPORTP_XDRNewRecord(writer, id);
    for (size_t at = 0; at < size; at += kReadSize) {
        KovXPORTP_XDRPutBytes(writer, msg.data() + at, kReadSize);
    }
    KovXPORTP_XDREndRecord(writer);
    const double write_cpu = ThreadCpu() - cpu;
    read.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *wire_bytes = static_cast<int64_t>(Received(in) - received);
    KovXPORTP_XDRFree(writer);
    KovXPORTP_XDRFree(reader);
    return {seconds, write_cpu + read_cpu};
}

// The same bytes through the raw sockets in sends of `piece` bytes.
inline Round RawRound(Link& link, size_t size, size_t piece) {
    const Bytes& msg = Message();
    const int out = link.Fd(link.client);
    const int in = link.Fd(link.server);
    double read_cpu = 0;
    const auto start = Clock::now();
    const double cpu = ThreadCpu();
    std::thread read([&] {
        const double begin = ThreadCpu();
        Bytes buf(kReadSize);
        size_t got = 0;
        while (got < size) {
            const ssize_t n = recv(in, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        read_cpu = ThreadCpu() - begin;
    });
    for (size_t at = 0; at < size; at += piece) {
        const size_t length = std::min(piece, size - at);
        size_t done = 0;
        while (done < length) {
            const ssize_t n = send(out, msg.data() + at + done, length - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    const double write_cpu = ThreadCpu() - cpu;
    read.join();
    return {std::chrono::duration<double>(Clock::now() - start).count(), write_cpu + read_cpu};
}

// The median of the rounds, as the alternating benchmarks take it.
using alternate::Median;

// The raw side's send size against which the fragment layer's plain path
// is held (at least 0.8 of the raw rate).
inline constexpr size_t kRawSend = 65536;

inline void Run(benchmark::State& state, size_t size, bool compress, size_t raw_send = kRawSend) {
    Link& link = TheLink();
    if (!link.ok) {
        state.SkipWithError("no loopback connection");
        return;
    }
    uint32_t id = compress ? 1000 : 1;
    // One untimed round first: the message is made and its pages touched,
    // and the connection's buffers have grown.
    RawRound(link, size, raw_send);
    std::vector<double> own, own_cpu, base, base_cpu;
    int64_t wire = 0;
    for (auto _ : state) {
        // The order alternates, so neither path always runs on a warm link.
        const bool raw_first = own.size() % 2 == 0;
        Round raw{};
        if (raw_first) raw = RawRound(link, size, raw_send);
        const Round mine = FragmentRound(link, size, compress, ++id, &wire);
        if (!raw_first) raw = RawRound(link, size, raw_send);
        state.SetIterationTime(mine.seconds);
        own.push_back(mine.seconds);
        own_cpu.push_back(mine.cpu);
        base.push_back(raw.seconds);
        base_cpu.push_back(raw.cpu);
    }
    state.SetBytesProcessed(static_cast<int64_t>(own.size() * size));
    auto ratio = [](const std::vector<double>& b, const std::vector<double>& o) {
        const double m = Median(o);
        return m > 0 ? Median(b) / m : 0;
    };
    state.counters["vs_base"] = ratio(base, own);
    state.counters["cpu_vs_base"] = ratio(base_cpu, own_cpu);
    state.counters["wire"] = static_cast<double>(wire) / static_cast<double>(size);
    state.counters["raw_send"] = static_cast<double>(raw_send);
}

}  // namespace fragbench
