// bench-links: db server wire platform SQLite::SQLite3
// Loading index rows through KovDB_DocLoad against the raw baseline: SQLite
// alone, a prepared INSERT executed per row and committed every 5,000 rows,
// on its own connection to the same database file, into the same 20 segment
// tables with the same indexes, with the same rows.
//
// Each iteration loads every table once each way (the tables are emptied
// between the two, outside the timing) and reports rows per second of both
// and their ratio "vs_raw" (DocLoad rate / raw rate; the target is 0.6 or
// more). ZEL_BENCH_ROWS sets the rows per table (default 100,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/zeldoc.h"
#include "db/zelseg.h"

namespace {

constexpr int kTables = 20;

int RowsPerTable() {
    const char* v = std::getenv("ZEL_BENCH_ROWS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 100000;
}

KovFieldFixedInfo Field(const char* name, char type, std::uint16_t mask, char string_type = 'V',
                        std::uint16_t len = 0) {
    KovFieldFixedInfo f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.mask = mask;
    f.fixed_info.string_type = string_type;
    f.fixed_info.string_len = len;
    return f;
}

// A database with one group and its 20 segment tables, and the rows.
struct Setup {
    Setup() {
        setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
        dir = "/tmp/zeldoc_load_bench_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        path = dir + "/archive.db";
        server.conn.kind = kKovConnLocal;
        server.conn.instance = strdup(path.c_str());
        if (KovDB_Startup(&server) != 0) std::abort();
        ctx = server.conn.db;
        if (ctx->funcs.KovDBMS_DatabaseCreate(nullptr, path.c_str(), "ROOT", nullptr) != 0 ||
            KovDB_Init(&server) != 0)
            std::abort();
        fields = {Field("rdate", 'B', 0x2),  Field("acct", 'S', 0x2, 'V', 10),
                  Field("amount", 'D', 0x1), Field("pages", 'I', 0x1),
                  Field("kind", 'N', 0x1),   Field("code", 'S', 0x1, 'F', 3)};
        group.agid = 5100;
        std::strcpy(group.name, "Statements");
        std::strcpy(group.agid_name, "AAA");
        group.field_count = static_cast<std::uint16_t>(fields.size());
        group.fields = fields.data();
        for (int t = 0; t < kTables; ++t) {
            KovSegment s{};
            s.agid = group.agid;
            std::snprintf(s.table_name, sizeof s.table_name, "AAA%d", t + 1);
            s.mask = kKovSegPresent;
            if (KovDB_SegmentAdd(&server, &group, 0, nullptr, &s) != 0) std::abort();
            segments.push_back(s);
        }
        const int rows = RowsPerTable();
        values.resize(static_cast<std::size_t>(rows) * fields.size());
        handles.resize(static_cast<std::size_t>(rows));
        docs.resize(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            KovField* v = &values[static_cast<std::size_t>(r) * fields.size()];
            v[0].i64 = 700000 + r % 365;
            v[1].str = texts.emplace_back("AC" + std::to_string(r)).data();
            v[2].dbl = r * 0.25;
            v[3].i32 = r;
            v[4].i16 = static_cast<std::int16_t>(r % 9);
            v[5].str = texts.emplace_back("X").data();
            KovDocHandle& h = handles[static_cast<std::size_t>(r)];
            std::snprintf(h.doc_name, sizeof h.doc_name, "1FAA%d", r / 1000);
            h.doc_off = static_cast<std::uint32_t>(r) * 4096;
            h.doc_len = 4096;
            h.comp_off = static_cast<std::uint32_t>(r) * 900;
            h.comp_len = 900;
            h.comp_type = 'O';
            h.pri_nid = 1;
            docs[static_cast<std::size_t>(r)].values = v;
            docs[static_cast<std::size_t>(r)].handle = &h;
        }
        // The rows as an array in blocks of 50,000 entries.
        const int block_size = 50000;
        for (int r = 0; r < rows; r += block_size)
            blocks.push_back(&docs[static_cast<std::size_t>(r)]);
        array = KovDocArray{static_cast<std::uint32_t>(rows),
                            static_cast<std::uint16_t>(block_size), blocks.data()};
    }
    ~Setup() {
        KovDB_Term(&server, 0);
        KovDB_Shutdown(&server);
        std::free(server.conn.instance);
        std::string base = path;
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((base + suffix).c_str());
        rmdir(dir.c_str());
    }

    void Empty() {
        for (const KovSegment& s : segments) {
            KovDBStmt st(&server, "bench", "Empty");
            if (st.Alloc() == 0) st.ExecDirect(std::string("DELETE FROM ROOT.") + s.table_name);
        }
        KovDB_Commit(&server, 0, "bench", __LINE__);
    }

    std::string dir, path;
    KovServer server{};
    KovDBContext* ctx = nullptr;
    std::vector<KovFieldFixedInfo> fields;
    KovApplGroup group{};
    std::vector<KovSegment> segments;
    std::vector<KovField> values;
    std::deque<std::string> texts;
    std::vector<KovDocHandle> handles;
    std::vector<KovDoc> docs;
    std::vector<KovDoc*> blocks;
    KovDocArray array{};
};

// The raw loop: SQLite alone on its own connection to the same database
// file, the same statement prepared once per table, the values bound as the
// driver binds them (a one-byte binary value as one byte of text), committed
// every 5,000 rows. The database core and the driver module are not on this
// path.
void RawLoad(sqlite3* db, const Setup& s, const KovSegment& seg, int rows) {
    std::string sql = std::string("INSERT INTO ") + seg.table_name +
                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
    auto exec = [&](const char* text) {
        if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    };
    exec("BEGIN IMMEDIATE");
    for (int r = 0; r < rows; ++r) {
        const KovDoc& d = s.docs[static_cast<std::size_t>(r)];
        const KovDocHandle& h = *d.handle;
        sqlite3_bind_int64(st, 1, d.values[0].i64);
        sqlite3_bind_text(st, 2, d.values[1].str, -1, SQLITE_STATIC);
        sqlite3_bind_double(st, 3, d.values[2].dbl);
        sqlite3_bind_int(st, 4, d.values[3].i32);
        sqlite3_bind_int(st, 5, d.values[4].i16);
        sqlite3_bind_text(st, 6, d.values[5].str, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, h.doc_name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 8, h.doc_off);
        sqlite3_bind_int64(st, 9, h.doc_len);
        sqlite3_bind_int64(st, 10, h.comp_off);
        sqlite3_bind_int64(st, 11, h.comp_len);
        sqlite3_bind_text(st, 12, &h.annot, 1, SQLITE_STATIC);
        sqlite3_bind_text(st, 13, &h.comp_type, 1, SQLITE_STATIC);
        sqlite3_bind_int(st, 14, h.resource);
        sqlite3_bind_int(st, 15, h.pri_nid);
        sqlite3_bind_int(st, 16, h.sec_nid);
        if (sqlite3_step(st) != SQLITE_DONE) std::abort();
        sqlite3_reset(st);
        if ((r + 1) % 5000 == 0) exec("COMMIT; BEGIN IMMEDIATE");
    }
    exec("COMMIT");
    sqlite3_finalize(st);
}

void BM_DocLoadVsRaw(benchmark::State& state) {
    static Setup s;
    const int rows = RowsPerTable();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(s.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    double raw_seconds = 0, load_seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const KovSegment& seg : s.segments) RawLoad(db, s, seg, rows);
        auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        s.Empty();
        state.ResumeTiming();
        auto t2 = std::chrono::steady_clock::now();
        for (const KovSegment& seg : s.segments) {
            std::int32_t committed = 0;
            if (KovDB_DocLoad(&s.server, &s.group, &seg, nullptr, &s.array, 0, rows, &committed) !=
                    0 ||
                committed != rows)
                std::abort();
        }
        auto t3 = std::chrono::steady_clock::now();
        state.PauseTiming();
        s.Empty();
        state.ResumeTiming();
        raw_seconds += std::chrono::duration<double>(t1 - t0).count();
        load_seconds += std::chrono::duration<double>(t3 - t2).count();
    }
    sqlite3_close_v2(db);
    const double total = static_cast<double>(state.iterations()) * kTables * rows;
    state.counters["raw_rows_per_s"] = total / raw_seconds;
    state.counters["load_rows_per_s"] = total / load_seconds;
    state.counters["vs_raw"] = raw_seconds / load_seconds;
}
BENCHMARK(BM_DocLoadVsRaw)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
