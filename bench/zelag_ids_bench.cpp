// bench-links: catalog SQLite::SQLite3
// Handing out load ids one at a time, each in a unit of work of its own:
// KovDB_GetNextAgLoadId (load lock, locking cursor, positioned update) and
// a commit, against the raw baseline of SQLite alone on its own connection
// to the same file, with the driver's synchronous setting: BEGIN
// IMMEDIATE, the SELECT of the pair, the UPDATE of the next pair and
// COMMIT, both statements prepared once. Each side has a group row of its
// own. Reports both times per id and their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/benchdb.h"
#include "catalog/zelag.h"
#include "server/zelcsl.h"

namespace {

constexpr int kIds = 200;

using benchdb::Die;

struct Counters {
    benchdb::Database db{"zelag_ids_bench"};
    KovServer* server = db.server();
    sqlite3* raw = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;

    Counters() {
        if (KovCSL_LockInit(0, -1) != 0) Die("load locks", 6);
        for (KovAgid agid : {1, 2}) {
            KovApplGroup g{};
            g.agid = agid;
            std::snprintf(g.name, sizeof g.name, "G%d", agid);
            if (int rc = KovDB_ApplGroupAdd(server, &g); rc != 0) Die("group", rc);
        }
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
        if (sqlite3_open_v2(db.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            Die("raw open", 6);
        sqlite3_busy_timeout(raw, 5000);
        // The settings the driver gives its own connections.
        if (sqlite3_exec(raw, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
            Die("raw settings", 6);
        if (sqlite3_prepare_v2(raw, "SELECT load_id, load_id_suffix FROM ZELAG WHERE agid = 2", -1,
                               &select, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(raw,
                               "UPDATE ZELAG SET load_id = ?, load_id_suffix = ? WHERE agid = 2",
                               -1, &update, nullptr) != SQLITE_OK)
            Die("raw prepare", 6);
    }
    bool Family() {
        char text[kKovLoadIdSize] = {};
        int rc = KovDB_GetNextAgLoadId(server, 1, 0, text);
        return KovDB_Commit(server, rc, "bench", __LINE__) == 0 && text[0] != '\0';
    }
    bool Raw() {
        if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        bool ok = sqlite3_step(select) == SQLITE_ROW;
        std::int32_t number = sqlite3_column_int(select, 0);
        char suffix[4] = {};
        const unsigned char* s = sqlite3_column_text(select, 1);
        if (s) std::strncpy(suffix, reinterpret_cast<const char*>(s), 3);
        sqlite3_reset(select);
        ok = ok && KovDBP_NextLoadId(&number, suffix) == 0;
        sqlite3_bind_int(update, 1, number);
        sqlite3_bind_text(update, 2, suffix, 3, SQLITE_STATIC);
        ok = ok && sqlite3_step(update) == SQLITE_DONE;
        sqlite3_reset(update);
        return sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    }
};

void BM_LoadIdVsRaw(benchmark::State& state) {
    static Counters c;
    benchdb::CompareWithRaw(
        state, kIds, [&](long) { return c.Family(); }, [&](long) { return c.Raw(); });
}
BENCHMARK(BM_LoadIdVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
