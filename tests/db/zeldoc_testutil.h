// Helpers of the index-row tests: an application group with fields of
// every bound type, documents of a load, a fixture with a segment table on
// the embedded database, and a watch on the driver calls (statement texts
// run directly, executions, ends of transactions) taken by wrapping entries
// of the context's call table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "tests/db/dbtest.h"

namespace doctest {

using dbtest::Field;

// Fields: 0 rdate B, 1 acct S(10), 2 amount D, 3 pages I, 4 kind N, 5 note
// (not stored), 6 code S fixed (3), 7 extra S(8) appended after the fixed
// columns.
struct Group : dbtest::Group {
    explicit Group(std::int32_t agid)
        : dbtest::Group(
              agid, {Field("rdate", 'B', 0x2), Field("acct", 'S', 0x2, 'V', 10),
                     Field("amount", 'D', 0x1), Field("pages", 'I', 0x1), Field("kind", 'N', 0x1),
                     Field("note", 'I', 0x0), Field("code", 'S', 0x1, 'F', 3),
                     Field("extra", 'S', 0x4001, 'V', 8)}) {}
};

// One document with its own values and handle.
struct Doc {
    Doc(const Group& group, const std::string& load, int seq) {
        texts.resize(group.fields.size());
        values.resize(group.fields.size());
        values[0].i64 = 1000 + seq % 100;
        SetText(1, "ACCT" + std::to_string(seq));
        values[2].dbl = seq * 1.5;
        values[3].i32 = seq;
        values[4].i16 = static_cast<std::int16_t>(seq % 7);
        values[5].i32 = 77;
        SetText(6, "X");
        SetText(7, "E");
        std::string name = load + "A";
        std::strncpy(handle.doc_name, name.c_str(), 11);
        handle.doc_off = static_cast<std::uint32_t>(seq) * 100;
        handle.doc_len = 100;
        handle.comp_off = static_cast<std::uint32_t>(seq) * 50;
        handle.comp_len = 50;
        handle.annot = 0;
        handle.comp_type = 'O';
        handle.resource = 0;
        handle.pri_nid = 1;
        handle.sec_nid = 0;
        doc.values = values.data();
        doc.handle = &handle;
    }
    Doc(const Doc& other) : texts(other.texts), values(other.values), handle(other.handle) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (other.values[i].str == other.texts[i].data() && !other.texts[i].empty())
                values[i].str = texts[i].data();
        doc = other.doc;
        doc.values = values.data();
        doc.handle = &handle;
    }
    void SetText(std::size_t i, const std::string& t) {
        texts[i] = t;
        values[i].str = texts[i].data();
    }
    void ClearText(std::size_t i) { values[i].str = nullptr; }

    std::vector<std::string> texts;
    std::vector<KovField> values;
    KovDocHandle handle{};
    KovDoc doc{};
};

// The documents of one load, as a chain.
struct Load {
    Load(const Group& group, const std::string& name, int count, int first_seq = 0) {
        for (int i = 0; i < count; ++i) docs.emplace_back(group, name, first_seq + i);
        nodes.resize(docs.size());
        for (std::size_t i = 0; i < docs.size(); ++i) {
            nodes[i].doc = docs[i].doc;
            nodes[i].next = i + 1 < docs.size() ? &nodes[i + 1] : nullptr;
        }
    }
    const KovDocList* list() const { return nodes.empty() ? nullptr : nodes.data(); }
    std::deque<Doc> docs;
    std::vector<KovDocList> nodes;
};

// What the driver was asked to do, seen through wrapped call-table entries.
struct Watch {
    std::vector<std::string> direct;  // texts run directly
    std::vector<int> commits;         // executions done at each commit
    std::vector<int> rollbacks;       // executions done at each rollback
    int executes = 0;
    std::function<void(int)> before_execute;  // called with the executions done so far
    int fail_direct_containing_count = 0;     // fail the next n direct texts that contain
    std::string fail_direct_containing;
};

inline Watch*& CurrentWatch() {
    static Watch* w = nullptr;
    return w;
}
inline KovDBMSFuncs& Original() {
    static KovDBMSFuncs f{};
    return f;
}

inline ZelSQLRETURN WatchExecDirect(ZelSQLHSTMT s, ZelSQLCHAR* text, ZelSQLINTEGER len) {
    Watch* w = CurrentWatch();
    std::string t(reinterpret_cast<char*>(text));
    w->direct.push_back(t);
    if (w->fail_direct_containing_count > 0 && t.find(w->fail_direct_containing) != t.npos) {
        --w->fail_direct_containing_count;
        return ZEL_SQL_ERROR;
    }
    return Original().ZelSQLExecDirect(s, text, len);
}
inline ZelSQLRETURN WatchExecute(ZelSQLHSTMT s) {
    Watch* w = CurrentWatch();
    if (w->before_execute) w->before_execute(w->executes);
    ++w->executes;
    return Original().ZelSQLExecute(s);
}
inline ZelSQLRETURN WatchEndTran(ZelSQLSMALLINT type, ZelSQLHANDLE h, ZelSQLSMALLINT completion) {
    Watch* w = CurrentWatch();
    (completion == ZEL_SQL_COMMIT ? w->commits : w->rollbacks).push_back(w->executes);
    return Original().ZelSQLEndTran(type, h, completion);
}

// A database with the group's first segment table "AAA1" (dates 0 to
// 5000), a unit of work open, and the watch installed.
class Fixture : public ::testing::Test {
  protected:
    explicit Fixture(std::int32_t agid = 5100) : db_("docrows"), group_(agid) {}
    void SetUp() override {
        ASSERT_NE(ctx(), nullptr);
        ASSERT_EQ(KovDB_Init(server()), 0);
        seg_ = KovSegment{};
        seg_.agid = group_.g.agid;
        std::strcpy(seg_.table_name, "AAA1");
        seg_.start_date = 0;
        seg_.stop_date = 5000;
        seg_.mask = kKovSegPresent;
        ASSERT_EQ(KovDB_SegmentAdd(server(), &group_.g, 0, nullptr, &seg_), 0);
        Original() = ctx()->funcs;
        CurrentWatch() = &watch_;
        ctx()->funcs.ZelSQLExecDirect = WatchExecDirect;
        ctx()->funcs.ZelSQLExecute = WatchExecute;
        ctx()->funcs.ZelSQLEndTran = WatchEndTran;
    }
    void TearDown() override {
        if (ctx()) ctx()->funcs = Original();
        CurrentWatch() = nullptr;
        KovDB_Term(server(), 0);
    }
    KovServer* server() { return db_.server(); }
    KovDBContext* ctx() { return db_.ctx(); }

    // The first column of the first row of a query, as a number (-1 when
    // there is no row, -2 when it is NULL).
    long long Number(const std::string& query) {
        const KovDBMSFuncs& f = Original();
        dbtest::RawStmt s(f, ctx()->hdbc);
        EXPECT_EQ(s.ExecDirect(query), 0) << query;
        std::int64_t v = -1;
        ZelSQLLEN ind = 0;
        f.ZelSQLBindCol(s.get(), 1, ZEL_SQL_C_SBIGINT, &v, 8, &ind);
        if (f.ZelSQLFetch(s.get()) == 0 && ind == ZEL_SQL_NULL_DATA) v = -2;
        return v;
    }
    std::string Text(const std::string& query) {
        const KovDBMSFuncs& f = Original();
        dbtest::RawStmt s(f, ctx()->hdbc);
        EXPECT_EQ(s.ExecDirect(query), 0) << query;
        char buf[256] = {};
        ZelSQLLEN ind = 0;
        f.ZelSQLBindCol(s.get(), 1, ZEL_SQL_C_CHAR, buf, sizeof buf, &ind);
        return f.ZelSQLFetch(s.get()) == 0 ? (ind < 0 ? "<null>" : buf) : "<none>";
    }
    long long Rows(const std::string& where = "") {
        return Number("SELECT COUNT(*) FROM ROOT.AAA1" + (where.empty() ? "" : " WHERE " + where));
    }
    int Exec(const std::string& sql) {
        const KovDBMSFuncs& f = Original();
        dbtest::RawStmt s(f, ctx()->hdbc);
        if (!s) return -99;
        int rc = s.ExecDirect(sql);
        if (rc != 0 && rc != ZEL_SQL_NO_DATA) {
            ZelSQLCHAR state[6] = {}, message[512] = {};
            ZelSQLINTEGER native = 0;
            ZelSQLSMALLINT len = 0;
            f.ZelSQLGetDiagRec(ZEL_SQL_HANDLE_STMT, s.get(), 1, state, &native, message,
                               sizeof message, &len);
            ADD_FAILURE() << sql << ": " << state << " " << message;
        }
        return rc;
    }
    int LoadRows(const Load& load, std::int32_t* committed = nullptr) {
        std::int32_t c = 0;
        return KovDB_DocLoad(server(), &group_.g, &seg_, load.list(), nullptr, 0,
                             static_cast<std::int32_t>(load.docs.size()),
                             committed ? committed : &c);
    }

    dbtest::Database db_;
    Group group_;
    KovSegment seg_{};
    Watch watch_;
};

}  // namespace doctest
