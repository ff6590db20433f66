// bench-links: catalog request
// The binding of a request's echoed records at the server entry: a
// document retrieval's group (with its two fields and the caller's
// permission row), application and node bound to the catalogue through the
// entry of a stand-in operation, against the same rows read with raw
// statements straight on the driver (the group joined with the applying
// permission rows, its fields, the application, the set's nodes). 100
// groups on one storage set of two nodes. Reports both times per request
// and their ratio: uncached (the catalogue generation moves on before every
// request, as after a catalogue write) and from the answers the connection
// keeps (every request after the first of each group).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelsm.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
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

    // The same rows with raw statements: the rows each returns.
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
    bool Raw(KovAgid agid) {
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
};

KovAgid Group(long k) {
    return static_cast<KovAgid>(5001 + k % kGroups);
}

Bind& Fixture() {
    static Bind b;
    return b;
}

void BM_BindingVsRaw(benchmark::State& state) {
    Bind& b = Fixture();
    benchdb::CompareWithRaw(
        state, kCalls,
        [&](long k) {
            KovSERVP_CatalogChanged();
            return b.Entry(Group(k));
        },
        [&](long k) { return b.Raw(Group(k)); });
}
BENCHMARK(BM_BindingVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeptBindingVsRaw(benchmark::State& state) {
    Bind& b = Fixture();
    benchdb::CompareWithRaw(
        state, kCalls, [&](long k) { return b.Entry(Group(k)); },
        [&](long k) { return b.Raw(Group(k)); });
}
BENCHMARK(BM_KeptBindingVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
