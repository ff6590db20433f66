// bench-links: catalog request
// The binding of a request's echoed records at the server entry: a
// document retrieval's group (with its two fields and the caller's
// permission row), application and node bound to the catalogue through the
// entry of a stand-in operation, against the same rows read with raw
// statements straight on the driver. 100 groups on one storage set of two
// nodes, in a process settled as its owner as a server is after its start.
//
// Two raw sides. The one the ratio is held to reads what the binding reads:
// the same five statements with the same columns (the group with the
// applying permission rows and the restriction, its fields, their aliases,
// the application with its view rows, the set with its nodes), each
// prepared once, run, every column bound and every row fetched, and the
// request's read ended as a request's unit of work ends. The light one,
// kept for comparison with earlier figures, fetches one column of four
// statements (no aliases, no view rows, no set row) and never ends its
// read.
//
// Reports both times per request and their ratio: uncached (the catalogue
// generation moves on before every request, as after a catalogue write)
// and from the answers the connection keeps (every request after the
// first of each group).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelsm.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "server/zelcs_core.h"
#include "server/zelsrvr_catgen.h"

namespace {

constexpr int kGroups = 100;
constexpr int kCalls = 1000;
constexpr KovSid kSid = 4;
constexpr KovAid kAid = 7;

using benchdb::Die;

KovCS StandIn(KovServer*, KovApplGroup* group, KovAppl*, KovStorageNode*, KovDoc*, KovResHandle*,
              char, char, char, std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t,
              KovCSDataCallback) {
    return group->id_applgroup.doc_perms == 0x3 ? 0 : 6;
}
constexpr auto kEntry = KovCSP_ServerEntry<&KovXportOps::doc_get, &StandIn>();

std::vector<KovFieldFixedInfo> Fields() {
    std::vector<KovFieldFixedInfo> fields(2);
    std::strcpy(fields[0].name, "APP");
    fields[0].type = 'S';
    fields[0].fixed_info.string_len = 8;
    fields[0].mask = 0x8;
    std::strcpy(fields[1].name, "NUM");
    fields[1].type = 'I';
    return fields;
}

struct Bind {
    benchdb::Database db{"zelcs_bind_bench"};
    KovServer* server = db.server();
    char list[8] = "= 12";
    KovSecId user{12, list, 0, 0, 0};
    std::vector<KovFieldFixedInfo> fields = Fields();
    KovServer entry{};

    Bind() {
        for (KovAgid agid = 5001; agid < 5001 + kGroups; ++agid) {
            KovApplGroup g{};
            g.agid = agid;
            std::snprintf(g.name, sizeof g.name, "G%d", agid);
            std::strcpy(g.agid_name, "AAA");
            g.sid = kSid;
            g.field_count = 2;
            g.fields = fields.data();
            int rc = KovDB_ApplGroupAdd(server, &g);
            KovIdApplGroup everybody{0, 0x1, 0x1, 0x1, nullptr};
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(server, agid, 0, &everybody);
            char restriction[] = "NUM > 5";
            KovIdApplGroup own{12, 0x1, 0x3, 0x1, restriction};
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(server, agid, 12, &own);
            KovAppl appl{};
            appl.aid = kAid;
            std::strcpy(appl.name, "A1");
            if (rc == 0) rc = KovDB_ApplAdd(server, agid, &appl);
            KovIdAppl view{0, nullptr};
            if (rc == 0) rc = KovDB_ApplIdAdd(server, agid, kAid, 0, &view);
            if (rc != 0) Die("group", rc);
        }
        KovStorageSet set{};
        set.sid = kSid;
        std::strcpy(set.name, "SET4");
        set.load_type = 'F';
        int rc = KovDB_StorageSetAdd(server, &set);
        for (KovNid nid : {1, 2}) {
            KovStorageNode node{};
            node.nid = nid;
            std::snprintf(node.name, sizeof node.name, "N%d", nid);
            std::strcpy(node.server, "objsrv");
            if (rc == 0) rc = KovDB_StorageNodeAdd(server, kSid, &node);
        }
        if (rc != 0) Die("set", rc);
        if (rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
        KovCS_RegisterSubsystems();
        KovDB_RegisterStorageCatalog();
        KovDB_RegisterApplGroupCatalog();
        // Settled as a server's process is once it runs as its owner: the
        // mask and the ids are in force, and no operation asks for them.
        umask(077);
        KovCS_SettleProcess(geteuid(), getegid());
        PrepareSameAll();
        // The requests' own connection on the same database, held open as a
        // server holds it.
        entry.conn.kind = kKovConnLocal;
        entry.conn.instance = strdup(db.path().c_str());
        entry.conn.owner_uid = geteuid();
        entry.conn.owner_gid = getegid();
        entry.sec_id = &user;
        if (rc = KovCS_InitSubSystem(&entry, kKovCSSubDatabase); rc != 0) Die("hold", rc);
    }

    ~Bind() {
        for (Prepared* p : {&group_read, &field_read, &alias_read, &appl_read, &set_read})
            server->conn.db->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, p->stmt);
        KovCS_TermSubSystem(&entry, kKovCSSubDatabase);
        KovDB_Shutdown(&entry);
        std::free(entry.conn.instance);
    }

    // One request's records through the server entry.
    bool Entry(KovAgid agid) {
        KovApplGroup group{};
        group.agid = agid;
        group.field_count = 2;
        group.fields = fields.data();
        KovAppl appl{};
        appl.aid = kAid;
        KovStorageNode node{};
        node.nid = 2;
        return kEntry(&entry, &group, &appl, &node, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0,
                      nullptr) == 0;
    }

    // The light raw side: one column of four statements, each run directly;
    // the rows each returns.
    int RawRows(const char* sql, std::int32_t key1, std::int32_t key2 = -1) {
        KovDBContext* ctx = server->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return -1;
        std::int32_t keys[2] = {key1, key2};
        for (int k = 0; k < (key2 < 0 ? 1 : 2); ++k)
            f.ZelSQLBindParameter(s, static_cast<ZelSQLUSMALLINT>(k + 1), ZEL_SQL_PARAM_INPUT,
                                  ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &keys[k], 0, nullptr);
        int rows = -1;
        std::string text(sql);
        if (f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(text.data()), ZEL_SQL_NTS) == 0) {
            char column[256];
            ZelSQLLEN ind = 0;
            f.ZelSQLBindCol(s, 1, ZEL_SQL_C_CHAR, column, sizeof column, &ind);
            rows = 0;
            while (f.ZelSQLFetch(s) == 0) ++rows;
        }
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return rows;
    }
    bool RawLight(KovAgid agid) {
        return RawRows(
                   "SELECT ROOT.ZELAG.name, ROOT.ZELAGPERMS.doc_perms, ROOT.ZELAGPERMS.q_restrict "
                   "FROM ROOT.ZELAG, ROOT.ZELAGPERMS WHERE ROOT.ZELAG.agid = ? AND "
                   "ROOT.ZELAG.agid = ROOT.ZELAGPERMS.agid AND ROOT.ZELAGPERMS.id IN (0, 12)",
                   agid) == 2 &&
               RawRows("SELECT name, type, string_len FROM ROOT.ZELAGFLD WHERE agid = ?", agid) ==
                   2 &&
               RawRows("SELECT name, fixed_view FROM ROOT.ZELAPP WHERE agid = ? AND aid = ?", agid,
                       kAid) == 1 &&
               RawRows("SELECT name, server FROM ROOT.ZELNODE WHERE sid = ?", kSid) == 2;
    }

    // One statement of the fair raw side: prepared once, its parameters and
    // every result column bound once to buffers of the column's kind.
    struct Prepared {
        ZelSQLHSTMT stmt = nullptr;
        std::int32_t keys[3] = {};
        std::vector<std::unique_ptr<char[]>> columns;
        std::vector<ZelSQLLEN> indicators;
    };
    // `shape` names the result columns in order: I 32-bit, S 16-bit, D
    // 64-bit, B one byte, Tn text of n characters.
    void PrepareSame(Prepared* p, const char* sql, int keys, const char* shape) {
        KovDBContext* ctx = server->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        std::string text(sql);
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &p->stmt) != 0 ||
            f.ZelSQLPrepare(p->stmt, reinterpret_cast<ZelSQLCHAR*>(text.data()), ZEL_SQL_NTS) != 0)
            Die("prepare", 0);
        for (int k = 0; k < keys; ++k)
            f.ZelSQLBindParameter(p->stmt, static_cast<ZelSQLUSMALLINT>(k + 1), ZEL_SQL_PARAM_INPUT,
                                  ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &p->keys[k], 0, nullptr);
        std::vector<std::pair<ZelSQLSMALLINT, long>> cols;
        for (const char* c = shape; *c != '\0';) {
            const char kind = *c++;
            long size = std::strtol(c, const_cast<char**>(&c), 10);
            while (*c == ' ') ++c;
            switch (kind) {
                case 'I':
                    cols.emplace_back(ZEL_SQL_C_LONG, 4);
                    break;
                case 'S':
                    cols.emplace_back(ZEL_SQL_C_SHORT, 2);
                    break;
                case 'D':
                    cols.emplace_back(ZEL_SQL_C_SBIGINT, 8);
                    break;
                case 'B':
                    cols.emplace_back(ZEL_SQL_C_BINARY, 1);
                    break;
                default:
                    cols.emplace_back(ZEL_SQL_C_CHAR, size + 1);
                    break;
            }
        }
        p->indicators.resize(cols.size());
        for (std::size_t i = 0; i < cols.size(); ++i) {
            p->columns.emplace_back(new char[static_cast<std::size_t>(cols[i].second)]);
            f.ZelSQLBindCol(p->stmt, static_cast<ZelSQLUSMALLINT>(i + 1), cols[i].first,
                            p->columns.back().get(), cols[i].second, &p->indicators[i]);
        }
    }
    // Runs `p` with `keys`: the rows it returns, or -1.
    int RunSame(Prepared* p, std::int32_t key1, std::int32_t key2 = 0, std::int32_t key3 = 0) {
        KovDBMSFuncs& f = server->conn.db->funcs;
        p->keys[0] = key1;
        p->keys[1] = key2;
        p->keys[2] = key3;
        if (f.ZelSQLExecute(p->stmt) != 0) return -1;
        int rows = 0;
        ZelSQLRETURN rc;
        while ((rc = f.ZelSQLFetch(p->stmt)) == 0) ++rows;
        f.ZelSQLFreeStmt(p->stmt, ZEL_SQL_CLOSE);
        return rc == ZEL_SQL_NO_DATA ? rows : -1;
    }
    Prepared group_read, field_read, alias_read, appl_read, set_read;
    void PrepareSameAll() {
        PrepareSame(&group_read,
                    "SELECT ROOT.ZELAG.*, ROOT.ZELAGPERMS.id, ROOT.ZELAGPERMS.agid, "
                    "ROOT.ZELAGPERMS.id_perms, ROOT.ZELAGPERMS.doc_perms, "
                    "ROOT.ZELAGPERMS.ann_perms, ROOT.ZELAGPERMS.q_restrict FROM ROOT.ZELAG, "
                    "ROOT.ZELAGPERMS WHERE ROOT.ZELAG.agid = ? AND ROOT.ZELAG.agid = "
                    "ROOT.ZELAGPERMS.agid AND id IN (?, ?)",
                    3,
                    "T60 T120 I T8 B B I I I I I I T3 I I I B I I I S T128 D D T254 I T8 "
                    "I I S S S T32700");
        PrepareSame(&field_read,
                    "SELECT field, name, type, qual, mask, string_type, string_len, string_case, "
                    "leading, strip, trailing FROM ROOT.ZELAGFLD WHERE agid = ?",
                    1, "S T18 B B S B S B T8 T8 T8");
        PrepareSame(&alias_read,
                    "SELECT field, internal, external FROM ROOT.ZELAGFLDALIAS WHERE agid = ?", 1,
                    "S T254 T254");
        PrepareSame(&appl_read,
                    "SELECT ROOT.ZELAPP.*, ROOT.ZELAPPUSR.id FROM ROOT.ZELAPP, ROOT.ZELAPPUSR "
                    "WHERE ROOT.ZELAPP.agid = ? AND ROOT.ZELAPP.aid = ? AND ROOT.ZELAPP.agid = "
                    "ROOT.ZELAPPUSR.agid AND ROOT.ZELAPP.aid = ROOT.ZELAPPUSR.aid AND "
                    "ROOT.ZELAPPUSR.id IN (0, ?) ORDER BY ROOT.ZELAPP.aid, ROOT.ZELAPPUSR.id DESC "
                    "FETCH FIRST 2 ROWS ONLY OPTIMIZE FOR 2 ROWS FOR READ ONLY",
                    3, "T60 T120 I I B B B B I I T254 T32700 T32700 T32700 T128 D I I");
        PrepareSame(&set_read,
                    "SELECT ROOT.ZELSET.sid, ROOT.ZELSET.name, ROOT.ZELSET.description, "
                    "ROOT.ZELSET.load_type, ROOT.ZELSET.upd_userid, ROOT.ZELSET.upd_date, "
                    "ROOT.ZELNODE.nid, ROOT.ZELNODE.name, ROOT.ZELNODE.description, "
                    "ROOT.ZELNODE.logon, ROOT.ZELNODE.passwd, ROOT.ZELNODE.server, "
                    "ROOT.ZELNODE.status, ROOT.ZELNODE.sec_nid, ROOT.ZELNODE.upd_userid, "
                    "ROOT.ZELNODE.upd_date FROM ROOT.ZELSET LEFT OUTER JOIN ROOT.ZELNODE ON "
                    "ROOT.ZELNODE.sid = ROOT.ZELSET.sid WHERE ROOT.ZELSET.sid = ? ORDER BY "
                    "ROOT.ZELNODE.nid",
                    1, "I T60 T120 B T128 D S T60 T120 T128 T128 T254 I S T128 D");
    }
    // The fair raw side: what the binding reads, then the read ended.
    bool Raw(KovAgid agid) {
        const bool read = RunSame(&group_read, agid, 0, 12) == 2 &&
                          RunSame(&field_read, agid) == 2 && RunSame(&alias_read, agid) == 0 &&
                          RunSame(&appl_read, agid, kAid, 12) == 1 && RunSame(&set_read, kSid) == 2;
        KovDBContext* ctx = server->conn.db;
        return ctx->funcs.ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, ctx->hdbc, ZEL_SQL_COMMIT) == 0 && read;
    }
};

KovAgid Group(long k) {
    return static_cast<KovAgid>(5001 + k % kGroups);
}

Bind& Fixture() {
    static Bind b;
    return b;
}

// An uncached binding (the catalogue moves before each) against `raw`.
template <typename Raw>
void CompareUncached(benchmark::State& state, Bind& b, Raw raw) {
    benchdb::CompareWithRaw(
        state, kCalls,
        [&](long k) {
            KovSERVP_CatalogChanged();
            return b.Entry(Group(k));
        },
        raw);
}

void BM_BindingVsRaw(benchmark::State& state) {
    Bind& b = Fixture();
    CompareUncached(state, b, [&](long k) { return b.Raw(Group(k)); });
}
BENCHMARK(BM_BindingVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BindingVsLightRaw(benchmark::State& state) {
    Bind& b = Fixture();
    CompareUncached(state, b, [&](long k) { return b.RawLight(Group(k)); });
}
BENCHMARK(BM_BindingVsLightRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeptBindingVsRaw(benchmark::State& state) {
    Bind& b = Fixture();
    benchdb::CompareWithRaw(
        state, kCalls, [&](long k) { return b.Entry(Group(k)); },
        [&](long k) { return b.Raw(Group(k)); });
}
BENCHMARK(BM_KeptBindingVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
