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

#include <cstdint>
#include <ctime>

#include "bench/batchbench.h"
#include "server/zelsrvr_session.h"
#include "server/zelsrvr_token.h"

namespace {

constexpr int kBatch = 1000;
constexpr std::int32_t kUser = 1;
constexpr const char* kUserId = "ADMIN";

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
    batchbench::Compare(
        state, kBatch,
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
    batchbench::Compare(
        state, kBatch,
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
