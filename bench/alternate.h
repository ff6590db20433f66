// The timing the benchmarks of one path against its raw baseline share:
// subject and baseline run in turns, a batch of calls each per benchmark
// iteration, the one that goes first alternating from one iteration to the
// next, so that both see the same state of the machine (its clock speed,
// the other programs on it, warm or cold caches) and neither always runs
// on the other's leftovers. The ratio is taken between the medians of the
// batches, which a stray slow batch does not move.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace alternate {

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The medians of the batches, in nanoseconds per call.
struct Timings {
    double own_ns = 0;
    double base_ns = 0;
    // own over base: 1.0 is as fast as the baseline.
    double Ratio() const { return base_ns > 0 ? own_ns / base_ns : 0; }
};

// Each iteration of `state` runs every one of `paths` `batch` times, the
// first of them (the own path) first in one iteration and last in the
// next, the others in turn; the iteration's time (manual time, so register
// the benchmark with UseManualTime) is that of the own batch. The medians,
// in nanoseconds per call, in the order of `paths`.
inline std::vector<double> RunAll(benchmark::State& state, int64_t batch,
                                  const std::vector<std::function<void()>>& paths) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> ns(paths.size());
    auto time = [batch](const std::function<void()>& fn) {
        const auto t0 = Clock::now();
        for (int64_t i = 0; i < batch; ++i) fn();
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        const size_t n = paths.size();
        const bool own_first = ns[0].size() % 2 == 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = own_first ? k : n - 1 - k;
            ns[i].push_back(time(paths[i]) / static_cast<double>(batch));
        }
        state.SetIterationTime(ns[0].back() * static_cast<double>(batch) * 1e-9);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    std::vector<double> medians;
    for (const std::vector<double>& v : ns) medians.push_back(Median(v));
    return medians;
}

// The same for one path and its baseline, called directly rather than
// through std::function: a call of a few nanoseconds is timed as it is.
template <class Own, class Base>
Timings Run(benchmark::State& state, int64_t batch, Own own, Base base) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> own_ns, base_ns;
    auto time = [batch](auto& fn) {
        const auto t0 = Clock::now();
        for (int64_t i = 0; i < batch; ++i) fn();
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        double o = 0, b = 0;
        if (own_ns.size() % 2 == 0) {
            o = time(own);
            b = time(base);
        } else {
            b = time(base);
            o = time(own);
        }
        own_ns.push_back(o / static_cast<double>(batch));
        base_ns.push_back(b / static_cast<double>(batch));
        state.SetIterationTime(o * 1e-9);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    return {Median(own_ns), Median(base_ns)};
}

}  // namespace alternate
