// fuzz-links: services distribution request catalog content storage db server wire platform
// fuzz-needs: zelinit zelorvex
// fuzz-options: -entropic=0
// What a client sends to the server, whole: the connection loop reads each
// request through the server-side transport (fragments, inflation, the
// header and the body of any of the request codes), checks the caller's
// identity, and the dispatcher turns the body into the operation's
// arguments and runs it against an instance that zelinit made, as the
// server does (fuzz_instance.h). Continuation pieces of uploads and bulk
// requests and acknowledgements are read from the same bytes as they come.
// Whatever arrives, the server must answer or end the connection: no
// crash, no out-of-bounds access, no leak, no hang.
//
// Input: a flags byte, then the messages of the connection (fuzz_wire.h).
// Flags bit 0: the caller is logged on as the plain user "fuzzer" (the
// token mark in the messages becomes its token); clear, nobody is logged
// on. Bit 1: the messages are deflated. Seeds are requests of every code
// encoded by the client's own encoder, and real exchanges (logons, queries,
// uploads with their pieces, bulk requests); fuzz/seeds/ writes them.
//
// libFuzzer's entropic schedule weighs every input by the rarity of each of
// its features after every run; over the tens of thousands of features of
// this target that takes longer than serving the requests, so scripts/fuzz
// runs it without (fuzz-options), at about three times the rate.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_instance.h"
#include "fuzz/fuzz_wire.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 18;

// With ZEL_FUZZ_STATS set, the process says at its end how many
// connections and messages it served in how much serving time: the rate of
// the server's side, without the fuzzer's own work.
struct Stats {
    long connections = 0;
    long messages = 0;
    std::chrono::steady_clock::duration serving{};
    ~Stats() {
        if (std::getenv("ZEL_FUZZ_STATS") == nullptr || connections == 0) return;
        const double seconds = std::chrono::duration<double>(serving).count();
        std::fprintf(stderr,
                     "zelxport_disp_fuzz: %ld connections, %ld messages in %.1f s of serving "
                     "(%.0f connections/s, %.0f messages/s)\n",
                     connections, messages, seconds, connections / seconds, messages / seconds);
    }
};
Stats g_stats;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    ZelFuzzInstance& instance = ZelFuzzInstance::Get();
    const bool logged_on = (data[0] & 1) != 0;
    const bool deflate = (data[0] & 2) != 0;
    std::vector<ZelFuzzMessage> messages = ZelFuzzMessages(data + 1, size - 1);
    if (logged_on) {
        const std::string token = instance.LogOn();
        for (ZelFuzzMessage& m : messages) ZelFuzzInstance::ReplaceMark(&m.bytes, token);
    }
    const std::vector<unsigned char> bytes = ZelFuzzFrame(messages, deflate);
    const auto start = std::chrono::steady_clock::now();
    instance.Serve(bytes);
    g_stats.serving += std::chrono::steady_clock::now() - start;
    g_stats.connections += 1;
    g_stats.messages += static_cast<long>(messages.size());
    instance.LogOff();
    return 0;
}
