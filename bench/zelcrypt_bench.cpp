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

#include <cstring>
#include <string>

#include "bench/batchbench.h"
#include "platform/zelcrypt.h"

namespace {

constexpr int kBatch = 500;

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
    batchbench::Compare(state, kBatch, own, raw);
    // Half of the checks are of the right password.
    if (matched * 2 != static_cast<int>(state.iterations()) * kBatch) {
        state.SkipWithError("the check disagrees with the system's hash");
    }
}
BENCHMARK(BM_PasswordVerify)->Iterations(20);

}  // namespace
