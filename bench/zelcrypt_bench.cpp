// bench-links: platform crypt
// The password check of a logon: one hash of the typed password with the
// stored hash's salt (what zel_crypt_verify does), against the system's
// crypt(3) in its DES mode making the same hash, in one run:
//
//   BM_PasswordVerify  a check of a right and of a wrong password, batch
//                      for batch against the system's hash of the same two.
//
// Every iteration times a batch of each, their order alternating, so both
// see the same load of the machine. Counters:
//   own_ns  one check through zel_crypt_verify (median batch);
//   raw_ns  one hash through the system's crypt_r (median batch);
//   x_raw   own_ns / raw_ns (1.0 = as fast as the system's hash).
#include <benchmark/benchmark.h>
#include <crypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelcrypt.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 500;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nanoseconds per operation of a batch of `op`.
template <typename F>
double Time(F op) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) op(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch;
}

void BM_PasswordVerify(benchmark::State& state) {
    // The stored hash, made by the same system hash the baseline runs.
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    const std::string stored = crypt_r("Secret12", "k9", &data);
    const char* typed[2] = {"Secret12", "Secret13"};
    int matched = 0;
    auto own = [&](int i) { matched += zel_crypt_verify(typed[i % 2], stored.c_str()); };
    auto raw = [&](int i) {
        std::memset(&data, 0, sizeof data);
        benchmark::DoNotOptimize(crypt_r(typed[i % 2], stored.c_str(), &data));
    };
    std::vector<double> own_ns, raw_ns;
    bool own_first = true;
    for (auto _ : state) {
        if (own_first) {
            own_ns.push_back(Time(own));
            raw_ns.push_back(Time(raw));
        } else {
            raw_ns.push_back(Time(raw));
            own_ns.push_back(Time(own));
        }
        own_first = !own_first;
    }
    // Half of the checks are of the right password.
    if (matched * 2 != static_cast<int>(own_ns.size()) * kBatch) {
        state.SkipWithError("the check disagrees with the system's hash");
        return;
    }
    const double o = Median(own_ns), r = Median(raw_ns);
    state.counters["own_ns"] = o;
    state.counters["raw_ns"] = r;
    state.counters["x_raw"] = r > 0 ? o / r : 0;
}
BENCHMARK(BM_PasswordVerify)->Iterations(20);

}  // namespace
