// Batches of a measured operation against batches of its baseline, shared by
// the benchmarks of short in-process operations (a password check, a
// session look-up): every iteration times one batch of each, their order
// alternating so that both see the same load of the machine, and the ratio
// is taken between the medians. Counters:
//   own_ns  one measured operation (median batch);
//   raw_ns  one baseline operation (median batch);
//   x_raw   own_ns / raw_ns (1.0 = as fast as the baseline).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace batchbench {

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nanoseconds per operation of `batch` runs of `op`, which is given the
// run's number.
template <typename F>
double Time(int batch, F op) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) op(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / batch;
}

// Runs `own` and `raw` batch for batch, alternating, and reports the
// counters.
template <typename Own, typename Raw>
void Compare(benchmark::State& state, int batch, Own own, Raw raw) {
    std::vector<double> own_ns, raw_ns;
    bool own_first = true;
    for (auto _ : state) {
        if (own_first) {
            own_ns.push_back(Time(batch, own));
            raw_ns.push_back(Time(batch, raw));
        } else {
            raw_ns.push_back(Time(batch, raw));
            own_ns.push_back(Time(batch, own));
        }
        own_first = !own_first;
    }
    const double o = Median(own_ns), r = Median(raw_ns);
    state.counters["own_ns"] = o;
    state.counters["raw_ns"] = r;
    state.counters["x_raw"] = r > 0 ? o / r : 0;
}

}  // namespace batchbench
