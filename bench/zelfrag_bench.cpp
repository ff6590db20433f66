// bench-links: wire platform
// Throughput of one large message through the fragment layer over loopback
// TCP, plain and deflated, against a raw socket moving the same bytes and
// reading them back in 64 KiB receives (bench/fragbench.h). The argument is
// the raw side's send size: 64 KiB (the pieces the message is written in)
// and 256 KiB are what an application would send; 8 KiB, one fragment's
// worth, is shown beside them.
#include "bench/fragbench.h"

namespace {

void BM_FragmentPlain(benchmark::State& state) {
    fragbench::Run(state, fragbench::kPlainSize, false, static_cast<size_t>(state.range(0)));
}
void BM_FragmentDeflated(benchmark::State& state) {
    fragbench::Run(state, fragbench::kDeflatedSize, true, static_cast<size_t>(state.range(0)));
}

BENCHMARK(BM_FragmentPlain)
    ->ArgName("raw_send")
    ->Arg(8192)
    ->Arg(65536)
    ->Arg(262144)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(11);
BENCHMARK(BM_FragmentDeflated)
    ->ArgName("raw_send")
    ->Arg(65536)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
