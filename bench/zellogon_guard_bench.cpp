// bench-links: server catalog request platform Threads::Threads
// Password guessing against the real zelsockd (bench/sockdbench.h) with the
// logon settings as the server starts, timed in turn within each
// iteration:
//   LogonUnderGuessing  the administrator's logon from its own address
//                       (::1, where it has logged on before) while 128
//                       threads guess its password side by side from
//                       another (127.0.0.1), each on a connection of its
//                       own, without pause
//                       vs the same logon with nobody guessing (target:
//                       own / base <= 2, reported as own_per_base)
//   Counters: guesses_per_s, the guesses the server carried out (each
//   writes "Failed login" to the system log) per second of guessing, and
//   answered_per_s, the wrong logons it answered (refused unheard
//   included). Before the logon turns, 128 guessers got about 30 guesses a
//   second carried out from one address; with them a few a minute.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchdb.h"
#include "bench/sockdbench.h"
#include "db/zelstmt.h"
#include "request/zelcs_session.h"
#include "request/zelcs_system.h"

namespace {

using Clock = std::chrono::steady_clock;

// The administrator's logon on a connection of its own to `host`: its
// result.
KovCS LogOn(std::uint16_t port, const char* host, const char* password) {
    sockdbench::Client c(port);
    std::snprintf(c.server.conn.host, sizeof c.server.conn.host, "%s", host);
    KovUser row{};
    return KovCS_ServerLogin(&c.server, "admin", password, &row);
}

// The guesses carried out and refused that the system log of `inst` holds
// ("Failed login", each in a row of the "System Log" group).
int GuessesLogged(const sockdbench::Instance& inst) {
    benchdb::Local local(inst.root + "/data/" + inst.instance + "/db/" + inst.instance + ".db");
    KovServer* s = &local.server;
    if (KovDB_Init(s) != 0) return -1;
    std::vector<std::string> tables;
    int count = 0;
    {
        KovDBStmt st(s, "zellogon_guard_bench", "Tables");
        char table[19] = {};
        ZelSQLLEN indicator = 0;
        int rc = st.Alloc();
        if (rc == 0)
            rc = st.ExecDirect(
                "SELECT s.table_name FROM ZELSEG s, ZELAG a WHERE s.agid = a.agid "
                "AND a.name = 'System Log'");
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_CHAR, table, sizeof table, &indicator);
        while (rc == 0 && (rc = st.Fetch()) == 0) tables.emplace_back(table);
        st.Close(0);
    }
    for (const std::string& table : tables) {
        KovDBStmt st(s, "zellogon_guard_bench", "Count");
        std::int32_t n = 0;
        int rc = st.Alloc();
        if (rc == 0)
            rc = st.ExecDirect("SELECT COUNT(*) FROM " + table +
                               " WHERE msg_text LIKE 'Failed login:%' AND msg_text NOT LIKE "
                               "'%wait their turn%'");
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_LONG, &n, 0, nullptr);
        if (rc == 0 && st.Fetch() == 0) count += n;
        st.Close(0);
    }
    KovDB_Term(s, 0);
    return count;
}

void BM_LogonUnderGuessing(benchmark::State& state) {
    sockdbench::Instance inst;
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    // The system log keeps every class of message, failed logons among
    // them.
    {
        sockdbench::Client c(inst.port);
        KovUser row{};
        KovSystem* system = nullptr;
        if (KovCS_ServerLogin(&c.server, "admin", sockdbench::kPassword, &row) != 0 ||
            KovCS_SystemGetInfo(&c.server, &system) != 0) {
            state.SkipWithError("logon failed");
            return;
        }
        system->syslog_mask = 0xFFFFFFFF;
        const KovCS rc = KovCS_SystemUpdate(&c.server, system);
        KovCS_SystemFree(system);
        if (rc != 0) {
            state.SkipWithError("system update failed");
            return;
        }
    }
    if (LogOn(inst.port, "::1", sockdbench::kPassword) != 0) {
        state.SkipWithError("no logon over ::1");
        return;
    }
    double own = 0, base = 0, guessing = 0;
    long answered = 0;
    const int logged_before = GuessesLogged(inst);
    // The logon with nobody guessing comes before the guessers in one
    // iteration and after them in the next.
    auto base_logon = [&] {
        const auto t0 = Clock::now();
        if (LogOn(inst.port, "::1", sockdbench::kPassword) != 0) state.SkipWithError("base logon");
        base += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    bool base_first = true;
    for (auto _ : state) {
        if (base_first) base_logon();

        std::atomic<bool> stop{false};
        std::atomic<long> wrong{0};
        std::vector<std::thread> guessers;
        const auto guess_start = Clock::now();
        for (int i = 0; i < 128; ++i) {
            guessers.emplace_back([&, i] {
                for (int n = 0; !stop.load(); ++n) {
                    const std::string guess = "g" + std::to_string(i) + "x" + std::to_string(n);
                    if (LogOn(inst.port, "127.0.0.1", guess.c_str()) == kKovCSNotAuthorised)
                        ++wrong;
                }
            });
        }
        // The guessers get going before the owner comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto t2 = Clock::now();
        if (LogOn(inst.port, "::1", sockdbench::kPassword) != 0) state.SkipWithError("own logon");
        auto t3 = Clock::now();
        own += std::chrono::duration<double>(t3 - t2).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop = true;
        for (std::thread& t : guessers) t.join();
        guessing += std::chrono::duration<double>(Clock::now() - guess_start).count();
        answered += wrong.load();
        if (!base_first) base_logon();
        base_first = !base_first;
    }
    const int carried_out = GuessesLogged(inst) - logged_before;
    const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["own_us"] = own / n * 1e6;
    state.counters["base_us"] = base / n * 1e6;
    state.counters["own_per_base"] = base > 0 ? own / base : 0;
    state.counters["guesses_per_s"] = guessing > 0 ? carried_out / guessing : 0;
    state.counters["answered_per_s"] = guessing > 0 ? static_cast<double>(answered) / guessing : 0;
}
BENCHMARK(BM_LogonUnderGuessing)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
