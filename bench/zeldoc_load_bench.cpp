// bench-links: db server wire platform SQLite::SQLite3
// Loading index rows through KovDB_DocLoad against the raw baseline: SQLite
// alone, a prepared INSERT executed per row and committed as often as the
// load commits (ZEL_DB_DOC_LOAD_COMMIT_CNT; by default once per table),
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

#include <algorithm>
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

// Inserts one document's row through the raw baseline's statement, bound
// as the server's load binds it.
void InsertRawRow(sqlite3_stmt* st, const KovDoc& d) {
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
// driver binds them (a one-byte binary value as one byte of text),
// committed every `every` rows (0: once, at the end). The database core and
// the driver module are not on this path.
void RawLoad(sqlite3* db, const Setup& s, const KovSegment& seg, int rows, int every) {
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
        InsertRawRow(st, d);
        if (every != 0 && (r + 1) % every == 0) exec("COMMIT; BEGIN IMMEDIATE");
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
        for (const KovSegment& seg : s.segments) RawLoad(db, s, seg, rows, s.ctx->load_commit);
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

namespace {

// Loads into tables of growing size, for several commit counts: each kind
// (KovDB_DocLoad with the database context's load commit count set to the
// count, and raw SQLite committing as often) fills a table of its own with
// ZEL_BENCH_GROW_STEP rows at a time (250,000 unless set) until it holds
// ZEL_BENCH_GROW_ROWS (1,000,000 unless set), the steps of every kind and
// count alternating so that all see the same load of the machine. The
// tables have the segment table's own indexes and one on acct, whose
// values are spread over the key space as real account numbers are, so
// that a growing index no longer fits the page cache, where the rate
// falls. Every commit is durable on both sides: the driver syncs the log
// after each commit (ZEL_SYNC_COMMIT), the raw connection runs with
// synchronous=FULL, which syncs the log at each commit. Prints a line per
// step (table size, rows per second of each) and reports the last step's
// rates and ratios as counters.
int EnvCount(const char* name, int fallback) {
    const char* v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

struct GrowRows {
    explicit GrowRows(int n) : values(static_cast<std::size_t>(n) * 6), handles(n), docs(n) {
        for (int r = 0; r < n; ++r) docs[r].values = &values[static_cast<std::size_t>(r) * 6];
        for (int r = 0; r < n; ++r) docs[r].handle = &handles[r];
        for (int r = 0; r < n; r += kBlock) blocks.push_back(&docs[r]);
        array = KovDocArray{static_cast<std::uint32_t>(n), kBlock, blocks.data()};
        texts.resize(n);
    }
    // Refills the rows as rows `first` on of a load.
    void Fill(int first) {
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const std::uint64_t r = static_cast<std::uint64_t>(first) + i;
            KovField* v = docs[i].values;
            v[0].i64 = 700000 + static_cast<std::int64_t>(r % 365);
            char acct[12];
            std::snprintf(acct, sizeof acct, "%09llu",
                          static_cast<unsigned long long>((r * 2654435761ULL) % 1000000007ULL));
            texts[i] = acct;
            v[1].str = texts[i].data();
            v[2].dbl = static_cast<double>(r) * 0.25;
            v[3].i32 = static_cast<std::int32_t>(r);
            v[4].i16 = static_cast<std::int16_t>(r % 9);
            v[5].str = const_cast<char*>("X");
            KovDocHandle& h = handles[i];
            char name[32];
            std::snprintf(name, sizeof name, "1FAA%llu", static_cast<unsigned long long>(r / 1000));
            std::memcpy(h.doc_name, name, std::min(std::strlen(name), sizeof h.doc_name - 1));
            h.doc_off = static_cast<std::uint32_t>(r % 1000) * 4096;
            h.doc_len = 4096;
            h.comp_off = static_cast<std::uint32_t>(r % 1000) * 900;
            h.comp_len = 900;
            h.comp_type = 'O';
            h.pri_nid = 1;
        }
    }
    static constexpr std::uint16_t kBlock = 50000;
    std::vector<KovField> values;
    std::vector<KovDocHandle> handles;
    std::vector<KovDoc> docs;
    std::vector<std::string> texts;
    std::vector<KovDoc*> blocks;
    KovDocArray array{};
};

void RawGrow(sqlite3* db, const char* table, const GrowRows& rows, int every) {
    std::string sql = std::string("INSERT INTO ") + table +
                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
    auto exec = [&](const char* text) {
        if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    };
    exec("BEGIN IMMEDIATE");
    int n = 0;
    for (const KovDoc& d : rows.docs) {
        InsertRawRow(st, d);
        if (every != 0 && ++n % every == 0) exec("COMMIT; BEGIN IMMEDIATE");
    }
    exec("COMMIT");
    sqlite3_finalize(st);
}

void BM_DocLoadGrowing(benchmark::State& state) {
    static Setup s;  // the group; its 20 tables are not used here
    const int total = EnvCount("ZEL_BENCH_GROW_ROWS", 1000000);
    const int step = std::min(EnvCount("ZEL_BENCH_GROW_STEP", 250000), total);
    const std::vector<int> counts = {5000, 50000, 0};  // 0: one commit per load
    // Per count: a table for the load and one for the raw baseline.
    std::vector<KovSegment> own(counts.size()), raw(counts.size());
    KovApplGroupIndexField acct[1] = {{1, 'A'}};
    KovApplGroupIndex index{1, 0, 1, acct};
    for (std::size_t k = 0; k < counts.size(); ++k) {
        for (KovSegment* seg : {&own[k], &raw[k]}) {
            seg->agid = s.group.agid;
            std::snprintf(seg->table_name, sizeof seg->table_name, "%s%d",
                          seg == &own[k] ? "GROWL" : "GROWR", static_cast<int>(k));
            seg->mask = kKovSegPresent;
            if (KovDB_SegmentAdd(&s.server, &s.group, 1, &index, seg) != 0) std::abort();
        }
    }
    if (KovDB_Commit(&s.server, 0, "bench", __LINE__) != 0) std::abort();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(s.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    GrowRows rows(step);
    std::vector<double> own_rate(counts.size()), raw_rate(counts.size());
    const int saved = s.ctx->load_commit;
    std::fprintf(stderr, "%10s", "rows");
    for (int c : counts) std::fprintf(stderr, "  load/%-6d  raw/%-6d", c, c);
    std::fprintf(stderr, "\n");
    for (auto _ : state) {
        for (int done = 0, n = 0; done < total; done += step, ++n) {
            rows.Fill(done);
            for (std::size_t k = 0; k < counts.size(); ++k) {
                const auto load = [&] {
                    s.ctx->load_commit = counts[k];
                    std::int32_t committed = 0;
                    const auto t0 = std::chrono::steady_clock::now();
                    if (KovDB_DocLoad(&s.server, &s.group, &own[k], nullptr, &rows.array, 0, step,
                                      &committed) != 0 ||
                        committed != step)
                        std::abort();
                    own_rate[k] =
                        step / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                                   .count();
                };
                const auto direct = [&] {
                    const auto t0 = std::chrono::steady_clock::now();
                    RawGrow(db, raw[k].table_name, rows, counts[k]);
                    raw_rate[k] =
                        step / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                                   .count();
                };
                // The order alternates from step to step.
                if ((n + k) % 2 == 0) {
                    load();
                    direct();
                } else {
                    direct();
                    load();
                }
            }
            std::fprintf(stderr, "%10d", done + step);
            for (std::size_t k = 0; k < counts.size(); ++k)
                std::fprintf(stderr, "  %11.0f  %10.0f", own_rate[k], raw_rate[k]);
            std::fprintf(stderr, "\n");
        }
    }
    s.ctx->load_commit = saved;
    sqlite3_close_v2(db);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::string c = std::to_string(counts[k]);
        state.counters["load_" + c] = own_rate[k];
        state.counters["raw_" + c] = raw_rate[k];
        state.counters["vs_raw_" + c] = own_rate[k] / raw_rate[k];
    }
}
BENCHMARK(BM_DocLoadGrowing)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
