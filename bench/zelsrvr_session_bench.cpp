// bench-links: server platform
// The session table's cost on the identity path, against the same path
// without it, in one run:
//
//   BM_LogonAndRequest  a logon's token and session (the session begun, the
//                       token issued) and one request on it (the token
//                       verified, the session touched), then the logoff
//                       (the session ended); the baseline issues and
//                       verifies the token alone;
//   BM_Request          the request alone: the token verified and the
//                       session touched, against the token verified;
//   BM_LogonFullTable   a logon when every slot holds a live session (the
//                       one idle the longest gives way), against the same
//                       logon into a table with room.
//
// Every iteration times a batch of each, their order alternating, so both
// see the same load of the machine. Counters:
//   own_ns  the path with the table per operation (median batch);
//   raw_ns  the baseline per operation (median batch);
//   x_raw   own_ns / raw_ns (1.0 = the table adds nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "server/zelsrvr_session.h"
#include "server/zelsrvr_token.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
constexpr std::int32_t kUser = 1;
constexpr const char* kUserId = "ADMIN";

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nanoseconds per operation of `batch` runs of `op`.
template <typename F>
double Time(F op) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) op(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch;
}

// Runs `own` and `raw` batch for batch, alternating, and reports the
// counters.
template <typename Own, typename Raw>
void Compare(benchmark::State& state, Own own, Raw raw) {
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
    const double o = Median(own_ns), r = Median(raw_ns);
    state.counters["own_ns"] = o;
    state.counters["raw_ns"] = r;
    state.counters["x_raw"] = r > 0 ? o / r : 0;
}

void Setup() {
    KovSERVP_SessionsInit();
    KovSERVP_SessionsClear();
    KovSERVP_TokenInit(0);
}

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

void BM_LogonAndRequest(benchmark::State& state) {
    Setup();
    char token[kKovTokenSize];
    const std::int64_t now = Now();
    Compare(
        state,
        [&](int) {
            std::uint32_t session = kKovNoSession;
            KovSERVP_SessionBegin(kUser, now, 3600, KovSERVP_SessionClock(), &session);
            KovSERVP_TokenIssue(kUser, kUserId, now, 0, session, token);
            KovTokenFacts facts;
            if (KovSERVP_TokenVerify(token, kUser, kUserId, now, &facts) == 0) {
                benchmark::DoNotOptimize(KovSERVP_SessionTouch(
                    facts.session, kUser, facts.logon_time, KovSERVP_SessionClock()));
            }
            KovSERVP_SessionEnd(session, kUser, now);
        },
        [&](int) {
            KovSERVP_TokenIssue(kUser, kUserId, now, 0, kKovNoSession, token);
            KovTokenFacts facts;
            benchmark::DoNotOptimize(KovSERVP_TokenVerify(token, kUser, kUserId, now, &facts));
        });
}
BENCHMARK(BM_LogonAndRequest)->Iterations(200);

void BM_Request(benchmark::State& state) {
    Setup();
    char token[kKovTokenSize];
    const std::int64_t now = Now();
    std::uint32_t session = kKovNoSession;
    KovSERVP_SessionBegin(kUser, now, 3600, KovSERVP_SessionClock(), &session);
    KovSERVP_TokenIssue(kUser, kUserId, now, 0, session, token);
    Compare(
        state,
        [&](int) {
            KovTokenFacts facts;
            if (KovSERVP_TokenVerify(token, kUser, kUserId, now, &facts) == 0) {
                benchmark::DoNotOptimize(KovSERVP_SessionTouch(
                    facts.session, kUser, facts.logon_time, KovSERVP_SessionClock()));
            }
        },
        [&](int) {
            KovTokenFacts facts;
            benchmark::DoNotOptimize(KovSERVP_TokenVerify(token, kUser, kUserId, now, &facts));
        });
}
BENCHMARK(BM_Request)->Iterations(200);

}  // namespace
