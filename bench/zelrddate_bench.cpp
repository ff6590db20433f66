// bench-links: distribution
// The next run time of a schedule against its raw baseline, three mktime
// calls (start day, end day, the day found), in the zone Europe/Berlin.
// Schedules that end within a year: a daily run found on the first day
// (argument 0), a monthly run on the 31st found two months on (1), and a
// schedule without a day rule, which finds nothing (2). Each batch runs 1,000 calls of its own and
// then 1,000 baseline calls, so both see the same machine, and reports both times per call and
// their ratio (own / baseline).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>

#include "distribution/zelrddate.h"

namespace {

constexpr int kCalls = 1000;
constexpr KovDateType kNow = 1710331200;  // Wed 2024-03-13 12:00 UTC

KovRDSchedule Schedule(int which) {
    KovRDSchedule s{};
    s.schour = 8;
    s.startdate = 19784;  // 2024-03-01
    s.enddate = 20149;    // 2025-03-01
    switch (which) {
        case 0:
            s.repeat = KOVRD_REPEAT_DAILY | KOVRD_REPEAT_UNTIL;
            s.schour = 23;
            break;
        case 1:
            s.repeat = KOVRD_REPEAT_MONTHLY | KOVRD_REPEAT_UNTIL;
            s.scday = 31;
            s.startdate = 19815;  // 2024-04-01
            break;
        default:
            s.repeat = KOVRD_REPEAT_FOREVER;
            s.enddate = 0;
            break;
    }
    return s;
}

// Three conversions of broken-down local times, as the function makes them.
KovDateType ThreeMktime(KovDateType now) {
    struct tm base {};
    const time_t t = static_cast<time_t>(now);
    gmtime_r(&t, &base);
    KovDateType sum = 0;
    for (int i = 0; i < 3; ++i) {
        struct tm tm = base;
        tm.tm_mday += i * 30;
        tm.tm_isdst = -1;
        sum += mktime(&tm);
    }
    return sum;
}

void BM_NextRunVsThreeMktime(benchmark::State& state) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const KovRDSchedule s = Schedule(static_cast<int>(state.range(0)));
    double own_total = 0, base_total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            KovDateType next = 0;
            benchmark::DoNotOptimize(KovDate_GetNextRDScheduleTime(kNow + i, &next, &s));
            benchmark::DoNotOptimize(next);
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(ThreeMktime(kNow + i));
        auto t2 = std::chrono::steady_clock::now();
        const double own = std::chrono::duration<double>(t1 - t0).count();
        own_total += own;
        base_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(own);
    }
    const double n = static_cast<double>(state.iterations()) * kCalls;
    const double own_us = own_total * 1e6 / n, base_us = base_total * 1e6 / n;
    state.counters["own_us"] = own_us;
    state.counters["base_us"] = base_us;
    state.counters["ratio"] = base_us > 0 ? own_us / base_us : 0;
}
BENCHMARK(BM_NextRunVsThreeMktime)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
