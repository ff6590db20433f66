// bench-links: wire platform
// Throughput of one large message through the fragment layer over loopback
// TCP, plain and deflated, against a raw socket moving the same bytes in
// 8 KiB writes and reading them back in 64 KiB receives (bench/fragbench.h).
#include "bench/fragbench.h"

namespace {

void BM_FragmentPlain(benchmark::State& state) {
    fragbench::Run(state, fragbench::kPlainSize, false);
}
void BM_FragmentDeflated(benchmark::State& state) {
    fragbench::Run(state, fragbench::kDeflatedSize, true);
}

BENCHMARK(BM_FragmentPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_FragmentDeflated)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
