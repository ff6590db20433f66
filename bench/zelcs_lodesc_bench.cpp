// bench-links: request platform
// The large-object descriptor reader: a 10 MiB descriptor (segment table,
// two index names, two values on each page) fed in 4 KiB pieces, as it
// arrives from storage, against the same bytes read in one call. Each
// iteration reads both, their order alternating. Counters:
//   vs_base  one-call time / piece time (1.0 = pieces cost nothing);
//   MBps     megabytes a second read in pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/zelicu.h"
#include "request/zelcs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kDescriptorSize = 10u << 20;
constexpr std::size_t kPiece = 4096;
constexpr std::uint32_t kPagesPerSegment = 10;

void U32(std::string& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
}
void Text(std::string& b, const std::string& t) {
    b.push_back(static_cast<char>(t.size()));
    b += t;
}

// A descriptor of about kDescriptorSize bytes.
std::string Descriptor() {
    // One page entry: number, value count, two values (index, number, text).
    constexpr std::size_t kPageBytes = 4 + 1 + 2 * (1 + 4 + 1 + 10);
    const auto pages = static_cast<std::uint32_t>(kDescriptorSize / kPageBytes);
    const std::uint32_t segments = (pages + kPagesPerSegment - 1) / kPagesPerSegment;
    std::string b;
    b.reserve(kDescriptorSize + segments * 12 + 64);
    U32(b, 0);  // flags
    U32(b, pages);
    U32(b, kPagesPerSegment);
    for (std::uint32_t s = 1; s < segments; ++s) {
        U32(b, s * 4096);
        U32(b, 4096);
        Text(b, s % 100 == 1 ? "AB" : "");
    }
    b.push_back(2);
    Text(b, "Account");
    Text(b, "Date");
    char text[16];
    for (std::uint32_t p = 1; p <= pages; ++p) {
        U32(b, p);
        b.push_back(2);
        b.push_back(0);
        U32(b, p);
        std::snprintf(text, sizeof text, "%010u", p % 1000000000u);
        Text(b, text);
        b.push_back(1);
        U32(b, p / 30);
        Text(b, "2026-12-14");
    }
    U32(b, 0);
    return b;
}

// Seconds to read `bytes` in pieces of `piece` bytes; negative on failure.
double Read(KovIcuStartup* icu, const std::string& bytes, std::size_t piece) {
    KovLargeObject* object = nullptr;
    const auto start = Clock::now();
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        ok = KovCS_DocGetLargeObject(icu, bytes.data() + at, static_cast<std::uint32_t>(n),
                                     at == 0, &object) == 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ok = ok && object != nullptr && object->reserved == nullptr;  // read to its end
    KovCS_LargeObjectFree(object, 1);
    return ok ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_DescriptorInPieces(benchmark::State& state) {
    KovIcuStartup* icu = nullptr;
    if (KovICU_Startup(&icu, ZEL_BUILD_TREE "/locale") != 0) {
        state.SkipWithError("no code-page layer");
        return;
    }
    const std::string bytes = Descriptor();
    std::vector<double> pieces, whole;
    for (auto _ : state) {
        const bool whole_first = pieces.size() % 2 == 0;
        double w = whole_first ? Read(icu, bytes, bytes.size()) : 0;
        const double p = Read(icu, bytes, kPiece);
        if (!whole_first) w = Read(icu, bytes, bytes.size());
        if (p < 0 || w < 0) {
            state.SkipWithError("the descriptor was not read");
            break;
        }
        state.SetIterationTime(p);
        pieces.push_back(p);
        whole.push_back(w);
    }
    KovICU_Shutdown(icu);
    const double p = Median(pieces);
    state.counters["vs_base"] = p > 0 ? Median(whole) / p : 0;
    state.counters["MBps"] = p > 0 ? static_cast<double>(bytes.size()) / p / 1e6 : 0;
}

BENCHMARK(BM_DescriptorInPieces)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
