// bench-links: catalog
// Reading one application group with its fields and aliases, as a folder
// open does: KovDB_ApplGroupGetInfo on a group of 50 fields with 500 alias
// pairs (10 on each field) and a permission row of the user and the public,
// against the same three statements (the group joined to its permission
// rows, the fields, the aliases) run directly through the driver with every
// column fetched as text and every alias copied to the heap. Reports both
// times per read and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelag.h"

namespace {

constexpr int kFields = 50;
constexpr int kAliasesPerField = 10;
constexpr int kReads = 100;
constexpr KovAgid kAgid = 5001;

using benchdb::Die;

// Both sides read the rows the constructor commits, over the connection held in server. db is
// declared first because server is initialised from it.
struct Reads {
    benchdb::Database db{"zelag_query_bench"};
    KovServer* server = db.server();

    Reads() {
        KovApplGroup g{};
        g.agid = kAgid;
        std::strcpy(g.name, "Statements");
        std::vector<KovFieldFixedInfo> fields(kFields);
        std::vector<std::string> texts;
        // The fields keep bare pointers into these strings, so the vector must not reallocate:
        // moving a string that holds its characters inside itself would leave its pointer
        // dangling. The loops push exactly 2 * 50 * 10 = 1000 strings, which the reservation
        // covers.
        texts.reserve(2 * kFields * kAliasesPerField);
        std::vector<std::vector<char*>> ins(kFields), exs(kFields);
        for (int f = 0; f < kFields; ++f) {
            std::snprintf(fields[f].name, sizeof fields[f].name, "FIELD%d", f);
            fields[f].type = 'S';
            fields[f].fixed_info.string_len = 40;
            for (int a = 0; a < kAliasesPerField; ++a) {
                // The number is distinct for each pair as long as a field has at most 100 aliases:
                // field 3, alias 7 gives 307.
                texts.push_back("internal value " + std::to_string(f * 100 + a));
                ins[f].push_back(texts.back().data());
                texts.push_back("external value " + std::to_string(f * 100 + a));
                exs[f].push_back(texts.back().data());
            }
            fields[f].alias_count = kAliasesPerField;
            // Taken only after the inner loop, since a push_back could still move the pointer
            // array. ins and exs must outlive the KovDB_ApplGroupAdd call below.
            fields[f].int_alias = ins[f].data();
            fields[f].ext_alias = exs[f].data();
        }
        g.field_count = kFields;
        g.fields = fields.data();
        if (int rc = KovDB_ApplGroupAdd(server, &g); rc != 0) Die("group", rc);
        // Two permission rows, so that Family has a choice to make and the join in Raw yields two
        // rows.
        for (KovId id : {0, 12}) {
            KovIdApplGroup p{id, 1, 2, 3, const_cast<char*>("")};
            if (int rc = KovDB_ApplGroupIdAdd(server, kAgid, id, &p); rc != 0) Die("perms", rc);
        }
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
    }

    bool Family() {
        KovApplGroup g{};
        if (KovDB_ApplGroupGetInfo(server, kAgid, "= 12", &g) != 0) return false;
        // Id 12 shows that the user's row was picked rather than that of id 0. The count is tested
        // first, so the last field is indexed only when it exists.
        const bool ok = g.field_count == kFields && g.id_applgroup.id == 12 &&
                        g.fields[kFields - 1].alias_count == kAliasesPerField;
        for (int f = 0; f < g.field_count; ++f) {
            for (int a = 0; a < g.fields[f].alias_count; ++a) {
                // Freed from the inside out: the alias texts, then the pointer arrays, then the
                // field array that holds those pointers.
                std::free(g.fields[f].int_alias[a]);
                std::free(g.fields[f].ext_alias[a]);
            }
            std::free(g.fields[f].int_alias);
            std::free(g.fields[f].ext_alias);
        }
        std::free(g.fields);
        std::free(g.id_applgroup.q_restrict);
        return ok;
    }

    // Runs `sql` with the agid (and the user) bound and fetches every row
    // with `columns` text columns; `row` sees each.
    template <typename Row>
    bool Run(const char* sql, int columns, int params, Row row) {
        KovDBContext* ctx = server->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        // Room for 40 columns; the widest statement here binds 33. Each fetch overwrites the
        // buffers, so a row callback must copy what it wants to keep.
        static char buffers[40][256];
        static ZelSQLLEN ind[40];
        // Parameters are bound by address and in this order: with params 1 only the agid is used,
        // with 2 the user follows.
        std::int32_t keys[2] = {kAgid, 12};
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return false;
        for (int k = 0; k < params; ++k)
            f.ZelSQLBindParameter(s, static_cast<ZelSQLUSMALLINT>(k + 1), ZEL_SQL_PARAM_INPUT,
                                  ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &keys[k], 0, nullptr);
        std::string text = sql;
        bool ok =
            f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(text.data()), ZEL_SQL_NTS) == 0;
        for (int c = 0; ok && c < columns; ++c)
            f.ZelSQLBindCol(s, static_cast<ZelSQLUSMALLINT>(c + 1), ZEL_SQL_C_CHAR, buffers[c], 256,
                            &ind[c]);
        while (ok && f.ZelSQLFetch(s) == 0) row(buffers);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return ok;
    }

    bool Raw() {
        int groups = 0, fields = 0;
        std::vector<char*> aliases;
        // One row comes back for each matching permission row, hence two groups. The six columns
        // named after ROOT.ZELAG.* are part of the 33.
        bool ok =
            Run("SELECT ROOT.ZELAG.*, ROOT.ZELAGPERMS.id, ROOT.ZELAGPERMS.agid, "
                "ROOT.ZELAGPERMS.id_perms, ROOT.ZELAGPERMS.doc_perms, ROOT.ZELAGPERMS.ann_perms, "
                "LENGTH(ROOT.ZELAGPERMS.q_restrict) FROM ROOT.ZELAG, ROOT.ZELAGPERMS WHERE "
                "ROOT.ZELAG.agid = ? AND ROOT.ZELAG.agid = ROOT.ZELAGPERMS.agid AND id IN (0, ?) "
                "ORDER BY ROOT.ZELAGPERMS.agid, ROOT.ZELAGPERMS.id FOR READ ONLY",
                33, 2, [&](char(*)[256]) { ++groups; });
        ok = ok && Run("SELECT field, name, type, qual, mask, string_type, string_len, "
                       "string_case, leading, strip, trailing FROM ROOT.ZELAGFLD WHERE agid = ? "
                       "FOR READ ONLY",
                       11, 1, [&](char(*)[256]) { ++fields; });
        ok = ok && Run("SELECT field, internal, external FROM ROOT.ZELAGFLDALIAS WHERE agid = ? "
                       "FOR READ ONLY",
                       3, 1, [&](char(*b)[256]) {
                           // Column 0 is the field number; 1 and 2 are the internal and external
                           // texts, so each row adds two entries.
                           aliases.push_back(strdup(b[1]));
                           aliases.push_back(strdup(b[2]));
                       });
        for (char* a : aliases) std::free(a);
        // The expected size is 2 * 50 * 10 = 1000 strings.
        return ok && groups == 2 && fields == kFields &&
               aliases.size() == 2u * kFields * kAliasesPerField;
    }
};

void BM_GroupGetInfoVsRaw(benchmark::State& state) {
    // Static, so the tables are filled once even when the library calls this function repeatedly
    // to settle the iteration count.
    static Reads r;
    benchdb::CompareWithRaw(
        state, kReads, [&](long) { return r.Family(); }, [&](long) { return r.Raw(); });
}
BENCHMARK(BM_GroupGetInfoVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
