// Helpers of the catalogue benchmarks that compare a family's call with the
// same work straight on the driver: a raw statement on the connection of a
// benchmark database, and the timing of a call that consumes its fixture
// (a delete), each side's fixture made again untimed before every run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "db/zelsys.h"

namespace benchdb {

// One statement straight on the driver: integer and text parameters bound
// in place, run directly, the rows fetched to the end (into columns bound
// by the caller before Run's fetch, if any) and freed. The caller keeps the
// values alive until Run returns.
class RawStmt {
  public:
    explicit RawStmt(KovDBContext* ctx) : f_(ctx->funcs) {
        f_.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s_);
    }
    ~RawStmt() { f_.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s_); }
    RawStmt(const RawStmt&) = delete;
    RawStmt& operator=(const RawStmt&) = delete;

    void Int(const std::int32_t* v) {
        f_.ZelSQLBindParameter(s_, ++n_, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0,
                               const_cast<std::int32_t*>(v), 0, nullptr);
    }
    void Text(const char* v, int size) {
        f_.ZelSQLBindParameter(s_, ++n_, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR,
                               static_cast<ZelSQLULEN>(size), 0, const_cast<char*>(v), size, &nts_);
    }
    // Runs the text; with `columns` set, binds them (type, buffer, length)
    // and fetches every row. The rows fetched, or -1.
    struct Column {
        ZelSQLSMALLINT c_type;
        void* buffer;
        ZelSQLLEN length;
    };
    int Run(std::string sql, const std::vector<Column>& columns = {}) {
        if (f_.ZelSQLExecDirect(s_, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) !=
            ZEL_SQL_SUCCESS)
            return -1;
        if (columns.empty()) return 0;
        std::vector<ZelSQLLEN> ind(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            f_.ZelSQLBindCol(s_, static_cast<ZelSQLUSMALLINT>(c + 1), columns[c].c_type,
                             columns[c].buffer, columns[c].length, &ind[c]);
        int rows = 0;
        while (KovDBStmt::Ok(f_.ZelSQLFetch(s_))) ++rows;
        return rows;
    }

  private:
    KovDBMSFuncs& f_;
    ZelSQLHSTMT s_ = nullptr;
    ZelSQLUSMALLINT n_ = 0;
    ZelSQLLEN nts_ = ZEL_SQL_NTS;
};

// Per iteration: `fixture` (untimed), `family` (timed), `fixture` again
// (untimed), `raw` (timed). Each call says whether it did what it should.
// The iteration time is the family's; the counters give both times per
// call and their ratio.
template <typename Fixture, typename Family, typename Raw>
void CompareConsuming(benchmark::State& state, Fixture fixture, Family family, Raw raw) {
    double family_total = 0, raw_total = 0;
    for (auto _ : state) {
        if (!fixture()) state.SkipWithError("fixture");
        auto t0 = std::chrono::steady_clock::now();
        if (!family()) state.SkipWithError("family call");
        auto t1 = std::chrono::steady_clock::now();
        if (!fixture()) state.SkipWithError("fixture");
        auto t2 = std::chrono::steady_clock::now();
        if (!raw()) state.SkipWithError("raw call");
        auto t3 = std::chrono::steady_clock::now();
        double spent = std::chrono::duration<double>(t1 - t0).count();
        family_total += spent;
        raw_total += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(spent);
    }
    double n = static_cast<double>(state.iterations());
    double family_us = family_total * 1e6 / n, raw_us = raw_total * 1e6 / n;
    state.counters["family_us"] = family_us;
    state.counters["raw_us"] = raw_us;
    state.counters["ratio"] = raw_us > 0 ? family_us / raw_us : 0;
}

}  // namespace benchdb
