// The embedded-database setup shared by the segment tests: a catalogue
// record as the loader makes it, and a fixture whose
// connection is started on a fresh database with helpers that read what the
// segment routines left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelseg.h"
#include "tests/db/dbtest.h"

namespace segtest {

using dbtest::Field;
using dbtest::Group;

inline KovSegment Segment(std::int32_t agid, const char* table, std::uint32_t max_rows = 0,
                          std::uint32_t ins_rows = 0) {
    KovSegment s{};
    s.agid = agid;
    std::strncpy(s.table_name, table, sizeof s.table_name - 1);
    s.start_date = 100;
    s.stop_date = 200;
    s.create_date = 1000;
    s.last_update = 1000;
    s.mask = kKovSegPresent;
    s.ins_rows = ins_rows;
    s.max_rows = max_rows;
    return s;
}

class Seg : public ::testing::Test {
  protected:
    explicit Seg(const std::string& cfg = "") : db_("seg", cfg) {}
    void SetUp() override {
        ASSERT_EQ(KovDB_Init(server()), 0);
        KovDBP_SegSetRetryBudget(2000);
    }
    void TearDown() override { KovDB_Term(server(), 0); }
    KovServer* server() { return db_.server(); }

    // A catalogue row as segment creation writes it.
    void AddRow(const KovSegment& s) {
        std::string sql = std::string("INSERT INTO ") + db_.ctx()->tables[kKovTblSeg] +
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        ASSERT_EQ(KovDBP_SegSQL(server(), sql.c_str(), 0, 0, &s, s.start_date, 6, __LINE__, "t"),
                  0);
    }
    KovSegment Stored(std::int32_t agid, const char* table) {
        KovSegment s{};
        EXPECT_EQ(KovDB_SegmentQuery(server(), agid, 0, 0, 0, table, nullptr, &s), 0) << table;
        KovDB_SegmentQueryNext(server(), nullptr);
        return s;
    }
    // The first column of every row of a query, as text.
    std::vector<std::string> Column(const std::string& query) {
        KovDBContext* ctx = db_.ctx();
        std::vector<std::string> out;
        dbtest::RawStmt s(ctx->funcs, ctx->hdbc);
        EXPECT_EQ(s.ExecDirect(query), 0) << query;
        char buf[256];
        ZelSQLLEN ind = 0;
        ctx->funcs.ZelSQLBindCol(s.get(), 1, ZEL_SQL_C_CHAR, buf, sizeof buf, &ind);
        while (ctx->funcs.ZelSQLFetch(s.get()) == 0) out.emplace_back(ind < 0 ? "" : buf);
        return out;
    }
    std::vector<std::string> Columns(const char* table) {
        return Column(std::string("SELECT name FROM pragma_table_info('") + table + "')");
    }
    std::vector<std::string> Indexes(const char* table) {
        return Column(std::string("SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                  "tbl_name = '") +
                      table + "' ORDER BY name");
    }
    bool TableExists(const char* table) {
        return !Column(std::string("SELECT name FROM sqlite_master WHERE type = 'table' AND name "
                                   "= '") +
                       table + "'")
                    .empty();
    }

    dbtest::Database db_;
};

// A group with an indexed date, a unique indexed string and a plain
// integer.
inline Group Statements(std::int32_t agid, std::uint16_t type = 0) {
    return Group(agid,
                 {Field("rdate", 'D', 2), Field("acct", 'S', 0x82, 'V', 12), Field("note", 'I', 1)},
                 type);
}

}  // namespace segtest
