// bench-links: platform
// Throughput of the compression front end and the LZW codec against zlib
// alone, on print-stream-like text (argument 0) and on random bytes (1).
//
// Each iteration runs its own path and the baseline on the same input, the
// one that goes first alternating (bench/alternate.h), so that both see the
// same machine, and reports:
//   vs_base  median baseline time / median own time (1.0 = as fast as the
//            baseline); own_ms and base_ms the two medians;
//   ratio    compressed size / uncompressed size of what it made or read.
// Baselines: "O" and "F" through the front end against raw zlib deflate at
// the same level; "O" and "F" expansion through the front end against raw
// inflate of the same stream; LZW compression against zlib level 1 deflate;
// LZW expansion against inflate.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench/alternate.h"
#include "platform/zelcomp.h"
#include "platform/zellzw.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr size_t kDataSize = 4 << 20;
constexpr uint32_t kBuffer = 32767;

// Lines of a statement run: fixed captions, numbers, blank padding.
Bytes MakeText() {
    static const char* const kWords[] = {"ACCOUNT", "BALANCE", "STATEMENT", "TOTAL", "DUE",
                                         "CREDIT",  "DEBIT",   "PAGE",      "    ",  "INVOICE"};
    std::mt19937 gen(1);
    std::string s;
    while (s.size() < kDataSize) {
        for (int col = 0; col < 6; ++col) {
            const std::string word = kWords[gen() % 10];
            s += word + std::string(12 - word.size(), ' ');
            s += std::to_string(gen() % 1000000) + ".00  ";
        }
        s += "\r\n";
    }
    s.resize(kDataSize);
    return Bytes(s.begin(), s.end());
}

Bytes MakeNoise() {
    std::mt19937 gen(2);
    Bytes b(kDataSize);
    for (auto& x : b) x = static_cast<unsigned char>(gen());
    return b;
}

const Bytes& Input(int which) {
    static const Bytes text = MakeText();
    static const Bytes noise = MakeNoise();
    return which == 0 ? text : noise;
}

// ---- Paths under test --------------------------------------------------------

// Runs a front-end pipeline over `in` in pieces of 32,767 bytes; returns the
// output size (the output itself is kept in `out` when given).
size_t FrontEnd(char from, char to, const Bytes& in, Bytes* out) {
    KovCompContext* ctx = nullptr;
    if (KovCOMP_CompressInit(from, to, 0, 0, nullptr, &ctx) != 0) return 0;
    static unsigned char buffer[kBuffer];
    size_t total = 0;
    size_t pos = 0;
    for (;;) {
        const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kBuffer, in.size() - pos));
        uint32_t made = 0;
        const int rc =
            KovCOMP_CompressData(ctx, len ? in.data() + pos : nullptr, len, buffer, kBuffer, &made);
        if (rc == KOVCOMP_OUTPUT_READY) {
            total += made;
            if (out != nullptr) out->insert(out->end(), buffer, buffer + made);
            continue;
        }
        if (rc != KOVCOMP_MORE_INPUT || len == 0) break;
        pos += len;
    }
    KovCOMP_CompressTerm(ctx);
    return total;
}

// zlib alone with the same stream settings and the same buffer sizes.
size_t RawDeflate(int level, const Bytes& in, Bytes* out) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    static unsigned char buffer[kBuffer];
    size_t total = 0;
    size_t pos = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const uInt len = static_cast<uInt>(std::min<size_t>(kBuffer, in.size() - pos));
        z.next_in = const_cast<Bytef*>(in.data() + pos);
        z.avail_in = len;
        const int flush = len == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer;
            z.avail_out = kBuffer;
            rc = deflate(&z, flush);
            const size_t made = kBuffer - z.avail_out;
            total += made;
            if (out != nullptr) out->insert(out->end(), buffer, buffer + made);
        } while (z.avail_out == 0 && rc != Z_STREAM_END);
        pos += len;
    }
    deflateEnd(&z);
    return total;
}

size_t RawInflate(const Bytes& in) {
    z_stream z{};
    inflateInit2(&z, MAX_WBITS);
    static unsigned char buffer[kBuffer];
    size_t total = 0;
    size_t pos = 0;
    int rc = Z_OK;
    while (rc == Z_OK && pos < in.size()) {
        const uInt len = static_cast<uInt>(std::min<size_t>(kBuffer, in.size() - pos));
        z.next_in = const_cast<Bytef*>(in.data() + pos);
        z.avail_in = len;
        do {
            z.next_out = buffer;
            z.avail_out = kBuffer;
            rc = inflate(&z, Z_NO_FLUSH);
            total += kBuffer - z.avail_out;
        } while (z.avail_out == 0 && rc == Z_OK);
        pos += len;
    }
    inflateEnd(&z);
    return total;
}

// The LZW codec called directly with 64 KiB buffers.
size_t LzwCompress(int bits, const Bytes& in, Bytes* out) {
    CmCompState* st = nullptr;
    cmInitCompress(&st, bits);
    static uint8_t buffer[65535];
    size_t total = 0;
    size_t pos = 0;
    for (;;) {
        const uint16_t len = static_cast<uint16_t>(std::min<size_t>(65535, in.size() - pos));
        uint16_t made = 0;
        int status = 0;
        cmCompressData(st, len ? in.data() + pos : nullptr, len, buffer, 65535, &made, &status);
        total += made;
        if (out != nullptr) out->insert(out->end(), buffer, buffer + made);
        if (status == CM_STATUS_ENDED) break;
        if (status == CM_STATUS_NEED_INPUT) pos += len;
    }
    cmEndCompress(st);
    return total;
}

size_t LzwExpand(int bits, const Bytes& in) {
    CmExpState* st = nullptr;
    cmInitExpand(&st, bits);
    static uint8_t buffer[65535];
    size_t total = 0;
    size_t pos = 0;
    for (;;) {
        const uint16_t len = static_cast<uint16_t>(std::min<size_t>(65535, in.size() - pos));
        uint16_t made = 0;
        int status = 0;
        const int rc =
            cmExpandData(st, len ? in.data() + pos : nullptr, len, buffer, 65535, &made, &status);
        total += made;
        if (status == CM_STATUS_ENDED || (rc != CM_RC_OK && rc != CM_RC_ENDED)) break;
        if (status == CM_STATUS_NEED_INPUT) pos += len;
    }
    cmEndExpand(st);
    return total;
}

// ---- Harness -----------------------------------------------------------------

// Own path and baseline in alternating turns (bench/alternate.h).
template <class Own, class Base>
void Compare(benchmark::State& state, size_t uncompressed, size_t compressed, Own own, Base base) {
    const alternate::Timings t = alternate::Run(
        state, 1, [&] { benchmark::DoNotOptimize(own()); },
        [&] { benchmark::DoNotOptimize(base()); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * uncompressed));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(uncompressed);
    state.counters["own_ms"] = t.own_ns * 1e-6;
    state.counters["base_ms"] = t.base_ns * 1e-6;
    state.counters["vs_base"] = t.own_ns > 0 ? t.base_ns / t.own_ns : 0;
}

void BM_FrontEnd_O(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const size_t packed = FrontEnd('N', 'O', in, nullptr);
    Compare(
        state, in.size(), packed, [&] { return FrontEnd('N', 'O', in, nullptr); },
        [&] { return RawDeflate(Z_DEFAULT_COMPRESSION, in, nullptr); });
}

void BM_FrontEnd_F(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const size_t packed = FrontEnd('N', 'F', in, nullptr);
    Compare(
        state, in.size(), packed, [&] { return FrontEnd('N', 'F', in, nullptr); },
        [&] { return RawDeflate(1, in, nullptr); });
}

// Expansion of a stream as the front end's own compression made it.
void ExpandAgainstInflate(benchmark::State& state, char letter) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    Bytes packed;
    FrontEnd('N', letter, in, &packed);
    if (FrontEnd(letter, 'N', packed, nullptr) != in.size() || RawInflate(packed) != in.size())
        state.SkipWithError("the stream does not expand to its input");
    Compare(
        state, in.size(), packed.size(), [&] { return FrontEnd(letter, 'N', packed, nullptr); },
        [&] { return RawInflate(packed); });
}

void BM_FrontEnd_ExpandO(benchmark::State& state) {
    ExpandAgainstInflate(state, 'O');
}

void BM_FrontEnd_ExpandF(benchmark::State& state) {
    ExpandAgainstInflate(state, 'F');
}

void BM_Lzw_Compress(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const int bits = static_cast<int>(state.range(1));
    const size_t packed = LzwCompress(bits, in, nullptr);
    Compare(
        state, in.size(), packed, [&] { return LzwCompress(bits, in, nullptr); },
        [&] { return RawDeflate(1, in, nullptr); });
}

void BM_Lzw_Expand(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const int bits = static_cast<int>(state.range(1));
    Bytes packed;
    LzwCompress(bits, in, &packed);
    Bytes deflated;
    RawDeflate(1, in, &deflated);
    Compare(
        state, in.size(), packed.size(), [&] { return LzwExpand(bits, packed); },
        [&] { return RawInflate(deflated); });
}

void BM_FrontEnd_LzwRecompress(benchmark::State& state) {
    // A stored "O" object sent as "Z": both stages and the intermediate buffer.
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    Bytes packed;
    RawDeflate(Z_DEFAULT_COMPRESSION, in, &packed);
    const size_t out = FrontEnd('O', 'Z', packed, nullptr);
    Compare(
        state, in.size(), out, [&] { return FrontEnd('O', 'Z', packed, nullptr); },
        [&] { return RawInflate(packed) + RawDeflate(1, in, nullptr); });
}

}  // namespace

BENCHMARK(BM_FrontEnd_O)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FrontEnd_F)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FrontEnd_ExpandO)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FrontEnd_ExpandF)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Lzw_Compress)
    ->Args({0, 12})
    ->Args({0, 16})
    ->Args({1, 12})
    ->Args({1, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_Lzw_Expand)
    ->Args({0, 12})
    ->Args({0, 16})
    ->Args({1, 12})
    ->Args({1, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_FrontEnd_LzwRecompress)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
