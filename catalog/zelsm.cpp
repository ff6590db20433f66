// The storage catalogue: the rows of storage sets and storage nodes (see
// zelsm.h). Statements, binding, error classification and cursors are the
// shared row access of zelcatrow; this unit holds the tables' column tables,
// the read of a set with its nodes and the rules of the two families.
//
// The writes of sets and nodes classify a failed execute with default 5
// (a duplicate key is "exists") and trace it as a warning. A node's
// password column is marked secret in its column table, so a failed bind of
// it shows the parameter number only; the information lines of node writes
// name the node but never its logon or password.

#include "catalog/zelsm.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "request/zelcs_storage.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelsm";

// --- Column tables -----------------------------------------------------------------

#define SET_FIELD(f) offsetof(KovStorageSet, f)
// The columns of ZELSET in table order; sid is the key.
constexpr KovDBColumn kSetColumns[] = {
    {"sid", kKovDBInt, 0, SET_FIELD(sid)},
    {"name", kKovDBText, 60, SET_FIELD(name)},
    {"description", kKovDBText, 120, SET_FIELD(description)},
    {"load_type", kKovDBByte, 1, SET_FIELD(load_type)},
    {"upd_userid", kKovDBText, 128, SET_FIELD(upd_userid)},
    {"upd_date", kKovDBDate, 0, SET_FIELD(upd_date)},
};
#undef SET_FIELD
constexpr KovCatTable kSets{kKovTblSet, kSetColumns, 1};

#define NODE_FIELD(f) offsetof(KovStorageNode, f)
// The columns of ZELNODE after its leading sid, which comes from the
// caller rather than the record: nid addresses the node within its set.
constexpr KovDBColumn kNodeColumns[] = {
    {"nid", kKovDBShort, 0, NODE_FIELD(nid)},
    {"name", kKovDBText, 60, NODE_FIELD(name)},
    {"description", kKovDBText, 120, NODE_FIELD(description)},
    {"logon", kKovDBText, 128, NODE_FIELD(logon)},
    {"passwd", kKovDBText, 128, NODE_FIELD(passwd)},
    {"server", kKovDBText, 254, NODE_FIELD(server)},
    {"status", kKovDBInt, 0, NODE_FIELD(status)},
    {"sec_nid", kKovDBShort, 0, NODE_FIELD(sec_nid)},
    {"upd_userid", kKovDBText, 128, NODE_FIELD(upd_userid)},
    {"upd_date", kKovDBDate, 0, NODE_FIELD(upd_date)},
};
#undef NODE_FIELD
// The password (column 4) is never traced.
constexpr KovCatTable kNodes{kKovTblNode, kNodeColumns, 1, 4};
static_assert(sizeof(KovStorageNode::passwd) == 129 && sizeof(KovStorageNode::server) == 255);

// Set and node writes: prepared, a duplicate is "exists", failures traced
// as warnings; an update of a row that is not there is classified (11).
constexpr KovCatHow kWrite{.default_rc = 5, .warn = 1};

// The node counter value that is no node id (ids run from 1 to 32,766).
constexpr std::int16_t kNidLast = 0x7FFF;

// What a fetch of the usage check returns when it finds no row.
constexpr int kNoRow = -100;

}  // namespace

// --- Sets -------------------------------------------------------------------------

int KovDB_GetNextSid(KovServer* server, KovSid* sid) {
    static constexpr const char* kFn = "KovDB_GetNextSid";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, sid ? KovDBP_GetNextId(server, sid) : 6);
}

namespace {

int SetAddUpdate(KovServer* server, int add, const KovStorageSet* set) {
    static constexpr const char* kFn = "KovDBP_StorageSetAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new storage set (sid=%d, name=%s, ltype=%X) by user %s"
                          : "Updating storage set (sid=%d, name=%s, ltype=%X) by user %s",
                      set ? set->sid : 0, set ? set->name : "",
                      set ? static_cast<unsigned char>(set->load_type) : 0u,
                      set ? set->upd_userid : "");
    return KovCAT_Guarded(server, kFn, set != nullptr, [&] {
        return add ? KovCAT_Insert(server, kUnit, kFn, kSets, set, kWrite)
                   : KovCAT_Update(server, kUnit, kFn, kSets, set, kWrite);
    });
}

}  // namespace

int KovDB_StorageSetAdd(KovServer* server, const KovStorageSet* set) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_StorageSetAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, SetAddUpdate(server, 1, set));
}

int KovDB_StorageSetUpdate(KovServer* server, const KovStorageSet* set) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_StorageSetUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, SetAddUpdate(server, 0, set));
}

int KovDB_StorageSetDelete(KovServer* server, KovSid sid) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_StorageSetDelete";
    KovDBP_TraceEntry(kFn, "Deleting storage set (sid=%d) by user %s", sid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // A set that an application group still names stays: 5.
        std::string sql =
            std::string("SELECT agid FROM ") + KovCAT_Table(server, kKovTblAg) + " WHERE sid = ?";
        KovDBP_ReadOnly(server, &sql, 1, 1);
        KovDBStmt use(server, kUnit, kFn);
        std::int32_t agid = 0;
        ZelSQLLEN indicator = 0;
        int rc = use.Alloc();
        if (rc == 0) rc = use.BindParam(KovDBParam::Int(&sid));
        if (rc == 0) rc = use.ExecDirect(std::move(sql));
        if (rc == 0) rc = use.BindResult(1, ZEL_SQL_C_LONG, &agid, 4, &indicator);
        if (rc == 0) {
            rc = use.Fetch(kNoRow);
            rc = rc == 0 ? 5 : rc == kNoRow ? 0 : rc;
        }
        if ((rc = use.Close(rc)) != 0) return rc;
        const KovCatKey key[] = {{"sid", &sid, kKovDBInt, 1}};
        return KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblSet, key, {.direct = 1});
    });
}

namespace {

// The record of a set read and the connection its node read runs on.
struct SetRead {
    KovServer* server;
    KovStorageSet* set;
};

// Reads the nodes of the set just read, in ascending nid, into a new array
// of the record, and sets the record's flag word. 0, or the failure (the
// record then holds no nodes).
int ReadNodes(KovServer* server, KovStorageSet* set) {
    static constexpr const char* kFn = "KovDBP_StorageSetQuery";
    std::string sql = "SELECT " + KovDBP_ColumnList(server, kNodeColumns) + " FROM " +
                      KovCAT_Table(server, kKovTblNode) + " WHERE sid = ? ORDER BY nid";
    KovDBP_ReadOnly(server, &sql, 0, 0);
    set->word_7128 = kKovSetNodesRead;

    KovDBStmt st(server, kUnit, kFn);
    KovDBRow row;
    std::vector<KovStorageNode> read;
    bool all_ready = true;
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParam(KovDBParam::Int(&set->sid));
    if (rc == 0) rc = st.ExecDirect(std::move(sql));
    if (rc == 0) rc = row.Make(kNodeColumns, sizeof(KovStorageNode));
    if (rc == 0) rc = row.Bind(&st);
    if (rc == 0) {
        rc = KovDBP_EachRow(&st, [&] {
            try {
                read.emplace_back();
            } catch (const std::bad_alloc&) {
                return KovCAT_OutOfMemory(kFn);
            }
            row.CopyTo(&read.back());
            if (!(read.back().status & kKovNodeStatusReady)) all_ready = false;
            return 0;
        });
    }
    rc = st.Close(rc);
    // Set after the read, also one that failed.
    if (all_ready) set->word_7128 |= kKovSetAllNodesReady;
    if (rc != 0 || read.empty()) return rc;
    // The record's array holds exactly the nodes read; gathering them first
    // spares every read the mapping of a block for hundreds of nodes.
    auto* nodes = static_cast<KovStorageNode*>(std::malloc(read.size() * sizeof(KovStorageNode)));
    if (!nodes) return KovCAT_OutOfMemory(kFn);
    std::memcpy(nodes, read.data(), read.size() * sizeof(KovStorageNode));
    set->nodes = nodes;
    set->num_nodes = static_cast<std::uint16_t>(read.size());
    return 0;
}

// Delivers a fetched set row with its nodes.
int DeliverSet(const KovDBRow& row, void* record, std::uint32_t) {
    auto* read = static_cast<SetRead*>(record);
    row.CopyTo(read->set);
    read->set->word_7128 = 0;
    return ReadNodes(read->server, read->set);
}

// A row of the read of one set with its nodes: the set's columns, then
// those of one node (NULL when the set has none).
struct SetNodeRow {
    KovStorageSet set;
    KovStorageNode node;
};
constexpr std::size_t kSetNodeColumns = std::size(kSetColumns) + std::size(kNodeColumns);
constexpr auto kSetNodeRead = [] {
    std::array<KovDBColumn, kSetNodeColumns> columns{};
    std::size_t i = 0;
    for (const KovDBColumn& c : kSetColumns) columns[i++] = c;
    for (KovDBColumn c : kNodeColumns) {
        c.offset += offsetof(SetNodeRow, node);
        columns[i++] = c;
    }
    return columns;
}();
constexpr int kFirstNodeColumn = static_cast<int>(std::size(kSetColumns));

// "t.c0, t.c1, ..." over `columns` of table `table`.
std::string Qualified(KovServer* server, const std::string& table,
                      std::span<const KovDBColumn> columns) {
    std::string list;
    for (const KovDBColumn& c : columns)
        list += (list.empty() ? "" : ", ") + table + "." + KovDBP_ColumnName(server, c);
    return list;
}

// Reads set `sid` and its nodes, in ascending nid, in one statement, as a
// read of the set followed by ReadNodes delivers them. 0, 11 when there is
// no such set, or the failure (the record then holds no nodes).
int ReadSetWithNodes(KovServer* server, KovSid sid, KovStorageSet* set) {
    static constexpr const char* kFn = "KovDBP_StorageSetQuery";
    thread_local KovCatKeptText t_text;
    const std::string sets = KovCAT_Table(server, kKovTblSet);
    const std::string nodes = KovCAT_Table(server, kKovTblNode);
    std::string sql = KovCAT_KeptText(server, &t_text, sets + '\n' + nodes, [&] {
        std::string text = "SELECT " + Qualified(server, sets, kSetColumns) + ", " +
                           Qualified(server, nodes, kNodeColumns) + " FROM " + sets +
                           " LEFT OUTER JOIN " + nodes + " ON " + nodes + ".sid = " + sets +
                           ".sid WHERE " + sets + ".sid = ? ORDER BY " + nodes + ".nid";
        KovDBP_ReadOnly(server, &text, 0, 0);
        return text;
    });

    KovDBStmt st(server, kUnit, kFn);
    KovDBRow row;
    std::vector<KovStorageNode> read;
    bool found = false;
    bool all_ready = true;
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParam(KovDBParam::Int(&sid));
    if (rc == 0) rc = st.ExecDirect(std::move(sql));
    if (rc == 0) rc = row.Make(kSetNodeRead, sizeof(SetNodeRow));
    if (rc == 0) rc = row.Bind(&st);
    if (rc == 0) {
        rc = KovDBP_EachRow(&st, [&] {
            if (!found) {
                row.CopyTo(set, 0, kFirstNodeColumn);
                found = true;
            }
            // The one row of a set without nodes.
            if (row.null(kFirstNodeColumn)) return 0;
            try {
                read.emplace_back();
            } catch (const std::bad_alloc&) {
                return KovCAT_OutOfMemory(kFn);
            }
            // The node's columns are laid out after the set's.
            SetNodeRow whole{};
            row.CopyTo(&whole, kFirstNodeColumn);
            read.back() = whole.node;
            if (!(read.back().status & kKovNodeStatusReady)) all_ready = false;
            return 0;
        });
    }
    rc = st.Close(rc);
    if (!found) return rc != 0 ? rc : kKovCSNotFound;
    // Set after the read, also one that failed.
    set->word_7128 = kKovSetNodesRead | (all_ready ? kKovSetAllNodesReady : 0);
    if (rc != 0 || read.empty()) return rc;
    auto* copy = static_cast<KovStorageNode*>(std::malloc(read.size() * sizeof(KovStorageNode)));
    if (!copy) return KovCAT_OutOfMemory(kFn);
    std::memcpy(copy, read.data(), read.size() * sizeof(KovStorageNode));
    set->nodes = copy;
    set->num_nodes = static_cast<std::uint16_t>(read.size());
    return 0;
}

}  // namespace

int KovDBP_StorageSetQuery(KovServer* server, KovSid sid, int get_info, KovStorageSet* set) {
    static constexpr const char* kFn = "KovDBP_StorageSetQuery";
    KovDBP_TraceEntry(kFn, "Querying storage set (sid=%d, get_info=%d)", sid, get_info);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorStorageSet);
    return KovCAT_Guarded(server, kFn, set && cursor, [&] {
        set->num_nodes = 0;
        set->nodes = nullptr;
        // A read of one set takes its nodes in the same statement.
        if (get_info) return ReadSetWithNodes(server, sid, set);
        SetRead read{server, set};
        // A read of one set runs in a cursor of its own.
        KovDBQueryCursor one;
        KovCatQuery q{kUnit, kFn, kKovCatCursorStorageSet};
        q.open = get_info || cursor->state != 1;
        q.deliver = DeliverSet;
        q.record = &read;
        if (get_info) {
            q.cursor = &one;
            q.single_row = 1;
        }
        if (q.open) {
            q.sql = KovCAT_SelectSql(server, kSets);
            if (get_info) {
                q.sql += " WHERE sid = ?";
                q.params = {KovDBParam::Int(&sid)};
            }
            KovDBP_ReadOnly(server, &q.sql, get_info ? 1 : 0, get_info ? 1 : 0);
            q.columns = kSetColumns;
            q.record_size = sizeof(KovStorageSet);
        }
        int rc = KovCAT_Query(server, &q);
        if (rc != 0) {
            // Also when the nodes were read and the release failed after.
            std::free(set->nodes);
            set->nodes = nullptr;
            set->num_nodes = 0;
        }
        return rc;
    });
}

int KovDB_StorageSetGetInfo(KovServer* server, KovSid sid, KovStorageSet* set) {
    static constexpr const char* kFn = "KovDB_StorageSetGetInfo";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_StorageSetQuery(server, sid, 1, set));
}

int KovDB_StorageSetQuery(KovServer* server, KovStorageSet* set) {
    static constexpr const char* kFn = "KovDB_StorageSetQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_StorageSetQuery(server, 0, 0, set));
}

int KovDB_StorageSetQueryNext(KovServer* server, KovStorageSet* set) {
    return KovCAT_QueryNext(server, "KovDB_StorageSetQueryNext", kKovCatCursorStorageSet,
                            [&] { return KovDBP_StorageSetQuery(server, 0, 0, set); });
}

// --- Nodes ---------------------------------------------------------------------------

int KovDB_GetNextNid(KovServer* server, KovStorageNode* node) {
    static constexpr const char* kFn = "KovDB_GetNextNid";
    KovDBP_TraceEnter(kFn);
    return KovCAT_Guarded(server, kFn, node != nullptr, [&] {
        std::int16_t nid = 0;
        int rc = KovDBP_GetNextShortId(server, &nid);
        if (rc != 0) return rc;
        if (nid < 0 || nid == kNidLast) return kKovCSFailed;
        node->nid = nid;
        return 0;
    });
}

namespace {

int NodeAddUpdate(KovServer* server, int add, KovSid sid, const KovStorageNode* node) {
    static constexpr const char* kFn = "KovDBP_StorageNodeAddUpdate";
    KovDBP_TraceEntry(
        kFn,
        add ? "Adding new storage node (sid=%d, nid=%d, name=%s, sec_nid=%d) by user %s"
            : "Updating storage node (sid=%d, nid=%d, name=%s, sec_nid=%d) by user %s",
        sid, node ? node->nid : 0, node ? node->name : "", node ? node->sec_nid : 0,
        node ? node->upd_userid : "");
    return KovCAT_Guarded(server, kFn, node != nullptr, [&] {
        const char* table = KovCAT_Table(server, kKovTblNode);
        KovCatWrite write{kUnit,          kFn,        {}, {}, kWrite.direct, kWrite.default_rc,
                          kWrite.no_data, kWrite.warn};
        if (add) {
            // The set's id leads the row.
            write.sql = KovDBP_InsertSql(table, 1 + static_cast<int>(std::size(kNodeColumns)));
            write.params = {KovDBParam::Int(&sid)};
            for (const KovDBParam& p : KovCAT_Fields(kNodes, node)) write.params.push_back(p);
        } else {
            write.sql = KovDBP_UpdateSql(server, table, kNodeColumns, 1) + " AND sid = ?";
            write.params = KovCAT_UpdateFields(kNodes, node);
            write.params.push_back(KovDBParam::Int(&sid));
        }
        return KovCAT_Write(server, write);
    });
}

}  // namespace

int KovDB_StorageNodeAdd(KovServer* server, KovSid sid, const KovStorageNode* node) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_StorageNodeAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, NodeAddUpdate(server, 1, sid, node));
}

int KovDB_StorageNodeUpdate(KovServer* server, KovSid sid, const KovStorageNode* node) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_StorageNodeUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, NodeAddUpdate(server, 0, sid, node));
}

int KovDB_StorageNodeDelete(KovServer* server, KovSid sid, KovNid nid) {
    KovDBP_CatalogChanged(server);
    static constexpr const char* kFn = "KovDB_StorageNodeDelete";
    KovDBP_TraceEntry(kFn, "Deleting storage node (sid=%d, nid=%d) by user %s", sid, nid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const KovCatKey keys[] = {{"sid", &sid, kKovDBInt, 1}, {"nid", &nid, kKovDBShort}};
        // Every node of a set: a set without nodes is no failure.
        return KovCAT_DeleteByKeys(
            server, kUnit, kFn, kKovTblNode, keys,
            {.direct = 1, .no_data = nid == 0 ? kKovCatNoDataOk : kKovCatNoDataCheck});
    });
}

void KovDB_RegisterStorageCatalog() {
    static const KovCSStorageCatalog catalog = {
        .next_sid = KovDB_GetNextSid,
        .set_add = KovDB_StorageSetAdd,
        .set_update = KovDB_StorageSetUpdate,
        .set_delete = KovDB_StorageSetDelete,
        .set_get_info = KovDB_StorageSetGetInfo,
        .set_query = KovDB_StorageSetQuery,
        .set_query_next = KovDB_StorageSetQueryNext,
        .next_nid = KovDB_GetNextNid,
        .node_add = KovDB_StorageNodeAdd,
        .node_update = KovDB_StorageNodeUpdate,
        .node_delete = KovDB_StorageNodeDelete,
    };
    KovCS_SetStorageCatalog(&catalog);
}
